/* ISUP fast decode over flat descriptors.
 *
 * Per token one record holds what its decoder reads (operation, shift,
 * mask, range, flags, the allowed values as a bitmap, the callback as a
 * code); per element a program of steps, where bit fields that share one
 * octet and cannot fail once it is there (but by variant, or for values
 * outside a range or refused, which the group's okOct sends token by
 * token) form one group, its slots made two at a time from one multiply
 * of the octet; per list one array gives each entry's element fields, its
 * flags as sets of variants, its area offset and the lead of its program
 * (groups and absent extension fields that one pass takes, with a string
 * behind them or not), a table from code to entries, and the plain run of
 * its fixed part, octet by octet. All of it is built when the library is
 * loaded, from the message table and the header list, in static storage.
 *
 * For the decoder interface the header and the body are decoded in one
 * call, and only the areas the caller reads are written: the others are
 * checked as the walk checks them, their octets left undefined.
 *
 * The walk below is the parameter walk's (si_dec.cpp) step for step, with
 * the control's fields held in a walk record and the octets read straight
 * from the message's one block. Every place where the walk records a
 * cause, stops with a result other than 0, or collects an unrecognised
 * parameter is a place where this one gives up (BAIL): the caller then
 * runs the walk, which answers as it always does. A change to the walk or
 * to a token decoder or callback is made here too; the fast-path tests
 * hold the two against each other. */
#include "isup/si_fast.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "codec/cdc_lstmap.h"
#include "isup/si_dec.h"

#include "cm/cm_lib.h"

namespace {

/* The walk is one function: its record then never leaves registers and
 * the stack, whatever the slots' stores may alias. */
#define SI_FAST_INLINE inline __attribute__((always_inline))

constexpr int NV = SI_NUM_VARIANTS;

/* v in set; v is a variant, below NV. */
inline bool inVar(U32 set, S16 v) { return (set >> v) & 1; }

/* Token operations: the decoders of the token types the records use. */
enum FOp : U8 {
  OP_BITS, /* type 3 */
  OP_LIST, /* type 4 */
  OP_STR,  /* type 10 */
  OP_INT,  /* type 1 */
  OP_U16,  /* type 5 */
};

/* The callbacks, each as it acts while decoding with values stored. */
enum FCb : U8 {
  CB_NONE,
  CB_CDNAI,    /* fails with fewer than 2 octets left */
  CB_CDDIG,    /* fails with none left; filler repair */
  CB_CGDIG,    /* fails with more than 8 left; filler repair */
  CB_GADIG,    /* fails with more than 8 left */
  CB_BCISTAT,  /* quirk: 2 reads as 0 */
  CB_INDCLR,   /* quirk: reads as 0 */
  CB_BCICLR,   /* quirk: reads as 0 */
  CB_FCISCCP,  /* quirk: mandatory; quirk: reads as 0 */
  CB_CAUSEVAL, /* quirk: the class's unspecified value as default */
  CB_CAUSELOC, /* quirk: fails in some messages under table A */
  CB_UUITYPE,  /* keeps the value for the service tokens */
  CB_UUISRV,   /* by table: a service the type does not have reads as 0 */
  CB_DIGIT,    /* fails above 9 */
  CB_MLPP,     /* octet order reversed */
};

/* Flags that no modelled decoder acts on the same way: the ring, counts,
 * the message-type token. */
constexpr U32 TF_UNMODELLED = SI_TF_PUSH | SI_TF_RING | SI_TF_CNT | SI_TF_CNTD | SI_TF_MSGTYPE;

struct FTkn {
  U8 op;
  U8 cb;
  U8 shift;
  U8 width;  /* tknMax */
  U8 tknMin;
  U8 slot;   /* slot size */
  U32 flags; /* the flag word */
  U32 mask;
  U32 minVal;
  U32 maxVal;
  const U8 *allow;        /* OP_LIST: bitmap of the allowed values, every variant's */
  const siMfTknRec *rec;  /* action and default tables */
};

/* One step of an element's token program: a token, or a group of bit
 * fields that share one octet and cannot fail once that octet is there
 * (but for ranges, which okOct holds), decoded together. */
enum FStepKind : U8 { STEP_TKN, STEP_GRP };
/* A group's token: where its value lies in the octet. */
struct FGTkn {
  U8 shift;
  U8 mask;
  U8 cb;
  U8 rsvd;
};
struct FStep {
  U8 kind;
  U8 cnt;           /* tokens from tkn on */
  U8 need;          /* STEP_GRP: octets left it needs, else it goes token by token */
  bool grp;         /* STEP_GRP: the last token ends an octet group */
  U32 bits;         /* STEP_GRP: the tokens' widths */
  U32 lastFlags;    /* STEP_GRP: the last token's flag word */
  U32 lastMand;     /* STEP_GRP: variants where its callback makes it mandatory */
  bool anyCb;       /* STEP_GRP: some token has a callback */
  U32 cbVars;       /* STEP_GRP: variants where some callback changes a value or may fail */
  const FTkn *tkn;
  const FGTkn *g;   /* STEP_GRP: cnt tokens */
  const U8 *okOct;  /* STEP_GRP: octets inside every range, NULL for all */
  U16 off;          /* offset of its first slot from the element's first slot */
  U8 spill;         /* STEP_GRP: the words slotSpill stores */
  /* STEP_GRP: the slots of tokens 2k and 2k+1 without callbacks, as one
   * word: ((octet * mul[k]) & msk[k]) | SLOT_PRES2 (see slotWords). */
  uint64_t mul[4];
  uint64_t msk[4];
};
/* Tokens of a group at most: two to a word of mul and msk. */
constexpr U32 GRP_MAX = 2 * sizeof(FStep::mul) / sizeof(uint64_t);

/* Two value slots side by side, present: the presence octets of a word of
 * slotWords. */
constexpr uint64_t SLOT_PRES2 = 0x0000000100000001ull;
static_assert(sizeof(tknVal8) == 4 && offsetof(tknVal8, val) == 1, "a value slot is 4 octets, value second");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "slot words are stored low octet first");

/* The tokens of one element record and their program. */
struct FElmt {
  const siMfElmtRec *rec;
  const FTkn *tkn;   /* cnt tokens; NULL when some token is not modelled */
  const FStep *step; /* nStep steps */
  U8 cnt;
  U8 nStep;
};

/* One list entry: what the walk reads of its element, the per-variant
 * flags as sets of variants, and the entry's area, side by side. */
struct FEnt {
  const FStep *step; /* nStep steps over cnt tokens; NULL when some token is not modelled */
  U32 area;        /* offset of the entry's area */
  U32 unused;      /* variants where the element is not used */
  U32 mand;        /* variants where it is mandatory */
  U32 spare;       /* variants where a fixed one may have octets left */
  U16 code;
  U8 kind;
  U8 elmtIdx;
  U8 minLen;
  U8 maxLen;
  U8 cnt;
  U8 nStep;
  bool flags;      /* the record has its flag words */
  bool endOne;     /* the end entry as one octet that its one group takes (see endOneOf) */
  U8 nextSame;     /* the next entry with the same code, ENT_NONE: none */
  /* The lead: the first nLead steps, each a group that takes one octet
   * once remLen is at least leadNeed, in variants outside leadCbVars
   * (where no callback of theirs changes a value or may fail), or a bit
   * field of an extension octet that is absent when the extension bit
   * before it is set. The shape says what follows the lead. */
  U8 shape;
  U8 nLead;
  U8 leadOcts;     /* its groups */
  U8 leadNeed;
  bool leadSpill;  /* a step follows the lead: its last group may spill */
  bool leadChk;    /* some group has a range, or there is an extension field */
  U8 leadExt;      /* lead octet that leaves the extension bit; LEAD_NOEXT: none */
  U16 leadBits;    /* the groups' widths */
  U16 leadSlots;   /* octets of the lead's slots */
  U32 leadCbVars;
  U32 leadFlags;   /* the flag word its last step leaves, and by variant */
  U32 leadMand;    /* SI_TF_MAND in it */
};
constexpr U8 LEAD_NOEXT = 0xFF;
enum FShape : U8 {
  SHAPE_GEN,     /* anything: step by step */
  SHAPE_LEAD,    /* the lead is every step */
  SHAPE_LEADSTR, /* one string token follows the lead, outside extension octets */
};
constexpr U8 ENT_NONE = 0xFF;

struct FLst {
  const siMfElmtRec *const *lst;
  U16 cnt;
  U8 head[256];    /* the first entry with a code, ENT_NONE: none */
  const FEnt *ent; /* cnt entries, then one holding only the end's area offset */
  /* The fixed part's plain run: the first fixN entries are fixed
   * parameters of one octet group per octet, neither the end element nor
   * of a length range, used in every variant outside fixUnused; fixOct
   * octets in all. */
  U16 fixN;
  U16 fixOct;
  U32 fixUnused;
  /* The run flat, in variants outside fixCbVars (where no group's
   * callback changes a value or may fail): one op per octet, in order. */
  U32 fixCbVars;
  const struct FOct *fixOcts; /* fixOct octets; NULL: the run goes entry by entry */
  const struct FChk *fixChk;  /* nFixChk octets with ranges */
  U16 nFixChk;
  uint64_t fixDone;           /* the run's entries as decoded entries */
  U16 fixBits;                /* the groups' widths */
  U16 fixEvnt;                /* structure offset behind the last slot */
  U16 fixExt;                 /* run offset of the octet that leaves the extension bit; FIX_NOEXT: none */
  U32 fixLastFlags;           /* the last group's flag word and mandatory variants */
  U32 fixLastMand;
  U8 fixMand[NV];             /* mandatory entries of the run, by variant */
};

/* One octet of the flat run: its group, where the group's slots go and
 * its parameter's area. */
struct FOct {
  const FStep *g;
  U16 dst;
  U16 area;
};
/* An octet of the run whose groups have ranges. */
struct FChk {
  const U8 *ok;
  U16 oct;
};

constexpr U16 FIX_NOEXT = 0xFFFF;

/* Far above what the tables need; a table that outgrows them leaves the
 * rest without descriptors (the walk takes those). */
constexpr U32 TKN_MAX = 1024;
constexpr U32 ELMT_MAX = 160;
constexpr U32 ENT_MAX = 1024;
constexpr U32 LST_MAX = 96;
constexpr U32 BM_MAX = 96;
constexpr U32 STEP_MAX = 1024;
constexpr U32 OKBM_MAX = 64;
constexpr U32 OCT_MAX = 1024;
constexpr U32 CHK_MAX = 256;
constexpr U8 PICK_NONE = 0xFF;

struct Tables {
  FTkn tkn[TKN_MAX];
  FElmt elmt[ELMT_MAX];
  FEnt ent[ENT_MAX + LST_MAX];
  FLst lst[LST_MAX];
  cdcLstMap<FLst, 256> map;
  U8 bm[BM_MAX][32];
  const siMfValLst *bmKey[BM_MAX];
  FStep step[STEP_MAX];
  FOct oct[OCT_MAX];
  FChk chk[CHK_MAX];
  FGTkn gTkn[TKN_MAX];
  U8 okBm[OKBM_MAX][32];
  /* Header: the message record a type picks in a variant, PICK_NONE when
   * the header decode would fail. */
  U8 hdrPick[NV][256];
  U32 hdrFlags;
  bool hdrOk;
  /* By message record: its list's descriptors (NULL: none, or a list the
   * body decode leaves to the walk). */
  const FLst *recLst[256];
  U32 nTkn, nElmt, nEnt, nLst, nBm, nStep, nOkBm, nGTkn, nOct, nChk;
};
Tables gT;

/* ---- start-up build ---- */

const U8 *bitmapOf(const siMfValLst *l) {
  for (U32 i = 0; i < gT.nBm; i++)
    if (gT.bmKey[i] == l) return gT.bm[i];
  if (gT.nBm == BM_MAX) return NULL;
  U8 *b = gT.bm[gT.nBm];
  gT.bmKey[gT.nBm++] = l;
  if (l != NULL)
    for (U16 i = 0; i < l->count; i++)
      if (l->vals[i] < 256) b[l->vals[i] >> 3] |= (U8)(1u << (l->vals[i] & 7));
  return b;
}

/* The callback code of t under operation op; false when not modelled. */
bool cbOf(const siMfTknRec *t, U8 op, U8 *cb) {
  const siMfTknFn f = t->tknFn;
  const bool bits = op == OP_BITS || op == OP_LIST;
  struct Map {
    siMfTknFn fn;
    U8 cb;
    U8 op; /* 0xFF: either bit-field operation */
  };
  static const Map maps[] = {
      {siMfCbCdNai, CB_CDNAI, 0xFF},      {siMfCbCgNai, CB_NONE, 0xFF},
      {siMfCbBciStat, CB_BCISTAT, 0xFF},  {siMfCbIndClr, CB_INDCLR, 0xFF},
      {siMfCbBciClr, CB_BCICLR, 0xFF},    {siMfCbFciSccp, CB_FCISCCP, 0xFF},
      {siMfCbUuiType, CB_UUITYPE, 0xFF},  {siMfCbUuiSrv, CB_UUISRV, 0xFF},
      {siMfCbCauseLoc, CB_CAUSELOC, 0xFF}, {siMfCbDigit, CB_DIGIT, 0xFF},
      {siMfCbCauseVal, CB_CAUSEVAL, OP_LIST}, {siMfCbCdDigits, CB_CDDIG, OP_STR},
      {siMfCbCgDigits, CB_CGDIG, OP_STR}, {siMfCbNumDigits, CB_CGDIG, OP_STR},
      {siMfCbGaDigits, CB_GADIG, OP_STR}, {siMfCbMlppDom, CB_MLPP, OP_INT},
  };
  if (f == NULL) {
    *cb = CB_NONE;
    return true;
  }
  for (const Map &m : maps) {
    if (m.fn != f) continue;
    if (m.op == 0xFF ? !bits : m.op != op) return false;
    *cb = m.cb;
    return true;
  }
  return false;
}

/* The descriptor of token t, or false when its decoder is not modelled. */
bool tknOf(const siMfTknRec *t, FTkn *d) {
  if (t->flagWord == NULL) return false;
  memset(d, 0, sizeof *d);
  d->rec = t;
  d->flags = *t->flagWord;
  d->shift = t->tknShift;
  d->width = t->tknMax;
  d->tknMin = t->tknMin;
  d->mask = t->tknMask != 0 ? t->tknMask : 0xffffffffu; /* 0: none */
  d->minVal = t->minVal;
  d->maxVal = t->maxVal;
  const U32 slot = siMfSlotSize(t);
  if (slot > 0xff) return false; /* does not fit the descriptor */
  d->slot = (U8)slot;
  if (d->flags & TF_UNMODELLED) return false;
  switch (t->tknType) {
  case SI_TT_BITS: d->op = OP_BITS; break;
  case SI_TT_LIST: d->op = OP_LIST; break;
  case SI_TT_STR:
    /* The octet-group form of a string is not modelled. */
    if (d->flags & SI_TF_ENDGRP) return false;
    d->op = OP_STR;
    break;
  case SI_TT_INTLE:
    if (t->tknMax < 2 || t->tknMax > 4) return false;
    d->op = OP_INT;
    break;
  case SI_TT_U16: d->op = OP_U16; break;
  default: return false;
  }
  if (!cbOf(t, d->op, &d->cb)) return false;
  if (d->cb == CB_MLPP && t->tknMax == 2) return false;
  if (d->op == OP_LIST) {
    const siMfValLst *l = t->valTbl != NULL ? t->valTbl[0] : NULL;
    for (int v = 1; v < NV; v++)
      if ((t->valTbl != NULL ? t->valTbl[v] : NULL) != l) return false;
    d->allow = bitmapOf(l);
    if (d->allow == NULL) return false;
  }
  return true;
}

/* A disallowed value of t changes nothing in any variant, under either
 * table: it is kept, and no default replaces it. */
bool missHarmless(const FTkn &t) {
  for (int v = 0; v < NV; v++) {
    for (const U32 *tbl : {t.rec->actTblA, t.rec->actTblB}) {
      const U32 act = tbl != NULL ? tbl[v] : SI_ACT_REFUSE;
      if (siActRefuses(act)) return false;
      if (act == SI_ACT_DFLT && t.rec->dfltTbl != NULL) return false;
    }
  }
  return true;
}

/* t may go in a group: a bit field outside extension octets whose
 * callback, if any, only changes the value or fails by variant, needs
 * octets, or acts only on a disallowed value. A list token whose
 * disallowed values change something (see missHarmless) has them left to
 * the token-by-token path through its group's okOct. */
bool groupable(const FTkn &t) {
  if ((t.op != OP_BITS && t.op != OP_LIST) || (t.flags & SI_TF_EXT)) return false;
  switch (t.cb) {
  case CB_NONE: case CB_CDNAI: case CB_BCISTAT: case CB_INDCLR: case CB_BCICLR: case CB_FCISCCP:
  case CB_CAUSEVAL: case CB_CAUSELOC:
    break;
  default:
    return false;
  }
  return true;
}

inline bool closesOctet(const FTkn &t) { return (t.flags & (SI_TF_ENDGRP | SI_TF_ENDOCT | SI_TF_PARTS)) != 0; }

/* The octets for which every type-3 token of d[0..n) is inside its
 * range and every list token whose disallowed values change something
 * has an allowed value; NULL (all of them) or, when the pool is full,
 * false. */
bool okOctOf(const FTkn *d, U32 n, const U8 **ok) {
  U8 b[32] = {0};
  bool all = true;
  assert(n <= GRP_MAX);
  bool strict[GRP_MAX] = {};
  for (U32 i = 0; i < n; i++) strict[i] = d[i].op == OP_LIST && !missHarmless(d[i]);
  for (U32 o = 0; o < 256; o++) {
    bool in = true;
    for (U32 i = 0; i < n; i++) {
      const U8 v = (U8)((o >> d[i].shift) & d[i].mask);
      if (d[i].op == OP_BITS && (v < d[i].minVal || v > d[i].maxVal)) in = false;
      if (strict[i] && (d[i].allow[v >> 3] & (1u << (v & 7))) == 0) in = false;
    }
    if (in) b[o >> 3] |= (U8)(1u << (o & 7));
    else all = false;
  }
  *ok = NULL;
  if (all) return true;
  if (gT.nOkBm == OKBM_MAX) return false;
  memcpy(gT.okBm[gT.nOkBm], b, sizeof b);
  *ok = gT.okBm[gT.nOkBm++];
  return true;
}

/* The program of tokens d[0..n): runs of groupable tokens up to one that
 * closes the octet become groups, the rest single steps. NULL when the
 * pool is full. */
const FStep *programOf(const FTkn *d, U32 n, U8 *nStep) {
  FStep *p = &gT.step[gT.nStep];
  U32 k = 0, off = 0;
  for (U32 i = 0; i < n; k++) {
    if (gT.nStep + k == STEP_MAX) return NULL;
    FStep &st = p[k];
    memset(&st, 0, sizeof st);
    st.tkn = &d[i];
    st.off = (U16)off;
    U32 j = i;
    while (j < n && groupable(d[j]) && !closesOctet(d[j])) j++;
    if (j < n && groupable(d[j]) && j - i < GRP_MAX) {
      st.kind = STEP_GRP;
      st.cnt = (U8)(j - i + 1);
      st.need = 1;
      if (st.cnt > TKN_MAX - gT.nGTkn) return NULL;
      FGTkn *g = &gT.gTkn[gT.nGTkn];
      gT.nGTkn += st.cnt;
      st.g = g;
      for (U32 m = i; m <= j; m++) {
        /* Slot m - i: its value octet is bit 8 of its half of the word;
         * the octet times 2^(8 - shift) puts the field there, and the
         * halves' products cannot overlap. A shift of 8 or more reads 0. */
        const U32 lane = 32 * ((m - i) & 1);
        if (d[m].shift < 8) {
          st.mul[(m - i) / 2] |= (uint64_t)1 << (lane + 8 - d[m].shift);
          st.msk[(m - i) / 2] |= (uint64_t)(U8)d[m].mask << (lane + 8);
        }
        st.bits += d[m].width;
        if (d[m].cb == CB_CDNAI) st.need = 2;
        g[m - i].shift = d[m].shift;
        g[m - i].mask = (U8)d[m].mask;
        /* The need for octets is the group's. */
        g[m - i].cb = d[m].cb == CB_CDNAI ? (U8)CB_NONE : d[m].cb;
        if (g[m - i].cb != CB_NONE) st.anyCb = true;
        switch (g[m - i].cb) {
        case CB_BCISTAT: st.cbVars |= siQuirkTbl[SI_VQ_BCISTAT]; break;
        case CB_INDCLR: st.cbVars |= siQuirkTbl[SI_VQ_INDCLR]; break;
        case CB_BCICLR: st.cbVars |= siQuirkTbl[SI_VQ_BCICLR]; break;
        case CB_FCISCCP: st.cbVars |= siQuirkTbl[SI_VQ_FCICLR]; break;
        case CB_CAUSELOC: st.cbVars |= siQuirkTbl[SI_VQ_CAUSELOC]; break;
        default: break;
        }
      }
      st.grp = (d[j].flags & SI_TF_ENDGRP) != 0;
      st.lastFlags = d[j].flags;
      st.lastMand = d[j].cb == CB_FCISCCP ? siQuirkTbl[SI_VQ_FCIMAND] : 0;
      if (!okOctOf(&d[i], st.cnt, &st.okOct)) return NULL;
      st.spill = (U8)((st.cnt + 1) / 2);
      i = j + 1;
    } else {
      st.kind = STEP_TKN;
      st.cnt = 1;
      i += 1;
    }
    for (U32 m = 0; m < st.cnt; m++) off += st.tkn[m].slot;
  }
  if (k > 255) return NULL;
  gT.nStep += k;
  *nStep = (U8)k;
  return p;
}

const FElmt *elmtOf(const siMfElmtRec *e) {
  for (U32 i = 0; i < gT.nElmt; i++)
    if (gT.elmt[i].rec == e) return &gT.elmt[i];
  if (gT.nElmt == ELMT_MAX) return NULL;
  FElmt &fe = gT.elmt[gT.nElmt++];
  fe.rec = e;
  fe.tkn = NULL;
  fe.step = NULL;
  fe.cnt = 0;
  fe.nStep = 0;
  if (e->tknLst == NULL) return &fe;
  U32 n = 0, size = 0;
  while (e->tknLst[n] != NULL) n++;
  if (n > 255 || n > TKN_MAX - gT.nTkn) return &fe;
  FTkn *d = &gT.tkn[gT.nTkn];
  for (U32 i = 0; i < n; i++) {
    if (!tknOf(e->tknLst[i], &d[i])) return &fe;
    size += d[i].slot;
  }
  if (size != e->evntSize) return &fe;
  const FStep *step = programOf(d, n, &fe.nStep);
  if (step == NULL) return &fe;
  gT.nTkn += n;
  fe.tkn = d;
  fe.step = step;
  fe.cnt = (U8)n;
  return &fe;
}

/* e is a fixed parameter that the walk takes octet group by octet group,
 * one group to an octet, whatever the octets hold but for ranges. */
bool plainFixed(const FEnt &e) {
  if ((e.kind != SI_EK_FIX && e.kind != SI_EK_FIX10 && e.kind != SI_EK_FIX7) || e.code == SI_PC_EOP ||
      e.minLen != e.maxLen || !e.flags || e.step == NULL || e.nStep != e.maxLen)
    return false;
  for (U32 i = 0; i < e.nStep; i++)
    if (e.step[i].kind != STEP_GRP || e.step[i].need != 1) return false;
  return true;
}

/* The variants where flag word bit is set in e's flags. */
U32 varSet(const siMfElmtRec *e, U32 bit) {
  U32 set = 0;
  for (int v = 0; v < NV; v++)
    if (e->elmtFlags[v] & bit) set |= 1u << v;
  return set;
}

/* The flat form of fl's plain run: its octets, one group each, in
 * order. None when a pool is full or an offset outgrows its field. */
void flatRun(FLst &fl) {
  fl.fixOcts = NULL;
  if (fl.fixN == 0 || fl.fixOct > OCT_MAX - gT.nOct) return;
  FOct *op = &gT.oct[gT.nOct];
  FChk *chk = &gT.chk[gT.nChk];
  U32 k = 0, nChk = 0, bits = 0, ext = FIX_NOEXT, dst = 0;
  const FStep *lastStep = NULL;
  fl.fixCbVars = 0;
  fl.fixDone = 0;
  memset(fl.fixMand, 0, sizeof fl.fixMand);
  for (U32 i = 0; i < fl.fixN; i++) {
    const FEnt &e = fl.ent[i];
    /* The areas follow one another: a spilling store lands on the next
     * octet's slots or area, which that octet writes after it. */
    if (e.area != dst) return;
    dst = e.area + sizeof(elmtPres);
    ext = FIX_NOEXT; /* each parameter starts with the bit at 1 */
    for (U32 j = 0; j < e.nStep; j++, k++) {
      const FStep &g = e.step[j];
      op[k] = FOct{&g, (U16)dst, (U16)e.area};
      dst += g.cnt * sizeof(tknVal8);
      if (dst >= 0x10000) return;
      if (g.okOct != NULL) {
        if (gT.nChk + nChk == CHK_MAX) return;
        chk[nChk++] = FChk{g.okOct, (U16)k};
      }
      bits += g.bits;
      if (g.anyCb) fl.fixCbVars |= g.cbVars;
      if (g.grp) ext = k;
      lastStep = &g;
    }
    fl.fixDone |= (uint64_t)1 << i;
    for (int v = 0; v < NV; v++)
      if (inVar(e.mand, (S16)v)) fl.fixMand[v] += 1;
  }
  fl.fixOcts = op;
  gT.nOct += k;
  fl.fixEvnt = (U16)dst;
  fl.fixChk = chk;
  fl.nFixChk = (U16)nChk;
  gT.nChk += nChk;
  fl.fixBits = (U16)bits;
  fl.fixExt = (U16)ext;
  fl.fixLastFlags = lastStep->lastFlags;
  fl.fixLastMand = lastStep->lastMand;
}

/* The octet takes group g's one-octet form: inside its ranges and
 * allowed values. */
SI_FAST_INLINE bool octOk(const FStep &g, U8 oct) {
  return g.okOct == NULL || (g.okOct[oct >> 3] & (1u << (oct & 7))) != 0;
}

/* An extension octet's bit field that the lead may take: absent while the
 * extension bit is set, and never mandatory (so that no octets left is
 * not a cause). */
inline bool leadExtTkn(const FStep &st) {
  if (st.kind != STEP_TKN) return false;
  const FTkn &t = *st.tkn;
  return (t.op == OP_BITS || t.op == OP_LIST) && (t.flags & SI_TF_EXT) && !(t.flags & SI_TF_MAND) &&
         t.slot == sizeof(tknVal8);
}

/* The lead of d and its shape, from its program. */
void leadOf(FEnt &d) {
  d.shape = SHAPE_GEN;
  d.nLead = 0;
  d.leadOcts = 0;
  d.leadNeed = 0;
  d.leadBits = 0;
  d.leadSlots = 0;
  d.leadCbVars = 0;
  d.leadExt = LEAD_NOEXT;
  d.leadChk = false;
  d.leadSpill = false;
  d.leadFlags = 0;
  d.leadMand = 0;
  if (d.step == NULL) return;
  U32 k = 0, octs = 0, need = 0;
  for (; k < d.nStep && octs < LEAD_NOEXT; k++) {
    const FStep &g = d.step[k];
    if (g.kind == STEP_GRP) {
      if (octs + g.need > need) need = octs + g.need;
      d.leadBits = (U16)(d.leadBits + g.bits);
      d.leadCbVars |= g.cbVars;
      if (g.okOct != NULL) d.leadChk = true;
      if (g.grp) d.leadExt = (U8)octs;
      d.leadFlags = g.lastFlags;
      d.leadMand = g.lastMand;
      octs += 1;
    } else if (leadExtTkn(g)) {
      d.leadChk = true;
      d.leadFlags = g.tkn->flags;
      d.leadMand = 0;
    } else {
      break;
    }
  }
  if (need > 0xFF) return;
  d.nLead = (U8)k;
  d.leadOcts = (U8)octs;
  d.leadNeed = (U8)need;
  d.leadSpill = k < d.nStep;
  if (k > 0) d.leadSlots = (U16)(d.step[k - 1].off + d.step[k - 1].cnt * sizeof(tknVal8));
  if (octs > 0 && k == d.nStep) {
    d.shape = SHAPE_LEAD;
  } else if (k + 1 == d.nStep) {
    const FTkn &t = *d.step[k].tkn;
    const bool cbOk = t.cb == CB_NONE || t.cb == CB_CDDIG || t.cb == CB_CGDIG || t.cb == CB_GADIG;
    if (t.op == OP_STR && cbOk && !(t.flags & SI_TF_EXT)) d.shape = SHAPE_LEADSTR;
  }
}

/* d is an end-of-optional-parameters entry that stepFixed takes, on its
 * octet (the name 0) as the message's last, as one group in its
 * one-octet form in every variant: what endOne says. */
bool endOneOf(const FEnt &d) {
  if ((d.kind != SI_EK_FIX && d.kind != SI_EK_FIX10) || d.code != SI_PC_EOP || !d.flags || d.minLen != 1 ||
      d.maxLen != 1 || d.shape != SHAPE_LEAD || d.nStep != 1 || d.leadOcts != 1 || d.leadCbVars != 0)
    return false;
  return octOk(d.step[0], 0);
}

void addLst(const siMfElmtRec *const *l) {
  if (l == NULL || gT.map.find(l) != NULL || gT.nLst == LST_MAX) return;
  U32 n = 0;
  while (l[n] != NULL) n++;
  /* The walk keeps the decoded entries in 64 bits. */
  if (n > 64 || n + 1 > ENT_MAX + LST_MAX - gT.nEnt) return;
  FEnt *ent = &gT.ent[gT.nEnt];
  U32 a = 0;
  for (U32 i = 0; i < n; i++) {
    const siMfElmtRec *e = l[i];
    const FElmt *fe = elmtOf(e);
    if (fe == NULL) return;
    FEnt &d = ent[i];
    memset(&d, 0, sizeof d);
    d.step = fe->step;
    d.cnt = fe->cnt;
    d.nStep = fe->nStep;
    leadOf(d);
    d.area = a;
    d.code = e->elmtCode;
    d.kind = e->elmtKind;
    d.elmtIdx = e->elmtIdx;
    d.minLen = e->minLen;
    d.maxLen = e->maxLen;
    d.flags = e->elmtFlags != NULL;
    if (d.flags) {
      d.unused = varSet(e, SI_EF_UNUSED);
      d.mand = varSet(e, SI_EF_MAND);
      d.spare = varSet(e, SI_EF_SPARE);
    }
    d.endOne = endOneOf(d);
    a += 4 + e->evntSize;
  }
  memset(&ent[n], 0, sizeof ent[n]);
  ent[n].area = a;
  FLst &fl = gT.lst[gT.nLst];
  fl.lst = l;
  /* Codes above 255 are never a parameter's name octet. */
  memset(fl.head, ENT_NONE, sizeof fl.head);
  for (U32 i = n; i-- > 0;) {
    ent[i].nextSame = ENT_NONE;
    if (ent[i].code > 0xFF) continue;
    ent[i].nextSame = fl.head[ent[i].code];
    fl.head[ent[i].code] = (U8)i;
  }
  fl.cnt = (U16)n;
  fl.ent = ent;
  fl.fixN = 0;
  fl.fixOct = 0;
  fl.fixUnused = 0;
  for (U32 i = 0; i < n && plainFixed(ent[i]); i++) {
    fl.fixN += 1;
    fl.fixOct = (U16)(fl.fixOct + ent[i].maxLen);
    fl.fixUnused |= ent[i].unused;
  }
  flatRun(fl);
  if (!gT.map.put(&fl)) return;
  gT.nLst++;
  gT.nEnt += n + 1;
}

/* The header's one token as the decode reads it: a list token of 8 bits
 * with the message-type callback and no action tables, in a fixed,
 * mandatory, one-octet element. Anything else leaves the header to the
 * walk. */
bool hdrShapeOk(const siMfElmtRec *e) {
  if (e == NULL || siMfHdrElmts[1] != NULL || e->elmtKind != SI_EK_FIX || e->elmtCode != SI_PC_HDR ||
      e->minLen != 1 || e->maxLen != 1 || e->elmtFlags == NULL || e->tknLst == NULL)
    return false;
  for (int v = 0; v < NV; v++)
    if ((e->elmtFlags[v] & (SI_EF_UNUSED | SI_EF_MAND)) != SI_EF_MAND) return false;
  const siMfTknRec *t = e->tknLst[0];
  if (t == NULL || e->tknLst[1] != NULL || t->tknType != SI_TT_LIST || t->tknShift != 0 ||
      t->tknMax != 8 || t->tknMask != 0xff || t->flagWord == NULL || t->tknFn != siMfCbMsgType ||
      t->actTblA != NULL || t->actTblB != NULL || e->evntSize != sizeof(tknVal8))
    return false;
  const U32 f = *t->flagWord;
  return (f & (TF_UNMODELLED | SI_TF_EXT | SI_TF_ENDOCT | SI_TF_ENDGRP)) == 0 && (f & SI_TF_PARTS);
}

void buildHdr() {
  const siMfElmtRec *e = siMfHdrElmts[0];
  gT.hdrOk = hdrShapeOk(e);
  if (!gT.hdrOk) return;
  const siMfTknRec *t = e->tknLst[0];
  gT.hdrFlags = *t->flagWord;
  for (int v = 0; v < NV; v++) {
    for (U32 type = 0; type < 256; type++) {
      U8 pick = PICK_NONE;
      if (siMfChkVal(type, t, (S16)v) == CDC_OK) {
        /* The callback's choice: the first record of the type that
         * exists in the variant. */
        for (U32 i = 0; siMfMsgTbl[i].elmtLst != NULL && i < PICK_NONE; i++) {
          const siMfMsgRec &r = siMfMsgTbl[i];
          if (r.msgType != type) continue;
          if (r.msgFlags != NULL && (r.msgFlags[v] & SI_MF_ABSENT) == 0) {
            if (r.msgFn == NULL) pick = (U8)i;
            break;
          }
        }
      }
      gT.hdrPick[v][type] = pick;
    }
  }
}

/* The descriptors of each message record's list. */
void buildRecs() {
  for (U32 i = 0; siMfMsgTbl[i].elmtLst != NULL && i < 256; i++) {
    const FLst *fl = gT.map.find(siMfMsgTbl[i].elmtLst);
    gT.recLst[i] = fl != NULL && (fl->cnt == 0 || fl->ent[0].code != SI_PC_HDR) ? fl : NULL;
  }
}

struct Build {
  Build() {
    for (const siMfMsgRec *m = siMfMsgTbl; m->elmtLst != NULL; ++m) addLst(m->elmtLst);
    buildHdr();
    buildRecs();
  }
};
const Build gBuild;

/* ---- the walk ---- */

constexpr int GO_ON = 1;
constexpr int DONE = 0; /* the walk's result 0 */
constexpr int BAIL = -1;

/* The decode state the token decoders work on, the control's fields
 * among it. */
struct TSt {
  const U8 *oct;
  S32 blen;
  U8 *evnt;
  /* Word-sized, so that no narrow store is read back by a wider load. */
  U32 tknFlags;
  U32 octIdx;   /* U16 */
  U32 bitPos;   /* U16, wraps as the control's */
  U32 remLen;   /* U8 */
  U32 extBit;   /* U8 */
  U32 uuiType;  /* U8 */
  U32 actSel;
  U32 msgType;
  S32 variant;
  bool wr;      /* the slots are written: the caller reads the area (else they are undefined) */
};

/* The control's fields the walk changes, the context it reads, and the
 * walk's own cursor. */
struct FWalk {
  TSt s;           /* the message, the octet cursor and what the tokens change */
  S32 len;         /* the message length */
  U8 mandCnt;
  U8 mandExp;
  /* The last entry noted for the error entry, NULL for none. In a walk
   * that is done each noted entry's token loop has run after it: the
   * entry's ids and token count are the error entry's, and the loop's
   * resets of the module state hold. */
  const FEnt *noted;
  const FLst *fl;
  U8 *start;
  uint64_t done;        /* entries decoded: the ones whose presence octet the walk has set */
  U16 cur;
  U8 *area;
  bool ptrPassed;
  S32 varSum;
  S32 varEnd;
  uint64_t wr;          /* entries whose areas are written; the others' octets are undefined */
};

SI_FAST_INLINE bool octAt(const FWalk &w, S32 idx, U8 *o) {
  if (idx < 0 || idx >= w.s.blen) return false;
  *o = w.s.oct[idx];
  return true;
}

/* A callback's read: 0 where there is no octet. */
SI_FAST_INLINE U8 cbOct(const TSt &s, S32 idx) { return idx >= 0 && idx < s.blen ? s.oct[idx] : 0; }

SI_FAST_INLINE void remDec(TSt &s, U32 n) { s.remLen = s.remLen > n ? s.remLen - n : 0; }

/* The filler repair of the digit callbacks would write the message: left
 * to the walk. */
SI_FAST_INLINE bool repairDue(const TSt &s) {
  if (s.octIdx < 2 || (cbOct(s, (S32)s.octIdx - 2) & 0x80) == 0) return false;
  const S32 last = (S32)s.octIdx - 1 + s.remLen;
  return (cbOct(s, last) & 0xf0) != 0 && last <= maxS16;
}

/* Opening of the bit-field, string and big-endian decoders: true when the
 * token is to be read, false with *ok telling absent (true) from a cause. */
SI_FAST_INLINE bool tknOpen(const TSt &s, U32 f, bool *ok) {
  *ok = true;
  if (s.remLen == 0) {
    if ((f & SI_TF_MAND) || ((f & SI_TF_EXT) && s.extBit == 0)) *ok = false;
    return false;
  }
  return !((f & SI_TF_EXT) && s.extBit != 0);
}

/* The cause location's callback: false where it fails. */
SI_FAST_INLINE bool causeLocOk(const TSt &s) {
  return !(siQuirk(s.variant, SI_VQ_CAUSELOC) && s.actSel == 1 &&
           (s.msgType == SI_MT_ACM || s.msgType == SI_MT_CPG || s.msgType == SI_MT_RLC));
}

/* Value v as the per-variant rewrite of callback cb leaves it (v itself
 * for a callback that rewrites nothing). */
SI_FAST_INLINE U8 cbValue(U8 cb, S32 variant, U8 v) {
  switch (cb) {
  case CB_BCISTAT: return siQuirk(variant, SI_VQ_BCISTAT) && v == 2 ? 0 : v;
  case CB_INDCLR: return siQuirk(variant, SI_VQ_INDCLR) ? 0 : v;
  case CB_BCICLR: return siQuirk(variant, SI_VQ_BCICLR) ? 0 : v;
  case CB_FCISCCP: return siQuirk(variant, SI_VQ_FCICLR) ? 0 : v;
  default: return v;
  }
}

/* A bit field's callback on value v: false where it fails. */
SI_FAST_INLINE bool bitsCb(TSt &s, const FTkn &t, U8 &v, bool &causeCls) {
  switch (t.cb) {
  case CB_CDNAI: return s.remLen >= 2;
  case CB_FCISCCP:
    if (siQuirk(s.variant, SI_VQ_FCIMAND)) s.tknFlags |= SI_TF_MAND;
    [[fallthrough]];
  case CB_BCISTAT: case CB_INDCLR: case CB_BCICLR:
    v = cbValue(t.cb, s.variant, v);
    return true;
  case CB_CAUSEVAL:
    causeCls = siQuirk(s.variant, SI_VQ_CAUSECLS);
    return true;
  case CB_CAUSELOC:
    return causeLocOk(s);
  case CB_UUITYPE:
    s.uuiType = v;
    return true;
  case CB_UUISRV: {
    const U8 a = s.actSel == 1 ? siMfUuiTblA[s.variant] : siMfUuiTblB[s.variant];
    if (a == 2 && ((s.uuiType == 0 && v == 1) || (s.uuiType == 1 && v == 3))) v = 0;
    return true;
  }
  case CB_DIGIT: return v < 10;
  default: return false;
  }
}

/* Types 3 and 4. */
SI_FAST_INLINE bool decBitField(TSt &s, const FTkn &t) {
  U8 *slot = s.evnt;
  slot[0] = 0;
  s.evnt = slot + sizeof(tknVal8);
  bool ok;
  if (!tknOpen(s, s.tknFlags, &ok)) return ok;
  if ((S32)s.octIdx >= s.blen) return false;
  const U8 oct = s.oct[s.octIdx];
  U8 v = (U8)(((U32)oct >> t.shift) & t.mask);
  U32 act = 0;
  if (t.op == OP_BITS) {
    if (v < t.minVal || v > t.maxVal) return false;
  } else if ((t.allow[v >> 3] & (1u << (v & 7))) == 0) {
    const U32 *tbl = (s.actSel & 1) ? t.rec->actTblA : t.rec->actTblB;
    act = tbl != NULL ? tbl[s.variant] : SI_ACT_REFUSE;
    if (siActRefuses(act)) return false;
  }
  bool causeCls = false;
  if (t.cb != CB_NONE && !bitsCb(s, t, v, causeCls)) return false;
  /* The closing of the octet, by the flags as the callback left them. */
  const U32 f = s.tknFlags;
  s.bitPos = (U16)(s.bitPos + t.width);
  if (f & (SI_TF_ENDGRP | SI_TF_ENDOCT | SI_TF_PARTS)) {
    if (f & SI_TF_ENDGRP) s.extBit = oct & 0x80;
    s.octIdx = (U16)(s.octIdx + 1);
    remDec(s, 1);
  }
  slot[0] = 1;
  slot[1] = v;
  if (act == SI_ACT_DFLT && t.rec->dfltTbl != NULL)
    slot[1] = causeCls ? siMfCauseDflt(v) : (U8)t.rec->dfltTbl[s.variant].val;
  return true;
}

/* Type 10. */
SI_FAST_INLINE bool decStr(TSt &s, const FTkn &t) {
  U8 *slot = s.evnt;
  slot[1] = 0;
  slot[0] = 0;
  s.evnt = slot + sizeof(tknStr);
  bool ok;
  if (!tknOpen(s, s.tknFlags, &ok)) return ok;
  const U32 n = s.remLen;
  switch (t.cb) {
  case CB_NONE: break;
  case CB_CDDIG:
    if (repairDue(s)) return false;
    break;
  case CB_CGDIG:
    if (n > 8 || repairDue(s)) return false;
    break;
  case CB_GADIG:
    if (n > 8) return false;
    break;
  default:
    return false;
  }
  if (n < t.tknMin || n > t.width || n > MF_STR_MAX) return false;
  if ((S32)s.octIdx + (S32)n > s.blen) return false;
  U8 *val = slot + offsetof(tknStr, val);
  const U8 *src = s.oct + s.octIdx;
  if (s.wr) {
    if (n <= 8) {
      /* Digit strings are short: no call for them. */
      for (U32 i = 0; i < n; i++) val[i] = src[i];
    } else {
      memcpy(val, src, n);
    }
  }
  if (n > 0) s.extBit = 0;
  s.octIdx = (U16)(s.octIdx + n);
  s.remLen = (U8)(s.remLen - n);
  s.bitPos = (U16)(s.bitPos + 8 * n);
  slot[0] = 1;
  slot[1] = (U8)n;
  return true;
}

/* Type 1: no opening, no look at the octets left. */
SI_FAST_INLINE bool decIntLE(TSt &s, const FTkn &t) {
  const U8 n = t.width;
  U8 *slot = s.evnt;
  slot[0] = 0;
  s.evnt = slot + (n == 2 ? sizeof(tknVal16) : sizeof(tknVal32));
  if ((S32)s.octIdx + n > s.blen) return false;
  U32 val = 0;
  for (U8 i = 0; i < n; i++) val |= (U32)s.oct[s.octIdx + i] << (8 * i);
  s.octIdx = (U16)(s.octIdx + n);
  val &= t.mask;
  if (val < t.minVal || val > t.maxVal) return false;
  remDec(s, n);
  if (t.cb == CB_MLPP) {
    const U32 b0 = val & 0xff, b1 = (val >> 8) & 0xff, b2 = (val >> 16) & 0xff;
    val = (b0 << 16) | (b1 << 8) | b2;
  }
  if (n == 2) {
    tknVal16 *v = (tknVal16 *)(void *)slot;
    v->pres = 1;
    v->val = (U16)val;
  } else {
    tknVal32 *v = (tknVal32 *)(void *)slot;
    v->pres = 1;
    v->val = val;
  }
  return true;
}

/* Type 5: two octets, or the rest of the parameter. */
SI_FAST_INLINE bool decU16(TSt &s, const FTkn &t) {
  U8 *slot = s.evnt;
  slot[0] = 0;
  s.evnt = slot + sizeof(tknVal16);
  const U32 f = s.tknFlags;
  bool ok;
  if (!tknOpen(s, f, &ok)) return ok;
  const U32 n = (f & SI_TF_REST) ? s.remLen : 2;
  U32 val = 0;
  U8 oct = 0;
  U32 got = 0;
  while (got < n && s.remLen > 0) {
    if ((S32)s.octIdx >= s.blen) return false;
    oct = s.oct[s.octIdx];
    val = (val << 8) | oct;
    s.octIdx = (U16)(s.octIdx + 1);
    s.remLen -= 1;
    got += 1;
  }
  val &= 0xffff & t.mask;
  s.bitPos = (U16)(s.bitPos + 8 * got);
  if (got < t.tknMin || got > t.width || val < t.minVal || val > t.maxVal) return false;
  if (f & SI_TF_ENDGRP) s.extBit = oct & 0x80;
  tknVal16 *v = (tknVal16 *)(void *)slot;
  v->pres = 1;
  v->val = (U16)val;
  return true;
}

/* The slots of group g from octet oct, no callback acting: pres 1, the
 * value, two spare octets of 0 (the walk leaves those cleared). Returns
 * the cursor behind them; never writes past the group's slots. */
SI_FAST_INLINE uint64_t slotPair(const FStep &g, uint64_t o, U32 k) {
  return ((o * g.mul[k]) & g.msk[k]) | SLOT_PRES2;
}
SI_FAST_INLINE void putPair(U8 *slot, U32 k, uint64_t w) { memcpy(slot + 2 * sizeof(tknVal8) * k, &w, sizeof w); }
/* Pairs 0 to n - 1; unrolled: a group has eight slots at most. */
SI_FAST_INLINE void putPairs(U8 *slot, const FStep &g, uint64_t o, U32 n) {
  switch (n) {
  case 4: putPair(slot, 3, slotPair(g, o, 3)); [[fallthrough]];
  case 3: putPair(slot, 2, slotPair(g, o, 2)); [[fallthrough]];
  case 2: putPair(slot, 1, slotPair(g, o, 1)); [[fallthrough]];
  case 1: putPair(slot, 0, slotPair(g, o, 0)); break;
  default: break;
  }
}
SI_FAST_INLINE U8 *slotWords(U8 *slot, const FStep &g, U8 oct) {
  const U32 pairs = g.cnt >> 1;
  if (g.cnt & 1) {
    const U32 w = (U32)slotPair(g, oct, pairs);
    memcpy(slot + 2 * sizeof(tknVal8) * pairs, &w, sizeof w);
  }
  putPairs(slot, g, oct, pairs);
  return slot + sizeof(tknVal8) * g.cnt;
}

/* As slotWords, but a store may go on for the 4 octets behind the
 * group's slots with (1, 0, 0, 0): for a caller that writes them next. */
SI_FAST_INLINE void slotSpill(U8 *slot, const FStep &g, U8 oct) { putPairs(slot, g, oct, g.spill); }

/* A parameter's presence header: present, spare octets 0. */
SI_FAST_INLINE void areaOn(U8 *area) {
  const U32 one = 1;
  memcpy(area, &one, sizeof one);
}

/* A string callback's check of n octets at at (in the block): false
 * where it fails or its filler repair would write the message. */
SI_FAST_INLINE bool strCbOk(const TSt &s, U8 cb, U32 at, U32 n) {
  if ((cb == CB_CGDIG || cb == CB_GADIG) && n > 8) return false;
  if (cb == CB_CDDIG || cb == CB_CGDIG) {
    /* repairDue at the string: an odd count and a filler not 0 */
    const S32 last = (S32)at - 1 + (S32)n;
    if (at >= 2 && (s.oct[at - 2] & 0x80) != 0 && (s.oct[last] & 0xf0) != 0 && last <= maxS16)
      return false;
  }
  return true;
}

/* n octets (1 or more) from src to dst: digit strings are short, no call
 * for them; two stores that may overlap, never outside either run. */
SI_FAST_INLINE void strCopy(U8 *dst, const U8 *src, U32 n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    memcpy(&a, src, 8);
    memcpy(&b, src + n - 8, 8);
    memcpy(dst, &a, 8);
    memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    U32 a, b;
    memcpy(&a, src, 4);
    memcpy(&b, src + n - 4, 4);
    memcpy(dst, &a, 4);
    memcpy(dst + n - 4, &b, 4);
  } else if (n < 4) {
    const U8 a = src[0], b = src[n / 2], c = src[n - 1];
    dst[0] = a;
    dst[n / 2] = b;
    dst[n - 1] = c;
  } else {
    memcpy(dst, src, n);
  }
}

/* What decFast did: the parameter decoded, a cause, or nothing written
 * but slots that the steps one by one are to take. */
enum { FAST_DONE, FAST_FAIL, FAST_STEPS };

/* e of a shape other than SHAPE_GEN in one go: the lead's groups each
 * from its octet and its extension fields absent, then the string, as
 * the steps one by one would take them. The caller has checked leadNeed
 * and leadCbVars, and that the remLen octets are in the block. */
SI_FAST_INLINE int decFast(TSt &s, const FEnt &e) {
  const U8 *const p0 = s.oct + s.octIdx;
  U8 *const base = s.evnt;
  U32 used = e.leadOcts, bits = e.leadBits;
  if (e.leadOcts == e.nLead && e.nLead != 0) {
    /* groups only */
    const FStep *g = e.step;
    const FStep *const last = g + e.nLead - 1;
    const U8 *p = p0;
    if (!s.wr) {
      for (; e.leadChk && g <= last; ++g, ++p)
        if (!octOk(*g, *p)) return FAST_STEPS;
    } else {
      /* A group's spill lands on the next group's slots, stored after it. */
      for (; g != last; ++g, ++p) {
        if (!octOk(*g, *p)) return FAST_STEPS;
        putPairs(base + g->off, *g, *p, g->spill);
      }
      if (!octOk(*g, *p)) return FAST_STEPS;
      if (e.leadSpill)
        putPairs(base + g->off, *g, *p, g->spill);
      else
        slotWords(base + g->off, *g, *p);
    }
  } else if (s.wr || e.leadChk) {
    const FStep *st = e.step;
    const FStep *const end = st + e.nLead;
    const U8 *p = p0;
    U32 ext = 1;
    for (; st != end; ++st) {
      if (st->kind == STEP_GRP) {
        if (!octOk(*st, *p)) return FAST_STEPS;
        /* A group's spill lands on the next step's slots, stored after it. */
        if (s.wr) {
          if (st + 1 != end || e.leadSpill)
            putPairs(base + st->off, *st, *p, st->spill);
          else
            slotWords(base + st->off, *st, *p);
        }
        if (st->grp) ext = *p & 0x80;
        ++p;
      } else {
        /* an extension field: absent while the bit is set */
        if (ext == 0) return FAST_STEPS;
        base[st->off] = 0;
      }
    }
  }
  U32 ext = e.leadExt == LEAD_NOEXT ? 1 : p0[e.leadExt] & 0x80;
  if (e.shape == SHAPE_LEAD) {
    s.evnt = base + e.leadSlots;
    s.tknFlags = e.leadFlags | (inVar(e.leadMand, (S16)s.variant) ? SI_TF_MAND : 0);
  } else {
    const FTkn &t = *e.step[e.nLead].tkn;
    U8 *slot = base + e.leadSlots;
    const U32 n = s.remLen - e.leadOcts;
    s.tknFlags = t.flags;
    s.evnt = slot + sizeof(tknStr);
    if (n == 0) {
      /* absent, unless it is mandatory */
      if (t.flags & SI_TF_MAND) return FAST_FAIL;
      slot[0] = 0;
      slot[1] = 0;
    } else {
      const U32 at = s.octIdx + e.leadOcts;
      if (!strCbOk(s, t.cb, at, n) || n < t.tknMin || n > t.width || n > MF_STR_MAX) return FAST_FAIL;
      if (s.wr) strCopy(slot + offsetof(tknStr, val), p0 + e.leadOcts, n);
      slot[0] = 1;
      slot[1] = (U8)n;
      ext = 0;
      used += n;
      bits += 8 * n;
    }
  }
  s.bitPos = (U16)(s.bitPos + bits);
  s.extBit = ext;
  s.octIdx = (U16)(s.octIdx + used);
  s.remLen -= used;
  return FAST_DONE;
}

/* A group's tokens one by one. */
SI_FAST_INLINE bool grpByTkn(TSt &s, const FStep &g) {
  for (U8 i = 0; i < g.cnt; i++) {
    s.tknFlags = g.tkn[i].flags;
    if (!decBitField(s, g.tkn[i])) return false;
  }
  return true;
}

/* A group's tokens from their one octet; short of octets, or with a value
 * outside a range or one whose refusal acts, token by token. */
SI_FAST_INLINE bool decGroup(TSt &s, const FStep &g) {
  if (s.remLen < g.need) return grpByTkn(s, g);
  if ((S32)s.octIdx >= s.blen) return false;
  const U8 oct = s.oct[s.octIdx];
  if (!octOk(g, oct)) return grpByTkn(s, g);
  U8 *slot = s.evnt;
  const FGTkn *t = g.g;
  const FGTkn *const end = t + g.cnt;
  if (!g.anyCb || !inVar(g.cbVars, (S16)s.variant)) {
    slot = slotWords(slot, g, oct);
  } else {
    for (; t != end; ++t, slot += sizeof(tknVal8)) {
      U8 v = (U8)(oct >> t->shift) & t->mask;
      if (t->cb == CB_CAUSELOC && !causeLocOk(s)) return false;
      v = cbValue(t->cb, s.variant, v);
      slot[0] = 1;
      slot[1] = v;
    }
  }
  s.evnt = slot;
  s.tknFlags = g.lastFlags | (inVar(g.lastMand, (S16)s.variant) ? SI_TF_MAND : 0);
  s.bitPos = (U16)(s.bitPos + g.bits);
  if (g.grp) s.extBit = oct & 0x80;
  s.octIdx = (U16)(s.octIdx + 1);
  s.remLen -= 1;
  return true;
}

/* The token loop over e's steps one by one: false where it would answer
 * other than 0. */
SI_FAST_INLINE bool decSteps(TSt &s, const FEnt &e) {
  s.extBit = 1;
  const FStep *st = e.step;
  const FStep *const end = st + e.nStep;
  for (; st != end; ++st) {
    bool ok;
    if (st->kind == STEP_GRP) {
      ok = decGroup(s, *st);
    } else {
      const FTkn &t = *st->tkn;
      s.tknFlags = t.flags;
      if (t.op == OP_STR)
        ok = decStr(s, t);
      else if (t.op == OP_BITS || t.op == OP_LIST)
        ok = decBitField(s, t);
      else if (t.op == OP_INT)
        ok = decIntLE(s, t);
      else
        ok = decU16(s, t);
    }
    if (!ok) return false;
  }
  return true;
}

/* The token loop over one parameter: false where it would answer other
 * than 0. */
SI_FAST_INLINE bool decTkns(FWalk &w, const FEnt &e, U16 idx) {
  if (e.step == NULL) return false;
  TSt &s = w.s;
  s.wr = (w.wr >> idx) & 1;
  if (e.shape != SHAPE_GEN && s.remLen >= e.leadNeed && !inVar(e.leadCbVars, (S16)s.variant) &&
      (S32)(s.octIdx + s.remLen) <= s.blen) {
    const int r = decFast(s, e);
    if (r == FAST_FAIL) return false;
    if (r == FAST_DONE) return true;
  }
  return decSteps(s, e);
}

SI_FAST_INLINE void noteElmt(FWalk &w, const FEnt &e) {
  w.noted = &e;
}

SI_FAST_INLINE U8 &areaPres(U8 *area) { return area[0]; }

/* Entry i decoded: its presence octet set. The walk reads presence from
 * the set, not the structure: every presence octet the walk would read is
 * 0 (cleared) or one it has set itself. */
SI_FAST_INLINE void setPres(FWalk &w, U16 i, U8 *area) {
  areaPres(area) = 1;
  w.done |= (uint64_t)1 << i;
}

SI_FAST_INLINE bool isPres(const FWalk &w, U16 i) { return (w.done >> i) & 1; }

SI_FAST_INLINE const FEnt &curEnt(const FWalk &w) { return w.fl->ent[w.cur]; }

SI_FAST_INLINE bool atEnd(const FWalk &w) { return w.cur == w.fl->cnt; }

SI_FAST_INLINE void next(FWalk &w) {
  w.cur += 1;
  w.area = w.start + w.fl->ent[w.cur].area;
}

SI_FAST_INLINE int completion(const FWalk &w) { return w.mandCnt < w.mandExp ? BAIL : DONE; }

SI_FAST_INLINE int moveOn(FWalk &w) {
  next(w);
  if (atEnd(w) || (S32)w.s.octIdx == w.len) return completion(w);
  return GO_ON;
}

SI_FAST_INLINE void passPtr(FWalk &w) {
  if (!w.ptrPassed) {
    w.ptrPassed = true;
    w.s.octIdx = (U16)(w.s.octIdx + 1);
  }
}

/* The walk's skip of unrecognised parameters at octIdx up to the end: it
 * stops at once on the end octet or where there is none; collecting one
 * is left to the walk. */
SI_FAST_INLINE int skipRest(const FWalk &w) {
  U8 name;
  if ((S32)w.s.octIdx >= w.len || !octAt(w, w.s.octIdx, &name) || name == 0) return DONE;
  return BAIL;
}

SI_FAST_INLINE int stepUnused(FWalk &w) {
  next(w);
  if (!atEnd(w)) return GO_ON;
  if ((S32)w.s.octIdx + 1 < w.len) return skipRest(w);
  return DONE;
}

/* Entry i of fl, its area at start, may take a parameter met out of
 * order in variant v. */
inline bool optFree(const FLst &fl, uint64_t done, S16 v, U16 i) {
  const FEnt &e = fl.ent[i];
  return !((done >> i) & 1) && e.flags && !inVar(e.unused, v);
}

/* The first free entry of fl for name, in list order; ENT_NONE when
 * none. */
SI_FAST_INLINE U16 findOpt(const FLst &fl, uint64_t done, S16 v, U8 name) {
  for (U8 i = fl.head[name]; i != ENT_NONE; i = fl.ent[i].nextSame)
    if (optFree(fl, done, v, i)) return i;
  return ENT_NONE;
}

SI_FAST_INLINE int decodeOpt(FWalk &w, U16 idx, U8 *area) {
  const FEnt &e = w.fl->ent[idx];
  U8 n;
  if (!octAt(w, (S32)w.s.octIdx + 1, &n)) return BAIL;
  w.s.octIdx = (U16)(w.s.octIdx + 2);
  w.s.remLen = n;
  if ((S32)w.s.octIdx + n > w.len) return BAIL;
  noteElmt(w, e);
  if (n < e.minLen || n > e.maxLen) return BAIL;
  w.s.evnt = area + 4;
  if (!decTkns(w, e, idx)) return BAIL;
  if (w.s.remLen != 0) {
    w.s.octIdx = (U16)(w.s.octIdx + w.s.remLen);
    w.s.remLen = 0;
  }
  setPres(w, idx, area);
  return GO_ON;
}

/* stepFixed on the end entry e at the cursor, e.endOne, its octet the
 * message's last: the walk then ends. */
SI_FAST_INLINE int endOne(FWalk &w, const FEnt &e) {
  TSt &s = w.s;
  noteElmt(w, e);
  U8 *base = w.area + 4;
  if ((w.wr >> w.cur) & 1) slotWords(base, e.step[0], 0);
  s.evnt = base + e.leadSlots;
  s.tknFlags = e.leadFlags | (inVar(e.leadMand, (S16)s.variant) ? SI_TF_MAND : 0);
  s.bitPos = (U16)(s.bitPos + e.leadBits);
  s.extBit = e.leadExt == LEAD_NOEXT ? 1 : 0;
  s.octIdx = (U16)(s.octIdx + 1);
  s.remLen = 0;
  setPres(w, w.cur, w.area);
  if (inVar(e.mand, s.variant)) w.mandCnt += 1;
  next(w);
  return completion(w);
}

SI_FAST_INLINE int stepOpt(FWalk &w, const FEnt &e) {
  passPtr(w);
  if (isPres(w, w.cur)) return moveOn(w);
  /* Parameters out of list order leave the cursor where it stands: the
   * walk's next step is this one again. */
  for (;;) {
    U8 name;
    if (!octAt(w, w.s.octIdx, &name)) return completion(w);
    if (name == e.code) {
      int r = decodeOpt(w, w.cur, w.area);
      return r != GO_ON ? r : moveOn(w);
    }
    const U16 at = findOpt(*w.fl, w.done, w.s.variant, name);
    if (at == ENT_NONE) return BAIL;
    const FEnt &f = w.fl->ent[at];
    if (name == SI_PC_EOP) {
      if (w.len != (S32)w.s.octIdx + 1) return BAIL;
      w.cur = at;
      w.area = w.start + f.area;
      return f.endOne ? endOne(w, f) : GO_ON;
    }
    int r = decodeOpt(w, at, w.start + f.area);
    if (r != GO_ON) return r;
    if ((S32)w.s.octIdx == w.len) return completion(w);
  }
}

SI_FAST_INLINE int stepFixed(FWalk &w, const FEnt &e) {
  const bool k7 = e.kind == SI_EK_FIX7;
  if (!k7 && e.code == SI_PC_EOP && (S32)w.s.octIdx + 1 < w.len) {
    passPtr(w);
    if ((S32)w.s.octIdx < w.len) return skipRest(w);
    return completion(w);
  }
  noteElmt(w, e);
  const S32 start = w.s.octIdx;
  w.s.remLen = e.maxLen;
  if (e.minLen < e.maxLen && w.len - start >= e.minLen && w.len - start < e.maxLen)
    w.s.remLen = (U8)(w.len - start);
  w.s.evnt = w.area + 4;
  if (!decTkns(w, e, w.cur)) return BAIL;
  if (w.s.remLen != 0 && !inVar(e.spare, w.s.variant)) return BAIL;
  setPres(w, w.cur, w.area);
  if (inVar(e.mand, w.s.variant)) w.mandCnt += 1;
  return moveOn(w);
}

SI_FAST_INLINE int followOptPtr(FWalk &w) {
  if (w.varEnd == w.len) return DONE;
  U8 q;
  if (!octAt(w, w.s.octIdx, &q)) return BAIL;
  w.s.octIdx = (U16)(w.s.octIdx + 1);
  if (q == 0) return (S32)w.s.octIdx + w.varSum == w.len ? DONE : BAIL;
  if ((S32)w.s.octIdx - 1 + q > w.len || q != w.varSum + 1) return BAIL;
  w.s.octIdx = (U16)(w.s.octIdx - 1 + q);
  return GO_ON;
}

SI_FAST_INLINE int stepVar(FWalk &w, const FEnt &e) {
  w.ptrPassed = true;
  noteElmt(w, e);
  U8 p;
  if (!octAt(w, w.s.octIdx, &p) || p == 0) return BAIL;
  const S32 back = (S32)w.s.octIdx + 1;
  if (back - 1 + p > w.len) return BAIL;
  w.s.octIdx = (U16)(back - 1 + p);
  U8 n;
  if (!octAt(w, w.s.octIdx, &n) || (S32)w.s.octIdx + n + 1 > w.len) return BAIL;
  w.varEnd = (S32)w.s.octIdx + n + 1;
  w.varSum += 1 + n;
  w.s.octIdx = (U16)(w.s.octIdx + 1);
  w.s.remLen = n;
  if ((n < e.minLen || n > e.maxLen) && inVar(e.mand, w.s.variant)) return BAIL;
  w.s.evnt = w.area + 4;
  if (!decTkns(w, e, w.cur) || w.s.remLen != 0) return BAIL;
  setPres(w, w.cur, w.area);
  w.mandCnt += 1;
  w.s.octIdx = (U16)back;
  next(w);
  if (atEnd(w)) return DONE;
  if (curEnt(w).kind != SI_EK_VAR) {
    int r = followOptPtr(w);
    if (r != GO_ON) return r;
  }
  if ((S32)w.s.octIdx == w.len) return BAIL;
  return GO_ON;
}

/* The end of the plain run: the cursor on the next entry, the result
 * in *r. */
SI_FAST_INLINE void fixedEnd(FWalk &w, const FLst &fl, int *r) {
  const FEnt &last = fl.ent[fl.fixN - 1];
  noteElmt(w, last);
  w.cur = fl.fixN;
  w.area = w.start + fl.ent[w.cur].area;
  *r = atEnd(w) || (S32)w.s.octIdx == w.len ? completion(w) : GO_ON;
}

/* Every octet of the plain run takes its group's one-octet form. */
SI_FAST_INLINE bool flatOk(const FWalk &w, const FLst &fl) {
  const U8 *oct = w.s.oct + w.s.octIdx;
  for (U32 k = 0; k < fl.nFixChk; k++) {
    const U8 o = oct[fl.fixChk[k].oct];
    if ((fl.fixChk[k].ok[o >> 3] & (1u << (o & 7))) == 0) return false;
  }
  return true;
}

/* The plain run from its flat form, in a variant where no callback acts
 * and where flatOk holds: what the groups one by one would leave. */
SI_FAST_INLINE void flatFixed(FWalk &w, const FLst &fl, int *r) {
  TSt &s = w.s;
  const U8 *oct = s.oct + s.octIdx;
  if (w.wr & fl.fixDone) {
    const FOct *op = fl.fixOcts;
    const FOct *const last = op + fl.fixOct - 1;
    for (const U8 *o = oct; op != last; ++op, ++o) {
      areaOn(w.start + op->area);
      slotSpill(w.start + op->dst, *op->g, *o);
    }
    areaOn(w.start + op->area);
    slotWords(w.start + op->dst, *op->g, oct[fl.fixOct - 1]);
  }
  w.done |= fl.fixDone;
  w.mandCnt = (U8)(w.mandCnt + fl.fixMand[s.variant]);
  s.evnt = w.start + fl.fixEvnt;
  s.tknFlags = fl.fixLastFlags | (inVar(fl.fixLastMand, (S16)s.variant) ? SI_TF_MAND : 0);
  s.bitPos = (U16)(s.bitPos + fl.fixBits);
  s.extBit = fl.fixExt == FIX_NOEXT ? 1 : oct[fl.fixExt] & 0x80;
  s.octIdx = (U16)(s.octIdx + fl.fixOct);
  s.remLen = 0;
  fixedEnd(w, fl, r);
}

/* The fixed part's plain run in one go, as the steps over it would take
 * it: true with the cursor behind it, false (nothing read) when the run
 * does not hold in this variant or message, or a cause (BAIL in *r). */
SI_FAST_INLINE bool fixedRun(FWalk &w, int *r) {
  const FLst &fl = *w.fl;
  if (fl.fixN == 0 || inVar(fl.fixUnused, w.s.variant) || (S32)w.s.octIdx + fl.fixOct > w.len ||
      (S32)w.s.octIdx + fl.fixOct > w.s.blen)
    return false;
  if (fl.fixOcts != NULL && !inVar(fl.fixCbVars, w.s.variant) && flatOk(w, fl)) {
    flatFixed(w, fl, r);
    return true;
  }
  for (U32 i = 0; i < fl.fixN; i++) {
    const FEnt &e = fl.ent[i];
    U8 *area = w.start + e.area;
    TSt &s = w.s;
    s.remLen = e.maxLen;
    s.evnt = area + 4;
    s.extBit = 1;
    for (U32 k = 0; k < e.nStep; k++) {
      if (!decGroup(s, e.step[k])) {
        *r = BAIL;
        return true;
      }
    }
    setPres(w, (U16)i, area);
    if (inVar(e.mand, s.variant)) w.mandCnt += 1;
  }
  fixedEnd(w, fl, r);
  return true;
}

SI_FAST_INLINE int walk(FWalk &w) {
  int r0;
  if (fixedRun(w, &r0) && r0 != GO_ON) return r0;
  for (;;) {
    const FEnt &e = curEnt(w);
    if (!e.flags) return BAIL;
    int r;
    /* Branches, not a table: the kinds of a message's steps follow one
     * another in a pattern the branch history learns. */
    if (inVar(e.unused, w.s.variant))
      r = stepUnused(w);
    else if (e.kind == SI_EK_OPT)
      r = stepOpt(w, e);
    else if (e.kind == SI_EK_FIX || e.kind == SI_EK_FIX10 || e.kind == SI_EK_FIX7)
      r = stepFixed(w, e);
    else if (e.kind == SI_EK_VAR)
      r = stepVar(w, e);
    else
      return BAIL;
    if (r != GO_ON) return r;
  }
}

/* The message's one block, or NULL. */
inline const MsgBuf *oneBlock(const MsgBuf *mBuf) {
  const MsgBuf *b = mBuf != NULL ? mBuf->cont : NULL;
  return b != NULL && b->cont == NULL ? b : NULL;
}

/* What every fast decode needs of the control. */
inline bool ctlOk(const siMfMsgCtrl *ctl) {
  return ctl->chkFlg == 1 && ctl->storeFlg == 1 && ctl->encFlg == 0 && ctl->prof != NULL &&
         (ctl->prof->profFlags & SI_PF_ANYPARTS) && ctl->variant >= 0 && ctl->variant < NV;
}

} // namespace

bool siFastKnows(const siMfElmtRec *const *lst) { return lst != NULL && gT.map.find(lst) != NULL; }

namespace {

/* siFastHdr: the index of the message record the header picks, its one
 * block in *blk; -1 with nothing written when it does not take the
 * header. */
int hdrFast(siMfMsgCtrl *ctl, const MsgBuf **blk) {
  if (!gT.hdrOk || !ctlOk(ctl) || ctl->curElmt != siMfHdrElmts || ctl->prof->msgTbl != siMfMsgTbl)
    return -1;
  const MsgBuf *b = oneBlock(ctl->mBuf);
  if (b == NULL) return -1;
  const S32 at = ctl->octIdx;
  if (at >= (S32)(b->wrPos - b->rdPos)) return -1;
  const U8 type = b->rdPos[at];
  const U8 pick = gT.hdrPick[ctl->variant][type];
  const U8 mand = (U8)(ctl->mandCnt + 1);
  if (pick == PICK_NONE || pick >= ctl->prof->msgCnt || mand < 1) return -1;

  const siMfElmtRec *e = siMfHdrElmts[0];
  const siMfMsgRec *rec = &siMfMsgTbl[pick];
  U8 *area = ctl->evnt;
  area[0] = 1;
  area[4] = 1;
  area[5] = type;
  siMfErrEnt &ee = siMfCurErr(ctl);
  ee.elmtIdx = e->elmtIdx;
  ee.elmtId = e->elmtCode;
  ee.tknIdx = 1;
  ctl->msgRec = rec;
  ctl->msgType = type;
  ctl->msgIdx = rec->msgIdx;
  ctl->msgElmts = rec->elmtLst;
  ctl->mandExp = 1;
  ctl->mandCnt = mand;
  ctl->octIdx = (U16)(at + 1);
  ctl->remLen = 0;
  ctl->bitPos = (U16)(ctl->bitPos + 8);
  ctl->tknFlags = gT.hdrFlags;
  ctl->evnt = area + 4 + sizeof(tknVal8);
  siMfModState.extBit = 1;
  siMfModState.encOct = 0;
  siMfModState.presTop = 16;
  *blk = b;
  return pick;
}

} // namespace

bool siFastHdr(siMfMsgCtrl *ctl) {
  const MsgBuf *b;
  return hdrFast(ctl, &b) >= 0;
}

namespace {

/* The descriptors of curElmt, or NULL when it has none. */
SI_FAST_INLINE const FLst *lstOf(const siMfMsgCtrl *ctl) {
  return ctl->curElmt != NULL ? gT.map.find(ctl->curElmt) : NULL;
}

/* The walk over fl from the control's state, the message len octets in
 * the block oct[0..blen); its result written when it is done. The areas
 * of entries outside wr are left undefined. */
bool bodyWalk(siMfMsgCtrl *ctl, const FLst *fl, const U8 *oct, S32 blen, S32 len, uint64_t wr) {
  FWalk w;
  w.s.oct = oct;
  w.s.blen = blen;
  w.len = len;
  w.wr = wr;
  w.s.variant = ctl->variant;
  w.s.actSel = ctl->actSel;
  w.s.msgType = ctl->msgType;
  w.s.octIdx = ctl->octIdx;
  w.s.bitPos = ctl->bitPos;
  w.s.remLen = ctl->remLen;
  w.mandCnt = ctl->mandCnt;
  w.mandExp = siMfMandSum[ctl->msgIdx][ctl->variant].mandNum;
  w.s.extBit = siMfModState.extBit;
  w.s.uuiType = siMfCbState.uuiType;
  w.noted = NULL;
  w.s.tknFlags = ctl->tknFlags;
  w.s.evnt = ctl->evnt;
  w.fl = fl;
  w.start = ctl->evnt;
  w.done = 0;
  w.cur = 0;
  w.area = ctl->evnt;
  w.ptrPassed = false;
  w.varSum = 0;
  w.varEnd = -1;
  if (walk(w) != DONE) return false;

  ctl->octIdx = (U16)w.s.octIdx;
  ctl->bitPos = (U16)w.s.bitPos;
  ctl->remLen = (U8)w.s.remLen;
  ctl->mandCnt = w.mandCnt;
  ctl->mandExp = w.mandExp;
  ctl->tknFlags = w.s.tknFlags;
  ctl->evnt = w.s.evnt;
  siMfCbState.uuiType = (U8)w.s.uuiType;
  if (w.noted != NULL) {
    siMfErrEnt &ee = siMfCurErr(ctl);
    ee.elmtId = w.noted->code;
    ee.elmtIdx = w.noted->elmtIdx;
    ee.tknIdx = w.noted->cnt;
    siMfModState.extBit = (U8)w.s.extBit;
    siMfModState.encOct = 0;
    siMfModState.presTop = 16;
  }
  return true;
}

/* siFastBody over fl, the descriptors of curElmt. */
bool fastBody(siMfMsgCtrl *ctl, const FLst *fl, uint64_t wr) {
  if (!ctlOk(ctl)) return false;
  if (ctl->msgRec != NULL && ctl->msgRec->msgFn != NULL) return false;
  if (fl->cnt == 0) return true; /* the walk answers 0 at once */
  const MsgBuf *b = oneBlock(ctl->mBuf);
  if (b == NULL) return false;
  MsgLen len = 0;
  SFndLenMsg(ctl->mBuf, &len);
  if (fl->ent[0].code == SI_PC_HDR || siMfChkMinLen(len, ctl->msgIdx, ctl->variant))
    return false;
  return bodyWalk(ctl, fl, b->rdPos, (S32)(b->wrPos - b->rdPos), len, wr);
}

/* The walk over the cleared structure, as siMfDecodeBody ends. */
S16 walkCleared(siMfMsgCtrl *ctl) {
  cmFillMem(ctl->evnt, 0, SI_MSGEVNT_SIZE);
  return siMfDecodeParts(ctl);
}

/* The presence octets the caller reads whether the walk sets them or
 * not; the walk itself reads none. */
inline void clearReads(U8 *evnt, const U16 *reads, U32 nReads) {
  for (U32 i = 0; i < nReads; i++) {
    assert(reads[i] < SI_MSGEVNT_SIZE);
    evnt[reads[i]] = 0;
  }
}

} // namespace

bool siFastBody(siMfMsgCtrl *ctl) {
  const FLst *fl = lstOf(ctl);
  return fl != NULL && fastBody(ctl, fl, ~(uint64_t)0);
}

S16 siFastDecodeBody(siMfMsgCtrl *ctl, const U16 *reads, U32 nReads) {
  if (!siBodyOpen(ctl)) return 0;
  const FLst *fl = lstOf(ctl);
  if (fl != NULL) {
    clearReads(ctl->evnt, reads, nReads);
    if (fastBody(ctl, fl, ~(uint64_t)0)) return 0;
  }
  return walkCleared(ctl);
}

siFastReads siFastReadsOf(U8 msgType, const U16 *off, U32 n) {
  assert(n <= SI_FAST_READS_MAX);
  siFastReads r;
  memset(&r, 0, sizeof r);
  r.msgType = msgType;
  r.n = (U8)n;
  for (U32 i = 0; i < n; i++) {
    assert(off[i] < SI_MSGEVNT_SIZE);
    r.off[i] = off[i];
  }
  for (U32 m = 0; m < SI_MSG_CNT && siMfMsgTbl[m].elmtLst != NULL; m++) {
    const siMfElmtRec *const *l = siMfMsgTbl[m].elmtLst;
    U32 cnt = 0;
    while (l[cnt] != NULL) cnt++;
    uint64_t ents = 0;
    bool all = cnt > 64;
    for (U32 i = 0; i < n && !all; i++) {
      U32 k = 0;
      while (k < cnt && siMfElmtOff(l, k) != off[i]) k++;
      /* An octet that is no area's presence octet: every area written. */
      if (k == cnt) all = true;
      else ents |= (uint64_t)1 << k;
    }
    r.ents[m] = all ? ~(uint64_t)0 : ents;
  }
  return r;
}

S16 siFastDecodeMsg(siMfMsgCtrl *ctl, U8 *body, const siFastReads *reads, S16 *hdrRes) {
  siMfHdrOpen(ctl);
  const MsgBuf *b = NULL;
  const int pick = hdrFast(ctl, &b);
  if (pick < 0) {
    S16 r = (ctl->prof->profFlags & SI_PF_ANYPARTS) ? siMfDecodeParts(ctl) : 0;
    ctl->curElmt = ctl->msgElmts;
    *hdrRes = r;
    if (r != 0) return 0;
    siBodySetUp(ctl, body);
    const bool rd = reads != NULL && ctl->msgType == reads->msgType;
    return siFastDecodeBody(ctl, rd ? reads->off : NULL, rd ? reads->n : 0);
  }
  ctl->curElmt = ctl->msgElmts;
  *hdrRes = 0;
  siBodySetUp(ctl, body);
  if (!siBodyOpen(ctl)) return 0;
  const FLst *fl = gT.recLst[pick];
  if (fl != NULL) {
    /* What fastBody checks, known from the header's pick: the control
     * as the header found it, no message callback, one block. */
    uint64_t wr = 0;
    if (reads != NULL && ctl->msgType == reads->msgType) {
      clearReads(body, reads->off, reads->n);
      wr = pick < SI_MSG_CNT ? reads->ents[pick] : ~(uint64_t)0;
    }
    if (fl->cnt == 0) return 0;
    const S32 blen = (S32)(b->wrPos - b->rdPos);
    if (!siMfChkMinLen(ctl->msgLen, ctl->msgIdx, ctl->variant) &&
        bodyWalk(ctl, fl, b->rdPos, blen, ctl->msgLen, wr))
      return 0;
  }
  return walkCleared(ctl);
}
