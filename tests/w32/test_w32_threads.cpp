// Threads of the platform stand-in, and waits that signals must not break.
#include "w32/w32.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Holds a thread at a known point until the test sets the event. The destructor closes that event,
// so a test must see its thread end before the Gate leaves scope.
struct Gate {
  // Manual reset and initially unsignalled: once set, it stays set, so it makes no difference
  // whether the thread reaches its wait before or after SetEvent.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  DWORD code = 0;
  bool exitEarly = false;
  ~Gate() { CloseHandle(go); }
};

DWORD WINAPI gated(LPVOID arg) {
  Gate *g = static_cast<Gate *>(arg);
  g->id = GetCurrentThreadId();
  WaitForSingleObject(g->go, INFINITE);
  if (g->exitEarly) {
    // ExitThread does not return, so the added 1 shows which way the thread ended: with code 42,
    // this path yields 43 and the plain return yields 42.
    ExitThread(g->code + 1);
  }
  return g->code;
}

TEST(W32Thread, ExitCodeFromReturnOrExitThread) {
  for (bool early : {false, true}) {
    Gate g;
    g.code = 42;
    g.exitEarly = early;
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, gated, &g, 0, &tid);
    ASSERT_NE(t, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(t, 30), WAIT_TIMEOUT) << "running until released";
    SetEvent(g.go);
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, early ? 43u : 42u);
    // Reading g.id is free of a race here because the thread wrote it before it ended, and the
    // wait above has seen that end.
    EXPECT_EQ(g.id, tid);
    EXPECT_EQ(GetThreadId(t), tid);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
    CloseHandle(t);
  }
}

DWORD WINAPI returnsId(LPVOID arg) {
  *static_cast<DWORD *>(arg) = GetCurrentThreadId();
  return 0;
}

// Each thread has ended and its handle is closed before the next is created, which gives an
// implementation that recycles ids every chance to do so. The set starts with the test thread's
// own id, so a clash with that is caught too.
TEST(W32Thread, IdsAreNonZeroAndNeverReused) {
  std::set<DWORD> ids = {GetCurrentThreadId()};
  for (int i = 0; i < 50; i++) {
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, returnsId, &id, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(ids.insert(id).second) << "id " << id << " reused";
    CloseHandle(t);
  }
  EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
}

TEST(W32Thread, RefusesWhatItCannotDo) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD id = 0;
  EXPECT_EQ(CreateThread(nullptr, 0, returnsId, &id, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(W32Thread, PrioritiesAreRecordedWithoutPrivileges) {
  const int inUse[] = {THREAD_PRIORITY_HIGHEST,      THREAD_PRIORITY_ABOVE_NORMAL,
                       THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_BELOW_NORMAL,
                       THREAD_PRIORITY_LOWEST,       THREAD_PRIORITY_IDLE,
                       THREAD_PRIORITY_TIME_CRITICAL};
  Gate g;
  HANDLE t = CreateThread(nullptr, 0, gated, &g, 0, nullptr);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  for (int p : inUse) {
    EXPECT_TRUE(SetThreadPriority(t, p)) << p;
    EXPECT_EQ(GetThreadPriority(t), p);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), p)) << p;
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), p);
  }
  // A refused value must leave the old priority in place, which is the last one the loop set,
  // THREAD_PRIORITY_TIME_CRITICAL.
  EXPECT_FALSE(SetThreadPriority(t, 5));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_TIME_CRITICAL);
  SetEvent(g.go);
  WaitForSingleObject(t, 5000);
  CloseHandle(t);
  EXPECT_FALSE(SetThreadPriority(t, 0)) << "closed handle";
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_ERROR_RETURN);
}

struct SuspendRec {
  // Starts at 99 so that the final check for 0 proves SuspendThread's result was stored.
  std::atomic<DWORD> prev{99};
  std::atomic<bool> resumed{false};
};

DWORD WINAPI suspendSelf(LPVOID arg) {
  SuspendRec *r = static_cast<SuspendRec *>(arg);
  // The call returns only after another thread resumes this one, and its result is the suspend
  // count from before the call, here 0.
  r->prev = SuspendThread(GetCurrentThread());
  r->resumed = true;
  return 0;
}

TEST(W32Thread, SuspendSelfBlocksUntilResumed) {
  SuspendRec r;
  HANDLE t = CreateThread(nullptr, 0, suspendSelf, &r, 0, nullptr);
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(r.resumed);
  DWORD prev;
  // Resume may come before the thread has suspended itself; retry until it
  // reports a count of 1.
  auto t0 = Clock::now();
  // ResumeThread returns the count before the call: 0 means nothing was suspended yet, so try
  // again; 1 means this call released the thread. A failure value also ends the loop and then
  // fails the check for 1.
  do {
    prev = ResumeThread(t);
    if (prev == 0) {
      std::this_thread::sleep_for(milliseconds(5));
    }
  } while (prev == 0 && Clock::now() - t0 < std::chrono::seconds(5));
  EXPECT_EQ(prev, 1u);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(r.resumed);
  EXPECT_EQ(r.prev, 0u);
  EXPECT_EQ(SuspendThread(t), DWORD(-1)) << "only the caller may suspend itself";
  CloseHandle(t);
}

TEST(W32Thread, SwitchToThreadSucceeds) { EXPECT_TRUE(SwitchToThread()); }

// ---- Signals --------------------------------------------------------------

void onSignal(int) {}

TEST(W32Signals, WaitsAndSleepsAreNotInterrupted) {
  struct sigaction sa = {};
  sa.sa_handler = onSignal;  // no SA_RESTART: system calls see EINTR
  // The handler must be in place before the first pthread_kill, since the default action of
  // SIGUSR1 ends the whole process.
  sigaction(SIGUSR1, &sa, nullptr);
  HANDLE s = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  // 0xDEAD is no wait result, so finding it later shows that the wait has not returned.
  std::atomic<DWORD> waitResult{0xDEAD};
  std::atomic<long long> sleptMs{0};
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    started = true;
    auto t0 = Clock::now();
    Sleep(150);
    sleptMs = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
    waitResult = WaitForSingleObject(s, INFINITE);
  });
  while (!started) {
    std::this_thread::yield();
  }
  // Twenty signals 15 ms apart span at least 300 ms, so they strike both the 150 ms Sleep and the
  // semaphore wait that follows it.
  for (int i = 0; i < 20; i++) {
    pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(milliseconds(15));
  }
  EXPECT_EQ(waitResult.load(), 0xDEADu) << "the wait returned without a unit";
  ReleaseSemaphore(s, 1, nullptr);
  waiter.join();
  // Allows 5 ms of slack below the requested 150; a Sleep cut short by an early signal would fall
  // far under this.
  EXPECT_GE(sleptMs.load(), 145);
  EXPECT_EQ(waitResult.load(), WAIT_OBJECT_0);
  CloseHandle(s);
}

}  // namespace
