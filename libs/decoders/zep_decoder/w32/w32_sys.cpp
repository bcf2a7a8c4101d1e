/* Process services of the stand-in: the process heap, the clock and date
 * formatting, sleeping and ending the process.
 *
 * The clock is the machine's real-time clock plus an offset private to the
 * process, which SetSystemTime moves; calendar arithmetic is done here on
 * the proleptic Gregorian calendar so that it does not depend on the C
 * library's range of time_t conversions. */
#include "w32/w32.h"
#include "w32/w32_int.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/membarrier.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

namespace {

const HANDLE kProcessHeap = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3));

/* Seconds between 1601-01-01 and 1970-01-01. */
const LONGLONG kEpochDiffSec = 11644473600LL;
const LONGLONG kTicksPerSec = 10000000LL; /* 100-ns units */

std::atomic<LONGLONG> clockOffsetNs{0};

/* Days from 1970-01-01 to y-m-d (m 1..12). */
LONGLONG daysFromCivil(LONGLONG y, unsigned m, unsigned d) {
  y -= m <= 2;
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

void civilFromDays(LONGLONG z, LONGLONG &y, unsigned &m, unsigned &d) {
  z += 719468;
  const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<LONGLONG>(yoe) + era * 400 + (m <= 2);
}

bool leapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(unsigned y, unsigned m) {
  static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && leapYear(y)) ? 29 : days[m - 1];
}

bool validDate(const SYSTEMTIME &st) {
  return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 &&
         st.wDay >= 1 && st.wDay <= daysInMonth(st.wYear, st.wMonth);
}

bool validSystemTime(const SYSTEMTIME &st) {
  return validDate(st) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
         st.wMilliseconds < 1000;
}

/* 0 = Sunday. */
WORD dayOfWeek(LONGLONG daysSince1970) {
  LONGLONG w = (daysSince1970 + 4) % 7; /* 1970-01-01 was a Thursday */
  return static_cast<WORD>(w < 0 ? w + 7 : w);
}

/* Nanoseconds since 1970 in UTC on the process's clock. */
LONGLONG nowUnixNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<LONGLONG>(ts.tv_sec) * 1000000000LL + ts.tv_nsec +
         clockOffsetNs.load(std::memory_order_relaxed);
}

/* The local zone's offset from UTC, in seconds, at the given moment. */
long localOffsetSec(LONGLONG unixSec) {
  time_t t = static_cast<time_t>(unixSec);
  struct tm tmv;
  if (localtime_r(&t, &tmv) == nullptr) {
    return 0;
  }
  return tmv.tm_gmtoff;
}

void fillFromUnixMs(LONGLONG ms, SYSTEMTIME *st) {
  LONGLONG days = ms / 86400000LL;
  LONGLONG rem = ms % 86400000LL;
  if (rem < 0) {
    rem += 86400000LL;
    days--;
  }
  LONGLONG y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  st->wDayOfWeek = dayOfWeek(days);
  st->wHour = static_cast<WORD>(rem / 3600000);
  st->wMinute = static_cast<WORD>(rem / 60000 % 60);
  st->wSecond = static_cast<WORD>(rem / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(rem % 1000);
}

LONGLONG unixMsOf(const SYSTEMTIME &st) {
  LONGLONG days = daysFromCivil(st.wYear, st.wMonth, st.wDay);
  return ((days * 24 + st.wHour) * 60 + st.wMinute) * 60000LL + st.wSecond * 1000LL +
         st.wMilliseconds;
}

LONGLONG fileTimeValue(const FILETIME &ft) {
  return static_cast<LONGLONG>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                               ft.dwLowDateTime);
}

void setFileTime(LONGLONG v, FILETIME *ft) {
  ft->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
  ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
}

const char *const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char *const kMonthNames[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};

} // namespace

/* Used by the waitable timers for absolute due times. */
LONGLONG w32NowFileTime(void) {
  LONGLONG ns = nowUnixNs();
  return ns / 100 + kEpochDiffSec * kTicksPerSec;
}

/* ---- Heap -------------------------------------------------------------- */

HANDLE GetProcessHeap(void) { return kProcessHeap; }

/* The heap owns its blocks until they are freed, as the platform's does: a
 * block that the services layer keeps for the life of the process stays
 * reachable, and freeing something that is not a live block of the heap
 * fails instead of corrupting memory. */
static std::mutex heapLock;
static std::unordered_set<void *> &heapBlocks() {
  static auto *blocks = new std::unordered_set<void *>;
  return *blocks;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != kProcessHeap || w32FaultHit(W32_FAULT_ALLOC)) {
    return w32Fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID(nullptr));
  }
  if (bytes == 0) {
    bytes = 1;
  }
  void *p = (flags & HEAP_ZERO_MEMORY) ? calloc(1, bytes) : malloc(bytes);
  if (p == nullptr) {
    return w32Fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID(nullptr));
  }
  std::lock_guard<std::mutex> lk(heapLock);
  heapBlocks().insert(p);
  return p;
}

BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID mem) {
  (void)flags;
  if (heap != kProcessHeap) {
    return w32Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (mem == nullptr) {
    return TRUE;
  }
  {
    std::lock_guard<std::mutex> lk(heapLock);
    if (heapBlocks().erase(mem) == 0) {
      return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
  }
  free(mem);
  return TRUE;
}

/* ---- Time -------------------------------------------------------------- */

void GetSystemTime(LPSYSTEMTIME st) {
  if (st != nullptr) {
    fillFromUnixMs(nowUnixNs() / 1000000LL, st);
  }
}

void GetLocalTime(LPSYSTEMTIME st) {
  if (st == nullptr) {
    return;
  }
  LONGLONG ms = nowUnixNs() / 1000000LL;
  fillFromUnixMs(ms + localOffsetSec(ms / 1000) * 1000LL, st);
}

BOOL SetSystemTime(const SYSTEMTIME *st) {
  if (st == nullptr || !validSystemTime(*st)) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  LONGLONG realNs = static_cast<LONGLONG>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  clockOffsetNs.store(unixMsOf(*st) * 1000000LL - realNs, std::memory_order_relaxed);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *st, LPFILETIME ft) {
  if (st == nullptr || ft == nullptr || !validSystemTime(*st)) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  setFileTime((unixMsOf(*st) + kEpochDiffSec * 1000LL) * 10000LL, ft);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME *ft, LPSYSTEMTIME st) {
  if (ft == nullptr || st == nullptr || fileTimeValue(*ft) < 0) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  fillFromUnixMs(fileTimeValue(*ft) / 10000LL - kEpochDiffSec * 1000LL, st);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME *local, LPFILETIME utc) {
  if (local == nullptr || utc == nullptr) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  LONGLONG v = fileTimeValue(*local);
  LONGLONG offset = static_cast<LONGLONG>(localOffsetSec(nowUnixNs() / 1000000000LL)) * kTicksPerSec;
  if (v < 0 || v - offset < 0) {
    return w32Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  setFileTime(v - offset, utc);
  return TRUE;
}

DWORD GetTickCount(void) {
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);
}

int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME *date, LPCSTR format, LPSTR buf,
                   int size) {
  (void)locale;
  if (size < 0 || (size > 0 && buf == nullptr)) {
    return w32Fail(ERROR_INVALID_PARAMETER, 0);
  }
  SYSTEMTIME now;
  if (date == nullptr) {
    GetLocalTime(&now);
    date = &now;
  } else if (!validDate(*date)) {
    return w32Fail(ERROR_INVALID_PARAMETER, 0);
  }
  if (format == nullptr) {
    format = (flags & DATE_LONGDATE) ? "dddd, MMMM d, yyyy" : "M/d/yyyy";
  }
  const WORD wday = dayOfWeek(daysFromCivil(date->wYear, date->wMonth, date->wDay));
  std::string out;
  char num[16];
  for (const char *p = format; *p != '\0';) {
    const char c = *p;
    if (c == '\'') {
      /* Quoted text; two quotes inside stand for one. */
      p++;
      while (*p != '\0') {
        if (*p == '\'') {
          if (p[1] == '\'') {
            out += '\'';
            p += 2;
            continue;
          }
          p++;
          break;
        }
        out += *p++;
      }
      continue;
    }
    if (c != 'd' && c != 'M' && c != 'y') {
      out += c;
      p++;
      continue;
    }
    int run = 0;
    while (p[run] == c) {
      run++;
    }
    p += run;
    if (c == 'd') {
      if (run >= 4) {
        out += kDayNames[wday];
      } else if (run == 3) {
        out.append(kDayNames[wday], 3);
      } else {
        snprintf(num, sizeof num, run == 2 ? "%02u" : "%u", unsigned(date->wDay));
        out += num;
      }
    } else if (c == 'M') {
      if (run >= 4) {
        out += kMonthNames[date->wMonth - 1];
      } else if (run == 3) {
        out.append(kMonthNames[date->wMonth - 1], 3);
      } else {
        snprintf(num, sizeof num, run == 2 ? "%02u" : "%u", unsigned(date->wMonth));
        out += num;
      }
    } else {
      if (run >= 3) {
        snprintf(num, sizeof num, "%u", unsigned(date->wYear));
      } else {
        snprintf(num, sizeof num, run == 2 ? "%02u" : "%u", unsigned(date->wYear % 100));
      }
      out += num;
    }
  }
  const int need = static_cast<int>(out.size()) + 1;
  if (size == 0) {
    return need;
  }
  if (need > size) {
    return w32Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  }
  memcpy(buf, out.c_str(), static_cast<size_t>(need));
  return need;
}

/* ---- Sleeping and the process ------------------------------------------ */

void Sleep(DWORD ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  if (ms == INFINITE) {
    for (;;) {
      pause();
    }
  }
  struct timespec req = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) {
    req = rem;
  }
}

void ExitProcess(UINT exitCode) {
  fflush(nullptr);
  _exit(static_cast<int>(exitCode));
}

/* ---- Asymmetric fences ------------------------------------------------- */

namespace {

#ifdef __linux__
bool registerFences() {
  const long cmds = ::syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  return cmds >= 0 && (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
         ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
#else
bool registerFences() { return false; }
#endif

/* Set once at load; read as false before that, which only keeps the fast
 * paths that need the fence off. */
std::atomic<bool> asymFences{false};
[[gnu::constructor]] void startFences() {
  asymFences.store(registerFences(), std::memory_order_release);
}

}  // namespace

bool w32AsymFences(void) { return asymFences.load(std::memory_order_acquire); }

void w32HeavyFence(void) {
  if (!w32AsymFences()) {
    /* No fast path relies on it; a full fence keeps this side's order. */
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return;
  }
#ifdef __linux__
  /* A registered process's call fails only when the kernel is short of
   * memory for it, which passes: it is tried again for a while. */
  for (int tries = 0; tries < 100; tries++) {
    if (::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) {
      return;
    }
    if (errno != ENOMEM && errno != EAGAIN) {
      break;
    }
    struct timespec wait = {0, 1000000};
    nanosleep(&wait, nullptr);
  }
#endif
  /* Still failing: fast paths may be inside their window. Their stores
   * reach memory within microseconds, or at the latest when their thread
   * is switched out, so after this side's full fence and a pause a load
   * sees them. */
  std::atomic_thread_fence(std::memory_order_seq_cst);
  struct timespec pause = {0, 2000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}
