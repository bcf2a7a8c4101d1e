/* Q.931 token decoding: the token loop of one element, one decoder per
 * token type, the message-type lookup, the allowed-value check and the
 * presence ring.
 *
 * Each decoder clears and passes its slot first, so the event cursor moves
 * by exactly the layout's slot sizes whatever the octets say. Octets are
 * read in place after a check against msgLen (mfGetOct); a string is never
 * stored beyond its slot's capacity. Refusals leave through mfMsgRet so the
 * first error entry names the element and token at fault. */
#include "q931/mf_dec.h"

#include <cstring>

namespace {

inline U32 flagsOf(const mfTknRec *t) { return *t->flagWord; }

inline U8 &extBit(mfMsgCtrl *ctl) { return ctl->tknScratch[MF_SCR_EXTBIT]; }
inline U8 &pendLen(mfMsgCtrl *ctl) { return ctl->tknScratch[MF_SCR_PENDLEN]; }

/* Takes the octet at octIdx (known to exist) from the element; the
 * multi-octet decoders add their bit count once at the end. */
inline void take(mfMsgCtrl *ctl) {
  ctl->octIdx++;
  ctl->remLen--;
}

/* The element has ended before this token: absent, or 100 when the token
 * had to be there. */
inline U16 tknEnded(mfMsgCtrl *ctl, const mfTknRec *t, U32 f) {
  if (ctl->chkFlg && (f & MF_TF_MAND)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  if (f & MF_TF_COND) return mfRingPeek(t->presIdx & 0xF) ? MF_RET(ctl, CDC_CAUSE_INVCONT) : 0;
  if (f & MF_TF_EXT) return extBit(ctl) == 0 ? MF_RET(ctl, CDC_CAUSE_INVCONT) : 0;
  return 0;
}

/* Conditions of flags 0x10 and 0x8: true when the token is absent. */
inline bool tknAbsent(mfMsgCtrl *ctl, const mfTknRec *t, U32 f) {
  if (f & MF_TF_COND) return mfRingPeek(t->presIdx & 0xF) == 0;
  if (f & MF_TF_EXT) return extBit(ctl) != 0;
  return false;
}

inline U32 bitsVal(const mfTknRec *t, U8 oct) {
  U32 v = t->tknShift < 8 ? (U32)(oct >> t->tknShift) : 0;
  if (t->tknMask != 0) v &= t->tknMask & 0xFF;
  return v;
}

/* End of octet for the bit fields: the octet leaves the element; bitPos
 * has already moved by the field's width. A callback that skips to the end
 * of its octet group may have left octIdx where the message has no octet
 * any more: that octet is missing (95), never consumed. */
inline U16 bitsOctEnd(mfMsgCtrl *ctl, U32 f, U8 oct) {
  bool eoct = (f & (MF_TF_EGRP | MF_TF_EOCT)) ||
              ((ctl->prof->profFlags & MF_PF_ANYPARTS) && (f & MF_TF_PEOCT));
  if (!eoct) return 0;
  if ((S32)ctl->octIdx >= (S32)ctl->msgLen) return MF_RET(ctl, CDC_CAUSE_INVMSG);
  if (f & MF_TF_EGRP) extBit(ctl) = oct & 0x80;
  take(ctl);
  if ((f & (MF_TF_EGRP | MF_TF_EOCT)) && (f & MF_TF_PLEN)) pendLen(ctl)--;
  return 0;
}

/* Count and range checks of the integer decoders. */
inline bool intOutOfRange(const mfMsgCtrl *ctl, const mfTknRec *t, U32 n, U32 v) {
  return ctl->chkFlg && (n < t->tknMin || n > t->tknMax || v < t->minVal || v > t->maxVal);
}

inline U16 callAfter(mfMsgCtrl *ctl, const mfTknRec *t, void *val) {
  if (t->tknFn == NULL) return 0;
  U16 a = t->tknFn(ctl, val);
  return a ? MF_RET(ctl, a) : 0;
}

/* A token met after its element's end whose decoder would only clear its
 * slot (presence; strings: and length) and have tknEnded() answer 0:
 * the octets of that slot, else 0 (the decoder runs). The integer types
 * are not among them: they read regardless. */
inline U16 endsQuietly(mfMsgCtrl *ctl, const mfTknRec *t, U32 f) {
  const U8 type = t->tknType;
  if (!(type == MF_TT_BITS || type == MF_TT_ENUM || type == MF_TT_U16 || type == MF_TT_DELAY ||
        type == MF_TT_U32 || type == MF_TT_U24 || mfIsStr(type)))
    return 0;
  if (ctl->chkFlg && (f & MF_TF_MAND)) return 0;
  if (f & MF_TF_COND) {
    if (mfRingPeek(t->presIdx & 0xF)) return 0;
  } else if ((f & MF_TF_EXT) && extBit(ctl) == 0) {
    return 0;
  }
  return mfSlotSize(type, t->tknMax);
}

/* Push, extension bit and presence of a decoded multi-octet integer. */
inline void intDone(mfMsgCtrl *ctl, U32 f, U32 v, U8 last, U8 *pres) {
  if (f & MF_TF_PUSH) mfRingPush(v != 0);
  if (f & MF_TF_EGRP) extBit(ctl) = last & 0x80;
  if (ctl->storeFlg) *pres = PRSNT_NODEF;
}

} // namespace

S16 mfRingPush(U8 value) {
  U8 t = mfModState.presTop;
  if (t == 0 || t > 16) t = 16;
  t--;
  mfModState.presStk[t] = value;
  mfModState.presTop = t == 0 ? 16 : t;
  return 0;
}

U8 mfRingPeek(U8 depth) { return mfModState.presStk[(mfModState.presTop + depth) & 0xF]; }

U16 mfChkVal(U32 value, const mfTknRec *tkn, S16 variant) {
  if (tkn->valTbl == NULL) return CDC_CAUSE_INVCONT;
  const mfValLst *l = tkn->valTbl[variant];
  if (l == NULL) return CDC_CAUSE_INVCONT;
  for (U16 i = 0; i < l->cnt; i++)
    if (l->vals[i] == value) return CDC_OK;
  return CDC_CAUSE_INVCONT;
}

U16 mfMsgTypeChk(mfMsgCtrl *ctl, U8 type) {
  const mfProfile *p = ctl->prof;
  const mfMsgRec *tbl = p->msgTbl;
  const mfMsgRec *hit = NULL;
  U32 i = 0;
  ctl->msgType = type;
  for (; tbl[i].elmtLst != NULL; i++) {
    const mfMsgRec *r = &tbl[i];
    if (r->msgType != type || r->pdTbl == NULL || r->pdTbl[ctl->variant] != ctl->pdVal) continue;
    if (r->msgIdx != i) return MF_RET(ctl, CDC_CAUSE_MSGTYPE);
    if (ctl->chkFlg) {
      if (r->msgFlags == NULL) return MF_RET(ctl, CDC_CAUSE_MSGTYPE);
      if (r->msgFlags[ctl->variant] & MF_MF_NONE) continue;
    }
    hit = r;
    break;
  }
  if (hit == NULL || i >= p->msgCnt) return MF_RET(ctl, CDC_CAUSE_MSGTYPE);
  ctl->msgIdx = hit->msgIdx;
  ctl->msgElmts = hit->elmtLst;
  ctl->msgRec = hit;
  return 0;
}

U16 mfDecTknBits(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  U32 f = flagsOf(t);
  tknVal8 *slot = (tknVal8 *)(void *)ctl->evnt;
  slot->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal8);
  if (ctl->remLen == 0) return tknEnded(ctl, t, f);
  if (mfModState.elmSkip) {
    mfModState.elmSkip = 0;
    return 0;
  }
  if (tknAbsent(ctl, t, f)) return 0;
  if ((f & MF_TF_PLEN) && pendLen(ctl) < 1) return 0;
  if ((f & MF_TF_SKIP) && mfModState.grpSkip) return 0;
  U8 oct;
  if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
  U32 v = bitsVal(t, oct);
  if (f & MF_TF_MSGTYPE) {
    U16 r = mfMsgTypeChk(ctl, (U8)v);
    if (r) return r;
  } else if (ctl->chkFlg && (v < (t->minVal & 0xFF) || v > (t->maxVal & 0xFF))) {
    return MF_RET(ctl, CDC_CAUSE_INVCONT);
  }
  if (t->tknFn != NULL) {
    U16 a = t->tknFn(ctl, &v);
    if (a == MF_CB_CHKVAL) {
      if (ctl->chkFlg && mfChkVal(v, t, ctl->variant)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
    } else if (a == MF_CB_ABSENT) {
      extBit(ctl) = 1; /* group ended: absent, nothing consumed */
      return 0;
    } else if (a == MF_CB_CRLEN) {
      if (mfQuirk(ctl, MF_VQ_CRLEN1)) {
        ctl->octIdx--; /* the length octet is read again as the value */
        v = 1;
      } else if (mfQuirk(ctl, MF_VQ_CRLEN2)) {
        v = 2;
      }
    } else if (a != MF_CB_OK) {
      return MF_RET(ctl, a);
    }
  }
  ctl->bitPos += t->tknMax;
  if (U16 r = bitsOctEnd(ctl, f, oct)) return r;
  if (f & MF_TF_PUSH) mfRingPush(v != 0);
  if (f & MF_TF_LEN) pendLen(ctl) = (U8)v;
  if (ctl->storeFlg) {
    slot->pres = PRSNT_NODEF;
    slot->val = (U8)v;
  }
  return 0;
}

namespace {

/* The enumerated token once its element still has octets; kept out of line
 * so that the many tokens met after their element's end return cheaply. */
__attribute__((noinline)) U16 enumPresent(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl,
                                          tknVal8 *slot, U32 f) {
  if ((f & MF_TF_NOT8) && mfModState.tknSel == 8) return 0;
  if ((f & MF_TF_NOT1) && mfModState.tknSel == 1) return 0;
  if (tknAbsent(ctl, t, f)) return 0;
  if ((f & MF_TF_PLEN) && pendLen(ctl) < 1) return 0;
  if ((f & MF_TF_SKIP) && mfModState.grpSkip) return 0;
  U8 oct;
  if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
  U32 v = bitsVal(t, oct);
  if ((f & MF_TF_CBFIRST) && t->tknFn != NULL) {
    if (t->tknFn(ctl, &v) != 0) {
      mfModState.grpSkip = (U8)v;
      return 0;
    }
    mfModState.grpSkip = 0;
  }
  if (f & MF_TF_MSGTYPE) {
    U16 r = mfMsgTypeChk(ctl, (U8)v);
    if (r) return r;
  } else if (ctl->chkFlg && mfChkVal(v, t, ctl->variant)) {
    return MF_RET(ctl, CDC_CAUSE_INVCONT);
  }
  if (!(f & MF_TF_CBFIRST)) {
    U16 r = callAfter(ctl, t, &v);
    if (r) return r;
  }
  ctl->bitPos += t->tknMax;
  if (U16 r = bitsOctEnd(ctl, f, oct)) return r;
  if (f & MF_TF_PUSH) mfRingPush(v != 0);
  if (f & MF_TF_LEN) pendLen(ctl) = (U8)v;
  if (ctl->storeFlg) {
    slot->pres = PRSNT_NODEF;
    slot->val = (U8)v;
    if (f & MF_TF_SEL) mfModState.tknSel = (U8)v;
  }
  if (mfQuirk(ctl, MF_VQ_NOTIF) && ctl->elmtRec != NULL && ctl->elmtRec->elmtId == MF_ID_NOTIF &&
      !(oct & 0x80)) {
    mfNoteErr(ctl, MF_ID_NOTIF, CDC_CAUSE_INVCONT);
    return MF_TKN_NOTE;
  }
  return 0;
}

} // namespace

U16 mfDecTknEnum(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  U32 f = flagsOf(t);
  tknVal8 *slot = (tknVal8 *)(void *)ctl->evnt;
  slot->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal8);
  if (ctl->remLen == 0) return tknEnded(ctl, t, f);
  return enumPresent(mBuf, t, ctl, slot, f);
}

U16 mfDecTknU16(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  U32 f = flagsOf(t);
  tknVal16 *slot = (tknVal16 *)(void *)ctl->evnt;
  slot->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal16);
  if (ctl->remLen == 0) return tknEnded(ctl, t, f);
  if (tknAbsent(ctl, t, f)) return 0;
  U32 n = (f & MF_TF_REST) ? ctl->remLen : 2;
  if ((f & MF_TF_CB7) && t->tknFn != NULL) {
    U16 a = t->tknFn(ctl, &n);
    if (a) return MF_RET(ctl, a);
  }
  U32 v = 0;
  U8 oct = 0;
  for (U32 k = 0; k < n && ctl->remLen > 0; k++) {
    if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
    take(ctl);
    v = (f & MF_TF_CB7) ? (v << 7) | (oct & 0x7F) : (v << 8) | oct;
  }
  if (t->tknMask != 0) v &= t->tknMask;
  ctl->bitPos += 8 * n;
  if (intOutOfRange(ctl, t, n, v)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  if (!(f & MF_TF_CB7)) {
    U16 r = callAfter(ctl, t, &v);
    if (r) return r;
  }
  intDone(ctl, f, v, oct, &slot->pres);
  if (ctl->storeFlg) slot->val = (U16)v;
  return 0;
}

U16 mfDecTknDelay(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  U32 f = flagsOf(t);
  tknVal16 *slot = (tknVal16 *)(void *)ctl->evnt;
  slot->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal16);
  if (ctl->remLen == 0) return tknEnded(ctl, t, f);
  if (tknAbsent(ctl, t, f)) return 0;
  U32 n = (f & MF_TF_REST) ? ctl->remLen : 3;
  U32 v = 0;
  U8 oct = 0;
  for (U32 k = 0; k < n && ctl->remLen > 0; k++) {
    if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
    take(ctl);
    v = k == 0 ? (U32)(oct & 0x3) : (v << 7) | (oct & 0x7F);
  }
  ctl->bitPos += 8 * n;
  if (intOutOfRange(ctl, t, n, v)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  U16 r = callAfter(ctl, t, &v);
  if (r) return r;
  intDone(ctl, f, v, oct, &slot->pres);
  if (ctl->storeFlg) slot->val = (U16)v;
  return 0;
}

U16 mfDecTknU32(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  U32 f = flagsOf(t);
  tknVal32 *slot = (tknVal32 *)(void *)ctl->evnt;
  slot->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal32);
  if (ctl->remLen == 0) return tknEnded(ctl, t, f);
  if (tknAbsent(ctl, t, f)) return 0;
  U32 n = (f & MF_TF_REST) ? ctl->remLen : 4;
  U32 v = 0;
  U8 oct = 0;
  for (U32 k = 0; k < n && ctl->remLen > 0; k++) {
    if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
    take(ctl);
    v = (v << 8) | oct;
  }
  ctl->bitPos += 8 * n;
  if (intOutOfRange(ctl, t, n, v)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  U16 r = callAfter(ctl, t, &v);
  if (r) return r;
  intDone(ctl, f, v, oct, &slot->pres);
  if (ctl->storeFlg) slot->val = v;
  return 0;
}

U16 mfDecTknU24(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  U32 f = flagsOf(t);
  tknVal32 *slot = (tknVal32 *)(void *)ctl->evnt;
  slot->pres = NOTPRSNT;
  ctl->evnt += sizeof(tknVal32);
  if (ctl->remLen == 0) return tknEnded(ctl, t, f);
  if (tknAbsent(ctl, t, f)) return 0;
  if ((f & MF_TF_FMT) && ctl->tknScratch[MF_SCR_FMT] != 1) return 0;
  const U32 n = 3;
  U32 v = 0;
  U8 oct = 0;
  if (f & MF_TF_GRP7) {
    bool ended = false;
    for (U32 k = 0; k < n && !ended; k++) {
      if (ctl->remLen == 0 || !mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
      take(ctl);
      v |= (U32)(oct & 0x7F) << (7 * k);
      ended = (oct & 0x80) != 0;
    }
    if (!ended) return MF_RET(ctl, CDC_CAUSE_INVMSG);
  } else {
    for (U32 k = 0; k < n && ctl->remLen > 0; k++) {
      if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
      take(ctl);
      v = (v << 8) | oct;
    }
  }
  ctl->bitPos += 24;
  if (intOutOfRange(ctl, t, n, v)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  intDone(ctl, f, v, oct, &slot->pres);
  if (ctl->storeFlg) slot->val = v;
  return 0;
}

U16 mfDecTknInt(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  U8 *pres = ctl->evnt;
  U16 *v16 = NULL;
  U32 *v32 = NULL;
  if (t->tknMax == 2) {
    v16 = &((tknVal16 *)(void *)ctl->evnt)->val;
    ctl->evnt += sizeof(tknVal16);
  } else if (t->tknMax == 3 || t->tknMax == 4) {
    v32 = &((tknVal32 *)(void *)ctl->evnt)->val;
    ctl->evnt += sizeof(tknVal32);
  } else {
    return MF_RET(ctl, CDC_CAUSE_INVCONT); /* no slot for this width */
  }
  *pres = NOTPRSNT;
  U32 v = 0;
  for (U32 k = 0; k < t->tknMax; k++) {
    U8 oct;
    if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
    ctl->octIdx++;
    v |= (U32)oct << (8 * k);
  }
  if (t->tknMask != 0) v &= t->tknMask;
  if (ctl->chkFlg) {
    if (v < t->minVal || v > t->maxVal) return MF_RET(ctl, CDC_CAUSE_INVCONT);
    if (t->tknType == MF_TT_INTCHK && mfChkVal(v, t, ctl->variant)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  }
  *pres = PRSNT_NODEF;
  if (v16) *v16 = (U16)v;
  else *v32 = v;
  ctl->remLen -= t->tknMax;
  if (t->tknFn != NULL) {
    U16 a = v16 ? t->tknFn(ctl, &v) : t->tknFn(ctl, v32);
    if (v16) *v16 = (U16)v;
    if (a) return MF_RET(ctl, a);
  }
  return 0;
}

U16 mfDecTknStr(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  U32 f = flagsOf(t);
  U8 *slot = ctl->evnt; /* pres, len, 2 reserved, val[] */
  U16 cap = mfStrCap(t->tknType);
  slot[0] = NOTPRSNT;
  slot[1] = 0;
  ctl->evnt += mfSlotSize(t->tknType, t->tknMax);
  if (ctl->remLen == 0) return tknEnded(ctl, t, f);
  if (f & MF_TF_COND) {
    if (mfRingPeek(t->presIdx & 0xF) == 0) return 0;
  } else if ((f & MF_TF_EXT) && extBit(ctl) != 0 &&
             !((f & MF_TF_REST) && mfQuirk(ctl, MF_VQ_EXTREST))) {
    return 0;
  }
  if (!(f & MF_TF_CB7)) {
    U16 r = callAfter(ctl, t, slot);
    if (r) return r;
  }
  U32 n;
  if (f & MF_TF_PLEN) {
    n = pendLen(ctl);
    pendLen(ctl) = 0;
    if (n == 0) return 0;
  } else {
    n = ctl->remLen;
  }
  if (n > cap) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  if (ctl->chkFlg && (n < t->tknMin || n > t->tknMax)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  /* A pending length never takes octets of the next element. */
  if (n > ctl->remLen) return MF_RET(ctl, CDC_CAUSE_INVMSG);
  bool strip = (f & MF_TF_EXTSTR) && mfRingPeek(t->presIdx >> 4) == 0;
  bool ia5 = t->tknType == MF_TT_IA5 || t->tknType == MF_TT_IA5_22;
  U8 *val = slot + 4;
  U32 taken = 0;
  while (taken < n) {
    U8 oct;
    if (!mfGetOct(ctl, mBuf, ctl->octIdx, &oct)) return MF_RET(ctl, CDC_CAUSE_INVMSG);
    bool last = false;
    if (strip) {
      last = (oct & 0x80) != 0;
      oct &= 0x7F;
    }
    if (ctl->chkFlg && ia5 && (oct & 0x80)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
    if (ctl->storeFlg) val[taken] = oct;
    take(ctl);
    taken++;
    if (last) break;
  }
  /* An extension-bit string that stops early counts what it took. */
  ctl->bitPos += 8 * taken;
  if (ctl->storeFlg) {
    slot[0] = PRSNT_NODEF;
    slot[1] = (U8)taken;
  }
  if (f & MF_TF_CB7) {
    U16 r = callAfter(ctl, t, slot);
    if (r) return r;
  }
  return 0;
}

U16 mfDecodeTkns(MsgBuf *mBuf, mfTknLst tknLst, mfMsgCtrl *ctl) {
  extBit(ctl) = 1;
  mfModState.encOct = 0;
  memset(mfModState.presStk, 0, sizeof mfModState.presStk);
  mfModState.presTop = 16;
  mfModState.elmSkip = 0;
  mfErrEnt *e = &ctl->errEnt[mfCurErr(ctl)];
  e->tknIdx = 0;
  for (mfTknLst l = tknLst; *l != NULL; l++) {
    const mfTknRec *t = *l;
    if (ctl->remLen == 0 && t->flagWord != NULL) {
      if (U16 n = endsQuietly(ctl, t, *t->flagWord)) {
        U8 *slot = ctl->evnt;
        slot[0] = NOTPRSNT;
        if (mfIsStr(t->tknType)) slot[1] = 0;
        ctl->evnt += n;
        e->tknIdx++;
        continue;
      }
    }
    U16 r;
    mfTknLst rest = l + 1; /* slots still to pass on failure */
    if (t->flagWord == NULL) {
      r = MF_RET(ctl, CDC_RC_DBERR);
      rest = l;
    } else {
      switch (t->tknType) {
      case MF_TT_INT:
      case MF_TT_INTCHK: r = mfDecTknInt(mBuf, t, ctl); break;
      case MF_TT_BITS: r = mfDecTknBits(mBuf, t, ctl); break;
      case MF_TT_ENUM: r = mfDecTknEnum(mBuf, t, ctl); break;
      case MF_TT_U16: r = mfDecTknU16(mBuf, t, ctl); break;
      case MF_TT_DELAY: r = mfDecTknDelay(mBuf, t, ctl); break;
      case MF_TT_U32: r = mfDecTknU32(mBuf, t, ctl); break;
      case MF_TT_U24: r = mfDecTknU24(mBuf, t, ctl); break;
      case MF_TT_STR:
      case MF_TT_IA5:
      case MF_TT_STR255:
      case MF_TT_STR22:
      case MF_TT_IA5_22:
      case MF_TT_STR32: r = mfDecTknStr(mBuf, t, ctl); break;
      default:
        r = MF_RET(ctl, CDC_RC_DBERR);
        rest = l;
        break;
      }
    }
    if (r != 0) {
      mfSkipTkns(&ctl->evnt, rest);
      return r;
    }
    /* A callback may have moved errCnt onto the other entry. */
    e = &ctl->errEnt[mfCurErr(ctl)];
    e->tknIdx++;
  }
  return 0;
}
