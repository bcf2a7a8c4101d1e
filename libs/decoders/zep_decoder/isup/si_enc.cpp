/* ISUP message encoding.
 *
 * The parts walk mirrors siMfDecodeParts: one step function per element
 * kind over a walk record, the fixed part in list order, the pointer block
 * written at the first mandatory variable parameter (its pointers and
 * length octets patched once each parameter's contents are known), then the
 * optional part, closed after the last element. The token encoders append
 * the octets that the token decoders read back.
 *
 * Every octet goes through putOct, which appends only when writing and
 * counts always, so a sizing pass (wrtFlg 0) and a writing pass produce the
 * same count; positions that are patched later are kept as full message
 * positions, whatever the length of the message ahead of them.
 *
 * Load: one encode per message built by a caller; nothing is allocated and
 * nothing formatted on success. */
#include "isup/si_enc.h"

#include "isup/si_dec.h"

namespace {

/* Element flag bits that only the encoder reads. */
constexpr U32 SI_EF_REWIND = 0x2; /* with SI_EF_STOP: evnt back to the list start */
constexpr U32 SI_EF_STOP = 0x20;  /* an optional parameter written ends the walk */

/* Callback answers that only the encoders take. */
constexpr U16 SI_CB_SETOCT = 40; /* type 4: the callback's value replaces the octet */
constexpr U16 SI_CB_U32_3 = 16;  /* type 8: three octets, not four */

/* Action code that lets a disallowed value pass while encoding, as
 * SI_ACT_DFLT and SI_ACT_KEEP do. */
constexpr U32 SI_ACT_PASS = 5;

/* Results of the walk's step functions besides a cause. */
constexpr int NEXT = -1;  /* go on with the element after the current one */
constexpr int MOVED = -2; /* the step has placed the cursors itself */
constexpr int STOP = -3;  /* the walk ends with 0, without the closing steps */

inline U32 areaSize(const siMfElmtRec *e) { return sizeof(elmtPres) + e->evntSize; }

inline void noteElmt(siMfMsgCtrl *ctl, const siMfElmtRec *e) {
  siMfErrEnt &ee = siMfCurErr(ctl);
  ee.elmtId = e->elmtCode;
  ee.elmtIdx = e->elmtIdx;
}

/* Position in mBuf of the next octet this encode produces. */
inline S32 nextPos(const siMfMsgCtrl *ctl) { return (S32)ctl->msgLen + ctl->octIdx; }

/* Produces one octet: appended when writing, counted in octIdx always. A
 * message never passes maxS16 octets, in either pass. */
U16 putOct(MsgBuf *mBuf, siMfMsgCtrl *ctl, U8 oct) {
  if (nextPos(ctl) >= maxS16 || (ctl->wrtFlg && SAddPstMsg(oct, mBuf) != SS_OK))
    return SI_MSGRET(ctl, CDC_RC_NOROOM);
  ctl->octIdx++;
  return 0;
}

/* One octet of a parameter's contents, also counted in remLen: contents
 * that pass what a length octet can say are refused, not wrapped. */
U16 putTknOct(MsgBuf *mBuf, siMfMsgCtrl *ctl, U8 oct) {
  if (ctl->remLen == 0xff)
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  U16 r = putOct(mBuf, ctl, oct);
  if (r != 0)
    return r;
  ctl->remLen++;
  return 0;
}

/* Replaces an octet produced earlier (only when writing). */
U16 patchOct(siMfMsgCtrl *ctl, S32 pos, U8 val) {
  if (!ctl->wrtFlg)
    return 0;
  if (pos < 0 || pos > maxS16 || SRepMsg(val, ctl->mBuf, (MsgLen)pos) != SS_OK)
    return SI_MSGRET(ctl, CDC_RC_NOROOM);
  return 0;
}

/* Takes the last n octets produced off again. */
U16 unputOcts(siMfMsgCtrl *ctl, U16 n) {
  if (ctl->wrtFlg && n > 0 && SRemPstMsgMult(NULL, (MsgLen)n, ctl->mBuf) != SS_OK)
    return SI_MSGRET(ctl, CDC_RC_NOROOM);
  ctl->octIdx = (U16)(ctl->octIdx - n);
  ctl->bitPos = (U16)(ctl->bitPos - 8 * n);
  return 0;
}

/* A present token in an extension octet: the octet written last loses its
 * bit 8, so that it announces this one. Only an octet of the current
 * parameter is changed; before the parameter's first octet there is none
 * to announce from. */
U16 announceExt(MsgBuf *mBuf, siMfMsgCtrl *ctl) {
  siMfModState.extBit = 0;
  if (!ctl->wrtFlg || ctl->remLen == 0)
    return 0;
  U16 r = siMfSetExtBit(mBuf, 0);
  return r != 0 ? SI_MSGRET(ctl, r) : 0;
}

/* Opening shared by the token encoders but the little-endian integer:
 * takes the slot at evnt and steps over it. True when the token is to be
 * encoded; otherwise *res holds the result (0: absent, nothing written). */
bool tknOpen(MsgBuf *mBuf, siMfMsgCtrl *ctl, U32 size, U8 ringDepth, bool extToo, U8 **slot,
             U16 *res) {
  *slot = ctl->evnt;
  ctl->evnt += size;
  *res = 0;
  const U32 f = ctl->tknFlags;
  if ((*slot)[0] == NOTPRSNT) {
    if (ctl->chkFlg && (f & SI_TF_MAND))
      *res = SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
    return false;
  }
  if ((f & SI_TF_RING) && ctl->wrtFlg)
    siMfEncRingChk(ringDepth, mBuf);
  if ((f & SI_TF_EXT) && (extToo || !(f & SI_TF_RING))) {
    *res = announceExt(mBuf, ctl);
    if (*res != 0)
      return false;
  }
  return true;
}

/* The field's value ORed into the pending octet; the mask keeps a value
 * wider than its field out of its neighbours. */
inline void mergeBits(const siMfTknRec *tkn, U8 v) {
  U32 m = tkn->tknMask != 0 ? (v & tkn->tknMask) : v;
  siMfModState.encOct = (U8)(siMfModState.encOct | (U8)(m << tkn->tknShift));
}

/* The pending octet of the bit fields goes out. */
U16 flushOct(MsgBuf *mBuf, siMfMsgCtrl *ctl) {
  const U8 o = siMfModState.encOct;
  siMfModState.encOct = 0;
  return putTknOct(mBuf, ctl, o);
}

/* After a bit field: the token that closes its octet writes it. */
U16 bitsClose(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl, U8 v) {
  const U32 f = ctl->tknFlags;
  if (f & SI_TF_PUSH)
    siMfRingPush(v != 0 ? 1 : 0);
  ctl->bitPos = (U16)(ctl->bitPos + tkn->tknMax);
  if (f & (SI_TF_ENDGRP | SI_TF_ENDOCT)) {
    if (tkn->tknShift + tkn->tknMax < 8)
      siMfModState.encOct |= 0x80;
  } else if (!((ctl->prof->profFlags & SI_PF_ANYPARTS) && (f & SI_TF_PARTS))) {
    return 0;
  }
  return flushOct(mBuf, ctl);
}

/* n octets of val, most significant first. */
U16 putBigEndian(MsgBuf *mBuf, siMfMsgCtrl *ctl, U32 val, U8 n) {
  for (U8 i = n; i > 0; i--) {
    U16 r = putTknOct(mBuf, ctl, (U8)(val >> (8 * (i - 1))));
    if (r != 0)
      return r;
  }
  return 0;
}

inline bool outOfRange(const siMfTknRec *tkn, U32 v) { return v < tkn->minVal || v > tkn->maxVal; }

/* The token's callback, if any: an answer other than 0 is recorded and
 * returned. */
inline U16 callBack(siMfMsgCtrl *ctl, const siMfTknRec *tkn, void *val) {
  if (tkn->tknFn == NULL)
    return 0;
  U16 k = tkn->tknFn(ctl, val);
  return k != 0 ? SI_MSGRET(ctl, k) : 0;
}

/* A 16-bit value as one octet per shift, first shift first (types 5 and 7). */
U16 encShifted(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl, const U8 *shifts, U8 n) {
  U8 *slot;
  U16 res;
  if (!tknOpen(mBuf, ctl, sizeof(tknVal16), tkn->presIdx, false, &slot, &res))
    return res;
  U16 v = ((const tknVal16 *)(const void *)slot)->val;
  if (ctl->chkFlg && (tkn->tknMin > n || tkn->tknMax < n || outOfRange(tkn, v)))
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  ctl->bitPos = (U16)(ctl->bitPos + 8 * n);
  for (U8 i = 0; i < n; i++) {
    U16 r = putTknOct(mBuf, ctl, (U8)(v >> shifts[i]));
    if (r != 0)
      return r;
  }
  return callBack(ctl, tkn, &v);
}

/* Opening of the two bit-field encoders: the slot and its value. The value
 * of a message-type token is looked up here (*looked set); any other is
 * left to the caller's check. */
bool bitsOpen(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl, U8 *v, bool *looked,
              U16 *res) {
  U8 *slot;
  if (!tknOpen(mBuf, ctl, sizeof(tknVal8), tkn->presIdx, false, &slot, res))
    return false;
  *v = ((const tknVal8 *)(const void *)slot)->val;
  *looked = (ctl->tknFlags & SI_TF_MSGTYPE) != 0;
  if (*looked)
    *res = siMfEncMsgTypeChk(ctl, *v);
  return *res == 0;
}

/* ---- the parts walk ---- */

struct EncWalk {
  siMfMsgCtrl *ctl;
  U8 *listStart;                   /* evnt at entry */
  const siMfElmtRec *const *cur;   /* element in hand */
  U8 *hdr;                         /* its area header */
  U32 ef;                          /* its flag word in the variant */
  bool hdrList;                    /* the header list: no optional part */
  bool optFlag;                    /* the message has an optional part */
  bool optWritten;                 /* an optional or a saved parameter was written */
  bool ptrBlock;                   /* the pointer block was written */
  bool optPtrDue;                  /* no optional-part pointer written yet for a kept parameter */
  S32 optPtrPos;                   /* position of the block's optional-part pointer */
  S32 shortFixEnd;                 /* end of the first fixed parameter shorter than maxLen */
};

inline bool usedIn(const siMfElmtRec *e, S16 v) { return !(e->elmtFlags[v] & SI_EF_UNUSED); }

/* An element whose area is absent. */
int stepAbsent(EncWalk &w, const siMfElmtRec *e) {
  siMfMsgCtrl *ctl = w.ctl;
  /* A pointer block cannot leave a pointer out. */
  if ((w.ef & SI_EF_MAND) || e->elmtKind == SI_EK_VAR)
    return SI_MSGRET(ctl, CDC_CAUSE_MANDMISS);
  w.hdr[0] = NOTPRSNT;
  if (e->elmtKind == SI_EK_OPT || e->elmtCode == SI_PC_EOP)
    w.optFlag = true;
  return NEXT;
}

/* The message record's callback before each present element. */
int stepMsgFn(EncWalk &w) {
  siMfMsgCtrl *ctl = w.ctl;
  if (ctl->msgRec == NULL || ctl->msgRec->msgFn == NULL)
    return 0;
  U16 r = ctl->msgRec->msgFn(ctl);
  if (r == 0)
    return 0;
  if ((w.ef & SI_EF_MAND) || !(ctl->prof->profFlags & SI_PF_TOLER))
    return SI_MSGRET(ctl, r);
  w.hdr[0] = NOTPRSNT;
  return NEXT;
}

/* A failed optional parameter that is not mandatory: its octets (and the
 * optional-part pointer appended for it) come off again, its area is
 * marked absent, and the error is forgotten. */
int dropOpt(EncWalk &w, U16 start) {
  siMfMsgCtrl *ctl = w.ctl;
  ctl->errCnt = 0;
  siMfModState.errLatch = 0;
  w.hdr[0] = NOTPRSNT;
  if (w.optPtrDue)
    w.optWritten = false;
  siMfModState.encOct = 0;
  U16 r = unputOcts(ctl, (U16)(ctl->octIdx - start));
  return r != 0 ? r : NEXT;
}

int stepOpt(EncWalk &w, const siMfElmtRec *e) {
  siMfMsgCtrl *ctl = w.ctl;
  MsgBuf *mBuf = ctl->mBuf;
  w.optWritten = true;
  w.optFlag = true;
  siMfModState.encOct = 0;
  const U16 start = ctl->octIdx;
  U16 r = 0;
  if (!w.ptrBlock && w.optPtrDue)
    r = putOct(mBuf, ctl, 1); /* the optional part begins right after it */
  if (r == 0)
    r = putOct(mBuf, ctl, (U8)e->elmtCode);
  const S32 lenPos = nextPos(ctl);
  if (r == 0)
    r = putOct(mBuf, ctl, 0);
  if (r != 0)
    return r;
  ctl->remLen = 0;
  ctl->evnt = w.hdr + sizeof(elmtPres);
  r = siMfEncodeTkns(mBuf, e->tknLst, ctl);
  if (r == CDC_RC_NOROOM || r == CDC_RC_DBERR)
    return r;
  if (r != 0) {
    /* A mandatory parameter cannot be left out of the message. */
    if (w.ef & SI_EF_MAND)
      return r;
    return dropOpt(w, start);
  }
  if (ctl->remLen < e->minLen || ctl->remLen > e->maxLen)
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  if (ctl->remLen != 0) {
    r = patchOct(ctl, lenPos, ctl->remLen);
    if (r != 0)
      return r;
  }
  w.optPtrDue = false;
  if (w.ef & SI_EF_STOP) {
    if (w.ef & SI_EF_REWIND)
      ctl->evnt = w.listStart;
    else
      ctl->curElmt = w.cur + 1;
    return STOP;
  }
  return NEXT;
}

int stepFix(EncWalk &w, const siMfElmtRec *e) {
  siMfMsgCtrl *ctl = w.ctl;
  /* The end of the optional part is written by the closing steps; present
   * or absent, the element says the message has one. */
  if (e->elmtCode == SI_PC_EOP) {
    w.optFlag = true;
    return NEXT;
  }
  ctl->remLen = 0;
  ctl->evnt = w.hdr + sizeof(elmtPres);
  U16 r = siMfEncodeTkns(ctl->mBuf, e->tknLst, ctl);
  if (r != 0)
    return r;
  if (ctl->remLen < e->minLen || ctl->remLen > e->maxLen)
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  if (ctl->remLen < e->maxLen && w.shortFixEnd < 0)
    w.shortFixEnd = nextPos(ctl);
  return NEXT;
}

/* The pointer block and the mandatory variable part: the run of kind-6
 * elements from the cursor. Each pointer counts from its own octet to its
 * parameter's length octet, the optional-part pointer to the first octet
 * after the variable part. */
int stepPtrBlock(EncWalk &w) {
  siMfMsgCtrl *ctl = w.ctl;
  MsgBuf *mBuf = ctl->mBuf;
  const S16 v = ctl->variant;
  w.ptrBlock = true;

  const siMfElmtRec *const *end = w.cur;
  U32 j = 0;
  for (; *end != NULL && (*end)->elmtKind == SI_EK_VAR; ++end) {
    if ((*end)->elmtFlags == NULL)
      return SI_MSGRET(ctl, CDC_RC_DBERR);
    if (usedIn(*end, v))
      j++;
  }
  bool opt = false;
  for (const siMfElmtRec *const *p = end; *p != NULL && !opt; ++p) {
    const U8 k = (*p)->elmtKind;
    if ((*p)->elmtFlags == NULL)
      return SI_MSGRET(ctl, CDC_RC_DBERR);
    opt = (k == SI_EK_OPT || k == SI_EK_FIX || k == SI_EK_FIX10) && usedIn(*p, v);
  }
  if (opt)
    w.optFlag = true;
  const U32 nPtr = j + (opt ? 1 : 0);
  const S32 p0 = nextPos(ctl);
  w.optPtrPos = p0 + (S32)j;
  for (U32 i = 0; i < nPtr; i++) {
    U16 r = putOct(mBuf, ctl, 0);
    if (r != 0)
      return r;
  }

  U32 val = nPtr;
  U32 k = 0;
  U8 *area = w.hdr;
  for (const siMfElmtRec *const *p = w.cur; p != end; ++p) {
    const siMfElmtRec *e = *p;
    if (!usedIn(e, v)) {
      area += areaSize(e);
      continue;
    }
    noteElmt(ctl, e);
    if (area[0] != PRSNT_NODEF && area[0] != PRSNT_DEF)
      return SI_MSGRET(ctl, CDC_CAUSE_MANDMISS);
    const S32 lenPos = nextPos(ctl);
    U16 r = putOct(mBuf, ctl, 0);
    if (r != 0)
      return r;
    ctl->remLen = 0;
    ctl->evnt = area + sizeof(elmtPres);
    r = siMfEncodeTkns(mBuf, e->tknLst, ctl);
    if (r != 0)
      return r;
    if (ctl->remLen < e->minLen || ctl->remLen > e->maxLen || val > 0xff)
      return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
    r = patchOct(ctl, lenPos, ctl->remLen);
    if (r == 0)
      r = patchOct(ctl, p0 + (S32)k, (U8)val);
    if (r != 0)
      return r;
    val += ctl->remLen;
    k++;
    area += areaSize(e);
  }
  if (opt) {
    if (val > 0xff)
      return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
    U16 r = patchOct(ctl, w.optPtrPos, (U8)val);
    if (r != 0)
      return r;
  }
  ctl->evnt = area;
  w.cur = end;
  return MOVED;
}

/* The saved unrecognised parameters, as they stood on the wire. A copy
 * that cannot be finished is taken off again; the encode goes on. */
U16 copySaved(EncWalk &w) {
  siMfMsgCtrl *ctl = w.ctl;
  MsgLen n = 0;
  if (ctl->unrecBuf == NULL || SFndLenMsg(ctl->unrecBuf, &n) != SS_OK || n <= 0)
    return 0;
  if (!w.ptrBlock && w.optPtrDue) {
    U16 r = putOct(ctl->mBuf, ctl, 1);
    if (r != 0)
      return r;
    w.optPtrDue = false;
  }
  const U16 start = ctl->octIdx;
  const U16 bits = ctl->bitPos;
  for (MsgLen i = 0; i < n; i++) {
    Data d;
    if (SExamMsg(&d, ctl->unrecBuf, i) != SS_OK || nextPos(ctl) >= maxS16 ||
        (ctl->wrtFlg && SAddPstMsg(d, ctl->mBuf) != SS_OK)) {
      U16 r = unputOcts(ctl, (U16)(ctl->octIdx - start));
      /* The copied octets never advanced the bit counter. */
      ctl->bitPos = bits;
      if (r != 0)
        return r;
      break;
    }
    ctl->octIdx++;
  }
  w.optWritten = true;
  return 0;
}

/* After the last element: saved parameters, then the end octet or the
 * optional-part pointer 0. */
U16 closeParts(EncWalk &w) {
  siMfMsgCtrl *ctl = w.ctl;
  if (w.hdrList)
    return 0;
  U16 r = copySaved(w);
  if (r != 0)
    return r;
  if (w.ptrBlock) {
    if (w.optWritten)
      return putOct(ctl->mBuf, ctl, 0);
    if (w.optFlag)
      return patchOct(ctl, w.optPtrPos, 0);
    return 0;
  }
  if (w.optFlag)
    return putOct(ctl->mBuf, ctl, 0);
  return 0;
}

/* One present or absent element: the result of the step that handled it. */
int stepElmt(EncWalk &w, const siMfElmtRec *e) {
  siMfMsgCtrl *ctl = w.ctl;
  w.hdr = ctl->evnt;
  ctl->evnt += sizeof(elmtPres);
  noteElmt(ctl, e);
  if (w.hdr[0] != PRSNT_NODEF && w.hdr[0] != PRSNT_DEF)
    return stepAbsent(w, e);
  int s = stepMsgFn(w);
  if (s != 0)
    return s;
  switch (e->elmtKind) {
  case SI_EK_OPT:
    return stepOpt(w, e);
  case SI_EK_FIX:
  case SI_EK_FIX7:
    return stepFix(w, e);
  case SI_EK_VAR:
    return stepPtrBlock(w);
  default:
    return SI_MSGRET(ctl, CDC_CAUSE_INVMSG);
  }
}

} // namespace

U16 siMfEncodeParts(siMfMsgCtrl *ctl) {
  EncWalk w{};
  w.ctl = ctl;
  w.cur = ctl->curElmt;
  w.listStart = ctl->evnt;
  w.optPtrDue = true;
  w.optPtrPos = -1;
  w.shortFixEnd = -1;
  if (w.cur == NULL)
    return 0;
  w.hdrList = *w.cur != NULL && (*w.cur)->elmtCode == SI_PC_HDR;
  const S16 v = ctl->variant;
  while (*w.cur != NULL) {
    const siMfElmtRec *e = *w.cur;
    if (e->elmtFlags == NULL)
      return SI_MSGRET(ctl, CDC_RC_DBERR);
    w.ef = e->elmtFlags[v];
    if (w.ef & SI_EF_UNUSED) {
      ctl->evnt += areaSize(e);
      ++w.cur;
      continue;
    }
    int s = stepElmt(w, e);
    if (s == STOP)
      return 0;
    if (s >= 0)
      return (U16)s;
    if (s == NEXT) {
      /* Whatever the tokens did, the next area is where the layout puts it. */
      ctl->evnt = w.hdr + areaSize(e);
      ++w.cur;
    }
  }
  U16 r = closeParts(w);
  /* A fixed parameter is read as maxLen octets unless it ends the message:
   * a shorter one with octets after it would not be read back as written. */
  if (r == 0 && w.shortFixEnd >= 0 && nextPos(ctl) > w.shortFixEnd)
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  return r;
}

U16 siMfEncodeHdr(siMfMsgCtrl *ctl) {
  siMfResetDec(ctl);
  siMfModState.encOct = 0;
  MsgLen len = 0;
  SFndLenMsg(ctl->mBuf, &len);
  ctl->msgLen = len;
  ctl->encFlg = 1;
  U16 r = 0;
  if (ctl->prof->profFlags & SI_PF_PARTS)
    r = siMfEncodeParts(ctl);
  ctl->curElmt = ctl->msgElmts;
  return r;
}

U16 siMfEncodeBody(siMfMsgCtrl *ctl) {
  ctl->msgElmts = ctl->curElmt;
  ctl->storeFlg = 0;
  ctl->encFlg = 1;
  if (!(ctl->prof->profFlags & SI_PF_PARTS))
    return 0;
  return siMfEncodeParts(ctl);
}

/* ---- the token loop ---- */

namespace {

typedef U16 (*siMfEncFn)(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);

/* The encoder of each token type; none for the types the loop refuses. */
struct EncTbl {
  siMfEncFn fn[CDC_TT_STR32 + 1];
};
constexpr EncTbl makeEncTbl() {
  EncTbl t{};
  t.fn[SI_TT_INTLE] = siMfEncIntLE;
  t.fn[SI_TT_INTLE_CHK] = siMfEncIntLE;
  t.fn[SI_TT_BITS] = siMfEncBits;
  t.fn[SI_TT_LIST] = siMfEncList;
  t.fn[SI_TT_U16] = siMfEncU16;
  t.fn[SI_TT_U16X3] = siMfEncU16x3;
  t.fn[SI_TT_U32] = siMfEncU32;
  t.fn[SI_TT_U32LEN] = siMfEncU32Len;
  t.fn[SI_TT_STR] = siMfEncStr;
  t.fn[SI_TT_STRIA5] = siMfEncStr;
  t.fn[SI_TT_STR255] = siMfEncStr;
  t.fn[SI_TT_STR22] = siMfEncStr;
  t.fn[SI_TT_STR22IA5] = siMfEncStr;
  t.fn[SI_TT_STR32] = siMfEncStr;
  return t;
}
constexpr EncTbl kEncTbl = makeEncTbl();

/* Tokens that an encoder's answer passes over: after a bit field SI_SKIP_1X
 * and SI_SKIP_2 one (the callback that answers SI_SKIP_2 while encoding
 * steps one slot), SI_SKIP_2X two; after a value list SI_CB_NEXTOCT one
 * (its octet is already written). */
inline U8 skipAfter(U8 type, U16 r) {
  if (type == SI_TT_BITS)
    return (r == SI_SKIP_1X || r == SI_SKIP_2) ? 1 : r == SI_SKIP_2X ? 2 : 0;
  if (type == SI_TT_LIST)
    return r == SI_CB_NEXTOCT ? 1 : 0;
  return 0;
}

} // namespace

U16 siMfEncodeTkns(MsgBuf *mBuf, const siMfTknRec *const *tknLst, siMfMsgCtrl *ctl) {
  siMfModState.extBit = 1;
  siMfModState.presTop = 16;
  siMfErrEnt &ee = siMfCurErr(ctl);
  ee.tknIdx = 0;
  if (tknLst == NULL)
    return 0;
  for (const siMfTknRec *const *t = tknLst; *t != NULL;) {
    const siMfTknRec *tkn = *t++;
    U8 *const slot = ctl->evnt;
    if (slot[0] > PRSNT_DEF)
      return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
    if (tkn->flagWord == NULL)
      return SI_MSGRET(ctl, CDC_RC_DBERR);
    ctl->tknFlags = *tkn->flagWord;
    const siMfEncFn enc = tkn->tknType <= CDC_TT_STR32 ? kEncTbl.fn[tkn->tknType] : NULL;
    if (enc == NULL)
      return SI_MSGRET(ctl, CDC_RC_DBERR);
    const U16 r = enc(mBuf, tkn, ctl);
    const U8 skip = skipAfter(tkn->tknType, r);
    if (skip != 0) {
      /* The callback has stepped evnt over the skipped tokens' slots; a
       * present one would be lost from the message, so it is refused. */
      U8 *s = slot + siMfSlotSize(tkn);
      U8 done = 0;
      for (; done < skip && *t != NULL; done++, ++t) {
        if (s[0] != NOTPRSNT)
          return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
        s += siMfSlotSize(*t);
      }
      ee.tknIdx = (U8)(ee.tknIdx + 1 + done);
      continue;
    }
    if (r != 0)
      return r;
    ee.tknIdx++;
  }
  return 0;
}

/* ---- token encoders ---- */

U16 siMfEncBits(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  U8 v;
  bool looked;
  U16 res;
  if (!bitsOpen(mBuf, tkn, ctl, &v, &looked, &res))
    return res;
  const U32 f = ctl->tknFlags;
  if (!looked && ctl->chkFlg && outOfRange(tkn, v))
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  mergeBits(tkn, v);
  U16 skip = 0;
  if (tkn->tknFn != NULL) {
    U8 copy = v;
    U16 a = tkn->tknFn(ctl, &copy);
    switch (a) {
    case 0:
      break;
    case SI_SKIP_1X:
    case SI_SKIP_2:
      skip = a;
      break;
    case SI_SKIP_2X:
      siMfModState.encOct |= copy;
      skip = a;
      break;
    default:
      return SI_MSGRET(ctl, a);
    }
  }
  U16 r = bitsClose(mBuf, tkn, ctl, v);
  if (r != 0)
    return r;
  if (skip == SI_SKIP_2X) {
    /* The octet of the two skipped tokens, unless this one closed it. */
    if (!(f & SI_TF_ENDGRP) || (f & SI_TF_ENDOCT)) {
      r = flushOct(mBuf, ctl);
      if (r != 0)
        return r;
    }
  }
  return skip;
}

U16 siMfEncList(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  U8 v;
  bool looked;
  U16 res;
  if (!bitsOpen(mBuf, tkn, ctl, &v, &looked, &res))
    return res;
  const S16 variant = ctl->variant;
  if (!looked && ctl->chkFlg && siMfChkVal(v, tkn, variant) != 0) {
    const U32 *tbl = (ctl->actSel & 1) ? tkn->actTblA : tkn->actTblB;
    const U32 act = tbl != NULL ? tbl[variant] : 0;
    if (act != SI_ACT_DFLT && act != SI_ACT_KEEP && act != SI_ACT_PASS)
      return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  }
  mergeBits(tkn, v);
  U16 a = 0;
  if (tkn->tknFn != NULL) {
    U8 copy = v;
    a = tkn->tknFn(ctl, &copy);
    switch (a) {
    case 0:
    case SI_CB_NEXTOCT:
      break;
    case SI_CB_SETOCT:
      siMfModState.encOct = copy;
      break;
    default:
      return SI_MSGRET(ctl, a);
    }
  }
  U16 r = bitsClose(mBuf, tkn, ctl, v);
  if (r != 0)
    return r;
  if (a == SI_CB_NEXTOCT) {
    ctl->evnt += sizeof(tknVal8);
    r = flushOct(mBuf, ctl);
    return r != 0 ? r : SI_CB_NEXTOCT;
  }
  return 0;
}

U16 siMfEncIntLE(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  const U8 n = tkn->tknMax;
  if (n < 2 || n > 4)
    return SI_MSGRET(ctl, CDC_RC_DBERR);
  U8 *slot = ctl->evnt;
  ctl->evnt += n == 2 ? sizeof(tknVal16) : sizeof(tknVal32);
  if (slot[0] == NOTPRSNT) {
    if (ctl->chkFlg && (ctl->tknFlags & SI_TF_MAND))
      return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
    return 0;
  }
  U16 v16 = ((const tknVal16 *)(const void *)slot)->val;
  U32 val = n == 2 ? v16 : ((const tknVal32 *)(const void *)slot)->val;
  if (ctl->chkFlg) {
    if (tkn->tknType == SI_TT_INTLE && outOfRange(tkn, val))
      return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
    if (tkn->tknType == SI_TT_INTLE_CHK && siMfChkVal(val, tkn, ctl->variant) != 0)
      return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  }
  /* The callback works on a copy and gives the octets' order (the MLPP
   * domain is stored most significant first): the caller's structure is
   * not changed. */
  U16 r = callBack(ctl, tkn, n == 2 ? (void *)&v16 : (void *)&val);
  if (r != 0)
    return r;
  if (n == 2)
    val = v16;
  const U8 lo = (U8)val, hi = (U8)(val >> 8), s = tkn->tknShift;
  if (n == 2 && s != 0) {
    r = putTknOct(mBuf, ctl, (U8)(siMfModState.encOct | ((lo << s) & 0xF0)));
    if (r == 0)
      r = putTknOct(mBuf, ctl, (U8)(((hi << s) & 0xF0) | ((lo >> s) & 0x0F)));
  } else {
    for (U8 i = 0; i < n && r == 0; i++)
      r = putTknOct(mBuf, ctl, (U8)(val >> (8 * i)));
  }
  if (r != 0)
    return r;
  ctl->bitPos = (U16)(ctl->bitPos + 8 * n);
  siMfModState.encOct = 0;
  return 0;
}

U16 siMfEncU16(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  static constexpr U8 kShift[2] = {8, 0};
  return encShifted(mBuf, tkn, ctl, kShift, 2);
}

/* Three octets: the value shifted right by 14, 7 and 0, cut to eight bits. */
U16 siMfEncU16x3(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  static constexpr U8 kShift[3] = {14, 7, 0};
  return encShifted(mBuf, tkn, ctl, kShift, 3);
}

U16 siMfEncU32(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  U8 *slot;
  U16 res;
  if (!tknOpen(mBuf, ctl, sizeof(tknVal32), tkn->presIdx, false, &slot, &res))
    return res;
  const U32 v = ((const tknVal32 *)(const void *)slot)->val;
  U8 n = 4;
  if (tkn->tknFn != NULL) {
    U32 copy = v;
    U16 k = tkn->tknFn(ctl, &copy);
    if (k == SI_CB_U32_3)
      n = 3;
    else if (k != 0)
      return SI_MSGRET(ctl, k);
  }
  if (ctl->chkFlg && (n < tkn->tknMin || n > tkn->tknMax || outOfRange(tkn, v)))
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  ctl->bitPos = (U16)(ctl->bitPos + 8 * n);
  return putBigEndian(mBuf, ctl, v, n);
}

U16 siMfEncU32Len(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  U8 *slot;
  U16 res;
  if (!tknOpen(mBuf, ctl, sizeof(tknVal32), tkn->presIdx, false, &slot, &res))
    return res;
  const U32 v = ((const tknVal32 *)(const void *)slot)->val;
  const U16 n = tkn->tknFn != NULL ? tkn->tknFn(ctl, NULL) : 0;
  /* The value has four octets to give, whatever the callback says. */
  if ((ctl->chkFlg && (n < tkn->tknMin || n > tkn->tknMax || outOfRange(tkn, v))) || n > 4)
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  ctl->bitPos = (U16)(ctl->bitPos + 8 * n);
  return putBigEndian(mBuf, ctl, v, (U8)n);
}

U16 siMfEncStr(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl) {
  const U32 cap = cdcStrCap(tkn->tknType);
  const U32 size = siMfSlotSize(tkn);
  U8 *slot;
  U16 res;
  if (!tknOpen(mBuf, ctl, size, tkn->presIdx & 0x0f, true, &slot, &res))
    return res;
  /* Every string slot starts pres, len, two reserved, then the octets. */
  const U8 len = slot[1];
  const U8 *val = slot + offsetof(tknStr, val);
  /* A length past the slot's capacity would read the next slot. */
  if ((ctl->chkFlg && (len < tkn->tknMin || len > tkn->tknMax)) || len > cap)
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  const U32 f = ctl->tknFlags;
  const bool ia5 = tkn->tknType == SI_TT_STRIA5 || tkn->tknType == SI_TT_STR22IA5;
  ctl->bitPos = (U16)(ctl->bitPos + 8 * len);
  for (U32 i = 0; i < len; i++) {
    const U8 oct = val[i];
    if (ctl->chkFlg && ia5 && (oct & 0x80))
      return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
    U8 ext = 0;
    if (f & SI_TF_STROPT)
      ext = (len == 1 && siMfRingPeek((U8)(tkn->presIdx >> 4)) == 0) ? 0x80 : 0;
    else if ((f & SI_TF_ENDGRP) && i + 1 == len)
      ext = 0x80;
    siMfModState.extBit = ext;
    U16 r = putTknOct(mBuf, ctl, (U8)(oct | ext));
    if (r != 0)
      return r;
  }
  return callBack(ctl, tkn, slot);
}

/* ---- small services ---- */

U16 siMfEncMsgTypeChk(siMfMsgCtrl *ctl, U8 type) {
  const siMfMsgRec *tbl = ctl->prof->msgTbl;
  const S16 v = ctl->variant;
  ctl->msgType = type;
  for (U32 i = 0; tbl[i].elmtLst != NULL; i++) {
    const siMfMsgRec *rec = &tbl[i];
    if (rec->msgType != type || rec->pdTbl == NULL || rec->pdTbl[v] != ctl->pdVal)
      continue;
    if (rec->msgIdx != i)
      return SI_MSGRET(ctl, CDC_CAUSE_MSGTYPE);
    if (ctl->chkFlg && (rec->msgFlags == NULL || (rec->msgFlags[v] & SI_MF_ABSENT)))
      return SI_MSGRET(ctl, CDC_CAUSE_MSGTYPE);
    ctl->msgIdx = rec->msgIdx;
    ctl->msgElmts = rec->elmtLst;
    ctl->msgRec = rec;
    return 0;
  }
  return SI_MSGRET(ctl, CDC_CAUSE_MSGTYPE);
}

U16 siMfSetExtBit(MsgBuf *mBuf, U8 ext) {
  MsgLen len = 0;
  Data d;
  /* Changed in place: a failure leaves the message as it was. */
  if (SFndLenMsg(mBuf, &len) != SS_OK || len <= 0 || SExamMsg(&d, mBuf, (MsgLen)(len - 1)) != SS_OK)
    return CDC_RC_NOROOM;
  d = ext ? (Data)(d | 0x80) : (Data)(d & 0x7f);
  return SRepMsg(d, mBuf, (MsgLen)(len - 1)) == SS_OK ? CDC_OK : CDC_RC_NOROOM;
}

U16 siMfEncRingChk(U8 depth, MsgBuf *mBuf) {
  (void)depth;
  (void)mBuf;
  return 0;
}

U8 siMfSetLenCnt(U8 n) {
  siMfModState.lenCnt = n;
  return n;
}

U16 siMfGetLenCnt(void) { return siMfModState.lenCnt; }
