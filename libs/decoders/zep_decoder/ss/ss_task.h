/* Task registry: APP tasks (entity/instance pairs with an activation
 * function) and the system tasks (a thread with its own demand queue) that
 * run them, with the timer table whose entries name an owning task.
 *
 * Tables: tTskIdx maps a valid pair (entity below SS_MAX_ENT, instance below
 * SS_MAX_INST) to its tTskTbl entry, SS_TSK_NO_ENTRY when the pair is not
 * registered. tTskTbl and sTskTbl keep their free entries in a list through
 * nextFree (head tTskFree / sTskFree); a table is full when its count is 20,
 * the count being tested before the head is followed.
 *
 * Invariants (outside a registry call in progress), tested by ssTskCheck in
 * this order (its answer is the text of the first that fails):
 *  T1 tTskCnt is the number of used APP entries ("tTskCnt is not the
 *     number of used APP entries");
 *  T2 tTskIdx[e][i] == n (n != SS_TSK_NO_ENTRY) exactly when tTskTbl[n] is
 *     used with ent e and inst i ("tTskIdx and the APP entries disagree");
 *  T3 a used APP entry has a band 0..3 and a type SS_TSK_NONE,
 *     SS_TSK_NORMAL or SS_TSK_PERMANENT; a free one has ent and inst 255
 *     and no sTsk ("APP entry fields out of range");
 *  T4 from tTskFree, SS_MAX_TTSKS - tTskCnt steps along nextFree visit
 *     that many distinct free entries ("APP free list is not the free
 *     entries");
 *  T5 from sTskFree, SS_MAX_STSKS - sTskCnt steps along nextFree visit
 *     that many distinct entries, none in use ("system-task free list is
 *     not the free entries"); sTskCnt may exceed the entries in use by
 *     those whose thread is ending, out of use and not yet given back;
 *  T6 a system task in use is its own id ("system task is not its own
 *     id");
 *  T7 a task's sTsk is NULL or a system task in use whose tskSlots hold the
 *     task's number exactly once ("attached task not listed once by its
 *     system task");
 *  T8 every slot of a system task that is not SS_TSK_NO_ENTRY names a used
 *     task attached to it, and tskCnt counts those slots ("tskSlots and
 *     tskCnt disagree with the attached tasks");
 *  T9 a system task with termPend set has no task attached and gets none
 *     ("ending system task has tasks attached").
 *
 * Locking (always in this order, released in the reverse order):
 *  1. sTskTblLock, the system-task table lock: sTskTbl, sTskCnt, sTskFree;
 *     every registration and attach holds it around its work on the APP
 *     tables too;
 *  2. a system task's entLock, held by its thread around each dispatch and
 *     by other threads while they attach, detach or end it. A thread that
 *     holds sTskTblLock never blocks on an entLock: it tries it and, when
 *     the entry is busy, lets the table lock go, waits for the entLock
 *     alone and starts again, because a dispatch holding entLock may itself
 *     be waiting for the table lock. That wait is bounded on a system-task
 *     thread in a dispatch (ssTskAwaitEnt): there it holds its own entLock,
 *     and two dispatches waiting for each other's would wait for ever. So
 *     SBindTsk, SUnbindTsk and SDelSysTsk called from an activation
 *     function, and the management task's statistics request, fail with
 *     their "Could not lock system task entry" report and SS_FAILED,
 *     changing nothing, when another system task's entLock is not free
 *     within SS_ENT_WAIT_MS; they never hand the change to that system
 *     task's thread. SDelAppTsk never waits for an entLock (it queues a
 *     detach message instead);
 *  3. tTskTblSem, the tTask table Semaphore (SS_RW_SEM_UNITS units): all
 *     units to change tTskIdx, tTskTbl, tTskCnt or tTskFree, one to read.
 *  tmrTblLock guards the timer table; it is taken alone, never with the
 *  three above held (a dispatch of a timer message excepted, which takes it
 *  under entLock only).
 *  tskSlots, tskCnt and a task's sTsk change only under all three, or on
 *  the system task's own thread (which holds its entLock) under the first
 *  and the last. A system task's used and termPend change only under
 *  sTskTblLock: the thread that takes its Term Event clears both under it
 *  before it destroys its queue and entry lock (termPend was set, also
 *  under it, before the Term Event was queued), so an operation that finds
 *  used 1 and termPend 0 under the table lock knows both are still alive.
 *
 * Call-outs under locks: a task's init function runs with sTskTblLock and
 * all units of tTskTblSem held, a call-back (SRegCbTsk) with one unit of
 * tTskTblSem held. Neither may call back into the registry (not even
 * SSendTsk): the semaphore is not re-entrant and such a call can wait for
 * ever. An activation function runs on its system task's thread with that
 * system task's entLock held and may call any registry operation; one that
 * needs another system task's entLock may fail (see 2. above).
 *
 * Unlocked reads: a dispatch reads tTskIdx cells and an entry's used, sTsk
 * and actvFn under its own entLock alone, so those are stored and read
 * there atomically (ssTskLoad, ssTskStore; relaxed: only the value counts,
 * and an entry whose sTsk is the dispatching system task cannot change
 * under it). actvCnt is counted by the dispatch and read or reset by the
 * management task with atomic operations, so that no count is lost.
 *
 * Ownership: a message handed to SSendTsk belongs to the registry from the
 * call on: it is queued, freed, or (call-back refusal) left with the
 * call-back.
 *
 * Every operation reports in the portable form (entity 1, instance 0,
 * SFndProcId(), source "ss_task") and returns SS_OK, SS_FAILED or SS_NORES;
 * arguments are checked first, in a fixed order, before any lock. */
#ifndef SS_TASK_H
#define SS_TASK_H

#include "ss/ss_types.h"
#include "ss/ss_lock.h"
#include "ss/ss_msg.h"
#include "ss/ss_queue.h"
#include "w32/w32.h"

#define SS_MAX_ENT 255          /* entities 0..254; 255 none */
#define SS_MAX_INST 10          /* instances 0..9 */
#define SS_MAX_TTSKS 20         /* APP tasks */
#define SS_MAX_STSKS 20         /* system tasks */
#define SS_MAX_TTSK_PER_STSK 20 /* APP tasks attached to one system task */
#define SS_MAX_TMRS 20          /* timer table entries */
#define SS_MAX_STSK_PRIO 31     /* system-task priorities 0..31 */
#define SS_MAX_TSK_PRIO 3       /* APP task priorities (bands) 0..3 */

#define SS_TSK_NO_ENTRY 255     /* tTskIdx cell, tskSlots slot: none */
#define SS_ENT_NONE 255
#define SS_INST_NONE 255
#define SS_ROUTE_NONE 255       /* PostRec.route: no route */

/* AppTskEnt.type */
#define SS_TSK_NONE 0      /* registered by SAddAppTsk */
#define SS_TSK_NORMAL 1
#define SS_TSK_PERMANENT 2 /* activated over and over without a message */

/* Demand-queue priorities of the messages the layer makes itself. */
#define SS_TERM_EVENT_PRIOR 10
#define SS_PERM_TICK_PRIOR 3 /* tick's prior inside the band (3 + 4 x 3 = 15) */

/* Called once at registration with (ent, inst, 0, 1); the result is ignored. */
typedef S16 (*SsTskInitFn)(Ent ent, Inst inst, U8 val0, U8 val1);
/* Called on the system-task thread with a copy of the message's post record
 * and the message, which it then owns; a permanent task's tick passes NULL
 * for the message. The result is ignored. */
typedef S16 (*SsActvFn)(PostRec *pst, MsgBuf *mBuf);
/* Called by SSendTsk before it queues a message for the task, with a copy of
 * the post record that it may change to re-route the message: 0 goes on,
 * anything else keeps the message with the call-back. */
typedef S16 (*SsCbFn)(PostRec *pst, MsgBuf *mBuf);
/* A timer function, run on the owner's system-task thread. */
typedef S16 (*SsTmrFn)(void);

struct SysTskEnt;

/* One APP task. */
typedef struct AppTskEnt {
  U32 actvCnt;             /* activations; the system-task thread counts */
  MsgBuf *tickMsg;         /* a permanent task's tick once queued; kept after detach */
  U8 used;                 /* 1 registered, 0 free */
  Ent ent;                 /* SS_ENT_NONE when free */
  Inst inst;               /* SS_INST_NONE when free */
  S16 type;                /* SS_TSK_NONE, SS_TSK_NORMAL, SS_TSK_PERMANENT */
  U8 prio;                 /* band 0..3: demand-queue priorities 4*prio .. 4*prio+3 */
  SsTskInitFn initFn;
  SsActvFn actvFn;
  struct SysTskEnt *sTsk;  /* the system task it is attached to, or NULL */
  U8 nextFree;             /* next free entry while free */
  SsCbFn cbFn;             /* none for a new registration */
} AppTskEnt;

/* One system task. */
typedef struct SysTskEnt {
  HANDLE thread;           /* its thread; kept after the thread ends */
  /* Statistics, counted by the thread; read and reset by the management
   * task in two groups, the first five and the last two. */
  U32 passCnt;
  U32 emptyCnt;
  U32 tickCnt;
  U32 dataCnt;
  U32 tmrCnt;
  U32 emptyCnt2;
  U32 msgCnt;
  Ent ent;                 /* pair the thread is running, 255 none; under NS_STS_LOCK */
  Inst inst;
  SLockRec NS_STS_LOCK;    /* LOCK_CRITSEC: guards ent and inst */
  U8 used;                 /* 1 in use; the thread clears it when it ends */
  U8 termPend;             /* 1 once its end is decided */
  U8 id;                   /* its own number in sTskTbl */
  U32 prio;                /* 0..31, an index into ssdPrioMap */
  DQRec dq;
  U8 tskSlots[SS_MAX_TTSK_PER_STSK]; /* attached tTskTbl numbers, SS_TSK_NO_ENTRY free */
  U8 tskCnt;
  SLockRec entLock;        /* LOCK_MUTEX: the system task entry lock */
  U8 nextFree;             /* next free entry while free */
} SysTskEnt;

/* One timer. */
typedef struct TmrEnt {
  U8 used;                 /* 1 while it holds a timer */
  U8 idx;                  /* its own number in tmrTbl */
  Ent ent;                 /* owning APP task, 255 none */
  Inst inst;
  U32 ticks;               /* period in ticks */
  SsTmrFn tmrFn;
  MsgBuf *tmrMsg;          /* the prepared timer message */
  U8 nextFree;             /* next free entry */
} TmrEnt;

/* The tables and their guards. Storage lives in ss_task.cpp; start-up fills
 * the tables (ssTskInitTbls, ssTmrInitTbl) and creates the locks. */
extern U8 tTskIdx[SS_MAX_ENT][SS_MAX_INST];
extern AppTskEnt tTskTbl[SS_MAX_TTSKS];
extern U8 tTskCnt;
extern U8 tTskFree;
extern SSemRec tTskTblSem;     /* the tTask table Semaphore */
extern SysTskEnt sTskTbl[SS_MAX_STSKS];
extern U8 sTskCnt;
extern U8 sTskFree;
extern SLockRec sTskTblLock;   /* the system-task table lock, LOCK_MUTEX */
extern TmrEnt tmrTbl[SS_MAX_TMRS];
extern U8 tmrTblCnt;
extern U8 tmrTblFree;
extern SLockRec tmrTblLock;    /* the timer-table lock, LOCK_MUTEX */

/* Atomic, relaxed access to the fields that a dispatch reads without the
 * tTask table Semaphore. */
template <typename T>
inline T ssTskLoad(const T *field) {
  return __atomic_load_n(field, __ATOMIC_RELAXED);
}
template <typename T>
inline void ssTskStore(T *field, T value) {
  __atomic_store_n(field, value, __ATOMIC_RELAXED);
}

/* The longest a dispatch waits for another system task's entLock. */
#define SS_ENT_WAIT_MS 100

/* Taking a system task's entLock while holding sTskTblLock, for the
 * registry and the management task. ssTskTryEnt never blocks: SS_ENT_BUSY
 * means the caller lets the table lock go and calls ssTskAwaitEnt on the
 * lock's mutex, which waits for it with no lock held and keeps it in the
 * SsEntWait, so that the retry finds it free even while a permanent task
 * keeps its thread busy (the mutex is re-entrant: the next try holds it
 * once and drops the extra hold). ssTskAwaitEnt answers false, holding
 * nothing, once a dispatching caller has waited SS_ENT_WAIT_MS in all; the
 * caller then fails with its entry-lock report. A failed wait (the entry
 * went away) answers true and is for the retry's checks to find. */
typedef enum SsEntTry { SS_ENT_TAKEN, SS_ENT_BUSY, SS_ENT_FAILED } SsEntTry;
struct SsEntWait {
  HANDLE held = NULL;
  bool bounded = false; /* started while dispatching */
  DWORD start = 0;      /* GetTickCount() of the first wait */
  void drop() {
    if (held != NULL) {
      ReleaseMutex(held);
      held = NULL;
    }
  }
  ~SsEntWait() { drop(); }
};
/* *st is the lock's status on SS_ENT_FAILED. */
SsEntTry ssTskTryEnt(struct SysTskEnt *s, S16 *st, SsEntWait *w);
bool ssTskAwaitEnt(HANDLE h, SsEntWait *w);

/* Start-up's filling of the tables. ssTskInitTbls: every tTskIdx cell
 * SS_TSK_NO_ENTRY; each APP entry used 0, ent/inst 255, type 0, prio 0, no
 * functions, no sTsk, nextFree its number + 1; each system-task entry used
 * 0, termPend 0, prio 0, all slots SS_TSK_NO_ENTRY, tskCnt 0, nextFree its
 * number + 1; counts and heads 0. ssTmrInitTbl: each timer entry used 0,
 * idx 0, ent/inst 255, ticks 0, no function, nextFree its number + 1; count
 * and head 0. Neither touches a lock or the platform fields. */
void ssTskInitTbls(void);
void ssTmrInitTbl(void);

/* A pair the tables can hold. */
static inline bool ssTskPairValid(Ent ent, Inst inst) {
  return ent < SS_MAX_ENT && inst < SS_MAX_INST;
}

/* Registration. SAddActvTsk registers (or completes an SAddAppTsk entry),
 * creates a system task (priority 13, or 21 for a permanent task, whose
 * band becomes 3) and attaches the task to it; it prints its start-up trace
 * each time it gets the system-task table lock. */
S16 SAddActvTsk(Ent ent, Inst inst, S16 type, U8 prio, SsActvFn actvFn);
S16 SAddAppTsk(Ent ent, Inst inst, SsTskInitFn initFn);
S16 SAddTypedTsk(Ent ent, Inst inst, S16 type, U8 prio, SsTskInitFn initFn, SsActvFn actvFn);
S16 SRegCbTsk(Ent ent, Inst inst, SsCbFn cbFn);
/* Removes the pair's timers, then detaches and frees the entry: at once
 * when it is unattached or the call runs on its system task's thread,
 * otherwise through a detach message that its system task handles in turn. */
S16 SDelAppTsk(Ent ent, Inst inst);
/* SDelAppTsk, then ends the system task if no task is left on it. */
S16 SDelActvTsk(Ent ent, Inst inst);

/* System tasks. */
S16 SAddSysTsk(U8 prio, U8 *id);
/* Detaches every task (they stay registered) and queues the Term Event;
 * the thread frees the entry when it reaches it. */
S16 SDelSysTsk(U8 id);
S16 SBindTsk(Ent ent, Inst inst, U8 id);
S16 SUnbindTsk(Ent ent, Inst inst);

/* Queues mBuf for the destination task of pst at priority
 * prior + 4 x the task's band, or frees it. */
S16 SSendTsk(PostRec *pst, MsgBuf *mBuf);

/* NULL when T1 to T9 hold, else the text of the first that fails, or
 * "tables not locked" when a lock cannot be had. Reads the tables under
 * sTskTblLock and all units of tTskTblSem, taken in that order as every
 * writer takes them, and no entLock, so the caller must hold neither of
 * the two. Changes nothing: for tests and debugging. */
const char *ssTskCheck(void);

#endif /* SS_TASK_H */
