// A thread that gives back a semaphore unit it took may keep it for its next
// take without touching the shared count. Every other thread still sees the
// semaphore exactly as one count: these tests have agent threads keep units
// that way and look at the semaphore from elsewhere.
#include "w32/w32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/agent.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

HANDLE newSem(LONG initial, LONG maximum) { return CreateSemaphoreA(nullptr, initial, maximum, nullptr); }

uint32_t slotOf(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// Calls on an agent's thread.
DWORD waitIn(Agent &a, HANDLE h, DWORD ms) {
  DWORD r = WAIT_FAILED;
  a.run([&] { r = WaitForSingleObject(h, ms); });
  return r;
}

BOOL releaseIn(Agent &a, HANDLE h) {
  BOOL ok = FALSE;
  a.run([&] { ok = ReleaseSemaphore(h, 1, nullptr); });
  return ok;
}

// A take and a give of one unit: the unit may stay with the agent's thread.
void cycleIn(Agent &a, HANDLE h) {
  ASSERT_EQ(waitIn(a, h, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(releaseIn(a, h));
}

// The exact count, read from this thread: a post of one tells the count
// before it, and a take puts it back.
LONG countOf(HANDLE s) {
  LONG prev = -1;
  if (!ReleaseSemaphore(s, 1, &prev)) {
    return -1;
  }
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  return prev;
}

// ---- Units kept by other threads are free for everyone -------------------

// Two units: a keeper cycles one (it may keep it), the main thread holds the
// other, so the only free unit is the keeper's. Every kind of look from a
// third thread finds it, and takes exactly it.
TEST(W32Reserve, UnitKeptByAnotherThreadIsFreeForEveryWait) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Case {
    const char *what;
    std::function<DWORD(HANDLE s)> take; // answers the wait's result
    DWORD taken;                         // the result that took the unit
  };
  const Case cases[] = {
      {"single wait, no time", [](HANDLE s) { return WaitForSingleObject(s, 0); }, WAIT_OBJECT_0},
      {"single wait, timed", [](HANDLE s) { return WaitForSingleObject(s, 2000); }, WAIT_OBJECT_0},
      {"single wait through a reference",
       [](HANDLE s) { return w32WaitRef(w32SyncRef(s), s, 0); }, WAIT_OBJECT_0},
      {"wait for any",
       [&](HANDLE s) {
         HANDLE hs[] = {never, s};
         return WaitForMultipleObjects(2, hs, FALSE, 0);
       },
       WAIT_OBJECT_0 + 1},
      {"wait for all",
       [](HANDLE s) {
         HANDLE hs[] = {s};
         return WaitForMultipleObjects(1, hs, TRUE, 0);
       },
       WAIT_OBJECT_0},
  };
  for (const Case &c : cases) {
    HANDLE s = newSem(2, 10);
    Agent keeper;
    cycleIn(keeper, s);
    ASSERT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << c.what;
    DWORD r = WAIT_FAILED;
    DWORD after = WAIT_FAILED;
    std::thread other([&] {
      r = c.take(s);
      after = WaitForSingleObject(s, 0);
    });
    other.join();
    EXPECT_EQ(r, c.taken) << c.what;
    EXPECT_EQ(after, WAIT_TIMEOUT) << c.what << ": two units, two takes";
    EXPECT_EQ(waitIn(keeper, s, 0), WAIT_TIMEOUT) << c.what << ": the kept unit is gone";
    EXPECT_EQ(countOf(s), 0) << c.what;
    CloseHandle(s);
  }
  CloseHandle(never);
}

// The count, its maximum and `previous` are exact whatever the keepers hold:
// units kept, units they took from what they kept, units they took from the
// count, or nothing.
TEST(W32Reserve, CountMaximumAndPreviousAreExactWithUnitsKept) {
  struct Case {
    const char *what;
    LONG initial, maximum;
    int keepers;  // each cycles a unit if `cycling`, and holds one if `holding`
    bool cycling, holding;
    LONG post;    // posted by the main thread
    bool told;    // with `previous`
    bool posted;
    LONG previous; // the count before the post
  };
  const Case cases[] = {
      {"kept, post to the maximum", 6, 8, 3, true, false, 2, true, true, 6},
      {"kept, post to the maximum, untold", 6, 8, 3, true, false, 2, false, true, 6},
      {"kept, post past the maximum", 6, 8, 3, true, false, 3, true, false, 6},
      {"kept, post past the maximum, untold", 6, 8, 3, true, false, 3, false, false, 6},
      {"held, post to the maximum", 6, 8, 3, true, true, 5, true, true, 3},
      {"held, post to the maximum, untold", 6, 8, 3, true, true, 5, false, true, 3},
      {"held, post past the maximum", 6, 8, 3, true, true, 6, true, false, 3},
      {"taken, post to the maximum", 6, 8, 3, false, true, 5, false, true, 3},
      {"taken, post below the maximum", 6, 8, 3, false, true, 3, false, true, 3},
      {"one kept of two, post one", 2, 2, 1, true, false, 1, true, false, 2},
      {"full, post one", 8, 8, 2, true, false, 1, false, false, 8},
  };
  for (const Case &c : cases) {
    HANDLE s = newSem(c.initial, c.maximum);
    std::vector<std::unique_ptr<Agent>> keepers;
    for (int i = 0; i < c.keepers; i++) {
      keepers.emplace_back(new Agent);
      if (c.cycling) {
        cycleIn(*keepers.back(), s);
      }
      if (c.holding) {
        ASSERT_EQ(waitIn(*keepers.back(), s, 0), WAIT_OBJECT_0) << c.what;
      }
    }
    LONG prev = -1;
    SetLastError(0);
    EXPECT_EQ(ReleaseSemaphore(s, c.post, c.told ? &prev : nullptr) != FALSE, c.posted) << c.what;
    if (c.posted) {
      EXPECT_EQ(prev, c.told ? c.previous : -1) << c.what;
    } else {
      EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS) << c.what;
      EXPECT_EQ(prev, -1) << c.what << ": a refused release tells nothing";
    }
    const LONG now = c.previous + (c.posted ? c.post : 0);
    // A keeper's give of what it holds passes the maximum exactly when
    // the count is there.
    int given = 0;
    for (auto &k : keepers) {
      if (c.holding) {
        const bool room = now + given < c.maximum;
        SetLastError(0);
        EXPECT_EQ(releaseIn(*k, s) != FALSE, room) << c.what;
        given += room;
      }
    }
    EXPECT_EQ(countOf(s), c.maximum == now + given ? -1 : now + given) << c.what;
    // Then exactly that many takes succeed from here, none more.
    for (LONG i = 0; i < now + given; i++) {
      EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << c.what << " unit " << i;
    }
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT) << c.what;
    for (auto &k : keepers) {
      EXPECT_EQ(waitIn(*k, s, 0), WAIT_TIMEOUT) << c.what;
    }
    CloseHandle(s);
  }
}

// ---- Wake-ups ----------------------------------------------------------------

// A keeper holds the only unit, taken from what it kept; a wait sleeps on
// the semaphore. The keeper's give must go to the wait, not stay with it.
TEST(W32Reserve, GiveWakesASleepingWaitInsteadOfBeingKept) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Case {
    const char *what;
    std::function<DWORD(HANDLE s)> wait;
  };
  const Case cases[] = {
      {"single wait", [](HANDLE s) { return WaitForSingleObject(s, 10000); }},
      {"single wait without limit", [](HANDLE s) { return WaitForSingleObject(s, INFINITE); }},
      {"wait for any",
       [&](HANDLE s) {
         HANDLE hs[] = {never, s};
         return WaitForMultipleObjects(2, hs, FALSE, 10000) - 1;
       }},
  };
  for (const Case &c : cases) {
    HANDLE s = newSem(2, 10);
    Agent keeper;
    cycleIn(keeper, s);
    ASSERT_EQ(waitIn(keeper, s, 0), WAIT_OBJECT_0) << c.what;
    ASSERT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << c.what;
    DWORD r = WAIT_FAILED;
    Clock::time_point woke;
    std::thread waiter([&] {
      r = c.wait(s);
      woke = Clock::now();
    });
    std::this_thread::sleep_for(milliseconds(50));
    const Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(releaseIn(keeper, s)) << c.what;
    waiter.join();
    EXPECT_EQ(r, WAIT_OBJECT_0) << c.what;
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(woke - t0).count(), 5000) << c.what;
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT) << c.what;
    EXPECT_EQ(waitIn(keeper, s, 0), WAIT_TIMEOUT) << c.what;
    CloseHandle(s);
  }
  CloseHandle(never);
}

// ---- Close and reuse -----------------------------------------------------------

// A keeper keeps a unit (or holds one it took from there); the semaphore is
// closed and its slot reused. Nothing of the old one reaches the new one,
// through the old handle or the new.
TEST(W32Reserve, UnitsOfAClosedSemaphoreNeverReachTheOneThatReusesItsSlot) {
  for (const bool holding : {false, true}) {
    const std::string what = holding ? "held" : "kept";
    HANDLE old = newSem(2, 4);
    Agent keeper;
    cycleIn(keeper, old);
    if (holding) {
      ASSERT_EQ(waitIn(keeper, old, 0), WAIT_OBJECT_0) << what;
    }
    ASSERT_TRUE(CloseHandle(old));
    HANDLE s = newSem(0, 1);
    ASSERT_EQ(slotOf(s), slotOf(old)) << what;
    DWORD r = WAIT_OBJECT_0;
    BOOL ok = TRUE;
    DWORD err = 0;
    keeper.run([&] {
      r = WaitForSingleObject(old, 0);
      ok = ReleaseSemaphore(old, 1, nullptr);
      err = GetLastError();
    });
    EXPECT_EQ(r, WAIT_FAILED) << what;
    EXPECT_FALSE(ok) << what;
    EXPECT_EQ(err, ERROR_INVALID_HANDLE) << what;
    EXPECT_EQ(waitIn(keeper, s, 0), WAIT_TIMEOUT) << what << ": nothing kept for the new one";
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT) << what;
    HANDLE hs[] = {s};
    EXPECT_EQ(WaitForMultipleObjects(1, hs, FALSE, 0), WAIT_TIMEOUT) << what;
    // The new one works as a fresh semaphore for the keeper too.
    EXPECT_TRUE(releaseIn(keeper, s)) << what;
    EXPECT_FALSE(releaseIn(keeper, s)) << what << ": its maximum is 1";
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << what;
    EXPECT_EQ(countOf(s), 0) << what;
    CloseHandle(s);
  }
}

// ---- A thread's end -------------------------------------------------------------

// Threads that keep a unit end one after another; new threads start in
// their place. The units come back, and none is counted twice.
TEST(W32Reserve, ThreadThatEndsGivesBackWhatItKept) {
  HANDLE s = newSem(8, 8);
  for (int round = 0; round < 6; round++) {
    {
      Agent a, b;
      cycleIn(a, s);
      cycleIn(b, s);
      ASSERT_EQ(waitIn(b, s, 0), WAIT_OBJECT_0); // b ends holding one unit
    }
    // Threads that may reuse the ended threads' storage.
    std::vector<std::thread> fresh;
    for (int i = 0; i < 3; i++) {
      fresh.emplace_back([] {});
    }
    for (std::thread &t : fresh) {
      t.join();
    }
    EXPECT_EQ(countOf(s), 7 - round) << "round " << round;
  }
  // What ended threads held stays taken; everything else can be taken.
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << i;
  }
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  CloseHandle(s);
}

// ---- Faults -------------------------------------------------------------------------

class W32ReserveFault : public ::testing::Test {
 protected:
  void TearDown() override { w32FaultReset(); }
};

// An injected failure of a take or give by a thread that keeps a unit fails
// as the call would and changes nothing.
TEST_F(W32ReserveFault, FailedTakeOrGiveChangesNothing) {
  struct Case {
    const char *what;
    W32FaultKind kind;
    bool holding; // the keeper holds the unit it kept when the call fails
  };
  const Case cases[] = {
      {"take from what it kept", W32_FAULT_WAIT, false},
      {"give of what it took", W32_FAULT_POST, true},
  };
  for (const Case &c : cases) {
    HANDLE s = newSem(3, 4);
    Agent keeper;
    cycleIn(keeper, s);
    if (c.holding) {
      ASSERT_EQ(waitIn(keeper, s, 0), WAIT_OBJECT_0) << c.what;
    }
    DWORD r = 0;
    BOOL ok = TRUE;
    DWORD err = 0;
    keeper.run([&] {
      w32FaultArm(c.kind, 1);
      if (c.holding) {
        ok = ReleaseSemaphore(s, 1, nullptr);
      } else {
        r = WaitForSingleObject(s, 0);
      }
      err = GetLastError();
      w32FaultReset();
    });
    if (c.holding) {
      EXPECT_FALSE(ok) << c.what;
    } else {
      EXPECT_EQ(r, WAIT_FAILED) << c.what;
    }
    EXPECT_EQ(err, ERROR_GEN_FAILURE) << c.what;
    EXPECT_EQ(countOf(s), c.holding ? 2 : 3) << c.what;
    if (c.holding) {
      EXPECT_TRUE(releaseIn(keeper, s)) << c.what << ": the unit is still the keeper's to give";
    }
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << c.what << " unit " << i;
    }
    EXPECT_EQ(waitIn(keeper, s, 0), WAIT_TIMEOUT) << c.what;
    CloseHandle(s);
  }
}

// ---- Under contention -----------------------------------------------------------

// Readers take and give one unit each, keeping it between turns, while a
// writer collects all of them one at a time, as the services layer's
// reader/writer lock does, and looks from time to time with waits that do
// not block. The writer alone holds every unit; no unit is lost or made.
TEST(W32Reserve, UnitsAreConservedWhileReadersKeepThemAndAWriterCollectsAll) {
  constexpr LONG kUnits = 20;
  constexpr int kReaders = 6;
  HANDLE s = newSem(kUnits, 65535);
  std::atomic<int> inside{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> overlap{false};
  std::atomic<long> turns{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; i++) {
    readers.emplace_back([&, i] {
      while (!stop.load()) {
        // Some readers also look without blocking.
        const DWORD r = (i % 3 == 0) ? WaitForSingleObject(s, 0) : WaitForSingleObject(s, INFINITE);
        if (r == WAIT_TIMEOUT) {
          continue;
        }
        if (r != WAIT_OBJECT_0) {
          overlap = true;
          return;
        }
        inside++;
        turns++;
        inside--;
        if (!ReleaseSemaphore(s, 1, nullptr)) {
          overlap = true;
          return;
        }
      }
    });
  }
  const auto until = Clock::now() + milliseconds(800);
  int collections = 0;
  bool collected = true;
  while (collected && (Clock::now() < until || collections < 20)) {
    for (LONG n = 0; collected && n < kUnits; n++) {
      collected = WaitForSingleObject(s, 5000) == WAIT_OBJECT_0;
      EXPECT_TRUE(collected) << "unit " << n;
    }
    if (!collected) {
      break;
    }
    collections++;
    if (inside.load() != 0) {
      overlap = true;
    }
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT) << "the writer holds them all";
    HANDLE hs[] = {s};
    EXPECT_EQ(WaitForMultipleObjects(1, hs, FALSE, 0), WAIT_TIMEOUT);
    for (LONG n = 0; n < kUnits; n++) {
      EXPECT_TRUE(ReleaseSemaphore(s, 1, nullptr));
    }
    std::this_thread::yield();
  }
  stop = true;
  for (std::thread &t : readers) {
    t.join();
  }
  EXPECT_FALSE(overlap.load());
  EXPECT_GT(turns.load(), 0);
  for (LONG n = 0; n < kUnits; n++) {
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << "unit " << n;
  }
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG prev = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, kUnits, &prev));
  EXPECT_EQ(prev, 0);
  CloseHandle(s);
}

// Threads take and give at random while others read the exact count, post
// and take several at once: the count always stays within its bounds, and
// at the end every unit is there.
TEST(W32Reserve, ExactCountsStayWithinBoundsUnderChurn) {
  constexpr LONG kMax = 12;
  HANDLE s = newSem(kMax, kMax);
  std::atomic<bool> stop{false};
  std::atomic<bool> bad{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++) {
    ts.emplace_back([&] {
      while (!stop.load()) {
        if (WaitForSingleObject(s, 0) == WAIT_OBJECT_0 && !ReleaseSemaphore(s, 1, nullptr)) {
          bad = true;
        }
      }
    });
  }
  for (int i = 0; i < 2; i++) {
    ts.emplace_back([&] {
      while (!stop.load()) {
        // Take two, tell the count, give both back.
        if (WaitForSingleObject(s, 0) != WAIT_OBJECT_0) {
          continue;
        }
        const bool second = WaitForSingleObject(s, 0) == WAIT_OBJECT_0;
        LONG prev = -1;
        if (!ReleaseSemaphore(s, 1, &prev) || prev < 0 || prev > kMax - (second ? 2 : 1)) {
          bad = true;
        }
        if (second && !ReleaseSemaphore(s, 1, nullptr)) {
          bad = true;
        }
      }
    });
  }
  std::this_thread::sleep_for(milliseconds(500));
  stop = true;
  for (std::thread &t : ts) {
    t.join();
  }
  EXPECT_FALSE(bad.load());
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr)) << "every unit is back: the count is at its maximum";
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  for (LONG n = 0; n < kMax; n++) {
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << "unit " << n;
  }
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  CloseHandle(s);
}

}  // namespace
