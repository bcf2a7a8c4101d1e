// Mutexes whose releases free them with a plain store and that become biased
// to a thread that takes them again and again: the promises of a kernel mutex
// hold across bias, revocation, sleep, close and a thread's end.
#include "w32/w32.h"
#include "w32/w32_int.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "support/agent.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t slotOf(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
uint32_t genOf(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h) >> 32); }

// Takes and gives `m` until it is biased to the caller; false if it never is.
bool biasToMe(HANDLE m) {
  for (int i = 0; i < 100000; i++) {
    if (WaitForSingleObject(m, 0) != WAIT_OBJECT_0) return false;
    ReleaseMutex(m);
    if (w32MutexBias(m) == GetCurrentThreadId()) return true;
  }
  return false;
}

class W32MutexFast : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!w32AsymFences()) GTEST_SKIP() << "no kernel fence: mutexes keep their locked paths";
  }
  void TearDown() override { w32FaultReset(); }
};

// ---- Mutual exclusion ------------------------------------------------------

// Threads take the mutex in bursts, so that a burst may bias it and the next
// thread's take revoke the bias; inside, a plain counter is raised by a read,
// a pause and a write, so that two holders at once lose counts.
TEST_F(W32MutexFast, OneHolderAtATimeWithAndWithoutBias) {
  const struct {
    const char *what;
    bool biasedFirst;
    int threads;
    int burst;  // takes in a row before a thread lets the others in
    int levels;
    bool refs;  // through the direct references, as the services layer
  } cases[] = {
      {"unbiased, single takes", false, 4, 1, 1, false},
      {"biased first, single takes", true, 4, 1, 1, false},
      {"bursts that bias and revoke", false, 4, 300, 1, false},
      {"bursts, nested, eight threads", true, 8, 100, 2, false},
      {"bursts through references", true, 4, 300, 1, true},
  };
  for (const auto &c : cases) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(m, nullptr);
    W32SyncRef *ref = c.refs ? w32SyncRef(m) : nullptr;
    if (c.biasedFirst) {
      ASSERT_TRUE(biasToMe(m)) << c.what;
    }
    constexpr int kTakes = 6000;
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < c.threads; t++) {
      ts.emplace_back([&] {
        for (int n = 0; n < kTakes; n++) {
          for (int l = 0; l < c.levels; l++) {
            if (w32WaitRef(ref, m, INFINITE) != WAIT_OBJECT_0) failures++;
          }
          if (inside.fetch_add(1) != 0) overlaps++;
          const long seen = counter;
          for (volatile int k = 0; k < 20; k++) {
          }
          counter = seen + 1;
          inside.fetch_sub(1);
          for (int l = 0; l < c.levels; l++) {
            if (!w32ReleaseMutexRef(ref, m)) failures++;
          }
          if ((n + 1) % c.burst == 0) std::this_thread::yield();
        }
      });
    }
    for (std::thread &t : ts) t.join();
    EXPECT_EQ(overlaps.load(), 0) << c.what;
    EXPECT_EQ(failures.load(), 0) << c.what;
    EXPECT_EQ(counter, static_cast<long>(c.threads) * kTakes) << c.what;
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << c.what << ": free at the end";
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
  }
}

// ---- Patient waits ---------------------------------------------------------------

// Threads that each take the mutex, work a little and give it back, then
// work a little of their own before the next take (as decodes under one
// lock do) keep it in runs: a wait that finds another already looking is
// patient, so the holder's next take usually finds the mutex free. The runs
// end: every wait gets the mutex, each within a bound far above the
// patience. Timing is the point here, so it runs only where four threads
// have cores of their own and no sanitizer slows the holders.
TEST_F(W32MutexFast, WaitsBehindALookingWaitLetTheHolderKeepItsRun) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "timing under a sanitizer says nothing";
#endif
  if (std::thread::hardware_concurrency() < 4) GTEST_SKIP() << "fewer than four cores";
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  W32SyncRef *ref = w32SyncRef(m);
  constexpr int kThreads = 4;
  constexpr int kTakes = 40000;
  DWORD last = 0;
  long takes = 0;
  long changes = 0;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> ready{0};  // all start together: none runs alone at first
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++) {
    ts.emplace_back([&] {
      const DWORD me = GetCurrentThreadId();
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int n = 0; n < kTakes; n++) {
        ASSERT_EQ(w32WaitRef(ref, m, INFINITE), WAIT_OBJECT_0);
        if (inside.fetch_add(1) != 0) overlaps++;
        takes++;
        if (last != me) changes++;
        last = me;
        for (volatile int k = 0; k < 60; k++) {
        }
        inside.fetch_sub(1);
        ASSERT_TRUE(w32ReleaseMutexRef(ref, m));
        for (volatile int k = 0; k < 50; k++) {
        }
      }
    });
  }
  for (std::thread &t : ts) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(takes, static_cast<long>(kThreads) * kTakes);
  // Waits that look all the time take over at most of the holder's
  // releases (five changes in six takes here); patient ones let a run go on
  // for dozens of takes, fewer under load, when holders lose their cores.
  EXPECT_LT(changes * 3, takes) << changes << " changes of holder in " << takes << " takes";
  CloseHandle(m);
}

// The runs end: while one thread takes the mutex again and again with short
// pauses between, each of three waits, one looking all the time and the
// others patient, gets it, in far less than the bound even on a busy
// machine.
TEST_F(W32MutexFast, EveryWaitEndsWhileTheHolderKeepsTakingIt) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  W32SyncRef *ref = w32SyncRef(m);
  std::atomic<bool> stop{false};
  std::atomic<long> holderTakes{0};
  std::thread holder([&] {
    while (!stop.load()) {
      ASSERT_EQ(w32WaitRef(ref, m, INFINITE), WAIT_OBJECT_0);
      holderTakes++;
      for (volatile int k = 0; k < 60; k++) {
      }
      ASSERT_TRUE(w32ReleaseMutexRef(ref, m));
      for (volatile int k = 0; k < 50; k++) {
      }
    }
  });
  while (holderTakes.load() < 1000) std::this_thread::yield();
  constexpr int kWaits = 3;
  for (int round = 0; round < 20; round++) {
    std::atomic<int> done{0};
    std::atomic<int> ready{0};  // the waits begin together, so that some are patient
    std::vector<std::thread> ws;
    for (int w = 0; w < kWaits; w++) {
      ws.emplace_back([&] {
        ready++;
        while (ready.load() < kWaits) {
        }
        EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_OBJECT_0);
        ReleaseMutex(m);
        done++;
      });
    }
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (done.load() < kWaits && Clock::now() < limit) std::this_thread::yield();
    if (done.load() < kWaits) {
      // Nothing lets them through: the threads cannot be joined.
      ADD_FAILURE() << "round " << round << ": waits still waiting after 5 s of the holder's runs";
      std::fflush(nullptr);
      std::_Exit(1);
    }
    for (std::thread &t : ws) t.join();
  }
  stop = true;
  holder.join();
  CloseHandle(m);
}

// ---- Sleepers and the plain-store release -------------------------------------

// Each round a holder keeps the mutex for a while around the time a wait
// spins before it sleeps, then frees it with a plain store; every waiter must
// get it. A wait that is not woken is found by the time limit, counted, and
// let go by one more release. A fresh mutex meets its first sleeper with
// plain releases; one that waits have slept on keeps fenced ones a while.
TEST_F(W32MutexFast, EverySleepingWaitIsWokenByThePlainStoreRelease) {
  const struct {
    const char *what;
    int kind;  // 0 single wait, 1 multiple wait (any), 2 multiple wait (all)
    bool fresh;  // a new mutex each round
  } cases[] = {{"single waits", 0, false},   {"waits for any", 1, false},
               {"waits for all", 2, false},  {"single waits, fresh mutexes", 0, true},
               {"waits for any, fresh mutexes", 1, true}};
  for (const auto &c : cases) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE ev = CreateEventA(nullptr, TRUE, c.kind == 2, nullptr);  // never set for "any"
    constexpr int kWaiters = 3;
    int lost = 0;
    const auto t0 = Clock::now();
    for (int round = 0; round < 300 && Clock::now() - t0 < std::chrono::seconds(3); round++) {
      if (c.fresh && round > 0) {
        CloseHandle(m);
        m = CreateMutexA(nullptr, FALSE, nullptr);
      }
      ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
      std::atomic<int> done{0};
      std::vector<std::thread> ws;
      for (int w = 0; w < kWaiters; w++) {
        ws.emplace_back([&] {
          HANDLE set[2] = {m, ev};
          const DWORD r = c.kind == 0 ? WaitForSingleObject(m, INFINITE)
                                      : WaitForMultipleObjects(2, set, c.kind == 2, INFINITE);
          EXPECT_EQ(r, WAIT_OBJECT_0);
          ReleaseMutex(m);
          done++;
        });
      }
      // From no wait at all to past the spin: the release meets waits in
      // every step of their way to sleep.
      const auto hold = std::chrono::microseconds((round * 7) % 90);
      const auto until = Clock::now() + hold;
      while (Clock::now() < until) {
      }
      ASSERT_TRUE(ReleaseMutex(m));
      const auto limit = Clock::now() + std::chrono::seconds(2);
      while (done.load() < kWaiters && Clock::now() < limit) std::this_thread::yield();
      for (int rescue = 0; done.load() < kWaiters; rescue++) {
        lost++;
        if (rescue == 20) {
          // Nothing wakes them: the threads cannot be joined.
          ADD_FAILURE() << c.what << ": waits stay asleep after every release";
          std::fflush(nullptr);
          std::_Exit(1);
        }
        if (WaitForSingleObject(m, 100) == WAIT_OBJECT_0) ReleaseMutex(m);
      }
      for (std::thread &t : ws) t.join();
    }
    EXPECT_EQ(lost, 0) << c.what;
    CloseHandle(ev);
    CloseHandle(m);
  }
}

// ---- Revocation ---------------------------------------------------------------

// The thread a mutex is biased to holds it at some level; another thread's
// attempt revokes the bias but not the ownership, which ends only with the
// holder's last release, at its own count.
TEST_F(W32MutexFast, RevocationKeepsTheHolderAndItsLevel) {
  const struct {
    const char *what;
    std::function<bool(HANDLE)> attempt;  // true when the other thread got nothing
  } attempts[] = {
      {"wait 0", [](HANDLE m) { return WaitForSingleObject(m, 0) == WAIT_TIMEOUT; }},
      {"timed wait", [](HANDLE m) { return WaitForSingleObject(m, 20) == WAIT_TIMEOUT; }},
      {"wait for any",
       [](HANDLE m) {
         HANDLE set[1] = {m};
         return WaitForMultipleObjects(1, set, FALSE, 0) == WAIT_TIMEOUT;
       }},
      {"wait for all",
       [](HANDLE m) {
         HANDLE set[1] = {m};
         return WaitForMultipleObjects(1, set, TRUE, 5) == WAIT_TIMEOUT;
       }},
      {"release",
       [](HANDLE m) {
         SetLastError(0);
         return !ReleaseMutex(m) && GetLastError() == ERROR_NOT_OWNER;
       }},
  };
  for (const auto &a : attempts) {
    for (int levels = 1; levels <= 3; levels++) {
      HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
      Agent holder;
      bool biased = false;
      holder.run([&] {
        biased = biasToMe(m);
        for (int l = 0; l < levels; l++) EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
      });
      ASSERT_TRUE(biased) << a.what;
      EXPECT_TRUE(a.attempt(m)) << a.what << ", held at level " << levels;
      for (int l = levels; l > 1; l--) {
        holder.run([&] { EXPECT_TRUE(ReleaseMutex(m)); });
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT) << a.what << ": still held";
      }
      holder.run([&] {
        EXPECT_TRUE(ReleaseMutex(m));
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(m)) << a.what << ": one release per level";
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
      });
      EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << a.what << ": free after the last";
      EXPECT_EQ(w32MutexBias(m), 0u);
      EXPECT_TRUE(ReleaseMutex(m));
      holder.finish();
      CloseHandle(m);
    }
  }
}

// Each round the thread a fresh mutex is biased to keeps taking and giving it
// while another thread breaks in once: the revocation lands anywhere in the
// biased thread's takes and releases, and neither loses or gains a level.
TEST_F(W32MutexFast, RevocationRacingTheBiasedThreadsOwnTakesAndReleases) {
  std::atomic<HANDLE> target{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> stuck{0};
  std::atomic<int> breakIns{0};
  auto section = [&] {
    if (inside.fetch_add(1) != 0) overlaps++;
    inside.fetch_sub(1);
  };
  std::thread breaker([&] {
    while (!stop.load()) {
      HANDLE m = target.exchange(nullptr);
      if (m == nullptr) {
        std::this_thread::yield();
        continue;
      }
      for (volatile int k = 0; k < 500; k++) {
      }
      if (WaitForSingleObject(m, 2000) != WAIT_OBJECT_0) {
        stuck++;
      } else {
        section();
        EXPECT_TRUE(ReleaseMutex(m));
      }
      breakIns++;
    }
  });
  int rounds = 0;
  int failedReleases = 0;
  const auto t0 = Clock::now();
  for (; rounds < 20000 && Clock::now() - t0 < std::chrono::seconds(2); rounds++) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_TRUE(biasToMe(m));
    const int before = breakIns.load();
    target.store(m);
    while (breakIns.load() == before) {
      ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
      section();
      if (!ReleaseMutex(m)) failedReleases++;
      ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
      ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
      section();
      if (!ReleaseMutex(m)) failedReleases++;
      if (!ReleaseMutex(m)) failedReleases++;
    }
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m)) << "round " << rounds << ": no level left over";
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    CloseHandle(m);
  }
  stop.store(true);
  breaker.join();
  EXPECT_GT(rounds, 10);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failedReleases, 0);
  EXPECT_EQ(stuck.load(), 0);
}

// ---- A thread's end ------------------------------------------------------------

TEST_F(W32MutexFast, BiasedMutexIsAbandonedOnlyWhenHeldAtItsThreadsEnd) {
  const struct {
    const char *what;
    int levels;
    bool exitThread;
  } cases[] = {
      {"not held", 0, false},
      {"held", 1, false},
      {"held twice", 2, false},
      {"held, ExitThread", 1, true},
      {"not held, ExitThread", 0, true},
  };
  for (const auto &c : cases) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    struct Arg {
      HANDLE m;
      int levels;
      bool exitThread;
      bool biased;
    } arg{m, c.levels, c.exitThread, false};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          Arg *a = static_cast<Arg *>(p);
          a->biased = biasToMe(a->m);
          for (int l = 0; l < a->levels; l++) WaitForSingleObject(a->m, 0);
          if (a->exitThread) ExitThread(0);
          return 0;
        },
        &arg, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(arg.biased) << c.what;
    EXPECT_EQ(w32MutexBias(m), 0u) << c.what << ": no bias outlives its thread";
    EXPECT_EQ(WaitForSingleObject(m, 0), c.levels ? WAIT_ABANDONED : WAIT_OBJECT_0) << c.what;
    EXPECT_TRUE(ReleaseMutex(m)) << c.what;
    EXPECT_FALSE(ReleaseMutex(m)) << c.what << ": taken once";
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << c.what << ": reported once";
    ReleaseMutex(m);
    CloseHandle(t);
    CloseHandle(m);
  }
}

// ---- Close and reuse -------------------------------------------------------------

// A mutex closed while biased or owned: its handle fails at once for every
// caller, the holder included; the slot comes back only when nothing holds the
// mutex, as a fresh mutex.
TEST_F(W32MutexFast, ClosedBiasedOrOwnedMutexAndTheReuseOfItsSlot) {
  const struct {
    const char *what;
    bool bias;
    int levels;  // held by the other thread at the close
  } cases[] = {
      {"free", false, 0},
      {"biased, free", true, 0},
      {"biased, held", true, 1},
      {"biased, held twice", true, 2},
      {"owned", false, 1},
  };
  for (const auto &c : cases) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    Agent holder;
    holder.run([&] {
      if (c.bias) {
        EXPECT_TRUE(biasToMe(m));
      }
      for (int l = 0; l < c.levels; l++) EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    });
    ASSERT_TRUE(CloseHandle(m)) << c.what;
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
    holder.run([&] {
      SetLastError(0);
      EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED) << c.what << ": the holder's too";
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
      SetLastError(0);
      EXPECT_FALSE(ReleaseMutex(m)) << c.what;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    });
    HANDLE n = CreateMutexA(nullptr, FALSE, nullptr);
    if (c.levels > 0) {
      EXPECT_NE(slotOf(n), slotOf(m)) << c.what << ": still held, not reused";
      holder.finish();
      HANDLE held = n;
      n = CreateMutexA(nullptr, FALSE, nullptr);
      CloseHandle(held);
    }
    EXPECT_EQ(slotOf(n), slotOf(m)) << c.what << ": reused once nothing holds it";
    EXPECT_EQ(w32MutexBias(n), 0u) << c.what;
    Agent other;
    other.run([&] { EXPECT_EQ(WaitForSingleObject(n, 0), WAIT_OBJECT_0) << c.what << ": fresh"; });
    EXPECT_EQ(WaitForSingleObject(n, 0), WAIT_TIMEOUT) << c.what;
    other.run([&] { EXPECT_TRUE(ReleaseMutex(n)); });
    CloseHandle(n);
  }
}

// A close that races the owners' releases: once CloseHandle has returned, the
// handle stays closed whatever a release stored meanwhile, and the slot is
// handed back once the owners stop, not lost. A take through a multiple wait
// never counts towards a bias, so that one owner keeps to the plain-store
// release.
TEST_F(W32MutexFast, CloseRacingAPlainStoreReleaseStaysClosed) {
  const struct {
    const char *what;
    int owners;
    bool multipleWait;
  } cases[] = {{"two owners in turn", 2, false}, {"one owner, never biased", 1, true}};
  for (const auto &c : cases) {
    int reopened = 0;
    int leaked = 0;
    const auto t0 = Clock::now();
    for (int round = 0; round < 1000 && Clock::now() - t0 < std::chrono::milliseconds(1500); round++) {
      HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
      std::atomic<int> started{0};
      std::atomic<bool> closed{false};
      auto own = [&] {
        // Stops when its handle fails, or a while after the close if it never does.
        for (int n = 0, after = 0; after < 1000; n++) {
          HANDLE set[1] = {m};
          const DWORD r = c.multipleWait ? WaitForMultipleObjects(1, set, FALSE, INFINITE)
                                         : WaitForSingleObject(m, INFINITE);
          if (r != WAIT_OBJECT_0) break;
          if (n == 10) started++;
          if (!ReleaseMutex(m)) break;  // closed while held: it stays held
          if (closed.load()) after++;
        }
      };
      std::vector<std::thread> owners;
      for (int i = 0; i < c.owners; i++) owners.emplace_back(own);
      while (started.load() < c.owners) std::this_thread::yield();
      for (volatile int k = 0; k < (round % 16) * 50; k++) {
      }
      ASSERT_TRUE(CloseHandle(m));
      closed.store(true);
      if (WaitForSingleObject(m, 0) != WAIT_FAILED) {
        reopened++;
        ReleaseMutex(m);
      }
      for (std::thread &t : owners) t.join();
      HANDLE n = CreateMutexA(nullptr, FALSE, nullptr);
      if (slotOf(n) != slotOf(m)) leaked++;
      CloseHandle(n);
    }
    EXPECT_EQ(reopened, 0) << c.what;
    EXPECT_EQ(leaked, 0) << c.what;
  }
}

// ---- Recursion and faults across bias ------------------------------------------

// The bias may begin at a take that opens a nested hold, and an armed fault
// hits a biased take or release as any other, changing nothing.
TEST_F(W32MutexFast, RecursionAndFaultsAcrossTheBias) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  const DWORD me = GetCurrentThreadId();
  bool biasedWhileHeld = false;
  for (int i = 0; i < 100000 && !biasedWhileHeld; i++) {
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    biasedWhileHeld = w32MutexBias(m) == me;
    if (!biasedWhileHeld) {
      ASSERT_TRUE(ReleaseMutex(m));
    }
  }
  ASSERT_TRUE(biasedWhileHeld) << "the bias began at a take";
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // level 3

  w32FaultArm(W32_FAULT_POST, 1);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  w32FaultArm(W32_FAULT_WAIT, 1);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  w32FaultReset();

  Agent other;
  for (int l = 3; l > 0; l--) {
    other.run([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT) << "level " << l; });
    EXPECT_TRUE(ReleaseMutex(m)) << "level " << l;
  }
  EXPECT_FALSE(ReleaseMutex(m)) << "the failed calls changed no level";
  other.run([&] {
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
  });
  CloseHandle(m);
}

// ---- Direct references -------------------------------------------------------------

// The levels this thread holds `m` at, found by releasing them all.
int releaseAll(HANDLE m) {
  int levels = 0;
  while (levels < 100 && ReleaseMutex(m)) levels++;
  return levels;
}

// Two mutexes at one generation, so that only their slots tell them apart;
// `made` receives every mutex made on the way.
bool mutexesAtOneGeneration(std::vector<HANDLE> *made, HANDLE *a, HANDLE *b) {
  // A mutex closed and made again gets its slot back at the next open
  // generation, so the lower of two is raised until they meet, however far
  // apart the slots' generations are in this process.
  HANDLE x = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE y = CreateMutexA(nullptr, FALSE, nullptr);
  for (int i = 0; x != nullptr && y != nullptr && genOf(x) != genOf(y) && i < 100000; i++) {
    HANDLE &low = genOf(x) < genOf(y) ? x : y;
    CloseHandle(low);
    low = CreateMutexA(nullptr, FALSE, nullptr);
  }
  for (HANDLE m : {x, y}) {
    if (m != nullptr) made->push_back(m);
  }
  if (x == nullptr || y == nullptr || genOf(x) != genOf(y)) return false;
  *a = x;
  *b = y;
  return true;
}

// Through a reference, a mutex biased to the caller, or free and unbiased,
// answers as the handle calls: a reference that is not the handle's object,
// a closed handle, a release of a level not held and an armed fault each
// fail or act as the handle call would, on the handle's mutex alone, and
// the bias stays as it was.
TEST_F(W32MutexFast, ReferenceCallsAnswerAsTheHandleCallsWithAndWithoutBias) {
  const DWORD me = GetCurrentThreadId();
  std::vector<HANDLE> made;
  HANDLE a = nullptr, b = nullptr;
  for (const bool biased : {false, true}) {
    ASSERT_TRUE(mutexesAtOneGeneration(&made, &a, &b));
    if (biased) {
      ASSERT_TRUE(biasToMe(a));
      ASSERT_TRUE(biasToMe(b));
    }
    const DWORD bias = biased ? me : 0;
    W32SyncRef *ra = w32SyncRef(a);
    ASSERT_NE(ra, nullptr);

    const struct {
      const char *what;
      std::function<bool()> call;  // true when it answered as expected
      int levelA, levelB;          // held afterwards
      DWORD error;                 // last error set by the call, or 0
    } cases[] = {
        {"take of a's reference with b's handle",
         [&] { return w32WaitRef(ra, b, 0) == WAIT_OBJECT_0; }, 0, 1, 0},
        {"take and release of the reference's own, nested",
         [&] {
           return w32WaitRef(ra, a, 0) == WAIT_OBJECT_0 && w32WaitRef(ra, a, INFINITE) == WAIT_OBJECT_0 &&
                  w32ReleaseMutexRef(ra, a);
         },
         1, 0, 0},
        {"release of b through a's reference, both held",
         [&] {
           return WaitForSingleObject(a, 0) == WAIT_OBJECT_0 && WaitForSingleObject(b, 0) == WAIT_OBJECT_0 &&
                  w32ReleaseMutexRef(ra, b);
         },
         1, 0, 0},
        {"release of a level not held", [&] { return !w32ReleaseMutexRef(ra, a); }, 0, 0,
         ERROR_NOT_OWNER},
        {"take with a wait fault armed",
         [&] {
           w32FaultArm(W32_FAULT_WAIT, 1);
           return w32WaitRef(ra, a, 0) == WAIT_FAILED;
         },
         0, 0, ERROR_GEN_FAILURE},
        {"release with a post fault armed",
         [&] {
           if (WaitForSingleObject(a, 0) != WAIT_OBJECT_0) return false;
           w32FaultArm(W32_FAULT_POST, 1);
           return !w32ReleaseMutexRef(ra, a);
         },
         1, 0, ERROR_GEN_FAILURE},
    };
    for (const auto &c : cases) {
      SetLastError(0);
      EXPECT_TRUE(c.call()) << c.what << (biased ? ", biased" : "");
      EXPECT_EQ(GetLastError(), c.error) << c.what << (biased ? ", biased" : "");
      w32FaultReset();
      EXPECT_EQ(w32MutexBias(a), bias) << c.what << ": bias as it was";
      EXPECT_EQ(w32MutexBias(b), bias) << c.what << ": bias as it was";
      EXPECT_EQ(releaseAll(a), c.levelA) << c.what << (biased ? ", biased" : "");
      EXPECT_EQ(releaseAll(b), c.levelB) << c.what << (biased ? ", biased" : "");
    }
  }

  // A thread without an id yet owns none of them.
  W32SyncRef *ra = w32SyncRef(a);
  std::thread fresh([&] {
    SetLastError(0);
    EXPECT_FALSE(w32ReleaseMutexRef(ra, a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  });
  fresh.join();
  EXPECT_EQ(w32MutexBias(a), me) << "a failed release revokes nothing";

  // Closed while biased, the handle fails through the reference; the object
  // that reuses the slot answers to its own handle only.
  ASSERT_TRUE(CloseHandle(a));
  SetLastError(0);
  EXPECT_EQ(w32WaitRef(ra, a, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(w32ReleaseMutexRef(ra, a));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE n = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_EQ(slotOf(n), slotOf(a));
  ASSERT_TRUE(biasToMe(n));
  EXPECT_EQ(w32WaitRef(ra, a, 0), WAIT_FAILED) << "the old handle, the slot biased anew";
  EXPECT_FALSE(w32ReleaseMutexRef(ra, a));
  EXPECT_EQ(w32WaitRef(ra, n, 0), WAIT_OBJECT_0) << "the same slot's object serves the new handle";
  EXPECT_EQ(releaseAll(n), 1);
  CloseHandle(n);
  for (HANDLE m : made) {
    if (m != a) CloseHandle(m);
  }
}

}  // namespace
