/* The decoder interface's own thread, mutex and interrupt primitives over
 * the platform: detached threads with a start record, mutexes over
 * critical sections, and interrupts, each an auto-reset event that can be
 * waited on together with an optional device, alone or up to ten at a time.
 *
 * Internal: nothing in the library calls these and nothing leaves the
 * shared library. Every function may be called from any thread.
 *
 * Results: 0 success, 1 failure; the waits also 2 for a time-out. A failure
 * changes nothing. Misuse (a missing holder or object) is logged at level
 * 6, a platform or allocation failure at level 5, each only when log_fn is
 * set; the thread and mutex functions log nothing. */
#ifndef ZEP_EVT_H
#define ZEP_EVT_H

#include "ss/ss_types.h"
#include "w32/w32.h"

/* ---- Threads ------------------------------------------------------------ */

struct evt_thread;
/* Runs on the new thread with its start record and user data; its result
 * is the thread's exit code. */
typedef U32 (*evt_thread_fn)(evt_thread *thread, void *data);

/* A thread's start record: from the run-time heap, owned by the thread from
 * the moment it runs and freed when its function returns, so the creator
 * never touches it after the start. `handle` stays NULL: the creator closes
 * its handle at once (the thread is detached) and may not write into a
 * record that can already be gone. */
struct evt_thread {
  HANDLE handle;
  void *data;
  evt_thread_fn fn;
  U32 stackSize; /* octets as asked; 0 the platform default */
};

/* The stack size evt_thread_start asks for: the platform default. */
extern const U32 evt_default_stack;

/* Starts fn(record, data) on a detached thread with the given stack size
 * (0: the default; a size below the platform's smallest stack is raised to
 * it by the thread start). 1, with nothing started and nothing kept, when
 * fn is NULL, the record cannot be allocated or the thread not started. */
int evt_thread_start(evt_thread_fn fn, void *data);
int evt_thread_start_sized(evt_thread_fn fn, void *data, U32 stackSize);
/* The thread's entry: runs the record's function, frees the record and
 * answers the function's result. */
U32 evt_thread_entry(void *record);

/* ---- Mutexes ------------------------------------------------------------ */

/* A critical section from the run-time heap: recursive for its owner, and
 * released by the thread that took it. */
typedef CRITICAL_SECTION evt_mutex;

/* Stores a new mutex in *holder; 1 (holder untouched) when no memory. The
 * holder must be given. */
int evt_mutex_create(evt_mutex **holder);
/* Destroys the mutex in *holder and empties the holder; 1 when there is no
 * holder or it holds no mutex. The mutex must not be held. */
int evt_mutex_destroy(evt_mutex **holder);
/* On a created mutex: lock waits until it is taken, trylock answers 0 taken
 * or 1 busy (another thread holds it), unlock releases one take. */
int evt_mutex_lock(evt_mutex *mutex);
int evt_mutex_trylock(evt_mutex *mutex);
int evt_mutex_unlock(evt_mutex *mutex);

/* ---- Interrupts --------------------------------------------------------- */

/* From the run-time heap, cleared. `device` is a wait handle of the
 * caller's that counts as ready whenever it is signalled (on this platform a
 * descriptor's handle from w32DeviceHandle, ready while readable), or
 * INVALID_HANDLE_VALUE (-1) for none; it is never closed here. `event` is
 * the interrupt's own auto-reset event: one signal releases one wait, and
 * a signal that no wait takes is kept for the next. */
struct evt_interrupt {
  HANDLE device;
  HANDLE event;
};

/* At most this many interrupts in one evt_interrupt_wait_any. */
#define EVT_MAX_WAIT_ANY 10

/* Stores a new interrupt with the given device in *holder. */
int evt_interrupt_create(evt_interrupt **holder, HANDLE device);
/* Waits for the interrupt's event or device; a negative time-out waits
 * without limit. 0 when one was ready (the event is reset by the wait, the
 * device is left as it is; which one is not said), 2 on time-out, 1 on
 * failure. */
int evt_interrupt_wait(evt_interrupt *interrupt, int timeoutMs);
/* Sets the event. */
int evt_interrupt_signal(evt_interrupt *interrupt);
/* Closes the event, frees the interrupt and empties the holder; a holder
 * that holds none is only emptied (0). No other thread may wait on it or
 * signal it meanwhile. */
int evt_interrupt_destroy(evt_interrupt **holder);
/* As evt_interrupt_wait over `count` created interrupts: first their
 * events, then the devices that are not -1, in array order. A count of 0
 * or above EVT_MAX_WAIT_ANY is refused (1) without waiting. */
int evt_interrupt_wait_any(evt_interrupt **interrupts, U32 count, int timeoutMs);

#endif /* ZEP_EVT_H */
