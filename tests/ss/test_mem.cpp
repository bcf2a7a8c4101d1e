// Region table and static buffers: argument checks and their reports, the
// semaphore failure paths, registration, pass-through of the region's
// functions, and the reader/writer use of the table semaphore.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cm/cm_mem.h"
#include "ss/ss_gen.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"
#include "support/ss_region.h"
#include "w32/w32.h"

namespace {

// One report as numbers and text, so that tests can compare single fields. The process id and the
// line number are matched when parsing but not kept.
struct Report {
  int ent, inst;
  std::string file;
  int code;
  std::string cls;
  long val;
  std::string desc;
};

// Collects the reports in the order in which they were printed. Text that does not have the
// report's three-line shape is skipped without notice, so an empty result means that no report was
// found, not that nothing was printed.
std::vector<Report> parseReports(const std::string &out) {
  static const std::regex re(
      "\nUNTSS: sw error:  ent: (\\d+)  inst: (\\d+)  proc id: \\d+ \n"
      " {16}file: (\\S+) line: \\d+ errcode: (\\d+) errcls: ([^\n]+)\n"
      " {16}errval: (-?\\d+)  errdesc: ([^\n]*)\n");
  std::vector<Report> reps;
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) {
    const std::smatch &m = *it;
    // The groups are entity, instance, file, code, class, value and description. Codes lose their
    // leading zeros here, so "00028" is compared as 28.
    reps.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3], std::stoi(m[4]), m[5],
                    std::stol(m[6]), m[7]});
  }
  return reps;
}

// Runs `call` with standard output captured; returns its status and reports.
S16 captured(const std::function<S16()> &call, std::vector<Report> *reps) {
  // The capture is switched on and ended within this function, so a call must not start a capture
  // of its own. The vector is replaced and not extended, and a test can use the same one for
  // several calls.
  testing::internal::CaptureStdout();
  S16 ret = call();
  *reps = parseReports(testing::internal::GetCapturedStdout());
  return ret;
}

// Free units of the table semaphore (taken and given back).
int semUnits() {
  int n = 0;
  // Takes units without waiting until one is refused. The bound of 100 ends the loop even if the
  // semaphore holds far more units than it should.
  while (n < 100 && WaitForSingleObject(ssRegionTblSem.sem, 0) == WAIT_OBJECT_0)
    n++;
  if (n)
    ReleaseSemaphore(ssRegionTblSem.sem, n, NULL);
  return n;
}

// A fake region whose functions record their calls; readers of a region
// call them from several threads at once, hence the lock.
struct Fake {
  // Guards the plain fields. The members hold and inside are atomic instead, because the test
  // thread and waiting callers use them without this lock.
  std::mutex m;
  int calls = 0;
  void *regCb = nullptr;
  U32 size = 0;
  U32 flags = 0;
  U8 *mem = nullptr;
  // -1 means that no call has measured it yet, a value semUnits cannot return.
  int units = -1;  // free table units seen during the call
  S16 ret = SS_OK;
  U32 grant = 0;   // allocFn raises *size to this when non-zero
  U8 *hand = nullptr;
  // While this is set, callers stay inside fakeAlloc, and the member below counts them. A test can
  // thus hold several readers in the region at a known point.
  std::atomic<bool> hold{false};
  std::atomic<int> inside{0};
};
// One object for all tests, which is not reset between them. A test that depends on the status,
// the grant or the handed-out pointer has to set it first.
Fake fake;

S16 fakeAlloc(void *regCb, U32 *size, U32 flags, U8 **mem) {
  {
    // The lock covers only the recording and is released before the wait below. If it were kept, a
    // second reader would block here and the count of callers inside could not reach two.
    std::lock_guard<std::mutex> lk(fake.m);
    fake.calls++;
    fake.regCb = regCb;
    fake.size = *size;
    fake.flags = flags;
  }
  fake.inside++;
  while (fake.hold)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Taken again because semUnits removes units for a moment. Two readers measuring at the same
  // time would each see a count that is too low.
  std::lock_guard<std::mutex> lk(fake.m);
  fake.units = semUnits();
  fake.inside--;
  // A grant of 0 leaves the requested size as it is. Otherwise the caller's size is overwritten,
  // as a real region does when it rounds a request up.
  if (fake.grant)
    *size = fake.grant;
  *mem = fake.hand;
  return fake.ret;
}

// Records the pointer and size it receives and frees nothing. It leaves the recorded flags alone,
// so these still show the last allocation.
S16 fakeFree(void *regCb, U8 *mem, U32 size) {
  std::lock_guard<std::mutex> lk(fake.m);
  fake.calls++;
  fake.regCb = regCb;
  fake.mem = mem;
  fake.size = size;
  fake.units = semUnits();
  return fake.ret;
}

S16 fakeCtl(void *, U8, void *) { return SS_OK; }

int fakeCb;  // the fake's control block: only its address matters
// Only its address and size are used, as the region's start and length. The fake hands out the
// pointer in fake.hand and no memory from here.
U8 fakeBuf[64];

// Returns a complete registration record with every field set to something other than zero, so a
// field that is not copied, or not cleared later, shows up.
SRegionReg fakeReg() {
  SRegionReg r;
  r.regCb = &fakeCb;
  r.flags = 7;
  r.start = fakeBuf;
  r.size = sizeof fakeBuf;
  r.allocFn = fakeAlloc;
  r.deallocFn = fakeFree;
  r.ctlFn = fakeCtl;
  return r;
}

void expectOne(const std::vector<Report> &reps, int code, const char *cls, long val,
               const char *desc) {
  // Stops before reps[0] is read from an empty vector. Exactly one report also means that the
  // semaphore layer below added none. The assertion leaves this helper only, and the calling test
  // goes on.
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].ent, 1);
  EXPECT_EQ(reps[0].inst, 0);
  EXPECT_EQ(reps[0].file, "ss_mem");
  EXPECT_EQ(reps[0].code, code);
  EXPECT_EQ(reps[0].cls, cls);
  EXPECT_EQ(reps[0].val, val);
  EXPECT_EQ(reps[0].desc, desc);
}

struct Case {
  const char *what;
  std::function<S16()> call;
  int code;
  const char *cls;
  long val;
  const char *desc;
};

const char *INT_PAR = "ERRCLS_INT_PAR";
const char *DEBUG = "ERRCLS_DEBUG";

}  // namespace

// Region 0 is registered as start-up leaves it; region 1 is not.
class SsMem : public ::testing::Test {
 protected:
  MmRegionCb *cb = nullptr;
  U8 *p = nullptr;
  // A pointer that is not null, for calls which have to be refused on other grounds before the
  // memory is used.
  U8 blk[8] = {};
  void SetUp() override {
    // Provides region 0 together with its control block, through which the tests read bucket and
    // heap counters directly.
    cb = ssTestRegionInit();
    ASSERT_NE(cb, nullptr);
  }
  void TearDown() override { w32FaultReset(); }
};

TEST_F(SsMem, ArgumentChecksReportInOrder) {
  SRegionReg reg = fakeReg();
  U32 size = 8;
  // Several calls have more than one bad argument, and the expected code shows which check comes
  // first. For region 3 with a null pointer and size 0, SDealloc reports the region (40). With
  // region 1 it reports the size (41), then with size 8 the pointer (42), and with a valid pointer
  // that the region is unregistered (45).
  const Case cases[] = {
      {"SAddRegion region", [&] { return SAddRegion(2, &reg); }, 28, INT_PAR, 2, "Invalid region"},
      {"SAddRegion reg", [&] { return SAddRegion(1, NULL); }, 29, INT_PAR, 0, "Null pointer"},
      {"SAddRegion used", [&] { return SAddRegion(0, &reg); }, 31, INT_PAR, 0, "Region ID used"},
      {"SDelRegion region", [&] { return SDelRegion(5); }, 32, INT_PAR, 5, "Invalid region"},
      {"SDelRegion unregistered", [&] { return SDelRegion(1); }, 34, INT_PAR, 1,
       "Region not registered"},
      {"SAlloc region", [&] { return SAlloc(2, &size, 0, &p); }, 35, INT_PAR, 2, "Invalid region"},
      {"SAlloc unregistered", [&] { return SAlloc(1, &size, 0, &p); }, 38, INT_PAR, 1,
       "Region not registered"},
      {"SDealloc region first", [&] { return SDealloc(3, NULL, 0); }, 40, INT_PAR, 3,
       "Invalid region"},
      {"SDealloc size before pointer", [&] { return SDealloc(1, NULL, 0); }, 41, INT_PAR, 1,
       "Invalid size"},
      {"SDealloc pointer", [&] { return SDealloc(1, NULL, 8); }, 42, INT_PAR, 1, "Invalid ptr"},
      {"SDealloc unregistered", [&] { return SDealloc(1, blk, 8); }, 45, INT_PAR, 1,
       "Region not registered"},
      {"SGetSBuf region", [&] { return SGetSBuf(2, 8, NULL, 0); }, 211, INT_PAR, 2,
       "Invalid region"},
      {"SGetSBuf pool", [&] { return SGetSBuf(0, 8, &p, 8); }, 212, INT_PAR, 8, "Invalid pool"},
      {"SGetSBuf buffer", [&] { return SGetSBuf(0, 0, NULL, 0); }, 214, INT_PAR, 0,
       "NULL data pointer"},
      {"SGetSBuf size", [&] { return SGetSBuf(0, 7, &p, 0); }, 215, INT_PAR, 0, "Invalid size"},
      {"SGetSBuf unregistered", [&] { return SGetSBuf(1, 0, &p, 8); }, 218, INT_PAR, 1,
       "Region not registered"},
      {"SPutSBuf region", [&] { return SPutSBuf(2, 9, NULL, 0); }, 220, INT_PAR, 2,
       "Invalid region"},
      {"SPutSBuf pool", [&] { return SPutSBuf(0, 9, blk, 8); }, 221, INT_PAR, 9, "Invalid pool"},
      {"SPutSBuf buffer", [&] { return SPutSBuf(0, 0, NULL, 0); }, 223, INT_PAR, 0,
       "NULL data pointe"},
      {"SPutSBuf size", [&] { return SPutSBuf(0, 0, blk, 0); }, 224, INT_PAR, 0, "Invalid size"},
      {"SPutSBuf unregistered", [&] { return SPutSBuf(1, 0, blk, 8); }, 227, INT_PAR, 1,
       "Region not registered"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Report> reps;
    EXPECT_EQ(captured(c.call, &reps), SS_FAILED);
    expectOne(reps, c.code, c.cls, c.val, c.desc);
    // A refused call must not keep a unit. One lost unit would block every later registration,
    // since a writer needs all of them.
    EXPECT_EQ(semUnits(), SS_RW_SEM_UNITS);
    EXPECT_EQ(ssRegionTbl[0].regCb, cb);
    EXPECT_EQ(ssRegionTbl[1].used, 0);
  }
  EXPECT_EQ(ssRegionCnt, 1);
  EXPECT_EQ(cb->bkts[0].numAlloc, 0u);
}

// Each case fails one platform call: the kind and the how-many-th from now.
struct FaultCase {
  const char *what;
  std::function<S16()> call;
  W32FaultKind kind;
  DWORD nth;
  // The code expected in the last report, because the semaphore layer reports first and this
  // module after it.
  int code;       // the report of this module; the last one made
  long val;
  const char *desc;
  size_t reports; // all reports, those of the semaphore layer included
};

TEST_F(SsMem, SemaphoreFailuresReportAndFail) {
  U32 size = 100;
  U8 *q = nullptr;
  // Bucket blocks to give back; each bucket call also locks and releases its
  // mutex, which counts as the first wait and post.
  U8 *b1 = nullptr, *b2 = nullptr;
  // Two blocks of the 64-octet bucket, the first for the SDealloc cases and the second for the
  // SPutSBuf cases.
  ASSERT_EQ(SGetSBuf(0, 0, &b1, 64), SS_OK);
  ASSERT_EQ(SGetSBuf(0, 0, &b2, 64), SS_OK);
  // The unit of the table is taken before the bucket is locked, so failing wait 1 hits the table.
  // With an unregistered region no bucket is involved, and post 1 is the table's release. After a
  // region call, post 1 is the bucket's mutex and post 2 the table's release.
  const FaultCase cases[] = {
      {"SAlloc lock", [&] { return SAlloc(0, &size, 0, &p); }, W32_FAULT_WAIT, 1, 36, 1,
       "Could not lock region table", 2},
      {"SAlloc release, unregistered", [&] { return SAlloc(1, &size, 0, &p); }, W32_FAULT_POST, 1,
       37, 0, "Could not release the semaphore", 2},
      {"SAlloc release after the call", [&] { return SAlloc(0, &size, 0, &q); }, W32_FAULT_POST,
       2, 39, 0, "Could not release the semaphore", 2},
      {"SDealloc lock", [&] { return SDealloc(0, b1, 64); }, W32_FAULT_WAIT, 1, 43, 1,
       "Could not lock region table", 2},
      {"SDealloc release, unregistered", [&] { return SDealloc(1, b1, 64); }, W32_FAULT_POST, 1,
       44, 0, "Could not release the semaphore", 2},
      {"SDealloc release after the call", [&] { return SDealloc(0, b1, 64); }, W32_FAULT_POST, 2,
       46, 0, "Could not release the semaphore", 2},
      {"SGetSBuf lock", [&] { return SGetSBuf(0, 0, &p, 8); }, W32_FAULT_WAIT, 1, 216, 1,
       "Could not lock region table", 2},
      {"SGetSBuf release, unregistered", [&] { return SGetSBuf(1, 0, &p, 8); }, W32_FAULT_POST,
       1, 217, 0, "Could not release semaphore", 2},
      {"SGetSBuf release after the call", [&] { return SGetSBuf(0, 0, &p, 8); }, W32_FAULT_POST,
       2, 219, 0, "Could not release semaphore", 2},
      {"SPutSBuf lock", [&] { return SPutSBuf(0, 0, b2, 64); }, W32_FAULT_WAIT, 1, 225, 1,
       "Could not lock region table", 2},
      {"SPutSBuf release, unregistered", [&] { return SPutSBuf(1, 0, b2, 64); }, W32_FAULT_POST,
       1, 226, 0, "Could not release semaphore", 2},
      {"SPutSBuf release after the call", [&] { return SPutSBuf(0, 0, b2, 64); }, W32_FAULT_POST,
       2, 228, 0, "Could not release semaphore", 2},
  };
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SInitSem(&ssRegionTblSem, SS_RW_SEM_UNITS), SS_OK);  // a fresh semaphore
    std::vector<Report> reps;
    w32FaultArm(c.kind, c.nth);
    S16 ret = captured(c.call, &reps);
    w32FaultReset();
    EXPECT_EQ(ret, SS_FAILED);
    // Two reports for each case: the semaphore layer's about the platform call, then this module's
    // about what it was trying to do.
    ASSERT_EQ(reps.size(), c.reports);
    EXPECT_EQ(reps.back().file, "ss_mem");
    EXPECT_EQ(reps.back().code, c.code);
    EXPECT_EQ(reps.back().cls, DEBUG);
    EXPECT_EQ(reps.back().val, c.val);
    EXPECT_EQ(reps.back().desc, c.desc);
  }
  // What the region's functions did while the unit could not be given back
  // stands: the two frees and the two allocations were made.
  EXPECT_NE(q, nullptr);
  // Three calls reached this bucket although they returned SS_FAILED. SDealloc gave back b1,
  // SGetSBuf took an 8-octet buffer, and SPutSBuf gave back b2, which is now first in the free
  // list. The count went from 2 to 1, to 2 and to 1 again.
  EXPECT_EQ(cb->bkts[0].freeList, b2);
  EXPECT_EQ(cb->bkts[0].numAlloc, 1u);  // the 8-octet static buffer
  EXPECT_EQ(cb->bkts[1].numAlloc, 1u);  // q, 100 octets
}

TEST_F(SsMem, RegistrationSemaphoreFailures) {
  SRegionReg reg = fakeReg();
  std::vector<Report> reps;

  // Nothing taken: the semaphore layer's report, then ours.
  w32FaultArm(W32_FAULT_WAIT, 1);
  EXPECT_EQ(captured([&] { return SAddRegion(1, &reg); }, &reps), SS_FAILED);
  w32FaultReset();
  // One more report than in the cases above, because a registration locks the table as a writer,
  // and collecting all units has a report of its own between the other two.
  ASSERT_EQ(reps.size(), 3u);  // the wait, the lock, ours
  EXPECT_EQ(reps[1].desc, "Could not lock the Semaphore");
  EXPECT_EQ(reps[2].code, 30);
  EXPECT_EQ(reps[2].val, 1);
  EXPECT_EQ(reps[2].desc, "Could not lock region table");
  EXPECT_EQ(ssRegionTbl[1].used, 0);
  EXPECT_EQ(semUnits(), SS_RW_SEM_UNITS);

  w32FaultArm(W32_FAULT_WAIT, 1);
  EXPECT_EQ(captured([&] { return SDelRegion(0); }, &reps), SS_FAILED);
  w32FaultReset();
  ASSERT_FALSE(reps.empty());
  EXPECT_EQ(reps.back().code, 33);
  EXPECT_EQ(reps.back().desc, "Could not lock region table");
  EXPECT_EQ(ssRegionTbl[0].used, 1);

  // A used entry whose release fails: no "Region ID used" after it.
  w32FaultArm(W32_FAULT_POST, 1);
  EXPECT_EQ(captured([&] { return SAddRegion(0, &reg); }, &reps), SS_FAILED);
  w32FaultReset();
  for (const Report &r : reps)
    EXPECT_NE(r.code, 31);
  ASSERT_FALSE(reps.empty());
  // The failed release is the last thing reported, so this module adds no report after it.
  EXPECT_EQ(reps.back().desc, "Could not unlock the Semaphore");
  EXPECT_EQ(ssRegionTbl[0].regCb, cb);

  // The same for an unregistered entry and "Region not registered".
  ASSERT_EQ(SInitSem(&ssRegionTblSem, SS_RW_SEM_UNITS), SS_OK);
  // The semaphore was created anew just above because a writer's release that fails at its first
  // post leaves all units taken. Without that, this call would wait without end.
  w32FaultArm(W32_FAULT_POST, 1);
  EXPECT_EQ(captured([&] { return SDelRegion(1); }, &reps), SS_FAILED);
  w32FaultReset();
  for (const Report &r : reps)
    EXPECT_NE(r.code, 34);

  // Registration done, release failed: the region stays registered.
  ASSERT_EQ(SInitSem(&ssRegionTblSem, SS_RW_SEM_UNITS), SS_OK);
  w32FaultArm(W32_FAULT_POST, 1);
  // The status is SS_FAILED although the region has been entered and counted. A caller cannot
  // conclude from a failure that nothing was registered.
  EXPECT_EQ(captured([&] { return SAddRegion(1, &reg); }, &reps), SS_FAILED);
  w32FaultReset();
  EXPECT_EQ(ssRegionTbl[1].used, 1);
  EXPECT_EQ(ssRegionCnt, 2);

  // Deregistration done, release failed: the region stays deregistered.
  ASSERT_EQ(SInitSem(&ssRegionTblSem, SS_RW_SEM_UNITS), SS_OK);
  w32FaultArm(W32_FAULT_POST, 1);
  // The mirror case: SDelRegion answers SS_FAILED, yet the entry is cleared and the count has gone
  // down.
  EXPECT_EQ(captured([&] { return SDelRegion(1); }, &reps), SS_FAILED);
  w32FaultReset();
  EXPECT_EQ(ssRegionTbl[1].used, 0);
  EXPECT_EQ(ssRegionCnt, 1);
}

TEST_F(SsMem, AddCopiesTheRecordAndDelClearsItButPoolsAndLock) {
  SRegionReg reg = fakeReg();
  // The registration record filled by fakeReg carries no pools, so they are put straight into the
  // table. They have to survive both the registration and the removal below.
  ssRegionTbl[1].pools[2].type = SS_POOL_DYNAMIC;
  ssRegionTbl[1].pools[2].size = 256;
  ASSERT_EQ(SAddRegion(1, &reg), SS_OK);
  reg.regCb = NULL;  // copied, not kept
  // A reference to the live table entry, so the checks after the second registration and after
  // SDelRegion see the changed state.
  const SRegionEnt &e = ssRegionTbl[1];
  EXPECT_EQ(e.used, 1);
  EXPECT_EQ(e.regCb, &fakeCb);
  EXPECT_EQ(e.flags, 7u);
  EXPECT_EQ(e.start, fakeBuf);
  EXPECT_EQ(e.size, sizeof fakeBuf);
  EXPECT_EQ(e.allocFn, &fakeAlloc);
  EXPECT_EQ(e.deallocFn, &fakeFree);
  EXPECT_EQ(e.ctlFn, &fakeCtl);
  EXPECT_EQ(ssRegionCnt, 2);

  // A second registration is refused and leaves the first in place.
  SRegionReg other = fakeReg();
  // Uses a different control block, so that an overwrite by the refused registration would be
  // visible in the entry.
  other.regCb = cb;
  std::vector<Report> reps;
  EXPECT_EQ(captured([&] { return SAddRegion(1, &other); }, &reps), SS_FAILED);
  // The reported value is 0 although the region is 1, so this report does not carry the region
  // number.
  expectOne(reps, 31, INT_PAR, 0, "Region ID used");
  EXPECT_EQ(e.regCb, &fakeCb);
  EXPECT_EQ(ssRegionCnt, 2);

  ASSERT_EQ(SDelRegion(1), SS_OK);
  EXPECT_EQ(e.used, 0);
  EXPECT_EQ(e.regCb, nullptr);
  EXPECT_EQ(e.flags, 0u);
  EXPECT_EQ(e.start, nullptr);
  EXPECT_EQ(e.size, 0u);
  EXPECT_EQ(e.allocFn, nullptr);
  EXPECT_EQ(e.deallocFn, nullptr);
  EXPECT_EQ(e.ctlFn, nullptr);
  EXPECT_EQ(e.pools[2].type, SS_POOL_DYNAMIC);
  EXPECT_EQ(e.pools[2].size, 256u);
  // Removing a region leaves its mBuf Ref Lock usable, so the lock is not created again with each
  // registration.
  EXPECT_EQ(SLock(&ssRegionTbl[1].mBufRefLock), SS_OK);
  EXPECT_EQ(SUnlock(&ssRegionTbl[1].mBufRefLock), SS_OK);
  EXPECT_EQ(ssRegionCnt, 1);
  EXPECT_EQ(semUnits(), SS_RW_SEM_UNITS);
}

TEST_F(SsMem, CallsTheRegionFunctionHoldingOneUnitAndPassesItsStatus) {
  SRegionReg reg = fakeReg();
  ASSERT_EQ(SAddRegion(1, &reg), SS_OK);
  U8 hand[16];
  const struct {
    S16 ret;
  } statuses[] = {{SS_OK}, {SS_FAILED}, {SS_NORES}};
  // The third status differs from both plain success and plain failure, which shows that the
  // region's answer is handed on unchanged and not reduced to SS_FAILED.
  for (auto &s : statuses) {
    SCOPED_TRACE(s.ret);
    fake.ret = s.ret;
    fake.grant = 96;
    fake.hand = hand;
    std::vector<Report> reps;

    U32 size = 90;
    U8 *mem = nullptr;
    EXPECT_EQ(captured([&] { return SAlloc(1, &size, 5, &mem); }, &reps), s.ret);
    // A refusal by the region itself is passed on silently; the module reports only its own checks
    // and semaphore failures.
    EXPECT_TRUE(reps.empty());
    EXPECT_EQ(fake.regCb, &fakeCb);
    EXPECT_EQ(fake.size, 90u);
    EXPECT_EQ(fake.flags, 5u);
    // The caller holds one unit during the region's function, so the fake sees one fewer than the
    // full number. That unit keeps a writer from removing the region in the middle of the call.
    EXPECT_EQ(fake.units, SS_RW_SEM_UNITS - 1);
    // Asked for 90 and granted 96. The size and the pointer reach the caller even when the status
    // is a failure.
    EXPECT_EQ(size, 96u);  // the granted size comes back
    EXPECT_EQ(mem, hand);

    // Reset before each call, so a count left by the previous one cannot satisfy the check.
    fake.units = -1;
    EXPECT_EQ(captured([&] { return SDealloc(1, hand, 33); }, &reps), s.ret);
    EXPECT_TRUE(reps.empty());
    EXPECT_EQ(fake.mem, hand);
    EXPECT_EQ(fake.size, 33u);
    EXPECT_EQ(fake.units, SS_RW_SEM_UNITS - 1);

    fake.units = -1;
    mem = nullptr;
    EXPECT_EQ(captured([&] { return SGetSBuf(1, 7, &mem, 90); }, &reps), s.ret);
    EXPECT_TRUE(reps.empty());
    // The flags recorded last were the 5 from SAlloc, and fakeFree does not touch them. A 0 here
    // therefore proves that SGetSBuf passed zero itself.
    EXPECT_EQ(fake.flags, 0u);
    // SGetSBuf takes the size by value, so the grant of 96 does not come back to the caller. The
    // buffer is later returned with the 90 that was asked for.
    EXPECT_EQ(fake.size, 90u);
    EXPECT_EQ(fake.units, SS_RW_SEM_UNITS - 1);
    EXPECT_EQ(mem, hand);

    fake.units = -1;
    EXPECT_EQ(captured([&] { return SPutSBuf(1, 7, hand, 90); }, &reps), s.ret);
    EXPECT_TRUE(reps.empty());
    EXPECT_EQ(fake.mem, hand);
    EXPECT_EQ(fake.size, 90u);
    EXPECT_EQ(fake.units, SS_RW_SEM_UNITS - 1);
    EXPECT_EQ(semUnits(), SS_RW_SEM_UNITS);
  }
}

TEST_F(SsMem, StaticBufferComesFromTheBucketAndGoesBackWithItsSize) {
  U8 *buf = nullptr;
  ASSERT_EQ(SGetSBuf(0, 0, &buf, 100), SS_OK);
  EXPECT_EQ(cb->bkts[1].numAlloc, 1u);
  U8 *start = ssRegionTbl[0].start;
  // 100 octets do not fit a 64-octet block, so the 128-octet bucket serves them. Its memory
  // follows the 5000 blocks of 64, so the address lies from 320000 up to, but not including,
  // 320000 + 256000 = 576000 octets after the region's start.
  EXPECT_GE(buf, start + 64 * 5000);
  EXPECT_LT(buf, start + 64 * 5000 + 128 * 2000);

  // The manager's refusal passes through without a report, writing nothing.
  memset(buf, 0x5A, 128);
  std::vector<Report> reps;
  EXPECT_EQ(captured([&] { return SPutSBuf(0, 0, buf, 100000); }, &reps), SS_FAILED);
  EXPECT_TRUE(reps.empty());
  // Checks all 128 octets of the block and not just the 100 requested, since a free list link
  // written into any part of it would damage a buffer still in use.
  for (int i = 0; i < 128; i++)
    ASSERT_EQ(buf[i], 0x5A) << i;
  EXPECT_EQ(cb->bkts[1].numAlloc, 1u);

  // Given back with the requested 100, not the block size of 128. Both sizes lead to the same
  // bucket, and the block becomes the head of its free list.
  ASSERT_EQ(SPutSBuf(0, 0, buf, 100), SS_OK);
  EXPECT_EQ(cb->bkts[1].numAlloc, 0u);
  EXPECT_EQ(cb->bkts[1].freeList, buf);

  // Through SAlloc the granted size comes back.
  U32 size = 1601;
  U8 *mem = nullptr;
  ASSERT_EQ(SAlloc(0, &size, 0, &mem), SS_OK);
  // 1601 is one more than the largest bucket's 1600, so the heap serves it and rounds it up to
  // 1608, the next multiple of 8. The free amount falls by exactly that much.
  EXPECT_EQ(size, 1608u);
  EXPECT_EQ(cb->heap.avail, SS_TEST_HEAP_SIZE - 1608);
  // Uses the size that SAlloc wrote back. The heap then has its full amount free again.
  ASSERT_EQ(SDealloc(0, mem, size), SS_OK);
  EXPECT_EQ(cb->heap.avail, SS_TEST_HEAP_SIZE);

  // Larger than the heap: refused by the manager, no report.
  size = SS_TEST_HEAP_SIZE;
  EXPECT_EQ(captured([&] { return SAlloc(0, &size, 0, &mem); }, &reps), SS_FAILED);
  EXPECT_TRUE(reps.empty());
}

TEST_F(SsMem, RegionZeroAsStartUpLeavesIt) {
  const SRegionEnt &e = ssRegionTbl[0];
  // Four pools are in use and the other four have size 0 and type SS_POOL_NONE. Each of the three
  // bktSize entries repeats the size of its pool.
  const U32 sizes[SS_MAX_POOLS] = {64, 128, 256, 1600, 0, 0, 0, 0};
  for (int p = 0; p < SS_MAX_POOLS; p++) {
    SCOPED_TRACE(p);
    EXPECT_EQ(e.pools[p].type, p < 4 ? SS_POOL_DYNAMIC : SS_POOL_NONE);
    EXPECT_EQ(e.pools[p].size, sizes[p]);
    for (int k = 0; k < 3; k++)
      EXPECT_EQ(e.pools[p].bktSize[k], sizes[p]);
    EXPECT_EQ(e.pools[p].rsvdWord, 0u);
  }
  EXPECT_EQ(e.size, SS_TEST_REGION_SIZE);
  EXPECT_EQ(cb->heapSize, SS_TEST_HEAP_SIZE);
  EXPECT_EQ(ssRegionTbl[1].used, 0);
  EXPECT_EQ(semUnits(), SS_RW_SEM_UNITS);
}

TEST_F(SsMem, WriterWaitsForReadersAndReadersShare) {
  SRegionReg reg = fakeReg();
  ASSERT_EQ(SAddRegion(1, &reg), SS_OK);
  // Clears what an earlier test may have left in the shared fake. A leftover failure status would
  // make both readers fail.
  fake.ret = SS_OK;
  fake.grant = 0;
  // Set before the threads start, so neither reader can pass through the function before the other
  // arrives.
  fake.hold = true;
  auto reader = [] {
    U32 size = 8;
    U8 *mem;
    return SAlloc(1, &size, 0, &mem);
  };
  S16 r1 = -1, r2 = -1;
  std::thread t1([&] { r1 = reader(); });
  std::thread t2([&] { r2 = reader(); });
  // Two readers inside the region's function at once.
  for (int i = 0; i < 5000 && fake.inside < 2; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Both readers are inside together, after a wait of up to 5000 polls of a millisecond each.
  // Readers that shut each other out would leave this at 1.
  ASSERT_EQ(fake.inside, 2);

  std::atomic<bool> writerDone{false};
  S16 w = -1;
  std::thread writer([&] {
    w = SDelRegion(1);
    writerDone = true;
  });
  // Gives the writer time to start and run into the two units held by the readers. If it starts
  // late, the checks below still hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(writerDone);
  // The entry stays registered while readers are inside, so its functions and control block remain
  // in place until they have left.
  EXPECT_EQ(ssRegionTbl[1].used, 1);
  fake.hold = false;
  // The results are plain variables written by the threads, so every thread is joined before they
  // are read.
  t1.join();
  t2.join();
  writer.join();
  EXPECT_EQ(r1, SS_OK);
  EXPECT_EQ(r2, SS_OK);
  EXPECT_EQ(w, SS_OK);
  EXPECT_EQ(ssRegionTbl[1].used, 0);
  EXPECT_EQ(semUnits(), SS_RW_SEM_UNITS);
}
