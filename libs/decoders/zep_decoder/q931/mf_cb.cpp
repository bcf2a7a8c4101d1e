/* Q.931 database callbacks: the element admission check of every message
 * record, the three element-error callbacks of the element-list decoder and
 * the token callbacks the token records name.
 *
 * Token callbacks get the value as a U32 (strings: their slot) and answer 0
 * to accept; the token decoders give some other answers meanings of their
 * own. The element-error callbacks write error entries directly, without the
 * recorder: no latch, no count. Per-variant rules are written as variant
 * numbers; in variant 12 the element-error callbacks answer decision codes
 * 3..8 that the list decoder hands to its caller. */
#include "q931/mf_db.h"

#include <initializer_list>

namespace {

/* Message types the per-variant rules name. */
enum : U8 {
  MT_ALERT = 0x01,
  MT_CALLPROC = 0x02,
  MT_PROGRESS = 0x03,
  MT_SETUP = 0x05,
  MT_CONNECT = 0x07,
  MT_SETUPACK = 0x0D,
  MT_CONNACK = 0x0F,
  MT_DISC = 0x45,
  MT_RESTART = 0x46,
  MT_REL = 0x4D,
  MT_RESTARTACK = 0x4E,
  MT_RELCMPL = 0x5A,
  MT_FACILITY = 0x62,
  MT_NOTIFY = 0x6E,
  MT_STATUSENQ = 0x75,
  MT_INFO = 0x7B,
  MT_STATUS = 0x7D,
};

/* Element identifiers the rules name. */
enum : U16 {
  ID_CAUSE = 0x08,
  ID_CALLSTATE = 0x14,
  ID_CHAN = 0x18,
  ID_PROG = 0x1E,
  ID_NOTIF = 0x27,
  ID_DISP = 0x28,
  ID_CALLING = 0x6C,
  ID_CALLINGSUB = 0x6D,
  ID_CALLED = 0x70,
  ID_CALLEDSUB = 0x71,
  ID_LLC = 0x7C,
  ID_HLC = 0x7D,
};

constexpr U16 ANY_ID = 0xFFFF;

/* One decision of variant 12: message type, element (or any), code. */
struct Decision {
  U8 msgType;
  U16 elmtId;
  U8 code;
};

constexpr Decision mandMissing12[] = {
    {MT_ALERT, ID_CHAN, 3},    {MT_CALLPROC, ID_CHAN, 3}, {MT_CONNECT, ID_CHAN, 3},
    {MT_PROGRESS, ID_PROG, 3}, {MT_SETUP, ANY_ID, 4},     {MT_SETUPACK, ID_CHAN, 3},
    {MT_DISC, ID_CAUSE, 7},    {MT_REL, ID_CAUSE, 4},     {MT_RELCMPL, ID_CAUSE, 8},
    {MT_NOTIFY, ID_NOTIF, 3},  {MT_INFO, ID_DISP, 6},     {MT_INFO, ID_CALLED, 3},
    {MT_STATUS, ID_CAUSE, 3},  {MT_STATUS, ID_CALLSTATE, 3},
};

constexpr Decision badOpt12[] = {
    {MT_ALERT, ID_CHAN, 3},       {MT_ALERT, ID_PROG, 3},       {MT_ALERT, ID_DISP, 7},
    {MT_CALLPROC, ID_CHAN, 3},    {MT_CALLPROC, ID_PROG, 3},    {MT_CALLPROC, ID_DISP, 7},
    {MT_CONNECT, ID_CHAN, 3},     {MT_CONNECT, ID_PROG, 3},     {MT_CONNECT, ID_DISP, 7},
    {MT_PROGRESS, ID_DISP, 7},    {MT_NOTIFY, ID_DISP, 7},      {MT_STATUSENQ, ID_DISP, 7},
    {MT_SETUP, ID_CHAN, 4},       {MT_SETUP, ID_CALLED, 4},     {MT_SETUP, ID_PROG, 7},
    {MT_SETUP, ID_DISP, 7},       {MT_SETUP, ID_CALLING, 7},    {MT_SETUP, ID_CALLINGSUB, 7},
    {MT_SETUP, ID_CALLEDSUB, 7},  {MT_SETUP, ID_LLC, 7},        {MT_SETUP, ID_HLC, 7},
    {MT_SETUPACK, ID_PROG, 3},    {MT_SETUPACK, ID_DISP, 7},    {MT_CONNACK, ID_DISP, 7},
    {MT_DISC, ID_PROG, 3},        {MT_DISC, ID_DISP, 3},        {MT_RESTART, ID_CHAN, 5},
    {MT_RESTART, ID_DISP, 8},     {MT_RESTARTACK, ID_CHAN, 5},  {MT_RESTARTACK, ID_DISP, 8},
    {MT_REL, ID_DISP, 4},         {MT_REL, ID_CAUSE, 8},        {MT_RELCMPL, ID_DISP, 8},
    {MT_STATUS, ID_DISP, 8},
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

bool inVariants(S16 v, std::initializer_list<S16> set) {
  for (S16 s : set)
    if (s == v) return true;
  return false;
}

/* The octet idx positions on from octIdx; false when the message ends first. */
bool examAhead(mfMsgCtrl *ctl, U16 ahead, U8 *oct) {
  U32 idx = (U32)ctl->octIdx + ahead;
  if (ctl->mBuf == NULL || idx > maxS16) return false;
  return SExamMsg(oct, ctl->mBuf, (MsgLen)idx) == SS_OK;
}

inline U32 &valOf(void *val) { return *(U32 *)val; }

/* String slots: pres, len, 2 reserved, then the octets. */
inline U8 &strLen(void *slot) { return ((U8 *)slot)[1]; }
inline U8 *strVal(void *slot) { return (U8 *)slot + 4; }

} // namespace

/* ---- message callback ----------------------------------------------------- */

U16 mfElmtAdmit(mfMsgCtrl *ctl) {
  if (!ctl->chkFlg) return 0;
  U32 f = ctl->elmtRec->elmtFlags[ctl->variant];
  if (f & MF_EF_NOTUSED) return 100;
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
  return ctxOk && regOk ? 0 : 100;
}

/* ---- element-error callbacks ---------------------------------------------- */

U16 mfMandMissing(mfMsgCtrl *ctl, U16 elmtId) {
  if (ctl->variant != 12) return 96;
  return decide(mandMissing12, ctl->msgType, elmtId, 5);
}

U16 mfBadOptElmt(mfMsgCtrl *ctl, U16 elmtId) {
  U8 mt = ctl->msgType;
  S16 v = ctl->variant;
  if (mt == MT_REL && elmtId == ID_CAUSE) setEnt(&ctl->errEnt[1], 100, true, ID_CAUSE);
  if (v == 18) {
    if (mt == MT_SETUP) setEnt(&ctl->errEnt[mfCurErr(ctl)], 100, true, (U8)elmtId);
    return 0;
  }
  if (v == 19) {
    bool named = mt == MT_ALERT || mt == MT_CONNECT || mt == MT_PROGRESS || mt == MT_SETUP ||
                 mt == MT_DISC || mt == MT_FACILITY;
    if (named && elmtId == ID_NOTIF) {
      setEnt(&ctl->errEnt[1], 100, false, 0);
      return 7;
    }
    return 0;
  }
  if (inVariants(v, {6, 17, 20, 21}) && ctl->curElmt != NULL && *ctl->curElmt != NULL) {
    const mfElmtRec *e = *ctl->curElmt;
    if (ctl->remLen > e->maxLen || ctl->remLen < e->minLen) return 7;
  }
  if (v != 12) return 0;
  return decide(badOpt12, mt, elmtId, 0);
}

U16 mfEmptyElmt(mfMsgCtrl *ctl, U16 elmtId) {
  if (ctl->msgType == MT_REL && elmtId == ID_CAUSE) setEnt(&ctl->errEnt[1], 95, true, ID_CAUSE);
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
  if (ctl->variant == 13) {
    if (!examAhead(ctl, 1, &oct)) return 100;
    return oct == 0x7B || oct == 0x6E ? 104 : 0;
  }
  if (ctl->variant == 19) {
    if (!examAhead(ctl, 3, &oct)) return 100;
    return oct == 0x46 || oct == 0x4E || oct == 0x7D ? 104 : 0;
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
  if (ctl->msgRec == NULL || ctl->msgRec->msgFlags == NULL) return 97;
  U32 m = ctl->msgRec->msgFlags[ctl->variant];
  if (m & MF_MF_NONE) return 97;
  for (int i = 0; i < 3; ++i)
    if (ctl->ctlFlags & order[i]) return (m & order[i]) ? 0 : 95;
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
  if (v != 0 && v != 2) return 100;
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
  if (ctl->encFlg || ctl->storeFlg != 1) return 0;
  U8 oct;
  while (ctl->remLen > 1 && examAhead(ctl, 0, &oct) && (oct & 0x80) == 0) {
    ctl->octIdx++;
    ctl->bitPos += 8;
    ctl->remLen--;
  }
  ctl->tknScratch[MF_SCR_EXTBIT] = 1;
  return 0;
}

U16 mfProgDescChk(mfMsgCtrl *ctl, void *val) {
  if (ctl->variant != 18 && ctl->variant != 21) return 0;
  bool active = ctl->encFlg ? ctl->wrtFlg == 1 : ctl->storeFlg == 1;
  if (!active) return 0;
  U32 v = valOf(val);
  switch (ctl->msgType) {
  case MT_ALERT: return v == 8 ? 0 : 100;
  case MT_PROGRESS: return v == 1 || v == 8 || v == 10 ? 0 : 100;
  case MT_SETUP: return v == 1 || v == 3 ? 0 : 100;
  case MT_CONNECT: return v == 2 ? 0 : 100;
  default: return 0;
  }
}

U16 mfGrpByBits(mfMsgCtrl *ctl, void *) {
  if (!ctl->storeFlg) return 0;
  U8 oct;
  if (!examAhead(ctl, 0, &oct)) return 100;
  switch ((oct >> 5) & 3) {
  case 1: return 2;
  case 2:
  case 3: return 1;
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
  if (ctl->wrtFlg && ctl->tknScratch[MF_SCR_CHBYNUM] && ctl->variant != 12) {
    U8 len = strLen(val);
    /* The string's last octet, at its place in the buffer. */
    S32 pos = (S32)ctl->msgLen + ctl->octIdx - 1;
    if (len == 0 || pos < 0 || pos > maxS16 || ctl->mBuf == NULL) return 100;
    U8 last = (U8)(strVal(val)[len - 1] | 0x80);
    if (SRepMsg(last, ctl->mBuf, (MsgLen)pos) != SS_OK) return 100;
  }
  return 0;
}

U16 mfIfIdCount(mfMsgCtrl *ctl, void *val) {
  if (!ctl->encFlg) {
    if (ctl->storeFlg != 1) return 0;
    U8 oct;
    if (!examAhead(ctl, 0, &oct)) return 1;
    valOf(val) = (oct & 0x80) ? 1 : 2;
    return 0;
  }
  /* The octet count is the same in the sizing and the writing pass, and
   * the octets are the ones the decoder reads back as the value. */
  U32 v = valOf(val);
  if (v < 128) {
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

U16 mfLayerId1(mfMsgCtrl *, void *val) { return valOf(val) == 1 ? 0 : 1; }
U16 mfLayerId2(mfMsgCtrl *, void *val) { return valOf(val) == 2 ? 0 : 1; }
U16 mfLayerId3(mfMsgCtrl *, void *val) { return valOf(val) == 3 ? 0 : 1; }

U16 mfLenCountDown(mfMsgCtrl *ctl, void *) {
  if (!ctl->storeFlg) return 0;
  if (ctl->tknScratch[MF_SCR_PENDLEN] == 0) return 1;
  ctl->tknScratch[MF_SCR_PENDLEN]--;
  return 0;
}

U16 mfLenZero(mfMsgCtrl *ctl, void *) {
  return ctl->storeFlg && ctl->tknScratch[MF_SCR_PENDLEN] == 0 ? 1 : 0;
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
