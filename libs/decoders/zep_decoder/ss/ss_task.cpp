/* Task registry: the APP task and system-task tables, registration,
 * attaching and posting to a task.
 *
 * The lock, release and report steps repeat in every operation with their
 * own codes; the helpers below take the codes and the reporting line. A
 * release that fails has been reported by the helper, and the operation then
 * gives up at once (after releasing the rest) with SS_FAILED. */
#define SS_SRC_FILE "ss_task"

#include "ss/ss_task.h"

#include <stdio.h>
#include <string.h>

#include "cm/cm_lib.h"
#include "ss/ns_systsk.h"
#include "ss/ns_timer.h"
#include "ss/ss_gen.h"

// Maps an entity/instance pair to its index in tTskTbl, or holds SS_TSK_NO_ENTRY for a pair that
// is not registered. It is indexed directly, so the functions below test a pair with
// ssTskPairValid first.
U8 tTskIdx[SS_MAX_ENT][SS_MAX_INST];
AppTskEnt tTskTbl[SS_MAX_TTSKS];
U8 tTskCnt;
// Head of the list of free APP entries, linked through nextFree. It names a usable entry only
// while tTskCnt is below SS_MAX_TTSKS, so the count has to be tested first.
U8 tTskFree;
// Guards the APP table and tTskIdx. Posting holds one shared unit, while a change to an entry
// holds all units and so waits until no post is under way.
SSemRec tTskTblSem;
SysTskEnt sTskTbl[SS_MAX_STSKS];
U8 sTskCnt;
U8 sTskFree;
// Guards the system-task table and the attachments. Where this code needs both, it takes this lock
// before tTskTblSem, and an entry lock comes between the two; a new operation must keep that
// order.
SLockRec sTskTblLock;
TmrEnt tmrTbl[SS_MAX_TMRS];
U8 tmrTblCnt;
U8 tmrTblFree;
SLockRec tmrTblLock;

// Puts both task tables into the empty state. It takes no lock and does not set up the locks
// themselves, so it has to run before any other thread can reach the tables.
void ssTskInitTbls(void) {
  // The elements are single octets, so a bytewise fill sets each one to SS_TSK_NO_ENTRY.
  memset(tTskIdx, SS_TSK_NO_ENTRY, sizeof tTskIdx);
  for (U8 n = 0; n < SS_MAX_TTSKS; n++) {
    AppTskEnt *t = &tTskTbl[n];
    t->used = 0;
    t->ent = SS_ENT_NONE;
    t->inst = SS_INST_NONE;
    t->type = SS_TSK_NONE;
    t->prio = 0;
    t->initFn = NULL;
    t->actvFn = NULL;
    t->sTsk = NULL;
    // Chains the entries in index order: 0 leads to 1, 1 to 2, and the last holds SS_MAX_TTSKS,
    // which is no valid index. That value becomes the head only when the table is full, and the
    // count test then keeps it from being used.
    t->nextFree = (U8)(n + 1);
  }
  tTskCnt = 0;
  tTskFree = 0;
  for (U8 n = 0; n < SS_MAX_STSKS; n++) {
    SysTskEnt *s = &sTskTbl[n];
    s->used = 0;
    s->termPend = 0;
    s->prio = 0;
    memset(s->tskSlots, SS_TSK_NO_ENTRY, sizeof s->tskSlots);
    s->tskCnt = 0;
    s->nextFree = (U8)(n + 1);
  }
  sTskCnt = 0;
  sTskFree = 0;
}

// Empties the timer table and chains its free list as ssTskInitTbls does for tasks. SDelAppTsk
// later pushes entries back onto the same list.
void ssTmrInitTbl(void) {
  for (U8 n = 0; n < SS_MAX_TMRS; n++) {
    TmrEnt *t = &tmrTbl[n];
    t->used = 0;
    t->idx = 0;
    t->ent = SS_ENT_NONE;
    t->inst = SS_INST_NONE;
    t->ticks = 0;
    t->tmrFn = NULL;
    t->nextFree = (U8)(n + 1);
  }
  tmrTblCnt = 0;
  tmrTblFree = 0;
}

namespace {

// The line comes in as an argument, so that a failure found inside a shared helper is reported
// with the line of the operation that called the helper.
void report(S32 line, U32 cls, U32 code, U32 val, const Txt *txt) {
  SReportErr(1, 0, SFndProcId(), SS_SRC_FILE, line, cls, code, val, txt);
}
#define TSK_ERR(cls, code, val, txt) report(__LINE__, (cls), (code), (U32)(val), (txt))

const Txt kTblLockTxt[] = "Could not lock system task table";
const Txt kEntLockTxt[] = "Could not lock system task entry";
const Txt kSemLockTxt[] = "Could not lock APP task table";
const Txt kGiveTxt[] = "Could not give the Semaphore";
const Txt kReleaseTxt[] = "Could not release the semaphore";
const Txt kUnknownTxt[] = "Unknown task";
const Txt kPairTxt[] = "Invalid entity/instance";

/* errVal of a lock report: 0, or the lock's status. */
enum LockVal { VAL_ZERO, VAL_STATUS };

// True means the table lock is held. False means it is not and the failure is already reported, so
// the caller only has to return.
bool lockTblAt(S32 line, U32 code, LockVal v) {
  S16 st = SLock(&sTskTblLock);
  if (st != SS_OK) {
    report(line, ERRCLS_DEBUG, code, v == VAL_STATUS ? (U32)st : 0, kTblLockTxt);
    return false;
  }
  return true;
}

bool unlockTblAt(S32 line, U32 code) {
  if (SUnlock(&sTskTblLock) != SS_OK) {
    report(line, ERRCLS_DEBUG, code, 0, kGiveTxt);
    return false;
  }
  return true;
}

bool unlockEntAt(S32 line, SysTskEnt *s, U32 code) {
  if (SUnlock(&s->entLock) != SS_OK) {
    report(line, ERRCLS_DEBUG, code, 0, kGiveTxt);
    return false;
  }
  return true;
}

// Hands the file and line down to the semaphore's own release and makes no report here, which is
// why it takes no code, unlike the other release helpers.
bool unlockSemAt(S32 line) { return ssSemUnlockAllAt(&tTskTblSem, SS_SRC_FILE, line) == SS_OK; }

// Gives back the unit SSendTsk holds; the exclusive hold goes back through unlockSemAt instead.
bool unlockSharedAt(S32 line, U32 code) {
  if (ssSemUnlockShared(&tTskTblSem) != SS_OK) {
    report(line, ERRCLS_DEBUG, code, 0, kReleaseTxt);
    return false;
  }
  return true;
}

// These are macros so that __LINE__ expands where the operation uses them and not inside the
// helpers.
#define LOCK_TBL(code, v) lockTblAt(__LINE__, (code), (v))
#define UNLOCK_TBL(code) unlockTblAt(__LINE__, (code))
#define UNLOCK_SEM() unlockSemAt(__LINE__)
#define UNLOCK_SHARED(code) unlockSharedAt(__LINE__, (code))

/* Releases, in order, the tTask table Semaphore (when held), the entry lock
 * (when held) and the system-task table lock; each step is tried whatever
 * came before. true when all went. */
bool releaseAllAt(S32 line, bool sem, SysTskEnt *ent, U32 entCode, U32 tblCode) {
  // The steps undo the order of taking: units, entry lock, table lock. A failed step only clears
  // ok, because returning early would leave the outer locks held.
  bool ok = true;
  if (sem && !unlockSemAt(line)) ok = false;
  if (ent != NULL && !unlockEntAt(line, ent, entCode)) ok = false;
  if (!unlockTblAt(line, tblCode)) ok = false;
  return ok;
}
#define RELEASE_ALL(sem, ent, entCode, tblCode) releaseAllAt(__LINE__, (sem), (ent), (entCode), (tblCode))

// Compares thread ids, since one thread can have several handles. Callers that get true neither
// take nor release the entry lock; a system task without a thread handle gives false.
bool onOwnThread(const SysTskEnt *s) {
  return s->thread != NULL && GetThreadId(s->thread) == GetCurrentThreadId();
}

}  // namespace

/* The mutex is tried as SLock takes it, an abandoned one given back as SLock
 * does. */
SsEntTry ssTskTryEnt(SysTskEnt *s, S16 *st, SsEntWait *w) {
  SsEntTry r;
  // SAddSysTsk makes entry locks as mutexes, so the branch for other lock types is not taken for
  // entries made there. It goes through SLock, which has no busy result.
  if (s->entLock.type != LOCK_MUTEX) {
    *st = SLock(&s->entLock);
    r = *st == SS_OK ? SS_ENT_TAKEN : SS_ENT_FAILED;
  } else {
    // A timeout of 0 makes this a pure try. The caller holds the table lock here, and waiting with
    // it held would stall every operation that needs the table.
    DWORD got = WaitForSingleObject(s->entLock.l.mutex, 0);
    *st = SS_OK;
    if (got == WAIT_OBJECT_0) {
      r = SS_ENT_TAKEN;
    } else if (got == WAIT_TIMEOUT) {
      r = SS_ENT_BUSY;
    } else {
      // WAIT_ABANDONED also makes this thread the owner, so the mutex must be released before the
      // failure is returned; otherwise it would stay locked.
      if (got == WAIT_ABANDONED) ReleaseMutex(s->entLock.l.mutex);
      *st = SS_FAILED;
      r = SS_ENT_FAILED;
    }
  }
  // Only now is the hold left by ssTskAwaitEnt dropped. A Windows mutex can be taken again by its
  // owner, so the try above succeeds on top of that hold and no other thread can slip in between
  // waiting and trying.
  w->drop();
  return r;
}

/* Taking the table lock while holding h afterwards is safe: no holder of
 * the table lock ever blocks on an entry lock. */
bool ssTskAwaitEnt(HANDLE h, SsEntWait *w) {
  // A thread that is not dispatching waits without limit. A dispatching one gets SS_ENT_WAIT_MS in
  // total for the whole operation: the start time lives in w, so each retry uses up the same
  // budget and does not begin a new one.
  DWORD limit = INFINITE;
  if (ssdTskDispatching() != NULL) {
    const DWORD now = GetTickCount();
    if (!w->bounded) {
      w->bounded = true;
      w->start = now;
    }
    // Unsigned subtraction stays right when the tick count wraps: a start of 0xFFFFFFF0 and a now
    // of 0x10 give 0x20, that is 32 ms.
    const DWORD spent = now - w->start;
    // Tested before the subtraction below, which would wrap to a very long wait once the budget is
    // spent.
    if (spent >= SS_ENT_WAIT_MS) return false;
    limit = SS_ENT_WAIT_MS - spent;
  }
  DWORD got = WaitForSingleObject(h, limit);
  // An abandoned mutex is owned after the wait just like a signalled one, so both are recorded in
  // w, and the caller's next ssTskTryEnt finds the mutex already its own.
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
    w->held = h;
    return true;
  }
  if (got == WAIT_TIMEOUT) return false;
  // Any other result means the wait itself failed, for instance because the handle was closed once
  // the table lock was let go. True sends the caller back to look at the tables again, where an
  // ended system task is noticed; the yield keeps that loop from spinning hard.
  SwitchToThread();
  return true;
}

namespace {

/* Takes the free entry at the head of the APP list for the pair: used, no
 * functions, no system task, no call-back of an earlier task. The caller
 * holds the table lock and all units and has tested the count. */
U8 takeAppEntry(Ent ent, Inst inst) {
  // On a fresh table this takes entry 0, moves the head to 1 and makes the count 1.
  U8 n = tTskFree;
  AppTskEnt *t = &tTskTbl[n];
  ssTskStore(&t->used, U8(1));
  t->ent = ent;
  t->inst = inst;
  t->initFn = NULL;
  ssTskStore(&t->actvFn, SsActvFn(NULL));
  ssTskStore(&t->sTsk, (SysTskEnt *)NULL);
  t->cbFn = NULL;
  // This store makes the pair findable. Type and priority are still those of the entry's last use,
  // so the caller must set them before it gives back the units.
  ssTskStore(&tTskIdx[ent][inst], n);
  tTskFree = t->nextFree;
  tTskCnt++;
  return n;
}

}  // namespace

// Works in three stages: register the entry under the locks, create a system task for it, and
// attach the two. The later stages take the locks themselves, so they run after the release, and a
// failure in one undoes the stages before it.
S16 SAddActvTsk(Ent ent, Inst inst, S16 type, U8 prio, SsActvFn actvFn) {
  if (!ssTskPairValid(ent, inst)) {
    TSK_ERR(ERRCLS_INT_PAR, 359, 0, kPairTxt);
    return SS_FAILED;
  }
  if (actvFn == NULL) {
    TSK_ERR(ERRCLS_INT_PAR, 360, 0, "Null pointer");
    return SS_FAILED;
  }
  if (type != SS_TSK_NORMAL && type != SS_TSK_PERMANENT) {
    TSK_ERR(ERRCLS_INT_PAR, 361, 0, "Invalid task type");
    return SS_FAILED;
  }
  if (prio > SS_MAX_TSK_PRIO) {
    TSK_ERR(ERRCLS_INT_PAR, 362, 0, "Invalid task priority");
    return SS_FAILED;
  }

  if (!LOCK_TBL(363, VAL_ZERO)) return SS_FAILED;
  TSK_ERR(ERRCLS_DEBUG, 363, 0, "TASK SUCCESSFULL LOCK");
  printf("\n\n\nLOCK SUCCESSFULL\n\n\n");
  fflush(stdout);

  if (ssSemLockAll(&tTskTblSem) != SS_OK) {
    if (!UNLOCK_TBL(364)) return SS_FAILED;
    TSK_ERR(ERRCLS_DEBUG, 365, 0, kSemLockTxt);
    return SS_FAILED;
  }
  U8 n = tTskIdx[ent][inst];
  // A pair already registered without an activation function, as SAddAppTsk leaves it, is
  // completed in place. The count therefore matters only when a new entry is needed, and a full
  // table does not refuse such a pair.
  if (n == SS_TSK_NO_ENTRY) {
    if (tTskCnt >= SS_MAX_TTSKS) {
      if (!RELEASE_ALL(true, NULL, 0, 366)) return SS_FAILED;
      TSK_ERR(ERRCLS_INT_PAR, 367, 0, "Too many tasks");
      return SS_NORES;
    }
    n = takeAppEntry(ent, inst);
  }
  // A permanent task gets SS_MAX_TSK_PRIO whatever the caller passed, though the value passed must
  // still have been in range.
  if (type == SS_TSK_PERMANENT) prio = SS_MAX_TSK_PRIO;
  AppTskEnt *t = &tTskTbl[n];
  // An activation function marks a finished registration. takeAppEntry clears the field, so an
  // entry made just above passes this test.
  if (t->actvFn != NULL) {
    if (!RELEASE_ALL(true, NULL, 0, 368)) return SS_FAILED;
    TSK_ERR(ERRCLS_INT_PAR, 369, 0, "ActvTask already registered");
    return SS_FAILED;
  }
  t->type = type;
  t->prio = prio;
  ssTskStore(&t->actvFn, actvFn);
  if (!RELEASE_ALL(true, NULL, 0, 370)) return SS_FAILED;

  U8 sTskId = 0;
  // The type was checked above, so 21 is the system task priority for permanent tasks and 13 the
  // one for normal tasks.
  S16 st = SAddSysTsk(type == SS_TSK_NORMAL ? 13 : 21, &sTskId);
  if (st != SS_OK) {
    TSK_ERR(ERRCLS_DEBUG, 371, st, "Could not create system task");
    SDelAppTsk(ent, inst);
    return st;
  }
  st = SBindTsk(ent, inst, sTskId);
  if (st != SS_OK) {
    TSK_ERR(ERRCLS_DEBUG, 372, st, "Could not attach APP task to system task");
    // The system task is ended first and the APP entry removed second, the reverse of how they
    // were made.
    SDelSysTsk(sTskId);
    SDelAppTsk(ent, inst);
    return st;
  }
  return SS_OK;
}

namespace {

/* SAddAppTsk and SAddTypedTsk differ only in their codes, classes and what
 * they store. */
struct AddCodes {
  // The values are positional. Names ending in Rel are the codes for a failed release on that
  // path, those ending in Cls the error class of the report, and endRel covers the release after a
  // successful add.
  U32 tblLock, semLock, semFailRel, fullCls, full, fullRel, dupCls, dup, dupRel, endRel;
};
constexpr AddCodes kAppCodes = {352, 353, 353, ERRCLS_INT_PAR, 354, 355,
                                ERRCLS_INT_PAR, 356, 357, 358};
constexpr AddCodes kTypedCodes = {390, 391, 392, ERRCLS_DEBUG, 393, 394,
                                  ERRCLS_DEBUG, 395, 396, 397};

// Registers an entry but creates no system task: the task stays unattached, and SSendTsk refuses
// messages for it, until SBindTsk is called. The callers have already checked the pair, which is
// used as an index here.
S16 addTask(const AddCodes &c, Ent ent, Inst inst, S16 type, U8 prio, SsTskInitFn initFn,
            SsActvFn actvFn) {
  if (!LOCK_TBL(c.tblLock, VAL_ZERO)) return SS_FAILED;
  if (ssSemLockAll(&tTskTblSem) != SS_OK) {
    TSK_ERR(ERRCLS_DEBUG, c.semLock, 0, kSemLockTxt);
    UNLOCK_TBL(c.semFailRel);
    return SS_FAILED;
  }
  /* The count comes first: a full table refuses a registered pair too. */
  if (tTskCnt >= SS_MAX_TTSKS) {
    // A failed release ends the operation with SS_FAILED, even though a full table would otherwise
    // give SS_NORES. The table lock is still tried, so that it is not left held.
    if (!UNLOCK_SEM()) {
      UNLOCK_TBL(c.fullRel);
      return SS_FAILED;
    }
    TSK_ERR(c.fullCls, c.full, 0, "Too many tasks");
    if (!UNLOCK_TBL(c.fullRel)) return SS_FAILED;
    return SS_NORES;
  }
  if (tTskIdx[ent][inst] != SS_TSK_NO_ENTRY) {
    if (!UNLOCK_SEM()) {
      UNLOCK_TBL(c.dupRel);
      return SS_FAILED;
    }
    TSK_ERR(c.dupCls, c.dup, 0, "Entity and instance already registered");
    UNLOCK_TBL(c.dupRel);
    return SS_FAILED;
  }
  AppTskEnt *t = &tTskTbl[takeAppEntry(ent, inst)];
  t->type = type;
  t->prio = prio;
  t->initFn = initFn;
  ssTskStore(&t->actvFn, actvFn);
  // The init function runs with the table lock and all units still held, so no other thread can
  // post to the new task before it returns. Only SAddTypedTsk can bring a null initFn here.
  if (initFn != NULL) {
    initFn(ent, inst, 0, 1);
  }
  if (!RELEASE_ALL(true, NULL, 0, c.endRel)) return SS_FAILED;
  return SS_OK;
}

}  // namespace

S16 SAddAppTsk(Ent ent, Inst inst, SsTskInitFn initFn) {
  if (!ssTskPairValid(ent, inst)) {
    TSK_ERR(ERRCLS_INT_PAR, 350, 0, kPairTxt);
    return SS_FAILED;
  }
  if (initFn == NULL) {
    TSK_ERR(ERRCLS_INT_PAR, 351, 0, "Null pointer");
    return SS_FAILED;
  }
  // Type SS_TSK_NONE and a null activation function leave the entry open for a later SAddActvTsk
  // on the same pair.
  return addTask(kAppCodes, ent, inst, SS_TSK_NONE, 0, initFn, NULL);
}

// Here the activation function is required and initFn may be null. Unlike SAddActvTsk, it stores
// the priority as given for permanent tasks too.
S16 SAddTypedTsk(Ent ent, Inst inst, S16 type, U8 prio, SsTskInitFn initFn, SsActvFn actvFn) {
  if (!ssTskPairValid(ent, inst)) {
    TSK_ERR(ERRCLS_INT_PAR, 385, 0, kPairTxt);
    return SS_FAILED;
  }
  if (actvFn == NULL) {
    TSK_ERR(ERRCLS_INT_PAR, 386, 0, "Null pointer");
    return SS_FAILED;
  }
  if (type != SS_TSK_NORMAL && type != SS_TSK_PERMANENT) {
    TSK_ERR(ERRCLS_INT_PAR, 387, 0, "Invalid task type");
    return SS_FAILED;
  }
  if (prio > SS_MAX_TSK_PRIO) {
    TSK_ERR(ERRCLS_INT_PAR, 388, 0, "Invalid task priority");
    return SS_FAILED;
  }
  return addTask(kTypedCodes, ent, inst, type, prio, initFn, actvFn);
}

// Sets the hook SSendTsk runs before it queues a message for this task; a second call replaces the
// first hook. Holding all units is enough without the table lock, since the attachment is not
// touched and posts read cbFn under a unit.
S16 SRegCbTsk(Ent ent, Inst inst, SsCbFn cbFn) {
  if (!ssTskPairValid(ent, inst)) {
    TSK_ERR(ERRCLS_INT_PAR, 0, 0, "SRegCbTsk() : Invalid entity/instance");
    return SS_FAILED;
  }
  if (cbFn == NULL) {
    TSK_ERR(ERRCLS_INT_PAR, 0, 0, " SRegCbTsk() : Null pointer");
    return SS_FAILED;
  }
  if (ssSemLockAll(&tTskTblSem) != SS_OK) {
    TSK_ERR(ERRCLS_DEBUG, 0, 0, "SRegCbTsk() : Could not lock APP task table");
    return SS_FAILED;
  }
  U8 n = tTskIdx[ent][inst];
  if (n == SS_TSK_NO_ENTRY) {
    if (!UNLOCK_SEM()) return SS_FAILED;
    TSK_ERR(ERRCLS_INT_PAR, 0, 0, "SRegCbTsk() : Unknown task");
    return SS_FAILED;
  }
  tTskTbl[n].cbFn = cbFn;
  if (!UNLOCK_SEM()) return SS_FAILED;
  return SS_OK;
}

// Gives back the task's timers, then detaches it: at once when it has no system task or the caller
// is that task's own thread, otherwise by a message to the system task. In the message case SS_OK
// means that the request is queued, not that the task is gone.
S16 SDelAppTsk(Ent ent, Inst inst) {
  if (!ssTskPairValid(ent, inst)) {
    TSK_ERR(ERRCLS_INT_PAR, 399, 0, kPairTxt);
    return SS_FAILED;
  }

  // The timer lock is taken and released before the table lock is touched, so the two are not held
  // together here.
  if (SLock(&tmrTblLock) != SS_OK) {
    TSK_ERR(ERRCLS_DEBUG, 401, 0, "Could not lock timer table");
    return SS_FAILED;
  }
  for (U8 i = 0; i < SS_MAX_TMRS; i++) {
    TmrEnt *tmr = &tmrTbl[i];
    /* A free entry is never given back twice. */
    if (!tmr->used || tmr->ent != ent || tmr->inst != inst) continue;
    // On a failure the loop stops, and timers removed earlier in it stay removed.
    if (ssdTmrDel(tmr) != SS_OK) {
      if (SUnlock(&tmrTblLock) != SS_OK) {
        TSK_ERR(ERRCLS_DEBUG, 402, 0, kGiveTxt);
        return SS_FAILED;
      }
      TSK_ERR(ERRCLS_DEBUG, 403, 0, "Could not deregister task's timer(s)");
      return SS_FAILED;
    }
    tmr->used = 0;
    tmr->idx = 0;
    tmr->ent = SS_ENT_NONE;
    tmr->inst = SS_INST_NONE;
    tmr->ticks = 0;
    tmr->tmrFn = NULL;
    // Pushes the entry onto the front of the free list: with head 3 and i = 5, entry 5 points to 3
    // and the head becomes 5.
    tmr->nextFree = tmrTblFree;
    tmrTblFree = i;
    tmrTblCnt--;
  }
  if (SUnlock(&tmrTblLock) != SS_OK) {
    TSK_ERR(ERRCLS_DEBUG, 404, 0, kGiveTxt);
    return SS_FAILED;
  }

  /* The table lock is held from the look-up to the detach or the put, so
   * that the task cannot be attached, detached or removed meanwhile and its
   * system task cannot be ended under the detach message. */
  if (!LOCK_TBL(405, VAL_STATUS)) return SS_FAILED;
  if (ssSemLockAll(&tTskTblSem) != SS_OK) {
    if (!UNLOCK_TBL(406)) return SS_FAILED;
    TSK_ERR(ERRCLS_DEBUG, 411, 0, kSemLockTxt);
    return SS_FAILED;
  }
  U8 n = tTskIdx[ent][inst];
  if (n == SS_TSK_NO_ENTRY) {
    if (!RELEASE_ALL(true, NULL, 0, 407)) return SS_FAILED;
    TSK_ERR(ERRCLS_INT_PAR, 412, 0, kUnknownTxt);
    return SS_FAILED;
  }
  AppTskEnt *t = &tTskTbl[n];
  // The system task and priority are copied while the units are held, because they are used after
  // the units go. The table lock, kept until the end, is what keeps the attachment from changing.
  SysTskEnt *s = t->sTsk;
  U8 prio = t->prio;
  if (!UNLOCK_SEM()) {
    UNLOCK_TBL(408);
    return SS_FAILED;
  }

  if (s == NULL || onOwnThread(s)) {
    /* The table lock is re-entrant, so the detach may take it again. */
    ssdAppDetach(t, n);
    if (!UNLOCK_TBL(408)) return SS_FAILED;
    return SS_OK;
  }

  // The system task belongs to another thread, so a detach message carrying the pair is put on its
  // queue.
  MsgBuf *mBuf = NULL;
  if (SGetMsg(0, 0, &mBuf) != SS_OK) {
    UNLOCK_TBL(409);
    return SS_FAILED;
  }
  MsgInfo *info = ssMsgInfo(mBuf);
  info->msgKind = SS_M_DETACH;
  info->pst.dstProcId = SFndProcId();
  info->pst.dstEnt = ent;
  info->pst.dstInst = inst;
  info->pst.prior = 0;
  info->pst.route = 0;
  info->pst.event = 0;
  info->pst.region = 0;
  info->pst.pool = 0;
  info->pst.selector = 0;
  // Starting as failed lets an unused or ending system task share the path of a refused put below.
  S16 st = SS_FAILED;
  if (s->used && !s->termPend) {
    // Uses the level SSendTsk forms for prior 0, so a task of priority 3 gets level 12. SS_Q_BACK
    // places the request behind the messages already waiting at that level.
    st = ssDQPut(&s->dq, mBuf, (U8)(4 * prio), SS_Q_BACK);
  }
  if (!UNLOCK_TBL(410)) {
    // A message that was not queued is still owned here and must be put back; once queued it must
    // not be touched.
    if (st != SS_OK) SPutMsg(mBuf);
    return SS_FAILED;
  }
  if (st != SS_OK) {
    SPutMsg(mBuf);
    TSK_ERR(ERRCLS_INT_PAR, 416, 0, "Could not write to demand queue");
    return SS_FAILED;
  }
  return SS_OK;
}

// Removes the task through SDelAppTsk and then ends the system task it was attached to, provided
// no tasks are left on it.
S16 SDelActvTsk(Ent ent, Inst inst) {
  if (!ssTskPairValid(ent, inst)) {
    TSK_ERR(ERRCLS_INT_PAR, 373, 0, kPairTxt);
    return SS_FAILED;
  }
  if (!LOCK_TBL(374, VAL_ZERO)) return SS_FAILED;
  if (ssSemLockAll(&tTskTblSem) != SS_OK) {
    TSK_ERR(ERRCLS_DEBUG, 375, 0, kSemLockTxt);
    UNLOCK_TBL(375);
    return SS_FAILED;
  }
  U8 n = tTskIdx[ent][inst];
  if (n == SS_TSK_NO_ENTRY) {
    if (!UNLOCK_SEM()) {
      UNLOCK_TBL(377);
      return SS_FAILED;
    }
    TSK_ERR(ERRCLS_INT_PAR, 376, 0, kUnknownTxt);
    UNLOCK_TBL(377);
    return SS_FAILED;
  }
  /* The id is read only through a system task the task is attached to. */
  SysTskEnt *s = tTskTbl[n].sTsk;
  // The id is saved now because the APP entry may be given up by SDelAppTsk, after which t->sTsk
  // no longer leads to the system task.
  U8 sTskId = s != NULL ? s->id : 0;
  if (!RELEASE_ALL(true, NULL, 0, 378)) return SS_FAILED;

  if (SDelAppTsk(ent, inst) != SS_OK) return SS_FAILED;
  if (s == NULL) return SS_OK;

  if (!LOCK_TBL(379, VAL_STATUS)) return SS_FAILED;
  s = &sTskTbl[sTskId];
  // The table lock was free in between, so the system task may have ended or be ending by now.
  // Both count as success, since nothing is left to do.
  if (!s->used) {
    if (!UNLOCK_TBL(380)) return SS_FAILED;
    return SS_OK;
  }
  if (s->termPend) {
    if (!UNLOCK_TBL(381)) return SS_FAILED;
    return SS_OK;
  }
  bool end = false;
  if (s->tskCnt == 0) {
    // Set under the table lock in the same hold as the count test, so SBindTsk can no longer
    // attach a task, and a second caller sees termPend and does not destroy it again. With tasks
    // still counted, the system task is left running.
    s->termPend = 1;
    end = true;
  }
  if (!UNLOCK_TBL(382)) return SS_FAILED;
  if (end) {
    S16 st = ssdSysTskDestroy(s);
    if (st != SS_OK) {
      TSK_ERR(ERRCLS_DEBUG, 383, st, "Could not destroy system task");
      return SS_FAILED;
    }
  }
  return SS_OK;
}

S16 SAddSysTsk(U8 prio, U8 *id) {
  if (id == NULL) {
    TSK_ERR(ERRCLS_INT_PAR, 417, 0, "Null pointer");
    return SS_FAILED;
  }
  if (prio > SS_MAX_STSK_PRIO) {
    TSK_ERR(ERRCLS_INT_PAR, 418, 0, "Invalid system task priority");
    return SS_FAILED;
  }
  if (!LOCK_TBL(419, VAL_STATUS)) return SS_FAILED;
  if (sTskCnt >= SS_MAX_STSKS) {
    if (!UNLOCK_TBL(421)) return SS_FAILED;
    TSK_ERR(ERRCLS_ADD_RES, 422, 0, "Too many system tasks");
    return SS_NORES;
  }
  // The entry is only looked at here and stays at the head of the free list until everything is
  // made, so the failure paths below have nothing to relink.
  U8 n = sTskFree;
  SysTskEnt *s = &sTskTbl[n];
  s->prio = prio;
  if (ssDQInit(&s->dq) != SS_OK) {
    if (!UNLOCK_TBL(423)) return SS_FAILED;
    TSK_ERR(ERRCLS_DEBUG, 424, 0, "Could not initialize demand queue");
    return SS_FAILED;
  }
  if (SInitLock(&s->entLock, LOCK_MUTEX) != SS_OK) {
    ssDQDestroy(&s->dq);
    if (!UNLOCK_TBL(425)) return SS_FAILED;
    TSK_ERR(ERRCLS_DEBUG, 426, 0, "Could not initialize system task entry lock");
    return SS_FAILED;
  }
  S16 st = ssdSysTskCreate(s);
  if (st != SS_OK) {
    // Undoes the lock and the queue in the reverse order of their making, still under the table
    // lock, so another thread cannot pick up the half-built entry.
    SDelLock(&s->entLock);
    ssDQDestroy(&s->dq);
    s->prio = 0;
    if (!UNLOCK_TBL(427)) return SS_FAILED;
    TSK_ERR(ERRCLS_DEBUG, 428, st, "Could not create system task");
    return SS_FAILED;
  }
  *id = n;
  s->id = n;
  s->used = 1;
  s->termPend = 0;
  // Takes the entry off the list now that nothing further can fail except the release of the lock.
  sTskFree = s->nextFree;
  sTskCnt++;
  if (!UNLOCK_TBL(429)) return SS_FAILED;
  return SS_OK;
}

// Detaches the tasks of a system task and ends it. The APP entries stay registered without a
// system task and can be attached again with SBindTsk.
S16 SDelSysTsk(U8 id) {
  if (id >= SS_MAX_STSKS) {
    TSK_ERR(ERRCLS_INT_PAR, 448, id, "Invalid task ID");
    return SS_FAILED;
  }
  SysTskEnt *s = &sTskTbl[id];
  bool own;
  SsEntWait wait;
  // Each round tests the entry under the table lock and tries its entry lock without waiting. When
  // that is busy, the table lock is let go, the wait happens outside it, and all tests are
  // repeated because the entry may have changed. The loop is left with the table lock held.
  for (;;) {
    if (!LOCK_TBL(449, VAL_STATUS)) return SS_FAILED;
    if (!s->used) {
      if (!UNLOCK_TBL(450)) return SS_FAILED;
      TSK_ERR(ERRCLS_INT_PAR, 451, id, "Invalid system task ID");
      return SS_FAILED;
    }
    if (s->termPend) {
      if (!UNLOCK_TBL(452)) return SS_FAILED;
      TSK_ERR(ERRCLS_INT_PAR, 453, id, "Invalid system task ID");
      return SS_FAILED;
    }
    own = onOwnThread(s);
    if (own) break;
    S16 st;
    SsEntTry r = ssTskTryEnt(s, &st, &wait);
    if (r == SS_ENT_TAKEN) break;
    // Copied while the table lock is held; after the release the entry may be ended or used anew,
    // so its fields must not be read.
    HANDLE h = s->entLock.l.mutex;
    if (!UNLOCK_TBL(454)) return SS_FAILED;
    if (r == SS_ENT_FAILED) {
      TSK_ERR(ERRCLS_DEBUG, 455, st, kEntLockTxt);
      return SS_FAILED;
    }
    if (!ssTskAwaitEnt(h, &wait)) {
      TSK_ERR(ERRCLS_DEBUG, 455, SS_FAILED, kEntLockTxt);
      return SS_FAILED;
    }
  }
  // On the system task's own thread the entry lock was not taken here, so a null pointer tells
  // RELEASE_ALL to leave it alone.
  SysTskEnt *held = own ? NULL : s;
  if (ssSemLockAll(&tTskTblSem) != SS_OK) {
    if (!RELEASE_ALL(false, held, 456, 457)) return SS_FAILED;
    TSK_ERR(ERRCLS_DEBUG, 458, 0, kSemLockTxt);
    return SS_FAILED;
  }
  // All slots are scanned, not just the first tskCnt, since detaching leaves holes in between.
  for (int i = 0; i < SS_MAX_TTSK_PER_STSK; i++) {
    U8 n = s->tskSlots[i];
    if (n == SS_TSK_NO_ENTRY) continue;
    if (n < SS_MAX_TTSKS) ssTskStore(&tTskTbl[n].sTsk, (SysTskEnt *)NULL);
    s->tskSlots[i] = SS_TSK_NO_ENTRY;
    s->tskCnt--;
  }
  // Set before the locks go, so that SBindTsk refuses the entry during the destruction, which runs
  // without these locks.
  s->termPend = 1;
  if (!RELEASE_ALL(true, held, 459, 460)) return SS_FAILED;
  S16 st = ssdSysTskDestroy(s);
  if (st != SS_OK) {
    TSK_ERR(ERRCLS_DEBUG, 461, st, "Could not destroy system task");
    return SS_FAILED;
  }
  return SS_OK;
}

// Attaches a registered task to a system task, linking both ways: the slot holds the APP index and
// sTsk points back. A task that is already attached is refused, not moved.
S16 SBindTsk(Ent ent, Inst inst, U8 id) {
  if (!ssTskPairValid(ent, inst)) {
    TSK_ERR(ERRCLS_INT_PAR, 464, 0, kPairTxt);
    return SS_FAILED;
  }
  if (id >= SS_MAX_STSKS) {
    TSK_ERR(ERRCLS_INT_PAR, 465, id, "Invalid system task ID");
    return SS_FAILED;
  }
  SysTskEnt *s = &sTskTbl[id];
  bool own;
  SsEntWait wait;
  for (;;) {
    if (!LOCK_TBL(467, VAL_STATUS)) return SS_FAILED;
    if (!s->used) {
      if (!UNLOCK_TBL(468)) return SS_FAILED;
      TSK_ERR(ERRCLS_INT_PAR, 469, id, "Unknown system task ID");
      return SS_FAILED;
    }
    /* An ending system task accepts no attach; tested before its entry
     * lock is tried, since the ending thread destroys that lock. */
    if (s->termPend) {
      UNLOCK_TBL(473);
      return SS_FAILED;
    }
    own = onOwnThread(s);
    if (own) break;
    S16 st;
    SsEntTry r = ssTskTryEnt(s, &st, &wait);
    if (r == SS_ENT_TAKEN) break;
    HANDLE h = s->entLock.l.mutex;
    if (!UNLOCK_TBL(470)) return SS_FAILED;
    if (r == SS_ENT_FAILED) {
      TSK_ERR(ERRCLS_DEBUG, 471, st, kEntLockTxt);
      return SS_FAILED;
    }
    if (!ssTskAwaitEnt(h, &wait)) {
      TSK_ERR(ERRCLS_DEBUG, 471, SS_FAILED, kEntLockTxt);
      return SS_FAILED;
    }
  }
  SysTskEnt *held = own ? NULL : s;
  if (ssSemLockAll(&tTskTblSem) != SS_OK) {
    if (!RELEASE_ALL(false, held, 474, 475)) return SS_FAILED;
    TSK_ERR(ERRCLS_DEBUG, 476, 0, kSemLockTxt);
    return SS_FAILED;
  }
  U8 n = tTskIdx[ent][inst];
  if (n == SS_TSK_NO_ENTRY) {
    if (!RELEASE_ALL(true, held, 477, 478)) return SS_FAILED;
    TSK_ERR(ERRCLS_INT_PAR, 479, 0, kUnknownTxt);
    return SS_FAILED;
  }
  AppTskEnt *t = &tTskTbl[n];
  if (t->sTsk != NULL) {
    // The result is not needed, since the answer is SS_FAILED either way and a failed release has
    // been reported.
    RELEASE_ALL(true, held, 480, 481);
    return SS_FAILED;
  }
  if (s->tskCnt >= SS_MAX_TTSK_PER_STSK) {
    if (!RELEASE_ALL(true, held, 482, 483)) return SS_FAILED;
    return SS_NORES;
  }
  // Takes the first hole. One exists because tskCnt, tested just above, counts the filled slots.
  for (int i = 0; i < SS_MAX_TTSK_PER_STSK; i++) {
    if (s->tskSlots[i] == SS_TSK_NO_ENTRY) {
      s->tskSlots[i] = n;
      break;
    }
  }
  s->tskCnt++;
  ssTskStore(&t->sTsk, s);
  S16 st = ssdBindTsk(t);
  if (!RELEASE_ALL(true, held, 484, 485)) return SS_FAILED;
  if (st != SS_OK) {
    // The link was made before ssdBindTsk was called, so it has to be taken back. SUnbindTsk takes
    // the same locks itself and is therefore called only after the release.
    SUnbindTsk(ent, inst);
    return SS_FAILED;
  }
  return SS_OK;
}

// Undoes SBindTsk and leaves the task registered. A task without a system task counts as success,
// so calling it twice does no harm.
S16 SUnbindTsk(Ent ent, Inst inst) {
  if (!ssTskPairValid(ent, inst)) {
    TSK_ERR(ERRCLS_INT_PAR, 487, 0, kPairTxt);
    return SS_FAILED;
  }
  AppTskEnt *t;
  U8 n;
  SysTskEnt *s;
  bool own;
  SsEntWait wait;
  /* The look-up is repeated after a busy entry lock, because the table
   * lock was let go meanwhile; once the entry lock is held, the table lock
   * has been held since the look-up. */
  for (;;) {
    if (!LOCK_TBL(489, VAL_STATUS)) return SS_FAILED;
    if (ssSemLockAll(&tTskTblSem) != SS_OK) {
      if (!UNLOCK_TBL(490)) return SS_FAILED;
      TSK_ERR(ERRCLS_DEBUG, 491, 0, kSemLockTxt);
      return SS_FAILED;
    }
    n = tTskIdx[ent][inst];
    if (n == SS_TSK_NO_ENTRY) {
      if (!RELEASE_ALL(true, NULL, 0, 492)) return SS_FAILED;
      TSK_ERR(ERRCLS_INT_PAR, 493, 0, kUnknownTxt);
      return SS_FAILED;
    }
    t = &tTskTbl[n];
    s = t->sTsk;
    if (s == NULL) {
      if (!RELEASE_ALL(true, NULL, 0, 494)) return SS_FAILED;
      return SS_OK;
    }
    // The units are given back before the entry lock is tried, so that posts can go on. The table
    // lock still held keeps t and s valid.
    if (!UNLOCK_SEM()) {
      UNLOCK_TBL(495);
      return SS_FAILED;
    }
    own = onOwnThread(s);
    if (own) break;
    S16 st;
    SsEntTry r = ssTskTryEnt(s, &st, &wait);
    if (r == SS_ENT_TAKEN) break;
    HANDLE h = s->entLock.l.mutex;
    if (!UNLOCK_TBL(495)) return SS_FAILED;
    if (r == SS_ENT_FAILED) {
      TSK_ERR(ERRCLS_DEBUG, 496, st, kEntLockTxt);
      return SS_FAILED;
    }
    if (!ssTskAwaitEnt(h, &wait)) {
      TSK_ERR(ERRCLS_DEBUG, 496, SS_FAILED, kEntLockTxt);
      return SS_FAILED;
    }
  }
  SysTskEnt *held = own ? NULL : s;
  // Taken again in the usual order, after the entry lock. No new look-up is needed, because the
  // table lock was not released since n and s were read.
  if (ssSemLockAll(&tTskTblSem) != SS_OK) {
    if (!RELEASE_ALL(false, held, 497, 498)) return SS_FAILED;
    TSK_ERR(ERRCLS_DEBUG, 499, 0, kSemLockTxt);
    return SS_FAILED;
  }
  ssTskStore(&t->sTsk, (SysTskEnt *)NULL);
  for (int i = 0; i < SS_MAX_TTSK_PER_STSK; i++) {
    if (s->tskSlots[i] == n) {
      s->tskSlots[i] = SS_TSK_NO_ENTRY;
      s->tskCnt--;
      break;
    }
  }
  // The status is kept and returned only after the locks are released, and the links are cleared
  // whatever it is.
  S16 st = ssdUnbindTsk(t);
  if (!RELEASE_ALL(true, held, 500, 501)) return SS_FAILED;
  return st;
}

// Checks the route, lets the destination's call-back see the message, and queues it for the system
// task the destination is attached to. When a check refuses the message it is put back here, so
// the caller must not use it afterwards.
S16 SSendTsk(PostRec *pst, MsgBuf *mBuf) {
  if (mBuf == NULL) {
    TSK_ERR(ERRCLS_INT_PAR, 502, 0, "Invalid message buffer");
    return SS_FAILED;
  }
  if (pst == NULL) {
    SPutMsg(mBuf);
    TSK_ERR(ERRCLS_INT_PAR, 503, 0, "Null pointer");
    return SS_FAILED;
  }
  if (pst->route == SS_ROUTE_NONE) {
    SPutMsg(mBuf);
    TSK_ERR(ERRCLS_INT_PAR, 504, 0, "No route defined");
    return SS_FAILED;
  }
  // The unit is held until after the put, so an operation that needs all units cannot detach the
  // destination between the look-up and the queueing.
  if (ssSemLockShared(&tTskTblSem) != SS_OK) {
    SPutMsg(mBuf);
    TSK_ERR(ERRCLS_DEBUG, 505, 0, kSemLockTxt);
    return SS_FAILED;
  }
  if (!ssTskPairValid(pst->srcEnt, pst->srcInst) || !ssTskPairValid(pst->dstEnt, pst->dstInst)) {
    if (!UNLOCK_SHARED(506)) return SS_FAILED;
    SPutMsg(mBuf);
    TSK_ERR(ERRCLS_INT_PAR, 507, 0, "Invalid source/destination entity/instance");
    return SS_FAILED;
  }
  ProcId own = SFndProcId();
  U8 src = tTskIdx[pst->srcEnt][pst->srcInst];
  U8 dst = tTskIdx[pst->dstEnt][pst->dstInst];
  /* A destination needs an entry to queue for, whatever processor it names;
   * a foreign source need not be registered here. */
  if ((pst->srcProcId == own && src == SS_TSK_NO_ENTRY) || dst == SS_TSK_NO_ENTRY) {
    if (!UNLOCK_SHARED(514)) return SS_FAILED;
    SPutMsg(mBuf);
    TSK_ERR(ERRCLS_DEBUG, 515, 0, kUnknownTxt);
    return SS_FAILED;
  }
  PostRec tempPst;
  // The call-back gets this copy and may change it, so the caller's record keeps its values.
  cmCpyMem((Data *)&tempPst, (const Data *)pst, (Size)sizeof tempPst);
  AppTskEnt *t = &tTskTbl[dst];
  if (t->cbFn != NULL) {
    // A nonzero return stops the post: the message is neither queued nor put back here, and the
    // caller still gets SS_OK.
    if (t->cbFn(&tempPst, mBuf) != 0) {
      if (!UNLOCK_SHARED(512)) return SS_FAILED;
      TSK_ERR(ERRCLS_DEBUG, 513, 0, "call back function failed\n");
      return SS_OK;
    }
    /* The call-back may have re-routed the message: its new destination is
     * checked as the first one was. */
    if (!ssTskPairValid(tempPst.dstEnt, tempPst.dstInst)) {
      if (!UNLOCK_SHARED(508)) return SS_FAILED;
      SPutMsg(mBuf);
      TSK_ERR(ERRCLS_INT_PAR, 509, 0, "Invalid source/destination entity/instance");
      return SS_FAILED;
    }
    // The look-up is repeated from the copy. A new destination's own call-back is not run, so a
    // re-routed message passes through one hook only.
    dst = tTskIdx[tempPst.dstEnt][tempPst.dstInst];
    if (dst == SS_TSK_NO_ENTRY) {
      if (!UNLOCK_SHARED(516)) return SS_FAILED;
      SPutMsg(mBuf);
      TSK_ERR(ERRCLS_DEBUG, 517, 0, kUnknownTxt);
      return SS_FAILED;
    }
    t = &tTskTbl[dst];
  }
  // Stores the final routing in the message itself, since only the message goes into the queue.
  cmCpyMem((Data *)&ssMsgInfo(mBuf)->pst, (const Data *)&tempPst, (Size)sizeof tempPst);
  if (t->sTsk == NULL) {
    if (!UNLOCK_SHARED(523)) return SS_FAILED;
    SPutMsg(mBuf);
    TSK_ERR(ERRCLS_DEBUG, 524, 0, "Destination APP task is not attached");
    return SS_FAILED;
  }
  /* Formed wide, so that a large prior cannot wrap into an urgent one; the
   * demand queue refuses (and reports) whatever is past its last priority. */
  const int prior = (int)tempPst.prior + 4 * (int)t->prio;
  // Caps the level at 255. A prior of 250 for a task of priority 3 makes 262, which would become 6
  // if cut to one octet.
  const U8 dqPrior = prior < 0xFF ? (U8)prior : (U8)0xFF;
  S16 st = ssDQPut(&t->sTsk->dq, mBuf, dqPrior, SS_Q_BACK);
  if (st != SS_OK) {
    if (!UNLOCK_SHARED(525)) return SS_FAILED;
    SPutMsg(mBuf);
    TSK_ERR(ERRCLS_ADD_RES, 526, st, "Could not write to demand queue");
    return SS_FAILED;
  }
  if (!UNLOCK_SHARED(527)) return SS_FAILED;
  return SS_OK;
}

namespace {

/* T4 and T5: `steps` steps from `head` along nextFree visit distinct
 * entries that are not in use. */
template <class T>
bool freeListHolds(const T *tbl, U8 size, U8 head, U32 steps) {
  // An index is one octet, so 256 flags cover every value it can have.
  bool seen[256] = {};
  U8 n = head;
  for (U32 k = 0; k < steps; k++) {
    // The range test comes first because it protects both array reads after it. With 4 entries, 2
    // in use and head 2, two steps visit 2 and 3; if entry 2 pointed to itself, the second step
    // would find it already seen.
    if (n >= size || seen[n] || tbl[n].used) return false;
    seen[n] = true;
    n = tbl[n].nextFree;
  }
  return true;
}

// Returns the first broken rule as text, or NULL when all hold. The order matters: later checks
// rely on index ranges and counts that earlier ones have established. The caller holds the table
// lock and all units.
const char *tskCheckLocked(void) {
  U32 used = 0;
  for (U8 n = 0; n < SS_MAX_TTSKS; n++) used += tTskTbl[n].used ? 1 : 0;
  if (used != tTskCnt) return "tTskCnt is not the number of used APP entries";

  // This pass goes from pair to entry and the next from entry to pair. Together they show that
  // each used entry has exactly one pair and each registered pair its own entry.
  for (U32 e = 0; e < SS_MAX_ENT; e++) {
    for (U32 i = 0; i < SS_MAX_INST; i++) {
      U8 n = tTskIdx[e][i];
      if (n == SS_TSK_NO_ENTRY) continue;
      if (n >= SS_MAX_TTSKS || !tTskTbl[n].used || tTskTbl[n].ent != e || tTskTbl[n].inst != i)
        return "tTskIdx and the APP entries disagree";
    }
  }
  for (U8 n = 0; n < SS_MAX_TTSKS; n++) {
    const AppTskEnt *t = &tTskTbl[n];
    if (t->used && (!ssTskPairValid(t->ent, t->inst) || tTskIdx[t->ent][t->inst] != n))
      return "tTskIdx and the APP entries disagree";
  }

  for (U8 n = 0; n < SS_MAX_TTSKS; n++) {
    const AppTskEnt *t = &tTskTbl[n];
    bool ok = t->used ? t->prio <= SS_MAX_TSK_PRIO && t->type >= SS_TSK_NONE && t->type <= SS_TSK_PERMANENT
                      : t->ent == SS_ENT_NONE && t->inst == SS_INST_NONE && t->sTsk == NULL;
    if (!ok) return "APP entry fields out of range";
  }

  // The count is tested before it is subtracted, as a larger one would give a negative number of
  // steps. Since the used entries were counted above, that many distinct unused entries are all
  // the free ones.
  if (tTskCnt > SS_MAX_TTSKS || !freeListHolds(tTskTbl, SS_MAX_TTSKS, tTskFree, SS_MAX_TTSKS - tTskCnt))
    return "APP free list is not the free entries";
  if (sTskCnt > SS_MAX_STSKS || !freeListHolds(sTskTbl, SS_MAX_STSKS, sTskFree, SS_MAX_STSKS - sTskCnt))
    return "system-task free list is not the free entries";

  for (U8 n = 0; n < SS_MAX_STSKS; n++)
    if (sTskTbl[n].used && sTskTbl[n].id != n) return "system task is not its own id";

  for (U8 n = 0; n < SS_MAX_TTSKS; n++) {
    const AppTskEnt *t = &tTskTbl[n];
    if (t->sTsk == NULL) continue;
    // The pointer is tested as a number before it is followed. One below the table wraps to a huge
    // offset and fails the size test, and one into the middle of an entry leaves a remainder.
    uintptr_t off = (uintptr_t)t->sTsk - (uintptr_t)sTskTbl;
    if (off >= sizeof sTskTbl || off % sizeof(SysTskEnt) != 0 || !sTskTbl[off / sizeof(SysTskEnt)].used)
      return "attached task not listed once by its system task";
    const SysTskEnt *s = t->sTsk;
    U32 listed = 0;
    for (U32 k = 0; k < SS_MAX_TTSK_PER_STSK; k++) listed += s->tskSlots[k] == n ? 1 : 0;
    if (listed != 1) return "attached task not listed once by its system task";
  }

  // The opposite direction to the loop before: each filled slot must name a used task that points
  // back here, and the filled slots must add up to tskCnt.
  for (U8 id = 0; id < SS_MAX_STSKS; id++) {
    const SysTskEnt *s = &sTskTbl[id];
    U32 filled = 0;
    for (U32 k = 0; k < SS_MAX_TTSK_PER_STSK; k++) {
      U8 n = s->tskSlots[k];
      if (n == SS_TSK_NO_ENTRY) continue;
      if (n >= SS_MAX_TTSKS || !tTskTbl[n].used || tTskTbl[n].sTsk != s)
        return "tskSlots and tskCnt disagree with the attached tasks";
      filled++;
    }
    if (filled != s->tskCnt) return "tskSlots and tskCnt disagree with the attached tasks";
  }

  // SDelSysTsk empties the slots before it sets termPend, SDelActvTsk sets it only at a count of
  // 0, and SBindTsk refuses such an entry, so the count must stay 0.
  for (U8 id = 0; id < SS_MAX_STSKS; id++)
    if (sTskTbl[id].termPend && sTskTbl[id].tskCnt != 0) return "ending system task has tasks attached";
  return NULL;
}

}  // namespace

// Checks both tables at one moment by holding the table lock and all units, taken in the usual
// order. The result is a string literal, so it stays valid after the locks are released.
const char *ssTskCheck(void) {
  if (SLock(&sTskTblLock) != SS_OK) return "tables not locked";
  if (ssSemLockAll(&tTskTblSem) != SS_OK) {
    SUnlock(&sTskTblLock);
    return "tables not locked";
  }
  const char *why = tskCheckLocked();
  ssSemUnlockAll(&tTskTblSem);
  SUnlock(&sTskTblLock);
  return why;
}
