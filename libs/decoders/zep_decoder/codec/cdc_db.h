/* Compile-time helpers both databases are built with.
 *
 * Flag words are shared: a token record points at its word, and every
 * record with the same flags points at the same constant. */
#ifndef CDC_DB_H
#define CDC_DB_H

#include "ss/ss_types.h"

/* One shared constant per flag-word value. */
template <U32 V> struct cdcWord {
  static constexpr U32 v = V;
};
#define CDC_FW(x) (&cdcWord<(x)>::v)

#endif /* CDC_DB_H */
