/* Q.931 token descriptors: per token list of the database, what the token
 * decoders ask of each record (type, flag word, shift and mask, range,
 * slot size, callback, the allowed values of every variant as an index into
 * a pool of 256-bit maps) and what the token loop precomputes (runs of
 * tokens after an element's end, octet groups, the decoder of the flag
 * word) in one flat array, so that the loop reads one compact entry per
 * token instead of chasing the record, its flag word and its value lists.
 * Also the message table's records by type.
 *
 * Built once at start-up from the message, event and header tables and the
 * cause record; read only afterwards. The records and their flag words are
 * constants of the database, so a copy taken at start-up stays true. A list
 * that is not in those tables, is too long, or has a record without a flag
 * word has no descriptors: the token loop then reads its records. */
#ifndef MF_TDESC_H
#define MF_TDESC_H

#include "q931/mf_db.h"
#include "codec/cdc_lstmap.h"

#include <string.h>

/* valMap entry: the variant's list refuses every value (no table, no list). */
#define MF_TD_VALNONE 0
/* valMap entry: the list is not one the pool holds; ask mfChkVal. */
#define MF_TD_VALASK 255

/* kind: the decoder the token loop runs for the token. */
#define MF_TD_KREC 0  /* the type's decoder, from the record */
#define MF_TD_KBITS 1 /* bit field */
#define MF_TD_KENUM 2 /* enumerated bit field */
#define MF_TD_KSTR 3  /* string */

/* An octet group: bit fields without callback whose flags are among
 * these, all of one octet: only the last may end the octet. */
#define MF_TD_GRPFLAGS (MF_TF_EOCT | MF_TF_EGRP | MF_TF_PUSH | MF_TF_100 | MF_TF_200000)

/* The types whose decoder, once the element has ended, only clears its
 * slot (presence; strings: and length) and answers by the end rule: absent,
 * or refused when the token had to be there. */
static inline bool mfTdQuietType(U8 type) {
  return type == MF_TT_BITS || type == MF_TT_ENUM || type == MF_TT_U16 || type == MF_TT_DELAY ||
         type == MF_TT_U32 || type == MF_TT_U24 || mfIsStr(type);
}

/* runFlags: what a token of the run [i, runEnd) needs to end quietly. */
#define MF_TD_RUNEXT 0x1  /* the extension bit of the last group is not 0 */
#define MF_TD_RUNMAND 0x2 /* chkFlg is 0 */

/* At most 64 octets: one cache line a token. */
typedef struct mfTknDesc {
  const mfTknRec *rec; /* the record described */
  mfTknFn fn;          /* rec->tknFn; NULL for one that accepts and changes nothing */
  U32 flags;           /* *rec->flagWord */
  U16 slot;            /* mfSlotSize(type, tknMax) */
  U16 tknMin;
  U16 tknMax;
  U8 type;             /* MF_TT_* */
  U8 shift;            /* bit fields: the octet's shift, 0 when the value is 0 */
  U8 mask8;            /* bit fields: mask of the shifted octet */
  U8 lo8;              /* bit fields: low octet of minVal */
  U8 hi8;              /* bit fields: low octet of maxVal */
  U8 presIdx;
  U8 kind;             /* MF_TD_K* */
  U8 fix;              /* mfTdFixOf(kind, flags): its flag word's own decoder, 0 when none */
  U8 quiet;            /* 1: the type's decoder only clears its slot once the element has ended */
  U8 str;              /* 1: a string (its slot's length is cleared too) */
  U8 run4;             /* entries from this one on with 4-octet slots that are not strings */
  U8 grpLen;           /* 2 or more: the octet group from this one on (MF_TD_GRPFLAGS); else 0 */
  U8 runEnd;           /* first entry from this one on that is not quiet (the list's count at most) */
  U8 runFlags;         /* MF_TD_RUN* over the run [this, runEnd) */
  U16 runRing;         /* ring depths the run's conditional tokens read (bit d: depth d) */
  U8 valMap[MF_NUM_VARIANTS]; /* per variant: MF_TD_VALNONE, MF_TD_VALASK, else a pool index */
} mfTknDesc;
static_assert(sizeof(mfTknDesc) <= 64, "a token descriptor fits a cache line");

/* A token's step in its list's program: what the program does for it
 * while the element still has octets (op), and the callback whose effects
 * it makes in place (cb). The program runs only for a decoding control
 * without checks that stores (chkFlg 0, storeFlg 1, encFlg 0), outside
 * the parts decoder, with the element's octets all in the message's first
 * block; it keeps the decode's position, counts and pending values in
 * registers and stops, having changed nothing for it, before any token it
 * cannot take the common way, where the descriptor loop goes on exactly. */
#define MF_TP_STOP 0 /* the descriptor loop decodes it */
#define MF_TP_BITS 1 /* bit field without callback */
#define MF_TP_ENUM 2 /* enumerated bit field */
#define MF_TP_STR 3  /* string */
#define MF_TP_COND 4 /* another type with a presence condition: only its absence */

#define MF_TP_CBNONE 0
#define MF_TP_CBSKIPGRP 1 /* mfSkipGrp */
#define MF_TP_CBRATE 2    /* mfRateSkip */
#define MF_TP_CBXFER 3    /* mfXferModeCtx: values 0 and 2 (else the loop refuses) */
#define MF_TP_CBCTX40 4   /* mfCtxSet40 */
#define MF_TP_CBLAYER 5   /* mfLayerId1..3 first: the layer in arg */
#define MF_TP_CBCHTYPE 6  /* mfChanType11 */
#define MF_TP_CBBYNUM 7   /* mfChanByNum */
#define MF_TP_CBCHNUM 8   /* mfChanNum, decoding */
#define MF_TP_CBPROG 9    /* mfProgDescChk outside its variants */
#define MF_TP_CBFMT 10    /* mfFmtFlag */

typedef struct mfTknOp {
  U8 op;      /* MF_TP_* */
  U8 cb;      /* MF_TP_CB* */
  U8 shift;   /* bit fields: the descriptor's shift and mask */
  U8 mask8;
  U8 arg;     /* MF_TP_CBLAYER: the layer; strings: the slot's capacity */
  U8 presIdx;
  U16 slot;   /* the slot's octets */
  U32 flags;  /* the flag word */
  U16 width;  /* bit fields: tknMax, the bits they add to bitPos */
  U8 fix;     /* bit fields and strings: the descriptor's fix, else 0 */
  U8 spare;
} mfTknOp;
static_assert(sizeof(mfTknOp) == 16, "a token's step is 16 octets");

/* A generated decoder (mfTknLstDesc::genFn): the element's octets from at,
 * rem of them, the control's bitPos and event cursor given as bits and ev
 * (it reads none of the three from the control and puts all of them back),
 * e the current error entry; see mfTknOp. */
typedef U32 (*mfTgFn)(mfMsgCtrl *ctl, const U8 *at, mfErrEnt *e, U32 rem, U32 bits, U8 *ev);

typedef struct mfTknLstDesc {
  mfTknLst lst;          /* the described list */
  U32 cnt;               /* its records, the closing NULL not counted */
  const mfTknDesc *desc; /* cnt entries, in list order */
  const mfTknOp *ops;    /* cnt entries: the list's program */
  U16 gen;               /* 1 + the generated decoder of the program, 0: none */
  /* The generated decoder itself (mfTpGenFn of gen), NULL when none. */
  mfTgFn genFn;
} mfTknLstDesc;

/* The program of ld for the element at the control's octIdx (remLen
 * octets), from its first token, when the control is one the program runs
 * for (see mfTknOp; the variant is in range); the token decoders' state
 * as mfDecodeTkns sets it, e the current error entry. Answers the token it
 * stopped before, ld->cnt when it took them all: every effect the tokens
 * before it have in the descriptor loop is made (control, slots, module
 * state, e->tknIdx), none of its own. 0 when the control is not one it
 * runs for. */
U32 mfTpRun(const mfTknLstDesc *ld, mfMsgCtrl *ctl, mfErrEnt *e);
/* mfDecodeTkns over ld (the variant in range) for a caller that has found
 * the control one the program runs for, up to the element's octets: the
 * message's octets below msgLen are the first block's, from run, and the
 * head's own length is not below msgLen. */
U16 mfDecodeTknsRun(const mfTknLstDesc *ld, mfMsgCtrl *ctl, const U8 *run);
/* mfDecodeTknsRun from token k on, where ld's generated decoder stopped,
 * e the current error entry. */
U16 mfDecodeTknsFrom(const mfTknLstDesc *ld, mfMsgCtrl *ctl, const U8 *run, mfErrEnt *e, U32 k);
/* mfDecodeTknsRun of a list with a generated decoder, for a caller that
 * has also found the element's octets below msgLen and the element not a
 * notification its variant notes (there the descriptor loop decides); e
 * the current error entry. Inline: the walk goes straight into the
 * generated decoder. */
/* The token state every element starts from, but for what a generated
 * decoder sets itself. */
static inline void mfTknStartGen(void) {
  mfModState.encOct = 0;
  memset(mfModState.presStk, 0, sizeof mfModState.presStk);
  mfModState.presTop = 16;
}
static inline U16 mfDecodeTknsGen(const mfTknLstDesc *ld, mfMsgCtrl *ctl, const U8 *run, mfErrEnt *e) {
  mfTknStartGen();
  const U32 k = ld->genFn(ctl, run + ctl->octIdx, e, ctl->remLen, ctl->bitPos, ctl->evnt);
  return k == ld->cnt ? 0 : mfDecodeTknsFrom(ld, ctl, run, e, k);
}
/* True when the program may run for the control (see mfTknOp), the
 * element's octets aside. */
bool mfTpControl(const mfMsgCtrl *ctl);
/* The generated decoder made from a program equal to ops (cnt steps), as
 * mfTknLstDesc::gen gives it; 0 when the build has none. */
U16 mfTpGenOf(const mfTknOp *ops, U32 cnt);
/* The function of generated decoder gen (as mfTpGenOf answers it), NULL
 * for 0 or when the build has none. */
mfTgFn mfTpGenFn(U16 gen);
/* Builds the descriptors, once: the start-up of the tables built beside
 * them calls it first. */
void mfTdBuild(void);
/* The descriptor loop of ld from token `from` on, with e the current
 * error entry: the tokens' results as mfDecodeTkns answers them. */
U16 mfTdLoop(MsgBuf *mBuf, const mfTknLstDesc *ld, mfMsgCtrl *ctl, mfErrEnt *e, U32 from);

/* The token decoders' entry for a kind and flag word whose tests are
 * settled when the library is built, 0 when there is none (the decoder then
 * reads the flags); constant data, ready before any constructor runs. */
U8 mfTdFixOf(U8 kind, U32 flags);

/* The lists' descriptors by list address (more slots than lists: short
 * probes); written at start-up only. */
extern cdcLstMap<mfTknLstDesc, 256> mfTdMap;

/* The descriptors of the list that starts at lst, or NULL when it has none. */
static inline const mfTknLstDesc *mfTknDescOf(mfTknLst lst) { return mfTdMap.find(lst); }

/* The message table's records by message type, for the message-type
 * lookup: of the records with a discriminator table (no other can match),
 * the first of each type and, for each, the next one of its type (table
 * order), MF_TD_NOREC when there is none; each one's discriminator by
 * variant, so that the lookup reads no record it will pass; and by variant
 * and type the first one with its discriminator in one word (record in
 * the low octet), for the usual lookup's first step. Built from mfMsgTbl
 * up to its closing record; tbl is NULL when it could not be. */
#define MF_TD_NOREC 0xFF
typedef struct mfTdTypeIdx {
  const mfMsgRec *tbl;
  U8 first[256];
  U8 next[MF_TD_NOREC];
  U8 pd[MF_NUM_VARIANTS][MF_TD_NOREC];
  U16 firstPd[MF_NUM_VARIANTS][256];
} mfTdTypeIdx;
extern mfTdTypeIdx mfTdTypes;

/* The record mfMsgTypeChk takes for the message type in a control without
 * checks, from the index and without writing anything; NULL wherever the
 * lookup is to answer itself (it refuses the type, or the profile's table
 * or the variant is not the index's). */
static inline const mfMsgRec *mfMsgTypeHit(const mfProfile *p, S16 variant, U8 pd, U8 type) {
  if (p->msgTbl == NULL || p->msgTbl != mfTdTypes.tbl || (U16)variant >= MF_NUM_VARIANTS)
    return NULL;
  const U32 f = mfTdTypes.firstPd[variant][type];
  U32 i = f & 0xFF;
  if (i == MF_TD_NOREC) return NULL;
  if (f >> 8 != pd) {
    const U8 *const pdOf = mfTdTypes.pd[variant];
    do {
      i = mfTdTypes.next[i];
      if (i == MF_TD_NOREC) return NULL;
    } while (pdOf[i] != pd);
  }
  /* The count first: no record past the profile's count is read. */
  if (i >= p->msgCnt) return NULL;
  const mfMsgRec *r = &p->msgTbl[i];
  return r->msgIdx == i ? r : NULL;
}

/* The pool of allowed-value maps: entry idx (not MF_TD_VALASK) has bit v
 * set when value v (below 256) is in the list; entry MF_TD_VALNONE is
 * empty. Written at start-up only. */
#define MF_TD_MAPS 64
extern U32 mfTdMaps[MF_TD_MAPS][8];

/* True when v is allowed by map idx; values from 256 on are never in a map
 * (the caller asks mfChkVal for them). */
static inline bool mfTdInMap(U8 idx, U32 v) { return (mfTdMaps[idx][(v >> 5) & 7] >> (v & 31)) & 1; }

#endif /* MF_TDESC_H */
