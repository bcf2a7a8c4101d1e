/* ISUP encoder. Every encode here runs twice, sizing (which must write
 * nothing) then writing, and the two counts must agree with the octets
 * written. First the parts layout over a small database of our own (the
 * pointer block with two variable parameters, the optional part, a dropped
 * parameter, pointers that do not fit their octet, the extension bit), then
 * round trips over the real database: the decoder's messages encode back to
 * their own octets, a message longer than 255 octets keeps its pointers and
 * lengths, and a parameter longer than its length octet can say is left
 * out rather than written with a wrapped length. */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "si_test_util.h"
#include "support/ss_region.h"

namespace {

std::vector<U8> octsOf(MsgBuf *m) {
  MsgLen n = 0;
  SFndLenMsg(m, &n);
  std::vector<U8> v((size_t)n);
  for (MsgLen i = 0; i < n; i++)
    SExamMsg(&v[(size_t)i], m, i);
  return v;
}

MsgBuf *msgOf(const std::vector<U8> &octs) {
  MsgBuf *m = NULL;
  EXPECT_EQ(SGetMsg(0, 0, &m), SS_OK);
  if (!octs.empty()) {
    EXPECT_EQ(SAddPstMsgMult(octs.data(), (MsgLen)octs.size(), m), SS_OK);
  }
  return m;
}

/* ---- a small database of our own ---- */

typedef std::array<U32, SI_NUM_VARIANTS> Words;
constexpr Words fill(U32 w) {
  Words a{};
  for (U32 &x : a)
    x = w;
  return a;
}
constexpr Words kOpt = fill(0), kMand = fill(SI_EF_MAND), kAbsent = fill(SI_MF_ABSENT);
constexpr U32 kF1 = SI_TF_ENDOCT, kF2 = SI_TF_ENDGRP, kF9 = SI_TF_EXT | SI_TF_ENDOCT,
              kF20 = SI_TF_REST, kF4000 = SI_TF_PARTS, kF4400 = SI_TF_PARTS | SI_TF_MAND;

constexpr siMfTknRec bits(U8 w, U8 shift, const U32 *fl, U32 hi = 0xff) {
  return siMfTknRec{SI_TT_BITS, w, w,  0,       (1u << w) - 1, 0,       hi,      nullptr, shift,
                    {0, 0, 0},  fl, 0, {0, 0, 0}, nullptr,     nullptr, nullptr, nullptr};
}
constexpr siMfTknRec str(U8 hi, const U32 *fl) {
  return siMfTknRec{SI_TT_STR, 0,  hi, 0,         0,       0,       0,      nullptr, 0,
                    {0, 0, 0}, fl, 0,  {0, 0, 0}, nullptr, nullptr, nullptr, nullptr};
}

U16 answer16(siMfMsgCtrl *, void *) { return 16; }

constexpr siMfTknRec tOct = bits(8, 0, &kF4000);
constexpr siMfTknRec tSmall = bits(8, 0, &kF4000, 5); /* values above 5 are refused */
constexpr siMfTknRec tEnd = bits(8, 0, &kF4400);
constexpr siMfTknRec tRest = str(255, &kF20);
constexpr siMfTknRec tSeven = bits(7, 0, &kF2);   /* closes an octet group */
constexpr siMfTknRec tSevenX = bits(7, 0, &kF9);  /* in the extension octet */
constexpr siMfTknRec tExtOnly = bits(8, 0, &kF9);
constexpr U32 kF0 = 0;
constexpr siMfTknRec tLoNib = bits(4, 0, &kF0);  /* leaves its octet open */
constexpr siMfTknRec tHiNib = bits(4, 4, &kF1);  /* closes it */
constexpr siMfTknRec tU32 = {SI_TT_U32, 3, 4, 0, 0, 0, 0xffffffff, nullptr, 0, {0, 0, 0}, &kF4000,
                             0, {0, 0, 0}, answer16, nullptr, nullptr, nullptr};

constexpr const siMfTknRec *lOct[] = {&tOct, nullptr};
constexpr const siMfTknRec *lSmall[] = {&tSmall, nullptr};
constexpr const siMfTknRec *lEnd[] = {&tEnd, nullptr};
constexpr const siMfTknRec *lRest[] = {&tRest, nullptr};
constexpr const siMfTknRec *lExt[] = {&tSeven, &tSevenX, nullptr};
constexpr const siMfTknRec *lExtOnly[] = {&tExtOnly, nullptr};
constexpr const siMfTknRec *lU32[] = {&tU32, nullptr};
constexpr const siMfTknRec *lNibs[] = {&tLoNib, &tHiNib, nullptr};

constexpr U32 kStrArea = sizeof(tknStr), kOctArea = sizeof(tknVal8);

constexpr siMfElmtRec eVarA = {SI_EK_VAR, 0, 0x04, 8, 1, 255, 0, kMand.data(), lRest, kStrArea};
constexpr siMfElmtRec eVarB = {SI_EK_VAR, 0, 0x05, 33, 1, 255, 0, kMand.data(), lRest, kStrArea};
constexpr siMfElmtRec eVarC = {SI_EK_VAR, 0, 0x16, 28, 1, 255, 0, kMand.data(), lRest, kStrArea};
constexpr siMfElmtRec eVarOpt = {SI_EK_VAR, 0, 0x04, 8, 1, 255, 0, kOpt.data(), lRest, kStrArea};
constexpr siMfElmtRec eOptA = {SI_EK_OPT, 0, 0x0a, 9, 1, 1, 0, kOpt.data(), lOct, kOctArea};
constexpr siMfElmtRec eOptSmall = {SI_EK_OPT, 0, 0x0b, 29, 1, 1, 0, kOpt.data(), lSmall, kOctArea};
constexpr siMfElmtRec eOptMand = {SI_EK_OPT, 0, 0x0b, 29, 1, 1, 0, kMand.data(), lSmall, kOctArea};
constexpr siMfElmtRec eFix = {SI_EK_FIX, 0, 0x06, 24, 1, 1, 0, kMand.data(), lOct, kOctArea};
constexpr siMfElmtRec eFixExt = {SI_EK_FIX, 0, 0x12, 11, 1, 2, 0, kMand.data(), lExt, 2 * kOctArea};
constexpr siMfElmtRec eFixExtOnly = {SI_EK_FIX, 0, 0x13, 30, 0, 1, 0, kOpt.data(), lExtOnly,
                                     kOctArea};
constexpr siMfElmtRec eFixU32 = {SI_EK_FIX, 0, 0x3a, 49, 3, 4, 0, kMand.data(), lU32,
                                 sizeof(tknVal32)};
constexpr siMfElmtRec eFixNibs = {SI_EK_FIX, 0, 0x06, 24, 1, 1, 0, kMand.data(), lNibs,
                                  2 * kOctArea};
constexpr siMfElmtRec eEnd = {SI_EK_FIX, 0, 0x00, 18, 1, 1, 0, kOpt.data(), lEnd, kOctArea};

/* Two variable parameters and an optional part. */
constexpr const siMfElmtRec *lTwoVar[] = {&eVarA, &eVarB, &eOptA, &eEnd, nullptr};
/* Three variable parameters and an optional part. */
constexpr const siMfElmtRec *lThreeVar[] = {&eVarA, &eVarB, &eVarC, &eOptA, &eEnd, nullptr};
constexpr const siMfElmtRec *lThreeVarOnly[] = {&eVarA, &eVarB, &eVarC, nullptr};
/* No variable part; one optional parameter that fails when its value is above 5. */
constexpr const siMfElmtRec *lFixOpt[] = {&eFix, &eOptSmall, &eEnd, nullptr};
constexpr const siMfElmtRec *lFixMandOpt[] = {&eFix, &eOptMand, &eEnd, nullptr};
constexpr const siMfElmtRec *lExtMsg[] = {&eFixExt, nullptr};
constexpr const siMfElmtRec *lExtOnlyMsg[] = {&eFix, &eFixExtOnly, nullptr};
constexpr const siMfElmtRec *lU32Msg[] = {&eFixU32, nullptr};
constexpr const siMfElmtRec *lVarOptMsg[] = {&eVarOpt, &eOptA, &eEnd, nullptr};
constexpr const siMfElmtRec *lNibsMsg[] = {&eFixNibs, nullptr};

/* Message type 0x01 (admitted by the header in every variant) with each list. */
constexpr siMfMsgRec rec(const siMfElmtRec *const *l) {
  return siMfMsgRec{0x01, 0, nullptr, kOpt.data(), nullptr, l};
}

/* ---- fixture ---- */

struct Structs {
  siMfPduHdr hdr;
  siMfMsgEvnt body;
  U8 guard[64];
};

class IsupEnc : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_NE(ssTestRegionInit(), nullptr); }

  void SetUp() override { useTable(siMfMsgTbl, SI_MSG_CNT); }
  void TearDown() override {
    if (ctl.unrecBuf != NULL)
      SPutMsg(ctl.unrecBuf);
    ctl.unrecBuf = NULL;
  }

  /* Our own tables hold one record and its closing record. */
  void useTable(const siMfMsgRec *tbl, U8 cnt) {
    prof = siMfProfile{cnt, SI_EVNT_CNT, tbl, siMfEvntTbl, SI_PROF_PARM, 6, NULL};
    siMfSetProf(&prof);
    std::memset(&ctl, 0xa5, sizeof ctl);
    ctl.prof = &prof;
    ctl.errFnArg = 0;
    siMfResetCtl(&ctl);
  }
  void useList(const siMfElmtRec *const *l) {
    own[0] = rec(l);
    own[1] = siMfMsgRec{};
    useTable(own, 1);
  }

  /* A message of type 0x01 over our own list l: its body, all absent. */
  U8 *fresh(Structs &s, const siMfElmtRec *const *l) {
    useList(l);
    clear(s);
    setType(s, 0x01);
    return s.body.octs;
  }

  static void clear(Structs &s) {
    std::memset(&s, 0, sizeof s);
    std::memset(s.guard, 0x5a, sizeof s.guard);
  }
  static void checkGuard(const Structs &s) {
    for (U8 g : s.guard)
      ASSERT_EQ(g, 0x5a) << "write past the body structure";
  }

  S16 decode(S16 variant, const std::vector<U8> &octs, Structs &s, U8 chk = 1) {
    clear(s);
    MsgBuf *m = msgOf(octs);
    S16 r = siDecodeAsIface(&ctl, m, &s.hdr, s.body.octs, variant, chk, ctl.actSel);
    SPutMsg(m);
    checkGuard(s);
    return r;
  }

  /* Sizing, then writing after prefix: both give the same result, the
   * sizing pass writes nothing, and the count is what was written. out
   * gets the octets after the prefix. */
  U16 encode(S16 variant, Structs &s, std::vector<U8> &out, U8 chk = 1,
             const std::vector<U8> &prefix = {}) {
    ctl.variant = variant;
    ctl.chkFlg = chk;
    MsgBuf *m = msgOf(prefix);
    const U16 rs = siEncodeMsg(&ctl, m, &s.hdr, s.body.octs, 0);
    const U16 sized = ctl.octIdx;
    EXPECT_EQ(octsOf(m), prefix) << "the sizing pass wrote";
    const U16 rw = siEncodeMsg(&ctl, m, &s.hdr, s.body.octs, 1);
    EXPECT_EQ(rs, rw) << "sizing and writing differ in result";
    std::vector<U8> all = octsOf(m);
    SPutMsg(m);
    checkGuard(s);
    EXPECT_GE(all.size(), prefix.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), all.begin()));
    out.assign(all.begin() + (long)prefix.size(), all.end());
    if (rw == 0) {
      EXPECT_EQ(sized, ctl.octIdx);
      EXPECT_EQ((size_t)ctl.octIdx, out.size()) << "count and octets written differ";
    }
    return rw;
  }

  /* Slots of an own-list structure: header pres and slot values. */
  static void present(U8 *area) { area[0] = PRSNT_NODEF; }
  static void setOct(U8 *slot, U8 v) {
    slot[0] = PRSNT_NODEF;
    slot[1] = v;
  }
  static void setStr(U8 *slot, const std::vector<U8> &v) {
    tknStr *t = (tknStr *)(void *)slot;
    t->pres = PRSNT_NODEF;
    t->len = (U8)v.size();
    std::memcpy(t->val, v.data(), v.size());
  }
  static void setType(Structs &s, U8 type) {
    s.hdr.eh.pres = PRSNT_NODEF;
    s.hdr.msgType.pres = PRSNT_NODEF;
    s.hdr.msgType.val = type;
  }

  siMfProfile prof;
  siMfMsgCtrl ctl;
  siMfMsgRec own[2];
};

/* ---- the parts layout ---- */

TEST_F(IsupEnc, PointerBlockAndOptionalPart) {
  Structs s;
  U8 *b = fresh(s, lTwoVar);
  const U32 a = 0, bb = a + 4 + kStrArea, o = bb + 4 + kStrArea;
  present(b + a);
  setStr(b + a + 4, hex("11 22"));
  present(b + bb);
  setStr(b + bb + 4, hex("31 32 33 34"));
  present(b + o);
  setOct(b + o + 4, 0x77);
  std::vector<U8> out;
  ASSERT_EQ(encode(0, s, out), 0);
  /* pointers 3 and 5, optional-part pointer 9, the two parameters, the
   * optional parameter (name, length 1, octet) and the end octet */
  EXPECT_EQ(out, hex("01 03 05 09 02 11 22 04 31 32 33 34 0a 01 77 00"));

  /* without the optional parameter: pointer 0 and no end octet */
  b[o] = NOTPRSNT;
  ASSERT_EQ(encode(0, s, out), 0);
  EXPECT_EQ(out, hex("01 03 05 00 02 11 22 04 31 32 33 34"));

  /* the same written after 300 octets already in the message: every
   * pointer and length is patched at its own position */
  const std::vector<U8> prefix(300, 0xee);
  b[o] = PRSNT_NODEF;
  ASSERT_EQ(encode(0, s, out, 1, prefix), 0);
  EXPECT_EQ(out, hex("01 03 05 09 02 11 22 04 31 32 33 34 0a 01 77 00"));

  /* an absent variable parameter has no pointer to leave out */
  b[bb] = NOTPRSNT;
  EXPECT_EQ(encode(0, s, out), CDC_CAUSE_MANDMISS);
  /* not even one that the variant does not make mandatory */
  fresh(s, lVarOptMsg);
  EXPECT_EQ(encode(0, s, out), CDC_CAUSE_MANDMISS);
}

TEST_F(IsupEnc, PointerThatDoesNotFitItsOctetIsRefused) {
  Structs s;
  U8 *b = fresh(s, lThreeVar);
  const U32 area = 4 + kStrArea;
  for (U32 k = 0; k < 3; k++)
    present(b + k * area);
  struct {
    U8 a, b, c;
    U16 result;
  } const cases[] = {
      {130, 130, 1, CDC_CAUSE_INVCONT}, /* the third pointer would be 4 + 260 */
      {130, 120, 2, CDC_CAUSE_INVCONT}, /* the optional-part pointer would be 256 */
      {130, 120, 1, 0},                 /* every pointer fits */
  };
  for (const auto &c : cases) {
    setStr(b + 4, std::vector<U8>(c.a, 0x41));
    setStr(b + area + 4, std::vector<U8>(c.b, 0x42));
    setStr(b + 2 * area + 4, std::vector<U8>(c.c, 0x43));
    std::vector<U8> out;
    EXPECT_EQ(encode(0, s, out), c.result) << (int)c.a << " " << (int)c.b << " " << (int)c.c;
  }
  std::vector<U8> out;
  ASSERT_EQ(encode(0, s, out), 0);
  ASSERT_EQ(out.size(), 1u + 4 + 131 + 121 + 2);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(out[2], 4 + 130);
  EXPECT_EQ(out[3], 4 + 250);
  EXPECT_EQ(out[4], 0); /* no optional parameter */
  EXPECT_EQ(out[2 + out[2]], 120);
  EXPECT_EQ(out[3 + out[3]], 1);

  /* without an optional part the last pointer may be 255, not 256 */
  useList(lThreeVarOnly);
  setStr(b + area + 4, std::vector<U8>(122, 0x42));
  ASSERT_EQ(encode(0, s, out), 0);
  EXPECT_EQ(out[3], 255);
  setStr(b + area + 4, std::vector<U8>(123, 0x42));
  EXPECT_EQ(encode(0, s, out), CDC_CAUSE_INVCONT);
}

TEST_F(IsupEnc, FailedOptionalParameterIsTakenOffAgain) {
  Structs s;
  U8 *b = fresh(s, lFixOpt);
  const U32 f = 0, o = 4 + kOctArea;
  present(b + f);
  setOct(b + f + 4, 0x42);
  present(b + o);
  setOct(b + o + 4, 9); /* above 5: refused */
  std::vector<U8> out;
  ASSERT_EQ(encode(0, s, out), 0);
  /* the parameter and its optional-part pointer are gone: pointer 0 */
  EXPECT_EQ(out, hex("01 42 00"));
  EXPECT_EQ(b[o], NOTPRSNT) << "a dropped parameter is marked absent";
  EXPECT_EQ(ctl.errCnt, 0);

  /* a value that passes: pointer 1, the parameter, the end octet */
  present(b + o);
  setOct(b + o + 4, 5);
  ASSERT_EQ(encode(0, s, out), 0);
  EXPECT_EQ(out, hex("01 42 01 0b 01 05 00"));

  /* unchecked, the value goes out as it is */
  setOct(b + o + 4, 9);
  ASSERT_EQ(encode(0, s, out, 0), 0);
  EXPECT_EQ(out, hex("01 42 01 0b 01 09 00"));
}

TEST_F(IsupEnc, FailedMandatoryOptionalParameterEndsTheEncode) {
  Structs s;
  U8 *b = fresh(s, lFixMandOpt);
  const U32 o = 4 + kOctArea;
  present(b);
  setOct(b + 4, 0x42);
  present(b + o);
  setOct(b + o + 4, 9);
  std::vector<U8> out;
  EXPECT_EQ(encode(0, s, out), CDC_CAUSE_INVCONT);
  EXPECT_EQ(b[o], PRSNT_NODEF);
  EXPECT_EQ(ctl.errEnt[0].elmtId, 0x0b);
  /* absent, it is missing */
  b[o] = NOTPRSNT;
  EXPECT_EQ(encode(0, s, out), CDC_CAUSE_MANDMISS);
}

TEST_F(IsupEnc, ExtensionBitOfAnOctetGroup) {
  Structs s;
  U8 *b = fresh(s, lExtMsg);
  present(b);
  setOct(b + 4, 0x15);
  std::vector<U8> out;
  /* a 7-bit field at shift 0 closing its octet gets bit 8 */
  ASSERT_EQ(encode(0, s, out), 0);
  EXPECT_EQ(out, hex("01 95"));
  /* a following token in an extension octet clears it again */
  setOct(b + 8, 0x23);
  ASSERT_EQ(encode(0, s, out), 0);
  EXPECT_EQ(out, hex("01 15 a3"));
  /* and the decoder reads both back */
  Structs d;
  ASSERT_EQ(decode(0, out, d), 0);
  EXPECT_EQ(std::memcmp(d.body.octs, s.body.octs, 4 + 2 * kOctArea), 0);

  /* an extension token that opens its parameter has nothing of its own
   * to announce from: the octet before it stays as it is */
  fresh(s, lExtOnlyMsg);
  present(b);
  setOct(b + 4, 0x85);
  present(b + 4 + kOctArea);
  setOct(b + 8 + kOctArea, 0x23);
  ASSERT_EQ(encode(0, s, out), 0);
  EXPECT_EQ(out, hex("01 85 23"));
}

TEST_F(IsupEnc, BitFieldValueStaysInItsField) {
  Structs s;
  U8 *b = fresh(s, lNibsMsg);
  present(b);
  setOct(b + 4, 0x1f); /* one bit wider than its field */
  setOct(b + 8, 0x2);
  std::vector<U8> out;
  ASSERT_EQ(encode(0, s, out, 0), 0);
  EXPECT_EQ(out, hex("01 2f")) << "the neighbour's bits are its own";
}

TEST_F(IsupEnc, ElementKindsTheWalkDoesNotWrite) {
  const U8 kinds[] = {SI_EK_NOTKN, 5, 9, SI_EK_FIX10};
  for (U8 kind : kinds) {
    SCOPED_TRACE((int)kind);
    siMfElmtRec e = eFix;
    e.elmtKind = kind;
    const siMfElmtRec *l[] = {&e, nullptr};
    Structs s;
    U8 *b = fresh(s, l);
    present(b);
    setOct(b + 4, 0x42);
    std::vector<U8> out;
    EXPECT_EQ(encode(0, s, out), CDC_CAUSE_INVMSG);
    EXPECT_EQ(out, hex("01"));
  }
}

TEST_F(IsupEnc, ThreeOctetsWhenTheCallbackAsks) {
  Structs s;
  U8 *b = fresh(s, lU32Msg);
  present(b);
  tknVal32 *t = (tknVal32 *)(void *)(b + 4);
  t->pres = PRSNT_NODEF;
  t->val = 0x11223344;
  std::vector<U8> out;
  ASSERT_EQ(encode(0, s, out), 0);
  EXPECT_EQ(out, hex("01 22 33 44"));
}

TEST_F(IsupEnc, WithoutPartsFlagNothingIsWritten) {
  Structs s;
  ASSERT_EQ(decode(0, hex("10 00"), s), 0);
  prof.profFlags = 0x2;
  std::vector<U8> out;
  EXPECT_EQ(encode(0, s, out), 0);
  EXPECT_TRUE(out.empty());
}

/* ---- round trips over the real database ---- */

struct RtCase {
  const char *name;
  S16 variant;
  const char *octs;
};

TEST_F(IsupEnc, DecodedMessagesEncodeToTheirOwnOctets) {
  const RtCase cases[] = {
      {"IAM without calling number", 0, "01 00 60 01 0a 00 02 00 05 83 10 21 43 05"},
      {"IAM with calling number", 0, "01 00 60 01 0a 00 02 07 05 83 10 21 43 05 0a 04 03 11 21 43 00"},
      {"ACM", 0, "06 16 14 00"},
      {"ACM with optional backward call indicators", 0, "06 16 14 01 29 01 01 00"},
      {"ANM", 0, "09 00"},
      {"REL with cause", 0, "0c 02 00 02 80 90"},
      {"REL with cause and diagnostic", 0, "0c 02 00 04 80 90 aa bb"},
      {"RLC", 0, "10 00"},
      {"RLC with cause", 0, "10 01 12 02 80 90 00"},
      {"IAM with MLPP precedence, domain 01 02 03", 12,
       "01 00 60 01 0a 00 02 07 05 83 10 21 43 05 3a 06 01 23 45 01 02 03 00"},
      {"IAM with parameter compatibility information", 0,
       "01 00 60 01 0a 00 02 07 05 83 10 21 43 05 39 04 01 00 30 b1 00"},
      {"IAM with user service information", 0,
       "01 00 60 01 0a 00 02 07 05 83 10 21 43 05 1d 03 80 90 a3 00"},
      {"USR", 0, "2d 02 00 03 11 22 33"},
      {"CRG, its end octet only", 4, "31 00"},
      {"national 0xe1, two fixed octets and the end octet", 6, "e1 01 02 00"},
      {"BLO", 0, "13"},
      {"CGB", 0, "18 00 01 02 05 ff"},
  };
  for (const RtCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<U8> wire = hex(c.octs);
    Structs first, second;
    ASSERT_EQ(decode(c.variant, wire, first), 0);
    std::vector<U8> out;
    ASSERT_EQ(encode(c.variant, first, out), 0);
    EXPECT_EQ(out, wire);
    ASSERT_EQ(decode(c.variant, out, second), 0);
    EXPECT_EQ(std::memcmp(&first.hdr, &second.hdr, sizeof first.hdr), 0);
    EXPECT_EQ(std::memcmp(first.body.octs, second.body.octs, sizeof first.body.octs), 0);
  }
}

TEST_F(IsupEnc, IamPastTwoHundredFiftyFiveOctets) {
  /* access transport (132 octets), user-to-user information (131) and
   * the calling party number: the calling number's length octet and the
   * end octet lie past position 255 */
  const std::vector<U8> wire = hex("01 00 60 01 0a 00 02 07 05 83 10 21 43 05") + hex("03 84") +
                               std::vector<U8>(132, 0x61) + hex("20 83") +
                               std::vector<U8>(131, 0x62) + hex("0a 04 03 11 21 43 00");
  ASSERT_GT(wire.size(), 280u);
  Structs first, second;
  ASSERT_EQ(decode(0, wire, first), 0);
  std::vector<U8> out;
  ASSERT_EQ(encode(0, first, out), 0);
  /* the decoder's list order puts the calling number first */
  const std::vector<U8> expect = hex("01 00 60 01 0a 00 02 07 05 83 10 21 43 05") +
                                 hex("0a 04 03 11 21 43") + hex("20 83") +
                                 std::vector<U8>(131, 0x62) + hex("03 84") +
                                 std::vector<U8>(132, 0x61) + hex("00");
  EXPECT_EQ(out, expect);
  ASSERT_EQ(decode(0, out, second), 0);
  EXPECT_EQ(std::memcmp(first.body.octs, second.body.octs, sizeof first.body.octs), 0);

  /* after 400 octets of something else, the same octets */
  std::vector<U8> shifted;
  ASSERT_EQ(encode(0, first, shifted, 1, std::vector<U8>(400, 0x11)), 0);
  EXPECT_EQ(shifted, expect);
}

TEST_F(IsupEnc, ParameterLongerThanItsLengthOctetIsLeftOut) {
  /* parameter compatibility information: ten instruction groups whose
   * octets come to 10 * (2 + 25) = 270; wrapped, its length would read
   * 14, within the parameter's bounds */
  Structs s;
  ASSERT_EQ(decode(0, hex("01 00 60 01 0a 00 02 00 05 83 10 21 43 05"), s), 0);
  const siMfElmtRec *const *lst = siMfMsgTbl[16].elmtLst;
  int at = -1;
  for (int i = 0; lst[i] != nullptr; i++)
    if (lst[i]->elmtCode == 0x39)
      at = i;
  ASSERT_GE(at, 0);
  U8 *area = s.body.octs + siMfElmtOff(lst, (U32)at);
  /* groups of an instruction octet 0 and 25 more instruction octets */
  auto fill = [&](int groups) {
    std::memset(area, 0, 4 + lst[at]->evntSize);
    present(area);
    U8 *slot = area + 4;
    for (int k = 0; k < 8 * groups; k++) {
      const siMfTknRec *t = lst[at]->tknLst[k];
      if (k % 8 == 0)
        setOct(slot, (U8)(0x01 + k / 8)); /* parameter name */
      else if (k % 8 == 7)
        setStr(slot, std::vector<U8>(25, 0x30));
      else if (k % 8 != 6) /* no second instruction octet */
        setOct(slot, 0);
      slot += siMfSlotSize(t);
    }
  };
  fill(10);
  std::vector<U8> out;
  ASSERT_EQ(encode(0, s, out), 0);
  EXPECT_EQ(area[0], NOTPRSNT);
  EXPECT_EQ(out, hex("01 00 60 01 0a 00 02 00 05 83 10 21 43 05"));

  /* with four groups (108 octets) it goes out */
  fill(4);
  ASSERT_EQ(encode(0, s, out), 0);
  ASSERT_EQ(out.size(), 14u + 2 + 108 + 1);
  EXPECT_EQ(out[7], 7); /* the optional-part pointer */
  EXPECT_EQ(out[14], 0x39);
  EXPECT_EQ(out[15], 108);
  Structs back;
  ASSERT_EQ(decode(0, out, back), 0);
  EXPECT_EQ(std::memcmp(back.body.octs + siMfElmtOff(lst, (U32)at),
                        s.body.octs + siMfElmtOff(lst, (U32)at), 4 + lst[at]->evntSize),
            0);
}

TEST_F(IsupEnc, TokenThatACallbackSkipsIsNotLostSilently) {
  /* In variant 7 the second instruction octet of parameter compatibility
   * information is decoded; its encoder callback skips it. Written without
   * it, the next octets would be read in its place: the parameter is left
   * out instead. */
  const std::vector<U8> mand = hex("01 00 60 01 0a 00 02 07 05 83 10 21 43 05");
  Structs s;
  ASSERT_EQ(decode(7, mand + hex("39 03 01 10 81 00"), s), 0);
  const siMfElmtRec *const *lst = siMfMsgTbl[16].elmtLst;
  U32 off = 0;
  for (int i = 0; lst[i]->elmtCode != 0x39; i++)
    off += 4 + lst[i]->evntSize;
  ASSERT_EQ(s.body.octs[off], PRSNT_NODEF);
  std::vector<U8> out;
  ASSERT_EQ(encode(7, s, out), 0);
  EXPECT_EQ(s.body.octs[off], NOTPRSNT);
  EXPECT_EQ(out, hex("01 00 60 01 0a 00 02 00 05 83 10 21 43 05"));
}

TEST_F(IsupEnc, SavedParametersGoIntoTheOptionalPart) {
  Structs first, second;
  const std::vector<U8> mand = hex("01 00 60 01 0a 00 02 07 05 83 10 21 43 05");
  ASSERT_EQ(decode(0, mand + hex("77 02 aa bb 0a 04 03 11 21 43 00"), first), 0);
  ASSERT_NE(ctl.unrecBuf, nullptr);
  std::vector<U8> out;
  ASSERT_EQ(encode(0, first, out), 0);
  EXPECT_EQ(out, mand + hex("0a 04 03 11 21 43 77 02 aa bb 00"));
  EXPECT_EQ(octsOf(ctl.unrecBuf), hex("77 02 aa bb")) << "the saved parameters are only read";
  ASSERT_EQ(decode(0, out, second), 0);
  EXPECT_EQ(std::memcmp(first.body.octs, second.body.octs, sizeof first.body.octs), 0);
  EXPECT_EQ(octsOf(ctl.unrecBuf), hex("77 02 aa bb"));

  /* a message without pointer block: the optional-part pointer comes
   * before them */
  ASSERT_EQ(decode(0, hex("10 01 77 01 55 00"), first), 0);
  ASSERT_EQ(encode(0, first, out), 0);
  EXPECT_EQ(out, hex("10 01 77 01 55 00"));
}

TEST_F(IsupEnc, MessageNeverPassesItsLimit) {
  /* at most maxS16 octets, in the sizing pass as in the writing one */
  Structs s;
  const std::vector<U8> iam = hex("01 00 60 01 0a 00 02 00 05 83 10 21 43 05");
  ASSERT_EQ(decode(0, iam, s), 0);
  std::vector<U8> out;
  ASSERT_EQ(encode(0, s, out, 1, std::vector<U8>(maxS16 - iam.size(), 0xee)), 0);
  EXPECT_EQ(out, iam);
  EXPECT_EQ(encode(0, s, out, 1, std::vector<U8>(maxS16 - iam.size() + 1, 0xee)),
            CDC_RC_NOROOM);

  /* saved parameters that do not fit are taken off again, and the end
   * octet still goes out; the bit counter is as if they had not been
   * tried */
  const std::vector<U8> mand = hex("01 00 60 01 0a 00 02 07 05 83 10 21 43 05");
  const std::vector<U8> cgpn = hex("0a 04 03 11 21 43");
  ASSERT_EQ(decode(0, mand + hex("77 02 aa bb") + cgpn + hex("00"), s), 0);
  ASSERT_NE(ctl.unrecBuf, nullptr);
  const std::vector<U8> room(maxS16 - (mand.size() + cgpn.size() + 2), 0xee);
  ASSERT_EQ(encode(0, s, out, 1, room), 0);
  EXPECT_EQ(out, mand + cgpn + hex("00"));
  const U16 bits = ctl.bitPos;
  MsgBuf *saved = ctl.unrecBuf;
  ctl.unrecBuf = NULL;
  ASSERT_EQ(encode(0, s, out, 1, room), 0);
  ctl.unrecBuf = saved;
  EXPECT_EQ(out, mand + cgpn + hex("00"));
  EXPECT_EQ(ctl.bitPos, bits);
}

TEST_F(IsupEnc, ShortFixedParameterWithOctetsAfterItIsRefused) {
  /* information request indicators, one of its two octets: read back as
   * two octets it would take the optional-part pointer */
  Structs s;
  ASSERT_EQ(decode(0, hex("03 01"), s), 0);
  std::vector<U8> out;
  EXPECT_EQ(encode(0, s, out), CDC_CAUSE_INVCONT);
  /* a pass-along message's embedded message ends the message: it goes out */
  ASSERT_EQ(decode(0, hex("28 06 00 60 01 0a 00"), s), 0);
  ASSERT_EQ(encode(0, s, out), 0);
  EXPECT_EQ(out, hex("28 06 00 60 01 0a 00"));
}

TEST_F(IsupEnc, BadStructuresAreRefused) {
  Structs s;
  std::vector<U8> out;
  const std::vector<U8> rel = hex("0c 02 00 02 80 90");
  /* a slot presence other than 0, 1, 2 */
  ASSERT_EQ(decode(0, rel, s), 0);
  s.body.octs[4] = 7;
  EXPECT_EQ(encode(0, s, out), CDC_CAUSE_INVCONT);
  /* a string length past its slot, checked or not */
  ASSERT_EQ(decode(0, rel, s), 0);
  const siMfElmtRec *cause = siMfMsgTbl[17].elmtLst[0];
  U8 *dgn = s.body.octs + 4;
  for (int k = 0; k < 4; k++)
    dgn += siMfSlotSize(cause->tknLst[k]);
  tknStr *d = (tknStr *)(void *)dgn;
  d->pres = PRSNT_NODEF;
  d->len = 200;
  EXPECT_EQ(encode(0, s, out, 0), CDC_CAUSE_INVCONT);
  EXPECT_EQ(encode(0, s, out, 1), CDC_CAUSE_INVCONT);
  /* a message type the variant does not have */
  ASSERT_EQ(decode(0, rel, s), 0);
  s.hdr.msgType.val = 0x1f;
  EXPECT_EQ(encode(2, s, out), CDC_CAUSE_MSGTYPE);
  EXPECT_EQ(ctl.errEnt[0].causeDgn.dgnVal.val[0], 0x1f);
}

/* ---- small services ---- */

TEST_F(IsupEnc, SetExtBit) {
  MsgBuf *m = msgOf({});
  EXPECT_EQ(siMfSetExtBit(m, 1), CDC_RC_NOROOM) << "no last octet";
  EXPECT_TRUE(octsOf(m).empty());
  SPutMsg(m);
  m = msgOf(hex("12 34"));
  EXPECT_EQ(siMfSetExtBit(m, 1), 0);
  EXPECT_EQ(octsOf(m), hex("12 b4"));
  EXPECT_EQ(siMfSetExtBit(m, 0), 0);
  EXPECT_EQ(octsOf(m), hex("12 34"));
  SPutMsg(m);
}

TEST_F(IsupEnc, MessageTypeLookup) {
  static const U8 pd[SI_NUM_VARIANTS] = {0x09};
  const siMfMsgRec tbl[] = {{0x05, 0, pd, kOpt.data(), nullptr, lFixOpt},
                            {0x07, 0, pd, kAbsent.data(), nullptr, lTwoVar},
                            {}};
  prof.msgTbl = tbl;
  ctl.variant = 0;
  ctl.chkFlg = 1;
  ctl.pdVal = 0x09;
  EXPECT_EQ(siMfEncMsgTypeChk(&ctl, 0x05), 0);
  EXPECT_EQ(ctl.msgRec, &tbl[0]);
  EXPECT_EQ(ctl.msgElmts, lFixOpt);
  siMfResetDec(&ctl);
  /* record index 1 says 0: refused */
  EXPECT_EQ(siMfEncMsgTypeChk(&ctl, 0x07), CDC_CAUSE_MSGTYPE);
  siMfResetDec(&ctl);
  ctl.pdVal = 0x08;
  EXPECT_EQ(siMfEncMsgTypeChk(&ctl, 0x05), CDC_CAUSE_MSGTYPE);
  EXPECT_EQ(ctl.errEnt[0].causeDgn.dgnVal.val[0], 0x05);
  /* the ISUP records have no discriminator table */
  prof.msgTbl = siMfMsgTbl;
  siMfResetDec(&ctl);
  EXPECT_EQ(siMfEncMsgTypeChk(&ctl, 0x01), CDC_CAUSE_MSGTYPE);
}

} // namespace
