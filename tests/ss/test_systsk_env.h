/* Shared set-up of the system-task and timer tests: region 0, the demand
 * queues' bit table, the priority map, the task and timer tables with their
 * locks, as start-up leaves them before the first task is registered.
 * Tasks and system tasks are entered into the tables by hand, so that these
 * tests exercise the thread side alone.
 *
 * Every test runs in a process of its own, so the process-wide tables start
 * fresh; threads started by a test are left to end with its process. */
#ifndef TESTS_SS_TEST_SYSTSK_ENV_H
#define TESTS_SS_TEST_SYSTSK_ENV_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ss/ns_systsk.h"
#include "ss/ns_thread.h"
#include "ss/ns_timer.h"
#include "ss/ss_queue.h"
#include "ss/ss_task.h"
#include "support/capture_stdout.h"
#include "support/report_parse.h"
#include "support/ss_region.h"
#include "w32/w32.h"

namespace tskenv {

inline MmRegionCb *region0() {
  static MmRegionCb *cb = ssTestRegionInit();
  return cb;
}

/* Octets region 0 could still hand out: equal before and after a run that
 * frees every message it made. Read under the heap and bucket locks, as
 * system-task threads may be allocating meanwhile. */
inline unsigned long freeOctets() {
  MmRegionCb *cb = region0();
  SLock(&cb->heap.lock);
  unsigned long n = cb->heap.avail;
  SUnlock(&cb->heap.lock);
  for (int b = 0; b < cb->numBkts; b++) {
    SLock(&cb->bkts[b].lock);
    n += (unsigned long)(cb->bkts[b].numBlks - cb->bkts[b].numAlloc) * cb->bkts[b].size;
    SUnlock(&cb->bkts[b].lock);
  }
  return n;
}

/* The tables and locks as start-up makes them, and the platform side's
 * fields (ssdTskInit). The timer thread is not started here. */
inline void setUpTables() {
  ASSERT_NE(region0(), nullptr);
  ssInitHiBitTbl();
  ssdInitPrioMap();
  ssTskInitTbls();
  ssTmrInitTbl();
  ASSERT_EQ(SInitSem(&tTskTblSem, SS_RW_SEM_UNITS), SS_OK);
  ASSERT_EQ(SInitLock(&sTskTblLock, LOCK_MUTEX), SS_OK);
  ASSERT_EQ(SInitLock(&tmrTblLock, LOCK_MUTEX), SS_OK);
  ASSERT_EQ(SInitLock(&nsTmrLock, LOCK_MUTEX), SS_OK);
  nsTmrCount = 0;
  ASSERT_EQ(ssdTskInit(), SS_OK);
}

/* Registers a task in the next free APP entry; returns its number. */
inline U8 regTask(Ent ent, Inst inst, S16 type, U8 prio, SsActvFn actvFn) {
  const U8 n = tTskFree;
  AppTskEnt *t = &tTskTbl[n];
  tTskFree = t->nextFree;
  tTskCnt++;
  t->used = 1;
  t->ent = ent;
  t->inst = inst;
  t->type = type;
  t->prio = prio;
  t->initFn = nullptr;
  t->actvFn = actvFn;
  t->sTsk = nullptr;
  t->cbFn = nullptr;
  tTskIdx[ent][inst] = n;
  return n;
}

/* Takes the next free system-task entry and sets up its queue and entry
 * lock; with a thread, starts it (ssdSysTskCreate). */
inline SysTskEnt *newSysTsk(U32 prio, bool withThread) {
  const U8 id = sTskFree;
  SysTskEnt *s = &sTskTbl[id];
  s->prio = prio;
  EXPECT_EQ(ssDQInit(&s->dq), SS_OK);
  EXPECT_EQ(SInitLock(&s->entLock, LOCK_MUTEX), SS_OK);
  if (withThread) {
    EXPECT_EQ(ssdSysTskCreate(s), SS_OK);
  }
  s->id = id;
  s->used = 1;
  s->termPend = 0;
  sTskFree = s->nextFree;
  sTskCnt++;
  return s;
}

/* Attaches task n to s as the registry does (first free slot). */
inline void attach(U8 n, SysTskEnt *s) {
  for (U8 &slot : s->tskSlots) {
    if (slot == SS_TSK_NO_ENTRY) {
      slot = n;
      break;
    }
  }
  s->tskCnt++;
  tTskTbl[n].sTsk = s;
}

/* A message of `kind` for (ent, inst) with `prior`, one data octet. */
inline MsgBuf *makeMsg(U8 kind, Ent ent, Inst inst, Prior prior, Data octet = 0x5A) {
  MsgBuf *m = nullptr;
  EXPECT_EQ(SGetMsg(0, 0, &m), SS_OK);
  EXPECT_EQ(SAddPstMsg(octet, m), SS_OK);
  MsgInfo *info = ssMsgInfo(m);
  memset(&info->pst, 0, sizeof info->pst);
  info->pst.dstProcId = 7;
  info->pst.srcProcId = 9;
  info->pst.dstEnt = ent;
  info->pst.dstInst = inst;
  info->pst.srcEnt = 20;
  info->pst.srcInst = 3;
  info->pst.prior = prior;
  info->pst.event = 0x44;
  info->pst.region = 0;
  info->pst.selector = 1;
  info->pst.spare[0] = 0xA1;
  info->pst.spare[1] = 0xB2;
  info->msgKind = kind;
  return m;
}

inline U32 queued(SysTskEnt *s, U8 prior = SS_DQ_ALL_PRIOS) {
  U32 n = 0;
  EXPECT_EQ(ssDQLen(&s->dq, prior, &n), SS_OK);
  return n;
}

/* Polls `pred` until it holds or `ms` pass; the loose bound keeps the
 * tests independent of scheduling. */
inline bool waitFor(const std::function<bool()> &pred, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) {
      return pred();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline bool threadEnded(HANDLE h, DWORD *code = nullptr) {
  DWORD c = 0;
  if (!GetExitCodeThread(h, &c) || c == STILL_ACTIVE) {
    return false;
  }
  if (code != nullptr) {
    *code = c;
  }
  return true;
}

/* What `fn` writes to standard output. Checks go after it, outside the
 * capture, so that their own failure messages stay visible. */
inline std::string captureOf(const std::function<void()> &fn) {
  CaptureStdout cap;
  fn();
  return cap.text();
}

using reportparse::Report;
using reportparse::parseReports;

/* The first report with `code`, or one with code -1 when there is none. */
inline Report findReport(const std::vector<Report> &reps, long code) {
  for (const Report &r : reps) {
    if (r.code == code) {
      return r;
    }
  }
  return Report();
}

/* What an activation function saw. */
struct Activation {
  DWORD threadId;
  PostRec pst;
  bool hadMsg;
  Data octet;
};

/* Records every activation and frees the message it is handed. */
struct Recorder {
  std::mutex m;
  std::vector<Activation> seen;
  std::function<void()> hook; /* run inside the activation, if set */

  size_t count() {
    std::lock_guard<std::mutex> lk(m);
    return seen.size();
  }
  std::vector<Activation> copy() {
    std::lock_guard<std::mutex> lk(m);
    return seen;
  }
};

inline Recorder &recorder() {
  static Recorder *r = new Recorder;
  return *r;
}

inline S16 recordActv(PostRec *pst, MsgBuf *mBuf) {
  Recorder &r = recorder();
  Activation a{GetCurrentThreadId(), *pst, mBuf != nullptr, 0};
  if (mBuf != nullptr) {
    SExamMsg(&a.octet, mBuf, 0);
    SPutMsg(mBuf);
  }
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lk(r.m);
    r.seen.push_back(a);
    hook = r.hook;
  }
  if (hook) {
    hook();
  }
  return SS_OK;
}

}  // namespace tskenv

#endif /* TESTS_SS_TEST_SYSTSK_ENV_H */
