/* Timer thread: one thread waits on every running timer at once, together
 * with a change event, and posts each expiry's timer message (kind
 * SS_M_TIMER) to the demand queue of the system task that runs the timer's
 * owner; that system task then calls the timer function.
 *
 * Wait table, guarded by nsTmrLock (LOCK_MUTEX, created by start-up with
 * nsTmrCount 0):
 *  - nsTmrHandles[0] is the change event, slots 1 .. nsTmrCount - 1 hold
 *    waitable timers, packed from slot 1 (after the thread's next wake-up on
 *    the change event);
 *  - nsTmrSlots[i] is the TmrEnt of slot i's timer, NULL for slot 0 and for
 *    a removed timer; nsTmrDelFlags[i] is 1 once that timer has been removed
 *    and still has to be cancelled and closed;
 *  - only the timer thread closes handles and moves slots; ssdTmrAdd only
 *    appends, ssdTmrDel only flags.
 *
 * A timer's prepared message (TmrEnt.tmrMsg) is made once by ssdTmrAdd and
 * reused for every expiry. Its tmrPosted and tmrFree octets and the timer's
 * tmrMsg are read and written under nsTmrLock only:
 *  - tmrPosted 1 while the prepared message is on a demand queue (or on its
 *    way there); an expiry meanwhile posts a one-off copy with tmrFree 1;
 *  - tmrFree 1 means whoever is done with the message frees it: set on
 *    every copy, and by ssdTmrDel on a prepared message that is posted
 *    (the timer then no longer names it);
 *  - a timer message with tmrFree 0 is still named by its timer and is
 *    never freed by anyone but ssdTmrDel.
 * ssdTmrMsgDone applies these rules for whoever finishes with a timer
 * message: the dispatching system task, the timer thread when a post fails,
 * a system task that ends with timer messages still queued.
 *
 * An expiry's message is claimed under nsTmrLock and posted after the lock
 * is let go; a timer removed in between (SDelAppTsk removes the timers,
 * then the task) leaves no owner to post to. Whether the timer was
 * removed in that window or is still in place with its owner gone
 * (deregistered, or attached to no system task), the message is finished
 * (ssdTmrMsgDone: a removed timer's is freed, a prepared one stays its
 * timer's) and the thread goes on waiting, so every other timer of the
 * process keeps firing. The thread ends only on a failure of a lock, a
 * platform call, an allocation or a demand queue.
 *
 * Lock order: the timer-table lock (tmrTblLock) before nsTmrLock; the timer
 * thread never holds nsTmrLock with the tTask table Semaphore.
 *
 * Reports are made in the platform form (entity 1, instance 255, processor
 * 0, source "ns_timer"), class ERRCLS_DEBUG unless noted. */
#ifndef NS_TIMER_H
#define NS_TIMER_H

#include "ss/ns_thread.h"
#include "ss/ss_lock.h"
#include "ss/ss_msg.h"
#include "ss/ss_task.h"
#include "ss/ss_types.h"
#include "w32/w32.h"

#define SS_TICKS_SEC 100       /* ticks per second: one tick is 10 ms */
#define NS_TMR_MAX_TICKS 21474 /* ticks x 100000 (100-ns units) fits in 32 bits */
#define NS_TMR_WAIT_SLOTS 21   /* the change event and at most 20 timers */
#define NS_TMR_THREAD_PRIO 10  /* thread-layer priority: normal */

extern SLockRec nsTmrLock;
extern HANDLE nsTmrHandles[NS_TMR_WAIT_SLOTS];
extern U32 nsTmrCount; /* slots in use, slot 0 included */
extern U8 nsTmrDelFlags[NS_TMR_WAIT_SLOTS];
extern TmrEnt *nsTmrSlots[NS_TMR_WAIT_SLOTS];
extern SspThread nsTmrThread; /* the timer handler thread, once started */

/* Start-up's reset of the wait table: nsTmrCount 0. When an earlier
 * start's timer thread may still use the table, it is taken from that
 * thread under the existing nsTmrLock (slot 0 emptied), and the lock is
 * kept rather than made anew: SS_OK. SS_FAILED when no timer thread was
 * ever started (or the lock cannot be taken): start-up makes the lock. */
S16 ssdTmrReset(void);

/* Creates the change event and starts the timer thread. Needs nsTmrLock
 * and nsTmrCount 0. A thread already started stays running when a later
 * step fails. */
S16 ssdTmrInit(void);

/* The timer thread's entry; its argument is the change event that
 * ssdTmrInit made for it. Returns (ending the thread) only on a failure
 * other than a failed or unexpected wait. Once a later start has set the
 * wait table up for a new thread (slot 0 no longer its change event), it
 * leaves the table alone and waits on its own event for good. */
DWORD WINAPI nsTimerHandler(LPVOID arg);

/* Turns a timer entry with idx, ent, inst, ticks and tmrFn filled into a
 * running waitable timer: first expiry after ticks x 10 ms, then every
 * ticks x 10 ms. Refuses (ERRCLS_INT_PAR) an owner pair that is not valid
 * and a period above NS_TMR_MAX_TICKS, before anything is made. A failure
 * after the prepared message was made leaves it in tmrMsg. */
S16 ssdTmrAdd(TmrEnt *tmr);

/* Removes a timer from the wait set (the thread cancels and closes it at its
 * next wake-up) and gives up its prepared message: freed now, or by its
 * system task if it is queued. tmrMsg is NULL afterwards. */
S16 ssdTmrDel(TmrEnt *tmr);

/* Does nothing: the timer thread is never stopped. */
void ssdTmrStop(void);

/* Tests only, armed like the platform's fault switch: the timer thread
 * calls `fn` on each expiry after it has claimed the message to post and
 * let nsTmrLock go, and before it posts (the window in which the timer and
 * its owner can be removed). NULL, the default, disarms it. */
typedef void (*NsTmrDelayFn)(void);
void nsTmrDelayArm(NsTmrDelayFn fn);

/* Finishes with a timer message that has been handled or will not be:
 * frees it when tmrFree is 1, otherwise marks it not posted (tmrPosted 0)
 * and leaves it to its timer. */
void ssdTmrMsgDone(MsgBuf *mBuf);

#endif /* NS_TIMER_H */
