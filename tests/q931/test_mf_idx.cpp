/* The element index: it agrees with the database it is built from, and a
 * walk over an indexed list answers exactly as the same walk over a copy of
 * the list, which has no index and reads the records. */
#include "q931/test_dec.h"

#include <random>

#include "q931/mf_idx.h"

namespace {

U32 variantsWith(const mfElmtRec *r, U32 bit) {
  U32 m = 0;
  for (int v = 0; v < MF_NUM_VARIANTS; v++)
    if (r->elmtFlags[v] & bit) m |= 1u << v;
  return m;
}

void expectIndexed(mfElmtLst l) {
  const mfLstIdx *li = mfIdxOf(l);
  ASSERT_NE(li, nullptr);
  EXPECT_EQ(li->lst, l);
  U32 n = 0;
  for (; l[n] != NULL; n++) {
    const mfElmtRec *r = l[n];
    const mfIdxEnt &x = li->ent[n];
    SCOPED_TRACE(testing::Message() << "entry " << n << " id " << r->elmtId);
    EXPECT_EQ(x.elmtId, r->elmtId);
    EXPECT_EQ(x.elmtKind, r->elmtKind);
    EXPECT_EQ(x.slots + sizeof(elmtPres), mfElmtSize(r));
    EXPECT_EQ(x.notUsed, variantsWith(r, MF_EF_NOTUSED));
    EXPECT_EQ(x.reg2, variantsWith(r, MF_EF_REG2));
    EXPECT_EQ(x.reg4, variantsWith(r, MF_EF_REG4));
    EXPECT_EQ(x.mand, variantsWith(r, MF_EF_MAND));
    EXPECT_EQ(x.key, mfIdxKey(r->elmtKind, r->elmtId));
    EXPECT_EQ(x.shiftRec != 0, (r->elmtId & 0xFF) == MF_ID_SHIFT);
    for (int v = 0; v < MF_NUM_VARIANTS; v++) {
      const U32 f = r->elmtFlags[v];
      const bool used = !(f & MF_EF_NOTUSED);
      const bool kind = r->elmtKind != MF_EK_SO1 && r->elmtKind != MF_EK_VAR;
      EXPECT_EQ((x.mandIn[MF_IDX_REGNONE] >> v) & 1, 0u);
      EXPECT_EQ((x.mandIn[MF_IDX_REG2] >> v) & 1,
                (U32)(used && (f & MF_EF_REG2) && (f & MF_EF_MAND)));
      EXPECT_EQ((x.mandIn[MF_IDX_REG4] >> v) & 1,
                (U32)(used && (f & MF_EF_REG4) && (f & MF_EF_MAND)));
      EXPECT_EQ((x.stop[MF_IDX_REGNONE] >> v) & 1, (U32)(used && kind)) << "variant " << v;
      EXPECT_EQ((x.stop[MF_IDX_REG2] >> v) & 1, (U32)(used && (kind || (f & MF_EF_REG2))))
          << "variant " << v;
      EXPECT_EQ((x.stop[MF_IDX_REG4] >> v) & 1,
                (U32)(used && (kind || (f & MF_EF_REG4) || r->elmtId == MF_ID_CHAN)))
          << "variant " << v;
    }
  }
  EXPECT_EQ(li->cnt, n);
}

TEST(MfIdx, AgreesWithTheDatabase) {
  for (const mfMsgRec *t : {mfMsgTbl, mfEvntTbl})
    for (; t->elmtLst != NULL; t++) {
      SCOPED_TRACE(testing::Message() << "record " << (int)t->msgIdx);
      expectIndexed(t->elmtLst);
    }
  expectIndexed(mfHdrElmts);
  /* A list of the same records elsewhere is not the table's. */
  const mfElmtRec *const copy[] = {mfHdrElmts[0], NULL};
  EXPECT_EQ(mfIdxOf(copy), nullptr);
}

/* Octets that the list's elements would match, mixed with shifts, format-2
 * octets, unknown identifiers and bad lengths. */
Octets messageFor(std::mt19937 &rng, mfElmtLst l, U32 cnt) {
  Octets o;
  U32 n = rng() % 12;
  for (U32 k = 0; k < n; k++) {
    const mfElmtRec *r = l[rng() % cnt];
    U8 id = (U8)r->elmtId;
    switch (rng() % 10) {
    case 0: o.push_back((U8)rng()); break;
    case 1:
    case 2: o.push_back((U8)(0x90 | (rng() & 0xF))); break; /* a shift */
    case 3: o.push_back((U8)(0xA0 | (rng() & 1))); break;   /* format 2 */
    default:
      if (r->elmtKind != MF_EK_VAR) {
        o.push_back(id);
        break;
      }
      o.push_back(id);
      U8 len = (rng() % 6 == 0) ? (U8)rng() : (U8)(rng() % (r->maxLen + 2));
      o.push_back(len);
      for (U8 i = 0; i < len && o.size() < 200; i++) o.push_back((U8)((rng() & 1) ? rng() : 0x80));
      break;
    }
  }
  return o;
}

struct Outcome {
  U16 res;
  std::vector<U8> evnt;
  U16 octIdx;
  U32 bitPos;
  U8 mandExp, mandCnt, errCnt, firstPass;
  U32 ctlFlags;
  long elmtAt;
  const mfElmtRec *elmtRec;
  std::vector<U8> err;
  std::vector<U8> state;
};

Outcome walk(const Octets &o, mfElmtLst lst, const mfMsgRec *rec, size_t size, S16 variant,
             U32 profFlags, U8 chk, U32 ctlFlags) {
  TMsg m(o);
  TEvnt ev(size);
  TCtl t(mfMsgTbl, MF_MSG_CNT, profFlags, variant);
  t.body(m.m, lst, ev.p(), rec);
  t.ctl.msgIdx = rec->msgIdx;
  t.ctl.msgType = rec->msgType;
  t.ctl.chkFlg = chk;
  t.ctl.ctlFlags = ctlFlags;
  Outcome r;
  r.res = mfDecodeElmts(&t.ctl);
  EXPECT_TRUE(ev.guardIntact());
  r.evnt.assign(ev.buf.begin(), ev.buf.begin() + (long)size);
  r.octIdx = t.ctl.octIdx;
  r.bitPos = t.ctl.bitPos;
  r.mandExp = t.ctl.mandExp;
  r.mandCnt = t.ctl.mandCnt;
  r.errCnt = t.ctl.errCnt;
  r.firstPass = t.ctl.firstPass;
  r.ctlFlags = t.ctl.ctlFlags;
  r.elmtAt = t.ctl.curElmt - lst;
  r.elmtRec = t.ctl.elmtRec;
  const U8 *e = (const U8 *)t.ctl.errEnt;
  r.err.assign(e, e + sizeof t.ctl.errEnt);
  const U8 *s = (const U8 *)&mfModState;
  r.state.assign(s, s + sizeof mfModState);
  return r;
}

TEST(MfIdx, IndexedWalkAnswersAsTheRecordWalk) {
  std::mt19937 rng(2323);
  static const U32 regimes[] = {MF_CTL_NOCTX, MF_CTL_REG2, MF_CTL_REG4, MF_CTL_REG2 | MF_CTL_REG4};
  for (const mfMsgRec *rec = mfMsgTbl; rec->elmtLst != NULL; rec++) {
    mfElmtLst lst = rec->elmtLst;
    U32 cnt = 0;
    while (lst[cnt] != NULL) cnt++;
    if (cnt == 0) continue;
    std::vector<const mfElmtRec *> copy(lst, lst + cnt + 1);
    ASSERT_EQ(mfIdxOf(copy.data()), nullptr);
    const size_t size = mfLstSize(lst);
    for (int n = 0; n < 1000; n++) {
      Octets o = messageFor(rng, lst, cnt);
      S16 variant = (S16)(rng() % MF_NUM_VARIANTS);
      U32 prof = rng() & (MF_PF_ORDER | MF_PF_TOLER);
      U8 chk = rng() & 1;
      U32 regime = regimes[rng() % 4];
      SCOPED_TRACE(testing::Message() << "message " << (int)rec->msgIdx << " case " << n
                                      << " variant " << variant);
      const mfModStateRec before = mfModState;
      Outcome a = walk(o, lst, rec, size, variant, prof, chk, regime);
      mfModState = before;
      Outcome b = walk(o, copy.data(), rec, size, variant, prof, chk, regime);
      EXPECT_EQ(a.res, b.res);
      EXPECT_TRUE(a.evnt == b.evnt);
      EXPECT_EQ(a.octIdx, b.octIdx);
      EXPECT_EQ(a.bitPos, b.bitPos);
      EXPECT_EQ(a.mandExp, b.mandExp);
      EXPECT_EQ(a.mandCnt, b.mandCnt);
      EXPECT_EQ(a.errCnt, b.errCnt);
      EXPECT_EQ(a.firstPass, b.firstPass);
      EXPECT_EQ(a.ctlFlags, b.ctlFlags);
      EXPECT_EQ(a.elmtAt, b.elmtAt);
      EXPECT_EQ(a.elmtRec, b.elmtRec);
      EXPECT_TRUE(a.err == b.err);
      EXPECT_TRUE(a.state == b.state);
      if (HasFailure()) return;
    }
  }
}

} // namespace
