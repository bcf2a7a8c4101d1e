// Start-up and shut-down of the services layer: the output of a start, the
// objects a start makes and a shut-down destroys, a second start, every
// failing step of a start, and calls before a start and after a shut-down.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "cm/cm_mem.h"
#include "ss/ns_gensvc.h"
#include "ss/ns_mgmt.h"
#include "ss/ns_timer.h"
#include "ss/ss_init.h"
#include "ss/ss_mem.h"
#include "ss/ss_msg.h"
#include "ss/ss_task.h"
#include "test_init_env.h"

using namespace inittest;

namespace {

const std::string kTrace =
    "\nUNTSS: sw error:  ent: 001  inst: 000  proc id: 000 \n"
    "                file: ss_task line: N errcode: 00363 errcls: ERRCLS_DEBUG\n"
    "                errval: 00000  errdesc: TASK SUCCESSFULL LOCK\n"
    "\n\n\nLOCK SUCCESSFULL\n\n\n";

// The locks and semaphores a start makes, as they stand now.
struct Objs {
  bool tmrTbl, sTskTbl, tTskSem, regSem, mBuf0, mBuf1, nsTmr;
};
Objs objs() {
  return {alive(tmrTblLock), alive(sTskTblLock),        alive(tTskTblSem), alive(ssRegionTblSem),
          alive(ssRegionTbl[0].mBufRefLock), alive(ssRegionTbl[1].mBufRefLock), alive(nsTmrLock)};
}

class Init : public ::testing::Test {
 protected:
  void TearDown() override {
    w32FaultReset();
    ssTestAppInitResult = 0;
  }
};

TEST_F(Init, StartPrintsOnlyTheTraceAndSetsUpTheLayer) {
  SSetProcId(7);
  const int before = threadCount();
  std::string out;
  {
    CaptureStdout cap;
    ASSERT_EQ(SInit(), SS_OK);
    out = cap.text();
  }
  EXPECT_EQ(maskLines(out), kTrace);
  EXPECT_EQ(SFndProcId(), 0);
  EXPECT_EQ(threadCount() - before, 2);  // the timer and one system-task thread
  EXPECT_EQ(ssTestAppInitCalls, 1);

  // Region 0: registered with its pools; region 1 empty.
  static const U32 poolSize[4] = {64, 128, 256, 1600};
  EXPECT_EQ(ssRegionCnt, 1);
  ASSERT_EQ(ssRegionTbl[0].used, 1);
  for (int p = 0; p < SS_MAX_POOLS; p++) {
    SCOPED_TRACE(p);
    EXPECT_EQ(ssRegionTbl[0].pools[p].type, p < 4 ? SS_POOL_DYNAMIC : SS_POOL_NONE);
    EXPECT_EQ(ssRegionTbl[0].pools[p].size, p < 4 ? poolSize[p] : 0u);
    for (int k = 0; k < 3; k++) EXPECT_EQ(ssRegionTbl[0].pools[p].bktSize[k], p < 4 ? poolSize[p] : 0u);
    EXPECT_EQ(ssRegionTbl[1].pools[p].type, SS_POOL_NONE);
  }
  EXPECT_EQ(ssRegionTbl[1].used, 0);
  const MmRegionCb *cb = (const MmRegionCb *)ssRegionTbl[0].regCb;
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->numBkts, 4);
  EXPECT_EQ(cb->regInfo.size, SS_REGION0_SIZE);
  EXPECT_EQ(cb->heapSize, 1310720u);

  // The management task on system task 0; its configuration at start values.
  EXPECT_EQ(tTskIdx[1][0], 0);
  EXPECT_EQ(tTskCnt, 1);
  EXPECT_EQ(sTskCnt, 1);
  EXPECT_EQ(tTskTbl[0].actvFn, &nsMgmtActvTsk);
  EXPECT_EQ(nsMgmtCfg.ent, 1);
  EXPECT_EQ(nsMgmtCfg.inst, 0);
  EXPECT_EQ(nsMgmtCfg.ustaOn, 0);

  // The tables the demand queues and threads read.
  EXPECT_EQ(hiBitTbl[0], 255);
  EXPECT_EQ(hiBitTbl[1], 0);
  EXPECT_EQ(hiBitTbl[3], 1);
  EXPECT_EQ(hiBitTbl[128], 7);
  EXPECT_EQ(ssdPrioMap[13], THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(ssdPrioMap[31], THREAD_PRIORITY_IDLE);
  EXPECT_EQ(ssdProcHeap, GetProcessHeap());

  Objs o = objs();
  EXPECT_TRUE(o.tmrTbl && o.sTskTbl && o.tTskSem && o.regSem && o.mBuf0 && o.mBuf1 && o.nsTmr);

  // The layer works: a message from region 0.
  MsgBuf *m = nullptr;
  ASSERT_EQ(SGetMsg(0, 0, &m), SS_OK);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

TEST_F(Init, ConfiguredProcessorIdBecomesTheProcessorId) {
  ssdCfgProcId = 5;
  CaptureStdout cap;
  ASSERT_EQ(SInit(), SS_OK);
  EXPECT_EQ(SFndProcId(), 5);
  // The trace of the registration already carries it.
  EXPECT_NE(cap.text().find("proc id: 005"), std::string::npos);
}

TEST_F(Init, ShutdownDestroysTheTableObjectsOnlyAndAStartFollows) {
  {
    CaptureStdout cap;
    ASSERT_EQ(SInit(), SS_OK);
  }
  settle();
  const int threads = threadCount();
  const void *regCb = ssRegionTbl[0].regCb;
  std::string out;
  {
    CaptureStdout cap;
    EXPECT_EQ(SShutdown(), SS_OK);
    out = cap.text();
  }
  EXPECT_EQ(out, "");
  Objs o = objs();
  EXPECT_FALSE(o.tmrTbl || o.sTskTbl || o.tTskSem || o.regSem || o.mBuf0 || o.mBuf1);
  EXPECT_TRUE(o.nsTmr);
  EXPECT_EQ(threadCount(), threads);  // the service threads stay
  EXPECT_EQ(ssRegionTbl[0].regCb, regCb);
  EXPECT_EQ(tTskIdx[1][0], 0);  // tables keep their contents

  {
    CaptureStdout cap;
    ASSERT_EQ(SInit(), SS_OK);
    out = cap.text();
  }
  EXPECT_EQ(maskLines(out), kTrace);
  EXPECT_EQ(threadCount() - threads, 2);
  EXPECT_NE(ssRegionTbl[0].regCb, regCb);  // new memory for region 0
  o = objs();
  EXPECT_TRUE(o.tmrTbl && o.sTskTbl && o.tTskSem && o.regSem && o.mBuf0 && o.mBuf1);
  CaptureStdout cap;
  EXPECT_EQ(SShutdown(), SS_OK);
}

TEST_F(Init, SecondStartLeavesTheFirstStartsObjectsToItsThreads) {
  {
    CaptureStdout cap;
    ASSERT_EQ(SInit(), SS_OK);
  }
  settle();
  const SSemRec oldRegSem = ssRegionTblSem;
  const SSemRec oldDqSem = sTskTbl[0].dq.dqSem;
  const HANDLE oldThread = sTskTbl[0].thread;
  const SLockRec oldNsTmr = nsTmrLock;
  const int threads = threadCount();
  {
    CaptureStdout cap;
    ASSERT_EQ(SInit(), SS_OK);
  }
  EXPECT_EQ(threadCount() - threads, 2);
  EXPECT_NE(ssRegionTblSem.sem, oldRegSem.sem);
  EXPECT_NE(sTskTbl[0].dq.dqSem.sem, oldDqSem.sem);
  // The first start's objects still exist for the first threads.
  EXPECT_TRUE(alive(oldRegSem));
  EXPECT_TRUE(alive(oldDqSem));
  EXPECT_TRUE(alive(oldNsTmr));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(oldThread, &code));
  EXPECT_EQ(code, DWORD(STILL_ACTIVE));
}

// What a task and a timer of the second start saw: the threads they ran on.
std::atomic<int> restartMsgs{0}, restartTicks{0};
std::atomic<DWORD> restartMsgThread{0}, restartTmrThread{0}, restartStrayThread{0};
void restartSeen(std::atomic<DWORD> &first, DWORD self) {
  DWORD none = 0;
  if (!first.compare_exchange_strong(none, self) && none != self) {
    restartStrayThread = self;
  }
}
S16 restartActv(PostRec *, MsgBuf *m) {
  restartSeen(restartMsgThread, GetCurrentThreadId());
  restartMsgs++;
  return SPutMsg(m);
}
S16 restartTmr(void) {
  restartSeen(restartTmrThread, GetCurrentThreadId());
  restartTicks++;
  return SS_OK;
}

template <class F>
bool within2s(F done) {
  for (int i = 0; i < 2000 && !done(); i++) usleep(1000);
  return done();
}

// A second start (with or without a shut-down before it) right after the
// first, while the first start's timer and system-task threads may still be
// on their way into their waits: they must neither spin nor take over what
// the second start set up, and the second start's threads must serve its
// task and its timer alone.
TEST_F(Init, SecondStartRightAfterTheFirstLeavesItsThreadsAlone) {
  for (const bool shutdownBetween : {false, true}) {
    SCOPED_TRACE(shutdownBetween ? "shut-down between" : "no shut-down");
    restartMsgs = 0;
    restartTicks = 0;
    restartMsgThread = 0;
    restartTmrThread = 0;
    restartStrayThread = 0;
    const int before = threadCount();
    std::string out;
    HANDLE firstSys = nullptr;
    bool quiet = false, served = false;
    // Results of the calls made while standard output is captured (a
    // failure printed then would be lost), checked after it.
    std::string failed;
    auto call = [&failed](const char *what, S16 ret) {
      if (ret != SS_OK) failed += std::string(what) + " gave " + std::to_string(ret) + "; ";
      return ret == SS_OK;
    };
    {
      CaptureStdout cap;
      call("first SInit", SInit());
      firstSys = sTskTbl[0].thread;
      if (shutdownBetween) call("SShutdown", SShutdown());
      call("second SInit", SInit());

      // A task of its own on the second start's system task 0, and a
      // one-tick timer that it owns.
      call("SAddTypedTsk", SAddTypedTsk(2, 0, SS_TSK_NORMAL, 0, nullptr, restartActv));
      call("SBindTsk", SBindTsk(2, 0, 0));
      TmrEnt *t = &tmrTbl[0];
      t->used = 1;
      t->idx = 0;
      t->ent = 2;
      t->inst = 0;
      t->ticks = 1;
      t->tmrFn = restartTmr;
      t->tmrMsg = nullptr;
      call("ssdTmrAdd", ssdTmrAdd(t));
      for (int n = 0; n < 20; n++) {
        MsgBuf *m = nullptr;
        if (!call("SGetMsg", SGetMsg(0, 0, &m))) break;
        PostRec pst = {};
        pst.dstEnt = pst.srcEnt = 2;
        pst.route = 0;
        call("SSendTsk", SSendTsk(&pst, m));
      }
      served = within2s([] { return restartMsgs == 20 && restartTicks >= 3; });
      call("ssdTmrDel", ssdTmrDel(t));
      t->used = 0;
      quiet = settle();
      out = cap.text();
    }
    EXPECT_EQ(failed, "");
    EXPECT_TRUE(served) << restartMsgs << " messages, " << restartTicks << " ticks";
    EXPECT_TRUE(quiet) << "a service thread still runs";
    EXPECT_EQ(threadCount() - before, 4);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(firstSys, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    const DWORD second = GetThreadId(sTskTbl[0].thread);
    EXPECT_NE(second, GetThreadId(firstSys));
    EXPECT_EQ(restartMsgThread.load(), second);
    EXPECT_EQ(restartTmrThread.load(), second);
    EXPECT_EQ(restartStrayThread.load(), 0u) << "another thread served the second start";
    // The two registration traces and nothing else.
    for (const Rep &r : reports(out)) {
      EXPECT_EQ(r.file + " " + std::to_string(r.code), "ss_task 363") << out.substr(0, 2000);
    }
    // The removal goes through the system task: done before the shut-down.
    EXPECT_EQ(SDelAppTsk(2, 0), SS_OK);
    // Read under the table lock, which the detach holds while it counts.
    EXPECT_TRUE(within2s([] {
      SLock(&sTskTblLock);
      const U8 n = tTskCnt;
      SUnlock(&sTskTblLock);
      return n == 1;
    }));
    EXPECT_EQ(SShutdown(), SS_OK);
  }
}

TEST_F(Init, CallsBeforeAStartFailCleanly) {
  CaptureStdout cap;
  MsgBuf *m = nullptr;
  Data *buf = nullptr;
  U32 avail = 12345;
  EXPECT_NE(SGetMsg(0, 0, &m), SS_OK);
  EXPECT_NE(SGetSBuf(0, 0, &buf, 64), SS_OK);
  EXPECT_NE(SPutSBuf(0, 0, buf, 64), SS_OK);
  EXPECT_NE(SRegInfoShow(0, &avail), SS_OK);
  EXPECT_EQ(avail, 12345u);
  Ent e = 7;
  Inst i = 8;
  EXPECT_NE(SGetEntInst(&e, &i), SS_OK);
  EXPECT_EQ(e, 7);
  EXPECT_NE(SSetEntInst(3, 3), SS_OK);
  EXPECT_NE(SShutdown(), SS_OK);
}

TEST_F(Init, CallsAfterAShutdownFailCleanly) {
  {
    CaptureStdout cap;
    ASSERT_EQ(SInit(), SS_OK);
    ASSERT_EQ(SShutdown(), SS_OK);
  }
  CaptureStdout cap;
  MsgBuf *m = nullptr;
  Data *buf = nullptr;
  U32 avail = 12345;
  EXPECT_NE(SGetMsg(0, 0, &m), SS_OK);
  EXPECT_NE(SGetSBuf(0, 0, &buf, 64), SS_OK);
  EXPECT_NE(SPutSBuf(0, 0, buf, 64), SS_OK);
  EXPECT_NE(SRegInfoShow(0, &avail), SS_OK);
  EXPECT_EQ(avail, 12345u);
  // A second shut-down: the tTask table Semaphore is already gone.
  EXPECT_EQ(SShutdown(), SS_FAILED);
  auto r = reportsOf(reports(cap.text()), "ss_gen", 14);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].desc, "Could not destroy the Semaphore");
  EXPECT_EQ(r[0].cls, "ERRCLS_DEBUG");
  EXPECT_EQ(r[0].ent, 1);
  EXPECT_EQ(r[0].inst, 0);
}

// A semaphore that cannot be destroyed ends the shut-down at once: what
// comes after it is left as it is.
TEST_F(Init, ShutdownStopsAtASemaphoreThatCannotBeDestroyed) {
  struct Case {
    DWORD nthClose;  // closes in order: timer-table lock, system-task lock, tTask sem, region sem
    long code;
    bool tTskSemLeft;
  };
  for (const Case c : {Case{3, 14, true}, Case{4, 15, false}}) {
    SCOPED_TRACE(c.code);
    {
      CaptureStdout cap;
      ASSERT_EQ(SInit(), SS_OK);
    }
    settle();
    CaptureStdout cap;
    w32FaultArm(W32_FAULT_CLOSE, c.nthClose);
    EXPECT_EQ(SShutdown(), SS_FAILED);
    w32FaultReset();
    auto r = reportsOf(reports(cap.text()), "ss_gen", c.code);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].desc, "Could not destroy the Semaphore");
    EXPECT_EQ(r[0].cls, "ERRCLS_DEBUG");
    EXPECT_FALSE(alive(tmrTblLock));
    EXPECT_FALSE(alive(sTskTblLock));
    EXPECT_EQ(alive(tTskTblSem), c.tTskSemLeft);
    EXPECT_TRUE(alive(ssRegionTblSem));
    EXPECT_TRUE(alive(ssRegionTbl[0].mBufRefLock));
    EXPECT_TRUE(alive(ssRegionTbl[1].mBufRefLock));
  }
}

}  // namespace
