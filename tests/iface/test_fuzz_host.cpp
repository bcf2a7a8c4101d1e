// The host-interface fuzz target's checks, each shown to fire on a broken
// input and to pass on a sound one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../fuzz/fuzz_host.h"
#include "host.h"

namespace {

using fuzzhost::Guarded;

TEST(FuzzHostChecks, GuardZonesCatchAWriteOnEitherSide) {
  Guarded<q931_decoded_fields> g;
  g.reset();
  EXPECT_TRUE(g.intact());
  memset(&g.rec, 0x5A, sizeof g.rec);  // the record itself is the decode's
  EXPECT_TRUE(g.intact());
  // An index of sizeof g.rec lands on the first octet after the record. The 0 written there is
  // noticed because the guard fill differs from it.
  reinterpret_cast<uint8_t *>(&g.rec)[sizeof g.rec] = 0;  // one past its end
  EXPECT_FALSE(g.intact());
  // The reset undoes the damage behind the record, so the next failure can come from the front
  // zone alone.
  g.reset();
  g.pre[fuzzhost::kGuard - 1] = 0;  // one before its start
  EXPECT_FALSE(g.intact());
}

TEST(FuzzHostChecks, UnterminatedIsupDigitFields) {
  isup_decoded_fields f;
  memset(&f, 0, sizeof f);
  EXPECT_TRUE(fuzzhost::isupDigitsTerminated(f));
  memset(f.called_digits, '1', sizeof f.called_digits);
  EXPECT_FALSE(fuzzhost::isupDigitsTerminated(f));
  memset(&f, 0, sizeof f);
  memset(f.calling_digits, '2', sizeof f.calling_digits);
  EXPECT_FALSE(fuzzhost::isupDigitsTerminated(f));
  // One zero in the last octet is enough: the rest of the field stays '2', and the called field is
  // still zero from the memset.
  f.calling_digits[sizeof f.calling_digits - 1] = 0;  // a full text with its terminator
  EXPECT_TRUE(fuzzhost::isupDigitsTerminated(f));
}

TEST(FuzzHostChecks, Q931ResultIsZeroOrAKnownType) {
  // The result is looked up in a table of 256 entries, so 256 and -1 have to be turned away before
  // the lookup; 0 passes although known[0] is false.
  bool known[256] = {};
  known[5] = known[7] = true;
  const struct {
    int result;
    bool ok;
  } cases[] = {{0, true}, {5, true}, {7, true}, {6, false}, {255, false}, {256, false}, {-1, false}};
  for (const auto &c : cases) EXPECT_EQ(fuzzhost::q931ResultKnown(c.result, known), c.ok) << c.result;
}

// The rows fit a selector whose top bit picks ISUP and whose low five bits less 4 give the
// variant: 0x9A holds 26 there, hence 22. 0xE4 and 0x60 show the two bits between being ignored.
TEST(FuzzHostChecks, SelectorCoversBothEndsOfEachRange) {
  const struct {
    uint8_t b;
    bool isup;
    int variant;
  } cases[] = {{0x00, false, -4}, {0x04, false, 0}, {0x19, false, 21}, {0x1A, false, 22},
               {0x1F, false, 27}, {0x84, true, 0},  {0x9A, true, 22},  {0x9B, true, 23},
               {0xE4, true, 0},   {0x60, false, -4}};
  for (const auto &c : cases) {
    fuzzhost::Selection s = fuzzhost::select(c.b);
    EXPECT_EQ(s.isup, c.isup) << (int)c.b;
    EXPECT_EQ(s.variant, c.variant) << (int)c.b;
  }
}

TEST(FuzzHostChecks, RegionReadSeesAMessageKept) {
  ASSERT_EQ(zep_decoder_lib_init(host_callbacks()), 0);
  uint32_t before = 0, held = 0, after = 0;
  ASSERT_TRUE(fuzzhost::region0Free(&before));
  MsgBuf *m = nullptr;
  ASSERT_EQ(SGetMsg(0, 0, &m), 0);
  ASSERT_TRUE(fuzzhost::region0Free(&held));
  EXPECT_LT(held, before);
  EXPECT_EQ(SPutMsg(m), 0);
  ASSERT_TRUE(fuzzhost::region0Free(&after));
  EXPECT_EQ(after, before);
  zep_decoder_lib_deinit();
}

int formatted(char *buf, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = fuzzhost::formatLine(buf, size, format, ap);
  va_end(ap);
  return n;
}

TEST(FuzzHostChecks, LogLineStaysInItsBuffer) {
  char buf[24];
  memset(buf, 'x', sizeof buf);
  const std::string longText(100, 'y');
  // The result is the untruncated length: 100 for the text, 2 for the brackets, 3 for the blank
  // and 42. With size 16, 15 characters and the terminator are stored.
  EXPECT_EQ(formatted(buf, 16, "[%s] %d", longText.c_str(), 42), 100 + 2 + 3);
  EXPECT_EQ(strlen(buf), 15u);
  EXPECT_EQ(buf[16], 'x') << "nothing past the size given";
}

}  // namespace
