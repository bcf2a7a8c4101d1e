// The decoder interface as a host sees it: only the exported functions of
// the shared library, with the log lines read back from the C host's two
// callbacks and compared exactly, in order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host.h"
#include "support/capture_stdout.h"

namespace {

using Lines = std::vector<std::pair<int, std::string>>;

// Copies the host's lines out, so the result outlives the next host_clear. Lines from the text
// callback carry HOST_TEXT as their level, which keeps the order between the two callbacks visible
// in one list.
Lines logged() {
  Lines out;
  for (int i = 0; i < host_count(); i++) out.emplace_back(host_get(i)->level, host_get(i)->text);
  return out;
}

// Turns pairs of hex digits into octets. Blanks may stand between pairs but not inside one, and a
// lone digit at the end is dropped.
std::vector<uint8_t> hex(const char *s) {
  std::vector<uint8_t> v;
  for (; s[0] && s[1]; s += 2) {
    while (*s == ' ') s++;
    // Skipping blanks may have reached the end of the string, which the loop condition tested
    // before the skip; without this check the step of two would run past the terminator.
    if (!s[0] || !s[1]) break;
    char pair[3] = {s[0], s[1], 0};
    v.push_back((uint8_t)strtol(pair, nullptr, 16));
  }
  return v;
}

// The bound matters because a digit field filled to its last octet has no terminator.
std::string field(const char *f, size_t n) { return std::string(f, strnlen(f, n)); }

// Q.931 messages, variant 0 unless a case says otherwise.
const char kSetupChan5[] = "08010105" "04038090a2" "1803a98385" "6c04218331 32" "7004a1333435";
// The channel element has the single octet 0x82 and no channel octets; its low two bits give the
// selection 2.
const char kSetupInfoSel2[] = "08010105" "04038090a2" "180182" "7004a1333435";
const char kSetupNoChan[] = "08010105" "04038090a2" "7004a1333435";
const char kConnect81[] = "08018107";
// A two-octet call reference, 0x8005. The top bit is not part of the value, so 5 is expected.
const char kConnect8005[] = "0802800507";
// The call reference has length 0, so the message type follows at once.
const char kConnectDummy[] = "080007";
const char kInfo12[] = "0801017b" "700380 3132";
const char kUnknownType[] = "0801016f";
const char kProgressChan7[] = "08010103" "1803a98387" "1e028288";

// Every message head region 0 can still give, held while it lives. The
// services' report of the refusal that ends the taking is swallowed.
struct HeadHog {
  std::vector<MsgBuf *> held;
  HeadHog() {
    // Lives for the constructor only, so output printed after the taking is not swallowed.
    CaptureStdout quiet;
    // m is set back to null before each request, and the head of a successful one is stored before
    // the next. The loop ends at the first refusal.
    for (MsgBuf *m = nullptr; SGetMsg(0, 0, &m) == 0; m = nullptr) held.push_back(m);
  }
  ~HeadHog() {
    for (MsgBuf *m : held) SPutMsg(m);
  }
};

// A decode while no message head can be had: 0, the services' report and
// the decoder's log line, and the host's record as it was.
template <class Out>
void expectNoMessage(Out *out, const std::function<int()> &decode) {
  // Takes the heads before anything else and gives them back when this function returns, so the
  // caller can decode normally afterwards.
  HeadHog hog;
  // With nothing held, the refusal below would say nothing about exhaustion: the region could not
  // give a head to begin with.
  ASSERT_FALSE(hog.held.empty());
  host_clear();
  // A pattern other than zero, so that a decode which merely clears the record is noticed as well.
  memset(out, 0xA5, sizeof *out);
  const Out before = *out;
  // Started after the heads are taken, so the text searched below comes from the decode and not
  // from the refusal that ended the taking.
  CaptureStdout services;
  EXPECT_EQ(decode(), 0);
  EXPECT_NE(services.text().find("SGetMsg:Failed in SAlloc"), std::string::npos) << services.text();
  EXPECT_EQ(logged(), (Lines{{5, "mbuf allocation failed \n"}}));
  EXPECT_EQ(memcmp(&before, out, sizeof *out), 0);
}

// Brings up the library and one control block of interface type 0 for each test. Tests either call
// decode(), which starts from a cleared record and log, or call q931_decode directly when they
// need other contents in the record beforehand.
class Q931 : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(zep_decoder_lib_init(host_callbacks()), 0);
    cb = zep_q931_decoder_getcb();
    ASSERT_NE(cb, nullptr);
    ASSERT_EQ(q931_decoder_init(0, cb), 0);
    // Drops the lines logged by the two initialisations, so that a test can compare the whole log
    // with its own lines.
    host_clear();
  }
  void TearDown() override {
    zep_q931_decoder_freecb(cb);
    zep_decoder_lib_deinit();
  }
  // Returns what q931_decode returns: the message type, or 0 when nothing was decoded. The log is
  // cleared here too, so after several calls in one test logged() shows the last decode alone.
  int decode(const char *msg, int variant = 0) {
    std::vector<uint8_t> o = hex(msg);
    memset(&out, 0, sizeof out);
    host_clear();
    return q931_decode(variant, o.data(), (int)o.size(), cb, &out);
  }
  InDCb *cb = nullptr;
  q931_decoded_fields out;
};

// RTLD_DEFAULT looks through the global symbols of the running process, so an internal name is
// found, and the test fails, as soon as a loaded object exports it.
TEST(Lib, ExportsTheInterfaceAndNothingOfItsInternals) {
  const char *exported[] = {
      "zep_decoder_lib_init", "zep_decoder_lib_deinit", "zep_isup_decoder_lib_init",
      "zep_isup_decoder_lib_deinit", "zep_q931_decoder_getcb", "zep_q931_decoder_freecb",
      "q931_decoder_init", "q931_decode", "zep_isup_decoder_getcb", "zep_isup_decoder_freecb",
      "isup_decoder_init", "isup_decode", "SGetMsg", "SPutMsg", "SGetSBuf", "SPutSBuf",
      "SFndProcId", "SSetProcId", "SGetEntInst", "SSetEntInst", "SRegInfoShow", "SGetDateTime"};
  for (const char *name : exported) EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
  const char *internal[] = {"SInit", "SAddPstMsgMult", "SReportErr", "mfDecodeBody",
                            "siMfDecodeBody", "hex_dump_octets", "copy_tknstr_digits",
                            "SAppInit", "CreateMutexA", "decode_lock"};
  for (const char *name : internal) EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

TEST(Lib, StartAndShutDownLines) {
  EXPECT_EQ(zep_decoder_lib_init(host_callbacks()), 0);
  EXPECT_EQ(logged(), (Lines{{3, "Successfully initialized decoder library \n"}}));
  host_clear();
  EXPECT_EQ(zep_decoder_lib_deinit(), 0);
  EXPECT_EQ(logged(), (Lines{{3, "Successfully shut-down zep_decoder library \n"}}));
  host_clear();
  // A second start without a record keeps the first callbacks.
  EXPECT_EQ(zep_isup_decoder_lib_init(nullptr), 0);
  EXPECT_EQ(logged(), (Lines{{3, "Successfully initialized decoder library \n"}}));
  host_clear();
  // The start line is the same for both libraries, but the shut-down line names the one that was
  // stopped. It still reaches the host although this start passed no callbacks.
  EXPECT_EQ(zep_isup_decoder_lib_deinit(), 0);
  EXPECT_EQ(logged(), (Lines{{3, "Successfully shut-down zep_isup_decoder library \n"}}));
}

// Only the ISUP start has run, so q931_decode can neither take nor release its mutex. It reports
// both failures and decodes all the same: the type is 7 and the call reference 1.
TEST(Lib, IsupStartLeavesQ931Unlocked) {
  ASSERT_EQ(zep_isup_decoder_lib_init(host_callbacks()), 0);
  InDCb *cb = zep_q931_decoder_getcb();
  ASSERT_EQ(q931_decoder_init(1, cb), 0);
  host_clear();
  q931_decoded_fields out;
  memset(&out, 0, sizeof out);
  std::vector<uint8_t> o = hex(kConnect81);
  EXPECT_EQ(q931_decode(0, o.data(), (int)o.size(), cb, &out), 7);
  // Each failure gives two lines, one through each callback. The numbers after the function name
  // are compared as plain text, so a change of them in the decoder has to be repeated here.
  EXPECT_EQ(logged(), (Lines{{6, "\nCritical error (q931_decode:289)\n"},
                             {HOST_TEXT, "Failed to get mutex\n"},
                             {6, "\nCritical error (q931_decode:338)\n"},
                             {HOST_TEXT, "Failed to release mutex\n"}}));
  EXPECT_EQ(out.call_ref, 1u);
  zep_q931_decoder_freecb(cb);
  zep_isup_decoder_lib_deinit();
}

// If the earlier Lib tests ran in the same process, the library has been started and shut down by
// now, and the refusals then hold for a stopped library too.
TEST(Lib, ServicesRefuseCallsBeforeAStart) {
  MsgBuf *m = nullptr;
  EXPECT_NE(SGetMsg(0, 0, &m), 0);
  uint8_t *buf = nullptr;
  EXPECT_NE(SGetSBuf(0, 0, &buf, 64), 0);
  uint32_t avail = 0;
  EXPECT_NE(SRegInfoShow(0, &avail), 0);
}

TEST_F(Q931, InitRefusesAnInterfaceTypeOtherThan0And1) {
  EXPECT_EQ(q931_decoder_init(2, cb), 1);
  EXPECT_EQ(logged(), (Lines{{5, "q931_decoder_init failed with invalid interface type value[2]\n"}}));
}

// The last octet of the channel element, 0x85, gives 5 without its top bit. The called number has
// one octet (a1) before its digits 33 34 35, the calling number two (21 83) before 31 32.
TEST_F(Q931, SetupChannelDigitsAndCallReference) {
  EXPECT_EQ(decode(kSetupChan5), 5);
  EXPECT_EQ(out.channel, 5u);
  EXPECT_EQ(out.call_ref, 1u);
  EXPECT_EQ(field(out.called_digits, sizeof out.called_digits), "345");
  EXPECT_EQ(field(out.calling_digits, sizeof out.calling_digits), "12");
  EXPECT_EQ(logged(), Lines{});
}

// The fallback is not silent: taking the channel from the selection logs a line at level 6, while
// a channel read from the channel octets logs nothing.
TEST_F(Q931, SetupChannelFromInformationChannelSelection) {
  EXPECT_EQ(decode(kSetupInfoSel2), 5);
  EXPECT_EQ(out.channel, 2u);
  EXPECT_EQ(logged(), (Lines{{6, " GOT channel from infochannel i.e. 2 \n"}}));
}

// The missing channel does not fail the decode. The type is still 5, and the log line shows 0 for
// both the channel and its length.
TEST_F(Q931, SetupWithoutChannelIdentification) {
  EXPECT_EQ(decode(kSetupNoChan), 5);
  EXPECT_EQ(out.channel, 0u);
  EXPECT_EQ(logged(), (Lines{{5, "Incorrect channel ID[0] decoded of length[0]\n"}}));
}

// A one-octet reference 0x81 gives 1 and a two-octet 0x8005 gives 5, both without the top bit. An
// empty reference would be 0, so it is replaced by 51 and reported.
TEST_F(Q931, CallReferenceRule) {
  struct Case {
    const char *msg;
    uint32_t callRef;
    bool notice;
  } cases[] = {{kConnect81, 1, false}, {kConnect8005, 5, false}, {kConnectDummy, 51, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(decode(c.msg), 7);
    EXPECT_EQ(out.call_ref, c.callRef);
    Lines want;
    if (c.notice) want.push_back({6, "Call Reference can not be zero thus setting it to default value \n"});
    EXPECT_EQ(logged(), want);
  }
}

TEST_F(Q931, InformationDigits) {
  EXPECT_EQ(decode(kInfo12), 0x7B);
  EXPECT_EQ(field(out.called_digits, sizeof out.called_digits), "12");
  EXPECT_EQ(out.channel, 0u);
  EXPECT_EQ(field(out.calling_digits, sizeof out.calling_digits), "");
  EXPECT_EQ(out.call_ref, 1u);
}

TEST_F(Q931, ProgressChannelInVariant0) {
  EXPECT_EQ(decode(kProgressChan7), 3);
  EXPECT_EQ(out.channel, 7u);
}

// The channel rules: rule B (ALERTING, CALL PROCEEDING, SETUP ACKNOWLEDGE,
// PROGRESS) takes a one-octet channel string and leaves the channel alone
// otherwise; rule A (SETUP) falls back on the information channel selection
// and reports a channel that stays 0. Rule B cases start from channel 99, so
// that "left alone" shows; SETUP cases from the host's cleared 0.
TEST_F(Q931, ChannelRules) {
  const uint32_t kLeft = 99;
  // In the SETUP rows the channel is settled in two steps. With 1804a9830586 the two octets 05 86
  // are not taken, and the low bits of 0xa9 select 1. With 0xa8 the selection is 0, so the second
  // line follows, showing the first channel octet, 5, and the length, 2.
  const struct {
    const char *what;
    const char *msg;
    int variant;
    int type;
    uint32_t start, channel;
    Lines lines;
  } cases[] = {
      {"ALERTING, channel 5", "08010101" "1803a98385", 0, 1, kLeft, 5, {}},
      {"ALERTING, two channel octets", "08010101" "1804a9830586", 0, 1, kLeft, kLeft, {}},
      {"ALERTING, no channel identification", "08010101", 0, 1, kLeft, kLeft, {}},
      {"CALL PROCEEDING, channel 5", "08010102" "1803a98385", 0, 2, kLeft, 5, {}},
      {"CALL PROCEEDING, two channel octets", "08010102" "1804a9830586", 0, 2, kLeft, kLeft, {}},
      {"CALL PROCEEDING, no channel identification", "08010102", 0, 2, kLeft, kLeft, {}},
      {"CALL PROCEEDING, basic rate B1 alone", "08010102" "180181", 0, 2, kLeft, kLeft, {}},
      // A basic-rate element has no channel octets: the further octets are
      // read as them, and their first (0x83, the run's last) gives 3.
      {"CALL PROCEEDING, basic rate then further octets", "08010102" "1803818385", 0, 2, kLeft, 3, {}},
      {"SETUP ACKNOWLEDGE, channel 5", "0801010d" "1803a98385", 0, 13, kLeft, 5, {}},
      {"SETUP ACKNOWLEDGE, two channel octets", "0801010d" "1804a9830586", 0, 13, kLeft, kLeft, {}},
      {"SETUP ACKNOWLEDGE, no channel identification", "0801010d", 0, 13, kLeft, kLeft, {}},
      {"PROGRESS, channel 7", "08010103" "1803a98387" "1e028288", 0, 3, kLeft, 7, {}},
      {"PROGRESS, two channel octets", "08010103" "1804a9830587" "1e028288", 0, 3, kLeft, kLeft, {}},
      {"PROGRESS, no channel identification", "08010103" "1e028288", 0, 3, kLeft, kLeft, {}},
      {"PROGRESS, variant 3 reads the channel", "08010103" "1803a98387" "1e028288", 3, 3, kLeft, 7, {}},
      {"PROGRESS, variant 1 has no channel identification", "08010103" "1803a98387" "1e028288", 1, 3,
       kLeft, kLeft, {}},
      {"SETUP, two channel octets: the selection B1", "08010105" "04038090a2" "1804a9830586" "7004a1333435",
       0, 5, 0, 1, {{6, " GOT channel from infochannel i.e. 1 \n"}}},
      {"SETUP, two channel octets, selection none", "08010105" "04038090a2" "1804a8830586" "7004a1333435",
       0, 5, 0, 0,
       {{6, " GOT channel from infochannel i.e. 0 \n"}, {5, "Incorrect channel ID[5] decoded of length[2]\n"}}},
      {"SETUP, basic rate, selection none", "08010105" "04038090a2" "180180" "7004a1333435", 0, 5, 0, 0,
       {{6, " GOT channel from infochannel i.e. 0 \n"}, {5, "Incorrect channel ID[0] decoded of length[0]\n"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> o = hex(c.msg);
    memset(&out, 0, sizeof out);
    // Set after the memset and before a direct call; the fixture's decode() would clear it again.
    out.channel = c.start;
    host_clear();
    EXPECT_EQ(q931_decode(c.variant, o.data(), (int)o.size(), cb, &out), c.type);
    EXPECT_EQ(out.channel, c.channel);
    // The rows of rule B have no lines, so this also checks that a channel left alone is not
    // reported.
    EXPECT_EQ(logged(), c.lines);
  }
}

TEST_F(Q931, LongCalledNumberFillsItsFieldUnterminated) {
  // 30 called digits: the first 25 fill the field, calling follows as usual.
  std::string msg = std::string("08010105") + "1803a98385" + "6c04218331 32" + "701f a1";
  // Adds the octets 0x30 to 0x39 in turn. The 1f in the number's header is 31: one octet before
  // the digits and the 30 digits.
  for (int i = 0; i < 30; i++) msg += "3" + std::to_string(i % 10);
  EXPECT_EQ(decode(msg.c_str()), 5);
  // Built with a fixed count, since a search for a terminator would leave the field.
  EXPECT_EQ(std::string(out.called_digits, 25), "0123456789012345678901234");
  EXPECT_EQ(field(out.calling_digits, sizeof out.calling_digits), "12");
}

// The digits rule over both fields: every count up to the string's 32
// octets, below, at and above the field sizes and the eight-octet steps,
// with and without a zero digit. The count's first octets up to a zero
// are copied, the rest of the count zero-filled, nothing past it written.
TEST_F(Q931, DigitsRule) {
  const int kNoZero = -1;
  const size_t kCalled = sizeof out.called_digits, kCalling = sizeof out.calling_digits;
  // Digits count up by position, so a shifted or repeated copy shows. A zeroAt at or beyond count
  // puts no zero in, which makes that case equal to kNoZero.
  auto digits = [](size_t count, int zeroAt) {
    std::string d;
    for (size_t i = 0; i < count; i++) d += (int)i == zeroAt ? '\0' : (char)('0' + i % 10);
    return d;
  };
  auto hexOf = [](const std::string &d) {
    std::string h;
    for (unsigned char c : d) h += "0123456789abcdef"[c >> 4], h += "0123456789abcdef"[c & 15];
    return h;
  };
  // The field as the rule leaves it over a background of 0x7e.
  auto wantField = [](const std::string &d, size_t size) {
    std::string f(size, '\x7e');
    const size_t n = std::min(d.size(), size);
    // Latches at the first zero: from there to the end of the count the field is zero, whatever
    // digits follow. With 5 digits and the zero at 3, the source 0 1 2 \0 4 leaves "012", two
    // zeros, and 0x7e from the sixth octet on.
    bool zero = false;
    for (size_t i = 0; i < n; i++) {
      zero = zero || d[i] == 0;
      f[i] = zero ? '\0' : d[i];
    }
    return f;
  };
  for (size_t count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 24, 25, 26, 29, 31, 32})
    for (int zeroAt : {kNoZero, 0, 1, 3, 5, 7, 8, 12, 24, 27})
      for (bool called : {true, false}) {
        SCOPED_TRACE(testing::Message() << count << " digits, zero at " << zeroAt
                                        << (called ? ", called" : ", calling"));
        // The field not under test gets "12" in every round, so a copy that spills from one field
        // into the other is noticed.
        const std::string d = digits(count, zeroAt), other = "12";
        const std::string &cd = called ? d : other, &cg = called ? other : d;
        char len1[3], len2[3];
        // The length octet covers the octets ahead of the digits: two for the calling number, one
        // for the called. With 32 digits these are 0x22 and 0x21, so two hex characters and the
        // terminator fit the arrays.
        snprintf(len1, sizeof len1, "%02x", (unsigned)(cg.size() + 2));
        snprintf(len2, sizeof len2, "%02x", (unsigned)(cd.size() + 1));
        const std::string msg = std::string("08010105") + "04038090a2" + "1803a98385" + "6c" + len1 +
                                "2183" + hexOf(cg) + "70" + len2 + "a1" + hexOf(cd);
        std::vector<uint8_t> o = hex(msg.c_str());
        // Replaces the clearing in decode(): over a zeroed record, octets left untouched could not
        // be told from octets filled with zero.
        memset(&out, 0x7e, sizeof out);
        ASSERT_EQ(q931_decode(0, o.data(), (int)o.size(), cb, &out), 5);
        EXPECT_EQ(std::string(out.called_digits, kCalled), wantField(cd, kCalled));
        EXPECT_EQ(std::string(out.calling_digits, kCalling), wantField(cg, kCalling));
      }
}

TEST_F(Q931, RefusedArguments) {
  std::vector<uint8_t> o = hex(kConnect81);
  EXPECT_EQ(q931_decode(0, o.data(), (int)o.size(), nullptr, &out), 0);
  EXPECT_EQ(logged(), (Lines{{3, "Invalid InDCb\n"}}));
  host_clear();
  EXPECT_EQ(q931_decode(0, o.data(), (int)o.size(), cb, nullptr), 0);
  EXPECT_EQ(logged(), (Lines{{5, "Invalid interface pointer \n"}}));
  // 32768 is one more than a signed 16-bit length can hold. 65536 + 4 would become 4, the true
  // size of this message, if it were cut to 16 bits, and would then decode. The buffer holds four
  // octets, so the refusal has to come before they are read to the given length.
  for (int len : {0, -1, 32768, 65536 + 4}) {
    SCOPED_TRACE(len);
    host_clear();
    memset(&out, 0xA5, sizeof out);
    q931_decoded_fields before = out;
    EXPECT_EQ(q931_decode(0, o.data(), len, cb, &out), 0);
    EXPECT_EQ(logged(), (Lines{{5, "SAddPstMsgMult failed \n"}}));
    EXPECT_EQ(memcmp(&before, &out, sizeof out), 0);
  }
  // 22 is the lowest number refused here, while the ISUP test uses 23 for the same purpose; the
  // two decoders have different limits.
  for (int variant : {-1, 22, 1000}) {
    SCOPED_TRACE(variant);
    host_clear();
    EXPECT_EQ(q931_decode(variant, o.data(), (int)o.size(), cb, &out), 0);
    EXPECT_EQ(logged(), (Lines{{5, "q931_decode: invalid protocol variant[" + std::to_string(variant) + "]\n"}}));
  }
}

TEST_F(Q931, MessageThatCannotBeMadeIsLoggedAndDecodesNothing) {
  std::vector<uint8_t> o = hex(kConnect81);
  // Calls q931_decode directly, because decode() would clear the record after expectNoMessage has
  // filled it with its pattern.
  expectNoMessage(&out, [&] { return q931_decode(0, o.data(), (int)o.size(), cb, &out); });
  // With the heads back the same octets decode.
  EXPECT_EQ(decode(kConnect81), 7);
}

TEST_F(Q931, UnknownMessageTypePrintsTheRecordedError) {
  EXPECT_EQ(decode(kUnknownType), 0);
  Lines got = logged();
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0], (std::pair<int, std::string>{5, "Decode PDU Hdr failed..ret[2]\n"}));
  // errCnt, msgType, octIdx, then entry 0 with cause 0x61 and the type as
  // its diagnostic (eight lines), then the clean entry 1 (three lines).
  std::string all;
  for (auto &l : got) all += l.second;
  ASSERT_EQ(got.size(), 1u + 3 + 8 + 3) << all;
  for (size_t i = 1; i < got.size(); i++) EXPECT_EQ(got[i].first, 5);
  EXPECT_EQ(got[1].second, "\nq931_decoder_prnt_error: errCnt  0x01,   mandCnt:  0x00\n\n");
  EXPECT_EQ(got[6].second, "q931_decoder_prnt_error: mfCauseDgn.eh.pres:       0x01\n\n");
  EXPECT_EQ(got[7].second, "q931_decoder_prnt_error: mfCauseDgn.causeVal.pres: 0x01\n\n");
  EXPECT_EQ(got[8].second, "q931_decoder_prnt_error: mfCauseDgn.causeVal.val:  0x61\n\n");
  EXPECT_EQ(got[9].second, " q931_decoder_prnt_error: mfCauseDgn.dgnVal.pres:   0x01\n\n");
  EXPECT_EQ(got[10].second, "q931_decoder_prnt_error: mfCauseDgn.dgnVal.len:    0x01\n\n");
  EXPECT_EQ(got[11].second, "q931_decoder_prnt_error: mfCauseDgn.dgnVal.val[0]: 0x6f\n\n");
  EXPECT_EQ(got[14].second, "q931_decoder_prnt_error: mfCauseDgn.eh.pres:       0x00\n\n");
}

// Each thread keeps the log lines of its own decode.
thread_local std::string tLog;

// Appends "level:text|" to the calling thread's own string. The C host would not do here: it mixes
// the lines of all threads in one list and stops keeping them after HOST_MAX_LINES.
void threadLog(int level, const char *format, ...) {
  char buf[HOST_LINE_LEN];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  tLog += std::to_string(level) + ":" + buf + "|";
}

void threadText(const char *text) { tLog += std::string("text:") + text + "|"; }

// 8 threads, each with its own control block, decode a mix of messages
// (decoded, refused by the header or the body, without a message type,
// with each channel notice) and give what one thread gives: the type, the
// record and the log lines, decode by decode.
TEST(Q931Threads, ConcurrentDecodesAgreeWithSingleThreaded) {
  // Stays in scope until the library is shut down at the end of the test.
  decoder_log_callbacks perThread = {threadLog, threadText};
  ASSERT_EQ(zep_decoder_lib_init(&perThread), 0);
  // Entries 7 and 8 are looked up by position further down, so new messages belong at the end.
  const char *msgs[] = {kSetupChan5,   kSetupInfoSel2, kSetupNoChan,  kConnect8005,     kConnectDummy,
                        kInfo12,       kProgressChan7, kUnknownType,  "08010101903a4d", "080101",
                        "0801010d1803a98385"};
  struct Result {
    int type;
    q931_decoded_fields f;
    std::string log;
  };
  auto decodeOne = [](InDCb *cb, const char *msg) {
    std::vector<uint8_t> o = hex(msg);
    Result r;
    // Clears padding as well as members, which the memcmp between two results relies on.
    memset(&r.f, 0, sizeof r.f);
    tLog.clear();
    r.type = q931_decode(0, o.data(), (int)o.size(), cb, &r.f);
    r.log = tLog;
    return r;
  };
  // The reference results come from one block on this thread, before another thread exists. They
  // are only read afterwards, so the threads share them without a lock.
  InDCb *one = zep_q931_decoder_getcb();
  ASSERT_EQ(q931_decoder_init(0, one), 0);
  std::vector<Result> want;
  for (const char *m : msgs) want.push_back(decodeOne(one, m));
  zep_q931_decoder_freecb(one);
  // Makes sure the reference run really contains a refused header and, in the next entry, a
  // refused body; otherwise the threads could agree without having taken those paths.
  EXPECT_NE(want[7].log.find("Decode PDU Hdr failed"), std::string::npos);
  EXPECT_NE(want[8].log.find("Decoding failed with ret"), std::string::npos);

  const size_t n = sizeof msgs / sizeof msgs[0];
  // Initialised before the threads start: an init sets the codec's
  // process-wide state and must not overlap a decode.
  std::vector<InDCb *> cbs(8);
  for (InDCb *&cb : cbs) {
    cb = zep_q931_decoder_getcb();
    ASSERT_EQ(q931_decoder_init(0, cb), 0);
  }
  std::vector<std::thread> threads;
  // One counter for each thread, written by that thread alone. Distinct elements of a vector of
  // int may be written at the same time, which would not hold for a vector of bool.
  std::vector<int> bad(8, 0), badLog(8, 0);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; i++) {
        // Each thread starts at another message, so different messages tend to be decoded side by
        // side. Thread 3 begins with entry 3 and, with 11 messages, comes to entry 0 at i = 8.
        size_t k = (size_t)(t + i) % n;
        Result r = decodeOne(cbs[t], msgs[k]);
        if (r.type != want[k].type || memcmp(&r.f, &want[k].f, sizeof r.f) != 0) bad[t]++;
        if (r.log != want[k].log) badLog[t]++;
      }
    });
  }
  // The joins come before the blocks are freed and the counters read, as the threads use both.
  for (auto &th : threads) th.join();
  for (InDCb *cb : cbs) zep_q931_decoder_freecb(cb);
  for (int t = 0; t < 8; t++) {
    EXPECT_EQ(bad[t], 0) << "thread " << t;
    EXPECT_EQ(badLog[t], 0) << "thread " << t;
  }
  zep_decoder_lib_deinit();
}

// ISUP: CIC 0x1234, then the message.
const char kIam[] = "3412" "01" "00" "6001" "0a" "00" "0207" "05831021 4305" "0a04031321 43" "00";
// The second pointer is 00, so no optional part follows. In the message with both numbers it is
// 07, which counted from itself leads to the 0a that opens the calling number.
const char kIamNoCalling[] = "3412" "01" "00" "6001" "0a" "00" "0200" "05831021 4305";
// The first octet of the number is 03 instead of 83: without the top bit the count is even, and
// the high half of the last octet is a digit too.
const char kIamEven[] = "3412" "01" "00" "6001" "0a" "00" "0200" "040310210f";
// The number is two octets long, with the odd bit set but no digit octets after them, so there is
// no last digit to drop.
const char kIamEmptyOdd[] = "3412" "01" "00" "6001" "0a" "00" "0200" "028310";
const char kAcm[] = "3412" "06" "1614" "00";

// The same arrangement as the Q.931 fixture, but through the ISUP start and shut-down calls and
// without an interface type.
class Isup : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(zep_isup_decoder_lib_init(host_callbacks()), 0);
    cb = zep_isup_decoder_getcb();
    ASSERT_NE(cb, nullptr);
    ASSERT_EQ(isup_decoder_init(cb), 0);
    host_clear();
  }
  void TearDown() override {
    zep_isup_decoder_freecb(cb);
    zep_isup_decoder_lib_deinit();
  }
  int decode(const char *msg, int variant = 0) {
    std::vector<uint8_t> o = hex(msg);
    memset(&out, 0, sizeof out);
    host_clear();
    return isup_decode(variant, o.data(), (int)o.size(), cb, &out);
  }
  isup_decoder_cb *cb = nullptr;
  isup_decoded_fields out;
};

// The number's octets 83 10 give odd, nature 3 and plan 1; from 21 43 05 the final high half is
// dropped, leaving 12345. In the calling number, 0x13 holds three values: plan 1, presentation 0
// and screening 3.
TEST_F(Isup, IamWithBothNumbers) {
  EXPECT_EQ(decode(kIam), 1);
  EXPECT_EQ(out.msg_type, 1u);
  EXPECT_EQ(out.cic, 0x1234u);
  EXPECT_STREQ(out.called_digits, "12345");
  EXPECT_EQ(out.called_nai, 3u);
  EXPECT_EQ(out.called_npi, 1u);
  EXPECT_EQ(out.called_inn, 0u);
  EXPECT_STREQ(out.calling_digits, "1234");
  EXPECT_EQ(out.calling_nai, 3u);
  EXPECT_EQ(out.calling_npi, 1u);
  EXPECT_EQ(out.calling_pres, 0u);
  EXPECT_EQ(out.calling_screen, 3u);
  EXPECT_EQ(out.calling_ni, 0u);
  EXPECT_EQ(logged(), Lines{});
}

TEST_F(Isup, IamDigitConversion) {
  EXPECT_EQ(decode(kIamEven), 1);
  // Octets 21 0f are read low half first: 1, 2, F, 0. A digit above 9 is kept as an upper-case
  // letter.
  EXPECT_STREQ(out.called_digits, "12F0");
  EXPECT_EQ(decode(kIamEmptyOdd), 1);
  EXPECT_STREQ(out.called_digits, "");
}

TEST_F(Isup, IamWithoutCallingNumber) {
  EXPECT_EQ(decode(kIamNoCalling), 1);
  EXPECT_STREQ(out.called_digits, "12345");
  EXPECT_STREQ(out.calling_digits, "");
  // A missing calling number is a notice at level 1, not a failure: the decode still returns the
  // message type.
  EXPECT_EQ(logged(), (Lines{{1, "No Calling Number Information present in IAM!\n"}}));
}

// The octets are the ones that give "1234" in variant 0. Here the decode succeeds without them and
// logs the same notice as for a message that has no calling number.
TEST_F(Isup, Variant9NeverYieldsTheCallingNumber) {
  EXPECT_EQ(decode(kIam, 9), 1);
  EXPECT_STREQ(out.called_digits, "12345");
  EXPECT_STREQ(out.calling_digits, "");
  EXPECT_EQ(logged(), (Lines{{1, "No Calling Number Information present in IAM!\n"}}));
}

TEST_F(Isup, AddressCompleteSetsOnlyTypeAndCic) {
  EXPECT_EQ(decode(kAcm), 6);
  isup_decoded_fields want;
  memset(&want, 0, sizeof want);
  want.msg_type = 6;
  want.cic = 0x1234;
  // Compares the whole record, so a member written without need is caught. Both records are
  // cleared by memset first, which makes their padding agree.
  EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
}

TEST_F(Isup, RefusedArguments) {
  // One octet is too short for the two-octet CIC, and the call fails there before a message is
  // made.
  EXPECT_EQ(decode("34"), 0);
  EXPECT_EQ(logged(), (Lines{{5, "Error in extracting CIC value from the message!\n"}}));
  std::vector<uint8_t> o = hex(kAcm);
  // 65536 + 6 would become 6, the true size of this message, if the length were cut to 16 bits.
  for (int len : {32768, 65536 + 6}) {
    host_clear();
    EXPECT_EQ(isup_decode(0, o.data(), len, cb, &out), 0);
    EXPECT_EQ(logged(), (Lines{{5, "SAddPstMsgMult failed \n"}}));
  }
  for (int variant : {-1, 23}) {
    host_clear();
    EXPECT_EQ(isup_decode(variant, o.data(), (int)o.size(), cb, &out), 0);
    EXPECT_EQ(logged(), (Lines{{5, "isup_decode: invalid protocol variant[" + std::to_string(variant) + "]\n"}}));
  }
  host_clear();
  EXPECT_EQ(isup_decode(0, o.data(), (int)o.size(), nullptr, &out), 0);
  EXPECT_EQ(isup_decode(0, o.data(), (int)o.size(), cb, nullptr), 0);
  // Unlike q931_decode, a null control block or a null record is refused here without a log line.
  EXPECT_EQ(logged(), Lines{});
}

TEST_F(Isup, MessageThatCannotBeMadeIsLoggedAndDecodesNothing) {
  std::vector<uint8_t> o = hex(kAcm);
  expectNoMessage(&out, [&] { return isup_decode(0, o.data(), (int)o.size(), cb, &out); });
  EXPECT_EQ(decode(kAcm), 6);
}

// For a refused header the recorded errors are printed first and the failure line comes last, the
// reverse of the Q.931 decoder's order.
TEST_F(Isup, FailedHeaderPrintsBeforeItsLine) {
  EXPECT_EQ(decode("3412ea"), 0);
  Lines got = logged();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.front().second, "\nisup_decoder_prnt_error: errCnt  0x01,   mandCnt:  0x00\n\n");
  EXPECT_EQ(got.back(), (std::pair<int, std::string>{5, "Decode PDU failed..\n"}));
}

TEST_F(Isup, FailedBodyLogsItsLineFirst) {
  // An IAM cut short after its fixed part.
  EXPECT_EQ(decode("3412" "01" "00" "6001"), 0);
  Lines got = logged();
  ASSERT_GE(got.size(), 2u);
  // rfind with start 0 tests for a prefix; the error number after the bracket is left open.
  EXPECT_EQ(got.front().second.rfind("Decoding failed with error[", 0), 0u) << got.front().second;
  EXPECT_EQ(got[1].second, "\nisup_decoder_prnt_error: errCnt  0x01,   mandCnt:  0x00\n\n");
}

// ---- Control blocks ---------------------------------------------------------

// An IAM with one parameter the database does not know (0x77), which the
// ISUP decoder keeps in the block's buffer of unrecognised parameters.
const char kIamUnknown[] = "3412" "01" "00" "6001" "0a" "00" "0207" "05831021 4305" "7702aabb"
                           "0a04031321 43" "00";

// Gives the amount region 0 has free, for comparing before and after. The check is an EXPECT
// because ASSERT cannot be used in a function that returns a value; if the call fails, avail may
// still be 0.
uint32_t region0Free() {
  uint32_t avail = 0;
  EXPECT_EQ(SRegInfoShow(0, &avail), 0);
  return avail;
}

TEST(ControlBlock, LifecyclesLeaveNothingBehind) {
  const std::pair<int, std::string> q931Init{3, "Successfully initialized ISDN/Q931 message decoder module \n"};
  const std::pair<int, std::string> isupInit{3, "Successfully initialized ISUP message decoder module \n"};
  const std::pair<int, std::string> refused{5, "isup_decode: control block not initialised\n"};
  // Steps: g get, i init, d decode, f free.
  const struct {
    // A Q.931 block decodes even when it was not initialised, while an ISUP block refuses with 0
    // until isup_decoder_init has run. The "gidif" rows initialise a block again after a decode,
    // when it may still hold memory from that decode.
    bool isup;
    const char *steps;
    std::vector<int> decoded;
    Lines lines;
  } cases[] = {
      {false, "gf", {}, {}},
      {false, "gif", {}, {q931Init}},
      {false, "gdf", {7}, {}},
      {false, "gidif", {7}, {q931Init, q931Init}},
      {true, "gf", {}, {}},
      {true, "gif", {}, {isupInit}},
      {true, "gdf", {0}, {refused}},
      {true, "gdidf", {0, 1}, {refused, isupInit}},
      {true, "gidf", {1}, {isupInit}},
      {true, "gidif", {1}, {isupInit, isupInit}},
      {true, "giddf", {1, 1}, {isupInit}},
  };
  ASSERT_EQ(zep_decoder_lib_init(host_callbacks()), 0);
  // The ISUP message carries the unknown parameter, so its decodes make the block keep a buffer
  // that has to be back in the region by the end.
  const std::vector<uint8_t> q = hex(kConnect81), i = hex(kIamUnknown);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.isup ? "isup " : "q931 ") + c.steps);
    // Measured before the block is obtained, so the block itself counts as well as what a decode
    // adds to it.
    const uint32_t before = region0Free();
    host_clear();
    InDCb *qcb = nullptr;
    isup_decoder_cb *icb = nullptr;
    std::vector<int> decoded;
    for (const char *st = c.steps; *st; st++) {
      switch (*st) {
        case 'g':
          if (c.isup) icb = zep_isup_decoder_getcb(); else qcb = zep_q931_decoder_getcb();
          // Stops the test here, since the later steps hand the pointer on without checking it.
          ASSERT_TRUE(c.isup ? icb != nullptr : qcb != nullptr);
          break;
        case 'i':
          EXPECT_EQ(c.isup ? isup_decoder_init(icb) : q931_decoder_init(0, qcb), 0);
          break;
        case 'd':
          if (c.isup) {
            isup_decoded_fields f;
            memset(&f, 0, sizeof f);
            decoded.push_back(isup_decode(0, i.data(), (int)i.size(), icb, &f));
          } else {
            q931_decoded_fields f;
            memset(&f, 0, sizeof f);
            decoded.push_back(q931_decode(0, q.data(), (int)q.size(), qcb, &f));
          }
          break;
        case 'f':
          if (c.isup) zep_isup_decoder_freecb(icb); else zep_q931_decoder_freecb(qcb);
          break;
      }
    }
    EXPECT_EQ(decoded, c.decoded);
    EXPECT_EQ(logged(), c.lines);
    // Every sequence ends with a free, so whatever the block took must be back, including after
    // two decodes or a second initialisation.
    EXPECT_EQ(region0Free(), before) << "region 0 got every block back";
  }
  zep_decoder_lib_deinit();
}

}  // namespace
