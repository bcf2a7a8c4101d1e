// Platform general services: the region report, the entity/instance of the
// calling thread, the time helpers, and the stand-alone program's option
// scanner, parser and entry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cm/cm_mem.h"
#include "ss/ns_gensvc.h"
#include "ss/ss_init.h"
#include "ss/ss_mem.h"
#include "ss/ss_task.h"
#include "test_init_env.h"

using namespace inittest;

namespace {

// It returns void because ASSERT_EQ may only be used in such a function. A failed start therefore
// leaves this helper alone, and the calling test goes on. The capture keeps the start-up output
// out of the test log and ends with the function.
void start() {
  CaptureStdout cap;
  ASSERT_EQ(SInit(), SS_OK);
}

// Usable only once start() has filled the region table; the pointer goes straight into the live
// control block, so later allocations show through it.
const MmRegionCb *region0() { return (const MmRegionCb *)ssRegionTbl[0].regCb; }

// Free octets from the configuration alone: the whole region less what is
// handed out of its buckets and heap.
U32 freeFromConfig(const MmRegionCb *cb) {
  // The sizes are indexed by bucket number and have to stay in step with the configured buckets.
  static const U32 size[4] = {64, 128, 256, 1600};
  // Whole blocks are counted, whatever was asked for. Three blocks out of bucket 0 and one out of
  // bucket 3 make 3 * 64 + 1600 = 1792 octets, added to what the heap has handed out.
  U32 used = cb->heapSize - cb->heap.avail;
  for (int b = 0; b < 4; b++) used += cb->bkts[b].numAlloc * size[b];
  return SS_REGION0_SIZE - used;
}

// The expected figures are worked out from the control block, not from the report itself, and then
// followed through one allocation from a bucket and one from the heap.
TEST(RegInfo, ShowsTheRegionAndAnswersItsFreeOctets) {
  start();
  const MmRegionCb *cb = region0();
  PrintCapture print;
  ASSERT_TRUE(print.ok());
  U32 avail = 0;
  {
    CaptureStdout cap;
    ASSERT_EQ(SRegInfoShow(0, &avail), SS_OK);
    EXPECT_EQ(cap.text(), "");  // the report goes to the print output only
  }
  EXPECT_EQ(avail, freeFromConfig(cb));
  EXPECT_LT(avail, SS_REGION0_SIZE);  // the start took its thread records

  // The rows are built with the report's column widths, because the whole text is compared as one
  // string; a changed blank is enough to fail. Only the allocated counts are read live, since the
  // start has already taken some blocks.
  char bkt[4][100];
  static const U32 size[4] = {64, 128, 256, 1600};
  static const U32 blks[4] = {5000, 2000, 500, 200};
  for (int b = 0; b < 4; b++)
    snprintf(bkt[b], sizeof bkt[b], "%2d              %8u          %5u  %8u\n", b, blks[b], size[b],
             cb->bkts[b].numAlloc);
  char heapAlloc[64];
  snprintf(heapAlloc, sizeof heapAlloc, "Heap Allocated: %u\n", cb->heapSize - cb->heap.avail);
  const std::string expected = std::string("\n\nBucket Memory: region 0\n") +
                               "====================================================\n"
                               "Bucket  Number of Blks configured  Size  Allocated\n"
                               "====================================================\n" +
                               bkt[0] + bkt[1] + bkt[2] + bkt[3] +
                               "\n---------------\nHeap Memory: region 0\nHeap Size: 1310720\n" +
                               heapAlloc + "Heap Segmented blocks: 0\n";
  EXPECT_EQ(print.text(), expected);

  // A static buffer of 64 octets comes from bucket 0: 64 octets fewer free.
  Data *buf = nullptr;
  ASSERT_EQ(SGetSBuf(0, 0, &buf, 64), SS_OK);
  U32 after = 0;
  ASSERT_EQ(SRegInfoShow(0, &after), SS_OK);
  EXPECT_EQ(after, avail - 64);
  // A large one comes from the heap.
  Data *big = nullptr;
  // 4000 octets exceed the largest bucket block of 1600, so no bucket can serve them. The free
  // figure has to fall by exactly 4000, that is, without any rounding of this size.
  ASSERT_EQ(SGetSBuf(0, 0, &big, 4000), SS_OK);
  U32 afterBig = 0;
  ASSERT_EQ(SRegInfoShow(0, &afterBig), SS_OK);
  EXPECT_EQ(afterBig, after - 4000);
  EXPECT_EQ(SPutSBuf(0, 0, big, 4000), SS_OK);
  EXPECT_EQ(SPutSBuf(0, 0, buf, 64), SS_OK);
  ASSERT_EQ(SRegInfoShow(0, &after), SS_OK);
  EXPECT_EQ(after, avail);
  // The semaphore is back at its full count, so none of the calls above has kept a unit of the
  // region table.
  EXPECT_EQ(freeUnits(ssRegionTblSem), SS_RW_SEM_UNITS);
}

TEST(RegInfo, RecordHoldsTheSameFigures) {
  start();
  const MmRegionCb *cb = region0();
  RegInfoRec r;
  // A non-zero fill makes a field that the call leaves out visible. With a zeroed record, region
  // and fragCnt would pass the checks for 0 without having been written.
  std::memset(&r, 0xEE, sizeof r);
  ASSERT_EQ(ssdRegInfo(0, &r), SS_OK);
  EXPECT_EQ(r.region, 0);
  ASSERT_EQ(r.numBkts, 4);
  static const U32 size[4] = {64, 128, 256, 1600};
  for (int b = 0; b < 4; b++) {
    EXPECT_EQ(r.bkts[b].size, size[b]);
    EXPECT_EQ(r.bkts[b].numAlloc, cb->bkts[b].numAlloc);
  }
  EXPECT_EQ(r.bkts[0].numBlks, 5000u);
  EXPECT_EQ(r.bkts[3].numBlks, 200u);
  EXPECT_EQ(r.heapSize, 1310720u);
  EXPECT_EQ(r.heapAlloc, cb->heapSize - cb->heap.avail);
  EXPECT_EQ(r.availSize, freeFromConfig(cb));
  EXPECT_EQ(r.fragCnt, 0);
  // The record and the printed report must agree on the free octets, with no allocation made
  // between the two calls.
  U32 shown = 0;
  ASSERT_EQ(SRegInfoShow(0, &shown), SS_OK);
  EXPECT_EQ(r.availSize, shown);
}

// Refusals; none changes the output.
TEST(RegInfo, RefusesRegionsWithoutMemory) {
  start();
  struct Case {
    RegionId region;
    bool record;
    bool nullOut;
    long code;  // 0: no report
  };
  // The same bad region gives code 55 from the show call and 56 from the record call. A null
  // output pointer with the valid region 0 fails as well, but without a report.
  const Case cases[] = {
      {1, false, false, 55}, {2, false, false, 55}, {255, false, false, 55}, {0, false, true, 0},
      {1, true, false, 56},  {9, true, false, 56},  {0, true, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.region) + (c.record ? " record" : " show"));
    CaptureStdout cap;
    // 777 here and 99 below are marks: a refused call must leave the caller's output as it found
    // it.
    U32 avail = 777;
    RegInfoRec r;
    std::memset(&r, 0, sizeof r);
    r.region = 99;
    S16 ret = c.record ? ssdRegInfo(c.region, c.nullOut ? nullptr : &r)
                       : SRegInfoShow(c.region, c.nullOut ? nullptr : &avail);
    EXPECT_EQ(ret, SS_FAILED);
    EXPECT_EQ(avail, 777u);
    EXPECT_EQ(r.region, 99);
    auto reps = reports(cap.text());
    if (c.code == 0) {
      EXPECT_TRUE(reps.empty());
    } else {
      ASSERT_EQ(reps.size(), 1u);
      EXPECT_EQ(reps[0].file, "ns_gen");
      EXPECT_EQ(reps[0].code, c.code);
      EXPECT_EQ(reps[0].desc, "Invalid Region");
      EXPECT_EQ(reps[0].cls, "ERRCLS_INT_PAR");
      EXPECT_EQ(reps[0].inst, 255);
    }
  }
}

// A live region table whose region 0 has no memory manager: refused, never
// read through a missing control block.
TEST(RegInfo, RegionWithoutControlBlockIsRefused) {
  // The table is set up by hand instead of through start(), which would give region 0 its memory.
  // The semaphore gets all its units, so the calls are refused because of the region entry and not
  // because the table cannot be locked.
  std::memset(ssRegionTbl, 0, sizeof ssRegionTbl);
  ASSERT_EQ(SInitSem(&ssRegionTblSem, SS_RW_SEM_UNITS), SS_OK);
  CaptureStdout cap;
  U32 avail = 5;
  EXPECT_EQ(SRegInfoShow(0, &avail), SS_FAILED);
  // The first call met an entry not in use; this one gets past that and has to stop at the null
  // control block.
  ssRegionTbl[0].used = 1;  // registered, but without a control block
  RegInfoRec r;
  EXPECT_EQ(ssdRegInfo(0, &r), SS_FAILED);
  EXPECT_EQ(avail, 5u);
  auto reps = reports(cap.text());
  ASSERT_EQ(reps.size(), 2u);
  EXPECT_EQ(reps[0].code, 55);
  EXPECT_EQ(reps[1].code, 56);
  // The refusals must also give back whatever unit they took.
  EXPECT_EQ(freeUnits(ssRegionTblSem), SS_RW_SEM_UNITS);
}

// ---- Entity and instance ------------------------------------------------

TEST(EntInst, ThreadsThatAreNoSystemTaskShareOneSpareRecord) {
  start();
  Ent e = 0;
  Inst i = 0;
  ASSERT_EQ(SGetEntInst(&e, &i), SS_OK);
  EXPECT_EQ(e, 255);
  EXPECT_EQ(i, 255);
  // One thread sets the pair and another reads it after the first has ended, so a value kept per
  // thread would be lost and the read would not give 3 and 2. Joining each thread at once fixes
  // the order and lets the host read e and i without a lock.
  std::thread([] { EXPECT_EQ(SSetEntInst(3, 2), SS_OK); }).join();
  std::thread([&] { EXPECT_EQ(SGetEntInst(&e, &i), SS_OK); }).join();
  EXPECT_EQ(e, 3);
  EXPECT_EQ(i, 2);
  // No system-task entry was written: the spare is none of them.
  for (int n = 0; n < SS_MAX_STSKS; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(sTskTbl[n].ent, 255);
    EXPECT_EQ(sTskTbl[n].inst, 255);
  }
  EXPECT_TRUE(lockFree(sTskTblLock));
  // A new start clears the spare.
  settle();
  start();
  ASSERT_EQ(SGetEntInst(&e, &i), SS_OK);
  EXPECT_EQ(e, 255);
  EXPECT_EQ(i, 255);
}

TEST(EntInst, RefusesBadArgumentsWithoutChangingAnything) {
  start();
  struct Case {
    const char *what;
    std::function<S16()> call;
    long code;
    const char *desc;
  };
  // Values that no call here would deliver, so that a get which fails on one pointer but still
  // writes through the other is noticed.
  Ent e = 44;
  Inst i = 45;
  const Case cases[] = {
      {"null entity", [&] { return SGetEntInst(nullptr, &i); }, 29, "Null entity pointer"},
      {"null instance", [&] { return SGetEntInst(&e, nullptr); }, 30, "Null instance pointer"},
      {"entity 255", [] { return SSetEntInst(255, 0); }, 33, "Invalid entity/instance"},
      {"instance 10", [] { return SSetEntInst(3, 10); }, 33, "Invalid entity/instance"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CaptureStdout cap;
    EXPECT_EQ(c.call(), SS_FAILED);
    auto reps = reports(cap.text());
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].code, c.code);
    EXPECT_EQ(reps[0].desc, c.desc);
    EXPECT_EQ(reps[0].cls, "ERRCLS_INT_PAR");
    EXPECT_EQ(reps[0].file, "ns_gen");
  }
  EXPECT_EQ(e, 44);
  EXPECT_EQ(i, 45);
  ASSERT_EQ(SGetEntInst(&e, &i), SS_OK);
  EXPECT_EQ(e, 255);  // the refused sets left the pair alone
  // The highest pair accepted. Together with the refusals of entity 255 and instance 10 it pins
  // both limits exactly.
  EXPECT_EQ(SSetEntInst(254, 9), SS_OK);
}

// Without the system-task table the pair cannot be had: after a shut-down.
TEST(EntInst, FailsCleanlyAfterShutdown) {
  start();
  {
    CaptureStdout cap;
    ASSERT_EQ(SShutdown(), SS_OK);
  }
  CaptureStdout cap;
  Ent e = 1;
  Inst i = 1;
  EXPECT_EQ(SGetEntInst(&e, &i), SS_FAILED);
  EXPECT_EQ(SSetEntInst(3, 3), SS_FAILED);
  auto reps = reports(cap.text());
  ASSERT_EQ(reps.size(), 2u);
  EXPECT_EQ(reps[0].code, 31);
  EXPECT_EQ(reps[1].code, 34);
  EXPECT_EQ(reps[0].desc, "Could not System task table");
  // The arguments were valid this time, so the class is the debug one and not that of a bad
  // parameter.
  EXPECT_EQ(reps[0].cls, "ERRCLS_DEBUG");
}

// On a system task's own thread the pair is that of the message it runs,
// and a set changes that task's pair, not the spare.
std::atomic<int> gActv{0};
// Plain variables are enough: the system task's thread writes them before it raises gActv, and the
// host reads them after it has seen the new count, which orders the two.
Ent gGotEnt;
Inst gGotInst;
S16 actvRecord(PostRec *, MsgBuf *mBuf) {
  // The get has to come before the set, which overwrites the pair with 21 and 3. The count is
  // raised last, as it tells the host that everything before it is done.
  SGetEntInst(&gGotEnt, &gGotInst);
  SSetEntInst(21, 3);
  SPutMsg(mBuf);
  gActv++;
  return 0;
}

TEST(EntInst, SystemTaskThreadSeesItsOwnPair) {
  start();
  {
    CaptureStdout cap;  // the registration's trace
    ASSERT_EQ(SAddActvTsk(20, 1, SS_TSK_NORMAL, 0, actvRecord), SS_OK);
  }
  // tTskIdx gives the task's entry for entity 20, instance 1; that entry points at its system
  // task, and the distance from the start of sTskTbl is the system task's number.
  const U8 n = U8(tTskTbl[tTskIdx[20][1]].sTsk - sTskTbl);
  EXPECT_NE(n, 0);  // a system task of its own, after the management task's
  MsgBuf *m = nullptr;
  ASSERT_EQ(SGetMsg(0, 0, &m), SS_OK);
  PostRec p;
  std::memset(&p, 0, sizeof p);
  p.dstEnt = 20;
  p.dstInst = 1;
  p.srcEnt = 1;  // the management task, registered here
  p.srcInst = 0;
  p.route = 0;
  ASSERT_EQ(SSendTsk(&p, m), SS_OK);
  // The dispatch runs on another thread, so the host polls for up to five seconds. The steady
  // clock keeps the limit right even when the time of day is changed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (gActv == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(gActv, 1);
  EXPECT_EQ(gGotEnt, 20);
  EXPECT_EQ(gGotInst, 1);
  Ent e;
  Inst i;
  ASSERT_EQ(SGetEntInst(&e, &i), SS_OK);
  EXPECT_EQ(e, 255);  // the host thread's spare is untouched
  EXPECT_EQ(i, 255);
  EXPECT_EQ(sTskTbl[n].ent, 21);
  EXPECT_EQ(sTskTbl[n].inst, 3);
}

// ---- Time ---------------------------------------------------------------

// The platform's clock reads CLOCK_REALTIME; time() may read a coarser
// clock that lags it by a tick across a second boundary.
static U32 realtimeSec() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return U32(ts.tv_sec);
}

// The call is bracketed by two clock readings, as a second may pass in between: with 1000 before
// and 1001 after, 1001 and 1002 are both accepted.
TEST(GenTime, ReferenceTimeCountsOneSecondMoreThanTheEpoch) {
  U32 sec = 0, usec = 0;
  const U32 before = realtimeSec();
  ASSERT_EQ(ssdGetRefTime(0, &sec, &usec), SS_OK);
  const U32 after = realtimeSec();
  EXPECT_GE(sec, before + 1);
  EXPECT_LE(sec, after + 1);
  EXPECT_LT(usec, 1000000u);
  // The reference is computed from sec before the call overwrites it. As sec already carries the
  // extra second, the answer is 10 within the same second; up to 12 leaves room for a slow run.
  ASSERT_EQ(ssdGetRefTime(sec - 10, &sec, &usec), SS_OK);
  EXPECT_GE(sec, 10u);
  EXPECT_LE(sec, 12u);

  struct Case {
    U32 ref;
    bool nullOut;
    long code;
    const char *desc;
  };
  for (const Case &c : {Case{0, true, 22, "Null pointer"},
                        Case{after + 1000, false, 23, "Reference time exceeds present time"}}) {
    SCOPED_TRACE(c.code);
    CaptureStdout cap;
    U32 s = 5, u = 6;
    // Just the seconds pointer is null in the first case, so the microseconds must stay 6 although
    // they could have been written.
    EXPECT_EQ(ssdGetRefTime(c.ref, c.nullOut ? nullptr : &s, &u), SS_FAILED);
    EXPECT_EQ(s, 5u);
    EXPECT_EQ(u, 6u);
    auto reps = reports(cap.text());
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].code, c.code);
    EXPECT_EQ(reps[0].desc, c.desc);
    EXPECT_EQ(reps[0].cls, "ERRCLS_INT_PAR");
  }
}

TEST(GenTime, EpochUpTimeAndRandom) {
  U32 ms = 0;
  ASSERT_EQ(ssdGetEpochMs(&ms), SS_OK);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The subtraction is done in 32 bits and survives a wrap: with ms at 4294967290 and the low bits
  // of now at 10 it gives 16. A value ahead of now would wrap to a huge number and fail.
  EXPECT_LT(U32(U32(now) - ms), 2000u);  // low 32 bits, a moment earlier
  U32 up = 0;
  ASSERT_EQ(ssdGetUpTime(&up), SS_OK);
  // The up time is in tenths of a second, hence the tick count of milliseconds divided by 100. It
  // was read first, so it cannot be the larger.
  EXPECT_LE(up, GetTickCount() / 100);
  // Two seconds of slack, added on the left because up is unsigned and taking 20 from the right
  // could fall below zero soon after the host has started.
  EXPECT_GE(up + 20, GetTickCount() / 100);
  U16 r;
  EXPECT_EQ(ssdRandom(&r), SS_OK);

  struct Case {
    const char *what;
    std::function<S16()> call;
    long code;  // 0: no report
  };
  const Case cases[] = {
      {"epoch", [] { return ssdGetEpochMs(nullptr); }, 0},
      {"set time", [] { return ssdSetDateTime(nullptr); }, 20},
      {"up time", [] { return ssdGetUpTime(nullptr); }, 21},
      {"random", [] { return ssdRandom(nullptr); }, 24},
      {"time text", [] { return ssdGetTimeStr(nullptr); }, 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CaptureStdout cap;
    EXPECT_EQ(c.call(), SS_FAILED);
    auto reps = reports(cap.text());
    if (c.code == 0) {
      EXPECT_TRUE(reps.empty());
    } else {
      ASSERT_EQ(reps.size(), 1u);
      EXPECT_EQ(reps[0].code, c.code);
      EXPECT_EQ(reps[0].desc, "Null pointer");
    }
  }
}

TEST(GenTime, SetDateTimeMovesTheClock) {
  // The year counts from 1900, so 121 is 2021, and the last field is in tenths of a second.
  DateTimeRec dt = {7, 4, 121, 13, 14, 15, 6};  // 2021-07-04 13:14:15.600 UTC
  ASSERT_EQ(ssdSetDateTime(&dt), SS_OK);
  SYSTEMTIME st;
  GetSystemTime(&st);
  EXPECT_EQ(st.wYear, 2021);
  EXPECT_EQ(st.wMonth, 7);
  EXPECT_EQ(st.wDay, 4);
  EXPECT_EQ(st.wHour, 13);
  EXPECT_EQ(st.wMinute, 14);
  // The clock goes on from 15.6 seconds, so 0.4 seconds later it already reads 16.
  EXPECT_LE(st.wSecond, 16);
  DateTimeRec bad = {13, 1, 121, 0, 0, 0, 0};
  EXPECT_EQ(ssdSetDateTime(&bad), SS_FAILED);
}

TEST(GenTime, TimeTextHasTwoFixedParts) {
  char area[SSD_TIME_STR_LEN];
  // With the area full of letters, the terminator checked below can only come from the call.
  std::memset(area, 'X', sizeof area);
  ASSERT_EQ(ssdGetTimeStr(area), SS_OK);
  EXPECT_EQ(area[SSD_TIME_STR_LEN - 1], '\0');
  // The date is taken by length: 15 characters, and the time part follows directly at offset 15,
  // beginning with its own blank.
  const std::string date(area, 15);
  // "ddd MMM dd yyyy": letters, blank, letters, blank, digits, blank, digits.
  std::string shape = date;
  for (char &ch : shape) ch = isalpha((unsigned char)ch) ? 'a' : ch;
  EXPECT_TRUE(likePattern(shape, "aaa aaa ## ####")) << date;
  const std::string tm(area + 15);
  EXPECT_TRUE(likePattern(tm.substr(0, 10), " ##:##:##.")) << tm;
  // Ten characters up to and including the point leave one to three for the fraction, whose length
  // is not fixed.
  EXPECT_GE(tm.size(), 11u);
  EXPECT_LE(tm.size(), 13u);
}

// ---- Stand-alone program ------------------------------------------------

struct OptCase {
  const char *name;
  const char *opts;
  std::vector<std::string> words;  // after the program name
  // The steps are checked in order, one call each. An empty argument here means that the argument
  // is not checked, not that it must be missing.
  std::vector<std::pair<int, std::string>> expect;  // option and its argument ("" none)
  int startPos = 1;  // the position a scan before left behind
};

// An unknown option, a missing argument, a lone dash and a word without a dash all answer '?', so
// a caller cannot tell them apart. "-xy" answers it twice, once per letter, before the scan moves
// on to "-s5". A -1 ends a scan, even with words left over as after "--".
const OptCase kOpts[] = {
    {"ArgumentInTheWord", "o:s:?:", {"-oLOG"}, {{'o', "LOG"}, {-1, ""}}},
    {"ArgumentInTheNextWord", "o:s:?:", {"-o", "LOG"}, {{'o', "LOG"}, {-1, ""}}},
    {"UnknownOption", "o:s:?:", {"-x"}, {{'?', ""}, {-1, ""}}},
    {"TwoUnknownInOneWord", "o:s:?:", {"-xy", "-s5"}, {{'?', ""}, {'?', ""}, {'s', "5"}, {-1, ""}}},
    {"MissingArgument", "o:s:?:", {"-s"}, {{'?', ""}, {-1, ""}}},
    {"LoneDashIsNoOption", "o:s:?:", {"-", "-o", "F"}, {{'?', ""}, {'o', "F"}, {-1, ""}}},
    {"WordThatIsNoOption", "o:s:?:", {"abc", "-sx"}, {{'?', ""}, {'s', "x"}, {-1, ""}}},
    {"DoubleDashEnds", "o:s:?:", {"--", "-o", "F"}, {{-1, ""}}},
    {"EmptyWordEnds", "o:s:?:", {"", "-o", "F"}, {{-1, ""}}},
    {"ColonIsNeverAnOption", "o:s:?:", {"-:"}, {{'?', ""}, {-1, ""}}},
    {"GroupedOptions", "ab", {"-ab", "-b"}, {{'a', ""}, {'b', ""}, {'b', ""}, {-1, ""}}},
    {"GroupThenArgument", "ao:", {"-aoF"}, {{'a', ""}, {'o', "F"}, {-1, ""}}},
    {"NoWords", "o:", {}, {{-1, ""}}},
    // A position left inside an earlier, longer word restarts the word.
    {"StalePositionPastTheWord", "o:", {"-o", "F"}, {{'o', "F"}, {-1, ""}}, 7},
    {"StalePositionAtTheTerminator", "o:", {"-o", "F"}, {{'o', "F"}, {-1, ""}}, 2},
    {"StalePositionInsideTheWord", "abc", {"-abc"}, {{'b', ""}, {'c', ""}, {-1, ""}}, 2},
};

class NtssOpt : public ::testing::TestWithParam<OptCase> {};

TEST_P(NtssOpt, Scans) {
  const OptCase &c = GetParam();
  // All words must be in the vector before pointers into them are taken, as a growing vector moves
  // its strings.
  std::vector<std::string> store = {"ntss"};
  store.insert(store.end(), c.words.begin(), c.words.end());
  std::vector<char *> argv;
  for (std::string &s : store) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  // The scanner keeps its place in globals between calls, so each case sets them itself; word 0 is
  // the program name.
  ntssOptInd = 1;
  ntssOptPos = c.startPos;
  for (size_t k = 0; k < c.expect.size(); k++) {
    SCOPED_TRACE(k);
    // Cleared before each call, so an argument left by the step before cannot pass for a new one.
    ntssOptArg = nullptr;
    const int got = ntssGetOpt(int(store.size()), argv.data(), c.opts);
    EXPECT_EQ(got, c.expect[k].first);
    if (!c.expect[k].second.empty()) {
      ASSERT_NE(ntssOptArg, nullptr);
      EXPECT_EQ(std::string(ntssOptArg), c.expect[k].second);
    }
  }
  // Even after the last word, or after an option whose argument is missing, the index must not run
  // past the word count.
  EXPECT_LE(ntssOptInd, int(store.size()));
}

// The case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, NtssOpt, ::testing::ValuesIn(kOpts),
                         [](const ::testing::TestParamInfo<OptCase> &i) { return std::string(i.param.name); });

// A file that cannot be opened gives a text of its own, which keeps it apart from an empty one.
std::string slurp(const char *path) {
  FILE *f = fopen(path, "rb");
  if (f == nullptr) return "<none>";
  std::string s;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// Compared octet for octet with what the program prints, so a change to the usage text has to be
// made here too.
const char kUsage[] =
    "Usage: untssi -c <cfgFile> [-w] [-d <level>] [-h]\n\n"
    "       -o <log file> -- ouput log file\n"
    "       -s <stack id> -- Stack Id\n"
    "       -?            -- print this menu\n";

TEST(Ntss, ParsesLogFileStackIdAndUsage) {
  // A writable array, because mkstemp puts the chosen name into it. Only the name is needed: the
  // descriptor is closed and the parser opens the file itself.
  char path[] = "/tmp/zep_ntss_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string p = path, s1 = "-s", s2 = "0x1F", o = "-o", q = "-?", prog = "ntss", x = "-y";
  char *argv[] = {&prog[0], &o[0], &p[0], &s1[0], &s2[0], &x[0], &q[0], nullptr};
  ntssParseOpts(7, argv);
  EXPECT_EQ(ssdCfgProcId, 0x1F);
  // A parse that reaches the end puts the index back to the first word, which lets the loop below
  // parse again without resetting anything.
  EXPECT_EQ(ntssOptInd, 1);
  ASSERT_NE(ssdLogFile, nullptr);
  ASSERT_NE(ssdLogFile, INVALID_HANDLE_VALUE);
  // "-y" and "-?" (whose argument is missing) each print the usage text.
  EXPECT_EQ(slurp(path), std::string(kUsage) + kUsage);

  struct Case {
    const char *word;
    U16 id;
  };
  // The prefix picks the base: "010" is octal and gives 8, while "12" is decimal. 0x10005 is
  // 65541, of which the 16-bit id keeps 5.
  for (const Case c : {Case{"010", 8}, Case{"12", 12}, Case{"0x10005", 5}}) {
    std::string w = c.word;
    char *av[] = {&prog[0], &s1[0], &w[0], nullptr};
    ntssParseOpts(3, av);
    EXPECT_EQ(ssdCfgProcId, c.id) << c.word;
    EXPECT_EQ(ssdLogFile, nullptr);  // no "-o": no log file
  }
  unlink(path);
}

TEST(Ntss, LogFileThatCannotBeCreatedStopsParsing) {
  std::string prog = "ntss", o = "-o", bad = "/nonexistent-dir/x/log", s1 = "-s", s2 = "9";
  char *argv[] = {&prog[0], &o[0], &bad[0], &s1[0], &s2[0], nullptr};
  ssdCfgProcId = 0;
  ntssParseOpts(5, argv);
  // Distinct from the null pointer, which stands for no log file asked for.
  EXPECT_EQ(ssdLogFile, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ssdCfgProcId, 0);  // "-s" never read
  EXPECT_EQ(ntssOptInd, 3);    // left where parsing stopped
  // Printing into the invalid file fails quietly.
  ntssUsage();
  // Cleared so that later output does not go to the invalid handle.
  ssdLogFile = nullptr;
}

TEST(Ntss, MainStartsTheLayerWithTheStackId) {
  std::string prog = "ntss", s1 = "-s", s2 = "7";
  char *argv[] = {&prog[0], &s1[0], &s2[0], nullptr};
  std::string out;
  {
    CaptureStdout cap;
    EXPECT_EQ(ntssMain(3, argv), 0);
    // The text has to be taken while the capture is still in place.
    out = cap.text();
  }
  // The number given with "-s" has become the processor id; the start-up text shows it padded to
  // three digits.
  EXPECT_EQ(SFndProcId(), 7);
  EXPECT_NE(out.find("proc id: 007"), std::string::npos);
  EXPECT_EQ(tTskIdx[1][0], 0);  // the management task is registered
}

}  // namespace
