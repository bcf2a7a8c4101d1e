/* ISUP parameter position index, built from the database tables when the
 * library is loaded (static storage: no heap). */
#include "isup/si_idx.h"

#include "codec/cdc_lstmap.h"

namespace {

/* Far above the tables' total; a table that outgrows them leaves its
 * lists without an index. */
constexpr U32 IDX_ENTS = 2048;
constexpr U32 IDX_LSTS = 96;

struct Index {
  U16 next[IDX_ENTS];
  U32 area[IDX_ENTS];
  siLstIdx lst[IDX_LSTS];
  cdcLstMap<siLstIdx, 256> map; /* more slots than lists: short probes */
  U32 nEnt;
  U32 nLst;
};
Index gIdx;

/* Adds the index of l unless it is there already or cannot be made. */
void add(const siMfElmtRec *const *l) {
  if (l == NULL || siIdxOf(l) != NULL || gIdx.nLst == IDX_LSTS) return;
  U32 n = 0;
  while (l[n] != NULL) n++;
  if (n > IDX_ENTS - gIdx.nEnt || n >= SI_IDX_NONE) return;
  U16 *next = &gIdx.next[gIdx.nEnt];
  U32 *area = &gIdx.area[gIdx.nEnt];
  siLstIdx &li = gIdx.lst[gIdx.nLst];
  li.lst = l;
  li.cnt = (U16)n;
  li.next = next;
  li.area = area;
  for (U16 &h : li.head) h = SI_IDX_NONE;
  U16 last[256];
  for (U16 &h : last) h = SI_IDX_NONE;
  U32 a = 0;
  for (U32 i = 0; i < n; i++) {
    area[i] = a;
    a += 4 + l[i]->evntSize;
    next[i] = SI_IDX_NONE;
    const U16 code = l[i]->elmtCode;
    if (code > 0xFF) continue;
    if (last[code] == SI_IDX_NONE) li.head[code] = (U16)i;
    else next[last[code]] = (U16)i;
    last[code] = (U16)i;
  }
  if (!gIdx.map.put(&li)) return;
  gIdx.nLst++;
  gIdx.nEnt += n;
}

struct Build {
  Build() {
    for (const siMfMsgRec *t = siMfMsgTbl; t->elmtLst != NULL; ++t) add(t->elmtLst);
    for (U32 i = 0; i < SI_EVNT_CNT; ++i) add(siMfEvntTbl[i].elmtLst);
    add(siMfHdrElmts);
  }
};
const Build gBuild;

} // namespace

const siLstIdx *siIdxOf(const siMfElmtRec *const *lst) { return gIdx.map.find(lst); }
