/* Q.931 element index: per element list of the database, what the walk
 * asks of each entry (identifier, kind, area size, per-variant flag bits)
 * in one compact array, so that it can pass entries an octet cannot match
 * and mark the rest of a list without reading the records; and per variant
 * one code an entry for the walk's fast first pass (MF_PASS_*).
 *
 * Built once at start-up from the message, event and header tables; read
 * only afterwards. A list that is not in those tables (or whose records
 * lack flag words) has no index: the walk then reads its records. */
#ifndef MF_IDX_H
#define MF_IDX_H

#include "q931/mf_db.h"

typedef struct mfIdxEnt {
  U16 elmtId;   /* the record's elmtId */
  U8 elmtKind;  /* MF_EK_* */
  U8 shiftRec;  /* the identifier's low octet is a shift's */
  U32 slots;    /* octets of its slots (mfElmtSize less the header) */
  U32 notUsed;  /* variant bit set: MF_EF_NOTUSED in that variant */
  U32 reg2;     /* ... MF_EF_REG2 */
  U32 reg4;     /* ... MF_EF_REG4 */
  U32 mand;     /* ... MF_EF_MAND */
  /* Variants where the first pass may not pass the entry without its whole
   * step, whatever the octet, by regime (MF_IDX_REG*): a kind other than 1
   * and 3, or one of the regime's elements. Never a variant of notUsed. */
  U32 stop[3];
  /* Variants where the entry is mandatory, by regime; the channel
   * identification of SETUP in regime 4 is the walk's own rule. */
  U32 mandIn[3];
  U32 key;      /* mfIdxKey(elmtKind, elmtId) */
  /* Variants where the walk may hand the element's octets straight to its
   * generated token decoder: a variable-length element without the STOP
   * flag whose descriptors have one, other than a Notification indicator
   * where the variant notes it (the token loop decides there). */
  U32 quick;
  const struct mfTknLstDesc *td; /* the token list's descriptors, NULL when it has none */
} mfIdxEnt;
static_assert(sizeof(mfIdxEnt) == 64, "an index entry is one cache line");

/* Regimes of stop[]. */
#define MF_IDX_REGNONE 0
#define MF_IDX_REG2 1
#define MF_IDX_REG4 2

/* The regime of a control's ctlFlags, REG2 first. */
static inline int mfIdxReg(U32 ctlFlags) {
  return (ctlFlags & MF_CTL_REG2) ? MF_IDX_REG2 : (ctlFlags & MF_CTL_REG4) ? MF_IDX_REG4 : MF_IDX_REGNONE;
}

/* Variant v's bit in the masks; none for a variant beyond them. */
static inline U32 mfIdxBit(S16 v) { return (U16)v < 32 ? 1u << v : 0; }

/* An octet's class and identifier (or an entry's kind and identifier) as
 * one word. */
static inline U32 mfIdxKey(U8 kind, U16 id) { return (U32)kind << 16 | id; }

/* What the first pass does at an entry in one variant, when the walk is in
 * codeset 0 with no shift seen and no regime: an identifier 0..127 is that
 * of a used variable-length element of codeset 0, the element a
 * variable-length octet of that identifier matches; the codes above it say
 * how the entry is met otherwise. */
#define MF_PASS_NOMATCH 0xFB /* used, matches no variable-length octet of codeset 0 */
#define MF_PASS_SKIP 0xFC    /* not used in the variant: passed without a look */
#define MF_PASS_SO2 0xFD     /* format-2 single octet */
#define MF_PASS_REST 0xFE    /* rest of the message in a shifted codeset */
#define MF_PASS_STEP 0xFF    /* fixed kinds, and the list's last entry: a step of their own */

/* No entry (first); also the most entries first and stopAt can name. */
#define MF_IDX_NONE 0xFF

/* Octets readable after the last code of a list's last row. */
#define MF_PASS_PAD 8

typedef struct mfLstIdx {
  mfElmtLst lst;        /* the indexed list */
  U32 cnt;              /* its entries, the closing NULL not counted */
  const mfIdxEnt *ent;  /* cnt entries, in list order */
  const U16 *area;      /* cnt entries: octets of each area, header included */
  const U32 *off;       /* cnt + 1 entries: where each area starts, from the list's
                           first; the last is the sum of all */
  const U8 *pass;       /* cnt entries per variant, variant v at v * cnt: MF_PASS_* */
  /* For the fast first pass's search: per identifier 0..127 the first
   * entry of a variable-length element of codeset 0 with it (in any
   * variant), MF_IDX_NONE when none; and laid out as pass, for each entry
   * the first from it on whose code is MF_PASS_SO2 or above, 0 throughout
   * a list of more entries than these hold. */
  const U8 *first;
  const U8 *stopAt;
  /* Writes NOTPRSNT into every area header of the list's structure at
   * base, in straight lines generated from the database at build time;
   * NULL when the build has none for these area starts. */
  void (*markAll)(U8 *base);
} mfLstIdx;

/* The generated header marking of a list whose areas start at off (cnt
 * entries), NULL when the build has none. */
void (*mfIdxMarkOf(const U32 *off, U32 cnt))(U8 *base);

/* The index of the list that starts at lst, or NULL when it has none. */
const mfLstIdx *mfIdxOf(mfElmtLst lst);

/* True when variant v is among the variant bits of a mask. */
static inline bool mfIdxIn(U32 mask, S16 v) { return cdcVarIn(mask, v); }

#endif /* MF_IDX_H */
