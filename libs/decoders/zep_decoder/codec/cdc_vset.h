/* Sets of numbers written as text, read at compile time: the variant sets
 * of both databases, their value lists and the variant-quirk table.
 *
 * Grammar, one for every use:
 *   set   := "" | "all" | item { sep item }
 *   item  := num | num "-" num          (a range, both ends included)
 *   num   := decimal digits | "0x" hex digits
 *   sep   := "," | " "
 * "all" stands for every variant (cdcVarSet only). Anything else does not
 * compile: the parser reaches cdcBadSet, which is not constexpr. A variant
 * set must name variants below its count, and a range must not run down. */
#ifndef CDC_VSET_H
#define CDC_VSET_H

#include "ss/ss_types.h"

/* Never defined: calling it from a constant evaluation stops the build. */
U32 cdcBadSet(const char *why);

constexpr bool cdcIsDig(char c) { return c >= '0' && c <= '9'; }
constexpr bool cdcIsHex(char c) {
  return cdcIsDig(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr U32 cdcHexVal(char c) {
  return cdcIsDig(c) ? (U32)(c - '0') : c >= 'a' ? (U32)(c - 'a' + 10) : (U32)(c - 'A' + 10);
}
constexpr bool cdcIsSep(char c) { return c == ',' || c == ' '; }

/* Reads one number at t[i]; i moves past it. */
constexpr U32 cdcReadNum(const char *t, int &i) {
  U32 v = 0;
  if (t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    i += 2;
    if (!cdcIsHex(t[i])) return cdcBadSet("0x without hex digits");
    while (cdcIsHex(t[i])) v = v * 16 + cdcHexVal(t[i++]);
  } else {
    if (!cdcIsDig(t[i])) return cdcBadSet("not a number");
    while (cdcIsDig(t[i])) v = v * 10 + (U32)(t[i++] - '0');
  }
  return v;
}

/* Calls f(lo, hi) for each item of t, in the order written. */
template <typename F>
constexpr void cdcWalkSet(const char *t, F f) {
  int i = 0;
  while (t[i] != '\0') {
    if (cdcIsSep(t[i])) {
      i++;
      continue;
    }
    U32 lo = cdcReadNum(t, i), hi = lo;
    if (t[i] == '-') {
      i++;
      hi = cdcReadNum(t, i);
    }
    if (hi < lo) cdcBadSet("range runs down");
    if (t[i] != '\0' && !cdcIsSep(t[i])) cdcBadSet("item not followed by a separator");
    f(lo, hi);
  }
}

/* Numbers a set holds. */
constexpr U32 cdcSetCount(const char *t) {
  U32 n = 0;
  cdcWalkSet(t, [&n](U32 lo, U32 hi) { n += hi - lo + 1; });
  return n;
}
/* True when x is in the set. */
constexpr bool cdcSetHas(const char *t, U32 x) {
  bool found = false;
  cdcWalkSet(t, [&found, x](U32 lo, U32 hi) {
    if (x >= lo && x <= hi) found = true;
  });
  return found;
}

/* A variant set as a bit word: bit v for variant v, nVar variants. */
constexpr U32 cdcVarSet(const char *t, int nVar) {
  const U32 all = nVar >= 32 ? 0xFFFFFFFFu : (1u << nVar) - 1;
  if (t[0] == 'a' && t[1] == 'l' && t[2] == 'l' && t[3] == '\0') return all;
  U32 m = 0;
  cdcWalkSet(t, [&m, nVar](U32 lo, U32 hi) {
    if (hi >= (U32)nVar) cdcBadSet("variant out of range");
    for (U32 v = lo; v <= hi; v++) m |= 1u << v;
  });
  return m;
}

/* True when variant v is in the set word (v out of 0..31: never). */
constexpr bool cdcVarIn(U32 set, S16 v) { return (U16)v < 32 && ((set >> v) & 1) != 0; }

static_assert(cdcVarSet("0-6,8,14,18-19", 22) == 0xC417F && cdcVarSet("", 22) == 0 &&
                  cdcVarSet("21", 22) == (1u << 21) && cdcVarSet("0-21", 22) == 0x3FFFFF &&
                  cdcVarSet("all", 22) == 0x3FFFFF && cdcVarSet("all", 23) == 0x7FFFFF &&
                  cdcVarSet("1 3,5", 23) == 0x2A,
              "variant sets");
static_assert(cdcSetCount("0-4,0x70-0x7e") == 20 && cdcSetCount("") == 0 &&
                  cdcSetHas("1,0x21-0x24", 0x23) && !cdcSetHas("1,0x21-0x24", 2),
              "value sets");

#endif /* CDC_VSET_H */
