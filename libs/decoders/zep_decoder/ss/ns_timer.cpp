/* Timer thread: waitable timers and the change event in one wait set, the
 * posting of timer messages to their owners' system tasks, and the adding
 * and removal of timers. Expects at most 20 timers; nothing in the library
 * adds one, so the thread normally waits on its change event alone. */
#define SS_SRC_FILE "ns_timer"

#include "ss/ns_timer.h"

#include "ss/ns_thread.h"
#include "ss/ss_gen.h"
#include "ss/ss_queue.h"

#include <string.h>

SLockRec nsTmrLock;
HANDLE nsTmrHandles[NS_TMR_WAIT_SLOTS];
U32 nsTmrCount;
U8 nsTmrDelFlags[NS_TMR_WAIT_SLOTS];
TmrEnt *nsTmrSlots[NS_TMR_WAIT_SLOTS];
SspThread nsTmrThread;

/* The timer thread reads the count for its wait without nsTmrLock, while
 * ssdTmrAdd may raise it: the count is written only under the lock, after
 * the new slot is filled, and read here with acquire order. */
static U32 nsTmrCountNow(void) { return __atomic_load_n(&nsTmrCount, __ATOMIC_ACQUIRE); }
static void nsTmrCountSet(U32 n) { __atomic_store_n(&nsTmrCount, n, __ATOMIC_RELEASE); }

/* The change event in slot 0, read by the thread without the lock to see
 * whether the wait table is still its own. */
static HANDLE nsTmrEventNow(void) { return __atomic_load_n(&nsTmrHandles[0], __ATOMIC_ACQUIRE); }

#define NS_TMR_ERR(code, val, desc) SS_PLAT_ERR(ERRCLS_DEBUG, code, val, desc)

#define NS_TMR_THREAD_FAILED 1     /* exit status of a timer thread that gave up */
#define NS_TMR_THREAD_SUPERSEDED 2 /* ... that lost its own change event */

S16 ssdTmrReset(void) {
  if (nsTmrEventNow() == NULL || SLock(&nsTmrLock) != SS_OK) {
    nsTmrCountSet(0);
    return SS_FAILED;
  }
  /* Under the lock that thread also takes: once it sees slot 0 empty it
   * leaves the table alone. */
  nsTmrCountSet(0);
  __atomic_store_n(&nsTmrHandles[0], HANDLE(NULL), __ATOMIC_RELEASE);
  SUnlock(&nsTmrLock);
  return SS_OK;
}

S16 ssdTmrInit(void) {
  if (SS_TICKS_SEC > 1000) {
    NS_TMR_ERR(248, 0, "Minimum SS_TICKS_SEC is 1ms");
    return SS_FAILED;
  }
  if (SLock(&nsTmrLock) != SS_OK) {
    NS_TMR_ERR(249, 0, "SLock failed");
    return SS_FAILED;
  }
  memset(nsTmrDelFlags, 0, sizeof nsTmrDelFlags);

  HANDLE ev = CreateEventA(NULL, FALSE, FALSE, NULL);
  if (ev == NULL) {
    NS_TMR_ERR(250, GetLastError(), " CreateEvent failed");
    SUnlock(&nsTmrLock);
    return SS_FAILED;
  }
  __atomic_store_n(&nsTmrHandles[0], ev, __ATOMIC_RELEASE);
  nsTmrSlots[0] = NULL;
  nsTmrCountSet(nsTmrCount + 1);

  /* The thread is told its change event, so that it can tell when a later
   * start has set the wait table up anew. */
  if (sspthreadCreate(&nsTmrThread, NULL, nsTimerHandler, ev) != SSP_OK) {
    NS_TMR_ERR(253, 0, "could not crerate timer handler thread");
    SUnlock(&nsTmrLock);
    return SS_FAILED;
  }
  const S32 prio = NS_TMR_THREAD_PRIO;
  if (sspthreadSetPrio(&nsTmrThread, 0, &prio) != SSP_OK) {
    NS_TMR_ERR(254, 0, "Could not set Timer Thread priority");
    SUnlock(&nsTmrLock);
    return SS_FAILED;
  }
  if (SUnlock(&nsTmrLock) != SS_OK) {
    NS_TMR_ERR(255, 0, "SUnlock failed");
    return SS_FAILED;
  }
  return SS_OK;
}

S16 ssdTmrAdd(TmrEnt *tmr) {
  if (!ssTskPairValid(tmr->ent, tmr->inst)) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, 229, 0, "Invalid entity/instance");
    return SS_FAILED;
  }
  /* The due time is -(ticks x 100000) in 100-ns units, formed in 32 bits. */
  if (tmr->ticks > NS_TMR_MAX_TICKS) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, 230, tmr->ticks, "Invalid timer period");
    return SS_FAILED;
  }

  MsgBuf *mBuf;
  if (SGetMsg(0, 0, &mBuf) != SS_OK) {
    NS_TMR_ERR(226, 0, " SGetMsg failed");
    return SS_FAILED;
  }
  /* The timer is in no slot yet, so nothing else reaches its tmrMsg. */
  tmr->tmrMsg = mBuf;
  MsgInfo *info = ssMsgInfo(mBuf);
  memset(&info->pst, 0, sizeof info->pst);
  info->pst.dstProcId = SFndProcId();
  info->pst.srcProcId = info->pst.dstProcId;
  info->pst.dstEnt = tmr->ent;
  info->pst.dstInst = tmr->inst;
  info->pst.srcEnt = tmr->ent;
  info->pst.srcInst = tmr->inst;
  info->msgKind = SS_M_TIMER;
  info->tmrIdx = tmr->idx;
  info->tmrPosted = 0;
  info->tmrFree = 0;

  if (SLock(&nsTmrLock) != SS_OK) {
    NS_TMR_ERR(227, 0, "SLock failed");
    return SS_FAILED;
  }
  const U32 slot = nsTmrCount;
  if (slot >= NS_TMR_WAIT_SLOTS) {
    NS_TMR_ERR(228, NS_TMR_WAIT_SLOTS, "No.of active timers exceeds MAXIMU_WAIT_OBJECTS");
    SUnlock(&nsTmrLock);
    return SS_FAILED;
  }
  HANDLE h = CreateWaitableTimerA(NULL, FALSE, NULL);
  if (h == NULL) {
    NS_TMR_ERR(231, GetLastError(), " CreateWaitableTimer failed");
    SUnlock(&nsTmrLock);
    return SS_FAILED;
  }
  LARGE_INTEGER due;
  due.QuadPart = -(LONGLONG)(S32)(tmr->ticks * 100000u);
  const LONG periodMs = (LONG)(tmr->ticks * 1000u / SS_TICKS_SEC);
  if (!SetWaitableTimer(h, &due, periodMs, NULL, NULL, FALSE)) {
    NS_TMR_ERR(233, GetLastError(), " SetWaitableTimer failed");
    CloseHandle(h); /* never entered the wait set */
    SUnlock(&nsTmrLock);
    return SS_FAILED;
  }
  nsTmrHandles[slot] = h;
  nsTmrSlots[slot] = tmr;
  nsTmrDelFlags[slot] = 0;
  nsTmrCountSet(slot + 1);

  if (!SetEvent(nsTmrHandles[0])) {
    NS_TMR_ERR(234, GetLastError(), " SetEvent failed");
    SUnlock(&nsTmrLock);
    return SS_FAILED;
  }
  if (SUnlock(&nsTmrLock) != SS_OK) {
    NS_TMR_ERR(235, 0, "SUnlock failed");
    return SS_FAILED;
  }
  return SS_OK;
}

S16 ssdTmrDel(TmrEnt *tmr) {
  if (SLock(&nsTmrLock) != SS_OK) {
    NS_TMR_ERR(236, 0, "SLock failed");
    return SS_FAILED;
  }
  U32 slot = 0;
  for (U32 i = 1; i < nsTmrCount; i++) {
    if (nsTmrSlots[i] == tmr) {
      slot = i;
      break;
    }
  }
  if (slot == 0) {
    NS_TMR_ERR(237, nsTmrCount, "No timer Found ");
    SUnlock(&nsTmrLock);
    return SS_FAILED;
  }
  /* Cleared before the signal: an expiry that is already on its way finds
   * no timer and is ignored. */
  nsTmrSlots[slot] = NULL;
  nsTmrDelFlags[slot] = 1;
  if (!SetEvent(nsTmrHandles[0])) {
    NS_TMR_ERR(238, GetLastError(), " SetEvent failed");
    SUnlock(&nsTmrLock);
    return SS_FAILED;
  }
  MsgBuf *mBuf = tmr->tmrMsg;
  tmr->tmrMsg = NULL;
  if (mBuf != NULL) {
    MsgInfo *info = ssMsgInfo(mBuf);
    if (info->tmrPosted == 1) {
      info->tmrFree = 1; /* its system task frees it after the dispatch */
    } else {
      SPutMsg(mBuf);
    }
  }
  if (SUnlock(&nsTmrLock) != SS_OK) {
    NS_TMR_ERR(239, 0, "SUnlock failed");
    return SS_FAILED;
  }
  return SS_OK;
}

void ssdTmrStop(void) {}

static NsTmrDelayFn nsTmrDelay = NULL;

void nsTmrDelayArm(NsTmrDelayFn fn) { __atomic_store_n(&nsTmrDelay, fn, __ATOMIC_RELEASE); }

void ssdTmrMsgDone(MsgBuf *mBuf) {
  MsgInfo *info = ssMsgInfo(mBuf);
  /* Without the lock the same decision is made unguarded: at worst a
   * prepared message that ssdTmrDel gives up at this moment is kept, never
   * one that its timer still names freed. */
  const bool locked = SLock(&nsTmrLock) == SS_OK;
  const bool release = info->tmrFree == 1;
  if (!release) {
    info->tmrPosted = 0;
  }
  if (locked) {
    SUnlock(&nsTmrLock);
  }
  if (release) {
    SPutMsg(mBuf);
  }
}

/* Change event: cancels and closes the removed timers, then packs the
 * remaining ones down from slot 1. False when the thread must end. */
static bool nsTmrApplyChanges(HANDLE ownEvent) {
  if (SLock(&nsTmrLock) != SS_OK) {
    NS_TMR_ERR(215, 0, "SLock failed");
    return false;
  }
  /* The table went to a later start while this thread was awake. */
  if (nsTmrEventNow() != ownEvent) {
    SUnlock(&nsTmrLock);
    return true;
  }
  /* The count changes only once every removal is closed and the slots are
   * packed: a thread that gives up half-way leaves it as it was, so that the
   * slots below it are still the ones that ssdTmrAdd and ssdTmrDel see. */
  const U32 noted = nsTmrCount;
  U32 count = noted;
  for (U32 i = 1; i < noted; i++) {
    if (nsTmrDelFlags[i] != 1) {
      continue;
    }
    if (!CancelWaitableTimer(nsTmrHandles[i])) {
      NS_TMR_ERR(217, GetLastError(), " CancelWaitableTimer failed");
      SUnlock(&nsTmrLock);
      return false;
    }
    if (!CloseHandle(nsTmrHandles[i])) {
      NS_TMR_ERR(218, GetLastError(), "CloseHandle failed");
      SUnlock(&nsTmrLock);
      return false;
    }
    nsTmrDelFlags[i] = 0;
    nsTmrHandles[i] = NULL;
    count--;
  }
  for (U32 j = 1; j < count; j++) {
    if (nsTmrHandles[j] != NULL) {
      continue;
    }
    U32 k = j + 1;
    while (k < noted && nsTmrHandles[k] == NULL) {
      k++;
    }
    if (k >= noted) {
      NS_TMR_ERR(219, noted, "Something fishy!!");
      break;
    }
    nsTmrHandles[j] = nsTmrHandles[k];
    nsTmrSlots[j] = nsTmrSlots[k];
    nsTmrHandles[k] = NULL;
    nsTmrSlots[k] = NULL;
  }
  nsTmrCountSet(count);
  if (SUnlock(&nsTmrLock) != SS_OK) {
    NS_TMR_ERR(220, 0, "SUnlock failed");
    return false;
  }
  return true;
}

/* Posts a timer message, claimed from its timer, to the system
 * task of the owner pair at the first priority of the owner's band. A
 * message that is not posted goes back through ssdTmrMsgDone, so a prepared
 * one stays its timer's. False when the thread must end. */
static bool nsTmrPost(MsgBuf *mBuf, Ent ent, Inst inst, bool copy) {
  if (ssSemLockShared(&tTskTblSem) != SS_OK) {
    NS_TMR_ERR(copy ? 224 : 221, 1, "Could not lock APP task table");
    ssdTmrMsgDone(mBuf);
    return false;
  }
  AppTskEnt *owner = NULL;
  if (ssTskPairValid(ent, inst) && tTskIdx[ent][inst] < SS_MAX_TTSKS) {
    owner = &tTskTbl[tTskIdx[ent][inst]];
  }
  /* An owner that is registered but attached to no system task has no
   * queue to take the message: the same as no owner. Whether the timer was
   * removed meanwhile or its owner went first, the message is finished and
   * the thread goes on: one owner gone must not stop every timer of the
   * process. */
  if (owner == NULL || !owner->used || owner->sTsk == NULL) {
    ssSemUnlockShared(&tTskTblSem);
    ssdTmrMsgDone(mBuf);
    return true;
  }
  const int prior = 4 * (int)owner->prio;
  const S16 ret = prior < SS_DQ_PRIOS ? ssDQPut(&owner->sTsk->dq, mBuf, (U8)prior, SS_Q_BACK)
                                      : (S16)SS_FAILED;
  /* The unit is only read under; a failure to give it back changes
   * nothing that the message depends on. */
  ssSemUnlockShared(&tTskTblSem);
  if (ret != SS_OK) {
    NS_TMR_ERR(copy ? 225 : 222, ret, "Could not write to demand queue");
    ssdTmrMsgDone(mBuf);
    return false;
  }
  return true;
}

/* Timer in slot i expired. False when the thread must end. */
static bool nsTmrExpired(U32 i, HANDLE ownEvent) {
  if (SLock(&nsTmrLock) != SS_OK) {
    NS_TMR_ERR(214, 0, "SLock failed");
    return false;
  }
  /* A slot removed since the wait began, a timer without a message, or a
   * table that a later start has taken over, has nothing to post. */
  TmrEnt *tmr = i < nsTmrCount && nsTmrEventNow() == ownEvent ? nsTmrSlots[i] : NULL;
  if (tmr == NULL || tmr->tmrMsg == NULL) {
    SUnlock(&nsTmrLock);
    return true;
  }
  const Ent ent = tmr->ent;
  const Inst inst = tmr->inst;
  MsgBuf *mBuf = tmr->tmrMsg;
  MsgInfo *info = ssMsgInfo(mBuf);
  bool copy = false;
  if (info->tmrPosted != 1) {
    info->tmrPosted = 1;
  } else {
    MsgBuf *dup;
    if (SGetMsg(0, 0, &dup) != SS_OK) {
      NS_TMR_ERR(223, 0, " SGetMsg failed");
      SUnlock(&nsTmrLock);
      return false;
    }
    MsgInfo *dupInfo = ssMsgInfo(dup);
    dupInfo->pst = info->pst;
    dupInfo->msgKind = SS_M_TIMER;
    dupInfo->tmrIdx = tmr->idx;
    dupInfo->tmrPosted = 0;
    dupInfo->tmrFree = 1;
    mBuf = dup;
    copy = true;
  }
  if (SUnlock(&nsTmrLock) != SS_OK) {
    NS_TMR_ERR(216, 0, "SUnlock failed");
    ssdTmrMsgDone(mBuf);
    return false;
  }
  const NsTmrDelayFn delay = __atomic_load_n(&nsTmrDelay, __ATOMIC_ACQUIRE);
  if (delay != NULL) {
    delay();
  }
  return nsTmrPost(mBuf, ent, inst, copy);
}

DWORD WINAPI nsTimerHandler(LPVOID arg) {
  const HANDLE ownEvent = (HANDLE)arg;
  HANDLE set[NS_TMR_WAIT_SLOTS];
  for (;;) {
    /* The thread waits on its own copy of the set: only it changes the
     * slots below the count, so the copy stays the table's while it waits,
     * and a later start that sets the table up anew (slot 0 no longer this
     * thread's change event) cannot slip its own handles into the wait. */
    const U32 count = nsTmrCountNow();
    bool own = count > 0 && count <= NS_TMR_WAIT_SLOTS;
    for (U32 i = 0; own && i < count; i++) {
      set[i] = __atomic_load_n(&nsTmrHandles[i], __ATOMIC_ACQUIRE);
    }
    own = own && set[0] == ownEvent && nsTmrEventNow() == ownEvent;
    if (!own) {
      /* The table is a later start's (or being set up for it, with no
       * handle at all, which would fail at once and for ever): wait on the
       * own change event alone, which nothing signals any more. */
      if (WaitForSingleObject(ownEvent, INFINITE) == WAIT_FAILED) {
        return NS_TMR_THREAD_SUPERSEDED;
      }
      continue;
    }
    const DWORD r = WaitForMultipleObjectsEx(count, set, FALSE, INFINITE, FALSE);
    if (r == WAIT_FAILED) {
      NS_TMR_ERR(212, GetLastError(), "WaitForMultipleObjectsEx failed in nsTimerHandler");
      continue;
    }
    if (r - WAIT_OBJECT_0 >= count) {
      NS_TMR_ERR(213, r, "Unknown return value from WaitForMultipleObjectsEx()");
      continue;
    }
    const U32 i = r - WAIT_OBJECT_0;
    const bool goOn = i == 0 ? nsTmrApplyChanges(ownEvent) : nsTmrExpired(i, ownEvent);
    if (!goOn) {
      return NS_TMR_THREAD_FAILED;
    }
  }
}
