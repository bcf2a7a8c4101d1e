/* Q.931 message database: record shapes, kinds, type and flag constants,
 * the compiled-in tables and the callbacks the records name.
 *
 * Everything here is read-only and fixed at build time. Records are shared:
 * one element record may sit in several lists, one token record in several
 * elements, one flag word in several tokens. Lists end with a NULL entry; an
 * empty list is a pointer to a lone NULL, never NULL itself. */
#ifndef MF_DB_H
#define MF_DB_H

#include "q931/mf.h"
#include "q931/mf_ids.h"
#include "codec/cdc_vset.h"

/* Element kinds (elmtKind). */
#define MF_EK_SO1 1   /* single octet, format 1: shift, congestion level, repeat */
#define MF_EK_SO2 2   /* single octet, format 2, no contents: more data, sending complete */
#define MF_EK_VAR 3   /* identifier, length, contents */
#define MF_EK_FIX 4   /* fixed, no identifier: the message header */
#define MF_EK_REST 5  /* the rest of the message in a shifted codeset */
#define MF_EK_FIX6 6  /* parts decoder: one-octet pointer part (the list decoder: as kind 4) */
#define MF_EK_FIX7 7  /* parts decoder: fixed part */
#define MF_EK_PTR2 10 /* parts decoder: two-octet pointer part */

/* Element flags (per variant). */
#define MF_EF_ENCCS 0x1    /* encoder: the codeset does not become current */
#define MF_EF_BACK 0x2     /* with STOP: the event cursor returns to the start */
#define MF_EF_NOTUSED 0x4  /* not used in the variant: never matched, area absent */
#define MF_EF_MAND 0x8     /* mandatory in the regime of REG2 / REG4 */
#define MF_EF_STOP 0x20    /* the list decode returns after this element */
#define MF_EF_REG4 0x40    /* belongs to the ctlFlags-4 regime when decoding */
#define MF_EF_REG2 0x80    /* belongs to the ctlFlags-2 regime when decoding */
#define MF_EF_EXTRA 0x200  /* parts decoder: octets may be left over */
#define MF_EF_CTX10 0x400  /* admitted under call context 0x10 */
#define MF_EF_CTX20 0x800  /* admitted under call context 0x20 */
#define MF_EF_CTX40 0x1000 /* admitted under call context 0x40 */
#define MF_EF_2000 0x2000  /* carried by some records; read by nothing */

/* Message flags (per variant). */
#define MF_MF_NONE 0x1   /* the message does not exist in the variant */
#define MF_MF_4 0x4      /* carried once; read by nothing */
#define MF_MF_CTX10 0x10 /* admitted under call context 0x10 */
#define MF_MF_CTX20 0x20
#define MF_MF_CTX40 0x40

/* Token types: the shared numbering of codec/cdc_tkn.h. */
#define MF_TT_INT CDC_TT_INT       /* tknMax octets, first least significant */
#define MF_TT_INTCHK CDC_TT_INTCHK /* as 1, with the allowed-value check */
#define MF_TT_BITS CDC_TT_BITS     /* bit field */
#define MF_TT_ENUM CDC_TT_ENUM     /* bit field with value list, selectors, callback first */
#define MF_TT_U16 CDC_TT_U16       /* 16 bits: 2 octets or 7-bit groups */
#define MF_TT_RSV6 CDC_TT_RSV6     /* reserved: no slot, no decoder */
#define MF_TT_DELAY CDC_TT_U16X3   /* 16 bits over 3 octets: 2, 7, 7 bits */
#define MF_TT_U32 CDC_TT_U32       /* 32 bits, 4 octets */
#define MF_TT_RSV9 CDC_TT_RSV9     /* reserved: no slot, no decoder */
#define MF_TT_STR CDC_TT_STR       /* octet string, slot of 132 */
#define MF_TT_IA5 CDC_TT_IA5       /* IA5 string, slot of 132 */
#define MF_TT_U24 CDC_TT_U24       /* 24 bits: 3 octets or 7-bit groups */
#define MF_TT_RSV13 CDC_TT_RSV13   /* reserved: a 4-octet slot, no decoder */
#define MF_TT_STR255 CDC_TT_STR255 /* octet string, slot of 255 */
#define MF_TT_STR22 CDC_TT_STR22   /* octet string, slot of 22 */
#define MF_TT_IA5_22 CDC_TT_IA5_22 /* IA5 string, slot of 22 */
#define MF_TT_STR32 CDC_TT_STR32   /* octet string, slot of 32 */
static_assert(MF_TT_INT == 1 && MF_TT_INTCHK == 2 && MF_TT_BITS == 3 && MF_TT_ENUM == 4 &&
                  MF_TT_U16 == 5 && MF_TT_RSV6 == 6 && MF_TT_DELAY == 7 && MF_TT_U32 == 8 &&
                  MF_TT_RSV9 == 9 && MF_TT_STR == 10 && MF_TT_IA5 == 11 && MF_TT_U24 == 12 &&
                  MF_TT_RSV13 == 13 && MF_TT_STR255 == 14 && MF_TT_STR22 == 15 &&
                  MF_TT_IA5_22 == 16 && MF_TT_STR32 == 17,
              "token types");

/* Token flags (one word for all variants). */
#define MF_TF_EOCT 0x1         /* end of octet */
#define MF_TF_EGRP 0x2         /* end of octet group: bit 8 is the extension bit */
#define MF_TF_PUSH 0x4         /* push (value != 0) on the presence ring */
#define MF_TF_EXT 0x8          /* extension octet: only while more octets are announced */
#define MF_TF_COND 0x10        /* only when the ring entry at depth presIdx & 0xF is set */
#define MF_TF_REST 0x20        /* takes the rest of the element */
#define MF_TF_LEN 0x40         /* the value becomes the pending length */
#define MF_TF_PLEN 0x80        /* takes / counts down the pending length */
#define MF_TF_100 0x100        /* carried by some tokens; read by nothing */
#define MF_TF_MAND 0x400       /* with chkFlg: an element ending before it is cause 100 */
#define MF_TF_EXTSTR 0x800     /* extension-bit string, unless ring depth presIdx >> 4 is set */
#define MF_TF_MSGTYPE 0x1000   /* the value is looked up in the message table */
#define MF_TF_SEL 0x4000       /* a stored value becomes tknSel */
#define MF_TF_NOT8 0x8000      /* absent while tknSel is 8 */
#define MF_TF_NOT1 0x10000     /* absent while tknSel is 1 */
#define MF_TF_CBFIRST 0x20000  /* type 4: the callback sees the raw value first */
#define MF_TF_SKIP 0x40000     /* absent while grpSkip is set */
#define MF_TF_CB7 0x80000      /* type 5: callback before, 7-bit groups; strings: callback after */
#define MF_TF_PEOCT 0x100000   /* end of octet under the parts decoder only */
#define MF_TF_200000 0x200000  /* carried by one token; read by nothing */
#define MF_TF_GRP7 0x400000    /* type 12: 7-bit groups ending with bit 8 set */
#define MF_TF_FMT 0x800000     /* type 12: only when the format flag is 1 */

/* The names keep the values the records were written with. */
static_assert(MF_EK_SO1 == 1 && MF_EK_SO2 == 2 && MF_EK_VAR == 3 && MF_EK_FIX == 4 &&
              MF_EK_REST == 5 && MF_EK_FIX6 == 6 && MF_EK_FIX7 == 7 && MF_EK_PTR2 == 10,
              "element kinds");
static_assert(MF_EF_ENCCS == 0x1 && MF_EF_BACK == 0x2 && MF_EF_NOTUSED == 0x4 &&
              MF_EF_MAND == 0x8 && MF_EF_STOP == 0x20 && MF_EF_REG4 == 0x40 &&
              MF_EF_REG2 == 0x80 && MF_EF_EXTRA == 0x200 && MF_EF_CTX10 == 0x400 &&
              MF_EF_CTX20 == 0x800 && MF_EF_CTX40 == 0x1000 && MF_EF_2000 == 0x2000,
              "element flags");
static_assert(MF_MF_NONE == 0x1 && MF_MF_4 == 0x4 && MF_MF_CTX10 == 0x10 &&
              MF_MF_CTX20 == 0x20 && MF_MF_CTX40 == 0x40,
              "message flags");
static_assert(MF_TF_EOCT == 0x1 && MF_TF_EGRP == 0x2 && MF_TF_PUSH == 0x4 && MF_TF_EXT == 0x8 &&
              MF_TF_COND == 0x10 && MF_TF_REST == 0x20 && MF_TF_LEN == 0x40 &&
              MF_TF_PLEN == 0x80 && MF_TF_100 == 0x100 && MF_TF_MAND == 0x400 &&
              MF_TF_EXTSTR == 0x800 && MF_TF_MSGTYPE == 0x1000 && MF_TF_SEL == 0x4000 &&
              MF_TF_NOT8 == 0x8000 && MF_TF_NOT1 == 0x10000 && MF_TF_CBFIRST == 0x20000 &&
              MF_TF_SKIP == 0x40000 && MF_TF_CB7 == 0x80000 && MF_TF_PEOCT == 0x100000 &&
              MF_TF_200000 == 0x200000 && MF_TF_GRP7 == 0x400000 && MF_TF_FMT == 0x800000,
              "token flags");

/* Allowed values of a token in one variant. */
typedef struct mfValLst {
  U16 cnt;
  U8 spare[2];
  const U32 *vals; /* cnt values */
} mfValLst;

/* Message callback: element admission, after each element is decoded. */
typedef U16 (*mfMsgFn)(mfMsgCtrl *ctl);
/* Token callback. val points at the value while it is worked on: a U32 for
 * bit fields and integers (the type-5 count callback: a U32 octet count);
 * for strings the slot itself (pres, len, 2 reserved, val[]). */
typedef U16 (*mfTknFn)(mfMsgCtrl *ctl, void *val);

typedef struct mfTknRec {
  U8 tknType;        /* MF_TT_* */
  U16 tknMin;        /* bits: width; integers: least count; strings: least length */
  U16 tknMax;        /* bits: width; types 1, 2: count; otherwise greatest */
  U32 tknMask;       /* 0: no mask */
  U32 minVal;
  U32 maxVal;
  const void *dfltTbl; /* NULL, or 22 entries: U32 values, for strings const char * texts */
  U8 tknShift;
  const U32 *flagWord; /* MF_TF_*; NULL is a database fault (cause 4) */
  U8 presIdx;          /* low 4 bits: depth for COND; high 4: depth for EXTSTR */
  mfTknFn tknFn;       /* NULL: none */
  const mfValLst *const *valTbl; /* 22 lists; a NULL list refuses every value */
} mfTknRec;

typedef const mfTknRec *const *mfTknLst;

typedef struct mfElmtRec {
  U8 elmtKind;  /* MF_EK_* */
  U16 elmtId;   /* codeset << 8 | identifier */
  U8 elmtIdx;
  U16 minLen;
  U16 maxLen;   /* kind 4: the octets the element may take */
  const U32 *elmtFlags; /* 22 words of MF_EF_* */
  mfTknLst tknLst;      /* empty (never NULL) for kind 2 */
} mfElmtRec;

typedef struct mfMsgRec {
  U8 msgType;
  U8 msgIdx;          /* the record's own index in its table */
  const U8 *pdTbl;    /* 22 discriminators; NULL in the event table */
  const U32 *msgFlags; /* 22 words of MF_MF_* */
  mfMsgFn msgFn;
  mfElmtLst elmtLst;  /* NULL only in the closing record */
} mfMsgRec;

/* Default of a numeric token in a variant (the table holds U32 values). */
static inline U32 mfDfltVal(const mfTknRec *t, S16 variant) {
  return ((const U32 *)t->dfltTbl)[variant];
}
/* Default text of a string token in a variant, NULL when none. */
static inline const char *mfDfltStr(const mfTknRec *t, S16 variant) {
  return ((const char *const *)t->dfltTbl)[variant];
}

/* The slot rule of codec/cdc_tkn.h, by the names the codec's code uses. */
constexpr U16 mfSlotSize(U8 type, U16 tknMax) { return cdcSlotSize(type, tknMax); }
constexpr U16 mfStrCap(U8 type) { return cdcStrCap(type); }
constexpr bool mfIsStr(U8 type) { return cdcIsStr(type); }
/* Octets of a token list's slots. */
constexpr U32 mfTknLstSize(mfTknLst l) {
  U32 n = 0;
  for (; *l; ++l) n += mfSlotSize((*l)->tknType, (*l)->tknMax);
  return n;
}
/* Octets of one element area: header, then the slots unless kind 2. */
constexpr U32 mfElmtSize(const mfElmtRec *e) {
  return (U32)sizeof(elmtPres) + (e->elmtKind == MF_EK_SO2 ? 0 : mfTknLstSize(e->tknLst));
}
/* Octets of the event structure an element list lays out. */
constexpr U32 mfLstSize(mfElmtLst l) {
  U32 n = 0;
  for (; *l; ++l) n += mfElmtSize(*l);
  return n;
}

/* Tables. */
#define MF_MSG_CNT 39  /* message records, the closing record follows */
#define MF_EVNT_CNT 16 /* event records, the closing record follows */
extern const mfMsgRec mfMsgTbl[MF_MSG_CNT + 1];
extern const mfMsgRec mfEvntTbl[MF_EVNT_CNT + 1];
extern const mfElmtRec *const mfHdrElmts[2];
extern const mfElmtRec mfCauseElmt;
extern const U8 mfPdTblA[MF_NUM_VARIANTS];
extern const U8 mfPdTblB[MF_NUM_VARIANTS];

/* Header structure laid out by mfHdrElmts. */
typedef struct mfPduHdr {
  elmtPres eh;
  tknVal8 pdVal;
  tknVal8 crLen;
  tknStr crVal;
  tknVal8 msgEsc;
  tknVal8 msgType;
} mfPduHdr;

/* Body structure: the size of the largest layout, SETUP. */
#define MF_MSG_EVNT_SIZE 6176
typedef struct mfMsgEvnt {
  alignas(8) U8 oct[MF_MSG_EVNT_SIZE];
} mfMsgEvnt;

static_assert(sizeof(mfPduHdr) == 156, "header structure is 156 octets");
static_assert(offsetof(mfPduHdr, pdVal) == 4 && offsetof(mfPduHdr, crLen) == 8 &&
                  offsetof(mfPduHdr, crVal) == 12 && offsetof(mfPduHdr, msgEsc) == 148 &&
                  offsetof(mfPduHdr, msgType) == 152,
              "header slots");

/* Token callback answers the bit-field decoders give a meaning of their
 * own (any other non-zero answer is a cause). */
#define MF_CB_OK 0
#define MF_CB_ABSENT 1  /* the octet group ended: token absent, nothing consumed */
#define MF_CB_CHKVAL 2  /* run the allowed-value check */
#define MF_CB_CRLEN 104 /* header: the call reference length is the variant's own */
static_assert(MF_CB_OK == 0 && MF_CB_ABSENT == 1 && MF_CB_CHKVAL == 2 && MF_CB_CRLEN == 104,
              "callback answers");

/* Decision codes of the element-error callbacks in the deciding variant
 * (MF_VQ_DECIDE). The walk notes the error and returns a code below
 * MF_DECIDE_GOON; from it on the walk goes on and the code is its pending
 * result, MF_DECIDE_LAST then ending as a consumed message. */
#define MF_DECIDE_GOON 7
#define MF_DECIDE_LAST 8
static_assert(MF_DECIDE_GOON == 7 && MF_DECIDE_LAST == 8, "decision codes");

/* Variant quirks: per-variant rules of the code, one set of variants each,
 * written with the variant-set parser. */
enum mfQuirkId : U8 {
  MF_VQ_DECIDE,     /* element-error callbacks answer decision codes */
  MF_VQ_SETUPOPT,   /* a bad optional element of SETUP notes cause 100 */
  MF_VQ_NOTIF,      /* Notification indicator: bit 8 clear is noted, not refused */
  MF_VQ_OPTLEN,     /* an optional element of bad length: noted (7) and walked past */
  MF_VQ_OPTLEN100,  /* ... with cause 100 rather than 95 */
  MF_VQ_OPTLENGOON, /* ... and the note does not make the result 7 */
  MF_VQ_MANDLEN95,  /* a mandatory element of bad length notes 95 rather than 100 */
  MF_VQ_CRLEN1,     /* call reference length 0 before INFORMATION or NOTIFY: one octet */
  MF_VQ_CRLEN2,     /* call reference length 0 before RESTART (ACK) or STATUS: two */
  MF_VQ_PROGDESC,   /* progress description checked by message type */
  MF_VQ_NOCHANEND,  /* encoder: no end bit on the channel given by number */
  MF_VQ_LOCKDOWN,   /* a locking shift may go to a lower codeset */
  MF_VQ_ANYSHIFT,   /* a shift octet matches any shift record */
  MF_VQ_SO1ID,      /* single-octet identifiers keep only bits 5-7 */
  MF_VQ_EXTREST,    /* a rest-of-element string ignores the extension bit */
  MF_VQ_ENCREPL,    /* encoder: a bit-field callback answering 2 replaces the octet */
  MF_VQ_CNT
};
constexpr U32 mfVarSet(const char *s) { return cdcVarSet(s, MF_NUM_VARIANTS); }
constexpr U32 mfQuirkTbl[MF_VQ_CNT] = {
    mfVarSet("12"),         mfVarSet("18"),    mfVarSet("19"),    mfVarSet("6,17,20,21"),
    mfVarSet("6,17,21"),    mfVarSet("6,17,20,21"), mfVarSet("11,12"), mfVarSet("13"),
    mfVarSet("19"),         mfVarSet("18,21"), mfVarSet("12"),    mfVarSet("9,10"),
    mfVarSet("9,10"),       mfVarSet("19"),    mfVarSet("20,21"), mfVarSet("2,3,15,17"),
};
static_assert(mfQuirkTbl[MF_VQ_DECIDE] == 1u << 12 && mfQuirkTbl[MF_VQ_SETUPOPT] == 1u << 18 &&
                  mfQuirkTbl[MF_VQ_NOTIF] == 1u << 19 &&
                  mfQuirkTbl[MF_VQ_OPTLEN] == (1u << 6 | 1u << 17 | 1u << 20 | 1u << 21) &&
                  mfQuirkTbl[MF_VQ_OPTLEN100] == (1u << 6 | 1u << 17 | 1u << 21) &&
                  mfQuirkTbl[MF_VQ_OPTLENGOON] == (1u << 6 | 1u << 17 | 1u << 20 | 1u << 21) &&
                  mfQuirkTbl[MF_VQ_MANDLEN95] == (1u << 11 | 1u << 12) &&
                  mfQuirkTbl[MF_VQ_CRLEN1] == 1u << 13 && mfQuirkTbl[MF_VQ_CRLEN2] == 1u << 19 &&
                  mfQuirkTbl[MF_VQ_PROGDESC] == (1u << 18 | 1u << 21) &&
                  mfQuirkTbl[MF_VQ_NOCHANEND] == 1u << 12 &&
                  mfQuirkTbl[MF_VQ_LOCKDOWN] == (1u << 9 | 1u << 10) &&
                  mfQuirkTbl[MF_VQ_ANYSHIFT] == (1u << 9 | 1u << 10) &&
                  mfQuirkTbl[MF_VQ_SO1ID] == 1u << 19 &&
                  mfQuirkTbl[MF_VQ_EXTREST] == (1u << 20 | 1u << 21) &&
                  mfQuirkTbl[MF_VQ_ENCREPL] == (1u << 2 | 1u << 3 | 1u << 15 | 1u << 17) &&
                  sizeof(mfQuirkTbl) / sizeof(mfQuirkTbl[0]) == MF_VQ_CNT,
              "variant quirks");
/* True when the control's variant has quirk q. */
static inline bool mfQuirk(const mfMsgCtrl *ctl, mfQuirkId q) {
  return cdcVarIn(mfQuirkTbl[q], ctl->variant);
}

/* Message callback. */
U16 mfElmtAdmit(mfMsgCtrl *ctl);

/* Element-error callbacks, called by the element-list decoder with the
 * element identifier. In the deciding variant they answer decision codes
 * 3..8 (MF_DECIDE_*). */
U16 mfMandMissing(mfMsgCtrl *ctl, U16 elmtId);
U16 mfBadOptElmt(mfMsgCtrl *ctl, U16 elmtId);
U16 mfEmptyElmt(mfMsgCtrl *ctl, U16 elmtId);

/* Token callbacks. */
U16 mfPdStore(mfMsgCtrl *ctl, void *val);
U16 mfPdStoreDec(mfMsgCtrl *ctl, void *val);
U16 mfPdStoreEnc(mfMsgCtrl *ctl, void *val);
U16 mfCallRefLen(mfMsgCtrl *ctl, void *val);
U16 mfMsgEscape(mfMsgCtrl *ctl, void *val);
U16 mfMsgEscapeDec(mfMsgCtrl *ctl, void *val);
U16 mfMsgEscapeEnc(mfMsgCtrl *ctl, void *val);
U16 mfMsgAdmit(mfMsgCtrl *ctl, void *val);
U16 mfMsgAdmitDec(mfMsgCtrl *ctl, void *val);
U16 mfMsgAdmitEnc(mfMsgCtrl *ctl, void *val);
U16 mfXferModeCtx(mfMsgCtrl *ctl, void *val);
U16 mfCtxSet40(mfMsgCtrl *ctl, void *val);
U16 mfSkipGrp(mfMsgCtrl *ctl, void *val);
U16 mfProgDescChk(mfMsgCtrl *ctl, void *val);
U16 mfChanNum(mfMsgCtrl *ctl, void *val);
U16 mfIfIdCount(mfMsgCtrl *ctl, void *val);
U16 mfChanType11(mfMsgCtrl *ctl, void *val);
U16 mfChanByNum(mfMsgCtrl *ctl, void *val);
U16 mfLayerId1(mfMsgCtrl *ctl, void *val);
U16 mfLayerId2(mfMsgCtrl *ctl, void *val);
U16 mfLayerId3(mfMsgCtrl *ctl, void *val);
U16 mfLenCountDown(mfMsgCtrl *ctl, void *val);
U16 mfLenZero(mfMsgCtrl *ctl, void *val);
U16 mfFmtFlag(mfMsgCtrl *ctl, void *val);
U16 mfRateSkip(mfMsgCtrl *ctl, void *val);
U16 mfGrpByBits(mfMsgCtrl *ctl, void *val);
/* Accept and change nothing: Interface identifier present, call state, restart class. */
U16 mfIfIdPres(mfMsgCtrl *ctl, void *val);
U16 mfCallState(mfMsgCtrl *ctl, void *val);
U16 mfRstClass(mfMsgCtrl *ctl, void *val);

/* The octet at idx of the control's message as SExamMsg reads it: true
 * with the octet where it answers SS_OK. An octet of the first block below
 * the message's length is read from the block (the same octet, and
 * SExamMsg only examines); anything else goes through SExamMsg, whose
 * failures and reports stay its own. */
static inline bool mfExamOct(const mfMsgCtrl *ctl, U32 idx, U8 *oct) {
  MsgBuf *m = ctl->mBuf;
  if (m == NULL || idx > (U32)maxS16) return false;
  const MsgBuf *b = m->cont;
  if (b != NULL && ssIsMsgHead(m) && (S32)idx < (S32)ssMsgInfo(m)->msgLen &&
      (S32)idx < ssBlkLen(b)) {
    *oct = b->rdPos[idx];
    return true;
  }
  return SExamMsg(oct, m, (MsgLen)idx) == SS_OK;
}

/* mfSkipGrp's work (it answers 0): while the element has more than one
 * octet left, the octets from octIdx with bit 8 clear are passed. */
static inline void mfSkipGrpOn(mfMsgCtrl *ctl) {
  if (ctl->encFlg || ctl->storeFlg != 1) return;
  U8 oct;
  while (ctl->remLen > 1 && mfExamOct(ctl, ctl->octIdx, &oct) && (oct & 0x80) == 0) {
    ctl->octIdx++;
    ctl->bitPos += 8;
    ctl->remLen--;
  }
  ctl->tknScratch[MF_SCR_EXTBIT] = 1;
}

#endif /* MF_DB_H */
