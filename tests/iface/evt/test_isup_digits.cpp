// The ISUP extraction's digit text, linked white box: half-octets low
// first as upper-case hexadecimal, the filler dropped for an odd count, and
// never more characters than the field holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zep_iface.h"

namespace {

struct Row {
  std::vector<U8> octs;
  U8 oddPres, odd;
  U32 size;
  const char *text;
};

const Row kRows[] = {
    {{0x21, 0x43, 0x05}, 1, 1, 36, "12345"},
    {{0x21, 0x43, 0x05}, 1, 0, 36, "123450"},
    {{0x21, 0x43, 0x05}, 0, 1, 36, "123450"},   /* indicator absent: nothing dropped */
    {{0x21, 0x03}, 1, 1, 36, "123"},
    {{0xfa, 0xcb, 0xed}, 1, 0, 36, "AFBCDE"},
    {{}, 1, 1, 36, ""},
    /* cut to the field: whole octets, then a low half that still fits */
    {{0x21, 0x43, 0x05}, 1, 0, 7, "123450"},
    {{0x21, 0x43, 0x05}, 1, 0, 6, "12345"},
    {{0x21, 0x43, 0x05}, 1, 1, 6, "12345"},     /* the last written is no filler */
    {{0x21, 0x43, 0x05}, 1, 0, 5, "1234"},
    {{0x21, 0x43, 0x05}, 1, 0, 2, "1"},
    {{0x21, 0x43, 0x05}, 1, 0, 1, ""},
};

TEST(IsupDigits, TextOfTheDigitsSlot) {
  for (const Row &r : kRows) {
    SCOPED_TRACE(testing::Message() << "size " << r.size << ", expected \"" << r.text << "\"");
    tknStr d;
    memset(&d, 0, sizeof d);
    d.pres = 1;
    d.len = (U8)r.octs.size();
    if (!r.octs.empty()) memcpy(d.val, r.octs.data(), r.octs.size());
    tknVal8 odd = {r.oddPres, r.odd, {0, 0}};
    char text[40];
    memset(text, '#', sizeof text);
    EXPECT_EQ(copy_tknstr_digits(d, text, r.size, odd), 0);
    EXPECT_STREQ(text, r.text);
    EXPECT_EQ(text[r.size], '#') << "written past the field";
  }
}

TEST(IsupDigits, NothingForAnAbsentSlotOrAnEmptyField) {
  tknStr d;
  memset(&d, 0, sizeof d);
  d.len = 2;
  d.val[0] = 0x21;
  tknVal8 odd = {0, 0, {0, 0}};
  char text[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(copy_tknstr_digits(d, text, sizeof text, odd), 1);
  EXPECT_EQ(text[0], '#');
  d.pres = 1;
  EXPECT_EQ(copy_tknstr_digits(d, text, 0, odd), 0);
  EXPECT_EQ(text[0], '#');
}

} // namespace
