/* The element-list walk over a small list of its own: order, repeats,
 * unknown and dropped octets, lengths, shifts and codesets, format-2
 * elements, the mandatory regimes, and inputs built to make it loop or run
 * past the structure. The layout (offsets below) follows the slot rule. */
#include "q931/test_dec.h"

#include <chrono>
#include <random>

namespace {

const U32 fNone = 0;
const U32 fEoct = MF_TF_EOCT;
const U32 fRest = MF_TF_REST;

/* One octet, whole. */
const mfTknRec tOct = {MF_TT_BITS, 8, 8, 0xFF, 0, 0xFF, NULL, 0, &fEoct, 0, NULL, NULL};
/* The rest of the element as a string. */
const mfTknRec tRest = {MF_TT_STR, 0, 132, 0, 0, 0, NULL, 0, &fRest, 0, NULL, NULL};
/* A shift octet: codeset bits, then the locking bit ending the octet. */
const mfTknRec tCs = {MF_TT_BITS, 3, 3, 0x07, 0, 7, NULL, 0, &fNone, 0, NULL, NULL};
const mfTknRec tLk = {MF_TT_BITS, 1, 1, 0x01, 0, 1, NULL, 3, &fEoct, 0, NULL, NULL};

const mfTknRec *const lEmpty[] = {NULL};
const mfTknRec *const lOct[] = {&tOct, NULL};
const mfTknRec *const lRest[] = {&tRest, NULL};
const mfTknRec *const lShift[] = {&tCs, &tLk, NULL};

const U32 ef0[MF_NUM_VARIANTS] = {};
U32 efMand[MF_NUM_VARIANTS]; /* set per test: mandatory in regime 2 */

const mfElmtRec eSC = {MF_EK_SO2, 0x21, 7, 1, 1, ef0, lEmpty};
const mfElmtRec eA = {MF_EK_VAR, 0x04, 11, 1, 4, ef0, lOct};
const mfElmtRec eAm = {MF_EK_VAR, 0x04, 11, 1, 4, efMand, lOct};
const mfElmtRec eB = {MF_EK_VAR, 0x18, 16, 1, 2, ef0, lOct};
const mfElmtRec eBm = {MF_EK_VAR, 0x18, 16, 1, 2, efMand, lOct};
const mfElmtRec eC = {MF_EK_VAR, 0x70, 36, 1, 33, ef0, lRest};
const mfElmtRec eSh = {MF_EK_SO1, 0x10, 53, 1, 1, ef0, lShift};
const mfElmtRec e5x = {MF_EK_VAR, 0x531, 108, 1, 1, ef0, lOct};
const mfElmtRec eD = {MF_EK_VAR, 0x7C, 43, 1, 16, ef0, lOct};
const mfElmtRec eLk5 = {MF_EK_SO1, 0x15, 53, 1, 1, ef0, lShift};
const mfElmtRec eLk6 = {MF_EK_SO1, 0x16, 54, 1, 1, ef0, lShift};
const mfElmtRec eRest = {MF_EK_REST, 0x00, 0, 0, 132, ef0, lRest};

const mfElmtRec *const kList[] = {&eSC, &eA, &eB, &eB, &eC, &eSh, &e5x, &eD, &eLk5, &eRest, NULL};
/* Area offsets in kList's structure. */
enum : size_t {
  oSC = 0, oA = 4, oB = 12, oB2 = 20, oC = 28, oSh = 168, o5x = 180, oD = 188, oLk5 = 196,
  oRest = 208, kListSize = 348
};

const U8 kPd[MF_NUM_VARIANTS] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
const U32 kMsgFlags[MF_NUM_VARIANTS] = {};

/* Element admission: shift elements answer gShiftAdmit, others 0. */
U16 gShiftAdmit = 0;
U16 testAdmit(mfMsgCtrl *ctl) { return (ctl->elmtRec->elmtId & 0xFF) == 0x10 ? gShiftAdmit : 0; }

const mfMsgRec kMsg = {0x05, 0, kPd, kMsgFlags, testAdmit, kList};

struct LRun {
  TCtl t;
  TEvnt ev;
  U16 res;
  LRun(const Octets &o, mfElmtLst lst, size_t size, S16 variant, U32 profFlags, U8 chk = 0,
      U32 ctlFlags = MF_CTL_NOCTX)
      : t(&kMsg, 1, profFlags, variant), ev(size) {
    TMsg m(o);
    t.body(m.m, lst, ev.p(), &kMsg);
    t.ctl.chkFlg = chk;
    t.ctl.ctlFlags = ctlFlags;
    res = mfDecodeBody(&t.ctl);
    EXPECT_TRUE(ev.guardIntact());
    EXPECT_LE((S32)t.ctl.octIdx, (S32)o.size());
  }
  bool present(size_t off) const { return ev.at(off) == PRSNT_NODEF; }
  U8 cause() const { return t.err(0).causeVal.pres ? t.err(0).causeVal.val : 0; }
  U8 diag() const { return t.err(0).dgnVal.pres ? t.err(0).dgnVal.val[0] : 0; }
};

Octets many(U8 v, size_t n) { return Octets(n, v); }

struct ListCase {
  const char *name;
  U32 profFlags;
  Octets oct;
  U16 res;
  U8 cause, diag;                      /* entry 0; 0 when none */
  std::vector<size_t> present, absent; /* area offsets */
};

const ListCase kCases[] = {
    {"in list order", 2, {0x04, 1, 0x11, 0x18, 1, 0x22, 0x70, 2, 0x31, 0x32}, 2, 0, 0,
     {oA, oB, oC}, {oSC, oB2, oSh, o5x}},
    {"later in message than in list", 2, {0x70, 2, 0x31, 0x32, 0x04, 1, 0x11}, 7, 99, 0x04,
     {oA, oC}, {oB}},
    {"unknown identifier skipped", 2, {0x04, 1, 0x11, 0x7E, 1, 0x55, 0x18, 1, 0x22}, 7, 99, 0x7E,
     {oA, oB}, {oB2}},
    {"unknown identifier first", 2, {0x7E, 1, 0x55, 0x04, 1, 0x11}, 7, 99, 0x7E, {oA}, {oB}},
    {"unknown identifier refused", 0, {0x04, 1, 0x11, 0x7E, 1, 0x55, 0x18, 1, 0x22}, 99, 99, 0x7E,
     {oA}, {oB}},
    {"repeat fills both areas", 2, {0x18, 1, 0x22, 0x18, 1, 0x33}, 2, 0, 0, {oB, oB2}, {oA}},
    {"surplus repeat skipped, decode goes on", 2,
     {0x18, 1, 0x22, 0x18, 1, 0x33, 0x18, 1, 0x44, 0x70, 2, 0x31, 0x32}, 7, 99, 0x18,
     {oB, oB2, oC}, {oA}},
    {"identifier-0 octet dropped and noted", 2, {0x80, 0x04, 1, 0x11}, 7, 99, 0x80, {oA}, {oB}},
    {"reserved single octet dropped", 2, {0xC3, 0x04, 1, 0x11}, 2, 0, 0, {oA}, {oB}},
    {"empty optional element stays absent", 2, {0x04, 0, 0x18, 1, 0x22}, 2, 0, 0, {oB}, {oA}},
    {"length past the end", 2, {0x04, 5, 0x11}, 2, 0, 0, {}, {oA, oB}},
    {"length 255 on a one-octet element", 2, {0x18, 255, 0x22}, 2, 0, 0, {}, {oB}},
    {"length past the end, not tolerant", 0, {0x04, 5, 0x11}, 96, 100, 0x04, {}, {oA}},
    {"length octet missing", 2, {0x04, 1, 0x11, 0x18}, 0, 0, 0, {oA}, {oB, oC}},
    {"non-locking shift lasts one element", 2, {0x9D, 0x31, 1, 0x77, 0x7C, 1, 0x55}, 2, 0, 0,
     {oSh, o5x, oD}, {oLk5}},
    {"locking shift hands on the rest", 2, {0x95, 1, 2, 3}, 0, 0, 0, {oLk5, oRest}, {oA}},
    {"rest over 132 octets", 2, cat({{0x95}, many(0x41, 133)}), 2, 0, 0, {oLk5}, {oRest}},
    {"sending complete first", 2, {0xA1, 0x04, 1, 0x11}, 2, 0, 0, {oSC, oA}, {oB}},
    {"sending complete later", 2, {0x04, 1, 0x11, 0xA1}, 2, 0, 0, {oSC, oA}, {oB}},
    {"other format-2 octet", 2, {0xA0, 0x04, 1, 0x11}, 7, 100, 0x21, {oA}, {oSC}},
    {"empty message", 2, {}, 2, 0, 0, {}, {oSC, oA}},
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

class DecList : public ::testing::TestWithParam<ListCase> {};

TEST_P(DecList, Case) {
  const ListCase &c = GetParam();
  LRun r(c.oct, kList, kListSize, 0, c.profFlags);
  EXPECT_EQ(r.res, c.res);
  EXPECT_EQ(r.cause(), c.cause);
  if (c.diag) {
    EXPECT_EQ(r.diag(), c.diag);
  }
  for (size_t off : c.present) EXPECT_TRUE(r.present(off)) << "area " << off;
  for (size_t off : c.absent) EXPECT_FALSE(r.present(off)) << "area " << off;
}

INSTANTIATE_TEST_SUITE_P(Walk, DecList, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ListCase> &i) {
                           std::string s;
                           for (const char *p = i.param.name; *p; p++)
                             s += isalnum((unsigned char)*p) ? *p : '_';
                           return s;
                         });

TEST(DecListValues, SlotsHoldTheOctets) {
  LRun r({0x18, 1, 0x22, 0x18, 1, 0x33, 0x70, 3, 0x31, 0x32, 0x33, 0x9D, 0x31, 1, 0x77}, kList,
        kListSize, 0, 2);
  EXPECT_EQ(r.res, 2);
  EXPECT_EQ(r.ev.at(oB + 4), PRSNT_NODEF);
  EXPECT_EQ(r.ev.at(oB + 5), 0x22);
  EXPECT_EQ(r.ev.at(oB2 + 5), 0x33);
  EXPECT_EQ(r.ev.at(oC + 4), PRSNT_NODEF);
  EXPECT_EQ(r.ev.at(oC + 5), 3);
  EXPECT_EQ(memcmp(&r.ev.buf[oC + 8], "123", 3), 0);
  EXPECT_EQ(r.ev.at(oSh + 5), 5);  /* codeset */
  EXPECT_EQ(r.ev.at(oSh + 9), 1);  /* non-locking bit */
  EXPECT_EQ(r.ev.at(o5x + 5), 0x77);
  EXPECT_EQ(r.t.ctl.octIdx, 15);
  /* 8 per identifier and length octet, a bit field's width for contents. */
  EXPECT_EQ(r.t.ctl.bitPos, 2u * 24 + 40 + 4 + 24);
}

/* A run of identifier-0 octets must not move later areas: the element after
 * it lands at its own offset and nothing is written past the structure. */
TEST(DecListAdversarial, LongRunOfIdentifierZero) {
  Octets o = cat({many(0x80, 2000), {0x18, 1, 0x22}});
  LRun r(o, kList, kListSize, 0, 2);
  EXPECT_EQ(r.res, 7);
  EXPECT_TRUE(r.present(oB));
  EXPECT_EQ(r.ev.at(oB + 5), 0x22);
  EXPECT_FALSE(r.present(oA));
}

/* Shifts matched by several elements (variants 9 and 10 match every
 * element of identifier 0x10), refused by the admission callback, undone
 * after the next octet fits nowhere: each must end, quickly. */
TEST(DecListAdversarial, ShiftLoopsEnd) {
  static const mfElmtRec *const lst9[] = {&eLk5, &eSh, &eA, &eSh, &eLk6, &eSh, &eB, NULL};
  const size_t size9 = 12 + 12 + 8 + 12 + 12 + 12 + 8;
  const Octets msgs[] = {
      {0x95, 0x96, 0x9F, 0x7E, 1, 0},
      {0x9D, 0x9E, 0x9F, 0x9D, 0x04, 1, 0x11, 0x9E},
      {0x95, 0x9E, 0x7E, 0x9F, 0x7F, 0x96, 0x9D, 0x7D, 0x18, 1, 1},
      cat({many(0x9E, 300), {0x7E, 1, 0}}),
      cat({many(0x96, 100), many(0x9D, 100), many(0x95, 100)}),
  };
  auto t0 = std::chrono::steady_clock::now();
  for (S16 v : {0, 9, 10, 19})
    for (U32 pf : {0u, 2u})
      for (U16 admit : {0, 100})
        for (U8 chk : {0, 1})
          for (const Octets &o : msgs) {
            gShiftAdmit = admit;
            LRun r(o, lst9, size9, v, pf, chk);
            EXPECT_NE(r.res, 0xFFFF);
          }
  gShiftAdmit = 0;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
}

/* After the element of a non-locking shift, a later octet that fits
 * nowhere is skipped as it is: the walk does not step back into the
 * contents of the shifted element. */
TEST(DecListShift, UndoOnlyRightAfterTheShift) {
  static const mfElmtRec e7x = {MF_EK_VAR, 0x731, 110, 1, 1, ef0, lOct};
  static const mfElmtRec *const lst[] = {&eLk5, &eLk6, &eSh, &e7x, &eD, NULL};
  LRun r({0x95, 0x96, 0x9F, 0x31, 1, 0x77, 0x7E, 1, 0x55}, lst, 12 * 3 + 8 + 8, 9, 2);
  EXPECT_EQ(r.res, 7);
  EXPECT_EQ(r.cause(), 99);
  EXPECT_EQ(r.diag(), 0x7E);
  EXPECT_TRUE(r.present(36));
  EXPECT_EQ(r.ev.at(41), 0x77);
  EXPECT_EQ(r.t.ctl.octIdx, 9);
}

/* Random octets, weighted toward the interesting classes, in every variant:
 * no decode may write past the structure or read past the message. */
TEST(DecListAdversarial, RandomOctets) {
  std::mt19937 rng(931);
  static const U8 pick[] = {0x04, 0x18, 0x70, 0x7C, 0x31, 0x80, 0x95, 0x96, 0x9D,
                            0x9E, 0xA0, 0xA1, 0xC3, 0x00, 0x01, 0xFF, 0x10};
  for (int n = 0; n < 3000; n++) {
    Octets o(rng() % 40);
    for (U8 &b : o) b = (rng() & 1) ? pick[rng() % sizeof pick] : (U8)rng();
    gShiftAdmit = (rng() & 3) == 0 ? 100 : 0;
    LRun r(o, kList, kListSize, (S16)(rng() % MF_NUM_VARIANTS), rng() & 3, rng() & 1);
  }
  gShiftAdmit = 0;
}

/* The mandatory regime of ctlFlags 2 with element-order checks. */
TEST(DecListRegime, MandatoryMissingAndOutOfOrder) {
  for (U32 &w : efMand) w = MF_EF_MAND | MF_EF_REG2;
  static const mfElmtRec *const lstA[] = {&eAm, &eB, &eC, NULL};
  static const mfElmtRec *const lstB[] = {&eA, &eBm, &eC, NULL};
  const size_t size = 8 + 8 + 140;
  {
    SCOPED_TRACE("message ends before a mandatory element");
    LRun r({}, lstA, size, 0, 2, 1, MF_CTL_REG2);
    EXPECT_EQ(r.res, 96);
    EXPECT_EQ(r.cause(), 96);
    EXPECT_EQ(r.diag(), 0x04);
  }
  {
    SCOPED_TRACE("a later identifier where a mandatory element belongs");
    LRun r({0x18, 1, 0x22}, lstA, size, 0, MF_PF_ORDER | MF_PF_TOLER, 1, MF_CTL_REG2);
    EXPECT_EQ(r.res, 96);
    EXPECT_EQ(r.cause(), 96);
  }
  {
    SCOPED_TRACE("an earlier identifier met at a mandatory element is skipped");
    LRun r({0x04, 1, 0x11, 0x04, 1, 0x12, 0x18, 1, 0x22}, lstB, size, 0,
           MF_PF_ORDER | MF_PF_TOLER, 1, MF_CTL_REG2);
    EXPECT_EQ(r.res, 7);
    EXPECT_EQ(r.cause(), 99);
    EXPECT_EQ(r.diag(), 0x04);
    EXPECT_TRUE(r.present(0));
    EXPECT_EQ(r.ev.at(5), 0x11);
    EXPECT_TRUE(r.present(8));
    EXPECT_EQ(r.ev.at(13), 0x22);
    EXPECT_EQ(r.t.ctl.mandCnt, 1);
  }
  {
    SCOPED_TRACE("an earlier identifier without its length ends the walk");
    LRun r({0x05}, lstB, size, 0, MF_PF_ORDER | MF_PF_TOLER, 1, MF_CTL_REG2);
    EXPECT_EQ(r.res, 7);
    EXPECT_EQ(r.cause(), 99);
    EXPECT_EQ(r.diag(), 0x05);
    for (size_t off : {0, 8, 16}) EXPECT_EQ(r.ev.at(off), NOTPRSNT) << "area " << off;
  }
  {
    SCOPED_TRACE("without a regime nothing is mandatory");
    LRun r({}, lstA, size, 0, 2, 1, MF_CTL_NOCTX);
    EXPECT_EQ(r.res, 2);
  }
}

TEST(DecListEntry, NullAndEmptyLists) {
  ASSERT_EQ(mfLstSize(kList), kListSize); /* the offsets above follow the slot rule */
  static const mfElmtRec *const none[] = {NULL};
  TCtl t(&kMsg, 1, 2, 0);
  TEvnt ev(16);
  TMsg m({0x04, 1, 0x11});
  t.body(m.m, none, ev.p(), &kMsg);
  EXPECT_EQ(mfDecodeBody(&t.ctl), 0);
  t.body(m.m, NULL, ev.p(), &kMsg);
  EXPECT_EQ(mfDecodeBody(&t.ctl), 2);
  /* The parts decoder takes no element of kind 2, the list's first. */
  t.body(m.m, kList, ev.p(), &kMsg);
  t.prof.profFlags = MF_PF_PARTS;
  EXPECT_EQ(mfDecodeBody(&t.ctl), 95);
  EXPECT_EQ(t.err(0).causeVal.val, 95);
}

} // namespace
