/* Q.931 token encoding: the token loop of one element and one encoder per
 * token type, each producing the wire form its decoder reads.
 *
 * Bit fields are merged into mfModState.encOct and written by the token
 * that ends their octet; a token that opens an extension octet first
 * clears bit 8 of the octet written last. Each encoder passes its slot
 * first, so the event cursor moves by the layout's slot sizes; a string is
 * never read beyond its slot's capacity, whatever its len says. */
#include "q931/mf_enc.h"

#include "q931/mf_dec.h"

namespace {

inline U32 flagsOf(const mfTknRec *t) { return *t->flagWord; }

inline U8 &extBit(mfMsgCtrl *ctl) { return ctl->tknScratch[MF_SCR_EXTBIT]; }

inline bool partsProfile(const mfMsgCtrl *ctl) {
  return (ctl->prof->profFlags & MF_PF_ANYPARTS) != 0;
}

/* An absent slot: nothing written, unless the token had to be there. */
inline U16 tknAbsent(mfMsgCtrl *ctl, U32 f) {
  return ctl->chkFlg && (f & MF_TF_MAND) ? MF_RET(ctl, CDC_CAUSE_INVCONT) : 0;
}

/* Conditional tokens and extension octets, before the value: an extension
 * octet announces itself by clearing bit 8 of the octet written last. */
inline U16 condOrExt(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl, U32 f, bool ext) {
  if (!ctl->wrtFlg) return 0;
  if (f & MF_TF_COND) {
    mfEncRingChk(t->presIdx & 0xF, mBuf);
  } else if (ext && (f & MF_TF_EXT)) {
    extBit(ctl) = 0;
    if (mfSetExtBit(mBuf, 0) != 0) return MF_RET(ctl, CDC_RC_NOROOM);
  }
  return 0;
}

/* Common steps: passes the token's slot; false, with *r the result, when
 * the token writes nothing (its slot is absent) or the extension fix-up
 * failed. */
template <typename Slot>
bool present(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl, bool ext, const Slot **slot, U16 *r) {
  const U32 f = flagsOf(t);
  *slot = (const Slot *)(const void *)ctl->evnt;
  ctl->evnt += sizeof(Slot);
  *r = (*slot)->pres == NOTPRSNT ? tknAbsent(ctl, f) : condOrExt(mBuf, t, ctl, f, ext);
  return (*slot)->pres != NOTPRSNT && *r == 0;
}

/* With chkFlg: an octet count n outside what the token allows, or a value
 * outside its range. */
inline bool outOfRange(const mfMsgCtrl *ctl, const mfTknRec *t, U32 nMin, U32 nMax, U32 v) {
  return ctl->chkFlg && (nMin < t->tknMin || nMax > t->tknMax || v < t->minVal || v > t->maxVal);
}

inline U16 callFn(mfMsgCtrl *ctl, const mfTknRec *t, void *val) {
  if (t->tknFn == NULL) return 0;
  U16 a = t->tknFn(ctl, val);
  return a ? MF_RET(ctl, a) : 0;
}

/* Writes the assembled octet when the token ends it. */
inline U16 bitsOctEnd(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl, U32 f) {
  if (f & (MF_TF_EGRP | MF_TF_EOCT)) {
    if (t->tknShift + t->tknMax < 8) mfModState.encOct |= 0x80;
  } else if (!(partsProfile(ctl) && (f & MF_TF_PEOCT))) {
    return 0; /* the octet goes on with the next token */
  }
  if (U16 r = mfEncOct(ctl, mBuf, mfModState.encOct)) return r;
  mfModState.encOct = 0;
  return 0;
}

/* Octets of a value, most significant first. */
inline U16 putMsbFirst(MsgBuf *mBuf, mfMsgCtrl *ctl, U32 v, U32 n) {
  for (U32 k = n; k-- > 0;)
    if (U16 r = mfEncOct(ctl, mBuf, (U8)(v >> (8 * k)))) return r;
  return 0;
}

/* Shared by the bit fields of types 3 and 4 once the value is checked. */
U16 bitsMerge(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl, U32 f, U32 v, bool enumTkn) {
  if (t->tknShift < 8) mfModState.encOct |= (U8)(v << t->tknShift);
  if (enumTkn) mfModState.lastEncOct = mfModState.encOct;
  if (t->tknFn != NULL) {
    U32 c = v;
    U16 a = t->tknFn(ctl, &c);
    if (enumTkn && a == MF_CB_CHKVAL && mfQuirk(ctl, MF_VQ_ENCREPL)) {
      mfModState.encOct = (U8)c;
    } else if (a != 0) {
      return MF_RET(ctl, a);
    }
  }
  if (mfModState.elmSkip) {
    /* The callback asked for no octet of this token (a message-type escape
     * whose octet the message type itself carries). */
    mfModState.elmSkip = 0;
    mfModState.encOct = 0;
    return 0;
  }
  if (f & MF_TF_PUSH) mfRingPush(v != 0);
  ctl->bitPos += t->tknMax;
  return bitsOctEnd(mBuf, t, ctl, f);
}

} // namespace

S16 mfEncRingChk(U8, MsgBuf *) { return 0; }

mfMsgCtrl *mfSetPendLen(U8 len, mfMsgCtrl *ctl) {
  ctl->tknScratch[MF_SCR_PENDLEN] = len;
  return ctl;
}

U16 mfGetPendLen(mfMsgCtrl *ctl) { return ctl->tknScratch[MF_SCR_PENDLEN]; }

U16 mfSetExtBit(MsgBuf *mBuf, U8 ext) {
  Data d;
  if (SRemPstMsg(&d, mBuf) != SS_OK) return CDC_RC_NOROOM;
  d = ext ? (Data)(d | 0x80) : (Data)(d & 0x7F);
  return SAddPstMsg(d, mBuf) == SS_OK ? 0 : CDC_RC_NOROOM;
}

U16 mfEncMsgTypeChk(mfMsgCtrl *ctl, U8 type) {
  const mfMsgRec *tbl = ctl->prof->msgTbl;
  ctl->msgType = type;
  U32 i = 0;
  for (; tbl[i].elmtLst != NULL; i++) {
    const mfMsgRec *r = &tbl[i];
    if (r->msgType == type && r->pdTbl != NULL && r->pdTbl[ctl->variant] == ctl->pdVal) break;
  }
  const mfMsgRec *hit = &tbl[i];
  if (hit->elmtLst == NULL || hit->msgIdx != i) return MF_RET(ctl, CDC_CAUSE_MSGTYPE);
  if (ctl->chkFlg && (hit->msgFlags == NULL || (hit->msgFlags[ctl->variant] & MF_MF_NONE)))
    return MF_RET(ctl, CDC_CAUSE_MSGTYPE);
  ctl->msgIdx = hit->msgIdx;
  ctl->msgElmts = hit->elmtLst;
  ctl->msgRec = hit;
  return 0;
}

/* Types 3 and 4: the message-type lookup, else the range check (3) or the
 * allowed values (4), then the merge into the octet. */
static U16 mfEncBitField(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl, bool enumTkn) {
  const tknVal8 *slot;
  U16 r;
  if (!present(mBuf, t, ctl, true, &slot, &r)) return r;
  const U32 f = flagsOf(t);
  U32 v = slot->val;
  if (f & MF_TF_MSGTYPE) {
    if (U16 m = mfEncMsgTypeChk(ctl, (U8)v)) return m;
  } else if (ctl->chkFlg && (enumTkn ? mfChkVal(v, t, ctl->variant) != 0
                                     : v < (t->minVal & 0xFF) || v > (t->maxVal & 0xFF))) {
    return MF_RET(ctl, CDC_CAUSE_INVCONT);
  }
  return bitsMerge(mBuf, t, ctl, f, v, enumTkn);
}

U16 mfEncTknBits(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  return mfEncBitField(mBuf, t, ctl, false);
}

U16 mfEncTknEnum(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  return mfEncBitField(mBuf, t, ctl, true);
}

U16 mfEncTknInt(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  U32 f = flagsOf(t);
  const U8 *slot = ctl->evnt;
  U32 v;
  if (t->tknMax == 2) {
    v = ((const tknVal16 *)(const void *)slot)->val;
    ctl->evnt += sizeof(tknVal16);
  } else if (t->tknMax == 3 || t->tknMax == 4) {
    v = ((const tknVal32 *)(const void *)slot)->val;
    ctl->evnt += sizeof(tknVal32);
  } else {
    return MF_RET(ctl, CDC_RC_DBERR);
  }
  if (slot[0] == NOTPRSNT) return tknAbsent(ctl, f);
  if (ctl->chkFlg) {
    if (t->tknType == MF_TT_INT && (v < t->minVal || v > t->maxVal)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
    if (t->tknType == MF_TT_INTCHK && mfChkVal(v, t, ctl->variant)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  }
  U32 c = v;
  if (U16 r = callFn(ctl, t, &c)) return r;
  U8 s = t->tknShift;
  if (t->tknMax == 2 && s != 0) {
    U8 lo = (U8)v, hi = (U8)(v >> 8);
    U8 o1 = (U8)(mfModState.encOct | ((lo << s) & 0xF0));
    U8 o2 = (U8)(((hi << s) & 0xF0) | ((lo >> s) & 0x0F));
    if (U16 r = mfEncOct(ctl, mBuf, o1)) return r;
    if (U16 r = mfEncOct(ctl, mBuf, o2)) return r;
  } else {
    for (U32 k = 0; k < t->tknMax; k++)
      if (U16 r = mfEncOct(ctl, mBuf, (U8)(v >> (8 * k)))) return r;
  }
  ctl->bitPos += 8u * t->tknMax;
  mfModState.encOct = 0;
  return 0;
}

U16 mfEncTknU16(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  const tknVal16 *slot;
  U16 r;
  if (!present(mBuf, t, ctl, true, &slot, &r)) return r;
  const U32 f = flagsOf(t);
  ctl->tknScratch[MF_SCR_ONEOCT] = 0;
  U32 v = slot->val;
  if (f & MF_TF_CB7) {
    if (U16 a = callFn(ctl, t, &v)) return a;
  }
  U32 n = ctl->tknScratch[MF_SCR_ONEOCT] ? 1 : 2;
  if (outOfRange(ctl, t, n, n, v)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  ctl->bitPos += 8 * n;
  if (U16 w = putMsbFirst(mBuf, ctl, v, n)) return w;
  U32 c = v;
  return (f & MF_TF_CB7) ? 0 : callFn(ctl, t, &c);
}

U16 mfEncTknDelay(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  const tknVal16 *slot;
  U16 r;
  if (!present(mBuf, t, ctl, true, &slot, &r)) return r;
  U32 v = slot->val;
  if (outOfRange(ctl, t, 3, 3, v)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  ctl->bitPos += 24;
  /* 2, 7 and 7 bits, each octet cut to eight. */
  static const U8 kShift[3] = {14, 7, 0};
  for (U8 s : kShift)
    if (U16 w = mfEncOct(ctl, mBuf, (U8)(v >> s))) return w;
  U32 c = v;
  return callFn(ctl, t, &c);
}

U16 mfEncTknU32(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  const tknVal32 *slot;
  U16 r;
  if (!present(mBuf, t, ctl, true, &slot, &r)) return r;
  U32 v = slot->val;
  if (outOfRange(ctl, t, 4, 4, v)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  ctl->bitPos += 32;
  if (U16 w = putMsbFirst(mBuf, ctl, v, 4)) return w;
  U32 c = v;
  return callFn(ctl, t, &c);
}

/* Three octets as the decoder reads them: most significant first, or with
 * flag 0x400000 7-bit groups, least significant first, the last one
 * marked by bit 8. */
U16 mfEncTknU24(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  const tknVal32 *slot;
  U16 r;
  if (!present(mBuf, t, ctl, true, &slot, &r)) return r;
  const U32 f = flagsOf(t);
  U32 v = slot->val;
  if (t->tknFn != NULL) {
    U32 c = v;
    t->tknFn(ctl, &c); /* its answer is not used */
  }
  U32 n = 3;
  if (f & MF_TF_GRP7) {
    n = 1;
    while (n < 3 && (v >> (7 * n)) != 0) n++;
    if ((v >> (7 * n)) != 0) return MF_RET(ctl, CDC_CAUSE_INVCONT); /* more than three groups */
  }
  if (outOfRange(ctl, t, n, n, v)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  ctl->bitPos += 8 * n;
  if (!(f & MF_TF_GRP7)) return putMsbFirst(mBuf, ctl, v, n);
  for (U32 k = 0; k < n; k++) {
    U8 o = (U8)((v >> (7 * k)) & 0x7F);
    if (k + 1 == n) o |= 0x80;
    if (U16 w = mfEncOct(ctl, mBuf, o)) return w;
  }
  return 0;
}

U16 mfEncTknStr(MsgBuf *mBuf, const mfTknRec *t, mfMsgCtrl *ctl) {
  U32 f = flagsOf(t);
  U8 *slot = ctl->evnt; /* pres, len, 2 reserved, val[] */
  const U16 cap = mfStrCap(t->tknType);
  ctl->evnt += mfSlotSize(t->tknType, t->tknMax);
  if (slot[0] == NOTPRSNT) return tknAbsent(ctl, f);
  bool ext = (f & MF_TF_REST) && !mfQuirk(ctl, MF_VQ_EXTREST);
  if (U16 r = condOrExt(mBuf, t, ctl, f, ext)) return r;
  if (f & MF_TF_CB7) {
    if (U16 r = callFn(ctl, t, slot)) return r;
  }
  const U32 len = slot[1];
  /* The slot bounds what is read, with or without the checks. */
  if (len > cap) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  if (ctl->chkFlg && (len < t->tknMin || len > t->tknMax)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  const bool ia5 = t->tknType == MF_TT_IA5 || t->tknType == MF_TT_IA5_22;
  ctl->bitPos += 8 * len;
  for (U32 k = 0; k < len; k++) {
    U8 o = slot[4 + k];
    if (ctl->chkFlg && ia5 && (o & 0x80)) return MF_RET(ctl, CDC_CAUSE_INVCONT);
    extBit(ctl) = 0;
    if (len == 1 && (f & MF_TF_EXTSTR) && mfRingPeek(t->presIdx >> 4) == 0) extBit(ctl) = 0x80;
    if (U16 r = mfEncOct(ctl, mBuf, (U8)(o | extBit(ctl)))) return r;
  }
  return callFn(ctl, t, slot);
}

U16 mfEncodeTkns(MsgBuf *mBuf, mfTknLst tknLst, mfMsgCtrl *ctl) {
  extBit(ctl) = 1;
  ctl->tknScratch[MF_SCR_FMT] = 0;
  for (int i = 0; i < 16; i++) mfModState.presStk[i] = 0;
  mfModState.presTop = 16;
  mfModState.elmSkip = 0;
  ctl->errEnt[mfCurErr(ctl)].tknIdx = 0;
  for (mfTknLst l = tknLst; *l != NULL; l++) {
    const mfTknRec *t = *l;
    /* A database fault first: a type without slot has no pres to test. */
    if (t->flagWord == NULL || mfSlotSize(t->tknType, t->tknMax) == 0) return MF_RET(ctl, CDC_RC_DBERR);
    if (ctl->evnt[0] > PRSNT_DEF) return MF_RET(ctl, CDC_CAUSE_INVCONT);
    U16 r;
    switch (t->tknType) {
    case MF_TT_INT:
    case MF_TT_INTCHK: r = mfEncTknInt(mBuf, t, ctl); break;
    case MF_TT_BITS: r = mfEncTknBits(mBuf, t, ctl); break;
    case MF_TT_ENUM: r = mfEncTknEnum(mBuf, t, ctl); break;
    case MF_TT_U16: r = mfEncTknU16(mBuf, t, ctl); break;
    case MF_TT_DELAY: r = mfEncTknDelay(mBuf, t, ctl); break;
    case MF_TT_U32: r = mfEncTknU32(mBuf, t, ctl); break;
    case MF_TT_U24: r = mfEncTknU24(mBuf, t, ctl); break;
    case MF_TT_STR:
    case MF_TT_IA5:
    case MF_TT_STR255:
    case MF_TT_STR22:
    case MF_TT_IA5_22:
    case MF_TT_STR32: r = mfEncTknStr(mBuf, t, ctl); break;
    default: r = MF_RET(ctl, CDC_RC_DBERR); break;
    }
    if (r != 0) return r;
    ctl->errEnt[mfCurErr(ctl)].tknIdx++;
  }
  return 0;
}
