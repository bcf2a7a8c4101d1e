// Lock records, counting semaphores and the reader/writer protocol.
#define SS_SRC_FILE "test_lock"

#include "ss/ss_lock.h"
#include "support/capture_stdout.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Builds the whole text expected of a report from the lock and semaphore layer: instance 255 and
// file ns_task. The line number is the letter N because the captured output goes through maskLines
// before it is compared. The value comes in as text, so a caller can pass either "00000" or a
// formatted address.
std::string platReport(U32 code, const char *cls, const std::string &val, const char *desc) {
  char c[16];
  // Pads the code with zeros to five digits, so 151 becomes "00151".
  snprintf(c, sizeof c, "%05u", unsigned(code));
  return std::string("\nUNTSS: sw error:  ent: 001  inst: 255  proc id: 000 \n"
                     "                file: ns_task line: N errcode: ") +
         c + " errcls: " + cls + "\n                errval: " + val + "  errdesc: " + desc + "\n";
}

// The second report shape, with instance 000, error code 0 and value 0. The file name is the
// caller's choice. The reader/writer tests pass "test_lock", the SS_SRC_FILE set at the top,
// because those reports carry the name of the source file that made the call.
std::string portReport(const char *file, const char *desc) {
  return std::string("\nUNTSS: sw error:  ent: 001  inst: 000  proc id: 000 \n"
                     "                file: ") +
         file + " line: N errcode: 00000 errcls: ERRCLS_DEBUG\n"
                "                errval: 00000  errdesc: " +
         desc + "\n";
}

// Gives the error value expected for a record's address: the low 32 bits read as a signed number
// and padded to five characters. Low bits of 0xFFFFFFFE therefore print as "-0002", and on a
// 64-bit build the upper half of the address is dropped.
std::string addrVal(const void *rec) {
  char v[16];
  snprintf(v, sizeof v, "%05d", int(S32(U32(uintptr_t(rec)))));
  return v;
}

// Runs `fn` on another thread; true if it finished within `limit`. The
// thread is detached, so a call that hangs does not hang the test.
bool finishesWithin(std::function<void()> fn, milliseconds limit) {
  // The flag is shared with the thread because a detached thread may still run after this function
  // has returned. A plain local would be gone by the time the thread set it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([fn, done] {
    fn();
    *done = true;
  }).detach();
  auto t0 = std::chrono::steady_clock::now();
  while (!*done && std::chrono::steady_clock::now() - t0 < limit) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  // Reads the flag once more after the loop, so a call that ends during the last sleep still
  // counts as finished.
  return *done;
}

// Number of units free, counted by taking them all without waiting and
// giving them back.
int freeUnits(SSemRec *sem) {
  int n = 0;
  // The zero timeout makes each wait a poll, so the loop ends at the first refusal. SWaitSem could
  // not be used here because it blocks on an empty semaphore. The count is exact only while no
  // other thread takes or posts units.
  while (WaitForSingleObject(sem->sem, 0) == WAIT_OBJECT_0) {
    n++;
  }
  // ReleaseSemaphore rejects a count of zero, so nothing is given back when nothing was taken.
  if (n > 0) {
    ReleaseSemaphore(sem->sem, n, nullptr);
  }
  return n;
}

// Clears the fault switch after each test, so a fault that was armed but not reached cannot strike
// a platform call of the next test.
class LockTest : public ::testing::Test {
 protected:
  void TearDown() override { w32FaultReset(); }
};

// ---- Argument checks ------------------------------------------------------

TEST_F(LockTest, NullRecordIsReportedWithItsOwnCode) {
  // Pairs each call with the code it must report. The two shared-lock calls at the end expect 161
  // and 159, the codes of SWaitSem and SPostSem, so a null record is reported there as it is in
  // the plain calls.
  const struct {
    const char *name;
    std::function<S16()> call;
    U32 code;
  } cases[] = {
      {"SInitLock", [] { return SInitLock(nullptr, LOCK_MUTEX); }, 151},
      {"SLock", [] { return SLock(nullptr); }, 152},
      {"SUnlock", [] { return SUnlock(nullptr); }, 153},
      {"SDelLock", [] { return SDelLock(nullptr); }, 154},
      {"SInitSem", [] { return SInitSem(nullptr, 1); }, 155},
      {"SDelSem", [] { return SDelSem(nullptr); }, 157},
      {"SPostSem", [] { return SPostSem(nullptr); }, 159},
      {"SWaitSem", [] { return SWaitSem(nullptr); }, 161},
      {"SInitSem2", [] { return SInitSem2(nullptr, 1); }, 163},
      {"SDelSem2", [] { return SDelSem2(nullptr); }, 165},
      {"SPostSem2", [] { return SPostSem2(nullptr); }, 167},
      {"SWaitSem2", [] { return SWaitSem2(nullptr); }, 169},
      {"SInitLock2", [] { return SInitLock2(nullptr, LOCK_CRITSEC); }, 206},
      {"SLock2", [] { return SLock2(nullptr); }, 207},
      {"SUnlock2", [] { return SUnlock2(nullptr); }, 208},
      {"SDelLock2", [] { return SDelLock2(nullptr); }, 209},
      {"ssSemLockShared", [] { return ssSemLockShared(nullptr); }, 161},
      {"ssSemUnlockShared", [] { return ssSemUnlockShared(nullptr); }, 159},
  };
  for (const auto &c : cases) {
    CaptureStdout cap;
    EXPECT_EQ(c.call(), SS_FAILED) << c.name;
    // Compares the complete output, so a second report or stray text fails the case as well as a
    // wrong code.
    EXPECT_EQ(maskLines(cap.text()), platReport(c.code, "ERRCLS_INT_PAR", "00000", "Null pointer"))
        << c.name;
  }
}

TEST_F(LockTest, PlatformFailuresOfSemaphoresAreReported) {
  // Names the one platform operation to fail for each call. Both variants of an operation share
  // the text and differ in the code, for example 156 for SInitSem and 164 for SInitSem2.
  const struct {
    const char *name;
    W32FaultKind fault;
    std::function<S16(SSemRec *)> call;
    U32 code;
    const char *desc;
  } cases[] = {
      {"SInitSem", W32_FAULT_CREATE, [](SSemRec *s) { return SInitSem(s, 1); }, 156,
       "Could not create the semaohore "},
      {"SInitSem2", W32_FAULT_CREATE, [](SSemRec *s) { return SInitSem2(s, 1); }, 164,
       "Could not create the semaohore "},
      {"SDelSem", W32_FAULT_CLOSE, SDelSem, 158, "Could not destroy semaphore"},
      {"SDelSem2", W32_FAULT_CLOSE, SDelSem2, 166, "Could not destroy semaphore"},
      {"SPostSem", W32_FAULT_POST, SPostSem, 160, "Could not post the semaohore "},
      {"SPostSem2", W32_FAULT_POST, SPostSem2, 168, "Could not post the semaohore "},
      {"SWaitSem", W32_FAULT_WAIT, SWaitSem, 162, "Could not decrement the semaphore "},
      {"SWaitSem2", W32_FAULT_WAIT, SWaitSem2, 170, "Could not decrement the semaphore "},
  };
  for (const auto &c : cases) {
    SSemRec sem;
    // The semaphore is made before the fault is armed. Otherwise the creation fault would hit this
    // set-up call and not the call under test.
    ASSERT_EQ(SInitSem(&sem, 1), SS_OK);
    const HANDLE before = sem.sem;
    w32FaultArm(c.fault, 1);
    {
      CaptureStdout cap;
      EXPECT_EQ(c.call(&sem), SS_FAILED) << c.name;
      EXPECT_EQ(maskLines(cap.text()), platReport(c.code, "ERRCLS_DEBUG", addrVal(&sem), c.desc))
          << c.name;
    }
    // Matters most for the two creation cases, which run on a record that already holds a live
    // semaphore. If the failed call overwrote the handle, the SDelSem below could no longer close
    // the first one.
    EXPECT_EQ(sem.sem, before) << c.name << ": a failure changes nothing";
    // The semaphore began with one unit, so a count of 1 shows that a failed post added nothing
    // and a failed wait took nothing.
    EXPECT_EQ(freeUnits(&sem), 1) << c.name;
    w32FaultReset();
    EXPECT_EQ(SDelSem(&sem), SS_OK);
  }
}

TEST_F(LockTest, SemaphoreOverItsMaximumFailsToPost) {
  SSemRec sem;
  ASSERT_EQ(SInitSem(&sem, 255), SS_OK);
  // Adds 65535 - 255 = 65280 units to the initial 255, which brings the count to 65535. The
  // release must succeed, and the single post that follows must be refused, so 65535 is the
  // maximum SInitSem sets.
  ASSERT_TRUE(ReleaseSemaphore(sem.sem, 65535 - 255, nullptr));
  CaptureStdout cap;
  EXPECT_EQ(SPostSem(&sem), SS_FAILED);
  EXPECT_EQ(countOf(cap.text(), "Could not post the semaohore "), 1u);
  SDelSem(&sem);
}

// ---- Lock kinds -----------------------------------------------------------

TEST_F(LockTest, InvalidKindFailsSilently) {
  for (U8 type : {U8(0), U8(2), U8(4), U8(255)}) {
    SLockRec lock;
    // Gives the record known contents, since no call below ever sets up a lock in it.
    memset(&lock, 0, sizeof lock);
    CaptureStdout cap;
    EXPECT_EQ(SInitLock(&lock, type), SS_FAILED);
    // The bad kind is stored although the call fails, and the calls that follow are made on that
    // same record. They have to refuse it too, without printing anything.
    EXPECT_EQ(lock.type, type) << "the kind octet stays stored";
    EXPECT_EQ(SLock(&lock), SS_FAILED);
    EXPECT_EQ(SUnlock(&lock), SS_FAILED);
    EXPECT_EQ(SDelLock(&lock), SS_FAILED);
    EXPECT_EQ(SInitLock2(&lock, type), SS_FAILED);
    EXPECT_EQ(SLock2(&lock), SS_FAILED);
    EXPECT_EQ(cap.text(), "") << int(type);
  }
}

TEST_F(LockTest, MutexCreationFailureIsSilent) {
  SLockRec lock;
  w32FaultArm(W32_FAULT_CREATE, 1);
  CaptureStdout cap;
  EXPECT_EQ(SInitLock(&lock, LOCK_MUTEX), SS_FAILED);
  // The kind is stored even though no mutex exists. A failed SInitLock therefore cannot be
  // recognised from the record, only from the returned status.
  EXPECT_EQ(lock.type, LOCK_MUTEX);
  EXPECT_EQ(cap.text(), "");
}

// True when another thread manages to take the lock within `limit`.
bool takenElsewhere(SLockRec *lock, milliseconds limit) {
  // Shared for the same reason as the flag in finishesWithin: if the limit passes, the thread may
  // still be blocked in SLock and write the result later. The lock record is passed as a bare
  // pointer and has to outlive that thread.
  auto got = std::make_shared<std::atomic<bool>>(false);
  bool finished = finishesWithin(
      [lock, got] {
        if (SLock(lock) == SS_OK) {
          *got = true;
          // The release must come from the thread that took the lock, since both kinds belong to
          // the owning thread.
          SUnlock(lock);
        }
      },
      limit);
  // False covers two outcomes, a thread still waiting at the limit and an SLock that returned a
  // failure.
  return finished && *got;
}

// True when another thread takes the lock without waiting. The thread is
// joined, so that none is left waiting on a lock the test deletes.
bool takenElsewhereAtOnce(SLockRec *lock) {
  bool got = false;
  std::thread([lock, &got] {
    // Goes round SLock, which would wait, and uses the platform's own try operation. The two kinds
    // need different calls because the record holds either a critical section or a mutex handle.
    if (lock->type == LOCK_CRITSEC) {
      got = TryEnterCriticalSection(&lock->l.cs) != FALSE;
      if (got) LeaveCriticalSection(&lock->l.cs);
    } else {
      got = WaitForSingleObject(lock->l.mutex, 0) == WAIT_OBJECT_0;
      if (got) ReleaseMutex(lock->l.mutex);
    }
  }).join();
  return got;
}

class LockKinds : public LockTest, public ::testing::WithParamInterface<U8> {};

// Follows the recursion depth through both call variants. Three takes bring it to 3, two releases
// bring it to 1, and the last release brings it to 0. SLock2 and SUnlock2 must work on the same
// count as SLock and SUnlock.
TEST_P(LockKinds, RecursiveForTheOwner) {
  SLockRec lock;
  ASSERT_EQ(SInitLock(&lock, GetParam()), SS_OK);
  ASSERT_EQ(SLock(&lock), SS_OK);
  ASSERT_EQ(SLock(&lock), SS_OK) << "the owner takes it again without blocking";
  ASSERT_EQ(SLock2(&lock), SS_OK);
  EXPECT_EQ(SUnlock(&lock), SS_OK);
  EXPECT_EQ(SUnlock2(&lock), SS_OK);
  // The probe has to run on another thread, because the owner would simply take the lock once more
  // and learn nothing.
  EXPECT_FALSE(takenElsewhereAtOnce(&lock)) << "still held once";
  EXPECT_EQ(SUnlock(&lock), SS_OK);
  EXPECT_TRUE(takenElsewhere(&lock, seconds(10)));
  EXPECT_EQ(SDelLock(&lock), SS_OK);
}

TEST_P(LockKinds, SerialisesThreads) {
  SLockRec lock;
  ASSERT_EQ(SInitLock(&lock, GetParam()), SS_OK);
  // A plain integer on purpose. Read and write are separate steps below, so two threads inside the
  // lock together could lose an increment. Four threads with 2000 rounds each must give 8000.
  int counter = 0;
  std::thread ts[4];
  for (std::thread &t : ts) {
    t = std::thread([&] {
      for (int i = 0; i < 2000; i++) {
        // A failed assertion returns from this thread's lambda only. The total then falls short of
        // 8000 and the final check fails as well.
        ASSERT_EQ(SLock(&lock), SS_OK);
        int v = counter;
        counter = v + 1;
        SUnlock(&lock);
      }
    });
  }
  for (std::thread &t : ts) {
    t.join();
  }
  EXPECT_EQ(counter, 8000);
  SDelLock(&lock);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, LockKinds, ::testing::Values(U8(LOCK_MUTEX), U8(LOCK_CRITSEC)),
                         [](const ::testing::TestParamInfo<U8> &p) {
                           return p.param == LOCK_MUTEX ? std::string("Mutex")
                                                        : std::string("CritSec");
                         });

TEST_F(LockTest, UnlockOfAMutexNotHeldAnswersOk) {
  SLockRec lock;
  ASSERT_EQ(SInitLock(&lock, LOCK_MUTEX), SS_OK);
  // Nobody holds the mutex here, so the platform refuses the release, and SUnlock still answers
  // SS_OK. A caller cannot use its status to find out whether it owned the lock.
  EXPECT_EQ(SUnlock(&lock), SS_OK);
  std::thread([&] { EXPECT_EQ(SLock(&lock), SS_OK); }).join();  // now abandoned
  EXPECT_EQ(SUnlock(&lock), SS_OK) << "held by an ended thread, not by us";
  SDelLock(&lock);
}

TEST_F(LockTest, AbandonedMutexFailsOnceAndIsNotLeftHeld) {
  SLockRec lock;
  ASSERT_EQ(SInitLock(&lock, LOCK_MUTEX), SS_OK);
  // The thread ends while it owns the mutex, which makes the platform mark the mutex as abandoned.
  std::thread([&] { ASSERT_EQ(SLock(&lock), SS_OK); }).join();
  CaptureStdout cap;
  // The platform gives an abandoned mutex to the next waiter with a status of its own. SLock turns
  // that into a failure and must hand the mutex back, or the other thread below would wait until
  // its limit.
  EXPECT_EQ(SLock(&lock), SS_FAILED);
  EXPECT_EQ(cap.text(), "") << "no report";
  // The failed call does not keep the mutex: other threads can take it.
  EXPECT_TRUE(takenElsewhere(&lock, seconds(10)));
  EXPECT_EQ(SLock(&lock), SS_OK);
  EXPECT_EQ(SUnlock(&lock), SS_OK);
  SDelLock(&lock);
}

TEST_F(LockTest, DeletedMutexNoLongerLocks) {
  SLockRec lock;
  ASSERT_EQ(SInitLock(&lock, LOCK_MUTEX), SS_OK);
  EXPECT_EQ(SDelLock(&lock), SS_OK);
  EXPECT_EQ(lock.type, LOCK_MUTEX) << "the record keeps its contents";
  // The kept record still contains the closed handle, so the wait on it fails and SLock returns
  // instead of blocking.
  EXPECT_EQ(SLock(&lock), SS_FAILED);
  EXPECT_EQ(SDelLock(&lock), SS_OK) << "the close result is ignored";
}

// ---- Semaphores -------------------------------------------------------------

TEST_F(LockTest, EmptySemaphoreBlocksUntilAPost) {
  SSemRec sem;
  ASSERT_EQ(SInitSem(&sem, 0), SS_OK);
  auto waited = std::make_shared<std::atomic<bool>>(false);
  std::thread waiter([&] {
    EXPECT_EQ(SWaitSem(&sem), SS_OK);
    *waited = true;
  });
  // Gives the waiter time to reach its wait. A waiter that starts late leaves the flag false too,
  // so a slow machine cannot make the next check fail.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(*waited);
  EXPECT_EQ(SPostSem(&sem), SS_OK);
  waiter.join();
  EXPECT_TRUE(*waited);
  // The posted unit went to the waiter, so the count is back at zero and not at one.
  EXPECT_EQ(freeUnits(&sem), 0);
  EXPECT_EQ(SDelSem(&sem), SS_OK);
}

TEST_F(LockTest, DestroyedSemaphoreFailsToBeDestroyedAgain) {
  SSemRec sem;
  ASSERT_EQ(SInitSem(&sem, 1), SS_OK);
  ASSERT_EQ(SDelSem(&sem), SS_OK);
  CaptureStdout cap;
  // Unlike SDelLock, which ignores the result of the close, a second SDelSem fails and reports
  // code 158.
  EXPECT_EQ(SDelSem(&sem), SS_FAILED);
  EXPECT_EQ(maskLines(cap.text()),
            platReport(158, "ERRCLS_DEBUG", addrVal(&sem), "Could not destroy semaphore"));
}

// ---- Reader/writer protocol -----------------------------------------------

class RwSem : public LockTest {
 protected:
  // Starts with all units free. A reader takes one unit and a writer takes all of them, so a
  // single reader is enough to keep a writer out.
  void SetUp() override { ASSERT_EQ(SInitSem(&sem_, SS_RW_SEM_UNITS), SS_OK); }
  void TearDown() override {
    // Disarms the faults first, so that a leftover one cannot make the SDelSem below fail.
    LockTest::TearDown();
    SDelSem(&sem_);
  }
  SSemRec sem_;
};

TEST_F(RwSem, WriterWaitsForThreeReaders) {
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(ssSemLockShared(&sem_), SS_OK);
  }
  auto writerDone = std::make_shared<std::atomic<bool>>(false);
  std::thread writer([&] {
    EXPECT_EQ(ssSemLockAll(&sem_), SS_OK);
    *writerDone = true;
  });
  // Releases one reader per round and checks before each release, so the writer is seen waiting
  // with 3, 2 and 1 readers left. It can finish only after the third release.
  for (int i = 0; i < 3; i++) {
    std::this_thread::sleep_for(milliseconds(40));
    EXPECT_FALSE(*writerDone) << "with " << 3 - i << " readers holding units";
    EXPECT_EQ(ssSemUnlockShared(&sem_), SS_OK);
  }
  writer.join();
  EXPECT_TRUE(*writerDone);
  EXPECT_EQ(freeUnits(&sem_), 0) << "the writer holds all units";
  EXPECT_EQ(ssSemUnlockAll(&sem_), SS_OK);
  EXPECT_EQ(freeUnits(&sem_), SS_RW_SEM_UNITS);
}

TEST_F(RwSem, TwentyReadersTogether) {
  // All locks are taken by one thread, which works because a unit has no owner. Together they use
  // up the semaphore without any of them blocking.
  for (int i = 0; i < SS_RW_SEM_UNITS; i++) {
    ASSERT_EQ(ssSemLockShared(&sem_), SS_OK);
  }
  EXPECT_EQ(freeUnits(&sem_), 0);
  for (int i = 0; i < SS_RW_SEM_UNITS; i++) {
    ASSERT_EQ(ssSemUnlockShared(&sem_), SS_OK);
  }
  EXPECT_EQ(freeUnits(&sem_), SS_RW_SEM_UNITS);
}

TEST_F(RwSem, FailedFifthWaitGivesBackFourUnits) {
  // Four waits succeed and the fifth fails. The four units already taken must be posted back, or
  // the semaphore would stay short and later writers would wait forever.
  w32FaultArm(W32_FAULT_WAIT, 5);
  CaptureStdout cap;
  EXPECT_EQ(ssSemLockAll(&sem_), SS_FAILED);
  EXPECT_EQ(maskLines(cap.text()),
            platReport(162, "ERRCLS_DEBUG", addrVal(&sem_), "Could not decrement the semaphore ") +
                portReport("test_lock", "Could not lock the Semaphore"));
  EXPECT_EQ(freeUnits(&sem_), SS_RW_SEM_UNITS);
}

TEST_F(RwSem, FailedPostBackIsReportedAndTheRestGoOn) {
  w32FaultArm(W32_FAULT_WAIT, 5);
  // The fifth wait fails again, and this time the second of the four posts back fails too. Posts
  // 1, 3 and 4 succeed, so one unit is lost and the count ends one below the full number.
  w32FaultArm(W32_FAULT_POST, 2);
  CaptureStdout cap;
  EXPECT_EQ(ssSemLockAll(&sem_), SS_FAILED);
  const std::string out = cap.text();
  EXPECT_EQ(countOf(out, "Could not lock the Semaphore"), 1u);
  EXPECT_EQ(countOf(out, "Could not unlock the Semaphore"), 1u);
  EXPECT_EQ(freeUnits(&sem_), SS_RW_SEM_UNITS - 1) << "three of four units came back";
}

TEST_F(RwSem, FailedFirstPostOfReleaseStops) {
  ASSERT_EQ(ssSemLockAll(&sem_), SS_OK);
  // Here the very first post of a normal release fails. The release stops at once, in contrast to
  // the posts back after a failed lock, which carry on past a failure. All units therefore stay
  // taken.
  w32FaultArm(W32_FAULT_POST, 1);
  CaptureStdout cap;
  EXPECT_EQ(ssSemUnlockAll(&sem_), SS_FAILED);
  const std::string out = maskLines(cap.text());
  EXPECT_EQ(out, platReport(160, "ERRCLS_DEBUG", addrVal(&sem_), "Could not post the semaohore ") +
                     portReport("test_lock", "Could not unlock the Semaphore"));
  EXPECT_EQ(freeUnits(&sem_), 0) << "no further post was made";
}

TEST_F(RwSem, WaitOnDestroyedSemaphoreFailsOnceAndReturns) {
  ASSERT_EQ(SDelSem(&sem_), SS_OK);
  const struct {
    const char *name;
    std::function<S16()> call;
    size_t lockReports;
  } cases[] = {
      {"ssSemLockShared", [this] { return ssSemLockShared(&sem_); }, 0},
      {"ssSemLockAll", [this] { return ssSemLockAll(&sem_); }, 1},
  };
  for (const auto &c : cases) {
    CaptureStdout cap;
    auto result = std::make_shared<std::atomic<S16>>(-1);
    // The thread gets its own copy of the call, so that if it is abandoned at the limit it does
    // not refer to the table of cases.
    auto call = c.call;
    // A stale EINTR left by earlier work must not turn the failure into a
    // retry loop.
    ASSERT_TRUE(finishesWithin(
        [call, result] {
          // errno belongs to each thread, so it has to be set on the thread that makes the call.
          errno = EINTR;
          *result = call();
        },
        seconds(10)))
        << c.name << " keeps retrying";
    EXPECT_EQ(*result, SS_FAILED) << c.name;
    const std::string out = cap.text();
    EXPECT_EQ(countOf(out, "Could not decrement the semaphore "), 1u) << c.name;
    EXPECT_EQ(countOf(out, "Could not lock the Semaphore"), c.lockReports) << c.name;
  }
  ASSERT_EQ(SInitSem(&sem_, SS_RW_SEM_UNITS), SS_OK);  // for TearDown
}

TEST_F(RwSem, ConcurrentWritersDoNotDeadlock) {
  // Shared with the threads, which go on running if the time limit below is missed and the test
  // returns.
  auto failures = std::make_shared<std::atomic<int>>(0);
  SSemRec *sem = &sem_;
  auto writer = [sem, failures] {
    for (int i = 0; i < 300; i++) {
      // When the lock fails, the unlock is skipped by the short circuit, so units that were never
      // taken are not posted.
      if (ssSemLockAll(sem) != SS_OK || ssSemUnlockAll(sem) != SS_OK) {
        (*failures)++;
      }
    }
  };
  auto reader = [sem, failures] {
    for (int i = 0; i < 300; i++) {
      if (ssSemLockShared(sem) != SS_OK || ssSemUnlockShared(sem) != SS_OK) {
        (*failures)++;
      }
    }
  };
  auto all = [writer, reader] {
    // Three writers compete for the same units. If two could collect at the same time, each might
    // hold a part and wait for the rest without end, and this mix is meant to bring that out
    // within the time limit.
    std::thread a(writer), b(writer), c(writer), r(reader);
    a.join();
    b.join();
    c.join();
    r.join();
  };
  ASSERT_TRUE(finishesWithin(all, seconds(30))) << "writers deadlocked";
  EXPECT_EQ(*failures, 0);
  EXPECT_EQ(freeUnits(&sem_), SS_RW_SEM_UNITS);
}

TEST_F(RwSem, WriterOfOneTableMayCollectAnotherWhileWritersQueue) {
  SSemRec *outer = &sem_;
  auto inner = std::make_shared<SSemRec>();
  ASSERT_EQ(SInitSem(inner.get(), SS_RW_SEM_UNITS), SS_OK);
  auto failures = std::make_shared<std::atomic<int>>(0);
  auto nested = [outer, inner, failures] {
    for (int i = 0; i < 300; i++) {
      bool ok = ssSemLockAll(outer) == SS_OK;
      // Takes the inner semaphore while holding all units of the outer one. Every nested round
      // uses this order, and the plain writers touch only the outer semaphore, so no cycle of
      // waits can arise. Once a step fails, the rest of the round is skipped.
      ok = ok && ssSemLockAll(inner.get()) == SS_OK;
      ok = ok && ssSemUnlockAll(inner.get()) == SS_OK;
      ok = ok && ssSemUnlockAll(outer) == SS_OK;
      if (!ok) {
        (*failures)++;
      }
    }
  };
  auto plain = [outer, failures] {
    for (int i = 0; i < 300; i++) {
      if (ssSemLockAll(outer) != SS_OK || ssSemUnlockAll(outer) != SS_OK) {
        (*failures)++;
      }
    }
  };
  auto all = [nested, plain] {
    std::thread a(nested), b(plain), c(plain);
    a.join();
    b.join();
    c.join();
  };
  ASSERT_TRUE(finishesWithin(all, seconds(30))) << "writers deadlocked";
  EXPECT_EQ(*failures, 0);
  EXPECT_EQ(freeUnits(&sem_), SS_RW_SEM_UNITS);
  // The inner semaphore is checked too, since a unit lost there would not show in the outer count.
  EXPECT_EQ(freeUnits(inner.get()), SS_RW_SEM_UNITS);
  SDelSem(inner.get());
}

}  // namespace
