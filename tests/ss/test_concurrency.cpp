/* The services layer under concurrency: two activation functions that each
 * need the other's system task at the same moment, one that needs its own,
 * a permanent task that detaches itself while its entry is taken again, a
 * timer removed with its task while the timer thread is between claiming
 * and posting its message, and a stress run of every registry, timer and
 * management operation at once (clean under ThreadSanitizer in that
 * build). */
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "ss/ns_mgmt.h"
#include "test_task.h"

using namespace tasktest;

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

/* Lets n threads through together; false when they did not all come
 * within five seconds. */
class Meeting {
 public:
  explicit Meeting(int n) : n_(n) {}
  bool arrive() {
    std::unique_lock<std::mutex> lk(m_);
    if (++here_ == n_) cv_.notify_all();
    return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return here_ >= n_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_;
  int here_ = 0;
};

/* A request record of a stack manager for element and ids. */
NsMngmt mgmtRec(U8 msgType, S16 elmnt, S16 inst1, S16 inst2) {
  NsMngmt m;
  std::memset(&m, 0, sizeof m);
  m.hdr.msgType = msgType;
  m.hdr.ent = 1;
  m.hdr.elmnt = elmnt;
  m.hdr.elmntInst1 = inst1;
  m.hdr.elmntInst2 = inst2;
  return m;
}

PostRec mgmtPst() {
  PostRec p = post(1, 0, 9, 2);
  p.selector = 1;
  return p;
}

/* A statistics request; the first counter through cnt0. */
S16 stsReq(S16 elmnt, S16 inst1, S16 inst2 = 0, S16 action = NS_NOZEROSTS, U32 *cnt0 = nullptr) {
  PostRec p = mgmtPst();
  NsMngmt m = mgmtRec(NS_TSSTS, elmnt, inst1, inst2);
  const S16 r = nsMgmtStsReq(&p, action, &m);
  if (cnt0 != nullptr) *cnt0 = m.t.sts.cnt[0];
  return r;
}

S16 staReq(S16 elmnt, S16 inst1) {
  PostRec p = mgmtPst();
  NsMngmt m = mgmtRec(NS_TSSTA, elmnt, inst1, 0);
  return nsMgmtStaReq(&p, &m);
}

/* ---- Two dispatches that need each other's entry lock ------------------ */

/* Side 0 runs on system task A and calls the operation on B's things, side
 * 1 the other way round. The activation tasks are (ent, side); each side
 * also has a spare task (ent, 2 + side) attached to its system task and an
 * unattached one (ent, 4 + side). */
struct Meet {
  Ent ent = 0;
  U8 sys[2] = {0, 0};
  std::function<S16(int side)> call;
  Meeting *meeting = nullptr;
  std::atomic<int> result[2];
  std::atomic<long> took[2];
  std::atomic<int> done{0};
} *gMeet;

S16 actvMeet(PostRec *pst, MsgBuf *mBuf) {
  if (mBuf != NULL) SPutMsg(mBuf);
  const int side = pst->dstInst;
  if (side > 1 || !gMeet->meeting->arrive()) {
    gMeet->done++;
    return 0;
  }
  const Clock::time_point t = Clock::now();
  gMeet->result[side] = gMeet->call(side);
  gMeet->took[side] = msSince(t);
  gMeet->done++;
  return 0;
}

/* Runs f on a thread of its own; false when it has not returned after ms. */
bool returnsWithin(const std::function<void()> &f, int ms) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread([f, finished] {
    f();
    *finished = true;
  }).detach();
  return waitFor([&] { return finished->load(); }, ms);
}

TEST_F(TaskEnv, DispatchesNeedingEachOthersEntryLockFailInsteadOfWaitingForEver) {
  struct Case {
    const char *name;
    std::function<S16(Meet &, int side)> call;
    long failCode; /* the site's "Could not lock system task entry" */
  } cases[] = {
      {"SUnbindTsk", [](Meet &m, int side) { return SUnbindTsk(m.ent, (Inst)(3 - side)); }, 496},
      {"SBindTsk",
       [](Meet &m, int side) { return SBindTsk(m.ent, (Inst)(4 + side), m.sys[1 - side]); }, 471},
      {"SDelSysTsk", [](Meet &m, int side) { return SDelSysTsk(m.sys[1 - side]); }, 455},
      {"statistics request", [](Meet &m, int side) { return stsReq(NS_STSKS, m.sys[1 - side]); }, 46},
  };
  Ent ent = 60;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Meeting meeting(2);
    Meet m;
    m.ent = ent++;
    m.meeting = &meeting;
    m.call = [&](int side) { return c.call(m, side); };
    for (int side = 0; side < 2; side++) {
      m.result[side] = -1;
      m.took[side] = -1;
      ASSERT_EQ(SAddSysTsk(13, &m.sys[side]), SS_OK);
      for (Inst inst : {(Inst)side, (Inst)(2 + side), (Inst)(4 + side)}) {
        ASSERT_EQ(SAddTypedTsk(m.ent, inst, SS_TSK_NORMAL, 0, NULL, actvMeet), SS_OK);
        if (inst < 4) {
          ASSERT_EQ(SBindTsk(m.ent, inst, m.sys[side]), SS_OK);
        }
      }
    }
    gMeet = &m;
    std::vector<Report> reps;
    bool returned = false;
    {
      CaptureStdout cap;
      for (int side = 0; side < 2; side++) {
        PostRec p = post(m.ent, (Inst)side, m.ent, (Inst)side);
        ASSERT_EQ(SSendTsk(&p, newMsg()), SS_OK);
      }
      returned = waitFor([&] { return m.done.load() == 2; }, 3000);
      reps = parseReports(cap.text());
    }
    ASSERT_TRUE(returned) << "the two dispatches wait for each other";
    int failed = 0;
    for (int side = 0; side < 2; side++) {
      EXPECT_LT(m.took[side].load(), 1000) << "side " << side;
      const int r = m.result[side].load();
      EXPECT_TRUE(r == SS_OK || r == SS_FAILED) << "side " << side << ": " << r;
      if (r != SS_OK) failed++;
    }
    /* Each waits for the other's lock until the first gives up. */
    EXPECT_GE(failed, 1);
    int reported = 0;
    for (const Report &r : reps) {
      if (r.code != c.failCode) continue;
      reported++;
      EXPECT_EQ(r.desc, "Could not lock system task entry");
      EXPECT_EQ(r.cls, "ERRCLS_DEBUG");
    }
    EXPECT_EQ(reported, failed) << "one report per failed call";
    /* Nothing stays held: the host's own calls return. */
    for (int side = 0; side < 2; side++) {
      EXPECT_TRUE(returnsWithin(
          [&m, &c, side] {
            CaptureStdout quiet;
            c.call(m, side);
          },
          1000))
          << "host call, side " << side;
    }
    EXPECT_TRUE(lockFree(&sTskTblLock));
    EXPECT_EQ(freeUnits(), SS_RW_SEM_UNITS);
    /* A call that gave up left the tables whole. */
    EXPECT_STREQ(ssTskCheck(), nullptr);
    /* Room in the tables for the next case. */
    CaptureStdout quiet;
    for (Inst inst = 0; inst < 6; inst++) SDelAppTsk(m.ent, inst);
    ASSERT_TRUE(waitFor([] { return appCount() == 0; }));
    for (U8 id : m.sys) SDelSysTsk(id);
  }
}

/* ---- A dispatch that calls into its own system task -------------------- */

S16 actvFree(PostRec *, MsgBuf *mBuf) {
  if (mBuf != NULL) SPutMsg(mBuf);
  return 0;
}

struct OwnCall {
  U8 sys = 255;
  std::atomic<int> results[3];
  std::atomic<bool> done{false};
} *gOwn;

/* On (ent 65, inst 0): binds the spare task (65, 1) to its own system task,
 * asks for that system task's statistics and unbinds the spare again, each
 * needing the entry lock that the dispatch already holds; one that waited
 * for it would give up and fail. */
S16 actvOwn(PostRec *, MsgBuf *mBuf) {
  if (mBuf != NULL) SPutMsg(mBuf);
  gOwn->results[0] = SBindTsk(65, 1, gOwn->sys);
  gOwn->results[1] = stsReq(NS_STSKS, gOwn->sys);
  gOwn->results[2] = SUnbindTsk(65, 1);
  gOwn->done = true;
  return 0;
}

TEST_F(TaskEnv, DispatchCallingIntoItsOwnSystemTaskNeitherWaitsNorFails) {
  OwnCall oc;
  gOwn = &oc;
  for (auto &r : oc.results) r = -1;
  ASSERT_EQ(SAddSysTsk(13, &oc.sys), SS_OK);
  ASSERT_EQ(SAddTypedTsk(65, 0, SS_TSK_NORMAL, 0, NULL, actvOwn), SS_OK);
  ASSERT_EQ(SAddTypedTsk(65, 1, SS_TSK_NORMAL, 0, NULL, actvFree), SS_OK);
  ASSERT_EQ(SBindTsk(65, 0, oc.sys), SS_OK);
  std::string out;
  {
    CaptureStdout cap;
    PostRec p = post(65, 0, 65, 0);
    ASSERT_EQ(SSendTsk(&p, newMsg()), SS_OK);
    EXPECT_TRUE(waitFor([&] { return oc.done.load(); }));
    out = cap.text();
  }
  EXPECT_EQ(oc.results[0].load(), SS_OK) << "SBindTsk";
  EXPECT_EQ(oc.results[1].load(), 0) << "statistics request";
  EXPECT_EQ(oc.results[2].load(), SS_OK) << "SUnbindTsk";
  EXPECT_TRUE(parseReports(out).empty()) << out;
  EXPECT_STREQ(ssTskCheck(), nullptr);
  for (Inst inst = 0; inst < 2; inst++) SDelAppTsk(65, inst);
  ASSERT_TRUE(waitFor([] { return appCount() == 0; }));
}

/* ---- A permanent task that lets go of itself --------------------------- */

/* The first tick's activation detaches its own task and holds its dispatch
 * until the host has removed the task and registered another into the same
 * entry. The flags are relaxed on purpose: they order nothing, so that
 * ThreadSanitizer sees whatever the dispatch reads of the entry afterwards
 * as unordered with the host's writes, as it is in real use. */
struct LetGo {
  std::atomic<int> ticks{0};
  std::atomic<bool> unbound{false};
  std::atomic<bool> reused{false};
} *gLetGo;

S16 actvLetGo(PostRec *pst, MsgBuf *mBuf) {
  if (mBuf != NULL) SPutMsg(mBuf);
  if (gLetGo->ticks.fetch_add(1, std::memory_order_relaxed) != 0) return 0;
  const bool ok = SUnbindTsk(pst->dstEnt, pst->dstInst) == SS_OK;
  gLetGo->unbound.store(ok, std::memory_order_relaxed);
  const Clock::time_point t = Clock::now();
  while (ok && !gLetGo->reused.load(std::memory_order_relaxed) && msSince(t) < 5000) {
    std::this_thread::yield();
  }
  return 0;
}

TEST_F(TaskEnv, TickWhoseTaskLetGoOfItselfReadsNothingOfTheEntryTakenMeanwhile) {
  LetGo lg;
  gLetGo = &lg;
  U8 id = 255;
  ASSERT_EQ(SAddSysTsk(13, &id), SS_OK);
  ASSERT_EQ(SAddTypedTsk(75, 0, SS_TSK_PERMANENT, 1, NULL, actvLetGo), SS_OK);
  const U8 n = idxOf(75, 0);
  const U32 base = liveBlocks(cb);
  ASSERT_EQ(SBindTsk(75, 0, id), SS_OK);
  ASSERT_TRUE(waitFor([&] { return lg.unbound.load(std::memory_order_relaxed); }));
  /* Unattached, it goes at once; the entry is the next one taken. */
  ASSERT_EQ(SDelAppTsk(75, 0), SS_OK);
  ASSERT_EQ(SAddTypedTsk(76, 0, SS_TSK_NORMAL, 2, NULL, actvFree), SS_OK);
  EXPECT_EQ(idxOf(76, 0), n);
  lg.reused.store(true, std::memory_order_relaxed);
  /* The tick has no task any more: freed, not queued again. */
  EXPECT_TRUE(waitFor([&] { return liveBlocks(cb) == base; }));
  EXPECT_EQ(lg.ticks.load(), 1);
  EXPECT_EQ(underTbl([&] { return tTskTbl[n].prio; }), 2);
  EXPECT_STREQ(ssTskCheck(), nullptr);
  ASSERT_EQ(SDelAppTsk(76, 0), SS_OK);
}

/* ---- A timer removed between claim and post ---------------------------- */

struct Window {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool leave = false;
} *gWin;

/* Holds the first expiry in the window until the test lets it go. */
void holdInWindow() {
  std::unique_lock<std::mutex> lk(gWin->m);
  if (gWin->entered) return;
  gWin->entered = true;
  gWin->cv.notify_all();
  gWin->cv.wait_for(lk, std::chrono::seconds(5), [] { return gWin->leave; });
}

std::atomic<int> gFired{0};
S16 tmrCount(void) {
  gFired++;
  return 0;
}

/* The registry with a running timer thread. */
class Timers : public TaskEnv {
 protected:
  Timers() { withTimers = true; }
  void TearDown() override {
    nsTmrDelayArm(NULL);
    TaskEnv::TearDown();
  }
  /* Takes the next free timer entry for the pair and starts it. */
  static U8 addTimer(Ent ent, Inst inst, U32 ticks) {
    SLock(&tmrTblLock);
    U8 i = tmrTblFree;
    TmrEnt *t = &tmrTbl[i];
    tmrTblFree = t->nextFree;
    tmrTblCnt++;
    t->used = 1;
    t->idx = i;
    t->ent = ent;
    t->inst = inst;
    t->ticks = ticks;
    t->tmrFn = tmrCount;
    SUnlock(&tmrTblLock);
    EXPECT_EQ(ssdTmrAdd(t), SS_OK);
    return i;
  }
};

TEST_F(Timers, RemovedWithItsTaskBetweenClaimAndPostTheTimerLeavesTheThreadRunning) {
  Window win;
  gWin = &win;
  U8 id = 255;
  ASSERT_EQ(SAddSysTsk(13, &id), SS_OK);
  ASSERT_EQ(SAddTypedTsk(70, 0, SS_TSK_NORMAL, 0, NULL, actvFree), SS_OK);
  ASSERT_EQ(SBindTsk(70, 0, id), SS_OK);
  const U32 base = liveBlocks(cb);
  nsTmrDelayArm(holdInWindow);
  addTimer(70, 0, 1);
  {
    std::unique_lock<std::mutex> lk(win.m);
    ASSERT_TRUE(win.cv.wait_for(lk, std::chrono::seconds(5), [&] { return win.entered; }));
  }
  /* In the window: timers first, then the task, as removal does. */
  std::string out;
  {
    CaptureStdout cap;
    EXPECT_EQ(SDelAppTsk(70, 0), SS_OK);
    EXPECT_TRUE(waitFor([] { return idxOf(70, 0) == SS_TSK_NO_ENTRY; }));
    {
      std::lock_guard<std::mutex> lk(win.m);
      win.leave = true;
      win.cv.notify_all();
    }
    nsTmrDelayArm(NULL);
    /* The claimed message is given up, not posted, and nothing else. */
    EXPECT_TRUE(waitFor([&] { return liveBlocks(cb) == base; }));
    out = cap.text();
  }
  EXPECT_TRUE(parseReports(out).empty()) << out;
  EXPECT_EQ(gFired.load(), 0);

  /* The thread still serves timers. */
  ASSERT_EQ(SAddTypedTsk(71, 0, SS_TSK_NORMAL, 0, NULL, actvFree), SS_OK);
  ASSERT_EQ(SBindTsk(71, 0, id), SS_OK);
  addTimer(71, 0, 1);
  EXPECT_TRUE(waitFor([] { return gFired.load() >= 1; }, 3000)) << "no timer fires any more";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(nsTmrThread.handle, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  ASSERT_EQ(SDelAppTsk(71, 0), SS_OK);
  EXPECT_TRUE(waitFor([&] { return liveBlocks(cb) == base; }));
}

/* ---- Everything at once ------------------------------------------------ */

/* Stable tasks (kStableEnt, t) stay registered and attached to system task
 * t for the whole run; every message accepted for one must arrive exactly
 * once. The others come and go. */
constexpr int kSys = 3;
constexpr Ent kStableEnt = 80;
constexpr int kSenders = 2;
constexpr int kChurners = 3;
constexpr int kMaxSeq = 1 << 14;
constexpr long kInFlight = 200; /* accepted, not yet delivered */

std::atomic<U8> gSeen[kSenders][kSys][kMaxSeq];
std::atomic<long> gStableActs[kSys];
std::atomic<long> gSeenTotal{0};
U8 gSysIds[kSys];

/* Message octets: sender, stable task, sequence number (two octets). */
S16 actvStable(PostRec *pst, MsgBuf *mBuf) {
  const int t = pst->dstInst;
  gStableActs[t]++;
  if (mBuf == NULL) return 0;
  Data o[4] = {0, 0, 0, 0};
  for (MsgLen i = 0; i < 4; i++) SExamMsg(&o[i], mBuf, i);
  SPutMsg(mBuf);
  const int q = o[2] << 8 | o[3];
  if (o[0] < kSenders && o[1] == t && q < kMaxSeq) {
    gSeen[o[0]][t][q]++;
    gSeenTotal++;
  }
  /* Now and then a request that needs another system task's entry lock,
   * from inside a dispatch. */
  if (q % 256 == 0) stsReq(NS_STSKS, gSysIds[(t + 1) % kSys]);
  return 0;
}

TEST_F(Timers, EveryOperationAtOnceDeliversAcceptedMessagesOnceAndGivesEveryBlockBack) {
  for (int t = 0; t < kSys; t++) {
    ASSERT_EQ(SAddSysTsk(13, &gSysIds[t]), SS_OK);
    ASSERT_EQ(SAddTypedTsk(kStableEnt, (Inst)t, SS_TSK_NORMAL, (U8)t, NULL, actvStable), SS_OK);
    ASSERT_EQ(SBindTsk(kStableEnt, (Inst)t, gSysIds[t]), SS_OK);
  }
  const U32 base = liveBlocks(cb);
  addTimer(kStableEnt, 0, 1); /* expires all along, on system task 0 */

  std::atomic<bool> stop{false};
  std::vector<std::vector<bool>> accepted(kSenders * kSys, std::vector<bool>(kMaxSeq, false));
  std::atomic<long> acceptedTotal{0};
  std::atomic<unsigned long> cntRead[kSys];
  for (auto &c : cntRead) c = 0;
  std::atomic<long> mgmtCalls{0};
  {
    CaptureStdout quiet;
    std::vector<std::thread> ths;
    for (int snd = 0; snd < kSenders; snd++) {
      ths.emplace_back([&, snd] {
        for (int q = 0; q < kMaxSeq && !stop; q++) {
          /* Region 0 must not run dry: every call would then fail. */
          while (acceptedTotal.load() - gSeenTotal.load() > kInFlight && !stop) std::this_thread::yield();
          for (int t = 0; t < kSys; t++) {
            MsgBuf *m = NULL;
            if (SGetMsg(0, 0, &m) != SS_OK) continue;
            const Data o[4] = {(Data)snd, (Data)t, (Data)(q >> 8), (Data)q};
            if (SAddPstMsgMult(o, 4, m) != SS_OK) {
              SPutMsg(m);
              continue;
            }
            PostRec p = post(kStableEnt, (Inst)t, kStableEnt, (Inst)t, (Prior)(q % 4));
            if (SSendTsk(&p, m) == SS_OK) {
              accepted[snd * kSys + t][q] = true;
              acceptedTotal++;
            }
          }
        }
      });
    }
    for (int c = 0; c < kChurners; c++) {
      ths.emplace_back([&, c] {
        const Ent ent = (Ent)(90 + c);
        for (int r = 0; !stop; r++) {
          const Inst inst = (Inst)(r % SS_MAX_INST);
          /* The pair's earlier removal may still wait in a queue. */
          if (SAddTypedTsk(ent, inst, SS_TSK_NORMAL, (U8)(r % 4), NULL, actvFree) != SS_OK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
          }
          SBindTsk(ent, inst, gSysIds[r % kSys]);
          for (int k = 0; k < 4; k++) {
            PostRec p = post(ent, inst, ent, inst, (Prior)k);
            SSendTsk(&p, newMsg((Data)k));
            if (k == 1) {
              SUnbindTsk(ent, inst);
              SBindTsk(ent, inst, gSysIds[(r + c) % kSys]);
              /* Every other churned task has a timer, removed with it. */
              if (r % 2 == 0) addTimer(ent, inst, 1);
            }
          }
          /* Now and then the timer is just about to fire. */
          if (r % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          SDelAppTsk(ent, inst);
        }
      });
    }
    ths.emplace_back([&] {
      for (int r = 0; !stop; r++) {
        const int t = r % kSys;
        U32 cnt = 0;
        if (stsReq(NS_TTSK, kStableEnt, (S16)t, NS_ZEROSTS, &cnt) == 0) cntRead[t] += cnt;
        stsReq(NS_STSKS, gSysIds[t], 0, (S16)(r % 2));
        stsReq(NS_DQ, gSysIds[t], 0, (S16)(r % 2));
        staReq(NS_DQ, gSysIds[t]);
        staReq(NS_TTSK, 90 + r % kChurners);
        mgmtCalls++;
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (auto &th : ths) th.join();

    EXPECT_TRUE(waitFor([] { return appCount() == kSys; }, 20000)) << "churned tasks left";
    EXPECT_TRUE(waitFor([&] { return gSeenTotal.load() == acceptedTotal.load(); }, 20000));
  }
  EXPECT_GT(acceptedTotal.load(), 0);
  EXPECT_GT(mgmtCalls.load(), 0);
  long wrong = 0;
  for (int snd = 0; snd < kSenders; snd++)
    for (int t = 0; t < kSys; t++)
      for (int q = 0; q < kMaxSeq; q++)
        if (gSeen[snd][t][q].load() != (accepted[snd * kSys + t][q] ? 1 : 0)) wrong++;
  EXPECT_EQ(wrong, 0) << "messages not delivered exactly once";
  /* No activation count lost between a read and its reset. */
  for (int t = 0; t < kSys; t++) {
    U32 last = 0;
    ASSERT_EQ(stsReq(NS_TTSK, kStableEnt, (S16)t, NS_ZEROSTS, &last), 0);
    EXPECT_EQ(cntRead[t].load() + last, (unsigned long)gStableActs[t].load()) << "task " << t;
  }

  {
    CaptureStdout quiet;
    for (int t = 0; t < kSys; t++) EXPECT_EQ(SDelAppTsk(kStableEnt, (Inst)t), SS_OK);
    EXPECT_TRUE(waitFor([] { return appCount() == 0; }));
  }
  EXPECT_TRUE(waitFor([&] { return liveBlocks(cb) == base; })) << liveBlocks(cb) << " vs " << base;
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(nsTmrThread.handle, &code));
  EXPECT_EQ(code, STILL_ACTIVE) << "the timer thread ended";
  EXPECT_TRUE(lockFree(&sTskTblLock));
  EXPECT_EQ(freeUnits(), SS_RW_SEM_UNITS);
}

}  // namespace
