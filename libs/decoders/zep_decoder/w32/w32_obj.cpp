/* Kernel objects of the stand-in: the handle table, mutexes, semaphores,
 * events, waitable timers, threads, files and devices, and the waits on
 * them.
 *
 * Object state lives under one process-wide lock with one condition
 * variable, but for mutexes and semaphores: the services layer takes and
 * gives those on every memory and message operation, so their owner and
 * count are atomics that an uncontended wait or release changes with one
 * compare-and-swap, without the lock, the clock or a wake-up. The lock is
 * taken only to block, or to wake the waits registered on that object.
 *
 * A handle is (generation << 32) | (slot + 1); closing a handle bumps the
 * slot's generation, so a stale handle never resolves again, and an object
 * lives on (shared ownership) while a wait uses it. Slots never move and are
 * never freed; a lock-free caller pins its slot at the generation its handle
 * names for the few instructions it uses the object, and a close waits for
 * the pins to go before it lets the object go. */
#include "w32/w32.h"
#include "w32/w32_int.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { Mutex, Semaphore, Event, Timer, Thread, File, Device };

struct Obj {
  explicit Obj(Kind k) : kind(k) {}
  ~Obj() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  Obj(const Obj &) = delete;
  Obj &operator=(const Obj &) = delete;

  const Kind kind;
  /* mutex: the owner's thread id, 0 when free; recursion only the owner
   * touches */
  std::atomic<DWORD> owner{0};
  DWORD recursion = 0;
  std::atomic<bool> abandoned{false};
  /* semaphore */
  std::atomic<LONG> count{0};
  LONG maximum = 0;
  /* mutex and semaphore: blocked waits that a release must wake */
  std::atomic<unsigned> waiters{0};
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
  /* file: owned, closed with the object */
  int fd = -1;
  /* device: the caller's descriptor, never closed here */
  int devFd = -1;
};

using ObjPtr = std::shared_ptr<Obj>;

bool lockFree(const Obj &o) { return o.kind == Kind::Mutex || o.kind == Kind::Semaphore; }

constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kChunks = 4096;
constexpr uint32_t kMaxSlots = kChunks * kChunkSize;
constexpr uint64_t kGenUnit = uint64_t(1) << 32;
constexpr uint64_t kPinMask = 0xFFFFFFFFu;

/* tag: the generation in the high half, the pins in the low half. The
 * object pointer and shared owner change only under the lock, and only
 * while no pin is held at the current generation. */
struct Slot {
  std::atomic<uint64_t> tag{kGenUnit};
  std::atomic<Obj *> raw{nullptr};
  ObjPtr obj;
};

uint32_t genOf(uint64_t tag) { return static_cast<uint32_t>(tag >> 32); }

/* Never destroyed: threads may still use it while the process exits. */
struct State {
  std::mutex m;
  std::condition_variable cv;
  unsigned waiters = 0;
  uint32_t used = 0; /* slots handed out so far */
  std::atomic<Slot *> chunks[kChunks]{};
  std::vector<uint32_t> freeSlots;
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

/* Per-thread record: the thread's id, its object (made lazily for threads
 * that this layer did not start), the exit code, and the mutexes it owns so
 * that they can be marked abandoned when it ends. */
struct ThreadSelf {
  ThreadSelf() = default;
  ThreadSelf(const ThreadSelf &) = delete;
  ThreadSelf &operator=(const ThreadSelf &) = delete;
  ~ThreadSelf();

  DWORD id = 0;
  ObjPtr obj;
  DWORD exitCode = 0;
  std::vector<ObjPtr> owned;
};

thread_local ThreadSelf tself;
thread_local DWORD lastError = ERROR_SUCCESS;

/* Caller holds st().m. */
Obj &selfObjLocked() {
  if (!tself.obj) {
    if (tself.id == 0) {
      tself.id = nextThreadId.fetch_add(1);
    }
    tself.obj = std::make_shared<Obj>(Kind::Thread);
    tself.obj->tid = tself.id;
  }
  return *tself.obj;
}

DWORD selfId() {
  if (tself.id == 0) {
    tself.id = nextThreadId.fetch_add(1);
  }
  return tself.id;
}

void wakeAllLocked() {
  if (st().waiters != 0) {
    st().cv.notify_all();
  }
}

/* For a lock-free release that found waits registered on its object; the
 * caller holds no pin, as a close may be waiting for it under the lock. */
void wakeWaiters() {
  std::lock_guard<std::mutex> lk(st().m);
  wakeAllLocked();
}

void dropOwned(const Obj &o) {
  auto it = std::find_if(tself.owned.begin(), tself.owned.end(),
                         [&](const ObjPtr &p) { return p.get() == &o; });
  if (it != tself.owned.end()) {
    tself.owned.erase(it);
  }
}

ThreadSelf::~ThreadSelf() {
  State &s = st();
  std::lock_guard<std::mutex> lk(s.m);
  for (ObjPtr &m : owned) {
    if (m->owner.load(std::memory_order_relaxed) == id) {
      m->recursion = 0;
      m->abandoned.store(true, std::memory_order_relaxed);
      m->owner.store(0, std::memory_order_seq_cst);
    }
  }
  owned.clear();
  if (obj) {
    obj->ended = true;
    obj->exitCode = exitCode;
    obj->suspendCount = 0;
  }
  wakeAllLocked();
}

/* ---- Handle table ------------------------------------------------------ */

HANDLE encode(uint32_t slot, uint32_t gen) {
  uintptr_t v = (static_cast<uintptr_t>(gen) << 32) | (static_cast<uintptr_t>(slot) + 1u);
  return reinterpret_cast<HANDLE>(v);
}

/* The slot index a handle names, or false when it cannot name one. */
bool decode(HANDLE h, uint32_t *slot, uint32_t *gen) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  uint32_t low = static_cast<uint32_t>(v & 0xFFFFFFFFu);
  *gen = static_cast<uint32_t>(v >> 32);
  if (low == 0 || *gen == 0 || low - 1u >= kMaxSlots) {
    return false;
  }
  *slot = low - 1u;
  return true;
}

/* Caller holds st().m. */
HANDLE insertLocked(ObjPtr obj) {
  State &s = st();
  uint32_t slot;
  if (!s.freeSlots.empty()) {
    slot = s.freeSlots.back();
    s.freeSlots.pop_back();
  } else {
    if (s.used >= kMaxSlots) {
      return nullptr;
    }
    slot = s.used;
    if ((slot & (kChunkSize - 1)) == 0) {
      s.chunks[slot >> kChunkBits].store(new Slot[kChunkSize], std::memory_order_release);
    }
    s.used++;
  }
  Slot &sl = *slotAt(slot);
  Obj *raw = obj.get();
  sl.obj = std::move(obj);
  sl.raw.store(raw, std::memory_order_release);
  return encode(slot, genOf(sl.tag.load(std::memory_order_relaxed)));
}

/* Caller holds st().m. */
Slot *slotOfLocked(HANDLE h) {
  uint32_t slot, gen;
  if (!decode(h, &slot, &gen) || slot >= st().used) {
    return nullptr;
  }
  Slot *sl = slotAt(slot);
  if (genOf(sl->tag.load(std::memory_order_relaxed)) != gen || !sl->obj) {
    return nullptr;
  }
  return sl;
}

/* Without the lock: pins the slot of an open handle and answers its
 * object, or null (nothing pinned) when the handle is not open. */
Obj *pin(HANDLE h, Slot **pinned) {
  uint32_t slot, gen;
  if (!decode(h, &slot, &gen)) {
    return nullptr;
  }
  Slot *sl = slotAt(slot);
  if (sl == nullptr) {
    return nullptr;
  }
  uint64_t t = sl->tag.load(std::memory_order_relaxed);
  do {
    if (genOf(t) != gen) {
      return nullptr;
    }
  } while (!sl->tag.compare_exchange_weak(t, t + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed));
  Obj *o = sl->raw.load(std::memory_order_acquire);
  if (o == nullptr) {
    sl->tag.fetch_sub(1, std::memory_order_release);
    return nullptr;
  }
  *pinned = sl;
  return o;
}

void unpin(Slot *sl) { sl->tag.fetch_sub(1, std::memory_order_release); }

/* The object behind a handle; the pseudo-handle is the calling thread.
 * Caller holds st().m. */
ObjPtr resolveLocked(HANDLE h) {
  if (h == kPseudoThread) {
    selfObjLocked();
    return tself.obj;
  }
  Slot *sl = slotOfLocked(h);
  return sl ? sl->obj : nullptr;
}

ObjPtr resolveKindLocked(HANDLE h, Kind kind) {
  ObjPtr o = resolveLocked(h);
  return (o && o->kind == kind) ? o : nullptr;
}

HANDLE makeHandle(ObjPtr obj) {
  std::lock_guard<std::mutex> lk(st().m);
  HANDLE h = insertLocked(std::move(obj));
  if (!h) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return h;
}

/* ---- Lock-free takes ---------------------------------------------------- */

/* How a take went, so that a multiple wait can give it back. */
struct Taken {
  bool fresh = false; /* the mutex was free, not a recursion */
  bool wasAbandoned = false;
};

/* `ref` owns `o`; it joins the owner's list of held mutexes. */
bool tryTakeMutex(Obj &o, const ObjPtr &ref, DWORD me, Taken *tk) {
  DWORD cur = o.owner.load(std::memory_order_seq_cst);
  if (cur == me) {
    o.recursion++;
    *tk = Taken{};
    return true;
  }
  if (cur != 0 ||
      !o.owner.compare_exchange_strong(cur, me, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
    return false;
  }
  tk->fresh = true;
  tk->wasAbandoned = o.abandoned.exchange(false, std::memory_order_relaxed);
  o.recursion = 1;
  tself.owned.push_back(ref);
  return true;
}

bool tryTakeUnit(Obj &o) {
  LONG c = o.count.load(std::memory_order_seq_cst);
  while (c > 0) {
    if (o.count.compare_exchange_weak(c, c - 1, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

bool tryTakeLockFree(const ObjPtr &p, DWORD me, Taken *tk) {
  *tk = Taken{};
  return p->kind == Kind::Mutex ? tryTakeMutex(*p, p, me, tk) : tryTakeUnit(*p);
}

/* Undoes a take of a multiple wait that could not take every object. */
void giveBack(Obj &o, const Taken &tk) {
  if (o.kind == Kind::Semaphore) {
    o.count.fetch_add(1, std::memory_order_seq_cst);
  } else if (!tk.fresh) {
    o.recursion--;
  } else {
    dropOwned(o);
    o.recursion = 0;
    o.abandoned.store(tk.wasAbandoned, std::memory_order_relaxed);
    o.owner.store(0, std::memory_order_seq_cst);
  }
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

/* Registers a blocked wait on the lock-free objects of its set for as long
 * as the wait lasts, so that their releases wake it. */
struct WaitRegistration {
  const ObjPtr *objs;
  DWORD count;
  bool on = false;
  void enable() {
    for (DWORD i = 0; i < count; i++) {
      if (lockFree(*objs[i])) {
        /* Sequentially consistent, as are the looks that follow and a
         * release's change and its look at `waiters`: either the release
         * sees this wait, or the look sees the release. */
        objs[i]->waiters.fetch_add(1, std::memory_order_seq_cst);
      }
    }
    on = true;
  }
  ~WaitRegistration() {
    if (!on) {
      return;
    }
    for (DWORD i = 0; i < count; i++) {
      if (lockFree(*objs[i])) {
        objs[i]->waiters.fetch_sub(1, std::memory_order_relaxed);
      }
    }
  }
};

/* Takes one object of a waitAny set; answers its wait result, or
 * WAIT_TIMEOUT when none is ready. */
DWORD takeAny(const ObjPtr *objs, DWORD count, DWORD me) {
  for (DWORD i = 0; i < count; i++) {
    Obj &o = *objs[i];
    if (lockFree(o)) {
      Taken tk;
      if (tryTakeLockFree(objs[i], me, &tk)) {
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
DWORD takeAll(const ObjPtr *objs, DWORD count, DWORD me) {
  for (DWORD i = 0; i < count; i++) {
    if (!lockFree(*objs[i]) && !isReady(*objs[i])) {
      return WAIT_TIMEOUT;
    }
  }
  Taken tks[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; i++) {
    if (lockFree(*objs[i]) && !tryTakeLockFree(objs[i], me, &tks[i])) {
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
DWORD waitLocked(const ObjPtr *objs, DWORD count, BOOL waitAll, DWORD ms, DWORD me,
                 std::unique_lock<std::mutex> &lk) {
  State &s = st();
  WaitRegistration reg{objs, count};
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

DWORD waitCore(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    return w32Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  }
  if (w32FaultHit(W32_FAULT_WAIT)) {
    return w32Fail(ERROR_GEN_FAILURE, WAIT_FAILED);
  }
  const DWORD me = selfId();
  std::unique_lock<std::mutex> lk(st().m);
  ObjPtr objs[MAXIMUM_WAIT_OBJECTS];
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
  ObjPtr obj;
  LPTHREAD_START_ROUTINE start;
  LPVOID arg;
};

void *threadEntry(void *p) {
  StartRec *rec = static_cast<StartRec *>(p);
  LPTHREAD_START_ROUTINE start = rec->start;
  LPVOID arg = rec->arg;
  tself.id = rec->obj->tid;
  tself.obj = std::move(rec->obj);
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
  ObjPtr dying;
  {
    std::lock_guard<std::mutex> lk(st().m);
    Slot *sl = slotOfLocked(h);
    if (!sl) {
      return w32Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    if (w32FaultHit(W32_FAULT_CLOSE)) {
      return w32Fail(ERROR_GEN_FAILURE, FALSE);
    }
    /* The generation moves first, so that no new pin succeeds; a pin lasts
     * a few instructions and never waits for this lock. */
    const uint32_t gen = genOf(sl->tag.fetch_add(kGenUnit, std::memory_order_acq_rel)) + 1u;
    while ((sl->tag.load(std::memory_order_acquire) & kPinMask) != 0) {
      sched_yield();
    }
    sl->raw.store(nullptr, std::memory_order_relaxed);
    dying = std::move(sl->obj);
    /* A slot whose generation would wrap is retired, never reused. */
    if (gen != 0xFFFFFFFFu) {
      st().freeSlots.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h) - 1u));
    }
  }
  /* Released outside the lock: a file object closes its descriptor. */
  dying.reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  Slot *sl = nullptr;
  Obj *o = pin(h, &sl);
  if (o != nullptr) {
    if (!lockFree(*o)) {
      unpin(sl);
      return waitCore(1, &h, FALSE, ms);
    }
    if (w32FaultHit(W32_FAULT_WAIT)) {
      unpin(sl);
      return w32Fail(ERROR_GEN_FAILURE, WAIT_FAILED);
    }
    const DWORD me = selfId();
    Taken tk;
    bool got = o->kind == Kind::Mutex ? tryTakeMutex(*o, sl->obj, me, &tk) : tryTakeUnit(*o);
    if (got || ms == 0) {
      unpin(sl);
      return got ? (tk.wasAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) : WAIT_TIMEOUT;
    }
    /* The wait began while the handle was open: it goes on with the object
     * even if the handle is closed before it blocks. */
    ObjPtr keep = sl->obj;
    unpin(sl);
    std::unique_lock<std::mutex> lk(st().m);
    return waitLocked(&keep, 1, FALSE, ms, me, lk);
  }
  return waitCore(1, &h, FALSE, ms);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms) {
  return waitCore(count, handles, waitAll, ms);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms,
                               BOOL alertable) {
  (void)alertable;
  return waitCore(count, handles, waitAll, ms);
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
  ObjPtr o = std::make_shared<Obj>(Kind::Mutex);
  std::lock_guard<std::mutex> lk(st().m);
  if (initialOwner) {
    o->owner.store(selfId(), std::memory_order_relaxed);
    o->recursion = 1;
    tself.owned.push_back(o);
  }
  HANDLE h = insertLocked(o);
  if (!h) {
    if (initialOwner) {
      tself.owned.pop_back();
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return h;
}

BOOL ReleaseMutex(HANDLE h) {
  /* A handle that does not pin is not open: the pseudo-handle names a
   * thread, never a mutex. */
  Slot *sl = nullptr;
  Obj *o = pin(h, &sl);
  if (o == nullptr) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (o->kind != Kind::Mutex) {
    unpin(sl);
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (w32FaultHit(W32_FAULT_POST)) {
    unpin(sl);
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  /* Only this thread ever stores its own id there. */
  if (o->owner.load(std::memory_order_relaxed) != selfId()) {
    unpin(sl);
    return w32Fail(ERROR_NOT_OWNER, FALSE);
  }
  unsigned waiting = 0;
  if (--o->recursion == 0) {
    dropOwned(*o);
    /* Both sequentially consistent: against a wait's registration, either
     * this sees the wait, or the wait's look sees the mutex free. */
    o->owner.store(0, std::memory_order_seq_cst);
    waiting = o->waiters.load(std::memory_order_seq_cst);
  }
  unpin(sl);
  if (waiting != 0) {
    wakeWaiters();
  }
  return TRUE;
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
  ObjPtr o = std::make_shared<Obj>(Kind::Semaphore);
  o->count.store(initial, std::memory_order_relaxed);
  o->maximum = maximum;
  return makeHandle(std::move(o));
}

BOOL ReleaseSemaphore(HANDLE h, LONG count, LPLONG previous) {
  Slot *sl = nullptr;
  Obj *o = pin(h, &sl);
  if (o == nullptr) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (o->kind != Kind::Semaphore) {
    unpin(sl);
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (count <= 0) {
    unpin(sl);
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (w32FaultHit(W32_FAULT_POST)) {
    unpin(sl);
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  LONG c = o->count.load(std::memory_order_relaxed);
  do {
    if (count > o->maximum - c) {
      unpin(sl);
      return w32Fail(ERROR_TOO_MANY_POSTS, FALSE);
    }
  } while (!o->count.compare_exchange_weak(c, c + count, std::memory_order_seq_cst,
                                           std::memory_order_relaxed));
  const unsigned waiting = o->waiters.load(std::memory_order_seq_cst);
  unpin(sl);
  if (previous) {
    *previous = c;
  }
  if (waiting != 0) {
    wakeWaiters();
  }
  return TRUE;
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
  ObjPtr o = std::make_shared<Obj>(Kind::Event);
  o->manualReset = manualReset != FALSE;
  o->signalled = initialState != FALSE;
  return makeHandle(std::move(o));
}

static BOOL setEventState(HANDLE h, bool state) {
  std::lock_guard<std::mutex> lk(st().m);
  ObjPtr o = resolveKindLocked(h, Kind::Event);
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
  ObjPtr o = std::make_shared<Obj>(Kind::Timer);
  o->manualReset = manualReset != FALSE;
  return makeHandle(std::move(o));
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
  ObjPtr o = resolveKindLocked(h, Kind::Timer);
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
  ObjPtr o = resolveKindLocked(h, Kind::Timer);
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
  ObjPtr o = std::make_shared<Obj>(Kind::Thread);
  o->tid = nextThreadId.fetch_add(1);
  HANDLE h = makeHandle(o);
  if (!h) {
    return nullptr;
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
    CloseHandle(h);
    return w32Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  }
  if (threadId) {
    *threadId = o->tid;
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
  ObjPtr o = resolveKindLocked(thread, Kind::Thread);
  return o ? o->tid : w32Fail(ERROR_INVALID_HANDLE, DWORD(0));
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  if (exitCode == nullptr) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  std::lock_guard<std::mutex> lk(st().m);
  ObjPtr o = resolveKindLocked(thread, Kind::Thread);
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
  ObjPtr o = resolveKindLocked(thread, Kind::Thread);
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
  ObjPtr o = resolveKindLocked(thread, Kind::Thread);
  return o ? o->priority : w32Fail(ERROR_INVALID_HANDLE, int(THREAD_PRIORITY_ERROR_RETURN));
}

DWORD SuspendThread(HANDLE thread) {
  State &s = st();
  std::unique_lock<std::mutex> lk(s.m);
  ObjPtr o = resolveKindLocked(thread, Kind::Thread);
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
  ObjPtr o = resolveKindLocked(thread, Kind::Thread);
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
  ObjPtr o = std::make_shared<Obj>(Kind::File);
  o->fd = fd;
  HANDLE h = makeHandle(std::move(o));
  return h ? h : INVALID_HANDLE_VALUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buf, DWORD size, LPDWORD written, LPOVERLAPPED ov) {
  if (written) {
    *written = 0;
  }
  if (ov != nullptr) {
    return w32Fail(ERROR_NOT_SUPPORTED, FALSE);
  }
  ObjPtr o;
  {
    std::lock_guard<std::mutex> lk(st().m);
    o = resolveKindLocked(file, Kind::File);
  }
  if (!o) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (buf == nullptr && size != 0) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (w32FaultHit(W32_FAULT_WRITE)) {
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  const char *p = static_cast<const char *>(buf);
  DWORD done = 0;
  while (done < size) {
    ssize_t n = ::write(o->fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (written) {
        *written = done;
      }
      return w32Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE, FALSE);
    }
    done += static_cast<DWORD>(n);
  }
  if (written) {
    *written = done;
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
  ObjPtr o = std::make_shared<Obj>(Kind::Device);
  o->devFd = fd;
  return makeHandle(std::move(o));
}
