/* Task registry with running system tasks: the start-up registration and
 * its trace, delivery on the system-task thread in priority order,
 * permanent tasks, deferred removal through the detach message, the end of
 * a system task, attach bookkeeping, timers removed with their task, what
 * the registry's check catches, and a stress run over several threads with
 * that check after every call.
 *
 * A "gate" message (first octet kGate) makes the recording activation
 * function wait until the test opens the gate, so that the test can queue
 * behind it and look at the queue while the system task is busy. */
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "test_task.h"

using namespace tasktest;

namespace {

const Data kGate = 0xFF;

struct Activation {
  DWORD thread;
  PostRec pst;
  bool hadMsg;
  Data first;
};

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Activation> acts;
  bool gateOpen = false;
  bool inGate = false;
  std::function<void(const Activation &)> onActivate; /* after the message is freed */
} *gRec;

S16 actvRec(PostRec *pst, MsgBuf *mBuf) {
  Activation a;
  a.thread = GetCurrentThreadId();
  a.pst = *pst;
  a.hadMsg = mBuf != NULL;
  a.first = 0;
  if (mBuf != NULL) SExamMsg(&a.first, mBuf, 0);
  {
    std::unique_lock<std::mutex> lk(gRec->mu);
    gRec->acts.push_back(a);
    if (a.first == kGate) {
      gRec->inGate = true;
      gRec->cv.notify_all();
      gRec->cv.wait(lk, [] { return gRec->gateOpen; });
    }
  }
  if (mBuf != NULL) SPutMsg(mBuf);
  if (gRec->onActivate) gRec->onActivate(a);
  return 0;
}

class TaskSys : public TaskEnv {
 protected:
  /* System-task threads outlive the test body: never freed. */
  Recorder &rec = *(gRec = new Recorder);

  size_t acts() {
    std::lock_guard<std::mutex> lk(rec.mu);
    return rec.acts.size();
  }
  Activation act(size_t i) {
    std::lock_guard<std::mutex> lk(rec.mu);
    return rec.acts.at(i);
  }
  /* Sends a gate message to (ent, inst) and waits until its activation
   * holds the system task. */
  void closeGate(Ent ent, Inst inst) {
    {
      std::lock_guard<std::mutex> lk(rec.mu);
      rec.gateOpen = false;
      rec.inGate = false;
    }
    PostRec p = post(ent, inst, ent, inst);
    ASSERT_EQ(SSendTsk(&p, newMsg(kGate)), SS_OK);
    std::unique_lock<std::mutex> lk(rec.mu);
    ASSERT_TRUE(rec.cv.wait_for(lk, std::chrono::seconds(5), [&] { return rec.inGate; }));
  }
  void openGate() {
    std::lock_guard<std::mutex> lk(rec.mu);
    rec.gateOpen = true;
    rec.cv.notify_all();
  }
  /* A typed task on a system task of its own; returns the system task. */
  SysTskEnt *typedOnOwn(Ent ent, Inst inst, S16 type, U8 prio) {
    U8 id = 255;
    EXPECT_EQ(SAddTypedTsk(ent, inst, type, prio, NULL, actvRec), SS_OK);
    EXPECT_EQ(SAddSysTsk(13, &id), SS_OK);
    EXPECT_EQ(SBindTsk(ent, inst, id), SS_OK);
    return id < SS_MAX_STSKS ? &sTskTbl[id] : NULL;
  }
  U32 queued(SysTskEnt *s, U8 prior) {
    U32 n = 0;
    EXPECT_EQ(ssDQLen(&s->dq, prior, &n), SS_OK);
    return n;
  }
  bool ended(SysTskEnt *s) {
    DWORD code = 0;
    return GetExitCodeThread(s->thread, &code) && code != STILL_ACTIVE;
  }
};

TEST_F(TaskSys, StartUpRegistrationTracesAndAttaches) {
  CaptureStdout cap;
  ASSERT_EQ(SAddActvTsk(1, 0, SS_TSK_NORMAL, 1, actvRec), SS_OK);
  const std::string trace =
      "\nUNTSS: sw error:  ent: 001  inst: 000  proc id: 000 \n"
      "                file: ss_task line: N errcode: 00363 errcls: ERRCLS_DEBUG\n"
      "                errval: 00000  errdesc: TASK SUCCESSFULL LOCK\n"
      "\n\n\nLOCK SUCCESSFULL\n\n\n";
  EXPECT_EQ(maskLines(cap.text()), trace);

  EXPECT_EQ(tTskCnt, 1);
  EXPECT_EQ(tTskFree, 1);
  EXPECT_EQ(tTskIdx[1][0], 0);
  const AppTskEnt &a = tTskTbl[0];
  EXPECT_EQ(a.type, SS_TSK_NORMAL);
  EXPECT_EQ(a.prio, 1);
  EXPECT_EQ(a.actvFn, actvRec);
  EXPECT_EQ(a.initFn, nullptr);
  EXPECT_EQ(a.sTsk, &sTskTbl[0]);
  const SysTskEnt &s = sTskTbl[0];
  EXPECT_EQ(sTskCnt, 1);
  EXPECT_EQ(sTskFree, 1);
  EXPECT_EQ(s.used, 1);
  EXPECT_EQ(s.termPend, 0);
  EXPECT_EQ(s.id, 0);
  EXPECT_EQ(s.prio, 13u);
  EXPECT_EQ(s.tskCnt, 1);
  EXPECT_EQ(s.tskSlots[0], 0);
  for (int i = 1; i < SS_MAX_TTSK_PER_STSK; i++) EXPECT_EQ(s.tskSlots[i], SS_TSK_NO_ENTRY);
  EXPECT_EQ(GetThreadPriority(s.thread), ssdPrioMap[13]);
  EXPECT_EQ(a.tickMsg, nullptr);

  /* Again for the same pair: the trace, then the refusal; nothing moves. */
  AppTskEnt before = tTskTbl[0];
  std::string more;
  {
    CaptureStdout cap2;
    EXPECT_EQ(SAddActvTsk(1, 0, SS_TSK_NORMAL, 2, actvRec), SS_FAILED);
    more = cap2.text();
  }
  auto reps = parseReports(more);
  ASSERT_EQ(reps.size(), 2u);
  EXPECT_EQ(reps[0].desc, "TASK SUCCESSFULL LOCK");
  EXPECT_EQ(reps[1].code, 369);
  EXPECT_EQ(reps[1].cls, "ERRCLS_INT_PAR");
  EXPECT_EQ(reps[1].desc, "ActvTask already registered");
  EXPECT_NE(more.find("\n\n\nLOCK SUCCESSFULL\n\n\n"), std::string::npos);
  EXPECT_EQ(std::memcmp(&before, &tTskTbl[0], sizeof before), 0);
  EXPECT_EQ(sTskCnt, 1);
}

S16 initKeep(Ent, Inst, U8, U8) { return 0; }

TEST_F(TaskSys, ActvTaskCompletesAnAppEntryAndPermanentTasksTakeBandThree) {
  ASSERT_EQ(SAddAppTsk(4, 0, initKeep), SS_OK);
  {
    CaptureStdout quiet;
    ASSERT_EQ(SAddActvTsk(4, 0, SS_TSK_NORMAL, 2, actvRec), SS_OK);
    ASSERT_EQ(SAddActvTsk(4, 1, SS_TSK_PERMANENT, 0, actvRec), SS_OK);
  }
  const AppTskEnt &a = tTskTbl[tTskIdx[4][0]];
  EXPECT_EQ(a.type, SS_TSK_NORMAL);
  EXPECT_EQ(a.prio, 2);
  EXPECT_EQ(a.initFn, initKeep);
  EXPECT_EQ(a.actvFn, actvRec);
  ASSERT_NE(a.sTsk, nullptr);
  EXPECT_EQ(a.sTsk->prio, 13u);
  const AppTskEnt &b = tTskTbl[tTskIdx[4][1]];
  EXPECT_EQ(b.prio, 3);
  ASSERT_NE(b.sTsk, nullptr);
  EXPECT_EQ(b.sTsk->prio, 21u);
  EXPECT_EQ(GetThreadPriority(b.sTsk->thread), ssdPrioMap[21]);
  EXPECT_NE(b.tickMsg, nullptr);
  EXPECT_EQ(sTskCnt, 2);
}

/* With the system-task table full, SAddActvTsk reports, removes the pair
 * (also one registered before the call) and answers SAddSysTsk's status. */
TEST_F(TaskSys, ActvTaskUndoesItsRegistrationWhenNoSystemTaskCanBeMade) {
  for (int i = 0; i < SS_MAX_STSKS; i++) {
    U8 id;
    ASSERT_EQ(SAddSysTsk(0, &id), SS_OK);
    EXPECT_EQ(id, i);
  }
  U8 id = 0;
  auto reps = captureReports([&] { EXPECT_EQ(SAddSysTsk(0, &id), SS_NORES); });
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].code, 422);
  EXPECT_EQ(reps[0].cls, "ERRCLS_ADD_RES");
  EXPECT_EQ(reps[0].desc, "Too many system tasks");

  ASSERT_EQ(SAddAppTsk(6, 6, initKeep), SS_OK);
  struct Row {
    Ent ent;
    Inst inst;
  } rows[] = {{6, 6}, {6, 7}};
  for (const Row &r : rows) {
    S16 st = -1;
    auto all = registryReports(captureReports([&] { st = SAddActvTsk(r.ent, r.inst, 1, 0, actvRec); }));
    EXPECT_EQ(st, SS_NORES);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].code, 371);
    EXPECT_EQ(all[2].desc, "Could not create system task");
    EXPECT_EQ(all[2].val, SS_NORES);
    EXPECT_EQ(tTskIdx[r.ent][r.inst], SS_TSK_NO_ENTRY);
  }
  EXPECT_EQ(tTskCnt, 0);
}

TEST_F(TaskSys, SendDeliversOnTheSystemTaskThreadInPriorityOrder) {
  SysTskEnt *s = typedOnOwn(20, 0, SS_TSK_NORMAL, 1);
  ASSERT_NE(s, nullptr);
  U32 base = liveBlocks(cb);
  closeGate(20, 0);

  struct Sent {
    Prior prior;
    Data first;
  } sent[] = {{3, 1}, {0, 2}, {2, 3}, {1, 4}, {0, 5}};
  std::vector<PostRec> psts;
  for (const Sent &x : sent) {
    PostRec p = post(20, 0, 20, 0, x.prior);
    p.event = x.first;
    psts.push_back(p);
    ASSERT_EQ(SSendTsk(&p, newMsg(x.first)), SS_OK);
  }
  /* Each waits at prior + 4 x the task's band. */
  EXPECT_EQ(queued(s, 4), 2u);
  EXPECT_EQ(queued(s, 5), 1u);
  EXPECT_EQ(queued(s, 6), 1u);
  EXPECT_EQ(queued(s, 7), 1u);
  openGate();
  ASSERT_TRUE(waitFor([&] { return acts() == 6; }));

  const Data order[] = {kGate, 2, 5, 4, 3, 1};
  DWORD tid = GetThreadId(s->thread);
  EXPECT_NE(tid, GetCurrentThreadId());
  for (size_t i = 0; i < 6; i++) {
    Activation a = act(i);
    EXPECT_EQ(a.first, order[i]) << i;
    EXPECT_EQ(a.thread, tid) << i;
    EXPECT_TRUE(a.hadMsg);
    if (i > 0) {
      const PostRec &want = psts[a.first - 1];
      EXPECT_EQ(std::memcmp(&a.pst, &want, sizeof want), 0) << "post record of " << i;
    }
  }
  EXPECT_EQ(tTskTbl[tTskIdx[20][0]].actvCnt, 6u);
  EXPECT_TRUE(waitFor([&] { return liveBlocks(cb) == base; }));
}

/* prior + 4 x band is formed wide: past 15 the demand queue refuses the
 * message first, and it is freed, however large prior is (252 + 4 would
 * wrap to 0 in an octet). */
TEST_F(TaskSys, SendRefusesAPriorityPastTheLastBand) {
  typedOnOwn(20, 0, SS_TSK_NORMAL, 1);
  const Prior priors[] = {12, 252, 255};
  for (Prior pr : priors) {
    U32 base = liveBlocks(cb);
    PostRec p = post(20, 0, 20, 0, pr);
    S16 st = -1;
    auto reps = captureReports([&] { st = SSendTsk(&p, newMsg(9)); });
    EXPECT_EQ(st, SS_FAILED) << (int)pr;
    ASSERT_EQ(reps.size(), 2u) << (int)pr;
    EXPECT_EQ(reps[0].code, 298);
    EXPECT_EQ(reps[0].desc, "invalid priority ");
    EXPECT_EQ(reps[1].code, 526);
    EXPECT_EQ(reps[1].cls, "ERRCLS_ADD_RES");
    EXPECT_EQ(reps[1].desc, "Could not write to demand queue");
    EXPECT_EQ(liveBlocks(cb), base) << (int)pr;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(acts(), 0u);
}

TEST_F(TaskSys, PermanentTaskIsActivatedWithoutMessagesUntilRemoved) {
  U32 base = liveBlocks(cb);
  SysTskEnt *s = typedOnOwn(21, 0, SS_TSK_PERMANENT, 3);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(waitFor([&] { return acts() >= 5; }));
  Activation a = act(0);
  EXPECT_FALSE(a.hadMsg);
  EXPECT_EQ(a.pst.dstEnt, 21);
  EXPECT_EQ(a.pst.prior, 3);
  EXPECT_EQ(a.thread, GetThreadId(s->thread));

  ASSERT_EQ(SDelAppTsk(21, 0), SS_OK);
  ASSERT_TRUE(waitFor([&] { return idxOf(21, 0) == SS_TSK_NO_ENTRY; }));
  /* The tick finds no task at its next pass and is freed. */
  EXPECT_TRUE(waitFor([&] { return liveBlocks(cb) == base; }));
  size_t n = acts();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(acts(), n);
  EXPECT_EQ(attachedTo(s), 0);
  EXPECT_EQ(underTbl([&] { return s->used; }), 1);
  EXPECT_STREQ(ssTskCheck(), nullptr);
}

TEST_F(TaskSys, RemovalFromAnotherThreadWaitsForTheDetachMessage) {
  SysTskEnt *s = typedOnOwn(22, 0, SS_TSK_NORMAL, 2);
  ASSERT_NE(s, nullptr);
  closeGate(22, 0);
  ASSERT_EQ(SDelAppTsk(22, 0), SS_OK);
  EXPECT_NE(tTskIdx[22][0], SS_TSK_NO_ENTRY);
  EXPECT_EQ(queued(s, 8), 1u);  /* 4 x band 2 */
  EXPECT_STREQ(ssTskCheck(), nullptr);
  openGate();
  ASSERT_TRUE(waitFor([&] { return idxOf(22, 0) == SS_TSK_NO_ENTRY; }));
  EXPECT_TRUE(waitFor([&] { return appCount() == 0; }));
  EXPECT_EQ(attachedTo(s), 0);
  EXPECT_EQ(underTbl([&] { return s->used; }), 1);

  /* An unattached task goes at once; its entry, taken again, carries no
   * call-back of the task before. */
  ASSERT_EQ(SAddTypedTsk(23, 0, 1, 0, NULL, actvRec), SS_OK);
  U8 n = tTskIdx[23][0];
  ASSERT_EQ(SRegCbTsk(23, 0, [](PostRec *, MsgBuf *) -> S16 { return 0; }), SS_OK);
  ASSERT_EQ(SDelAppTsk(23, 0), SS_OK);
  EXPECT_EQ(tTskIdx[23][0], SS_TSK_NO_ENTRY);
  EXPECT_EQ(tTskFree, n);
  ASSERT_EQ(SAddTypedTsk(24, 0, 1, 0, NULL, actvRec), SS_OK);
  EXPECT_EQ(tTskIdx[24][0], n);
  EXPECT_EQ(tTskTbl[n].cbFn, nullptr);
  EXPECT_STREQ(ssTskCheck(), nullptr);
}

/* The end is asked for on the system task's own thread, so that what an
 * ending system task answers can be seen before its thread reaches the Term
 * Event (from another thread, SDelSysTsk waits for the dispatch in
 * progress). */
TEST_F(TaskSys, EndingASystemTaskDetachesItsTasksAndFreesTheEntry) {
  SysTskEnt *s = typedOnOwn(25, 0, SS_TSK_NORMAL, 0);
  ASSERT_NE(s, nullptr);
  U8 id = s->id;
  ASSERT_EQ(SAddTypedTsk(25, 1, SS_TSK_NORMAL, 3, NULL, actvRec), SS_OK);
  ASSERT_EQ(SBindTsk(25, 1, id), SS_OK);
  U32 base = liveBlocks(cb);

  const Data kEnd = 0x42;
  struct Seen {
    S16 del = -1, again = -1, bind = -1, send = -1;
    const char *check = "not run";
    U8 termPend = 0, tskCnt = 99;
    bool slotsFree = false, detached = false;
  } seen;
  std::atomic<bool> done{false};
  rec.onActivate = [&](const Activation &a) {
    if (a.first != kEnd) return;
    seen.del = SDelSysTsk(id);
    seen.check = ssTskCheck();
    seen.termPend = s->termPend;
    seen.tskCnt = s->tskCnt;
    seen.slotsFree = true;
    for (int i = 0; i < SS_MAX_TTSK_PER_STSK; i++) seen.slotsFree &= s->tskSlots[i] == SS_TSK_NO_ENTRY;
    seen.detached = tTskTbl[tTskIdx[25][0]].sTsk == NULL && tTskTbl[tTskIdx[25][1]].sTsk == NULL;
    seen.again = SDelSysTsk(id);
    seen.bind = SBindTsk(25, 0, id);
    PostRec p = post(25, 0, 25, 0);
    seen.send = SSendTsk(&p, newMsg(8));
    done = true;
  };
  closeGate(25, 0);
  /* Behind the Term Event (priority 15): freed when the queue goes. */
  PostRec late = post(25, 1, 25, 1, 3);
  ASSERT_EQ(SSendTsk(&late, newMsg(7)), SS_OK);
  PostRec end = post(25, 0, 25, 0, 1);
  ASSERT_EQ(SSendTsk(&end, newMsg(kEnd)), SS_OK);

  std::vector<Report> reps;
  {
    CaptureStdout cap;
    openGate();
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_TRUE(waitFor([&] { return ended(s); }));
    reps = parseReports(cap.text());
  }
  EXPECT_EQ(seen.del, SS_OK);
  EXPECT_STREQ(seen.check, nullptr);
  EXPECT_EQ(seen.termPend, 1);
  EXPECT_EQ(seen.tskCnt, 0);
  EXPECT_TRUE(seen.slotsFree);
  EXPECT_TRUE(seen.detached);
  EXPECT_EQ(seen.again, SS_FAILED);
  EXPECT_EQ(seen.bind, SS_FAILED);
  EXPECT_EQ(seen.send, SS_FAILED);
  ASSERT_EQ(reps.size(), 2u);  /* none for the refused attach */
  EXPECT_EQ(reps[0].code, 453);
  EXPECT_EQ(reps[0].desc, "Invalid system task ID");
  EXPECT_EQ(reps[0].val, id);
  EXPECT_EQ(reps[1].code, 524);
  EXPECT_EQ(reps[1].desc, "Destination APP task is not attached");

  EXPECT_EQ(s->used, 0);
  EXPECT_EQ(s->termPend, 0);
  EXPECT_EQ(sTskCnt, 0);
  EXPECT_EQ(sTskFree, id);
  EXPECT_EQ(tTskCnt, 2); /* both tasks stay registered */
  EXPECT_STREQ(ssTskCheck(), nullptr);
  EXPECT_TRUE(waitFor([&] { return liveBlocks(cb) == base; }));
  EXPECT_EQ(acts(), 2u); /* the gate and the end; the late one was freed */
}

/* A dispatch holds its entry lock and may then need the system-task table
 * lock (a removal on its own thread, a detach message). An attach from
 * another thread meanwhile must not hold the table lock while it waits for
 * the entry lock, or the two would wait for each other for ever. */
TEST_F(TaskSys, AttachWaitingForADispatchDoesNotBlockItsTableLock) {
  SysTskEnt *s = typedOnOwn(29, 0, SS_TSK_NORMAL, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SAddTypedTsk(29, 1, SS_TSK_NORMAL, 0, NULL, actvRec), SS_OK);
  std::atomic<int> removed{-1};
  rec.onActivate = [&](const Activation &a) {
    if (a.first == kGate) removed = SDelAppTsk(29, 0);
  };
  closeGate(29, 0);
  std::atomic<int> bound{-1};
  std::thread([&, id = s->id] { bound = SBindTsk(29, 1, id); }).detach();
  /* Let the attach find the entry lock busy and wait for it. */
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(bound.load(), -1);
  openGate();
  ASSERT_TRUE(waitFor([&] { return removed.load() != -1 && bound.load() != -1; }));
  EXPECT_EQ(removed.load(), SS_OK);
  EXPECT_EQ(bound.load(), SS_OK);
  EXPECT_EQ(idxOf(29, 0), SS_TSK_NO_ENTRY);
  EXPECT_EQ(underTbl([&] { return tTskTbl[tTskIdx[29][1]].sTsk; }), s);
  EXPECT_EQ(attachedTo(s), 1);
}

/* A removal whose detach message its system task no longer takes (the
 * system task is ending): reported with errVal 0, the message freed, the
 * task left registered and attached. */
TEST_F(TaskSys, RemovalThatCannotQueueItsDetachReportsIt) {
  SysTskEnt *s = typedOnOwn(33, 0, SS_TSK_NORMAL, 0);
  ASSERT_NE(s, nullptr);
  const U32 base = liveBlocks(cb);
  underTbl([&] { return s->termPend = 1; });
  S16 st = -1;
  auto reps = registryReports(captureReports([&] { st = SDelAppTsk(33, 0); }));
  underTbl([&] { return s->termPend = 0; });
  EXPECT_EQ(st, SS_FAILED);
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].code, 416);
  EXPECT_EQ(reps[0].val, 0);
  EXPECT_EQ(reps[0].cls, "ERRCLS_INT_PAR");
  EXPECT_EQ(reps[0].desc, "Could not write to demand queue");
  EXPECT_NE(idxOf(33, 0), SS_TSK_NO_ENTRY);
  EXPECT_EQ(attachedTo(s), 1);
  EXPECT_EQ(liveBlocks(cb), base);
}

TEST_F(TaskSys, AttachBookkeeping) {
  U8 id = 255, other = 255;
  ASSERT_EQ(SAddSysTsk(13, &id), SS_OK);
  ASSERT_EQ(SAddSysTsk(13, &other), SS_OK);
  for (Inst i = 0; i < 4; i++) ASSERT_EQ(SAddTypedTsk(26, i, 1, 0, NULL, actvRec), SS_OK);
  for (Inst i = 0; i < 3; i++) ASSERT_EQ(SBindTsk(26, i, id), SS_OK);
  SysTskEnt *s = &sTskTbl[id];
  EXPECT_EQ(s->tskCnt, 3);
  EXPECT_EQ(s->tskSlots[1], tTskIdx[26][1]);

  struct Row {
    const char *label;
    std::function<S16()> call;
    S16 status;
    long code; /* -1: no report */
  };
  const Row rows[] = {
      {"attached here", [&] { return SBindTsk(26, 0, id); }, SS_FAILED, -1},
      {"attached elsewhere", [&] { return SBindTsk(26, 0, other); }, SS_FAILED, -1},
      {"unknown task", [&] { return SBindTsk(27, 0, id); }, SS_FAILED, 479},
      {"unbind unattached", [] { return SUnbindTsk(26, 3); }, SS_OK, -1},
      {"unbind middle", [] { return SUnbindTsk(26, 1); }, SS_OK, -1},
  };
  for (const Row &row : rows) {
    S16 st = -1;
    auto reps = captureReports([&] { st = row.call(); });
    EXPECT_EQ(st, row.status) << row.label;
    if (row.code < 0) {
      EXPECT_TRUE(reps.empty()) << row.label;
    } else {
      ASSERT_EQ(reps.size(), 1u) << row.label;
      EXPECT_EQ(reps[0].code, row.code) << row.label;
    }
    EXPECT_STREQ(ssTskCheck(), nullptr) << row.label;
  }
  EXPECT_EQ(s->tskCnt, 2);
  EXPECT_EQ(s->tskSlots[1], SS_TSK_NO_ENTRY);
  EXPECT_EQ(tTskTbl[tTskIdx[26][1]].sTsk, nullptr);
  /* The lowest free slot is taken first. */
  ASSERT_EQ(SBindTsk(26, 3, id), SS_OK);
  EXPECT_EQ(s->tskSlots[1], tTskIdx[26][3]);
  EXPECT_EQ(s->tskCnt, 3);
  EXPECT_EQ(sTskTbl[other].tskCnt, 0);
}

TEST_F(TaskSys, RemovingAnActvTaskEndsItsSystemTaskOnlyFromItsOwnThread) {
  /* An unattached task: removed, no system task looked at. */
  ASSERT_EQ(SAddTypedTsk(28, 0, 1, 0, NULL, actvRec), SS_OK);
  EXPECT_EQ(SDelActvTsk(28, 0), SS_OK);
  EXPECT_EQ(tTskIdx[28][0], SS_TSK_NO_ENTRY);

  /* From another thread: the detach is deferred, the system task stays.
   * The gate keeps the detach queued until the removal has looked at the
   * system task, as a loaded machine could otherwise run it first. */
  SysTskEnt *s = typedOnOwn(28, 1, SS_TSK_NORMAL, 0);
  ASSERT_NE(s, nullptr);
  closeGate(28, 1);
  EXPECT_EQ(SDelActvTsk(28, 1), SS_OK);
  openGate();
  ASSERT_TRUE(waitFor([&] { return idxOf(28, 1) == SS_TSK_NO_ENTRY; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(underTbl([&] { return s->used; }), 1);
  EXPECT_FALSE(ended(s));

  /* From its own activation, the last task on it: the system task ends. */
  SysTskEnt *t = typedOnOwn(28, 2, SS_TSK_NORMAL, 0);
  ASSERT_NE(t, nullptr);
  std::atomic<int> result{-1};
  rec.onActivate = [&](const Activation &) { result = SDelActvTsk(28, 2); };
  PostRec p = post(28, 2, 28, 2);
  ASSERT_EQ(SSendTsk(&p, newMsg(1)), SS_OK);
  ASSERT_TRUE(waitFor([&] { return ended(t); }));
  EXPECT_EQ(result.load(), SS_OK);
  EXPECT_EQ(tTskIdx[28][2], SS_TSK_NO_ENTRY);
  EXPECT_EQ(t->used, 0);
  EXPECT_EQ(s->used, 1);
}

S16 tmrNop(void) { return 0; }

class TaskTimers : public TaskSys {
 protected:
  TaskTimers() { withTimers = true; }
  /* Takes the next free timer entry for the pair and starts it. */
  U8 addTimer(Ent ent, Inst inst, bool start = true) {
    U8 i = tmrTblFree;
    TmrEnt *t = &tmrTbl[i];
    tmrTblFree = t->nextFree;
    tmrTblCnt++;
    t->used = 1;
    t->idx = i;
    t->ent = ent;
    t->inst = inst;
    t->ticks = 1000;
    t->tmrFn = tmrNop;
    if (start) {
      EXPECT_EQ(ssdTmrAdd(t), SS_OK);
    }
    return i;
  }
};

TEST_F(TaskTimers, RemovingATaskRemovesItsTimers) {
  typedOnOwn(30, 0, SS_TSK_NORMAL, 0);
  ASSERT_EQ(SAddTypedTsk(31, 0, 1, 0, NULL, actvRec), SS_OK);
  addTimer(30, 0);
  addTimer(31, 0);
  addTimer(30, 0);
  ASSERT_EQ(SDelAppTsk(30, 0), SS_OK);
  for (int i : {0, 2}) {
    EXPECT_EQ(tmrTbl[i].used, 0) << i;
    EXPECT_EQ(tmrTbl[i].ent, SS_ENT_NONE) << i;
    EXPECT_EQ(tmrTbl[i].inst, SS_INST_NONE) << i;
    EXPECT_EQ(tmrTbl[i].ticks, 0u) << i;
    EXPECT_EQ(tmrTbl[i].tmrFn, nullptr) << i;
  }
  /* Given back in table order: 0 first, then 2 on top. */
  EXPECT_EQ(tmrTblFree, 2);
  EXPECT_EQ(tmrTbl[2].nextFree, 0);
  EXPECT_EQ(tmrTbl[0].nextFree, 3);
  EXPECT_EQ(tmrTblCnt, 1);
  EXPECT_EQ(tmrTbl[1].used, 1);
  EXPECT_EQ(tmrTbl[1].ent, 31);

  /* A timer that cannot be removed stops the removal; the task stays. */
  addTimer(31, 0, false);
  S16 st = -1;
  auto reps = registryReports(captureReports([&] { st = SDelAppTsk(31, 0); }));
  EXPECT_EQ(st, SS_FAILED);
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].code, 403);
  EXPECT_EQ(reps[0].desc, "Could not deregister task's timer(s)");
  EXPECT_NE(tTskIdx[31][0], SS_TSK_NO_ENTRY);
  EXPECT_TRUE(lockFree(&tmrTblLock));
}

/* Each invariant of the registry's check fails on a table entry or link
 * broken for it, with its own text; the tables are put back after each. */
TEST_F(TaskSys, CheckNamesTheBrokenInvariant) {
  SysTskEnt *s = typedOnOwn(40, 0, SS_TSK_NORMAL, 1);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SAddTypedTsk(40, 1, SS_TSK_NORMAL, 0, NULL, actvRec), SS_OK);
  ASSERT_EQ(SBindTsk(40, 1, s->id), SS_OK);
  ASSERT_EQ(SAddTypedTsk(41, 0, SS_TSK_NORMAL, 0, NULL, actvRec), SS_OK);
  ASSERT_STREQ(ssTskCheck(), nullptr);
  const U8 a = tTskIdx[40][0], b = tTskIdx[40][1], u = tTskIdx[41][0], id = s->id;
  const U8 freeApp = tTskFree;

  struct Saved {
    U8 idx[SS_MAX_ENT][SS_MAX_INST];
    AppTskEnt app[SS_MAX_TTSKS];
    U8 appCnt, appFree, sysCnt, sysFree, sysId, slots[SS_MAX_TTSK_PER_STSK], tskCnt, termPend;
  } saved;
  auto save = [&] {
    std::memcpy(saved.idx, tTskIdx, sizeof saved.idx);
    std::memcpy(saved.app, tTskTbl, sizeof saved.app);
    saved.appCnt = tTskCnt;
    saved.appFree = tTskFree;
    saved.sysCnt = sTskCnt;
    saved.sysFree = sTskFree;
    saved.sysId = s->id;
    std::memcpy(saved.slots, s->tskSlots, sizeof saved.slots);
    saved.tskCnt = s->tskCnt;
    saved.termPend = s->termPend;
  };
  auto restore = [&] {
    std::memcpy(tTskIdx, saved.idx, sizeof saved.idx);
    std::memcpy(tTskTbl, saved.app, sizeof saved.app);
    tTskCnt = saved.appCnt;
    tTskFree = saved.appFree;
    sTskCnt = saved.sysCnt;
    sTskFree = saved.sysFree;
    s->id = saved.sysId;
    std::memcpy(s->tskSlots, saved.slots, sizeof saved.slots);
    s->tskCnt = saved.tskCnt;
    s->termPend = saved.termPend;
  };
  auto slotOf = [&](U8 n) {
    for (int k = 0; k < SS_MAX_TTSK_PER_STSK; k++)
      if (s->tskSlots[k] == n) return k;
    return -1;
  };
  auto freeSlot = [&] { return slotOf(SS_TSK_NO_ENTRY); };
  const char *idxTxt = "tTskIdx and the APP entries disagree";
  const char *fieldTxt = "APP entry fields out of range";
  const char *listedTxt = "attached task not listed once by its system task";
  const char *slotsTxt = "tskSlots and tskCnt disagree with the attached tasks";
  struct Row {
    const char *what;
    std::function<void()> brk;
    const char *want;
  };
  const Row rows[] = {
      {"APP count off", [] { tTskCnt++; }, "tTskCnt is not the number of used APP entries"},
      {"registered pair not indexed", [] { tTskIdx[41][0] = SS_TSK_NO_ENTRY; }, idxTxt},
      {"index names another pair's entry", [&] { tTskIdx[42][0] = u; }, idxTxt},
      {"index names a free entry", [&] { tTskIdx[42][0] = freeApp; }, idxTxt},
      {"band above 3", [&] { tTskTbl[u].prio = 4; }, fieldTxt},
      {"unknown type", [&] { tTskTbl[a].type = 3; }, fieldTxt},
      {"free entry keeps a pair", [&] { tTskTbl[freeApp].ent = 5; }, fieldTxt},
      {"free entry keeps a system task", [&] { tTskTbl[freeApp].sTsk = s; }, fieldTxt},
      {"APP free list turns on itself", [&] { tTskTbl[freeApp].nextFree = freeApp; },
       "APP free list is not the free entries"},
      {"APP free list starts at a used entry", [&] { tTskFree = a; }, "APP free list is not the free entries"},
      {"system-task free list starts at one in use", [&] { sTskFree = id; },
       "system-task free list is not the free entries"},
      {"system task not its own id", [&] { s->id = (U8)(id + 1); }, "system task is not its own id"},
      {"attached task's slot cleared",
       [&] {
         s->tskSlots[slotOf(b)] = SS_TSK_NO_ENTRY;
         s->tskCnt--;
       },
       listedTxt},
      {"attached task listed twice",
       [&] {
         s->tskSlots[freeSlot()] = b;
         s->tskCnt++;
       },
       listedTxt},
      {"attached to a system task out of use", [&] { tTskTbl[u].sTsk = &sTskTbl[(id + 1) % SS_MAX_STSKS]; },
       listedTxt},
      {"slot names an unattached task",
       [&] {
         s->tskSlots[freeSlot()] = u;
         s->tskCnt++;
       },
       slotsTxt},
      {"tskCnt over the filled slots", [&] { s->tskCnt++; }, slotsTxt},
      {"ending with tasks attached", [&] { s->termPend = 1; }, "ending system task has tasks attached"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    underTbl([&] {
      save();
      row.brk();
      return 0;
    });
    EXPECT_STREQ(ssTskCheck(), row.want);
    underTbl([&] {
      restore();
      return 0;
    });
    EXPECT_STREQ(ssTskCheck(), nullptr);
  }
  /* It reads under the system-task table lock. */
  const char *why = "not run";
  EXPECT_TRUE(waitsWhileHeld(&sTskTblLock, [&] { why = ssTskCheck(); }));
  EXPECT_EQ(why, nullptr);
}

/* Messages sent after the task was attached again carry this bit. */
const Data kLate = 0x80;
std::atomic<long> gDelivered{0}, gDeliveredLate{0};
S16 actvCount(PostRec *, MsgBuf *mBuf) {
  if (mBuf != NULL) {
    Data d = 0;
    SExamMsg(&d, mBuf, 0);
    gDelivered++;
    if (d & kLate) gDeliveredLate++;
    SPutMsg(mBuf);
  }
  return 0;
}

/* Several threads register, attach, send to, detach, re-attach and remove
 * tasks on two shared system tasks at once, so that detach dispatches meet
 * attaches from other threads. A message queued while its task was attached
 * may be dropped by the system task if the task was detached meanwhile;
 * those sent after the last attach share the detach message's priority and
 * are queued before it, so each is delivered. Every refused or dropped
 * message is freed, once, and no call waits for ever. */
TEST_F(TaskSys, StressRegisterBindSendRemoveFromSeveralThreads) {
  U8 ids[2];
  ASSERT_EQ(SAddSysTsk(13, &ids[0]), SS_OK);
  ASSERT_EQ(SAddSysTsk(13, &ids[1]), SS_OK);
  U32 base = liveBlocks(cb);
  const int kThreads = 4, kRounds = 40, kMsgs = 6;
  std::atomic<long> accepted{0}, acceptedLate{0}, refused{0}, failures{0}, broken{0};
  /* The registry's check after every call, while the others run theirs. */
  auto step = [&] {
    if (ssTskCheck() != NULL) broken++;
  };
  {
    CaptureStdout quiet;
    std::vector<std::thread> ths;
    for (int t = 0; t < kThreads; t++) {
      ths.emplace_back([&, t] {
        for (int r = 0; r < kRounds; r++) {
          Ent ent = (Ent)(50 + t);
          Inst inst = (Inst)(r % SS_MAX_INST);
          U8 prio = (U8)((t + r) % 4);
          U8 id = ids[(t + r) % 2];
          /* The pair's earlier removal may still wait in a queue. */
          bool added = false;
          for (int tries = 0; tries < 5000 && !added; tries++) {
            added = SAddTypedTsk(ent, inst, 1, prio, NULL, actvCount) == SS_OK;
            if (!added) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          if (!added || SBindTsk(ent, inst, id) != SS_OK) {
            failures++;
            continue;
          }
          step();
          for (int k = 0; k < kMsgs; k++) {
            Data d = (Data)k;
            if (k == kMsgs / 2) {
              if (SUnbindTsk(ent, inst) != SS_OK) failures++;
              PostRec p = post(ent, inst, ent, inst);
              if (SSendTsk(&p, newMsg(d)) == SS_OK) {
                failures++;
              } else {
                refused++;
              }
              step();
              if (SBindTsk(ent, inst, id) != SS_OK) failures++;
              step();
            }
            if (k >= kMsgs / 2) d |= kLate;
            PostRec p = post(ent, inst, ent, inst);
            if (SSendTsk(&p, newMsg(d)) == SS_OK) {
              accepted++;
              if (d & kLate) acceptedLate++;
            } else {
              failures++;
            }
            step();
          }
          if (SDelAppTsk(ent, inst) != SS_OK) failures++;
          step();
        }
      });
    }
    for (auto &th : ths) th.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(broken.load(), 0);
  EXPECT_STREQ(ssTskCheck(), nullptr);
  EXPECT_EQ(refused.load(), kThreads * kRounds);
  EXPECT_EQ(accepted.load(), (long)kThreads * kRounds * kMsgs);
  ASSERT_TRUE(waitFor([&] { return appCount() == 0; }, 20000));
  EXPECT_EQ(gDeliveredLate.load(), acceptedLate.load());
  EXPECT_LE(gDelivered.load(), accepted.load());
  EXPECT_TRUE(waitFor([&] { return liveBlocks(cb) == base; }));
  EXPECT_EQ(attachedTo(&sTskTbl[ids[0]]), 0);
  EXPECT_EQ(attachedTo(&sTskTbl[ids[1]]), 0);
  EXPECT_EQ(freeUnits(), SS_RW_SEM_UNITS);
}

}  // namespace
