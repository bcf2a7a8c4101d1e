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

/* What a token loop with result res left in the area of ev and c. */
Outcome finish(U16 res, TEvnt &ev, U32 area, mfMsgCtrl &c) {
  Outcome o{};
  o.res = res;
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

Outcome runLoop(mfTknLst lst, const mfElmtRec *elmt, const Start &s) {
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
  return finish(mfDecodeTkns(m.m, lst, &c), ev, area, c);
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

/* The element of a message's list with identifier id. */
const mfElmtRec *elmtOf(U8 msgType, U16 id) {
  for (const mfMsgRec *r = mfMsgTbl; r->elmtLst != NULL; r++)
    if (r->msgType == msgType)
      for (mfElmtLst e = r->elmtLst; *e != NULL; e++)
        if ((*e)->elmtId == id && (*e)->elmtKind == MF_EK_VAR) return *e;
  return nullptr;
}

/* One element's contents decoded from octet 0 as the walk hands them to
 * the tokens (a control without checks that stores), by the program from
 * its first token and the descriptor loop from where it stopped (stop
 * says where), or by the loop over a copy of the list, which reads the
 * records. */
Outcome runElmt(const mfElmtRec *elmt, const Octets &oct, S16 variant, U32 split, U8 tknSel,
                bool prog, U32 *stop) {
  std::vector<const mfTknRec *> copy;
  for (mfTknLst l = elmt->tknLst; *l != NULL; l++) copy.push_back(*l);
  copy.push_back(NULL);
  TMsg m(Octets(oct.begin(), oct.begin() + (split ? split : oct.size())));
  if (split) {
    TMsg tail(Octets(oct.begin() + split, oct.end()));
    EXPECT_EQ(SCatMsg(m.m, tail.m, 0), SS_OK);
  }
  const U32 area = mfTknLstSize(elmt->tknLst);
  TEvnt ev(area);
  TCtl t(mfMsgTbl, MF_MSG_CNT, MF_PF_TOLER, variant);
  t.body(m.m, NULL, ev.p(), NULL);
  mfMsgCtrl &c = t.ctl;
  c.remLen = (U16)oct.size();
  c.elmtRec = elmt;
  c.msgType = MF_MT_SETUP;
  memset(c.tknScratch, 0, sizeof c.tknScratch);
  mfModState.tknSel = tknSel;
  mfModState.grpSkip = 0;
  mfModState.errLatch = 0;
  if (prog) {
    const mfTknLstDesc *ld = mfTknDescOf(elmt->tknLst);
    EXPECT_NE(ld, nullptr);
    if (ld == nullptr) return Outcome{};
    /* The token state mfDecodeTkns starts every element from. */
    c.tknScratch[MF_SCR_EXTBIT] = 1;
    mfModState.encOct = 0;
    memset(mfModState.presStk, 0, sizeof mfModState.presStk);
    mfModState.presTop = 16;
    mfModState.elmSkip = 0;
    mfErrEnt *e = &c.errEnt[mfCurErr(&c)];
    e->tknIdx = 0;
    *stop = mfTpRun(ld, &c, e);
    return finish(*stop == ld->cnt ? 0 : mfTdLoop(m.m, ld, &c, e, *stop), ev, area, c);
  }
  return finish(mfDecodeTkns(m.m, copy.data(), &c), ev, area, c);
}

/* The token programs: elements as they commonly come, which the program
 * takes whole, and unusual ones where it stops before a token and the
 * descriptor loop goes on; in every variant (some stop where a variant's
 * rule applies), with each selector state, in one block and across two
 * (where the program leaves the element to the loop). Each answers as the
 * record loop, to the octet and the module state. */
TEST(MfTprog, AnswersAsTheRecordsWhereverItStops) {
  static const struct {
    const char *what;
    U8 msgType;
    U16 id;
    Octets oct;
    bool whole; /* the program takes it whole in variant 0, one block */
  } cases[] = {
      {"speech bearer", MF_MT_SETUP, 0x04, {0x80, 0x90, 0xa2}, true},
      {"data bearer with rate adaption", MF_MT_SETUP, 0x04, {0x88, 0x90, 0x21, 0x8f}, true},
      {"bearer of a multirate call", MF_MT_SETUP, 0x04, {0x88, 0x18, 0x85, 0xa2}, true},
      {"packet-mode bearer", MF_MT_SETUP, 0x04, {0x88, 0xc0, 0xc6, 0xe6}, true},
      {"bearer of a reserved transfer mode", MF_MT_SETUP, 0x04, {0x80, 0xb0, 0xa2}, false},
      {"bearer cut short", MF_MT_SETUP, 0x04, {0x80, 0x10}, false},
      {"basic-rate channel", MF_MT_SETUP, 0x18, {0x89}, true},
      {"primary-rate channel", MF_MT_SETUP, 0x18, {0xa9, 0x83, 0x85}, true},
      {"channel by map of type 11", MF_MT_SETUP, 0x18, {0xa9, 0x9b, 0x01, 0x82}, true},
      {"channel with an interface identifier", MF_MT_SETUP, 0x18, {0xe9, 0x81, 0x83, 0x85}, false},
      {"calling number with screening", MF_MT_SETUP, 0x6c, {0x21, 0x83, 0x31, 0x32}, true},
      {"calling number without", MF_MT_SETUP, 0x6c, {0xa1, 0x35, 0x36}, true},
      {"called number", MF_MT_SETUP, 0x70, {0xa1, 0x33, 0x34, 0x35}, true},
      {"called number over a long group", MF_MT_SETUP, 0x70, {0x21, 0x01, 0x02, 0x83, 0x34}, true},
      {"progress indicator", MF_MT_SETUP, 0x1e, {0x80, 0x88}, true},
      {"display", MF_MT_SETUP, 0x28, {0x41, 0x42, 0x43}, true},
      {"high layer compatibility", MF_MT_SETUP, 0x7d, {0x91, 0x81}, true},
      {"low layer compatibility", MF_MT_SETUP, 0x7c, {0x88, 0x90, 0x21, 0x8f, 0xc6}, true},
      {"user-user", MF_MT_SETUP, 0x7e, {0x04, 0x41, 0x42}, true},
      {"network-specific facility", MF_MT_SETUP, 0x20, {0x02, 0x21, 0x31, 0x32, 0x05}, false},
      {"cause", MF_MT_DISC, 0x08, {0x80, 0x90}, true},
      {"cause with a diagnostic", MF_MT_DISC, 0x08, {0x00, 0x80, 0xa2, 0x01, 0x02}, true},
      {"notification", MF_MT_NOTIFY, 0x27, {0x80}, true},
  };
  const U8 sels[] = {255, 8, 1};
  for (const auto &c : cases) {
    const mfElmtRec *elmt = elmtOf(c.msgType, c.id);
    ASSERT_NE(elmt, nullptr) << c.what;
    const U32 cnt = mfTknDescOf(elmt->tknLst)->cnt;
    for (S16 v = 0; v < MF_NUM_VARIANTS; v++)
      for (U8 sel : sels)
        for (U32 split : {0u, (U32)c.oct.size() / 2}) {
          SCOPED_TRACE(testing::Message() << c.what << ", variant " << v << ", selector "
                                          << (int)sel << ", split " << split);
          const mfModStateRec before = mfModState;
          U32 stop = 0;
          const Outcome fast = runElmt(elmt, c.oct, v, split, sel, true, &stop);
          mfModState = before;
          const Outcome slow = runElmt(elmt, c.oct, v, split, sel, false, &stop);
          ASSERT_EQ(fast.res, slow.res);
          ASSERT_EQ(fast.evnt, slow.evnt);
          ASSERT_EQ(memcmp(&fast.ctl, &slow.ctl, sizeof fast.ctl), 0);
          ASSERT_EQ(memcmp(&fast.ms, &slow.ms, sizeof fast.ms), 0);
          if (v == 0 && sel == 255 && split == 0) {
            if (c.whole) EXPECT_EQ(stop, cnt);
            else EXPECT_LT(stop, cnt);
          }
          if (split != 0) {
            EXPECT_EQ(stop, 0u) << "octets across two blocks";
          }
        }
  }
}

/* The build made a straight-line decoder of every program of the
 * database that takes its first token, and each list's decoder is made
 * from a program of the same steps: the decoders run what the loop runs. */
TEST(MfTprog, EveryProgramHasItsGeneratedDecoder) {
  for (const auto &p : dbLists()) {
    SCOPED_TRACE(testing::Message() << "element " << std::hex << p.second->elmtId);
    const mfTknLstDesc *ld = mfTknDescOf(p.first);
    ASSERT_NE(ld, nullptr);
    if (ld->cnt == 0 || ld->ops[0].op == MF_TP_STOP) {
      EXPECT_EQ(ld->gen, 0);
      continue;
    }
    EXPECT_NE(ld->gen, 0);
    EXPECT_EQ(mfTpGenOf(ld->ops, ld->cnt), ld->gen);
  }
  /* A program of no list of the database has none. */
  const mfTknLstDesc *ld = mfTknDescOf(mfCauseElmt.tknLst);
  ASSERT_TRUE(ld != nullptr && ld->cnt > 0);
  std::vector<mfTknOp> other(ld->ops, ld->ops + ld->cnt);
  other[0].width++;
  EXPECT_EQ(mfTpGenOf(other.data(), (U32)other.size()), 0);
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

/* The index's record for a control without checks is the one the lookup
 * takes, and it has none exactly where the lookup refuses the type; for a
 * table that is not the index's it has none. */
TEST(MfTdesc, MessageTypeHitIsTheLookupsRecord) {
  std::vector<mfMsgRec> copy(mfMsgTbl, mfMsgTbl + MF_MSG_CNT + 1);
  U32 hits = 0;
  for (S16 v = 0; v < MF_NUM_VARIANTS; v++)
    for (U8 pd : {0x08, 0x03, 0x43, 0x00})
      for (U8 cnt : {(U8)MF_MSG_CNT, (U8)20})
        for (U32 type = 0; type < 256; type++) {
          SCOPED_TRACE(testing::Message() << "variant " << v << " pd " << (int)pd << " records "
                                          << (int)cnt << " type " << type);
          TCtl t(mfMsgTbl, cnt, MF_PF_TOLER, v);
          t.ctl.pdVal = pd;
          const mfMsgRec *hit = mfMsgTypeHit(&t.prof, v, pd, (U8)type);
          const U16 res = mfMsgTypeChk(&t.ctl, (U8)type);
          EXPECT_EQ(hit != nullptr, res == 0);
          if (hit != nullptr) {
            EXPECT_EQ(hit, t.ctl.msgRec);
          }
          hits += hit != nullptr;
          TCtl other(copy.data(), cnt, MF_PF_TOLER, v);
          EXPECT_EQ(mfMsgTypeHit(&other.prof, v, pd, (U8)type), nullptr);
          if (HasFailure()) return;
        }
  EXPECT_GT(hits, 0u);
  /* A variant beyond the tables is left to the lookup. */
  TCtl t(mfMsgTbl, MF_MSG_CNT, MF_PF_TOLER, 0);
  EXPECT_EQ(mfMsgTypeHit(&t.prof, MF_NUM_VARIANTS, 0x08, MF_MT_SETUP), nullptr);
  EXPECT_NE(mfMsgTypeHit(&t.prof, 0, 0x08, MF_MT_SETUP), nullptr);
}

} // namespace
