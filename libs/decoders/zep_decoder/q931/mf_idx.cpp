/* Q.931 element index, built from the database tables when the library is
 * loaded (static storage: no heap). */
#include "q931/mf_idx.h"

#include "codec/cdc_lstmap.h"

#include <string.h>
#include "q931/mf_tdesc.h"

namespace {

/* Far above the tables' total (about 600 entries, 40 lists); a table
 * that outgrows them leaves its lists without an index. */
constexpr U32 IDX_ENTS = 2048;
constexpr U32 IDX_LSTS = 64;

struct Index {
  mfIdxEnt ent[IDX_ENTS];
  U16 area[IDX_ENTS];
  U32 off[IDX_ENTS + IDX_LSTS];
  /* Read eight codes at a time: a row's last code is MF_PASS_STEP, so
   * that no read goes on past it by more than the padding. */
  U8 pass[IDX_ENTS * MF_NUM_VARIANTS + MF_PASS_PAD];
  U8 first[IDX_LSTS][128];
  U8 stopAt[IDX_ENTS * MF_NUM_VARIANTS];
  mfLstIdx lst[IDX_LSTS];
  cdcLstMap<mfLstIdx, 128> map; /* more slots than lists: short probes */
  U32 nEnt;
  U32 nLst;
};
Index gIdx;

U32 maskOf(const U32 *flags, U32 bit) {
  U32 m = 0;
  for (int v = 0; v < MF_NUM_VARIANTS; ++v)
    if (flags[v] & bit) m |= 1u << v;
  return m;
}

U8 passOf(const mfElmtRec *r, S16 v) {
  if (r->elmtFlags[v] & MF_EF_NOTUSED) return MF_PASS_SKIP;
  switch (r->elmtKind) {
  case MF_EK_SO1: return MF_PASS_NOMATCH;
  case MF_EK_SO2: return MF_PASS_SO2;
  case MF_EK_VAR: return r->elmtId <= 0x7F ? (U8)r->elmtId : MF_PASS_NOMATCH;
  case MF_EK_REST: return MF_PASS_REST;
  default: return MF_PASS_STEP;
  }
}

/* Adds the index of l unless it is there already or cannot be made. */
void add(mfElmtLst l) {
  if (l == NULL || mfIdxOf(l) != NULL || gIdx.nLst == IDX_LSTS) return;
  U32 n = 0;
  for (; l[n] != NULL; ++n)
    if (l[n]->elmtFlags == NULL) return;
  if (n > IDX_ENTS - gIdx.nEnt) return;
  mfIdxEnt *ent = &gIdx.ent[gIdx.nEnt];
  U16 *area = &gIdx.area[gIdx.nEnt];
  U8 *pass = &gIdx.pass[gIdx.nEnt * MF_NUM_VARIANTS];
  U32 *off = &gIdx.off[gIdx.nEnt + gIdx.nLst];
  off[0] = 0;
  for (U32 i = 0; i < n; ++i) {
    const mfElmtRec *r = l[i];
    mfIdxEnt &x = ent[i];
    if (mfElmtSize(r) > 0xFFFF) return; /* an area size is 16 bits */
    area[i] = (U16)mfElmtSize(r);
    off[i + 1] = off[i] + area[i];
    /* The last entry's step may wrap the walk: always a step of its own. */
    for (S16 v = 0; v < MF_NUM_VARIANTS; ++v) pass[v * n + i] = i + 1 < n ? passOf(r, v) : MF_PASS_STEP;
    x.elmtId = r->elmtId;
    x.elmtKind = r->elmtKind;
    x.slots = mfElmtSize(r) - (U32)sizeof(elmtPres);
    x.notUsed = maskOf(r->elmtFlags, MF_EF_NOTUSED);
    x.reg2 = maskOf(r->elmtFlags, MF_EF_REG2);
    x.reg4 = maskOf(r->elmtFlags, MF_EF_REG4);
    x.mand = maskOf(r->elmtFlags, MF_EF_MAND);
    const U32 all = (1u << MF_NUM_VARIANTS) - 1;
    const U32 kind = (r->elmtKind == MF_EK_SO1 || r->elmtKind == MF_EK_VAR) ? 0 : all;
    x.stop[MF_IDX_REGNONE] = kind & ~x.notUsed;
    x.stop[MF_IDX_REG2] = (kind | x.reg2) & ~x.notUsed;
    x.stop[MF_IDX_REG4] = (kind | x.reg4 | (r->elmtId == MF_ID_CHAN ? all : 0)) & ~x.notUsed;
    x.mandIn[MF_IDX_REGNONE] = 0;
    x.mandIn[MF_IDX_REG2] = x.reg2 & x.mand & ~x.notUsed;
    x.mandIn[MF_IDX_REG4] = x.reg4 & x.mand & ~x.notUsed;
    x.key = mfIdxKey(r->elmtKind, r->elmtId);
    x.shiftRec = (r->elmtId & 0xFF) == MF_ID_SHIFT;
    x.td = mfTknDescOf(r->tknLst);
    const bool gen = r->elmtKind == MF_EK_VAR && x.td != NULL && x.td->genFn != NULL;
    x.quick = gen ? ~maskOf(r->elmtFlags, MF_EF_STOP) & all : 0;
    if (r->elmtId == MF_ID_NOTIF) x.quick &= ~mfQuirkTbl[MF_VQ_NOTIF];
  }
  U8 *first = gIdx.first[gIdx.nLst];
  U8 *stopAt = &gIdx.stopAt[gIdx.nEnt * MF_NUM_VARIANTS];
  const bool named = n <= MF_IDX_NONE; /* every position fits below MF_IDX_NONE */
  memset(first, MF_IDX_NONE, sizeof gIdx.first[0]);
  for (U32 i = n; named && i-- > 0;)
    if (ent[i].elmtKind == MF_EK_VAR && ent[i].elmtId <= 0x7F) first[ent[i].elmtId] = (U8)i;
  for (S16 v = 0; v < MF_NUM_VARIANTS; ++v) {
    /* The last entry's code is MF_PASS_STEP: every entry has a stop. */
    U32 at = n - 1;
    for (U32 i = n; i-- > 0;) {
      if (pass[v * n + i] >= MF_PASS_SO2) at = i;
      stopAt[v * n + i] = named ? (U8)at : 0;
    }
  }
  mfLstIdx &li = gIdx.lst[gIdx.nLst];
  li.lst = l;
  li.first = first;
  li.stopAt = stopAt;
  li.cnt = n;
  li.ent = ent;
  li.area = area;
  li.off = off;
  li.pass = pass;
  li.markAll = mfIdxMarkOf(off, n);
  if (!gIdx.map.put(&li)) return;
  gIdx.nLst++;
  gIdx.nEnt += n;
}

void addTbl(const mfMsgRec *t) {
  for (; t->elmtLst != NULL; ++t) add(t->elmtLst);
}

struct Build {
  Build() {
    mfTdBuild();
    addTbl(mfMsgTbl);
    addTbl(mfEvntTbl);
    add(mfHdrElmts);
  }
};
const Build gBuild;

} // namespace

const mfLstIdx *mfIdxOf(mfElmtLst lst) { return gIdx.map.find(lst); }

namespace {

/* The generated markings: per distinct list of area starts, its starts
 * and the function writing a header at each. */
struct MarkEnt {
  U32 cnt;
  const U32 *off;
  void (*fn)(U8 *base);
};
#define TM_HDR(off) base[(off)] = NOTPRSNT;
#include "mf_tgen_idx.inc"
#undef TM_HDR

} // namespace

void (*mfIdxMarkOf(const U32 *off, U32 cnt))(U8 *base) {
  for (const MarkEnt &m : tmTbl)
    if (m.cnt == cnt && memcmp(m.off, off, cnt * sizeof *off) == 0) return m.fn;
  return NULL;
}
