// Handles, synchronisation objects and waits of the platform stand-in.
#include "w32/w32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/pipe_device.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The steady clock keeps changes of the system time out of the measurements. The cast drops the
// fraction, so 20.9 ms reads as 20.
long long msSince(Clock::time_point t0) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
}

// A semaphore without attributes or a name; a refused pair of counts comes back as nullptr, which
// the tests of invalid counts rely on.
HANDLE newSem(LONG initial, LONG maximum) { return CreateSemaphoreA(nullptr, initial, maximum, nullptr); }

// ---- Handles ------------------------------------------------------------

struct StaleCase {
  const char *what;
  std::function<bool(HANDLE)> call;  // true when the call reported failure
};

// Runs eight calls against five bad handle values, forty combinations. Each must report failure in
// its own way and leave ERROR_INVALID_HANDLE as the last error.
TEST(W32Handle, ClosedAndUnknownHandlesFailCleanly) {
  const StaleCase cases[] = {
      {"WaitForSingleObject", [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_FAILED; }},
      {"WaitForMultipleObjectsEx",
       [](HANDLE h) {
         // The same value twice is acceptable in a wait for any one object, so only the bad handle
         // can make this call fail.
         HANDLE hs[2] = {h, h};
         return WaitForMultipleObjectsEx(2, hs, FALSE, 0, FALSE) == WAIT_FAILED;
       }},
      {"ReleaseSemaphore", [](HANDLE h) { return !ReleaseSemaphore(h, 1, nullptr); }},
      {"ReleaseMutex", [](HANDLE h) { return !ReleaseMutex(h); }},
      {"SetEvent", [](HANDLE h) { return !SetEvent(h); }},
      {"SetWaitableTimer",
       [](HANDLE h) {
         // A negative due time is relative and counts units of 100 ns, so this is 1 ms from now.
         // It is a valid time, which leaves the handle as the only reason to refuse.
         LARGE_INTEGER due = {-10000};
         return !SetWaitableTimer(h, &due, 0, nullptr, nullptr, FALSE);
       }},
      {"CloseHandle", [](HANDLE h) { return !CloseHandle(h); }},
      {"WriteFile", [](HANDLE h) { return !WriteFile(h, "x", 1, nullptr, nullptr); }},
  };
  HANDLE closed = newSem(1, 1);
  ASSERT_NE(closed, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  // One value that was valid until just now, the two usual "no handle" values, and two made-up
  // numbers, the last with bits set above the low 32 as well.
  const HANDLE bad[] = {closed, nullptr, INVALID_HANDLE_VALUE,
                        reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234567)),
                        reinterpret_cast<HANDLE>((static_cast<uintptr_t>(7) << 32) | 999999u)};
  for (const StaleCase &c : cases) {
    for (HANDLE h : bad) {
      // Cleared before each call, because the error left by the previous combination would
      // otherwise satisfy the check below.
      SetLastError(ERROR_SUCCESS);
      EXPECT_TRUE(c.call(h)) << c.what << " on " << h;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what << " on " << h;
    }
  }
}

// Each handle is closed before the next is made, so storage is free for reuse in every round. The
// set keeps the old values, and an insert that finds its value already there exposes a repeat.
TEST(W32Handle, ClosedHandleValuesAreNeverHandedOutAgain) {
  std::set<HANDLE> seen;
  for (int i = 0; i < 500; i++) {
    HANDLE h = (i % 2) ? CreateEventA(nullptr, FALSE, FALSE, nullptr) : newSem(0, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(seen.insert(h).second) << "handle reused at round " << i;
    ASSERT_TRUE(CloseHandle(h));
  }
}

// The handles are open and valid here, so it is the kind of object behind them that makes each
// call fail.
TEST(W32Handle, ObjectOfTheWrongKindIsRefused) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE sem = newSem(0, 1);
  EXPECT_FALSE(ReleaseSemaphore(ev, 1, nullptr));
  EXPECT_FALSE(ReleaseMutex(sem));
  EXPECT_FALSE(SetEvent(sem));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // An auto-reset event that the refused ReleaseSemaphore had signalled would answer WAIT_OBJECT_0
  // here.
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);  // state untouched
  CloseHandle(ev);
  CloseHandle(sem);
}

// The other arguments would create an object without trouble, so the name alone causes the
// refusal.
TEST(W32Handle, NamedObjectsAreNotSupported) {
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "m"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "s"), nullptr);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "e"), nullptr);
  EXPECT_EQ(CreateWaitableTimerA(nullptr, FALSE, "t"), nullptr);
}

// ---- Reuse of closed objects' storage ----------------------------------------

uint32_t slotOf(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// Answers whether another thread can take the mutex at once. It has to be another thread, because
// a mutex is recursive and its owner's own wait would succeed. Defined with the mutex tests,
// declared here for the tests before them.
bool takenElsewhere(HANDLE m);

// A thread that takes a mutex and holds it until `end`; it ends holding it.
class Holder {
 public:
  // Returns once the thread owns the mutex, or after five seconds with a failed expectation. The
  // thread starts in the body, when both events already exist. It captures `this`, so the object
  // must stay where it is. EXPECT is used because a fatal assertion cannot return from a
  // constructor.
  explicit Holder(HANDLE m) {
    thread_ = std::thread([this, m] {
      WaitForSingleObject(m, INFINITE);
      SetEvent(held_);
      WaitForSingleObject(go_, INFINITE);
    });
    EXPECT_EQ(WaitForSingleObject(held_, 5000), WAIT_OBJECT_0) << "the holder took the mutex";
  }
  Holder(const Holder &) = delete;
  Holder &operator=(const Holder &) = delete;
  // The thread still waits on `go_`, so it has to be joined before the events are closed.
  ~Holder() {
    end();
    CloseHandle(go_);
    CloseHandle(held_);
  }
  // May be called more than once: the event simply stays set and a joined thread is no longer
  // joinable. When it returns the thread is gone, and the mutex it took has been left without a
  // release.
  void end() {
    SetEvent(go_);
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  // Manual reset, so the signal is kept even if end() runs before the thread has reached its wait.
  HANDLE go_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE held_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread thread_;
};

TEST(W32Reuse, ReusedObjectStartsFreshAndTheOldHandleStaysClosed) {
  struct Case {
    const char *what;
    // Used for both the old and the new object, so the second is sure to be of the same kind as
    // the first.
    std::function<HANDLE()> make;
  };
  const Case cases[] = {
      {"mutex", [] { return CreateMutexA(nullptr, FALSE, nullptr); }},
      {"semaphore", [] { return newSem(0, 2); }},
  };
  for (const Case &c : cases) {
    HANDLE old = c.make();
    ASSERT_NE(old, nullptr) << c.what;
    // Raises the semaphore from 0 to its maximum of 2 before it is closed, so that a count carried
    // over into a later semaphore would show. On the mutex the call is refused, and the result is
    // ignored.
    ReleaseSemaphore(old, 2, nullptr);
    ASSERT_TRUE(CloseHandle(old)) << c.what;
    HANDLE h = c.make();
    ASSERT_NE(h, nullptr) << c.what;
    // slotOf keeps the low 32 bits of a handle. Equal low bits with unequal handles mean the same
    // storage under a new value, which is how the old handle can be told from the new one.
    EXPECT_EQ(slotOf(h), slotOf(old)) << c.what << ": the slot is reused for its kind";
    EXPECT_NE(h, old) << c.what;
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(old, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
    EXPECT_FALSE(ReleaseSemaphore(old, 1, nullptr)) << c.what;
    EXPECT_FALSE(ReleaseMutex(old)) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
    CloseHandle(h);
  }
  // The new semaphore's count is its own, the new mutex is free.
  HANDLE s = newSem(0, 2);
  // A unit left over from the semaphores closed in the loop would end this wait with
  // WAIT_OBJECT_0.
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_TRUE(takenElsewhere(m));
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(slotOf(e), slotOf(s)) << "a slot serves one kind only";
  EXPECT_NE(slotOf(e), slotOf(m));
  CloseHandle(s);
  CloseHandle(m);
  CloseHandle(e);
}

// Follows one slot through three mutexes. While the thread that holds `m` lives, closing `m` does
// not free its slot and `n` gets another. After that thread has ended, `p` gets the slot of `m`
// and must start as an ordinary free mutex.
TEST(W32Reuse, MutexHeldWhenClosedWaitsForItsOwnerToEnd) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  Holder owner(m); // ends holding the closed mutex
  ASSERT_TRUE(CloseHandle(m));
  HANDLE n = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_NE(slotOf(n), slotOf(m)) << "still owned: not reused";
  EXPECT_TRUE(takenElsewhere(n));
  owner.end();
  // `n` is still open and keeps its own slot, so `p` cannot land there.
  HANDLE p = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_EQ(slotOf(p), slotOf(m)) << "free once its owner ended";
  // WAIT_ABANDONED here would mean that the ended owner's state had leaked into the new mutex.
  EXPECT_EQ(WaitForSingleObject(p, 0), WAIT_OBJECT_0) << "the old abandonment stays with the old mutex";
  ReleaseMutex(p);
  CloseHandle(p);
  CloseHandle(n);
}

// Three threads call `racer` with the handle `round` last published in
// `current`, for up to 2000 rounds or a second and a half on a busy machine.
// A round makes an object, publishes it, closes it and answers whether the
// object that then reuses the slot was changed; the count of those rounds.
int changedInRacedRounds(const std::function<void(HANDLE)> &racer,
                         const std::function<bool(std::atomic<HANDLE> &current)> &round) {
  // Null until the first round publishes a handle; the racers skip null and keep polling.
  std::atomic<HANDLE> current{nullptr};
  std::atomic<bool> stop{false};
  std::vector<std::thread> racers;
  for (int i = 0; i < 3; i++) {
    // The lambda refers to locals of this function, which is sound because every racer is joined
    // before it returns.
    racers.emplace_back([&] {
      while (!stop.load()) {
        // Loaded once per pass. The round may close the handle between this load and the call to
        // `racer`, and that overlap is what the tests are after.
        HANDLE h = current.load();
        if (h != nullptr) {
          racer(h);
        }
      }
    });
  }
  int changed = 0;
  const auto t0 = Clock::now();
  for (int n = 0; n < 2000 && msSince(t0) < 1500; n++) {
    if (round(current)) {
      changed++;
    }
  }
  // Must come before the joins, since the racers loop until they see it.
  stop.store(true);
  for (std::thread &t : racers) {
    t.join();
  }
  return changed;
}

TEST(W32Reuse, CallsWithAClosedHandleNeverChangeTheObjectThatReusesItsSlot) {
  const int changed = changedInRacedRounds(
      [](HANDLE h) {
        // While the semaphore is open this takes a unit and gives it back. Once it is closed both
        // calls should fail.
        if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
          ReleaseSemaphore(h, 1, nullptr);
        }
        // A post without a matching wait, which would raise the count of whatever semaphore it
        // reached. Its result is ignored, as it may be refused at the maximum or for a closed
        // handle.
        ReleaseSemaphore(h, 1, nullptr);
      },
      [](std::atomic<HANDLE> &current) {
        HANDLE s = newSem(1, 2);
        EXPECT_NE(s, nullptr);
        current.store(s);
        // Gives the racers a chance to pick up the handle before it is closed.
        std::this_thread::yield();
        CloseHandle(s);
        // Anything the racers still do goes to the closed handle.
        HANDLE next = newSem(0, 1);
        EXPECT_NE(next, nullptr);
        std::this_thread::yield();
        LONG prev = -1;
        // `next` starts at 0 of 1. Untouched, it accepts this post and reports a previous count of
        // 0. A stray post by a racer would have made it 1, the maximum, and this post would be
        // refused.
        const bool changedNext = !ReleaseSemaphore(next, 1, &prev) || prev != 0;
        CloseHandle(next);
        return changedNext;
      });
  EXPECT_EQ(changed, 0);
}

// A contended wait spins a while before it registers, so its object may be
// closed and its slot reused under it: the unit of the new semaphore must
// stay there.
TEST(W32Reuse, SpinningWaitWithAClosedHandleNeverTakesFromTheReusedSlot) {
  const int stolen = changedInRacedRounds(
      [](HANDLE h) {
        // A time-out of 1 ms instead of 0 makes the call really wait, so the close and the reuse
        // can happen while it is in progress.
        if (WaitForSingleObject(h, 1) == WAIT_OBJECT_0) {
          ReleaseSemaphore(h, 1, nullptr);
        }
      },
      [](std::atomic<HANDLE> &current) {
        // Starts empty, so the racers' waits on it do not end at once but are still running when
        // it is closed.
        HANDLE s = newSem(0, 1);
        EXPECT_NE(s, nullptr);
        current.store(s);
        // Long enough for the racers to be spinning on it, not yet registered.
        for (volatile int k = 0; k < 2000; k++) {
        }
        CloseHandle(s);
        // Holds exactly one unit. If a racer's old wait takes it, the check below finds the count
        // at 0 and times out.
        HANDLE next = newSem(1, 1);
        EXPECT_NE(next, nullptr);
        // Leaves an old wait time to reach the new semaphore; `volatile` keeps the compiler from
        // dropping the empty loop.
        for (volatile int k = 0; k < 2000; k++) {
        }
        const bool taken = WaitForSingleObject(next, 0) != WAIT_OBJECT_0;
        CloseHandle(next);
        return taken;
      });
  EXPECT_EQ(stolen, 0);
}

// Each call by reference takes the handle as well, and the handle decides: the reference is used
// only when it belongs to the object that the handle names, otherwise the call behaves like the
// plain handle call.
TEST(W32Ref, CallsThroughAReferenceAnswerAsTheHandleCalls) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE s = newSem(0, 1);
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  W32SyncRef *mr = w32SyncRef(m), *sr = w32SyncRef(s);
  ASSERT_NE(mr, nullptr);
  ASSERT_NE(sr, nullptr);
  EXPECT_EQ(w32SyncRef(e), nullptr) << "only mutexes and semaphores";
  EXPECT_EQ(w32SyncRef(nullptr), nullptr);

  // Makes this thread the owner, so the probe from another thread fails, the first release
  // succeeds and the second is refused for want of ownership.
  EXPECT_EQ(w32WaitRef(mr, m, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(takenElsewhere(m));
  EXPECT_TRUE(w32ReleaseMutexRef(mr, m));
  EXPECT_FALSE(w32ReleaseMutexRef(mr, m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(w32WaitRef(sr, s, 0), WAIT_TIMEOUT);
  LONG prev = -1;
  EXPECT_TRUE(w32ReleaseSemaphoreRef(sr, s, 1, &prev));
  EXPECT_EQ(prev, 0);
  // The post before this one brought the count to its maximum of 1, so one more is too many.
  EXPECT_FALSE(w32ReleaseSemaphoreRef(sr, s, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);

  // A reference that is not the handle's object, or none, is the handle call.
  EXPECT_EQ(w32WaitRef(mr, s, 0), WAIT_OBJECT_0);
  // The wait above took the only unit, so there is room for this post, which leaves the count at
  // 1.
  EXPECT_TRUE(w32ReleaseSemaphoreRef(nullptr, s, 1, nullptr));
  // The semaphore behind `sr` has a unit at this point but the event is not set. A time-out
  // therefore shows that the handle was followed and not the reference.
  EXPECT_EQ(w32WaitRef(sr, e, 0), WAIT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(w32WaitRef(sr, e, 0), WAIT_OBJECT_0);

  // A closed handle fails through its reference too, and the reference
  // does not reach the object that reuses the slot.
  ASSERT_TRUE(CloseHandle(s));
  HANDLE s2 = newSem(0, 1);
  // What follows means something only if the new semaphore really took over the slot, hence the
  // fatal assertion.
  ASSERT_EQ(slotOf(s2), slotOf(s));
  SetLastError(0);
  // `s2` has room for one post, so success here would mean that the closed handle had reached it.
  EXPECT_FALSE(w32ReleaseSemaphoreRef(sr, s, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(w32WaitRef(sr, s, 0), WAIT_FAILED);
  EXPECT_EQ(w32WaitRef(sr, s2, 0), WAIT_TIMEOUT) << "the same slot's object serves the new handle";
  EXPECT_TRUE(w32ReleaseSemaphoreRef(sr, s2, 1, nullptr));
  // Takes the unit posted through the old reference, this time by the plain handle call, so both
  // ways act on the same count.
  EXPECT_EQ(WaitForSingleObject(s2, 0), WAIT_OBJECT_0);
  CloseHandle(s2);
  CloseHandle(m);
  CloseHandle(e);
}

// ---- Mutexes --------------------------------------------------------------

bool takenElsewhere(HANDLE m) {
  // Starts as a failure, so only an answer from the thread can make the result true.
  DWORD r = WAIT_FAILED;
  std::thread t([&] {
    r = WaitForSingleObject(m, 0);
    // An abandoned mutex is acquired as well and has to be released, so that the probe leaves the
    // mutex free. The function still answers false in that case.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
      ReleaseMutex(m);
    }
  });
  t.join();
  return r == WAIT_OBJECT_0;
}

TEST(W32Mutex, RecursiveForItsOwnerOnly) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  // Two acquisitions need two releases: after the first the count is 1 and the mutex is still
  // closed to others, after the second it is free.
  ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(takenElsewhere(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(takenElsewhere(m)) << "one release of two acquisitions frees nothing";
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(takenElsewhere(m));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m)) << "not owned any more";
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(m);
}

TEST(W32Mutex, InitialOwnerHoldsIt) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  EXPECT_FALSE(takenElsewhere(m));
  // Being created as owner counts as one acquisition, so this one release is enough.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(takenElsewhere(m));
  CloseHandle(m);
}

TEST(W32Mutex, ReleaseByAnotherThreadFails) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  // Starts with the value that would fail the test, so the expectation holds only if the thread
  // stored a refusal.
  BOOL released = TRUE;
  DWORD err = 0;
  std::thread t([&] {
    released = ReleaseMutex(m);
    // The last error belongs to the calling thread, so it must be read here and not after the
    // join.
    err = GetLastError();
  });
  t.join();
  EXPECT_FALSE(released);
  EXPECT_EQ(err, ERROR_NOT_OWNER);
  EXPECT_FALSE(takenElsewhere(m));
  ReleaseMutex(m);
  CloseHandle(m);
}

DWORD WINAPI takeAndReturn(LPVOID arg) {
  WaitForSingleObject(static_cast<HANDLE>(arg), INFINITE);
  WaitForSingleObject(static_cast<HANDLE>(arg), INFINITE);  // held twice
  return 0;
}

DWORD WINAPI takeAndExit(LPVOID arg) {
  WaitForSingleObject(static_cast<HANDLE>(arg), INFINITE);
  // Ends the thread without returning from its function, the second of the two ways in which an
  // owner may end.
  ExitThread(5);
}

TEST(W32Mutex, OwnerThatEndsAbandonsIt) {
  for (LPTHREAD_START_ROUTINE fn : {takeAndReturn, takeAndExit}) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, fn, m, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // Once the thread handle is signalled the owner has ended, so the next wait meets an abandoned
    // mutex and not a held one.
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
    // The abandoned wait made us the owner, once.
    EXPECT_FALSE(takenElsewhere(m));
    EXPECT_TRUE(ReleaseMutex(m));
    // The new owner holds it once, even after takeAndReturn, which ended with two acquisitions.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    ReleaseMutex(m);
    CloseHandle(t);
    CloseHandle(m);
  }
}

TEST(W32Mutex, AbandonedInMultipleWaitGivesItsIndex) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, takeAndExit, m, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  HANDLE set[2] = {ev, m};
  // The event at index 0 is not set and the mutex at index 1 is abandoned, so the answer is the
  // abandoned base plus 1.
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 1000), WAIT_ABANDONED_0 + 1);
  ReleaseMutex(m);
  CloseHandle(t);
  CloseHandle(m);
  CloseHandle(ev);
}

// A thread's end abandons what it still holds, however it came to hold it,
// and nothing else: not what it gave back, not another thread's mutex.
TEST(W32Mutex, OwnerThatEndsAbandonsExactlyWhatItStillHolds) {
  HANDLE held = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE nested = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE given = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE mine = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE born = nullptr;
  ASSERT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
  // The thread takes `held` once, keeps two of its three acquisitions of `nested`, creates `born`
  // as its owner, gives `given` back and fails to get `mine`. It is a std::thread, so abandonment
  // does not depend on CreateThread.
  std::thread t([&] {
    EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(WaitForSingleObject(nested, 0), WAIT_OBJECT_0);
    }
    EXPECT_TRUE(ReleaseMutex(nested));
    born = CreateMutexA(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(given, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(given));
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_TIMEOUT);
  });
  t.join();
  ASSERT_NE(born, nullptr);
  const struct {
    const char *what;
    HANDLE m;
    // The answer expected from the first wait after the thread has ended; the second wait must
    // always be an ordinary acquisition.
    DWORD first;
  } cases[] = {
      {"held", held, WAIT_ABANDONED},
      {"held twice of three times", nested, WAIT_ABANDONED},
      {"created owned", born, WAIT_ABANDONED},
      {"given back", given, WAIT_OBJECT_0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(WaitForSingleObject(c.m, 0), c.first) << c.what;
    EXPECT_TRUE(ReleaseMutex(c.m)) << c.what;
    EXPECT_FALSE(ReleaseMutex(c.m)) << c.what << ": held once, whatever the ended owner's count";
    EXPECT_EQ(WaitForSingleObject(c.m, 0), WAIT_OBJECT_0) << c.what << ": reported once";
    ReleaseMutex(c.m);
    CloseHandle(c.m);
  }
  EXPECT_FALSE(takenElsewhere(mine)) << "another thread's mutex stays held";
  EXPECT_TRUE(ReleaseMutex(mine));
  // One acquisition and one release leave nothing to release. The end of the other thread must not
  // have altered this count.
  EXPECT_FALSE(ReleaseMutex(mine)) << "and was not abandoned under its owner";
  CloseHandle(mine);
}

// ---- Semaphores -----------------------------------------------------------

TEST(W32Semaphore, MaximumIsHonoured) {
  // Starts at 2 of 3: the first post makes it 3 and reports 2, the next would make it 4 and is
  // refused. Three waits then empty it, which proves that the refused posts left the count alone.
  HANDLE s = newSem(2, 3);
  ASSERT_NE(s, nullptr);
  LONG prev = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(prev, 2);
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  // A post of zero units is refused as well.
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << "unit " << i;
  }
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT) << "a refused release added nothing";
  EXPECT_TRUE(ReleaseSemaphore(s, 3, nullptr));
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  CloseHandle(s);
}

TEST(W32Semaphore, InvalidCountsAreRefused) {
  // In turn: a negative initial count, an initial count above the maximum, a maximum of zero, and
  // a negative maximum.
  const LONG cases[][2] = {{-1, 5}, {6, 5}, {0, 0}, {0, -1}};
  for (const auto &c : cases) {
    SetLastError(0);
    EXPECT_EQ(newSem(c[0], c[1]), nullptr) << c[0] << "/" << c[1];
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  HANDLE s = newSem(65535, 65535);
  EXPECT_NE(s, nullptr);
  CloseHandle(s);
}

TEST(W32Semaphore, AnyThreadMayPostAndWakeAWaiter) {
  HANDLE s = newSem(0, 10);
  std::atomic<bool> posted{false};
  /* Timed from before the poster starts, so a slow thread start on a
   * loaded machine cannot make the wait look short. */
  auto t0 = Clock::now();
  std::thread poster([&] {
    std::this_thread::sleep_for(milliseconds(30));
    // Set before the post, so a waiter let through by the post is sure to see it.
    posted = true;
    ReleaseSemaphore(s, 1, nullptr);
  });
  EXPECT_EQ(WaitForSingleObject(s, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(posted.load()) << "the wait ended only through the post";
  EXPECT_GE(msSince(t0), 20);
  poster.join();
  CloseHandle(s);
}

// ---- Contended waits --------------------------------------------------------

// Waits that have spun and gone to sleep on their object by now.
void letWaitsSleep() { std::this_thread::sleep_for(milliseconds(50)); }

// Four waits sleep on an empty semaphore. A post of three must wake three of them, neither fewer
// because a wake-up was lost nor more, and a further post lets the last one through.
TEST(W32Contention, PostOfSeveralLetsAsManySleepersThrough) {
  HANDLE s = newSem(0, 10);
  std::atomic<int> through{0};
  std::vector<std::thread> waits;
  for (int i = 0; i < 4; i++) {
    waits.emplace_back([&] {
      if (WaitForSingleObject(s, 10000) == WAIT_OBJECT_0) {
        through++;
      }
    });
  }
  letWaitsSleep();
  ASSERT_TRUE(ReleaseSemaphore(s, 3, nullptr));
  const auto until = Clock::now() + milliseconds(5000);
  // Polls for up to five seconds instead of assuming how fast the waits wake. The pause after it
  // gives a fourth wait, wrongly let through, time to be counted.
  while (through.load() < 3 && Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(through.load(), 3) << "a post of three lets three waits through, no more";
  ASSERT_TRUE(ReleaseSemaphore(s, 1, nullptr));
  for (std::thread &t : waits) {
    t.join();
  }
  EXPECT_EQ(through.load(), 4);
  LONG previous = -1;
  // Four units were posted and four waits got through, so the count before this post must be 0.
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 0);
  CloseHandle(s);
}

// Single waits without and with a time-out and a multiple wait take turns
// on one mutex: each turn is exclusive, and no wake-up is lost (a lost one
// leaves a wait asleep until its time-out).
TEST(W32Contention, EveryKindOfWaitTakesAContendedMutexInTurn) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  // Never set; it puts the mutex at index 1 of the multiple wait, which therefore has to answer
  // WAIT_OBJECT_0 + 1.
  HANDLE never = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  enum Way { Single, Timed, Multiple };
  constexpr int kTurns = 3000;
  std::atomic<bool> busy{false};
  std::atomic<int> faults{0};
  // A plain variable on purpose: the mutex under test is its only protection, so overlapping turns
  // can also show up as lost increments.
  long turns = 0; // changed by the owner only
  auto worker = [&](Way way) {
    HANDLE set[2] = {never, m};
    // `done` grows only at the end of a turn, so a timed wait that runs out tries again without
    // using one up.
    for (int done = 0; done < kTurns;) {
      const DWORD r = way == Single   ? WaitForSingleObject(m, 10000)
                      : way == Timed  ? WaitForSingleObject(m, 1)
                                      : WaitForMultipleObjects(2, set, FALSE, 10000);
      if (way == Timed && r == WAIT_TIMEOUT) {
        continue;
      }
      // A time-out of the long waits counts as a fault too, since it is what a lost wake-up looks
      // like.
      if (r != (way == Multiple ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0)) {
        faults++;
        return;
      }
      // exchange returns the old value; true means that another thread is still inside its turn.
      if (busy.exchange(true)) {
        faults++;
      }
      turns++;
      // Held about as long as a decode holds its lock: longer than a
      // wait spins once three others wait.
      for (volatile int k = 0; k < 500; k++) {
      }
      // Cleared while the mutex is still held. After the release the next owner could find it set
      // and report a false fault.
      busy.store(false);
      ReleaseMutex(m);
      done++;
    }
  };
  std::vector<std::thread> ts;
  // Two workers with single waits and one of each other kind, so four times 3000, or 12000 turns
  // in all.
  for (Way way : {Single, Single, Timed, Multiple}) {
    ts.emplace_back(worker, way);
  }
  for (std::thread &t : ts) {
    t.join();
  }
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(turns, 4L * kTurns);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "free once every turn is over";
  ReleaseMutex(m);
  CloseHandle(never);
  CloseHandle(m);
}

TEST(W32Contention, OwnerThatEndsWakesASleepingWait) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  Holder owner(m);
  DWORD r = WAIT_FAILED;
  std::thread waiter([&] {
    r = WaitForSingleObject(m, 5000);
    // Gives the mutex back before the thread ends, so it is not abandoned a second time.
    ReleaseMutex(m);
  });
  letWaitsSleep();
  owner.end();
  waiter.join();
  EXPECT_EQ(r, WAIT_ABANDONED);
  CloseHandle(m);
}

// ---- Events and multiple waits ------------------------------------------

TEST(W32Event, AutoResetIsTakenByOneWait) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_TRUE(SetEvent(e));  // does not count
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(W32Event, ManualResetStaysUntilReset) {
  // Created as manual reset and already signalled. Waits do not use the signal up, so both succeed
  // until ResetEvent clears it.
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(W32Wait, AnyReturnsLowestSignalledIndexAndTakesOnlyIt) {
  HANDLE e[3];
  for (HANDLE &h : e) {
    h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  HANDLE s = newSem(2, 5);
  HANDLE set[4] = {e[0], e[1], e[2], s};
  // Set in reverse order to show that the index decides and not the time of signalling. The five
  // waits answer 1, then 2, then 3 twice for the semaphore's two units, then time out.
  SetEvent(e[2]);
  SetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjectsEx(4, set, FALSE, 0, FALSE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjectsEx(4, set, FALSE, 0, FALSE), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjectsEx(4, set, FALSE, 0, FALSE), WAIT_OBJECT_0 + 3);
  EXPECT_EQ(WaitForMultipleObjectsEx(4, set, FALSE, 0, FALSE), WAIT_OBJECT_0 + 3);
  EXPECT_EQ(WaitForMultipleObjectsEx(4, set, FALSE, 0, FALSE), WAIT_TIMEOUT);
  for (HANDLE h : set) {
    CloseHandle(h);
  }
}

TEST(W32Wait, AllWaitsUntilEveryObjectIsReady) {
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE s = newSem(1, 1);
  HANDLE set[2] = {a, s};
  // Only the semaphore is ready. The wait must not take its unit while the event is missing, which
  // the next line checks.
  EXPECT_EQ(WaitForMultipleObjects(2, set, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << "a timed-out wait for all took nothing";
  ReleaseSemaphore(s, 1, nullptr);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, set, TRUE, 0), WAIT_OBJECT_0);
  // The successful wait for all took both the event's signal and the semaphore's unit, so nothing
  // is left for a wait for any.
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_TIMEOUT);
  HANDLE dup[2] = {a, a};
  // The same handle twice is refused in a wait for all, whereas a wait for any accepts it.
  EXPECT_EQ(WaitForMultipleObjects(2, dup, TRUE, 0), WAIT_FAILED);
  CloseHandle(a);
  CloseHandle(s);
}

TEST(W32Wait, BadCountsFail) {
  HANDLE e = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  // One entry more than the limit, all naming the same valid event, so that the count alone
  // decides between failure and success.
  HANDLE set[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE &h : set) {
    h = e;
  }
  EXPECT_EQ(WaitForMultipleObjects(0, set, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, set, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
  // Exactly the limit is accepted. The event was set once at creation and resets when taken, so
  // this success also shows that the failed calls left it alone.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, set, FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(e);
}

TEST(W32Wait, TimeoutIsHonoured) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto t0 = Clock::now();
  EXPECT_EQ(WaitForSingleObject(e, 50), WAIT_TIMEOUT);
  // Five milliseconds of slack below the requested 50 allow for rounding in the wait and in the
  // measurement.
  EXPECT_GE(msSince(t0), 45);
  CloseHandle(e);
}

TEST(W32Wait, ClosingAHandleDuringAWaitLeavesTheObjectUsable) {
  HANDLE s = newSem(0, 1);
  DWORD r = 0;
  std::thread waiter([&] { r = WaitForSingleObject(s, 200); });
  std::this_thread::sleep_for(milliseconds(20));
  // Closed about 20 ms into a wait of 200 ms. The wait keeps going on its object and ends with its
  // own time-out, not with a failure.
  EXPECT_TRUE(CloseHandle(s));
  waiter.join();
  EXPECT_EQ(r, WAIT_TIMEOUT);
}

// ---- Devices ---------------------------------------------------------------

class W32Device : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so the tests need not check the device handle
  // again.
  void SetUp() override { ASSERT_NE(p.dev, nullptr); }
  PipeDevice p;
};

TEST_F(W32Device, ReadyWhileReadableAndNeverResetByAWait) {
  EXPECT_EQ(WaitForSingleObject(p.dev, 0), WAIT_TIMEOUT);
  p.put();
  EXPECT_EQ(WaitForSingleObject(p.dev, 0), WAIT_OBJECT_0);
  // A device stays ready for as long as there is something to read; unlike an auto-reset event, it
  // is not used up by a successful wait.
  EXPECT_EQ(WaitForSingleObject(p.dev, 0), WAIT_OBJECT_0) << "the wait read nothing";
  p.drain();
  EXPECT_EQ(WaitForSingleObject(p.dev, 0), WAIT_TIMEOUT);
  p.shut(1);
  EXPECT_EQ(WaitForSingleObject(p.dev, 0), WAIT_OBJECT_0) << "end of file is readable";
}

TEST_F(W32Device, WakesABlockedWaitBesideAnEvent) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE set[2] = {e, p.dev};
  DWORD r = 0;
  std::thread waiter([&] { r = WaitForMultipleObjects(2, set, FALSE, 5000); });
  std::this_thread::sleep_for(milliseconds(20));
  const auto t0 = Clock::now();
  p.put();
  waiter.join();
  EXPECT_EQ(r, WAIT_OBJECT_0 + 1);
  EXPECT_LT(msSince(t0), 1000);
  SetEvent(e);
  // The byte was not drained, so both objects are ready and the lower index wins.
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_OBJECT_0) << "the event comes first";
  CloseHandle(e);
}

TEST_F(W32Device, DescriptorStaysTheCallers) {
  EXPECT_EQ(w32DeviceHandle(-1), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Closing the device handle closes only the handle. The pipe's descriptor still works and can be
  // given a new handle below.
  ASSERT_TRUE(CloseHandle(p.dev));
  p.dev = nullptr;
  p.put();
  p.drain();  // the read end is still open
  HANDLE again = w32DeviceHandle(p.fds[0]);
  ASSERT_NE(again, nullptr);
  p.shut(0);
  SetLastError(ERROR_SUCCESS);
  // This handle is still open, but its descriptor was shut, and the wait reports that as an
  // invalid handle.
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(again);
}

// ---- Critical sections ----------------------------------------------------

TEST(W32CritSec, RecursiveAndOwned) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // A second entry by the owner, so two leaves are needed before another thread can get in.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  BOOL other = TRUE;
  std::thread t([&] {
    other = TryEnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);  // not held here: changes nothing
  });
  t.join();
  EXPECT_FALSE(other);
  // Goes from two entries to one. Had the other thread's leave counted, the section would now be
  // free and the next probe would succeed.
  LeaveCriticalSection(&cs);
  std::thread t2([&] { other = TryEnterCriticalSection(&cs); });
  t2.join();
  EXPECT_FALSE(other) << "still held once";
  LeaveCriticalSection(&cs);
  std::thread t3([&] {
    other = TryEnterCriticalSection(&cs);
    if (other) {
      // Left again before the thread ends, so nobody holds the section when it is deleted.
      LeaveCriticalSection(&cs);
    }
  });
  t3.join();
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
  EXPECT_FALSE(TryEnterCriticalSection(&cs)) << "a deleted section is left alone";
  // Neither call may block or crash on the deleted section; reaching the end of the test is the
  // check.
  EnterCriticalSection(&cs);
  LeaveCriticalSection(&cs);
}

// ---- Waitable timers ------------------------------------------------------

TEST(W32Timer, RelativeDueTimeThenPeriod) {
  HANDLE t = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT) << "not running before it is set";
  LARGE_INTEGER due = {-(40LL * 10000)};  // 40 ms
  auto t0 = Clock::now();
  // First due after 40 ms, then every 10 ms. As the timer resets itself when a wait takes it, each
  // of the later waits needs a new expiry.
  ASSERT_TRUE(SetWaitableTimer(t, &due, 10, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_GE(msSince(t0), 35);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0) << "period " << i;
  }
  EXPECT_TRUE(CancelWaitableTimer(t));
  WaitForSingleObject(t, 0);  // a period that expired before the cancel
  // Six periods long, so a timer that was still running would show.
  EXPECT_EQ(WaitForSingleObject(t, 60), WAIT_TIMEOUT);
  CloseHandle(t);
}

TEST(W32Timer, OneShotFiresOnceAndSettingWakesAWaiter) {
  HANDLE t = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE set[2] = {ev, t};
  DWORD r = 0;
  std::thread waiter([&] { r = WaitForMultipleObjectsEx(2, set, FALSE, INFINITE, FALSE); });
  std::this_thread::sleep_for(milliseconds(20));
  LARGE_INTEGER due = {-(10LL * 10000)};
  // The waiter already sleeps without a time-limit, so setting the timer has to make it notice the
  // new due time, or the join would hang.
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
  waiter.join();
  EXPECT_EQ(r, WAIT_OBJECT_0 + 1);
  // The waiter took the one expiry, and a period of 0 means that no other follows.
  EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
  LARGE_INTEGER bad = {-1};
  // The negative period makes this call fail; the due time itself is a valid one.
  EXPECT_FALSE(SetWaitableTimer(t, &bad, -1, nullptr, nullptr, FALSE));
  CloseHandle(t);
  CloseHandle(ev);
}

// ---- Fault switch ---------------------------------------------------------

class W32Fault : public ::testing::Test {
 protected:
  // Runs after a failed test as well, so a fault still armed cannot hit the next one.
  void TearDown() override { w32FaultReset(); }
};

TEST_F(W32Fault, NthCallOfAKindFailsWithoutSideEffects) {
  HANDLE s = newSem(3, 10);
  // Arms the second wait from here on. Of the five waits the second fails, and the other successes
  // use up the three units, so the fifth times out. Had the failed wait taken a unit, the fourth
  // would time out already.
  w32FaultArm(W32_FAULT_WAIT, 2);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << "the failed wait took no unit";
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

  w32FaultArm(W32_FAULT_POST, 1);
  // The semaphore is empty here. The failed post leaves it at 0, the next makes it 1, and so
  // exactly one of the two waits below succeeds.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_TRUE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT) << "the failed post added nothing";

  w32FaultArm(W32_FAULT_CREATE, 1);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(e, nullptr);

  w32FaultArm(W32_FAULT_CLOSE, 1);
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_TRUE(SetEvent(e)) << "a failed close leaves the handle open";
  EXPECT_TRUE(CloseHandle(e));
  CloseHandle(s);
}

TEST_F(W32Fault, CountZeroFailsEveryCallUntilReset) {
  // The third argument is how many calls fail; 0 sets no limit. Where the other tests leave it
  // out, one call fails.
  w32FaultArm(W32_FAULT_ALLOC, 1, 0);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 16), nullptr);
  }
  w32FaultReset();
  void *p = HeapAlloc(GetProcessHeap(), 0, 16);
  EXPECT_NE(p, nullptr);
  HeapFree(GetProcessHeap(), 0, p);
}

TEST_F(W32Fault, EveryKindCanFail) {
  // The objects are made before any fault is armed, and the semaphore has one unit so that the
  // second, unfaulted wait in the table can succeed.
  HANDLE s = newSem(1, 5), ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE tm = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  LARGE_INTEGER due = {-10000};
  const struct {
    W32FaultKind kind;
    std::function<bool()> fails;
  } cases[] = {
      {W32_FAULT_CREATE, [] { return CreateMutexA(nullptr, FALSE, nullptr) == nullptr; }},
      {W32_FAULT_CREATE, [] { return CreateWaitableTimerA(nullptr, FALSE, nullptr) == nullptr; }},
      {W32_FAULT_WAIT, [&] { return WaitForMultipleObjectsEx(1, &s, FALSE, 0, FALSE) == WAIT_FAILED; }},
      {W32_FAULT_SIGNAL, [&] { return !SetEvent(ev); }},
      {W32_FAULT_TIMER, [&] { return !SetWaitableTimer(tm, &due, 0, nullptr, nullptr, FALSE); }},
      {W32_FAULT_TIMER, [&] { return !CancelWaitableTimer(tm); }},
      {W32_FAULT_PRIO, [] { return !SetThreadPriority(GetCurrentThread(), 0); }},
  };
  for (const auto &c : cases) {
    // Armed anew for each entry. The first call meets the fault, and the same call repeated must
    // succeed, which shows that the failure came from the switch and not from the arguments.
    w32FaultArm(c.kind, 1);
    EXPECT_TRUE(c.fails()) << "kind " << c.kind;
    EXPECT_FALSE(c.fails()) << "kind " << c.kind << " fails only once";
  }
  CloseHandle(s);
  CloseHandle(ev);
  CloseHandle(tm);
}

}  // namespace
