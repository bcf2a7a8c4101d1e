/* Kernel objects of the stand-in: the handle table, mutexes, semaphores,
 * events, waitable timers, threads and files, and the waits on them.
 *
 * All object state lives under one process-wide lock with one condition
 * variable that every state change wakes. The services layer makes a few
 * dozen objects and its hot path is an uncontended mutex or semaphore, so
 * one lock keeps multi-object waits simple and obviously correct at no
 * measurable cost. A handle is (generation << 32) | (slot + 1); closing a
 * handle bumps the slot's generation, so a stale handle never resolves
 * again, and an object lives on (shared ownership) while a wait uses it. */
#include "w32/w32.h"
#include "w32/w32_int.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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

enum class Kind { Mutex, Semaphore, Event, Timer, Thread, File };

struct Obj {
  explicit Obj(Kind k) : kind(k) {}
  ~Obj() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  Obj(const Obj &) = delete;
  Obj &operator=(const Obj &) = delete;

  Kind kind;
  /* mutex */
  DWORD owner = 0; /* thread id, 0 when free */
  DWORD recursion = 0;
  bool abandoned = false;
  /* semaphore */
  LONG count = 0;
  LONG maximum = 0;
  /* event and timer */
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
  /* file */
  int fd = -1;
};

using ObjPtr = std::shared_ptr<Obj>;

struct Slot {
  uint32_t gen = 1;
  ObjPtr obj;
};

/* Never destroyed: threads may still use it while the process exits. */
struct State {
  std::mutex m;
  std::condition_variable cv;
  unsigned waiters = 0;
  std::vector<Slot> slots;
  std::vector<uint32_t> freeSlots;
};

State &st() {
  static State *s = new State;
  return *s;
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

ThreadSelf::~ThreadSelf() {
  State &s = st();
  std::lock_guard<std::mutex> lk(s.m);
  for (ObjPtr &m : owned) {
    if (m->owner == id) {
      m->owner = 0;
      m->recursion = 0;
      m->abandoned = true;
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

/* ---- Handle table (caller holds st().m) -------------------------------- */

HANDLE encode(uint32_t slot, uint32_t gen) {
  uintptr_t v = (static_cast<uintptr_t>(gen) << 32) | (static_cast<uintptr_t>(slot) + 1u);
  return reinterpret_cast<HANDLE>(v);
}

HANDLE insertLocked(ObjPtr obj) {
  State &s = st();
  uint32_t slot;
  if (!s.freeSlots.empty()) {
    slot = s.freeSlots.back();
    s.freeSlots.pop_back();
  } else {
    if (s.slots.size() >= 0xFFFFFFF0u) {
      return nullptr;
    }
    slot = static_cast<uint32_t>(s.slots.size());
    s.slots.emplace_back();
  }
  s.slots[slot].obj = std::move(obj);
  return encode(slot, s.slots[slot].gen);
}

Slot *slotOfLocked(HANDLE h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  uint32_t low = static_cast<uint32_t>(v & 0xFFFFFFFFu);
  uint32_t gen = static_cast<uint32_t>(v >> 32);
  if (low == 0 || gen == 0) {
    return nullptr;
  }
  State &s = st();
  uint32_t slot = low - 1u;
  if (slot >= s.slots.size() || s.slots[slot].gen != gen || !s.slots[slot].obj) {
    return nullptr;
  }
  return &s.slots[slot];
}

/* The object behind a handle; the pseudo-handle is the calling thread. */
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

bool isReady(const Obj &o, DWORD me) {
  switch (o.kind) {
    case Kind::Mutex:
      return o.owner == 0 || o.owner == me;
    case Kind::Semaphore:
      return o.count > 0;
    case Kind::Event:
    case Kind::Timer:
      return o.signalled;
    case Kind::Thread:
      return o.ended;
    case Kind::File:
      return true;
  }
  return false;
}

/* Takes a ready object; true when it was an abandoned mutex. */
bool take(const ObjPtr &p, DWORD me) {
  Obj &o = *p;
  switch (o.kind) {
    case Kind::Mutex: {
      bool wasAbandoned = o.abandoned;
      o.abandoned = false;
      if (o.owner == 0) {
        o.owner = me;
        o.recursion = 0;
        tself.owned.push_back(p);
      }
      o.recursion++;
      return wasAbandoned;
    }
    case Kind::Semaphore:
      o.count--;
      return false;
    case Kind::Event:
    case Kind::Timer:
      if (!o.manualReset) {
        o.signalled = false;
      }
      return false;
    case Kind::Thread:
    case Kind::File:
      return false;
  }
  return false;
}

DWORD waitCore(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    return w32Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  }
  if (w32FaultHit(W32_FAULT_WAIT)) {
    return w32Fail(ERROR_GEN_FAILURE, WAIT_FAILED);
  }
  const DWORD me = selfId();
  State &s = st();
  std::unique_lock<std::mutex> lk(s.m);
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
  const bool limited = ms != INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? ms : 0);
  for (;;) {
    const Clock::time_point now = Clock::now();
    for (DWORD i = 0; i < count; i++) {
      refreshTimer(*objs[i], now);
    }
    if (!waitAll) {
      for (DWORD i = 0; i < count; i++) {
        if (isReady(*objs[i], me)) {
          bool ab = take(objs[i], me);
          wakeAllLocked();
          return (ab ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
      }
    } else {
      bool all = true;
      for (DWORD i = 0; i < count && all; i++) {
        all = isReady(*objs[i], me);
      }
      if (all) {
        DWORD abIdx = count;
        for (DWORD i = 0; i < count; i++) {
          if (take(objs[i], me) && abIdx == count) {
            abIdx = i;
          }
        }
        wakeAllLocked();
        return abIdx < count ? WAIT_ABANDONED_0 + abIdx : WAIT_OBJECT_0;
      }
    }
    if (limited && now >= deadline) {
      return WAIT_TIMEOUT;
    }
    bool timed = limited;
    Clock::time_point wake = deadline;
    for (DWORD i = 0; i < count; i++) {
      const Obj &o = *objs[i];
      if (o.kind == Kind::Timer && o.running && (!timed || o.due < wake)) {
        wake = o.due;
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
    dying = std::move(sl->obj);
    uint32_t slot = static_cast<uint32_t>(sl - st().slots.data());
    /* A slot whose generation would wrap is retired, never reused. */
    if (++sl->gen != 0xFFFFFFFFu) {
      st().freeSlots.push_back(slot);
    }
  }
  /* Released outside the lock: a file object closes its descriptor. */
  dying.reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return waitCore(1, &h, FALSE, ms); }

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
    o->owner = selfId();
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
  std::lock_guard<std::mutex> lk(st().m);
  ObjPtr o = resolveKindLocked(h, Kind::Mutex);
  if (!o) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (w32FaultHit(W32_FAULT_POST)) {
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  if (o->owner == 0 || o->owner != selfId()) {
    return w32Fail(ERROR_NOT_OWNER, FALSE);
  }
  if (--o->recursion == 0) {
    o->owner = 0;
    auto it = std::find(tself.owned.begin(), tself.owned.end(), o);
    if (it != tself.owned.end()) {
      tself.owned.erase(it);
    }
    wakeAllLocked();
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
  o->count = initial;
  o->maximum = maximum;
  return makeHandle(std::move(o));
}

BOOL ReleaseSemaphore(HANDLE h, LONG count, LPLONG previous) {
  std::lock_guard<std::mutex> lk(st().m);
  ObjPtr o = resolveKindLocked(h, Kind::Semaphore);
  if (!o) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (count <= 0) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (w32FaultHit(W32_FAULT_POST)) {
    return w32Fail(ERROR_GEN_FAILURE, FALSE);
  }
  if (count > o->maximum - o->count) {
    return w32Fail(ERROR_TOO_MANY_POSTS, FALSE);
  }
  if (previous) {
    *previous = o->count;
  }
  o->count += count;
  wakeAllLocked();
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
