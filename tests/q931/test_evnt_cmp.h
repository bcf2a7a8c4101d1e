/* Comparison of two event structures laid out by one element list, for the
 * round-trip tests and the round-trip fuzz target. Reserved octets and the
 * values of absent slots are not compared: only what a reader may use. */
#ifndef TESTS_Q931_TEST_EVNT_CMP_H
#define TESTS_Q931_TEST_EVNT_CMP_H

#include <string.h>

#include "q931/mf_db.h"

/* Offset of the first difference in an area that either structure marks
 * present (element pres, then per slot pres and value; strings len and
 * octets), or -1 when there is none. */
inline long mfEvntDiff(mfElmtLst lst, const U8 *a, const U8 *b) {
  size_t off = 0;
  for (; *lst != NULL; off += mfElmtSize(*lst), lst++) {
    const mfElmtRec *e = *lst;
    if (a[off] != b[off]) return (long)off;
    if (a[off] == NOTPRSNT || e->elmtKind == MF_EK_SO2) continue;
    size_t s = off + sizeof(elmtPres);
    for (mfTknLst t = e->tknLst; *t != NULL; s += mfSlotSize((*t)->tknType, (*t)->tknMax), t++) {
      const U8 type = (*t)->tknType;
      const U16 size = mfSlotSize(type, (*t)->tknMax);
      if (size == 0) continue;
      if (a[s] != b[s]) return (long)s;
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
      if (!same) return (long)s;
    }
  }
  return -1;
}

#endif /* TESTS_Q931_TEST_EVNT_CMP_H */
