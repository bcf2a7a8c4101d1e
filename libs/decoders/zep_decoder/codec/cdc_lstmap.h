/* A fixed table from a database list (its address) to a record built for
 * that list at start-up, for the indexes both codecs keep beside their
 * databases: open addressing over a power-of-two count of slots, static
 * storage, no heap.
 *
 * R has a member `lst`, the list it was built for. A zero-filled table is
 * empty. Filled once before any decode, read only afterwards. */
#ifndef CDC_LSTMAP_H
#define CDC_LSTMAP_H

#include <stdint.h>

#include "ss/ss_types.h"

template <typename R, U32 SLOTS> struct cdcLstMap {
  static_assert(SLOTS != 0 && (SLOTS & (SLOTS - 1)) == 0, "slot count is a power of 2");
  const R *slot[SLOTS];
  U32 used;

  static U32 home(const void *lst) {
    uintptr_t k = (uintptr_t)lst / sizeof(void *);
    return (U32)((k ^ (k >> 8)) & (SLOTS - 1));
  }
  /* The record of lst, or NULL when it has none. */
  const R *find(const void *lst) const {
    for (U32 s = home(lst);; s = (s + 1) & (SLOTS - 1)) {
      const R *r = slot[s];
      if (r == NULL || (const void *)r->lst == lst) return r;
    }
  }
  /* False when the table is full: one slot always stays free, so that a
   * search for a list without a record ends. */
  bool put(const R *r) {
    if (used + 1 >= SLOTS) return false;
    U32 s = home(r->lst);
    while (slot[s] != NULL) s = (s + 1) & (SLOTS - 1);
    slot[s] = r;
    used++;
    return true;
  }
};

#endif /* CDC_LSTMAP_H */
