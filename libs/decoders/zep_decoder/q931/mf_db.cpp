/* Q.931 message database.
 *
 * What is fixed by contract (identifiers, kinds, element indexes, length
 * bounds, area sizes, the layouts the front end reads) is pinned by the
 * static_asserts at the end. The rest follows the recommendation: each
 * element's tokens follow its octet groups, extension bits and field
 * widths; a field's mask is (1 << width) - 1; a value list admits every
 * value of its field unless narrowed below (cause values: the Q.850 set);
 * a token has a default only where one is stated; the messages whose
 * layout is not pinned carry the elements the recommendation gives them,
 * fitted to their element counts and sizes.
 *
 * Variant sets are written as text ("0-6,8,14") and turned into 22-entry
 * flag words at compile time. An element entry names its base record, the
 * variants it is not used in (E) or only used in (O), and the variants it is
 * mandatory in; equal entries share one record. */
#include "q931/mf_db.h"

#include "codec/cdc_db.h"

#include <array>

namespace {

// One bit per variant, bits 0 to 21, so 0x3FFFFF. The macro O complements its set against this
// mask, which keeps stray bits above the last variant out of the flag loops. The shift holds while
// there are fewer than 32 variants.
constexpr U32 ALLV = (1u << MF_NUM_VARIANTS) - 1;

/* "0-6,8,14,18-19" -> bit mask of variants; "" -> 0 (codec/cdc_vset.h). */
constexpr U32 vs(const char *s) { return cdcVarSet(s, MF_NUM_VARIANTS); }
// Bits 0-6 give 0x7F, 8 gives 0x100, 14 gives 0x4000 and 18-19 give 0xC0000, together 0xC417F. An
// inclusive upper end and the empty set are checked here because every set below leans on them.
static_assert(vs("0-6,8,14,18-19") == 0xC417F && vs("") == 0 && vs("21") == (1u << 21) &&
                  vs("0-21") == ALLV,
              "variant sets");

using VF = std::array<U32, MF_NUM_VARIANTS>;

// Builds one flag word per variant from a common base. With notIn = vs("2") and mand = vs("3-4"),
// word 2 gains MF_EF_NOTUSED, words 3 and 4 gain MF_EF_MAND and the others stay at base. A variant
// named in both sets would get both bits; mfElmtAdmit and the copy test the not-used bit first.
constexpr VF perVar(U32 base, U32 notIn, U32 mand) {
  VF f{};
  for (int v = 0; v < MF_NUM_VARIANTS; ++v)
    f[v] = base | ((notIn >> v) & 1 ? MF_EF_NOTUSED : 0) | ((mand >> v) & 1 ? MF_EF_MAND : 0);
  return f;
}
/* Message flags from the row's columns: not in, then the three contexts. */
constexpr VF msgFl(const char *notIn, const char *c10, const char *c20, const char *c40) {
  // Words start at 0, so a variant named in none of the four sets keeps 0. flagsFollowPd further
  // down relies on that for the variants without a discriminator.
  VF f{};
  for (int v = 0; v < MF_NUM_VARIANTS; ++v)
    f[v] = ((vs(notIn) >> v) & 1 ? MF_MF_NONE : 0) | ((vs(c10) >> v) & 1 ? MF_MF_CTX10 : 0) |
           ((vs(c20) >> v) & 1 ? MF_MF_CTX20 : 0) | ((vs(c40) >> v) & 1 ? MF_MF_CTX40 : 0);
  return f;
}

/* The token flag words the records use (codec/cdc_db.h). */
constexpr U32 mfWords[] = {
    0,
    MF_TF_EOCT,
    MF_TF_EGRP,
    MF_TF_PUSH,
    MF_TF_EXT,
    MF_TF_EOCT | MF_TF_EXT,
    MF_TF_EGRP | MF_TF_EXT,
    MF_TF_EOCT | MF_TF_COND,
    MF_TF_REST,
    MF_TF_EOCT | MF_TF_LEN,
    MF_TF_PLEN,
    MF_TF_EOCT | MF_TF_PLEN,
    MF_TF_100,
    MF_TF_EOCT | MF_TF_100,
    MF_TF_EGRP | MF_TF_100,
    MF_TF_PUSH | MF_TF_100,
    MF_TF_EOCT | MF_TF_PUSH | MF_TF_100,
    MF_TF_REST | MF_TF_100,
    MF_TF_REST | MF_TF_EXTSTR,
    MF_TF_EOCT | MF_TF_MSGTYPE,
    MF_TF_CBFIRST,
    MF_TF_100 | MF_TF_CBFIRST,
    MF_TF_EGRP | MF_TF_SKIP,
    MF_TF_EXT | MF_TF_SKIP,
    MF_TF_EGRP | MF_TF_EXT | MF_TF_SKIP,
    MF_TF_EGRP | MF_TF_SEL | MF_TF_SKIP,
    MF_TF_EXT | MF_TF_NOT8 | MF_TF_SKIP,
    MF_TF_EGRP | MF_TF_EXT | MF_TF_NOT8 | MF_TF_SKIP,
    MF_TF_EXT | MF_TF_NOT1 | MF_TF_SKIP,
    MF_TF_EGRP | MF_TF_EXT | MF_TF_NOT1 | MF_TF_SKIP,
    MF_TF_EGRP | MF_TF_COND | MF_TF_CB7,
    MF_TF_REST | MF_TF_EXTSTR | MF_TF_CB7,
    MF_TF_EGRP | MF_TF_100 | MF_TF_200000,
};
// A token record points at its flag word instead of holding it, so a combination passed to FW has
// to stand in mfWords. Add the combination there before using it in a token.
#define FW(x) cdcWordIn(mfWords, (x))

/* Value lists: every value of a field of width B. */
template <int B> struct AV {
  // The array is the identity: for B = 2 it is {0, 1, 2, 3}. It needs static storage because lst
  // keeps a pointer to it.
  static constexpr std::array<U32, (1u << B)> vals = [] {
    std::array<U32, (1u << B)> a{};
    for (U32 i = 0; i < (1u << B); ++i) a[i] = i;
    return a;
  }();
  // The count is cast to U16; the widest field used here has 8 bits, so the largest count is 256.
  static constexpr mfValLst lst = {(U16)(1u << B), {0, 0}, vals.data()};
  // Value tables hold one list pointer per variant. An unrestricted field therefore still needs a
  // full table, here with the same list in each entry.
  static constexpr std::array<const mfValLst *, MF_NUM_VARIANTS> tbl = [] {
    std::array<const mfValLst *, MF_NUM_VARIANTS> t{};
    for (auto &p : t) p = &lst;
    return t;
  }();
};
// Turns a run-time width into one of the template's tables; width 3 gives the list 0 to 7.
// Anything outside 1 to 7 falls through to the 256-value list, so a field wider than 8 bits must
// not be given MF_TT_ENUM without a list of its own.
constexpr const mfValLst *const *allVals(int width) {
  return width == 1   ? AV<1>::tbl.data()
         : width == 2 ? AV<2>::tbl.data()
         : width == 3 ? AV<3>::tbl.data()
         : width == 4 ? AV<4>::tbl.data()
         : width == 5 ? AV<5>::tbl.data()
         : width == 6 ? AV<6>::tbl.data()
         : width == 7 ? AV<7>::tbl.data()
                      : AV<8>::tbl.data();
}

using VT = std::array<const mfValLst *, MF_NUM_VARIANTS>;
/* A per-variant value table: list l in the variants of set, none elsewhere. */
constexpr VT vtIn(U32 set, const mfValLst *l, VT t = VT{}) {
  // Entries outside the set keep what t held, which lets calls be nested to build a mixed table.
  // The innermost call runs first, so on an overlap the outer call would win.
  for (int v = 0; v < MF_NUM_VARIANTS; ++v)
    if ((set >> v) & 1) t[v] = l;
  return t;
}

// The width of 32 is split off because shifting a 32-bit value by its full width is undefined in
// C++. mask(7) is 0x7F.
constexpr U32 mask(int width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

/* Bit field of type 3 (range checked) or 4 (value list). */
constexpr mfTknRec bits(U8 type, U8 width, U8 shift, const U32 *fw, mfTknFn fn = nullptr,
                        const mfValLst *const *vt = nullptr, const void *dflt = nullptr,
                        U8 presIdx = 0) {
  // The width fills both length bounds, and the admitted range is the whole field: b4(5, 0, ...)
  // gets mask 0x1F, range 0 to 31 and the 32-value list. The list default applies to MF_TT_ENUM
  // alone; a type 3 field without a list keeps a null table and relies on its range.
  return mfTknRec{type,  width, width, mask(width), 0,  mask(width), dflt,
                  shift, fw,    presIdx, fn, type == MF_TT_ENUM && vt == nullptr ? allVals(width) : vt};
}
// Range-checked field without a value list; used for lengths, counters and raw octets where each
// pattern has a meaning.
constexpr mfTknRec b3(U8 width, U8 shift, const U32 *fw, mfTknFn fn = nullptr) {
  return bits(MF_TT_BITS, width, shift, fw, fn);
}
// Value-list field that admits each value of its width. To narrow one, call bits with a
// per-variant table, as the cause value does.
constexpr mfTknRec b4(U8 width, U8 shift, const U32 *fw, mfTknFn fn = nullptr) {
  return bits(MF_TT_ENUM, width, shift, fw, fn);
}
constexpr mfTknRec str(U8 type, U16 lo, U16 hi, const U32 *fw, mfTknFn fn = nullptr,
                       U8 presIdx = 0) {
  // lo and hi bound the string's length in octets. Mask, range and shift stay 0 because no bit
  // field is cut out of an octet.
  return mfTknRec{type, lo, hi, 0, 0, 0, nullptr, 0, fw, presIdx, fn, nullptr};
}
/* Transit-delay value over 3 octets. */
constexpr mfTknRec delay(const U32 *fw) {
  // Q.931 spreads a transit delay over the three octets as 2 + 7 + 7 bits, which makes 16 and
  // explains the upper limit of 0xFFFF. The octet count is fixed, so both length bounds are 3.
  return mfTknRec{MF_TT_DELAY, 3, 3, 0, 0, 0xFFFF, nullptr, 0, fw, 0, nullptr, nullptr};
}

/* ---- defaults and narrowed value lists ---------------------------------- */

constexpr U32 PD_A08 = vs("0-6,8,14,18-19"); /* table A: discriminator 0x08 */
// The three PD_B sets share no variant, and together they name the same variants as PD_A08. A
// variant moved between them changes the discriminator of the table B records, and mfPdTblB has to
// follow.
constexpr U32 PD_B08 = vs("0,1,5,8,14,19");
constexpr U32 PD_B03 = vs("2-4,6");
constexpr U32 PD_B43 = vs("18");

// The sets are tried in the order 0x08, 0x03, 0x43, and a variant in none of them gets 0x00.
// Variant 18 in table B is in neither of the first two sets and ends at 0x43; in table A it is in
// the first and gets 0x08.
constexpr std::array<U8, MF_NUM_VARIANTS> pdTbl(U32 s08, U32 s03, U32 s43) {
  std::array<U8, MF_NUM_VARIANTS> t{};
  for (int v = 0; v < MF_NUM_VARIANTS; ++v)
    t[v] = (s08 >> v) & 1 ? 0x08 : (s03 >> v) & 1 ? 0x03 : (s43 >> v) & 1 ? 0x43 : 0x00;
  return t;
}
// pdA and pdB exist to be compared with the literal tables mfPdTblA and mfPdTblB in the
// static_assert below, so each table is stated twice and a slip in one stops the build.
constexpr auto pdA = pdTbl(PD_A08, 0, 0);
constexpr auto pdB = pdTbl(PD_B08, PD_B03, PD_B43);

// Token defaults are per-variant arrays of U32, reached through a plain pointer in the token
// record. This builds one with two values: in for the variants of the set, out for the rest.
constexpr std::array<U32, MF_NUM_VARIANTS> u32In(U32 set, U32 in, U32 out) {
  std::array<U32, MF_NUM_VARIANTS> t{};
  for (int v = 0; v < MF_NUM_VARIANTS; ++v) t[v] = (set >> v) & 1 ? in : out;
  return t;
}
// Where a variant has a discriminator in table A, an encoded header defaults to 0x08; elsewhere
// the default is 0, the same as the table entry.
constexpr auto dfltPd = u32In(PD_A08, 0x08, 0);
constexpr auto dfltLoc = u32In(vs("7"), 7, 0);
// Both arms give 3, so the set does not matter; the array form is needed because defaults are held
// per variant.
constexpr auto dfltChType = u32In(ALLV, 3, 3);

constexpr U32 pdV08[] = {0x08};
constexpr U32 pdV3[] = {0x03, 0x08, 0x43};
constexpr U32 pdV18[] = {0x08, 0x43};
constexpr mfValLst pdL08 = {1, {0, 0}, pdV08};
// The counts in these lists are written by hand and have to match their arrays: three values here,
// two in pdL18.
constexpr mfValLst pdL3 = {3, {0, 0}, pdV3};
constexpr mfValLst pdL18 = {2, {0, 0}, pdV18};
// Variants 0, 1, 8, 14 and 19 accept 0x08 alone, 2 to 6 accept the three values, and 18 accepts
// 0x08 or 0x43. The remaining variants have a null entry, hence no list. The three sets do not
// overlap, so the nesting order has no effect.
constexpr VT pdVals = vtIn(vs("0,1,8,14,19"), &pdL08, vtIn(vs("2-6"), &pdL3, vtIn(vs("18"), &pdL18)));

/* The message table's types (0x0F and 0x07 twice), 0x7B once more, and the
 * three types that have no record. */
constexpr U32 mtV[] = {0x01, 0x02, 0x07, 0x0F, 0x03, 0x05, 0x0D, 0x26, 0x2E, 0x22, 0x25,
                       0x2D, 0x21, 0x20, 0x45, 0x4D, 0x5A, 0x79, 0x7B, 0x6D, 0x6E, 0x7D,
                       0x75, 0x62, 0x6A, 0x72, 0x60, 0x0F, 0x07, 0x46, 0x4E, 0xF7, 0x24,
                       0x28, 0x30, 0x31, 0x33, 0x37, 0x64, 0x7B, 0x00, 0x65, 0x77};
// Ties the literal 43 in mtL to the array, so a message type added above without raising the count
// fails to compile.
static_assert(sizeof(mtV) / sizeof(mtV[0]) == 43, "message-type list has 43 entries");
constexpr mfValLst mtL = {43, {0, 0}, mtV};
constexpr VT mtVals = vtIn(PD_A08, &mtL);

/* Q.850 cause values. */
constexpr U32 causeV[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  16, 17, 18, 19, 20,  21,  22,
                          23, 25, 26, 27, 28, 29, 30, 31, 34, 38, 39, 40, 41, 42,  43,  44,
                          46, 47, 49, 50, 53, 55, 57, 58, 62, 63, 65, 66, 69, 70,  79,  81,
                          82, 83, 84, 85, 86, 87, 88, 90, 91, 95, 96, 97, 98, 99,  100, 101,
                          102, 103, 110, 111, 127};
// The count comes from the array itself, so a cause value can be added or removed without touching
// this line.
constexpr mfValLst causeL = {(U16)(sizeof(causeV) / sizeof(causeV[0])), {0, 0}, causeV};
constexpr VT causeVals = vtIn(ALLV, &causeL);

/* ---- tokens --------------------------------------------------------------- */

/* Header. */
constexpr mfTknRec tHdrPd = bits(MF_TT_ENUM, 8, 0, FW(MF_TF_EOCT), mfPdStore, pdVals.data(), dfltPd.data());
// Written out in full because b3 would admit 0 to 255, while the call reference may have at most
// two octets. A decoded length of 0 goes through mfCallRefLen, which in two variants looks ahead
// at the message type and may answer MF_CB_CRLEN.
constexpr mfTknRec tHdrCrLen = {MF_TT_BITS, 8, 8, 0xFF, 0, 2, nullptr, 0, FW(MF_TF_EOCT | MF_TF_LEN), 0, mfCallRefLen, nullptr};
constexpr mfTknRec tHdrCrVal = str(MF_TT_STR, 0, 2, FW(MF_TF_EOCT | MF_TF_PLEN));
// Has to stand directly in front of tHdrType. On decoding, a non-zero octet here is already the
// message type, so the callback steps the cursor back one octet and the next token reads it again.
// On encoding, a non-zero value makes this token write nothing.
constexpr mfTknRec tHdrEsc = b3(8, 0, FW(MF_TF_EOCT), mfMsgEscape);
// mfMsgAdmit reads ctl->msgRec, so the record for this type has to be looked up before the
// callback runs. With checks on, a null record or a variant flagged MF_MF_NONE answers
// CDC_CAUSE_MSGTYPE, and a message outside the call context answers CDC_CAUSE_INVMSG.
constexpr mfTknRec tHdrType = bits(MF_TT_ENUM, 8, 0, FW(MF_TF_EOCT | MF_TF_MSGTYPE), mfMsgAdmit, mtVals.data());
// The order is both the order on the wire and the order of the slots in mfPduHdr, whose size is
// checked below. The null pointer ends the list for the walks that have no count.
constexpr const mfTknRec *tlHdr[] = {&tHdrPd, &tHdrCrLen, &tHdrCrVal, &tHdrEsc, &tHdrType, nullptr};

/* Cause. */
constexpr mfTknRec tCsLoc = bits(MF_TT_ENUM, 4, 0, FW(0), nullptr, nullptr, dfltLoc.data());
// Shares octet 3 with the location: 0x82 gives location 2 from bits 0-3 and coding 0 from bits
// 5-6. The top bit is the extension bit and belongs to no field.
constexpr mfTknRec tCsCode = b4(2, 5, FW(MF_TF_EGRP | MF_TF_100));
constexpr mfTknRec tCsRec = b4(7, 0, FW(MF_TF_EOCT | MF_TF_EXT), mfSkipGrp);
// Narrowed to the Q.850 set: 0x90 without its top bit is 16 and is listed, while 32 is not.
// mfSkipGrp then steps over further octets of the group, so the diagnostics start at the right
// place.
constexpr mfTknRec tCsVal = bits(MF_TT_ENUM, 7, 0, FW(MF_TF_EOCT), mfSkipGrp, causeVals.data());
// The lower bound of 0 lets a cause without diagnostics through.
constexpr mfTknRec tCsDgn = str(MF_TT_STR, 0, 28, FW(MF_TF_REST));
// Shared by bCause and bCause7. One cause area takes 156 octets, so a token added here moves what
// follows a cause in nearly every structure and breaks the SHAPE lines.
constexpr const mfTknRec *tlCause[] = {&tCsLoc, &tCsCode, &tCsRec, &tCsVal, &tCsDgn, nullptr};
/* The error entries' cause record. */
constexpr mfTknRec tCdVal = bits(MF_TT_ENUM, 7, 0, FW(MF_TF_EOCT), nullptr, causeVals.data());
constexpr mfTknRec tCdDgn = str(MF_TT_STR, 0, 3, FW(MF_TF_REST));
// The slots lie over mfCauseDgn, where setEnt writes causeVal and dgnVal directly. The order here
// must follow that structure; the size check below would not notice two slots of equal size
// changing places.
constexpr const mfTknRec *tlCauseDgn[] = {&tCdVal, &tCdDgn, nullptr};

/* Channel identification. */
constexpr mfTknRec tChSel = b4(2, 0, FW(MF_TF_100));
// The five fields of octet 3 leave bit 4 unread. Octet 0xA9 gives selection 1, D-channel 0,
// preference 1, interface type 1 and interface present 0.
constexpr mfTknRec tChDch = b4(1, 2, FW(MF_TF_100));
constexpr mfTknRec tChPref = b4(1, 3, FW(MF_TF_100));
constexpr mfTknRec tChIfType = b4(1, 5, FW(MF_TF_PUSH | MF_TF_100));
// In Q.931 this bit says whether interface identifier octets follow, so tChIfId depends on it and
// has to come later in the list. The callback accepts either value.
constexpr mfTknRec tChIfPres = b4(1, 6, FW(MF_TF_EOCT | MF_TF_PUSH | MF_TF_100), mfIfIdPres);
// mfIfIdCount reads the next octet's top bit on decoding and puts 1 or 2 into the value. On
// encoding it builds the octets itself: 5 becomes 0x85, and 200 becomes 0x01C8. Its own limit on
// encoding is 0x3FFF, tighter than the range given here.
constexpr mfTknRec tChIfId = {MF_TT_U16, 1, 2, 0x7FFF, 0, 0x7FFF, nullptr, 0, FW(MF_TF_EGRP | MF_TF_COND | MF_TF_CB7), 0, mfIfIdCount, nullptr};
// mfChanType11 notes whether the type is 11, and mfChanNum uses the note on decoding to fold two
// number octets into one: 0x01 0x85 becomes 0x85 with length 1. Hence this token has to precede
// tChNum.
constexpr mfTknRec tChType = bits(MF_TT_ENUM, 4, 0, FW(0), mfChanType11, nullptr, dfltChType.data());
// Value 0 means the channel is given by number. The callback records that and resets the call
// counter in the token scratch; mfChanNum needs both when it sets the end bit on the last octet,
// so this token too must run before the number.
constexpr mfTknRec tChNumMap = b4(1, 4, FW(MF_TF_PUSH), mfChanByNum);
// Type, number/map and coding share one octet: 0x83 gives type 3, number/map 0 (so by number) and
// coding 0.
constexpr mfTknRec tChCode = bits(MF_TT_ENUM, 2, 5, FW(MF_TF_EOCT | MF_TF_COND), nullptr, nullptr, nullptr, 2);
constexpr mfTknRec tChNum = str(MF_TT_STR32, 1, 34, FW(MF_TF_REST | MF_TF_EXTSTR | MF_TF_CB7), mfChanNum, 0);
// The channel number is slot 9. With a 4-octet element header and nine 4-octet slots before it, it
// lies at offset 40 of the area, where the front end reads it. A token inserted ahead of it breaks
// the offset checks at the end.
constexpr const mfTknRec *tlChan[] = {&tChSel, &tChDch, &tChPref, &tChIfType, &tChIfPres,
                                      &tChIfId, &tChType, &tChNumMap, &tChCode, &tChNum, nullptr};
/* Codeset-6 element 0x03: channel octets, then an extension-bit string. */
constexpr mfTknRec tC6Num = str(MF_TT_STR22, 1, 32, FW(MF_TF_REST | MF_TF_EXTSTR), mfChanNum, 0);
// Compared with tlChan, the D-channel bit and the interface identifier are left out. The type and
// number/map tokens are the same records, so their notes in the scratch serve mfChanNum here as
// well.
constexpr const mfTknRec *tlC6Chan[] = {&tChSel, &tChPref, &tChIfType, &tChIfPres, &tChType,
                                        &tChNumMap, &tChCode, &tC6Num, nullptr};

/* Numbers: plan, type (end of octet 3), screening and presentation (3a). */
constexpr mfTknRec tNoPlan = b4(4, 0, FW(0));
// Octet 0x21 gives plan 1 from the low four bits and type 2 from bits 4-6.
constexpr mfTknRec tNoType = b4(3, 4, FW(MF_TF_EGRP | MF_TF_100));
constexpr mfTknRec tNoScreen = b4(2, 0, FW(MF_TF_EXT));
constexpr mfTknRec tNoPres = b4(2, 5, FW(MF_TF_EOCT | MF_TF_EXT), mfSkipGrp);
constexpr mfTknRec tNoDigits = str(MF_TT_STR32, 1, 32, FW(MF_TF_REST | MF_TF_100));
// The digits are slot 4, at 4 + 4 * 4 = 20 octets into the area; the check on SETUP pins this as
// 4508 + 20 = 4528.
constexpr const mfTknRec *tlCalling[] = {&tNoPlan, &tNoType, &tNoScreen, &tNoPres, &tNoDigits, nullptr};
constexpr mfTknRec tCdPlan = b4(4, 0, FW(MF_TF_100));
// The called number has no octet 3a, so its type has a record of its own: mfSkipGrp runs already
// here and passes over any extension octets before the digits.
constexpr mfTknRec tCdType = b4(3, 4, FW(MF_TF_EOCT | MF_TF_100), mfSkipGrp);
// With two fields in front, the digits start 12 octets into the area instead of 20 as in
// tlCalling. The two lists are not interchangeable although both end in tNoDigits.
constexpr const mfTknRec *tlCalled[] = {&tCdPlan, &tCdType, &tNoDigits, nullptr};
/* Connected number and its kin: IA5 digits in a 22-octet slot. */
constexpr mfTknRec tNoIa5 = str(MF_TT_IA5_22, 1, 20, FW(MF_TF_REST));
// The first four tokens are those of the calling number, but the digits have another slot type.
// sameLayout in mf_copy.cpp compares slot types, so areas of the two lists would not be paired.
constexpr const mfTknRec *tlConnNum[] = {&tNoPlan, &tNoType, &tNoScreen, &tNoPres, &tNoIa5, nullptr};
/* Redirecting and redirection numbers: a reason octet 3b. */
constexpr mfTknRec tNoPresX = b4(2, 5, FW(MF_TF_EGRP | MF_TF_EXT));
constexpr mfTknRec tNoReason = b4(4, 0, FW(MF_TF_EOCT | MF_TF_EXT));
// Uses tNoPresX instead of tNoPres because octet 3b follows: the skip callback on tNoPres would
// step over the reason before it could be read.
constexpr const mfTknRec *tlRedir[] = {&tNoPlan, &tNoType, &tNoScreen, &tNoPresX, &tNoReason, &tNoIa5, nullptr};
/* Element 0x73: a redirection record with an original reason and counter. */
constexpr mfTknRec tNoReasonX = b4(4, 0, FW(MF_TF_EXT));
constexpr mfTknRec tNoCount = b4(3, 4, FW(MF_TF_EOCT | MF_TF_EXT));
constexpr const mfTknRec *tl73[] = {&tNoPlan, &tNoType, &tNoScreen, &tNoPresX, &tNoReasonX,
                                    &tNoReasonX, &tNoCount, &tNoIa5, nullptr};
/* Subaddresses: odd/even, type (end of group), information. */
constexpr mfTknRec tSaOdd = b4(1, 3, FW(0));
// Octet 3 holds the odd/even mark in bit 3 and the type in bits 4-6. The skip callback removes
// extension octets, so the information string starts at octet 4.
constexpr mfTknRec tSaType = b4(3, 4, FW(MF_TF_EOCT), mfSkipGrp);
constexpr mfTknRec tSaInfo = str(MF_TT_STR22, 1, 32, FW(MF_TF_REST));
constexpr const mfTknRec *tlSubaddr[] = {&tSaOdd, &tSaType, &tSaInfo, nullptr};
/* Transit network selection. */
constexpr mfTknRec tTnPlan = b4(4, 0, FW(0));
constexpr mfTknRec tTnType = b4(3, 4, FW(MF_TF_EOCT));
constexpr mfTknRec tTnId = str(MF_TT_IA5, 1, 4, FW(MF_TF_REST));
constexpr const mfTknRec *tlTns[] = {&tTnPlan, &tTnType, &tTnId, nullptr};

/* Bearer capability and low layer compatibility share their octets. */
constexpr mfTknRec tBcItc = b4(5, 0, FW(MF_TF_100));
// Octet 0x90 gives transfer capability 16 and coding 0. The callback skips an unexpected extension
// octet here; tBcNeg in the LLC list is the described one.
constexpr mfTknRec tBcCode = b4(2, 5, FW(MF_TF_EOCT | MF_TF_100), mfSkipGrp);
constexpr mfTknRec tBcNeg = b4(1, 6, FW(MF_TF_EGRP | MF_TF_EXT), mfCtxSet40);       /* LLC octet 3a */
// Unless the rate is 24, mfRateSkip sets elmSkip while a value is being stored, since the
// multiplier octet comes only with a multirate call. The rate stands before the mode in its octet,
// and tBcMult follows both.
constexpr mfTknRec tBcRate = b4(5, 0, FW(0), mfRateSkip);
// Sets the call context for the rest of the message: 0 gives MF_CTX_CIRC, 2 gives MF_CTX_PKT, and
// other values are refused. mfElmtAdmit then judges later elements by it, which is why the bearer
// capability has to come before the packet-mode elements in SETUP.
constexpr mfTknRec tBcMode = b4(2, 5, FW(MF_TF_EGRP | MF_TF_100 | MF_TF_200000), mfXferModeCtx);
constexpr mfTknRec tBcMult = b3(7, 0, FW(MF_TF_EGRP | MF_TF_EXT));                   /* 4.1: multirate only */
// Octets 5, 6 and 7 may each be missing, and bits 5-6 tell which one is present. 0xA3 gives
// identity 1, so it is layer 1 with protocol 3; any other identity answers MF_CB_ABSENT and the
// octet is left for the layer 2 or layer 3 tokens.
constexpr mfTknRec tBcL1Id = b4(2, 5, FW(MF_TF_100 | MF_TF_CBFIRST), mfLayerId1);
constexpr mfTknRec tBcL1 = b4(5, 0, FW(MF_TF_EGRP | MF_TF_SEL | MF_TF_SKIP));
// Besides filling its slot, a value of 0 sets MF_CTX_40 through mfCtxSet40, as tBcNeg does, and so
// changes the context later elements are checked against.
constexpr mfTknRec tBcSync = b4(1, 6, FW(MF_TF_EXT | MF_TF_SKIP), mfCtxSet40);  /* 5a */
constexpr mfTknRec tBcUNeg = b4(1, 5, FW(MF_TF_EXT | MF_TF_SKIP));
constexpr mfTknRec tBcURate = b4(5, 0, FW(MF_TF_EGRP | MF_TF_EXT | MF_TF_SKIP));
constexpr mfTknRec tBcIRate = b4(2, 5, FW(MF_TF_EXT | MF_TF_NOT8 | MF_TF_SKIP));             /* 5b, rate adaption */
constexpr mfTknRec tBcNicTx = b4(1, 4, FW(MF_TF_EXT | MF_TF_NOT8 | MF_TF_SKIP));
constexpr mfTknRec tBcNicRx = b4(1, 3, FW(MF_TF_EXT | MF_TF_NOT8 | MF_TF_SKIP));
constexpr mfTknRec tBcFcTx = b4(1, 2, FW(MF_TF_EXT | MF_TF_NOT8 | MF_TF_SKIP));
// Last field of the first 5b form, which takes bits 5-6 for the rate and one bit each for 4 down
// to 1. Bit 0 is not read.
constexpr mfTknRec tBcFcRx = b4(1, 1, FW(MF_TF_EGRP | MF_TF_EXT | MF_TF_NOT8 | MF_TF_SKIP));
constexpr mfTknRec tBcHdr = b4(1, 6, FW(MF_TF_EXT | MF_TF_NOT1 | MF_TF_SKIP));               /* 5b, the other adaption */
constexpr mfTknRec tBcMfrm = b4(1, 5, FW(MF_TF_EXT | MF_TF_NOT1 | MF_TF_SKIP));
constexpr mfTknRec tBcOpMode = b4(1, 4, FW(MF_TF_EXT | MF_TF_NOT1 | MF_TF_SKIP));
constexpr mfTknRec tBcLli = b4(1, 3, FW(MF_TF_EXT | MF_TF_NOT1 | MF_TF_SKIP));
constexpr mfTknRec tBcAssign = b4(1, 2, FW(MF_TF_EXT | MF_TF_NOT1 | MF_TF_SKIP));
// Last field of the second 5b form: six single bits, 6 down to 1, over the same octet as the first
// form. Both forms have slots in the structure, so a reader has to look at the layer 1 protocol
// before trusting either set.
constexpr mfTknRec tBcInband = b4(1, 1, FW(MF_TF_EGRP | MF_TF_EXT | MF_TF_NOT1 | MF_TF_SKIP));
// Octet 5c splits into stop bits, data bits and parity: 0xBB gives stop 1, data 3 and parity 3.
constexpr mfTknRec tBcStop = b4(2, 5, FW(MF_TF_EXT | MF_TF_SKIP));              /* 5c */
constexpr mfTknRec tBcData = b4(2, 3, FW(MF_TF_EXT | MF_TF_SKIP));
constexpr mfTknRec tBcParity = b4(3, 0, FW(MF_TF_EGRP | MF_TF_EXT | MF_TF_SKIP));
constexpr mfTknRec tBcDuplex = b4(1, 6, FW(MF_TF_EXT | MF_TF_SKIP));            /* 5d */
constexpr mfTknRec tBcModem = b4(6, 0, FW(MF_TF_EGRP | MF_TF_EXT | MF_TF_SKIP));
// Same test as for layer 1 with identity 2: 0xC2 gives identity 2 and protocol 2. When it answers
// absent, the layer 3 identity is tried on the same octet.
constexpr mfTknRec tBcL2Id = b4(2, 5, FW(MF_TF_100 | MF_TF_CBFIRST), mfLayerId2);
constexpr mfTknRec tBcL2 = b4(5, 0, FW(MF_TF_EGRP | MF_TF_SKIP));
// This octet and the window size after it are described for low layer compatibility; tlBc goes
// straight from the layer 2 protocol to layer 3.
constexpr mfTknRec tBcL2Mode = b4(2, 5, FW(MF_TF_EGRP | MF_TF_EXT | MF_TF_SKIP));            /* LLC 6a, 6b */
constexpr mfTknRec tBcL2Win = b3(7, 0, FW(MF_TF_EGRP | MF_TF_EXT | MF_TF_SKIP));
constexpr mfTknRec tBcL3Id = b4(2, 5, FW(MF_TF_100 | MF_TF_CBFIRST), mfLayerId3);
constexpr mfTknRec tBcL3 = b4(5, 0, FW(MF_TF_EGRP | MF_TF_SKIP));
// 30 tokens; tlLlc has the same ones in the same order plus tBcNeg, tBcL2Mode and tBcL2Win. A
// change to a shared record affects both elements, and the slot positions after tBcCode differ
// between them.
constexpr const mfTknRec *tlBc[] = {
    &tBcItc,  &tBcCode,  &tBcRate, &tBcMode,  &tBcMult,  &tBcL1Id, &tBcL1,     &tBcSync,
    &tBcUNeg, &tBcURate, &tBcIRate, &tBcNicTx, &tBcNicRx, &tBcFcTx, &tBcFcRx,  &tBcHdr,
    &tBcMfrm, &tBcOpMode, &tBcLli, &tBcAssign, &tBcInband, &tBcStop, &tBcData, &tBcParity,
    &tBcDuplex, &tBcModem, &tBcL2Id, &tBcL2, &tBcL3Id, &tBcL3, nullptr};
constexpr const mfTknRec *tlLlc[] = {
    &tBcItc,  &tBcCode,  &tBcNeg,  &tBcRate,  &tBcMode,  &tBcMult,  &tBcL1Id,  &tBcL1,
    &tBcSync, &tBcUNeg,  &tBcURate, &tBcIRate, &tBcNicTx, &tBcNicRx, &tBcFcTx, &tBcFcRx,
    &tBcHdr,  &tBcMfrm,  &tBcOpMode, &tBcLli, &tBcAssign, &tBcInband, &tBcStop, &tBcData,
    &tBcParity, &tBcDuplex, &tBcModem, &tBcL2Id, &tBcL2, &tBcL2Mode, &tBcL2Win, &tBcL3Id,
    &tBcL3, nullptr};

/* High layer compatibility. */
constexpr mfTknRec tHlPres = b4(2, 0, FW(0));
// Octet 0x91 gives presentation 1, interpretation 4 and coding 0.
constexpr mfTknRec tHlInterp = b4(3, 2, FW(0));
constexpr mfTknRec tHlCode = b4(2, 5, FW(MF_TF_EGRP));
constexpr mfTknRec tHlId = b4(7, 0, FW(MF_TF_EGRP));
constexpr mfTknRec tHlExtId = b4(7, 0, FW(MF_TF_EOCT | MF_TF_EXT));
constexpr const mfTknRec *tlHlc[] = {&tHlPres, &tHlInterp, &tHlCode, &tHlId, &tHlExtId, nullptr};

/* Progress indicator. */
constexpr mfTknRec tPiLoc = b4(4, 0, FW(0));
constexpr mfTknRec tPiCode = b4(2, 5, FW(MF_TF_EOCT), mfSkipGrp);
// In variants with the MF_VQ_PROGDESC quirk, mfProgDescChk narrows the full 7-bit list by message:
// ALERTING then takes 8 alone, CONNECT takes 2 and SETUP takes 1 or 3. Message types it does not
// name are not narrowed.
constexpr mfTknRec tPiDesc = b4(7, 0, FW(MF_TF_EOCT), mfProgDescChk);
constexpr const mfTknRec *tlProg[] = {&tPiLoc, &tPiCode, &tPiDesc, nullptr};

/* Facility: protocol profile, then the components. */
constexpr mfTknRec tFaProf = b4(5, 0, FW(MF_TF_EGRP));
constexpr mfTknRec tFaTag = b3(8, 0, FW(MF_TF_EOCT));
constexpr mfTknRec tFaLen = b3(8, 0, FW(MF_TF_EOCT | MF_TF_LEN));
constexpr mfTknRec tFaSub = b3(8, 0, FW(MF_TF_EOCT | MF_TF_PLEN));
constexpr mfTknRec tFaComp = str(MF_TT_STR, 1, 128, FW(MF_TF_REST));
constexpr mfTknRec tFaComp255 = str(MF_TT_STR255, 1, 240, FW(MF_TF_REST));
constexpr mfTknRec tFaComp22 = str(MF_TT_STR22, 1, 29, FW(MF_TF_REST));
constexpr mfTknRec tFaComp251 = str(MF_TT_STR, 1, 251, FW(MF_TF_REST));
// One record may fill several places, as tFaTag and tFaLen do here, because a token record is
// constant and holds no decoded value. Each appearance has its own slot in the structure.
constexpr const mfTknRec *tlFac7[] = {&tFaProf, &tFaTag, &tFaLen, &tFaTag, &tFaLen, &tFaSub, &tFaComp, nullptr};
constexpr const mfTknRec *tlFac1[] = {&tFaComp255, nullptr};
constexpr const mfTknRec *tlFac3[] = {&tFaProf, &tFaTag, &tFaComp22, nullptr};
constexpr const mfTknRec *tlFac2[] = {&tFaProf, &tFaComp251, nullptr};

/* Network-specific facilities: network identification of a given length,
 * then the facility octets. */
constexpr mfTknRec tNsLen = b3(8, 0, FW(MF_TF_EOCT | MF_TF_LEN));
// With a network identification length of 0, mfLenZero answers absent and no plan is read while
// storing. It looks at the pending length without changing it; the counting is left to tNsType.
constexpr mfTknRec tNsPlan = b4(4, 0, FW(MF_TF_CBFIRST), mfLenZero);
// Takes the plan and type octet off the pending length once, at the octet's last field. From a
// length of 4 that leaves 3 octets for tNsNetId; counting at the plan as well would cut the
// identification short.
constexpr mfTknRec tNsType = b3(3, 4, FW(MF_TF_EOCT), mfLenCountDown);
constexpr mfTknRec tNsNetId = str(MF_TT_STR, 1, 127, FW(MF_TF_PLEN));
constexpr mfTknRec tNsSpec = str(MF_TT_STR, 1, 127, FW(MF_TF_REST));
constexpr mfTknRec tNsCoding = b4(5, 0, FW(0));
constexpr mfTknRec tNsServ = b4(1, 5, FW(0), mfCtxSet40);
constexpr mfTknRec tNsExp = b4(1, 6, FW(MF_TF_EGRP));
constexpr const mfTknRec *tlNsf5[] = {&tNsLen, &tNsPlan, &tNsType, &tNsNetId, &tNsSpec, nullptr};
// Same head as tlNsf5, but the first facility octet is split into coding, service and expansion
// fields before the string. A service bit of 0 also sets MF_CTX_40.
constexpr const mfTknRec *tlNsf8[] = {&tNsLen, &tNsPlan, &tNsType, &tNsNetId, &tNsCoding,
                                      &tNsServ, &tNsExp, &tNsSpec, nullptr};

/* Notification indicator: description, then any further octets. */
constexpr mfTknRec tNiDesc = b4(7, 0, FW(MF_TF_EGRP));
constexpr mfTknRec tNiInfo = str(MF_TT_STR255, 1, 254, FW(MF_TF_REST));
constexpr const mfTknRec *tlNotif[] = {&tNiDesc, &tNiInfo, nullptr};

/* Display, keypad, service profile identification: IA5 text. */
constexpr mfTknRec tDsText = str(MF_TT_IA5, 0, 34, FW(MF_TF_REST));
constexpr mfTknRec tDsType = b4(4, 0, FW(MF_TF_EGRP));
// Extension octet after the display type. It has a slot even in messages that carry no such octet,
// so the text offset stays fixed.
constexpr mfTknRec tDsInfo = b4(7, 0, FW(MF_TF_EOCT | MF_TF_EXT));
constexpr const mfTknRec *tlDisp1[] = {&tDsText, nullptr};
constexpr const mfTknRec *tlDisp3[] = {&tDsType, &tDsInfo, &tDsText, nullptr};
constexpr mfTknRec tKpText = str(MF_TT_IA5, 1, 32, FW(MF_TF_REST));
constexpr const mfTknRec *tlKeypad[] = {&tKpText, nullptr};
constexpr mfTknRec tSpText = str(MF_TT_IA5, 1, 20, FW(MF_TF_REST));
constexpr const mfTknRec *tlSpid[] = {&tSpText, nullptr};

/* Single-octet elements: the value sits in the identifier octet. */
constexpr mfTknRec tShCs = b3(3, 0, FW(0));
// Identifier octet 0x96 gives codeset 6 and lock bit 0, 0x9E gives codeset 6 and lock bit 1. In
// Q.931 a 0 marks the locking shift.
constexpr mfTknRec tShLock = b3(1, 3, FW(MF_TF_EOCT));
constexpr const mfTknRec *tlShift[] = {&tShCs, &tShLock, nullptr};
constexpr mfTknRec tSoVal = b3(4, 0, FW(MF_TF_EOCT));
constexpr const mfTknRec *tlSoVal[] = {&tSoVal, nullptr};
// For elements whose identifier octet says all there is: no slots, so the area is just the
// presence header. The copy treats their kind apart and takes over the header alone.
constexpr const mfTknRec *tlNone[] = {nullptr};

/* Call identity, call state, restart indicator, date/time. */
constexpr mfTknRec tCiId = str(MF_TT_STR22, 1, 10, FW(MF_TF_REST));
constexpr const mfTknRec *tlCallId[] = {&tCiId, nullptr};
constexpr mfTknRec tCsState = b4(6, 0, FW(0), mfCallState);
// State in bits 0-5 and coding in bits 6-7. There is no extension bit in this octet, so the two
// fields use all eight bits.
constexpr mfTknRec tCsStCode = b4(2, 6, FW(MF_TF_EOCT));
constexpr const mfTknRec *tlCallSt[] = {&tCsState, &tCsStCode, nullptr};
constexpr mfTknRec tRsClass = b4(3, 0, FW(MF_TF_EOCT), mfRstClass);
constexpr const mfTknRec *tlRestart[] = {&tRsClass, nullptr};
constexpr mfTknRec tOct = b3(8, 0, FW(MF_TF_EOCT));
// The same octet record six times, one slot each for the six octets the element may have. The
// element may also be shorter, down to one octet.
constexpr const mfTknRec *tlDate[] = {&tOct, &tOct, &tOct, &tOct, &tOct, &tOct, nullptr};
constexpr const mfTknRec *tlOct1[] = {&tOct, nullptr};

/* Information request, signal, switchhook, features, endpoint identifier. */
constexpr mfTknRec tIrType = b4(4, 0, FW(0));
constexpr mfTknRec tIrPrompt = b4(1, 6, FW(MF_TF_EGRP));
constexpr mfTknRec tIrSpec = b4(7, 0, FW(MF_TF_EOCT | MF_TF_EXT));
constexpr const mfTknRec *tlInfoReq[] = {&tIrType, &tIrPrompt, &tIrSpec, nullptr};
constexpr mfTknRec tSgVal = b4(8, 0, FW(MF_TF_EOCT));
constexpr const mfTknRec *tlSignal[] = {&tSgVal, nullptr};
constexpr mfTknRec tSwHook = b4(3, 0, FW(MF_TF_EOCT));
constexpr const mfTknRec *tlSwitch[] = {&tSwHook, nullptr};
constexpr mfTknRec tFtId = b4(7, 0, FW(MF_TF_EGRP));
constexpr mfTknRec tFtIdX = b4(7, 0, FW(MF_TF_EGRP | MF_TF_EXT));
constexpr mfTknRec tFtStat = b4(4, 0, FW(MF_TF_EOCT));
constexpr const mfTknRec *tlFeatAct[] = {&tFtId, &tFtIdX, nullptr};
// The identifier and its extension are as in tlFeatAct; the status comes after them in an octet of
// its own, which raises the maximum length from 2 to 3.
constexpr const mfTknRec *tlFeatInd[] = {&tFtId, &tFtIdX, &tFtStat, nullptr};
constexpr mfTknRec tEpUsid = b4(7, 0, FW(MF_TF_EOCT));
constexpr mfTknRec tEpTid = b4(6, 0, FW(0));
constexpr mfTknRec tEpInt = b4(1, 6, FW(MF_TF_EOCT));
constexpr const mfTknRec *tlEndpt[] = {&tEpUsid, &tEpTid, &tEpInt, nullptr};

/* Packet-mode elements. */
constexpr mfTknRec tRate5 = b4(5, 0, FW(MF_TF_EOCT));
constexpr const mfTknRec *tlInfoRate[] = {&tRate5, &tRate5, &tRate5, &tRate5, nullptr};
constexpr mfTknRec tDelay = delay(FW(0));
// Three delays of three octets each give the fixed length of 9 that bE2eDelay demands.
constexpr const mfTknRec *tlE2eDelay[] = {&tDelay, &tDelay, &tDelay, nullptr};
constexpr const mfTknRec *tlDelaySel[] = {&tDelay, nullptr};
constexpr mfTknRec tPbMod = b4(1, 0, FW(0));
constexpr mfTknRec tPbConf = b4(1, 1, FW(0));
constexpr mfTknRec tPbExp = b4(1, 2, FW(0));
constexpr mfTknRec tPbFast = b4(2, 3, FW(MF_TF_EOCT));
// Four fields in one octet: bits 0, 1 and 2 singly, then bits 3-4.
constexpr const mfTknRec *tlPktBin[] = {&tPbMod, &tPbConf, &tPbExp, &tPbFast, nullptr};
constexpr mfTknRec tPwFwd = b3(7, 0, FW(MF_TF_EGRP));
constexpr mfTknRec tPwBwd = b3(7, 0, FW(MF_TF_EOCT | MF_TF_EXT));
constexpr const mfTknRec *tlPktWin[] = {&tPwFwd, &tPwBwd, nullptr};
constexpr mfTknRec tPsFwd = b3(7, 0, FW(MF_TF_EGRP));
constexpr mfTknRec tPsBwd = b3(7, 0, FW(MF_TF_EOCT | MF_TF_EXT));
constexpr const mfTknRec *tlPktSize[] = {&tPsFwd, &tPsBwd, nullptr};
constexpr mfTknRec tCugInd = b4(3, 0, FW(MF_TF_EOCT));
constexpr mfTknRec tCugIdx = str(MF_TT_IA5_22, 1, 4, FW(MF_TF_REST));
constexpr const mfTknRec *tlCug[] = {&tCugInd, &tCugIdx, nullptr};
constexpr mfTknRec tRcInd = b4(3, 0, FW(MF_TF_EOCT));
constexpr const mfTknRec *tlRevChg[] = {&tRcInd, nullptr};

/* User-user. */
constexpr mfTknRec tUuPd = b4(8, 0, FW(MF_TF_EOCT));
constexpr mfTknRec tUuInfo = str(MF_TT_STR, 1, 128, FW(MF_TF_REST));
constexpr mfTknRec tUuInfo255 = str(MF_TT_STR255, 1, 254, FW(MF_TF_REST));
// One discriminator octet and up to 128 of information make the 129 that bUu allows; the long form
// below makes 1 + 254 = 255 for bUu255.
constexpr const mfTknRec *tlUu[] = {&tUuPd, &tUuInfo, nullptr};
constexpr const mfTknRec *tlUu255[] = {&tUuPd, &tUuInfo255, nullptr};

/* Rest of the message in a shifted codeset; element 0x00. */
constexpr mfTknRec tRest = str(MF_TT_STR, 0, 132, FW(MF_TF_REST));
constexpr const mfTknRec *tlRest[] = {&tRest, nullptr};
/* Element 0x01 of three octets: a status octet and a 16-bit value. */
constexpr mfTknRec tE01Val = {MF_TT_U16, 2, 2, 0, 0, 0xFFFF, nullptr, 0, FW(0), 0, nullptr, nullptr};
// One status octet and a two-octet value add up to the exact length of 3 in bE01b.
constexpr const mfTknRec *tlE01b[] = {&tOct, &tE01Val, nullptr};
/* Element 0x24 and codeset-5 element 0x1D: two fields of one octet. */
constexpr mfTknRec tLo4 = b4(4, 0, FW(0));
constexpr mfTknRec tHi3 = b4(3, 4, FW(MF_TF_EOCT));
constexpr const mfTknRec *tlE24[] = {&tLo4, &tHi3, nullptr};
constexpr mfTknRec tG7 = b4(7, 0, FW(MF_TF_EGRP));
constexpr mfTknRec tG7x = b4(7, 0, FW(MF_TF_EOCT | MF_TF_EXT));
constexpr const mfTknRec *tlC51D[] = {&tG7, &tG7x, nullptr};

/* Codeset-6 element 0x01: a format field, then the data. */
constexpr mfTknRec tC6Fmt = b4(7, 0, FW(MF_TF_EGRP), mfFmtFlag);
constexpr mfTknRec tC6Data = str(MF_TT_STR, 1, 16, FW(MF_TF_REST));
// One format octet and up to 16 of data give the 17 of bC601s. mfFmtFlag notes format 1 or 2 in
// the token scratch while storing and leaves the note alone for other formats.
constexpr const mfTknRec *tlC6Fmt2[] = {&tC6Fmt, &tC6Data, nullptr};
constexpr mfTknRec tC67AData = str(MF_TT_STR22, 1, 29, FW(MF_TF_REST));
// Seven single octets and up to 29 in the string give the maximum of 36 in bC67A.
constexpr const mfTknRec *tlC67A[] = {&tOct, &tOct, &tOct, &tOct, &tOct, &tOct, &tOct, &tC67AData, nullptr};

/* ---- elements ------------------------------------------------------------- */

/* Base flags: both mandatory regimes and every call context; the
 * packet-mode elements are not admitted under circuit mode. */
constexpr U32 EB = MF_EF_REG4 | MF_EF_REG2 | MF_EF_CTX10 | MF_EF_CTX20 | MF_EF_CTX40;
// Lacks MF_EF_CTX10. Once the bearer capability has set circuit mode, mfElmtAdmit answers
// CDC_CAUSE_INVCONT for elements with this base; packet mode and the third context pass.
constexpr U32 EBP = MF_EF_REG4 | MF_EF_REG2 | MF_EF_CTX20 | MF_EF_CTX40;

// The part of an element record that is the same in each variant. ER combines it with two variant
// sets into a full record, so one Base can serve messages that differ in who may or must send the
// element.
struct Base {
  U8 kind;
  // Elements outside codeset 0 carry the codeset in the upper hex digit: 0x603 is element 0x03 of
  // codeset 6. The identifier alone is not unique; see the shift and call identity entries.
  U16 id;
  // The key by which mfCopyElmts pairs elements of two structures. Forms of one element share an
  // index, and a pair also needs equal slot layouts, so a new form with other slots is not copied
  // into the old one.
  U8 idx;
  // Bounds of the element's content in octets. Besides the list decoder's use, mfBadOptElmt
  // compares the remaining length with them in the variants with the MF_VQ_OPTLEN quirk.
  U16 minLen, maxLen;
  mfTknLst tkns;
  U32 flags;
};

// The same base and the same two masks name the same instantiation, so equal entries share one
// record and one address however often the macros repeat them. The base is passed by address,
// which is why each Base is a named constant.
template <const Base *B, U32 NotIn, U32 Mand> struct ER {
  // Kept as a member of its own since the record holds a pointer to the words, which must live as
  // long as the record.
  static constexpr VF fl = perVar(B->flags, NotIn, Mand);
  static constexpr mfElmtRec r = {B->kind, B->id, B->idx, B->minLen, B->maxLen, fl.data(), B->tkns};
};
/* Not used in the variants of n; mandatory in m. */
#define E(b, n, m) (&ER<&b, vs(n), vs(m)>::r)
/* Used only in the variants of o; mandatory in m. */
#define O(b, o, m) (&ER<&b, ALLV & ~vs(o), vs(m)>::r)

constexpr Base bRest = {MF_EK_REST, 0x000, 0, 0, 132, tlRest, EB};
constexpr Base bE01b = {MF_EK_VAR, 0x001, 119, 3, 3, tlE01b, EB};
constexpr Base bBc = {MF_EK_VAR, 0x004, 11, 2, 13, tlBc, EB};
constexpr Base bCause = {MF_EK_VAR, 0x008, 12, 2, 32, tlCause, EB};
// Differs from bCause in its maximum of 7 alone. List and index are the same, so a cause copies
// between both forms.
constexpr Base bCause7 = {MF_EK_VAR, 0x008, 12, 2, 7, tlCause, EB};
// Shares identifier 0x010 with bCallId below; the kind tells a one-octet shift from a
// variable-length element. idxOf checks the kind for this reason. The element index is shared with
// bLock5.
constexpr Base bShift = {MF_EK_SO1, 0x010, 53, 1, 1, tlShift, EB};
constexpr Base bCallId = {MF_EK_VAR, 0x010, 14, 1, 10, tlCallId, EB};
constexpr Base bCallSt = {MF_EK_VAR, 0x014, 15, 1, 1, tlCallSt, EB};
constexpr Base bLock5 = {MF_EK_SO1, 0x015, 53, 1, 1, tlShift, EB};
constexpr Base bLock6 = {MF_EK_SO1, 0x016, 54, 1, 1, tlShift, EB};
constexpr Base bLock7 = {MF_EK_SO1, 0x017, 55, 1, 1, tlShift, EB};
constexpr Base bChan = {MF_EK_VAR, 0x018, 16, 1, 34, tlChan, EB};
constexpr Base bChan7 = {MF_EK_VAR, 0x018, 16, 1, 7, tlChan, EB};
// The five Facility bases have index 17 but four token lists. Which one applies in a variant is
// decided by the E and O sets of each message list, so changing a set can switch the layout a
// reader finds filled.
constexpr Base bFac = {MF_EK_VAR, 0x01C, 17, 4, 130, tlFac7, EB};
constexpr Base bFacL = {MF_EK_VAR, 0x01C, 17, 1, 240, tlFac1, EB};
constexpr Base bFacS = {MF_EK_VAR, 0x01C, 17, 1, 31, tlFac3, EB};
constexpr Base bFacM = {MF_EK_VAR, 0x01C, 17, 1, 133, tlFac2, EB};
constexpr Base bFacM20 = {MF_EK_VAR, 0x01C, 17, 1, 20, tlFac2, EB};
constexpr Base bProg = {MF_EK_VAR, 0x01E, 18, 2, 2, tlProg, EB};
constexpr Base bMore = {MF_EK_SO2, 0x020, 6, 1, 1, tlNone, EB};
constexpr Base bNsf5 = {MF_EK_VAR, 0x020, 19, 1, 127, tlNsf5, EB};
constexpr Base bNsf8 = {MF_EK_VAR, 0x020, 19, 1, 127, tlNsf8, EB};
constexpr Base bSendCmpl = {MF_EK_SO2, 0x021, 7, 1, 1, tlNone, EB};
constexpr Base bE24 = {MF_EK_VAR, 0x024, 52, 1, 1, tlE24, EB};
constexpr Base bNotif = {MF_EK_VAR, 0x027, 20, 1, 255, tlNotif, EB};
// The three notification bases differ in their upper bound of 255, 3 or 135 octets. They share
// index and slots, so any of them can be the copy source of another.
constexpr Base bNotif3 = {MF_EK_VAR, 0x027, 20, 1, 3, tlNotif, EB};
constexpr Base bNotif135 = {MF_EK_VAR, 0x027, 20, 1, 135, tlNotif, EB};
// A minimum of 0 accepts a display element without text, matching the lower bound of tDsText.
constexpr Base bDisp = {MF_EK_VAR, 0x028, 21, 0, 34, tlDisp1, EB};
constexpr Base bDisp3 = {MF_EK_VAR, 0x028, 21, 0, 34, tlDisp3, EB};
constexpr Base bDate = {MF_EK_VAR, 0x029, 22, 1, 6, tlDate, EB};
constexpr Base bKeypad = {MF_EK_VAR, 0x02C, 23, 1, 32, tlKeypad, EB};
constexpr Base bCong = {MF_EK_SO1, 0x030, 8, 1, 1, tlSoVal, EB};
constexpr Base bInfoReq = {MF_EK_VAR, 0x032, 47, 1, 2, tlInfoReq, EB};
constexpr Base bSignal = {MF_EK_VAR, 0x034, 24, 1, 1, tlSignal, EB};
constexpr Base bSwitch = {MF_EK_VAR, 0x036, 25, 1, 1, tlSwitch, EB};
constexpr Base bFeatAct = {MF_EK_VAR, 0x038, 26, 1, 2, tlFeatAct, EB};
constexpr Base bFeatInd = {MF_EK_VAR, 0x039, 27, 1, 3, tlFeatInd, EB};
constexpr Base bSpid = {MF_EK_VAR, 0x03A, 48, 1, 20, tlSpid, EB};
constexpr Base bEndpt = {MF_EK_VAR, 0x03B, 49, 1, 2, tlEndpt, EB};
constexpr Base bInfoRate = {MF_EK_VAR, 0x040, 28, 4, 4, tlInfoRate, EBP};
constexpr Base bE2eDelay = {MF_EK_VAR, 0x042, 29, 9, 9, tlE2eDelay, EBP};
constexpr Base bDelaySel = {MF_EK_VAR, 0x043, 30, 3, 3, tlDelaySel, EBP};
constexpr Base bPktBin = {MF_EK_VAR, 0x044, 31, 1, 1, tlPktBin, EBP};
constexpr Base bPktWin = {MF_EK_VAR, 0x045, 32, 1, 2, tlPktWin, EBP};
constexpr Base bPktSize = {MF_EK_VAR, 0x046, 33, 1, 2, tlPktSize, EBP};
constexpr Base bCug = {MF_EK_VAR, 0x047, 106, 1, 5, tlCug, EBP};
constexpr Base bRevChg = {MF_EK_VAR, 0x04A, 107, 1, 1, tlRevChg, EBP};
constexpr Base bConnNum = {MF_EK_VAR, 0x04C, 104, 2, 22, tlConnNum, EB};
constexpr Base bConnSub = {MF_EK_VAR, 0x04D, 105, 2, 21, tlSubaddr, EB};
constexpr Base bRepeat = {MF_EK_SO1, 0x050, 9, 1, 1, tlSoVal, EB};
// Two header octets and 32 digits make 34. bCalling1 has the same layout but accepts an element of
// a single octet.
constexpr Base bCalling = {MF_EK_VAR, 0x06C, 34, 2, 34, tlCalling, EB};
constexpr Base bCalling1 = {MF_EK_VAR, 0x06C, 34, 1, 34, tlCalling, EB};
constexpr Base bCallingSub = {MF_EK_VAR, 0x06D, 35, 2, 23, tlSubaddr, EB};
constexpr Base bCalled = {MF_EK_VAR, 0x070, 36, 2, 33, tlCalled, EB};
constexpr Base bCalled1 = {MF_EK_VAR, 0x070, 36, 1, 33, tlCalled, EB};
constexpr Base bCalledSub = {MF_EK_VAR, 0x071, 37, 2, 23, tlSubaddr, EB};
constexpr Base bE73 = {MF_EK_VAR, 0x073, 38, 2, 16, tl73, EB};
constexpr Base bRedirg = {MF_EK_VAR, 0x074, 39, 2, 18, tlRedir, EB};
constexpr Base bRedirn = {MF_EK_VAR, 0x076, 40, 2, 22, tlRedir, EB};
// Same as bRedirn except that an empty element is in bounds; RELEASE COMPLETE uses it.
constexpr Base bRedirn0 = {MF_EK_VAR, 0x076, 40, 0, 22, tlRedir, EB};
constexpr Base bTns = {MF_EK_VAR, 0x078, 41, 2, 6, tlTns, EB};
constexpr Base bRestart = {MF_EK_VAR, 0x079, 42, 1, 1, tlRestart, EB};
constexpr Base bLlc = {MF_EK_VAR, 0x07C, 43, 1, 16, tlLlc, EB};
constexpr Base bHlc = {MF_EK_VAR, 0x07D, 44, 2, 5, tlHlc, EB};
constexpr Base bUu = {MF_EK_VAR, 0x07E, 45, 1, 129, tlUu, EB};
constexpr Base bUu255 = {MF_EK_VAR, 0x07E, 45, 1, 255, tlUu255, EB};
constexpr Base bC51D = {MF_EK_VAR, 0x51D, 99, 1, 3, tlC51D, EB};
constexpr Base bC531 = {MF_EK_VAR, 0x531, 108, 1, 1, tlOct1, EB};
constexpr Base bC532 = {MF_EK_VAR, 0x532, 109, 1, 1, tlOct1, EB};
constexpr Base bC601s = {MF_EK_VAR, 0x601, 112, 1, 17, tlC6Fmt2, EB};
constexpr Base bC603 = {MF_EK_VAR, 0x603, 115, 1, 7, tlC6Chan, EB};
constexpr Base bC67A = {MF_EK_VAR, 0x67A, 85, 4, 36, tlC67A, EB};

/* Recurring variant sets of the layouts. Outside the pinned layouts an
 * element is mandatory where the recommendation makes it so, in the
 * variants whose discriminator is 0x08 and that have the message. */
#define NO_FAC "2-6,14,18-19"
// Sets ending in _IN belong in O, which names the variants that use an element; sets beginning
// with NO_ belong in E, which names those that do not. Mixing them up inverts the set and still
// compiles.
#define FAC264_IN "0,3-4,6,14,18"
#define FAC144_IN "0,19"
#define FAC40_IN "0,17,20"
#define E24_IN "0,2-3,21"
#define NI_IN "0,5,19"
#define LS6_IN "0,2-4"
#define CS5_IN "0,3-4,6,14,17,19-20"
#define NO_SIG "3-4,6,14,18-19"
#define NO_FEAT "2-4,6,14,18-19"

/* The Facility run shared by several messages. */
#define FAC_RUN(n164)                                                                   \
  E(bFac, n164, ""), O(bFacL, FAC264_IN, ""), O(bFacM, FAC144_IN, ""),                  \
      O(bFacM, FAC144_IN, ""), O(bFacM, FAC144_IN, ""), O(bFacM, FAC144_IN, ""),        \
      O(bFacM, FAC144_IN, "")
// Repeated entries make room for repeated elements: four areas in the structure, all described by
// the same shared record.
#define CAUSE4(n) E(bCause, n, ""), E(bCause, n, ""), E(bCause, n, ""), E(bCause, n, "")
#define PROG4(n) E(bProg, n, ""), E(bProg, n, ""), E(bProg, n, ""), E(bProg, n, "")
// A shift to codeset 6 followed by a string that takes the rest of the message. It stands at the
// end of the lists that use it, because nothing could be matched after the rest element.
#define CS6_TAIL O(bLock6, LS6_IN, ""), O(bRest, LS6_IN, "")

constexpr const mfElmtRec *lNone[] = {nullptr};

// The channel identification comes first so that its number lies at offset 40, as in CALL
// PROCEEDING and SETUP ACKNOWLEDGE. Elements a variant does not use still take their area, so
// offsets are the same in all variants.
constexpr const mfElmtRec *lAlert[] = {
    E(bChan, "", ""), FAC_RUN(NO_FAC), O(bFacS, FAC40_IN, ""), PROG4(""), O(bE24, E24_IN, ""),
    O(bNotif, NI_IN, ""), E(bDisp, "2-6,18-19", ""), E(bSignal, NO_SIG, "5"),
    E(bFeatAct, NO_FEAT, ""), E(bFeatInd, NO_FEAT, ""), E(bRedirg, "1-2,6,8,14,18-19", ""),
    E(bRedirn, "1-4,8,14,18-19", ""), E(bUu, "2,5-6,18-19", ""), O(bShift, CS5_IN, ""),
    O(bC532, CS5_IN, ""), CS6_TAIL, nullptr};

constexpr const mfElmtRec *lCallProc[] = {
    E(bChan, "", "3-4,6"), E(bFac, NO_FAC, ""), PROG4("2-4,6,18-19"), O(bE24, E24_IN, ""),
    E(bNotif, "1-4,6,8,14,18-19", ""), E(bDisp, "2-6,18-19", ""),
    E(bSignal, "1,3-4,6,8,14,18-19", ""), E(bFeatInd, NO_FEAT, ""),
    E(bCalled, "1-4,6,8,14,18-19", ""), CS6_TAIL, nullptr};

constexpr const mfElmtRec *lConnect[] = {
    E(bChan, "", ""), FAC_RUN(NO_FAC), O(bFacS, FAC40_IN, ""), PROG4(""), O(bE24, E24_IN, ""),
    O(bNotif, NI_IN, ""), E(bDisp, "2-6,18-19", ""), E(bDate, "", ""), E(bSignal, NO_SIG, ""),
    E(bFeatAct, NO_FEAT, ""), E(bFeatInd, NO_FEAT, ""), E(bEndpt, "1-4,6,8,14,18-19", ""),
    E(bConnNum, "", ""), E(bConnSub, "", ""), E(bRedirn, "1-4,8,14,18-19", ""),
    E(bLlc, "6", ""), E(bUu, "2,5-6,18-19", ""), O(bShift, CS5_IN, ""), O(bC532, CS5_IN, ""),
    CS6_TAIL, nullptr};

constexpr const mfElmtRec *lConnAck[] = {
    E(bChan, "", ""), E(bFac, NO_FAC, ""), O(bNotif, NI_IN, ""), E(bDisp, "2-6,18-19", ""),
    E(bDate, "", ""), E(bSignal, NO_SIG, ""), CS6_TAIL, nullptr};

// The channel identification is element 4, behind four causes: 4 * 156 = 624, plus 40 to its
// number, gives the offset 664 checked below. The first progress indicator is the mandatory one,
// the other three are optional.
constexpr const mfElmtRec *lProgress[] = {
    E(bCause, "", ""), E(bCause, "18", ""), E(bCause, "18", ""), E(bCause, "18", ""),
    O(bChan, "0,3-4", ""), O(bFac, "0,5", ""), O(bFacL, FAC264_IN, ""),
    O(bFacM, FAC144_IN, ""), O(bFacM, FAC144_IN, ""), O(bFacM, FAC144_IN, ""),
    O(bFacM, FAC144_IN, ""), O(bFacM, FAC144_IN, ""), E(bProg, "", "0-6,8,14,18-19"),
    E(bProg, "", ""), E(bProg, "", ""), E(bProg, "", ""), O(bNotif, NI_IN, ""),
    E(bDisp, "2-4,6,18-19", ""), E(bSignal, "1,3-4,6,8,14,18-19", ""),
    E(bUu, "2,5-6,18-19", ""), CS6_TAIL, nullptr};

#define NO_NSF "2,5-6,8,18-19"
#define NO_PKT "2,5-6,14,19"
#define DSP148_IN "0,5-6,17,20"
#define REST_IN "0,5-6,17,21"
// The largest structure, 6176 octets, which sets MF_MSG_EVNT_SIZE; the connection event uses it
// too. Both bearer capabilities stand before the packet-mode elements because they set the context
// those are checked against. Variants 14, 18 and 19 take a single bearer capability.
constexpr const mfElmtRec *lSetup[] = {
    E(bSendCmpl, "3-6,8", ""), E(bRepeat, "2-6,8,14,18-19", ""),
    E(bBc, "", "0-6,8,14,18-19"), E(bBc, "14,18-19", ""), O(bCallId, "0,2-4", ""),
    E(bChan, "", "2-3,6,18-19"), E(bFac, "2-4,6,8,14,18-19", ""),
    E(bFac, "2-4,6,8,14,18-19", ""), O(bFacL, FAC264_IN, ""), O(bFacS, FAC40_IN, ""),
    O(bFacM, FAC144_IN, ""), O(bFacM, FAC144_IN, ""), O(bFacM, FAC144_IN, ""),
    O(bFacM, FAC144_IN, ""), O(bFacM, FAC144_IN, ""), PROG4(""), O(bNsf5, "0,14", ""),
    E(bNsf8, NO_NSF, ""), E(bNsf8, NO_NSF, ""), E(bNsf8, NO_NSF, ""), E(bNsf8, NO_NSF, ""),
    O(bE24, E24_IN, ""), O(bNotif, NI_IN, ""), E(bDisp, "2-4,6,18-19", ""),
    O(bDisp3, DSP148_IN, ""), O(bDisp3, DSP148_IN, ""), O(bDisp3, DSP148_IN, ""),
    E(bKeypad, "3-4,6,18-19", ""), E(bSignal, NO_SIG, "5"), E(bSwitch, "3-6,8,14,18-19", ""),
    E(bFeatAct, NO_FEAT, ""), E(bFeatInd, NO_FEAT, ""), E(bEndpt, "1-4,6,8,14,18-19", ""),
    E(bInfoRate, NO_PKT, ""), E(bE2eDelay, NO_PKT, ""), E(bDelaySel, NO_PKT, ""),
    E(bPktBin, NO_PKT, ""), E(bPktWin, NO_PKT, ""), E(bPktSize, NO_PKT, ""),
    O(bCug, "0-1,18", ""), O(bRevChg, "0-1,18", ""), O(bConnSub, CS5_IN, ""),
    E(bCalling, "", ""), O(bCalling, "0,7,14", ""), E(bCallingSub, "2", ""),
    E(bCalled, "", "19"), E(bCalledSub, "2", ""), O(bE73, "0,5-6,20", ""),
    E(bRedirg, "2,6,8,19", ""), E(bRedirg, "2-6,8,14,19", ""), E(bTns, "2,8,19", ""),
    E(bLlc, "6", ""), E(bHlc, "2,6", ""), E(bUu, "2,5-6,18-19", ""), E(bLock5, "1", ""),
    O(bRest, REST_IN, ""), O(bLock6, DSP148_IN, ""), O(bRest, REST_IN, ""),
    O(bLock7, DSP148_IN, ""), O(bRest, REST_IN, ""), O(bLock5, "0,18", ""),
    O(bC51D, "0,18", ""), O(bShift, CS5_IN, ""), O(bC531, CS5_IN, ""), O(bC532, CS5_IN, ""),
    O(bLock6, "0-1,18", ""), O(bRest, "0-1,18", ""), CS6_TAIL, nullptr};

constexpr const mfElmtRec *lSetupAck[] = {
    E(bChan, "3-4,6,18", "2,19"), PROG4(""), E(bDisp, "2-6,18-19", ""), O(bNotif, NI_IN, ""),
    E(bSignal, NO_SIG, ""), CS6_TAIL, nullptr};

// Used by two message records, so a change here reaches both; lDispOnly, lFacility, lInfo,
// lService and lRestart are shared likewise.
constexpr const mfElmtRec *lCallIdOnly[] = {E(bCallId, "", ""), nullptr};
// The variants in which mfSusp admits these messages; the two sets are kept in step, as an element
// can only be required where its message exists.
#define M_SUSP "0-1,8,14"
constexpr const mfElmtRec *lResumeAck[] = {E(bChan7, "", M_SUSP), E(bDisp, "", ""), nullptr};
constexpr const mfElmtRec *lResumeRej[] = {E(bCause, "", M_SUSP), E(bCause, "", ""), E(bCause, "", ""),
                                           E(bCause, "", ""), E(bDisp, "", ""), O(bLock6, "0,8", ""),
                                           O(bC601s, "0,8", ""), nullptr};
constexpr const mfElmtRec *lDispOnly[] = {E(bDisp, "", ""), nullptr};
constexpr const mfElmtRec *lSuspRej[] = {E(bCause, "", M_SUSP), E(bCause, "", ""), E(bCause, "", ""),
                                         E(bCause, "", ""), E(bDisp, "", ""), nullptr};
constexpr const mfElmtRec *lUserInfo[] = {E(bMore, "", ""), E(bUu255, "", "0-4,14"), CS6_TAIL, nullptr};

// Names the same variants as PD_A08, the ones that have a discriminator in table A.
#define M_ALL "0-6,8,14,18-19"
constexpr const mfElmtRec *lDisc[] = {
    E(bCause, "", M_ALL), E(bCause, "", ""), E(bCause, "", ""), E(bCause, "", ""), E(bChan, "", ""), FAC_RUN(NO_FAC), O(bFacS, FAC40_IN, ""), PROG4(""),
    O(bE24, E24_IN, ""), O(bNotif, NI_IN, ""), E(bDisp, "2-6,18-19", ""),
    E(bSignal, NO_SIG, ""), E(bCalled, "1-4,6,8,14,18-19", ""),
    E(bRedirn, "1-4,8,14,18-19", ""), E(bUu, "2,5-6,18-19", ""), CS6_TAIL, nullptr};

// The cause is mandatory in no variant here, unlike in DISCONNECT, and the first one is limited to
// 7 octets. mfBadOptElmt and mfEmptyElmt treat the cause of this message specially and write its
// error into errEnt[1].
constexpr const mfElmtRec *lRel[] = {
    E(bCause7, "", ""), E(bCause, "", ""), E(bCause, "", ""), E(bCause, "", ""),
    E(bChan, "", ""), FAC_RUN(NO_FAC), O(bFacS, FAC40_IN, ""), E(bDisp, "2-6,18-19", ""),
    E(bSignal, NO_SIG, ""), E(bCalling, "1-4,6,8,14,18-19", ""),
    E(bCalled, "1-4,6,8,14,18-19", ""), E(bUu, "2,5-6,18-19", ""), CS6_TAIL, nullptr};

// Has room for four bFacM elements rather than the five of FAC_RUN, so the run is written out.
// There is no codeset 6 tail.
constexpr const mfElmtRec *lRelCmpl[] = {
    CAUSE4(""), E(bChan, "", ""), E(bFac, NO_FAC, ""), O(bFacL, FAC264_IN, ""),
    O(bFacM, FAC144_IN, ""), O(bFacM, FAC144_IN, ""), O(bFacM, FAC144_IN, ""),
    O(bFacM, FAC144_IN, ""), O(bFacS, FAC40_IN, ""), E(bProg, "", ""), O(bE24, E24_IN, ""),
    E(bDisp, "2-6,18-19", ""), E(bSignal, NO_SIG, ""), E(bCalling, "1-4,6,8,14,18-19", ""),
    E(bRedirn0, "1-4,8,14,18-19", ""), E(bUu, "2,5-6,18-19", ""), nullptr};

constexpr const mfElmtRec *lCong[] = {E(bCong, "", "0-1,3-4,14"), CAUSE4(""), E(bDisp, "", ""), nullptr};

#define INFO_LIST                                                                            \
  E(bSendCmpl, "3-6,8", ""), E(bCause, "3-4,6,8,18-19", ""), E(bCause, "3-4,6,8,18-19", ""),  \
      E(bCause, "3-4,6,8,18-19", ""), E(bCause, "3-4,6,8,18-19", ""),                        \
      E(bChan, "1,3-6,8,14,18-19", ""), E(bDisp, "2-4,18-19", ""),                           \
      E(bKeypad, "3-6,18-19", ""), E(bInfoReq, "0-4,8,14,18-19", ""),                        \
      E(bSignal, NO_SIG, ""), E(bSwitch, "3-6,8,14,18-19", ""), E(bFeatAct, NO_FEAT, ""),    \
      E(bFeatInd, NO_FEAT, ""), E(bSpid, "1-4,6,8,14,18-19", ""),                            \
      E(bEndpt, "1-4,6,8,14,18-19", ""), E(bCalled, "2-4,6,18", ""),                         \
      O(bLock6, DSP148_IN, ""), O(bRest, REST_IN, ""), CS6_TAIL, O(bLock6, "0,8", ""),        \
      O(bC601s, "0,8", ""), O(bC603, "0,8", "")
constexpr const mfElmtRec *lInfo[] = {INFO_LIST, nullptr};

// The notification element appears three times with different upper bounds, and the first, limited
// to 3 octets, is the mandatory one. All three have the same slots, so the bounds do not show in
// the structure size.
constexpr const mfElmtRec *lNotify[] = {
    E(bBc, "", ""), CAUSE4(""), E(bChan, "", ""), FAC_RUN(""), O(bFacS, FAC40_IN, ""),
    E(bProg, "", ""), E(bProg, "", ""), O(bE24, E24_IN, ""), E(bNotif3, "", "0-1,5-6,8,14,19"),
    E(bNotif135, "", ""), E(bNotif, "", ""), E(bDisp, "", ""), E(bSignal, "", ""),
    E(bCalled1, "", ""), E(bRedirn, "", ""), CS6_TAIL, nullptr};

constexpr const mfElmtRec *lStatus[] = {E(bCause, "", M_ALL), E(bCause, "", ""), E(bCause, "", ""),
                                        E(bCause, "", ""), E(bCallSt, "", M_ALL), E(bDisp, "", ""), nullptr};

constexpr const mfElmtRec *lFacility[] = {
    E(bCause, "", ""), FAC_RUN(""), O(bFacS, FAC40_IN, ""), E(bDisp, "", ""), E(bDate, "", ""),
    E(bCalled, "", ""), CS6_TAIL, nullptr};

constexpr const mfElmtRec *lService[] = {E(bE01b, "", "0,3-4,6,18"), E(bChan, "", "0,3-4,6,18"), nullptr};
// The restart indicator is mandatory while the channel identification is optional, so a restart
// can arrive without naming a channel.
constexpr const mfElmtRec *lRestart[] = {E(bChan, "", ""), E(bDisp, "", ""), E(bRestart, "", M_ALL), nullptr};
constexpr const mfElmtRec *lF7[] = {E(bLock6, "", ""), E(bC67A, "", ""), nullptr};
constexpr const mfElmtRec *lHoldAck[] = {E(bNotif, "", ""), E(bDisp, "", ""), E(bSignal, "", ""), nullptr};
constexpr const mfElmtRec *lCauseDisp[] = {E(bCause, "", M_ALL), E(bDisp, "", ""), nullptr};
constexpr const mfElmtRec *lChanDisp[] = {E(bChan, "", ""), E(bDisp, "", ""), nullptr};
constexpr const mfElmtRec *lRetrAck[] = {E(bChan, "", ""), E(bNotif, "", ""), E(bDisp, "", ""),
                                         E(bUu255, "", ""), nullptr};

/* Event structures. */
constexpr const mfElmtRec *lCnStEvnt[] = {
    E(bSendCmpl, "3-6,8", ""), E(bRepeat, "2-6,8,14,18-19", ""), E(bBc, "", ""), E(bBc, "", ""),
    O(bCallId, "0,2-4", ""), E(bChan, "", ""), E(bFac, "", ""), E(bFac, "", ""),
    O(bFacL, FAC264_IN, ""), O(bFacS, FAC40_IN, ""), O(bFacM, FAC144_IN, ""),
    O(bFacM, FAC144_IN, ""), O(bFacM, FAC144_IN, ""), O(bFacM, FAC144_IN, ""),
    O(bFacM, FAC144_IN, ""), PROG4(""), O(bNsf5, "0,14", ""), E(bNsf8, NO_NSF, ""),
    E(bNsf8, NO_NSF, ""), E(bNsf8, NO_NSF, ""), E(bNsf8, NO_NSF, ""), O(bE24, E24_IN, ""),
    O(bNotif, NI_IN, ""), E(bDisp, "", ""), O(bDisp3, DSP148_IN, ""), O(bDisp3, DSP148_IN, ""),
    O(bDisp3, DSP148_IN, ""), E(bKeypad, "", ""), E(bSignal, "", ""), E(bSwitch, "", ""),
    E(bFeatAct, "", ""), E(bFeatInd, "", ""), E(bEndpt, "", ""), E(bInfoRate, NO_PKT, ""),
    E(bE2eDelay, NO_PKT, ""), E(bDelaySel, NO_PKT, ""), E(bPktBin, NO_PKT, ""),
    E(bPktWin, NO_PKT, ""), E(bPktSize, NO_PKT, ""), O(bCug, "0-1,18", ""),
    O(bRevChg, "0-1,18", ""), E(bConnSub, "", ""), E(bCalling, "", ""), E(bCalling1, "", ""),
    E(bCallingSub, "", ""), E(bCalled, "", ""), E(bCalledSub, "", ""), O(bE73, "0,5-6,20", ""),
    E(bRedirg, "", ""), E(bRedirg, "", ""), E(bTns, "", ""), E(bLlc, "", ""), E(bHlc, "", ""),
    E(bUu, "", ""), E(bLock5, "1", ""), O(bRest, REST_IN, ""), O(bLock6, DSP148_IN, ""),
    O(bRest, REST_IN, ""), O(bLock7, DSP148_IN, ""), E(bSignal, "", ""), nullptr};
// The Facility entry uses bFacM20, whose limit is 20 octets instead of 133; the slots are those of
// bFacM, so the copy still pairs them.
constexpr const mfElmtRec *lSsHlEvnt[] = {E(bCause, "", ""), E(bChan, "", ""), O(bFacL, FAC264_IN, ""),
                                          O(bFacM20, FAC144_IN, ""), E(bProg, "", ""), E(bNotif, "", ""),
                                          E(bDisp, "", ""), E(bSignal, "", ""), nullptr};
constexpr const mfElmtRec *lRmRtEvnt[] = {CAUSE4(""), E(bChan, "", ""), O(bFacM, FAC144_IN, ""),
                                          O(bFacM, FAC144_IN, ""), E(bProg, "", ""), E(bNotif, "", ""),
                                          E(bDisp, "", ""), E(bSignal, "", ""), E(bUu, "", ""), nullptr};
constexpr const mfElmtRec *lStaEvnt[] = {CAUSE4(""), E(bCallSt, "", ""), E(bDisp, "", ""),
                                         E(bSignal, "", ""), nullptr};
// lFacility with a second display form, tlDisp3, added after the first. The extra area moves the
// elements behind it, so the two structures must be converted by the copy and not cast to each
// other.
constexpr const mfElmtRec *lFacEvnt[] = {E(bCause, "", ""), FAC_RUN(""), O(bFacS, FAC40_IN, ""),
                                         E(bDisp, "", ""), E(bDisp3, "", ""), E(bDate, "", ""),
                                         E(bCalled, "", ""), CS6_TAIL, nullptr};

/* ---- messages -------------------------------------------------------------- */

#define ALL_CTX "0-6,8,14,18-19"
// Variants that admit the standard messages in the MF_CTX_PKT context; STD_40 does the same for
// MF_CTX_40. mfMsgCtxChk looks at these columns only when a context is set in ctlFlags.
#define STD_20 "0-4,8,14,18"
#define STD_40 "0-1,3-4"
/* Flag words by message row: not in, 0x10, 0x20, 0x40. */
constexpr VF mfAlert = msgFl("", ALL_CTX, "0-1,3-4,8,14,18", "0-1");
constexpr VF mfStd = msgFl("", ALL_CTX, STD_20, STD_40);
constexpr VF mfProgFl = msgFl("", ALL_CTX, "0-1,3-4,14,18", "");
// The variants without this message and those of the first context share no member and together
// make up ALL_CTX, so each variant with a discriminator is settled one way or the other.
constexpr VF mfSetupAck = msgFl("3-4,6,8,18", "0-2,5,14,19", "", "0-1");
constexpr VF mfSusp = msgFl("2-6,18-19", "0-1,8,14", "", "");
constexpr VF mfUserInfo = msgFl("5-6,8,18-19", "0-4,14", "2-4", STD_40);
constexpr VF mfStd2040 = msgFl("", ALL_CTX, STD_20, "");
constexpr VF mfCongFl = msgFl("2,5-6,8,18-19", "0-1,3-4,14", "", STD_40);
constexpr VF mfInfoFl = msgFl("3-4,6,18", "0-2,5,8,14,19", "", "0-1");
constexpr VF mfNotifyFl = msgFl("2-4,18", "0-1,5-6,8,14,19", "", "");
constexpr VF mfFacFl = msgFl("", ALL_CTX, "", "");
constexpr VF mfFacXFl = msgFl("18-19", "0-6,8,14", "", "");
constexpr VF mfSegFl = msgFl("2-6,8,18", "0-1,14,19", "0-1,14", "0-1");
constexpr VF mfSrvFl = msgFl("1-2,5,8,14,19", "0,3-4,6,18", "0,3-4,18", "0,3-4");
// Exists in variant 2 alone. The not-in set also covers variants without a discriminator, where
// other rows keep 0, so flagsFollowPd has to leave this record out.
constexpr VF mfF7Fl = msgFl("0-1,3-21", "2", "2", "");
// Starts from mfStd and adds MF_MF_4 for variant 19 alone; mfStd itself must stay unchanged
// because most records use it.
constexpr VF mfStaEvFl = [] {
  VF f = mfStd;
  f[19] |= MF_MF_4;
  return f;
}();

/* Header element and the cause record's element. */
constexpr U32 HDR_MAND = MF_EF_MAND | MF_EF_REG4 | MF_EF_REG2;
// The header is mandatory wherever table A has a discriminator, with the contexts of each variant
// group. The remaining variants get 0, which means neither mandatory nor marked as not used.
constexpr VF efHdr = [] {
  VF f{};
  for (int v = 0; v < MF_NUM_VARIANTS; ++v)
    f[v] = (vs("0,1,3,4") >> v) & 1    ? HDR_MAND | MF_EF_CTX10 | MF_EF_CTX20 | MF_EF_CTX40
           : (vs("2,5,6,19") >> v) & 1 ? HDR_MAND | MF_EF_CTX10
           : (vs("8,14,18") >> v) & 1  ? HDR_MAND | MF_EF_CTX10 | MF_EF_CTX20
                                       : 0;
  return f;
}();
// Variant 2 admits one context and gives 0x4C8; variant 8 adds the packet context, 0x800, and
// variant 0 also adds 0x1000 for the third. The bit values are thereby fixed as well as the
// grouping.
static_assert(efHdr[0] == 0x1CC8 && efHdr[2] == 0x4C8 && efHdr[8] == 0xCC8 && efHdr[7] == 0,
              "header element flags");
constexpr VF efNone{};
// The shortest header is discriminator, length octet 0 and type, 3 octets. The longest adds a
// two-octet call reference and an escape octet: 1 + 1 + 2 + 1 + 1 = 6.
constexpr mfElmtRec hdrElmt = {MF_EK_FIX, 0x000, 0, 3, 6, efHdr.data(), tlHdr};

// Each record gets mfElmtAdmit as its element check, so the rules of admission lie in the flag
// words and not in per-message code.
#define MSG(type, idx, pd, fl, lst) {type, idx, pd, fl.data(), mfElmtAdmit, lst}
// Events are not sent under a message type, so the type is 0 and there is no discriminator table.
// Code that reads pdTbl must not be given an event record.
#define EVT(idx, fl, lst) {0, idx, nullptr, fl.data(), mfElmtAdmit, lst}

} // namespace

// The extern declarations come first because a constexpr object at namespace scope otherwise has
// internal linkage and could not be reached from other source files.
extern const U8 mfPdTblA[MF_NUM_VARIANTS];
extern const U8 mfPdTblB[MF_NUM_VARIANTS];
// Entry v belongs to variant v, and 0x00 marks a variant without a discriminator. Written as
// literals and compared with pdA below.
constexpr U8 mfPdTblA[MF_NUM_VARIANTS] = {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00,
                                          0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                                          0x00, 0x00, 0x08, 0x08, 0x00, 0x00};
constexpr U8 mfPdTblB[MF_NUM_VARIANTS] = {0x08, 0x08, 0x03, 0x03, 0x03, 0x08, 0x03, 0x00,
                                          0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                                          0x00, 0x00, 0x43, 0x08, 0x00, 0x00};

extern const mfElmtRec mfCauseElmt;
// Describes the cause inside an error entry and not an element of a message list. Its flag words
// are all 0, so it is mandatory in no variant.
constexpr mfElmtRec mfCauseElmt = {MF_EK_VAR, 0x008, 12, 2, 7, efNone.data(), tlCauseDgn};

extern const mfElmtRec *const mfHdrElmts[2];
constexpr const mfElmtRec *mfHdrElmts[2] = {&hdrElmt, nullptr};

extern const mfMsgRec mfMsgTbl[MF_MSG_CNT + 1];
// The type alone does not name a record: 0x07 is both record 2 and record 28, and 0x0F both 3 and
// 27. The later ones take their discriminator from table B, so in variant 3 they go with 0x03
// where the earlier ones go with 0x08. The zero record at the end stops a walk.
constexpr mfMsgRec mfMsgTbl[MF_MSG_CNT + 1] = {
    MSG(0x01, 0, mfPdTblA, mfAlert, lAlert),
    MSG(0x02, 1, mfPdTblA, mfStd, lCallProc),
    MSG(0x07, 2, mfPdTblA, mfStd, lConnect),
    MSG(0x0F, 3, mfPdTblA, mfStd, lConnAck),
    MSG(0x03, 4, mfPdTblA, mfProgFl, lProgress),
    MSG(0x05, 5, mfPdTblA, mfStd, lSetup),
    MSG(0x0D, 6, mfPdTblA, mfSetupAck, lSetupAck),
    MSG(0x26, 7, mfPdTblA, mfSusp, lCallIdOnly),
    MSG(0x2E, 8, mfPdTblA, mfSusp, lResumeAck),
    MSG(0x22, 9, mfPdTblA, mfSusp, lResumeRej),
    MSG(0x25, 10, mfPdTblA, mfSusp, lCallIdOnly),
    MSG(0x2D, 11, mfPdTblA, mfSusp, lDispOnly),
    MSG(0x21, 12, mfPdTblA, mfSusp, lSuspRej),
    MSG(0x20, 13, mfPdTblA, mfUserInfo, lUserInfo),
    MSG(0x45, 14, mfPdTblA, mfStd2040, lDisc),
    MSG(0x4D, 15, mfPdTblA, mfStd, lRel),
    MSG(0x5A, 16, mfPdTblA, mfStd, lRelCmpl),
    MSG(0x79, 17, mfPdTblA, mfCongFl, lCong),
    MSG(0x7B, 18, mfPdTblA, mfInfoFl, lInfo),
    MSG(0x6D, 19, mfPdTblA, mfInfoFl, lInfo),
    MSG(0x6E, 20, mfPdTblA, mfNotifyFl, lNotify),
    MSG(0x7D, 21, mfPdTblA, mfStd, lStatus),
    MSG(0x75, 22, mfPdTblA, mfStd, lDispOnly),
    MSG(0x62, 23, mfPdTblA, mfFacFl, lFacility),
    MSG(0x6A, 24, mfPdTblA, mfFacXFl, lFacility),
    MSG(0x72, 25, mfPdTblA, mfFacXFl, lFacility),
    MSG(0x60, 26, mfPdTblA, mfSegFl, lNone),
    MSG(0x0F, 27, mfPdTblB, mfSrvFl, lService),
    MSG(0x07, 28, mfPdTblB, mfSrvFl, lService),
    MSG(0x46, 29, mfPdTblA, mfStd, lRestart),
    MSG(0x4E, 30, mfPdTblA, mfStd, lRestart),
    MSG(0xF7, 31, mfPdTblA, mfF7Fl, lF7),
    MSG(0x24, 32, mfPdTblA, mfStd2040, lDispOnly),
    MSG(0x28, 33, mfPdTblA, mfStd2040, lHoldAck),
    MSG(0x30, 34, mfPdTblA, mfStd2040, lCauseDisp),
    MSG(0x31, 35, mfPdTblA, mfStd2040, lChanDisp),
    MSG(0x33, 36, mfPdTblA, mfStd2040, lRetrAck),
    MSG(0x37, 37, mfPdTblA, mfStd2040, lCauseDisp),
    MSG(0x64, 38, mfPdTblA, mfStd2040, lNone),
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};

extern const mfMsgRec mfEvntTbl[MF_EVNT_CNT + 1];
// Two pairs of neighbours describe the same event and carry the same index: positions 6 and 7 hold
// 6, positions 8 and 9 hold 8. Position and index therefore differ at 7 and 9, which indexesHold
// allows for.
constexpr mfMsgRec mfEvntTbl[MF_EVNT_CNT + 1] = {
    EVT(0, mfStd, lSetup),         /* conEvnt */
    EVT(1, mfStd, lCnStEvnt),      /* cnStEvnt */
    EVT(2, mfStd, lCnStEvnt),
    EVT(3, mfStd2040, lDisc),      /* discEvnt */
    EVT(4, mfStd, lRel),           /* relEvnt */
    EVT(5, mfUserInfo, lUserInfo), /* infoEvnt */
    EVT(6, mfStd2040, lSsHlEvnt),  /* ssHlEvnt */
    EVT(6, mfStd2040, lSsHlEvnt),
    EVT(8, mfStd2040, lRmRtEvnt),  /* rmRtEvnt */
    EVT(8, mfStd2040, lRmRtEvnt),
    EVT(10, mfStaEvFl, lStaEvnt),  /* staEvnt */
    EVT(11, mfStd, lStaEvnt),
    EVT(12, mfStd, lStaEvnt),
    EVT(13, mfSrvFl, lService),    /* srvEvnt */
    EVT(14, mfStd, lRestart),      /* rstEvnt */
    EVT(15, mfFacFl, lFacEvnt),    /* facEvnt */
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};

/* ---- what the codec and the front end rely on ------------------------------ */

/* The checks walk the lists by their array extents: a record's address is
 * never compared with NULL here, which some build modes do not fold. */
namespace {

// Compares entry by entry because one side is a plain array and the other a std::array.
constexpr bool sameAs(const U8 *t, const std::array<U8, MF_NUM_VARIANTS> &a) {
  for (int v = 0; v < MF_NUM_VARIANTS; ++v)
    if (t[v] != a[v]) return false;
  return true;
}
static_assert(sameAs(mfPdTblA, pdA) && sameAs(mfPdTblB, pdB), "discriminator tables");

// The last array entry is the ending null, so a list of N entries has N - 1 elements; lNone gives
// 0.
template <size_t N> constexpr U32 cntN(const mfElmtRec *const (&)[N]) { return N - 1; }
template <size_t N> constexpr U32 sizeN(const mfElmtRec *const (&l)[N]) {
  U32 n = 0;
  // The condition i + 1 < N keeps the null entry out and also copes with N = 1, where N - 1
  // elements means none.
  for (size_t i = 0; i + 1 < N; ++i) n += mfElmtSize(l[i]);
  return n;
}
/* A list's element count and the size of the structure it lays out. */
#define SHAPE(l, c, s) static_assert(cntN(l) == (c) && sizeN(l) == (s), "shape of " #l)
// If a list changes, its line here fails until the new count and size are entered. Check the
// structure that code lays over the list before adjusting the numbers.
SHAPE(lAlert, 26, 2204);
SHAPE(lCallProc, 14, 948);
SHAPE(lConnect, 30, 2420);
SHAPE(lConnAck, 8, 836);
SHAPE(lProgress, 22, 2624);
SHAPE(lSetup, 72, 6176);
SHAPE(lSetupAck, 10, 708);
SHAPE(lCallIdOnly, 1, 32);
SHAPE(lResumeAck, 2, 216);
SHAPE(lResumeRej, 7, 920);
SHAPE(lDispOnly, 1, 140);
SHAPE(lSuspRej, 5, 764);
SHAPE(lUserInfo, 4, 424);
SHAPE(lDisc, 26, 2776);
SHAPE(lRel, 20, 2436);
SHAPE(lRelCmpl, 19, 2172);
SHAPE(lCong, 6, 772);
SHAPE(lInfo, 23, 1768);
SHAPE(lNotify, 26, 3260);
SHAPE(lStatus, 6, 776);
SHAPE(lFacility, 14, 1712);
SHAPE(lNone, 0, 0);
SHAPE(lService, 2, 88);
SHAPE(lRestart, 3, 224);
SHAPE(lF7, 2, 72);
SHAPE(lHoldAck, 3, 416);
SHAPE(lCauseDisp, 2, 296);
SHAPE(lChanDisp, 2, 216);
SHAPE(lRetrAck, 4, 752);
SHAPE(lCnStEvnt, 63, 5688);
SHAPE(lSsHlEvnt, 8, 1072);
SHAPE(lRmRtEvnt, 12, 1564);
SHAPE(lStaEvnt, 7, 784);
SHAPE(lFacEvnt, 15, 1860);
// A buffer of this size also holds each other list, as the sizes pinned above are all smaller.
static_assert(sizeN(lSetup) == MF_MSG_EVNT_SIZE, "SETUP is the largest body");
static_assert(mfLstSize(mfHdrElmts) == sizeof(mfPduHdr), "header layout");
// setEnt reaches the fields of mfCauseDgn by name while the codec goes by mfCauseElmt's slots, so
// the two have to agree.
static_assert(mfElmtSize(&mfCauseElmt) == sizeof(mfCauseDgn), "cause record layout");

constexpr bool indexesHold(const mfMsgRec *t, int n) {
  // The exception is limited to positions 7 and 9 of the event table, and there the index must be
  // exactly one less. In the message table any difference fails.
  for (int i = 0; i < n; ++i)
    if (t[i].msgIdx != i && !(t == mfEvntTbl && (i == 7 || i == 9) && t[i].msgIdx == i - 1))
      return false;
  // Also checks that entry n is the ending record, so a table with a wrong count does not pass.
  return t[n].elmtLst == nullptr && t[n].msgType == 0;
}
static_assert(indexesHold(mfMsgTbl, MF_MSG_CNT) && indexesHold(mfEvntTbl, MF_EVNT_CNT),
              "records carry their own index; tables end with a zero record");

/* Message flags are 0 where the discriminator is 0x00, except record 31. */
constexpr bool flagsFollowPd() {
  // An entry of 0 in the discriminator table says the variant does not have the message, so flags
  // there would contradict it.
  for (int i = 0; i < MF_MSG_CNT; ++i)
    for (int v = 0; v < MF_NUM_VARIANTS; ++v)
      if (i != 31 && mfMsgTbl[i].pdTbl[v] == 0 && mfMsgTbl[i].msgFlags[v] != 0) return false;
  return true;
}
static_assert(flagsFollowPd(), "message flags follow the discriminator tables");

/* Offset of an element's area and of one of its slots in a list. */
template <size_t N> constexpr U32 areaAt(const mfElmtRec *const (&l)[N], U32 k) {
  U32 n = 0;
  // Sums the areas before element k. A k past the end stops at the null entry and yields the size
  // of the whole list.
  for (U32 i = 0; i < k && i + 1 < N; ++i) n += mfElmtSize(l[i]);
  return n;
}
// Starts behind the element's presence header and adds the slots before slot t, so t = 0 is the
// first value. k must name a real element and t must not pass its last token, or the constant
// expression reads outside the lists.
template <size_t N> constexpr U32 slotAt(const mfElmtRec *const (&l)[N], U32 k, U32 t) {
  U32 n = areaAt(l, k) + sizeof(elmtPres);
  for (U32 i = 0; i < t; ++i) n += mfSlotSize(l[k]->tknLst[i]->tknType, l[k]->tknLst[i]->tknMax);
  return n;
}
/* Position in l of the n-th variable-length element with identifier id. */
template <size_t N> constexpr U32 idxOf(const mfElmtRec *const (&l)[N], U16 id, U32 nth = 0) {
  // nth counts down on matches alone, because the decrement is evaluated last in the condition:
  // with nth = 1 the first calling number is passed over and the second one returned.
  for (U32 i = 0; i + 1 < N; ++i)
    if (l[i]->elmtId == id && l[i]->elmtKind == MF_EK_VAR && nth-- == 0) return i;
  // A missing element also yields 0, the same as a match at the start. The checks below therefore
  // compare offsets or test the identifier of element 0 as well.
  return 0;
}
/* Slots the front end reads. */
static_assert(slotAt(lSetup, idxOf(lSetup, 0x18), 0) == 296 && slotAt(lSetup, idxOf(lSetup, 0x18), 9) == 332,
              "SETUP channel identification");
// The two calling numbers are 56 octets apart: a 4-octet header, four 4-octet slots and 36 for the
// digits.
static_assert(areaAt(lSetup, idxOf(lSetup, 0x6C)) == 4508 && areaAt(lSetup, idxOf(lSetup, 0x6C, 1)) == 4564 &&
                  slotAt(lSetup, idxOf(lSetup, 0x6C), 4) == 4528,
              "SETUP calling party number");
// The second calling number ends at 4564 + 56 = 4620, the calling subaddress takes 40, and the
// digits lie 12 into the called number: 4620 + 40 + 12 = 4672.
static_assert(slotAt(lSetup, idxOf(lSetup, 0x70), 2) == 4672, "SETUP called party number");
static_assert(areaAt(lInfo, idxOf(lInfo, 0x70)) == 1200 && slotAt(lInfo, idxOf(lInfo, 0x70), 2) == 1212,
              "INFORMATION called party number");
static_assert(slotAt(lAlert, 0, 9) == 40 && slotAt(lCallProc, 0, 9) == 40 && slotAt(lSetupAck, 0, 9) == 40 &&
                  lAlert[0]->elmtId == 0x18 && lCallProc[0]->elmtId == 0x18 && lSetupAck[0]->elmtId == 0x18,
              "channel number first in ALERTING, CALL PROCEEDING, SETUP ACKNOWLEDGE");
// The index is tested separately, since idxOf would answer 0 if the element were gone while slotAt
// is given the literal 4.
static_assert(idxOf(lProgress, 0x18) == 4 && slotAt(lProgress, 4, 9) == 664, "PROGRESS channel identification");

/* A shift is never the last element of its list. */
template <size_t N> constexpr bool shiftNotLast(const mfElmtRec *const (&l)[N]) {
  // A list with just the ending null has no element to look at, and l[N - 2] would be outside it;
  // the test on N comes first for that reason.
  return N < 2 || l[N - 2]->elmtKind != MF_EK_SO1;
}
static_assert(shiftNotLast(lAlert) && shiftNotLast(lSetup) && shiftNotLast(lInfo) && shiftNotLast(lCnStEvnt) &&
                  shiftNotLast(lF7) && shiftNotLast(lUserInfo) && shiftNotLast(lFacEvnt),
              "shift elements are followed by the element they shift");

} // namespace
