/* Thread, mutex and interrupt primitives of the decoder interface.
 *
 * Thin wrappers over the platform's thread start, critical sections,
 * auto-reset events and multiple waits; records come from the run-time
 * heap. Nothing here is on a decode's path. */
#include "zep_evt.h"

#include <cstdlib>

#include "zep_iface.h"

// Starts detached threads and makes heap-held mutexes and interrupts for callers to lock, signal
// and wait on. A thread's start record passes from the starter to the new thread, which runs the
// function and then frees the record. Mutexes and interrupts go through a caller's holder: create
// fills it, destroy empties it, and the calls in between take the plain pointer. Both interrupt
// waits build a handle array and pass the platform's answer through one shared translation.
const U32 evt_default_stack = 0;

/* ---- Threads ------------------------------------------------------------ */

U32 evt_thread_entry(void *record) {
  evt_thread *t = (evt_thread *)record;
  // The result is kept in a local because the record goes before the return. The function must not
  // free the record itself, or it would be freed twice.
  U32 code = t->fn(t, t->data);
  free(t);
  return code;
}

static DWORD WINAPI evtThreadMain(LPVOID record) { return evt_thread_entry(record); }

int evt_thread_start(evt_thread_fn fn, void *data) {
  return evt_thread_start_sized(fn, data, evt_default_stack);
}

int evt_thread_start_sized(evt_thread_fn fn, void *data, U32 stackSize) {
  if (fn == NULL) return 1;
  evt_thread *t = (evt_thread *)malloc(sizeof *t);
  if (t == NULL) return 1;
  t->handle = NULL;
  t->data = data;
  t->fn = fn;
  t->stackSize = stackSize;
  /* The thread may run and free the record before this call returns. */
  HANDLE h = CreateThread(NULL, stackSize, evtThreadMain, t, 0, NULL);
  if (h == NULL) {
    // No thread took the record over, so it still belongs to this call.
    free(t);
    return 1;
  }
  // Closing the handle does not stop the thread, it only gives up the means to join it.
  CloseHandle(h);
  return 0;
}

/* ---- Mutexes ------------------------------------------------------------ */

int evt_mutex_create(evt_mutex **holder) {
  evt_mutex *m = (evt_mutex *)malloc(sizeof *m);
  if (m == NULL) return 1;
  InitializeCriticalSection(m);
  *holder = m;
  return 0;
}

int evt_mutex_destroy(evt_mutex **holder) {
  if (holder == NULL || *holder == NULL) return 1;
  evt_mutex *m = *holder;
  *holder = NULL;
  DeleteCriticalSection(m);
  free(m);
  return 0;
}

int evt_mutex_lock(evt_mutex *mutex) {
  EnterCriticalSection(mutex);
  return 0;
}

// The owner's own trylock succeeds too, and that take needs its own unlock.
int evt_mutex_trylock(evt_mutex *mutex) { return TryEnterCriticalSection(mutex) ? 0 : 1; }

int evt_mutex_unlock(evt_mutex *mutex) {
  LeaveCriticalSection(mutex);
  return 0;
}

/* ---- Interrupts --------------------------------------------------------- */

/* Both waits read a multiple wait's result the same way. */
static int evtWaitResult(DWORD r, DWORD count) {
  // With two handles, 0 and 1 mean ready, 128 and 129 abandoned, and 258 a time-out. WAIT_OBJECT_0
  // is zero and r unsigned, so the ready test needs no lower bound.
  if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) return 1;
  if (r == WAIT_TIMEOUT) return 2;
  if (r == WAIT_FAILED) return 1;
  if (r < WAIT_OBJECT_0 + count) return 0;
  ZEP_LOG(ZEP_LOG_FAIL,
          "Error waiting for halyard interrupt event (WaitForSingleObject returned %d)\n", (int)r);
  return 1;
}

// A time-out of 0 passes through and makes the wait a poll.
static DWORD evtTimeout(int timeoutMs) { return timeoutMs < 0 ? INFINITE : (DWORD)timeoutMs; }

int evt_interrupt_create(evt_interrupt **holder, HANDLE device) {
  if (holder == NULL) {
    ZEP_LOG(ZEP_LOG_CRIT, "interrupt double pointer is null!\n");
    return 1;
  }
  evt_interrupt *i = (evt_interrupt *)calloc(1, sizeof *i);
  if (i == NULL) {
    ZEP_LOG(ZEP_LOG_FAIL, "Failed to allocate interrupt memory\n");
    return 1;
  }
  i->device = device;
  i->event = CreateEventA(NULL, FALSE, FALSE, NULL);
  if (i->event == NULL) {
    ZEP_LOG(ZEP_LOG_FAIL, "Failed to allocate interrupt event\n");
    free(i);
    return 1;
  }
  *holder = i;
  return 0;
}

int evt_interrupt_wait(evt_interrupt *interrupt, int timeoutMs) {
  if (interrupt == NULL) {
    ZEP_LOG(ZEP_LOG_CRIT, "Condition is null!\n");
    return 1;
  }
  // The event comes first because the lowest ready index wins: with both ready, the signal is
  // consumed and the device stays ready for the next wait.
  HANDLE set[2] = {interrupt->event, interrupt->device};
  DWORD n = interrupt->device != INVALID_HANDLE_VALUE ? 2 : 1;
  return evtWaitResult(WaitForMultipleObjects(n, set, FALSE, evtTimeout(timeoutMs)), n);
}

int evt_interrupt_signal(evt_interrupt *interrupt) {
  if (interrupt == NULL) {
    ZEP_LOG(ZEP_LOG_CRIT, "Interrupt is null!\n");
    return 1;
  }
  if (!SetEvent(interrupt->event)) {
    ZEP_LOG(ZEP_LOG_FAIL, "Failed to signal interrupt\n");
    return 1;
  }
  return 0;
}

int evt_interrupt_destroy(evt_interrupt **holder) {
  if (holder == NULL) {
    ZEP_LOG(ZEP_LOG_CRIT, "Interrupt null when destroying!\n");
    return 1;
  }
  if (*holder != NULL) {
    CloseHandle((*holder)->event);
    free(*holder);
  }
  *holder = NULL;
  return 0;
}

int evt_interrupt_wait_any(evt_interrupt **interrupts, U32 count, int timeoutMs) {
  /* An empty set would wait on nothing. */
  if (count == 0 || count > EVT_MAX_WAIT_ANY) {
    ZEP_LOG(ZEP_LOG_CRIT, "Unsupported size of interrupts: %d, implement me!\n", (int)count);
    return 1;
  }
  // Room for an event and a device from each interrupt. Three interrupts, one with a device, fill
  // four entries: events at 0 to 2, the device at 3.
  HANDLE set[2 * EVT_MAX_WAIT_ANY];
  DWORD n = 0;
  for (U32 i = 0; i < count; i++) set[n++] = interrupts[i]->event;
  for (U32 i = 0; i < count; i++)
    if (interrupts[i]->device != INVALID_HANDLE_VALUE) set[n++] = interrupts[i]->device;
  return evtWaitResult(WaitForMultipleObjects(n, set, FALSE, evtTimeout(timeoutMs)), n);
}
