/* The checks of the host-interface fuzz target (fuzz_host.cpp), apart from
 * the target so that a test can show each of them firing on a broken input.
 * They use the host's header only: a check sees what a host sees. */
#ifndef FUZZ_FUZZ_HOST_H
#define FUZZ_FUZZ_HOST_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "zep_decoder.h"

namespace fuzzhost {

constexpr size_t kGuard = 64;
constexpr uint8_t kFill = 0xA5;
constexpr size_t kMaxOctets = 600;

/* A result record between two guard zones that no decode may touch. */
template <class T>
struct Guarded {
  uint8_t pre[kGuard];
  T rec;
  uint8_t post[kGuard];

  /* Guards filled, the record cleared as a host clears it. */
  void reset() {
    memset(pre, kFill, sizeof pre);
    memset(&rec, 0, sizeof rec);
    memset(post, kFill, sizeof post);
  }
  bool intact() const {
    for (size_t i = 0; i < kGuard; i++)
      if (pre[i] != kFill || post[i] != kFill) return false;
    return true;
  }
};

/* What the first input octet selects: bit 7 the protocol (set: ISUP), bits
 * 0-4 the variant from -4 on, so that both ends of each protocol's range
 * are passed on both sides; bits 5-6 are ignored. */
struct Selection {
  bool isup;
  int variant;
};

inline Selection select(uint8_t b) { return Selection{(b & 0x80) != 0, (int)(b & 0x1F) - 4}; }

/* The ISUP record's digit fields are always terminated text. */
inline bool isupDigitsTerminated(const isup_decoded_fields &f) {
  return memchr(f.called_digits, 0, sizeof f.called_digits) != NULL &&
         memchr(f.calling_digits, 0, sizeof f.calling_digits) != NULL;
}

/* A q931_decode result is 0 or a message type that `known` (indexed by
 * type) holds. */
inline bool q931ResultKnown(int result, const bool known[256]) {
  return result == 0 || (result > 0 && result < 256 && known[result]);
}

/* Region 0's free octets as the host can read them; false when the region
 * report fails. */
inline bool region0Free(uint32_t *avail) { return SRegInfoShow(0, avail) == 0; }

/* One log line formatted as a host would, into a bounded buffer: the
 * format and every argument it names are read. Answers vsnprintf's count,
 * negative for a format the run time refuses. */
inline int formatLine(char *buf, size_t size, const char *format, va_list ap) {
  return vsnprintf(buf, size, format, ap);
}

} // namespace fuzzhost

#endif /* FUZZ_FUZZ_HOST_H */
