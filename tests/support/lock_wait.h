/* Lock state seen from other threads: whether a lock is free now, and
 * whether a call waits for a lock that another thread holds. */
#ifndef TESTS_SUPPORT_LOCK_WAIT_H
#define TESTS_SUPPORT_LOCK_WAIT_H

#include <atomic>
#include <functional>
#include <thread>

#include "ss/ss_lock.h"
#include "w32/w32.h"

/* Whether another thread could take the lock (LOCK_MUTEX) now. */
inline bool lockFree(SLockRec *l) {
  bool ok = false;
  std::thread([&] {
    if (WaitForSingleObject(l->l.mutex, 0) == WAIT_OBJECT_0) {
      ok = true;
      ReleaseMutex(l->l.mutex);
    }
  }).join();
  return ok;
}

/* true when call did not end within ms while the lock was held, and ended
 * once it was released. */
inline bool waitsWhileHeld(SLockRec *lock, const std::function<void()> &call, DWORD ms = 50) {
  std::atomic<bool> held{false}, release{false}, done{false};
  std::thread holder([&] {
    SLock(lock);
    held = true;
    while (!release) Sleep(1);
    SUnlock(lock);
  });
  while (!held) Sleep(1);
  std::thread caller([&] {
    call();
    done = true;
  });
  Sleep(ms);
  bool waited = !done.load();
  release = true;
  holder.join();
  caller.join();
  return waited && done.load();
}

#endif /* TESTS_SUPPORT_LOCK_WAIT_H */
