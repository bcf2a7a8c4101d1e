/* Q.931 encoding: the entry points, the element-list encoder and the parts
 * encoder.
 *
 * Both walks take the list in order, one element area at a time; the event
 * cursor is set from the area header after each element, so it moves by
 * exact area sizes whatever the tokens did. An element that may be dropped
 * (a token failure in an optional element of the tolerant profile) takes
 * its octets back off the message and the walk goes on with the next.
 *
 * Placeholders: a length octet (and in parts the pointer block) is written
 * as 0 and replaced once its value is known; its position is kept at full
 * width, and a value that does not fit its octet is refused, never cut. */
#include "q931/mf_enc.h"

namespace {

/* Result of a step that lets the walk go on with the next element. */
constexpr int GO_ON = -1;

inline U32 flagsOf(const mfMsgCtrl *ctl, const mfElmtRec *e) { return e->elmtFlags[ctl->variant]; }

inline bool tolerant(const mfMsgCtrl *ctl) { return (ctl->prof->profFlags & MF_PF_TOLER) != 0; }

inline void nameEnt(mfMsgCtrl *ctl, const mfElmtRec *e) {
  mfErrEnt *ent = &ctl->errEnt[mfCurErr(ctl)];
  ent->elmtId = (U8)e->elmtId;
  ent->elmtIdx = e->elmtIdx;
}

inline U16 admit(mfMsgCtrl *ctl) {
  const mfMsgRec *mr = ctl->msgRec;
  return mr != NULL && mr->msgFn != NULL ? mr->msgFn(ctl) : 0;
}

/* Buffer position of the next octet produced. */
inline U32 bufPos(const mfMsgCtrl *ctl) { return (U32)(S32)ctl->msgLen + ctl->octIdx; }

/* Replaces the placeholder at pos when writing. */
inline U16 putAt(mfMsgCtrl *ctl, U32 pos, U8 oct) {
  if (!ctl->wrtFlg) return 0;
  if (pos > maxS16 || SRepMsg(oct, ctl->mBuf, (MsgLen)pos) != SS_OK) return MF_RET(ctl, CDC_RC_NOROOM);
  return 0;
}

/* Takes the last n octets back off mBuf (when writing). */
U16 takeBack(mfMsgCtrl *ctl, U32 n) {
  if (!ctl->wrtFlg || n == 0) return 0;
  if (n > maxS16 || SRemPstMsgMult(NULL, (MsgLen)n, ctl->mBuf) != SS_OK)
    return MF_RET(ctl, CDC_RC_NOROOM);
  return 0;
}

/* What one element started from: where its octets and its area begin. */
struct Mark {
  U16 octIdx;
  U32 bitPos;
};
inline Mark mark(const mfMsgCtrl *ctl) { return Mark{ctl->octIdx, ctl->bitPos}; }

/* Drops the element whose area header is hdr: area absent, its octets
 * taken back, the recorder re-armed for the next error. */
U16 dropElmt(mfMsgCtrl *ctl, const mfElmtRec *e, U8 *hdr, Mark m) {
  ctl->errCnt = 0;
  mfModState.errLatch = 0;
  hdr[0] = NOTPRSNT;
  ctl->evnt = hdr + mfElmtSize(e);
  U16 r = takeBack(ctl, (U32)(ctl->octIdx - m.octIdx));
  ctl->octIdx = m.octIdx;
  ctl->bitPos = m.bitPos;
  return r;
}

/* ---- element list --------------------------------------------------------- */

struct EWalk {
  mfMsgCtrl *ctl;
  U8 *startEvnt;
  const mfElmtRec *e;
  U8 *hdr;
  U32 f;
};

inline bool regimeMand(const mfMsgCtrl *ctl, U32 f) {
  if (!(f & MF_EF_MAND)) return false;
  if (ctl->ctlFlags & MF_CTL_REG2) return (f & MF_EF_REG4) != 0;
  if (ctl->ctlFlags & MF_CTL_REG4) return (f & MF_EF_REG2) != 0;
  return false;
}

/* A refusal that a tolerant profile turns into a drop of an optional
 * element; a strict profile never drops a mandatory element silently. */
inline bool mayDrop(const mfMsgCtrl *ctl, U32 f) { return !(f & MF_EF_MAND) && tolerant(ctl); }

int listElmt(EWalk &w) {
  mfMsgCtrl *ctl = w.ctl;
  const mfElmtRec *e = w.e;
  const U32 f = w.f;
  const U8 kind = e->elmtKind;
  if (w.hdr[0] == NOTPRSNT) {
    if (regimeMand(ctl, f) || kind == MF_EK_FIX || kind == MF_EK_FIX6) return MF_RET(ctl, CDC_CAUSE_MANDMISS);
    ctl->evnt = w.hdr + mfElmtSize(e);
    return GO_ON;
  }
  if (w.hdr[0] > PRSNT_DEF) return MF_RET(ctl, CDC_RC_DBERR);

  if (kind == MF_EK_FIX || kind == MF_EK_REST || kind == MF_EK_FIX6) {
    ctl->remLen = 0;
    if (U16 r = mfEncodeTkns(ctl->mBuf, e->tknLst, ctl)) return r;
    if (ctl->remLen < e->minLen || ctl->remLen > e->maxLen) return MF_RET(ctl, CDC_CAUSE_INVCONT);
    ctl->evnt = w.hdr + mfElmtSize(e);
    return GO_ON;
  }

  if (U16 a = admit(ctl)) {
    if (!mayDrop(ctl, f)) return MF_RET(ctl, a);
    w.hdr[0] = NOTPRSNT;
    ctl->evnt = w.hdr + mfElmtSize(e);
    return GO_ON;
  }
  U16 cs = (U16)(e->elmtId & 0xFF00);
  if (cs != mfModState.curCodeset) {
    if (f & MF_EF_ENCCS) {
      mfModState.lockShift = 0;
    } else {
      mfModState.curCodeset = cs;
      mfModState.lockShift = 1;
    }
  }

  const Mark m = mark(ctl);
  const U8 id = (U8)e->elmtId;
  U32 lenPos = 0;
  switch (kind) {
  case MF_EK_SO1: mfModState.encOct = (U8)(id | 0x80); break;
  case MF_EK_SO2:
    if (U16 r = mfEncOct(ctl, ctl->mBuf, (U8)(id | 0x80))) return r;
    ctl->bitPos += 8;
    ctl->evnt = w.hdr + mfElmtSize(e);
    return GO_ON;
  case MF_EK_VAR:
    mfModState.encOct = 0;
    if (U16 r = mfEncOct(ctl, ctl->mBuf, id)) return r;
    lenPos = bufPos(ctl);
    if (U16 r = mfEncOct(ctl, ctl->mBuf, 0)) return r;
    ctl->bitPos += 16;
    break;
  default: break;
  }

  ctl->remLen = 0;
  if (U16 r = mfEncodeTkns(ctl->mBuf, e->tknLst, ctl)) {
    if (r == CDC_RC_NOROOM || r == CDC_RC_DBERR || !mayDrop(ctl, f)) return r;
    U16 d = dropElmt(ctl, e, w.hdr, m);
    return d ? d : GO_ON;
  }
  ctl->evnt = w.hdr + mfElmtSize(e);
  if (kind != MF_EK_VAR) return GO_ON;
  /* One length octet holds at most 255, whatever the record allows. */
  if (ctl->remLen < e->minLen || ctl->remLen > e->maxLen || ctl->remLen > 0xFF)
    return MF_RET(ctl, CDC_CAUSE_INVCONT);
  if (U16 r = putAt(ctl, lenPos, (U8)ctl->remLen)) return r;
  if (f & MF_EF_STOP) {
    if (f & MF_EF_BACK) ctl->evnt = w.startEvnt;
    else ctl->curElmt++;
    return 0;
  }
  return GO_ON;
}

/* ---- parts ------------------------------------------------------------------ */

struct PWalk {
  mfMsgCtrl *ctl;
  mfElmtLst lst;
  U8 *startEvnt;
  const mfElmtRec *e;
  U8 *hdr;
  U32 f;
  U8 optFlag;    /* the message has an optional part */
  U8 optWritten; /* an optional or saved parameter was written */
  U8 ptrBlock;   /* a pointer block was written */
  U8 wide;       /* its pointers have two octets */
  U32 optPtrPos; /* buffer position of its optional-part pointer */
  U8 optPtrDue;  /* no block: the optional-part pointer is still to come */
};

/* A pointer of the block at pos: one octet, or two with the low first. */
U16 putPtr(PWalk &w, U32 pos, U32 val) {
  mfMsgCtrl *ctl = w.ctl;
  if (!w.wide) {
    if (val > 0xFF) return MF_RET(ctl, CDC_CAUSE_INVCONT);
    return putAt(ctl, pos, (U8)val);
  }
  if (val > 0xFFFF) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  if (U16 r = putAt(ctl, pos, (U8)val)) return r;
  return putAt(ctl, pos + 1, (U8)(val >> 8));
}

int partOpt(PWalk &w) {
  mfMsgCtrl *ctl = w.ctl;
  const mfElmtRec *e = w.e;
  w.optWritten = 1;
  w.optFlag = 1;
  mfModState.encOct = 0;
  if (!w.ptrBlock && w.optPtrDue) {
    /* The optional part begins right after its pointer. */
    w.optPtrDue = 0;
    if (U16 r = mfEncOct(ctl, ctl->mBuf, 1)) return r;
  }
  const Mark m = mark(ctl);
  if (U16 r = mfEncOct(ctl, ctl->mBuf, (U8)e->elmtId)) return r;
  const U32 lenPos = bufPos(ctl);
  if (U16 r = mfEncOct(ctl, ctl->mBuf, 0)) return r;
  ctl->bitPos += 16;
  ctl->remLen = 0;
  if (U16 r = mfEncodeTkns(ctl->mBuf, e->tknLst, ctl)) {
    /* A mandatory parameter ends the encode rather than go missing. */
    if (r == CDC_RC_NOROOM || r == CDC_RC_DBERR || (w.f & MF_EF_MAND)) return r;
    U16 d = dropElmt(ctl, e, w.hdr, m);
    return d ? d : GO_ON;
  }
  ctl->evnt = w.hdr + mfElmtSize(e);
  if (ctl->remLen < e->minLen || ctl->remLen > e->maxLen || ctl->remLen > 0xFF)
    return MF_RET(ctl, CDC_CAUSE_INVCONT);
  if (ctl->remLen != 0)
    if (U16 r = putAt(ctl, lenPos, (U8)ctl->remLen)) return r;
  if (w.f & MF_EF_STOP) {
    if (w.f & MF_EF_BACK) ctl->evnt = w.startEvnt;
    else ctl->curElmt++;
    return 0;
  }
  return GO_ON;
}

int partFixed(PWalk &w) {
  mfMsgCtrl *ctl = w.ctl;
  const mfElmtRec *e = w.e;
  if (e->elmtId == 0) {
    /* The end of the optional part: written by the closing steps. */
    w.optFlag = 1;
    ctl->evnt = w.hdr + mfElmtSize(e);
    return GO_ON;
  }
  ctl->remLen = 0;
  if (U16 r = mfEncodeTkns(ctl->mBuf, e->tknLst, ctl)) return r;
  if (ctl->remLen < e->minLen || ctl->remLen > e->maxLen) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  ctl->evnt = w.hdr + mfElmtSize(e);
  return GO_ON;
}

/* The fixed part (but for the end element) and the pointer block have a
 * place for each of their elements: one left out would have the octets
 * after it read as it. */
inline bool needsPlace(const mfElmtRec *e) {
  switch (e->elmtKind) {
  case MF_EK_FIX:
  case MF_EK_FIX7: return e->elmtId != 0;
  case MF_EK_FIX6:
  case MF_EK_PTR2: return true;
  default: return false;
  }
}

inline bool usedIn(const mfMsgCtrl *ctl, const mfElmtRec *e) {
  return e->elmtFlags != NULL && !(flagsOf(ctl, e) & MF_EF_NOTUSED);
}

/* The pointer block and the mandatory variable part, from the first
 * element of a run of the kind in hand; curElmt ends on the run's last. */
int partPtrs(PWalk &w) {
  mfMsgCtrl *ctl = w.ctl;
  const U8 kind = w.e->elmtKind;
  w.wide = kind == MF_EK_PTR2;
  const U32 pw = w.wide ? 2 : 1;
  /* The run: consecutive elements of this kind, unused ones passed over. */
  U32 j = 0;
  mfElmtLst l = ctl->curElmt;
  for (; *l != NULL && (*l)->elmtKind == kind; l++)
    if (usedIn(ctl, *l)) j++;
  bool opt = *l != NULL && ((*l)->elmtKind == MF_EK_VAR || (*l)->elmtKind == MF_EK_FIX);
  if (opt) w.optFlag = 1;
  const U32 np = j + (opt ? 1 : 0);
  const U32 p0 = bufPos(ctl);
  w.optPtrPos = p0 + pw * j;
  w.ptrBlock = 1;
  for (U32 k = 0; k < pw * np; k++)
    if (U16 r = mfEncOct(ctl, ctl->mBuf, 0)) return r;
  ctl->bitPos += 8 * pw * np;

  U32 run = w.wide ? 2 * np - 1 : np;
  U32 k = 0;
  U8 *hdr = w.hdr;
  for (mfElmtLst at = ctl->curElmt; at != l; at++) {
    const mfElmtRec *e = *at;
    if (!usedIn(ctl, e)) {
      hdr += mfElmtSize(e);
      continue;
    }
    ctl->curElmt = at;
    ctl->elmtRec = e;
    nameEnt(ctl, e);
    if (hdr[0] != PRSNT_NODEF && hdr[0] != PRSNT_DEF) return MF_RET(ctl, CDC_CAUSE_MANDMISS);
    ctl->evnt = hdr + sizeof(elmtPres);
    const U32 lw = w.wide && e->maxLen > 255 ? 2 : 1;
    const U32 lenPos = bufPos(ctl);
    for (U32 i = 0; i < lw; i++)
      if (U16 r = mfEncOct(ctl, ctl->mBuf, 0)) return r;
    ctl->bitPos += 8 * lw;
    ctl->remLen = 0;
    if (U16 r = mfEncodeTkns(ctl->mBuf, e->tknLst, ctl)) return r;
    const U32 len = ctl->remLen;
    if (len < e->minLen || len > e->maxLen || len > (lw == 2 ? 0xFFFFu : 0xFFu))
      return MF_RET(ctl, CDC_CAUSE_INVCONT);
    if (U16 r = putAt(ctl, lenPos, (U8)len)) return r;
    if (lw == 2)
      if (U16 r = putAt(ctl, lenPos + 1, (U8)(len >> 8))) return r;
    if (U16 r = putPtr(w, p0 + pw * k, run)) return r;
    run += w.wide ? len + lw - 2 : len;
    k++;
    hdr += mfElmtSize(e);
  }
  ctl->curElmt = l - 1;
  ctl->evnt = hdr;
  if (w.optFlag)
    if (U16 r = putPtr(w, w.optPtrPos, run)) return r;
  return GO_ON;
}

/* After the last element: the saved parameters, then the end octet or the
 * optional-part pointer 0. These octets count in octIdx like the others. */
U16 partsClose(PWalk &w) {
  mfMsgCtrl *ctl = w.ctl;
  MsgLen n = 0;
  if (ctl->unrecBuf != NULL && SFndLenMsg(ctl->unrecBuf, &n) != SS_OK) n = 0;
  /* Saved parameters make an optional part; an empty buffer none, not
   * even its pointer. */
  if (n > 0) {
    if (!w.ptrBlock && w.optPtrDue) {
      w.optPtrDue = 0;
      if (U16 r = mfEncOct(ctl, ctl->mBuf, 1)) return r;
    }
    const Mark m = mark(ctl);
    w.optWritten = w.optFlag = 1;
    for (MsgLen i = 0; i < n; i++) {
      Data d;
      if (SExamMsg(&d, ctl->unrecBuf, i) != SS_OK || mfEncOct(ctl, ctl->mBuf, d) != 0) {
        /* Saved parameters go in whole or not at all. */
        mfModState.errLatch = 0;
        U16 r = takeBack(ctl, (U32)(ctl->octIdx - m.octIdx));
        ctl->octIdx = m.octIdx;
        if (r) return r;
        break;
      }
      ctl->bitPos += 8;
    }
  }
  if (w.ptrBlock && !w.optWritten) {
    if (w.optFlag) return putPtr(w, w.optPtrPos, 0);
    return 0;
  }
  if (w.ptrBlock || w.optFlag) {
    if (U16 r = mfEncOct(ctl, ctl->mBuf, 0)) return r;
    ctl->bitPos += 8;
  }
  return 0;
}

} // namespace

U16 mfEncodeElmts(mfMsgCtrl *ctl) {
  EWalk w{};
  w.ctl = ctl;
  w.startEvnt = ctl->evnt;
  mfModState.curCodeset = 0;
  mfModState.lockShift = 0;
  mfModState.lastEncOct = 0;
  if (ctl->curElmt == NULL) return 0;
  for (; *ctl->curElmt != NULL; ctl->curElmt++) {
    const mfElmtRec *e = *ctl->curElmt;
    if (e->elmtFlags == NULL) return MF_RET(ctl, CDC_RC_DBERR);
    ctl->elmtRec = e;
    w.e = e;
    w.hdr = ctl->evnt;
    ctl->evnt += sizeof(elmtPres);
    nameEnt(ctl, e);
    w.f = flagsOf(ctl, e);
    if (w.f & MF_EF_NOTUSED) w.hdr[0] = NOTPRSNT;
    int r = listElmt(w);
    if (r != GO_ON) return (U16)r;
  }
  return 0;
}

U16 mfEncodeParts(mfMsgCtrl *ctl) {
  PWalk w{};
  w.ctl = ctl;
  w.lst = ctl->curElmt;
  w.startEvnt = ctl->evnt;
  w.optPtrDue = 1;
  if (ctl->curElmt == NULL) return 0;
  for (; *ctl->curElmt != NULL; ctl->curElmt++) {
    const mfElmtRec *e = *ctl->curElmt;
    if (e->elmtFlags == NULL) return MF_RET(ctl, CDC_RC_DBERR);
    ctl->elmtRec = e;
    w.e = e;
    w.hdr = ctl->evnt;
    w.f = flagsOf(ctl, e);
    if (w.f & MF_EF_NOTUSED) {
      ctl->evnt = w.hdr + mfElmtSize(e);
      continue;
    }
    ctl->evnt += sizeof(elmtPres);
    nameEnt(ctl, e);
    if (w.hdr[0] != PRSNT_NODEF && w.hdr[0] != PRSNT_DEF) {
      if ((w.f & MF_EF_MAND) || needsPlace(e)) return MF_RET(ctl, CDC_CAUSE_MANDMISS);
      w.hdr[0] = NOTPRSNT;
      ctl->evnt = w.hdr + mfElmtSize(e);
      if (e->elmtKind == MF_EK_VAR) w.optFlag = 1;
      continue;
    }
    if (U16 a = admit(ctl)) {
      if ((w.f & MF_EF_MAND) || !tolerant(ctl)) return MF_RET(ctl, a);
      w.hdr[0] = NOTPRSNT;
      ctl->evnt = w.hdr + mfElmtSize(e);
      continue;
    }
    int r;
    switch (e->elmtKind) {
    case MF_EK_VAR: r = partOpt(w); break;
    case MF_EK_FIX:
    case MF_EK_FIX7: r = partFixed(w); break;
    case MF_EK_FIX6:
    case MF_EK_PTR2: r = partPtrs(w); break;
    default: return MF_RET(ctl, CDC_CAUSE_INVMSG);
    }
    if (r != GO_ON) return (U16)r;
  }
  return partsClose(w);
}

U16 mfEncodeHdr(mfMsgCtrl *ctl) {
  mfResetDec(ctl);
  mfModState.encOct = 0;
  MsgLen len = 0;
  if (ctl->mBuf == NULL || SFndLenMsg(ctl->mBuf, &len) != SS_OK) len = 0;
  ctl->msgLen = len;
  ctl->encFlg = 1;
  U16 r;
  if (ctl->prof == NULL) r = MF_RET(ctl, CDC_RC_DBERR);
  else if (ctl->prof->profFlags & MF_PF_PARTS) r = mfEncodeParts(ctl);
  else r = mfEncodeElmts(ctl);
  ctl->curElmt = ctl->msgElmts;
  return r;
}

U16 mfEncodeBody(mfMsgCtrl *ctl) {
  ctl->msgElmts = ctl->curElmt;
  ctl->storeFlg = 0;
  ctl->encFlg = 1;
  if (ctl->prof == NULL) return MF_RET(ctl, CDC_RC_DBERR);
  if (ctl->prof->profFlags & MF_PF_PARTS) return mfEncodeParts(ctl);
  return mfEncodeElmts(ctl);
}

U16 mfEncodeSize(mfMsgCtrl *ctl) {
  mfResetDec(ctl);
  ctl->msgRec = NULL;
  ctl->curElmt = NULL;
  ctl->dstElmts = NULL;
  ctl->storeFlg = 0;
  ctl->chkFlg = 1;
  ctl->encFlg = 1;
  if (ctl->prof == NULL) return MF_RET(ctl, CDC_RC_DBERR);
  if (ctl->evnt != NULL) {
    const mfMsgRec *rec = mfJointRec(ctl->prof, ctl->srcMsgIdx);
    if (rec == NULL) return MF_RET(ctl, CDC_CAUSE_MSGTYPE);
    ctl->msgRec = rec;
    ctl->curElmt = rec->elmtLst;
  }
  const U8 wrt = ctl->wrtFlg;
  ctl->wrtFlg = 0;
  U16 r = mfEncodeElmts(ctl);
  ctl->wrtFlg = wrt;
  return r;
}
