/* Q.931 parts decoding: walks an element list whose kinds say which part
 * of the message each element belongs to (fixed, pointer, optional) and
 * fills the event structure the list lays out.
 *
 * The walk takes the list in order. Fixed elements read on from the current
 * octet; the first variable element reads its pointer, jumps to the target
 * and comes back to the next pointer; after the last one the optional-part
 * pointer leads to the optional part. There each name is matched with the
 * element in hand, or searched for in the whole list (out of order: the
 * walk then returns to the element it held), or saved in unrecBuf and
 * skipped.
 *
 * Bounded work: every step consumes octets or moves the cursor on, except
 * the one that continues at an end element found by name, and a fixed
 * bound on the steps stops a database that would loop there. The octet
 * index never passes the message, and the event cursor is always set from
 * an area header, so it moves by exact area sizes. */
#include "q931/mf_parts.h"

#include "q931/mf_dec.h"

namespace {

/* Result of a step that lets the walk go on with the element at curElmt. */
constexpr int GO_ON = -1;

struct PWalk {
  mfMsgCtrl *ctl;
  mfElmtLst lst;      /* start of the list */
  U8 *startEvnt;      /* start of its structure */
  S32 mlen;           /* message length at entry */
  U8 optSeen;         /* the optional-part pointer has been passed */
  U32 varSum;         /* octets of the variable part, length fields included */
  U8 *hdr;            /* area header of the element in hand */
  mfElmtLst holdElmt; /* where an out-of-order decode returns; NULL when none */
  U8 *holdHdr;
  U8 resume;          /* the element in hand is the held one, already counted */
};

inline U32 flagsOf(const mfMsgCtrl *ctl, const mfElmtRec *e) { return e->elmtFlags[ctl->variant]; }

inline void nameEnt(mfMsgCtrl *ctl, const mfElmtRec *e) {
  mfErrEnt *ent = &ctl->errEnt[mfCurErr(ctl)];
  ent->elmtIdx = e->elmtIdx;
  ent->elmtId = e->elmtId;
}

inline bool atEnd(const PWalk &w) { return (S32)w.ctl->octIdx >= w.mlen; }

/* Moves octIdx to pos, never past the message; bitPos moves with it. */
inline void moveTo(PWalk &w, U32 pos) {
  mfMsgCtrl *ctl = w.ctl;
  if (pos > (U32)w.mlen) pos = (U32)w.mlen;
  ctl->bitPos += 8 * (pos - ctl->octIdx);
  ctl->octIdx = (U16)pos;
}
inline void skipOcts(PWalk &w, U32 n) { moveTo(w, (U32)w.ctl->octIdx + n); }

inline bool readOct(const PWalk &w, U32 idx, U8 *oct) {
  return (S32)idx < w.mlen && mfGetOct(w.ctl, w.ctl->mBuf, idx, oct);
}

/* A pointer of one octet, or of two (first octet low). */
inline bool readPtr(const PWalk &w, U32 idx, bool wide, U32 *ptr) {
  U8 lo, hi = 0;
  if (!readOct(w, idx, &lo) || (wide && !readOct(w, idx + 1, &hi))) return false;
  *ptr = (U32)lo | ((U32)hi << 8);
  return true;
}

/* Where a pointer read at p leads: a one-octet 0 is 256, a two-octet
 * pointer counts from its second octet. */
inline U32 ptrTarget(U32 p, U32 ptr, bool wide) { return wide ? p + 1 + ptr : p + (ptr ? ptr : 256); }

inline U16 admit(mfMsgCtrl *ctl) {
  const mfMsgRec *mr = ctl->msgRec;
  return mr != NULL && mr->msgFn != NULL ? mr->msgFn(ctl) : 0;
}

/* Moves the cursor past e, evnt to the next area header; false at the end
 * of the list. */
inline bool nextEntry(PWalk &w, const mfElmtRec *e) {
  mfMsgCtrl *ctl = w.ctl;
  ctl->curElmt++;
  ctl->evnt = w.hdr + mfElmtSize(e);
  return *ctl->curElmt != NULL;
}

U16 finalCheck(PWalk &w) {
  mfMsgCtrl *ctl = w.ctl;
  if (ctl->chkFlg && ctl->mandCnt < ctl->mandExp) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  return 0;
}

/* Takes back the last n octets appended to the saved parameters. */
void unsave(MsgBuf *ub, U32 n) {
  if (n > 0) SRemPstMsgMult(NULL, (MsgLen)n, ub);
}

/* Fixed part (kinds 4 and 7): the tokens read on from octIdx. */
int fixedPart(PWalk &w, const mfElmtRec *e, U32 f) {
  mfMsgCtrl *ctl = w.ctl;
  ctl->evnt = w.hdr + sizeof(elmtPres);
  nameEnt(ctl, e);
  ctl->remLen = e->maxLen;
  if (mfDecodeTkns(ctl->mBuf, e->tknLst, ctl) != 0) {
    if (f & MF_EF_MAND) return MF_RET(ctl, CDC_CAUSE_INVCONT);
    return nextEntry(w, e) ? GO_ON : finalCheck(w);
  }
  /* Octets left over under EXTRA belong to the next element. */
  if (!(f & MF_EF_EXTRA) && ctl->remLen != 0) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  if (U16 a = admit(ctl)) return MF_RET(ctl, a);
  w.hdr[0] = PRSNT_NODEF;
  if (f & MF_EF_MAND) ctl->mandCnt++;
  if (nextEntry(w, e) && !atEnd(w)) return GO_ON;
  return finalCheck(w);
}

/* An optional name that no element of the list still absent carries:
 * saved with its length and contents in unrecBuf when a buffer can be had,
 * and skipped either way. A parameter is saved whole or not at all. */
int unrecognised(PWalk &w, U8 name) {
  mfMsgCtrl *ctl = w.ctl;
  if (ctl->unrecBuf == NULL) {
    MsgBuf *b = NULL;
    if (SGetMsg(ctl->unrecRegion, ctl->unrecPool, &b) == SS_OK) ctl->unrecBuf = b;
  }
  MsgBuf *ub = ctl->unrecBuf;
  U32 saved = 0;
  if (ub != NULL) {
    if (SAddPstMsg(name, ub) == SS_OK) {
      saved = 1;
    } else {
      /* Parameters saved before stay; an empty buffer is given back. */
      MsgLen n = 0;
      if (SFndLenMsg(ub, &n) == SS_OK && n == 0) {
        SPutMsg(ub);
        ctl->unrecBuf = NULL;
      }
    }
  }
  ctl->errEnt[mfCurErr(ctl)].elmtId = name;
  skipOcts(w, 1);
  U8 len;
  if (!readOct(w, ctl->octIdx, &len)) {
    if (saved) unsave(ub, saved);
    return MF_RET(ctl, SS_NODATA);
  }
  if (saved) {
    bool whole = SAddPstMsg(len, ub) == SS_OK;
    saved += whole;
    for (U32 k = 0; whole && k < len; k++) {
      U8 o;
      whole = readOct(w, (U32)ctl->octIdx + 1 + k, &o) && SAddPstMsg(o, ub) == SS_OK;
      saved += whole;
    }
    if (!whole) unsave(ub, saved);
  }
  skipOcts(w, (U32)len + 1);
  return GO_ON;
}

/* The first element named id that is used in the variant and still
 * absent, searched over the whole list: its list position and area header. */
bool findByName(const PWalk &w, U8 id, mfElmtLst *at, U8 **hdr) {
  const mfMsgCtrl *ctl = w.ctl;
  U8 *h = w.startEvnt;
  for (mfElmtLst l = w.lst; *l != NULL; h += mfElmtSize(*l), l++) {
    const mfElmtRec *r = *l;
    if (r->elmtFlags == NULL) continue;
    if (r->elmtId == id && h[0] == NOTPRSNT && !(flagsOf(ctl, r) & MF_EF_NOTUSED)) {
      *at = l;
      *hdr = h;
      return true;
    }
  }
  return false;
}

/* Decodes the optional parameter whose name is at octIdx into e's area. A
 * parameter whose tokens fail or leave octets stays absent; after an
 * out-of-order one the walk returns to the element it held. */
int optDecode(PWalk &w, const mfElmtRec *e, bool outOfOrder) {
  mfMsgCtrl *ctl = w.ctl;
  skipOcts(w, 1);
  U8 len;
  if (!readOct(w, ctl->octIdx, &len)) return SS_NODATA;
  ctl->remLen = len;
  skipOcts(w, 1);
  ctl->evnt = w.hdr + sizeof(elmtPres);
  ctl->elmtRec = e;
  nameEnt(ctl, e);
  bool ok = mfDecodeTkns(ctl->mBuf, e->tknLst, ctl) == 0;
  if (!ok) MF_RET(ctl, CDC_CAUSE_UNKELMT);
  if (ok && ctl->remLen == 0 && admit(ctl) == 0) {
    w.hdr[0] = PRSNT_NODEF;
    /* A mandatory parameter counts, as the final check expects. */
    if (flagsOf(ctl, e) & MF_EF_MAND) ctl->mandCnt++;
  } else {
    skipOcts(w, ctl->remLen);
  }
  if (outOfOrder) {
    if (atEnd(w)) return finalCheck(w);
    ctl->curElmt = w.holdElmt;
    ctl->evnt = w.holdHdr;
    w.holdElmt = NULL;
    w.resume = 1;
    return GO_ON;
  }
  if (!nextEntry(w, e) || atEnd(w)) return finalCheck(w);
  return GO_ON;
}

/* Optional part (kind 3), and the end element (fixed, identifier 0) once
 * the optional part has begun: the end element takes only the octet 0, any
 * other name before it is a parameter like those before. */
int optPart(PWalk &w, const mfElmtRec *e, U32 f, bool isEnd) {
  mfMsgCtrl *ctl = w.ctl;
  if (!w.optSeen) {
    /* No variable part: the optional-part pointer is stepped over. */
    skipOcts(w, 1);
    w.optSeen = 1;
  }
  if (w.hdr[0] == PRSNT_NODEF || w.hdr[0] == PRSNT_DEF) {
    /* Decoded earlier, out of order. */
    if (!nextEntry(w, e) || atEnd(w)) return finalCheck(w);
    return GO_ON;
  }
  for (;;) {
    U8 name;
    if (!readOct(w, ctl->octIdx, &name)) return finalCheck(w);
    if (isEnd && name == 0) return fixedPart(w, e, f);
    if (!isEnd && name == (U8)e->elmtId) return optDecode(w, e, false);
    mfElmtLst at;
    U8 *hdr;
    if (!findByName(w, name, &at, &hdr)) {
      int r = unrecognised(w, name);
      if (r != GO_ON) return r;
      continue;
    }
    if (name == 0) {
      /* The end of the optional part: its element takes over. */
      ctl->curElmt = at;
      ctl->evnt = hdr;
      return GO_ON;
    }
    w.holdElmt = ctl->curElmt;
    w.holdHdr = w.hdr;
    ctl->curElmt = at;
    w.hdr = hdr;
    return optDecode(w, *at, true);
  }
}

/* Mandatory variable part (kind 6, one-octet pointers; kind 10, two). */
int varPart(PWalk &w, const mfElmtRec *e, U32 f) {
  mfMsgCtrl *ctl = w.ctl;
  const bool wide = e->elmtKind == MF_EK_PTR2;
  w.optSeen = 1;
  nameEnt(ctl, e);
  const U32 p = ctl->octIdx;
  U32 ptr;
  if (!readPtr(w, p, wide, &ptr)) return SS_NODATA;
  /* Kept at full width: a pointer block may lie past the first 256 octets. */
  const U32 nextPtr = p + (wide ? 2 : 1);
  const U32 target = ptrTarget(p, ptr, wide);
  if ((U32)w.mlen < target) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  moveTo(w, target);
  ctl->remLen = 0;
  U8 lo, hi = 0;
  U32 lw = wide && e->maxLen > 255 ? 2 : 1;
  if (!readOct(w, target, &lo) || (lw == 2 && !readOct(w, target + 1, &hi))) return SS_NODATA;
  U32 len = (U32)lo | ((U32)hi << 8);
  ctl->remLen = (U16)len;
  skipOcts(w, lw);
  w.varSum += len + lw;
  if (ctl->chkFlg && (f & MF_EF_MAND) && (len < e->minLen || len > e->maxLen))
    return MF_RET(ctl, CDC_CAUSE_INVCONT);
  ctl->evnt = w.hdr + sizeof(elmtPres);
  if (U16 r = mfDecodeTkns(ctl->mBuf, e->tknLst, ctl)) return r;
  if (ctl->remLen != 0) return MF_RET(ctl, CDC_CAUSE_INVCONT);
  if (U16 a = admit(ctl)) return MF_RET(ctl, a);
  w.hdr[0] = PRSNT_NODEF;
  ctl->mandCnt++;
  moveTo(w, nextPtr);
  if (!nextEntry(w, e)) return 0;

  /* The next element in use decides whether the pointer block ends here. */
  const mfElmtRec *nx = NULL;
  for (mfElmtLst l = ctl->curElmt; *l != NULL && nx == NULL; l++)
    if ((*l)->elmtFlags == NULL || !(flagsOf(ctl, *l) & MF_EF_NOTUSED)) nx = *l;
  if (nx == NULL) return GO_ON;
  if (nx->elmtKind != e->elmtKind) {
    const U32 q = ctl->octIdx;
    U32 op;
    if (!readPtr(w, q, wide, &op)) op = 0;
    skipOcts(w, wide ? 2 : 1);
    if (op == 0) return (S32)(ctl->octIdx + w.varSum) == w.mlen ? 0 : MF_RET(ctl, CDC_CAUSE_MANDMISS);
    moveTo(w, ptrTarget(q, op, wide));
  }
  if (atEnd(w)) return MF_RET(ctl, CDC_CAUSE_MANDMISS);
  return GO_ON;
}

} // namespace

S16 mfMarkAbsent(mfMsgCtrl *ctl) {
  U8 *p = ctl->evnt;
  if (ctl->msgElmts == NULL || p == NULL) return 0;
  for (mfElmtLst l = ctl->msgElmts; *l != NULL; l++) {
    p[0] = NOTPRSNT;
    p += mfElmtSize(*l);
  }
  return 0;
}

U16 mfDecodeParts(mfMsgCtrl *ctl) {
  if (ctl->curElmt == NULL) return MF_DEC_CONSUMED;
  if (*ctl->curElmt == NULL) return MF_DEC_OK;
  MsgLen len = 0;
  if (ctl->mBuf == NULL || SFndLenMsg(ctl->mBuf, &len) != SS_OK) len = 0;

  PWalk w{};
  w.ctl = ctl;
  w.lst = ctl->curElmt;
  w.startEvnt = ctl->evnt;
  w.mlen = len;
  U32 lstLen = 0;
  while (w.lst[lstLen] != NULL) lstLen++;
  /* Far above any real walk: only a looping database reaches it. */
  const U32 budget = 4 * (lstLen + 2) * ((U32)len + 2);

  for (U32 iter = 0;; iter++) {
    if (iter > budget) return MF_RET(ctl, CDC_CAUSE_UNKELMT);
    const mfElmtRec *e = *ctl->curElmt;
    if (e->elmtFlags == NULL) return MF_RET(ctl, CDC_RC_DBERR);
    ctl->elmtRec = e;
    w.hdr = ctl->evnt;
    const U32 f = flagsOf(ctl, e);
    if (f & MF_EF_NOTUSED) {
      if (!nextEntry(w, e)) return MF_DEC_OK;
      continue;
    }
    if ((f & MF_EF_MAND) && !w.resume) ctl->mandExp++;
    w.resume = 0;
    int r;
    switch (e->elmtKind) {
    case MF_EK_FIX:
    case MF_EK_FIX7:
      r = e->elmtId == 0 && w.optSeen ? optPart(w, e, f, true) : fixedPart(w, e, f);
      break;
    case MF_EK_VAR: r = optPart(w, e, f, false); break;
    case MF_EK_FIX6:
    case MF_EK_PTR2: r = varPart(w, e, f); break;
    default: return MF_RET(ctl, CDC_CAUSE_INVMSG);
    }
    if (r != GO_ON) return (U16)r;
  }
}
