/* Kernel objects of the stand-in: the handle table, mutexes, semaphores,
 * events, waitable timers, threads, files and devices, and the waits on
 * them.
 *
 * Object state lives under one process-wide lock with one condition
 * variable, but for mutexes and semaphores: the services layer takes and
 * gives those on every memory and message operation, so an uncontended wait
 * or release changes them with at most one atomic operation (see below for
 * mutexes), without the lock, the clock or a wake-up. A contended wait on
 * one of them alone first spins unregistered, then registers, spins a
 * little more and sleeps on its object's own wake word. A release wakes one such sleeper, without the
 * lock, when no registered wait is spinning on a mutex and no wake-up is
 * already on its way. Only waits on several objects sleep on the
 * process-wide condition variable.
 *
 * A thread that gives back a semaphore unit it took usually takes one again
 * soon, so it may keep the unit in a reserve of its own (SemEntry) and take
 * it from there, with plain stores and no locked instruction. Whoever needs
 * a unit or the exact count and does not find it centrally (a take finding
 * none, a wait before it sleeps or times out, a multiple wait, a release
 * with `previous` or past the maximum with what reserves hold, a close)
 * first folds the reserves back, against their owners' plain stores by an
 * asymmetric fence; a thread's end hands its reserves back itself. Seen
 * from any thread the semaphore thus keeps one exact count.
 *
 * A handle is (generation << 32) | (slot + 1). Objects are type-stable:
 * each slot holds one object of one kind for the life of the process, its
 * storage is never returned, and after a close the slot is handed out again
 * only for a new object of the same kind. A generation is odd while the
 * handle is open and even once it is closed; a slot whose generation would
 * wrap is retired. The generation lives in the high half of the object's
 * state word, whose low half is a mutex's owner or a semaphore's count
 * (its central units and what its threads' reserves account for), so
 * that a lock-free take or release checks the handle and changes the object
 * in one compare-and-swap: a racing caller with a closed handle touches
 * valid memory of the right type and fails, never changing a reused object.
 *
 * A closed object's slot waits to be reused until no wait and no write
 * uses it, no thread owns it (mutex) and its thread has ended (thread).
 *
 * Mutexes pay fewer locked instructions where the kernel offers the
 * asymmetric fence (w32AsymFences). A last-level release frees the mutex
 * with a plain store of the owner half of the state word, which leaves the
 * generation half, and so a close meanwhile, alone; it then looks at the
 * wait counts with only a light fence between, and a wait about to sleep
 * registers and passes a heavy fence before its last look. A mutex that one
 * thread takes many times in a row, with no wait on it, becomes biased to
 * that thread: the owner half then reads kBias | id, and the thread's takes
 * and releases change only its level, under its own busy word (light fence,
 * then a look at the state). Any other thread's take first revokes the bias
 * under the layer's lock (the state turns kBias alone, a heavy fence, a wait
 * until the thread is not busy on it), leaving the mutex owned as its level
 * says; the next bias then needs twice as long a run, so that a mutex that
 * threads share stays unbiased. */
#include "w32/w32.h"
#include "w32/w32_int.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { Mutex, Semaphore, Event, Timer, Thread, File, Device };
constexpr int kKinds = 7;

constexpr uint64_t kGenUnit = uint64_t(1) << 32;
constexpr uint64_t kGenMask = ~uint64_t(0) << 32;
constexpr uint64_t kLowMask = 0xFFFFFFFFu;
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

uint32_t genOf(uint64_t state) { return static_cast<uint32_t>(state >> 32); }
uint32_t lowOf(uint64_t state) { return static_cast<uint32_t>(state & kLowMask); }

bool genOpen(uint32_t gen) { return (gen & 1u) != 0; }

/* A mutex's owner half with kBias set names the thread it is biased to
 * (kBias alone: a revocation is under way). Thread ids stay below it: a
 * process starts far fewer threads. */
constexpr uint32_t kBias = 0x80000000u;
/* Takes in a row by one thread before its first bias, and the most a run
 * grows to after revocations. */
constexpr uint32_t kBiasFirst = 64;
constexpr uint32_t kBiasMost = 1u << 24;

/* A semaphore whose maximum fits in 24 bits keeps in the low half of its
 * state the units it holds centrally (bits 0-23) and, above them, how many
 * units its threads' reserves account for (see SemEntry). Any other
 * semaphore has no reserves: its low half is its count. */
constexpr uint32_t kLentShift = 24;
constexpr uint32_t kUnitsMask = (1u << kLentShift) - 1;
constexpr uint64_t kLentUnit = uint64_t(1) << kLentShift;

/* A thread's reserve of one semaphore, in the thread's own storage, so that
 * a thread that gives back a unit it took keeps it for its next take with
 * plain stores, without a locked instruction.
 *
 * `unit` is what the reserve accounts for: nothing, a unit kept (free, but
 * not in the central count), or a unit the owner took from its reserve and
 * holds. Each of the last two counts once in the semaphore's lent count, so
 * that central + lent <= maximum always: a unit kept is free, and a give of
 * a held unit to the reserve never passes the maximum.
 *
 * The owner changes `unit` only in a window (busy 1, light fence, revoke 0
 * seen); a revoker, under the layer's lock, sets `revoke`, passes the heavy
 * fence, waits for busy 0 and then owns `unit`. An entry is enabled (revoke
 * 0) only while it is in its object's claims and no wait is registered on
 * the object; a disabled entry accounts for nothing. Everything else is the
 * owner's alone. */
enum : uint8_t { kUnitNone = 0, kUnitKept = 1, kUnitHeld = 2 };
struct Obj;
struct SemEntry {
  HANDLE handle = nullptr; /* the semaphore's at the entry's generation; null: unused */
  Obj *obj = nullptr;      /* the object it names */
  uint32_t owed = 0;       /* central takes of it not given back yet */
  uint16_t skip = 0;       /* gives to let pass before enabling again */
  uint16_t backoff = 0;
  bool claimed = false; /* may be in obj's claims; sure when false */
  std::atomic<uint8_t> unit{kUnitNone};
  std::atomic<uint8_t> revoke{0};
  std::atomic<uint8_t> busy{0};
};
static_assert(sizeof(SemEntry) == 32, "entries are found by a shift");
/* Entries per thread, picked by the handle's slot; claims per semaphore. */
constexpr uint32_t kSemEntries = 4;
constexpr uint32_t kClaims = 16;
static_assert(kClaims < (1u << (32 - kLentShift)), "the lent count fits above the units");

/* An object's kind and slot in one word (Obj::kindSlot). */
constexpr uint64_t kindSlotOf(Kind k, uint32_t slot) {
  return (static_cast<uint64_t>(slot) << 32) | static_cast<uint32_t>(k);
}

/* Lines of its own, so that waits on one object do not slow another's.
 * Within it, what a contended mutex moves between threads is split by who
 * writes it: the state word, which a take and a release win in turn; the
 * owner's fields; the wait counts. A release then wins only the state's
 * line, and a take writes nothing else that others look at. */
struct alignas(64) Obj {
  Obj(Kind k, uint32_t s) : kind(k), slot(s), kindSlot(kindSlotOf(k, s)) {}
  Obj(const Obj &) = delete;
  Obj &operator=(const Obj &) = delete;

  const Kind kind;
  const uint32_t slot; /* kNoSlot: a thread's own record, never in the table */
  const uint64_t kindSlot; /* both, for a look that checks them in one */
  /* mutex: changed only by the owner, and meaningful only while it is
   * owned (biased: always, 0 when not held); atomic because a caller racing
   * a close, a release or a revocation may read it */
  std::atomic<DWORD> recursion{0};
  /* semaphore; the mask of the central units in the state's low half */
  std::atomic<LONG> maximum{0};
  std::atomic<uint32_t> unitMask{0xFFFFFFFFu};
  /* generation | mutex owner's thread id (0 free) or semaphore count */
  alignas(64) std::atomic<uint64_t> state{kGenUnit};
  /* mutex: read and cleared by the taker right after its take */
  std::atomic<bool> abandoned{false};
  /* mutex, written by the owner after a take and by a revocation: the last
   * taker's id (high half) and the takes it still needs to make in a row
   * before the mutex is biased to it (low half); the run a bias needs; the
   * busy word of the thread it is biased to, set before the bias */
  std::atomic<uint64_t> takeRun{0};
  std::atomic<uint32_t> biasAfter{0};
  std::atomic<std::atomic<const Obj *> *> biasBusy{nullptr};
  /* mutex: single waits looking at it before they register (spinOpen);
   * a line of its own, so that their comings and goings cost a release
   * nothing */
  alignas(64) std::atomic<unsigned> lookers{0};
  /* mutex and semaphore: blocked multiple waits that a release must wake;
   * changes under the lock, read by releases without it */
  alignas(64) std::atomic<unsigned> waiters{0};
  /* mutex and semaphore: registered waits on this object alone, without
   * the lock: those looking at it and those asleep while `woken` is 0.
   * `woken` is 1 from a release's wake-up until a sleeper runs again. */
  std::atomic<unsigned> spinners{0};
  std::atomic<unsigned> sleepers{0};
  std::atomic<uint32_t> woken{0};
  /* mutex: closed while owned; a release that frees it with a plain store
   * then hands the slot back */
  std::atomic<bool> closedOwned{false};
  /* mutex: how its releases meet the waits that sleep (see lastLookFence),
   * and the releases in a row that found no wait */
  std::atomic<uint8_t> fenceMode{0};
  std::atomic<uint32_t> quietReleases{0};
  /* semaphore: claims with revoke 0; changes under the lock */
  std::atomic<unsigned> enabled{0};
  /* Under the lock from here on. Waits and writes in progress. */
  unsigned users = 0;
  /* semaphore: the threads' entries that may hold reserves of it */
  SemEntry *claims[kClaims] = {};
  uint32_t nclaims = 0;
  bool freeListed = false; /* its slot waits in the free list */
  /* event and timer; device: readable at the last look */
  bool manualReset = false;
  bool signalled = false;
  /* timer */
  bool running = false;
  Clock::time_point due{};
  std::chrono::milliseconds period{0};
  /* thread */
  DWORD tid = 0;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
  DWORD suspendCount = 0;
  /* file: owned, closed once the slot is free */
  int fd = -1;
  /* device: the caller's descriptor, never closed here */
  int devFd = -1;
};

bool lockFree(const Obj &o) { return o.kind == Kind::Mutex || o.kind == Kind::Semaphore; }

constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kChunks = 4096;
constexpr uint32_t kMaxSlots = kChunks * kChunkSize;

/* The object pointer is stored once, when the slot is first used. */
struct Slot {
  std::atomic<Obj *> obj{nullptr};
};

/* Never destroyed: threads may still use it while the process exits. */
struct State {
  std::mutex m;
  std::condition_variable cv;
  unsigned waiters = 0;
  uint32_t used = 0; /* slots handed out so far */
  std::atomic<Slot *> chunks[kChunks]{};
  std::vector<uint32_t> freeSlots[kKinds];
};

State &st() {
  static State *s = new State();
  return *s;
}

Slot *slotAt(uint32_t slot) {
  Slot *c = st().chunks[slot >> kChunkBits].load(std::memory_order_acquire);
  return c ? c + (slot & (kChunkSize - 1)) : nullptr;
}

const HANDLE kPseudoThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

std::atomic<DWORD> nextThreadId{1};

/* ThreadFast::biasMe of a thread without an id yet: the owner half of a
 * mutex biased to id kBias - 1, which biasTo never makes. */
constexpr uint32_t kNoBiasMe = kBias | (kBias - 1);

/* What the lock paths read on every call, in one block: constant-
 * initialised, in the static TLS block, so that a call finds all of it
 * from one thread-relative offset. The mutexes a thread holds are those
 * whose owner is its id: its end finds them in the table, so that a take
 * or release keeps no list. */
struct ThreadFast {
  /* the thread's semaphore reserves, picked by the handle's slot */
  SemEntry e[kSemEntries];
  DWORD id = 0; /* 0 until the thread first needs one */
  /* kBias | id, the owner half of a mutex biased to this thread, set with
   * `id`: the biased paths compare the state with it and need no look at
   * `id`. A whole word, so that it joins the generation in one step. */
  uint64_t biasMe = kNoBiasMe;
  /* The mutex biased to this thread that its take or release is changing;
   * a revocation waits until it is another. */
  std::atomic<const Obj *> busy{nullptr};
  bool noBias = false; /* set once the thread's end has begun */
  /* once the thread's end has given its reserves back: it claims no more */
  bool semEnded = false;
};
static_assert(std::is_trivially_destructible<ThreadFast>::value,
              "no destructor to register: the block is reached without a wrapper");
__attribute__((tls_model("initial-exec"))) thread_local ThreadFast tfast;
__attribute__((tls_model("initial-exec"))) thread_local DWORD lastError = ERROR_SUCCESS;

/* Gives this thread its id. */
inline void setSelfId(DWORD id) {
  tfast.id = id;
  tfast.biasMe = kBias | id;
}

/* The rest of the thread's record: its object (made lazily, and owned here,
 * for threads that this layer did not start) and exit code. Its destructor
 * marks the thread ended and its mutexes abandoned. */
struct ThreadSelf {
  ThreadSelf() = default;
  ThreadSelf(const ThreadSelf &) = delete;
  ThreadSelf &operator=(const ThreadSelf &) = delete;
  ~ThreadSelf();

  Obj *obj = nullptr;
  bool ownsObj = false;
  DWORD exitCode = 0;
  bool live = false;
};

thread_local ThreadSelf tself;

DWORD selfIdSlow() {
  /* The first touch of the record registers its destructor. */
  tself.live = true;
  setSelfId(nextThreadId.fetch_add(1, std::memory_order_relaxed));
  return tfast.id;
}

inline DWORD selfId() {
  const DWORD id = tfast.id;
  return id != 0 ? id : selfIdSlow();
}

/* Caller holds st().m. */
Obj &selfObjLocked() {
  if (!tself.obj) {
    tself.obj = new Obj(Kind::Thread, kNoSlot);
    tself.ownsObj = true;
    tself.obj->tid = selfId();
  }
  return *tself.obj;
}

void wakeAllLocked() {
  if (st().waiters != 0) {
    st().cv.notify_all();
  }
}

/* For a lock-free release that found waits registered on its object. */
[[gnu::noinline]] void wakeWaiters() {
  std::lock_guard<std::mutex> lk(st().m);
  wakeAllLocked();
}

/* ---- Wake words ---------------------------------------------------------- */

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a wake word is a plain 32-bit word to the kernel");

#ifdef __linux__
/* Sleeps while `word` holds `seen`, until `deadline` when `timed`; may
 * return early. The steady clock is the monotonic one. */
void wordWait(std::atomic<uint32_t> &word, uint32_t seen, bool timed, Clock::time_point deadline) {
  struct timespec ts;
  if (timed) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
    ts.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(ns.count() % 1000000000);
  }
  ::syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_BITSET_PRIVATE, seen,
            timed ? &ts : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

/* Wakes one thread asleep on `word`. */
void wordWake(std::atomic<uint32_t> &word, bool lockHeld) {
  (void)lockHeld;
  ::syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}
#else
/* Elsewhere the words share the process-wide condition variable. */
void wordWait(std::atomic<uint32_t> &word, uint32_t seen, bool timed, Clock::time_point deadline) {
  State &s = st();
  std::unique_lock<std::mutex> lk(s.m);
  s.waiters++;
  if (word.load(std::memory_order_seq_cst) == seen) {
    if (timed) {
      s.cv.wait_until(lk, deadline);
    } else {
      s.cv.wait(lk);
    }
  }
  s.waiters--;
}

void wordWake(std::atomic<uint32_t> &word, bool lockHeld) {
  (void)word;
  if (lockHeld) {
    wakeAllLocked();
  } else {
    wakeWaiters();
  }
}
#endif

/* After `o` was made takeable: wakes one of its sleepers, unless a wake-up
 * is already on its way. A mutex with a wait looking at it wakes none: that
 * wait takes it, or passes the wake on when it gives up. Each sleeper that
 * runs again looks at the object and passes the wake on in turn while it
 * stays takeable, so one wake-up at a time suffices. */
[[gnu::noinline]] void wakeSleepers(Obj &o, bool lockHeld) {
  if (o.sleepers.load(std::memory_order_seq_cst) == 0 ||
      (o.kind == Kind::Mutex && o.spinners.load(std::memory_order_seq_cst) != 0) ||
      o.woken.load(std::memory_order_seq_cst) != 0) {
    return;
  }
  uint32_t none = 0;
  if (o.woken.compare_exchange_strong(none, 1, std::memory_order_seq_cst)) {
    wordWake(o.woken, lockHeld);
  }
}

/* After a lock-free release: wakes the waits it may let through. Both
 * looks are sequentially consistent, as the release before them. */
inline void wakeAfterRelease(Obj &o) {
  if (o.sleepers.load(std::memory_order_seq_cst) != 0) {
    wakeSleepers(o, false);
  }
  if (o.waiters.load(std::memory_order_seq_cst) != 0) {
    wakeWaiters();
  }
}

/* ---- Semaphore reserves ------------------------------------------------ */

uint32_t semUnits(const Obj &o, uint64_t s) {
  return lowOf(s) & o.unitMask.load(std::memory_order_relaxed);
}
uint32_t semLent(const Obj &o, uint64_t s) {
  return (lowOf(s) & ~o.unitMask.load(std::memory_order_relaxed)) >> kLentShift;
}

/* The entry a handle would have: a handle names one object at one
 * generation for the life of the process, so that an entry that holds the
 * handle needs no other look-up. */
inline SemEntry &semEntryFor(HANDLE h) {
  return tfast.e[reinterpret_cast<uintptr_t>(h) & (kSemEntries - 1)];
}

inline HANDLE semHandle(const Obj &o, uint32_t gen) {
  return reinterpret_cast<HANDLE>((static_cast<uintptr_t>(gen) << 32) | (o.slot + 1u));
}

/* The owner's window: its reserve becomes `to` unless a revoker has begun. */
inline bool reserveSwap(SemEntry &e, uint8_t to) {
  e.busy.store(1, std::memory_order_relaxed);
  w32LightFence();
  const bool ok = e.revoke.load(std::memory_order_relaxed) == 0;
  if (ok) {
    e.unit.store(to, std::memory_order_relaxed);
  }
  e.busy.store(0, std::memory_order_release);
  return ok;
}

/* Room for one more unit kept aside: at most as many kept or held as stay
 * central, and the give within the maximum. */
bool roomForReserve(const Obj &o, uint64_t s) {
  const uint32_t units = lowOf(s) & kUnitsMask;
  const uint32_t lent = lowOf(s) >> kLentShift;
  return o.unitMask.load(std::memory_order_relaxed) == kUnitsMask && lent < kClaims &&
         lent + 1 <= units &&
         static_cast<LONG>(units + lent + 1) <= o.maximum.load(std::memory_order_relaxed);
}

bool anyWaitOn(const Obj &o) {
  return o.spinners.load(std::memory_order_seq_cst) != 0 ||
         o.sleepers.load(std::memory_order_seq_cst) != 0 ||
         o.waiters.load(std::memory_order_seq_cst) != 0;
}

/* Takes back what `kept` reserves kept and `lent` accounted for. Caller
 * holds st().m. */
void settleLocked(Obj &o, uint32_t kept, uint32_t lent) {
  if (lent == 0) {
    return;
  }
  o.state.fetch_add(uint64_t(kept) - (uint64_t(lent) << kLentShift), std::memory_order_seq_cst);
  if (kept != 0) {
    wakeSleepers(o, true);
    wakeAllLocked();
  }
}

/* Disables every enabled claim of `o` and folds what they kept into the
 * central count, so that the count is exact and stays so until the lock
 * is given up (enabling needs it). Caller holds st().m. */
void revokeLocked(Obj &o) {
  if (o.enabled.load(std::memory_order_relaxed) == 0) {
    return;
  }
  SemEntry *hit[kClaims];
  uint32_t n = 0;
  for (uint32_t i = 0; i < o.nclaims; i++) {
    SemEntry *e = o.claims[i];
    if (e->revoke.load(std::memory_order_relaxed) == 0) {
      e->revoke.store(1, std::memory_order_relaxed);
      hit[n++] = e;
    }
  }
  w32HeavyFence();
  uint32_t kept = 0, lent = 0;
  for (uint32_t i = 0; i < n; i++) {
    SemEntry *e = hit[i];
    /* An owner inside its window leaves it within a few instructions,
     * unless it was preempted there. */
    for (int spin = 0; e->busy.load(std::memory_order_acquire) != 0; spin++) {
      if (spin >= 64) {
        sched_yield();
      }
    }
    const uint8_t u = e->unit.load(std::memory_order_relaxed);
    if (u != kUnitNone) {
      lent++;
      kept += u == kUnitKept;
      e->unit.store(kUnitNone, std::memory_order_relaxed);
    }
  }
  settleLocked(o, kept, lent);
  o.enabled.fetch_sub(n, std::memory_order_seq_cst);
}

[[gnu::noinline]] void revoke(Obj &o) {
  std::lock_guard<std::mutex> lk(st().m);
  revokeLocked(o);
}

bool tryTakeUnit(Obj &o, uint32_t gen, bool anyGen, uint64_t *seen = nullptr);

/* A take that found no unit centrally while reserves held some: folds
 * them, then looks again, under the lock, so that a failure means that no
 * unit was free anywhere. */
[[gnu::noinline]] bool revokeAndTake(Obj &o, uint32_t gen, bool anyGen) {
  std::lock_guard<std::mutex> lk(st().m);
  revokeLocked(o);
  return tryTakeUnit(o, gen, anyGen);
}

/* The owner drops its entry from its object's claims, giving back what it
 * kept; a unit it held stays taken. Caller holds st().m. */
void unclaimLocked(SemEntry &e) {
  e.claimed = false;
  Obj &o = *e.obj;
  for (uint32_t i = 0; i < o.nclaims; i++) {
    if (o.claims[i] != &e) {
      continue;
    }
    o.claims[i] = o.claims[--o.nclaims];
    o.claims[o.nclaims] = nullptr;
    if (e.revoke.load(std::memory_order_relaxed) == 0) {
      const uint8_t u = e.unit.load(std::memory_order_relaxed);
      e.unit.store(kUnitNone, std::memory_order_relaxed);
      e.revoke.store(1, std::memory_order_relaxed);
      settleLocked(o, u == kUnitKept, u != kUnitNone);
      o.enabled.fetch_sub(1, std::memory_order_seq_cst);
    }
    return;
  }
}

/* At the thread's end: every reserve goes back. Caller holds st().m. */
void semThreadEndLocked() {
  for (SemEntry &e : tfast.e) {
    if (e.claimed) {
      unclaimLocked(e);
    }
  }
  tfast.semEnded = true;
}

/* A close: reserves of the generation that ends never reach the next one.
 * Caller holds st().m. */
void semCloseLocked(Obj &o) {
  revokeLocked(o);
  for (uint32_t i = 0; i < o.nclaims; i++) {
    o.claims[i] = nullptr;
  }
  o.nclaims = 0;
}

constexpr uint16_t kMaxBackoff = 4095;

/* Claims and enables the owner's entry for `o` at `gen`, unless a wait is
 * registered on it. Each enable lets twice as many gives pass before the
 * next (after a revocation), so that a pattern whose reserves keep being
 * revoked soon keeps to the central count. */
[[gnu::noinline]] bool semEnable(Obj &o, uint32_t gen, SemEntry &e) {
  if (!w32AsymFences()) {
    return false;
  }
  (void)selfId(); /* the thread's end then hands the reserve back */
  std::lock_guard<std::mutex> lk(st().m);
  if (tfast.semEnded || genOf(o.state.load(std::memory_order_relaxed)) != gen) {
    return false;
  }
  bool listed = false;
  for (uint32_t i = 0; e.claimed && i < o.nclaims; i++) {
    listed = listed || o.claims[i] == &e;
  }
  if (!listed) {
    if (o.nclaims == kClaims) {
      e.skip = UINT16_MAX;
      return false;
    }
    o.claims[o.nclaims++] = &e;
    e.claimed = true;
  }
  /* Sequentially consistent, as a sleeper's registration and its look at
   * `enabled`: either that look sees this entry, or this sees the sleeper. */
  o.enabled.fetch_add(1, std::memory_order_seq_cst);
  if (anyWaitOn(o)) {
    o.enabled.fetch_sub(1, std::memory_order_seq_cst);
    return false;
  }
  e.revoke.store(0, std::memory_order_relaxed);
  e.skip = e.backoff;
  e.backoff = static_cast<uint16_t>(std::min<uint32_t>(2u * e.backoff + 1u, kMaxBackoff));
  return true;
}

/* A give of a unit this thread took centrally: kept in its reserve when
 * there is room and no wait. The give takes effect at the exchange that
 * counts the reserve in. */
[[gnu::noinline]] bool semGiveToReserve(Obj &o, uint32_t gen, SemEntry &e) {
  if (e.skip != 0) {
    e.skip--;
    return false;
  }
  if (!roomForReserve(o, o.state.load(std::memory_order_relaxed)) || anyWaitOn(o)) {
    return false;
  }
  if (e.revoke.load(std::memory_order_relaxed) != 0 && !semEnable(o, gen, e)) {
    return false;
  }
  bool kept = false;
  e.busy.store(1, std::memory_order_relaxed);
  w32LightFence();
  if (e.revoke.load(std::memory_order_relaxed) == 0) {
    uint64_t cur = o.state.load(std::memory_order_relaxed);
    while (genOf(cur) == gen && roomForReserve(o, cur)) {
      if (o.state.compare_exchange_weak(cur, cur + kLentUnit, std::memory_order_seq_cst,
                                        std::memory_order_relaxed)) {
        e.unit.store(kUnitKept, std::memory_order_relaxed);
        kept = true;
        break;
      }
    }
  }
  e.busy.store(0, std::memory_order_release);
  if (kept) {
    e.owed--;
  }
  return kept;
}

/* After a central take by a thread whose entry serves another semaphore
 * or generation: the entry serves this one, unless the other keeps a unit
 * there. */
[[gnu::noinline]] void semAssign(Obj &o, uint32_t gen) {
  SemEntry &e = semEntryFor(semHandle(o, gen));
  if (tfast.semEnded || !w32AsymFences()) {
    return;
  }
  if (e.claimed) {
    if (e.unit.load(std::memory_order_relaxed) != kUnitNone) {
      return;
    }
    std::lock_guard<std::mutex> lk(st().m);
    unclaimLocked(e);
  }
  e.handle = semHandle(o, gen);
  e.obj = &o;
  e.owed = 1;
  e.unit.store(kUnitNone, std::memory_order_relaxed);
  e.revoke.store(1, std::memory_order_relaxed);
}

/* Counts a central take of `o` by this thread. */
inline void semNoteTake(Obj *o, uint32_t gen) {
  const HANDLE h = semHandle(*o, gen);
  SemEntry &e = semEntryFor(h);
  if (e.handle == h) {
    e.owed += e.owed != UINT32_MAX;
  } else if (o->unitMask.load(std::memory_order_relaxed) == kUnitsMask) {
    semAssign(*o, gen);
  }
}

/* Hands a closed object's slot out again once nothing refers to it any
 * more; a slot whose generation wrapped to 0 is retired. Caller holds
 * st().m. */
void recycleLocked(Obj &o) {
  /* Sequentially consistent, as are a single wait's registration and its
   * look at the generation that follows: either this sees the wait, or
   * the wait sees the close. */
  const uint64_t s = o.state.load(std::memory_order_seq_cst);
  if (o.slot == kNoSlot || o.freeListed || genOpen(genOf(s)) || o.users != 0 ||
      o.waiters.load(std::memory_order_seq_cst) != 0 ||
      o.spinners.load(std::memory_order_seq_cst) != 0 ||
      o.sleepers.load(std::memory_order_seq_cst) != 0) {
    return;
  }
  if ((o.kind == Kind::Mutex && lowOf(s) != 0) || (o.kind == Kind::Thread && !o.ended)) {
    return;
  }
  if (o.kind == Kind::File && o.fd >= 0) {
    ::close(o.fd);
    o.fd = -1;
  }
  if (genOf(s) != 0) {
    st().freeSlots[static_cast<int>(o.kind)].push_back(o.slot);
    o.freeListed = true;
  }
}

[[gnu::noinline]] void recycle(Obj &o) {
  std::lock_guard<std::mutex> lk(st().m);
  recycleLocked(o);
}

/* ---- Mutex releases by plain store, and bias ------------------------------ */

/* w32AsymFences() turns true once, at start-up, and stays true. */
std::atomic<bool> fencesOn{false};

[[gnu::noinline]] bool asymFencesSlow() {
  if (!w32AsymFences()) {
    return false;
  }
  fencesOn.store(true, std::memory_order_relaxed);
  return true;
}

inline bool asymFences() { return fencesOn.load(std::memory_order_relaxed) || asymFencesSlow(); }

#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__)
/* A 32-bit store into a 64-bit word that locked operations also change:
 * outside the language's model, but coherent on these machines. */
constexpr bool kHalfStores = true;
#else
constexpr bool kHalfStores = false;
#endif

/* Frees a mutex its owner holds at its last level by a plain store of the
 * owner half only: the generation half is never written, so a close that
 * moved it meanwhile stays. Only the owner changes the owner half while it
 * owns the mutex, and every other change of the word is a locked one. */
inline void storeFree(Obj &o) {
  static_assert(sizeof(o.state) == sizeof(uint64_t), "the state is a plain 64-bit word");
  typedef uint32_t __attribute__((may_alias)) Half;
  Half *low = reinterpret_cast<Half *>(&o.state) +
              (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 1);
  __atomic_store_n(low, 0u, __ATOMIC_RELEASE);
}

[[gnu::noinline]] BOOL wakeAfterStore(Obj &o) {
  if (o.sleepers.load(std::memory_order_relaxed) != 0) {
    wakeSleepers(o, false);
  }
  if (o.waiters.load(std::memory_order_relaxed) != 0) {
    wakeWaiters();
  }
  if (o.closedOwned.load(std::memory_order_relaxed)) {
    recycle(o);
  }
  return TRUE;
}

/* How the releases of a mutex that free it with a plain store meet the
 * waits that sleep. Plain: a light fence after the store, and each wait
 * passes a heavy fence before its last look. Fenced: a full fence after
 * the store, and the waits need none. A wait that is about to sleep moves
 * a plain mutex to fenced once its heavy fence is done (switching
 * meanwhile), so that where waits often sleep not every sleep interrupts
 * every thread of the process; a run of releases that find no wait moves
 * it back. A release that saw the mode plain either freed the mutex before
 * the switch's heavy fence, or looks at the waits after the mode was set
 * back, which a wait that saw it fenced had registered before. */
enum : uint8_t { kPlainReleases = 0, kSwitching = 1, kFencedReleases = 2 };
constexpr uint32_t kQuietRun = 256;

[[gnu::noinline]] BOOL afterFencedRelease(Obj &o) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (o.sleepers.load(std::memory_order_relaxed) != 0 ||
      o.waiters.load(std::memory_order_relaxed) != 0) {
    o.quietReleases.store(0, std::memory_order_relaxed);
  } else if (o.quietReleases.load(std::memory_order_relaxed) < kQuietRun) {
    /* Releases may race here; the count only needs to be about right. */
    o.quietReleases.store(o.quietReleases.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
  } else {
    o.quietReleases.store(0, std::memory_order_relaxed);
    uint8_t fenced = kFencedReleases;
    o.fenceMode.compare_exchange_strong(fenced, kPlainReleases, std::memory_order_seq_cst);
  }
  return wakeAfterStore(o);
}

/* After storeFree: the waits that registered before their last look, with
 * a heavy fence between (lastLookFence), are seen here with only a light
 * fence after the store, or their look saw the mutex free. A close that
 * found the mutex owned set `closedOwned` before its heavy fence and its
 * change of the generation: either this sees the flag, or the close sees
 * the mutex free and hands the slot back itself. TRUE. */
inline BOOL afterMutexRelease(Obj &o) {
  w32LightFence();
  /* Acquire: the looks at the waits stay after this one. */
  if (o.fenceMode.load(std::memory_order_acquire) != kPlainReleases) {
    return afterFencedRelease(o);
  }
  if (o.sleepers.load(std::memory_order_relaxed) != 0 ||
      o.waiters.load(std::memory_order_relaxed) != 0 ||
      o.closedOwned.load(std::memory_order_relaxed)) {
    return wakeAfterStore(o);
  }
  return TRUE;
}

/* Called by a wait between its registration on `o` and its last look
 * before it sleeps; see afterMutexRelease. Only the wait that began the
 * switch ends it, so that the mode stays switching through its fence. */
inline void lastLookFence(Obj &o) {
  if (o.kind != Kind::Mutex) {
    return;
  }
  uint8_t mode = o.fenceMode.load(std::memory_order_seq_cst);
  if (mode == kFencedReleases) {
    return;
  }
  const bool switching =
      mode == kPlainReleases &&
      o.fenceMode.compare_exchange_strong(mode, kSwitching, std::memory_order_seq_cst);
  w32HeavyFence();
  if (switching) {
    o.fenceMode.store(kFencedReleases, std::memory_order_seq_cst);
  }
}

/* A take (+1) or release (-1) by the thread that mutex `o` is biased to,
 * `cur` its state as seen: false, changing nothing, when a revocation or a
 * close has begun. The busy word is set before the look (busyLook), with
 * only a light fence between; a revocation changes the state, passes a
 * heavy fence and then waits until the word names another object: either
 * this look sees the revocation, or the revocation waits for this change.
 * A window opened on an object that is not biased to the thread changes
 * nothing and keeps no revocation waiting: a revocation waits only on the
 * word of the thread the object is biased to. */
inline uint64_t busyLook(ThreadFast &t, const Obj &o) {
  /* Release, so that a revocation that sees this store, naming another
   * object, also sees the level the thread's last biased step stored. */
  t.busy.store(&o, std::memory_order_release);
  w32LightFence();
  return o.state.load(std::memory_order_acquire);
}

/* Ends the window that busyLook opened. */
inline void busyEnd(ThreadFast &t) { t.busy.store(nullptr, std::memory_order_release); }

/* The level change of a biased step, inside the window. */
inline void biasedLevel(Obj &o, DWORD level) { o.recursion.store(level, std::memory_order_release); }

inline bool biasedStep(Obj &o, uint64_t cur, int delta) {
  ThreadFast &t = tfast;
  const bool still = busyLook(t, o) == cur;
  if (still) {
    biasedLevel(o, o.recursion.load(std::memory_order_relaxed) + delta);
  }
  busyEnd(t);
  return still;
}

/* Ends the bias of mutex `o`, if it has one: it is then owned by the
 * thread it was biased to when held (at its level), else free. The next
 * bias needs a run twice as long. Caller holds st().m, as does every
 * revocation, so that none is under way once the lock is taken. */
void unbiasLocked(Obj &o) {
  uint64_t cur = o.state.load(std::memory_order_acquire);
  while ((lowOf(cur) & kBias) != 0) {
    if (!o.state.compare_exchange_weak(cur, (cur & kGenMask) | kBias, std::memory_order_seq_cst,
                                       std::memory_order_acquire)) {
      continue;
    }
    w32HeavyFence();
    const std::atomic<const Obj *> *busy = o.biasBusy.load(std::memory_order_acquire);
    for (int i = 0; busy->load(std::memory_order_acquire) == &o; i++) {
      if (i >= 64) {
        sched_yield(); /* its thread lost the processor inside the change */
      }
    }
    const DWORD level = o.recursion.load(std::memory_order_acquire);
    const uint32_t after = o.biasAfter.load(std::memory_order_relaxed);
    o.biasAfter.store(after < kBiasMost ? after * 2 : after, std::memory_order_relaxed);
    o.takeRun.store(0, std::memory_order_relaxed);
    /* Nothing else writes the word meanwhile: takes need it free, releases
     * need it theirs, closes and threads' ends hold the lock. */
    o.state.store((cur & kGenMask) | (level != 0 ? lowOf(cur) & ~kBias : 0),
                  std::memory_order_seq_cst);
    if (level == 0) {
      wakeSleepers(o, true);
      wakeAllLocked();
    }
    return;
  }
}

[[gnu::noinline]] void unbias(Obj &o) {
  std::lock_guard<std::mutex> lk(st().m);
  unbiasLocked(o);
}

/* Biases mutex `o`, which this thread `me` holds at its first level at
 * generation `gen`, to this thread, unless a wait is registered on it: a
 * release must then be one that wakes. The look at the waits follows the
 * bias, so that a wait registering meanwhile either is seen and the bias
 * undone, or sees the bias in its last look and revokes it. */
[[gnu::noinline]] void biasTo(Obj &o, uint32_t gen, DWORD me) {
  const uint64_t owned = (static_cast<uint64_t>(gen) << 32) | me;
  o.takeRun.store((static_cast<uint64_t>(me) << 32) | o.biasAfter.load(std::memory_order_relaxed),
                  std::memory_order_relaxed);
  if (tfast.noBias || me >= kBias - 1 || !asymFences()) {
    return;
  }
  o.biasBusy.store(&tfast.busy, std::memory_order_relaxed);
  uint64_t cur = owned;
  if (!o.state.compare_exchange_strong(cur, owned | kBias, std::memory_order_seq_cst,
                                       std::memory_order_relaxed)) {
    return; /* closed meanwhile */
  }
  if (o.spinners.load(std::memory_order_seq_cst) != 0 ||
      o.sleepers.load(std::memory_order_seq_cst) != 0 ||
      o.waiters.load(std::memory_order_seq_cst) != 0) {
    /* Fails only when a revocation has begun; it leaves the owner as it is. */
    cur = owned | kBias;
    o.state.compare_exchange_strong(cur, owned, std::memory_order_seq_cst,
                                    std::memory_order_relaxed);
  }
}

/* Counts a take of mutex `o` from free by `me` at generation `gen`, which
 * now holds it at its first level, towards a bias. */
inline void countTake(Obj &o, uint32_t gen, DWORD me) {
  const uint64_t run = o.takeRun.load(std::memory_order_relaxed);
  if (static_cast<DWORD>(run >> 32) != me) {
    o.takeRun.store((static_cast<uint64_t>(me) << 32) | o.biasAfter.load(std::memory_order_relaxed),
                    std::memory_order_relaxed);
  } else if (static_cast<uint32_t>(run) > 1) {
    o.takeRun.store(run - 1, std::memory_order_relaxed);
  } else {
    biasTo(o, gen, me);
  }
}

ThreadSelf::~ThreadSelf() {
  State &s = st();
  std::lock_guard<std::mutex> lk(s.m);
  semThreadEndLocked();
  /* Only this thread stores its id as an owner, so under the lock the
   * table shows exactly the mutexes it holds, closed ones included; one
   * biased to it is held while its level is above 0. No bias is made from
   * here on, so that no revocation looks at this thread's busy word once
   * the thread is gone. */
  tfast.noBias = true;
  const DWORD me = tfast.id;
  for (uint32_t slot = 0; me != 0 && slot < s.used; slot++) {
    Obj *m = slotAt(slot)->obj.load(std::memory_order_relaxed);
    if (m->kind != Kind::Mutex) {
      continue;
    }
    const uint32_t low = lowOf(m->state.load(std::memory_order_relaxed));
    if (low == (kBias | me) && m->recursion.load(std::memory_order_relaxed) == 0) {
      m->state.fetch_and(kGenMask, std::memory_order_seq_cst);
      wakeSleepers(*m, true);
      continue;
    }
    if (low != me && low != (kBias | me)) {
      continue;
    }
    m->recursion.store(0, std::memory_order_relaxed);
    m->abandoned.store(true, std::memory_order_relaxed);
    /* Keeps the generation; the next taker's acquire sees the flag. */
    m->state.fetch_and(kGenMask, std::memory_order_seq_cst);
    wakeSleepers(*m, true);
    recycleLocked(*m);
  }
  if (obj) {
    obj->ended = true;
    obj->exitCode = exitCode;
    obj->suspendCount = 0;
    if (ownsObj) {
      delete obj;
    } else {
      recycleLocked(*obj);
    }
    obj = nullptr;
  }
  wakeAllLocked();
}

/* ---- Handle table ------------------------------------------------------ */

HANDLE encode(uint32_t slot, uint32_t gen) {
  uintptr_t v = (static_cast<uintptr_t>(gen) << 32) | (static_cast<uintptr_t>(slot) + 1u);
  return reinterpret_cast<HANDLE>(v);
}

/* The slot index a handle names, or false when it cannot name an open one. */
bool decode(HANDLE h, uint32_t *slot, uint32_t *gen) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  uint32_t low = static_cast<uint32_t>(v & 0xFFFFFFFFu);
  *gen = static_cast<uint32_t>(v >> 32);
  if (low == 0 || !genOpen(*gen) || low - 1u >= kMaxSlots) {
    return false;
  }
  *slot = low - 1u;
  return true;
}

/* Without the lock: the object a handle names (open or not), or null. */
Obj *objectOf(HANDLE h, uint32_t *gen) {
  uint32_t slot;
  if (!decode(h, &slot, gen)) {
    return nullptr;
  }
  Slot *sl = slotAt(slot);
  return sl ? sl->obj.load(std::memory_order_acquire) : nullptr;
}

/* A closed object of `kind` to reuse, or a new one; its state is reset but
 * for the generation, which is odd again. Null when the table is full or
 * there is no memory. Caller holds st().m. */
Obj *allocLocked(Kind kind) {
  State &s = st();
  std::vector<uint32_t> &fl = s.freeSlots[static_cast<int>(kind)];
  Obj *o;
  if (!fl.empty()) {
    o = slotAt(fl.back())->obj.load(std::memory_order_relaxed);
    fl.pop_back();
    o->freeListed = false;
    /* Owner or count is already 0 (mutex) or left as it was (semaphore,
     * which its creator sets); the generation moves to the next odd one. */
    o->state.fetch_add(kGenUnit, std::memory_order_release);
  } else {
    if (s.used >= kMaxSlots) {
      return nullptr;
    }
    const uint32_t slot = s.used;
    if ((slot & (kChunkSize - 1)) == 0) {
      Slot *c = new (std::nothrow) Slot[kChunkSize];
      if (c == nullptr) {
        return nullptr;
      }
      s.chunks[slot >> kChunkBits].store(c, std::memory_order_release);
    }
    o = new (std::nothrow) Obj(kind, slot);
    if (o == nullptr) {
      return nullptr;
    }
    slotAt(slot)->obj.store(o, std::memory_order_release);
    s.used++;
  }
  o->recursion.store(0, std::memory_order_relaxed);
  o->abandoned.store(false, std::memory_order_relaxed);
  o->takeRun.store(0, std::memory_order_relaxed);
  o->biasAfter.store(kBiasFirst, std::memory_order_relaxed);
  o->closedOwned.store(false, std::memory_order_relaxed);
  o->fenceMode.store(0, std::memory_order_relaxed);
  o->quietReleases.store(0, std::memory_order_relaxed);
  o->maximum.store(0, std::memory_order_relaxed);
  o->manualReset = false;
  o->signalled = false;
  o->running = false;
  o->due = Clock::time_point{};
  o->period = std::chrono::milliseconds(0);
  o->tid = 0;
  o->ended = false;
  o->exitCode = STILL_ACTIVE;
  o->priority = THREAD_PRIORITY_NORMAL;
  o->suspendCount = 0;
  o->fd = -1;
  o->devFd = -1;
  return o;
}

HANDLE handleOf(const Obj &o) { return encode(o.slot, genOf(o.state.load(std::memory_order_relaxed))); }

/* The open object behind a handle; the pseudo-handle is the calling thread.
 * Caller holds st().m. */
Obj *resolveLocked(HANDLE h) {
  if (h == kPseudoThread) {
    return &selfObjLocked();
  }
  uint32_t gen;
  Obj *o = objectOf(h, &gen);
  return (o && genOf(o->state.load(std::memory_order_relaxed)) == gen) ? o : nullptr;
}

Obj *resolveKindLocked(HANDLE h, Kind kind) {
  Obj *o = resolveLocked(h);
  return (o && o->kind == kind) ? o : nullptr;
}

/* ---- Lock-free takes ---------------------------------------------------- */

/* How a take went, so that a multiple wait can give it back. */
struct Taken {
  bool fresh = false; /* the mutex was free, not a recursion */
  bool wasAbandoned = false;
};

/* The rest of a take of a free mutex, once its owner is this thread:
 * answers whether it had been abandoned, which only the taker clears. */
inline bool tookFree(Obj &o) {
  const bool wasAbandoned = o.abandoned.load(std::memory_order_relaxed);
  if (wasAbandoned) {
    o.abandoned.store(false, std::memory_order_relaxed);
  }
  /* The fast last-level release leaves 1 there; a store of the same value
   * would still win the line from the threads that look at the object. */
  if (o.recursion.load(std::memory_order_relaxed) != 1) {
    o.recursion.store(1, std::memory_order_relaxed);
  }
  return wasAbandoned;
}

/* Takes a mutex at generation `gen`; `anyGen` takes it whatever its
 * generation (a wait that began while the handle was open). False when it
 * is held by another thread or its generation is not `gen`. A bias, even
 * this thread's, is revoked first; `lockHeld`: the caller holds st().m. */
bool tryTakeMutex(Obj &o, uint32_t gen, bool anyGen, DWORD me, Taken *tk, bool lockHeld) {
  uint64_t cur = o.state.load(std::memory_order_relaxed);
  if (!anyGen && genOf(cur) != gen) {
    return false;
  }
  if ((lowOf(cur) & kBias) != 0) {
    if (lockHeld) {
      unbiasLocked(o);
    } else {
      unbias(o);
    }
    cur = o.state.load(std::memory_order_relaxed);
    if (!anyGen && genOf(cur) != gen) {
      return false;
    }
  }
  if (lowOf(cur) == me) {
    o.recursion.store(o.recursion.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    *tk = Taken{};
    return true;
  }
  if (lowOf(cur) != 0 ||
      !o.state.compare_exchange_strong(cur, cur | me, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
    return false;
  }
  tk->fresh = true;
  tk->wasAbandoned = tookFree(o);
  return true;
}

/* `seen` (may be null) receives the state that the last look found. */
bool tryTakeUnit(Obj &o, uint32_t gen, bool anyGen, uint64_t *seen) {
  uint64_t cur = o.state.load(std::memory_order_relaxed);
  while ((anyGen || genOf(cur) == gen) && semUnits(o, cur) > 0) {
    if (o.state.compare_exchange_weak(cur, cur - 1, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      return true;
    }
  }
  if (seen) {
    *seen = cur;
  }
  return false;
}

bool tryTakeLockFree(Obj &o, DWORD me, Taken *tk, bool lockHeld) {
  *tk = Taken{};
  return o.kind == Kind::Mutex ? tryTakeMutex(o, 0, true, me, tk, lockHeld)
                               : tryTakeUnit(o, 0, true);
}

/* Undoes a take of a multiple wait that could not take every object. */
void giveBack(Obj &o, const Taken &tk) {
  if (o.kind == Kind::Semaphore) {
    o.state.fetch_add(1, std::memory_order_seq_cst);
  } else if (!tk.fresh) {
    o.recursion.store(o.recursion.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    return;
  } else {
    o.recursion.store(0, std::memory_order_relaxed);
    o.abandoned.store(tk.wasAbandoned, std::memory_order_relaxed);
    o.state.fetch_and(kGenMask, std::memory_order_seq_cst);
  }
  wakeSleepers(o, true);
}

/* ---- Wait machinery (caller holds st().m) ------------------------------ */

void refreshTimer(Obj &o, Clock::time_point now) {
  if (o.kind != Kind::Timer || !o.running || now < o.due) {
    return;
  }
  o.signalled = true;
  if (o.period.count() > 0) {
    while (o.due <= now) {
      o.due += o.period;
    }
  } else {
    o.running = false;
  }
}

/* Looks whether a device's descriptor is readable (data, end of file or an
 * error all let a read return at once); false when it is no longer open. */
bool refreshDevice(Obj &o) {
  if (o.kind != Kind::Device) {
    return true;
  }
  struct pollfd p = {o.devFd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 || (p.revents & POLLNVAL) != 0) {
    return false;
  }
  o.signalled = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return true;
}

/* For the kinds that change only under the lock. */
bool isReady(const Obj &o) {
  switch (o.kind) {
    case Kind::Event:
    case Kind::Timer:
    case Kind::Device:
      return o.signalled;
    case Kind::Thread:
      return o.ended;
    case Kind::File:
      return true;
    case Kind::Mutex:
    case Kind::Semaphore:
      break;
  }
  return false;
}

void take(Obj &o) {
  if ((o.kind == Kind::Event || o.kind == Kind::Timer) && !o.manualReset) {
    o.signalled = false;
  }
}

/* Keeps the objects of a wait from being reused while it lasts, and
 * registers the wait on the lock-free ones once it is about to block, so
 * that their releases wake it. */
struct WaitRegistration {
  Obj *const *objs;
  DWORD count;
  bool on = false;
  WaitRegistration(Obj *const *o, DWORD n) : objs(o), count(n) {
    for (DWORD i = 0; i < count; i++) {
      objs[i]->users++;
    }
  }
  WaitRegistration(const WaitRegistration &) = delete;
  WaitRegistration &operator=(const WaitRegistration &) = delete;
  void enable() {
    Obj *mutex = nullptr;
    for (DWORD i = 0; i < count; i++) {
      if (lockFree(*objs[i])) {
        /* Sequentially consistent, as are the looks that follow and a
         * release's change and its look at `waiters`: either the release
         * sees this wait, or the look sees the release. */
        objs[i]->waiters.fetch_add(1, std::memory_order_seq_cst);
        if (objs[i]->kind == Kind::Mutex) {
          mutex = objs[i];
        }
      }
    }
    if (mutex != nullptr) {
      lastLookFence(*mutex);
    }
    on = true;
  }
  ~WaitRegistration() {
    for (DWORD i = 0; i < count; i++) {
      if (on && lockFree(*objs[i])) {
        objs[i]->waiters.fetch_sub(1, std::memory_order_relaxed);
      }
      objs[i]->users--;
    }
    for (DWORD i = 0; i < count; i++) {
      recycleLocked(*objs[i]);
    }
  }
};

/* Takes one object of a waitAny set; answers its wait result, or
 * WAIT_TIMEOUT when none is ready. */
DWORD takeAny(Obj *const *objs, DWORD count, DWORD me) {
  for (DWORD i = 0; i < count; i++) {
    Obj &o = *objs[i];
    if (lockFree(o)) {
      Taken tk;
      if (tryTakeLockFree(o, me, &tk, true)) {
        return (tk.wasAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
      }
    } else if (isReady(o)) {
      take(o);
      return WAIT_OBJECT_0 + i;
    }
  }
  return WAIT_TIMEOUT;
}

/* Takes every object of a waitAll set or none. */
DWORD takeAll(Obj *const *objs, DWORD count, DWORD me) {
  for (DWORD i = 0; i < count; i++) {
    if (!lockFree(*objs[i]) && !isReady(*objs[i])) {
      return WAIT_TIMEOUT;
    }
  }
  Taken tks[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; i++) {
    if (lockFree(*objs[i]) && !tryTakeLockFree(*objs[i], me, &tks[i], true)) {
      while (i-- > 0) {
        if (lockFree(*objs[i])) {
          giveBack(*objs[i], tks[i]);
        }
      }
      wakeAllLocked();
      return WAIT_TIMEOUT;
    }
  }
  DWORD abIdx = count;
  for (DWORD i = 0; i < count; i++) {
    if (!lockFree(*objs[i])) {
      take(*objs[i]);
    } else if (tks[i].wasAbandoned && abIdx == count) {
      abIdx = i;
    }
  }
  return abIdx < count ? WAIT_ABANDONED_0 + abIdx : WAIT_OBJECT_0;
}

/* A device changes state without telling the layer, so a wait that holds
 * one looks again at least this often. */
constexpr std::chrono::milliseconds kDevicePoll{2};

/* Waits on resolved objects; caller holds st().m through `lk`. */
DWORD waitLocked(Obj *const *objs, DWORD count, BOOL waitAll, DWORD ms, DWORD me,
                 std::unique_lock<std::mutex> &lk) {
  State &s = st();
  WaitRegistration reg(objs, count);
  /* Units kept in reserves come back now; while this lock is held, and
   * then while the wait is registered, no reserve keeps one again. */
  for (DWORD i = 0; i < count; i++) {
    if (objs[i]->kind == Kind::Semaphore) {
      revokeLocked(*objs[i]);
    }
  }
  const bool limited = ms != INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? ms : 0);
  for (;;) {
    const Clock::time_point now = Clock::now();
    for (DWORD i = 0; i < count; i++) {
      refreshTimer(*objs[i], now);
      if (!refreshDevice(*objs[i])) {
        return w32Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
      }
    }
    DWORD r = waitAll ? takeAll(objs, count, me) : takeAny(objs, count, me);
    if (r != WAIT_TIMEOUT) {
      return r;
    }
    if (limited && now >= deadline) {
      return WAIT_TIMEOUT;
    }
    if (!reg.on) {
      /* Look once more, now that releases know to wake this wait. */
      reg.enable();
      continue;
    }
    bool timed = limited;
    Clock::time_point wake = deadline;
    for (DWORD i = 0; i < count; i++) {
      const Obj &o = *objs[i];
      if (o.kind == Kind::Timer && o.running && (!timed || o.due < wake)) {
        wake = o.due;
        timed = true;
      }
      if (o.kind == Kind::Device && (!timed || now + kDevicePoll < wake)) {
        wake = now + kDevicePoll;
        timed = true;
      }
    }
    s.waiters++;
    if (timed) {
      s.cv.wait_until(lk, wake);
    } else {
      s.cv.wait(lk);
    }
    s.waiters--;
  }
}

/* `faultChecked`: the caller has already passed the fault switch. */
DWORD waitCore(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms, bool faultChecked) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    return w32Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  }
  if (!faultChecked && w32FaultHit(W32_FAULT_WAIT)) {
    return w32Fail(ERROR_GEN_FAILURE, WAIT_FAILED);
  }
  const DWORD me = selfId();
  std::unique_lock<std::mutex> lk(st().m);
  Obj *objs[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; i++) {
    objs[i] = resolveLocked(handles[i]);
    if (!objs[i]) {
      return w32Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
    }
    if (waitAll) {
      for (DWORD j = 0; j < i; j++) {
        if (objs[j] == objs[i]) {
          return w32Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
        }
      }
    }
  }
  return waitLocked(objs, count, waitAll, ms, me, lk);
}

/* ---- Fault switch ------------------------------------------------------ */

struct Fault {
  DWORD countdown = 0; /* calls until the first failure, 1 = the next */
  DWORD remaining = 0; /* failures left once reached; 0 = no end */
  bool armed = false;
};

std::mutex faultMu;
Fault faults[W32_FAULT_KINDS];
std::atomic<bool> anyFault{false};

/* ---- Threads ----------------------------------------------------------- */

struct StartRec {
  Obj *obj;
  LPTHREAD_START_ROUTINE start;
  LPVOID arg;
};

void *threadEntry(void *p) {
  StartRec *rec = static_cast<StartRec *>(p);
  LPTHREAD_START_ROUTINE start = rec->start;
  LPVOID arg = rec->arg;
  tself.live = true;
  setSelfId(rec->obj->tid);
  tself.obj = rec->obj;
  delete rec;
  tself.exitCode = start(arg);
  return nullptr;
}

bool validPriority(int p) {
  switch (p) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

} // namespace

bool w32FaultHit(W32FaultKind kind) {
  if (!anyFault.load(std::memory_order_acquire) || kind < 0 || kind >= W32_FAULT_KINDS) {
    return false;
  }
  std::lock_guard<std::mutex> lk(faultMu);
  Fault &f = faults[kind];
  if (!f.armed) {
    return false;
  }
  if (f.countdown > 1) {
    f.countdown--;
    return false;
  }
  if (f.remaining != 0 && --f.remaining == 0) {
    f.armed = false;
  }
  return true;
}

void w32FaultArm(W32FaultKind kind, DWORD nth, DWORD count) {
  if (kind < 0 || kind >= W32_FAULT_KINDS) {
    return;
  }
  std::lock_guard<std::mutex> lk(faultMu);
  faults[kind].countdown = nth == 0 ? 1 : nth;
  faults[kind].remaining = count;
  faults[kind].armed = true;
  anyFault.store(true, std::memory_order_release);
}

void w32FaultReset(void) {
  std::lock_guard<std::mutex> lk(faultMu);
  for (Fault &f : faults) {
    f = Fault{};
  }
  anyFault.store(false, std::memory_order_release);
}

/* ---- Errors ------------------------------------------------------------ */

DWORD GetLastError(void) { return lastError; }

void SetLastError(DWORD err) { lastError = err; }

/* ---- Handles and waits ------------------------------------------------- */

BOOL CloseHandle(HANDLE h) {
  if (h == kPseudoThread) {
    return TRUE;
  }
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = resolveLocked(h);
  if (!o) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (w32FaultHit(W32_FAULT_CLOSE)) {
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  if (o->kind == Kind::Semaphore) {
    semCloseLocked(*o);
  }
  if (o->kind == Kind::Mutex) {
    /* A closed mutex is never biased; one still held stays its owner's.
     * A release that frees it with a plain store sees the flag, or this
     * close's change sees the release (afterMutexRelease). */
    unbiasLocked(*o);
    /* Even when it looks free: a take may win it before the generation
     * changes, and its release free it by a plain store after. */
    o->closedOwned.store(true, std::memory_order_relaxed);
    w32HeavyFence();
  }
  /* The generation turns even: from now on no take, release or look-up
   * with this handle succeeds. */
  o->state.fetch_add(kGenUnit, std::memory_order_seq_cst);
  if (o->kind == Kind::Mutex) {
    /* A take at the open generation may have biased it after the first
     * look, without the lock; none can from here on. */
    unbiasLocked(*o);
  }
  recycleLocked(*o);
  return TRUE;
}

/* A holder usually gives a lock back within a microsecond or two, and a
 * wait behind two or three others lasts a few, so a contended wait looks
 * again for about this long before it blocks, as a critical section's spin
 * count does: a sleep and its wake-up cost more, and leave the lock idle
 * until the sleeper runs. */
constexpr std::chrono::nanoseconds kSpin{4000};

static inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

/* True when a mutex with owner half `low` may be taken now: free, or
 * biased (a take revokes the bias, and then knows). */
static bool mutexOpenTo(uint32_t low) { return low == 0 || (low & kBias) != 0; }

/* True when a take of `o` could succeed now. */
static bool takeable(const Obj &o) {
  const uint64_t s = o.state.load(std::memory_order_seq_cst);
  return o.kind == Kind::Semaphore ? semUnits(o, s) != 0 : mutexOpenTo(lowOf(s));
}

/* Looks at `o` for about kSpin, or until `deadline` when `limited`; true
 * once this thread has taken it. */
static bool spinTake(Obj &o, DWORD me, Taken *tk, bool limited, Clock::time_point deadline) {
  static const bool manyCpus = std::thread::hardware_concurrency() > 1;
  if (tryTakeLockFree(o, me, tk, false)) {
    return true;
  }
  if (!manyCpus) {
    return false;
  }
  Clock::time_point until = Clock::now() + kSpin;
  if (limited && deadline < until) {
    until = deadline;
  }
  /* A look costs about one pause, the clock about as much again, so the
   * clock is read once every few looks: the lock is seen free soon after
   * its release. */
  const bool sem = o.kind == Kind::Semaphore;
  do {
    for (int i = 0; i < 8; i++) {
      cpuRelax();
      const uint64_t cur = o.state.load(std::memory_order_relaxed);
      if ((sem ? semUnits(o, cur) != 0 : mutexOpenTo(lowOf(cur))) &&
          tryTakeLockFree(o, me, tk, false)) {
        return true;
      }
    }
  } while (Clock::now() < until);
  return false;
}

static bool spinOpenTight(Obj &o, uint32_t gen, DWORD me, Taken *tk);

/* A mutex that several threads take in turn, each giving it back between
 * short pieces of work of its own, changes hands on every take when its
 * waits look at it all the time: each change moves the mutex's lines and
 * the data it guards from core to core, which costs more than the piece of
 * work the new holder then does, so that the threads together get less
 * done than one alone. A wait that finds another already looking
 * therefore looks only once every kPatientGap, and the holder meanwhile
 * takes the mutex again at once; after kPatience, or once it is the only
 * wait looking, it looks all the time as the first one does, and gets the
 * mutex at one of the holder's next releases. The mutex so changes hands
 * once in a run of many takes, and a wait is patient for kPatience at
 * most. */
constexpr std::chrono::nanoseconds kPatience{60000};
constexpr std::chrono::nanoseconds kPatientGap{20000};

/* The patient looks of spinOpen at mutex `o`: true once taken; false
 * when its time passed, or it is the only wait looking (the tight looks
 * follow), or the handle was closed (*closed then set). */
static bool lookPatiently(Obj &o, uint32_t gen, DWORD me, Taken *tk, bool *closed) {
  const Clock::time_point start = Clock::now();
  Clock::time_point next = start + kPatientGap;
  for (;;) {
    for (int i = 0; i < 8; i++) {
      cpuRelax();
    }
    const Clock::time_point now = Clock::now();
    if (now < next) {
      continue;
    }
    const uint64_t cur = o.state.load(std::memory_order_relaxed);
    if (genOf(cur) != gen) {
      *closed = true;
      return false;
    }
    if (mutexOpenTo(lowOf(cur)) && tryTakeMutex(o, gen, false, me, tk, false)) {
      return true;
    }
    if (now - start >= kPatience || o.lookers.load(std::memory_order_relaxed) <= 1) {
      return false;
    }
    next = now + kPatientGap;
  }
}

/* The first part of a contended single wait, before it registers: looks
 * at `o`, patiently first when it is a mutex that other waits look at
 * already (see kPatience), then for about kSpin, and takes it only at
 * generation `gen`, so that a close, or a reuse of the slot, meanwhile
 * makes the take fail rather than change another object. Most contended
 * waits end here, having changed nothing but the state word (and a
 * mutex's count of lookers, on a line of its own): the count of
 * registered waits, and its line, stay out of the hand-over from one
 * holder to the next. True once taken; false when the time passed or the
 * handle was closed (the registered wait then tells which). */
static bool spinOpen(Obj &o, uint32_t gen, DWORD me, Taken *tk) {
  static const bool manyCpus = std::thread::hardware_concurrency() > 1;
  if (!manyCpus) {
    return false;
  }
  if (o.kind == Kind::Semaphore) {
    return spinOpenTight(o, gen, me, tk);
  }
  bool got = false;
  bool closed = false;
  if (o.lookers.fetch_add(1, std::memory_order_relaxed) != 0) {
    got = lookPatiently(o, gen, me, tk, &closed);
  }
  if (!got && !closed) {
    got = spinOpenTight(o, gen, me, tk);
  }
  o.lookers.fetch_sub(1, std::memory_order_relaxed);
  return got;
}

/* spinOpen's looks all the time, for about kSpin. */
static bool spinOpenTight(Obj &o, uint32_t gen, DWORD me, Taken *tk) {
  const bool sem = o.kind == Kind::Semaphore;
  const Clock::time_point until = Clock::now() + kSpin;
  do {
    for (int i = 0; i < 8; i++) {
      cpuRelax();
      const uint64_t cur = o.state.load(std::memory_order_relaxed);
      if (genOf(cur) != gen) {
        return false;
      }
      if (sem ? semUnits(o, cur) != 0 && tryTakeUnit(o, gen, false)
              : mutexOpenTo(lowOf(cur)) && tryTakeMutex(o, gen, false, me, tk, false)) {
        return true;
      }
    }
  } while (Clock::now() < until);
  return false;
}

/* Ends a single wait that did not take `o`: a wake it may have used goes
 * to another sleeper, and a close meanwhile hands the slot back. A release
 * that saw this wait registered left the wake to it: after the fence, the
 * look tells whether the object was made takeable meanwhile. */
static void leaveSingleWait(Obj &o) {
  o.spinners.fetch_sub(1, std::memory_order_seq_cst);
  if (o.sleepers.load(std::memory_order_seq_cst) != 0) {
    lastLookFence(o);
    if (takeable(o)) {
      wakeSleepers(o, false);
    }
  }
  if (!genOpen(genOf(o.state.load(std::memory_order_seq_cst)))) {
    recycle(o);
  }
}

/* The blocking part of waitSync: spins, then sleeps on the object's wake
 * word, and looks again after each wake-up. Registered as a spinner or as
 * a sleeper, the wait keeps the slot from reuse. */
static DWORD waitSingle(Obj &o, uint32_t gen, DWORD ms, DWORD me) {
  const bool limited = ms != INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? ms : 0);
  o.spinners.fetch_add(1, std::memory_order_seq_cst);
  /* A handle closed before the wait is registered fails as a closed one;
   * once it is, a close leaves the object to it. */
  if (genOf(o.state.load(std::memory_order_seq_cst)) != gen) {
    leaveSingleWait(o);
    return w32Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  }
  /* Registered, the wait keeps new reserves from being enabled; those
   * enabled already give back what they keep. */
  const bool sem = o.kind == Kind::Semaphore;
  if (sem && o.enabled.load(std::memory_order_seq_cst) != 0) {
    revoke(o);
  }
  Taken tk;
  for (;;) {
    if (spinTake(o, me, &tk, limited, deadline)) {
      o.spinners.fetch_sub(1, std::memory_order_seq_cst);
      break;
    }
    if (limited && Clock::now() >= deadline) {
      /* No unit anywhere, or none after the reserves gave theirs back. */
      if (sem && lowOf(o.state.load(std::memory_order_seq_cst)) != 0 && revokeAndTake(o, 0, true)) {
        o.spinners.fetch_sub(1, std::memory_order_seq_cst);
        break;
      }
      leaveSingleWait(o);
      return WAIT_TIMEOUT;
    }
    o.sleepers.fetch_add(1, std::memory_order_seq_cst);
    o.spinners.fetch_sub(1, std::memory_order_seq_cst);
    /* A reserve enabled before this registration gives its unit back, as
     * a give to it would not wake this sleeper. */
    if (sem && o.enabled.load(std::memory_order_seq_cst) != 0) {
      revoke(o);
    }
    lastLookFence(o);
    /* A release after this look sees the sleeper and wakes it, or leaves
     * `woken` set, so the sleep below returns at once. */
    const bool got = takeable(o) && tryTakeLockFree(o, me, &tk, false);
    if (!got) {
      /* Every wait that blocks passes through the layer's lock, so that
       * what this thread did before it is ordered before the layer's next
       * create or close: the services layer sets up again records that
       * its threads read before they block. */
      { std::lock_guard<std::mutex> lk(st().m); }
      wordWait(o.woken, 0, limited, deadline);
      o.spinners.fetch_add(1, std::memory_order_seq_cst);
      /* Whether the wake-up was this thread's or not, it looks again. */
      o.woken.store(0, std::memory_order_seq_cst);
    }
    o.sleepers.fetch_sub(1, std::memory_order_seq_cst);
    if (got) {
      break;
    }
  }
  /* What this take left of a semaphore may let another sleeper through. */
  if (o.kind == Kind::Semaphore && takeable(o)) {
    wakeSleepers(o, false);
  }
  if (!genOpen(genOf(o.state.load(std::memory_order_seq_cst)))) {
    recycle(o);
  }
  return tk.wasAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
}

/* Answers `r`, having counted a semaphore's unit that a single wait took
 * centrally. */
static inline DWORD semTook(Obj *o, uint32_t gen, DWORD r) {
  if (o->kind == Kind::Semaphore && r == WAIT_OBJECT_0) {
    semNoteTake(o, gen);
  }
  return r;
}

static inline bool fastFaultsArmed();

/* WaitForSingleObject(h, ms) when `h` is a semaphore's and this thread
 * keeps a unit of it: takes it. First in the wait calls, before any look
 * at the object; a call with faults armed goes the common way, through
 * the fault switch. semTakeFrom is its take once entry `e` holds `h`. */
static inline bool semTakeFrom(SemEntry &e) {
  return e.unit.load(std::memory_order_relaxed) == kUnitKept && !fastFaultsArmed() &&
         reserveSwap(e, kUnitHeld);
}

static inline bool semTakeKept(HANDLE h) {
  SemEntry &e = semEntryFor(h);
  return e.handle == h && semTakeFrom(e);
}

/* ReleaseSemaphore(h, count, previous) of a unit this thread took from
 * what it kept: keeps it again. */
static inline bool semGiveHeld(HANDLE h, LONG count, LPLONG previous) {
  SemEntry &e = semEntryFor(h);
  return e.handle == h && count == 1 && previous == nullptr &&
         e.unit.load(std::memory_order_relaxed) == kUnitHeld && !fastFaultsArmed() &&
         reserveSwap(e, kUnitKept);
}

static DWORD waitSyncRest(Obj *o, uint32_t gen, DWORD ms);

/* waitSync's take of mutex `o`, seen free in `cur` at generation `gen`, by
 * thread `me`. Out of line, so that a take of a mutex biased to the caller
 * saves no register and sets up nothing for this one. */
[[gnu::noinline]] static DWORD takeFreeMutex(Obj *o, uint32_t gen, DWORD ms, DWORD me,
                                             uint64_t cur) {
  if (!o->state.compare_exchange_strong(cur, cur | me, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
    return waitSyncRest(o, gen, ms);
  }
  const bool wasAbandoned = tookFree(*o);
  countTake(*o, gen, me);
  return wasAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
}

/* The rest of waitSync once its first look did not take `o`: a recursion,
 * a held mutex or empty semaphore, a closed handle, a thread without an id
 * yet. A failed first look changed nothing, so this starts afresh. */
[[gnu::noinline]] static DWORD waitSyncRest(Obj *o, uint32_t gen, DWORD ms) {
  const DWORD me = selfId();
  Taken tk;
  uint64_t seen = 0;
  const bool got = o->kind == Kind::Mutex
                       ? tryTakeMutex(*o, gen, false, me, &tk, false)
                       : tryTakeUnit(*o, gen, false, &seen) ||
                             (genOf(seen) == gen && semLent(*o, seen) != 0 &&
                              revokeAndTake(*o, gen, false));
  if (got) {
    return semTook(o, gen, tk.wasAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
  }
  if (ms == 0) {
    return genOf(o->state.load(std::memory_order_relaxed)) == gen
               ? WAIT_TIMEOUT
               : w32Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  }
  if (spinOpen(*o, gen, me, &tk)) {
    return semTook(o, gen, tk.wasAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
  }
  return semTook(o, gen, waitSingle(*o, gen, ms, me));
}

/* waitSync's take of one of semaphore `o`'s central units, seen in `cur`
 * at generation `gen`. Out of line, as takeFreeMutex. */
[[gnu::noinline]] static DWORD takeCentralUnit(Obj *o, uint32_t gen, DWORD ms, uint64_t cur) {
  if (!o->state.compare_exchange_strong(cur, cur - 1, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
    return waitSyncRest(o, gen, ms);
  }
  semNoteTake(o, gen);
  return WAIT_OBJECT_0;
}

/* WaitForSingleObject on a mutex or semaphore `o`, named by a handle of
 * generation `gen`. Inline, with the rest out of line, so that a take of a
 * mutex biased to the caller is a few instructions and no locked one, and
 * an uncontended take one compare-and-swap. */
static inline DWORD waitSync(Obj *o, uint32_t gen, DWORD ms) {
  if (w32FastFaultHit(W32_FAULT_WAIT)) {
    if (genOf(o->state.load(std::memory_order_relaxed)) != gen) {
      return w32Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
    }
    return w32Fail(ERROR_GEN_FAILURE, WAIT_FAILED);
  }
  /* Biased to this thread first, the commonest take: the first look is
   * the biased step's, so that one comparison checks the generation, the
   * bias and the owner. */
  ThreadFast &t = tfast;
  const uint64_t open = static_cast<uint64_t>(gen) << 32;
  const uint64_t cur = busyLook(t, *o);
  if (cur == (open | t.biasMe) && o->kind == Kind::Mutex) {
    biasedLevel(*o, o->recursion.load(std::memory_order_relaxed) + 1);
    busyEnd(t);
    return WAIT_OBJECT_0;
  }
  busyEnd(t);
  if (genOf(cur) == gen) {
    if (o->kind == Kind::Semaphore) {
      if (semUnits(*o, cur) != 0) {
        return takeCentralUnit(o, gen, ms, cur);
      }
    } else if (lowOf(cur) == 0 && t.id != 0) {
      return takeFreeMutex(o, gen, ms, t.id, cur);
    }
  }
  return waitSyncRest(o, gen, ms);
}

/* Out of line: the reference calls fall back on it. */
[[gnu::noinline]] DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  if (semTakeKept(h)) {
    return WAIT_OBJECT_0;
  }
  uint32_t gen;
  Obj *o = objectOf(h, &gen);
  if (o == nullptr || !lockFree(*o)) {
    return waitCore(1, &h, FALSE, ms, false);
  }
  return waitSync(o, gen, ms);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms) {
  return waitCore(count, handles, waitAll, ms, false);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms,
                               BOOL alertable) {
  (void)alertable;
  return waitCore(count, handles, waitAll, ms, false);
}

/* ---- Mutexes ----------------------------------------------------------- */

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name) {
  (void)sa;
  if (name != nullptr) {
    return w32Fail(ERROR_NOT_SUPPORTED, HANDLE(nullptr));
  }
  if (w32FaultHit(W32_FAULT_CREATE)) {
    return w32Fail(ERROR_GEN_FAILURE, HANDLE(nullptr));
  }
  const DWORD me = selfId();
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = allocLocked(Kind::Mutex);
  if (o == nullptr) {
    return w32Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  }
  if (initialOwner) {
    o->recursion.store(1, std::memory_order_relaxed);
    o->state.fetch_or(me, std::memory_order_relaxed);
  }
  return handleOf(*o);
}

/* False when no fault can hit: w32FastFaultHit would answer false and
 * change nothing. */
static inline bool fastFaultsArmed() {
#ifdef ZEP_NO_TEST_HOOKS
  return false;
#else
  return anyFault.load(std::memory_order_acquire);
#endif
}

static BOOL releaseMutexRest(Obj *o, uint32_t gen);

/* ReleaseMutex on `o`, named by a handle of generation `gen`. Inline, with
 * the rest out of line, so that a last-level release is a plain store and a
 * few instructions, and a release of a mutex biased to the caller as few. */
static inline BOOL releaseMutex(Obj *o, uint32_t gen) {
  if (o->kind != Kind::Mutex) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  /* The last level of this thread's own mutex at `gen`, or a release of
   * one biased to it. The owner's level stays 1 after the last: it counts
   * only while the mutex is owned, and the next take finds it there. Any
   * other case changes nothing; the checks below then answer. */
  if (!fastFaultsArmed()) {
    /* Biased to this thread and held first, the commonest release, in one
     * look as waitSync's. */
    ThreadFast &t = tfast;
    const uint64_t open = static_cast<uint64_t>(gen) << 32;
    const uint64_t seen = busyLook(t, *o);
    const DWORD level = o->recursion.load(std::memory_order_relaxed);
    if (seen == (open | t.biasMe) && level != 0) {
      biasedLevel(*o, level - 1);
      busyEnd(t);
      return TRUE;
    }
    busyEnd(t);
    const DWORD me = t.id;
    if (me != 0 && seen == (open | me) && kHalfStores && level == 1 &&
        fencesOn.load(std::memory_order_relaxed)) {
      storeFree(*o);
      return afterMutexRelease(*o);
    }
  }
  return releaseMutexRest(o, gen);
}

/* The rest of releaseMutex once its first look did not free `o` nor lower
 * a biased level: a recursion, a caller that does not own it, a closed
 * handle, an armed fault, a revocation under way. Nothing has changed yet. */
[[gnu::noinline]] static BOOL releaseMutexRest(Obj *o, uint32_t gen) {
  asymFences(); /* from now on the first look may free it */
  uint64_t cur = o->state.load(std::memory_order_relaxed);
  if (genOf(cur) != gen) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (w32FastFaultHit(W32_FAULT_POST)) {
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  /* Biased to this thread and held: its level goes down, once any
   * revocation under way is over (the lock waits for it). */
  const DWORD self = selfId();
  while ((lowOf(cur) & kBias) != 0) {
    if (lowOf(cur) == (kBias | self)) {
      if (o->recursion.load(std::memory_order_relaxed) == 0) {
        return w32Fail(ERROR_NOT_OWNER, FALSE);
      }
      if (biasedStep(*o, cur, -1)) {
        return TRUE;
      }
    } else if (lowOf(cur) != kBias) {
      return w32Fail(ERROR_NOT_OWNER, FALSE);
    } else {
      { std::lock_guard<std::mutex> lk(st().m); }
    }
    cur = o->state.load(std::memory_order_relaxed);
    if (genOf(cur) != gen) {
      return w32Fail(ERROR_INVALID_HANDLE, FALSE);
    }
  }
  /* Only this thread ever stores its own id there. */
  if (lowOf(cur) != self) {
    return w32Fail(ERROR_NOT_OWNER, FALSE);
  }
  const DWORD left = o->recursion.load(std::memory_order_relaxed) - 1;
  o->recursion.store(left, std::memory_order_relaxed);
  if (left != 0) {
    return TRUE;
  }
  /* Both sequentially consistent: against a wait's registration, either
   * this sees the wait, or the wait's look sees the mutex free. The
   * generation is kept as it is, even if a close moved it meanwhile: the
   * low half is this thread's id, which only it changes while it owns the
   * mutex, so taking the id off frees it in one exchange-and-add. */
  const uint64_t before = o->state.fetch_sub(lowOf(cur), std::memory_order_seq_cst);
  wakeAfterRelease(*o);
  if (genOf(before) != gen) {
    recycle(*o);
  }
  return TRUE;
}

DWORD w32MutexBias(HANDLE h) {
  uint32_t gen;
  Obj *o = objectOf(h, &gen);
  if (o == nullptr || o->kind != Kind::Mutex) {
    return 0;
  }
  const uint64_t cur = o->state.load(std::memory_order_acquire);
  return genOf(cur) == gen && (lowOf(cur) & kBias) != 0 ? lowOf(cur) & ~kBias : 0;
}

[[gnu::noinline]] BOOL ReleaseMutex(HANDLE h) {
  /* The pseudo-handle names a thread, never a mutex. */
  uint32_t gen;
  Obj *o = objectOf(h, &gen);
  return o ? releaseMutex(o, gen) : w32Fail(ERROR_INVALID_HANDLE, FALSE);
}

/* ---- Semaphores -------------------------------------------------------- */

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initial, LONG maximum, LPCSTR name) {
  (void)sa;
  if (name != nullptr) {
    return w32Fail(ERROR_NOT_SUPPORTED, HANDLE(nullptr));
  }
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    return w32Fail(ERROR_INVALID_PARAMETER, HANDLE(nullptr));
  }
  if (w32FaultHit(W32_FAULT_CREATE)) {
    return w32Fail(ERROR_GEN_FAILURE, HANDLE(nullptr));
  }
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = allocLocked(Kind::Semaphore);
  if (o == nullptr) {
    return w32Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  }
  o->maximum.store(maximum, std::memory_order_relaxed);
  /* One unit below the field's top, for a multiple wait's give-back. */
  o->unitMask.store(maximum < static_cast<LONG>(kUnitsMask) ? kUnitsMask : 0xFFFFFFFFu,
                    std::memory_order_relaxed);
  const uint64_t s = o->state.load(std::memory_order_relaxed);
  o->state.store((s & kGenMask) | static_cast<uint32_t>(initial), std::memory_order_release);
  return handleOf(*o);
}

/* A release that needs the exact count while reserves keep units: the
 * reserves give theirs back first, and the count stays exact under the
 * lock. */
[[gnu::noinline]] static BOOL releaseExact(Obj *o, uint32_t gen, LONG count, LPLONG previous) {
  const LONG maximum = o->maximum.load(std::memory_order_relaxed);
  uint64_t cur;
  {
    std::lock_guard<std::mutex> lk(st().m);
    revokeLocked(*o);
    cur = o->state.load(std::memory_order_relaxed);
    for (;;) {
      if (genOf(cur) != gen) {
        return w32Fail(ERROR_INVALID_HANDLE, FALSE);
      }
      if (count > maximum - static_cast<LONG>(semUnits(*o, cur) + semLent(*o, cur))) {
        return w32Fail(ERROR_TOO_MANY_POSTS, FALSE);
      }
      if (o->state.compare_exchange_weak(cur, cur + static_cast<uint32_t>(count),
                                         std::memory_order_seq_cst, std::memory_order_relaxed)) {
        break;
      }
    }
  }
  wakeAfterRelease(*o);
  if (previous) {
    *previous = static_cast<LONG>(semUnits(*o, cur));
  }
  return TRUE;
}

/* ReleaseSemaphore but for semGiveHeld. Out of line, so that the calls
 * that give to a reserve need no frame. */
[[gnu::noinline]] static BOOL releaseSemaphore(Obj *o, uint32_t gen, LONG count, LPLONG previous) {
  if (o->kind != Kind::Semaphore) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  SemEntry &e = semEntryFor(semHandle(*o, gen));
  const bool mine = e.handle == semHandle(*o, gen);
  uint64_t cur = o->state.load(std::memory_order_relaxed);
  if (genOf(cur) != gen) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (count <= 0) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (w32FastFaultHit(W32_FAULT_POST)) {
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  if (mine && e.owed != 0) {
    if (count == 1 && previous == nullptr && e.unit.load(std::memory_order_relaxed) == kUnitNone &&
        semGiveToReserve(*o, gen, e)) {
      return TRUE;
    }
    e.owed -= std::min(e.owed, static_cast<uint32_t>(count));
  }
  const LONG maximum = o->maximum.load(std::memory_order_relaxed);
  /* The generation of `cur` was checked above, and again after each change
   * that the exchange saw. While reserves account for units, only a count
   * that stays within the maximum with all of them is given here. */
  for (;;) {
    const LONG units = static_cast<LONG>(semUnits(*o, cur));
    const LONG lent = static_cast<LONG>(semLent(*o, cur));
    if (lent != 0 && (previous != nullptr || count > maximum - units - lent)) {
      return releaseExact(o, gen, count, previous);
    }
    if (count > maximum - units) {
      return w32Fail(ERROR_TOO_MANY_POSTS, FALSE);
    }
    if (o->state.compare_exchange_weak(cur, cur + static_cast<uint32_t>(count),
                                       std::memory_order_seq_cst, std::memory_order_relaxed)) {
      break;
    }
    if (genOf(cur) != gen) {
      return w32Fail(ERROR_INVALID_HANDLE, FALSE);
    }
  }
  wakeAfterRelease(*o);
  if (previous) {
    *previous = static_cast<LONG>(semUnits(*o, cur));
  }
  return TRUE;
}

[[gnu::noinline]] BOOL ReleaseSemaphore(HANDLE h, LONG count, LPLONG previous) {
  if (semGiveHeld(h, count, previous)) {
    return TRUE;
  }
  uint32_t gen;
  Obj *o = objectOf(h, &gen);
  return o ? releaseSemaphore(o, gen, count, previous) : w32Fail(ERROR_INVALID_HANDLE, FALSE);
}

/* ---- Direct references ------------------------------------------------- */

/* The object `ref` names when it is `h`'s, else null. A reference is a
 * table object's, so a slot that matches is within the table. */
static inline Obj *refObject(W32SyncRef *ref, HANDLE h, uint32_t *gen) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  *gen = static_cast<uint32_t>(v >> 32);
  Obj *o = reinterpret_cast<Obj *>(ref);
  return o != nullptr && genOpen(*gen) && static_cast<uint32_t>(v) - 1u == o->slot ? o : nullptr;
}

W32SyncRef *w32SyncRef(HANDLE h) {
  uint32_t gen;
  Obj *o = objectOf(h, &gen);
  if (o == nullptr || !lockFree(*o) || genOf(o->state.load(std::memory_order_relaxed)) != gen) {
    return nullptr;
  }
  return reinterpret_cast<W32SyncRef *>(o);
}

/* The first look of a reference call at mutex `o` with handle value `v`
 * is the state, seen inside the biased window (busyLook), then the level.
 * The look comes before the check that `o` is the mutex `v` names, open
 * (refNames), as it changes nothing and the object is type-stable; the
 * callers act only when it is. One comparison of the state with
 * biasedState or ownedState then checks the generation, the owner and the
 * bias. */
static inline bool refNames(const Obj &o, uintptr_t v) {
  return (v & kGenUnit) != 0 &&
         o.kindSlot == kindSlotOf(Kind::Mutex, static_cast<uint32_t>(v) - 1u);
}

/* The state of the mutex a handle value names, at its generation: biased
 * to `t`, or owned by thread `owner` (0: free). */
static inline uint64_t biasedState(const ThreadFast &t, uintptr_t v) {
  return (v & kGenMask) | t.biasMe;
}
static inline uint64_t ownedState(uintptr_t v, DWORD owner) { return (v & kGenMask) | owner; }

/* w32WaitRef but for its first looks. Out of line with the same arguments,
 * so that a take from the reserve or of a biased mutex moves none of
 * them. */
[[gnu::noinline]] static DWORD waitRefRest(W32SyncRef *ref, HANDLE h, DWORD ms) {
  uint32_t gen;
  Obj *o = refObject(ref, h, &gen);
  return o ? waitSync(o, gen, ms) : WaitForSingleObject(h, ms);
}

/* The takes that waitSync makes first, from this thread's reserve, of a
 * mutex biased to it and of a free one, are made here from one look and
 * without the handle's look-up. Any other case, and any call with faults
 * armed, goes on as the plain call, which looks afresh. */
DWORD w32WaitRef(W32SyncRef *ref, HANDLE h, DWORD ms) {
  /* An entry that holds `h` names a semaphore: no mutex to look at. */
  SemEntry &e = semEntryFor(h);
  Obj *o = reinterpret_cast<Obj *>(ref);
  if (e.handle == h) {
    if (semTakeFrom(e)) {
      return WAIT_OBJECT_0;
    }
  } else if (o != nullptr && !fastFaultsArmed()) {
    ThreadFast &t = tfast;
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    const uint64_t cur = busyLook(t, *o);
    const DWORD level = o->recursion.load(std::memory_order_relaxed);
    if (cur == biasedState(t, v) && refNames(*o, v)) {
      biasedLevel(*o, level + 1);
      busyEnd(t);
      return WAIT_OBJECT_0;
    }
    busyEnd(t);
    if (cur == ownedState(v, 0) && refNames(*o, v) && t.id != 0) {
      return takeFreeMutex(o, static_cast<uint32_t>(v >> 32), ms, t.id, cur);
    }
  }
  return waitRefRest(ref, h, ms);
}

/* w32ReleaseMutexRef but for its first look, out of line as waitRefRest. */
[[gnu::noinline]] static BOOL releaseMutexRefRest(W32SyncRef *ref, HANDLE h) {
  uint32_t gen;
  Obj *o = refObject(ref, h, &gen);
  return o ? releaseMutex(o, gen) : ReleaseMutex(h);
}

/* The releases that releaseMutex makes first, a level of a mutex biased
 * to this thread and the last level of its own, from one look as
 * w32WaitRef's. */
BOOL w32ReleaseMutexRef(W32SyncRef *ref, HANDLE h) {
  Obj *o = reinterpret_cast<Obj *>(ref);
  if (o != nullptr && !fastFaultsArmed()) {
    ThreadFast &t = tfast;
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    const uint64_t cur = busyLook(t, *o);
    const DWORD level = o->recursion.load(std::memory_order_relaxed);
    if (cur == biasedState(t, v) && refNames(*o, v) && level != 0) {
      biasedLevel(*o, level - 1);
      busyEnd(t);
      return TRUE;
    }
    busyEnd(t);
    if (cur == ownedState(v, t.id) && refNames(*o, v) && t.id != 0 && kHalfStores && level == 1 &&
        fencesOn.load(std::memory_order_relaxed)) {
      storeFree(*o);
      return afterMutexRelease(*o);
    }
  }
  return releaseMutexRefRest(ref, h);
}

/* w32ReleaseSemaphoreRef but for semGiveHeld, out of line as waitRefRest. */
[[gnu::noinline]] static BOOL releaseSemaphoreRefRest(W32SyncRef *ref, HANDLE h, LONG count,
                                                      LPLONG previous) {
  uint32_t gen;
  Obj *o = refObject(ref, h, &gen);
  return o ? releaseSemaphore(o, gen, count, previous) : ReleaseSemaphore(h, count, previous);
}

BOOL w32ReleaseSemaphoreRef(W32SyncRef *ref, HANDLE h, LONG count, LPLONG previous) {
  if (semGiveHeld(h, count, previous)) {
    return TRUE;
  }
  return releaseSemaphoreRefRest(ref, h, count, previous);
}

/* ---- Events ------------------------------------------------------------ */

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name) {
  (void)sa;
  if (name != nullptr) {
    return w32Fail(ERROR_NOT_SUPPORTED, HANDLE(nullptr));
  }
  if (w32FaultHit(W32_FAULT_CREATE)) {
    return w32Fail(ERROR_GEN_FAILURE, HANDLE(nullptr));
  }
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = allocLocked(Kind::Event);
  if (o == nullptr) {
    return w32Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  }
  o->manualReset = manualReset != FALSE;
  o->signalled = initialState != FALSE;
  return handleOf(*o);
}

static BOOL setEventState(HANDLE h, bool state) {
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = resolveKindLocked(h, Kind::Event);
  if (!o) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (w32FaultHit(W32_FAULT_SIGNAL)) {
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  o->signalled = state;
  if (state) {
    wakeAllLocked();
  }
  return TRUE;
}

BOOL SetEvent(HANDLE h) { return setEventState(h, true); }

BOOL ResetEvent(HANDLE h) { return setEventState(h, false); }

/* ---- Waitable timers --------------------------------------------------- */

HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, LPCSTR name) {
  (void)sa;
  if (name != nullptr) {
    return w32Fail(ERROR_NOT_SUPPORTED, HANDLE(nullptr));
  }
  if (w32FaultHit(W32_FAULT_CREATE)) {
    return w32Fail(ERROR_GEN_FAILURE, HANDLE(nullptr));
  }
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = allocLocked(Kind::Timer);
  if (o == nullptr) {
    return w32Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  }
  o->manualReset = manualReset != FALSE;
  return handleOf(*o);
}

BOOL SetWaitableTimer(HANDLE h, const LARGE_INTEGER *due, LONG periodMs,
                      PTIMERAPCROUTINE completion, LPVOID arg, BOOL resume) {
  (void)arg;
  (void)resume;
  if (due == nullptr || periodMs < 0) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (completion != nullptr) {
    return w32Fail(ERROR_NOT_SUPPORTED, FALSE);
  }
  /* Absolute due times are converted to a distance from now. */
  LONGLONG rel100ns = due->QuadPart < 0 ? -due->QuadPart : due->QuadPart - w32NowFileTime();
  if (rel100ns < 0) {
    rel100ns = 0;
  }
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = resolveKindLocked(h, Kind::Timer);
  if (!o) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (w32FaultHit(W32_FAULT_TIMER)) {
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  o->signalled = false;
  o->running = true;
  o->due = Clock::now() + std::chrono::nanoseconds(rel100ns) * 100;
  o->period = std::chrono::milliseconds(periodMs);
  wakeAllLocked(); /* waiters recompute their wake-up time */
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE h) {
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = resolveKindLocked(h, Kind::Timer);
  if (!o) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (w32FaultHit(W32_FAULT_TIMER)) {
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  refreshTimer(*o, Clock::now());
  o->running = false;
  return TRUE;
}

/* ---- Critical sections ------------------------------------------------- */

static const uint32_t kCsMagic = 0x43534543u;

/* The owner field is written only by the holder; another thread reads a
 * value that is never its own id, so a relaxed atomic access suffices. */
static uint32_t csOwner(const CRITICAL_SECTION *cs) {
  return __atomic_load_n(&cs->owner, __ATOMIC_RELAXED);
}

static void csSetOwner(CRITICAL_SECTION *cs, uint32_t id) {
  __atomic_store_n(&cs->owner, id, __ATOMIC_RELAXED);
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs == nullptr) {
    return;
  }
  cs->owner = 0;
  cs->recursion = 0;
  cs->magic = pthread_mutex_init(&cs->mutex, nullptr) == 0 ? kCsMagic : 0;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs == nullptr || cs->magic != kCsMagic) {
    return;
  }
  const DWORD me = selfId();
  if (csOwner(cs) == me) {
    cs->recursion++;
    return;
  }
  pthread_mutex_lock(&cs->mutex);
  csSetOwner(cs, me);
  cs->recursion = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs == nullptr || cs->magic != kCsMagic) {
    return FALSE;
  }
  const DWORD me = selfId();
  if (csOwner(cs) == me) {
    cs->recursion++;
    return TRUE;
  }
  if (pthread_mutex_trylock(&cs->mutex) != 0) {
    return FALSE;
  }
  csSetOwner(cs, me);
  cs->recursion = 1;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs == nullptr || cs->magic != kCsMagic || csOwner(cs) != selfId()) {
    return;
  }
  if (--cs->recursion == 0) {
    csSetOwner(cs, 0);
    pthread_mutex_unlock(&cs->mutex);
  }
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs != nullptr && cs->magic == kCsMagic) {
    cs->magic = 0;
    pthread_mutex_destroy(&cs->mutex);
  }
}

/* ---- Threads ----------------------------------------------------------- */

HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID arg, DWORD flags, LPDWORD threadId) {
  (void)sa;
  if (start == nullptr) {
    return w32Fail(ERROR_INVALID_PARAMETER, HANDLE(nullptr));
  }
  if (flags & CREATE_SUSPENDED) {
    return w32Fail(ERROR_NOT_SUPPORTED, HANDLE(nullptr));
  }
  if (w32FaultHit(W32_FAULT_CREATE)) {
    return w32Fail(ERROR_GEN_FAILURE, HANDLE(nullptr));
  }
  Obj *o;
  HANDLE h;
  DWORD tid;
  {
    std::lock_guard<std::mutex> lk(st().m);
    o = allocLocked(Kind::Thread);
    if (o == nullptr) {
      return w32Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
    }
    tid = o->tid = nextThreadId.fetch_add(1, std::memory_order_relaxed);
    h = handleOf(*o);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    pthread_attr_setstacksize(&attr, std::max<SIZE_T>(stackSize, PTHREAD_STACK_MIN));
  }
  StartRec *rec = new StartRec{o, start, arg};
  pthread_t pt;
  int rc = pthread_create(&pt, &attr, threadEntry, rec);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete rec;
    {
      std::lock_guard<std::mutex> lk(st().m);
      o->ended = true; /* nothing runs: the slot may be reused once closed */
    }
    CloseHandle(h);
    return w32Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  }
  if (threadId) {
    *threadId = tid;
  }
  return h;
}

void ExitThread(DWORD exitCode) {
  tself.exitCode = exitCode;
  /* Unwinds the stack; the per-thread record's destructor then marks the
   * thread ended and its mutexes abandoned. */
  pthread_exit(nullptr);
}

HANDLE GetCurrentThread(void) { return kPseudoThread; }

DWORD GetCurrentThreadId(void) { return selfId(); }

DWORD GetThreadId(HANDLE thread) {
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = resolveKindLocked(thread, Kind::Thread);
  return o ? o->tid : w32Fail(ERROR_INVALID_HANDLE, DWORD(0));
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  if (exitCode == nullptr) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = resolveKindLocked(thread, Kind::Thread);
  if (!o) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  *exitCode = o->ended ? o->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL SwitchToThread(void) {
  sched_yield();
  return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = resolveKindLocked(thread, Kind::Thread);
  if (!o) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (!validPriority(priority)) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (w32FaultHit(W32_FAULT_PRIO)) {
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  o->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = resolveKindLocked(thread, Kind::Thread);
  return o ? o->priority : w32Fail(ERROR_INVALID_HANDLE, int(THREAD_PRIORITY_ERROR_RETURN));
}

DWORD SuspendThread(HANDLE thread) {
  State &s = st();
  std::unique_lock<std::mutex> lk(s.m);
  Obj *o = resolveKindLocked(thread, Kind::Thread);
  if (!o) {
    return w32Fail(ERROR_INVALID_HANDLE, DWORD(-1));
  }
  if (o->tid != selfId()) {
    return w32Fail(ERROR_NOT_SUPPORTED, DWORD(-1));
  }
  DWORD prev = o->suspendCount++;
  s.waiters++;
  s.cv.wait(lk, [&] { return o->suspendCount == 0; });
  s.waiters--;
  return prev;
}

DWORD ResumeThread(HANDLE thread) {
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = resolveKindLocked(thread, Kind::Thread);
  if (!o) {
    return w32Fail(ERROR_INVALID_HANDLE, DWORD(-1));
  }
  DWORD prev = o->suspendCount;
  if (prev != 0 && --o->suspendCount == 0) {
    wakeAllLocked();
  }
  return prev;
}

/* ---- Files ------------------------------------------------------------- */

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                   DWORD disposition, DWORD attributes, HANDLE templ) {
  (void)share;
  (void)sa;
  (void)attributes;
  (void)templ;
  if (name == nullptr || *name == '\0') {
    return w32Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  }
  int oflags = O_CLOEXEC;
  const bool rd = (access & GENERIC_READ) != 0;
  const bool wr = (access & GENERIC_WRITE) != 0;
  oflags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW:
      oflags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      oflags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      oflags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      if (!wr) {
        return w32Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
      }
      oflags |= O_TRUNC;
      break;
    default:
      return w32Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  if (w32FaultHit(W32_FAULT_CREATE)) {
    return w32Fail(ERROR_GEN_FAILURE, INVALID_HANDLE_VALUE);
  }
  int fd;
  do {
    fd = ::open(name, oflags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    DWORD err = ERROR_GEN_FAILURE;
    switch (errno) {
      case ENOENT:
        err = (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
                  ? ERROR_FILE_NOT_FOUND
                  : ERROR_PATH_NOT_FOUND;
        break;
      case ENOTDIR:
        err = ERROR_PATH_NOT_FOUND;
        break;
      case EEXIST:
        err = ERROR_FILE_EXISTS;
        break;
      case EACCES:
      case EPERM:
      case EISDIR:
      case EROFS:
        err = ERROR_ACCESS_DENIED;
        break;
      default:
        break;
    }
    return w32Fail(err, INVALID_HANDLE_VALUE);
  }
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = allocLocked(Kind::File);
  if (o == nullptr) {
    ::close(fd);
    return w32Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
  }
  o->fd = fd;
  return handleOf(*o);
}

BOOL WriteFile(HANDLE file, LPCVOID buf, DWORD size, LPDWORD written, LPOVERLAPPED ov) {
  if (written) {
    *written = 0;
  }
  if (ov != nullptr) {
    return w32Fail(ERROR_NOT_SUPPORTED, FALSE);
  }
  Obj *o;
  int fd;
  {
    std::lock_guard<std::mutex> lk(st().m);
    o = resolveKindLocked(file, Kind::File);
    if (!o) {
      return w32Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    /* A close meanwhile leaves the descriptor open until the write ends. */
    o->users++;
    fd = o->fd;
  }
  struct Done {
    Obj *o;
    ~Done() {
      std::lock_guard<std::mutex> lk(st().m);
      o->users--;
      recycleLocked(*o);
    }
  } done{o};
  if (buf == nullptr && size != 0) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (w32FaultHit(W32_FAULT_WRITE)) {
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  const char *p = static_cast<const char *>(buf);
  DWORD sent = 0;
  while (sent < size) {
    ssize_t n = ::write(fd, p + sent, size - sent);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (written) {
        *written = sent;
      }
      return w32Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE, FALSE);
    }
    sent += static_cast<DWORD>(n);
  }
  if (written) {
    *written = sent;
  }
  return TRUE;
}

/* ---- Devices ----------------------------------------------------------- */

HANDLE w32DeviceHandle(int fd) {
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
    return w32Fail(ERROR_INVALID_HANDLE, HANDLE(nullptr));
  }
  if (w32FaultHit(W32_FAULT_CREATE)) {
    return w32Fail(ERROR_GEN_FAILURE, HANDLE(nullptr));
  }
  std::lock_guard<std::mutex> lk(st().m);
  Obj *o = allocLocked(Kind::Device);
  if (o == nullptr) {
    return w32Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  }
  o->devFd = fd;
  return handleOf(*o);
}
