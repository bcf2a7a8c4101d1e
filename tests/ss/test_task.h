/* Shared set-up of the task-registry tests: region 0, the priority tables,
 * the task and timer tables with their locks, and readers of the reports
 * and of the lock state. */
#ifndef TESTS_SS_TEST_TASK_H
#define TESTS_SS_TEST_TASK_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cm/cm_mem.h"
#include "ss/ns_systsk.h"
#include "ss/ns_thread.h"
#include "ss/ns_timer.h"
#include "ss/ss_lock.h"
#include "ss/ss_msg.h"
#include "ss/ss_queue.h"
#include "ss/ss_task.h"
#include "support/capture_stdout.h"
#include "support/lock_wait.h"
#include "support/report_parse.h"
#include "support/ss_region.h"
#include "w32/w32.h"

namespace tasktest {

using reportparse::Report;
using reportparse::captureReports;
using reportparse::parseReports;

/* The reports of the registry itself (source ss_task). */
inline std::vector<Report> registryReports(const std::vector<Report> &all) {
  std::vector<Report> v;
  for (const Report &r : all)
    if (r.file == "ss_task") v.push_back(r);
  return v;
}

/* Blocks handed out by region 0: a message that is freed brings it back. */
inline U32 liveBlocks(MmRegionCb *cb) {
  U32 n = 0;
  for (U32 b = 0; b < cb->numBkts; b++) {
    SLock(&cb->bkts[b].lock);
    n += cb->bkts[b].numAlloc;
    SUnlock(&cb->bkts[b].lock);
  }
  return n;
}

/* Reads of the tables while system tasks run, under the locks that their
 * writers hold. */
template <class F>
auto underTbl(F f) -> decltype(f()) {
  SLock(&sTskTblLock);
  auto v = f();
  SUnlock(&sTskTblLock);
  return v;
}
inline U8 idxOf(Ent ent, Inst inst) {
  return underTbl([&] { return tTskIdx[ent][inst]; });
}
inline U8 appCount() {
  return underTbl([] { return tTskCnt; });
}
inline U8 attachedTo(const SysTskEnt *s) {
  return underTbl([&] { return s->tskCnt; });
}

/* Units of the tTask table Semaphore that are free now (taken and given
 * back at once). */
inline int freeUnits() {
  int n = 0;
  while (n < 100 && WaitForSingleObject(tTskTblSem.sem, 0) == WAIT_OBJECT_0) n++;
  if (n > 0) ReleaseSemaphore(tTskTblSem.sem, n, NULL);
  return n;
}

/* Polls cond every millisecond for up to ms milliseconds. */
inline bool waitFor(const std::function<bool()> &cond, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/* A message with a post record to (dst) from (src), both on processor 0. */
inline PostRec post(Ent dstEnt, Inst dstInst, Ent srcEnt = 200, Inst srcInst = 0, Prior prior = 0) {
  PostRec p;
  std::memset(&p, 0, sizeof p);
  p.dstProcId = SFndProcId();
  p.srcProcId = SFndProcId();
  p.dstEnt = dstEnt;
  p.dstInst = dstInst;
  p.srcEnt = srcEnt;
  p.srcInst = srcInst;
  p.prior = prior;
  p.route = 0;
  p.event = 7;
  p.spare[0] = 0xA5;
  p.spare[1] = 0x5A;
  return p;
}

inline MsgBuf *newMsg(Data first = 0x11) {
  MsgBuf *m = NULL;
  if (SGetMsg(0, 0, &m) != SS_OK) return NULL;
  if (SAddPstMsg(first, m) != SS_OK) {
    SPutMsg(m);
    return NULL;
  }
  return m;
}

/* The services as start-up leaves them before the management task is
 * registered: region 0, the priority tables, empty task and timer tables
 * with their locks, the platform side of the system tasks. With timers
 * also the timer thread. */
class TaskEnv : public ::testing::Test {
 protected:
  MmRegionCb *cb = nullptr;
  bool withTimers = false;

  void SetUp() override {
    cb = ssTestRegionInit();
    ASSERT_NE(cb, nullptr);
    ssInitHiBitTbl();
    ssdInitPrioMap();
    ssTskInitTbls();
    ssTmrInitTbl();
    ASSERT_EQ(SInitSem(&tTskTblSem, SS_RW_SEM_UNITS), SS_OK);
    ASSERT_EQ(SInitLock(&sTskTblLock, LOCK_MUTEX), SS_OK);
    ASSERT_EQ(SInitLock(&tmrTblLock, LOCK_MUTEX), SS_OK);
    ASSERT_EQ(ssdTskInit(), SS_OK);
    nsTmrCount = 0;
    ASSERT_EQ(SInitLock(&nsTmrLock, LOCK_MUTEX), SS_OK);
    if (withTimers) {
      ASSERT_EQ(ssdTmrInit(), SS_OK);
    }
  }

  void TearDown() override { w32FaultReset(); }
};

}  // namespace tasktest

#endif /* TESTS_SS_TEST_TASK_H */
