/* Shared between the stand-in's sources: the fault switch and last error. */
#ifndef ZEP_W32_INT_H
#define ZEP_W32_INT_H

#include "w32/w32.h"

#include <atomic>

/* True when this call of `kind` is to fail; takes the layer's lock itself,
 * so callers must not hold it. Cheap while no fault is armed. */
bool w32FaultHit(W32FaultKind kind);

/* The fault test of the lock-free wait and release paths of mutexes and
 * semaphores. A build without the test hooks (ZEP_NO_TEST_HOOKS, as the
 * shared library is built) leaves it out; every other call keeps its test. */
#ifdef ZEP_NO_TEST_HOOKS
inline bool w32FastFaultHit(W32FaultKind) { return false; }
#else
inline bool w32FastFaultHit(W32FaultKind kind) { return w32FaultHit(kind); }
#endif

/* The present time in 100-ns units since 1601, UTC, on the process's clock. */
LONGLONG w32NowFileTime(void);

/* Sets the last error and answers the given failure value. */
template <typename T>
inline T w32Fail(DWORD err, T result) {
  SetLastError(err);
  return result;
}

/* Asymmetric fences. A fast path that stores one word and then loads
 * another, with w32LightFence() between, pairs with a slow path that stores
 * its word, calls w32HeavyFence() and then loads: at least one of the two
 * loads sees the other side's store. The fast side thus pays no locked
 * instruction; the slow side makes every running thread of the process pass
 * a full barrier, which costs a system call and interrupts. Fast paths that
 * rely on it are used only while w32AsymFences() is true: false where the
 * kernel cannot, and until the library's start-up code has run. */
bool w32AsymFences(void);
inline void w32LightFence(void) { std::atomic_signal_fence(std::memory_order_seq_cst); }
void w32HeavyFence(void);

/* For tests: the id of the thread that mutex `h` is biased to; 0 when it
 * has no bias or `h` is not an open mutex. */
DWORD w32MutexBias(HANDLE h);

#endif /* ZEP_W32_INT_H */
