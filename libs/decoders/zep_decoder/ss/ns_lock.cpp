/* Lock records, counting semaphores and the reader/writer protocol, on the
 * platform's kernel mutexes, critical sections and semaphores.
 *
 * The record functions report in the platform form (entity 1, instance 255,
 * processor 0); the reader/writer operations in the portable form with the
 * calling site's file and line. Each function has a twin with its own
 * report codes; the pairs share one body.
 *
 * Implements all of ss/ss_lock.h, which has no portable half. */
#define SS_SRC_FILE "ns_task"

#include "ss/ss_lock.h"

#include <errno.h>

#include <map>
#include <memory>
#include <mutex>

namespace {

/* Semaphores are created with this maximum whatever their initial count. */
const LONG kSemMax = 65535;

/* Report codes of one family of the record functions. */
struct LockCodes {
  U32 initLockNull, lockNull, unlockNull, delLockNull;
  U32 initSemNull, initSemFail, delSemNull, delSemFail;
  U32 postSemNull, postSemFail, waitSemNull, waitSemFail;
};

constexpr LockCodes kCodes = {151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162};
constexpr LockCodes kCodes2 = {206, 207, 208, 209, 163, 164, 165, 166, 167, 168, 169, 170};

U32 recAddr(const void *rec) { return U32(uintptr_t(rec)); }

/* A record may be set up again while a thread of an earlier start still
 * reads it. So its handle is published last, with release, after the kind
 * and the reference; a reader loads the handle with acquire, then the
 * reference. A reference that does not match the handle read with it is not
 * used: the platform looks the handle up instead. */
HANDLE semHandle(const SSemRec *sem) { return __atomic_load_n(&sem->sem, __ATOMIC_ACQUIRE); }
W32SyncRef *semRef(const SSemRec *sem) { return __atomic_load_n(&sem->ref, __ATOMIC_RELAXED); }
U8 lockType(const SLockRec *lock) { return __atomic_load_n(&lock->type, __ATOMIC_RELAXED); }
HANDLE mutexHandle(const SLockRec *lock) { return __atomic_load_n(&lock->l.mutex, __ATOMIC_ACQUIRE); }

S16 initLock(SLockRec *lock, U8 type, U32 nullCode) {
  if (lock == nullptr) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, nullCode, 0, "Null pointer");
    return SS_FAILED;
  }
  __atomic_store_n(&lock->type, type, __ATOMIC_RELAXED);
  __atomic_store_n(&lock->ref, nullptr, __ATOMIC_RELAXED);
  switch (type) {
    case LOCK_MUTEX: {
      HANDLE h = CreateMutexA(nullptr, FALSE, nullptr);
      if (h == nullptr) {
        return SS_FAILED;
      }
      __atomic_store_n(&lock->ref, w32SyncRef(h), __ATOMIC_RELAXED);
      __atomic_store_n(&lock->l.mutex, h, __ATOMIC_RELEASE);
      return SS_OK;
    }
    case LOCK_CRITSEC:
      InitializeCriticalSection(&lock->l.cs);
      return SS_OK;
    default:
      return SS_FAILED;
  }
}

S16 lock(SLockRec *lock, U32 nullCode) {
  if (lock == nullptr) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, nullCode, 0, "Null pointer");
    return SS_FAILED;
  }
  switch (lockType(lock)) {
    case LOCK_MUTEX:
      return ssMutexTake(lock);
    case LOCK_CRITSEC:
      EnterCriticalSection(&lock->l.cs);
      return SS_OK;
    default:
      return SS_FAILED;
  }
}

S16 unlock(SLockRec *lock, U32 nullCode) {
  if (lock == nullptr) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, nullCode, 0, "Null pointer");
    return SS_FAILED;
  }
  switch (lockType(lock)) {
    case LOCK_MUTEX:
      return ssMutexGive(lock);
    case LOCK_CRITSEC:
      LeaveCriticalSection(&lock->l.cs);
      return SS_OK;
    default:
      return SS_FAILED;
  }
}

S16 delLock(SLockRec *lock, U32 nullCode) {
  if (lock == nullptr) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, nullCode, 0, "Null pointer");
    return SS_FAILED;
  }
  switch (lockType(lock)) {
    case LOCK_MUTEX:
      CloseHandle(mutexHandle(lock));
      return SS_OK;
    case LOCK_CRITSEC:
      DeleteCriticalSection(&lock->l.cs);
      return SS_OK;
    default:
      return SS_FAILED;
  }
}

S16 initSem(SSemRec *sem, U8 value, const LockCodes &c) {
  if (sem == nullptr) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, c.initSemNull, 0, "Null pointer");
    return SS_FAILED;
  }
  __atomic_store_n(&sem->ref, nullptr, __ATOMIC_RELAXED);
  HANDLE h = CreateSemaphoreA(nullptr, value, kSemMax, nullptr);
  if (h == nullptr) {
    SS_PLAT_ERR(ERRCLS_DEBUG, c.initSemFail, recAddr(sem), "Could not create the semaohore ");
    return SS_FAILED;
  }
  __atomic_store_n(&sem->ref, w32SyncRef(h), __ATOMIC_RELAXED);
  __atomic_store_n(&sem->sem, h, __ATOMIC_RELEASE);
  return SS_OK;
}

S16 delSem(SSemRec *sem, const LockCodes &c) {
  if (sem == nullptr) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, c.delSemNull, 0, "Null pointer");
    return SS_FAILED;
  }
  if (!CloseHandle(semHandle(sem))) {
    SS_PLAT_ERR(ERRCLS_DEBUG, c.delSemFail, recAddr(sem), "Could not destroy semaphore");
    return SS_FAILED;
  }
  return SS_OK;
}

/* The reports of a failed post and a failed wait of `sem`. */
SS_COLD S16 postFailed(SSemRec *sem, const LockCodes &c) {
  SS_PLAT_ERR(ERRCLS_DEBUG, c.postSemFail, recAddr(sem), "Could not post the semaohore ");
  return SS_FAILED;
}

SS_COLD S16 waitFailed(SSemRec *sem, const LockCodes &c) {
  SS_PLAT_ERR(ERRCLS_DEBUG, c.waitSemFail, recAddr(sem), "Could not decrement the semaphore ");
  return SS_FAILED;
}

S16 postSem(SSemRec *sem, const LockCodes &c) {
  if (sem == nullptr) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, c.postSemNull, 0, "Null pointer");
    return SS_FAILED;
  }
  HANDLE h = semHandle(sem);
  if (!w32ReleaseSemaphoreRef(semRef(sem), h, 1, nullptr)) {
    return postFailed(sem, c);
  }
  return SS_OK;
}

/* `waitErr` receives errno as the wait itself left it, read before the
 * report, whose printing may change errno. */
S16 waitSem(SSemRec *sem, const LockCodes &c, int *waitErr) {
  if (waitErr) {
    *waitErr = 0;
  }
  if (sem == nullptr) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, c.waitSemNull, 0, "Null pointer");
    return SS_FAILED;
  }
  HANDLE h = semHandle(sem);
  W32SyncRef *ref = semRef(sem);
  /* One look-up of the thread's errno for both accesses. */
  int *const errp = &errno;
  *errp = 0;
  DWORD r = w32WaitRef(ref, h, INFINITE);
  if (r != WAIT_OBJECT_0) {
    if (waitErr) {
      *waitErr = *errp;
    }
    return waitFailed(sem, c);
  }
  return SS_OK;
}

/* Writers collect their units one at a time; two collecting at once could
 * each hold part of them and wait for each other for ever. So each
 * semaphore has a collection lock, held only while collecting, never while
 * the writer works or gives the units back. One lock per semaphore (not one
 * for all) lets a writer of one table collect another table's units while a
 * second writer waits for the first table. Handles are never reused, so the
 * handle names the semaphore; the few entries are kept for the process. */
std::mutex &collectLockOf(HANDLE sem) {
  static std::mutex tableLock;
  static auto *locks = new std::map<HANDLE, std::unique_ptr<std::mutex>>;
  std::lock_guard<std::mutex> lk(tableLock);
  std::unique_ptr<std::mutex> &m = (*locks)[sem];
  if (!m) {
    m.reset(new std::mutex);
  }
  return *m;
}

} // namespace

S16 SInitLock(SLockRec *l, U8 type) { return initLock(l, type, kCodes.initLockNull); }
S16 SLock(SLockRec *l) { return lock(l, kCodes.lockNull); }
S16 SUnlock(SLockRec *l) { return unlock(l, kCodes.unlockNull); }
S16 SDelLock(SLockRec *l) { return delLock(l, kCodes.delLockNull); }
S16 SInitSem(SSemRec *s, U8 value) { return initSem(s, value, kCodes); }
S16 SDelSem(SSemRec *s) { return delSem(s, kCodes); }
S16 SPostSem(SSemRec *s) { return postSem(s, kCodes); }
S16 SWaitSem(SSemRec *s) { return waitSem(s, kCodes, nullptr); }

S16 SInitLock2(SLockRec *l, U8 type) { return initLock(l, type, kCodes2.initLockNull); }
S16 SLock2(SLockRec *l) { return lock(l, kCodes2.lockNull); }
S16 SUnlock2(SLockRec *l) { return unlock(l, kCodes2.unlockNull); }
S16 SDelLock2(SLockRec *l) { return delLock(l, kCodes2.delLockNull); }
S16 SInitSem2(SSemRec *s, U8 value) { return initSem(s, value, kCodes2); }
S16 SDelSem2(SSemRec *s) { return delSem(s, kCodes2); }
S16 SPostSem2(SSemRec *s) { return postSem(s, kCodes2); }
S16 SWaitSem2(SSemRec *s) { return waitSem(s, kCodes2, nullptr); }

S16 ssLockWaitFailed(W32SyncRef *ref, HANDLE h, DWORD r) {
  if (r == WAIT_ABANDONED) {
    /* The wait made us the owner. A caller told SS_FAILED never unlocks, so
     * give the mutex back or every other thread would block on it for ever. */
    w32ReleaseMutexRef(ref, h);
  }
  return SS_FAILED;
}

/* The first wait is ssSemLockSharedIn's, which returns at once when it
 * succeeds; a failure goes on in ssSemLockSharedFailed. */
S16 ssSemLockShared(SSemRec *sem) {
  if (sem == nullptr) {
    return waitSem(sem, kCodes, nullptr);
  }
  return ssSemLockSharedIn(sem);
}

S16 ssSemLockSharedFailed(SSemRec *sem, int err) {
  S16 ret = waitFailed(sem, kCodes);
  while (ret != SS_OK && err == EINTR) {
    ret = waitSem(sem, kCodes, &err);
  }
  return ret;
}

S16 ssSemPostFailed(SSemRec *sem) { return postFailed(sem, kCodes); }

S16 ssSemUnlockShared(SSemRec *sem) { return postSem(sem, kCodes); }

S16 ssSemLockAllAt(SSemRec *sem, const Txt *file, S32 line) {
  std::unique_lock<std::mutex> lk;
  if (sem != nullptr) {
    lk = std::unique_lock<std::mutex>(collectLockOf(semHandle(sem)));
  }
  int taken = 0;
  while (taken < SS_RW_SEM_UNITS) {
    if (ssSemLockShared(sem) != SS_OK) {
      SReportErr(1, 0, SFndProcId(), file, line, ERRCLS_DEBUG, 0, 0, "Could not lock the Semaphore");
      for (; taken > 0; taken--) {
        if (SPostSem(sem) != SS_OK) {
          SReportErr(1, 0, SFndProcId(), file, line, ERRCLS_DEBUG, 0, 0,
                     "Could not unlock the Semaphore");
        }
      }
      return SS_FAILED;
    }
    taken++;
  }
  return SS_OK;
}

S16 ssSemUnlockAllAt(SSemRec *sem, const Txt *file, S32 line) {
  for (int i = 0; i < SS_RW_SEM_UNITS; i++) {
    if (SPostSem(sem) != SS_OK) {
      SReportErr(1, 0, SFndProcId(), file, line, ERRCLS_DEBUG, 0, 0,
                 "Could not unlock the Semaphore");
      return SS_FAILED;
    }
  }
  return SS_OK;
}
