/* Comparison of two event structures laid out by one element list, for the
 * round-trip tests and the round-trip fuzz target. Reserved octets and the
 * values of absent slots are not compared: only what a reader may use. */
#ifndef TESTS_Q931_TEST_EVNT_CMP_H
#define TESTS_Q931_TEST_EVNT_CMP_H

#include <string.h>

#include "q931/mf_db.h"

/* Offset (in a) of the first slot of element e's areas at a and b that
 * differs in pres or value (strings: len and octets), or -1. */
inline long mfAreaDiff(const mfElmtRec *e, const U8 *a, const U8 *b, size_t offA) {
  if (e->elmtKind == MF_EK_SO2) return -1;
  size_t s = sizeof(elmtPres);
  for (mfTknLst t = e->tknLst; *t != NULL; s += mfSlotSize((*t)->tknType, (*t)->tknMax), t++) {
    const U8 type = (*t)->tknType;
    const U16 size = mfSlotSize(type, (*t)->tknMax);
    if (size == 0) continue;
    if (a[s] != b[s]) return (long)(offA + s);
    if (a[s] == NOTPRSNT) continue;
    bool same;
    if (mfIsStr(type)) {
      U16 n = a[s + 1] < mfStrCap(type) ? a[s + 1] : mfStrCap(type);
      same = a[s + 1] == b[s + 1] && memcmp(a + s + 4, b + s + 4, n) == 0;
    } else if (type == MF_TT_BITS || type == MF_TT_ENUM) {
      same = a[s + 1] == b[s + 1];
    } else if (size == 4) {
      same = memcmp(a + s + 2, b + s + 2, 2) == 0;
    } else {
      same = memcmp(a + s + 4, b + s + 4, 4) == 0;
    }
    if (!same) return (long)(offA + s);
  }
  return -1;
}

/* Whether an area carries anything: present, and (unless the element has no
 * contents) with a present slot. A present area whose slots are all absent
 * (the rest of a message after a locking shift, with no octet left) counts
 * as absent. */
inline bool mfAreaCarries(const mfElmtRec *e, const U8 *area) {
  if (area[0] == NOTPRSNT) return false;
  if (e->elmtKind == MF_EK_SO2) return true;
  size_t s = sizeof(elmtPres);
  for (mfTknLst t = e->tknLst; *t != NULL; s += mfSlotSize((*t)->tknType, (*t)->tknMax), t++)
    if (mfSlotSize((*t)->tknType, (*t)->tknMax) != 0 && area[s] != NOTPRSNT) return true;
  return false;
}

/* Whether two records of one identifier decode the same octets alike: the
 * same layout, length bounds and flags in the variant. */
inline bool mfSameRec(const mfElmtRec *x, const mfElmtRec *y, S16 variant) {
  return x == y || (x->tknLst == y->tknLst && x->minLen == y->minLen && x->maxLen == y->maxLen &&
                    x->elmtFlags[variant] == y->elmtFlags[variant]);
}

/* Offset of the first difference between the structures a and b of the
 * variant, or -1. Elements not used in the variant must be absent in both.
 * The entries of a repeated element (entries of one identifier and kind,
 * one after the other among those used in the variant) are compared as the
 * sequence of their present areas: the same elements in the same order,
 * whichever of the areas holds them. A repeat whose records differ (layout,
 * length bounds or flags) is left out: which of them a decode fills depends
 * on the octets around the element (see mfEvntMixed). */
inline long mfEvntDiff(mfElmtLst lst, S16 variant, const U8 *a, const U8 *b) {
  struct Used {
    const mfElmtRec *e;
    size_t off;
  } used[256];
  size_t nu = 0, off = 0;
  for (; *lst != NULL; off += mfElmtSize(*lst), lst++) {
    if (!((*lst)->elmtFlags[variant] & MF_EF_NOTUSED) && nu < 256) {
      used[nu++] = {*lst, off};
    } else if (a[off] != NOTPRSNT || b[off] != NOTPRSNT) {
      return (long)off;
    }
  }
  for (size_t g = 0; g < nu;) {
    const mfElmtRec *e = used[g].e;
    size_t n = 1;
    bool mixed = false;
    while (g + n < nu && used[g + n].e->elmtId == e->elmtId && used[g + n].e->elmtKind == e->elmtKind) {
      mixed = mixed || !mfSameRec(used[g + n].e, e, variant);
      n++;
    }
    size_t ia = 0, ib = 0;
    while (!mixed) {
      while (ia < n && !mfAreaCarries(e, a + used[g + ia].off)) ia++;
      while (ib < n && !mfAreaCarries(e, b + used[g + ib].off)) ib++;
      if (ia == n || ib == n) {
        if (ia != ib) return (long)used[g + (ia < n ? ia : ib)].off;
        break;
      }
      const size_t pa = used[g + ia].off, pb = used[g + ib].off;
      if (a[pa] != b[pb]) return (long)pa;
      long d = mfAreaDiff(e, a + pa, b + pb, pa);
      if (d >= 0) return d;
      ia++;
      ib++;
    }
    g += n;
  }
  return -1;
}

/* Whether the list has, in the variant, a repeat of one identifier whose
 * records differ, which mfEvntDiff leaves out. */
inline bool mfEvntMixed(mfElmtLst lst, S16 variant) {
  const mfElmtRec *prev = NULL;
  for (; *lst != NULL; lst++) {
    if ((*lst)->elmtFlags[variant] & MF_EF_NOTUSED) continue;
    if (prev != NULL && prev->elmtId == (*lst)->elmtId && prev->elmtKind == (*lst)->elmtKind &&
        !mfSameRec(prev, *lst, variant))
      return true;
    prev = *lst;
  }
  return false;
}

#endif /* TESTS_Q931_TEST_EVNT_CMP_H */
