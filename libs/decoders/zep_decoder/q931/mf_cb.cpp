/* Q.931 database callbacks: the element admission check of every message
 * record, the three element-error callbacks of the element-list decoder and
 * the token callbacks the token records name.
 *
 * Token callbacks get the value as a U32 (strings: their slot) and answer 0
 * to accept; the token decoders give some other answers meanings of their
 * own (MF_CB_*). The element-error callbacks write error entries directly,
 * without the recorder: no latch, no count. Per-variant rules are the
 * quirks of mfQuirkTbl; in the deciding variant the element-error callbacks
 * answer decision codes 3..8 that the list decoder hands to its caller. */
#include "q931/mf_db.h"

namespace {

constexpr U16 ANY_ID = 0xFFFF;

/* One decision of the deciding variant: message type, element (or any), code. */
struct Decision {
  U8 msgType;
  U16 elmtId;
  U8 code;
};

constexpr Decision mandMissing12[] = {
    {MF_MT_ALERT, MF_ID_CHAN, 3},    {MF_MT_CALLPROC, MF_ID_CHAN, 3}, {MF_MT_CONNECT, MF_ID_CHAN, 3},
    {MF_MT_PROGRESS, MF_ID_PROG, 3}, {MF_MT_SETUP, ANY_ID, 4},     {MF_MT_SETUPACK, MF_ID_CHAN, 3},
    {MF_MT_DISC, MF_ID_CAUSE, 7},    {MF_MT_REL, MF_ID_CAUSE, 4},     {MF_MT_RELCMPL, MF_ID_CAUSE, 8},
    {MF_MT_NOTIFY, MF_ID_NOTIF, 3},  {MF_MT_INFO, MF_ID_DISP, 6},     {MF_MT_INFO, MF_ID_CALLED, 3},
    {MF_MT_STATUS, MF_ID_CAUSE, 3},  {MF_MT_STATUS, MF_ID_CALLSTATE, 3},
};

constexpr Decision badOpt12[] = {
    {MF_MT_ALERT, MF_ID_CHAN, 3},       {MF_MT_ALERT, MF_ID_PROG, 3},       {MF_MT_ALERT, MF_ID_DISP, 7},
    {MF_MT_CALLPROC, MF_ID_CHAN, 3},    {MF_MT_CALLPROC, MF_ID_PROG, 3},    {MF_MT_CALLPROC, MF_ID_DISP, 7},
    {MF_MT_CONNECT, MF_ID_CHAN, 3},     {MF_MT_CONNECT, MF_ID_PROG, 3},     {MF_MT_CONNECT, MF_ID_DISP, 7},
    {MF_MT_PROGRESS, MF_ID_DISP, 7},    {MF_MT_NOTIFY, MF_ID_DISP, 7},      {MF_MT_STATUSENQ, MF_ID_DISP, 7},
    {MF_MT_SETUP, MF_ID_CHAN, 4},       {MF_MT_SETUP, MF_ID_CALLED, 4},     {MF_MT_SETUP, MF_ID_PROG, 7},
    {MF_MT_SETUP, MF_ID_DISP, 7},       {MF_MT_SETUP, MF_ID_CALLING, 7},    {MF_MT_SETUP, MF_ID_CALLINGSUB, 7},
    {MF_MT_SETUP, MF_ID_CALLEDSUB, 7},  {MF_MT_SETUP, MF_ID_LLC, 7},        {MF_MT_SETUP, MF_ID_HLC, 7},
    {MF_MT_SETUPACK, MF_ID_PROG, 3},    {MF_MT_SETUPACK, MF_ID_DISP, 7},    {MF_MT_CONNACK, MF_ID_DISP, 7},
    {MF_MT_DISC, MF_ID_PROG, 3},        {MF_MT_DISC, MF_ID_DISP, 3},        {MF_MT_RESTART, MF_ID_CHAN, 5},
    {MF_MT_RESTART, MF_ID_DISP, 8},     {MF_MT_RESTARTACK, MF_ID_CHAN, 5},  {MF_MT_RESTARTACK, MF_ID_DISP, 8},
    {MF_MT_REL, MF_ID_DISP, 4},         {MF_MT_REL, MF_ID_CAUSE, 8},        {MF_MT_RELCMPL, MF_ID_DISP, 8},
    {MF_MT_STATUS, MF_ID_DISP, 8},
};

template <size_t N>
U16 decide(const Decision (&tbl)[N], U8 msgType, U16 elmtId, U16 dflt) {
  for (const Decision &d : tbl)
    if (d.msgType == msgType && (d.elmtId == ANY_ID || d.elmtId == elmtId)) return d.code;
  return dflt;
}

void setEnt(mfErrEnt *e, U8 cause, bool dgn, U8 diag) {
  mfCauseDgn *c = &e->causeDgn;
  c->eh.pres = PRSNT_NODEF;
  c->causeVal.pres = PRSNT_NODEF;
  c->causeVal.val = cause;
  if (dgn) {
    c->dgnVal.pres = PRSNT_NODEF;
    c->dgnVal.len = 1;
    c->dgnVal.val[0] = diag;
  } else {
    c->dgnVal.pres = NOTPRSNT;
  }
}

/* The octet idx positions on from octIdx; false when the message ends first. */
bool examAhead(mfMsgCtrl *ctl, U16 ahead, U8 *oct) { return mfExamOct(ctl, (U32)ctl->octIdx + ahead, oct); }

inline U32 &valOf(void *val) { return *(U32 *)val; }

/* String slots: pres, len, 2 reserved, then the octets. */
inline U8 &strLen(void *slot) { return ((U8 *)slot)[1]; }
inline U8 *strVal(void *slot) { return (U8 *)slot + 4; }

} // namespace

/* ---- message callback ----------------------------------------------------- */

U16 mfElmtAdmit(mfMsgCtrl *ctl) {
  if (!ctl->chkFlg) return 0;
  U32 f = ctl->elmtRec->elmtFlags[ctl->variant];
  if (f & MF_EF_NOTUSED) return CDC_CAUSE_INVCONT;
  U32 cf = ctl->ctlFlags;
  bool ctxOk = (cf & MF_CTX_CIRC)  ? (f & MF_EF_CTX10) != 0
               : (cf & MF_CTX_PKT) ? (f & MF_EF_CTX20) != 0
               : (cf & MF_CTX_40)  ? (f & MF_EF_CTX40) != 0
                                   : true;
  /* The encoder's regimes are the decoder's mirrored. */
  U32 need2 = ctl->encFlg ? MF_EF_REG4 : MF_EF_REG2;
  U32 need4 = ctl->encFlg ? MF_EF_REG2 : MF_EF_REG4;
  bool regOk = (cf & MF_CTL_REG2)   ? (f & need2) != 0
               : (cf & MF_CTL_REG4) ? (f & need4) != 0
                                    : true;
  return ctxOk && regOk ? 0 : CDC_CAUSE_INVCONT;
}

/* ---- element-error callbacks ---------------------------------------------- */

U16 mfMandMissing(mfMsgCtrl *ctl, U16 elmtId) {
  if (!mfQuirk(ctl, MF_VQ_DECIDE)) return CDC_CAUSE_MANDMISS;
  return decide(mandMissing12, ctl->msgType, elmtId, 5);
}

U16 mfBadOptElmt(mfMsgCtrl *ctl, U16 elmtId) {
  U8 mt = ctl->msgType;
  if (mt == MF_MT_REL && elmtId == MF_ID_CAUSE)
    setEnt(&ctl->errEnt[1], CDC_CAUSE_INVCONT, true, MF_ID_CAUSE);
  if (mfQuirk(ctl, MF_VQ_SETUPOPT)) {
    if (mt == MF_MT_SETUP) setEnt(&ctl->errEnt[mfCurErr(ctl)], CDC_CAUSE_INVCONT, true, (U8)elmtId);
    return 0;
  }
  if (mfQuirk(ctl, MF_VQ_NOTIF)) {
    bool named = mt == MF_MT_ALERT || mt == MF_MT_CONNECT || mt == MF_MT_PROGRESS || mt == MF_MT_SETUP ||
                 mt == MF_MT_DISC || mt == MF_MT_FACILITY;
    if (named && elmtId == MF_ID_NOTIF) {
      setEnt(&ctl->errEnt[1], CDC_CAUSE_INVCONT, false, 0);
      return MF_DECIDE_GOON;
    }
    return 0;
  }
  if (mfQuirk(ctl, MF_VQ_OPTLEN) && ctl->curElmt != NULL && *ctl->curElmt != NULL) {
    const mfElmtRec *e = *ctl->curElmt;
    if (ctl->remLen > e->maxLen || ctl->remLen < e->minLen) return MF_DECIDE_GOON;
  }
  if (!mfQuirk(ctl, MF_VQ_DECIDE)) return 0;
  return decide(badOpt12, mt, elmtId, 0);
}

U16 mfEmptyElmt(mfMsgCtrl *ctl, U16 elmtId) {
  if (ctl->msgType == MF_MT_REL && elmtId == MF_ID_CAUSE) setEnt(&ctl->errEnt[1], CDC_CAUSE_INVMSG, true, MF_ID_CAUSE);
  return 0;
}

/* ---- header token callbacks ----------------------------------------------- */

U16 mfPdStoreDec(mfMsgCtrl *ctl, void *val) {
  ctl->pdVal = (U8)valOf(val);
  return 0;
}
U16 mfPdStoreEnc(mfMsgCtrl *ctl, void *val) {
  ctl->pdVal = (U8)valOf(val);
  return 0;
}
U16 mfPdStore(mfMsgCtrl *ctl, void *val) {
  return ctl->encFlg ? mfPdStoreEnc(ctl, val) : mfPdStoreDec(ctl, val);
}

/* Two variants send a call reference length of 0 in front of a call
 * reference; the message type further on tells them apart. */
U16 mfCallRefLen(mfMsgCtrl *ctl, void *val) {
  if (ctl->encFlg || valOf(val) != 0) return 0;
  U8 oct;
  if (mfQuirk(ctl, MF_VQ_CRLEN1)) {
    if (!examAhead(ctl, 1, &oct)) return CDC_CAUSE_INVCONT;
    return oct == MF_MT_INFO || oct == MF_MT_NOTIFY ? MF_CB_CRLEN : 0;
  }
  if (mfQuirk(ctl, MF_VQ_CRLEN2)) {
    if (!examAhead(ctl, 3, &oct)) return CDC_CAUSE_INVCONT;
    return oct == MF_MT_RESTART || oct == MF_MT_RESTARTACK || oct == MF_MT_STATUS ? MF_CB_CRLEN : 0;
  }
  return 0;
}

/* A non-zero escape octet is the message type itself: read it again. */
U16 mfMsgEscapeDec(mfMsgCtrl *ctl, void *val) {
  if (valOf(val) != 0) {
    ctl->octIdx--;
    ctl->bitPos -= 8;
  }
  return 0;
}
/* Encoding, a non-zero escape is the message type itself, which the next
 * token writes: this token writes nothing (stepping back instead would put
 * octIdx one behind the octets appended). */
U16 mfMsgEscapeEnc(mfMsgCtrl *, void *val) {
  if (valOf(val) != 0) mfModState.elmSkip = 1;
  return 0;
}
U16 mfMsgEscape(mfMsgCtrl *ctl, void *val) {
  return ctl->encFlg ? mfMsgEscapeEnc(ctl, val) : mfMsgEscapeDec(ctl, val);
}

static U16 mfMsgCtxChk(mfMsgCtrl *ctl, const U32 order[3]) {
  if (!ctl->chkFlg) return 0;
  if (ctl->msgRec == NULL || ctl->msgRec->msgFlags == NULL) return CDC_CAUSE_MSGTYPE;
  U32 m = ctl->msgRec->msgFlags[ctl->variant];
  if (m & MF_MF_NONE) return CDC_CAUSE_MSGTYPE;
  for (int i = 0; i < 3; ++i)
    if (ctl->ctlFlags & order[i]) return (m & order[i]) ? 0 : CDC_CAUSE_INVMSG;
  return 0;
}
U16 mfMsgAdmitDec(mfMsgCtrl *ctl, void *) {
  static const U32 order[3] = {MF_CTX_CIRC, MF_CTX_PKT, MF_CTX_40};
  return mfMsgCtxChk(ctl, order);
}
U16 mfMsgAdmitEnc(mfMsgCtrl *ctl, void *) {
  static const U32 order[3] = {MF_CTX_CIRC, MF_CTX_40, MF_CTX_PKT};
  return mfMsgCtxChk(ctl, order);
}
U16 mfMsgAdmit(mfMsgCtrl *ctl, void *val) {
  return ctl->encFlg ? mfMsgAdmitEnc(ctl, val) : mfMsgAdmitDec(ctl, val);
}

/* ---- call context --------------------------------------------------------- */

U16 mfXferModeCtx(mfMsgCtrl *ctl, void *val) {
  U32 v = valOf(val);
  if (v != 0 && v != 2) return CDC_CAUSE_INVCONT;
  ctl->ctlFlags = (ctl->ctlFlags & ~(U32)MF_CTL_NOCTX) | (v == 0 ? MF_CTX_CIRC : MF_CTX_PKT);
  return 0;
}

U16 mfCtxSet40(mfMsgCtrl *ctl, void *val) {
  if (valOf(val) == 0) ctl->ctlFlags = (ctl->ctlFlags & ~(U32)MF_CTL_NOCTX) | MF_CTX_40;
  return 0;
}

/* ---- octet groups ----------------------------------------------------------- */

/* Steps over the octets of the group that this decoder does not describe. */
U16 mfSkipGrp(mfMsgCtrl *ctl, void *) {
  mfSkipGrpOn(ctl);
  return 0;
}

U16 mfProgDescChk(mfMsgCtrl *ctl, void *val) {
  if (!mfQuirk(ctl, MF_VQ_PROGDESC)) return 0;
  bool active = ctl->encFlg ? ctl->wrtFlg == 1 : ctl->storeFlg == 1;
  if (!active) return 0;
  U32 v = valOf(val);
  switch (ctl->msgType) {
  case MF_MT_ALERT: return v == 8 ? 0 : CDC_CAUSE_INVCONT;
  case MF_MT_PROGRESS: return v == 1 || v == 8 || v == 10 ? 0 : CDC_CAUSE_INVCONT;
  case MF_MT_SETUP: return v == 1 || v == 3 ? 0 : CDC_CAUSE_INVCONT;
  case MF_MT_CONNECT: return v == 2 ? 0 : CDC_CAUSE_INVCONT;
  default: return 0;
  }
}

U16 mfGrpByBits(mfMsgCtrl *ctl, void *) {
  if (!ctl->storeFlg) return 0;
  U8 oct;
  if (!examAhead(ctl, 0, &oct)) return CDC_CAUSE_INVCONT;
  switch ((oct >> 5) & 3) {
  case 1: return MF_CB_CHKVAL;
  case 2:
  case 3: return MF_CB_ABSENT;
  default: return 0;
  }
}

/* ---- channel identification ------------------------------------------------- */

U16 mfChanNum(mfMsgCtrl *ctl, void *val) {
  if (!ctl->encFlg) {
    if (ctl->tknScratch[MF_SCR_CHTYPE11] && strLen(val) > 1) {
      U8 *s = strVal(val);
      s[0] = (U8)((s[0] << 7) | (s[1] & 0x7F));
      s[1] = 0;
      strLen(val) = 1;
    }
    ctl->tknScratch[MF_SCR_CHTYPE11] = 0;
    return 0;
  }
  if (ctl->tknScratch[MF_SCR_CHNUMCNT] == 0) {
    ctl->tknScratch[MF_SCR_CHNUMCNT] = 1;
    return 0;
  }
  ctl->tknScratch[MF_SCR_CHNUMCNT] = 0;
  /* By number, the channel list's last octet carries the end bit. */
  if (ctl->wrtFlg && ctl->tknScratch[MF_SCR_CHBYNUM] && !mfQuirk(ctl, MF_VQ_NOCHANEND)) {
    U8 len = strLen(val);
    /* The string's last octet, at its place in the buffer. */
    S32 pos = (S32)ctl->msgLen + ctl->octIdx - 1;
    if (len == 0 || pos < 0 || pos > maxS16 || ctl->mBuf == NULL) return CDC_CAUSE_INVCONT;
    U8 last = (U8)(strVal(val)[len - 1] | 0x80);
    if (SRepMsg(last, ctl->mBuf, (MsgLen)pos) != SS_OK) return CDC_CAUSE_INVCONT;
  }
  return 0;
}

U16 mfIfIdCount(mfMsgCtrl *ctl, void *val) {
  if (!ctl->encFlg) {
    if (ctl->storeFlg != 1) return 0;
    U8 oct;
    if (!examAhead(ctl, 0, &oct)) return MF_CB_ABSENT;
    valOf(val) = (oct & 0x80) ? 1 : 2;
    return 0;
  }
  /* The octet count is the same in the sizing and the writing pass, and
   * the octets are the ones the decoder reads back as the value. */
  U32 v = valOf(val);
  /* Two 7-bit groups hold 14 bits: a larger value is refused, not cut. */
  if (v > 0x3FFF) return CDC_CAUSE_INVCONT;
  if (v < 127) {
    valOf(val) = v | 0x80;
    ctl->tknScratch[MF_SCR_IFID1OCT] = 1;
    ctl->tknScratch[MF_SCR_ONEOCT] = 1;
  } else {
    valOf(val) = (((v >> 7) & 0x7F) << 8) | ((v & 0x7F) | 0x80);
  }
  return 0;
}

U16 mfChanType11(mfMsgCtrl *ctl, void *val) {
  ctl->tknScratch[MF_SCR_CHTYPE11] = valOf(val) == 11;
  return 0;
}

U16 mfChanByNum(mfMsgCtrl *ctl, void *val) {
  ctl->tknScratch[MF_SCR_CHBYNUM] = valOf(val) == 0;
  ctl->tknScratch[MF_SCR_CHNUMCNT] = 0;
  return 0;
}

/* ---- layer octets, lengths, formats, rates --------------------------------- */

U16 mfLayerId1(mfMsgCtrl *, void *val) { return valOf(val) == 1 ? 0 : MF_CB_ABSENT; }
U16 mfLayerId2(mfMsgCtrl *, void *val) { return valOf(val) == 2 ? 0 : MF_CB_ABSENT; }
U16 mfLayerId3(mfMsgCtrl *, void *val) { return valOf(val) == 3 ? 0 : MF_CB_ABSENT; }

U16 mfLenCountDown(mfMsgCtrl *ctl, void *) {
  if (!ctl->storeFlg) return 0;
  if (ctl->tknScratch[MF_SCR_PENDLEN] == 0) return MF_CB_ABSENT;
  ctl->tknScratch[MF_SCR_PENDLEN]--;
  return 0;
}

U16 mfLenZero(mfMsgCtrl *ctl, void *) {
  return ctl->storeFlg && ctl->tknScratch[MF_SCR_PENDLEN] == 0 ? MF_CB_ABSENT : 0;
}

U16 mfFmtFlag(mfMsgCtrl *ctl, void *val) {
  if (!ctl->storeFlg) return 0;
  U32 v = valOf(val);
  if (v == 1) ctl->tknScratch[MF_SCR_FMT] = 1;
  else if (v == 2) ctl->tknScratch[MF_SCR_FMT] = 0;
  return 0;
}

/* Only a multirate call carries the rate multiplier octet. */
U16 mfRateSkip(mfMsgCtrl *ctl, void *val) {
  if (ctl->storeFlg && valOf(val) != 24) mfModState.elmSkip = 1;
  return 0;
}

U16 mfIfIdPres(mfMsgCtrl *, void *) { return 0; }
U16 mfCallState(mfMsgCtrl *, void *) { return 0; }
U16 mfRstClass(mfMsgCtrl *, void *) { return 0; }
