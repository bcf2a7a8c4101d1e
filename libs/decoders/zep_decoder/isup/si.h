/* ISUP codec frame: the profile, the message control, the error entries,
 * the codec's process-wide module state and the small operations every
 * other module of the codec works through (set-up, per-decode reset, the
 * error recorder, element-area clear/copy/defaults, the allowed-value
 * check, the error print), plus the event-structure initialisers and the
 * mandatory summary.
 *
 * Concurrency: the module state, the callbacks' state and the summary are
 * process-wide and unguarded. No two calls into this codec may overlap,
 * whatever control blocks they use; the caller serialises them. */
#ifndef SI_H
#define SI_H

#include "ss/ss_types.h"
#include "ss/ss_msg.h"
#include "codec/cdc_frame.h"
#include "isup/si_db.h"

struct siMfMsgCtrl;

/* Filled by the decoder interface; the codec only reads it. */
typedef struct siMfProfile {
  U8 msgCnt;                    /* records of msgTbl; an index at or above is refused */
  U8 evntCnt;                   /* record slots of evntTbl */
  const siMfMsgRec *msgTbl;
  const siMfMsgRec *evntTbl;    /* read only by the initialisers */
  U16 profParm;                 /* kept in parmCopy; nothing reads it */
  U32 profFlags;                /* SI_PF_* */
  void (*errFn)(struct siMfMsgCtrl *ctl, U32 arg); /* after every recorded error; may be NULL */
} siMfProfile;

/* profFlags bits. */
#define SI_PF_TOLER CDC_PF_TOLER        /* encoder: a failed optional parameter is left out */
#define SI_PF_PARTS CDC_PF_PARTS        /* parts decoding, body area cleared first */
#define SI_PF_HDRPARTS8 CDC_PF_PHDR8    /* parts decoding of the header only */
#define SI_PF_HDRPARTS10 CDC_PF_PHDR10  /* parts decoding of the header only */
#define SI_PF_ANYPARTS CDC_PF_ANYPARTS
#ifdef __cplusplus
static_assert(SI_PF_TOLER == 0x2 && SI_PF_PARTS == 0x4 && SI_PF_HDRPARTS8 == 0x8 &&
                  SI_PF_HDRPARTS10 == 0x10,
              "profile flags");
#endif

/* Cause record: the area that siMfCauseElmt lays out; an error entry. */
typedef cdcCauseDgn siMfCauseDgn;
typedef cdcErrEnt siMfErrEnt;

/* The state of one decode. One per decoder control block, owned by the
 * caller; the field order is that of the Q.931 control. */
typedef struct siMfMsgCtrl {
  U16 octIdx;         /* next message octet; 0 = the message type */
  U16 bitPos;         /* bit counter; decoding does not read it */
  U8 remLen;          /* octets left in the current parameter */
  S16 msgLen;         /* message length, taken at header decode */
  S8 errCnt;          /* errors recorded since the per-decode reset; entry index */
  U16 errLine;        /* reporting site of the last recorded error */
  U8 msgType;         /* 255 = none */
  U8 msgIdx;          /* 255 = none */
  U8 pdVal;
  U8 mandExp;         /* mandatory parameters expected */
  U8 mandCnt;         /* mandatory parameters decoded */
  U8 srcMsgIdx;       /* initialisers: source structure (joint index) */
  U8 dstMsgIdx;       /* initialisers: destination structure */
  U8 storeFlg;        /* 1: write decoded values */
  U8 wrtFlg;          /* encoder: 1 writes, 0 sizes */
  U8 encFlg;          /* 0 decoding, 1 encoding */
  U8 chkFlg;          /* 1: apply the checks */
  U32 tknFlags;       /* flag word of the token being handled */
  U8 initMode;        /* siMfFillElmt: SI_INIT_* */
  U8 firstPass;
  S16 variant;        /* 0..22, unchecked */
  U32 ctlFlags;
  const siMfMsgRec *msgRec;
  const siMfElmtRec *const *msgElmts;
  const siMfElmtRec *const *curElmt;
  const siMfElmtRec *const *dstElmts;
  const siMfElmtRec *elmtRec;
  siMfProfile *prof;
  U32 errFnArg;
  U8 *evnt;           /* event-structure cursor; copy source of siMfFillElmt */
  U8 *dstEvnt;        /* destination of siMfFillElmt and the initialisers */
  MsgBuf *mBuf;
  MsgBuf *unrecBuf;   /* unrecognised optional parameters; kept across decodes */
  U8 unrecRegion;
  U8 unrecPool;
  U8 actSel;          /* bit 0: action table A, else B */
  siMfErrEnt errEnt[2];
} siMfMsgCtrl;

/* Modes of siMfFillElmt / siMfFillTkns / siMfCopyElmts. */
#define SI_INIT_CLEAR CDC_INIT_CLEAR
#define SI_INIT_COPY CDC_INIT_COPY
#define SI_INIT_DFLT CDC_INIT_DFLT

/* Process-wide module state of the codec. */
typedef struct siMfModStateRec {
  U8 initDone;        /* 1 once siMfResetState has run */
  U8 errLatch;        /* 1 once an error is recorded; later ones are not */
  U8 presStk[16];     /* presence ring of the token decoders */
  U8 presTop;         /* latest entry; 16 when nothing was pushed */
  U8 extBit;          /* bit 8 of the last closed octet group; 1 at each parameter */
  U8 lenCnt;          /* count announced by a length token */
  U8 encOct;          /* encoder's pending octet */
  U16 parmCopy;       /* copy of profParm */
} siMfModStateRec;
extern siMfModStateRec siMfModState;

/* The two event structures that the decoder interface fills. */
typedef struct siMfPduHdr {
  elmtPres eh;
  tknVal8 msgType;
} siMfPduHdr;
typedef struct siMfMsgEvnt {
  U8 octs[SI_MSGEVNT_SIZE];
} siMfMsgEvnt;

#ifdef __cplusplus
static_assert(sizeof(siMfPduHdr) == SI_PDUHDR_SIZE, "header structure is 8 octets");
#endif

/* Records an error: only the first since the latch was cleared. Returns
 * cause unchanged, so a failure site can return the recorder's result. */
U16 siMfMsgRet(siMfMsgCtrl *ctl, U16 cause, U16 line);
#define SI_MSGRET(ctl, cause) siMfMsgRet((ctl), (U16)(cause), (U16)__LINE__)

S16 siMfSetProf(siMfProfile *prof);
S16 siMfResetState(void);
/* Initial state of a control: also sets unrecRegion 0, unrecPool 0 and
 * actSel 0, which the heap leaves undefined. */
S16 siMfResetCtl(siMfMsgCtrl *ctl);
S16 siMfResetDec(siMfMsgCtrl *ctl);
/* Clear, copy or default the area of elmtRec from evnt into dstEvnt by
 * initMode; 0, or 4 (recorded) with nothing written. */
S16 siMfFillElmt(siMfMsgCtrl *ctl);
/* The token part: both cursors are left behind the last slot (the source
 * only in copy mode). ctlFlags is not used. String lengths are clamped to
 * the destination slot's capacity. */
S16 siMfFillTkns(U8 **src, U8 **dst, const siMfTknRec *const *tknLst, U8 mode, S16 variant,
                 U32 *ctlFlags);
/* 0 when val is in the token's allowed list for the variant, else 100.
 * Inline: every listed token of a decode checks its value. */
static inline S16 siMfChkVal(U32 val, const siMfTknRec *tkn, S16 variant) {
  if (tkn == NULL || tkn->valTbl == NULL) return CDC_CAUSE_INVCONT;
  const siMfValLst *l = tkn->valTbl[variant];
  if (l == NULL) return CDC_CAUSE_INVCONT;
  for (U16 i = 0; i < l->count; i++)
    if (l->vals[i] == val) return CDC_OK;
  return CDC_CAUSE_INVCONT;
}
S16 siMfSkip(U8 **cursor, U32 n);
S16 siMfCpyOct(const U8 *src, U8 *dst, U32 n);
U8 siMfStrLen(const char *s);
S16 siMfPrntErr(siMfMsgCtrl *ctl);

/* Mandatory summary: one entry per message record and variant. */
typedef struct siMfMandSumEnt {
  U16 fixLen;   /* least length of the mandatory fixed/variable parameters */
  U8 mandNum;   /* mandatory parameters in the variant */
  U16 othCnt;   /* mandatory parameters of other kinds */
  U8 hasOpt;    /* 1: a used, non-mandatory parameter exists */
  U32 absent;   /* 1: the message does not exist in the variant */
} siMfMandSumEnt;
extern siMfMandSumEnt siMfMandSum[SI_MSG_CNT][SI_NUM_VARIANTS];

/* Builds siMfMandSum from siMfMsgTbl. siMfSetProf runs it once (with the
 * first siMfResetState), so every decoder set-up has it before a body. */
S16 siMfBuildMandSum(void);
/* One entry: the summary of message record rec in variant v. */
S16 siMfSumMsg(const siMfMsgRec *rec, S16 v, siMfMandSumEnt *out);

/* Event-structure initialisers (joint message index: below msgCnt the
 * message table, from msgCnt on the event table). 0, or 4 (recorded). */
S16 siMfCopyToEvnt(siMfMsgCtrl *ctl);
S16 siMfCopyToMsg(siMfMsgCtrl *ctl);
S16 siMfCopyElmts(siMfMsgCtrl *ctl);

#endif /* SI_H */
