/* Lock records, counting semaphores and the reader/writer protocol.
 *
 * An SLockRec is a recursive lock owned by the thread that takes it: a kernel
 * mutex (LOCK_MUTEX) or a critical section (LOCK_CRITSEC). An SSemRec is a
 * counting semaphore whose units any thread may post. Both are embedded by
 * value in the record that owns them; nothing here allocates.
 *
 * A semaphore created with SS_RW_SEM_UNITS units serves as a reader/writer
 * lock: a reader takes one unit, a writer all of them. Writers collect their
 * units one at a time, serialised among themselves so that two writers never
 * hold part of the units each; readers arriving meanwhile still get the free
 * units, and the writer waits for them to come back.
 *
 * Every function returns SS_OK or SS_FAILED. A NULL record is reported
 * (ERRCLS_INT_PAR, "Null pointer"); the lock functions fail silently on a
 * platform failure or a kind other than LOCK_MUTEX and LOCK_CRITSEC, while
 * the semaphore functions report their platform failures.
 *
 * A record may be set up again while a thread of an earlier start still
 * reads it. Its kind, handle and reference are therefore written and read
 * atomically, and the handle is written last, with release: a reader that
 * loads the handle with acquire, then the reference, sees the reference
 * published with that handle or a later one, which it does not use.
 *
 * All of it is platform code, in ns_lock.cpp, but for the inline forms at
 * the end, which the hot paths call. */
#ifndef SS_LOCK_H
#define SS_LOCK_H

#include <errno.h>

#include "ss/ss_gen.h"
#include "ss/ss_types.h"
#include "w32/w32.h"

#define LOCK_MUTEX 1
#define LOCK_CRITSEC 3

#define SS_RW_SEM_UNITS 20

typedef struct SLockRec {
  /* The platform object: a critical section, or for LOCK_MUTEX the mutex
   * handle in its first word. Valid only after SInitLock succeeded and until
   * SDelLock. */
  union {
    CRITICAL_SECTION cs;
    HANDLE mutex;
  } l;
  U8 type; /* stored by SInitLock as given, valid or not */
  /* LOCK_MUTEX: the mutex's object, looked up once by SInitLock so that a
   * take or give skips the handle table; NULL otherwise. Used only while it
   * is the object of `l.mutex`. */
  W32SyncRef *ref;
} SLockRec;

typedef struct SSemRec {
  HANDLE sem;      /* counting semaphore, maximum 65535 */
  W32SyncRef *ref; /* its object, as SLockRec's */
} SSemRec;

static_assert(offsetof(SLockRec, l) == 0, "the platform object comes first");

/* Stores `type`, then creates the platform object and publishes its
 * handle. */
S16 SInitLock(SLockRec *lock, U8 type);
/* Takes the lock, waiting without limit. A mutex whose owner ended while
 * holding it is released again and the call fails, so that the lock is
 * never left held by a caller that believes it failed. */
S16 SLock(SLockRec *lock);
/* SS_OK for a mutex whatever the release answered. */
S16 SUnlock(SLockRec *lock);
/* Destroys the platform object; the record keeps its contents. */
S16 SDelLock(SLockRec *lock);

S16 SInitSem(SSemRec *sem, U8 value);
S16 SDelSem(SSemRec *sem);
S16 SPostSem(SSemRec *sem);
S16 SWaitSem(SSemRec *sem);

/* The same operations with their own report codes; nothing calls them. */
S16 SInitLock2(SLockRec *lock, U8 type);
S16 SLock2(SLockRec *lock);
S16 SUnlock2(SLockRec *lock);
S16 SDelLock2(SLockRec *lock);
S16 SInitSem2(SSemRec *sem, U8 value);
S16 SDelSem2(SSemRec *sem);
S16 SPostSem2(SSemRec *sem);
S16 SWaitSem2(SSemRec *sem);

/* Reader side: one unit. A failed wait has been reported by the wait itself;
 * the caller reports its own failure text. */
S16 ssSemLockShared(SSemRec *sem);
S16 ssSemUnlockShared(SSemRec *sem);

/* Writer side: all SS_RW_SEM_UNITS units. On failure every unit taken is
 * posted back. Their reports carry the calling site's file and line, so they
 * are used through the macros below from a source that defines
 * SS_SRC_FILE. */
S16 ssSemLockAllAt(SSemRec *sem, const Txt *file, S32 line);
S16 ssSemUnlockAllAt(SSemRec *sem, const Txt *file, S32 line);
#define ssSemLockAll(sem) ssSemLockAllAt((sem), SS_SRC_FILE, __LINE__)
#define ssSemUnlockAll(sem) ssSemUnlockAllAt((sem), SS_SRC_FILE, __LINE__)

/* ---- Inline forms for the hot paths ---------------------------------------
 * ssLockIn, ssUnlockIn, ssSemLockSharedIn and ssSemUnlockSharedIn are
 * SLock, SUnlock, ssSemLockShared and ssSemUnlockShared, same calls, same
 * results, same reports: a taken or given mutex or unit is the platform call
 * and a few instructions; any other case goes on out of line. */

/* The rest of a mutex take once the wait answered `r`, not WAIT_OBJECT_0.
 * Not marked cold: the callers go on with their work whatever the take
 * answered, and a cold mark would move that work out of the hot path. */
S16 ssLockWaitFailed(W32SyncRef *ref, HANDLE h, DWORD r);
/* The rest of ssSemLockShared once its first wait failed, errno then `err`:
 * the report, then the retries while a wait fails with EINTR. */
SS_COLD S16 ssSemLockSharedFailed(SSemRec *sem, int err);
/* The report of a failed post of `sem`; SS_FAILED. */
SS_COLD S16 ssSemPostFailed(SSemRec *sem);

/* SLock's and SUnlock's work on a LOCK_MUTEX record. */
static SS_HOT_INLINE S16 ssMutexTake(SLockRec *lock) {
  HANDLE h = __atomic_load_n(&lock->l.mutex, __ATOMIC_ACQUIRE);
  W32SyncRef *ref = __atomic_load_n(&lock->ref, __ATOMIC_RELAXED);
  DWORD r = w32WaitRef(ref, h, INFINITE);
  if (SS_LIKELY(r == WAIT_OBJECT_0)) return SS_OK;
  return ssLockWaitFailed(ref, h, r);
}

static SS_HOT_INLINE S16 ssMutexGive(SLockRec *lock) {
  /* callers are told SS_OK regardless */
  HANDLE h = __atomic_load_n(&lock->l.mutex, __ATOMIC_ACQUIRE);
  w32ReleaseMutexRef(__atomic_load_n(&lock->ref, __ATOMIC_RELAXED), h);
  return SS_OK;
}

/* A lock as ssLockHoldIn took it, for the ssUnlockHeldIn that gives it back:
 * for a mutex the object and handle that the take waited on, so that the
 * give releases that same object without reading the record again. */
typedef struct SsLockHeld {
  W32SyncRef *ref;
  HANDLE h;
  bool mutex; /* taken as a LOCK_MUTEX record; else through SLock */
} SsLockHeld;

/* ssLockIn and ssUnlockIn for a take and a give in one function. */
static SS_HOT_INLINE S16 ssLockHoldIn(SLockRec *lock, SsLockHeld *held) {
  /* The expectation on the test itself, not on a flag set from it, keeps
   * the mutex's take in line with the caller's work. */
  if (SS_LIKELY(lock != NULL && __atomic_load_n(&lock->type, __ATOMIC_RELAXED) == LOCK_MUTEX)) {
    held->mutex = true;
    HANDLE h = __atomic_load_n(&lock->l.mutex, __ATOMIC_ACQUIRE);
    W32SyncRef *ref = __atomic_load_n(&lock->ref, __ATOMIC_RELAXED);
    held->h = h;
    held->ref = ref;
    DWORD r = w32WaitRef(ref, h, INFINITE);
    if (SS_UNLIKELY(r != WAIT_OBJECT_0)) return ssLockWaitFailed(ref, h, r);
    return SS_OK;
  }
  held->mutex = false;
  return SLock(lock);
}

static SS_HOT_INLINE S16 ssUnlockHeldIn(SLockRec *lock, const SsLockHeld *held) {
  if (SS_LIKELY(held->mutex)) {
    w32ReleaseMutexRef(held->ref, held->h);
    return SS_OK;
  }
  return SUnlock(lock);
}

static SS_HOT_INLINE S16 ssLockIn(SLockRec *lock) {
  if (SS_LIKELY(lock != NULL && __atomic_load_n(&lock->type, __ATOMIC_RELAXED) == LOCK_MUTEX))
    return ssMutexTake(lock);
  return SLock(lock);
}

static SS_HOT_INLINE S16 ssUnlockIn(SLockRec *lock) {
  if (SS_LIKELY(lock != NULL && __atomic_load_n(&lock->type, __ATOMIC_RELAXED) == LOCK_MUTEX))
    return ssMutexGive(lock);
  return SUnlock(lock);
}

static SS_HOT_INLINE S16 ssSemLockSharedIn(SSemRec *sem) {
  if (SS_UNLIKELY(sem == NULL)) return ssSemLockShared(sem);
  /* A failure is told from an interrupted wait by errno as the wait left it. */
  int *const errp = &errno;
  *errp = 0;
  HANDLE h = __atomic_load_n(&sem->sem, __ATOMIC_ACQUIRE);
  W32SyncRef *ref = __atomic_load_n(&sem->ref, __ATOMIC_RELAXED);
  if (SS_LIKELY(w32WaitRef(ref, h, INFINITE) == WAIT_OBJECT_0)) return SS_OK;
  return ssSemLockSharedFailed(sem, *errp);
}

static SS_HOT_INLINE S16 ssSemUnlockSharedIn(SSemRec *sem) {
  if (SS_UNLIKELY(sem == NULL)) return ssSemUnlockShared(sem);
  HANDLE h = __atomic_load_n(&sem->sem, __ATOMIC_ACQUIRE);
  if (SS_LIKELY(w32ReleaseSemaphoreRef(__atomic_load_n(&sem->ref, __ATOMIC_RELAXED), h, 1, NULL)))
    return SS_OK;
  return ssSemPostFailed(sem);
}

#endif /* SS_LOCK_H */
