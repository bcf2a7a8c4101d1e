// The ISUP token callbacks, called the way the token decoders call them:
// the control at the token's octet, evnt just past the token's slot.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "isup/si_dec.h"
#include "si_test_util.h"
#include "ss/ss_msg.h"
#include "support/ss_region.h"

namespace {

// The static initialiser runs ssTestRegionInit once, on the first call, and later callers get the
// same pointer back.
MmRegionCb *region0() {
  static MmRegionCb *cb = ssTestRegionInit();
  return cb;
}

// A control over a message of the given octets, positioned at octIdx with
// remLen octets left in the parameter; evnt points into a slot buffer.
struct CbCtx {
  SiCtl s;
  MsgBuf *m = nullptr;
  // The fill value 0xee marks octets that nothing has written, so a skipped slot can be told from
  // a filled one.
  std::vector<U8> slots = std::vector<U8>(512, 0xee);
  // An empty octet list leaves m null and creates no message, which is enough for callbacks judged
  // by value, code or slots alone. octIdx and remLen are taken as given, so a caller passing
  // octets must keep them consistent: five octets with the digits at 2 go with remLen 3.
  CbCtx(S16 variant, std::vector<U8> octs, U16 octIdx, U8 remLen) : s(variant) {
    if (!octs.empty()) {
      EXPECT_NE(region0(), nullptr);
      EXPECT_EQ(SGetMsg(0, 0, &m), SS_OK);
      EXPECT_EQ(SAddPstMsgMult(octs.data(), (MsgLen)octs.size(), m), SS_OK);
    }
    s.ctl.mBuf = m;
    s.ctl.octIdx = octIdx;
    s.ctl.remLen = remLen;
    s.ctl.evnt = slots.data();
  }
  // The context owns its message and gives it back here, so a test must not free it itself.
  ~CbCtx() {
    if (m != nullptr) SPutMsg(m);
  }
  siMfMsgCtrl *ctl() { return &s.ctl; }
  // Octets that evnt has moved since construction. Plain token slots take four octets, so 8 means
  // two slots stepped over.
  long stepped() const { return s.ctl.evnt - slots.data(); }
  // Reads the message back octet by octet, to show what a callback changed in place. Call it only
  // on a context built with octets, since it works on m.
  std::vector<U8> msg() {
    MsgLen n = 0;
    SFndLenMsg(m, &n);
    std::vector<U8> out((size_t)n);
    for (MsgLen i = 0; i < n; i++) SExamMsg(&out[(size_t)i], m, i);
    return out;
  }
};

// actSel selects the table, A for 1 and B for 0. A value is zeroed only where that table's entry
// is 2 and the value matches the type seen before: 1 after type 0, 3 after type 1. Variant 0 has
// entries 2 and 3, so type 0 with value 1 becomes 0 under actSel 1 and stays 1 under actSel 0.
TEST(SiCbUui, ServiceTablesByVariant) {
  const U8 a[SI_NUM_VARIANTS] = {2, 2, 1, 1, 2, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2};
  const U8 b[SI_NUM_VARIANTS] = {3, 3, 1, 1, 3, 1, 3, 3, 3, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2};
  for (int v = 0; v < SI_NUM_VARIANTS; v++) {
    EXPECT_EQ(siMfUuiTblA[v], a[v]);
    EXPECT_EQ(siMfUuiTblB[v], b[v]);
    for (U8 sel : {0, 1}) {
      U8 entry = sel ? a[v] : b[v];
      struct Case {
        U8 type, in;
        bool cleared;
      };
      const Case cases[] = {{0, 1, true}, {1, 3, true}, {0, 3, false}, {1, 1, false}, {0, 2, false}};
      for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "variant " << v << " actSel " << (int)sel << " type "
                                        << (int)c.type << " value " << (int)c.in);
        CbCtx x((S16)v, {}, 0, 0);
        x.ctl()->actSel = sel;
        U8 t = c.type;
        // The type must go first: its callback leaves it in the shared siMfCbState, and the result
        // of the service callback depends on it.
        EXPECT_EQ(siMfCbUuiType(x.ctl(), &t), 0);
        EXPECT_EQ(siMfCbState.uuiType, c.type);
        U8 val = c.in;
        EXPECT_EQ(siMfCbUuiSrv(x.ctl(), &val), 0);
        EXPECT_EQ(val, (c.cleared && entry == 2) ? 0 : c.in);
      }
    }
  }
  // Encoding a request for a service that is "not provided" is refused.
  CbCtx x(0, {}, 0, 0);
  x.ctl()->encFlg = 1;
  siMfCbState.uuiType = 0;
  U8 val = 1;
  EXPECT_EQ(siMfCbUuiSrv(x.ctl(), &val), 100);
  val = 2;
  EXPECT_EQ(siMfCbUuiSrv(x.ctl(), &val), 0);
}

// The rows sit on the edges of the ranges. Up to 0x5d and from 0x70 a value gains bit 8 and two
// slots are skipped (45), from 0x60 to 0x6f one slot is skipped (42), and 0x5e and 0x5f pass
// unchanged. So 0x5d becomes 0xdd, while 0x5e stays 0x5e.
TEST(SiCbUti, TeleserviceIdentificationRanges) {
  struct Row {
    U8 in, out;
    U16 ret;
    long step;
  };
  const Row rows[] = {
      {0x00, 0x80, 45, 8}, {0x01, 0x81, 45, 8}, {0x5d, 0xdd, 45, 8}, {0x5e, 0x5e, 0, 0},
      {0x5f, 0x5f, 0, 0},  {0x60, 0x60, 42, 4}, {0x6f, 0x6f, 42, 4}, {0x70, 0xf0, 45, 8},
      {0x7f, 0xff, 45, 8},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE((int)r.in);
    CbCtx x(0, {}, 0, 0);
    U8 v = r.in;
    EXPECT_EQ(siMfCbUtiHlc(x.ctl(), &v), r.ret);
    EXPECT_EQ(v, r.out);
    EXPECT_EQ(x.stepped(), r.step);
  }
  CbCtx x(0, {}, 0, 0);
  U8 v = 1;
  EXPECT_EQ(siMfCbUtiExt(x.ctl(), &v), 42);
  EXPECT_EQ(x.stepped(), 4);
  // Only while decoding with values stored.
  CbCtx y(0, {}, 0, 0);
  y.ctl()->storeFlg = 0;
  // With storeFlg set, 0x10 would fall in the range that gains bit 8, so getting it back unchanged
  // with code 0 shows that the flag was honoured.
  v = 0x10;
  EXPECT_EQ(siMfCbUtiHlc(y.ctl(), &v), 0);
  EXPECT_EQ(v, 0x10);
}

// Octet group end: the token is left on the last octet of its group.
TEST(SiCbUti, GroupEnd) {
  struct Row {
    std::vector<U8> octs;
    U8 remLen;
    U16 endIdx;
  };
  // A clear bit 8 means that the group goes on. In the second row 0x11 and 0x22 have it clear and
  // 0xb3 has it set, so the walk stops at index 2 and remLen falls from 4 to 2, which still counts
  // the octet it stands on.
  const Row rows[] = {
      {{0x91, 0x81}, 2, 0},              // octet 3 ends its group
      {{0x11, 0x22, 0xb3, 0x81}, 4, 2},  // 3, 3a, 3b
      {{0x11, 0x22, 0x33}, 3, 2},        // group runs to the parameter's end
      {{0x11}, 1, 0},
  };
  for (const Row &r : rows) {
    CbCtx x(0, r.octs, 0, r.remLen);
    // Cleared beforehand, so that the 1 expected below has to come from the callback.
    siMfModState.extBit = 0;
    U8 v = 0;
    EXPECT_EQ(siMfCbUtiGrp(x.ctl(), &v), 0);
    EXPECT_EQ(x.ctl()->octIdx, r.endIdx);
    EXPECT_EQ(x.ctl()->remLen, r.remLen - r.endIdx);
    EXPECT_EQ(siMfModState.extBit, 1);
    // A fresh context is needed because the first callback has already moved octIdx and remLen.
    CbCtx y(0, r.octs, 0, r.remLen);
    EXPECT_EQ(siMfCbUsiItc(y.ctl(), &v), 0);
    EXPECT_EQ(y.ctl()->octIdx, r.endIdx);
    // The stored value comes from the group's first octet, not the one the walk ends on: 0x91
    // gives 0x11.
    EXPECT_EQ(siMfCbState.usiItc, r.octs[0] & 0x1f);
  }
}

// Each callback combines the octet at octIdx with state left by earlier octets, then moves evnt
// past slots whose octets are absent. The step decides which token comes next: from just past
// token 3, 24 octets pass slots 4 to 9 and reach token 10, while 20 octets stop at token 9, the
// rate multiplier that a multirate call still needs.
TEST(SiCbUsi, OctetGroupSkips) {
  struct Row {
    const char *name;
    siMfTknFn fn;
    U8 oct;
    U8 rate, itc, mode, l1;  // callback state before the call
    U16 ret;
    long step;
  };
  const Row rows[] = {
      {"octet 4 ends, not multirate", siMfCbUsiMode, 0x90, 0, 0, 0, 0, 48, 24},
      {"octet 4 ends, multirate", siMfCbUsiMode, 0x98, 0, 0, 0, 0, 47, 20},
      {"octet 4a follows", siMfCbUsiMode, 0x10, 0, 0, 0, 0, 0, 0},
      {"4a ends, not multirate", siMfCbUsiOct4a, 0x80, 0x10, 0, 0, 0, 46, 12},
      {"4a ends, multirate", siMfCbUsiOct4a, 0x80, 0x18, 0, 0, 0, 45, 8},
      {"4b: no multiplier", siMfCbUsiOct4b, 0x80, 0x10, 0, 0, 0, 42, 4},
      {"4b: multiplier", siMfCbUsiOct4b, 0x80, 0x18, 0, 0, 0, 0, 0},
      {"layer-2 octet for layer 1", siMfCbUsiL1, 0x42, 0, 0, 0, 0, 41, 80},
      {"layer-3 octet for layer 1", siMfCbUsiL1, 0x62, 0, 0, 0, 0, 41, 80},
      {"layer 1 present", siMfCbUsiL1, 0x21, 0, 0, 0, 0, 0, 0},
      {"octet 5 ends", siMfCbUsiOct5, 0xa1, 0, 8, 0, 1, 49, 76},
      {"V.110, not unrestricted", siMfCbUsiOct5, 0x21, 0, 0x10, 0, 1, 46, 12},
      {"V.110, unrestricted", siMfCbUsiOct5, 0x21, 0, 8, 0, 1, 0, 0},
      {"V.120, not unrestricted", siMfCbUsiOct5, 0x28, 0, 0x10, 0, 8, 66, 32},
      {"G.711 on audio", siMfCbUsiOct5, 0x23, 0, 0x10, 0, 3, 0, 0},
      {"G.711 on speech", siMfCbUsiOct5, 0x23, 0, 0, 0, 3, 49, 76},
      {"5a ends", siMfCbUsiOct5a, 0x80, 0, 0, 0, 1, 50, 64},
      {"5a, other layer 1", siMfCbUsiOct5a, 0x00, 0, 0, 0, 2, 51, 44},
      {"5a, V.120 async", siMfCbUsiOct5a, 0x00, 0, 0, 0, 8, 51, 44},
      {"5a, V.120 sync", siMfCbUsiOct5a, 0x40, 0, 0, 0, 8, 47, 20},
      {"5a, V.110", siMfCbUsiOct5a, 0x00, 0, 0, 0, 1, 0, 0},
      {"5b continues", siMfCbUsiOct5b, 0x00, 0, 0, 0, 1, 48, 24},
      {"5b ends, V.120", siMfCbUsiOct5b, 0x80, 0, 0, 0, 8, 1, 0},
      {"5b ends, V.110", siMfCbUsiOct5b, 0x80, 0, 0, 0, 1, 51, 44},
      {"layer-3 octet for layer 2", siMfCbUsiL2, 0x62, 0, 0, 0, 0, 42, 4},
      {"layer 3 TR 9577 in packet mode", siMfCbUsiL3, 0x6b, 0, 0, 2, 0, 45, 8},
      {"layer 3 TR 9577 in circuit mode", siMfCbUsiL3, 0x6b, 0, 0, 0, 0, 0, 0},
      {"rate multiplier, unrestricted circuit", siMfCbUsiMult, 0x82, 0, 8, 0, 0, 54, 84},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    CbCtx x(0, {r.oct, 0x81}, 0, 2);
    // In a real decode earlier callbacks leave this state. Here one callback runs alone, so all
    // four fields are set for each row, or values from the previous row would leak in.
    siMfCbState.usiRate = r.rate;
    siMfCbState.usiItc = r.itc;
    siMfCbState.usiMode = r.mode;
    siMfCbState.usiL1 = r.l1;
    U8 v = 2;  // a layer-2 protocol in the list
    EXPECT_EQ(r.fn(x.ctl(), &v), r.ret);
    EXPECT_EQ(x.stepped(), r.step);
    for (long i = 0; i < 512; i++) ASSERT_EQ(x.slots[(size_t)i], 0xee);  // slots untouched
  }
}

// The user service information record and its callbacks through the
// token loop: octet groups that are absent leave their slots untouched.
TEST(SiCbUsi, DecodesThroughTheRecord) {
  struct Row {
    const char *name;
    std::vector<U8> octs;
    std::map<int, U8> decoded;  // token -> value; every other slot not decoded
    std::set<int> untouched;    // slots stepped over by a callback
  };
  std::set<int> t4to9 = {4, 5, 6, 7, 8, 9}, t11to30, t12to30, t20to30;
  for (int k = 11; k <= 30; k++) t11to30.insert(k);
  for (int k = 12; k <= 30; k++) t12to30.insert(k);
  for (int k = 20; k <= 30; k++) t20to30.insert(k);
  std::set<int> u1 = t4to9, u2 = t4to9, u3 = t20to30;
  u1.insert(t12to30.begin(), t12to30.end());
  u2.insert(t11to30.begin(), t11to30.end());
  u3.insert(9);
  // In the second row 0xc2 is first read as token 10, with value 2. Its layer bits say layer 2, so
  // slots 11 to 30 are skipped and the same octet is read again for tokens 31 and 32, which leaves
  // 0xe2 for tokens 33 and 34.
  const Row rows[] = {
      {"speech, octet 4 ends, G.711", {0x80, 0x90, 0xa3},
       {{0, 0}, {1, 0}, {2, 0x10}, {3, 0}, {10, 3}, {11, 1}}, u1},
      {"layer-2 octet where layer 1 stands", {0x88, 0x90, 0xc2, 0xe2},
       {{0, 8}, {1, 0}, {2, 0x10}, {3, 0}, {10, 2}, {31, 2}, {32, 2}, {33, 2}, {34, 3}}, u2},
      {"V.110 with 4a, 4b, 5a, 5b",
       {0x88, 0x10, 0x21, 0x81, 0x21, 0x48, 0x81, 0xc2, 0xe6},
       {{0, 8}, {1, 0}, {2, 0x10}, {3, 0}, {4, 1}, {5, 0}, {6, 2}, {7, 1}, {8, 0},
        {10, 1}, {11, 1}, {12, 8}, {13, 0}, {14, 1}, {15, 0}, {16, 0}, {17, 0}, {18, 0},
        {19, 0}, {31, 2}, {32, 2}, {33, 6}, {34, 3}},
       u3},
  };
  ASSERT_NE(region0(), nullptr);
  const siMfElmtRec *const *iam = siMfMsgTbl[16].elmtLst;
  const siMfElmtRec *usi = iam[siFindElmt(iam, 0x1d)];
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    CbCtx x(0, r.octs, 0, (U8)r.octs.size());
    x.ctl()->evnt = x.slots.data();
    EXPECT_EQ(siMfDecodeTkns(x.m, usi, x.ctl()), 0);
    EXPECT_EQ(x.ctl()->octIdx, r.octs.size());
    // Skipped slots count too: evnt must end past the whole record whatever was present, or the
    // next parameter would be written at the wrong offset.
    EXPECT_EQ(x.stepped(), (long)usi->evntSize);
    for (int k = 0; k < 37; k++) {
      SCOPED_TRACE(k);
      const U8 *slot = &x.slots[(size_t)(4 * k)];
      auto d = r.decoded.find(k);
      if (d != r.decoded.end()) {
        EXPECT_EQ(slot[0], 1);
        EXPECT_EQ(slot[1], d->second);
      } else if (r.untouched.count(k)) {
        EXPECT_EQ(slot[0], 0xee);
        EXPECT_EQ(slot[1], 0xee);
      } else {
        // These tokens were neither decoded nor skipped by a callback, as the octets ran out
        // first. Their presence octet may hold anything but 1.
        EXPECT_NE(slot[0], 1);
      }
    }
  }
}

TEST(SiCbUsi, StateAndChecks) {
  CbCtx x(0, {0xb8}, 0, 1);
  U8 v = 0;
  siMfCbUsiMode(x.ctl(), &v);
  // 0xb8 is 1 01 11000 in binary: the low five bits give the rate 0x18, and bits 7 and 6 give the
  // transfer mode.
  EXPECT_EQ(siMfCbState.usiRate, 0x18);
  EXPECT_EQ(siMfCbState.usiMode, 2);  // transfer mode 01 as 2
  // Layer 2: the token's own allowed-value check.
  CbCtx y(0, {0x42}, 0, 1);
  v = 2;
  EXPECT_EQ(siMfCbUsiL2(y.ctl(), &v), 0);
  v = 3;
  EXPECT_EQ(siMfCbUsiL2(y.ctl(), &v), 100);
  // Rate multiplier above 24 in variant 11.
  for (S16 var : {0, 11}) {
    CbCtx z(var, {0x99}, 0, 1);
    siMfCbState.usiMode = 0;
    // The value 0x10 keeps the skip out of the way: with 8 in circuit mode the callback returns
    // 54, as the skip table shows.
    siMfCbState.usiItc = 0x10;
    v = 25;
    EXPECT_EQ(siMfCbUsiMult(z.ctl(), &v), var == 11 ? 100 : 0);
  }
  CbCtx w(0, {0xc2}, 0, 1);
  siMfCbUsiOct5a(w.ctl(), &v);
  EXPECT_EQ(siMfCbState.usiSync, 1);
}

// Digit filler: the octet two before the digits carries the odd/even bit.
TEST(SiCbDigits, FillerRepairAndBounds) {
  struct Row {
    const char *name;
    siMfTknFn fn;
    // With the digits at 2, the octet at 0 carries the odd/even bit as bit 8. 0x83 has it set, so
    // the last octet 0xf5 becomes 0x05; 0x03 has it clear, so 0xf5 stays, its upper half being a
    // real signal.
    std::vector<U8> octs;  // from the parameter's first octet
    U16 digitsAt;
    U16 ret;
    std::vector<U8> after;
  };
  const Row rows[] = {
      {"odd, filler f", siMfCbCdDigits, {0x83, 0x10, 0x21, 0x43, 0xf5}, 2, 0,
       {0x83, 0x10, 0x21, 0x43, 0x05}},
      {"odd, filler 0", siMfCbCdDigits, {0x83, 0x10, 0x21, 0x05}, 2, 0, {0x83, 0x10, 0x21, 0x05}},
      {"even: untouched", siMfCbCdDigits, {0x03, 0x10, 0x21, 0xf5}, 2, 0, {0x03, 0x10, 0x21, 0xf5}},
      {"calling, odd", siMfCbCgDigits, {0x83, 0x13, 0x21, 0x43, 0x65, 0x87, 0xa9}, 2, 0,
       {0x83, 0x13, 0x21, 0x43, 0x65, 0x87, 0x09}},
      {"calling, 9 octets", siMfCbCgDigits,
       {0x83, 0x13, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0xf7}, 2, 100,
       {0x83, 0x13, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0xf7}},
      {"other numbers, 8 octets", siMfCbNumDigits,
       {0x83, 0x13, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0xf5}, 2, 0,
       {0x83, 0x13, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x05}},
      // One octet before the digits: the octet read is the length octet.
      {"subsequent number", siMfCbCdDigits, {0x04, 0x80, 0x21, 0xf3}, 2, 0, {0x04, 0x80, 0x21, 0xf3}},
      {"generic address, 9 octets", siMfCbGaDigits,
       {0x06, 0x83, 0x13, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0xf7}, 3, 100,
       {0x06, 0x83, 0x13, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0xf7}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    CbCtx x(0, r.octs, r.digitsAt, (U8)(r.octs.size() - r.digitsAt));
    tknStr slot{};
    EXPECT_EQ(r.fn(x.ctl(), &slot), r.ret);
    EXPECT_EQ(x.msg(), r.after);
    // The callback only repairs the message. The digits are still to be read, so octIdx must stay
    // on their first octet.
    EXPECT_EQ(x.ctl()->octIdx, r.digitsAt);
  }
  // No address signals at all.
  CbCtx x(0, {0x83, 0x10}, 2, 0);
  tknStr slot{};
  EXPECT_EQ(siMfCbCdDigits(x.ctl(), &slot), 100);
  // Encoding: the slot's length counts.
  CbCtx y(0, {}, 0, 0);
  y.ctl()->encFlg = 1;
  // No message is needed when encoding: 9 is just over the limit for the calling number and 8 is
  // the most it takes.
  slot.len = 9;
  EXPECT_EQ(siMfCbCgDigits(y.ctl(), &slot), 100);
  slot.len = 8;
  EXPECT_EQ(siMfCbCgDigits(y.ctl(), &slot), 0);
}

TEST(SiCbDigits, CalledNatureOfAddress) {
  // When decoding, fewer than two octets left is refused with 100.
  for (U8 rem : {0, 1, 2, 5}) {
    CbCtx x(0, {}, 0, rem);
    U8 v = 3;
    EXPECT_EQ(siMfCbCdNai(x.ctl(), &v), rem < 2 ? 100 : 0) << (int)rem;
  }
  // Encoding: numbering plan, internal network number and an address.
  struct Row {
    U8 npi, inn, addrPres, addrLen;
    U16 ret;
  };
  const Row rows[] = {{1, 1, 1, 1, 0}, {0, 1, 1, 1, 100}, {1, 0, 1, 1, 100},
                      {1, 1, 0, 1, 100}, {1, 1, 1, 0, 100}, {2, 2, 2, 4, 0}};
  for (const Row &r : rows) {
    CbCtx x(0, {}, 0, 0);
    x.ctl()->encFlg = 1;
    // evnt stands one slot past the nature of address, so the plan is at 4, the internal network
    // number at 8, and the address at 12 with its length at 13. A zero in one of these is enough
    // for a refusal.
    U8 *s = x.slots.data();  // evnt: the odd/even slot
    s[4] = r.npi;
    s[8] = r.inn;
    s[12] = r.addrPres;
    s[13] = r.addrLen;
    U8 v = 3;
    EXPECT_EQ(siMfCbCdNai(x.ctl(), &v), r.ret);
  }
}

TEST(SiCb, IndicatorsByVariant) {
  struct Row {
    siMfTknFn fn;
    S16 variant;
    U8 in, out;
  };
  const Row rows[] = {
      {siMfCbBciStat, 18, 2, 0}, {siMfCbBciStat, 18, 1, 1}, {siMfCbBciStat, 0, 2, 2},
      {siMfCbIndClr, 18, 3, 0},  {siMfCbIndClr, 19, 3, 3},  {siMfCbBciClr, 18, 1, 0},
      {siMfCbBciClr, 19, 2, 0},  {siMfCbBciClr, 17, 2, 2},  {siMfCbFciSccp, 19, 3, 0},
      {siMfCbFciSccp, 2, 3, 3},  {siMfCbPciAct, 0, 0, 1},   {siMfCbPciAct, 7, 0, 0},
      {siMfCbPciAct, 17, 2, 2},  {siMfCbPciAct, 21, 2, 1},  {siMfCbDigit, 0, 9, 9},
  };
  for (const Row &r : rows) {
    CbCtx x(r.variant, {}, 0, 0);
    U8 v = r.in;
    EXPECT_EQ(r.fn(x.ctl(), &v), 0);
    EXPECT_EQ(v, r.out) << "variant " << r.variant;
  }
  for (S16 v = 0; v < SI_NUM_VARIANTS; v++) {
    CbCtx x(v, {}, 0, 0);
    // The flag 0x400 is taken out first, leaving 0x4000, so finding it afterwards proves that the
    // callback added it for this variant.
    x.ctl()->tknFlags = 0x4400 & ~0x400;
    U8 val = 0;
    siMfCbFciSccp(x.ctl(), &val);
    bool add = v == 2 || v == 3 || v == 9 || v == 11 || v == 19 || v == 21;
    EXPECT_EQ((x.ctl()->tknFlags & 0x400) != 0, add) << v;
  }
}

TEST(SiCb, CauseCallbacks) {
  for (S16 v = 0; v < SI_NUM_VARIANTS; v++) {
    CbCtx x(v, {}, 0, 0);
    U8 val = 0x45;
    EXPECT_EQ(siMfCbCauseVal(x.ctl(), &val), v == 1 ? 50 : 0);
  }
  struct Row {
    S16 variant;
    U8 type, actSel;
    U16 ret;
  };
  // Code 4 needs all three conditions: variant 19, actSel 1 and one of the listed message types.
  // The last three rows each break one of them.
  const Row rows[] = {{19, 0x06, 1, 4}, {19, 0x2c, 1, 4}, {19, 0x10, 1, 4}, {19, 0x0c, 1, 0},
                      {19, 0x06, 0, 0}, {18, 0x06, 1, 0}};
  for (const Row &r : rows) {
    CbCtx x(r.variant, {}, 0, 0);
    x.ctl()->msgType = r.type;
    x.ctl()->actSel = r.actSel;
    U8 val = 0;
    EXPECT_EQ(siMfCbCauseLoc(x.ctl(), &val), r.ret);
  }
}

TEST(SiCb, ParameterCompatibilityExtension) {
  // In these variants decoding goes on with the next slot. In the others one slot is skipped with
  // 43.
  const std::vector<int> keep = {1, 6, 7, 12, 13, 14, 16, 18, 19, 20, 22};
  for (S16 v = 0; v < SI_NUM_VARIANTS; v++) {
    CbCtx x(v, {}, 0, 0);
    U8 val = 0;
    bool k = std::find(keep.begin(), keep.end(), v) != keep.end();
    EXPECT_EQ(siMfCbPciExt(x.ctl(), &val), k ? 0 : 43) << v;
    EXPECT_EQ(x.stepped(), k ? 0 : 4);
  }
  CbCtx x(1, {}, 0, 0);
  // Encoding takes another path: even variant 1, which skips nothing when decoding, writes 0x80
  // and steps over one slot with 45.
  x.ctl()->encFlg = 1;
  U8 val = 0;
  EXPECT_EQ(siMfCbPciExt(x.ctl(), &val), 45);
  EXPECT_EQ(val, 0x80);
  EXPECT_EQ(x.stepped(), 4);
}

TEST(SiCb, DigitsAndDomain) {
  for (U8 d = 0; d < 16; d++) {
    CbCtx x(0, {}, 0, 0);
    U8 v = d;
    // Values 10 to 15 fit in the four bits of a digit but are not decimal digits, and they give
    // code 4.
    EXPECT_EQ(siMfCbDigit(x.ctl(), &v), d < 10 ? 0 : 4) << (int)d;
  }
  CbCtx x(0, {}, 0, 0);
  U32 dom = 0x030201;  // octets 01 02 03 taken lowest first
  EXPECT_EQ(siMfCbMlppDom(x.ctl(), &dom), 0);
  EXPECT_EQ(dom, 0x010203u);
}

}  // namespace
