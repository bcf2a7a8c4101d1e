/* Q.931 codec frame: the profile, the message control with its two error
 * entries, the codec's process-wide module state and the frame functions
 * (set-up, error recording, element-area initialisation, error print).
 *
 * The codec keeps per-decode state in mfModState, shared by every control
 * block: calls into the codec must never overlap, whatever control they use;
 * the caller serialises them. A control block belongs to its caller and is
 * used by one thread at a time. */
#ifndef MF_H
#define MF_H

#include "ss/ss_types.h"
#include "ss/ss_msg.h"
#include "codec/cdc_frame.h"

#include <string.h>

struct mfMsgRec;
struct mfElmtRec;
struct mfTknRec;
struct mfMsgCtrl;

/* Every per-variant table of the database has one entry per variant. */
#define MF_NUM_VARIANTS 22

/* "None" in msgType, msgIdx, elmtId, elmtIdx and tknIdx. */
#define MF_NONE CDC_NONE

/* profFlags */
#define MF_PF_ORDER 0x1   /* element-order checks of the mandatory regimes */
#define MF_PF_TOLER CDC_PF_TOLER   /* unknown elements and bad optional elements are skipped */
#define MF_PF_PARTS CDC_PF_PARTS   /* header and body by the parts decoder */
#define MF_PF_PHDR8 CDC_PF_PHDR8   /* header only by the parts decoder */
#define MF_PF_PHDR10 CDC_PF_PHDR10 /* header only by the parts decoder */
#define MF_PF_ANYPARTS CDC_PF_ANYPARTS
#ifdef __cplusplus
static_assert(MF_PF_ORDER == 0x1 && MF_PF_TOLER == 0x2 && MF_PF_PARTS == 0x4 &&
                  MF_PF_PHDR8 == 0x8 && MF_PF_PHDR10 == 0x10 && MF_NONE == 255,
              "profile flags");
#endif

/* ctlFlags */
#define MF_CTL_REG2 0x2   /* mandatory regime of element flag 0x80 */
#define MF_CTL_REG4 0x4   /* mandatory regime of element flag 0x40 */
#define MF_CTL_NOCTX 0x8  /* no call context seen yet */
#define MF_CTX_CIRC 0x10  /* circuit-mode transfer */
#define MF_CTX_PKT 0x20   /* packet-mode transfer */
#define MF_CTX_40 0x40    /* set by the context-0x40 callback */
#define MF_CTX_ALL (MF_CTL_NOCTX | MF_CTX_CIRC | MF_CTX_PKT | MF_CTX_40)

/* initMode of mfFillElmt */
#define MF_INIT_CLEAR CDC_INIT_CLEAR
#define MF_INIT_COPY CDC_INIT_COPY
#define MF_INIT_DFLT CDC_INIT_DFLT

/* Roles of the ten tknScratch octets (4 and 5 have none). */
#define MF_SCR_CHTYPE11 0 /* channel type was 11; consumed by the channel-number callback */
#define MF_SCR_CHBYNUM 1  /* channel given by number (Number/Map 0) */
#define MF_SCR_CHNUMCNT 2 /* encoder: calls of the channel-number callback, 0 or 1 */
#define MF_SCR_IFID1OCT 3 /* encoder: interface identifier sent in one octet */
#define MF_SCR_PENDLEN 6  /* pending length for the next token */
#define MF_SCR_ONEOCT 7   /* encoder: a type-5 callback asks for one octet */
#define MF_SCR_EXTBIT 8   /* extension bit of the last octet group (0x80 or 0) */
#define MF_SCR_FMT 9      /* format flag of codeset-6 elements 0x01 and 0x02 */
#define MF_SCR_CNT 10

/* Called by mfMsgRet after each recorded error, with the control's errFnArg. */
typedef void (*mfErrFn)(struct mfMsgCtrl *ctl, U32 arg);

/* Filled by the caller before mfSetProf; the codec only reads it. */
typedef struct mfProfile {
  U8 msgCnt;                      /* records the message-type lookup may return */
  U8 evntCnt;                     /* event-table records; not read by the codec */
  const struct mfMsgRec *msgTbl;  /* ended by an all-zero record */
  const struct mfMsgRec *evntTbl; /* read by the copy and initialisation paths */
  U16 profParm;                   /* copied into the module state */
  U32 profFlags;                  /* MF_PF_* */
  mfErrFn errFn;                  /* NULL: none */
} mfProfile;

/* The area of mfCauseElmt, and an error entry of the control. */
typedef cdcCauseDgn mfCauseDgn;
typedef cdcErrEnt mfErrEnt;

/* An element list: NULL-terminated, read-only pointers to element records. */
typedef const struct mfElmtRec *const *mfElmtLst;

/* State of one decode or encode. Owned by the caller; mfResetCtl puts it in
 * its initial state, the caller then sets the per-decode fields. */
typedef struct mfMsgCtrl {
  U16 octIdx;   /* next octet to read, or the write position */
  U32 bitPos;   /* 8 per consumed octet; a bit field adds its width */
  U16 remLen;   /* octets left in the current element */
  S16 msgLen;   /* length of the message, taken at header decode */
  U8 errCnt;    /* errors recorded since the last reset; may pass 1 */
  U16 errLine;  /* source line of the last recorded error */
  U8 msgType;   /* 255: none yet */
  U8 msgIdx;    /* 255: none */
  U8 pdVal;     /* protocol discriminator received */
  U8 mandExp;   /* mandatory elements expected */
  U8 mandCnt;   /* mandatory elements found */
  U8 srcMsgIdx; /* copy and encode paths */
  U8 dstMsgIdx; /* copy path */
  U8 storeFlg;  /* 1: decoded values are written into the event structure */
  U8 wrtFlg;    /* encoder: 1 writes octets, 0 sizes only */
  U8 encFlg;    /* 0 decoding, 1 encoding */
  U8 chkFlg;    /* 1: range, value-list, admission and mandatory checks */
  U8 initMode;  /* MF_INIT_* */
  U8 firstPass; /* 1 while on the first pass over the list */
  S16 variant;  /* 0..21, held in range by the caller */
  U32 ctlFlags; /* MF_CTL_*, MF_CTX_* */
  const struct mfMsgRec *msgRec; /* record of the message found by the header */
  mfElmtLst msgElmts;            /* element list of the found message */
  mfElmtLst curElmt;             /* element-list cursor */
  mfElmtLst dstElmts;            /* destination list of the copy path */
  const struct mfElmtRec *elmtRec; /* current element record */
  mfProfile *prof;
  U32 errFnArg;
  U8 *evnt;    /* event-structure cursor */
  U8 *dstEvnt; /* destination cursor of mfFillElmt and the copy path */
  MsgBuf *mBuf;
  MsgBuf *unrecBuf; /* unrecognised elements of the parts decoder; the caller owns it
                     * and gives it back with mfFreeUnrec */
  RegionId unrecRegion;
  PoolId unrecPool;
  mfErrEnt errEnt[2];
  U8 tknScratch[MF_SCR_CNT];
  /* 1: the caller reads no area header of the structure once the decode
   * has ended, so the walk may leave unwritten the headers it would only
   * mark absent on its way out (areas it meets are written as ever).
   * mfResetCtl sets 0. */
  U8 hdrsUnread;
} mfMsgCtrl;

/* The codec's process-wide variables. */
typedef struct mfModStateRec {
  U8 initDone;   /* 1 after the first mfResetState */
  U8 errLatch;   /* 1 once an error is recorded; later ones are not */
  U8 presStk[16]; /* presence ring of the token decoders */
  U8 presTop;    /* last pushed entry; 16 when empty */
  U16 curCodeset; /* active codeset << 8 */
  U8 lockShift;  /* 1 while a locking shift is in force */
  U8 encOct;     /* octet being assembled by the encoder */
  U8 lastEncOct; /* last octet written by the encoder */
  U8 tknSel;     /* selector value; 255 at the start of each list */
  U8 grpSkip;    /* skip marker of the bit-field decoders */
  U8 elmSkip;    /* skip marker set by a callback for the next bit field */
  U16 parmCopy;  /* copy of profParm */
} mfModStateRec;

extern mfModStateRec mfModState;

/* Index of the entry errCnt designates: errCnt may pass 1 after the latch
 * is re-armed, later entries fold onto the second. */
static inline U8 mfCurErr(const mfMsgCtrl *ctl) { return cdcErrIdx(ctl->errCnt); }

/* Frame functions. */
S16 mfResetState(void);
S16 mfSetProf(mfProfile *prof);
/* Puts a control in its initial state; accepts a control of any content,
 * so it sets unrecBuf to none without freeing it: a live control releases
 * its buffer with mfFreeUnrec first. */
S16 mfResetCtl(mfMsgCtrl *ctl);
/* Gives back unrecBuf when set and leaves it none; for a control that has
 * been reset (or zero-filled), before it is reset again or ends. 0. */
S16 mfFreeUnrec(mfMsgCtrl *ctl);
S16 mfResetDec(mfMsgCtrl *ctl);
/* The set-up before each decode of a control its caller keeps, each field
 * written once: mfSetProf of prof, the control's prof and errFnArg,
 * mfFreeUnrec, mfResetCtl, and what mfResetDec then adds (each entry's
 * tknIdx 255). A caller that writes none of mfResetDec's fields afterwards
 * decodes the header with mfDecodeHdrAfterReset. 0. In line (below), so
 * that the caller's set-up that follows overwrites nothing twice. */
static inline S16 mfResetForDec(mfMsgCtrl *ctl, mfProfile *prof, U32 errFnArg);
U16 mfMsgRet(mfMsgCtrl *ctl, U16 cause, U16 line);
S16 mfNoteErr(mfMsgCtrl *ctl, U8 diag, U8 cause);
U16 mfFillElmt(mfMsgCtrl *ctl);
/* src may be NULL outside copy mode; both cursors advance over the slots. */
S16 mfFillTkns(U8 **src, U8 **dst, const struct mfTknRec *const *tknLst, U8 mode, S16 variant);
S16 mfSkipTkns(U8 **cursor, const struct mfTknRec *const *tknLst);
S16 mfSkip(U8 **cursor, U16 n);
S16 mfCpyOct(const U8 *src, U8 *dst, U16 n);
U16 mfStrLen(const char *text);
S16 mfPrntErr(mfMsgCtrl *ctl);
/* The record a joint message index names (below msgCnt the message table,
 * from msgCnt on the event table), or NULL when the index passes its
 * table's closing record. */
const struct mfMsgRec *mfJointRec(const mfProfile *prof, U8 idx);

#ifdef __cplusplus
extern const struct mfElmtRec mfCauseElmt; /* the database's, mf_db.h */

/* mfSetProf and mfResetCtl, in line for mfResetForDec. */
static inline void mfSetProfIn(const mfProfile *prof) {
  mfModState.parmCopy = prof->profParm;
  if (mfModState.initDone == 0) mfResetState();
}
static inline void mfResetCtlIn(mfMsgCtrl *ctl) {
  cdcResetCtl(ctl, mfModState.errLatch, &mfCauseElmt);
  /* Where the area initialiser leaves its destination: past the last record. */
  ctl->dstEvnt += sizeof(mfCauseDgn);
  memset(ctl->tknScratch, 0, sizeof(ctl->tknScratch));
  ctl->hdrsUnread = 0;
}

static inline S16 mfResetForDec(mfMsgCtrl *ctl, mfProfile *prof, U32 errFnArg) {
  mfSetProfIn(prof);
  ctl->prof = prof;
  ctl->errFnArg = errFnArg;
  if (ctl->unrecBuf != NULL) mfFreeUnrec(ctl);
  mfResetCtlIn(ctl);
  /* mfResetDec would clear the latch, the per-decode fields and of each
   * entry the element, the element index and both cause presences again,
   * to the values mfResetCtl has just given them: only the token index is
   * its own. */
  for (mfErrEnt &e : ctl->errEnt) e.tknIdx = CDC_NONE;
  return 0;
}
#endif

/* Every codec failure returns through the recorder with its site's line. */
#define MF_RET(ctl, cause) mfMsgRet((ctl), (U16)(cause), (U16)__LINE__)

#endif /* MF_H */
