/* System-task threads: start-up of the entries' platform fields, the thread
 * body and its dispatch by message kind, the Term Event, a permanent task's
 * tick and the detach of an APP task. One message per pass; the thread
 * blocks in its demand queue when there is nothing to do. */
#define SS_SRC_FILE "ns_task"

#include "ss/ns_systsk.h"

#include "ss/ns_thread.h"
#include "ss/ns_timer.h"
#include "ss/ss_gen.h"
#include "ss/ss_lock.h"
#include "ss/ss_msg.h"
#include "ss/ss_queue.h"

#include <string.h>

#include <new>

#define NS_TSK_ERR(code, val, desc) SS_PLAT_ERR(ERRCLS_DEBUG, code, val, desc)

S16 ssdTskInit(void) {
  for (U32 n = 0; n < SS_MAX_TTSKS; n++) {
    ssTskStore(&tTskTbl[n].actvCnt, 0u);
  }
  for (U32 n = 0; n < SS_MAX_STSKS; n++) {
    SysTskEnt *s = &sTskTbl[n];
    s->thread = NULL;
    s->passCnt = 0;
    s->emptyCnt = 0;
    s->tickCnt = 0;
    s->dataCnt = 0;
    s->tmrCnt = 0;
    s->emptyCnt2 = 0;
    s->msgCnt = 0;
    s->ent = SS_ENT_NONE;
    s->inst = SS_INST_NONE;
    if (SInitLock(&s->NS_STS_LOCK, LOCK_CRITSEC) != SS_OK) {
      NS_TSK_ERR(171, 0, "SInitLock failed for NS_STS_LOCK");
      return SS_FAILED;
    }
  }
  return SS_OK;
}

/* What a system-task thread is started with: its entry, and its queue's
 * semaphore as it stands now. A later start sets the entry's queue up anew
 * (new objects in the same record); the thread keeps waiting on this one,
 * so that it never takes what the later start's thread is there for. */
struct NsTskStart {
  SysTskEnt *sTsk;
  SSemRec own;
};

S16 ssdSysTskCreate(SysTskEnt *sTsk) {
  NsTskStart *start = new (std::nothrow) NsTskStart{sTsk, sTsk->dq.dqSem};
  if (start == NULL) {
    return SS_FAILED;
  }
  HANDLE h = CreateThread(NULL, 0, ssdSysTskMain, start, 0, NULL);
  if (h == NULL) {
    delete start;
    return SS_FAILED;
  }
  /* The handle of a thread that used this entry before has served its
   * turn: that thread ended when it gave the entry back. */
  if (sTsk->thread != NULL) {
    CloseHandle(sTsk->thread);
  }
  sTsk->thread = h;
  const int prio = ssdPrioMap[sTsk->prio];
  if (!SetThreadPriority(h, prio)) {
    /* The thread runs already and waits on the queue that the caller keeps
     * on success only: failing here would leave it on a destroyed queue. */
    NS_TSK_ERR(178, prio, "Could not set thread priority");
  }
  return SS_OK;
}

static void nsTskPass(SysTskEnt *sTsk, SSemRec *own);

/* Set for the length of a dispatch, so that registry calls made from it
 * know not to wait without bound for another system task's entry lock. */
static thread_local SysTskEnt *nsTskCurrent = NULL;

SysTskEnt *ssdTskDispatching(void) { return nsTskCurrent; }

/* Whether the entry's queue is still the one the thread was started on. */
static bool nsTskOwnsQueue(SysTskEnt *sTsk, const SSemRec *own) {
  return __atomic_load_n(&sTsk->dq.dqSem.sem, __ATOMIC_ACQUIRE) == own->sem;
}

DWORD WINAPI ssdSysTskMain(LPVOID arg) {
  NsTskStart *start = (NsTskStart *)arg;
  SysTskEnt *sTsk = start->sTsk;
  SSemRec own = start->own;
  delete start;
  for (;;) {
    if (!nsTskOwnsQueue(sTsk, &own)) {
      /* A later start has the entry: this thread stays, idle, for good. */
      for (;;) {
        Sleep(INFINITE);
      }
    }
    nsTskPass(sTsk, &own);
  }
}

/* Frees a message that will not be dispatched. A prepared timer message
 * goes back to its timer instead, which still names it. */
static void nsTskDropMsg(MsgBuf *mBuf) {
  if (ssMsgInfo(mBuf)->msgKind == SS_M_TIMER) {
    ssdTmrMsgDone(mBuf);
  } else {
    SPutMsg(mBuf);
  }
}

/* The registered task of a pair, with its number; NULL when there is none. */
static AppTskEnt *nsTskFind(Ent ent, Inst inst, U8 *idx) {
  if (!ssTskPairValid(ent, inst)) {
    return NULL;
  }
  const U8 n = ssTskLoad(&tTskIdx[ent][inst]);
  if (n >= SS_MAX_TTSKS || !ssTskLoad(&tTskTbl[n].used)) {
    return NULL;
  }
  *idx = n;
  return &tTskTbl[n];
}

/* The pair the thread is running, for SGetEntInst. */
static void nsTskRecord(SysTskEnt *sTsk, Ent ent, Inst inst) {
  const bool locked = SLock(&sTsk->NS_STS_LOCK) == SS_OK;
  sTsk->ent = ent;
  sTsk->inst = inst;
  if (locked) {
    SUnlock(&sTsk->NS_STS_LOCK);
  }
}

static void nsTskData(SysTskEnt *sTsk, MsgBuf *mBuf) {
  const PostRec *msgPst = &ssMsgInfo(mBuf)->pst;
  nsTskRecord(sTsk, msgPst->dstEnt, msgPst->dstInst);
  U8 idx;
  AppTskEnt *tTsk = nsTskFind(msgPst->dstEnt, msgPst->dstInst, &idx);
  if (tTsk == NULL || ssTskLoad(&tTsk->sTsk) != sTsk) {
    SPutMsg(mBuf);
    return;
  }
  __atomic_fetch_add(&tTsk->actvCnt, 1u, __ATOMIC_RELAXED);
  sTsk->dataCnt++;
  PostRec pst;
  cmCpyMem((U8 *)&pst, (const U8 *)msgPst, sizeof pst);
  const SsActvFn actvFn = ssTskLoad(&tTsk->actvFn);
  if (actvFn != NULL) {
    actvFn(&pst, mBuf);
  } else {
    SPutMsg(mBuf);
  }
}

static void nsTskTimer(SysTskEnt *sTsk, MsgBuf *mBuf) {
  const U8 tmrIdx = ssMsgInfo(mBuf)->tmrIdx;
  SsTmrFn fn = NULL;
  if (tmrIdx < SS_MAX_TMRS && SLock(&tmrTblLock) == SS_OK) {
    fn = tmrTbl[tmrIdx].tmrFn;
    SUnlock(&tmrTblLock);
  }
  if (fn != NULL) {
    sTsk->tmrCnt++;
    fn();
  }
  ssdTmrMsgDone(mBuf);
}

/* Returns true when the thread should yield after the dispatch. */
static bool nsTskTick(SysTskEnt *sTsk, MsgBuf *mBuf) {
  MsgInfo *info = ssMsgInfo(mBuf);
  nsTskRecord(sTsk, info->pst.dstEnt, info->pst.dstInst);
  U8 idx;
  AppTskEnt *tTsk = nsTskFind(info->pst.dstEnt, info->pst.dstInst, &idx);
  if (tTsk == NULL || ssTskLoad(&tTsk->sTsk) != sTsk || tTsk->type != SS_TSK_PERMANENT) {
    SPutMsg(mBuf);
    return false;
  }
  PostRec pst;
  cmCpyMem((U8 *)&pst, (const U8 *)&info->pst, sizeof pst);
  const SsActvFn actvFn = ssTskLoad(&tTsk->actvFn);
  if (actvFn != NULL) {
    __atomic_fetch_add(&tTsk->actvCnt, 1u, __ATOMIC_RELAXED);
    sTsk->tickCnt++;
    actvFn(&pst, NULL);
  }
  /* The activation may have detached the task, and its entry may since
   * have been taken for another task by another thread; a tick that no
   * longer has its task here goes now, as it would at its next pass. The
   * band is read only from an entry still attached here: no other thread
   * writes one while this dispatch holds the entry lock. */
  const bool here = ssTskLoad(&tTsk->used) && ssTskLoad(&tTsk->sTsk) == sTsk;
  const int prior = here ? (int)info->pst.prior + 4 * (int)tTsk->prio : SS_DQ_PRIOS;
  if (prior >= SS_DQ_PRIOS || ssDQPut(&sTsk->dq, mBuf, (U8)prior, SS_Q_BACK) != SS_OK) {
    SPutMsg(mBuf);
  }
  return true;
}

static void nsTskDetach(SysTskEnt *sTsk, MsgBuf *mBuf) {
  const PostRec *msgPst = &ssMsgInfo(mBuf)->pst;
  U8 idx;
  AppTskEnt *tTsk = nsTskFind(msgPst->dstEnt, msgPst->dstInst, &idx);
  if (tTsk != NULL && ssTskLoad(&tTsk->sTsk) == sTsk) {
    ssdAppDetach(tTsk, idx);
  }
  SPutMsg(mBuf);
}

/* Ends the system task: called with entLock held, never returns. */
[[noreturn]] static void nsTskTerm(SysTskEnt *sTsk, MsgBuf *mBuf) {
  const U8 id = sTsk->id;
  /* Out of use first, under the table lock, so that no registry call takes
   * the entry for an attach or an end while its queue and lock go away. */
  bool locked = SLock(&sTskTblLock) == SS_OK;
  sTsk->used = 0;
  sTsk->termPend = 0;
  sTsk->prio = 0;
  if (locked) {
    SUnlock(&sTskTblLock);
  }

  /* Each queued message holds a unit of the queue's semaphore, so these
   * gets do not block. Prepared timer messages stay with their timers. */
  U32 queued = 0;
  if (ssDQLen(&sTsk->dq, SS_DQ_ALL_PRIOS, &queued) == SS_OK) {
    for (U32 n = 0; n < queued; n++) {
      MsgBuf *left = NULL;
      if (ssDQGet(&sTsk->dq, &left, SS_Q_FRONT) == SS_OK && left != NULL) {
        nsTskDropMsg(left);
      }
    }
  }
  ssDQDestroy(&sTsk->dq);
  SPutMsg(mBuf);
  SUnlock(&sTsk->entLock);
  SDelLock(&sTsk->entLock);

  /* Back on the free list only now: a new system task may set up this
   * entry's queue and lock again. */
  if (SLock(&sTskTblLock) == SS_OK) {
    sTsk->nextFree = sTskFree;
    sTskFree = id;
    sTskCnt--;
    SUnlock(&sTskTblLock);
  }
  ExitThread(0);
}

void ssdSysTskStep(SysTskEnt *sTsk) { nsTskPass(sTsk, &sTsk->dq.dqSem); }

/* One pass, waiting on own: the queue's semaphore, or the one the thread
 * was started with. A pass that finds the queue no longer its own touches
 * nothing of the entry. */
static void nsTskPass(SysTskEnt *sTsk, SSemRec *own) {
  MsgBuf *mBuf = NULL;
  const S16 ret = own == &sTsk->dq.dqSem ? ssDQGet(&sTsk->dq, &mBuf, SS_Q_FRONT)
                                         : ssDQGetOn(&sTsk->dq, own, &mBuf, SS_Q_FRONT);
  if ((ret != SS_OK || mBuf == NULL) && !nsTskOwnsQueue(sTsk, own)) {
    return;
  }
  if (ret != SS_OK || mBuf == NULL) {
    if (SLock(&sTsk->entLock) == SS_OK) {
      if (ret == SS_NODATA) {
        sTsk->emptyCnt++;
        sTsk->emptyCnt2++;
      } else {
        sTsk->passCnt++;
      }
      SUnlock(&sTsk->entLock);
    }
    return;
  }
  if (SLock(&sTsk->entLock) != SS_OK) {
    nsTskDropMsg(mBuf);
    return;
  }
  sTsk->passCnt++;
  sTsk->msgCnt++;
  bool yield = false;
  nsTskCurrent = sTsk;
  switch (ssMsgInfo(mBuf)->msgKind) {
    case SS_M_DATA:
      nsTskData(sTsk, mBuf);
      break;
    case SS_M_TIMER:
      nsTskTimer(sTsk, mBuf);
      break;
    case SS_M_TERM:
      nsTskTerm(sTsk, mBuf);
    case SS_M_PERMTICK:
      yield = nsTskTick(sTsk, mBuf);
      break;
    case SS_M_DETACH:
      nsTskDetach(sTsk, mBuf);
      break;
    default:
      SPutMsg(mBuf);
      break;
  }
  nsTskCurrent = NULL;
  SUnlock(&sTsk->entLock);
  if (yield) {
    SwitchToThread();
  }
}

S16 ssdSysTskDestroy(SysTskEnt *sTsk) {
  MsgBuf *mBuf;
  if (SGetMsg(0, 0, &mBuf) != SS_OK) {
    return SS_FAILED;
  }
  MsgInfo *info = ssMsgInfo(mBuf);
  memset(&info->pst, 0, sizeof info->pst);
  info->msgKind = SS_M_TERM;
  if (ssDQPut(&sTsk->dq, mBuf, SS_TERM_EVENT_PRIOR, SS_Q_BACK) != SS_OK) {
    SPutMsg(mBuf);
    NS_TSK_ERR(179, 0, "Could not Enqueue Term Event");
    return SS_FAILED;
  }
  return SS_OK;
}

S16 ssdBindTsk(AppTskEnt *tTsk) {
  if (tTsk->type != SS_TSK_PERMANENT) {
    return SS_OK;
  }
  MsgBuf *mBuf;
  if (SGetMsg(0, 0, &mBuf) != SS_OK) {
    NS_TSK_ERR(176, 0, "SGetMsg() failed");
    return SS_FAILED;
  }
  MsgInfo *info = ssMsgInfo(mBuf);
  memset(&info->pst, 0, sizeof info->pst);
  info->msgKind = SS_M_PERMTICK;
  info->pst.dstProcId = SFndProcId();
  info->pst.srcProcId = info->pst.dstProcId;
  info->pst.dstEnt = tTsk->ent;
  info->pst.dstInst = tTsk->inst;
  info->pst.srcEnt = tTsk->ent;
  info->pst.srcInst = tTsk->inst;
  info->pst.prior = SS_PERM_TICK_PRIOR;
  info->pst.route = 0;
  const int prior = SS_PERM_TICK_PRIOR + 4 * (int)tTsk->prio;
  if (prior >= SS_DQ_PRIOS ||
      ssDQPut(&tTsk->sTsk->dq, mBuf, (U8)prior, SS_Q_BACK) != SS_OK) {
    SPutMsg(mBuf);
    NS_TSK_ERR(177, 0, "Could not write to demand queue");
    return SS_FAILED;
  }
  tTsk->tickMsg = mBuf;
  return SS_OK;
}

S16 ssdUnbindTsk(AppTskEnt *tTsk) {
  (void)tTsk;
  return SS_OK;
}

S16 ssdAppDetach(AppTskEnt *tTsk, U8 idx) {
  if (SLock(&sTskTblLock) != SS_OK) {
    NS_TSK_ERR(1000, 0, "Could not lock system task table");
    return SS_FAILED;
  }
  if (ssSemLockAll(&tTskTblSem) != SS_OK) {
    NS_TSK_ERR(1000, 0, "Could not lock APP task table");
    if (SUnlock(&sTskTblLock) != SS_OK) {
      NS_TSK_ERR(1000, 0, "Could not unlock system task table");
    }
    return SS_FAILED;
  }
  /* The pair is read under the locks: a task removed meanwhile (two
   * removals of one task racing) has ent and inst 255 and is already on the
   * free list, and must not be given back twice. */
  const Ent ent = tTsk->ent;
  const Inst inst = tTsk->inst;
  const bool current = idx < SS_MAX_TTSKS && tTsk == &tTskTbl[idx] && tTsk->used &&
                       ssTskPairValid(ent, inst) && tTskIdx[ent][inst] == idx;
  if (current) {
    SysTskEnt *sTsk = tTsk->sTsk;
    if (sTsk != NULL) {
      sTsk->ent = ent;
      sTsk->inst = inst;
      for (U32 s = 0; s < SS_MAX_TTSK_PER_STSK; s++) {
        if (sTsk->tskSlots[s] == idx) {
          sTsk->tskSlots[s] = SS_TSK_NO_ENTRY;
          sTsk->tskCnt--;
          break;
        }
      }
      ssdUnbindTsk(tTsk);
      sTsk->ent = SS_ENT_NONE;
      sTsk->inst = SS_INST_NONE;
    }
    ssTskStore(&tTskIdx[ent][inst], U8(SS_TSK_NO_ENTRY));
    ssTskStore(&tTsk->used, U8(0));
    tTsk->ent = SS_ENT_NONE;
    tTsk->inst = SS_INST_NONE;
    tTsk->type = SS_TSK_NONE;
    tTsk->initFn = NULL;
    ssTskStore(&tTsk->actvFn, SsActvFn(NULL));
    ssTskStore(&tTsk->sTsk, (SysTskEnt *)NULL);
    tTsk->nextFree = tTskFree;
    tTskFree = idx;
    tTskCnt--;
  }
  if (ssSemUnlockAll(&tTskTblSem) != SS_OK) {
    SUnlock(&sTskTblLock);
    return SS_FAILED;
  }
  if (SUnlock(&sTskTblLock) != SS_OK) {
    NS_TSK_ERR(1000, 0, "Could not unlock system task table");
    return SS_FAILED;
  }
  return current ? SS_OK : SS_FAILED;
}

void ssdTskStop(void) {}
