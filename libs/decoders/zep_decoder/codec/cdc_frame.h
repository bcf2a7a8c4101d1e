/* The part of the codec frame that both codecs share: the "none" marker,
 * the initialisation modes, the profile bits both read, the result and
 * cause values every decoder and encoder answers with, the cause record
 * and error entry of a control, what a recorder writes into an entry, and
 * the resets of a control.
 *
 * Header only: everything here is a constant, a layout or an inline step,
 * so either codec builds on it without linking the other. The codec
 * folder as a whole: cdc_tkn.h (slot types and the slot rule), cdc_vset.h
 * (the variant-set parser), cdc_db.h (database-building helpers), this
 * file, and cdc_report.h (the recorder and the error print). */
#ifndef CDC_FRAME_H
#define CDC_FRAME_H

#include "codec/cdc_tkn.h"

/* "None" in msgType, msgIdx, elmtId, elmtIdx and tknIdx. */
#define CDC_NONE 255

/* initMode of the element-area initialisers. */
#define CDC_INIT_CLEAR 0 /* every slot absent */
#define CDC_INIT_COPY 1  /* slots copied from a source area */
#define CDC_INIT_DFLT 2  /* the tokens' defaults of the variant */

/* profFlags bits both codecs read. */
#define CDC_PF_TOLER 0x2   /* unknown elements and bad optional ones are skipped */
#define CDC_PF_PARTS 0x4   /* header and body by the parts decoder */
#define CDC_PF_PHDR8 0x8   /* header only by the parts decoder */
#define CDC_PF_PHDR10 0x10 /* header only by the parts decoder */
#define CDC_PF_ANYPARTS (CDC_PF_PARTS | CDC_PF_PHDR8 | CDC_PF_PHDR10)

/* Results that are not causes. */
#define CDC_OK 0        /* done; the header decode's normal outcome */
#define CDC_RC_DONE 2   /* Q.931 body: message consumed; ISUP: an octet could not be read */
#define CDC_RC_DBERR 4  /* database fault, or a recorded tolerated fault */
#define CDC_RC_NOROOM 5 /* encoder: an octet cannot be appended, replaced or removed */
#define CDC_RC_NOTED 7  /* Q.931 body: decoded with a tolerated error noted */

/* Cause values (Q.850) the codecs answer with. */
#define CDC_CAUSE_SHORT 38     /* ISUP: a length or pointer runs past the message */
#define CDC_CAUSE_INVMSG 95    /* invalid message: unknown kind, octet missing */
#define CDC_CAUSE_MANDMISS 96  /* mandatory element missing */
#define CDC_CAUSE_MSGTYPE 97   /* message type not known or not admitted */
#define CDC_CAUSE_UNKELMT 99   /* element not known or not admitted */
#define CDC_CAUSE_INVCONT 100  /* invalid element contents */
#define CDC_CAUSE_EOPLAST 104  /* ISUP: end of optional parameters not in the last octet */
#define CDC_CAUSE_OPTPTR 127   /* ISUP: optional-part pointer off the variable parts */

/* The cause record of an error entry, laid out by the slot rule as the
 * codecs' cause elements are: 144 octets. */
typedef struct cdcCauseDgn {
  elmtPres eh;
  tknVal8 causeVal; /* cause value */
  tknStr dgnVal;    /* diagnostic; the recorder writes one octet */
} cdcCauseDgn;

typedef struct cdcErrEnt {
  U16 elmtId;  /* Q.931: codeset in the high octet; ISUP: parameter code; CDC_NONE when none */
  U8 elmtIdx;  /* element record's elmtIdx; CDC_NONE when none */
  U8 tknIdx;   /* position in the element's token list; CDC_NONE when none */
  cdcCauseDgn causeDgn;
} cdcErrEnt;

#ifdef __cplusplus
static_assert(sizeof(cdcCauseDgn) == 144, "cause record is the 144-octet Cause area");
static_assert(offsetof(cdcCauseDgn, causeVal) == 4 && offsetof(cdcCauseDgn, dgnVal) == 8,
              "cause record follows the slot rule");
static_assert(offsetof(cdcErrEnt, causeDgn) == 4, "error entry: ids, then the cause record");
static_assert(CDC_NONE == 255 && CDC_INIT_CLEAR == 0 && CDC_INIT_COPY == 1 &&
                  CDC_INIT_DFLT == 2 && CDC_PF_TOLER == 0x2 && CDC_PF_PARTS == 0x4 &&
                  CDC_PF_PHDR8 == 0x8 && CDC_PF_PHDR10 == 0x10,
              "frame constants");
static_assert(CDC_OK == 0 && CDC_RC_DONE == 2 && CDC_RC_DBERR == 4 && CDC_RC_NOROOM == 5 &&
                  CDC_RC_NOTED == 7,
              "results");
static_assert(CDC_CAUSE_SHORT == 38 && CDC_CAUSE_INVMSG == 95 && CDC_CAUSE_MANDMISS == 96 &&
                  CDC_CAUSE_MSGTYPE == 97 && CDC_CAUSE_UNKELMT == 99 &&
                  CDC_CAUSE_INVCONT == 100 && CDC_CAUSE_EOPLAST == 104 &&
                  CDC_CAUSE_OPTPTR == 127,
              "cause values");
#endif

/* The entry a recorder writes: errCnt may pass 1 once the latch is re-armed,
 * later entries fold onto the second. */
static inline U8 cdcErrIdx(int errCnt) { return errCnt == 0 ? 0 : 1; }

/* An entry as the per-decode reset leaves it: no element, no cause. */
static inline void cdcClearErrEnt(cdcErrEnt *e) {
  e->elmtId = CDC_NONE;
  e->elmtIdx = CDC_NONE;
  e->tknIdx = CDC_NONE;
  e->causeDgn.eh.pres = NOTPRSNT;
  e->causeDgn.causeVal.pres = NOTPRSNT;
}

/* What a recorder writes into its entry: the cause, and one diagnostic
 * octet (the message type for 97, else the element code) except for 95. */
static inline void cdcPutCause(cdcErrEnt *e, U16 cause, U8 msgType) {
  e->causeDgn.eh.pres = PRSNT_NODEF;
  e->causeDgn.causeVal.pres = PRSNT_NODEF;
  e->causeDgn.causeVal.val = (U8)cause;
  if (cause == CDC_CAUSE_INVMSG) return;
  e->causeDgn.dgnVal.pres = PRSNT_NODEF;
  e->causeDgn.dgnVal.len = 1;
  e->causeDgn.dgnVal.val[0] = cause == CDC_CAUSE_MSGTYPE ? msgType : (U8)(e->elmtId & 0xFF);
}

/* The element header of an area initialiser, from *src into *dst by mode
 * (CDC_INIT_*): copied in copy mode, else the mode itself as its pres.
 * False, with nothing written, when the cursors do not fit the mode (a
 * source exactly in copy mode, a destination and a record always): the
 * codec records that as CDC_RC_DBERR. Else both cursors are past it (the
 * source only in copy mode). */
static inline bool cdcFillHdr(U8 mode, U8 **src, U8 **dst, const void *rec) {
  if ((*src != NULL) != (mode == CDC_INIT_COPY) || rec == NULL || *dst == NULL) return false;
  if (mode == CDC_INIT_COPY) {
    (*dst)[0] = (*src)[0];
    *src += sizeof(elmtPres);
  } else {
    (*dst)[0] = mode;
  }
  *dst += sizeof(elmtPres);
  return true;
}

#ifdef __cplusplus
/* The fields both resets set (Ctl is mfMsgCtrl or siMfMsgCtrl). */
template <class Ctl>
inline void cdcResetFields(Ctl *ctl) {
  ctl->msgRec = NULL;
  ctl->errCnt = 0;
  ctl->octIdx = 0;
  ctl->bitPos = 0;
  ctl->msgType = CDC_NONE;
  ctl->msgIdx = CDC_NONE;
  ctl->msgElmts = NULL;
}

/* The per-decode reset, alike in both codecs: the codec's error latch
 * cleared, then (a NULL control only clears the latch) the per-decode
 * fields and both error entries. */
template <class Ctl>
inline S16 cdcResetDec(Ctl *ctl, U8 &latch) {
  latch = 0;
  if (ctl == NULL) return 0;
  cdcResetFields(ctl);
  for (cdcErrEnt &e : ctl->errEnt) cdcClearErrEnt(&e);
  return 0;
}

/* The cause record as the codecs' element-area initialisers lay it out in
 * clear mode: the element and both slots absent, the diagnostic empty; the
 * other octets keep what they hold. */
static inline void cdcClearCause(cdcCauseDgn *c) {
  c->eh.pres = NOTPRSNT;
  c->causeVal.pres = NOTPRSNT;
  c->dgnVal.pres = NOTPRSNT;
  c->dgnVal.len = 0;
}

/* The initial state both controls share: the codec's error latch cleared,
 * the per-decode fields, no variant, context or mode, and each error
 * entry's cause record cleared as the area initialiser would clear it from
 * causeElmt, which the control is left naming (with dstEvnt on the last
 * record and no source). The codec then sets what is its own. */
template <class Ctl, class Elmt>
inline void cdcResetCtl(Ctl *ctl, U8 &latch, const Elmt *causeElmt) {
  latch = 0;
  cdcResetFields(ctl);
  ctl->initMode = CDC_INIT_CLEAR;
  ctl->variant = 0;
  ctl->ctlFlags = 0;
  for (cdcErrEnt &e : ctl->errEnt) {
    e.elmtId = CDC_NONE;
    e.elmtIdx = CDC_NONE;
    cdcClearCause(&e.causeDgn);
  }
  ctl->evnt = NULL;
  ctl->dstEvnt = (U8 *)&ctl->errEnt[1].causeDgn;
  ctl->elmtRec = causeElmt;
  ctl->unrecBuf = NULL;
}
#endif

#endif /* CDC_FRAME_H */
