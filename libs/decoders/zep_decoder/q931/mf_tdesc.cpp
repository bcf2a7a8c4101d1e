/* Q.931 token descriptors, built from the database tables when the library
 * is loaded (static storage: no heap). */
#include "q931/mf_tdesc.h"

#include <string.h>

U32 mfTdMaps[MF_TD_MAPS][8];
cdcLstMap<mfTknLstDesc, 256> mfTdMap;
mfTdTypeIdx mfTdTypes;

namespace {

/* Far above the tables' total (about 60 lists, 240 records); a table that
 * outgrows them leaves its lists without descriptors. */
constexpr U32 TD_ENTS = 1024;
constexpr U32 TD_LSTS = 128;
/* runEnd and the token index are octets. */
constexpr U32 TD_LSTMAX = 250;

struct Table {
  alignas(64) mfTknDesc ent[TD_ENTS];
  mfTknOp op[TD_ENTS];
  mfTknLstDesc lst[TD_LSTS];
  const mfValLst *pooled[MF_TD_MAPS];
  U32 nEnt;
  U32 nLst;
  U32 nMaps; /* entry 0 is the empty map */
};
Table gTd;

/* The pool index of list l, MF_TD_VALASK when the pool is full or the list
 * cannot be read as a map. */
U8 mapOf(const mfValLst *l) {
  if (l == NULL) return MF_TD_VALNONE;
  if (l->cnt != 0 && l->vals == NULL) return MF_TD_VALASK;
  for (U32 i = 1; i < gTd.nMaps; ++i)
    if (gTd.pooled[i] == l) return (U8)i;
  if (gTd.nMaps == 0) gTd.nMaps = 1;
  if (gTd.nMaps == MF_TD_MAPS) return MF_TD_VALASK;
  const U32 i = gTd.nMaps++;
  gTd.pooled[i] = l;
  for (U16 k = 0; k < l->cnt; ++k)
    if (l->vals[k] < 256) mfTdMaps[i][l->vals[k] >> 5] |= 1u << (l->vals[k] & 31);
  return (U8)i;
}

/* A token an octet group may hold. */
bool inGroup(const mfTknDesc &d) {
  return (d.kind == MF_TD_KENUM || d.kind == MF_TD_KBITS) && d.fn == NULL &&
         (d.flags & ~(U32)MF_TD_GRPFLAGS) == 0;
}

/* The callbacks that accept and change nothing: a token of theirs decodes
 * as one without callback. */
bool noOp(mfTknFn fn) { return fn == mfIfIdPres || fn == mfCallState || fn == mfRstClass; }

void describe(const mfTknRec *t, mfTknDesc &d) {
  d.rec = t;
  d.fn = noOp(t->tknFn) ? NULL : t->tknFn;
  d.flags = *t->flagWord;
  d.slot = mfSlotSize(t->tknType, t->tknMax);
  d.tknMin = t->tknMin;
  d.tknMax = t->tknMax;
  d.type = t->tknType;
  /* A shift from 8 on leaves nothing of the octet. */
  d.shift = t->tknShift < 8 ? t->tknShift : 0;
  d.mask8 = t->tknShift < 8 ? (t->tknMask != 0 ? (U8)(t->tknMask & 0xFF) : 0xFF) : 0;
  d.lo8 = (U8)(t->minVal & 0xFF);
  d.hi8 = (U8)(t->maxVal & 0xFF);
  d.presIdx = t->presIdx;
  d.quiet = mfTdQuietType(t->tknType);
  d.str = mfIsStr(t->tknType);
  d.kind = t->tknType == MF_TT_BITS   ? MF_TD_KBITS
           : t->tknType == MF_TT_ENUM ? MF_TD_KENUM
           : d.str                    ? MF_TD_KSTR
                                      : MF_TD_KREC;
  d.fix = mfTdFixOf(d.kind, d.flags);
  for (int v = 0; v < MF_NUM_VARIANTS; ++v)
    d.valMap[v] = t->valTbl == NULL ? MF_TD_VALNONE : mapOf(t->valTbl[v]);
}

/* The callback of a token the program takes, as MF_TP_CB*; false when the
 * program cannot make its effects. CBFIRST is only taken with the layer
 * callbacks, strings only with the channel number's. */
bool progCb(const mfTknDesc &d, U8 *cb, U8 *arg) {
  *arg = 0;
  const mfTknFn fn = d.fn;
  const bool first = (d.flags & MF_TF_CBFIRST) != 0;
  if (d.kind == MF_TD_KSTR) {
    *cb = fn == NULL ? MF_TP_CBNONE : MF_TP_CBCHNUM;
    return fn == NULL || fn == mfChanNum;
  }
  if (fn == NULL) {
    *cb = MF_TP_CBNONE;
    return !first;
  }
  if (d.kind != MF_TD_KENUM) return false;
  if (first) {
    *cb = MF_TP_CBLAYER;
    *arg = fn == mfLayerId1 ? 1 : fn == mfLayerId2 ? 2 : fn == mfLayerId3 ? 3 : 0;
    return *arg != 0;
  }
  static const struct {
    mfTknFn fn;
    U8 cb;
  } inPlace[] = {
      {mfSkipGrp, MF_TP_CBSKIPGRP},  {mfRateSkip, MF_TP_CBRATE},  {mfXferModeCtx, MF_TP_CBXFER},
      {mfCtxSet40, MF_TP_CBCTX40},   {mfChanType11, MF_TP_CBCHTYPE}, {mfChanByNum, MF_TP_CBBYNUM},
      {mfProgDescChk, MF_TP_CBPROG}, {mfFmtFlag, MF_TP_CBFMT},
  };
  for (const auto &c : inPlace)
    if (c.fn == fn) {
      *cb = c.cb;
      return true;
    }
  return false;
}

/* The program's step for d. */
mfTknOp progOp(const mfTknDesc &d) {
  mfTknOp o{};
  o.shift = d.shift;
  o.mask8 = d.mask8;
  o.presIdx = d.presIdx;
  o.slot = d.slot;
  o.flags = d.flags;
  o.width = d.tknMax;
  if (!progCb(d, &o.cb, &o.arg)) o.op = MF_TP_STOP;
  else if (d.kind == MF_TD_KBITS) o.op = MF_TP_BITS;
  else if (d.kind == MF_TD_KENUM) o.op = MF_TP_ENUM;
  else if (d.kind == MF_TD_KSTR) o.op = MF_TP_STR;
  else o.op = MF_TP_STOP;
  /* The message-type lookup is the header's. */
  if (d.flags & MF_TF_MSGTYPE) o.op = MF_TP_STOP;
  if (o.op == MF_TP_STR) o.arg = (U8)mfStrCap(d.type);
  /* The program runs each of them with its flag word's own step. */
  o.fix = o.op == MF_TP_STOP ? 0 : d.fix;
  if (o.fix == 0 && o.op != MF_TP_STOP) o.op = MF_TP_STOP;
  if (o.op == MF_TP_STOP && d.quiet && d.kind == MF_TD_KREC && (d.flags & (MF_TF_COND | MF_TF_EXT)))
    o.op = MF_TP_COND;
  return o;
}

/* Adds the descriptors of l unless they are there already or cannot be made. */
void add(mfTknLst l) {
  if (l == NULL || mfTknDescOf(l) != NULL || gTd.nLst == TD_LSTS) return;
  U32 n = 0;
  for (; l[n] != NULL; ++n)
    if (l[n]->flagWord == NULL || n == TD_LSTMAX) return;
  if (n > TD_ENTS - gTd.nEnt) return;
  mfTknDesc *d = &gTd.ent[gTd.nEnt];
  for (U32 i = 0; i < n; ++i) describe(l[i], d[i]);
  mfTknOp *op = &gTd.op[gTd.nEnt];
  for (U32 i = 0; i < n; ++i) op[i] = progOp(d[i]);
  /* Runs of quiet tokens, from the back. */
  for (U32 i = n; i-- > 0;) {
    mfTknDesc &x = d[i];
    const bool four = x.slot == 4 && !x.str;
    x.run4 = !four ? 0 : i + 1 == n ? 1 : (U8)(d[i + 1].run4 + 1);
    if (!x.quiet) {
      x.runEnd = (U8)i;
      x.runFlags = 0;
      x.runRing = 0;
      continue;
    }
    const bool last = i + 1 == n || !d[i + 1].quiet;
    x.runEnd = last ? (U8)(i + 1) : d[i + 1].runEnd;
    x.runFlags = last ? 0 : d[i + 1].runFlags;
    x.runRing = last ? 0 : d[i + 1].runRing;
    if (x.flags & MF_TF_MAND) x.runFlags |= MF_TD_RUNMAND;
    if (x.flags & MF_TF_COND) x.runRing |= (U16)(1u << (x.presIdx & 0xF));
    else if (x.flags & MF_TF_EXT) x.runFlags |= MF_TD_RUNEXT;
  }
  /* Octet groups. */
  for (U32 i = 0; i < n; ++i) {
    U32 j = i;
    while (j < n && inGroup(d[j])) {
      const bool ends = (d[j].flags & (MF_TF_EOCT | MF_TF_EGRP)) != 0;
      j++;
      if (ends) break;
    }
    d[i].grpLen = j - i >= 2 ? (U8)(j - i) : 0;
  }
  mfTknLstDesc &ld = gTd.lst[gTd.nLst];
  ld.lst = l;
  ld.cnt = n;
  ld.desc = d;
  ld.ops = op;
  ld.gen = mfTpGenOf(op, n);
  ld.genFn = mfTpGenFn(ld.gen);
  if (!mfTdMap.put(&ld)) return;
  gTd.nLst++;
  gTd.nEnt += n;
}

void addTbl(const mfMsgRec *t) {
  for (; t->elmtLst != NULL; ++t)
    for (mfElmtLst e = t->elmtLst; *e != NULL; ++e) add((*e)->tknLst);
}

/* The records of tbl by type, unless it has more than the index holds. */
void indexTypes(const mfMsgRec *tbl) {
  U32 n = 0;
  while (tbl[n].elmtLst != NULL)
    if (++n == MF_TD_NOREC) return;
  memset(mfTdTypes.first, MF_TD_NOREC, sizeof mfTdTypes.first);
  memset(mfTdTypes.next, MF_TD_NOREC, sizeof mfTdTypes.next);
  for (U32 i = n; i-- > 0;) {
    if (tbl[i].pdTbl == NULL) continue;
    mfTdTypes.next[i] = mfTdTypes.first[tbl[i].msgType];
    mfTdTypes.first[tbl[i].msgType] = (U8)i;
    for (U32 v = 0; v < MF_NUM_VARIANTS; v++) mfTdTypes.pd[v][i] = tbl[i].pdTbl[v];
  }
  for (U32 v = 0; v < MF_NUM_VARIANTS; v++)
    for (U32 t = 0; t < 256; t++) {
      const U32 f = mfTdTypes.first[t];
      mfTdTypes.firstPd[v][t] = (U16)(f == MF_TD_NOREC ? f : (U32)mfTdTypes.pd[v][f] << 8 | f);
    }
  mfTdTypes.tbl = tbl;
}

struct Build {
  Build() {
    indexTypes(mfMsgTbl);
    addTbl(mfMsgTbl);
    addTbl(mfEvntTbl);
    for (mfElmtLst e = mfHdrElmts; *e != NULL; ++e) add((*e)->tknLst);
    add(mfCauseElmt.tknLst);
  }
};
[[maybe_unused]] const bool gBuilt = (mfTdBuild(), true);

} // namespace

void mfTdBuild(void) { static const Build b; }
