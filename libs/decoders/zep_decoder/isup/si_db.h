/* ISUP message database: record shapes, constants, the tables and the
 * token callbacks that the records name.
 *
 * The database is compiled-in constant data. A message record lists its
 * parameters (element records) in layout order; an element record lists its
 * tokens. Every per-variant table has SI_NUM_VARIANTS entries, indexed by the
 * protocol variant, which the callers keep below SI_NUM_VARIANTS.
 *
 * Event structures are laid out by the slot rule of codec/cdc_tkn.h: per
 * element a 4-octet elmtPres, then one slot per token (siMfSlotSize). */
#ifndef SI_DB_H
#define SI_DB_H

#include "ss/ss_types.h"
#include "codec/cdc_tkn.h"
#include "codec/cdc_vset.h"
#include "isup/si_ids.h"

#define SI_NUM_VARIANTS 23
#define SI_MSG_CNT 80      /* records of the message table, closing record excluded */
#define SI_EVNT_CNT 14     /* record slots of the event table */
#define SI_PROF_PARM 2

/* Sizes of the two event structures that the decoder fills. */
#define SI_PDUHDR_SIZE 8       /* siMfPduHdr: eh + msgType */
#define SI_MSGEVNT_SIZE 4544   /* siMfMsgEvnt: the IAM layout, the largest */

/* Element kinds. */
#define SI_EK_NOTKN 2      /* no token slots; unused by the ISUP records */
#define SI_EK_OPT 3        /* optional part: name, length, contents */
#define SI_EK_FIX 4        /* fixed part (and end of optional parameters) */
#define SI_EK_VAR 6        /* mandatory variable part, through a pointer */
#define SI_EK_FIX7 7       /* fixed; a failed mandatory one gives 100 */
#define SI_EK_FIX10 10     /* fixed, as 4 */

/* Message flag word bits (per variant). */
#define SI_MF_ABSENT 0x1   /* the message does not exist in the variant */

/* Element flag word bits (per variant). */
#define SI_EF_UNUSED 0x4   /* parameter not used in the variant */
#define SI_EF_MAND 0x8     /* parameter mandatory in the variant */
#define SI_EF_SPARE 0x200  /* a fixed parameter may have octets left */

/* Token types: the shared numbering of codec/cdc_tkn.h. */
#define SI_TT_INTLE CDC_TT_INT        /* little-endian integer of tknMax octets */
#define SI_TT_INTLE_CHK CDC_TT_INTCHK /* as 1 with the allowed-value check */
#define SI_TT_BITS CDC_TT_BITS        /* bit field with range check */
#define SI_TT_LIST CDC_TT_ENUM        /* bit field with allowed values and actions */
#define SI_TT_U16 CDC_TT_U16          /* big-endian 16-bit integer */
#define SI_TT_U16X3 CDC_TT_U16X3      /* big-endian, 3 octets, kept in 16 bits */
#define SI_TT_U32 CDC_TT_U32          /* big-endian 32-bit integer */
#define SI_TT_STR CDC_TT_STR          /* octet string, at most 132 */
#define SI_TT_STRIA5 CDC_TT_IA5       /* IA5 string, at most 132 */
#define SI_TT_U32LEN CDC_TT_U24       /* big-endian, octet count from the octets left */
#define SI_TT_STR255 CDC_TT_STR255
#define SI_TT_STR22 CDC_TT_STR22
#define SI_TT_STR22IA5 CDC_TT_IA5_22
#define SI_TT_STR32 CDC_TT_STR32
#ifdef __cplusplus
static_assert(SI_TT_INTLE == 1 && SI_TT_INTLE_CHK == 2 && SI_TT_BITS == 3 && SI_TT_LIST == 4 &&
                  SI_TT_U16 == 5 && SI_TT_U16X3 == 7 && SI_TT_U32 == 8 && SI_TT_STR == 10 &&
                  SI_TT_STRIA5 == 11 && SI_TT_U32LEN == 12 && SI_TT_STR255 == 14 &&
                  SI_TT_STR22 == 15 && SI_TT_STR22IA5 == 16 && SI_TT_STR32 == 17,
              "token types");
#endif

/* Token flag word bits. */
#define SI_TF_ENDOCT 0x1   /* ends its octet */
#define SI_TF_ENDGRP 0x2   /* ends an octet group: extBit takes bit 8 */
#define SI_TF_PUSH 0x4     /* push presence onto the ring */
#define SI_TF_EXT 0x8      /* lies in an extension octet */
#define SI_TF_RING 0x10    /* present only when the ring entry is set */
#define SI_TF_REST 0x20    /* takes the rest of the parameter */
#define SI_TF_CNT 0x40     /* value counts the tokens that follow */
#define SI_TF_CNTD 0x80    /* counted by lenCnt */
#define SI_TF_NOTE 0x100   /* tested by nothing */
#define SI_TF_MAND 0x400   /* parameter must not end before it */
#define SI_TF_STROPT 0x800 /* string decoder option */
#define SI_TF_MSGTYPE 0x1000 /* message-type token */
#define SI_TF_PARTS 0x4000 /* under parts decoding a bit field ends its octet */

#ifdef __cplusplus
/* The names keep the values the records were written with. */
static_assert(SI_EK_NOTKN == 2 && SI_EK_OPT == 3 && SI_EK_FIX == 4 && SI_EK_VAR == 6 &&
              SI_EK_FIX7 == 7 && SI_EK_FIX10 == 10,
              "element kinds");
static_assert(SI_MF_ABSENT == 0x1,
              "message flags");
static_assert(SI_EF_UNUSED == 0x4 && SI_EF_MAND == 0x8 && SI_EF_SPARE == 0x200,
              "element flags");
static_assert(SI_TF_ENDOCT == 0x1 && SI_TF_ENDGRP == 0x2 && SI_TF_PUSH == 0x4 &&
              SI_TF_EXT == 0x8 && SI_TF_RING == 0x10 && SI_TF_REST == 0x20 &&
              SI_TF_CNT == 0x40 && SI_TF_CNTD == 0x80 && SI_TF_NOTE == 0x100 &&
              SI_TF_MAND == 0x400 && SI_TF_STROPT == 0x800 && SI_TF_MSGTYPE == 0x1000 &&
              SI_TF_PARTS == 0x4000,
              "token flags");
#endif

/* Action codes of a disallowed type-4 value, per variant (actTblA/B). */
#define SI_ACT_REFUSE 0    /* cause 100 (also: no action table) */
#define SI_ACT_DFLT 2      /* the value is replaced by the default */
#define SI_ACT_KEEP 3      /* the value stays */
#define SI_ACT_FAULT 4     /* returned as the database-fault result */
/* 6, 7, 8, 9, 16, 17 and 18 are returned as they are. */
#ifdef __cplusplus
static_assert(SI_ACT_REFUSE == 0 && SI_ACT_DFLT == 2 && SI_ACT_KEEP == 3 && SI_ACT_FAULT == 4,
              "action codes");
#endif

/* Whether a disallowed value under action act ends the decode (refused,
 * database fault, or a code returned as it is). */
static inline bool siActRefuses(U32 act) {
  switch (act) {
  case SI_ACT_REFUSE: case SI_ACT_FAULT: case 6: case 7: case 8: case 9: case 16: case 17: case 18:
    return true;
  default:
    return false;
  }
}

/* Token callback results beyond causes. */
#define SI_CB_OK 0
#define SI_CB_ABSENT 1     /* type 3: token absent */
#define SI_CB_CHKVAL 2     /* type 3: ask for the allowed-value check */
#define SI_CB_NEXTOCT 39   /* type 4: the callback took the next token's octet */
#define SI_CB_CAUSECLS 50  /* type 4: disallowed value -> class's unspecified cause */
#define SI_CB_GOON 104     /* type 3: go on as after 0 */

/* Skip codes: a callback that declares the next n tokens absent steps evnt
 * over their slots and answers the code of n; the token loop steps its
 * list over the same n tokens. Codes marked 3 or 4 hold for that token
 * type only (for the other they are causes, or SI_CB_CAUSECLS). */
#define SI_SKIP_1 42
#define SI_SKIP_1X 43      /* 3: as SI_SKIP_1, and the loop answers SI_SKIP_1 */
#define SI_SKIP_2X 44      /* 3: as SI_SKIP_2, and the loop answers SI_SKIP_2 */
#define SI_SKIP_2 45
#define SI_SKIP_3 46       /* 4 */
#define SI_SKIP_5 47
#define SI_SKIP_6 48
#define SI_SKIP_8 66       /* 4 */
#define SI_SKIP_11 51      /* 3 */
#define SI_SKIP_12 52      /* 3 */
#define SI_SKIP_13 53      /* 3 */
#define SI_SKIP_16 50      /* 3 */
#define SI_SKIP_19 49      /* 4 */
#define SI_SKIP_20 41
#define SI_SKIP_21 54
#define SI_SKIP_27 55
#ifdef __cplusplus
static_assert(SI_CB_OK == 0 && SI_CB_ABSENT == 1 && SI_CB_CHKVAL == 2 && SI_CB_NEXTOCT == 39 &&
                  SI_CB_CAUSECLS == 50 && SI_CB_GOON == 104,
              "callback results");
static_assert(SI_SKIP_1 == 42 && SI_SKIP_1X == 43 && SI_SKIP_2X == 44 && SI_SKIP_2 == 45 &&
                  SI_SKIP_3 == 46 && SI_SKIP_5 == 47 && SI_SKIP_6 == 48 && SI_SKIP_8 == 66 &&
                  SI_SKIP_11 == 51 && SI_SKIP_12 == 52 && SI_SKIP_13 == 53 &&
                  SI_SKIP_16 == 50 && SI_SKIP_19 == 49 && SI_SKIP_20 == 41 &&
                  SI_SKIP_21 == 54 && SI_SKIP_27 == 55,
              "skip codes");
#endif

/* Variant quirks: per-variant rules of the callbacks, one set of variants
 * each, written with the variant-set parser. */
enum siQuirkId : U8 {
  SI_VQ_MULT24,    /* user service information: a multiplier above 24 is refused */
  SI_VQ_BCISTAT,   /* backward call indicators: called party status 2 reads as 0 */
  SI_VQ_INDCLR,    /* call indicators: the end-to-end method and information read as 0 */
  SI_VQ_BCICLR,    /* backward call indicators: the SCCP method reads as 0 */
  SI_VQ_FCIMAND,   /* forward call indicators: the SCCP method token is mandatory */
  SI_VQ_FCICLR,    /* forward call indicators: the SCCP method reads as 0 */
  SI_VQ_CAUSECLS,  /* a disallowed cause value becomes its class's unspecified one */
  SI_VQ_CAUSELOC,  /* cause location fails in ACM, CPG and RLC under action table A */
  SI_VQ_PCIBOTH,   /* parameter compatibility: the second instruction octet is decoded */
  SI_VQ_PCIKEEP,   /* parameter compatibility: the instruction value is kept */
  SI_VQ_CNT
};
constexpr U32 siVarSet(const char *s) { return cdcVarSet(s, SI_NUM_VARIANTS); }
constexpr U32 siQuirkTbl[SI_VQ_CNT] = {
    siVarSet("11"),
    siVarSet("18"),
    siVarSet("18"),
    siVarSet("18,19"),
    siVarSet("2,3,9,11,19,21"),
    siVarSet("18,19"),
    siVarSet("1"),
    siVarSet("19"),
    siVarSet("1,6,7,12-14,16,18-20,22"),
    siVarSet("7,12-14,16,17,19,20,22"),
};
static_assert(siQuirkTbl[SI_VQ_MULT24] == 1u << 11 && siQuirkTbl[SI_VQ_BCISTAT] == 1u << 18 &&
                  siQuirkTbl[SI_VQ_INDCLR] == 1u << 18 &&
                  siQuirkTbl[SI_VQ_BCICLR] == (1u << 18 | 1u << 19) &&
                  siQuirkTbl[SI_VQ_FCIMAND] ==
                      (1u << 2 | 1u << 3 | 1u << 9 | 1u << 11 | 1u << 19 | 1u << 21) &&
                  siQuirkTbl[SI_VQ_FCICLR] == (1u << 18 | 1u << 19) &&
                  siQuirkTbl[SI_VQ_CAUSECLS] == 1u << 1 && siQuirkTbl[SI_VQ_CAUSELOC] == 1u << 19 &&
                  siQuirkTbl[SI_VQ_PCIBOTH] == (1u << 1 | 1u << 6 | 1u << 7 | 1u << 12 | 1u << 13 |
                                                1u << 14 | 1u << 16 | 1u << 18 | 1u << 19 |
                                                1u << 20 | 1u << 22) &&
                  siQuirkTbl[SI_VQ_PCIKEEP] == (1u << 7 | 1u << 12 | 1u << 13 | 1u << 14 |
                                                1u << 16 | 1u << 17 | 1u << 19 | 1u << 20 |
                                                1u << 22) &&
                  sizeof(siQuirkTbl) / sizeof(siQuirkTbl[0]) == SI_VQ_CNT,
              "variant quirks");
/* True when variant v has quirk q. */
static inline bool siQuirk(S16 v, siQuirkId q) { return cdcVarIn(siQuirkTbl[q], v); }

struct siMfMsgCtrl;
struct siMfTknRec;
struct siMfElmtRec;

/* Token callback. The value pointer depends on the token's type:
 *  - types 3 and 4: U8 * to the bit field's value (it may be changed);
 *  - types 1, 2 with tknMax 2, 5 and 7: U16 * to the value;
 *  - types 1, 2 with tknMax 3 or 4, 8 and 12: U32 * to the value;
 *  - string types: the slot itself (tknStr * and friends), before the
 *    octets are read.
 * Result: SI_CB_*, a skip code (SI_SKIP_*), or a cause. */
typedef U16 (*siMfTknFn)(struct siMfMsgCtrl *ctl, void *val);
typedef U16 (*siMfMsgFn)(struct siMfMsgCtrl *ctl);

/* Allowed-value list of one variant: count values. */
typedef struct siMfValLst {
  U16 count;
  U8 rsvd[2];
  const U32 *vals;
} siMfValLst;

/* Default of one variant: val for value tokens, str (NUL-terminated, or
 * NULL for none) for string tokens. Kept as a real pointer. */
typedef struct siMfDflt {
  U32 val;
  const char *str;
} siMfDflt;

typedef struct siMfTknRec {
  U8 tknType;
  U8 tknMin;          /* bits: width; strings: least length; integers: least octets */
  U8 tknMax;          /* bits: width; integers: octets 2..4; strings: greatest length */
  U8 rsvd0;
  U32 tknMask;        /* applied after the shift; 0 = none */
  U32 minVal;
  U32 maxVal;
  const siMfDflt *dfltTbl;               /* [SI_NUM_VARIANTS] or NULL */
  U8 tknShift;
  U8 rsvd1[3];
  const U32 *flagWord;                   /* NULL: database fault (4) */
  U8 presIdx;
  U8 rsvd2[3];
  siMfTknFn tknFn;
  const siMfValLst *const *valTbl;       /* [SI_NUM_VARIANTS] or NULL; entries may be NULL */
  const U32 *actTblA;                    /* [SI_NUM_VARIANTS] or NULL: actSel bit 0 set */
  const U32 *actTblB;                    /* [SI_NUM_VARIANTS] or NULL: actSel bit 0 clear */
} siMfTknRec;

typedef struct siMfElmtRec {
  U8 elmtKind;
  U8 rsvd0;
  U16 elmtCode;       /* parameter name; 0xffff for the header */
  U8 elmtIdx;         /* one number per parameter, in every record of it */
  U8 minLen;
  U8 maxLen;          /* length of a fixed parameter */
  U8 rsvd1;
  const U32 *elmtFlags;                  /* [SI_NUM_VARIANTS] */
  const siMfTknRec *const *tknLst;       /* NULL-terminated */
  U32 evntSize;       /* octets of the token slots; area = 4 + evntSize */
} siMfElmtRec;

typedef struct siMfMsgRec {
  U8 msgType;
  U8 msgIdx;          /* own index in the table */
  const U8 *pdTbl;                       /* NULL in every ISUP record */
  const U32 *msgFlags;                   /* [SI_NUM_VARIANTS]; bit 0: absent */
  siMfMsgFn msgFn;                       /* NULL in every ISUP record */
  const siMfElmtRec *const *elmtLst;     /* NULL-terminated; NULL only in the closing record */
} siMfMsgRec;

/* The message table: SI_MSG_CNT records, then an all-zero record. */
extern const siMfMsgRec siMfMsgTbl[SI_MSG_CNT + 1];
/* The event table: SI_EVNT_CNT record slots (the last two all zero). */
extern const siMfMsgRec siMfEvntTbl[SI_EVNT_CNT];
/* The header list: one element (message type). */
extern const siMfElmtRec *const siMfHdrElmts[2];
/* The fixed cause element laid out by the error entries' cause records. */
extern const siMfElmtRec siMfCauseElmt;
/* The layer-2 protocol token of user service information, whose
 * callback runs the token's allowed-value check itself. */
extern const siMfTknRec *const siMfUsiL2Tkn;

/* Slot size of a token by the layout rule (0 for types without a slot). */
U32 siMfSlotSize(const siMfTknRec *tkn);
/* Octets of all slots of a token list. */
U32 siMfTknsSize(const siMfTknRec *const *tknLst);
/* Octets of an element list's event structure (areas of 4 + evntSize). */
U32 siMfLstSize(const siMfElmtRec *const *elmtLst);
/* Offset of element number n of a list in its event structure. */
U32 siMfElmtOff(const siMfElmtRec *const *elmtLst, U32 n);

/* Token callbacks. Their own process-wide state, zero at load, never
 * reset: written while the octet groups of one parameter decode. */
typedef struct siMfCbStateRec {
  U8 usiItc;   /* user service information: transfer capability */
  U8 usiRate;  /* transfer rate (0x18 multirate) */
  U8 usiMode;  /* transfer mode as 0, 2, 4 or 6 */
  U8 usiL1;    /* layer-1 protocol */
  U8 usiSync;  /* octet 5a bit 7 */
  U8 usiL3;    /* layer-3 protocol */
  U8 uuiType;  /* user-to-user indicators: 0 request, 1 response */
} siMfCbStateRec;
extern siMfCbStateRec siMfCbState;

/* User-to-user services tables A and B (action by variant). */
extern const U8 siMfUuiTblA[SI_NUM_VARIANTS];
extern const U8 siMfUuiTblB[SI_NUM_VARIANTS];

U16 siMfCbMsgType(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUsiItc(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUsiMode(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUsiOct4a(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUsiOct4b(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUsiMult(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUsiL1(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUsiOct5(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUsiOct5a(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUsiOct5b(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUsiL2(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUsiL3(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUtiGrp(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUtiHlc(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUtiExt(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbCgDigits(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbNumDigits(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbCdDigits(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbGaDigits(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbCdNai(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbCgNai(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbBciStat(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbIndClr(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbBciClr(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbFciSccp(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbCauseVal(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbCauseLoc(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUuiType(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbUuiSrv(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbPciExt(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbPciAct(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbDigit(struct siMfMsgCtrl *ctl, void *val);
U16 siMfCbMlppDom(struct siMfMsgCtrl *ctl, void *val);

#endif /* SI_DB_H */
