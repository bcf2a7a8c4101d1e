// Event-structure initialisers (clear, defaults, copy between layouts,
// index checks) and the mandatory summary.
#include <gtest/gtest.h>

#include <vector>

#include "si_test_util.h"

namespace {

const U8 kConEvnt = SI_MSG_CNT + 0;  // joint index of event slot 0
const U8 kIam = 16;

std::vector<U8> structFor(const siMfElmtRec *const *l, U8 fill) {
  return std::vector<U8>(siMfLstSize(l) + 64, fill);
}

TEST(SiInit, ClearMode) {
  SiCtl s;
  const siMfElmtRec *const *iam = siMfMsgTbl[kIam].elmtLst;
  std::vector<U8> b = structFor(iam, 0xff);
  s.ctl.evnt = nullptr;
  s.ctl.dstEvnt = b.data();
  s.ctl.initMode = SI_INIT_CLEAR;
  s.ctl.dstMsgIdx = kIam;
  ASSERT_EQ(siMfCopyToMsg(&s.ctl), 0);
  EXPECT_EQ(s.ctl.storeFlg, 0);
  EXPECT_EQ(s.ctl.dstElmts, iam);
  EXPECT_EQ(s.ctl.msgRec, nullptr);
  int slots = 0;
  siWalk(iam, b.data(), [&](int, const siMfElmtRec *, int, const siMfTknRec *t, U8 *p) {
    EXPECT_EQ(p[0], 0);
    if (t != nullptr && siIsStr(t)) { EXPECT_EQ(p[1], 0); }
    slots++;
  });
  EXPECT_GT(slots, 36);
  for (size_t i = siMfLstSize(iam); i < b.size(); i++) ASSERT_EQ(b[i], 0xff);
}

TEST(SiInit, DefaultsMode) {
  for (S16 v : {0, 9}) {
    SiCtl s(v);
    const siMfElmtRec *const *iam = siMfMsgTbl[kIam].elmtLst;
    std::vector<U8> b = structFor(iam, 0xee);
    s.ctl.evnt = nullptr;
    s.ctl.dstEvnt = b.data();
    s.ctl.initMode = SI_INIT_DFLT;
    s.ctl.dstMsgIdx = kIam;
    ASSERT_EQ(siMfCopyToMsg(&s.ctl), 0);
    siWalk(iam, b.data(), [&](int, const siMfElmtRec *e, int k, const siMfTknRec *t, U8 *p) {
      bool mand = (e->elmtFlags[v] & SI_EF_MAND) != 0;
      if (k < 0) {
        EXPECT_EQ(p[0], mand ? 2 : 0) << e->elmtCode;
      } else if (mand) {
        EXPECT_EQ(p[0], t->dfltTbl != nullptr ? 2 : 0) << e->elmtCode << " " << k;
      } else {
        EXPECT_EQ(p[0], 0xee);  // optional areas are not touched
      }
    });
    EXPECT_EQ(b[52 + 4 + 1], v == 9 ? 0 : 10);  // calling party's category
    EXPECT_EQ(b[0 + 4], 2);                      // satellite indicator defaulted
  }
}

// Fills a structure as a decode would: every element present, each slot
// with a value derived from its position.
void fillDecoded(const siMfElmtRec *const *l, U8 *base, S16 v) {
  siWalk(l, base, [&](int i, const siMfElmtRec *e, int k, const siMfTknRec *t, U8 *p) {
    if (k < 0) {
      p[0] = (e->elmtFlags[v] & SI_EF_UNUSED) ? 0 : 1;
      return;
    }
    p[0] = 1;
    U8 x = (U8)(e->elmtIdx * 7 + k + i);
    if (siIsStr(t)) {
      p[1] = (U8)(1 + k % 5);
      for (int j = 0; j < p[1]; j++) p[4 + j] = (U8)(x + j);
    } else if (siMfSlotSize(t) == 8) {
      ((tknVal32 *)p)->val = 0x10000u * x + e->elmtCode;
    } else if (t->tknType == SI_TT_BITS || t->tknType == SI_TT_LIST) {
      p[1] = x;
    } else {
      ((tknVal16 *)p)->val = (U16)(0x100 * x + e->elmtCode);
    }
  });
}

// The slots of element k of l at base, as bytes of its area.
std::vector<U8> area(const siMfElmtRec *const *l, U8 *base, int k) {
  U8 *p = base + siMfElmtOff(l, (U32)k);
  return std::vector<U8>(p, p + 4 + l[k]->evntSize);
}

TEST(SiInit, CopyIamToConnectEventAndBack) {
  S16 v = 0;
  SiCtl s(v);
  const siMfElmtRec *const *iam = siMfMsgTbl[kIam].elmtLst;
  const siMfElmtRec *const *con = siMfEvntTbl[0].elmtLst;
  std::vector<U8> src = structFor(iam, 0);
  fillDecoded(iam, src.data(), v);
  std::vector<U8> dst = structFor(con, 0xee);
  s.ctl.evnt = src.data();
  s.ctl.dstEvnt = dst.data();
  s.ctl.initMode = SI_INIT_COPY;
  s.ctl.srcMsgIdx = kIam;
  s.ctl.dstMsgIdx = kConEvnt;
  ASSERT_EQ(siMfCopyToEvnt(&s.ctl), 0);
  EXPECT_EQ(s.ctl.msgRec, &siMfMsgTbl[kIam]);
  EXPECT_EQ(s.ctl.curElmt, iam);
  // Every element of the event structure: the IAM element with its index
  // and occurrence, or absent.
  for (int k = 0; con[k] != nullptr; k++) {
    SCOPED_TRACE(con[k]->elmtCode);
    int nth = 0;
    for (int j = 0; j < k; j++) nth += con[j]->elmtIdx == con[k]->elmtIdx;
    int at = -1;
    for (int j = 0, seen = 0; iam[j] != nullptr; j++)
      if (iam[j]->elmtIdx == con[k]->elmtIdx && seen++ == nth) at = j;
    std::vector<U8> got = area(con, dst.data(), k);
    if (at < 0) {
      EXPECT_EQ(got[0], 0);
    } else {
      std::vector<U8> want = area(iam, src.data(), at);
      // Compare pres and values slot by slot (reserved octets aside).
      EXPECT_EQ(got[0], want[0]);
      U32 off = 4;
      for (int t = 0; con[k]->tknLst[t] != nullptr; t++) {
        const siMfTknRec *tk = con[k]->tknLst[t];
        U32 n = siMfSlotSize(tk);
        EXPECT_EQ(got[off], want[off]);
        if (siIsStr(tk)) {
          ASSERT_EQ(got[off + 1], want[off + 1]);
          EXPECT_EQ(memcmp(&got[off + 4], &want[off + 4], got[off + 1]), 0);
        } else if (n == 4 && (tk->tknType == 3 || tk->tknType == 4)) {
          EXPECT_EQ(got[off + 1], want[off + 1]);
        } else {
          EXPECT_EQ(memcmp(&got[off + n / 2], &want[off + n / 2], n / 2), 0);
        }
        off += n;
      }
    }
  }
  for (size_t i = siMfLstSize(con); i < dst.size(); i++) ASSERT_EQ(dst[i], 0xee);

  // And back: the IAM elements come back as they were.
  std::vector<U8> back = structFor(iam, 0);
  SiCtl t(v);
  t.ctl.evnt = dst.data();
  t.ctl.dstEvnt = back.data();
  t.ctl.initMode = SI_INIT_COPY;
  t.ctl.srcMsgIdx = kConEvnt;
  t.ctl.dstMsgIdx = kIam;
  ASSERT_EQ(siMfCopyToMsg(&t.ctl), 0);
  siWalk(iam, back.data(), [&](int, const siMfElmtRec *e, int k, const siMfTknRec *tk, U8 *p) {
    U8 *q = src.data() + (p - back.data());
    SCOPED_TRACE(testing::Message() << e->elmtCode << " " << k);
    if (e->elmtCode == 0) {  // the end element has no counterpart there
      EXPECT_EQ(p[0], 0);
      return;
    }
    EXPECT_EQ(p[0], q[0]);
    if (tk != nullptr && siIsStr(tk)) {
      ASSERT_EQ(p[1], q[1]);
      EXPECT_EQ(memcmp(p + 4, q + 4, p[1]), 0);
    }
  });
}

// Synthetic layouts: the same element index with different tokens, and a
// counterpart that lies before where the last match left the source.
struct Synth {
  U32 kF0 = 0, kF20 = 0x20;
  U32 flags[SI_NUM_VARIANTS] = {};
  siMfTknRec b{}, s{};
  const siMfTknRec *lBSB[4], *lBBS[4], *lB[2];
  siMfElmtRec eSrc5, eDst5, eA, eB, eC, eNoFlags;
  const siMfElmtRec *srcL[4], *dstL[4];
  const siMfElmtRec *src3[4], *dst2[3], *dflt[4];
  siMfMsgRec tbl[4];
  siMfMsgRec ev[1];
  Synth() {
    b.tknType = SI_TT_BITS;
    b.tknMax = 8;
    b.flagWord = &kF0;
    s.tknType = SI_TT_STR;
    s.tknMax = 132;
    s.flagWord = &kF20;
    const siMfTknRec *x[4] = {&b, &s, &b, nullptr}, *y[4] = {&b, &b, &s, nullptr};
    memcpy(lBSB, x, sizeof x);
    memcpy(lBBS, y, sizeof y);
    lB[0] = &b;
    lB[1] = nullptr;
    eSrc5 = siMfElmtRec{SI_EK_OPT, 0, 0x50, 5, 0, 0, 0, flags, lBSB, 144};
    eDst5 = siMfElmtRec{SI_EK_OPT, 0, 0x50, 5, 0, 0, 0, flags, lBBS, 144};
    eA = siMfElmtRec{SI_EK_OPT, 0, 0x61, 6, 0, 0, 0, flags, lB, 4};
    eB = siMfElmtRec{SI_EK_OPT, 0, 0x62, 7, 0, 0, 0, flags, lB, 4};
    eC = siMfElmtRec{SI_EK_OPT, 0, 0x63, 8, 0, 0, 0, flags, lB, 4};
    eNoFlags = siMfElmtRec{SI_EK_OPT, 0, 0x64, 9, 0, 0, 0, nullptr, lB, 4};
    srcL[0] = &eSrc5; srcL[1] = &eA; srcL[2] = nullptr;
    dstL[0] = &eDst5; dstL[1] = &eA; dstL[2] = nullptr;
    src3[0] = &eA; src3[1] = &eB; src3[2] = &eC; src3[3] = nullptr;
    dst2[0] = &eB; dst2[1] = &eA; dst2[2] = nullptr;
    dflt[0] = &eA; dflt[1] = &eNoFlags; dflt[2] = &eB; dflt[3] = nullptr;
    tbl[0] = siMfMsgRec{1, 0, nullptr, flags, nullptr, srcL};
    tbl[1] = siMfMsgRec{2, 1, nullptr, flags, nullptr, dstL};
    tbl[2] = siMfMsgRec{3, 2, nullptr, flags, nullptr, src3};
    tbl[3] = siMfMsgRec{4, 3, nullptr, flags, nullptr, dst2};
    ev[0] = siMfMsgRec{0, 0, nullptr, nullptr, nullptr, dflt};
  }
};

struct SynthCtl : SiCtl {
  Synth sy;
  SynthCtl() {
    prof.msgTbl = sy.tbl;
    prof.msgCnt = 4;
    prof.evntTbl = sy.ev;
    prof.evntCnt = 1;
  }
};

TEST(SiInit, CopyBetweenDifferentTokenLists) {
  SynthCtl c;
  std::vector<U8> src(300, 0), dst(300, 0xee);
  // Source element 5: bits {1, 0x11}, string {1, len 200 (corrupt)}, bits {1, 0x33}.
  src[0] = 1;
  src[4] = 1; src[5] = 0x11;
  src[8] = 1; src[9] = 200;
  src[144] = 1; src[145] = 0x33;
  // Source element 6 right after its own area.
  src[148] = 1;
  src[152] = 1; src[153] = 0x66;
  c.ctl.evnt = src.data();
  c.ctl.dstEvnt = dst.data();
  c.ctl.initMode = SI_INIT_COPY;
  c.ctl.srcMsgIdx = 0;
  c.ctl.dstMsgIdx = 1;
  ASSERT_EQ(siMfCopyToMsg(&c.ctl), 0);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[4], 1);  // same slot type: copied
  EXPECT_EQ(dst[5], 0x11);
  EXPECT_EQ(dst[8], 0);  // bits where the source has a string: cleared
  EXPECT_EQ(dst[12], 0);  // string where the source has bits: cleared
  EXPECT_EQ(dst[13], 0);
  // The next element comes from the source's own next area.
  EXPECT_EQ(dst[148], 1);
  EXPECT_EQ(dst[152], 1);
  EXPECT_EQ(dst[153], 0x66);
  for (size_t i = 156; i < dst.size(); i++) ASSERT_EQ(dst[i], 0xee);
}

TEST(SiInit, CounterpartBeforeTheSearchStart) {
  SynthCtl c;
  std::vector<U8> src(24, 0), dst(16, 0xee);
  for (int k = 0; k < 3; k++) {  // A, B, C present with values 0xa0 + k
    src[8 * k] = 1;
    src[8 * k + 4] = 1;
    src[8 * k + 5] = (U8)(0xa0 + k);
  }
  c.ctl.evnt = src.data();
  c.ctl.dstEvnt = dst.data();
  c.ctl.initMode = SI_INIT_COPY;
  c.ctl.srcMsgIdx = 2;
  c.ctl.dstMsgIdx = 3;
  ASSERT_EQ(siMfCopyToMsg(&c.ctl), 0);
  EXPECT_EQ(dst[0], 1);  // B
  EXPECT_EQ(dst[5], 0xa1);
  EXPECT_EQ(dst[8], 1);  // A, found after wrapping to the list start
  EXPECT_EQ(dst[13], 0xa0);
}

TEST(SiInit, Refusals) {
  struct Row {
    const char *name;
    bool copyToEvnt;
    U8 src, dst, mode;
    bool withSrc;
  };
  const Row rows[] = {
      {"event index below msgCnt", true, kIam, 79, SI_INIT_COPY, true},
      {"event slot without a list", true, kIam, SI_MSG_CNT + 12, SI_INIT_COPY, true},
      {"event index past the table", true, kIam, SI_MSG_CNT + 14, SI_INIT_COPY, true},
      {"message index past the table", false, kIam, SI_MSG_CNT, SI_INIT_COPY, true},
      {"source index past both tables", false, 200, kIam, SI_INIT_COPY, true},
      {"source without a list", false, SI_MSG_CNT + 13, kIam, SI_INIT_COPY, true},
      {"source with an empty list", false, 25, kIam, SI_INIT_COPY, true},
      {"copy without a source", false, kIam, kIam, SI_INIT_COPY, false},
      {"a source with defaults mode", false, kIam, kIam, SI_INIT_DFLT, true},
      {"unknown mode", false, kIam, kIam, 7, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    SiCtl s;
    std::vector<U8> src(6000, 0), dst(6000, 0xee);
    s.ctl.evnt = r.withSrc ? src.data() : nullptr;
    s.ctl.dstEvnt = dst.data();
    s.ctl.initMode = r.mode;
    s.ctl.srcMsgIdx = r.src;
    s.ctl.dstMsgIdx = r.dst;
    EXPECT_EQ(r.copyToEvnt ? siMfCopyToEvnt(&s.ctl) : siMfCopyToMsg(&s.ctl), 4);
    EXPECT_EQ(s.ctl.errEnt[0].causeDgn.causeVal.val, 4);
    for (U8 x : dst) ASSERT_EQ(x, 0xee);
  }
  // A destination element without flag words: the elements before it stay.
  SynthCtl c;
  std::vector<U8> dst(16, 0xee);
  c.ctl.evnt = nullptr;
  c.ctl.dstEvnt = dst.data();
  c.ctl.initMode = SI_INIT_DFLT;
  c.ctl.dstMsgIdx = 4;  // the event slot
  EXPECT_EQ(siMfCopyToEvnt(&c.ctl), 4);
  EXPECT_EQ(dst[0], 0);  // A, optional: absent
  EXPECT_EQ(dst[8], 0xee);
}

TEST(SiMandSum, Entries) {
  // The example: fixed parameters of 1 and 2 octets, a variable one of at
  // least 1, optional parameters.
  U32 mand[SI_NUM_VARIANTS], opt[SI_NUM_VARIANTS] = {}, unused[SI_NUM_VARIANTS];
  for (int v = 0; v < SI_NUM_VARIANTS; v++) {
    mand[v] = SI_EF_MAND;
    unused[v] = SI_EF_UNUSED;
  }
  const siMfElmtRec f1{SI_EK_FIX, 0, 1, 1, 1, 1, 0, mand, nullptr, 0};
  const siMfElmtRec f2{SI_EK_FIX, 0, 2, 2, 2, 2, 0, mand, nullptr, 0};
  const siMfElmtRec v1{SI_EK_VAR, 0, 3, 3, 1, 9, 0, mand, nullptr, 0};
  const siMfElmtRec o1{SI_EK_OPT, 0, 4, 4, 2, 9, 0, opt, nullptr, 0};
  const siMfElmtRec om{SI_EK_OPT, 0, 5, 5, 3, 9, 0, mand, nullptr, 0};
  const siMfElmtRec ou{SI_EK_OPT, 0, 6, 6, 3, 9, 0, unused, nullptr, 0};
  const siMfElmtRec *ex[] = {&f1, &f2, &v1, &o1, nullptr};
  const siMfElmtRec *other[] = {&f1, &om, &ou, nullptr};
  const siMfElmtRec *onlyUnused[] = {&ou, nullptr};
  siMfMsgRec r1{1, 0, nullptr, opt, nullptr, ex};
  siMfMsgRec r2{1, 0, nullptr, opt, nullptr, other};
  siMfMsgRec r3{1, 0, nullptr, opt, nullptr, onlyUnused};
  struct Row {
    const siMfMsgRec *rec;
    S16 variant;
    siMfMandSumEnt want;
  };
  const Row rows[] = {
      {&r1, 0, {4, 3, 0, 1, 0}},
      {&r2, 0, {1, 2, 1, 0, 0}},
      {&r3, 0, {0, 0, 0, 0, 0}},
      {&siMfMsgTbl[23], 0, {0, 0, 0, 0, 1}},  // CRM is absent in variant 0
      {&siMfMsgTbl[23], 3, {1, 1, 0, 0, 0}},
      {&siMfMsgTbl[16], 0, {6, 5, 0, 1, 0}},  // IAM
      {&siMfMsgTbl[17], 5, {2, 1, 0, 1, 0}},  // REL
      {&siMfMsgTbl[25], 0, {0, 0, 0, 0, 0}},  // BLO: no parameters
  };
  for (const Row &r : rows) {
    siMfMandSumEnt e;
    memset(&e, 0xcc, sizeof e);
    EXPECT_EQ(siMfSumMsg(r.rec, r.variant, &e), 0);
    EXPECT_EQ(e.fixLen, r.want.fixLen);
    EXPECT_EQ(e.mandNum, r.want.mandNum);
    EXPECT_EQ(e.othCnt, r.want.othCnt);
    EXPECT_EQ(e.hasOpt, r.want.hasOpt);
    EXPECT_EQ(e.absent, r.want.absent);
  }
}

TEST(SiMandSum, BuiltForEveryRecordAndVariant) {
  memset(siMfMandSum, 0, sizeof siMfMandSum);
  EXPECT_EQ(siMfBuildMandSum(), 0);
  for (int i = 0; i < SI_MSG_CNT; i++)
    for (int v = 0; v < SI_NUM_VARIANTS; v++) {
      const siMfMandSumEnt &e = siMfMandSum[i][v];
      bool absent = (siMfMsgTbl[i].msgFlags[v] & SI_MF_ABSENT) != 0;
      EXPECT_EQ(e.absent, absent ? 1u : 0u);
      if (absent) { EXPECT_EQ(e.fixLen + e.mandNum + e.othCnt + e.hasOpt, 0); }
    }
  EXPECT_EQ(siMfMandSum[16][9].mandNum, 5);
  EXPECT_EQ(siMfMandSum[0][0].fixLen, 2);  // ACM: backward call indicators
  EXPECT_EQ(siMfMandSum[0][0].hasOpt, 1);
  EXPECT_EQ(siMfMandSum[23][0].absent, 1u);
}

}  // namespace

// The summary is in force for a decode set up the way the decoder
// interface sets it up: a message too short for its mandatory part is
// refused with 38, and a complete one counts its mandatory parameters.
#include "isup/si_dec.h"
#include "support/ss_region.h"

namespace {

S16 decodeIsup(const std::vector<U8> &octs, siMfMsgCtrl *ctlOut) {
  static MmRegionCb *cb = ssTestRegionInit();
  EXPECT_NE(cb, nullptr);
  SiCtl s(0);
  MsgBuf *m = nullptr;
  EXPECT_EQ(SGetMsg(0, 0, &m), SS_OK);
  EXPECT_EQ(SAddPstMsgMult(octs.data(), (MsgLen)octs.size(), m), SS_OK);
  siMfPduHdr hdr{};
  static siMfMsgEvnt body;
  memset(&body, 0, sizeof body);
  s.ctl.mBuf = m;
  s.ctl.evnt = (U8 *)&hdr;
  s.ctl.curElmt = siMfHdrElmts;
  s.ctl.ctlFlags = 4;
  s.ctl.mandCnt = 0;
  s.ctl.mandExp = 0;
  s.ctl.firstPass = 1;
  S16 r = siMfDecodeHdr(&s.ctl);
  if (r == 0) {
    s.ctl.evnt = body.octs;
    s.ctl.mandCnt = 0;
    s.ctl.mandExp = 0;
    r = siMfDecodeBody(&s.ctl);
  }
  *ctlOut = s.ctl;
  SPutMsg(m);
  return r;
}

TEST(SiMandSum, InForceForTheDecoder) {
  // IAM: NCI, FCI, CPC, TMR, pointers (called party, no optional part),
  // called party number with four digits.
  const std::vector<U8> iam = {0x01, 0x00, 0x20, 0x01, 0x0a, 0x00, 0x02, 0x00,
                               0x04, 0x03, 0x10, 0x21, 0x43};
  siMfMsgCtrl ctl;
  EXPECT_EQ(decodeIsup(iam, &ctl), 0);
  EXPECT_EQ(ctl.mandExp, 5);
  EXPECT_EQ(ctl.mandCnt, 5);
  // Only the fixed part: shorter than the summary's least length.
  const std::vector<U8> cut(iam.begin(), iam.begin() + 6);
  EXPECT_EQ(decodeIsup(cut, &ctl), 38);
  EXPECT_EQ(ctl.errEnt[0].causeDgn.causeVal.val, 38);
}

}  // namespace
