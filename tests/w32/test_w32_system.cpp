// Heap, clock, date text and files of the platform stand-in.
#include "w32/w32.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// wDayOfWeek stays zero, so a test that expects a weekday shows that it was worked out from the
// date.
SYSTEMTIME makeTime(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms) {
  SYSTEMTIME st = {};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

// Joins the two halves into one count of 100-nanosecond units since 1601. The high half is widened
// before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t ftValue(const FILETIME &ft) {
  return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

TEST(W32Heap, ZeroedAndPlainBlocks) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  unsigned char *p = static_cast<unsigned char *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 256));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(p[i], 0) << i;
  }
  EXPECT_TRUE(HeapFree(heap, 0, p));
  // Only the pointer's value matters here. The heap has to recognise that the block is no longer
  // its own and refuse with an error, as it does below for a stack address.
  EXPECT_FALSE(HeapFree(heap, 0, p)) << "a block is freed once";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  int onStack = 0;
  EXPECT_FALSE(HeapFree(heap, 0, &onStack)) << "not a block of the heap";
  // Freeing null succeeds on the real heap but fails below on an event handle, so the handle is
  // checked even when there is no block to free.
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  // A request for zero bytes still yields a block that has to be freed.
  void *q = HeapAlloc(heap, 0, 0);
  EXPECT_NE(q, nullptr);
  HeapFree(heap, 0, q);
  HANDLE notHeap = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(HeapAlloc(notHeap, 0, 8), nullptr);
  EXPECT_FALSE(HeapFree(notHeap, 0, nullptr));
  CloseHandle(notHeap);
}

TEST(W32Time, FileTimeConversions) {
  // One millisecond is 10000 units: 999 ms past 23:59:59 gives the 9990000 at the end of the
  // leap-day value. 1970 lies 11644473600 seconds after 1601, times 10000000.
  const struct {
    SYSTEMTIME st;
    uint64_t ft;
  } cases[] = {
      {makeTime(1601, 1, 1, 0, 0, 0, 0), 0},
      {makeTime(1970, 1, 1, 0, 0, 0, 0), 116444736000000000ULL},
      {makeTime(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ULL},
      {makeTime(2026, 3, 3, 14, 7, 9, 987), 134170204299870000ULL},
  };
  for (const auto &c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ(ftValue(ft), c.ft) << c.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
  }
}

TEST(W32Time, NonexistentTimesAreRefused) {
  // Each entry breaks a single field, so no other check can hide a missing one. 2026 is not a leap
  // year, and 1600 lies before the first moment a FILETIME counts from.
  const SYSTEMTIME bad[] = {
      makeTime(2026, 2, 29, 0, 0, 0, 0), makeTime(2026, 13, 1, 0, 0, 0, 0),
      makeTime(2026, 0, 1, 0, 0, 0, 0),  makeTime(2026, 4, 31, 0, 0, 0, 0),
      makeTime(2026, 1, 1, 24, 0, 0, 0), makeTime(2026, 1, 1, 0, 60, 0, 0),
      makeTime(2026, 1, 1, 0, 0, 60, 0), makeTime(2026, 1, 1, 0, 0, 0, 1000),
      makeTime(1600, 1, 1, 0, 0, 0, 0),
  };
  for (const SYSTEMTIME &st : bad) {
    FILETIME ft;
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_FALSE(SetSystemTime(&st));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(W32Time, SetSystemTimeMovesTheProcessClock) {
  SYSTEMTIME want = makeTime(2031, 7, 15, 10, 20, 30, 0);
  ASSERT_TRUE(SetSystemTime(&want));
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME a, b;
  SystemTimeToFileTime(&want, &a);
  SystemTimeToFileTime(&now, &b);
  EXPECT_GE(ftValue(b), ftValue(a));
  // Two seconds are 20000000 units. The clock runs on after being set, so the reading may be later
  // than the wanted time but never earlier.
  EXPECT_LT(ftValue(b) - ftValue(a), 20000000ULL) << "within two seconds";
  // Days count from Sunday as 0.
  EXPECT_EQ(now.wDayOfWeek, 2) << "15 July 2031 is a Tuesday";

  // Local time is the same moment shifted by the zone; the conversion back
  // to UTC lands on the system time.
  SYSTEMTIME local;
  GetLocalTime(&local);
  FILETIME lft, utc;
  SystemTimeToFileTime(&local, &lft);
  ASSERT_TRUE(LocalFileTimeToFileTime(&lft, &utc));
  // The values are unsigned, so the smaller is taken from the larger; the other way round would
  // wrap to a huge number.
  EXPECT_LT(ftValue(utc) > ftValue(a) ? ftValue(utc) - ftValue(a) : ftValue(a) - ftValue(utc),
            20000000ULL);
}

TEST(W32Time, LocalTimeFollowsTheZone) {
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  SYSTEMTIME want = makeTime(2026, 3, 3, 23, 0, 0, 0);
  ASSERT_TRUE(SetSystemTime(&want));
  SYSTEMTIME local;
  GetLocalTime(&local);
  // 23:00 UTC on the 3rd plus two hours is 01:00 on the 4th, so the shift has to carry into the
  // day.
  EXPECT_EQ(local.wDay, 4);
  EXPECT_EQ(local.wHour, 1);
  FILETIME lft, utc, expect;
  SystemTimeToFileTime(&want, &expect);
  // The UTC value is reused as if it were local time: 23:00 local is 21:00 UTC, so the result must
  // lie two hours earlier.
  lft.dwLowDateTime = expect.dwLowDateTime;
  lft.dwHighDateTime = expect.dwHighDateTime;
  ASSERT_TRUE(LocalFileTimeToFileTime(&lft, &utc));
  EXPECT_EQ(ftValue(expect) - ftValue(utc), 2ULL * 3600 * 10000000);
}

TEST(W32Time, TickCountAdvances) {
  DWORD a = GetTickCount();
  Sleep(30);
  DWORD b = GetTickCount();
  // The lower bound sits under the 30 ms slept to allow for a coarse tick, the upper one allows
  // for a busy machine. Unsigned subtraction stays right even if the counter wraps between the
  // readings.
  EXPECT_GE(b - a, 25u);
  EXPECT_LT(b - a, 5000u);
}

TEST(W32DateFormat, Pictures) {
  const SYSTEMTIME d = makeTime(2026, 3, 3, 0, 0, 0, 0);
  // The length of a run of letters picks the form: d is 3, dd is 03, ddd is Tue, dddd is Tuesday.
  // Quoted text is copied as it is, and a doubled quote inside it gives one quote.
  const struct {
    const char *format;
    const char *text;
  } cases[] = {
      {"ddd MMM dd yyyy", "Tue Mar 03 2026"},
      {"dddd, MMMM d, yy", "Tuesday, March 3, 26"},
      {"M/d/y", "3/3/26"},
      {"'day' dd 'o''clock'", "day 03 o'clock"},
      {"yyyy-MM-dd", "2026-03-03"},
  };
  for (const auto &c : cases) {
    char buf[64];
    int n = GetDateFormatA(LOCALE_USER_DEFAULT, 0, &d, c.format, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << c.format;
    EXPECT_EQ(n, int(strlen(c.text)) + 1) << c.format;
  }
}

TEST(W32DateFormat, BufferSizes) {
  const SYSTEMTIME d = makeTime(2026, 12, 25, 0, 0, 0, 0);
  // With no buffer the call only tells the size needed: 15 characters and the terminating null.
  EXPECT_EQ(GetDateFormatA(0, 0, &d, "ddd MMM dd yyyy", nullptr, 0), 16);
  // Room for the text but not for its null, the largest size that must still fail.
  char small[15];
  EXPECT_EQ(GetDateFormatA(0, 0, &d, "ddd MMM dd yyyy", small, sizeof small), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char buf[16];
  EXPECT_EQ(GetDateFormatA(0, 0, &d, "ddd MMM dd yyyy", buf, sizeof buf), 16);
  EXPECT_STREQ(buf, "Fri Dec 25 2026");
  const SYSTEMTIME bad = makeTime(2026, 2, 30, 0, 0, 0, 0);
  EXPECT_EQ(GetDateFormatA(0, 0, &bad, "d", buf, sizeof buf), 0);
  // A null date stands for the current one; four digits and the null make 5 on whatever day the
  // test runs.
  EXPECT_EQ(GetDateFormatA(0, 0, nullptr, "yyyy", buf, sizeof buf), 5) << "today";
}

class W32File : public ::testing::Test {
 protected:
  // mkstemp writes the chosen name over the X's, so the template must be a writable array. It also
  // creates the file, so each test starts with an existing, empty one.
  void SetUp() override {
    char tmpl[] = "/tmp/zep_w32_file_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override { unlink(path_.c_str()); }
  std::string contents() {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string path_;
};

TEST_F(W32File, CreateAlwaysTruncatesAndWritesEverything) {
  {
    // The inner scope closes the stream, so the old text is on disk before CreateFileA runs. It is
    // longer than "hello world", so a missing truncation would leave a visible tail.
    std::ofstream out(path_);
    out << "old contents that must go";
  }
  HANDLE f = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(f, "hello ", 6, &written, nullptr));
  EXPECT_EQ(written, 6u);
  EXPECT_TRUE(WriteFile(f, "world", 5, &written, nullptr));
  EXPECT_TRUE(CloseHandle(f));
  EXPECT_EQ(contents(), "hello world");
  // The handle is closed by now. written still holds 5 from the last write, so the zero shows that
  // a failing call resets it.
  EXPECT_FALSE(WriteFile(f, "x", 1, &written, nullptr));
  EXPECT_EQ(written, 0u);
}

TEST_F(W32File, DispositionsAndFailures) {
  SetLastError(0);
  // SetUp left the file in place, which is what makes CREATE_NEW fail; the unlink below then sets
  // up the opposite case for OPEN_EXISTING.
  EXPECT_EQ(CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  unlink(path_.c_str());
  EXPECT_EQ(CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileA("/nonexistent-dir/x", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, 77, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The file was unlinked above, so OPEN_ALWAYS has to create it even though only reading is asked
  // for.
  HANDLE f = CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(f, "x", 1, nullptr, nullptr)) << "opened for reading only";
  CloseHandle(f);
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(W32File, InjectedWriteFailure) {
  HANDLE f = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // Armed with 1, the fault hits the next write only. The final contents show that the failed
  // write left no bytes behind and the handle stayed usable.
  w32FaultArm(W32_FAULT_WRITE, 1);
  EXPECT_FALSE(WriteFile(f, "lost", 4, nullptr, nullptr));
  EXPECT_TRUE(WriteFile(f, "kept", 4, nullptr, nullptr));
  CloseHandle(f);
  EXPECT_EQ(contents(), "kept");
  w32FaultReset();
}

}  // namespace
