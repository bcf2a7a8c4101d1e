/* Token decoding: each decoder over small token lists of its own, the
 * presence ring, the allowed-value check and the message-type lookup. A
 * case gives the octets and the element length, and expects a result, the
 * octets taken and slot octets at their layout offsets. */
#include "q931/test_dec.h"

namespace {

// Token records hold a pointer to their flag word, not a copy, so these are named constants that
// several tokens can share.
const U32 fNone = 0, fEoct = MF_TF_EOCT, fEgrp = MF_TF_EGRP, fRest = MF_TF_REST;
const U32 fExtEoct = MF_TF_EXT | MF_TF_EOCT, fLen = MF_TF_LEN | MF_TF_EOCT, fPlen = MF_TF_PLEN;
const U32 fMand = MF_TF_MAND | MF_TF_EOCT, fPush = MF_TF_PUSH | MF_TF_EOCT;
const U32 fCond = MF_TF_COND | MF_TF_EOCT, fExtStr = MF_TF_REST | MF_TF_EXTSTR;
const U32 fSel = MF_TF_SEL | MF_TF_EOCT, fNot8 = MF_TF_NOT8 | MF_TF_EOCT, fGrp7 = MF_TF_GRP7;
const U32 fIa5 = MF_TF_REST;

const U32 kEight[] = {8};
const mfValLst kOnly8 = {1, {0, 0}, kEight};
// The array has a place for every variant, and the places after the first two are null. The
// variant 5 case relies on that null list and expects 100 with checks on.
const mfValLst *const kVals[MF_NUM_VARIANTS] = {&kOnly8, &kOnly8}; /* variants 0, 1 only */

// The shorthand sets the callback and value-list pointers to NULL. tEnum is written out in full
// because it needs kVals in the last place.
#define TK(type, mn, mx, mask, lo, hi, sh, fl, pi) \
  {type, mn, mx, mask, lo, hi, NULL, sh, fl, pi, NULL, NULL}
const mfTknRec tOct = TK(MF_TT_BITS, 8, 8, 0xFF, 0, 0xFF, 0, &fEoct, 0);
// Two bits and two 7-bit groups, high part first: 03 7F 7F gives 3 << 14 | 7F << 7 | 7F = 0xFFFF.
const mfTknRec tDelay = TK(MF_TT_DELAY, 3, 3, 0, 0, 0xFFFF, 0, &fNone, 0);
// With fGrp7 the low group comes first and bit 8 marks the last octet: 01 02 83 gives 1 + (2 << 7)
// + (3 << 14) = 0xC101. Without the flag, the same type below reads plain octets, high one first.
const mfTknRec tU24g = TK(MF_TT_U24, 3, 3, 0, 0, 0xFFFFFF, 0, &fGrp7, 0);
const mfTknRec tU24 = TK(MF_TT_U24, 3, 3, 0, 0, 0xFFFFFF, 0, &fNone, 0);
// The mask drops the top bit: F2 34 is read as 0xF234 and stored as 0x7234.
const mfTknRec tU16 = TK(MF_TT_U16, 2, 2, 0x7FFF, 0, 0xFFFF, 0, &fNone, 0);
const mfTknRec tU32 = TK(MF_TT_U32, 4, 4, 0, 0, 0xFFFFFFFF, 0, &fNone, 0);
const mfTknRec tInt = TK(MF_TT_INT, 2, 2, 0, 0, 0xFFFF, 0, &fNone, 0);
const mfTknRec tStr32 = TK(MF_TT_STR32, 1, 34, 0, 0, 0, 0, &fRest, 0);
const mfTknRec tIa5 = TK(MF_TT_IA5_22, 1, 22, 0, 0, 0, 0, &fIa5, 0);
const mfTknRec tExtStr = TK(MF_TT_STR32, 1, 34, 0, 0, 0, 0, &fExtStr, 0);
const mfTknRec tLen = TK(MF_TT_BITS, 8, 8, 0xFF, 0, 0xFF, 0, &fLen, 0);
const mfTknRec tPStr = TK(MF_TT_STR, 0, 2, 0, 0, 0, 0, &fPlen, 0);
const mfTknRec tG1 = TK(MF_TT_BITS, 7, 7, 0x7F, 0, 0x7F, 0, &fEgrp, 0);
const mfTknRec tX = TK(MF_TT_BITS, 7, 7, 0x7F, 0, 0x7F, 0, &fExtEoct, 0);
const mfTknRec tM = TK(MF_TT_BITS, 8, 8, 0xFF, 0, 0xFF, 0, &fMand, 0);
// Octet 0x40 shifted right by 6 leaves 1, and 0x00 leaves 0. The value goes on the presence ring,
// where the conditional token tC after it finds its condition.
const mfTknRec tP = TK(MF_TT_BITS, 1, 1, 0x01, 0, 1, 6, &fPush, 0);
const mfTknRec tC = TK(MF_TT_BITS, 8, 8, 0xFF, 0, 0xFF, 0, &fCond, 0);
const mfTknRec tR = TK(MF_TT_BITS, 8, 8, 0xFF, 1, 3, 0, &fEoct, 0);
// The flag pointer itself is NULL, unlike &fNone, which points to a word of 0. The decoder must
// report this as a database fault, result 4.
const mfTknRec tNoFlags = TK(MF_TT_BITS, 8, 8, 0xFF, 0, 0xFF, 0, NULL, 0);
const mfTknRec t13 = TK(MF_TT_RSV13, 1, 1, 0, 0, 0, 0, &fEoct, 0);
const mfTknRec tEnum = {MF_TT_ENUM, 8, 8, 0xFF, 0, 0xFF, NULL, 0, &fEoct, 0, NULL, kVals};
const mfTknRec tSel = TK(MF_TT_ENUM, 8, 8, 0xFF, 0, 0xFF, 0, &fSel, 0);
const mfTknRec tNot8 = TK(MF_TT_ENUM, 8, 8, 0xFF, 0, 0xFF, 0, &fNot8, 0);
#undef TK

using TL = std::vector<const mfTknRec *>;
using Bytes = std::vector<std::pair<size_t, U8>>; /* (slot-area offset, octet) */

struct TknCase {
  const char *name;
  TL tkns;
  Octets oct;
  // Octets left in the element, set apart from the size of oct. A smaller value ends the element
  // before the message does, and a larger one makes the message run out first.
  U16 remLen;
  U8 chk;
  S16 variant;
  U16 res;
  U16 taken;  /* octIdx afterwards */
  Bytes expect;
};

// Slots lie one after another, so the token after a bit field starts at offset 4. In a slot, octet
// 0 is the presence mark, octet 1 a small value or the string length, octet 2 the start of a
// 16-bit value, and octet 4 the start of a longer value or of the string's characters.
const TknCase kTkn[] = {
    {"delay over 3 octets", {&tDelay}, {0x03, 0x7F, 0x7F}, 3, 0, 0, 0, 3, {{0, 1}, {2, 0xFF}, {3, 0xFF}}},
    {"7-bit groups end with bit 8", {&tU24g}, {0x01, 0x02, 0x83}, 3, 0, 0, 0, 3,
     {{0, 1}, {4, 0x01}, {5, 0xC1}, {6, 0x00}}},
    {"7-bit groups without the last octet", {&tU24g}, {0x01, 0x02, 0x03}, 3, 0, 0, 95, 3, {{0, 0}}},
    {"7-bit groups past the element", {&tU24g}, {0x01, 0x02, 0x83}, 2, 0, 0, 95, 2, {{0, 0}}},
    {"24 bits most significant first", {&tU24}, {0x01, 0x02, 0x03}, 3, 0, 0, 0, 3,
     {{4, 0x03}, {5, 0x02}, {6, 0x01}}},
    {"16 bits masked", {&tU16}, {0xF2, 0x34}, 2, 0, 0, 0, 2, {{0, 1}, {2, 0x34}, {3, 0x72}}},
    {"16 bits, element ends early", {&tU16}, {0x12, 0x34}, 1, 0, 0, 0, 1, {{0, 1}, {2, 0x12}}},
    {"32 bits", {&tU32}, {0x01, 0x02, 0x03, 0x04}, 4, 0, 0, 0, 4,
     {{4, 0x04}, {5, 0x03}, {6, 0x02}, {7, 0x01}}},
    {"integer of 2 octets, low first", {&tInt}, {0x34, 0x12}, 2, 0, 0, 0, 2,
     {{0, 1}, {2, 0x34}, {3, 0x12}}},
    {"octet missing from the message", {&tU32}, {0x01, 0x02}, 4, 0, 0, 95, 2, {{0, 0}}},
    {"string longer than its slot", {&tStr32}, Octets(40, 0x31), 40, 0, 0, 100, 0, {{0, 0}, {1, 0}}},
    {"string within its slot", {&tStr32}, Octets(32, 0x31), 32, 0, 0, 0, 32, {{0, 1}, {1, 32}, {35, 0x31}}},
    {"IA5 octet with bit 8", {&tIa5}, {0x31, 0xB2}, 2, 1, 0, 100, 1, {{0, 0}}},
    {"IA5 octet with bit 8, unchecked", {&tIa5}, {0x31, 0xB2}, 2, 0, 0, 0, 2, {{1, 2}, {5, 0xB2}}},
    {"extension-bit string stops early", {&tExtStr}, {0x01, 0x82, 0x03}, 3, 0, 0, 0, 2,
     {{0, 1}, {1, 2}, {4, 0x01}, {5, 0x02}}},
    {"pending length takes one octet", {&tLen, &tPStr}, {0x01, 0xAA, 0xBB}, 3, 0, 0, 0, 2,
     {{0, 1}, {1, 1}, {4, 1}, {5, 1}, {8, 0xAA}}},
    {"pending length 0: string absent", {&tLen, &tPStr}, {0x00, 0xAA}, 2, 0, 0, 0, 1, {{4, 0}}},
    {"group ended: extension octet absent", {&tG1, &tX, &tOct}, {0x81, 0x22}, 2, 0, 0, 0, 2,
     {{0, 1}, {1, 1}, {4, 0}, {8, 1}, {9, 0x22}}},
    {"group goes on: extension octet read", {&tG1, &tX, &tOct}, {0x01, 0x22, 0x33}, 3, 0, 0, 0, 3,
     {{4, 1}, {5, 0x22}, {9, 0x33}}},
    {"announced extension octet missing", {&tG1, &tX}, {0x01}, 1, 0, 0, 100, 1, {}},
    {"mandatory token after the end, checked", {&tOct, &tM}, {0x01}, 1, 1, 0, 100, 1, {}},
    {"mandatory token after the end, unchecked", {&tOct, &tM}, {0x01}, 1, 0, 0, 0, 1, {{4, 0}}},
    {"condition set", {&tP, &tC}, {0x40, 0x55}, 2, 0, 0, 0, 2, {{1, 1}, {4, 1}, {5, 0x55}}},
    {"condition clear", {&tP, &tC}, {0x00, 0x55}, 2, 0, 0, 0, 1, {{0, 1}, {1, 0}, {4, 0}}},
    {"bit field out of range", {&tR}, {0x05}, 1, 1, 0, 100, 0, {}},
    {"bit field range unchecked", {&tR}, {0x05}, 1, 0, 0, 0, 1, {{1, 5}}},
    {"allowed value", {&tEnum}, {0x08}, 1, 1, 0, 0, 1, {{1, 8}}},
    {"value not allowed", {&tEnum}, {0x09}, 1, 1, 0, 100, 0, {}},
    {"no value list for the variant", {&tEnum}, {0x08}, 1, 1, 5, 100, 0, {}},
    {"selector 8 hides a token", {&tSel, &tNot8}, {0x08, 0x11}, 2, 0, 0, 0, 1, {{1, 8}, {4, 0}}},
    {"selector 1 leaves it", {&tSel, &tNot8}, {0x01, 0x11}, 2, 0, 0, 0, 2, {{5, 0x11}}},
    {"token without flag word", {&tOct, &tNoFlags, &tOct}, {0x01, 0x02}, 2, 0, 0, 4, 1, {}},
    {"reserved type", {&t13, &tOct}, {0x01}, 1, 0, 0, 4, 0, {}},
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const TknCase &c, std::ostream *os) { *os << c.name; }

class DecTkn : public ::testing::TestWithParam<TknCase> {};

// Lays out a slot area for the listed tokens and calls mfDecodeTkns on them directly, with no
// element walk around it. The fields such a walk would supply, remLen above all, are therefore set
// by hand.
TEST_P(DecTkn, Case) {
  const TknCase &c = GetParam();
  TL lst = c.tkns;
  // The decoder takes no count, so the list needs a NULL at its end.
  lst.push_back(NULL);
  U32 area = 0;
  // The area is exactly the sum of the slot sizes, which makes the cursor check below exact.
  for (const mfTknRec *t : c.tkns) area += mfSlotSize(t->tknType, t->tknMax);
  static const mfMsgRec none[1] = {};
  TCtl t(none, 0, 2, c.variant);
  TEvnt ev(area);
  TMsg m(c.oct);
  t.body(m.m, NULL, ev.p(), NULL);
  t.ctl.remLen = c.remLen;
  t.ctl.chkFlg = c.chk;
  U16 r = mfDecodeTkns(m.m, lst.data(), &t.ctl);
  EXPECT_EQ(r, c.res);
  EXPECT_EQ(t.ctl.octIdx, c.taken);
  /* The cursor passes the whole area whatever happened. */
  EXPECT_EQ(t.ctl.evnt, ev.p() + area);
  EXPECT_TRUE(ev.guardIntact());
  for (auto &b : c.expect) EXPECT_EQ(ev.at(b.first), b.second) << "offset " << b.first;
  // On failure the first error entry carries the same number as the result, database fault 4
  // included.
  if (r != 0) {
    EXPECT_EQ(t.err(0).causeVal.val, r);
  }
  /* A database fault names the token at fault. */
  for (size_t i = 0; i < c.tkns.size(); i++)
    if (c.tkns[i] == &tNoFlags || c.tkns[i] == &t13) {
      // The index counts from 0 within the list: the flagless token after tOct gives 1, and the
      // reserved type at the front gives 0.
      EXPECT_EQ(t.ctl.errEnt[0].tknIdx, i);
    }
}

INSTANTIATE_TEST_SUITE_P(Tokens, DecTkn, ::testing::ValuesIn(kTkn),
                         [](const ::testing::TestParamInfo<TknCase> &i) {
                           std::string s;
                           // GoogleTest allows just letters, digits and underscores in these
                           // names, so other characters become underscores. Two case names that
                           // differ in punctuation alone would collide.
                           for (const char *p = i.param.name; *p; p++)
                             s += isalnum((unsigned char)*p) ? *p : '_';
                           return s;
                         });

TEST(DecTknRing, SixteenEntriesWrap) {
  // The ring lives in mfModState, which outlasts a single test, so pushes made earlier would shift
  // the top index checked at the end.
  mfResetState();
  for (U8 v = 1; v <= 17; v++) mfRingPush(v);
  EXPECT_EQ(mfRingPeek(0), 17);
  EXPECT_EQ(mfRingPeek(1), 16);
  EXPECT_EQ(mfRingPeek(15), 2); /* 1 was overwritten by 17 */
  // Seventeen pushes go once round the sixteen places and one step further, so this pins where the
  // top stands after a wrap, not just what mfRingPeek returns.
  EXPECT_EQ(mfModState.presTop, 15);
}

TEST(DecTknLookup, MessageTypes) {
  static const U8 pd8[MF_NUM_VARIANTS] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  static const U8 pd3[MF_NUM_VARIANTS] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  static const U32 fl0[MF_NUM_VARIANTS] = {};
  // The fourth place is variant 3, and the places after it are zero. Just that variant has the
  // message marked as not used.
  static const U32 flNot3[MF_NUM_VARIANTS] = {0, 0, 0, MF_MF_NONE};
  static const mfElmtRec *const l0[] = {NULL};
  static const mfElmtRec *const l1[] = {NULL};
  static const mfMsgRec tbl[] = {
      {0x05, 0, pd8, fl0, NULL, l0},
      {0x07, 1, pd8, flNot3, NULL, l1},
      {0x07, 2, pd3, fl0, NULL, l1},
      {0x09, 7, pd8, fl0, NULL, l1}, /* index and msgIdx differ */
      {},
  };
  // For type 0x07 in variant 3, the unused mark counts only when checks are on: row 1 is found
  // without them and refused with them. Discriminator 3 passes over row 1 and finds row 2. A
  // message count of 1 hides the rows after the first.
  struct {
    U8 type, pd, msgCnt, chk;
    S16 variant;
    U16 res;
    U8 idx;
  } cases[] = {
      {0x05, 8, 5, 0, 0, 0, 0}, {0x07, 8, 5, 0, 3, 0, 1}, {0x07, 8, 5, 1, 3, 97, 255},
      {0x07, 3, 5, 1, 3, 0, 2}, {0x07, 8, 1, 0, 0, 97, 255}, {0x09, 8, 5, 0, 0, 97, 255},
      {0x0A, 8, 5, 0, 0, 97, 255},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << (int)c.type << " variant " << c.variant);
    TCtl t(tbl, c.msgCnt, 2, c.variant);
    t.ctl.pdVal = c.pd;
    t.ctl.chkFlg = c.chk;
    EXPECT_EQ(mfMsgTypeChk(&t.ctl, c.type), c.res);
    // The received type is stored even when the lookup fails, while the index then becomes 255.
    EXPECT_EQ(t.ctl.msgType, c.type);
    EXPECT_EQ(t.ctl.msgIdx, c.idx);
    if (c.res == 97) {
      EXPECT_EQ(t.err(0).dgnVal.val[0], c.type);
      EXPECT_EQ(t.ctl.msgElmts, nullptr);
    } else {
      // The record pointer must lead into the caller's table, not to a copy.
      EXPECT_EQ(t.ctl.msgRec, &tbl[c.idx]);
    }
  }
}

} // namespace
