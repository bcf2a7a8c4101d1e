/* The message copy: a decoded SETUP into the event layout and back, the
 * clear and defaults modes, the pairing by element index over lists of its
 * own (missing counterparts, another order, another layout under the same
 * index), and the refusals. */
#include "q931/test_dec.h"

#include "q931/mf_copy.h"
#include "q931/test_evnt_cmp.h"

namespace {

/* A control for the copy, over the compiled-in tables. */
struct CCtl {
  TCtl t;
  explicit CCtl(S16 variant, U8 mode) : t(mfMsgTbl, MF_MSG_CNT, MF_PF_TOLER, variant) {
    t.prof.evntTbl = mfEvntTbl;
    t.ctl.initMode = mode;
    t.ctl.evnt = NULL;
  }
};

const Octets kSetup = {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2,
                       0x18, 0x03, 0xA1, 0x83, 0x81, 0x1E, 0x02, 0x81, 0x88,
                       0x6C, 0x06, 0x21, 0x80, '1', '2', '3', '4',
                       0x70, 0x05, 0x81, '5', '6', '7', '8'};

/* SETUP's structure as the decoder fills it. */
void decodeSetup(S16 variant, TEvnt &body) {
  TCtl t(mfMsgTbl, MF_MSG_CNT, MF_PF_TOLER, variant);
  TMsg m(kSetup);
  TEvnt hdr(sizeof(mfPduHdr));
  t.ctl.mBuf = m.m;
  t.ctl.curElmt = mfHdrElmts;
  t.ctl.evnt = hdr.p();
  ASSERT_EQ(mfDecodeHdr(&t.ctl), 0);
  t.ctl.evnt = body.p();
  ASSERT_EQ(mfDecodeBody(&t.ctl), 2);
}

TEST(Copy, SetupIntoTheEventLayoutAndBack) {
  const mfElmtLst setup = mfMsgTbl[MF_MSGIDX_SETUP].elmtLst;
  const size_t n = mfLstSize(setup);
  ASSERT_EQ(n, mfLstSize(mfEvntTbl[0].elmtLst)) << "conEvnt has SETUP's layout";
  for (S16 v : {0, 1, 5, 14}) {
    SCOPED_TRACE(v);
    TEvnt src(n), evnt(n), back(n);
    decodeSetup(v, src);
    CCtl to(v, MF_INIT_COPY);
    to.t.ctl.srcMsgIdx = MF_MSGIDX_SETUP;
    to.t.ctl.evnt = src.p();
    to.t.ctl.dstMsgIdx = MF_MSG_CNT; /* conEvnt */
    to.t.ctl.dstEvnt = evnt.p();
    EXPECT_EQ(mfCopyToEvnt(&to.t.ctl), 0);
    EXPECT_EQ(to.t.ctl.storeFlg, 0);
    EXPECT_EQ(mfEvntDiff(setup, v, src.p(), evnt.p()), -1);
    CCtl from(v, MF_INIT_COPY);
    from.t.ctl.srcMsgIdx = MF_MSG_CNT;
    from.t.ctl.evnt = evnt.p();
    from.t.ctl.dstMsgIdx = MF_MSGIDX_SETUP;
    from.t.ctl.dstEvnt = back.p();
    EXPECT_EQ(mfCopyToMsg(&from.t.ctl), 0);
    EXPECT_EQ(mfEvntDiff(setup, v, src.p(), back.p()), -1);
    EXPECT_EQ(back.at(12), PRSNT_NODEF) << "Bearer capability";
    EXPECT_EQ(std::string((const char *)&back.buf[4660 + 12 + 4], back.at(4660 + 13)), "5678");
    EXPECT_TRUE(evnt.guardIntact());
    EXPECT_TRUE(back.guardIntact());
  }
}

TEST(Copy, ClearAndDefaults) {
  const mfElmtLst setup = mfMsgTbl[MF_MSGIDX_SETUP].elmtLst;
  const size_t n = mfLstSize(setup);
  TEvnt clear(n);
  CCtl c(0, MF_INIT_CLEAR);
  c.t.ctl.dstMsgIdx = MF_MSGIDX_SETUP;
  c.t.ctl.dstEvnt = clear.p();
  EXPECT_EQ(mfCopyToMsg(&c.t.ctl), 0);
  size_t off = 0;
  for (mfElmtLst l = setup; *l != NULL; off += mfElmtSize(*l), l++) {
    EXPECT_EQ(clear.at(off), NOTPRSNT);
    if (mfElmtSize(*l) > 4) {
      EXPECT_EQ(clear.at(off + 4), 0xCC) << "slots are left as they were";
    }
  }
  EXPECT_TRUE(clear.guardIntact());

  /* Defaults: the mandatory Bearer capability of variant 0 gets pres 2 and
   * its tokens' defaults; the optional Channel identification stays absent. */
  TEvnt dflt(n);
  CCtl d(0, MF_INIT_DFLT);
  d.t.ctl.dstMsgIdx = MF_MSG_CNT;
  d.t.ctl.dstEvnt = dflt.p();
  EXPECT_EQ(mfCopyToEvnt(&d.t.ctl), 0);
  EXPECT_EQ(dflt.at(12), PRSNT_DEF);
  EXPECT_EQ(dflt.at(136), NOTPRSNT);
  EXPECT_EQ(dflt.at(292), NOTPRSNT);
  EXPECT_EQ(dflt.at(292 + 28), 0xCC) << "an optional element's slots are not written";
  EXPECT_TRUE(dflt.guardIntact());
}

/* Lists of their own: elements a (index 1), b (2), c (3); b2 has index 2
 * with another layout (a string where b has one octet). */
const U32 fEoct = MF_TF_EOCT, fRest = MF_TF_REST;
const mfTknRec tOct = {MF_TT_BITS, 8, 8, 0xFF, 0, 0xFF, NULL, 0, &fEoct, 0, NULL, NULL};
const mfTknRec tStr = {MF_TT_STR, 0, 132, 0, 0, 0, NULL, 0, &fRest, 0, NULL, NULL};
const mfTknRec *const lOct[] = {&tOct, NULL};
const mfTknRec *const lStr[] = {&tStr, NULL};
const U32 ef0[MF_NUM_VARIANTS] = {};
const mfElmtRec eA = {MF_EK_VAR, 0x04, 1, 1, 1, ef0, lOct};
const mfElmtRec eB = {MF_EK_VAR, 0x18, 2, 1, 1, ef0, lOct};
const mfElmtRec eB2 = {MF_EK_VAR, 0x18, 2, 1, 132, ef0, lStr};
const mfElmtRec eC = {MF_EK_VAR, 0x70, 3, 1, 1, ef0, lOct};

/* Each area of a list made present with its octet (or a 132-octet string). */
void fill(mfElmtLst l, TEvnt &ev) {
  size_t off = 0;
  U8 val = 0x41;
  for (; *l != NULL; off += mfElmtSize(*l), l++, val++) {
    ev.buf[off] = PRSNT_NODEF;
    ev.buf[off + 4] = PRSNT_NODEF;
    ev.buf[off + 5] = (*l)->tknLst == lStr ? 132 : val;
    if ((*l)->tknLst == lStr) memset(&ev.buf[off + 8], val, 132);
  }
}

S16 copyLists(mfElmtLst src, TEvnt &s, mfElmtLst dst, TEvnt &d) {
  CCtl c(0, MF_INIT_COPY);
  c.t.ctl.curElmt = src;
  c.t.ctl.evnt = s.p();
  c.t.ctl.dstElmts = dst;
  c.t.ctl.dstEvnt = d.p();
  return mfCopyElmts(&c.t.ctl);
}

TEST(CopyPairing, ByElementIndex) {
  struct Case {
    const char *name;
    std::vector<const mfElmtRec *> src, dst;
    std::vector<int> want; /* per destination element: the octet, -1 absent */
  } cases[] = {
      {"same order", {&eA, &eB, &eC}, {&eA, &eB, &eC}, {0x41, 0x42, 0x43}},
      {"counterpart missing, later ones copied", {&eA, &eC}, {&eA, &eB, &eC}, {0x41, -1, 0x42}},
      {"another order", {&eC, &eA, &eB}, {&eA, &eB, &eC}, {0x42, 0x43, 0x41}},
      /* The second a's walk begins just past the first a's counterpart and
       * comes round to it just before where it began: not taken twice. */
      {"counterpart just before the start", {&eA, &eB}, {&eA, &eA}, {0x41, -1}},
      {"same index, another layout: not paired", {&eA, &eB2, &eC}, {&eA, &eB, &eC},
       {0x41, -1, 0x43}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const mfElmtRec *> src = c.src, dst = c.dst;
    src.push_back(NULL);
    dst.push_back(NULL);
    TEvnt s(mfLstSize(src.data())), d(mfLstSize(dst.data()));
    fill(src.data(), s);
    EXPECT_EQ(copyLists(src.data(), s, dst.data(), d), 0);
    size_t off = 0;
    for (size_t i = 0; i < c.want.size(); off += mfElmtSize(dst[i]), i++) {
      if (c.want[i] < 0) {
        EXPECT_EQ(d.at(off), NOTPRSNT) << i;
      } else {
        EXPECT_EQ(d.at(off), PRSNT_NODEF) << i;
        EXPECT_EQ(d.at(off + 5), c.want[i]) << i;
      }
    }
    EXPECT_TRUE(d.guardIntact());
  }
}

TEST(CopyRefusals, ModesSourcesAndIndexes) {
  const mfElmtRec *const lst[] = {&eA, NULL};
  const mfElmtRec *const none[] = {NULL};
  TEvnt s(8), d(8);
  struct Case {
    const char *name;
    U8 mode;
    bool src;
    mfElmtLst srcLst;
  } cases[] = {{"copy without a source", MF_INIT_COPY, false, lst},
               {"copy from an empty list", MF_INIT_COPY, true, none},
               {"a source in defaults mode", MF_INIT_DFLT, true, lst}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CCtl k(0, c.mode);
    k.t.ctl.curElmt = c.srcLst;
    k.t.ctl.evnt = c.src ? s.p() : NULL;
    k.t.ctl.dstElmts = lst;
    k.t.ctl.dstEvnt = d.p();
    EXPECT_EQ(mfCopyElmts(&k.t.ctl), 4);
    EXPECT_EQ(d.at(0), 0xCC) << "nothing written";
  }
  /* Indexes must name records of their tables. */
  struct Idx {
    bool toEvnt;
    U8 dst, src;
  } idx[] = {{true, MF_MSGIDX_SETUP, 0}, {true, MF_MSG_CNT + MF_EVNT_CNT, 0},
             {false, MF_MSG_CNT, 0}, {false, 0, MF_MSG_CNT + MF_EVNT_CNT}};
  for (const Idx &i : idx) {
    SCOPED_TRACE(::testing::Message() << i.toEvnt << " " << +i.dst << " " << +i.src);
    TEvnt big(MF_MSG_EVNT_SIZE);
    CCtl k(0, MF_INIT_COPY);
    k.t.ctl.dstMsgIdx = i.dst;
    k.t.ctl.srcMsgIdx = i.src;
    k.t.ctl.evnt = big.p();
    k.t.ctl.dstEvnt = big.p();
    EXPECT_EQ(i.toEvnt ? mfCopyToEvnt(&k.t.ctl) : mfCopyToMsg(&k.t.ctl), 4);
    EXPECT_EQ(k.t.err(0).causeVal.val, 4);
  }
}

} // namespace
