/* Guard zones for the Q.931 fuzz targets: an event structure of up to the
 * largest layout, with a zone of a known octet on each side that a decode
 * or encode must leave untouched. */
#ifndef FUZZ_FUZZ_GUARD_H
#define FUZZ_FUZZ_GUARD_H

#include <string.h>

#include "q931/mf_db.h"

namespace fuzzq931 {

constexpr size_t kGuard = 64;
constexpr U8 kFill = 0xA5;

struct Guarded {
  U8 buf[kGuard + MF_MSG_EVNT_SIZE + kGuard];
  U8 *body() { return buf + kGuard; }
  /* Fills the zones and a structure of n octets. */
  void reset(size_t n) { memset(buf, kFill, kGuard + n + kGuard); }
  bool intact(size_t n) const {
    for (size_t i = 0; i < kGuard; i++)
      if (buf[i] != kFill || buf[kGuard + n + i] != kFill) return false;
    return true;
  }
};

} // namespace fuzzq931

#endif /* FUZZ_FUZZ_GUARD_H */
