/* Thread layer: a small interface in the manner of POSIX threads over the
 * platform's threads, kernel mutexes and semaphores.
 *
 * Only the timer handler thread is created through it; the system-task
 * threads read ssdPrioMap directly. The rest is offered to the services
 * layer. Every function reports in the platform form (entity 1, instance
 * 255, processor 0, source "ns_task") and returns one of the SSP_* results
 * below, which are the layer's own numbers, not the host's errno values.
 * Pointer arguments are checked first: a NULL one is reported
 * (ERRCLS_INT_PAR, "Null pointer") and refused.
 *
 * Ownership: attribute objects come from region 0 and are reached through a
 * holder, a pointer cell the caller owns; an empty holder counts as NULL.
 * The destroy functions return the object and clear the holder. Thread
 * records, mutexes, conditions and semaphores are the caller's storage.
 *
 * Locking: the layer keeps no shared state but ssdPrioMap, written only at
 * start-up. A condition's waiters count is guarded by the caller's mutex:
 * waits change it only while holding that mutex, and signal and broadcast
 * are expected to be called under it too. */
#ifndef NS_THREAD_H
#define NS_THREAD_H

#include "ss/ss_types.h"
#include "w32/w32.h"

/* Results. */
#define SSP_OK 0
#define SSP_EFAIL 1        /* a creation or priority step, or a wait's unlock/relock, failed;
                              or an init function got a NULL record */
#define SSP_ESRCH 3        /* no thread record */
#define SSP_EAGAIN 11      /* the thread was not created */
#define SSP_ENOMEM 12      /* no memory for an attribute object */
#define SSP_EFAULT 14      /* a mutex or condition operation failed */
#define SSP_EINVAL 22      /* an invalid argument */
#define SSP_EDEADLK 36     /* a thread tried to join itself */
#define SSP_ENOTSUP 129    /* a value the layer does not support */
#define SSP_ETIMEDOUT 137  /* a timed wait ran out of time */
#define SSP_ESEM (-1)      /* a semaphore operation failed */

/* Attribute values the layer accepts. */
#define SSP_SCOPE_SYSTEM 1
#define SSP_CREATE_JOINABLE 0
#define SSP_CREATE_DETACHED 64
#define SSP_SCHED_OTHER 0
#define SSP_INHERIT_EXPLICIT 0
#define SSP_DEFAULT_PRIO 13
#define SSP_POLICY_INVALID 255
#define SSP_PRIOS 32       /* layer priorities 0..31 */

/* Layer priority -> platform thread priority; filled by ssdInitPrioMap at
 * every start. */
extern S8 ssdPrioMap[SSP_PRIOS];
void ssdInitPrioMap(void);

/* A thread attribute object: bookkeeping only, creation applies none of it;
 * sspthreadSetPrio keeps prio up to date. */
typedef struct SspThreadAttr {
  S32 scope;        /* 1 */
  S32 detachState;  /* 0 joinable or 64 detached */
  S32 policy;       /* 0 */
  S32 prio;         /* a layer priority, 0 or more */
  S32 inherit;      /* 0 */
} SspThreadAttr;
static_assert(sizeof(SspThreadAttr) == 20, "five 32-bit fields");

/* A thread record, filled by sspthreadCreate. */
typedef struct SspThread {
  HANDLE handle;         /* the platform thread */
  SspThreadAttr **attr;  /* holder of its attribute object */
} SspThread;

typedef HANDLE SspMutex;   /* a kernel mutex: owned, recursive */
typedef HANDLE SspSem;     /* a kernel counting semaphore, maximum 65535 */
typedef U8 *SspMutexAttr;  /* holder of a one-octet object that holds nothing */
typedef U8 *SspCondAttr;

typedef struct SspCond {
  HANDLE sem;  /* counting semaphore, 0 at first, maximum 65535 */
  U8 waiters;  /* threads in a wait; under the caller's mutex */
} SspCond;

/* A relative time for sspCondTimedWait. */
typedef struct SspTimespec {
  S32 sec;
  S32 nsec;
} SspTimespec;

/* Thread attributes. Setup allocates into an empty holder (or reuses the
 * object in a full one) and sets the defaults; on failure the holder is
 * left empty. */
S32 sspthreadAttrSetup(SspThreadAttr **attr);
S32 sspthreadAttrDestroy(SspThreadAttr **attr);
S32 sspthreadAttrSetDetach(SspThreadAttr **attr, S32 detachState);
S32 sspthreadAttrGetDetach(SspThreadAttr **attr, S32 *detachState);
S32 sspthreadAttrSetScope(SspThreadAttr **attr, S32 scope);
S32 sspthreadAttrGetScope(SspThreadAttr **attr, S32 *scope);
S32 sspthreadAttrSetInherit(SspThreadAttr **attr, S32 inherit);
S32 sspthreadAttrGetInherit(SspThreadAttr **attr, S32 *inherit);
S32 sspthreadAttrSetPolicy(SspThreadAttr **attr, S32 policy);
S32 sspthreadAttrGetPolicy(SspThreadAttr **attr, S32 *policy);
S32 sspthreadAttrSetParam(SspThreadAttr **attr, const S32 *prio);
S32 sspthreadAttrGetParam(SspThreadAttr **attr, S32 *prio);

/* Starts start(arg) at once. With attr NULL a holder and a default object
 * are made from region 0 and kept for the life of the process (freed again
 * if creation fails). */
S32 sspthreadCreate(SspThread *tid, SspThreadAttr **attr, LPTHREAD_START_ROUTINE start, void *arg);
S32 sspthreadEqual(const SspThread *t1, const SspThread *t2);
[[noreturn]] void sspthreadExit(const U32 *exitCode);
/* Waits without limit; stores the exit code through *exitCode when a cell is
 * given. A thread joining itself gets SSP_EDEADLK. */
S32 sspthreadJoin(SspThread *tid, U32 **exitCode);
HANDLE sspthreadSelf(void);
S32 sspthreadGetPrio(SspThread *tid, const S32 *policy, S32 *prio);
/* prio 0..31; policy 255 is refused, 1 and 2 are unsupported. */
S32 sspthreadSetPrio(SspThread *tid, S32 policy, const S32 *prio);
S32 sspthreadYield(void);

S32 sspMutexAttrInit(SspMutexAttr *attr);
S32 sspMutexAttrDestroy(SspMutexAttr *attr);
S32 sspMutexInit(SspMutex *mutex);
/* SSP_OK only when the caller holds the mutex afterwards. */
S32 sspMutexLock(SspMutex *mutex);
S32 sspMutexUnlock(SspMutex *mutex);
S32 sspMutexDestroy(SspMutex *mutex);

S32 sspCondAttrInit(SspCondAttr *attr);
S32 sspCondAttrDestroy(SspCondAttr *attr);
S32 sspCondInit(SspCond *cond);
S32 sspCondDestroy(SspCond *cond);
S32 sspCondSignal(SspCond *cond);
S32 sspCondBroadcast(SspCond *cond);
/* The caller holds mutex; it holds it again on SSP_OK and SSP_ETIMEDOUT. */
S32 sspCondWait(SspCond *cond, SspMutex *mutex);
S32 sspCondTimedWait(SspCond *cond, SspMutex *mutex, const SspTimespec *time);

/* pshared is ignored. */
S32 sspSemInit(SspSem *sem, S32 pshared, U32 value);
S32 sspSemDestroy(SspSem *sem);
S32 sspSemPost(SspSem *sem);
S32 sspSemTryWait(SspSem *sem);
S32 sspSemWait(SspSem *sem);

#endif /* NS_THREAD_H */
