/* Token loop and token decoders over small hand-made token lists: skip
 * codes and their bounds, action codes, the opening's absent/mandatory
 * rules, string bounds, integer widths, the presence ring and the cause
 * class defaults. Each case runs one parameter of the given octets through
 * siMfDecodeTkns with evnt over a sentinel-filled area. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "isup/si_dec.h"
#include "support/ss_region.h"

namespace {

constexpr U8 kSentinel = 0xee;

/* What the test callback does: step evnt over `steps` 4-octet slots and
 * return `ret`. */
U16 gCbRet;
U32 gCbSteps;
U16 testCb(siMfMsgCtrl *ctl, void *) {
  ctl->evnt += 4 * gCbSteps;
  return gCbRet;
}

/* Tokens placed after a list's end: reached only by a skip that overruns. */
bool gPoisoned;
U16 poisonCb(siMfMsgCtrl *, void *) {
  gPoisoned = true;
  return 0;
}

siMfTknRec tkn(U8 type, U8 mn, U8 mx, const U32 *flags, U32 mask = 0, U8 shift = 0) {
  siMfTknRec t;
  std::memset(&t, 0, sizeof t);
  t.tknType = type;
  t.tknMin = mn;
  t.tknMax = mx;
  t.tknMask = mask;
  t.minVal = 0;
  t.maxVal = 0xffffffffu;
  t.tknShift = shift;
  t.flagWord = flags;
  return t;
}

const U32 kF0 = 0, kF1 = SI_TF_ENDOCT, kF2 = SI_TF_ENDGRP, kF9 = SI_TF_EXT | SI_TF_ENDOCT,
          kF400 = SI_TF_MAND | SI_TF_ENDOCT, kF20 = SI_TF_REST, kFgrpStr = SI_TF_ENDGRP;

class TknDec : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_NE(ssTestRegionInit(), nullptr); }

  void SetUp() override {
    prof = siMfProfile{SI_MSG_CNT, SI_EVNT_CNT, siMfMsgTbl, siMfEvntTbl, SI_PROF_PARM, 6, NULL};
    siMfSetProf(&prof);
    std::memset(&ctl, 0xa5, sizeof ctl);
    ctl.prof = &prof;
    ctl.errFnArg = 0;
    siMfResetCtl(&ctl);
    siMfResetDec(&ctl);
    ctl.chkFlg = 1;
    ctl.storeFlg = 1;
    ctl.variant = 0;
    std::memset(area, kSentinel, sizeof area);
    gCbRet = 0;
    gCbSteps = 0;
    gPoisoned = false;
    poison = tkn(SI_TT_BITS, 8, 8, &kF0);
    poison.tknFn = poisonCb;
  }
  void TearDown() override {
    if (msg != NULL)
      SPutMsg(msg);
    msg = NULL;
  }

  /* Runs the list over the octets as one parameter of remLen octets. */
  S16 run(const std::vector<const siMfTknRec *> &toks, const std::vector<U8> &octs, int remLen = -1,
          U32 evntSize = 0) {
    lst.assign(toks.begin(), toks.end());
    lst.push_back(NULL);
    lst.insert(lst.end(), 32, &poison);
    std::memset(&elmt, 0, sizeof elmt);
    elmt.elmtKind = SI_EK_OPT;
    elmt.tknLst = lst.data();
    elmt.evntSize = evntSize;
    TearDown();
    EXPECT_EQ(SGetMsg(0, 0, &msg), SS_OK);
    if (!octs.empty()) {
      EXPECT_EQ(SAddPstMsgMult(octs.data(), (MsgLen)octs.size(), msg), SS_OK);
    }
    ctl.mBuf = msg;
    ctl.octIdx = 0;
    ctl.remLen = (U8)(remLen < 0 ? octs.size() : remLen);
    ctl.evnt = area;
    return siMfDecodeTkns(ctl.mBuf, &elmt, &ctl);
  }

  const tknVal8 *v8(U32 off) const { return (const tknVal8 *)(const void *)(area + off); }
  U8 firstCause() const {
    return ctl.errEnt[0].causeDgn.causeVal.pres ? ctl.errEnt[0].causeDgn.causeVal.val : 0;
  }

  siMfProfile prof;
  siMfMsgCtrl ctl;
  MsgBuf *msg = NULL;
  siMfElmtRec elmt;
  siMfTknRec poison;
  std::vector<const siMfTknRec *> lst;
  alignas(8) U8 area[600];
};

/* A callback's skip code moves the list cursor, and never past the list's
 * end; tknIdx counts the skipped tokens. */
TEST_F(TknDec, SkipCodesAndTheirBounds) {
  struct Case {
    U8 type;      /* type of the token with the callback */
    U16 cbRet;
    U32 cbSteps;  /* slots the callback steps over */
    S16 result;
    U8 tknIdx;
    U8 octIdx;
    bool aSkipped; /* A got no slot from the loop */
    int lastSlot;  /* offset of B's slot, -1: B skipped too */
  } cases[] = {
      /* three tokens: cb, A, B; B's slot lands at 8 when A is skipped */
      {3, 42, 1, 0, 2, 2, true, 8},
      {3, 43, 1, 0, 2, 2, true, 8},   /* 43 is 42 for a bit field */
      {3, 41, 2, 41, 2, 1, true, -1}, /* skip 20 stops at the list's end */
      {3, 44, 2, 45, 2, 1, true, -1}, /* 44 is 45; a bit field keeps a skip code that ends the list */
      {4, 45, 2, 0, 2, 1, true, -1},  /* a value list's 45 to the end gives 0 */
      {4, 66, 2, 66, 2, 1, true, -1},
      {4, 39, 0, 0, 2, 3, true, 8},   /* next octet consumed unread, its slot stepped */
      {4, 50, 0, 0, 3, 3, false, 8},  /* 50 is no skip for a value list */
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << (int)c.type << " code " << c.cbRet);
    SetUp();
    siMfTknRec t0 = tkn(c.type, 8, 8, &kF1);
    t0.tknFn = testCb;
    siMfTknRec a = tkn(SI_TT_BITS, 8, 8, &kF1), b = tkn(SI_TT_BITS, 8, 8, &kF1);
    gCbRet = c.cbRet;
    gCbSteps = c.cbSteps;
    ctl.chkFlg = 0;
    EXPECT_EQ(run({&t0, &a, &b}, {0x05, 0x07, 0x09}), c.result);
    EXPECT_FALSE(gPoisoned) << "skip ran past the list's end";
    EXPECT_EQ(ctl.errEnt[0].tknIdx, c.tknIdx);
    EXPECT_EQ(ctl.octIdx, c.octIdx);
    EXPECT_EQ(v8(0)->val, 0x05);
    if (c.aSkipped) {
      EXPECT_EQ(v8(4)->pres, kSentinel) << "skipped token got a slot";
    }
    if (c.lastSlot >= 0) {
      EXPECT_EQ(v8(c.lastSlot)->pres, 1);
      EXPECT_EQ(v8(c.lastSlot)->val, c.octIdx == 3 ? 0x09 : 0x07);
    }
  }
}

/* A value outside the allowed list: the action code of the selected table
 * decides. */
TEST_F(TknDec, ValueListActionCodes) {
  static const U32 allowed[] = {5};
  static const siMfValLst lst0 = {1, {0, 0}, allowed};
  static const siMfValLst *valTbl[SI_NUM_VARIANTS] = {&lst0};
  static siMfDflt dflt[SI_NUM_VARIANTS];
  dflt[0].val = 9;
  struct Case {
    U8 octet;
    U32 actA, actB;
    U8 actSel;
    U16 cbRet;
    S16 result;
    U8 stored; /* 0: slot absent */
    U8 cause;
  } cases[] = {
      {0x05, 0, 0, 0, 0, 0, 0x05, 0},   /* allowed */
      {0x45, 0, 0, 0, 0, 100, 0, 100},  /* action 0 */
      {0x45, 0, 1, 0, 0, 0, 0x45, 0},   /* action 1: kept */
      {0x45, 0, 3, 0, 0, 0, 0x45, 0},
      {0x45, 0, 2, 0, 0, 0, 9, 0},      /* action 2: the default */
      {0x45, 0, 2, 0, 50, 0, 79, 0},    /* and the callback asks for the class */
      {0x45, 0, 6, 0, 0, 6, 0, 6},
      {0x45, 0, 18, 0, 0, 18, 0, 18},
      {0x45, 0, 1, 1, 0, 100, 0, 100},  /* actSel 1: table A */
      {0x45, 1, 0, 1, 0, 0, 0x45, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "octet " << (int)c.octet << " B " << c.actB);
    SetUp();
    U32 tblA[SI_NUM_VARIANTS] = {c.actA}, tblB[SI_NUM_VARIANTS] = {c.actB};
    siMfTknRec t = tkn(SI_TT_LIST, 8, 8, &kF1);
    t.valTbl = valTbl;
    t.actTblA = tblA;
    t.actTblB = tblB;
    t.dfltTbl = dflt;
    if (c.cbRet != 0) {
      t.tknFn = testCb;
      gCbRet = c.cbRet;
    }
    ctl.actSel = c.actSel;
    EXPECT_EQ(run({&t}, {c.octet}), c.result);
    EXPECT_EQ(v8(0)->pres, c.stored ? 1 : 0);
    if (c.stored) {
      EXPECT_EQ(v8(0)->val, c.stored);
    }
    EXPECT_EQ(firstCause(), c.cause);
  }
  /* Without checks nothing is looked up. */
  SetUp();
  siMfTknRec t = tkn(SI_TT_LIST, 8, 8, &kF1);
  t.valTbl = valTbl;
  ctl.chkFlg = 0;
  EXPECT_EQ(run({&t}, {0x45}), 0);
  EXPECT_EQ(v8(0)->val, 0x45);
}

/* The opening: a parameter that ends before a token, extension octets
 * announced or not. */
TEST_F(TknDec, AbsentMandatoryAndExtensionTokens) {
  siMfTknRec grp = tkn(SI_TT_BITS, 7, 7, &kF2, 0x7f);  /* closes a group */
  siMfTknRec ext = tkn(SI_TT_BITS, 8, 8, &kF9);        /* in an extension octet */
  siMfTknRec mand = tkn(SI_TT_BITS, 8, 8, &kF400);
  siMfTknRec plain = tkn(SI_TT_BITS, 8, 8, &kF1);

  /* bit 8 set: no extension octet, the ext token is absent and reads nothing */
  EXPECT_EQ(run({&grp, &ext, &plain}, {0x81, 0x22}), 0);
  EXPECT_EQ(v8(4)->pres, 0);
  EXPECT_EQ(v8(8)->pres, 1);
  EXPECT_EQ(v8(8)->val, 0x22);
  EXPECT_EQ(ctl.octIdx, 2);

  /* bit 8 clear: the extension octet is read */
  SetUp();
  EXPECT_EQ(run({&grp, &ext, &plain}, {0x01, 0x22}), 0);
  EXPECT_EQ(v8(4)->val, 0x22);
  EXPECT_EQ(v8(8)->pres, 0);

  /* announced extension octet missing at the parameter's end */
  SetUp();
  EXPECT_EQ(run({&grp, &ext}, {0x01, 0x22}, 1), 100);
  EXPECT_EQ(firstCause(), 100);

  /* mandatory token after the end: 100 with checks, absent without */
  SetUp();
  EXPECT_EQ(run({&plain, &mand}, {0x01}), 100);
  EXPECT_EQ(ctl.errEnt[0].tknIdx, 1);
  SetUp();
  ctl.chkFlg = 0;
  EXPECT_EQ(run({&plain, &mand}, {0x01}), 0);
  EXPECT_EQ(v8(4)->pres, 0);

  /* the parameter says octets are left but the message has none */
  SetUp();
  EXPECT_EQ(run({&plain, &plain}, {0x01}, 2), 95);
  EXPECT_EQ(firstCause(), 95);
}

/* Bit fields: range, callback results 1 (absent) and 2 (allowed-value check). */
TEST_F(TknDec, BitFieldChecksAndCallbackResults) {
  siMfTknRec r = tkn(SI_TT_BITS, 3, 3, &kF1, 0x7, 4);
  r.minVal = 1;
  r.maxVal = 5;
  EXPECT_EQ(run({&r}, {0x50}), 0);  /* (0x50 >> 4) & 7 = 5 */
  EXPECT_EQ(v8(0)->val, 5);
  SetUp();
  EXPECT_EQ(run({&r}, {0x60}), 100);
  SetUp();
  ctl.chkFlg = 0;
  EXPECT_EQ(run({&r}, {0x60}), 0);
  EXPECT_EQ(v8(0)->val, 6);

  /* 1: absent, octet not consumed, the next token reads it */
  SetUp();
  siMfTknRec c = tkn(SI_TT_BITS, 8, 8, &kF1);
  c.tknFn = testCb;
  siMfTknRec p = tkn(SI_TT_BITS, 8, 8, &kF1);
  gCbRet = 1;
  EXPECT_EQ(run({&c, &p}, {0x33}), 0);
  EXPECT_EQ(v8(0)->pres, 0);
  EXPECT_EQ(v8(4)->val, 0x33);

  /* 2: value checked against the list (none for the variant: refused) */
  SetUp();
  gCbRet = 2;
  EXPECT_EQ(run({&c}, {0x33}), 100);
}

/* Strings: capacity whatever the checks, token bounds with checks, octet
 * groups ending at bit 8. */
TEST_F(TknDec, StringBounds) {
  siMfTknRec s = tkn(SI_TT_STR, 0, 132, &kF20);
  std::vector<U8> big(133, 0x11);
  for (U8 chk : {0, 1}) {
    SetUp();
    ctl.chkFlg = chk;
    EXPECT_EQ(run({&s}, big), 100) << "chkFlg " << (int)chk;
  }
  SetUp();
  big.resize(132);
  big[131] = 0x99;
  EXPECT_EQ(run({&s}, big), 0);
  const tknStr *str = (const tknStr *)(const void *)area;
  EXPECT_EQ(str->pres, 1);
  EXPECT_EQ(str->len, 132);
  EXPECT_EQ(str->val[131], 0x99);
  EXPECT_EQ(ctl.remLen, 0);

  SetUp();
  siMfTknRec b = tkn(SI_TT_STR, 2, 4, &kF20);
  EXPECT_EQ(run({&b}, {1, 2, 3, 4, 5}), 100);
  SetUp();
  ctl.chkFlg = 0;
  EXPECT_EQ(run({&b}, {1, 2, 3, 4, 5}), 0);
  EXPECT_EQ(str->len, 5);

  /* group string: stops after the octet with bit 8, keeps 7 bits */
  SetUp();
  siMfTknRec g = tkn(SI_TT_STR, 0, 132, &kFgrpStr);
  siMfTknRec after = tkn(SI_TT_BITS, 8, 8, &kF1);
  EXPECT_EQ(run({&g, &after}, {0x01, 0x82, 0x44}), 0);
  EXPECT_EQ(str->len, 2);
  EXPECT_EQ(str->val[1], 0x02);
  EXPECT_EQ(v8(136)->val, 0x44);

  /* a long string read across data blocks gives the same octets */
  SetUp();
  std::vector<U8> octs(120);
  for (size_t i = 0; i < octs.size(); i++)
    octs[i] = (U8)i;
  EXPECT_EQ(run({&s}, octs), 0);
  ASSERT_EQ(str->len, 120);
  EXPECT_EQ(std::memcmp(str->val, octs.data(), 120), 0);
}

/* Integers: widths, byte orders, octet counts from the octets left. */
TEST_F(TknDec, Integers) {
  siMfTknRec le3 = tkn(SI_TT_INTLE, 3, 3, &kF0, 0xffffff);
  EXPECT_EQ(run({&le3}, {0x01, 0x02, 0x03}), 0);
  const tknVal32 *w = (const tknVal32 *)(const void *)area;
  EXPECT_EQ(w->val, 0x030201u);
  EXPECT_EQ(ctl.octIdx, 3);

  /* A little-endian integer longer than its parameter: nothing is left
   * afterwards, rather than a count that wrapped below zero. */
  SetUp();
  ctl.chkFlg = 0;
  EXPECT_EQ(run({&le3}, {0x01, 0x02, 0x03}, 2), 0);
  EXPECT_EQ(ctl.remLen, 0);

  SetUp();
  siMfTknRec le5 = tkn(SI_TT_INTLE, 5, 5, &kF0);
  EXPECT_EQ(run({&le5}, {1, 2, 3, 4, 5}), 100);

  struct Case {
    U8 type;
    const U32 *flags;
    std::vector<U8> octs;
    U32 val;
    U8 used;
  } cases[] = {
      {SI_TT_U16, &kF0, {0x12, 0x34, 0x56}, 0x1234, 2},
      {SI_TT_U16, &kF20, {0x12, 0x34, 0x56}, 0x3456, 3},   /* rest of the parameter */
      {SI_TT_U16X3, &kF0, {0x12, 0x34, 0x56, 0x78}, 0x3456, 3},
      {SI_TT_U32, &kF0, {0x12, 0x34, 0x56, 0x78, 0x9a}, 0x12345678, 4},
      {SI_TT_U32LEN, &kF0, {0x12, 0x34, 0x56}, 0x1234, 2},
      {SI_TT_U32LEN, &kF0, {0x12, 0x34, 0x56, 0x78}, 0x123456, 3},
      {SI_TT_U32LEN, &kF0, {0x12, 0x34, 0x56, 0x78, 0x9a}, 0x12345678, 4},
      {SI_TT_U32, &kF0, {0x12, 0x34}, 0x1234, 2},  /* parameter ends first */
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << (int)c.type << " len " << c.octs.size());
    SetUp();
    ctl.chkFlg = 0;
    siMfTknRec t = tkn(c.type, 0, 4, c.flags);
    EXPECT_EQ(run({&t}, c.octs), 0);
    EXPECT_EQ(ctl.octIdx, c.used);
    if (c.type == SI_TT_U16 || c.type == SI_TT_U16X3) {
      const tknVal16 *h = (const tknVal16 *)(const void *)area;
      EXPECT_EQ(h->pres, 1);
      EXPECT_EQ(h->val, c.val);
    } else {
      EXPECT_EQ(w->pres, 1);
      EXPECT_EQ(w->val, c.val);
    }
  }
}

/* A failing or unknown token leaves evnt at the end of the area; a token
 * without a flag word is a database fault. */
TEST_F(TknDec, FaultsLeaveCursorAtAreaEnd) {
  siMfTknRec bad = tkn(9, 8, 8, &kF1);
  EXPECT_EQ(run({&bad}, {0x01}, -1, 40), 4);
  EXPECT_EQ(ctl.evnt, area + 40);
  EXPECT_EQ(firstCause(), 4);
  SetUp();
  siMfTknRec noFlags = tkn(SI_TT_BITS, 8, 8, NULL);
  EXPECT_EQ(run({&noFlags}, {0x01}, -1, 4), 4);
}

TEST(TknDecHelpers, CauseClassDefaults) {
  const struct {
    U8 in, out;
  } cases[] = {{0x00, 31}, {0x10, 31}, {0x1f, 31}, {0x20, 47}, {0x3a, 63}, {0x45, 79},
               {0x51, 95}, {0x66, 111}, {0x7f, 127}, {0xf5, 127}};
  for (const auto &c : cases)
    EXPECT_EQ(siMfCauseDflt(c.in), c.out) << (int)c.in;
}

TEST(TknDecHelpers, PresenceRingWraps) {
  siMfResetState();
  for (U8 i = 1; i <= 17; i++)
    siMfRingPush(i);
  EXPECT_EQ(siMfRingPeek(0), 17);
  EXPECT_EQ(siMfRingPeek(1), 16);
  EXPECT_EQ(siMfRingPeek(15), 2);
  EXPECT_EQ(siMfRingPeek(16), 17);
}

} // namespace
