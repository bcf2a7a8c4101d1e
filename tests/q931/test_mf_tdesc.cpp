/* The token descriptors: they agree with the records they are built from,
 * and the token loop over a described list answers exactly as the same
 * loop over a copy of the list, which has no descriptors and reads the
 * records (event structure, control, module state, result), with the
 * message in one block or in two. The message-type lookup in the indexed
 * database table answers as in a copy of the table. */
#include "q931/test_dec.h"

#include <algorithm>
#include <map>
#include <random>

#include "q931/mf_tdesc.h"

namespace {

/* Every token list of the database with one element that carries it. */
std::map<mfTknLst, const mfElmtRec *> dbLists() {
  std::map<mfTknLst, const mfElmtRec *> m;
  for (const mfMsgRec *t : {mfMsgTbl, mfEvntTbl})
    for (; t->elmtLst != NULL; t++)
      for (mfElmtLst e = t->elmtLst; *e != NULL; e++) m.emplace((*e)->tknLst, *e);
  m.emplace(mfHdrElmts[0]->tknLst, mfHdrElmts[0]);
  m.emplace(mfCauseElmt.tknLst, &mfCauseElmt);
  return m;
}

bool quietType(U8 type) {
  return type == MF_TT_BITS || type == MF_TT_ENUM || type == MF_TT_U16 || type == MF_TT_DELAY ||
         type == MF_TT_U32 || type == MF_TT_U24 || mfIsStr(type);
}

void expectDescribed(mfTknLst l) {
  const mfTknLstDesc *ld = mfTknDescOf(l);
  ASSERT_NE(ld, nullptr);
  EXPECT_EQ(ld->lst, l);
  U32 n = 0;
  for (; l[n] != NULL; n++) {
    const mfTknRec *t = l[n];
    const mfTknDesc &d = ld->desc[n];
    SCOPED_TRACE(testing::Message() << "token " << n << " type " << (int)t->tknType);
    ASSERT_NE(t->flagWord, nullptr);
    EXPECT_EQ(d.rec, t);
    const bool noOp = t->tknFn == mfIfIdPres || t->tknFn == mfCallState || t->tknFn == mfRstClass;
    EXPECT_EQ(d.fn, noOp ? nullptr : t->tknFn);
    EXPECT_EQ(d.flags, *t->flagWord);
    EXPECT_EQ(d.slot, mfSlotSize(t->tknType, t->tknMax));
    EXPECT_EQ(d.tknMin, t->tknMin);
    EXPECT_EQ(d.tknMax, t->tknMax);
    EXPECT_EQ(d.type, t->tknType);
    EXPECT_EQ(d.lo8, t->minVal & 0xFF);
    EXPECT_EQ(d.hi8, t->maxVal & 0xFF);
    EXPECT_EQ(d.presIdx, t->presIdx);
    EXPECT_EQ(d.quiet != 0, quietType(t->tknType));
    EXPECT_EQ(d.str != 0, mfIsStr(t->tknType));
    const U8 kind = t->tknType == MF_TT_BITS   ? MF_TD_KBITS
                    : t->tknType == MF_TT_ENUM ? MF_TD_KENUM
                    : mfIsStr(t->tknType)      ? MF_TD_KSTR
                                               : MF_TD_KREC;
    EXPECT_EQ(d.kind, kind);
    /* Every bit field and string of the database has its word's decoder. */
    EXPECT_EQ(d.fix != 0, kind != MF_TD_KREC);
    EXPECT_EQ(d.fix, kind == MF_TD_KREC ? 0 : mfTdFixOf(kind, *t->flagWord));
    /* The bit-field value of every octet, as the record gives it. */
    for (U32 o = 0; o < 256; o++) {
      U32 v = t->tknShift < 8 ? o >> t->tknShift : 0;
      if (t->tknMask != 0) v &= t->tknMask & 0xFF;
      ASSERT_EQ((o >> d.shift) & d.mask8, v) << "octet " << o;
    }
    /* The allowed values of every variant, as mfChkVal answers. */
    for (int v = 0; v < MF_NUM_VARIANTS; v++) {
      if (d.valMap[v] == MF_TD_VALASK) continue;
      for (U32 x = 0; x < 256; x++)
        ASSERT_EQ(mfTdInMap(d.valMap[v], x), mfChkVal(x, t, (S16)v) == 0)
            << "variant " << v << " value " << x;
    }
  }
  EXPECT_EQ(ld->cnt, n);
  /* Runs, as their definitions say. */
  for (U32 i = 0; i < n; i++) {
    const mfTknDesc &d = ld->desc[i];
    U32 end = i;
    U8 fl = 0;
    U16 ring = 0;
    while (end < n && quietType(l[end]->tknType)) {
      const U32 f = *l[end]->flagWord;
      if (f & MF_TF_MAND) fl |= MF_TD_RUNMAND;
      if (f & MF_TF_COND) ring |= (U16)(1u << (l[end]->presIdx & 0xF));
      else if (f & MF_TF_EXT) fl |= MF_TD_RUNEXT;
      end++;
    }
    EXPECT_EQ(d.runEnd, end) << "token " << i;
    if (end > i) {
      EXPECT_EQ(d.runFlags, fl) << "token " << i;
      EXPECT_EQ(d.runRing, ring) << "token " << i;
    }
    /* Octet groups: bit fields without callback or conditions, of one
     * octet, only the last ending it. */
    auto groupable = [&](U32 k) {
      const mfTknRec *r = l[k];
      return (r->tknType == MF_TT_ENUM || r->tknType == MF_TT_BITS) && ld->desc[k].fn == NULL &&
             (*r->flagWord & ~(U32)MF_TD_GRPFLAGS) == 0;
    };
    U32 g = 0;
    while (i + g < n && groupable(i + g) &&
           (g == 0 || !(*l[i + g - 1]->flagWord & (MF_TF_EOCT | MF_TF_EGRP))))
      g++;
    EXPECT_EQ(d.grpLen, g >= 2 ? g : 0) << "token " << i;
    U32 four = 0;
    while (i + four < n && ld->desc[i + four].slot == 4 && !mfIsStr(l[i + four]->tknType)) four++;
    EXPECT_EQ(d.run4, four) << "token " << i;
  }
}

TEST(MfTdesc, AgreesWithTheDatabase) {
  for (const auto &p : dbLists()) {
    SCOPED_TRACE(testing::Message() << "element " << std::hex << p.second->elmtId);
    expectDescribed(p.first);
  }
  /* A list of the same records elsewhere is not the table's. */
  const mfTknRec *const copy[] = {mfCauseElmt.tknLst[0], NULL};
  EXPECT_EQ(mfTknDescOf(copy), nullptr);
}

/* Everything one token loop starts from. */
struct Start {
  Octets oct;
  U32 split;   /* octets of the first block; the rest in a second (0: one block) */
  U16 remLen;
  U8 chk, store;
  S16 variant;
  U32 profFlags;
  U8 scratch[MF_SCR_CNT];
  U8 tknSel, grpSkip, errCnt;
  U8 pdVal;
  U8 msgType;
};

struct Outcome {
  U16 res;
  Octets evnt;
  mfMsgCtrl ctl;
  mfModStateRec ms;
};

Outcome runLoop(mfTknLst lst, const mfElmtRec *elmt, const Start &s) {
  Outcome o{};
  TMsg m(Octets(s.oct.begin(), s.oct.begin() + (s.split ? s.split : s.oct.size())));
  if (s.split) {
    TMsg tail(Octets(s.oct.begin() + s.split, s.oct.end()));
    EXPECT_EQ(SCatMsg(m.m, tail.m, 0), SS_OK);
  }
  const U32 area = mfTknLstSize(lst);
  TEvnt ev(area);
  TCtl t(mfMsgTbl, MF_MSG_CNT, s.profFlags, s.variant);
  t.body(m.m, NULL, ev.p(), NULL);
  mfMsgCtrl &c = t.ctl;
  c.remLen = s.remLen;
  c.chkFlg = s.chk;
  c.storeFlg = s.store;
  c.elmtRec = elmt;
  c.errCnt = s.errCnt;
  c.pdVal = s.pdVal;
  c.msgType = s.msgType;
  memcpy(c.tknScratch, s.scratch, sizeof c.tknScratch);
  mfModState.tknSel = s.tknSel;
  mfModState.grpSkip = s.grpSkip;
  mfModState.errLatch = 0;
  o.res = mfDecodeTkns(m.m, lst, &c);
  EXPECT_TRUE(ev.guardIntact());
  EXPECT_EQ(c.evnt, ev.p() + area);
  o.evnt.assign(ev.p(), ev.p() + area);
  c.errLine = 0; /* the recording site's line */
  c.evnt = NULL;
  c.mBuf = NULL;
  c.prof = NULL;
  memcpy(&o.ctl, &c, sizeof c);
  memcpy(&o.ms, &mfModState, sizeof o.ms);
  return o;
}

Octets randomOctets(std::mt19937 &rng, U32 n) {
  Octets o(n);
  for (U8 &x : o) {
    switch (rng() % 4) {
    case 0: x = (U8)(rng() & 0x7F); break;       /* group goes on */
    case 1: x = (U8)(0x80 | (rng() & 0x7F)); break; /* group ends */
    case 2: x = (U8)(0x80 | (rng() & 0x0F)); break;
    default: x = (U8)rng(); break;
    }
  }
  return o;
}

TEST(MfTdesc, LoopAnswersAsTheRecords) {
  std::mt19937 rng(7);
  const S16 variants[] = {0, 1, 2, 7, 12, 13, 18, 19, 20, 21};
  U32 cases = 0, ok = 0;
  for (const auto &p : dbLists()) {
    std::vector<const mfTknRec *> copy;
    for (mfTknLst l = p.first; *l != NULL; l++) copy.push_back(*l);
    copy.push_back(NULL);
    ASSERT_EQ(mfTknDescOf(copy.data()), nullptr);
    for (int k = 0; k < 1000; k++) {
      Start s{};
      const U32 n = rng() % 6 == 0 ? 20 + rng() % 260 : rng() % 12;
      s.oct = randomOctets(rng, n);
      s.split = n > 1 && rng() % 3 == 0 ? 1 + rng() % (n - 1) : 0;
      const int over = (int)(rng() % 5) - 2; /* an element length off the octets at hand */
      s.remLen = (U16)std::max(0, (int)n + (rng() % 2 ? over : 0));
      s.chk = rng() % 2;
      s.store = rng() % 4 != 0;
      s.variant = variants[rng() % (sizeof variants / sizeof variants[0])];
      s.profFlags = rng() % 8 == 0 ? MF_PF_PARTS : MF_PF_TOLER;
      for (U8 &x : s.scratch) x = rng() % 3 == 0 ? (U8)rng() : (U8)(rng() % 3);
      const U8 sels[] = {255, 1, 8, 2};
      s.tknSel = sels[rng() % 4];
      s.grpSkip = rng() % 4 == 0;
      s.errCnt = rng() % 4 == 0;
      s.pdVal = rng() % 2 ? 0x08 : (U8)rng();
      const U8 types[] = {255, MF_MT_ALERT, MF_MT_PROGRESS, MF_MT_SETUP, MF_MT_CONNECT};
      s.msgType = types[rng() % 5];
      SCOPED_TRACE(testing::Message() << "element " << std::hex << p.second->elmtId << std::dec
                                      << " case " << k);
      const Outcome fast = runLoop(p.first, p.second, s);
      const Outcome slow = runLoop(copy.data(), p.second, s);
      ASSERT_EQ(fast.res, slow.res);
      ASSERT_EQ(fast.evnt, slow.evnt);
      ASSERT_EQ(memcmp(&fast.ctl, &slow.ctl, sizeof fast.ctl), 0);
      ASSERT_EQ(memcmp(&fast.ms, &slow.ms, sizeof fast.ms), 0);
      cases++;
      ok += fast.res == 0;
    }
  }
  /* The cases reach both ends: decoded elements and refused ones. */
  EXPECT_GT(ok, cases / 10);
  EXPECT_LT(ok, cases - cases / 10);
}

/* The message-type lookup in the database's table answers as the same
 * lookup in a copy of the table, which has no index. */
TEST(MfTdesc, MessageTypesAsTheWholeTable) {
  std::vector<mfMsgRec> copy(mfMsgTbl, mfMsgTbl + MF_MSG_CNT + 1);
  ASSERT_EQ(copy.back().elmtLst, nullptr);
  U32 found = 0;
  for (S16 v = 0; v < MF_NUM_VARIANTS; v++)
    for (U8 pd : {0x08, 0x03, 0x43, 0x00})
      for (U8 chk = 0; chk < 2; chk++)
        for (U8 cnt : {(U8)MF_MSG_CNT, (U8)20})
          for (U32 type = 0; type < 256; type++) {
            U16 res[2];
            mfMsgCtrl out[2];
            for (int k = 0; k < 2; k++) {
              const mfMsgRec *tbl = k == 0 ? mfMsgTbl : copy.data();
              TCtl t(tbl, cnt, MF_PF_TOLER, v);
              t.ctl.pdVal = pd;
              t.ctl.chkFlg = chk;
              res[k] = mfMsgTypeChk(&t.ctl, (U8)type);
              t.ctl.errLine = 0;
              t.ctl.prof = NULL;
              /* The same record of either table. */
              if (t.ctl.msgRec != NULL) t.ctl.msgRec = (const mfMsgRec *)(uintptr_t)(t.ctl.msgRec - tbl);
              memcpy(&out[k], &t.ctl, sizeof t.ctl);
            }
            ASSERT_EQ(res[0], res[1]) << "variant " << v << " type " << type;
            ASSERT_EQ(memcmp(&out[0], &out[1], sizeof out[0]), 0) << "variant " << v << " type " << type;
            found += res[0] == 0;
          }
  EXPECT_GT(found, 0u);
}

} // namespace
