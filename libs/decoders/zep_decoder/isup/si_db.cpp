/* ISUP message database.
 *
 * Compiled-in constant data, built at compile time: variant sets are
 * written as text ("0-4,7,9", "all") and turned into per-variant flag
 * words by constexpr functions; allowed-value lists likewise. Every size
 * and count that the layout contract fixes is checked by a static_assert
 * at the end of this file.
 *
 * Content policy where the record shapes leave a choice:
 *  - bit layouts follow ITU-T Q.763, and every bit field ends its octet
 *    where that layout ends it;
 *  - fixed and mandatory variable parameters are mandatory (0x8) in every
 *    variant; no parameter is marked unused (0x4) except the IAM calling
 *    party number in variant 9 and the variant-specific second records;
 *  - the end-of-optional-parameters records are never 0x8, never 0x4
 *    where a message using them exists, and their token admits 0;
 *  - type-3 ranges cover the field's width; type-4 lists admit the values
 *    Q.763 defines, with action code 3 (keep the value) unless a
 *    different action is needed (the cause value in variant 1);
 *  - defaults only for the calling party's category, the cause value and
 *    location, the satellite indicator and the message type. */
#include "isup/si_db.h"

#include "codec/cdc_db.h"

#include <array>

namespace {

// Every variant set is held in one U32, bit v for variant v, so NV may not grow past 32. A new
// variant also needs a row in hdrExc and a count in kPerVariant, both of which are indexed by
// variant.
constexpr int NV = SI_NUM_VARIANTS;
// A std::array is used because a constexpr function can return one, which it cannot do with a
// plain array.
typedef std::array<U32, NV> VarWords;

/* ---- compile-time text parsing (codec/cdc_vset.h) ---- */

/* Variant set text -> bit word (bit v for variant v). */
constexpr U32 vs(const char *t) { return cdcVarSet(t, NV); }

// The set names the variants that have the message, while the flag word marks those that do not,
// so the sense is turned round here. "0-4,7,9" is 0x29f: for variant 7, 0x29f >> 7 is 5, bit 0 is
// set and the word is 0; for variant 5 the shift gives 0x14, bit 0 is clear and the word is
// SI_MF_ABSENT.
constexpr VarWords msgFlagsFor(U32 set) {
  VarWords w{};
  for (int v = 0; v < NV; v++) w[v] = (set >> v & 1) ? 0 : SI_MF_ABSENT;
  return w;
}
// The flags in word hold for every variant; the set adds SI_EF_UNUSED on top and takes nothing
// away. EFU(0, "9") thus gives SI_EF_UNUSED in variant 9 and 0 elsewhere.
constexpr VarWords elmtFlagsFor(U32 word, U32 unused) {
  VarWords w{};
  for (int v = 0; v < NV; v++) w[v] = word | ((unused >> v & 1) ? SI_EF_UNUSED : 0);
  return w;
}
// Unlike elmtFlagsFor, a variant in the set gets val instead of base, not both joined.
constexpr VarWords wordsFor(U32 base, U32 set, U32 val) {
  VarWords w{};
  for (int v = 0; v < NV; v++) w[v] = (set >> v & 1) ? val : base;
  return w;
}

// Variable templates give the tables static storage, so the records can keep pointers to them in
// constant data; the result of a plain constexpr call would be a temporary. Uses with equal
// arguments share one table, so the same set written twice costs nothing.
template <U32 Set> constexpr VarWords msgFlags = msgFlagsFor(Set);
template <U32 Word, U32 Unused> constexpr VarWords elmtFlags = elmtFlagsFor(Word, Unused);
template <U32 Base, U32 Set, U32 Val> constexpr VarWords actWords = wordsFor(Base, Set, Val);

// These have to be macros. The text must be turned into a number before it can be a template
// argument, and a function could not pass its own parameter on as one, since a parameter is not a
// constant expression.
#define MV(set) (msgFlags<vs(set)>.data())
// The unused set is 0 here, so the parameter is usable in every variant and word alone decides its
// flags.
#define EF(word) (elmtFlags<(word), 0>.data())
#define EFU(word, set) (elmtFlags<(word), vs(set)>.data())
#define ACT(code) (actWords<(code), 0, 0>.data())
// The base code goes to the variants outside the set. ACTV(SI_ACT_KEEP, "1", SI_ACT_DFLT) differs
// from ACT(SI_ACT_KEEP) in variant 1 alone.
#define ACTV(base, set, code) (actWords<(base), vs(set), (code)>.data())

/* Defaults. */
typedef std::array<siMfDflt, NV> VarDflts;
// The value goes into the first member and the pointer member stays null, so these defaults serve
// tokens that hold a number, not octet strings.
constexpr VarDflts dfltFor(U32 base, U32 set, U32 val) {
  VarDflts d{};
  for (int v = 0; v < NV; v++) d[v] = siMfDflt{(set >> v & 1) ? val : base, nullptr};
  return d;
}
template <U32 Base, U32 Set, U32 Val> constexpr VarDflts dflts = dfltFor(Base, Set, Val);
#define DFLT(val) (dflts<(val), 0, 0>.data())
// DFLTV(10, "2,3,9,11", 0) makes the default 0 in variants 2, 3, 9 and 11 and 10 in the other
// nineteen.
#define DFLTV(base, set, val) (dflts<(base), vs(set), (val)>.data())

/* Allowed-value lists. */
template <U32 N>
struct ValArr {
  // One entry per admitted value, with ranges already spread out, so a list can be searched
  // without knowing the text it came from.
  U32 v[N];
};
// N must be cdcSetCount of the same text, as SI_VALS makes it. With a smaller N the write past the
// array stops the compilation, because the lists are constexpr; with a larger one the tail would
// hold zeros and so admit 0 by mistake.
template <U32 N>
constexpr ValArr<N> parseVals(const char *t) {
  ValArr<N> a{};
  U32 n = 0;
  cdcWalkSet(t, [&a, &n](U32 lo, U32 hi) {
    // Both ends of a range belong to it. "1,3-6" calls the lambda with a single value and then
    // with 3 and 6, and leaves 1, 3, 4, 5, 6 in the array.
    for (U32 x = lo; x <= hi; x++) a.v[n++] = x;
  });
  return a;
}
typedef std::array<const siMfValLst *, NV> VarLists;
// A token record points to a table of lists, one per variant, even where the variants agree. All
// slots then hold the same pointer; the message type token is the one that has a different list in
// each slot.
constexpr VarLists allVariants(const siMfValLst *l) {
  VarLists r{};
  for (int v = 0; v < NV; v++) r[v] = l;
  return r;
}
/* One list for every variant, from text such as "0-4,0x70-0x7e". */
#define SI_VALS(name, text)                                                              \
  constexpr ValArr<cdcSetCount(text)> name##Arr = parseVals<cdcSetCount(text)>(text);     \
  constexpr siMfValLst name##Lst = {(U16)cdcSetCount(text), {0, 0}, name##Arr.v};      \
  constexpr VarLists name##Tbl = allVariants(&name##Lst);
// Takes the bare name given to SI_VALS, since the macro pastes Tbl on to it. The name must have
// been declared above the token that uses it.
#define VL(name) (name##Tbl.data())

/* ---- slot sizes (the layout rule of codec/cdc_tkn.h) ---- */

constexpr U32 slotSize(const siMfTknRec *t) { return cdcSlotSize(t->tknType, t->tknMax); }
// Adds up the slots of a parameter's tokens, without the 4 octets in front of the parameter. A
// null list and an empty one both give 0. The walk ends at the first nullptr, so a token list must
// never lack its terminator.
constexpr U32 tknsSize(const siMfTknRec *const *l) {
  U32 n = 0;
  for (; l != nullptr && *l != nullptr; l++) n += slotSize(*l);
  return n;
}
// Each parameter takes 4 octets of its own before its token slots. The nature of connection
// indicators have three bit fields of 4 octets each, so they take 4 + 12 = 16.
constexpr U32 lstSize(const siMfElmtRec *const *l) {
  U32 n = 0;
  for (; l != nullptr && *l != nullptr; l++) n += 4 + (*l)->evntSize;
  return n;
}
// The terminating nullptr is not counted.
constexpr U32 lstCount(const siMfElmtRec *const *l) {
  U32 n = 0;
  for (; l != nullptr && *l != nullptr; l++) n++;
  return n;
}
// Offset of the 4 octets that open parameter k. In the IAM, k = 2 gives 16 + 36 = 52. A k past the
// end stops at the terminator and gives the size of the whole list. The list is not tested for
// null, so it must be a real one unless k is 0.
constexpr U32 elmtOff(const siMfElmtRec *const *l, U32 k) {
  U32 n = 0;
  for (U32 i = 0; i < k && l[i] != nullptr; i++) n += 4 + l[i]->evntSize;
  return n;
}

/* ---- token flag words: the only ones the records use (codec/cdc_db.h) ---- */

constexpr U32 siWords[] = {
    0,
    SI_TF_ENDGRP,
    SI_TF_EXT,
    SI_TF_ENDOCT | SI_TF_EXT,
    SI_TF_ENDGRP | SI_TF_EXT,
    SI_TF_REST,
    SI_TF_ENDOCT | SI_TF_NOTE,
    SI_TF_MAND,
    SI_TF_REST | SI_TF_MAND,
    SI_TF_NOTE | SI_TF_MAND,
    SI_TF_ENDOCT | SI_TF_NOTE | SI_TF_MAND,
    SI_TF_PARTS,
    SI_TF_MAND | SI_TF_PARTS,
};
// A token has a single flag word for all variants, unlike a parameter, which has one per variant.
// The records share the words of siWords, so a new combination of flags needs its own entry there
// before FW can name it.
#define FW(x) cdcWordIn(siWords, (x))

/* ---- token constructors ---- */

constexpr U32 widthMask(U8 w) { return w >= 32 ? 0xffffffffu : (1u << w) - 1; }

/* Type 3: bit field, range = the field's width unless given. */
constexpr siMfTknRec B3(U8 w, U8 shift, const U32 *fl, siMfTknFn fn = nullptr) {
  // The width w serves as least and greatest size and gives both the mask and the upper limit: w =
  // 3 gives mask 7 and range 0-7, so no value that fits the field is out of range. widthMask
  // treats 32 apart because shifting 1u by 32 is undefined in C++.
  return siMfTknRec{SI_TT_BITS, w, w, 0, widthMask(w), 0, widthMask(w), nullptr, shift, {0, 0, 0},
                    fl, 0, {0, 0, 0}, fn, nullptr, nullptr, nullptr};
}
// Keeps the full mask but narrows the range, for a field where some values that fit are not
// allowed. The national fixed octets use it to shut out 0.
constexpr siMfTknRec B3R(U8 w, U8 shift, const U32 *fl, U32 lo, U32 hi) {
  return siMfTknRec{SI_TT_BITS, w, w, 0, widthMask(w), lo, hi, nullptr, shift, {0, 0, 0},
                    fl, 0, {0, 0, 0}, nullptr, nullptr, nullptr, nullptr};
}
/* Type 4: bit field with an allowed-value list and action tables. */
constexpr siMfTknRec L4(U8 w, U8 shift, const U32 *fl, const siMfValLst *const *vt,
                        siMfTknFn fn = nullptr, const siMfDflt *df = nullptr,
                        const U32 *actA = ACT(SI_ACT_KEEP), const U32 *actB = ACT(SI_ACT_KEEP)) {
  // The numeric range stays as wide as the field, so the list alone decides which values are
  // admitted. Both action tables default to SI_ACT_KEEP; a token that needs something else for an
  // unlisted value has to give the two of them, and its default as well.
  return siMfTknRec{SI_TT_LIST, w, w, 0, widthMask(w), 0, widthMask(w), df, shift, {0, 0, 0},
                    fl, 0, {0, 0, 0}, fn, vt, actA, actB};
}
/* Type 1: little-endian integer of n octets. */
constexpr siMfTknRec I1(U8 n, U32 mask, siMfTknFn fn = nullptr) {
  // The mask is also the upper limit, so an integer may be narrower than its octets: a point code
  // takes 2 octets but stops at 0x3fff. These tokens begin and end on octet borders and need no
  // flags.
  return siMfTknRec{SI_TT_INTLE, n, n, 0, mask, 0, mask, nullptr, 0, {0, 0, 0},
                    FW(0), 0, {0, 0, 0}, fn, nullptr, nullptr, nullptr};
}
/* Type 5: big-endian 16-bit integer of 2 octets. */
constexpr siMfTknRec U5() {
  // The range covers all 16 bits, so every pair of octets is accepted. The octet order is the
  // opposite of I1, which is why a 2-octet I1 cannot stand in for it.
  return siMfTknRec{SI_TT_U16, 2, 2, 0, 0, 0, 0xffff, nullptr, 0, {0, 0, 0},
                    FW(0), 0, {0, 0, 0}, nullptr, nullptr, nullptr, nullptr};
}
/* Type 10: octet string of lo..hi octets. */
constexpr siMfTknRec S10(U8 lo, U8 hi, const U32 *fl, siMfTknFn fn = nullptr) {
  // The upper length fixes the slot size whatever the message carries: a limit of 132 makes a slot
  // of 136 octets. Raising hi on a shared token therefore moves all parameters that follow it, and
  // the size checks at the end of this file stop the build.
  return siMfTknRec{SI_TT_STR, lo, hi, 0, 0, 0, 0, nullptr, 0, {0, 0, 0},
                    fl, 0, {0, 0, 0}, fn, nullptr, nullptr, nullptr};
}

// The area size is computed from the token list, so it cannot drift from it when tokens are added
// or removed. lo and hi bound the length of the contents in octets, and code 0 is kept for the end
// of optional parameters, which elmtFlagsOk relies on.
constexpr siMfElmtRec E(U8 kind, U16 code, U8 idx, U8 lo, U8 hi, const U32 *fl,
                        const siMfTknRec *const *tl) {
  return siMfElmtRec{kind, 0, code, idx, lo, hi, 0, fl, tl, tknsSize(tl)};
}
// idx must equal the record's position in siMfMsgTbl, since siMfCbMsgType hands it on as
// ctl->msgIdx; tableShapeOk holds the table to that.
constexpr siMfMsgRec M(U8 type, U8 idx, const U32 *fl, const siMfElmtRec *const *l) {
  return siMfMsgRec{type, idx, nullptr, fl, nullptr, l};
}

/* ---- allowed-value lists ---- */

SI_VALS(vW1, "0-1")
SI_VALS(vW2, "0-3")
SI_VALS(vW3, "0-7")
SI_VALS(v02, "0-2")
SI_VALS(vCdNai, "1-8,0x70-0x7e")
SI_VALS(vCgNai, "1-4,0x70-0x7e")
SI_VALS(vNpi, "1,3-6")
SI_VALS(vScreen, "1,3")
SI_VALS(vCpc, "0-13,15,0xe0-0xfe")
SI_VALS(vTmr, "0,2-10,16-42")
SI_VALS(vCugCall, "0,2-3")
SI_VALS(vInfRsp, "0-1,3")
SI_VALS(vCauseLoc, "0-5,7,10")
SI_VALS(vCauseRec, "0,3-5")
SI_VALS(vCause,
        "1-9,16-23,25-29,31,34,38-44,46-47,49-50,53,55,57-58,62-63,65-66,69-70,79,81-88,"
        "90-91,95-103,110-111,127")
SI_VALS(vRedInd, "0-6")
SI_VALS(vRedReason, "0-6")
SI_VALS(vCgsmt, "0-1")
SI_VALS(vCmi, "1-2")
SI_VALS(vFacInd, "2")
SI_VALS(vTnsNip, "0-3")
SI_VALS(vTnsTni, "0,2")
SI_VALS(vEvInd, "1-6")
SI_VALS(vAcl, "1-2")
SI_VALS(vGni, "0-4,0x42-0x4b,0x60,0x68-0x6a,0x79-0x7b")
SI_VALS(vRop, "0x11")
SI_VALS(vUtiHlc, "1,4,0x21,0x24,0x28,0x31-0x33,0x35,0x38,0x41,0x5e-0x6f")
SI_VALS(vUtiExt, "1-0x7f")
SI_VALS(vCdiNso, "0-3")
SI_VALS(vMlppLvl, "0-4")
SI_VALS(vGaNqi, "0-10,0x80-0xfe")
SI_VALS(vGdType, "0-30")
SI_VALS(vGdEnc, "0-3")
SI_VALS(vUsiItc, "0,8-9,0x10-0x11,0x18")
SI_VALS(vUsiItr, "0,0x10-0x11,0x13,0x15,0x17-0x18")
SI_VALS(vUsiMode, "0,2")
SI_VALS(vUsiL1, "1-5,7-9")
SI_VALS(vUsiL2, "2,6,0xc")
SI_VALS(vUsiL3, "2,6,0xb")
SI_VALS(vUsiLid1, "1")
SI_VALS(vUsiLid2, "2")
SI_VALS(vUsiLid3, "3")
SI_VALS(vUsiRate, "0-0x1f")
SI_VALS(vRnr, "0-1")
SI_VALS(vSri, "0-1")
SI_VALS(vOfciSeg, "0-1")

/* ---- tokens and element records, by parameter code ---- */

/* 0x00 end of optional parameters: the token admits 0. */
constexpr siMfTknRec tEnd = B3(8, 0, FW(SI_TF_MAND | SI_TF_PARTS));
// As in every token list here, nullptr marks the end. The size functions and checks have no other
// way to stop.
constexpr const siMfTknRec *lEnd[] = {&tEnd, nullptr};
// Three end records exist because the flags are per variant: this one is usable everywhere, the
// next two are marked unused in some variants. A message must take one that is usable wherever the
// message exists, or elmtFlagsOk fails.
constexpr siMfElmtRec eEnd = E(SI_EK_FIX, 0x00, 18, 1, 1, EF(0), lEnd);
// For messages that do not exist in variant 10.
constexpr siMfElmtRec eEndN = E(SI_EK_FIX, 0x00, 18, 1, 1, EFU(0, "10"), lEnd);
// For messages that exist in none of the variants 2, 3, 9 and 11.
constexpr siMfElmtRec eEndA = E(SI_EK_FIX, 0x00, 18, 1, 1, EFU(0, "2,3,9,11"), lEnd);

/* 0x01 call reference: call identity (3 octets), signalling point code. */
constexpr siMfTknRec tCallId = I1(3, 0xffffff);
// 14 bits in two octets, low octet first. The call reference, the connection request and both
// point code parameters share it.
constexpr siMfTknRec tPc = I1(2, 0x3fff);
constexpr const siMfTknRec *lCallRef[] = {&tCallId, &tPc, nullptr};
// The length is fixed at 3 octets of identity plus 2 of point code.
constexpr siMfElmtRec eCallRef = E(SI_EK_OPT, 0x01, 7, 5, 5, EF(0), lCallRef);

/* 0x02 transmission medium requirement; 0x35 used; 0x3e prime. */
constexpr siMfTknRec tTmr = L4(8, 0, FW(SI_TF_MAND | SI_TF_PARTS), VL(vTmr));
constexpr const siMfTknRec *lTmr[] = {&tTmr, nullptr};
// The three medium parameters have the same contents, so they share a token list. They differ in
// code, index and kind: this one is fixed and mandatory, the other two are optional.
constexpr siMfElmtRec eTmr = E(SI_EK_FIX, 0x02, 36, 1, 1, EF(SI_EF_MAND), lTmr);
constexpr siMfElmtRec eTmu = E(SI_EK_OPT, 0x35, 57, 1, 1, EF(0), lTmr);
constexpr siMfElmtRec eTmrP = E(SI_EK_OPT, 0x3e, 56, 1, 1, EF(0), lTmr);

/* Strings that take the rest of a parameter. */
constexpr siMfTknRec tRest = S10(1, 132, FW(SI_TF_REST));
constexpr const siMfTknRec *lRest[] = {&tRest, nullptr};
constexpr siMfElmtRec eAccTr = E(SI_EK_OPT, 0x03, 3, 1, 132, EF(0), lRest);
constexpr siMfElmtRec eNsf = E(SI_EK_OPT, 0x2f, 50, 2, 132, EF(0), lRest);
constexpr siMfElmtRec eSvcAct = E(SI_EK_OPT, 0x33, 92, 1, 148, EF(0), lRest);
constexpr siMfElmtRec eUuiO = E(SI_EK_OPT, 0x20, 39, 1, 131, EF(0), lRest);
// User-to-user information exists twice because it is optional in most messages but the mandatory
// variable part of message 0x2d. The kind, the flags and the length limits differ, the contents do
// not.
constexpr siMfElmtRec eUuiV = E(SI_EK_VAR, 0x20, 39, 2, 130, EF(SI_EF_MAND), lRest);
constexpr siMfElmtRec eCsi = E(SI_EK_VAR, 0x26, 13, 1, 33, EF(SI_EF_MAND), lRest);

/* Address tokens shared by the number parameters. */
constexpr siMfTknRec tCdNai = L4(7, 0, FW(SI_TF_MAND), VL(vCdNai), siMfCbCdNai);
// Admits 1-4 where the called party's nature of address goes up to 8. Its callback accepts
// everything, so the list is the whole check.
constexpr siMfTknRec tCgNai = L4(7, 0, FW(SI_TF_MAND), VL(vCgNai), siMfCbCgNai);
constexpr siMfTknRec tNai = L4(7, 0, FW(SI_TF_MAND), VL(vCdNai));
// Bit 8 closes the octet. In the called and calling party numbers exactly one more octet lies
// between this bit and the digits, which is where repairFiller looks for it: two octets before the
// first digit octet.
constexpr siMfTknRec tOddEven = B3(1, 7, FW(SI_TF_MAND | SI_TF_PARTS));
// Has no end mark because tInn takes bit 8 of the same octet. Where that bit is spare, tNpiEnd
// must be used instead, or the next token would be taken from the same octet.
constexpr siMfTknRec tNpi = L4(3, 4, FW(0), VL(vNpi));          /* octet continues */
constexpr siMfTknRec tNpiCg = L4(3, 4, FW(SI_TF_MAND), VL(vNpi));
constexpr siMfTknRec tNpiEnd = L4(3, 4, FW(SI_TF_PARTS), VL(vNpi));    /* bit 8 spare: ends octet */
constexpr siMfTknRec tInn = L4(1, 7, FW(SI_TF_PARTS), VL(vW1));
constexpr siMfTknRec tNi = L4(1, 7, FW(SI_TF_PARTS), VL(vW1));
constexpr siMfTknRec tScreen = L4(2, 0, FW(SI_TF_MAND), VL(vScreen));
constexpr siMfTknRec tApri = L4(2, 2, FW(SI_TF_NOTE | SI_TF_MAND), VL(v02));
// Gives the two spare bits a slot of their own, where the calling party number has its screening
// indicator.
constexpr siMfTknRec tSpare2 = L4(2, 0, FW(SI_TF_MAND), VL(vW2));      /* bits 2-1 spare */
// The record allows 0 octets but siMfCbCdDigits refuses an empty string, both when encoding and
// when decoding with values stored. It also clears a filler nibble that is not 0 when the number
// of digits is odd.
constexpr siMfTknRec tCdDig = S10(0, 132, FW(SI_TF_REST), siMfCbCdDigits);
constexpr siMfTknRec tCgDig = S10(0, 132, FW(SI_TF_REST), siMfCbCgDigits);
// siMfCbNumDigits passes straight to siMfCbCgDigits, so both accept an empty string and refuse
// more than 8 octets, which is 16 digits. The 132 sets the slot size, not the real limit.
constexpr siMfTknRec tNumDig = S10(0, 132, FW(SI_TF_REST), siMfCbNumDigits);
// Keeps the limit of 8 octets but leaves the filler nibble of the last octet as it came.
constexpr siMfTknRec tGaDig = S10(0, 132, FW(SI_TF_REST), siMfCbGaDigits);

/* 0x04 called party number. */
constexpr const siMfTknRec *lCdPty[] = {&tCdNai, &tOddEven, &tNpi, &tInn, &tCdDig, nullptr};
// The order of lCdPty is part of the contract with siMfCbCdNai. When encoding, that callback reads
// the slots after the nature of address by position: it passes over odd/even, then wants the
// numbering plan, the internal network number and a non-empty address to be present. Moving a
// token would make it test the wrong slots.
constexpr siMfElmtRec eCdPty = E(SI_EK_VAR, 0x04, 8, 1, 15, EF(SI_EF_MAND), lCdPty);

/* 0x05 subsequent number: odd/even in bit 8 of octet 1. */
constexpr const siMfTknRec *lSubsNum[] = {&tOddEven, &tCdDig, nullptr};
constexpr siMfElmtRec eSubsNum = E(SI_EK_VAR, 0x05, 33, 2, 9, EF(SI_EF_MAND), lSubsNum);

/* 0x06 nature of connection indicators. */
constexpr siMfTknRec tNciSat = L4(2, 0, FW(SI_TF_NOTE | SI_TF_MAND), VL(v02), nullptr, DFLTV(2, "2,3,9,11", 0));
constexpr siMfTknRec tNciCont = L4(2, 2, FW(SI_TF_NOTE | SI_TF_MAND), VL(v02));
constexpr siMfTknRec tNciEcho = B3(1, 4, FW(SI_TF_MAND | SI_TF_PARTS));
// The fields run from the low bits up. 0x15 gives satellite 1 (bits 2-1), continuity 1 (bits 4-3)
// and echo 1 (bit 5). The echo token ends the octet, so the three bits above it are passed over.
constexpr const siMfTknRec *lNci[] = {&tNciSat, &tNciCont, &tNciEcho, nullptr};
constexpr siMfElmtRec eNci = E(SI_EK_FIX, 0x06, 24, 1, 1, EF(SI_EF_MAND), lNci);

/* 0x07 forward call indicators. */
constexpr siMfTknRec tFciNat = B3(1, 0, FW(0));
constexpr siMfTknRec tFciE2e = L4(2, 1, FW(0), VL(vW2));
constexpr siMfTknRec tFciIw = L4(1, 3, FW(0), VL(vW1));
// siMfCbIndClr sets a decoded value to 0 in the variants with SI_VQ_INDCLR, so there the value
// stored can differ from the one in the message.
constexpr siMfTknRec tFciE2eInf = L4(1, 4, FW(0), VL(vW1), siMfCbIndClr);
constexpr siMfTknRec tFciIsup = B3(1, 5, FW(0));
// Bits 8-7 end the first octet, so the shift of 0 in tFciAcc means bit 1 of the second. Without
// the end mark here both tokens would read the same octet.
constexpr siMfTknRec tFciPref = L4(2, 6, FW(SI_TF_MAND | SI_TF_PARTS), VL(v02));
constexpr siMfTknRec tFciAcc = B3(1, 0, FW(0));
constexpr siMfTknRec tFciSccp = L4(2, 1, FW(SI_TF_MAND | SI_TF_PARTS), VL(vW2), siMfCbFciSccp);
constexpr const siMfTknRec *lFci[] = {&tFciNat, &tFciE2e, &tFciIw,  &tFciE2eInf, &tFciIsup,
                                      &tFciPref, &tFciAcc, &tFciSccp, nullptr};
constexpr siMfElmtRec eFci = E(SI_EK_FIX, 0x07, 21, 2, 2, EF(SI_EF_MAND), lFci);

/* 0x08 optional forward call indicators. */
constexpr siMfTknRec tOfciCug = L4(2, 0, FW(SI_TF_MAND), VL(vCugCall));
constexpr siMfTknRec tOfciSeg = L4(1, 2, FW(0), VL(vOfciSeg));
// Bits 4-7 have no token. The shift of 7 reaches bit 8 directly, and fields need not adjoin as
// long as the last one ends the octet.
constexpr siMfTknRec tOfciClir = B3(1, 7, FW(SI_TF_MAND | SI_TF_PARTS));
constexpr const siMfTknRec *lOfci[] = {&tOfciCug, &tOfciSeg, &tOfciClir, nullptr};
constexpr siMfElmtRec eOfci = E(SI_EK_OPT, 0x08, 26, 1, 1, EF(0), lOfci);

/* 0x09 calling party's category. */
constexpr siMfTknRec tCpc = L4(8, 0, FW(SI_TF_MAND | SI_TF_PARTS), VL(vCpc), nullptr, DFLTV(10, "2,3,9,11", 0));
constexpr const siMfTknRec *lCpc[] = {&tCpc, nullptr};
// The category is optional in the information message and a fixed mandatory parameter in the IAM,
// hence two records on one token list.
constexpr siMfElmtRec eCpcO = E(SI_EK_OPT, 0x09, 10, 1, 1, EF(0), lCpc);
constexpr siMfElmtRec eCpcF = E(SI_EK_FIX, 0x09, 10, 1, 1, EF(SI_EF_MAND), lCpc);

/* 0x0a calling party number; the IAM record is not used in variant 9. */
constexpr const siMfTknRec *lCgPty[] = {&tCgNai, &tOddEven, &tScreen, &tApri,
                                        &tNpiCg, &tNi,      &tCgDig,  nullptr};
constexpr siMfElmtRec eCgPty = E(SI_EK_OPT, 0x0a, 9, 2, 12, EF(0), lCgPty);
// Allows 14 octets where the general record stops at 12, and is the one mentioned above as unused
// in variant 9. The information message and message 0x37 keep using eCgPty.
constexpr siMfElmtRec eCgPtyIam = E(SI_EK_OPT, 0x0a, 9, 2, 14, EFU(0, "9"), lCgPty);

/* 0x0b redirecting number, 0x28 original called number. */
constexpr const siMfTknRec *lRedirg[] = {&tNai, &tOddEven, &tSpare2, &tApri,
                                         &tNpiEnd, &tNumDig, nullptr};
// A length up to 14 passes the record, but with two octets before the digits the callback's limit
// of 8 digit octets already refuses more than 10 when values are stored.
constexpr siMfElmtRec eRedirg = E(SI_EK_OPT, 0x0b, 29, 1, 14, EF(0), lRedirg);
constexpr siMfElmtRec eOcn = E(SI_EK_OPT, 0x28, 27, 2, 14, EF(0), lRedirg);

/* 0x0c redirection number: the called party number's layout. */
constexpr const siMfTknRec *lRedirn[] = {&tNai, &tOddEven, &tNpi, &tInn, &tNumDig, nullptr};
constexpr siMfElmtRec eRedirn = E(SI_EK_OPT, 0x0c, 31, 2, 14, EF(0), lRedirn);
// Same contents as eRedirn with a shorter limit. The release message takes the longer one; the
// address complete, answer, progress and connect messages take this one.
constexpr siMfElmtRec eRedirn12 = E(SI_EK_OPT, 0x0c, 31, 2, 12, EF(0), lRedirn);

/* 0x0d connection request: local reference, point code, class, credit. */
constexpr siMfTknRec tLocRef = I1(3, 0xffffff);
constexpr siMfTknRec tProtCls = B3(8, 0, FW(SI_TF_PARTS));
constexpr siMfTknRec tCredit = B3(8, 0, FW(SI_TF_PARTS));
constexpr const siMfTknRec *lConReq[] = {&tLocRef, &tPc, &tProtCls, &tCredit, nullptr};
// 3 octets of reference and 2 of point code make the minimum of 5. Protocol class and credit are
// not SI_TF_MAND and bring it to 7, so a parameter may end before either of them.
constexpr siMfElmtRec eConReq = E(SI_EK_OPT, 0x0d, 16, 5, 7, EF(0), lConReq);

/* 0x0e information request indicators. */
constexpr siMfTknRec tInrCgAddr = B3(1, 0, FW(0));
constexpr siMfTknRec tInrHold = B3(1, 1, FW(0));
constexpr siMfTknRec tInrCpc = B3(1, 3, FW(0));
constexpr siMfTknRec tInrChg = B3(1, 4, FW(0));
constexpr siMfTknRec tInrMcid = L4(1, 7, FW(SI_TF_PARTS), VL(vW1));
// Carries no SI_TF_MAND, in keeping with the lengths of 1 to 2 in the two parameters that use it:
// the second octet may be missing.
constexpr siMfTknRec tOct2 = B3(8, 0, FW(SI_TF_PARTS));  /* a second octet of spare bits */
constexpr const siMfTknRec *lInr[] = {&tInrCgAddr, &tInrHold, &tInrCpc, &tInrChg,
                                      &tInrMcid,   &tOct2,    nullptr};
constexpr siMfElmtRec eInr = E(SI_EK_FIX, 0x0e, 23, 1, 2, EF(SI_EF_MAND), lInr);

/* 0x0f information indicators. */
constexpr siMfTknRec tInfCgAddr = L4(2, 0, FW(0), VL(vInfRsp));
constexpr siMfTknRec tInfHold = L4(1, 2, FW(0), VL(vW1));
constexpr siMfTknRec tInfCpc = L4(1, 5, FW(0), VL(vW1));
constexpr siMfTknRec tInfChg = L4(1, 6, FW(0), VL(vW1));
constexpr siMfTknRec tInfSolic = B3(1, 7, FW(SI_TF_PARTS));
constexpr const siMfTknRec *lInf[] = {&tInfCgAddr, &tInfHold,  &tInfCpc, &tInfChg,
                                      &tInfSolic,  &tOct2,     nullptr};
constexpr siMfElmtRec eInf = E(SI_EK_FIX, 0x0f, 22, 1, 2, EF(SI_EF_MAND), lInf);

/* 0x10 continuity indicators. */
constexpr siMfTknRec tCont = B3(1, 0, FW(SI_TF_MAND | SI_TF_PARTS));
constexpr const siMfTknRec *lCont[] = {&tCont, nullptr};
constexpr siMfElmtRec eCont = E(SI_EK_FIX, 0x10, 17, 1, 1, EF(SI_EF_MAND), lCont);

/* 0x11 backward call indicators. */
constexpr siMfTknRec tBciChg = L4(2, 0, FW(0), VL(v02));
// In variants with SI_VQ_BCISTAT a decoded 2 is stored as 0; the values 0 and 1 pass unchanged.
constexpr siMfTknRec tBciStat = L4(2, 2, FW(0), VL(v02), siMfCbBciStat);
constexpr siMfTknRec tBciCat = L4(2, 4, FW(0), VL(v02));
constexpr siMfTknRec tBciE2e = L4(2, 6, FW(SI_TF_PARTS), VL(vW2), siMfCbIndClr);
constexpr siMfTknRec tBciIw = L4(1, 0, FW(0), VL(vW1));
constexpr siMfTknRec tBciE2eInf = L4(1, 1, FW(0), VL(vW1));
constexpr siMfTknRec tBciIsup = B3(1, 2, FW(0));
constexpr siMfTknRec tBciHold = L4(1, 3, FW(0), VL(vW1));
constexpr siMfTknRec tBciAcc = B3(1, 4, FW(0));
constexpr siMfTknRec tBciEcho = B3(1, 5, FW(0));
constexpr siMfTknRec tBciSccp = L4(2, 6, FW(SI_TF_PARTS), VL(vW2), siMfCbBciClr);
// Eleven fields fill two octets: four of 2 bits, ending with tBciE2e, then six single bits and a
// last field of 2 bits. A change of width must keep each group at 8 bits.
constexpr const siMfTknRec *lBci[] = {&tBciChg,  &tBciStat, &tBciCat,  &tBciE2e,
                                      &tBciIw,   &tBciE2eInf, &tBciIsup, &tBciHold,
                                      &tBciAcc,  &tBciEcho, &tBciSccp, nullptr};
constexpr siMfElmtRec eBciF = E(SI_EK_FIX, 0x11, 5, 2, 2, EF(SI_EF_MAND), lBci);
constexpr siMfElmtRec eBciO = E(SI_EK_OPT, 0x11, 5, 2, 2, EF(0), lBci);

/* 0x12 cause indicators. */
constexpr siMfTknRec tCauseLoc = L4(4, 0, FW(SI_TF_NOTE | SI_TF_MAND), VL(vCauseLoc), siMfCbCauseLoc, DFLT(10));
constexpr siMfTknRec tCauseStd = L4(2, 5, FW(SI_TF_ENDGRP), VL(vW2));
// By Q.763 this octet is there only when bit 8 of the octet before it is 0, which is what
// SI_TF_EXT stands for in these records. It is a whole octet, so the cause value that follows
// starts afresh at shift 0.
constexpr siMfTknRec tCauseRec = L4(7, 0, FW(SI_TF_ENDOCT | SI_TF_EXT), VL(vCauseRec));
// A value outside the list is kept in every variant but 1, where both action tables name the
// default. Variant 1 is not in "4,5,8,21", so its default is 0x7f; those four variants have 0x10.
// In variants with SI_VQ_CAUSECLS the callback answers SI_CB_CAUSECLS.
constexpr siMfTknRec tCauseVal = L4(7, 0, FW(SI_TF_ENDOCT | SI_TF_NOTE | SI_TF_MAND), VL(vCause), siMfCbCauseVal,
                                    DFLTV(0x7f, "4,5,8,21", 0x10), ACTV(SI_ACT_KEEP, "1", SI_ACT_DFLT),
                                    ACTV(SI_ACT_KEEP, "1", SI_ACT_DFLT));
constexpr siMfTknRec tCauseDgn = S10(0, 132, FW(SI_TF_REST));
// With contents 0x85 0x90, the first octet gives location 5 and coding standard 0, and its bit 8
// says that no recommendation octet follows. The second then gives cause value 16. With 0x05
// first, the second octet would be the recommendation and the third the cause value.
constexpr const siMfTknRec *lCause[] = {&tCauseLoc, &tCauseStd, &tCauseRec, &tCauseVal,
                                        &tCauseDgn, nullptr};
constexpr siMfElmtRec eCauseO = E(SI_EK_OPT, 0x12, 11, 2, 148, EF(0), lCause);
constexpr siMfElmtRec eCauseV = E(SI_EK_VAR, 0x12, 11, 2, 148, EF(SI_EF_MAND), lCause);

/* 0x13 redirection information. */
constexpr siMfTknRec tRiInd = L4(3, 0, FW(0), VL(vRedInd));
constexpr siMfTknRec tRiOrig = L4(4, 4, FW(SI_TF_PARTS), VL(vRedReason));
constexpr siMfTknRec tRiCnt = B3(3, 0, FW(0));
constexpr siMfTknRec tRiReason = L4(4, 4, FW(SI_TF_PARTS), VL(vRedReason));
constexpr const siMfTknRec *lRedInfo[] = {&tRiInd, &tRiOrig, &tRiCnt, &tRiReason, nullptr};
constexpr siMfElmtRec eRedInfo = E(SI_EK_OPT, 0x13, 30, 1, 2, EF(0), lRedInfo);

/* 0x15 circuit group supervision message type. */
constexpr siMfTknRec tCgsmt = L4(2, 0, FW(SI_TF_MAND | SI_TF_PARTS), VL(vCgsmt));
constexpr const siMfTknRec *lCgsmt[] = {&tCgsmt, nullptr};
constexpr siMfElmtRec eCgsmt = E(SI_EK_FIX, 0x15, 12, 1, 1, EF(SI_EF_MAND), lCgsmt);

/* 0x16 range and status; the second record has the range only. */
constexpr siMfTknRec tRange = B3(8, 0, FW(SI_TF_MAND | SI_TF_PARTS));
// May be empty, so a range without status octets is accepted.
constexpr siMfTknRec tStatus = S10(0, 32, FW(SI_TF_REST));
constexpr const siMfTknRec *lRs[] = {&tRange, &tStatus, nullptr};
constexpr const siMfTknRec *lRng[] = {&tRange, nullptr};
constexpr siMfElmtRec eRs = E(SI_EK_VAR, 0x16, 28, 1, 34, EF(SI_EF_MAND), lRs);
// The length of exactly 1 is what keeps status octets out of messages that carry a range alone.
constexpr siMfElmtRec eRng = E(SI_EK_VAR, 0x16, 28, 1, 1, EF(SI_EF_MAND), lRng);

/* 0x17 call modification indicators. */
constexpr siMfTknRec tCmi = L4(2, 0, FW(SI_TF_MAND | SI_TF_PARTS), VL(vCmi));
constexpr const siMfTknRec *lCmi[] = {&tCmi, nullptr};
constexpr siMfElmtRec eCmi = E(SI_EK_FIX, 0x17, 6, 1, 1, EF(SI_EF_MAND), lCmi);

/* 0x18 facility indicator. */
constexpr siMfTknRec tFacInd = L4(8, 0, FW(SI_TF_MAND | SI_TF_PARTS), VL(vFacInd));
constexpr const siMfTknRec *lFacInd[] = {&tFacInd, nullptr};
constexpr siMfElmtRec eFacInd = E(SI_EK_FIX, 0x18, 20, 1, 1, EF(SI_EF_MAND), lFacInd);

/* Network identity digits, two per octet (CUG interlock code, MLPP). */
constexpr siMfTknRec tNiHi = B3(4, 4, FW(0), siMfCbDigit);
// The two halves of an octet are separate tokens, high digit first. 0x47 gives 4 and 7; for 0x4a
// siMfCbDigit answers CDC_RC_DBERR on the low half, as a digit must be below 10. This half ends
// the octet.
constexpr siMfTknRec tNiLo = B3(4, 0, FW(SI_TF_PARTS), siMfCbDigit);

/* 0x1a closed user group interlock code. */
constexpr siMfTknRec tCugBin = U5();
// Four digits in two octets and the 2-octet binary code make the fixed length of 4. Listing the
// same token twice is fine, since a record holds no position: each use gets its own slot.
constexpr const siMfTknRec *lCug[] = {&tNiHi, &tNiLo, &tNiHi, &tNiLo, &tCugBin, nullptr};
constexpr siMfElmtRec eCug = E(SI_EK_OPT, 0x1a, 14, 4, 4, EF(0), lCug);

/* 0x1d user service information, 0x30 prime: bearer-capability octet
 * groups; the callbacks step over the groups that are absent. */
constexpr siMfTknRec tUsiItc = L4(5, 0, FW(SI_TF_MAND), VL(vUsiItc));
// siMfCbUsiItc hangs on the token that closes the octet, yet saves the low five bits of the whole
// octet as usiItc, which tUsiMult and tUsiLid1 need later. It then moves to the last octet of the
// group, so extension octets are passed over unread.
constexpr siMfTknRec tUsiStd = L4(2, 5, FW(SI_TF_ENDGRP), VL(vW2), siMfCbUsiItc);
constexpr siMfTknRec tUsiItr = L4(5, 0, FW(SI_TF_MAND), VL(vUsiItr));
// Saves the rate and the mode. When bit 8 shows that the group ends here, it steps over the six
// tokens up to and including tUsiMult, so tUsiL1 is next. With rate 0x18 it steps over five, since
// the multiplier octet does follow.
constexpr siMfTknRec tUsiMode = L4(2, 5, FW(SI_TF_ENDGRP), VL(vUsiMode), siMfCbUsiMode);
constexpr siMfTknRec tUsiEst = L4(2, 0, FW(SI_TF_EXT), VL(vW2));
constexpr siMfTknRec tUsiCfg = L4(2, 2, FW(SI_TF_EXT), VL(vW2));
// The same choice one octet later: three tokens are stepped over to reach tUsiL1, or two to reach
// tUsiMult when the rate is 0x18.
constexpr siMfTknRec tUsiStr = L4(3, 4, FW(SI_TF_ENDGRP | SI_TF_EXT), VL(vW3), siMfCbUsiOct4a);
constexpr siMfTknRec tUsiItrD = L4(5, 0, FW(SI_TF_EXT), VL(vUsiItr));
// Steps over tUsiMult unless the saved rate is 0x18.
constexpr siMfTknRec tUsiSym = L4(2, 5, FW(SI_TF_ENDGRP | SI_TF_EXT), VL(vW2), siMfCbUsiOct4b);
// With mode 0 and a saved usiItc of 8 or 9 the 21 tokens of layer 1 are declared absent and tUsiL2
// comes next. In variants with SI_VQ_MULT24 a decoded value above 24 is refused, although the list
// goes up to 0x1f.
constexpr siMfTknRec tUsiMult = L4(7, 0, FW(SI_TF_ENDOCT | SI_TF_NOTE), VL(vUsiRate), siMfCbUsiMult);
// The callback sits on the first token of the octet because it must decide before anything is
// taken from it. If bits 7-6 say layer 2 or 3, the 20 remaining layer 1 tokens are stepped over
// and the octet is left to tUsiL2.
constexpr siMfTknRec tUsiL1 = L4(5, 0, FW(0), VL(vUsiL1), siMfCbUsiL1);
// Picks the layout of the octets that follow from the layer 1 protocol and the saved usiItc. Bit 8
// set means none follow: 19 tokens are stepped over, to tUsiL2. Protocol 1 with usiItc other than
// 8 skips three and goes on at tUsiFcRx; protocol 8 with another usiItc skips eight and goes on at
// tUsiInb.
constexpr siMfTknRec tUsiLid1 = L4(2, 5, FW(SI_TF_ENDGRP), VL(vUsiLid1), siMfCbUsiOct5);
constexpr siMfTknRec tUsiRate = L4(5, 0, FW(SI_TF_EXT), VL(vUsiRate));
constexpr siMfTknRec tUsiNeg = B3(1, 5, FW(SI_TF_EXT));
// With bit 8 set, the 16 tokens before tUsiL2 are absent. Otherwise protocol 1 goes on at
// tUsiFcRx, protocol 8 with the sync bit set skips five to reach tUsiInb, and the rest skip eleven
// to reach tUsiPar.
constexpr siMfTknRec tUsiSync = B3(1, 6, FW(SI_TF_ENDGRP | SI_TF_EXT), siMfCbUsiOct5a);
constexpr siMfTknRec tUsiFcRx = B3(1, 1, FW(SI_TF_EXT));
constexpr siMfTknRec tUsiFcTx = B3(1, 2, FW(SI_TF_EXT));
constexpr siMfTknRec tUsiNicRx = B3(1, 3, FW(SI_TF_EXT));
constexpr siMfTknRec tUsiNicTx = B3(1, 4, FW(SI_TF_EXT));
// If another octet follows, the six tokens of the protocol 8 layout are stepped over and tUsiPar
// is next. If none does, eleven are stepped over to tUsiL2, except that for protocol 8 the
// callback answers SI_CB_ABSENT.
constexpr siMfTknRec tUsiIrate = B3(2, 5, FW(SI_TF_ENDGRP | SI_TF_EXT), siMfCbUsiOct5b);
constexpr siMfTknRec tUsiInb = B3(1, 1, FW(SI_TF_EXT));
constexpr siMfTknRec tUsiAsgn = B3(1, 2, FW(SI_TF_EXT));
constexpr siMfTknRec tUsiLli = B3(1, 3, FW(SI_TF_EXT));
constexpr siMfTknRec tUsiMod = B3(1, 4, FW(SI_TF_EXT));
constexpr siMfTknRec tUsiMfrm = B3(1, 5, FW(SI_TF_EXT));
constexpr siMfTknRec tUsiHdr = B3(1, 6, FW(SI_TF_ENDGRP | SI_TF_EXT));
constexpr siMfTknRec tUsiPar = B3(3, 0, FW(SI_TF_EXT));
constexpr siMfTknRec tUsiDbits = B3(2, 3, FW(SI_TF_EXT));
constexpr siMfTknRec tUsiSbits = B3(2, 5, FW(SI_TF_ENDGRP | SI_TF_EXT));
constexpr siMfTknRec tUsiModem = B3(6, 0, FW(SI_TF_EXT));
constexpr siMfTknRec tUsiDplx = B3(1, 6, FW(SI_TF_ENDGRP | SI_TF_EXT));
// An octet marked as layer 3 belongs to tUsiL3p, so the callback steps over tUsiLid2. Otherwise it
// checks the value against this very record, which it reaches through siMfUsiL2Tkn.
constexpr siMfTknRec tUsiL2 = L4(5, 0, FW(0), VL(vUsiL2), siMfCbUsiL2);
constexpr siMfTknRec tUsiLid2 = L4(2, 5, FW(SI_TF_ENDGRP), VL(vUsiLid2));
constexpr siMfTknRec tUsiL3p = L4(5, 0, FW(0), VL(vUsiL3));
// Layer 3 protocol 0x0b together with a saved mode of 2 declares the last two tokens absent.
constexpr siMfTknRec tUsiLid3 = L4(2, 5, FW(SI_TF_ENDGRP), VL(vUsiLid3), siMfCbUsiL3);
constexpr siMfTknRec tUsiL3a = B3(4, 0, FW(SI_TF_ENDGRP | SI_TF_EXT));
constexpr siMfTknRec tUsiL3b = B3(4, 0, FW(SI_TF_ENDGRP | SI_TF_EXT));
// The callbacks step over fixed numbers of slots, so order and count here are tied to si_cb.cpp.
// Adding, removing or moving a token means recounting each skip that crosses it. Every token must
// also keep a 4-octet slot, because that is the step stepSlots takes; an octet string in the list
// would throw evnt off.
constexpr const siMfTknRec *lUsi[] = {
    &tUsiItc,   &tUsiStd,   &tUsiItr,  &tUsiMode,  &tUsiEst,   &tUsiCfg,  &tUsiStr,
    &tUsiItrD,  &tUsiSym,   &tUsiMult, &tUsiL1,    &tUsiLid1,  &tUsiRate, &tUsiNeg,
    &tUsiSync,  &tUsiFcRx,  &tUsiFcTx, &tUsiNicRx, &tUsiNicTx, &tUsiIrate, &tUsiInb,
    &tUsiAsgn,  &tUsiLli,   &tUsiMod,  &tUsiMfrm,  &tUsiHdr,   &tUsiPar,  &tUsiDbits,
    &tUsiSbits, &tUsiModem, &tUsiDplx, &tUsiL2,    &tUsiLid2,  &tUsiL3p,  &tUsiLid3,
    &tUsiL3a,   &tUsiL3b,   nullptr};
constexpr siMfElmtRec eUsi = E(SI_EK_OPT, 0x1d, 37, 2, 13, EF(0), lUsi);
constexpr siMfElmtRec eUsiP = E(SI_EK_OPT, 0x30, 58, 2, 13, EF(0), lUsi);

/* 0x1e signalling point code, 0x2b origination ISC point code. */
constexpr const siMfTknRec *lSpc[] = {&tPc, nullptr};
constexpr siMfElmtRec eSpc = E(SI_EK_OPT, 0x1e, 32, 2, 2, EF(0), lSpc);
constexpr siMfElmtRec eOpcIsc = E(SI_EK_OPT, 0x2b, 51, 2, 2, EF(0), lSpc);

/* 0x21 connected number; the second record serves variants 2, 3, 9, 11. */
constexpr const siMfTknRec *lConNum[] = {&tNai, &tOddEven, &tScreen, &tApri,
                                         &tNpiEnd, &tNumDig, nullptr};
// Leaves out the screening indicator, so in this layout bits 2-1 have no slot and are not
// reported.
constexpr const siMfTknRec *lConNum2[] = {&tNai, &tOddEven, &tApri, &tNpiEnd, &tNumDig, nullptr};
// Both records stand in the same message lists under one code. Their unused sets are exact
// opposites over 0-22, so each variant has one usable record; moving a variant means changing both
// sets.
constexpr siMfElmtRec eConNum = E(SI_EK_OPT, 0x21, 15, 1, 12, EFU(0, "2,3,9,11"), lConNum);
constexpr siMfElmtRec eConNum2 =
    E(SI_EK_OPT, 0x21, 15, 1, 12, EFU(0, "0-1,4-8,10,12-22"), lConNum2);

/* 0x22 suspend/resume indicators. */
constexpr siMfTknRec tSri = L4(1, 0, FW(SI_TF_MAND | SI_TF_PARTS), VL(vSri));
constexpr const siMfTknRec *lSri[] = {&tSri, nullptr};
constexpr siMfElmtRec eSri = E(SI_EK_FIX, 0x22, 34, 1, 1, EF(SI_EF_MAND), lSri);

/* 0x23 transit network selection. */
constexpr siMfTknRec tTnsNip = L4(4, 0, FW(0), VL(vTnsNip));
constexpr siMfTknRec tTnsTni = L4(3, 4, FW(0), VL(vTnsTni));
// The spare bit needs a token so that something ends the octet. Without it tRest would have no
// clean octet border to start from.
constexpr siMfTknRec tTnsSpare = B3(1, 7, FW(SI_TF_MAND | SI_TF_PARTS));
constexpr const siMfTknRec *lTns[] = {&tTnsNip, &tTnsTni, &tTnsSpare, &tRest, nullptr};
constexpr siMfElmtRec eTns = E(SI_EK_OPT, 0x23, 35, 2, 148, EF(0), lTns);

/* 0x24 event information. */
constexpr siMfTknRec tEvInd = L4(7, 0, FW(0), VL(vEvInd));
constexpr siMfTknRec tEvPres = B3(1, 7, FW(SI_TF_MAND | SI_TF_PARTS));
constexpr const siMfTknRec *lEvi[] = {&tEvInd, &tEvPres, nullptr};
constexpr siMfElmtRec eEvi = E(SI_EK_FIX, 0x24, 19, 1, 1, EF(SI_EF_MAND), lEvi);

/* 0x27 automatic congestion level. */
constexpr siMfTknRec tAcl = L4(8, 0, FW(SI_TF_MAND | SI_TF_PARTS), VL(vAcl));
constexpr const siMfTknRec *lAcl[] = {&tAcl, nullptr};
constexpr siMfElmtRec eAcl = E(SI_EK_OPT, 0x27, 4, 1, 1, EF(0), lAcl);

/* 0x29 optional backward call indicators. */
constexpr siMfTknRec tObciInb = B3(1, 0, FW(0));
constexpr siMfTknRec tObciDiv = L4(1, 1, FW(0), VL(vW1));
constexpr siMfTknRec tObciSeg = L4(1, 2, FW(0), VL(vW1));
constexpr siMfTknRec tObciMlpp = L4(1, 3, FW(0), VL(vW1));
constexpr siMfTknRec tObciSp1 = L4(2, 4, FW(0), VL(vW2));
constexpr siMfTknRec tObciSp2 = L4(2, 6, FW(SI_TF_PARTS), VL(vW2));
constexpr const siMfTknRec *lObci[] = {&tObciInb, &tObciDiv, &tObciSeg,
                                       &tObciMlpp, &tObciSp1, &tObciSp2, nullptr};
constexpr siMfElmtRec eObci = E(SI_EK_OPT, 0x29, 25, 1, 1, EF(0), lObci);

/* 0x2a user-to-user indicators. */
constexpr siMfTknRec tUuiType = B3(1, 0, FW(0), siMfCbUuiType);
// Depends on uuiType, which tUuiType saves just before, so the type must stay first. Where the
// variant's table entry is 2, a decoded 1 with type 0, or 3 with type 1, becomes 0. When encoding,
// a 1 with type 0 is refused.
constexpr siMfTknRec tUuiSrv1 = L4(2, 1, FW(0), VL(vW2), siMfCbUuiSrv);
constexpr siMfTknRec tUuiSrv2 = L4(2, 3, FW(0), VL(vW2), siMfCbUuiSrv);
constexpr siMfTknRec tUuiSrv3 = L4(2, 5, FW(0), VL(vW2), siMfCbUuiSrv);
constexpr siMfTknRec tUuiDisc = B3(1, 7, FW(SI_TF_MAND | SI_TF_PARTS));
constexpr const siMfTknRec *lUuInd[] = {&tUuiType, &tUuiSrv1, &tUuiSrv2,
                                        &tUuiSrv3, &tUuiDisc, nullptr};
constexpr siMfElmtRec eUuInd = E(SI_EK_OPT, 0x2a, 38, 1, 1, EF(0), lUuInd);

/* 0x2c generic notification indicator: one octet group. */
constexpr siMfTknRec tGni = L4(7, 0, FW(SI_TF_ENDGRP), VL(vGni));
constexpr const siMfTknRec *lGni[] = {&tGni, nullptr};
constexpr siMfElmtRec eGni = E(SI_EK_OPT, 0x2c, 44, 1, 3, EF(0), lGni);
// Identical to eGni. A second record reserves a second area, so that two notifications can be held
// side by side: in the IAM they lie at offsets 2356 and 2364. The generic digits do the same with
// eGd and eGd2.
constexpr siMfElmtRec eGni2 = E(SI_EK_OPT, 0x2c, 44, 1, 3, EF(0), lGni);

/* 0x2d call history information, 0x31 propagation delay counter. */
constexpr siMfTknRec tU16 = U5();
constexpr const siMfTknRec *lU16[] = {&tU16, nullptr};
constexpr siMfElmtRec eChi = E(SI_EK_OPT, 0x2d, 42, 2, 2, EF(0), lU16);
constexpr siMfElmtRec ePdc = E(SI_EK_OPT, 0x31, 53, 2, 2, EF(0), lU16);

/* 0x2e access delivery information. */
constexpr siMfTknRec tAdi = B3(1, 0, FW(SI_TF_MAND | SI_TF_PARTS));
constexpr const siMfTknRec *lAdi[] = {&tAdi, nullptr};
constexpr siMfElmtRec eAdi = E(SI_EK_OPT, 0x2e, 40, 1, 1, EF(0), lAdi);

/* 0x32 remote operations: protocol profile, then the components. */
constexpr siMfTknRec tRopProf = L4(5, 0, FW(SI_TF_ENDGRP), VL(vRop));
// The minimum of 3 octets leaves room for the profile octet and at least two more of components.
constexpr const siMfTknRec *lRop[] = {&tRopProf, &tRest, nullptr};
constexpr siMfElmtRec eRop = E(SI_EK_OPT, 0x32, 55, 3, 132, EF(0), lRop);

/* 0x34 user teleservice information. */
constexpr siMfTknRec tUtiPres = L4(2, 0, FW(SI_TF_MAND), VL(vW2));
constexpr siMfTknRec tUtiInterp = L4(3, 2, FW(0), VL(vW3));
// Moves to the last octet of the group, so that tUtiHlc starts at the next one even if extension
// octets follow the first.
constexpr siMfTknRec tUtiStd = L4(2, 5, FW(SI_TF_ENDGRP), VL(vW2), siMfCbUtiGrp);
// The value decides what follows when decoding. 0x5e and 0x5f go on to tUtiExt; 0x60-0x6f step
// over it and go on to tUtiExtAv; other values step over both and are stored with bit 8 set, so
// 0x01 becomes 0x81.
constexpr siMfTknRec tUtiHlc = L4(7, 0, FW(SI_TF_ENDGRP), VL(vUtiHlc), siMfCbUtiHlc);
// Its callback steps over tUtiExtAv, so at most one of the two extension tokens is filled by
// decoding.
constexpr siMfTknRec tUtiExt = L4(7, 0, FW(SI_TF_ENDGRP | SI_TF_EXT), VL(vUtiExt), siMfCbUtiExt);
constexpr siMfTknRec tUtiExtAv = L4(7, 0, FW(SI_TF_ENDGRP | SI_TF_EXT), VL(vUtiExt));
constexpr const siMfTknRec *lUti[] = {&tUtiPres, &tUtiInterp, &tUtiStd,
                                      &tUtiHlc,  &tUtiExt,    &tUtiExtAv, nullptr};
constexpr siMfElmtRec eUti = E(SI_EK_OPT, 0x34, 91, 2, 5, EF(0), lUti);

/* 0x36 call diversion information. */
constexpr siMfTknRec tCdiNso = L4(3, 0, FW(0), VL(vCdiNso));
// Bits 7-4; ending the octet here passes over the spare bit 8.
constexpr siMfTknRec tCdiReason = L4(4, 3, FW(SI_TF_PARTS), VL(vRedReason));
constexpr const siMfTknRec *lCdi[] = {&tCdiNso, &tCdiReason, nullptr};
constexpr siMfElmtRec eCdi = E(SI_EK_OPT, 0x36, 41, 1, 1, EF(0), lCdi);

/* 0x37 echo control information: four 2-bit fields. */
constexpr siMfTknRec tEci0 = L4(2, 0, FW(0), VL(vW2));
constexpr siMfTknRec tEci2 = L4(2, 2, FW(0), VL(vW2));
constexpr siMfTknRec tEci4 = L4(2, 4, FW(0), VL(vW2));
constexpr siMfTknRec tEci6 = L4(2, 6, FW(SI_TF_PARTS), VL(vW2));
constexpr const siMfTknRec *lEci[] = {&tEci0, &tEci2, &tEci4, &tEci6, nullptr};
constexpr siMfElmtRec eEci = E(SI_EK_OPT, 0x37, 43, 1, 1, EF(0), lEci);

/* 0x38 message compatibility information: two instruction octets. */
constexpr siMfTknRec tMciA = B3(1, 0, FW(0));
constexpr siMfTknRec tMciB = B3(1, 1, FW(0));
constexpr siMfTknRec tMciC = B3(1, 2, FW(0));
constexpr siMfTknRec tMciD = B3(1, 3, FW(0));
constexpr siMfTknRec tMciE = B3(1, 4, FW(0));
// Closes the first instruction octet as a group, so bit 8 tells whether the second follows. It is
// 2 bits wide and leaves that bit to the extension mechanism.
constexpr siMfTknRec tMciFG = B3(2, 5, FW(SI_TF_ENDGRP));
// From here on the tokens repeat the first six with SI_TF_EXT, for a second octet that may be
// missing. They need their own slots, so both instructions can be kept apart.
constexpr siMfTknRec tMciXA = B3(1, 0, FW(SI_TF_EXT));
constexpr siMfTknRec tMciXB = B3(1, 1, FW(SI_TF_EXT));
constexpr siMfTknRec tMciXC = B3(1, 2, FW(SI_TF_EXT));
constexpr siMfTknRec tMciXD = B3(1, 3, FW(SI_TF_EXT));
constexpr siMfTknRec tMciXE = B3(1, 4, FW(SI_TF_EXT));
constexpr siMfTknRec tMciXFG = B3(2, 5, FW(SI_TF_ENDGRP | SI_TF_EXT));
constexpr const siMfTknRec *lMci[] = {&tMciA,  &tMciB,  &tMciC,  &tMciD,  &tMciE,  &tMciFG,
                                      &tMciXA, &tMciXB, &tMciXC, &tMciXD, &tMciXE, &tMciXFG,
                                      nullptr};
constexpr siMfElmtRec eMci = E(SI_EK_OPT, 0x38, 48, 1, 5, EF(0), lMci);

/* 0x39 parameter compatibility information: ten instruction groups. */
constexpr siMfTknRec tPciName = B3(8, 0, FW(SI_TF_PARTS));
constexpr siMfTknRec tPciA = L4(1, 0, FW(0), VL(vW1));
constexpr siMfTknRec tPciB = L4(1, 1, FW(0), VL(vW1));
constexpr siMfTknRec tPciC = L4(1, 2, FW(0), VL(vW1));
constexpr siMfTknRec tPciD = L4(1, 3, FW(0), VL(vW1));
// When decoding, its callback steps over the slot of tPciPass, unless the variant has
// SI_VQ_PCIBOTH and reads the second instruction octet as well.
constexpr siMfTknRec tPciE = B3(1, 4, FW(SI_TF_ENDGRP), siMfCbPciExt);
// A decoded value is replaced by 1 unless the variant has SI_VQ_PCIKEEP, so users of the structure
// do not in general see the value sent.
constexpr siMfTknRec tPciPass = L4(2, 0, FW(SI_TF_ENDGRP | SI_TF_EXT), VL(vW2), siMfCbPciAct);
constexpr siMfTknRec tPciMore = S10(0, 132, FW(SI_TF_ENDGRP | SI_TF_EXT));
// One group is the name of a parameter and the instructions for it. It has seven slots of 4 octets
// and a string slot of 136, 164 in all.
#define PCI_GRP &tPciName, &tPciA, &tPciB, &tPciC, &tPciD, &tPciE, &tPciPass, &tPciMore
// The number of groups is fixed by this list. Ten of them take 1640 octets, plus 4 for the
// parameter, which makes this the largest area in the IAM: it runs from 2544 to 4188.
constexpr const siMfTknRec *lPci[] = {PCI_GRP, PCI_GRP, PCI_GRP, PCI_GRP, PCI_GRP,
                                      PCI_GRP, PCI_GRP, PCI_GRP, PCI_GRP, PCI_GRP, nullptr};
#undef PCI_GRP
constexpr siMfElmtRec ePci = E(SI_EK_OPT, 0x39, 52, 2, 132, EF(0), lPci);

/* 0x3a MLPP precedence. */
constexpr siMfTknRec tMlppLvl = L4(4, 0, FW(0), VL(vMlppLvl));
constexpr siMfTknRec tMlppLfb = L4(2, 5, FW(SI_TF_PARTS), VL(v02));
// Domain octets 01 02 03 are read low octet first as 0x030201, and siMfCbMlppDom turns that into
// 0x010203. It runs again when encoding, which restores the order on the wire.
constexpr siMfTknRec tMlppDom = I1(3, 0xffffff, siMfCbMlppDom);
constexpr const siMfTknRec *lMlpp[] = {&tMlppLvl, &tMlppLfb, &tNiHi,     &tNiLo,
                                       &tNiHi,    &tNiLo,    &tMlppDom, nullptr};
// One octet of level and indicator, two of digits and three of domain give the fixed length of 6.
constexpr siMfElmtRec eMlpp = E(SI_EK_OPT, 0x3a, 49, 6, 6, EF(0), lMlpp);

/* 0x3b MCID request, 0x3c MCID response indicators. */
constexpr siMfTknRec tMcid0 = L4(1, 0, FW(0), VL(vW1));
constexpr siMfTknRec tMcid1 = L4(1, 1, FW(SI_TF_PARTS), VL(vW1));
constexpr const siMfTknRec *lMcid[] = {&tMcid0, &tMcid1, nullptr};
constexpr siMfElmtRec eMcidReq = E(SI_EK_OPT, 0x3b, 46, 1, 1, EF(0), lMcid);
// Unlike the request, the response may be empty.
constexpr siMfElmtRec eMcidRsp = E(SI_EK_OPT, 0x3c, 47, 0, 1, EF(0), lMcid);

/* 0x3f location number: the calling party number's layout. */
constexpr const siMfTknRec *lLocNum[] = {&tNai,    &tOddEven, &tScreen, &tApri,
                                         &tNpiCg,  &tInn,     &tNumDig, nullptr};
// Has tInn where the calling party number has tNi, both being bit 8 of the second octet, and
// admits the wider nature of address list of tNai.
constexpr siMfElmtRec eLocNum = E(SI_EK_OPT, 0x3f, 104, 2, 132, EF(0), lLocNum);

/* 0x40 redirection number restriction. */
constexpr siMfTknRec tRnr = L4(2, 0, FW(SI_TF_MAND | SI_TF_PARTS), VL(vRnr));
constexpr const siMfTknRec *lRnr[] = {&tRnr, nullptr};
constexpr siMfElmtRec eRnr = E(SI_EK_OPT, 0x40, 54, 1, 1, EF(0), lRnr);

/* 0x43 call transfer reference. */
constexpr siMfTknRec tCtr = B3(8, 0, FW(SI_TF_MAND | SI_TF_PARTS));
constexpr const siMfTknRec *lCtr[] = {&tCtr, nullptr};
constexpr siMfElmtRec eCtr = E(SI_EK_OPT, 0x43, 87, 1, 1, EF(0), lCtr);

/* 0x44 loop prevention indicators. */
constexpr siMfTknRec tLpiType = B3(1, 0, FW(0));
constexpr siMfTknRec tLpiRsp = L4(2, 1, FW(SI_TF_PARTS), VL(v02));
constexpr const siMfTknRec *lLpi[] = {&tLpiType, &tLpiRsp, nullptr};
constexpr siMfElmtRec eLpi = E(SI_EK_OPT, 0x44, 89, 1, 1, EF(0), lLpi);

/* 0xc0 generic address: qualifier, then a number. */
constexpr siMfTknRec tGaNqi = L4(8, 0, FW(SI_TF_PARTS), VL(vGaNqi));
constexpr const siMfTknRec *lGa[] = {&tGaNqi, &tNai, &tOddEven, &tScreen, &tApri,
                                     &tNpiCg, &tNi,  &tCdDig,   nullptr};
constexpr const siMfTknRec *lGa2[] = {&tGaNqi, &tNai, &tOddEven, &tScreen, &tApri,
                                      &tNpiCg, &tNi,  &tGaDig,   nullptr};
// The two generic address records are not equal: this one refuses an empty address and repairs the
// filler nibble, while eGa2 allows an empty one, caps it at 8 octets and repairs nothing.
constexpr siMfElmtRec eGa = E(SI_EK_OPT, 0xc0, 45, 0, 12, EF(0), lGa);
constexpr siMfElmtRec eGa2 = E(SI_EK_OPT, 0xc0, 45, 0, 13, EF(0), lGa2);

/* 0xc1 generic digits. */
constexpr siMfTknRec tGdType = L4(5, 0, FW(0), VL(vGdType));
constexpr siMfTknRec tGdEnc = L4(3, 5, FW(SI_TF_PARTS), VL(vGdEnc));
constexpr const siMfTknRec *lGd[] = {&tGdType, &tGdEnc, &tRest, nullptr};
constexpr siMfElmtRec eGd = E(SI_EK_OPT, 0xc1, 74, 2, 148, EF(0), lGd);
constexpr siMfElmtRec eGd2 = E(SI_EK_OPT, 0xc1, 74, 2, 148, EF(0), lGd);

/* 0xef the embedded message of a pass-along message. */
constexpr siMfTknRec tPam = S10(1, 132, FW(SI_TF_REST | SI_TF_MAND));
constexpr const siMfTknRec *lPam[] = {&tPam, nullptr};
// Takes all that is left of the message as one string. It is of the fixed kind although its length
// varies, so no other parameter can follow it in lPamM.
constexpr siMfElmtRec ePam = E(SI_EK_FIX, 0xef, 2, 1, 148, EF(SI_EF_MAND), lPam);

/* 0xff national fixed octets. */
constexpr siMfTknRec tNatOct = B3R(8, 0, FW(SI_TF_MAND | SI_TF_PARTS), 1, 255);
constexpr const siMfTknRec *lNatOct[] = {&tNatOct, nullptr};
constexpr siMfElmtRec eNat1 = E(SI_EK_FIX, 0xff, 166, 1, 1, EF(SI_EF_MAND), lNatOct);
// Shares code 0xff with eNat1, so the index, 166 against 167, is what tells the two octets apart.
constexpr siMfElmtRec eNat2 = E(SI_EK_FIX, 0xff, 167, 1, 1, EF(SI_EF_MAND), lNatOct);

/* ---- parameter lists of the messages ---- */

constexpr const siMfElmtRec *lNone[] = {nullptr};
// For messages without known parameters that still have an optional part. lNone is for those with
// nothing at all; it is an empty list and not a null pointer because siMfCbMsgType takes a null
// list for the end of the message table.
constexpr const siMfElmtRec *lEndOnly[] = {&eEnd, nullptr};
constexpr const siMfElmtRec *lEndOnlyA[] = {&eEndA, nullptr};
constexpr const siMfElmtRec *lEndOnlyN[] = {&eEndN, nullptr};

// As in the other message lists, mandatory parameters come first, fixed before variable, then the
// optional ones and the end record. The order also sets the offsets in the structure, so a new
// parameter in the middle moves all that follow.
constexpr const siMfElmtRec *lAcm[] = {
    &eBciF, &eObci, &eCauseO, &eConNum, &eConNum2, &eCallRef, &eUuInd, &eUuiO,
    &eAccTr, &eGni, &eGni2, &eTmu, &eEci, &eAdi, &eRedirn12, &ePci, &eCdi, &eNsf,
    &eRop, &eSvcAct, &eRnr, &eEnd, nullptr};
constexpr const siMfElmtRec *lAnm[] = {
    &eBciO, &eObci, &eCallRef, &eUuInd, &eUuiO, &eConNum, &eConNum2, &eAccTr, &eAdi,
    &ePci, &eGni, &eGni2, &eChi, &eGa, &eGa2, &eTmu, &eNsf, &eRop, &eSvcAct,
    &eRedirn12, &eRnr, &eEci, &eEnd, nullptr};
constexpr const siMfElmtRec *lCm[] = {&eCmi, &eCallRef, &eUuiO, &eEnd, nullptr};
constexpr const siMfElmtRec *lCpg[] = {
    &eEvi, &eCauseO, &eCallRef, &eBciO, &eObci, &eAccTr, &eUuInd, &eUuiO, &eGni,
    &eGni2, &eTmu, &eAdi, &eRedirn12, &ePci, &eCdi, &eNsf, &eRop, &eSvcAct, &eRnr,
    &eEnd, nullptr};
constexpr const siMfElmtRec *lCfn[] = {&eCauseV, &eEnd, nullptr};
constexpr const siMfElmtRec *lCon[] = {
    &eBciF, &eObci, &eConNum, &eConNum2, &eCallRef, &eUuInd, &eUuiO, &eAccTr, &eGni,
    &eGni2, &eChi, &eGa, &eGa2, &eTmu, &eEci, &eAdi, &eRedirn12, &eNsf, &eRop,
    &eSvcAct, &eRnr, &ePci, &eEnd, nullptr};
// Holds no optional part, and therefore no end record either.
constexpr const siMfElmtRec *lCot[] = {&eCont, nullptr};
constexpr const siMfElmtRec *lFaa[] = {&eFacInd, &eUuInd, &eCallRef, &eConReq, &ePci, &eEndA,
                                       nullptr};
constexpr const siMfElmtRec *lFrj[] = {&eFacInd, &eCauseV, &eUuInd, &eCallRef, &eEndA, nullptr};
constexpr const siMfElmtRec *lFot[] = {&eCallRef, &eEnd, nullptr};
constexpr const siMfElmtRec *lInfM[] = {&eInf, &eCpcO, &eCgPty, &eCallRef, &eConReq,
                                        &eAccTr, &ePci, &eNsf, &eEnd, nullptr};
constexpr const siMfElmtRec *lInrM[] = {&eInr, &eCallRef, &ePci, &eNsf, &eEnd, nullptr};
// Order and sizes here are those of the body structure shared by all messages. Any change alters
// kIamOff and SI_MSGEVNT_SIZE, and possibly lConEvnt, which repeats most of these parameters.
constexpr const siMfElmtRec *lIam[] = {
    &eNci,   &eFci,   &eCpcF,  &eTmr,    &eCdPty, &eTns,    &eCallRef, &eCgPtyIam,
    &eOfci,  &eRedirg, &eRedInfo, &eCug, &eConReq, &eOcn,   &eUuiO,    &eAccTr,
    &eUsi,   &eUuInd, &ePdc,   &eUsiP,   &eNsf,   &eOpcIsc, &eGd,      &eGd2,
    &eGa,    &eGa2,   &eGni,   &eGni2,   &eUti,   &eRop,    &ePci,     &eSvcAct,
    &eMlpp,  &eTmrP,  &eLocNum, &eEnd,   nullptr};
constexpr const siMfElmtRec *lRel[] = {&eCauseV, &eRedInfo, &eRedirn, &eSpc,  &eAccTr,
                                       &eUuiO,   &eAcl,     &eAdi,    &ePci,  &eNsf,
                                       &eRnr,    &eUuInd,   &eEnd,    nullptr};
constexpr const siMfElmtRec *lRlc[] = {&eCauseO, &eEnd, nullptr};
constexpr const siMfElmtRec *lSusRes[] = {&eSri, &eCallRef, &eEnd, nullptr};
constexpr const siMfElmtRec *lSam[] = {&eSubsNum, &eEnd, nullptr};
constexpr const siMfElmtRec *lUsr[] = {&eUuiV, &eAccTr, &eCallRef, &eEnd, nullptr};
constexpr const siMfElmtRec *lCrm[] = {&eNci, nullptr};
constexpr const siMfElmtRec *lPamM[] = {&ePam, nullptr};
constexpr const siMfElmtRec *lCgsRs[] = {&eCgsmt, &eRs, nullptr};
constexpr const siMfElmtRec *lRngOnly[] = {&eRng, nullptr};
constexpr const siMfElmtRec *lCqr[] = {&eRng, &eCsi, nullptr};
constexpr const siMfElmtRec *lRsOnly[] = {&eRs, nullptr};
constexpr const siMfElmtRec *lFac[] = {&eMci, &ePci, &eRop, &eSvcAct, &eEndN, nullptr};
constexpr const siMfElmtRec *lIdr[] = {&eMcidReq, &eTmu, &eMci, &ePci, &eEndN, nullptr};
constexpr const siMfElmtRec *lIrs[] = {&eMcidRsp, &eMci, &ePci, &eCgPty,
                                       &eAccTr,   &eGa,  &eGa2, &eEndN, nullptr};
constexpr const siMfElmtRec *lNrm[] = {&eMci, &ePci, &eTmu, &eEci, &eEndN, nullptr};
constexpr const siMfElmtRec *lUp[] = {&ePci, &eEndN, nullptr};
constexpr const siMfElmtRec *lLpr[] = {&eLpi, &eCtr, &eMci, &ePci, &eEndN, nullptr};
constexpr const siMfElmtRec *lSgm[] = {&eAccTr, &eUuiO, &eMci, &eGd,  &eGd2,
                                       &eGni,   &eGni2, &eGa,  &eGa2, &eEndN, nullptr};
constexpr const siMfElmtRec *lSdn[] = {&eSubsNum, &eMci, &eEndN, nullptr};
constexpr const siMfElmtRec *lNat[] = {&eNat1, &eNat2, &eEndA, nullptr};

}  // namespace

/* The message table: index, type, variants, parameters. */
constexpr siMfMsgRec siMfMsgTbl[SI_MSG_CNT + 1] = {
    M(0x06, 0, MV("all"), lAcm),
    M(0x09, 1, MV("all"), lAnm),
    M(0x1d, 2, MV("0-4,7,9"), lCm),
    M(0x1c, 3, MV("0-4,7,9"), lCm),
    M(0x1e, 4, MV("0-4,7,9"), lCm),
    M(0x2c, 5, MV("all"), lCpg),
    M(0x2f, 6, MV("0,1,3,4,6,7,9,11-20,22"), lCfn),
    M(0x07, 7, MV("0-9,11-22"), lCon),
    M(0x05, 8, MV("0-9,11-17,20-22"), lCot),
    M(0x11, 9, MV("0-9,11-17,20-22"), lNone),
    M(0x20, 10, MV("0,1,4,6,7,12-18,20,22"), lFaa),
    M(0x21, 11, MV("0,1,4,6,7,12-18,20,22"), lFrj),
    M(0x1f, 12, MV("0,1,4,6,7,12-18,20,22"), lFaa),
    M(0x08, 13, MV("0-9,11-13,15-17,21,22"), lFot),
    M(0x04, 14, MV("0-4,6-9,11-18,20-22"), lInfM),
    M(0x03, 15, MV("0-4,6-9,11-18,20-22"), lInrM),
    M(0x01, 16, MV("all"), lIam),
    M(0x0c, 17, MV("all"), lRel),
    M(0x10, 18, MV("all"), lRlc),
    M(0x0e, 19, MV("all"), lSusRes),
    M(0x02, 20, MV("0-9,11-18,20-22"), lSam),
    M(0x0d, 21, MV("all"), lSusRes),
    M(0x2d, 22, MV("0-4,6,7,9,11-18,20,22"), lUsr),
    M(0xea, 23, MV("3,9,11"), lCrm),
    M(0xe9, 24, MV("3,9,11"), lNone),
    M(0x13, 25, MV("all"), lNone),
    M(0x15, 26, MV("all"), lNone),
    M(0x14, 27, MV("all"), lNone),
    M(0x16, 28, MV("all"), lNone),
    M(0x12, 29, MV("all"), lNone),
    M(0x30, 30, MV("0,1,4,6,7,12,13,16,17,19,22"), lNone),
    M(0x28, 31, MV("0-4,6,7,9,11-14,16,22"), lPamM),
    M(0x19, 32, MV("0-9,11-22"), lCgsRs),
    M(0x2e, 33, MV("0-4,6,7,11-13,16-19,22"), lNone),
    M(0x2a, 34, MV("0-4,6,7,9-13,15-17,22"), lRngOnly),
    M(0x2b, 35, MV("0-4,6,7,9-13,15-17,22"), lCqr),
    M(0x18, 36, MV("0-9,11-22"), lCgsRs),
    M(0x1a, 37, MV("0-9,11-22"), lCgsRs),
    M(0x24, 38, MV("0-3,6,9,11-13,16-18,22"), lNone),
    M(0x1b, 39, MV("0-9,11-22"), lCgsRs),
    M(0x17, 40, MV("all"), lRngOnly),
    M(0x29, 41, MV("all"), lRsOnly),
    M(0x33, 42, MV("0,1,6,9,11-14,16-18,20,22"), lFac),
    M(0x36, 43, MV("0,1,6,7,12-14,16-18,20,22"), lIdr),
    M(0x37, 44, MV("0,1,6,7,12-14,16-18,20,22"), lIrs),
    M(0x32, 45, MV("0,1,6,9,12-17,22"), lNrm),
    M(0x35, 46, MV("0,1,6,9,12-18,20,22"), lUp),
    M(0x34, 47, MV("0,1,6,9,12-18,20,22"), lUp),
    M(0x25, 48, MV("2,9"), lEndOnly),
    M(0x26, 49, MV("2,9"), lEndOnly),
    M(0xeb, 50, MV("2,3,9,11"), lEndOnly),
    M(0xec, 51, MV("2,3,9,11"), lNone),
    M(0xed, 52, MV("2,3,9,11"), lEndOnly),
    M(0x23, 53, MV("2,9"), lEndOnly),
    M(0x22, 54, MV("2,9"), lEndOnly),
    M(0xff, 55, MV("4"), lNone),
    M(0x31, 56, MV("4,8,14,20"), lEndOnlyA),
    M(0xfe, 57, MV("4"), lEndOnlyA),
    M(0xfd, 58, MV("0,1,4"), lNone),
    M(0xe0, 59, MV("0,1,4"), lNone),
    M(0x40, 60, MV("6,12,13,16-18,20,22"), lLpr),
    M(0xfd, 61, MV("7"), lEndOnlyA),
    M(0xfa, 62, MV("7"), lEndOnlyA),
    M(0xfb, 63, MV("7"), lEndOnlyA),
    M(0xfc, 64, MV("7"), lEndOnlyA),
    M(0x23, 65, MV("7"), lEndOnlyA),
    M(0x24, 66, MV("7"), lNone),
    M(0xff, 67, MV("7"), lNone),
    M(0x38, 68, MV("0,1,6,7,12-18,20,22"), lSgm),
    M(0xfc, 69, MV("8,22"), lNone),
    M(0xff, 70, MV("8,22"), lEndOnlyA),
    M(0xfe, 71, MV("10"), lEndOnlyA),
    M(0x41, 72, MV("12-14,16-20,22"), lEndOnlyN),
    M(0x42, 73, MV("12-14,16-20,22"), lEndOnlyN),
    M(0xfc, 74, MV("15"), lNone),
    M(0xfd, 75, MV("15"), lNone),
    M(0xfe, 76, MV("15"), lNone),
    M(0x43, 77, MV("16,18,22"), lSdn),
    M(0xe1, 78, MV("6,13,18,21,22"), lNat),
    M(0xe2, 79, MV("6,13,18,21,22"), lEndOnlyA),
    siMfMsgRec{0, 0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

/* ---- the event table's interface structures ---- */

constexpr const siMfElmtRec *lConEvnt[] = {
    &eNci,   &eFci,    &eCpcF,  &eTmr,    &eCdPty, &eTns,     &eCallRef, &eCgPtyIam,
    &eOfci,  &eRedirg, &eRedInfo, &eCug,  &eConReq, &eOcn,    &eUuiO,    &eAccTr,
    &eUsi,   &eUuInd,  &ePdc,   &eUsiP,   &eNsf,   &eOpcIsc,  &eGd,      &eGd2,
    &eGa,    &eGa2,    &eGni,   &eGni2,   &eUti,   &eRop,     &ePci,     &eSvcAct,
    &eMlpp,  &eTmrP,   &eLocNum, &eRedirn12, &eConNum, &eConNum2, &eAdi, &eCdi,
    &eRnr,   &eLpi,    &eObci,  &eMci,    &eTmu,   nullptr};
// These lists describe structures, not messages, so they have no end record and may hold
// parameters that never meet in one message. The backward call indicators stand here twice, once
// as mandatory and once as optional, each with an area of its own.
constexpr const siMfElmtRec *lCnStEvnt[] = {
    &eBciF, &eEvi,   &eObci,  &eCauseO,  &eConNum, &eConNum2, &eCallRef, &eUuInd,
    &eUuiO, &eAccTr, &eGni,   &eGni2,    &eTmu,    &eEci,     &eAdi,     &eRedirn12,
    &ePci,  &eCdi,   &eNsf,   &eRop,     &eSvcAct, &eRnr,     &eChi,     &eGa,
    &eGa2,  &eBciO,  &eOcn,   &eRedirg,  &eRedInfo, &eOfci,   &eCpcO,    &eMlpp,
    &eMcidReq, &eMcidRsp, nullptr};
// The release message's list without its end record: 2460 octets less the 8 of that record gives
// the 2452 checked below.
constexpr const siMfElmtRec *lRelEvnt[] = {&eCauseV, &eRedInfo, &eRedirn, &eSpc,
                                           &eAccTr,  &eUuiO,    &eAcl,    &eAdi,
                                           &ePci,    &eNsf,     &eRnr,    &eUuInd, nullptr};
constexpr const siMfElmtRec *lInfoEvnt[] = {&eUuiO, &eAccTr, &eCallRef, &eNsf, nullptr};
constexpr const siMfElmtRec *lSrEvnt[] = {&eSri, &eCallRef, nullptr};
constexpr const siMfElmtRec *lFacEvnt[] = {&eFacInd, &eUuInd, &eCallRef, &eConReq, &ePci,
                                           &eMci,    &eRop,   &eSvcAct,  &eCauseO, nullptr};
constexpr const siMfElmtRec *lStaEvnt[] = {&eCgsmt, &eRs, &eCsi, &eCauseO, &ePci, &eAdi,
                                           nullptr};

// The flag table is null because an event structure does not depend on the variant. Code that
// reads msgFlags by variant must not be given these records.
constexpr siMfMsgRec EV(U8 idx, const siMfElmtRec *const *l) {
  return siMfMsgRec{0, idx, nullptr, nullptr, nullptr, l};
}

}  // namespace

// The indices do not match the positions here, unlike in siMfMsgTbl: the first entry has 25 and
// the last filled one jumps from 35 to 38. The two closing entries have null lists, so a user must
// test elmtLst before walking it.
constexpr siMfMsgRec siMfEvntTbl[SI_EVNT_CNT] = {
    EV(25, lConEvnt),  EV(26, lConEvnt),  EV(27, lCnStEvnt), EV(28, lRelEvnt),
    EV(29, lRelEvnt),  EV(30, lInfoEvnt), EV(31, lSrEvnt),   EV(32, lSrEvnt),
    EV(33, lFacEvnt),  EV(34, lFacEvnt),  EV(35, lStaEvnt),  EV(38, lNone),
    siMfMsgRec{0, 0, nullptr, nullptr, nullptr, nullptr},
    siMfMsgRec{0, 0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

/* ---- the header: message type with a per-variant allowed list ---- */

/* Per variant: types in the list without a record in the variant (97),
 * and types of records in the variant left out of the list (100). */
struct HdrExc {
  // Texts in the form cdcSetHas reads. A type in add passes the header's list, but siMfCbMsgType
  // then finds no record in the variant and answers CDC_CAUSE_MSGTYPE.
  const char *add;
  // A type in drop is refused by the list even though its record exists in the variant.
  const char *drop;
};
// Row v belongs to variant v, so rows must stay in order. In variant 2, 0x1f is let through the
// list although record 12 is absent there, and 0x02 is refused although record 20 exists.
constexpr HdrExc hdrExc[NV] = {
    {"", "0xe0,0xfd"},                                    /* 0 */
    {"", "0xe0,0xfd"},                                    /* 1 */
    {"0x1f,0x20,0x21,0x2f", "0x02,0x07"},                 /* 2 */
    {"", "0x02,0x07,0x1c,0x1d,0x1e,0x2d"},                /* 3 */
    {"0x24", "0xe0"},                                     /* 4 */
    {"0xe0", ""},                                         /* 5 */
    {"0x1c,0x1d,0x1e", ""},                               /* 6 */
    {"", "0x36,0x37"},                                    /* 7 */
    {"0x2f", ""},                                         /* 8 */
    {"0x2e", "0x02,0x07,0x1c,0x1d,0x1e,0x22,0x23,0x25,0x26,0x28,0x32,0x34,0x35"}, /* 9 */
    {"", ""},                                             /* 10 */
    {"", "0x02,0x07,0x2d"},                               /* 11 */
    {"", ""},                                             /* 12 */
    {"", ""},                                             /* 13 */
    {"", ""},                                             /* 14 */
    {"", ""},                                             /* 15 */
    {"", "0x43"},                                         /* 16 */
    {"0x28", ""},                                         /* 17 */
    {"0x28,0x2a,0x2b,0x30", "0x43,0xe1,0xe2"},            /* 18 */
    {"", "0x41,0x42"},                                    /* 19 */
    {"", "0x02,0x42"},                                    /* 20 */
    {"", "0x08,0xe1,0xe2"},                               /* 21 */
    {"", "0x43,0xe1,0xe2"},                               /* 22 */
};

struct HdrVals {
  // 256 places per variant cover every value of the type octet, so a row cannot overflow.
  U32 v[NV][256];
  // U16 because a full row would be 256, one more than an octet holds.
  U16 n[NV];
};
constexpr HdrVals buildHdrVals() {
  HdrVals h{};
  for (int var = 0; var < NV; var++) {
    // Types are tried in rising order, which leaves each row sorted and without duplicates.
    for (U32 type = 0; type < 256; type++) {
      bool present = false;
      // The whole table is searched because a type can have several records for different
      // variants: 0x23 is record 53 in variants 2 and 9 and record 65 in variant 7. One usable
      // record is enough.
      for (int i = 0; i < SI_MSG_CNT; i++)
        if (siMfMsgTbl[i].msgType == type && (siMfMsgTbl[i].msgFlags[var] & SI_MF_ABSENT) == 0)
          present = true;
      // add is joined last, so it wins if a type stands in both texts.
      bool in = (present && !cdcSetHas(hdrExc[var].drop, type)) || cdcSetHas(hdrExc[var].add, type);
      if (in) h.v[var][h.n[var]++] = type;
    }
  }
  return h;
}
// A named constant, since the lists built next keep pointers into its rows.
constexpr HdrVals hdrVals = buildHdrVals();

typedef std::array<siMfValLst, NV> HdrLsts;
// The lists are made in three steps, values, then lists, then the table of pointers, because each
// step stores addresses in the one before, and only static objects have addresses that constant
// data may hold.
constexpr HdrLsts buildHdrLsts() {
  HdrLsts l{};
  for (int v = 0; v < NV; v++) l[v] = siMfValLst{hdrVals.n[v], {0, 0}, hdrVals.v[v]};
  return l;
}
constexpr HdrLsts hdrLsts = buildHdrLsts();
// Gives the form that token records expect, one list pointer per variant, as allVariants does for
// the common lists.
constexpr VarLists buildHdrTbl() {
  VarLists t{};
  for (int v = 0; v < NV; v++) t[v] = &hdrLsts[v];
  return t;
}
constexpr VarLists hdrTbl = buildHdrTbl();

/* No action tables: a type outside the list is refused with 100. */
constexpr siMfTknRec tMsgType = siMfTknRec{
    SI_TT_LIST, 8, 8, 0, 0xff, 0, 0xff, DFLT(0), 0, {0, 0, 0}, FW(SI_TF_MAND | SI_TF_PARTS), 0, {0, 0, 0},
    siMfCbMsgType, hdrTbl.data(), nullptr, nullptr};
constexpr const siMfTknRec *lHdr[] = {&tMsgType, nullptr};
// The header is decoded with the same kinds of record as a parameter. It has to come first, since
// siMfCbMsgType sets ctl->msgElmts, the list by which the rest of the message is read.
constexpr siMfElmtRec eHdr = E(SI_EK_FIX, SI_PC_HDR, 0, 1, 1, EF(SI_EF_MAND), lHdr);

// Of the list type but with no list, default, callback or action tables, so the record itself
// names no set of allowed values, just a width of 7 bits.
constexpr siMfTknRec tCauseValFix = siMfTknRec{
    SI_TT_LIST, 7, 7, 0, 0x7f, 0, 0x7f, nullptr, 0, {0, 0, 0}, FW(0), 0, {0, 0, 0},
    nullptr, nullptr, nullptr, nullptr};
constexpr siMfTknRec tCauseDgnFix = S10(0, 3, FW(SI_TF_REST));
constexpr const siMfTknRec *lCauseFix[] = {&tCauseValFix, &tCauseDgnFix, nullptr};

/* ---- compile-time checks of the layout contract ---- */

constexpr U32 countPresent(int v) {
  // Counts records, not types, so a type with two records in one variant would count twice.
  U32 n = 0;
  for (int i = 0; i < SI_MSG_CNT; i++)
    if ((siMfMsgTbl[i].msgFlags[v] & SI_MF_ABSENT) == 0) n++;
  return n;
}
// Written down by hand as a second source for the variant texts in the message table. A message
// added to a variant, or a slip in a range such as "0-9" for "0-8", stops the build until the
// count here is changed too.
constexpr U32 kPerVariant[NV] = {49, 49, 42, 41, 44, 24, 47, 49, 29, 48, 18, 39,
                                 47, 49, 41, 40, 48, 46, 42, 25, 40, 28, 52};
constexpr bool perVariantOk() {
  for (int v = 0; v < NV; v++)
    if (countPresent(v) != kPerVariant[v]) return false;
  return true;
}
static_assert(perVariantOk(), "messages per variant");

constexpr bool tableShapeOk() {
  for (int i = 0; i < SI_MSG_CNT; i++) {
    const siMfMsgRec &m = siMfMsgTbl[i];
    // Equality of index and position lets either be used to find a record. A null list in the
    // middle would end the search in siMfCbMsgType early and hide all later records.
    if (m.msgIdx != i || m.elmtLst == nullptr) return false; // msgFlags: read below
    // Also proves that each record has a flag table: reading through a null pointer is not a
    // constant expression, so a missing table stops the compilation.
    for (int v = 0; v < NV; v++)
      if ((m.msgFlags[v] & ~(U32)SI_MF_ABSENT) != 0) return false;
  }
  // The record after the last message must be all zeros, because siMfCbMsgType has no other bound
  // for its search than a null list.
  const siMfMsgRec &z = siMfMsgTbl[SI_MSG_CNT];
  return z.msgType == 0 && z.msgIdx == 0 && z.msgFlags == nullptr && z.elmtLst == nullptr;
}
static_assert(tableShapeOk(), "records carry their own index, the table ends with zeros");

/* Every end record is used and not 0x4 wherever its message exists, and
 * never mandatory. Every mandatory kind is 0x8 in every variant. */
constexpr bool elmtFlagsOk() {
  for (int i = 0; i < SI_MSG_CNT; i++) {
    const siMfMsgRec &m = siMfMsgTbl[i];
    for (const siMfElmtRec *const *p = m.elmtLst; *p != nullptr; p++) {
      const siMfElmtRec *e = *p;
      for (int v = 0; v < NV; v++) {
        // Needed for the end record alone. A mandatory parameter is checked in all variants, even
        // those without the message.
        bool exists = (m.msgFlags[v] & SI_MF_ABSENT) == 0;
        U32 f = e->elmtFlags[v];
        if (e->elmtCode == 0) {
          if ((f & SI_EF_MAND) != 0) return false;
          // An end record may be unused in a variant the message lacks, which is what lets eEndN
          // and eEndA serve many messages.
          if (exists && (f & SI_EF_UNUSED) != 0) return false;
        } else if (e->elmtKind != SI_EK_OPT && (f & SI_EF_MAND) == 0) {
          return false;
        }
      }
    }
  }
  return true;
}
static_assert(elmtFlagsOk(), "end records and mandatory parameters");

/* Every area is the sum of its slots. A missing flag word is not tested
 * here: the sanitizer builds cannot compare the shared words' addresses
 * with null at compile time, and the decoder answers 4 for one anyway. */
constexpr bool recordsOk(const siMfElmtRec *const *l) {
  for (; *l != nullptr; l++) {
    // Records made with E satisfy this by construction; the test guards those whose size might be
    // written by hand.
    if ((*l)->evntSize != tknsSize((*l)->tknLst)) return false;
    // A slot of size 0 would place two tokens at the same address in the structure, and is what an
    // unusable type or length would lead to.
    for (const siMfTknRec *const *t = (*l)->tknLst; *t != nullptr; t++)
      if (slotSize(*t) == 0) return false;
  }
  return true;
}
constexpr bool allRecordsOk() {
  for (int i = 0; i < SI_MSG_CNT; i++)
    if (!recordsOk(siMfMsgTbl[i].elmtLst)) return false;
  return true;
}
static_assert(allRecordsOk(), "areas");

// Takes the position in the message table, not the message type: the IAM is 16 here, though its
// type is 0x01.
constexpr U32 msgSize(int i) { return lstSize(siMfMsgTbl[i].elmtLst); }
static_assert(msgSize(16) == SI_MSGEVNT_SIZE, "IAM layout is the body structure");
static_assert(msgSize(0) == 3172, "ACM layout");
static_assert(msgSize(17) == 2460, "REL layout");
// One body structure is used for every message, so a longer layout would write past its end. A
// parameter added to any list is caught here, not just one added to the IAM.
constexpr bool iamLargest() {
  for (int i = 0; i < SI_MSG_CNT; i++)
    if (msgSize(i) > SI_MSGEVNT_SIZE) return false;
  return true;
}
static_assert(iamLargest(), "no message outgrows the body structure");

/* IAM area offsets, in list order. */
constexpr U32 kIamOff[] = {0,    16,   52,   60,   68,   224,  376,  392,  556,  572,
                           732,  752,  776,  800,  960,  1100, 1240, 1392, 1416, 1424,
                           1576, 1716, 1724, 1872, 2020, 2188, 2356, 2364, 2372, 2400,
                           2544, 4188, 4328, 4364, 4372, 4536};
constexpr bool iamOffOk() {
  // The count is compared first, so that the loop cannot read past kIamOff when a parameter is
  // added without its offset.
  if (lstCount(lIam) != sizeof(kIamOff) / sizeof(kIamOff[0])) return false;
  // The total size alone would not show two parameters that changed places. The last offset, 4536,
  // plus the 8 octets of the end record gives the full size.
  for (U32 k = 0; k < lstCount(lIam); k++)
    if (elmtOff(lIam, k) != kIamOff[k]) return false;
  return true;
}
static_assert(iamOffOk(), "IAM offsets");

/* Event table structures: element counts and sizes. */
static_assert(lstCount(lConEvnt) == 45 && lstSize(lConEvnt) == 5136, "siConEvnt");
// The names in these messages are those of the structures the sizes must agree with; an unequal
// size means that record list and structure have parted.
static_assert(lstCount(lCnStEvnt) == 34 && lstSize(lCnStEvnt) == 3992, "siCnStEvnt");
static_assert(lstCount(lRelEvnt) == 12 && lstSize(lRelEvnt) == 2452, "siRelEvnt");
static_assert(lstCount(lInfoEvnt) == 4 && lstSize(lInfoEvnt) == 436, "siInfoEvnt");
// 8 octets for the suspend/resume indicators and 16 for the call reference.
static_assert(lstCount(lSrEvnt) == 2 && lstSize(lSrEvnt) == 24, "siSuspEvnt");
static_assert(lstCount(lFacEvnt) == 9 && lstSize(lFacEvnt) == 2208, "siFacEvnt");
static_assert(lstCount(lStaEvnt) == 6 && lstSize(lStaEvnt) == 2100, "siStaEvnt");

// Has the same contents as siMfHdrElmts below, but is constexpr from the start, so the size check
// can read it.
constexpr const siMfElmtRec *lHdrList[] = {&eHdr, nullptr};
static_assert(lstSize(lHdrList) == SI_PDUHDR_SIZE, "header structure");

}  // namespace

const siMfElmtRec *const siMfHdrElmts[2] = {&eHdr, nullptr};

// Stands alone: no message or event list holds it, and code 0x08 in those lists is the optional
// forward call indicators. It is not built with E but still takes its size from tknsSize, so the
// token list can be changed without touching a number.
const siMfElmtRec siMfCauseElmt = {SI_EK_OPT, 0, 0x08, 12, 2, 7, 0, elmtFlags<0, 0>.data(),
                                   lCauseFix, tknsSize(lCauseFix)};

// Gives si_cb.cpp access to a token that is private to this file. The token names siMfCbUsiL2 as
// its callback and the callback needs the token's value list, so one of the two has to go through
// a pointer.
const siMfTknRec *const siMfUsiL2Tkn = &tUsiL2;

// Answers 0 for a null token; slotSize itself would read through the pointer.
U32 siMfSlotSize(const siMfTknRec *tkn) { return tkn != NULL ? slotSize(tkn) : 0; }
U32 siMfTknsSize(const siMfTknRec *const *tknLst) { return tknsSize(tknLst); }
U32 siMfLstSize(const siMfElmtRec *const *elmtLst) { return lstSize(elmtLst); }
// Same rules as elmtOff: n past the end gives the size of the whole list, and the list may be null
// only when n is 0.
U32 siMfElmtOff(const siMfElmtRec *const *elmtLst, U32 n) { return elmtOff(elmtLst, n); }
