/* ISUP parameter position index: per parameter list of the database, from
 * a parameter code to the list entries that carry it, in list order, with
 * each entry's area offset, so that a parameter met out of list order is
 * found without searching the list.
 *
 * Built once at start-up from the message, event and header tables; read
 * only afterwards. A list that is not in those tables has no index: the
 * walk then searches it. */
#ifndef SI_IDX_H
#define SI_IDX_H

#include "isup/si_db.h"

#define SI_IDX_NONE 0xFFFF /* no further entry */

typedef struct siLstIdx {
  const siMfElmtRec *const *lst; /* the indexed list */
  U16 cnt;                       /* its entries, the closing NULL not counted */
  U16 head[256];                 /* first entry with the code, or SI_IDX_NONE */
  const U16 *next;               /* cnt entries: the next entry with the same code */
  const U32 *area;               /* cnt entries: offset of the entry's area */
} siLstIdx;

/* The index of the list that starts at lst, or NULL when it has none. */
const siLstIdx *siIdxOf(const siMfElmtRec *const *lst);

#endif /* SI_IDX_H */
