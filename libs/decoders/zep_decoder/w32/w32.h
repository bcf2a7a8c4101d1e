/* Kernel services of the target platform, built on POSIX threads and the C++
 * standard library so that the services layer runs unchanged on Linux.
 *
 * Only what the services layer calls is here, with the calling conventions it
 * expects: results, failure values and GetLastError codes follow the target's
 * documented behaviour. The layer is written so that misuse fails cleanly:
 *
 * - A HANDLE is an opaque value (a table index and a generation count), never
 *   a pointer to the object. Any call on a closed or never-made handle fails
 *   with the call's failure result and ERROR_INVALID_HANDLE; it touches no
 *   freed memory, and a closed handle value is never handed out again.
 * - An object stays alive while a wait on it is in progress, even if another
 *   thread closes its handle meanwhile.
 * - Waits are not interrupted by signals; sleeps and writes retry EINTR.
 * - Kernel mutexes are recursive and owned by a thread; when the owner thread
 *   ends while holding one, the next wait that takes it returns
 *   WAIT_ABANDONED (or WAIT_ABANDONED_0 + index).
 * - Thread priorities are recorded, never applied, so no privilege is needed.
 * - SetSystemTime moves a clock private to the process: later readings of the
 *   local and system time follow it; the machine's clock is never touched.
 *
 * Internal to the library: C++ linkage, hidden, never exported. */
#ifndef ZEP_W32_H
#define ZEP_W32_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

/* ---- Basic types ------------------------------------------------------- */

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef int BOOL;
typedef unsigned int UINT;
typedef size_t SIZE_T;
typedef DWORD LCID;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef DWORD *LPDWORD;
typedef LONG *LPLONG;

/* An opaque object reference; never dereferenced. NULL is "no handle". */
typedef struct W32Object *HANDLE;

#define WINAPI
#define TRUE 1
#define FALSE 0

/* Returned by CreateFileA on failure; not a valid handle anywhere. */
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

typedef struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* Overlapped I/O is not supported: WriteFile refuses a non-NULL one. */
typedef struct OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

/* A signed 64-bit count (due times of waitable timers). */
typedef struct LARGE_INTEGER {
  LONGLONG QuadPart;
} LARGE_INTEGER;

typedef struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;     /* 1 to 12 */
  WORD wDayOfWeek; /* 0 Sunday to 6 Saturday; ignored on input */
  WORD wDay;       /* 1 to 31 */
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

/* 100-ns intervals since 1601-01-01 00:00:00 UTC (or local, as the call says). */
typedef struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;

/* A recursive lock owned by a thread. Plain storage, no handle: it can be
 * embedded by value. A section that was never initialised or has been
 * deleted is left alone by Enter/TryEnter/Leave (TryEnter answers FALSE). */
typedef struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
  uint32_t magic;
  uint32_t owner;     /* thread id of the holder, 0 when free */
  uint32_t recursion; /* the holder's count of entries */
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

typedef DWORD(WINAPI *LPTHREAD_START_ROUTINE)(LPVOID arg);
typedef void(WINAPI *PTIMERAPCROUTINE)(LPVOID arg, DWORD lowValue, DWORD highValue);

/* ---- Constants --------------------------------------------------------- */

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define STILL_ACTIVE 259
#define CREATE_SUSPENDED 0x00000004u /* not supported: threads start at once */

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define HEAP_ZERO_MEMORY 0x00000008u

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define DATE_SHORTDATE 0x00000001u
#define DATE_LONGDATE 0x00000002u

/* GetLastError codes that this layer sets. */
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_GEN_FAILURE 31u /* also the code of an injected fault */
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_NOT_OWNER 288u
#define ERROR_TOO_MANY_POSTS 298u

/* ---- Errors ------------------------------------------------------------ */

/* Per thread; every call below that fails sets it. Success leaves it alone
 * except where noted. */
DWORD GetLastError(void);
void SetLastError(DWORD err);

/* ---- Handles and waits ------------------------------------------------- */

/* Closes any handle made here. FALSE (ERROR_INVALID_HANDLE) for a closed or
 * unknown one. The thread pseudo-handle closes as a no-op (TRUE). */
BOOL CloseHandle(HANDLE h);

/* Mutex: WAIT_OBJECT_0 when taken (recursively by its owner), WAIT_ABANDONED
 * when taken from an owner that ended. Semaphore: takes one unit. Event and
 * timer: WAIT_OBJECT_0 when signalled; an auto-reset one is reset by the
 * wait. Thread: signalled once the thread has ended. WAIT_TIMEOUT after
 * `ms` milliseconds (INFINITE: never), WAIT_FAILED for a bad handle. */
DWORD WaitForSingleObject(HANDLE h, DWORD ms);
/* Waits for any (waitAll FALSE) or all of 1..MAXIMUM_WAIT_OBJECTS handles.
 * Any: the lowest signalled index wins and only that object is taken or
 * reset: WAIT_OBJECT_0 + i, or WAIT_ABANDONED_0 + i for an abandoned mutex.
 * All: every object is taken at once, when all are ready. A bad handle or
 * count gives WAIT_FAILED. */
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms);
/* As WaitForMultipleObjects; there are no asynchronous calls to run, so
 * `alertable` changes nothing. */
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms,
                               BOOL alertable);

/* ---- Synchronisation objects ------------------------------------------ */
/* Named objects are not supported: a non-NULL name fails with
 * ERROR_NOT_SUPPORTED. Security attributes are accepted and ignored. */

/* A recursive kernel mutex, owned by the caller at once if initialOwner. */
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name);
/* FALSE (ERROR_NOT_OWNER) unless the caller owns it; frees it when the
 * caller's count of acquisitions drops to 0. */
BOOL ReleaseMutex(HANDLE h);

/* 0 <= initial <= maximum, maximum > 0, else NULL (ERROR_INVALID_PARAMETER). */
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initial, LONG maximum, LPCSTR name);
/* Adds `count` (> 0) units; past the maximum it fails (ERROR_TOO_MANY_POSTS)
 * and changes nothing. `previous` (may be NULL) receives the count before. */
BOOL ReleaseSemaphore(HANDLE h, LONG count, LPLONG previous);

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
/* A leave by a thread that does not hold the section changes nothing. */
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

/* Not signalled and not running until SetWaitableTimer. */
HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, LPCSTR name);
/* Due time: negative = relative, in 100-ns units; positive = absolute, as a
 * FILETIME in UTC. Then every `periodMs` milliseconds if it is above 0
 * (negative: ERROR_INVALID_PARAMETER). Resets the timer to not signalled.
 * A completion routine is not supported (ERROR_NOT_SUPPORTED); `resume` is
 * ignored. */
BOOL SetWaitableTimer(HANDLE h, const LARGE_INTEGER *due, LONG periodMs,
                      PTIMERAPCROUTINE completion, LPVOID arg, BOOL resume);
/* Stops the timer; its signalled state stays as it is. */
BOOL CancelWaitableTimer(HANDLE h);

/* ---- Threads ----------------------------------------------------------- */

/* Starts `start(arg)` at once (CREATE_SUSPENDED is refused: NULL,
 * ERROR_NOT_SUPPORTED); `stackSize` 0 is the default, and a size below the
 * platform's smallest stack is raised to it. `threadId` (may be
 * NULL) receives the new thread's id. The thread's exit code is the start
 * function's result, or ExitThread's argument. Closing the handle does not
 * stop the thread. */
HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID arg, DWORD flags, LPDWORD threadId);
/* Ends the calling thread, unwinding its stack; mutexes it owns become
 * abandoned. */
[[noreturn]] void ExitThread(DWORD exitCode);
/* A pseudo-handle meaning "the calling thread" in the thread calls below; it
 * is the same value in every thread and never needs closing. */
HANDLE GetCurrentThread(void);
/* Ids are never reused within the process; 0 is never an id. */
DWORD GetCurrentThreadId(void);
/* The id of a thread by handle (pseudo-handle: the caller's); 0 on failure. */
DWORD GetThreadId(HANDLE thread);
/* STILL_ACTIVE while the thread runs. */
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
/* Gives up the rest of the time slice; TRUE. */
BOOL SwitchToThread(void);
/* Records one of the THREAD_PRIORITY_* values (any other value fails with
 * ERROR_INVALID_PARAMETER); scheduling is not changed. */
BOOL SetThreadPriority(HANDLE thread, int priority);
/* The recorded value (THREAD_PRIORITY_NORMAL at first), or
 * THREAD_PRIORITY_ERROR_RETURN for a bad handle. */
int GetThreadPriority(HANDLE thread);
/* Only the calling thread may be suspended (another thread: (DWORD)-1,
 * ERROR_NOT_SUPPORTED). The caller blocks until ResumeThread brings its
 * count back to 0. Returns the previous suspend count. */
DWORD SuspendThread(HANDLE thread);
/* Returns the previous suspend count; (DWORD)-1 for a bad handle. */
DWORD ResumeThread(HANDLE thread);
void Sleep(DWORD ms);

/* ---- Process --------------------------------------------------------- */

/* Flushes the standard streams and ends the process at once, without
 * running destructors (other threads may still be running). */
[[noreturn]] void ExitProcess(UINT exitCode);

/* The one process heap: never NULL. */
HANDLE GetProcessHeap(void);
/* NULL (ERROR_NOT_ENOUGH_MEMORY) when no memory or for a bad heap.
 * HEAP_ZERO_MEMORY clears the block. */
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
/* NULL is accepted (TRUE); anything but a live block of the heap is
 * refused (FALSE, ERROR_INVALID_PARAMETER) and left alone. Blocks never
 * freed stay owned by the heap for the life of the process. */
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID mem);

/* ---- Time -------------------------------------------------------------- */

void GetLocalTime(LPSYSTEMTIME st);
void GetSystemTime(LPSYSTEMTIME st);
/* Sets the process's clock to `st` (UTC); FALSE (ERROR_INVALID_PARAMETER)
 * for a date or time that does not exist. */
BOOL SetSystemTime(const SYSTEMTIME *st);
BOOL SystemTimeToFileTime(const SYSTEMTIME *st, LPFILETIME ft);
BOOL FileTimeToSystemTime(const FILETIME *ft, LPSYSTEMTIME st);
/* Local to UTC with the present offset of the local zone. */
BOOL LocalFileTimeToFileTime(const FILETIME *local, LPFILETIME utc);
/* Milliseconds since the machine started, wrapping at 2^32. */
DWORD GetTickCount(void);
/* Formats `date` (NULL: today, local) with the picture `format` (d, dd,
 * ddd, dddd, M, MM, MMM, MMMM, y, yy, yyyy, 'quoted text'; NULL: "M/d/yyyy")
 * in English names. Returns the characters written with the terminator;
 * with `size` 0 the size needed. 0 on failure (ERROR_INSUFFICIENT_BUFFER,
 * ERROR_INVALID_PARAMETER). `locale` and `flags` are ignored. */
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME *date, LPCSTR format, LPSTR buf,
                   int size);

/* ---- Files ------------------------------------------------------------- */

/* A file opened for GENERIC_READ and/or GENERIC_WRITE with one of
 * CREATE_NEW .. TRUNCATE_EXISTING; sharing and attributes are ignored.
 * INVALID_HANDLE_VALUE on failure. */
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                   DWORD disposition, DWORD attributes, HANDLE templ);
/* Writes all `size` octets; `written` (may be NULL) receives the count. */
BOOL WriteFile(HANDLE file, LPCVOID buf, DWORD size, LPDWORD written, LPOVERLAPPED ov);

/* ---- Devices ----------------------------------------------------------- */

/* A wait handle over a POSIX descriptor (a pipe, socket or terminal end):
 * signalled while a read would not block (data, end of file or an error),
 * and never reset by a wait, which reads nothing. The descriptor stays the
 * caller's and must stay open while the handle is: CloseHandle drops only
 * the handle, and a wait on a device whose descriptor was closed fails
 * (WAIT_FAILED, ERROR_INVALID_HANDLE). A wait notices a device that became
 * ready within a few milliseconds. NULL (ERROR_INVALID_HANDLE) for a
 * descriptor that is not open. Not a target call: the stand-in's form of
 * a device's handle. */
HANDLE w32DeviceHandle(int fd);

/* ---- Direct references ------------------------------------------------ */
/* Not target calls: for a caller that takes and gives one mutex or semaphore
 * on every operation, the object behind its handle, looked up once. Objects
 * are never freed, so a reference stays safe to pass for the life of the
 * process. A call through a reference behaves exactly as the handle call it
 * names, closed handle included; a NULL reference, or one that is not the
 * handle's object, makes it the plain handle call. */
typedef struct W32SyncRef W32SyncRef;

/* NULL unless `h` is an open mutex or semaphore. */
W32SyncRef *w32SyncRef(HANDLE h);
/* WaitForSingleObject(h, ms). */
DWORD w32WaitRef(W32SyncRef *ref, HANDLE h, DWORD ms);
/* ReleaseMutex(h). */
BOOL w32ReleaseMutexRef(W32SyncRef *ref, HANDLE h);
/* ReleaseSemaphore(h, count, previous). */
BOOL w32ReleaseSemaphoreRef(W32SyncRef *ref, HANDLE h, LONG count, LPLONG previous);

/* ---- Fault injection (tests only) -------------------------------------- */
/* Makes calls of one kind fail as the target would: the `nth` such call from
 * now on (1 = the next) and the `count` - 1 after it (count 0: every call
 * from the nth on). A failing call changes no object and sets
 * ERROR_GEN_FAILURE. Process-wide: calls from every thread count. */
typedef enum W32FaultKind {
  W32_FAULT_CREATE, /* CreateThread, CreateMutexA, CreateSemaphoreA,
                       CreateEventA, CreateWaitableTimerA, CreateFileA,
                       w32DeviceHandle */
  W32_FAULT_WAIT,   /* WaitForSingleObject, WaitForMultipleObjects(Ex):
                       WAIT_FAILED */
  W32_FAULT_POST,   /* ReleaseMutex, ReleaseSemaphore */
  W32_FAULT_SIGNAL, /* SetEvent, ResetEvent */
  W32_FAULT_TIMER,  /* SetWaitableTimer, CancelWaitableTimer */
  W32_FAULT_CLOSE,  /* CloseHandle: the handle stays open */
  W32_FAULT_ALLOC,  /* HeapAlloc */
  W32_FAULT_PRIO,   /* SetThreadPriority */
  W32_FAULT_WRITE,  /* WriteFile */
  W32_FAULT_KINDS
} W32FaultKind;

void w32FaultArm(W32FaultKind kind, DWORD nth, DWORD count = 1);
/* Disarms every kind. */
void w32FaultReset(void);

#endif /* ZEP_W32_H */
