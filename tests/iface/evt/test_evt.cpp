// The decoder interface's thread, mutex and interrupt module, linked white
// box (nothing of it leaves the shared library). Log lines are read back
// through the library's own callback record.
#include "zep_evt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/pipe_device.h"
#include "zep_iface.h"

namespace {

using Lines = std::vector<std::pair<int, std::string>>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Guards gLines, because the library may log from a thread other than the one running the test.
std::mutex gMu;
Lines gLines;

// The text is formatted into a local buffer before the lock is taken, so the lock covers only the
// append. vsnprintf cuts anything beyond 511 characters, and a longer message would then differ
// from a table entry holding its full text.
void keepLog(int level, const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lk(gMu);
  gLines.emplace_back(level, buf);
}

// Hands out a copy made under the lock, so a comparison never reads the vector while another
// thread appends to it.
Lines logged() {
  std::lock_guard<std::mutex> lk(gMu);
  return gLines;
}

long long msSince(Clock::time_point t0) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
}

class Evt : public ::testing::Test {
 protected:
  void SetUp() override {
    zepLogCb = {keepLog, nullptr};
    gLines.clear();
  }
  // An armed fault that no call used up must not reach the next test, and the callback must not
  // stay installed between tests.
  void TearDown() override {
    w32FaultReset();
    zepLogCb = {nullptr, nullptr};
  }
};

// Interrupts that go with the case that made them.
struct Ints {
  // EXPECT rather than ASSERT, since a constructor cannot contain the return that ASSERT expands
  // to. A slot whose creation fails keeps its null, which the destructor can still pass on:
  // destroying an empty holder answers 0.
  explicit Ints(size_t n, HANDLE device = INVALID_HANDLE_VALUE) : v(n, nullptr) {
    for (auto &i : v) EXPECT_EQ(evt_interrupt_create(&i, device), 0);
  }
  ~Ints() {
    for (auto &i : v) evt_interrupt_destroy(&i);
  }
  std::vector<evt_interrupt *> v;
};

// One table row. run answers the codes of its calls in call order (0 done, 1 refused or failed, 2
// timed out), with some truth values mixed in as 0 or 1. lines must match the log exactly,
// including level, order and trailing newline.
struct Case {
  const char *what;
  std::function<std::vector<int>()> run;
  std::vector<int> results;
  Lines lines;
};

TEST_F(Evt, EdgeCases) {
  const Case cases[] = {
      {"time-out 0, then a signal (kept for the next wait, not counted)",
       [] {
         Ints i(1);
         evt_interrupt *x = i.v[0];
         // A braced list is evaluated left to right, so the calls happen in the order written. Of
         // the two signals only one is kept: the first wait after them answers 0 and the next 2.
         return std::vector<int>{evt_interrupt_wait(x, 0), evt_interrupt_signal(x),
                                 evt_interrupt_signal(x), evt_interrupt_wait(x, 0),
                                 evt_interrupt_wait(x, 0)};
       },
       {2, 0, 0, 0, 2},
       {}},
      {"a negative time-out waits until signalled",
       [] {
         Ints i(1);
         auto t0 = Clock::now();
         std::thread s([&] {
           std::this_thread::sleep_for(milliseconds(40));
           evt_interrupt_signal(i.v[0]);
         });
         int r = evt_interrupt_wait(i.v[0], -1);
         // The clock started before the thread did, so the whole 40 ms sleep falls inside the
         // measured span; the limit of 35 leaves some room for timer granularity.
         long long waited = msSince(t0);
         // The thread refers to i, so it has to end before i is destroyed.
         s.join();
         return std::vector<int>{r, waited >= 35};
       },
       {0, 1},
       {}},
      {"11 interrupts: refused without a wait",
       [] {
         Ints i(11);
         // With -1 an accepted call would block for ever, as nothing signals these; coming back at
         // all shows that the count is checked first.
         return std::vector<int>{evt_interrupt_wait_any(i.v.data(), 11, -1)};
       },
       {1},
       {{6, "Unsupported size of interrupts: 11, implement me!\n"}}},
      {"no interrupt at all: refused rather than waiting on nothing",
       [] {
         // One interrupt is made so that data() points at something real and only the count of 0
         // can be the reason for refusal.
         Ints i(1);
         return std::vector<int>{evt_interrupt_wait_any(i.v.data(), 0, -1)};
       },
       {1},
       {{6, "Unsupported size of interrupts: 0, implement me!\n"}}},
      {"3 interrupts and one device: 3 events and the device",
       [] {
         // Declared before the interrupts, so that it is destroyed after the one that uses its
         // handle.
         PipeDevice p;
         Ints i(3);
         evt_interrupt *withDev = nullptr;
         EXPECT_EQ(evt_interrupt_create(&withDev, p.dev), 0);
         // The device interrupt takes the middle slot and is now freed by Ints; withDev holds the
         // plain one it replaced, which is destroyed by hand below.
         std::swap(i.v[1], withDev);
         std::vector<int> r;
         r.push_back(evt_interrupt_wait_any(i.v.data(), 3, 0));
         p.put();
         r.push_back(evt_interrupt_wait_any(i.v.data(), 3, 0));
         r.push_back(evt_interrupt_wait_any(i.v.data(), 3, 0));  // the device stays ready
         p.drain();
         r.push_back(evt_interrupt_wait_any(i.v.data(), 3, 0));
         // The device is drained, so the next 0 can only come from this event. That wait consumes
         // it, hence the final 2.
         evt_interrupt_signal(i.v[2]);
         r.push_back(evt_interrupt_wait_any(i.v.data(), 3, 0));
         r.push_back(evt_interrupt_wait_any(i.v.data(), 3, 0));
         evt_interrupt_destroy(&withDev);
         return r;
       },
       {2, 0, 0, 2, 0, 2},
       {}},
      {"a single wait on an interrupt with a device",
       [] {
         PipeDevice p;
         evt_interrupt *x = nullptr;
         EXPECT_EQ(evt_interrupt_create(&x, p.dev), 0);
         std::vector<int> r{evt_interrupt_wait(x, 0)};
         p.put();
         r.push_back(evt_interrupt_wait(x, 0));
         evt_interrupt_destroy(&x);
         return r;
       },
       {2, 0},
       {}},
      {"trylock by another thread, then by the owner",
       [] {
         evt_mutex *m = nullptr;
         EXPECT_EQ(evt_mutex_create(&m), 0);
         std::vector<int> r{evt_mutex_lock(m)};
         // Joined at once, so the threads never touch r at the same time. Another thread is needed
         // here because the owner's own trylock succeeds, as the next line shows.
         std::thread([&] { r.push_back(evt_mutex_trylock(m)); }).join();
         r.push_back(evt_mutex_trylock(m));
         r.push_back(evt_mutex_unlock(m));
         // The owner holds the mutex twice, by lock and by trylock. Without this second unlock the
         // next thread's trylock would answer 1.
         r.push_back(evt_mutex_unlock(m));
         std::thread([&] {
           r.push_back(evt_mutex_trylock(m));
           evt_mutex_unlock(m);
         }).join();
         r.push_back(evt_mutex_destroy(&m));
         r.push_back(m == nullptr);
         return r;
       },
       {0, 1, 0, 0, 0, 0, 0, 1},
       {}},
      {"destroy on an empty holder",
       [] {
         evt_interrupt *i = nullptr;
         evt_mutex *m = nullptr;
         int ri = evt_interrupt_destroy(&i);
         // The two kinds differ on an empty holder: the interrupt answers 0, the mutex 1.
         return std::vector<int>{ri, i == nullptr, evt_mutex_destroy(&m)};
       },
       {0, 1, 1},
       {}},
      {"destroy without a holder",
       [] { return std::vector<int>{evt_interrupt_destroy(nullptr), evt_mutex_destroy(nullptr)}; },
       {1, 1},
       {{6, "Interrupt null when destroying!\n"}}},
      {"missing objects",
       [] {
         return std::vector<int>{evt_interrupt_create(nullptr, INVALID_HANDLE_VALUE),
                                 evt_interrupt_wait(nullptr, 0), evt_interrupt_signal(nullptr)};
       },
       {1, 1, 1},
       {{6, "interrupt double pointer is null!\n"}, {6, "Condition is null!\n"}, {6, "Interrupt is null!\n"}}},
      {"a start without a function",
       [] {
         int x = 0;
         return std::vector<int>{evt_thread_start(nullptr, &x), evt_thread_start_sized(nullptr, &x, 65536)};
       },
       {1, 1},
       {}},
      {"platform failures",
       [] {
         // A non-null marker that is never dereferenced: a failed create must leave the holder's
         // old value as it was.
         evt_interrupt *keep = reinterpret_cast<evt_interrupt *>(&keep);
         evt_interrupt *const before = keep;
         w32FaultArm(W32_FAULT_CREATE, 1);
         std::vector<int> r{evt_interrupt_create(&keep, INVALID_HANDLE_VALUE), keep == before};
         Ints i(1);
         w32FaultArm(W32_FAULT_SIGNAL, 1);
         r.push_back(evt_interrupt_signal(i.v[0]));
         r.push_back(evt_interrupt_wait(i.v[0], 0));  // the failed signal set nothing
         // Sets the event for real, so that the wait after the failed one can show the signal is
         // still there: 1, then 0.
         evt_interrupt_signal(i.v[0]);
         w32FaultArm(W32_FAULT_WAIT, 1);
         r.push_back(evt_interrupt_wait(i.v[0], 0));
         r.push_back(evt_interrupt_wait(i.v[0], 0));  // the failed wait took nothing
         return r;
       },
       {1, 1, 1, 2, 1, 0},
       {{5, "Failed to allocate interrupt event\n"}, {5, "Failed to signal interrupt\n"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole table, so each case has to start its own empty log.
    gLines.clear();
    EXPECT_EQ(c.run(), c.results);
    EXPECT_EQ(logged(), c.lines);
  }
}

// The waits have no time-out, so that a slow machine cannot make a waiter
// give up before the signal: the first signal must release one of them and
// leave the other waiting until the second.
TEST_F(Evt, OneSignalReleasesExactlyOneOfTwoWaiters) {
  Ints i(1);
  std::atomic<int> got{0}, failed{0};
  // Any answer other than 0 counts as failed, so an error cannot pass for a release.
  auto waiter = [&] { (evt_interrupt_wait(i.v[0], -1) == 0 ? got : failed)++; };
  std::thread a(waiter), b(waiter);
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(evt_interrupt_signal(i.v[0]), 0);
  const auto t0 = Clock::now();
  while (got.load() + failed.load() == 0 && msSince(t0) < 5000) std::this_thread::yield();
  // Gives a second waiter, wrongly released by the same signal, time to show up in the count.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(got.load(), 1) << "one signal, one waiter released";
  EXPECT_EQ(evt_interrupt_signal(i.v[0]), 0);
  a.join();
  b.join();
  EXPECT_EQ(got.load(), 2);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(evt_interrupt_wait(i.v[0], 0), 2) << "both signals were taken";
}

TEST_F(Evt, WaitAnyOverTenInterruptsWithDevices) {
  // 20 handles: every event, then every device.
  PipeDevice pipes[EVT_MAX_WAIT_ANY];
  std::vector<evt_interrupt *> v(EVT_MAX_WAIT_ANY, nullptr);
  for (int k = 0; k < EVT_MAX_WAIT_ANY; k++) ASSERT_EQ(evt_interrupt_create(&v[k], pipes[k].dev), 0);
  EXPECT_EQ(evt_interrupt_wait_any(v.data(), EVT_MAX_WAIT_ANY, 0), 2);
  int r = -1;
  std::thread w([&] { r = evt_interrupt_wait_any(v.data(), EVT_MAX_WAIT_ANY, -1); });
  std::this_thread::sleep_for(milliseconds(20));
  // The last device is also the last of the 20 handles, so waking on it shows that the whole list
  // is waited on.
  pipes[EVT_MAX_WAIT_ANY - 1].put();
  w.join();
  EXPECT_EQ(r, 0);
  // A device left ready would make the following waits answer 0 whatever v[4] does.
  pipes[EVT_MAX_WAIT_ANY - 1].drain();
  evt_interrupt_signal(v[4]);
  EXPECT_EQ(evt_interrupt_wait_any(v.data(), EVT_MAX_WAIT_ANY, 0), 0);
  EXPECT_EQ(evt_interrupt_wait_any(v.data(), EVT_MAX_WAIT_ANY, 0), 2);
  for (auto &x : v) evt_interrupt_destroy(&x);
  EXPECT_EQ(logged(), Lines{});
}

// Filled by the started thread and read by the test, hence the atomics. It lives on the test's
// stack, so the test waits for done before letting it go.
struct Started {
  std::atomic<int> runs{0};
  std::atomic<evt_thread *> record{nullptr};
  std::atomic<U32> stack{0};
  evt_interrupt *done = nullptr;
};

// The signal comes last, so that a waiter released by it finds every field set. The stack size is
// copied because the record is freed once this function has returned.
U32 startedFn(evt_thread *t, void *data) {
  Started *s = static_cast<Started *>(data);
  // Some use of the stack, beyond what a one-octet stack could hold.
  volatile char scratch[4096];
  for (size_t k = 0; k < sizeof scratch; k++) scratch[k] = (char)k;
  s->record = t;
  s->stack = t->stackSize;
  s->runs++;
  evt_interrupt_signal(s->done);
  return 7;
}

TEST_F(Evt, StartedThreadRunsItsFunctionWithRecordAndData) {
  // 0 stands for the plain start, which records a size of 0. The others are expected back exactly
  // as asked for, even a size of 1.
  for (U32 stack : {0u, 1u, 1u << 20}) {
    SCOPED_TRACE(stack);
    Started s;
    ASSERT_EQ(evt_interrupt_create(&s.done, INVALID_HANDLE_VALUE), 0);
    int r = stack == 0 ? evt_thread_start(startedFn, &s) : evt_thread_start_sized(startedFn, &s, stack);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(evt_interrupt_wait(s.done, 5000), 0);
    EXPECT_EQ(s.runs.load(), 1);
    // Only the pointer's value is checked; the record may already be freed by now.
    EXPECT_NE(s.record.load(), nullptr);
    EXPECT_EQ(s.stack.load(), stack);
    evt_interrupt_destroy(&s.done);
  }
}

TEST_F(Evt, FailedStartRunsNothingAndKeepsNothing) {
  Started s;
  w32FaultArm(W32_FAULT_CREATE, 1);
  EXPECT_EQ(evt_thread_start(startedFn, &s), 1);
  // Time for a thread started by mistake to show itself in runs.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(s.runs.load(), 0);
}

TEST_F(Evt, EntryRunsTheFunctionFreesTheRecordAndAnswersItsResult) {
  Started s;
  ASSERT_EQ(evt_interrupt_create(&s.done, INVALID_HANDLE_VALUE), 0);
  // Allocated with malloc because evt_thread_entry, called here directly on the test's own thread,
  // frees the record. The later comparison uses the address only.
  evt_thread *t = static_cast<evt_thread *>(malloc(sizeof(evt_thread)));
  ASSERT_NE(t, nullptr);
  *t = evt_thread{nullptr, &s, startedFn, 0};
  EXPECT_EQ(evt_thread_entry(t), 7u);
  EXPECT_EQ(s.record.load(), t);
  evt_interrupt_destroy(&s.done);
}

TEST_F(Evt, MutexExcludesOtherThreads) {
  evt_mutex *m = nullptr;
  ASSERT_EQ(evt_mutex_create(&m), 0);
  // Deliberately not atomic: only the mutex keeps the increments apart, and a lost update would
  // leave the sum below 80000.
  long counter = 0;
  std::vector<std::thread> ts;
  for (int k = 0; k < 4; k++)
    ts.emplace_back([&] {
      for (int n = 0; n < 20000; n++) {
        evt_mutex_lock(m);
        counter++;
        evt_mutex_unlock(m);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(counter, 4 * 20000);
  EXPECT_EQ(evt_mutex_destroy(&m), 0);
}

}  // namespace
