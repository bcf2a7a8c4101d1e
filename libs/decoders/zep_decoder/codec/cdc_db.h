/* Compile-time helpers both databases are built with.
 *
 * Flag words are shared: each database lists the words its records use,
 * built from the named bits, once; a record points at its entry. A word
 * that is not in the list does not compile (cdcNoWord is not constexpr),
 * so a new combination is added to the list where it is first needed. */
#ifndef CDC_DB_H
#define CDC_DB_H

#include <stddef.h>

#include "ss/ss_types.h"

/* Never defined: reaching it in a constant evaluation stops the build. */
const U32 *cdcNoWord(U32 word);

/* The entry of tbl that holds word. The entries are distinct constants, so
 * their addresses stay constant expressions the databases' checks may
 * compare. */
template <size_t N>
constexpr const U32 *cdcWordIn(const U32 (&tbl)[N], U32 word) {
  for (size_t i = 0; i < N; i++)
    if (tbl[i] == word) return &tbl[i];
  return cdcNoWord(word);
}

#endif /* CDC_DB_H */
