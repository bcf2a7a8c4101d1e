// Each step of a start made to fail through the platform's fault switch:
// the start's result, its text on the print output, its report, what its
// clean-up destroyed, and that a start after it works.
#include <gtest/gtest.h>

#include <string>

#include "ss/ns_gensvc.h"
#include "ss/ns_timer.h"
#include "ss/ss_init.h"
#include "ss/ss_mem.h"
#include "ss/ss_msg.h"
#include "ss/ss_task.h"
#include "test_init_env.h"

using namespace inittest;

namespace {

// The start's locks and semaphores, as bits of an "alive" mask.
constexpr unsigned TMR = 1,  // timer-table lock
    STSK = 2,                // system-task table lock
    TTSK = 4,                // tTask table Semaphore
    REG = 8,                 // region Table Semaphore
    MB0 = 16,                // region 0's mBuf Ref Lock
    MB1 = 32,                // region 1's mBuf Ref Lock
    NSTMR = 64,              // the timer thread's wait-table lock (never destroyed)
    ALL = 127;

unsigned aliveMask() {
  return (alive(tmrTblLock) ? TMR : 0) | (alive(sTskTblLock) ? STSK : 0) |
         (alive(tTskTblSem) ? TTSK : 0) | (alive(ssRegionTblSem) ? REG : 0) |
         (alive(ssRegionTbl[0].mBufRefLock) ? MB0 : 0) |
         (alive(ssRegionTbl[1].mBufRefLock) ? MB1 : 0) | (alive(nsTmrLock) ? NSTMR : 0);
}

const char kGen[] =
    "\n SInit(): ssdInitGen failed to initialize\t  \t\t\t\t\t\t\timplementation specific general "
    "information \n";
const char kRegSem[] = "\n SInit(): Could not initialize the region Table Semaphore \n";
const char kMem[] = "\n SInit(): Memory initialization failed \n";
const char kTskSem[] = "\n SInit(): Could not initialize the tTask table Semaphore \n";
const char kTmr[] = "\n SInit(): Could not initialize the timer \n";
const char kLog[] = "\n SInit(): Could not initialize the Logging streams \n";

struct Step {
  const char *name;
  W32FaultKind kind;  // W32_FAULT_KINDS: no fault but the hook's
  DWORD nth;          // platform calls of that kind during the start, counted from 1
  bool hookFails;
  DWORD nthClose;     // 0: none; else this close during the clean-up fails
  S16 result;
  const char *text;   // on the print output, or nullptr
  const char *file;   // the step's own report, or nullptr
  long code;
  long val;
  long semCode;       // the clean-up's "Could not destroy the Semaphore" report, or 0
  bool regUsed;       // region 0 registered afterwards
  int threads;        // threads the start left running
  unsigned alive;
};

// Creations in a start, in order: 1 nsTmrLock, 2-3 the mBuf Ref Locks,
// 4 region Table Semaphore, 5-8 bucket locks, 9 heap lock, 10 tTask table
// Semaphore, 11 system-task table lock, 12 timer-table lock, 13 the timer
// thread's change event, 14 the timer thread, 15 on: the management task's
// system task. Allocations: 1 control block, 2 configuration, 3 region
// memory. The first wait is the region registration's.
const Step kSteps[] = {
    {"InitGenLock", W32_FAULT_CREATE, 1, false, 0, SS_FAILED, kGen, "ns_gen", 5, 0, 0, false, 0, 0},
    {"RefLockIgnored", W32_FAULT_CREATE, 2, false, 0, SS_OK, nullptr, nullptr, 0, 0, 0, true, 2, ALL & ~MB0},
    {"RegionSem", W32_FAULT_CREATE, 4, false, 0, SS_FAILED, kRegSem, nullptr, 0, 0, 0, false, 0, NSTMR},
    {"BucketLock", W32_FAULT_CREATE, 5, false, 0, SS_FAILED, kMem, "ns_gen", 13, 0, 0, false, 0, NSTMR},
    {"HeapLock", W32_FAULT_CREATE, 9, false, 0, SS_FAILED, kMem, "ns_gen", 13, 0, 0, false, 0, NSTMR},
    {"Registration", W32_FAULT_WAIT, 1, false, 0, SS_FAILED, kMem, "ns_gen", 13, 0, 0, false, 0, NSTMR},
    {"ControlBlock", W32_FAULT_ALLOC, 1, false, 0, SS_FAILED, kMem, "ns_gen", 7, 0, 0, false, 0, NSTMR},
    {"Configuration", W32_FAULT_ALLOC, 2, false, 0, SS_FAILED, kMem, "ns_gen", 8, 0, 0, false, 0, NSTMR},
    {"RegionMemory", W32_FAULT_ALLOC, 3, false, 0, SS_FAILED, kMem, "ns_gen", 9, 0, 0, false, 0, NSTMR},
    {"TaskSem", W32_FAULT_CREATE, 10, false, 0, SS_FAILED, kTskSem, nullptr, 0, 0, 0, true, 0, NSTMR},
    {"SysTaskLock", W32_FAULT_CREATE, 11, false, 0, SS_FAILED, nullptr, nullptr, 0, 0, 0, true, 0, NSTMR},
    {"TimerTableLock", W32_FAULT_CREATE, 12, false, 0, SS_FAILED, nullptr, nullptr, 0, 0, 0, true, 0, NSTMR},
    {"TimerEvent", W32_FAULT_CREATE, 13, false, 0, SS_FAILED, kTmr, nullptr, 0, 0, 0, true, 0, NSTMR},
    {"TimerThread", W32_FAULT_CREATE, 14, false, 0, SS_FAILED, kTmr, nullptr, 0, 0, 0, true, 0, NSTMR},
    {"MgmtTask", W32_FAULT_CREATE, 15, false, 0, SS_FAILED, kLog, "ns_gen", 15, 0, 0, true, 1, ALL},
    {"AppHook", W32_FAULT_KINDS, 0, true, 0, SS_FAILED, nullptr, nullptr, 0, 0, 0, true, 2, NSTMR},
    // A semaphore that cannot be destroyed during the clean-up is reported
    // with its site's code; the clean-up goes on.
    {"RegionSemLeft9", W32_FAULT_ALLOC, 3, false, 1, SS_FAILED, kMem, "ns_gen", 9, 0, 9, false, 0, REG | NSTMR},
    {"TaskSemLeft10", W32_FAULT_CREATE, 11, false, 1, SS_FAILED, nullptr, nullptr, 0, 0, 10, true, 0, TTSK | NSTMR},
    {"TaskSemLeft12", W32_FAULT_KINDS, 0, true, 3, SS_FAILED, nullptr, nullptr, 0, 0, 12, true, 2, TTSK | NSTMR},
    {"RegionSemLeft13", W32_FAULT_CREATE, 10, false, 1, SS_FAILED, kTskSem, nullptr, 0, 0, 13, true, 0, REG | NSTMR},
};

class InitStep : public ::testing::TestWithParam<Step> {
 protected:
  void TearDown() override {
    w32FaultReset();
    ssTestAppInitResult = 0;
  }
};

TEST_P(InitStep, FailsWithItsTextAndUndoesWhatCameBefore) {
  const Step &s = GetParam();
  const int before = threadCount();
  PrintCapture print;
  ASSERT_TRUE(print.ok());
  std::string out;
  S16 ret;
  {
    CaptureStdout cap;
    if (s.kind != W32_FAULT_KINDS) w32FaultArm(s.kind, s.nth);
    if (s.nthClose) w32FaultArm(W32_FAULT_CLOSE, s.nthClose);
    ssTestAppInitResult = s.hookFails ? 1 : 0;
    ret = SInit();
    w32FaultReset();
    ssTestAppInitResult = 0;
    out = cap.text();
  }
  EXPECT_EQ(ret, s.result);
  const std::string printed = print.text();
  if (s.text != nullptr) {
    EXPECT_EQ(countOf(printed, s.text), 1u) << printed;
  }
  EXPECT_EQ(countOf(printed, "SInit(): "), s.text ? 1u : 0u) << printed;
  const auto reps = reports(out);
  if (s.file != nullptr) {
    auto r = reportsOf(reps, s.file, s.code);
    ASSERT_EQ(r.size(), 1u) << out;
    EXPECT_EQ(r[0].cls, "ERRCLS_DEBUG");
    EXPECT_EQ(r[0].val, s.val);
    EXPECT_EQ(r[0].ent, 1);
    EXPECT_EQ(r[0].inst, std::string(s.file) == "ss_gen" ? 0 : 255);
  }
  if (s.semCode != 0) {
    auto r = reportsOf(reps, "ss_gen", s.semCode);
    ASSERT_EQ(r.size(), 1u) << out;
    EXPECT_EQ(r[0].desc, "Could not destroy the Semaphore");
    EXPECT_EQ(r[0].cls, "ERRCLS_DEBUG");
  }
  // No other report comes from start-up itself.
  for (const Rep &r : reps) {
    if (r.file == "ss_gen" || r.file == "ns_gen") {
      const bool own = s.file != nullptr && r.file == s.file && r.code == s.code;
      const bool sem = r.file == "ss_gen" && r.code == s.semCode;
      EXPECT_TRUE(own || sem) << out;
    }
  }
  EXPECT_EQ(aliveMask(), s.alive);
  EXPECT_EQ(ssRegionTbl[0].used != 0, s.regUsed);
  if (!s.regUsed) {
    EXPECT_EQ(ssRegionTbl[0].regCb, nullptr);  // no entry names a freed block
    EXPECT_EQ(ssRegionCnt, 0);
  }
  EXPECT_EQ(threadCount() - before, s.threads);

  // The exported calls after the failed start: they work where the start
  // left their objects, and otherwise fail cleanly.
  {
    CaptureStdout quiet;
    const bool live = (aliveMask() & REG) != 0 && ssRegionTbl[0].used != 0;
    MsgBuf *m = nullptr;
    const S16 got = SGetMsg(0, 0, &m);
    EXPECT_EQ(got == SS_OK, live);
    EXPECT_EQ(SPutMsg(got == SS_OK ? m : nullptr) == SS_OK, live);
    Data *buf = nullptr;
    const S16 sbuf = SGetSBuf(0, 0, &buf, 64);
    EXPECT_EQ(sbuf == SS_OK, live);
    EXPECT_EQ(SPutSBuf(0, 0, sbuf == SS_OK ? buf : nullptr, 64) == SS_OK, live);
    U32 avail = 0;
    EXPECT_EQ(SRegInfoShow(0, &avail) == SS_OK, live);
    DateTimeRec dt = {};
    EXPECT_EQ(SGetDateTime(&dt), SS_OK);
    const bool sTskLive = (aliveMask() & STSK) != 0;
    EXPECT_EQ(SSetEntInst(3, 4) == SS_OK, sTskLive);
    Ent e = 0;
    Inst i = 0;
    EXPECT_EQ(SGetEntInst(&e, &i) == SS_OK, sTskLive);
    if (sTskLive) {
      EXPECT_TRUE(e == 3 && i == 4);
    }
  }

  // A start after the failed one works.
  settle();
  CaptureStdout cap;
  EXPECT_EQ(SInit(), SS_OK);
  EXPECT_EQ(aliveMask(), unsigned(ALL));
  EXPECT_EQ(ssRegionTbl[0].used, 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, InitStep, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<Step> &i) { return std::string(i.param.name); });

}  // namespace
