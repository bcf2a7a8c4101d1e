/* System-task threads: the platform side of system tasks. Each system task
 * is one thread that takes messages from its demand queue, most urgent
 * first, and dispatches them by message kind while it holds its system task
 * entry lock (entLock):
 *
 *  SS_M_DATA      the destination task's activation function gets a copy of
 *                 the post record and the message, which it then owns;
 *  SS_M_TIMER     the timer's function runs; the message goes back to its
 *                 timer or is freed (ssdTmrMsgDone);
 *  SS_M_TERM      the thread frees what is still queued (prepared timer
 *                 messages excepted: they stay their timers'), destroys its
 *                 queue and entry lock, gives the entry back and ends;
 *  SS_M_PERMTICK  a permanent task is activated without a message, the tick
 *                 goes to the back of its priority and the thread yields;
 *  SS_M_DETACH    the task is detached and its entry freed (ssdAppDetach).
 * A message that cannot be delivered is freed; the thread reports nothing.
 *
 * Statistics of a system task (the thread counts, the management task reads
 * and resets them under entLock): passCnt each pass that took a message or
 * whose dequeue failed other than with SS_NODATA; emptyCnt and emptyCnt2
 * each SS_NODATA dequeue; msgCnt each message taken; dataCnt each data
 * message delivered; tickCnt each activation by a tick; tmrCnt each timer
 * function called.
 *
 * Locks, as the registry orders them (ss/ss_task.h): a dispatch holds
 * entLock and reads the APP tables without the tTask table Semaphore; the
 * detach dispatch takes the system-task table lock and then all units of
 * the semaphore under entLock (registry calls from other threads only try
 * entLock while they hold the table lock, so the two cannot wait for each
 * other); the timer dispatch takes the timer-table lock, then nsTmrLock,
 * one after the other.
 *
 * Reports are made in the platform form (entity 1, instance 255, processor
 * 0, source "ns_task"), class ERRCLS_DEBUG. */
#ifndef NS_SYSTSK_H
#define NS_SYSTSK_H

#include "ss/ss_task.h"
#include "ss/ss_types.h"
#include "w32/w32.h"

/* Start-up, before any system task exists: activation counts 0, each
 * system-task entry's thread and counters 0, ent/inst 255 and its
 * NS_STS_LOCK set up. Stops at the first lock that cannot be set up. */
S16 ssdTskInit(void);

/* Starts the entry's thread at ssdPrioMap[prio]. Called with the
 * system-task table lock held and prio, dq and entLock set up. SS_FAILED,
 * without a report, only when no thread is made; a thread whose priority
 * cannot be set is reported and runs on at its default priority (SS_OK). */
S16 ssdSysTskCreate(SysTskEnt *sTsk);

/* The thread's entry (argument: the start record ssdSysTskCreate made,
 * which it frees): passes for ever, until a Term Event ends the thread. It
 * waits on the queue semaphore it was started with; once a later start has
 * set the entry's queue up anew, it leaves the entry alone and idles. */
DWORD WINAPI ssdSysTskMain(LPVOID arg);
/* One pass on the entry's current queue: blocks until a message is queued,
 * then dispatches it. */
void ssdSysTskStep(SysTskEnt *sTsk);

/* The system task whose message the calling thread is dispatching (its
 * entLock held), or NULL on any other thread and between dispatches. */
SysTskEnt *ssdTskDispatching(void);

/* Queues the Term Event at priority SS_TERM_EVENT_PRIOR: what is more
 * urgent, or of that priority and queued before it, is dispatched first. */
S16 ssdSysTskDestroy(SysTskEnt *sTsk);

/* For a permanent task just attached: queues its first tick (prior 3 in its
 * band) and keeps it in tickMsg. Nothing for another type. */
S16 ssdBindTsk(AppTskEnt *tTsk);
/* Nothing to undo on this platform; SS_OK. */
S16 ssdUnbindTsk(AppTskEnt *tTsk);

/* Detaches the task at tTskTbl[idx] from its system task (if any), clears
 * its index cell and gives the entry back to the free list; actvCnt, prio
 * and tickMsg stay. Takes the system-task table lock, then all units of the
 * tTask table Semaphore. SS_FAILED, with nothing changed, when the entry is
 * no longer the registered task at idx (removed meanwhile). */
S16 ssdAppDetach(AppTskEnt *tTsk, U8 idx);

/* Does nothing: system-task threads are never stopped. */
void ssdTskStop(void);

#endif /* NS_SYSTSK_H */
