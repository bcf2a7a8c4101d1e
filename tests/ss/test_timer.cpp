/* Timer thread.
 *
 * Plan: a 5-tick timer firing on its owner's system-task thread about
 * every 50 ms, then removed with its prepared message freed; the limit of
 * 20 timers and the argument refusals; removal of slot 2 of 4 and the
 * compaction that follows; a removal that finds no timer; the fate of a
 * prepared message removed while queued; copies posted while the prepared
 * message waits in a queue; an owner that is unattached or gone ending the
 * thread without freeing the prepared message; the set-up, add and
 * change-event failures, each with its report. Time bounds are loose. */
#include <atomic>

#include "test_systsk_env.h"

using namespace tskenv;

namespace {

struct Fired {
  DWORD threadId;
  std::chrono::steady_clock::time_point at;
};
std::mutex firedLock;
std::vector<Fired> fired;

S16 recordTmr(void) {
  std::lock_guard<std::mutex> lk(firedLock);
  fired.push_back({GetCurrentThreadId(), std::chrono::steady_clock::now()});
  return SS_OK;
}

size_t firedCount() {
  std::lock_guard<std::mutex> lk(firedLock);
  return fired.size();
}

/* nsTmrCount as the thread leaves it, read under its lock. */
U32 tmrCount() {
  EXPECT_EQ(SLock(&nsTmrLock), SS_OK);
  const U32 n = nsTmrCount;
  EXPECT_EQ(SUnlock(&nsTmrLock), SS_OK);
  return n;
}

/* True when another thread can take nsTmrLock at once. */
bool tmrLockFree() {
  DWORD r = WAIT_FAILED;
  std::thread other([&r] {
    r = WaitForSingleObject(nsTmrLock.l.mutex, 1000);
    if (r == WAIT_OBJECT_0) ReleaseMutex(nsTmrLock.l.mutex);
  });
  other.join();
  return r == WAIT_OBJECT_0;
}

void fillTimer(TmrEnt *t, U8 idx, Ent ent, Inst inst, U32 ticks, SsTmrFn fn) {
  t->used = 1;
  t->idx = idx;
  t->ent = ent;
  t->inst = inst;
  t->ticks = ticks;
  t->tmrFn = fn;
  t->tmrMsg = nullptr;
}

const U32 kLong = NS_TMR_MAX_TICKS; /* about 3.5 minutes: never fires here */

/* The tables and a running timer thread. */
void startTimers() {
  setUpTables();
  ASSERT_EQ(ssdTmrInit(), SS_OK);
  ASSERT_EQ(nsTmrCount, 1u);
}

class TimerThread : public ::testing::Test {
 protected:
  void SetUp() override { startTimers(); }
};

/* Tables of cases that each start from fresh tables and a thread of their
 * own: nothing is started before the first case, so that no earlier thread
 * can wait on the change event of a later one. */
class TimerCases : public ::testing::Test {};

TEST_F(TimerThread, FiveTickTimerFiresEvery50msOnItsSystemTask) {
  SysTskEnt *s = newSysTsk(13, true);
  attach(regTask(1, 0, SS_TSK_NORMAL, 1, recordActv), s);
  const unsigned long before = freeOctets();
  fillTimer(&tmrTbl[0], 0, 1, 0, 5, recordTmr);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ssdTmrAdd(&tmrTbl[0]), SS_OK);
  ASSERT_TRUE(waitFor([] { return firedCount() >= 6; }));

  std::vector<Fired> f;
  {
    std::lock_guard<std::mutex> lk(firedLock);
    f = fired;
  }
  using ms = std::chrono::milliseconds;
  EXPECT_GE(std::chrono::duration_cast<ms>(f[0].at - start).count(), 40);
  const auto five = std::chrono::duration_cast<ms>(f[5].at - f[0].at).count();
  EXPECT_GE(five, 200) << "five periods of 50 ms";
  EXPECT_LE(five, 1500);
  for (const Fired &x : f) {
    EXPECT_EQ(x.threadId, GetThreadId(s->thread));
  }
  EXPECT_EQ(recorder().count(), 0u) << "timer messages reach no activation function";

  ASSERT_EQ(ssdTmrDel(&tmrTbl[0]), SS_OK);
  EXPECT_EQ(tmrTbl[0].tmrMsg, nullptr);
  ASSERT_TRUE(waitFor([] { return tmrCount() == 1; }));
  ASSERT_TRUE(waitFor([&] { return freeOctets() == before; })) << "prepared message freed";
  const size_t settled = firedCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(firedCount(), settled);
  ASSERT_EQ(SLock(&s->entLock), SS_OK);
  EXPECT_EQ(s->tmrCnt, settled);
  ASSERT_EQ(SUnlock(&s->entLock), SS_OK);
}

TEST_F(TimerThread, TwentyTimersAreAcceptedTheTwentyFirstIsRefused) {
  for (U8 n = 0; n < SS_MAX_TMRS; n++) {
    fillTimer(&tmrTbl[n], n, 1, 0, kLong, recordTmr);
    ASSERT_EQ(ssdTmrAdd(&tmrTbl[n]), SS_OK) << "timer " << int(n);
  }
  EXPECT_EQ(tmrCount(), 21u);
  TmrEnt extra;
  fillTimer(&extra, 0, 1, 0, kLong, recordTmr);
  S16 ret = SS_OK;
  const std::string out = captureOf([&] { ret = ssdTmrAdd(&extra); });
  EXPECT_EQ(ret, SS_FAILED);
  const Report r = findReport(parseReports(out), 228);
  EXPECT_EQ(r.desc, "No.of active timers exceeds MAXIMU_WAIT_OBJECTS");
  EXPECT_EQ(r.val, 21);
  EXPECT_EQ(r.cls, "ERRCLS_DEBUG");
  EXPECT_EQ(r.file, "ns_timer");
  EXPECT_EQ(r.ent, 1);
  EXPECT_EQ(r.inst, 255);
  EXPECT_EQ(tmrCount(), 21u);
  EXPECT_NE(extra.tmrMsg, nullptr) << "the message made stays with the timer";
  EXPECT_EQ(nsTmrSlots[20], &tmrTbl[19]);
  EXPECT_TRUE(tmrLockFree());
  SPutMsg(extra.tmrMsg);
}

TEST_F(TimerThread, OwnerOutOfRangeOrPeriodTooLongIsRefusedBeforeAnythingIsMade) {
  struct {
    const char *name;
    Ent ent;
    Inst inst;
    U32 ticks;
    long code; /* 0: accepted */
  } cases[] = {
      {"entity 255", 255, 0, 5, 229},
      {"instance 10", 1, 10, 5, 229},
      {"period 21475 ticks", 1, 0, 21475, 230},
      {"period of 4 billion ticks", 1, 0, 4000000000u, 230},
      {"period 21474 ticks", 1, 0, 21474, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    TmrEnt t;
    fillTimer(&t, 0, k.ent, k.inst, k.ticks, recordTmr);
    const U32 countBefore = tmrCount();
    const unsigned long before = freeOctets();
    S16 ret = SS_OK;
    const std::vector<Report> reps = parseReports(captureOf([&] { ret = ssdTmrAdd(&t); }));
    if (k.code == 0) {
      EXPECT_EQ(ret, SS_OK);
      EXPECT_TRUE(reps.empty());
      EXPECT_EQ(tmrCount(), countBefore + 1);
      EXPECT_EQ(ssdTmrDel(&t), SS_OK);
      continue;
    }
    EXPECT_EQ(ret, SS_FAILED);
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].code, k.code);
    EXPECT_EQ(reps[0].cls, "ERRCLS_INT_PAR");
    EXPECT_EQ(t.tmrMsg, nullptr);
    EXPECT_EQ(tmrCount(), countBefore);
    EXPECT_EQ(freeOctets(), before);
  }
}

TEST_F(TimerThread, RemovingSlotTwoOfFourMovesTheUpperSlotsDown) {
  const unsigned long before = freeOctets();
  for (U8 n = 0; n < 4; n++) {
    fillTimer(&tmrTbl[n], n, 1, 0, kLong, recordTmr);
    ASSERT_EQ(ssdTmrAdd(&tmrTbl[n]), SS_OK);
  }
  ASSERT_EQ(tmrCount(), 5u);
  HANDLE h[5];
  for (int i = 0; i < 5; i++) h[i] = nsTmrHandles[i];
  ASSERT_EQ(nsTmrSlots[2], &tmrTbl[1]);

  ASSERT_EQ(ssdTmrDel(&tmrTbl[1]), SS_OK);
  EXPECT_EQ(tmrTbl[1].tmrMsg, nullptr);
  ASSERT_TRUE(waitFor([] { return tmrCount() == 4; }));

  ASSERT_EQ(SLock(&nsTmrLock), SS_OK);
  EXPECT_EQ(nsTmrHandles[0], h[0]);
  EXPECT_EQ(nsTmrHandles[1], h[1]);
  EXPECT_EQ(nsTmrHandles[2], h[3]);
  EXPECT_EQ(nsTmrHandles[3], h[4]);
  EXPECT_EQ(nsTmrHandles[4], nullptr);
  EXPECT_EQ(nsTmrSlots[1], &tmrTbl[0]);
  EXPECT_EQ(nsTmrSlots[2], &tmrTbl[2]);
  EXPECT_EQ(nsTmrSlots[3], &tmrTbl[3]);
  EXPECT_EQ(nsTmrSlots[4], nullptr);
  for (U8 flag : nsTmrDelFlags) EXPECT_EQ(flag, 0);
  ASSERT_EQ(SUnlock(&nsTmrLock), SS_OK);
  EXPECT_FALSE(CloseHandle(h[2])) << "the removed timer was closed";

  /* A change event with nothing removed moves nothing. */
  ASSERT_TRUE(SetEvent(nsTmrHandles[0]));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(tmrCount(), 4u);
  EXPECT_EQ(nsTmrHandles[3], h[4]);

  /* The slots that moved are still found by their timers. */
  for (U8 n : {0, 2, 3}) ASSERT_EQ(ssdTmrDel(&tmrTbl[n]), SS_OK);
  ASSERT_TRUE(waitFor([] { return tmrCount() == 1; }));
  EXPECT_EQ(freeOctets(), before);
}

TEST_F(TimerThread, RemovingATimerThatIsInNoSlotIsReported) {
  TmrEnt t;
  fillTimer(&t, 0, 1, 0, kLong, recordTmr);
  S16 ret = SS_OK;
  const std::string out = captureOf([&] { ret = ssdTmrDel(&t); });
  EXPECT_EQ(ret, SS_FAILED);
  const Report r = findReport(parseReports(out), 237);
  EXPECT_EQ(r.desc, "No timer Found ");
  EXPECT_EQ(r.val, 1);
  EXPECT_TRUE(tmrLockFree());
}

TEST_F(TimerThread, PreparedMessageRemovedWhileQueuedIsFreedByWhoeverHandlesIt) {
  const unsigned long before = freeOctets();
  fillTimer(&tmrTbl[0], 0, 1, 0, kLong, recordTmr);
  ASSERT_EQ(ssdTmrAdd(&tmrTbl[0]), SS_OK);
  MsgBuf *m = tmrTbl[0].tmrMsg;
  ASSERT_NE(m, nullptr);
  const MsgInfo *info = ssMsgInfo(m);
  EXPECT_EQ(info->msgKind, SS_M_TIMER);
  EXPECT_EQ(info->tmrIdx, 0);
  EXPECT_EQ(info->tmrFree, 0);
  EXPECT_EQ(info->pst.dstEnt, 1);
  EXPECT_EQ(info->pst.dstProcId, SFndProcId());

  ssMsgInfo(m)->tmrPosted = 1; /* as if the thread had posted it */
  ASSERT_EQ(ssdTmrDel(&tmrTbl[0]), SS_OK);
  EXPECT_EQ(tmrTbl[0].tmrMsg, nullptr);
  EXPECT_EQ(info->tmrFree, 1);
  EXPECT_LT(freeOctets(), before) << "still queued: not freed yet";
  ssdTmrMsgDone(m);
  EXPECT_EQ(freeOctets(), before);
}

TEST_F(TimerThread, ExpiriesWhileThePreparedMessageWaitsPostCopies) {
  SysTskEnt *s = newSysTsk(13, false); /* stepped by hand */
  attach(regTask(1, 0, SS_TSK_NORMAL, 2, recordActv), s);
  const unsigned long before = freeOctets();
  fillTimer(&tmrTbl[3], 3, 1, 0, 1, recordTmr);
  ASSERT_EQ(ssdTmrAdd(&tmrTbl[3]), SS_OK);
  MsgBuf *prepared = tmrTbl[3].tmrMsg;
  ASSERT_TRUE(waitFor([&] { return queued(s, 8) >= 3; })) << "at 4 x the owner's band";

  /* The first is the prepared message, the rest are one-off copies. */
  ssdSysTskStep(s);
  EXPECT_EQ(firedCount(), 1u);
  ASSERT_EQ(SLock(&nsTmrLock), SS_OK);
  EXPECT_EQ(ssMsgInfo(prepared)->tmrFree, 0);
  ASSERT_EQ(SUnlock(&nsTmrLock), SS_OK);
  ssdSysTskStep(s);
  ssdSysTskStep(s);
  EXPECT_EQ(firedCount(), 3u);
  EXPECT_EQ(s->tmrCnt, 3u);

  /* Handled, the prepared message goes out again at a later expiry. */
  ASSERT_TRUE(waitFor([&] {
    EXPECT_EQ(SLock(&nsTmrLock), SS_OK);
    const bool posted = ssMsgInfo(prepared)->tmrPosted == 1;
    EXPECT_EQ(SUnlock(&nsTmrLock), SS_OK);
    return posted;
  }));

  ASSERT_EQ(ssdTmrDel(&tmrTbl[3]), SS_OK);
  ASSERT_TRUE(waitFor([] { return tmrCount() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (U32 n = queued(s); n > 0; n--) ssdSysTskStep(s);
  EXPECT_EQ(queued(s), 0u);
  EXPECT_EQ(freeOctets(), before) << "copies and the removed prepared message freed once";
}

TEST_F(TimerCases, OwnerWithoutSystemTaskLeavesTheThreadRunningAndKeepsThePreparedMessage) {
  struct {
    const char *name;
    bool registered;
  } cases[] = {{"registered, not attached", true}, {"not registered", false}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    startTimers();
    if (k.registered) regTask(2, 5, SS_TSK_NORMAL, 0, recordActv);
    const unsigned long before = freeOctets();
    fillTimer(&tmrTbl[0], 0, 2, 5, 1, recordTmr);
    ASSERT_EQ(ssdTmrAdd(&tmrTbl[0]), SS_OK);
    MsgBuf *prepared = tmrTbl[0].tmrMsg;
    /* Several expiries of the one-tick timer find no owner. */
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(threadEnded(nsTmrThread.handle));
    EXPECT_EQ(tmrTbl[0].tmrMsg, prepared);
    /* Between two expiries the prepared message is back with its timer,
     * whole; the thread touches it only under nsTmrLock. */
    EXPECT_TRUE(waitFor([&] {
      EXPECT_EQ(SLock(&nsTmrLock), SS_OK);
      const bool back = ssMsgInfo(prepared)->tmrPosted == 0 && ssMsgCheck(prepared) == nullptr;
      EXPECT_EQ(SUnlock(&nsTmrLock), SS_OK);
      return back;
    }));
    EXPECT_EQ(firedCount(), 0u);
    /* Removal frees the message, and the thread still serves changes. */
    ASSERT_EQ(ssdTmrDel(&tmrTbl[0]), SS_OK);
    EXPECT_TRUE(waitFor([] { return tmrCount() == 1; }));
    EXPECT_EQ(freeOctets(), before);
  }
}

TEST_F(TimerCases, SetUpFailuresAreReported) {
  struct {
    const char *name;
    W32FaultKind kind;
    DWORD nth;
    long code;
    const char *desc;
    bool threadRuns;
  } cases[] = {
      {"no change event", W32_FAULT_CREATE, 1, 250, " CreateEvent failed", false},
      {"no thread", W32_FAULT_CREATE, 2, 253, "could not crerate timer handler thread", false},
      {"no priority", W32_FAULT_PRIO, 1, 254, "Could not set Timer Thread priority", true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    setUpTables();
    nsTmrThread.handle = nullptr;
    S16 ret = SS_OK;
    const std::string out = captureOf([&] {
      w32FaultArm(k.kind, k.nth);
      ret = ssdTmrInit();
      w32FaultReset();
    });
    EXPECT_EQ(ret, SS_FAILED);
    const Report r = findReport(parseReports(out), k.code);
    EXPECT_EQ(r.desc, k.desc);
    EXPECT_EQ(r.file, "ns_timer");
    EXPECT_TRUE(tmrLockFree());
    DWORD code = 0;
    const bool running = nsTmrThread.handle != nullptr &&
                         GetExitCodeThread(nsTmrThread.handle, &code) && code == STILL_ACTIVE;
    EXPECT_EQ(running, k.threadRuns);
  }
}

TEST_F(TimerThread, AddFailuresAreReportedAndLeaveTheWaitSetAsItWas) {
  struct {
    const char *name;
    W32FaultKind kind;
    long code;
    const char *desc;
    U32 countAfter;
  } cases[] = {
      {"no waitable timer", W32_FAULT_CREATE, 231, " CreateWaitableTimer failed", 1},
      {"timer not started", W32_FAULT_TIMER, 233, " SetWaitableTimer failed", 1},
      {"change event not set", W32_FAULT_SIGNAL, 234, " SetEvent failed", 2},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    fillTimer(&tmrTbl[0], 0, 1, 0, kLong, recordTmr);
    S16 ret = SS_OK;
    const std::string out = captureOf([&] {
      w32FaultArm(k.kind, 1);
      ret = ssdTmrAdd(&tmrTbl[0]);
      w32FaultReset();
    });
    EXPECT_EQ(ret, SS_FAILED);
    const Report r = findReport(parseReports(out), k.code);
    EXPECT_EQ(r.desc, k.desc);
    EXPECT_EQ(r.val, (long)ERROR_GEN_FAILURE);
    EXPECT_EQ(tmrCount(), k.countAfter);
    EXPECT_NE(tmrTbl[0].tmrMsg, nullptr);
    if (k.countAfter > 1) {
      ASSERT_EQ(ssdTmrDel(&tmrTbl[0]), SS_OK);
      ASSERT_TRUE(waitFor([] { return tmrCount() == 1; }));
    } else {
      SPutMsg(tmrTbl[0].tmrMsg);
    }
  }
}

TEST_F(TimerCases, ChangeEventFailuresEndTheThreadOrAreWaitedOut) {
  struct {
    const char *name;
    W32FaultKind kind;
    DWORD nth;
    bool removal; /* a timer is removed to wake the thread */
    long code;
    bool ends;
  } cases[] = {
      {"lock not taken", W32_FAULT_WAIT, 1, false, 215, true},
      {"wait failed", W32_FAULT_WAIT, 2, false, 212, false},
      {"timer not cancelled", W32_FAULT_TIMER, 1, true, 217, true},
      {"timer not closed", W32_FAULT_CLOSE, 1, true, 218, true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    startTimers();
    fillTimer(&tmrTbl[0], 0, 1, 0, kLong, recordTmr);
    ASSERT_EQ(ssdTmrAdd(&tmrTbl[0]), SS_OK);
    ASSERT_TRUE(waitFor([] { return tmrCount() == 2; }));
    /* Loose: the thread is back in its wait long before this ends. */
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string out;
    {
      CaptureStdout cap;
      w32FaultArm(k.kind, k.nth);
      if (k.removal) {
        ssdTmrDel(&tmrTbl[0]);
      } else {
        SetEvent(nsTmrHandles[0]);
      }
      waitFor([&] { return findReport(parseReports(cap.text()), k.code).code == k.code; });
      w32FaultReset();
      out = cap.text();
    }
    EXPECT_EQ(findReport(parseReports(out), k.code).code, k.code) << out;
    if (k.ends) {
      EXPECT_TRUE(waitFor([] { return threadEnded(nsTmrThread.handle); }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_FALSE(threadEnded(nsTmrThread.handle));
      ASSERT_EQ(ssdTmrDel(&tmrTbl[0]), SS_OK);
      EXPECT_TRUE(waitFor([] { return tmrCount() == 1; })) << "the thread still serves changes";
    }
    EXPECT_TRUE(tmrLockFree());
  }
}

}  // namespace

namespace {

TEST_F(TimerCases, ThreadOfAnEarlierStartLeavesANewWaitTableAlone) {
  startTimers();
  const HANDLE firstThread = nsTmrThread.handle;
  const HANDLE firstEvent = nsTmrHandles[0];
  SysTskEnt *s = newSysTsk(13, false);
  attach(regTask(1, 0, SS_TSK_NORMAL, 0, recordActv), s);

  const std::string out = captureOf([&] {
    /* A new start empties the wait table first, under the lock that the
     * old thread still uses (start-up keeps it); the old thread, woken
     * meanwhile, finds no change event to wait on. */
    ASSERT_EQ(ssdTmrReset(), SS_OK);
    ASSERT_TRUE(SetEvent(firstEvent));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(ssdTmrInit(), SS_OK);
    ASSERT_TRUE(SetEvent(firstEvent));

    fillTimer(&tmrTbl[0], 0, 1, 0, 1, recordTmr);
    ASSERT_EQ(ssdTmrAdd(&tmrTbl[0]), SS_OK);
    ASSERT_TRUE(waitFor([&] { return queued(s) >= 1; }));
    ASSERT_EQ(ssdTmrDel(&tmrTbl[0]), SS_OK);
    ASSERT_TRUE(waitFor([] { return tmrCount() == 1; }));
  });
  EXPECT_TRUE(parseReports(out).empty()) << out;
  EXPECT_NE(nsTmrThread.handle, firstThread);
  EXPECT_FALSE(threadEnded(firstThread)) << "left to wait on its own event";
  EXPECT_FALSE(threadEnded(nsTmrThread.handle));
  EXPECT_EQ(nsTmrHandles[0] == firstEvent, false);
}

}  // namespace
