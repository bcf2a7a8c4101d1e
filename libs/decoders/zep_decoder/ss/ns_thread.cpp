/* Thread layer over the platform's threads, mutexes and semaphores (see
 * ns_thread.h). Light load: one thread is created per start of the services
 * layer; the mutexes, conditions and semaphores are offered but unused. */
#include "ss/ns_thread.h"

#include "ss/ss_gen.h"
#include "ss/ss_mem.h"

// Wraps the platform's kernel objects in POSIX-like calls that turn failures into a report and a
// result code. A thread record points to a holder, which points to an attribute object; creation
// links the three, and the priority calls follow that chain to reach the recorded priority.
// Attribute setup passes its defaults through the public setters, so one set of checks guards the
// fields. Conditions are built from a counting semaphore and a waiter count, and they rely on the
// mutex calls to release and retake the caller's lock around a wait. The priority table must be
// filled before a thread's priority is set.
#define SS_SRC_FILE "ns_task"

// Some callers also use this for a refused value, such as an unsupported scope, so the text in a
// report does not prove that a pointer was NULL.
#define SSP_NULL_ERR(code) SS_PLAT_ERR(ERRCLS_INT_PAR, code, 0, "Null pointer")
// Keeps the low 32 bits of an address, which is all a report's value field takes; on a 64-bit
// build the result identifies an object in a report but cannot be turned back into a pointer.
#define SSP_ADDR(p) ((U32)(uintptr_t)(p))

S8 ssdPrioMap[SSP_PRIOS];

// Lower layer numbers are more urgent. Each test relies on the ones before it having failed, so
// the bands must stay in rising order: the default 13 fails p <= 5 and p <= 9, then matches p <=
// 20 and becomes normal priority. The platform values include negative ones, hence the signed
// table.
void ssdInitPrioMap(void)
{
  for (S32 p = 0; p < SSP_PRIOS; p++) {
    S8 w;
    if (p <= 5) {
      w = THREAD_PRIORITY_HIGHEST;
    } else if (p <= 9) {
      w = THREAD_PRIORITY_ABOVE_NORMAL;
    } else if (p <= 20) {
      w = THREAD_PRIORITY_NORMAL;
    } else if (p <= 24) {
      w = THREAD_PRIORITY_BELOW_NORMAL;
    } else if (p <= 28) {
      w = THREAD_PRIORITY_LOWEST;
    } else {
      w = THREAD_PRIORITY_IDLE;
    }
    ssdPrioMap[p] = w;
  }
}

/* ---- thread attributes ---- */

static bool attrMissing(SspThreadAttr **attr) { return attr == NULL || *attr == NULL; }

// Both the holder and the object must exist; callers check this first. Emptying the holder makes a
// later use through it fail attrMissing instead of reaching freed memory.
static void attrFree(SspThreadAttr **attr)
{
  SDealloc(0, (Data *)*attr, (Size)sizeof(SspThreadAttr));
  *attr = NULL;
}

// Whichever step fails, the object is freed, even one that the caller brought in a full holder, so
// a caller must not keep its own copy of the object pointer across this call.
S32 sspthreadAttrSetup(SspThreadAttr **attr)
{
  if (attr == NULL) {
    SSP_NULL_ERR(79);
    return SSP_EFAIL;
  }
  if (*attr == NULL) {
    Size size = (Size)sizeof(SspThreadAttr);
    Data *mem = NULL;
    if (SAlloc(0, &size, 0, &mem) != SS_OK || mem == NULL) {
      SS_PLAT_ERR(ERRCLS_DEBUG, 79, 0, "Could not thread attr object memory");
      return SSP_ENOMEM;
    }
    *attr = (SspThreadAttr *)(void *)mem;
  }

  // The five setters below write all five fields, so neither a new nor a reused object keeps an
  // earlier value.
  const S32 prio = SSP_DEFAULT_PRIO;
  S32 ret;
  if ((ret = sspthreadAttrSetScope(attr, SSP_SCOPE_SYSTEM)) != SSP_OK) {
    attrFree(attr);
    SS_PLAT_ERR(ERRCLS_DEBUG, 80, ret, "Could not set scope for thread attr object");
    return ret;
  }
  if ((ret = sspthreadAttrSetDetach(attr, SSP_CREATE_JOINABLE)) != SSP_OK) {
    attrFree(attr);
    SS_PLAT_ERR(ERRCLS_DEBUG, 81, ret, "Could not set Detach State for thread attr object");
    return ret;
  }
  if ((ret = sspthreadAttrSetPolicy(attr, SSP_SCHED_OTHER)) != SSP_OK) {
    attrFree(attr);
    SS_PLAT_ERR(ERRCLS_DEBUG, 84, ret, "Could not set sched policy for thread attr object");
    return ret;
  }
  if ((ret = sspthreadAttrSetParam(attr, &prio)) != SSP_OK) {
    attrFree(attr);
    SS_PLAT_ERR(ERRCLS_DEBUG, 85, ret, "Could not set sched param for thread attr object");
    return ret;
  }
  if ((ret = sspthreadAttrSetInherit(attr, SSP_INHERIT_EXPLICIT)) != SSP_OK) {
    attrFree(attr);
    SS_PLAT_ERR(ERRCLS_DEBUG, 86, ret, "Could not set inherit sched for thread attr object");
    return ret;
  }
  return SSP_OK;
}

S32 sspthreadAttrDestroy(SspThreadAttr **attr)
{
  if (attrMissing(attr)) {
    SSP_NULL_ERR(87);
    return SSP_EINVAL;
  }
  attrFree(attr);
  return SSP_OK;
}

S32 sspthreadAttrSetDetach(SspThreadAttr **attr, S32 detachState)
{
  if (attrMissing(attr) ||
      (detachState != SSP_CREATE_JOINABLE && detachState != SSP_CREATE_DETACHED)) {
    SSP_NULL_ERR(90);
    return SSP_EINVAL;
  }
  (*attr)->detachState = detachState;
  return SSP_OK;
}

S32 sspthreadAttrGetDetach(SspThreadAttr **attr, S32 *detachState)
{
  if (attrMissing(attr) || detachState == NULL) {
    SSP_NULL_ERR(91);
    return SSP_EINVAL;
  }
  *detachState = (*attr)->detachState;
  // The stored value is checked after it has been copied out, so on this refusal the caller's cell
  // has already been overwritten.
  if (*detachState != SSP_CREATE_JOINABLE && *detachState != SSP_CREATE_DETACHED) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 92, 0, "Invalid Detach State");
    return SSP_EINVAL;
  }
  return SSP_OK;
}

S32 sspthreadAttrSetScope(SspThreadAttr **attr, S32 scope)
{
  if (attrMissing(attr) || scope != SSP_SCOPE_SYSTEM) {
    SSP_NULL_ERR(93);
    return SSP_EINVAL;
  }
  (*attr)->scope = scope;
  return SSP_OK;
}

S32 sspthreadAttrGetScope(SspThreadAttr **attr, S32 *scope)
{
  if (attrMissing(attr) || scope == NULL) {
    SSP_NULL_ERR(94);
    return SSP_EINVAL;
  }
  *scope = (*attr)->scope;
  return SSP_OK;
}

S32 sspthreadAttrSetInherit(SspThreadAttr **attr, S32 inherit)
{
  if (attrMissing(attr)) {
    SSP_NULL_ERR(95);
    return SSP_EINVAL;
  }
  // A missing object and an unsupported value get different results here, unlike in the scope
  // setter, which answers SSP_EINVAL for both.
  if (inherit != SSP_INHERIT_EXPLICIT) {
    SSP_NULL_ERR(96);
    return SSP_ENOTSUP;
  }
  (*attr)->inherit = inherit;
  return SSP_OK;
}

S32 sspthreadAttrGetInherit(SspThreadAttr **attr, S32 *inherit)
{
  if (attrMissing(attr) || inherit == NULL) {
    SSP_NULL_ERR(97);
    return SSP_EINVAL;
  }
  *inherit = (*attr)->inherit;
  return SSP_OK;
}

S32 sspthreadAttrSetPolicy(SspThreadAttr **attr, S32 policy)
{
  if (attrMissing(attr)) {
    SSP_NULL_ERR(98);
    return SSP_EINVAL;
  }
  if (policy != SSP_SCHED_OTHER) {
    SSP_NULL_ERR(99);
    return SSP_ENOTSUP;
  }
  (*attr)->policy = policy;
  return SSP_OK;
}

S32 sspthreadAttrGetPolicy(SspThreadAttr **attr, S32 *policy)
{
  // The stored policy is checked before the copy, so the caller's cell is untouched on refusal.
  if (attrMissing(attr) || policy == NULL || (*attr)->policy != SSP_SCHED_OTHER) {
    SSP_NULL_ERR(100);
    return SSP_EINVAL;
  }
  *policy = (*attr)->policy;
  return SSP_OK;
}

S32 sspthreadAttrSetParam(SspThreadAttr **attr, const S32 *prio)
{
  // Only negative values are refused here. The upper bound belongs to sspthreadSetPrio, where the
  // value becomes a table index: 40 can be recorded in an attribute object but is refused there.
  if (attrMissing(attr) || prio == NULL || *prio < 0) {
    SSP_NULL_ERR(101);
    return SSP_EINVAL;
  }
  (*attr)->prio = *prio;
  return SSP_OK;
}

S32 sspthreadAttrGetParam(SspThreadAttr **attr, S32 *prio)
{
  if (attrMissing(attr) || prio == NULL || (*attr)->prio < 0) {
    SSP_NULL_ERR(102);
    return SSP_EINVAL;
  }
  *prio = (*attr)->prio;
  return SSP_OK;
}

/* ---- threads ---- */

S32 sspthreadCreate(SspThread *tid, SspThreadAttr **attr, LPTHREAD_START_ROUTINE start, void *arg)
{
  bool made = false;
  if (attr == NULL) {
    Size size = (Size)sizeof(SspThreadAttr *);
    Data *mem = NULL;
    if (SAlloc(0, &size, 0, &mem) != SS_OK || mem == NULL) {
      SS_PLAT_ERR(ERRCLS_DEBUG, 103, 0, "SAlloc Failed in sspthreadCreate");
      return SSP_EFAIL;
    }
    // The new cell serves as the holder. It must be emptied before setup, which would otherwise
    // take whatever the memory contains for an existing object and write through it.
    attr = (SspThreadAttr **)(void *)mem;
    *attr = NULL;
    if (sspthreadAttrSetup(attr) != SSP_OK) {
      // A failed setup has already freed the object, so only the holder cell is left to return.
      SDealloc(0, mem, (Size)sizeof(SspThreadAttr *));
      return SSP_EFAIL;
    }
    made = true;
  }

  // Creation flags of 0 let the thread run at once, possibly before this call returns. The start
  // routine therefore cannot count on tid being filled in, nor on a priority that the creator sets
  // afterwards.
  tid->handle = CreateThread(NULL, 0, start, arg, 0, NULL);
  if (tid->handle == NULL) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 104, SSP_ADDR(tid), "Could not create system task");
    if (made) {
      /* No thread will ever read them. */
      attrFree(attr);
      SDealloc(0, (Data *)(void *)attr, (Size)sizeof(SspThreadAttr *));
    }
    return SSP_EAGAIN;
  }
  // The record keeps the holder's address, not a copy of the attributes. A caller's holder must
  // stay in place as long as the record is used for priorities; once its object is destroyed, the
  // priority calls answer SSP_ESRCH.
  tid->attr = attr;
  return SSP_OK;
}

S32 sspthreadEqual(const SspThread *t1, const SspThread *t2)
{
  // Identity is the address of the record: two records that hold the same handle compare as
  // different.
  return t1 == t2 ? 1 : 0;
}

void sspthreadExit(const U32 *exitCode)
{
  ExitThread(exitCode != NULL ? *exitCode : 0);
}

S32 sspthreadJoin(SspThread *tid, U32 **exitCode)
{
  if (tid == NULL) {
    SSP_NULL_ERR(105);
    return SSP_ESRCH;
  }
  /* A handle is not an identity (the caller may hold a pseudo-handle or a
   * copy): compare the threads themselves. */
  DWORD id = GetThreadId(tid->handle);
  // An id of 0 means the lookup gave no thread, so it must not count as a match. Without this test
  // a thread joining itself would wait for its own end for ever.
  if (id != 0 && id == GetCurrentThreadId()) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 106, 0, "Deadlock Detected");
    return SSP_EDEADLK;
  }
  // The wait has to come first: the exit code of a thread that still runs is only the platform's
  // "still active" value.
  WaitForSingleObject(tid->handle, INFINITE);
  DWORD code;
  if (GetExitCodeThread(tid->handle, &code) && exitCode != NULL && *exitCode != NULL) {
    **exitCode = code;
  }
  return SSP_OK;
}

HANDLE sspthreadSelf(void)
{
  // This is a pseudo-handle that means whichever thread uses it. Handed to another thread, it
  // refers to that thread, so it does not serve to name the caller elsewhere.
  return GetCurrentThread();
}

/* The attribute object of a created thread; NULL for a missing record. */
static SspThreadAttr *threadAttr(SspThread *tid)
{
  if (tid == NULL || tid->attr == NULL) {
    return NULL;
  }
  return *tid->attr;
}

// Answers from the attribute object without asking the platform. The policy is only checked and
// does not affect the value returned.
S32 sspthreadGetPrio(SspThread *tid, const S32 *policy, S32 *prio)
{
  SspThreadAttr *a = threadAttr(tid);
  if (a == NULL) {
    SSP_NULL_ERR(107);
    return SSP_ESRCH;
  }
  if (prio == NULL || policy == NULL || *policy == SSP_POLICY_INVALID) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, 108, 0, "INVALID");
    return SSP_EINVAL;
  }
  *prio = a->prio;
  return SSP_OK;
}

S32 sspthreadSetPrio(SspThread *tid, S32 policy, const S32 *prio)
{
  SspThreadAttr *a = threadAttr(tid);
  if (a == NULL) {
    SSP_NULL_ERR(109);
    return SSP_ESRCH;
  }
  /* The priority indexes ssdPrioMap: nothing outside it is accepted. */
  if (prio == NULL || policy == SSP_POLICY_INVALID || *prio < 0 || *prio >= SSP_PRIOS) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, 110, 0, "Invalid Policy");
    return SSP_EINVAL;
  }
  if (policy == 1 || policy == 2) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, 111, 0, "INVALID");
    return SSP_ENOTSUP;
  }
  a->prio = *prio;
  // The range check above keeps this index inside the table. Before ssdInitPrioMap has run, the
  // entries are all 0, which is the platform's normal priority.
  int winPrio = ssdPrioMap[*prio];
  if (!SetThreadPriority(tid->handle, winPrio)) {
    // A negative platform priority appears in the report as a large unsigned number, for instance
    // -1 as 4294967295.
    SS_PLAT_ERR(ERRCLS_DEBUG, 112, (U32)winPrio, "Could not set thread priority");
    return SSP_EFAIL;
  }
  return SSP_OK;
}

S32 sspthreadYield(void)
{
  // Passes on the platform's answer instead of an SSP_* result: nonzero when another thread was
  // given the processor, 0 when none was ready.
  return (S32)SwitchToThread();
}

/* ---- mutexes ---- */

/* One octet from region 0 that holds nothing. */
static S32 emptyAttrInit(U8 **attr, U32 code, const Txt *text)
{
  if (attr == NULL) {
    return SSP_EINVAL;
  }
  // A full holder is left as it is, so repeating the init allocates nothing more.
  if (*attr == NULL) {
    Size size = 1;
    Data *mem = NULL;
    if (SAlloc(0, &size, 0, &mem) != SS_OK || mem == NULL) {
      SS_PLAT_ERR(ERRCLS_DEBUG, code, 0, text);
      return SSP_ENOMEM;
    }
    *attr = mem;
  }
  return SSP_OK;
}

/* Clears the holder so that a second destroy is refused, not a double free. */
static S32 emptyAttrDestroy(U8 **attr, U32 code)
{
  if (attr == NULL || *attr == NULL) {
    SSP_NULL_ERR(code);
    return SSP_EINVAL;
  }
  SDealloc(0, *attr, 1);
  *attr = NULL;
  return SSP_OK;
}

S32 sspMutexAttrInit(SspMutexAttr *attr)
{
  return emptyAttrInit(attr, 113, "Could not allocate memory for mutex attr object");
}

S32 sspMutexAttrDestroy(SspMutexAttr *attr)
{
  return emptyAttrDestroy(attr, 117);
}

S32 sspMutexInit(SspMutex *mutex)
{
  if (mutex == NULL) {
    SSP_NULL_ERR(118);
    return SSP_EFAIL;
  }
  *mutex = CreateMutexA(NULL, FALSE, NULL);
  if (*mutex == NULL) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 119, SSP_ADDR(mutex), "Could not init mutex");
    return SSP_EFAULT;
  }
  return SSP_OK;
}

S32 sspMutexLock(SspMutex *mutex)
{
  if (mutex == NULL) {
    SSP_NULL_ERR(120);
    return SSP_EFAULT;
  }
  /* An abandoned mutex is taken all the same; any other result is not. */
  DWORD ret = WaitForSingleObject(*mutex, INFINITE);
  if (ret != WAIT_OBJECT_0 && ret != WAIT_ABANDONED) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 121, SSP_ADDR(mutex), "Could not lock mutex");
    return SSP_EFAULT;
  }
  return SSP_OK;
}

S32 sspMutexUnlock(SspMutex *mutex)
{
  if (mutex == NULL) {
    SSP_NULL_ERR(122);
    return SSP_EFAULT;
  }
  ReleaseMutex(*mutex);
  return SSP_OK;
}

S32 sspMutexDestroy(SspMutex *mutex)
{
  if (mutex == NULL) {
    SSP_NULL_ERR(123);
    return SSP_EFAULT;
  }
  // The caller's cell still contains the old handle value afterwards and must not be used again
  // before a new init.
  if (!CloseHandle(*mutex)) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 124, SSP_ADDR(mutex), "Could not destroy mutex");
    return SSP_EFAULT;
  }
  return SSP_OK;
}

/* ---- conditions ---- */

S32 sspCondAttrInit(SspCondAttr *attr)
{
  return emptyAttrInit(attr, 125, "Could not allocate memory for cond attr object");
}

S32 sspCondAttrDestroy(SspCondAttr *attr)
{
  return emptyAttrDestroy(attr, 127);
}

S32 sspCondInit(SspCond *cond)
{
  if (cond == NULL) {
    SSP_NULL_ERR(131);
    return SSP_EFAIL;
  }
  cond->waiters = 0;
  // Starting at 0 makes the first wait block until a signal adds a unit.
  cond->sem = CreateSemaphoreA(NULL, 0, 65535, NULL);
  if (cond->sem == NULL) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 132, SSP_ADDR(cond), "Could not create condition");
    return SSP_EFAULT;
  }
  return SSP_OK;
}

S32 sspCondDestroy(SspCond *cond)
{
  if (cond == NULL) {
    SSP_NULL_ERR(129);
    return SSP_EFAULT;
  }
  if (!CloseHandle(cond->sem)) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 130, SSP_ADDR(cond), "Could not destroy condition");
    return SSP_EFAULT;
  }
  return SSP_OK;
}

S32 sspCondSignal(SspCond *cond)
{
  if (cond == NULL) {
    SSP_NULL_ERR(133);
    return SSP_EFAULT;
  }
  // With nobody waiting, a released unit would stay in the semaphore and let some later wait
  // return without a signal of its own.
  if (cond->waiters != 0) {
    ReleaseSemaphore(cond->sem, 1, NULL);
  }
  return SSP_OK;
}

S32 sspCondBroadcast(SspCond *cond)
{
  if (cond == NULL) {
    SSP_NULL_ERR(128);
    return SSP_EFAULT;
  }
  if (cond->waiters != 0) {
    // Adds one unit for each counted waiter: with waiters at 3, three waits can complete.
    ReleaseSemaphore(cond->sem, cond->waiters, NULL);
  }
  return SSP_OK;
}

S32 sspCondWait(SspCond *cond, SspMutex *mutex)
{
  if (cond == NULL || mutex == NULL) {
    SSP_NULL_ERR(134);
    return SSP_EFAULT;
  }
  // Counted while the mutex is still held, so a signaller that takes the mutex next already sees
  // this waiter.
  cond->waiters++;
  if (sspMutexUnlock(mutex) != SSP_OK) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 135, SSP_ADDR(mutex), "Could not unlock the mutex");
    return SSP_EFAIL;
  }
  // A signal that arrives between the unlock and this wait is not lost, because the semaphore
  // keeps its unit until the wait takes it.
  WaitForSingleObject(cond->sem, INFINITE);
  if (sspMutexLock(mutex) != SSP_OK) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 136, SSP_ADDR(mutex), "Could not lock the mutex");
    return SSP_EFAIL;
  }
  // Done only after the mutex is held again, since other waiters and signallers use the same
  // count.
  cond->waiters--;
  return SSP_OK;
}

S32 sspCondTimedWait(SspCond *cond, SspMutex *mutex, const SspTimespec *time)
{
  if (cond == NULL || mutex == NULL || time == NULL) {
    SSP_NULL_ERR(137);
    return SSP_EFAULT;
  }
  cond->waiters++;
  if (sspMutexUnlock(mutex) != SSP_OK) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 138, SSP_ADDR(mutex), "Could not unlock the mutex");
    return SSP_EFAIL;
  }
  // Fractions of a millisecond are dropped: 2 s and 500000000 ns give 2000 + 500 = 2500 ms, while
  // 0 s and 999999 ns give 0, which only polls the semaphore.
  DWORD ms = (DWORD)time->sec * 1000u + (DWORD)time->nsec / 1000000u;
  DWORD ret = WaitForSingleObject(cond->sem, ms);
  /* Whether or not time ran out, the caller gets its mutex back, and
   * waiters is only touched under it. */
  if (sspMutexLock(mutex) != SSP_OK) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 139, SSP_ADDR(mutex), "Could not lock the mutex");
    return SSP_EFAIL;
  }
  cond->waiters--;
  // The wait's result is kept across the relock so that the time-out can still be told to the
  // caller once the mutex is back.
  return ret == WAIT_TIMEOUT ? SSP_ETIMEDOUT : SSP_OK;
}

/* ---- semaphores ---- */

S32 sspSemInit(SspSem *sem, S32 pshared, U32 value)
{
  (void)pshared;
  if (sem == NULL) {
    SSP_NULL_ERR(142);
    return SSP_EFAIL;
  }
  // The limit equals the maximum count given at creation, and testing it first also keeps the
  // conversion to LONG from changing the value.
  if (value > 65535) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, 143, value, "Max Init count exceeded");
    return SSP_EINVAL;
  }
  *sem = CreateSemaphoreA(NULL, (LONG)value, 65535, NULL);
  if (*sem == NULL) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 144, SSP_ADDR(sem), "Could not create the semaohore ");
    return SSP_ESEM;
  }
  return SSP_OK;
}

S32 sspSemDestroy(SspSem *sem)
{
  if (sem == NULL) {
    SSP_NULL_ERR(140);
    return SSP_EINVAL;
  }
  if (!CloseHandle(*sem)) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 141, SSP_ADDR(sem), "Could not destroy semaphore");
    return SSP_ESEM;
  }
  return SSP_OK;
}

S32 sspSemPost(SspSem *sem)
{
  if (sem == NULL) {
    SSP_NULL_ERR(145);
    return SSP_EINVAL;
  }
  // Fails when the count already stands at 65535; the count then stays as it was.
  if (!ReleaseSemaphore(*sem, 1, NULL)) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 146, SSP_ADDR(sem), "Could not post the semaohore ");
    return SSP_ESEM;
  }
  return SSP_OK;
}

S32 sspSemTryWait(SspSem *sem)
{
  if (sem == NULL) {
    SSP_NULL_ERR(147);
    return SSP_EINVAL;
  }
  // A time-out of 0 makes this return at once. A semaphore with no units is reported and answered
  // in the same way as a failed wait, so the caller cannot tell the two apart.
  if (WaitForSingleObject(*sem, 0) != WAIT_OBJECT_0) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 148, SSP_ADDR(sem), "Could not decrement the semaohore ");
    return SSP_ESEM;
  }
  return SSP_OK;
}

S32 sspSemWait(SspSem *sem)
{
  if (sem == NULL) {
    SSP_NULL_ERR(149);
    return SSP_EINVAL;
  }
  // Blocks without limit until a unit can be taken; unlike in the try variant, an empty semaphore
  // is not an error here.
  if (WaitForSingleObject(*sem, INFINITE) != WAIT_OBJECT_0) {
    SS_PLAT_ERR(ERRCLS_DEBUG, 150, SSP_ADDR(sem), "Could not decrement the semaohore ");
    return SSP_ESEM;
  }
  return SSP_OK;
}
