// Error reports, the print output, the processor id and the date record.
#define SS_SRC_FILE "test_report"

#include "ss/ss_gen.h"
#include "support/capture_stdout.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Every number arrives as text that is already padded, so each test spells out the widths it
// expects and this helper does no formatting of its own. The result starts and ends with a
// newline, which lets two reports in a row be compared by plain concatenation.
std::string report(const char *ent, const char *inst, const char *proc, const char *file,
                   const char *line, const char *code, const char *cls, const char *val,
                   const char *desc) {
  return std::string("\nUNTSS: sw error:  ent: ") + ent + "  inst: " + inst + "  proc id: " + proc +
         " \n                file: " + file + " line: " + line + " errcode: " + code +
         " errcls: " + cls + "\n                errval: " + val + "  errdesc: " + desc + "\n";
}

TEST(Report, FixedFormat) {
  const struct {
    Ent ent;
    Inst inst;
    ProcId proc;
    S32 line;
    U32 cls, code, val;
    const char *desc;
    std::string expect;
  } cases[] = {
      {1, 0, 0, 7, ERRCLS_DEBUG, 14, 0, "debug text",
       report("001", "000", "000", "f", "007", "00014", "ERRCLS_DEBUG", "00000", "debug text")},
      {1, 255, 0, 1234, 3, 2, 9, "odd class",
       report("001", "255", "000", "f", "1234", "00002", "INVALID ERROR CLASS !", "00009",
              "odd class")},
      {2, 3, 4, 56, ERRCLS_ADD_RES, 99999, U32(-5), "negative value",
       report("002", "003", "004", "f", "056", "99999", "ERRCLS_ADD_RES", "-0005",
              "negative value")},
      {255, 9, 65535, 1, ERRCLS_INT_PAR, 151, U32(-123456), "wide",
       report("255", "009", "65535", "f", "001", "00151", "ERRCLS_INT_PAR", "-123456", "wide")},
      {1, 0, 0, 1, 0, 0, 0, "class 0",
       report("001", "000", "000", "f", "001", "00000", "INVALID ERROR CLASS !", "00000",
              "class 0")},
  };
  for (const auto &c : cases) {
    // A capture local to the loop body keeps the output of one case out of the comparison of the
    // next.
    CaptureStdout cap;
    SReportErr(c.ent, c.inst, c.proc, "f", c.line, c.cls, c.code, c.val, c.desc);
    EXPECT_EQ(cap.text(), c.expect) << c.desc;
  }
}

// File name and description hold conversion specifiers that must come out unchanged. Used as a
// format string they would make printf fetch arguments nobody passed, and %n would write through
// one of them.
TEST(Report, TextsArePrintedAsData) {
  CaptureStdout cap;
  SReportErr(1, 0, 0, "%s%n", 1, ERRCLS_DEBUG, 1, 0, "100% %s %d %n");
  EXPECT_EQ(cap.text(),
            report("001", "000", "000", "%s%n", "001", "00001", "ERRCLS_DEBUG", "00000",
                   "100% %s %d %n"));
}

// The first check needs a process in which the id is still 0. After SSetProcId(7) the portable
// report shows 007 with instance 000, while the platform report keeps instance 255 and processor
// 000. maskLines puts N in place of the line number, so edits that move these calls do not break
// the expected text.
TEST(Report, ProcessorIdReachesPortableReports) {
  EXPECT_EQ(SFndProcId(), 0);
  SSetProcId(7);
  EXPECT_EQ(SFndProcId(), 7);
  CaptureStdout cap;
  SS_PORT_ERR(ERRCLS_INT_PAR, 42, 3, "portable");
  SS_PLAT_ERR(ERRCLS_INT_PAR, 43, 0, "platform");
  EXPECT_EQ(maskLines(cap.text()),
            report("001", "000", "007", "test_report", "N", "00042", "ERRCLS_INT_PAR", "00003",
                   "portable") +
                report("001", "255", "000", "test_report", "N", "00043", "ERRCLS_INT_PAR",
                       "00000", "platform"));
}

// The first argument becomes the printed value, -3 as -0003 and 12 as 00012; the second one, 77 or
// 5, does not show up. Both entry points give the same code and the same "SError() called" text.
TEST(Report, SErrorReportsItsSignedValue) {
  CaptureStdout cap;
  EXPECT_EQ(SError(-3, 77), 0);
  EXPECT_EQ(SErrEntry(12, 5), 0);
  EXPECT_EQ(maskLines(cap.text()),
            report("001", "255", "000", "ns_gen", "N", "00014", "ERRCLS_DEBUG", "-0003",
                   "SError() called") +
                report("001", "255", "000", "ns_gen", "N", "00014", "ERRCLS_DEBUG", "00012",
                       "SError() called"));
}

// ---- Print output -------------------------------------------------------

class PrintOutput : public ::testing::Test {
 protected:
  // mkstemp writes the final name into tmpl, so that has to be a writable array. It also creates
  // the file; the descriptor is closed at once because openLog opens the file again by its path.
  void SetUp() override {
    char tmpl[] = "/tmp/zep_print_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  // ssdLogFile is a global that outlives the fixture, so it goes back to null for the next test.
  // The check for INVALID_HANDLE_VALUE matters because one test stores that value itself, and it
  // is no handle to close.
  void TearDown() override {
    if (ssdLogFile != nullptr && ssdLogFile != INVALID_HANDLE_VALUE) {
      CloseHandle(ssdLogFile);
    }
    ssdLogFile = nullptr;
    unlink(path_.c_str());
  }
  // CREATE_ALWAYS empties the file made in SetUp, and FILE_SHARE_READ lets logText read it while
  // the handle is still open.
  void openLog() {
    ssdLogFile = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(ssdLogFile, INVALID_HANDLE_VALUE);
  }
  std::string logText() {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string path_;
};

// With no log file a text is dropped and still counts as printed. A null text shows the difference
// between the two calls: ssdPrntTxt answers 1, SPrntTxt answers 0.
TEST_F(PrintOutput, WithoutLogFileNothingIsWritten) {
  ASSERT_EQ(ssdLogFile, nullptr);
  CaptureStdout cap;
  EXPECT_EQ(SPrntTxt("swallowed\n"), 0);
  EXPECT_EQ(ssdPrntTxt(0, "swallowed\n"), 0);
  EXPECT_EQ(ssdPrntTxt(0, nullptr), 1);
  EXPECT_EQ(SPrntTxt(nullptr), 0);
  EXPECT_EQ(cap.text(), "");
}

// The log takes "%s" literally, as the report does. Of the SReportErr call it receives just a date
// line, led by two newlines, while the report itself goes to standard output.
TEST_F(PrintOutput, LogFileGetsTextsAndDateLines) {
  openLog();
  EXPECT_EQ(SPrntTxt("first line\n"), 0);
  EXPECT_EQ(ssdPrntTxt(0, "second %s\n"), 0);
  {
    CaptureStdout cap;
    SReportErr(1, 0, 0, "f", 1, ERRCLS_DEBUG, 1, 0, "x");
    EXPECT_EQ(countOf(cap.text(), "UNTSS"), 1u) << "the report itself goes to standard output";
  }
  const std::string text = logText();
  EXPECT_TRUE(likePattern(text, "first line\nsecond %s\n\n\ndate: ##/##/#### time: ##:##:##\n"))
      << text;
}

TEST_F(PrintOutput, DateLineCarriesTheClock) {
  setenv("TZ", "UTC", 1);
  tzset();
  // The third field of SYSTEMTIME is the day of the week, left 0 here; the day of the month is the
  // fourth.
  SYSTEMTIME st = {2026, 3, 0, 3, 14, 7, 9, 0};
  ASSERT_TRUE(SetSystemTime(&st));
  openLog();
  {
    CaptureStdout cap;
    SErrEntry(0, 0);
  }
  // One date record is 34 characters: two newlines, 31 of text and a closing newline. The other
  // six of the 40 are the start of a second record, so a single SErrEntry call must log the date
  // at least twice.
  EXPECT_EQ(logText().substr(0, 40), "\n\ndate: 03/03/2026 time: 14:07:09\n\n\ndate");
}

// ssdPrntTxt passes the failure on as 1, SPrntTxt hides it behind 0, and a report still reaches
// standard output in full.
TEST_F(PrintOutput, FailedWritesAreSwallowed) {
  ssdLogFile = INVALID_HANDLE_VALUE;  // a log file that could not be created
  EXPECT_EQ(ssdPrntTxt(0, "text"), 1);
  EXPECT_EQ(SPrntTxt("text"), 0);
  CaptureStdout cap;
  SReportErr(1, 0, 0, "f", 1, ERRCLS_DEBUG, 1, 0, "still reported");
  EXPECT_EQ(countOf(cap.text(), "still reported"), 1u);
}

// ---- Date and time ------------------------------------------------------

class DateTime : public ::testing::Test {
 protected:
  // SetSystemTime takes UTC and the record holds local time, so with the zone set to UTC the
  // fields can be compared directly. tzset makes the C library read TZ again.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// The record counts years from 1900 (2026 is 126, 1999 is 99) and months from 1. Tenths are cut
// off, not rounded: 950 milliseconds give 9, where rounding would give 10.
TEST_F(DateTime, RecordFromTheClock) {
  const struct {
    SYSTEMTIME set;
    DateTimeRec expect;
  } cases[] = {
      {{2026, 3, 0, 3, 14, 7, 9, 950}, {3, 3, 126, 14, 7, 9, 9}},
      {{2026, 12, 0, 31, 23, 59, 59, 0}, {12, 31, 126, 23, 59, 59, 0}},
      {{1999, 1, 0, 1, 0, 0, 0, 500}, {1, 1, 99, 0, 0, 0, 5}},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(SetSystemTime(&c.set));
    DateTimeRec dt;
    // The 0xEE fill makes a field that SGetDateTime leaves unset differ from the expected values,
    // many of which are 0.
    memset(&dt, 0xEE, sizeof dt);
    ASSERT_EQ(SGetDateTime(&dt), SS_OK);
    EXPECT_EQ(dt.month, c.expect.month);
    EXPECT_EQ(dt.day, c.expect.day);
    EXPECT_EQ(dt.year, c.expect.year);
    EXPECT_EQ(dt.hour, c.expect.hour);
    EXPECT_EQ(dt.min, c.expect.min);
    EXPECT_EQ(dt.sec, c.expect.sec);
    EXPECT_EQ(dt.tenths, c.expect.tenths) << "milliseconds " << c.set.wMilliseconds;
  }
}

TEST_F(DateTime, FollowsTheLocalZone) {
  setenv("TZ", "UTC+5", 1);  // five hours west
  tzset();
  // 02:00 UTC on the 3rd is 21:00 on the 2nd five hours west, so the day has to move along with
  // the hour.
  SYSTEMTIME st = {2026, 3, 0, 3, 2, 0, 0, 0};
  ASSERT_TRUE(SetSystemTime(&st));
  DateTimeRec dt;
  ASSERT_EQ(SGetDateTime(&dt), SS_OK);
  EXPECT_EQ(dt.day, 2);
  EXPECT_EQ(dt.hour, 21);
}

TEST_F(DateTime, MatchesTheMachineClock) {
  // Put the process clock back on the machine's, whatever earlier tests set.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm now;
  gmtime_r(&ts.tv_sec, &now);
  SYSTEMTIME st = {WORD(now.tm_year + 1900), WORD(now.tm_mon + 1), 0, WORD(now.tm_mday),
                   WORD(now.tm_hour), WORD(now.tm_min), WORD(now.tm_sec), WORD(ts.tv_nsec / 1000000)};
  ASSERT_TRUE(SetSystemTime(&st));
  // CLOCK_REALTIME, as the platform reads it: time() may lag it by a tick.
  time_t before = ts.tv_sec - 1;
  DateTimeRec dt;
  ASSERT_EQ(SGetDateTime(&dt), SS_OK);
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t after = ts.tv_sec;
  // The record is turned back into seconds by undoing its offsets: tm_year also counts from 1900,
  // but tm_mon counts from 0. timegm reads the fields as UTC, which fits because SetUp chose that
  // zone.
  struct tm tmv = {};
  tmv.tm_year = dt.year;
  tmv.tm_mon = dt.month - 1;
  tmv.tm_mday = dt.day;
  tmv.tm_hour = dt.hour;
  tmv.tm_min = dt.min;
  tmv.tm_sec = dt.sec;
  time_t got = timegm(&tmv);
  EXPECT_GE(got, before);
  EXPECT_LE(got, after);
  EXPECT_LE(dt.tenths, 9);
}

// The null pointer is answered with SS_FAILED and one report, which carries the platform form of
// instance 255 and processor 000.
TEST_F(DateTime, NullRecordIsReported) {
  CaptureStdout cap;
  EXPECT_EQ(SGetDateTime(nullptr), SS_FAILED);
  EXPECT_EQ(maskLines(cap.text()),
            report("001", "255", "000", "ns_gen", "N", "00019", "ERRCLS_INT_PAR", "00000",
                   "Null pointer"));
}

}  // namespace
