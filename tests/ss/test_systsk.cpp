/* System-task threads.
 *
 * Plan: the dispatch by message kind, stepped by hand on the test thread
 * over a queue filled beforehand (data, ticks, detach, timer and unknown
 * kinds, each with the counters it moves and the messages it frees);
 * priority order; the pass counters of failed dequeues; the detach with
 * its lock failures and a repeated detach; the tick and the Term Event on
 * the platform side; then real threads: delivery on the system task's own
 * thread, a failed priority that leaves the thread running, a permanent
 * task ticking until it is detached, and a Term Event queued behind and
 * ahead of other messages, with a prepared timer message that must
 * outlive the queue. Region 0's free octets show every message freed once. */
#include <atomic>

#include "test_systsk_env.h"

using namespace tskenv;

namespace {

const Ent kEntA = 1, kEntB = 2, kEntC = 3, kEntNone = 4;

/* Two system tasks without threads: A (recording) and C (no activation
 * function) on S0, B (recording) on S1; (4, 0) is not registered. */
class SysTskDispatch : public ::testing::Test {
 protected:
  // Tests with several cases call this again at the top of each loop pass, so the counters and
  // tables start afresh for each case. Tasks must be registered before they are attached, because
  // attach takes the table number that regTask returned.
  void SetUp() override {
    setUpTables();
    s0 = newSysTsk(13, false);
    s1 = newSysTsk(13, false);
    a = regTask(kEntA, 0, SS_TSK_NORMAL, 1, recordActv);
    b = regTask(kEntB, 0, SS_TSK_NORMAL, 1, recordActv);
    c = regTask(kEntC, 0, SS_TSK_NORMAL, 1, nullptr);
    attach(a, s0);
    attach(b, s1);
    attach(c, s0);
  }
  SysTskEnt *s0 = nullptr, *s1 = nullptr;
  U8 a = 0, b = 0, c = 0;
};

// One row is the expected state after a single step from fresh tables. activations is what the
// recorder saw, while actvCntA and actvCntC are the tasks' own counters. The two differ for C:
// with no function to call, the recorder sees 0 although C's counter reaches 1.
struct DispatchCase {
  const char *name;
  U8 kind;
  Ent ent;
  U32 activations;
  U32 dataCnt;
  U32 actvCntA, actvCntC;
  // Data and tick messages note their pair even when no activation follows, as the row for
  // kEntNone shows. A refused detach and an unknown kind leave SS_ENT_NONE.
  Ent recordedEnt; /* the pair the system task notes; 255 none */
};

// Each message goes straight onto S0's queue, whatever task it names. That is how the rows for B
// reach a system task that does not own B: nothing is activated, counted as data or detached.
const DispatchCase kDispatch[] = {
    {"data to an attached task", SS_M_DATA, kEntA, 1, 1, 1, 0, kEntA},
    {"data to an unregistered pair", SS_M_DATA, kEntNone, 0, 0, 0, 0, kEntNone},
    {"data to a task of another system task", SS_M_DATA, kEntB, 0, 0, 0, 0, kEntB},
    {"data to a task without activation", SS_M_DATA, kEntC, 0, 1, 0, 1, kEntC},
    {"tick to a task that is not permanent", SS_M_PERMTICK, kEntA, 0, 0, 0, 0, kEntA},
    {"detach for another system task's task", SS_M_DETACH, kEntB, 0, 0, 0, 0, SS_ENT_NONE},
    {"unknown kind", 9, kEntA, 0, 0, 0, 0, SS_ENT_NONE},
};

TEST_F(SysTskDispatch, EachKindActivatesCountsAndFreesAsItShould) {
  for (const DispatchCase &k : kDispatch) {
    SCOPED_TRACE(k.name);
    SetUp();
    recorder().seen.clear();
    // Taken before the message is made, so both its allocation and its release fall between the
    // two readings.
    const unsigned long before = freeOctets();
    MsgBuf *m = makeMsg(k.kind, k.ent, 0, 2);
    // A copy, not a reference: the step frees the message, and the record inside it goes with it.
    const PostRec sent = ssMsgInfo(m)->pst;
    ASSERT_EQ(ssDQPut(&s0->dq, m, 6, SS_Q_BACK), SS_OK);

    ssdSysTskStep(s0);

    EXPECT_EQ(recorder().count(), k.activations);
    EXPECT_EQ(s0->passCnt, 1u);
    EXPECT_EQ(s0->msgCnt, 1u);
    EXPECT_EQ(s0->dataCnt, k.dataCnt);
    // Holds for the tick row too: a tick for a task that is not permanent is dropped before it is
    // counted.
    EXPECT_EQ(s0->tickCnt, 0u);
    EXPECT_EQ(tTskTbl[a].actvCnt, k.actvCntA);
    EXPECT_EQ(tTskTbl[c].actvCnt, k.actvCntC);
    EXPECT_EQ(s0->ent, k.recordedEnt);
    EXPECT_EQ(s0->inst, k.recordedEnt == SS_ENT_NONE ? SS_INST_NONE : 0);
    EXPECT_EQ(freeOctets(), before) << "the message is freed exactly once";
    EXPECT_EQ(tTskCnt, 3u) << "no task removed";
    // copy()[0] exists only in the row that expects an activation.
    if (k.activations == 1) {
      const Activation got = recorder().copy()[0];
      EXPECT_EQ(memcmp(&got.pst, &sent, sizeof sent), 0) << "the post record arrives intact";
      EXPECT_TRUE(got.hadMsg);
      EXPECT_EQ(got.octet, 0x5A);
      // S0 was built without a thread, so the activation function runs inside ssdSysTskStep on the
      // caller's thread.
      EXPECT_EQ(got.threadId, GetCurrentThreadId());
    }
  }
}

TEST_F(SysTskDispatch, MessagesComeOutMostUrgentFirstAndInArrivalOrder) {
  const struct {
    U8 prior;
    Data octet;
  } put[] = {{12, 1}, {0, 2}, {5, 3}, {5, 4}, {15, 5}, {0, 6}};
  // Sorted by priority, these puts give 0: octets 2 and 6, 5: octets 3 and 4, 12: octet 1, 15:
  // octet 5. Equal priorities keep their order of arrival, which makes the expected sequence 2, 6,
  // 3, 4, 1, 5.
  for (const auto &p : put) {
    ASSERT_EQ(ssDQPut(&s0->dq, makeMsg(SS_M_DATA, kEntA, 0, 0, p.octet), p.prior, SS_Q_BACK),
              SS_OK);
  }
  for (size_t n = 0; n < sizeof put / sizeof put[0]; n++) {
    ssdSysTskStep(s0);
  }
  std::vector<Data> order;
  for (const Activation &act : recorder().copy()) {
    order.push_back(act.octet);
  }
  EXPECT_EQ(order, (std::vector<Data>{2, 6, 3, 4, 1, 5}));
  EXPECT_EQ(s0->msgCnt, 6u);
  EXPECT_EQ(tTskTbl[a].actvCnt, 6u);
}

TEST_F(SysTskDispatch, FailedDequeuesAreCountedWithoutDispatch) {
  // The two failures move different counters: a unit without a message raises emptyCnt and
  // emptyCnt2 but not passCnt, a failed wait raises passCnt alone. Neither touches msgCnt.
  struct {
    const char *name;
    bool fault; /* the queue's wait fails; otherwise a unit without a message */
    U32 passCnt, emptyCnt;
  } cases[] = {{"unit without a message", false, 0, 1}, {"failed wait", true, 1, 0}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    if (!k.fault) {
      // Raises the queue's semaphore without queueing anything, so the wait succeeds and the get
      // then finds no message.
      ASSERT_EQ(SPostSem(&s0->dq.dqSem), SS_OK);
    }
    captureOf([&] {
      // Armed just before the step and reset just after, so the fault hits the step's own first
      // wait and no later one.
      if (k.fault) w32FaultArm(W32_FAULT_WAIT, 1);
      ssdSysTskStep(s0);
      w32FaultReset();
    });
    EXPECT_EQ(s0->passCnt, k.passCnt);
    EXPECT_EQ(s0->emptyCnt, k.emptyCnt);
    EXPECT_EQ(s0->emptyCnt2, k.emptyCnt);
    EXPECT_EQ(s0->msgCnt, 0u);
    EXPECT_EQ(recorder().count(), 0u);
  }
}

TEST_F(SysTskDispatch, DetachMessageRemovesTheTaskAndFreesItsEntry) {
  const unsigned long before = freeOctets();
  ASSERT_EQ(ssDQPut(&s0->dq, makeMsg(SS_M_DETACH, kEntA, 0, 0), 4, SS_Q_BACK), SS_OK);
  ssdSysTskStep(s0);

  // A detach has to undo the link both ways: the index must no longer lead to the entry, and the
  // entry must no longer name its pair, system task or function.
  EXPECT_EQ(tTskIdx[kEntA][0], SS_TSK_NO_ENTRY);
  EXPECT_EQ(tTskTbl[a].used, 0);
  EXPECT_EQ(tTskTbl[a].ent, SS_ENT_NONE);
  EXPECT_EQ(tTskTbl[a].sTsk, nullptr);
  EXPECT_EQ(tTskTbl[a].actvFn, nullptr);
  EXPECT_EQ(tTskTbl[a].prio, 1) << "the band stays";
  // The freed entry becomes the head of the free list.
  EXPECT_EQ(tTskFree, a);
  EXPECT_EQ(tTskCnt, 2u);
  // S0 held A and C, so the count drops from 2 to 1. The loop below checks that A's number is gone
  // from the slots as well, not just from the count.
  EXPECT_EQ(s0->tskCnt, 1u);
  for (U8 slot : s0->tskSlots) {
    EXPECT_NE(slot, a);
  }
  EXPECT_EQ(s0->ent, SS_ENT_NONE) << "set back after the unbind";
  EXPECT_EQ(recorder().count(), 0u);
  EXPECT_EQ(freeOctets(), before);

  /* A data message for the pair now finds no task. */
  ASSERT_EQ(ssDQPut(&s0->dq, makeMsg(SS_M_DATA, kEntA, 0, 0), 4, SS_Q_BACK), SS_OK);
  ssdSysTskStep(s0);
  EXPECT_EQ(recorder().count(), 0u);
  EXPECT_EQ(freeOctets(), before);
}

TEST_F(SysTskDispatch, DetachOfAnUnattachedTaskClearsOnlyItsEntry) {
  // Registered but never attached, so no system task has a slot to give up. The task count goes
  // from 3 to 4 and back to 3, while the slot counts of S0 and S1 stay put.
  const U8 d = regTask(5, 2, SS_TSK_NORMAL, 2, recordActv);
  const U8 cntBefore = s0->tskCnt;
  ASSERT_EQ(ssdAppDetach(&tTskTbl[d], d), SS_OK);
  EXPECT_EQ(tTskIdx[5][2], SS_TSK_NO_ENTRY);
  EXPECT_EQ(tTskFree, d);
  EXPECT_EQ(tTskCnt, 3u);
  EXPECT_EQ(s0->tskCnt, cntBefore);
  EXPECT_EQ(s1->tskCnt, 1u);
}

TEST_F(SysTskDispatch, SecondDetachOfOneEntryChangesNothing) {
  ASSERT_EQ(ssdAppDetach(&tTskTbl[a], a), SS_OK);
  const U8 freeHead = tTskFree, cnt = tTskCnt;
  // The entry is already the list head here. Pushing it a second time would make its nextFree
  // point to itself and turn the free list into a loop, which the comparison below would show.
  const U8 nextOfHead = tTskTbl[a].nextFree;
  /* Two removals of one task can race to this point; the second must not
   * index the table with the freed pair or put the entry on the list twice. */
  EXPECT_EQ(ssdAppDetach(&tTskTbl[a], a), SS_FAILED);
  EXPECT_EQ(tTskFree, freeHead);
  EXPECT_EQ(tTskCnt, cnt);
  EXPECT_EQ(tTskTbl[a].nextFree, nextOfHead);
  /* A wrong number for the entry is refused as well. */
  EXPECT_EQ(ssdAppDetach(&tTskTbl[b], a), SS_FAILED);
  EXPECT_EQ(tTskTbl[b].used, 1);
  EXPECT_EQ(ssdAppDetach(&tTskTbl[b], 200), SS_FAILED);
  EXPECT_EQ(tTskCnt, cnt);
}

TEST_F(SysTskDispatch, DetachLockFailuresAreReportedAndChangeNothing) {
  struct {
    const char *name;
    // The detach takes its locks in a fixed order, and nth picks the wait that fails: 1 is the
    // system-task table lock, 2 the task table's semaphore. Failing the second also shows that the
    // first lock is released on the way out.
    DWORD nth; /* which wait fails: the table lock, or the semaphore's first unit */
    const char *desc;
  } cases[] = {{"system-task table lock", 1, "Could not lock system task table"},
               {"tTask table Semaphore", 2, "Could not lock APP task table"}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    S16 ret = SS_OK;
    const std::string out = captureOf([&] {
      w32FaultArm(W32_FAULT_WAIT, k.nth);
      ret = ssdAppDetach(&tTskTbl[a], a);
      w32FaultReset();
    });
    EXPECT_EQ(ret, SS_FAILED);
    // Both failures carry the same code, 1000, so only the description tells which lock was
    // refused.
    const Report r = findReport(parseReports(out), 1000);
    EXPECT_EQ(r.desc, k.desc);
    EXPECT_EQ(r.cls, "ERRCLS_DEBUG");
    EXPECT_EQ(r.ent, 1);
    EXPECT_EQ(r.inst, 255);
    EXPECT_EQ(r.file, "ns_task");
    EXPECT_EQ(tTskTbl[a].used, 1);
    EXPECT_EQ(tTskTbl[a].sTsk, s0);
    EXPECT_EQ(tTskCnt, 3u);
    /* Every lock is free again: another thread can take them. */
    std::thread other([] {
      // Has to run on another thread: a Windows mutex can be taken again by the thread that owns
      // it, so the test thread would not notice one left locked. The time limit turns a leaked
      // lock into a failed check instead of a hang.
      EXPECT_EQ(WaitForSingleObject(sTskTblLock.l.mutex, 1000), WAIT_OBJECT_0);
      ReleaseMutex(sTskTblLock.l.mutex);
    });
    other.join();
  }
}

// Atomic because the thread tests have a system task's thread running beside the test thread that
// reads it.
std::atomic<int> tmrCalls{0};
S16 countTmr(void) {
  tmrCalls++;
  return SS_OK;
}

TEST_F(SysTskDispatch, TimerMessagesRunTheirFunctionAndStayWithTheirTimer) {
  // tmrFree decides who owns the message after the step: with 0 it belongs to the timer and must
  // survive, with 1 it is a one-off and is freed. That holds even if no function ran, as with
  // index 200, which gives 0 calls and a freed message.
  struct {
    const char *name;
    U8 tmrIdx;
    bool withFn;
    U8 tmrFree;
    int calls;
    bool freed;
  } cases[] = {
      {"prepared message", 2, true, 0, 1, false},
      {"one-off copy", 2, true, 1, 1, true},
      {"timer without a function", 3, false, 0, 0, false},
      {"index past the table", 200, true, 1, 0, true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    tmrCalls = 0;
    tmrTbl[2].tmrFn = countTmr;
    tmrTbl[3].tmrFn = nullptr;
    const unsigned long before = freeOctets();
    MsgBuf *m = makeMsg(SS_M_TIMER, kEntA, 0, 0);
    MsgInfo *info = ssMsgInfo(m);
    info->tmrIdx = k.tmrIdx;
    // Marks the message as in the queue. The step has to clear this, or the timer could not post
    // its message again.
    info->tmrPosted = 1;
    info->tmrFree = k.tmrFree;
    // Only a prepared message is held by its timer. The range check also keeps index 200 from
    // being used on tmrTbl.
    if (k.tmrIdx < SS_MAX_TMRS && k.tmrFree == 0) {
      tmrTbl[k.tmrIdx].tmrMsg = m;
    }
    ASSERT_EQ(ssDQPut(&s0->dq, m, 4, SS_Q_BACK), SS_OK);
    ssdSysTskStep(s0);
    EXPECT_EQ(tmrCalls.load(), k.calls);
    EXPECT_EQ(s0->tmrCnt, (U32)k.calls);
    EXPECT_EQ(recorder().count(), 0u);
    // info points into the message, so it may be read only in the branch where the message was
    // kept.
    if (k.freed) {
      EXPECT_EQ(freeOctets(), before);
    } else {
      EXPECT_EQ(info->tmrPosted, 0) << "ready to be posted again";
      EXPECT_LT(freeOctets(), before) << "the timer still holds it";
      // The step left the message alive, so the test releases it before the next case takes its
      // own reading of free octets.
      SPutMsg(m);
    }
  }
}

TEST_F(SysTskDispatch, BindQueuesTheFirstTickOfAPermanentTaskOnly) {
  const U8 p = regTask(6, 1, SS_TSK_PERMANENT, 3, recordActv);
  attach(p, s0);
  ASSERT_EQ(ssdBindTsk(&tTskTbl[a]), SS_OK) << "nothing for a normal task";
  EXPECT_EQ(queued(s0), 0u);

  ASSERT_EQ(ssdBindTsk(&tTskTbl[p]), SS_OK);
  // Band 3 ends at priority 15, the least urgent one, so a circulating tick lets all more urgent
  // work go first.
  ASSERT_EQ(queued(s0, 15), 1u);
  MsgBuf *tick = nullptr;
  ASSERT_EQ(ssDQGet(&s0->dq, &tick, SS_Q_FRONT), SS_OK);
  // The queue holds the very buffer stored in the entry, not a copy.
  EXPECT_EQ(tick, tTskTbl[p].tickMsg);
  const MsgInfo *info = ssMsgInfo(tick);
  EXPECT_EQ(info->msgKind, SS_M_PERMTICK);
  PostRec want;
  // The whole record is compared byte by byte, so padding and fields not set below must be zero on
  // both sides.
  memset(&want, 0, sizeof want);
  want.dstProcId = want.srcProcId = SFndProcId();
  want.dstEnt = want.srcEnt = 6;
  want.dstInst = want.srcInst = 1;
  want.prior = 3;
  EXPECT_EQ(memcmp(&info->pst, &want, sizeof want), 0);

  /* Stepped by hand: activated without a message, then back at 15. */
  ASSERT_EQ(ssDQPut(&s0->dq, tick, 15, SS_Q_BACK), SS_OK);
  ssdSysTskStep(s0);
  ASSERT_EQ(recorder().count(), 1u);
  // The tick buffer stays with the system task and is not handed to the activation function, which
  // is why it can be queued again afterwards.
  EXPECT_FALSE(recorder().copy()[0].hadMsg);
  EXPECT_EQ(recorder().copy()[0].pst.prior, 3);
  EXPECT_EQ(s0->tickCnt, 1u);
  EXPECT_EQ(tTskTbl[p].actvCnt, 1u);
  EXPECT_EQ(queued(s0, 15), 1u);
  EXPECT_EQ(s0->ent, 6);
}

TEST_F(SysTskDispatch, TickOfATaskDetachedByItsOwnActivationIsFreed) {
  const U8 p = regTask(6, 1, SS_TSK_PERMANENT, 3, recordActv);
  attach(p, s0);
  // Read before the bind, which allocates the tick, so a tick left over would show as missing
  // octets at the end.
  const unsigned long before = freeOctets();
  ASSERT_EQ(ssdBindTsk(&tTskTbl[p]), SS_OK);
  // Runs inside the activation, in the middle of the step. After the function returns, the step
  // must look at the entry again: queueing the tick as usual would leave it circulating for a
  // freed entry.
  recorder().hook = [p] { ssdAppDetach(&tTskTbl[p], p); };
  ssdSysTskStep(s0);
  recorder().hook = nullptr;
  EXPECT_EQ(recorder().count(), 1u);
  EXPECT_EQ(tTskTbl[p].used, 0);
  EXPECT_EQ(queued(s0), 0u);
  EXPECT_EQ(freeOctets(), before);
}

TEST_F(SysTskDispatch, FailedTickOrTermEventIsFreedAndReported) {
  const unsigned long before = freeOctets();
  {
    /* A band past 3 would put the tick beyond the least urgent priority. */
    const U8 p = regTask(6, 1, SS_TSK_PERMANENT, 4, recordActv);
    attach(p, s0);
    S16 ret = SS_OK;
    const std::string out = captureOf([&] { ret = ssdBindTsk(&tTskTbl[p]); });
    EXPECT_EQ(ret, SS_FAILED);
    const Report r = findReport(parseReports(out), 177);
    EXPECT_EQ(r.desc, "Could not write to demand queue");
    EXPECT_EQ(r.inst, 255);
  }
  {
    // Destroying only queues a Term Event. S1 has no thread to consume it, so it can be inspected
    // here and must be freed by hand.
    ASSERT_EQ(ssdSysTskDestroy(s1), SS_OK);
    ASSERT_EQ(queued(s1, SS_TERM_EVENT_PRIOR), 1u);
    MsgBuf *term = nullptr;
    ASSERT_EQ(ssDQGet(&s1->dq, &term, SS_Q_FRONT), SS_OK);
    EXPECT_EQ(ssMsgInfo(term)->msgKind, SS_M_TERM);
    SPutMsg(term);

    ASSERT_EQ(ssDQDestroy(&s1->dq), SS_OK); /* the put now fails */
    S16 ret = SS_OK;
    const std::string out = captureOf([&] { ret = ssdSysTskDestroy(s1); });
    EXPECT_EQ(ret, SS_FAILED);
    const Report r = findReport(parseReports(out), 179);
    EXPECT_EQ(r.desc, "Could not Enqueue Term Event");
    EXPECT_EQ(r.cls, "ERRCLS_DEBUG");
  }
  // Covers both failures: the tick and the second Term Event must each be freed by the call that
  // could not queue them.
  EXPECT_EQ(freeOctets(), before);
}

/* ---- real threads ---------------------------------------------------- */

class SysTskThread : public ::testing::Test {
 protected:
  void SetUp() override { setUpTables(); }
};

TEST_F(SysTskThread, DataIsDeliveredOnTheSystemTasksOwnThread) {
  SysTskEnt *s = newSysTsk(3, true);
  ASSERT_NE(s->thread, nullptr);
  // The system task's priority is an index into ssdPrioMap, which gives the Win32 thread priority.
  EXPECT_EQ(GetThreadPriority(s->thread), ssdPrioMap[3]);
  const U8 t = regTask(kEntA, 4, SS_TSK_NORMAL, 0, recordActv);
  attach(t, s);
  ASSERT_EQ(ssDQPut(&s->dq, makeMsg(SS_M_DATA, kEntA, 4, 1, 0x11), 1, SS_Q_BACK), SS_OK);
  // Delivery happens on another thread, so the test polls for it instead of reading the recorder
  // at once.
  ASSERT_TRUE(waitFor([] { return recorder().count() == 1; }));
  const Activation got = recorder().copy()[0];
  EXPECT_EQ(got.threadId, GetThreadId(s->thread));
  EXPECT_NE(got.threadId, GetCurrentThreadId());
  EXPECT_EQ(got.octet, 0x11);
  EXPECT_EQ(got.pst.dstInst, 4);
}

TEST_F(SysTskThread, FailedPriorityIsReportedAndTheThreadRunsOn) {
  SysTskEnt *s = nullptr;
  const std::string out = captureOf([&] {
    w32FaultArm(W32_FAULT_PRIO, 1);
    // The fault covers only the creation. A refused priority is reported, yet creation still
    // succeeds, and the delivery below proves that the thread reads its queue.
    s = newSysTsk(3, true); /* expects SS_OK */
    w32FaultReset();
  });
  const Report r = findReport(parseReports(out), 178);
  EXPECT_EQ(r.desc, "Could not set thread priority");
  EXPECT_EQ(r.val, ssdPrioMap[3]);
  EXPECT_EQ(r.file, "ns_task");
  const U8 t = regTask(kEntA, 0, SS_TSK_NORMAL, 0, recordActv);
  attach(t, s);
  ASSERT_EQ(ssDQPut(&s->dq, makeMsg(SS_M_DATA, kEntA, 0, 0), 0, SS_Q_BACK), SS_OK);
  EXPECT_TRUE(waitFor([] { return recorder().count() == 1; }));
}

TEST_F(SysTskThread, NoThreadMeansFailureWithoutReport) {
  SysTskEnt *s = &sTskTbl[0];
  // newSysTsk expects creation to succeed, so the entry is prepared by hand here.
  ASSERT_EQ(ssDQInit(&s->dq), SS_OK);
  S16 ret = SS_OK;
  const std::string out = captureOf([&] {
    w32FaultArm(W32_FAULT_CREATE, 1);
    ret = ssdSysTskCreate(s);
    w32FaultReset();
  });
  EXPECT_EQ(ret, SS_FAILED);
  EXPECT_EQ(s->thread, nullptr);
  EXPECT_EQ(parseReports(out).size(), 0u);
}

TEST_F(SysTskThread, PermanentTaskTicksUntilItIsDetached) {
  SysTskEnt *s = newSysTsk(21, true);
  const U8 normal = regTask(kEntA, 0, SS_TSK_NORMAL, 0, recordActv);
  const U8 perm = regTask(kEntB, 0, SS_TSK_PERMANENT, 3, recordActv);
  attach(normal, s);
  attach(perm, s);
  const unsigned long before = freeOctets();
  ASSERT_EQ(SLock(&s->entLock), SS_OK); /* as the registry binds: under the entry lock */
  ASSERT_EQ(ssdBindTsk(&tTskTbl[perm]), SS_OK);
  ASSERT_EQ(SUnlock(&s->entLock), SS_OK);

  // One tick message was queued by the bind, so five activations show that it goes back on the
  // queue after each run.
  ASSERT_TRUE(waitFor([] { return recorder().count() >= 5; }));
  /* A data message overtakes the circulating tick. */
  ASSERT_EQ(ssDQPut(&s->dq, makeMsg(SS_M_DATA, kEntA, 0, 0, 0x77), 0, SS_Q_BACK), SS_OK);
  ASSERT_TRUE(waitFor([] {
    for (const Activation &act : recorder().copy())
      if (act.hadMsg) return true;
    return false;
  }));
  /* Detach, queued as task removal does at the band's first priority. */
  ASSERT_EQ(ssDQPut(&s->dq, makeMsg(SS_M_DETACH, kEntB, 0, 0), 12, SS_Q_BACK), SS_OK);
  ASSERT_TRUE(waitFor([&] { return ssTskLoad(&tTskTbl[perm].used) == 0; }));
  ASSERT_TRUE(waitFor([&] { return freeOctets() == before; })) << "tick freed at its next pass";
  const size_t settled = recorder().count();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // A pause without new activations shows that no second tick is still circulating.
  EXPECT_EQ(recorder().count(), settled);

  ASSERT_EQ(SLock(&s->entLock), SS_OK);
  size_t ticks = 0;
  for (const Activation &act : recorder().copy()) {
    if (!act.hadMsg) {
      ticks++;
      EXPECT_EQ(act.pst.dstEnt, kEntB);
      EXPECT_EQ(act.threadId, GetThreadId(s->thread));
    }
  }
  // Only ticks that led to an activation count here. The last one, freed after the detach, appears
  // in msgCnt alone: with 5 ticks, msgCnt is 5 + 1 + 1 + 1 = 8.
  EXPECT_EQ(s->tickCnt, ticks);
  EXPECT_EQ(tTskTbl[perm].actvCnt, ticks) << "kept after the detach";
  EXPECT_EQ(s->dataCnt, 1u);
  EXPECT_EQ(s->msgCnt, ticks + 3) << "ticks, the last tick, the data message and the detach";
  EXPECT_EQ(s->tskCnt, 1u);
  ASSERT_EQ(SUnlock(&s->entLock), SS_OK);
}

TEST_F(SysTskThread, TermEventRunsWhatIsAheadFreesTheRestAndEndsTheThread) {
  SysTskEnt *s = newSysTsk(13, true);
  const U8 id = s->id;
  // Read after the creation, so the ended system task must go on top of this head and the count
  // must fall by one.
  const U8 headBefore = sTskFree;
  const U8 cntBefore = sTskCnt;
  const U8 t = regTask(kEntA, 0, SS_TSK_NORMAL, 0, recordActv);
  attach(t, s);
  tmrTbl[0].tmrFn = countTmr;

  std::atomic<bool> open{false};
  // Holds the thread inside its first activation while the queue is filled. Otherwise it would
  // take messages as they arrive and the order behind the Term Event would be left to chance.
  recorder().hook = [&open] {
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const unsigned long before = freeOctets();
  ASSERT_EQ(ssDQPut(&s->dq, makeMsg(SS_M_DATA, kEntA, 0, 0, 0), 0, SS_Q_BACK), SS_OK);
  ASSERT_TRUE(waitFor([] { return recorder().count() == 1; })); /* thread held in it */

  // Two messages share priority 10 with the Term Event. The one queued before it is run and the
  // one queued after it is not, so octet 10 is delivered and octet 100 is only freed.
  const struct {
    U8 prior;
    Data octet;
  } ahead[] = {{3, 3}, {10, 10}}, behind[] = {{10, 100}, {11, 11}, {15, 15}};
  for (const auto &p : ahead)
    ASSERT_EQ(ssDQPut(&s->dq, makeMsg(SS_M_DATA, kEntA, 0, 0, p.octet), p.prior, SS_Q_BACK), SS_OK);
  ASSERT_EQ(ssdSysTskDestroy(s), SS_OK);
  for (const auto &p : behind)
    ASSERT_EQ(ssDQPut(&s->dq, makeMsg(SS_M_DATA, kEntA, 0, 0, p.octet), p.prior, SS_Q_BACK), SS_OK);
  /* A prepared timer message and a one-off copy, both behind the Term Event. */
  MsgBuf *prepared = makeMsg(SS_M_TIMER, kEntA, 0, 0);
  ssMsgInfo(prepared)->tmrIdx = 0;
  ssMsgInfo(prepared)->tmrPosted = 1;
  ssMsgInfo(prepared)->tmrFree = 0;
  tmrTbl[0].tmrMsg = prepared;
  MsgBuf *copy = makeMsg(SS_M_TIMER, kEntA, 0, 0);
  ssMsgInfo(copy)->tmrIdx = 0;
  // Same timer as the prepared message, but owned by the queue: clearing the queue must free this
  // one and spare the other.
  ssMsgInfo(copy)->tmrFree = 1;
  ASSERT_EQ(ssDQPut(&s->dq, prepared, 12, SS_Q_BACK), SS_OK);
  ASSERT_EQ(ssDQPut(&s->dq, copy, 13, SS_Q_BACK), SS_OK);

  open = true;
  // Starts at a value other than the expected 0, so the check below cannot pass on an exit code
  // that was never written.
  DWORD code = 99;
  ASSERT_TRUE(waitFor([&] { return threadEnded(s->thread, &code); }));
  // Cleared only once the thread has ended, since the hook refers to the local variable open.
  recorder().hook = nullptr;
  EXPECT_EQ(code, 0u);

  std::vector<Data> order;
  for (const Activation &act : recorder().copy()) order.push_back(act.octet);
  // Octets 100, 11 and 15 are missing because the thread ends at the Term Event and frees what is
  // left without activating anything.
  EXPECT_EQ(order, (std::vector<Data>{0, 3, 10}));
  EXPECT_EQ(tmrCalls.load(), 0) << "timer messages behind the end are not run";

  EXPECT_EQ(s->used, 0);
  EXPECT_EQ(s->termPend, 0);
  EXPECT_EQ(s->prio, 0u);
  EXPECT_EQ(sTskFree, id);
  EXPECT_EQ(s->nextFree, headBefore);
  EXPECT_EQ(sTskCnt, cntBefore - 1);
  EXPECT_NE(s->thread, nullptr) << "the handle stays in the entry";

  /* The prepared message outlived the queue, ready to be posted again. */
  EXPECT_EQ(tmrTbl[0].tmrMsg, prepared);
  EXPECT_EQ(ssMsgInfo(prepared)->tmrPosted, 0);
  EXPECT_EQ(ssMsgCheck(prepared), nullptr);
  // The timer's message is the only one still allocated, so releasing it must bring the free
  // octets back to the first reading.
  SPutMsg(prepared);
  EXPECT_EQ(freeOctets(), before) << "everything else freed once";
}

}  // namespace
