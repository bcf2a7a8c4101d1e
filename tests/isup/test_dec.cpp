/* ISUP parameter walk over the message database: header and body decodes
 * as the decoder interface runs them (control prepared once, never reset
 * between decodes), one table of (variant, octets) -> result and first error
 * entry, then the collection of unrecognised parameters and adversarial
 * inputs: every prefix and single-octet mutations of a valid IAM, and many
 * decodes of a message full of unknown parameters with region 0 left as it
 * was. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "isup/si_dec.h"
#include "si_test_util.h"
#include "support/ss_region.h"

namespace {

uint64_t regionFree(const MmRegionCb *cb) {
  uint64_t f = cb->heap.avail;
  for (U16 i = 0; i < cb->numBkts; i++)
    f += (uint64_t)(cb->bkts[i].numBlks - cb->bkts[i].numAlloc) * cb->bkts[i].size;
  return f;
}

MsgLen msgLen(MsgBuf *m) {
  MsgLen len = -1;
  if (m != NULL)
    SFndLenMsg(m, &len);
  return len;
}

std::vector<U8> msgOcts(MsgBuf *m) {
  std::vector<U8> v((size_t)(m != NULL ? msgLen(m) : 0));
  for (size_t i = 0; i < v.size(); i++)
    SExamMsg(&v[i], m, (MsgLen)i);
  return v;
}

/* IAM, variant 0: nature of connection 00, forward call indicators 60 01,
 * calling party's category 0a, transmission medium 00, pointers 02 07,
 * called party number (odd, national, ISDN plan, 12345). */
const char *const kIamMand = "01 00 60 01 0a 00 02 07 05 83 10 21 43 05";
/* calling party number (even, national, ISDN, 1234) and the end octet */
const char *const kCalling = "0a 04 03 11 21 43";
const char *const kIamFull = "01 00 60 01 0a 00 02 07 05 83 10 21 43 05 0a 04 03 11 21 43 00";

constexpr U32 kCalledArea = 68, kCallingArea = 392, kOfciArea = 556, kEndArea = 4536;

/* Header and body decode as the decoder interface runs them. */
class IsupDec : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    region = ssTestRegionInit();
    ASSERT_NE(region, nullptr);
  }

  void SetUp() override {
    prof = siMfProfile{SI_MSG_CNT, SI_EVNT_CNT, siMfMsgTbl, siMfEvntTbl, SI_PROF_PARM, 6, NULL};
    siMfSetProf(&prof);
    std::memset(&ctl, 0xa5, sizeof ctl); /* the control block comes uncleared */
    ctl.prof = &prof;
    ctl.errFnArg = 0;
    siMfResetCtl(&ctl);
  }
  void TearDown() override {
    if (ctl.unrecBuf != NULL)
      SPutMsg(ctl.unrecBuf);
    ctl.unrecBuf = NULL;
  }

  /* Returns the first non-zero result of header and body, or 0. */
  S16 decode(S16 variant, const std::vector<U8> &octs) {
    std::memset(&hdr, 0, sizeof hdr);
    std::memset(&body, 0, sizeof body);
    std::memset(guard, 0x5a, sizeof guard);
    MsgBuf *m = NULL;
    EXPECT_EQ(SGetMsg(0, 0, &m), SS_OK);
    if (!octs.empty()) {
      EXPECT_EQ(SAddPstMsgMult(octs.data(), (MsgLen)octs.size(), m), SS_OK);
    }
    S16 r = siDecodeAsIface(&ctl, m, &hdr, body.octs, variant, 1, ctl.actSel);
    SPutMsg(m);
    for (U8 g : guard)
      EXPECT_EQ(g, 0x5a) << "write past the body structure";
    return r;
  }

  U8 firstCause() const {
    const siMfCauseDgn &c = ctl.errEnt[0].causeDgn;
    return c.eh.pres && c.causeVal.pres ? c.causeVal.val : 0;
  }
  U8 bodyPres(U32 off) const { return body.octs[off]; }

  static MmRegionCb *region;
  siMfProfile prof;
  siMfMsgCtrl ctl;
  siMfPduHdr hdr;
  siMfMsgEvnt body;
  U8 guard[64];
};
MmRegionCb *IsupDec::region;

struct DecCase {
  const char *name;
  S16 variant;
  std::vector<U8> octs;
  S16 result;
  U8 cause;       /* first error entry's cause, 0 = none recorded */
  int elmtId;     /* and its parameter code, -1 = not checked */
};

TEST_F(IsupDec, MessagesTable) {
  const std::vector<U8> mand = hex(kIamMand);
  const std::vector<U8> calling = hex(kCalling);
  const std::vector<U8> end = hex("00");
  const std::vector<U8> full = hex(kIamFull);
  const DecCase cases[] = {
      {"IAM with calling party number", 0, full, 0, 0, -1},
      {"IAM ending with its variable part", 0, mand, 0, 0, -1},
      {"IAM, optional pointer 0, nothing after", 0,
       hex("01 00 60 01 0a 00 02 00 05 83 10 21 43 05"), 0, 0, -1},
      {"optional pointer 0 with octets left", 0,
       hex("01 00 60 01 0a 00 02 00 05 83 10 21 43 05 00"), 96, 96, -1},
      {"optional pointer one more", 0,
       hex("01 00 60 01 0a 00 02 08 05 83 10 21 43 05 0a 04 03 11 21 43 00"), 127, 127, -1},
      {"optional pointer one less", 0,
       hex("01 00 60 01 0a 00 02 06 05 83 10 21 43 05 0a 04 03 11 21 43 00"), 127, 127, -1},
      {"optional pointer past the end", 0,
       hex("01 00 60 01 0a 00 02 f0 05 83 10 21 43 05 0a 04 03 11 21 43 00"), 38, 38, 0x04},
      {"end octet followed by more", 0, full + hex("00"), 104, 104, -1},
      {"end octet followed by a parameter", 0, full + hex("0a 04 03 11 21 43"), 104, 104, -1},
      {"optional parameter below its minimum", 0, mand + hex("0a 01 03") + end, 0, 4, 0x0a},
      {"tolerated error, then a fatal one", 0, mand + hex("0a 01 03 00 00"), 104, 4, 0x0a},
      {"optional parameter above its maximum", 0,
       mand + hex("0a 0f 03 11 21 43 65 87 09 21 43 65 87 09 21 43 65") + end, 0, 4, 0x0a},
      {"same optional parameter twice", 0, mand + calling + calling + end, 0, 0, -1},
      {"parameters out of order", 0, mand + hex("08 01 00") + calling + end, 0, 0, -1},
      {"unknown optional parameter", 0, mand + hex("77 02 aa bb") + end, 0, 0, -1},
      {"unknown name as the last octet", 0, mand + hex("77"), 38, 38, 0x77},
      {"optional length 255", 0, mand + hex("0a ff 03 11 21 43") + end, 38, 38, -1},
      {"end octet missing", 0, mand + calling, 0, 0, -1},
      {"truncated in the fixed part", 0, hex("01 00 60"), 38, 38, -1},
      {"truncated after the pointers", 0, hex("01 00 60 01 0a 00 02 07"), 2, 0, -1},
      {"truncated in the called number", 0, hex("01 00 60 01 0a 00 02 07 05 83 10"), 38, 38, 0x04},
      {"truncated in the calling number", 0, mand + hex("0a 04 03 11"), 38, 38, -1},
      {"called number pointer 0", 0, hex("01 00 60 01 0a 00 00 07 05 83 10 21 43 05"), 100, 100, 0x04},
      {"called number pointer past the end", 0, hex("01 00 60 01 0a 00 ff 07 05 83 10 21 43 05"), 38, 38, 0x04},
      {"called number length 255", 0, hex("01 00 60 01 0a 00 02 07 ff 83 10 21 43 05"), 38, 38, 0x04},
      {"called number empty", 0, hex("01 00 60 01 0a 00 02 07 00"), 100, 100, 0x04},
      {"CCR, empty list", 0, hex("11"), 0, 0, -1},
      {"CCR, octets after the type", 0, hex("11 01 02 03"), 0, 0, -1},
      {"BLO, empty list", 0, hex("13"), 0, 0, -1},
      {"BLO, octets after the type", 0, hex("13 ff 00 ff"), 0, 0, -1},
      {"empty message", 0, {}, 95, 95, -1},
      {"type not in the variant's list", 0, hex("ea"), 100, 100, -1},
      {"type listed, no record in the variant", 2, hex("1f"), 97, 97, -1},
      {"IAM in variant 9: calling number unused", 9, full, 0, 0, -1},
      {"optional parameter of length 0", 0, mand + hex("0a 00") + end, 0, 4, 0x0a},
      {"PAM, embedded message ends the message", 0, hex("28 06 00 60 01 0a 00"), 0, 0, -1},
      {"PAM, embedded message of 133 octets", 0, hex("28") + std::vector<U8>(133, 0x11), 100,
       100, 0xef},
      {"INR, second octet cut", 0, hex("03 01"), 0, 0, -1},
  };
  for (const DecCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(decode(c.variant, c.octs), c.result);
    EXPECT_EQ(firstCause(), c.cause);
    if (c.elmtId >= 0) {
      EXPECT_EQ(ctl.errEnt[0].elmtId, c.elmtId);
    }
    TearDown();
  }
}

TEST_F(IsupDec, IamSlotsAtTheirLayoutPositions) {
  ASSERT_EQ(decode(0, hex(kIamFull)), 0);
  EXPECT_EQ(hdr.eh.pres, 1);
  EXPECT_EQ(hdr.msgType.val, 0x01);
  EXPECT_EQ(ctl.msgType, 0x01);
  EXPECT_EQ(bodyPres(kCalledArea), 1);
  EXPECT_EQ(body.octs[kCalledArea + 5], 3);     /* nature of address */
  EXPECT_EQ(body.octs[kCalledArea + 9], 1);     /* odd */
  EXPECT_EQ(body.octs[kCalledArea + 13], 1);    /* numbering plan */
  const tknStr *cd = (const tknStr *)(const void *)(body.octs + kCalledArea + 20);
  EXPECT_EQ(cd->pres, 1);
  ASSERT_EQ(cd->len, 3);
  EXPECT_EQ(std::memcmp(cd->val, "\x21\x43\x05", 3), 0);
  EXPECT_EQ(bodyPres(kCallingArea), 1);
  EXPECT_EQ(body.octs[kCallingArea + 13], 1);   /* screening */
  const tknStr *cg = (const tknStr *)(const void *)(body.octs + kCallingArea + 28);
  ASSERT_EQ(cg->len, 2);
  EXPECT_EQ(std::memcmp(cg->val, "\x21\x43", 2), 0);
  EXPECT_EQ(bodyPres(kEndArea), 1);
  EXPECT_EQ(ctl.mandCnt, 5);
  EXPECT_EQ(ctl.unrecBuf, nullptr);
  /* a calling party number below its least length stays absent */
  ASSERT_EQ(decode(0, hex(kIamMand) + hex("0a 01 03 00")), 0);
  EXPECT_EQ(ctl.errCnt, 1);
  EXPECT_EQ(bodyPres(kCalledArea), 1);
  EXPECT_EQ(bodyPres(kCallingArea), 0);
  EXPECT_EQ(bodyPres(kEndArea), 1);
}

/* Out-of-order parameters each land in their own area; the area of every
 * other element stays absent. */
TEST_F(IsupDec, OutOfOrderParametersKeepTheirAreas) {
  const std::vector<U8> m = hex(kIamMand) + hex("08 01 00") + hex(kCalling) + hex("00");
  ASSERT_EQ(decode(0, m), 0);
  EXPECT_EQ(bodyPres(kOfciArea), 1);
  EXPECT_EQ(bodyPres(kCallingArea), 1);
  EXPECT_EQ(bodyPres(kEndArea), 1);
  /* transit network selection, the list's first optional element */
  EXPECT_EQ(bodyPres(224), 0);

  /* CMC (F17 O01 O20 F00): after the out-of-order user-to-user
   * information the walk returns to the call reference's element */
  const siMfElmtRec *const *cmc = siMfMsgTbl[2].elmtLst;
  ASSERT_EQ(decode(0, hex("1d 01 01 20 01 55 01 05 11 22 33 44 15 00")), 0);
  EXPECT_EQ(bodyPres(siMfElmtOff(cmc, 1)), 1);
  EXPECT_EQ(bodyPres(siMfElmtOff(cmc, 2)), 1);
  EXPECT_EQ(bodyPres(siMfElmtOff(cmc, 3)), 1);
  EXPECT_EQ(ctl.unrecBuf, nullptr);
}

/* Unrecognised parameters (and a second copy of a known one) are collected
 * as they stood on the wire, for one decode only. */
TEST_F(IsupDec, UnrecognisedParametersCollectedPerDecode) {
  const std::vector<U8> mand = hex(kIamMand);
  ASSERT_EQ(decode(0, mand + hex("77 02 aa bb 0a 04 03 11 21 43 0a 01 05 78 00") + hex("00")), 0);
  EXPECT_EQ(msgOcts(ctl.unrecBuf), hex("77 02 aa bb 0a 01 05 78 00"));
  EXPECT_EQ(bodyPres(kCallingArea), 1);

  /* the next header decode empties it */
  ASSERT_EQ(decode(0, hex(kIamFull)), 0);
  EXPECT_EQ(ctl.unrecBuf, nullptr);

  /* RLC: parameters left when the walk reaches the end element's place */
  ASSERT_EQ(decode(0, hex("10 01 12 02 80 90 77 01 01 00")), 0);
  EXPECT_EQ(msgOcts(ctl.unrecBuf), hex("77 01 01"));
  EXPECT_EQ(bodyPres(0), 1); /* cause indicators */

  /* a region that refuses the buffer: skipped, not collected */
  ctl.unrecRegion = 1;
  ASSERT_EQ(decode(0, mand + hex("77 02 aa bb") + hex(kCalling) + hex("00")), 0);
  EXPECT_EQ(ctl.unrecBuf, nullptr);
  EXPECT_EQ(bodyPres(kCallingArea), 1);
}

/* When region 0 cannot extend the buffer, nothing of the parameter stays:
 * the buffer holds whole parameters only. */
TEST_F(IsupDec, FailedAppendLeavesNoPartialParameter) {
  for (int room : {0, 1, 2}) {
    SCOPED_TRACE(room);
    SetUp();
    const std::vector<U8> octs = hex(kIamMand) + hex("77 04 01 02 03 04") + hex(kCalling) + hex("00");
    MsgBuf *m = NULL;
    ASSERT_EQ(SGetMsg(0, 0, &m), SS_OK);
    ASSERT_EQ(SAddPstMsgMult(octs.data(), (MsgLen)octs.size(), m), SS_OK);
    std::memset(&hdr, 0, sizeof hdr);
    ctl.mBuf = m;
    ctl.evnt = (U8 *)&hdr;
    ctl.curElmt = siMfHdrElmts;
    ctl.chkFlg = 1;
    ctl.storeFlg = 1;
    ctl.variant = 0;
    ctl.mandCnt = ctl.mandExp = 0;
    ASSERT_EQ(siMfDecodeHdr(&ctl), 0);

    /* an earlier parameter whose block has `room` octets left */
    MsgBuf *ub = NULL;
    ASSERT_EQ(SGetMsg(0, 0, &ub), SS_OK);
    ASSERT_EQ(SAddPstMsg(0x66, ub), SS_OK);
    MsgBuf *last = ssMsgInfo(ub)->lastBlk;
    while (last->desc->limit - last->wrPos > room)
      ASSERT_EQ(SAddPstMsg(0x66, ub), SS_OK);
    const MsgLen before = msgLen(ub);
    ctl.unrecBuf = ub;

    /* exhaust region 0 */
    std::vector<std::pair<Data *, Size>> held;
    for (Size s : {65536u, 4096u, 1600u, 256u, 128u, 64u, 16u}) {
      for (;;) {
        Size sz = s;
        Data *p = NULL;
        if (SAlloc(0, &sz, 0, &p) != SS_OK)
          break;
        held.push_back({p, sz});
      }
    }
    ctl.evnt = body.octs;
    ctl.mandCnt = ctl.mandExp = 0;
    EXPECT_EQ(siMfDecodeBody(&ctl), 0);
    EXPECT_EQ(bodyPres(kCallingArea), 1);
    if (room == 0) {
      EXPECT_EQ(ctl.unrecBuf, nullptr); /* the name itself failed: dropped */
    } else {
      ASSERT_EQ(ctl.unrecBuf, ub);
      EXPECT_EQ(msgLen(ub), before);
    }
    for (auto &h : held)
      SDealloc(0, h.first, h.second);
    SPutMsg(m);
    ctl.mBuf = NULL;
    TearDown();
  }
}

/* A non-mandatory fixed parameter that fails is tolerated, and the walk
 * goes on behind it, not where its tokens stopped. */
TEST_F(IsupDec, TolerantFixedParameterResumesAtItsEnd) {
  static const U32 f1 = SI_TF_ENDOCT;
  static siMfTknRec small, any;
  small.tknType = any.tknType = SI_TT_BITS;
  small.tknMin = small.tknMax = any.tknMin = any.tknMax = 8;
  small.maxVal = 5;
  any.maxVal = 255;
  small.flagWord = any.flagWord = &f1;
  static const siMfTknRec *const twoTkns[] = {&small, &any, NULL};
  static const siMfTknRec *const oneTkn[] = {&any, NULL};
  static U32 opt[SI_NUM_VARIANTS], mandF[SI_NUM_VARIANTS];
  mandF[0] = SI_EF_MAND;
  static const siMfElmtRec fa = {SI_EK_FIX, 0, 0x50, 200, 2, 2, 0, opt, twoTkns, 8};
  static const siMfElmtRec fb = {SI_EK_FIX, 0, 0x51, 201, 1, 1, 0, mandF, oneTkn, 4};
  static const siMfElmtRec *const lst[] = {&fa, &fb, NULL};

  const std::vector<U8> octs = hex("13 09 aa 07");
  MsgBuf *m = NULL;
  ASSERT_EQ(SGetMsg(0, 0, &m), SS_OK);
  ASSERT_EQ(SAddPstMsgMult(octs.data(), (MsgLen)octs.size(), m), SS_OK);
  siMfResetDec(&ctl);
  ctl.mBuf = m;
  ctl.chkFlg = 1;
  ctl.storeFlg = 1;
  ctl.variant = 0;
  ctl.msgIdx = 25; /* BLO's summary: nothing mandatory, no least length */
  ctl.octIdx = 1;
  ctl.curElmt = lst;
  ctl.evnt = body.octs;
  ctl.mandCnt = ctl.mandExp = 0;
  EXPECT_EQ(siMfDecodeBody(&ctl), 0);
  EXPECT_EQ(firstCause(), 100);
  EXPECT_EQ(body.octs[0], 0);          /* fa absent */
  EXPECT_EQ(body.octs[12], 1);         /* fb present ... */
  EXPECT_EQ(body.octs[12 + 4 + 1], 0x07); /* ... with the octet behind fa */
  EXPECT_EQ(ctl.octIdx, 4);
  SPutMsg(m);
}

/* Every prefix of a valid IAM: refused exactly where a mandatory part or
 * a started parameter is cut. */
TEST_F(IsupDec, EveryPrefixOfAnIam) {
  const std::vector<U8> full = hex(kIamFull);
  for (size_t n = 0; n <= full.size(); n++) {
    SCOPED_TRACE(n);
    SetUp();
    const bool whole = n == 14 || n == 20 || n == full.size();
    S16 r = decode(0, std::vector<U8>(full.begin(), full.begin() + n));
    if (whole)
      EXPECT_EQ(r, 0);
    else
      EXPECT_NE(r, 0);
    TearDown();
  }
}

/* Every octet of a valid IAM set to telling values: each decode stays
 * inside its structures, and every failure but an unreadable pointer or
 * length octet (2) has recorded an error. */
TEST_F(IsupDec, SingleOctetMutationsOfAnIam) {
  const std::vector<U8> full = hex(kIamFull);
  for (size_t i = 0; i < full.size(); i++) {
    for (U8 v : {0x00, 0x01, 0x02, 0x0a, 0x7f, 0x80, 0xfe, 0xff}) {
      SetUp();
      std::vector<U8> m = full;
      m[i] = v;
      S16 r = decode(0, m);
      EXPECT_TRUE(r == 0 || r == 2 || ctl.errCnt > 0) << "octet " << i << " = " << (int)v << ": " << r;
      TearDown();
    }
  }
}

/* A peer sending nothing but unknown parameters costs region 0 nothing
 * beyond one decode's collection. */
TEST_F(IsupDec, UnknownParametersDoNotExhaustRegion) {
  std::vector<U8> m = hex(kIamMand);
  for (U8 i = 0; i < 16; i++)
    m = m + std::vector<U8>{(U8)(0xd0 + i), 4, 1, 2, 3, 4};
  m = m + hex("00");
  const uint64_t start = regionFree(region);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(decode(0, m), 0);
  ASSERT_EQ(msgLen(ctl.unrecBuf), 16 * 6);
  const uint64_t afterOne = regionFree(region);
  for (int i = 1; i < 100000; i++) {
    if (decode(0, m) != 0) {
      ADD_FAILURE() << "decode " << i;
      break;
    }
  }
  EXPECT_EQ(regionFree(region), afterOne);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(120));
  SPutMsg(ctl.unrecBuf); /* as the control block's release does */
  ctl.unrecBuf = NULL;
  EXPECT_EQ(regionFree(region), start);
}

} // namespace
