/* ISUP parameter walk.
 *
 * A message is walked once, in the order of its record's element list: the
 * fixed part (no name, no length), one pointer octet per mandatory variable
 * parameter and the pointer to the optional part, the variable parameters
 * where their pointers lead, then the optional parameters by name and length
 * in any order up to the end octet. Each element's area in the event
 * structure stays where the layout puts it, whatever the wire order: after a
 * parameter the walk always goes on with an element and the area that
 * belongs to it.
 *
 * Unrecognised optional parameters are skipped and appended, as they stood
 * on the wire, to the control's unrecBuf, which the header decode empties:
 * a peer's unknown parameters cost region memory for one decode only. */
#include "isup/si_dec.h"
#include "isup/si_fast.h"
#include "isup/si_idx.h"

#include "cm/cm_lib.h"

namespace {

/* Element area header's presence octet. */
inline U8 &areaPres(U8 *area) { return area[0]; }

inline void noteElmt(siMfMsgCtrl *ctl, const siMfElmtRec *e) {
  siMfErrEnt &ee = siMfCurErr(ctl);
  ee.elmtIdx = e->elmtIdx;
  ee.elmtId = e->elmtCode;
}

inline U32 areaSize(const siMfElmtRec *e) { return 4 + e->evntSize; }

/* Takes back the last cnt octets of unrecBuf. */
void unrecTakeBack(siMfMsgCtrl *ctl, S32 cnt) {
  Data d;
  while (cnt-- > 0 && SRemPstMsg(&d, ctl->unrecBuf) == SS_OK) {
  }
}

/* Appends an unrecognised parameter's length octet n and its contents (at
 * pos, in the message of len octets) to unrecBuf, whose last octet is
 * already the name. On any failure everything of this parameter, the name
 * included, is taken back, so the buffer only ever holds whole
 * parameters. */
void unrecAppendRest(siMfMsgCtrl *ctl, U8 n, S32 pos, S32 len) {
  if (SAddPstMsg(n, ctl->unrecBuf) != SS_OK) {
    unrecTakeBack(ctl, 1);
    return;
  }
  if (n == 0)
    return;
  if (pos + n > len) {
    unrecTakeBack(ctl, 2);
    return;
  }
  const U8 *run = siMfRunAt(ctl->mBuf, pos, n);
  if (run != NULL) {
    if (SAddPstMsgMult(run, n, ctl->unrecBuf) != SS_OK)
      unrecTakeBack(ctl, 2);
    return;
  }
  for (S32 i = 0; i < n; i++) {
    U8 oct;
    if (siMfOctAt(ctl->mBuf, pos + i, &oct) != SS_OK || SAddPstMsg(oct, ctl->unrecBuf) != SS_OK) {
      unrecTakeBack(ctl, 2 + i);
      return;
    }
  }
}

/* unrecBuf, made on first use; NULL when the region refuses one. */
MsgBuf *unrecGet(siMfMsgCtrl *ctl) {
  if (ctl->unrecBuf == NULL) {
    MsgBuf *nb = NULL;
    if (SGetMsg(ctl->unrecRegion, ctl->unrecPool, &nb) == SS_OK)
      ctl->unrecBuf = nb;
  }
  return ctl->unrecBuf;
}

/* Result of unrecTake when it stops without stepping over the parameter
 * (only asked for with needBuf). */
constexpr S16 UNREC_STOP = CDC_RC_DBERR;

/* Steps over the unrecognised parameter whose name octet (not 0) is at
 * octIdx of a message of len octets, and collects it, name, length octet
 * and contents, at the end of unrecBuf. With needBuf the buffer must take
 * it, else UNREC_STOP (buffer kept); without, a buffer that is not there
 * or refuses the name is done without (a refusing one is freed). 0 when
 * stepped over; CDC_CAUSE_SHORT when the name is the last octet, or the
 * status of a length octet that cannot be read: nothing stepped, nothing
 * of this parameter left in the buffer. */
S16 unrecTake(siMfMsgCtrl *ctl, U8 name, S32 len, bool needBuf) {
  const S32 idx = ctl->octIdx;
  if (unrecGet(ctl) == NULL) {
    if (needBuf)
      return UNREC_STOP;
  } else if (SAddPstMsg(name, ctl->unrecBuf) != SS_OK) {
    if (needBuf)
      return UNREC_STOP;
    SPutMsg(ctl->unrecBuf);
    ctl->unrecBuf = NULL;
  }
  const bool collect = ctl->unrecBuf != NULL;
  U8 n;
  S16 st = idx + 1 >= len ? (S16)CDC_CAUSE_SHORT : siMfOctAt(ctl->mBuf, idx + 1, &n);
  if (st != SS_OK) {
    if (collect)
      unrecTakeBack(ctl, 1);
    return st;
  }
  if (collect)
    unrecAppendRest(ctl, n, idx + 2, len);
  ctl->octIdx = (U16)(idx + 2 + n);
  return 0;
}

/* Where the walk ends early: every expected mandatory parameter seen? */
inline S16 completion(siMfMsgCtrl *ctl) {
  if (ctl->chkFlg && ctl->mandCnt < ctl->mandExp)
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  return 0;
}

/* Skips trailing unrecognised parameters up to the end of the message. */
inline void skipTrailing(siMfMsgCtrl *ctl, S32 len) {
  while ((S32)ctl->octIdx < len && siMfSkipUnrec(ctl, (S16)len) != 0) {
  }
}

/* The message record's callback after a parameter, if it has one. */
inline S16 runMsgFn(siMfMsgCtrl *ctl) {
  if (ctl->msgRec != NULL && ctl->msgRec->msgFn != NULL) {
    U16 r = ctl->msgRec->msgFn(ctl);
    if (r != 0)
      return SI_MSGRET(ctl, r);
  }
  return 0;
}

/* ---- the walk ---- */

/* State of one walk over an element list. The cursor element and its area
 * move together, so an area always belongs to the element at the cursor. */
struct SiWalk {
  siMfMsgCtrl *ctl;
  const siMfElmtRec *const *first; /* the list */
  const siLstIdx *ix;              /* its position index, NULL when it has none */
  U8 *start;                       /* the structure it lays out */
  const siMfElmtRec *const *cur;   /* element at the cursor */
  U8 *area;                        /* its area */
  S32 len;                         /* octets of the message */
  S16 variant;
  bool ptrPassed; /* octIdx is past the optional-part pointer */
  S32 varSum;     /* 1 + length, summed over the variable part */
  S32 varEnd;     /* end of the last variable parameter; -1 before one */
};

/* A step's answer that the walk goes on; every other answer ends it. It
 * lies outside the results' range. */
constexpr int GO_ON = 0x10000;

/* Moves the cursor and its area one element on. */
inline void next(SiWalk &w) {
  w.area += areaSize(*w.cur);
  ++w.cur;
}

/* The cursor element is done: the next one, unless the list or the
 * message has ended. */
inline int moveOn(SiWalk &w) {
  next(w);
  if (*w.cur == NULL || (S32)w.ctl->octIdx == w.len)
    return completion(w.ctl);
  return GO_ON;
}

/* Steps past the optional-part pointer the first time the walk needs to. */
inline void passPtr(SiWalk &w) {
  if (!w.ptrPassed) {
    w.ptrPassed = true;
    w.ctl->octIdx += 1; /* the optional-part pointer, not read */
  }
}

/* An element not used in the variant: its area stays absent. */
int stepUnused(SiWalk &w) {
  next(w);
  if (*w.cur != NULL)
    return GO_ON;
  if ((S32)w.ctl->octIdx + 1 < w.len)
    skipTrailing(w.ctl, w.len);
  return 0;
}

/* The first element of the list with an unused area for parameter name,
 * and that area; false when there is none. The position index gives the
 * candidates in list order. */
bool findOpt(const SiWalk &w, U8 name, const siMfElmtRec *const **at, U8 **area) {
  if (w.ix != NULL) {
    for (U16 i = w.ix->head[name]; i != SI_IDX_NONE; i = w.ix->next[i]) {
      const siMfElmtRec *e = w.first[i];
      U8 *a = w.start + w.ix->area[i];
      if (areaPres(a) == 0 && e->elmtFlags != NULL && !(e->elmtFlags[w.variant] & SI_EF_UNUSED)) {
        *at = w.first + i;
        *area = a;
        return true;
      }
    }
    return false;
  }
  U8 *a = w.start;
  for (const siMfElmtRec *const *c = w.first; *c != NULL; a += areaSize(*c), ++c) {
    const siMfElmtRec *e = *c;
    if (e->elmtCode == name && areaPres(a) == 0 && e->elmtFlags != NULL &&
        !(e->elmtFlags[w.variant] & SI_EF_UNUSED)) {
      *at = c;
      *area = a;
      return true;
    }
  }
  return false;
}

/* An optional parameter e, name and length at octIdx, into area. Ends the
 * walk only by a cause or a failed length read. */
int decodeOpt(SiWalk &w, const siMfElmtRec *e, U8 *area) {
  siMfMsgCtrl *ctl = w.ctl;
  U8 n;
  S16 st = siMfOctAt(ctl->mBuf, (S32)ctl->octIdx + 1, &n);
  if (st != SS_OK)
    return st;
  ctl->octIdx += 2;
  ctl->remLen = n;
  if ((S32)ctl->octIdx + n > w.len)
    return SI_MSGRET(ctl, CDC_CAUSE_SHORT);
  noteElmt(ctl, e);
  if (ctl->chkFlg && (n < e->minLen || n > e->maxLen)) {
    /* Tolerated: recorded, the parameter skipped. */
    SI_MSGRET(ctl, CDC_RC_DBERR);
    ctl->octIdx += n;
    ctl->remLen = 0;
    return GO_ON;
  }
  ctl->evnt = area + 4;
  S16 r = siMfDecodeTkns(ctl->mBuf, e, ctl);
  if (r != 0 && r != CDC_RC_DBERR)
    return SI_MSGRET(ctl, r);
  if (r == CDC_RC_DBERR)
    SI_MSGRET(ctl, CDC_RC_DBERR);
  if (ctl->remLen == 0) {
    S16 mr = runMsgFn(ctl);
    if (mr != 0)
      return mr;
    areaPres(area) = 1;
  } else {
    ctl->octIdx += ctl->remLen;
    ctl->remLen = 0;
    if (r == 0)
      areaPres(area) = 1;
  }
  return GO_ON;
}

/* Optional part (kind 3): the parameter at octIdx goes to the element
 * with its name, which need not be the one at the cursor. */
int stepOpt(SiWalk &w, const siMfElmtRec *e) {
  siMfMsgCtrl *ctl = w.ctl;
  passPtr(w);
  if (areaPres(w.area) == 1 || areaPres(w.area) == 2)
    return moveOn(w);
  U8 name;
  if (siMfOctAt(ctl->mBuf, ctl->octIdx, &name) != SS_OK)
    return completion(ctl);
  if (name == e->elmtCode) {
    int r = decodeOpt(w, e, w.area);
    return r != GO_ON ? r : moveOn(w);
  }
  const siMfElmtRec *const *at;
  U8 *area;
  if (!findOpt(w, name, &at, &area)) {
    /* Unrecognised: skipped and collected; the cursor stays. */
    siMfCurErr(ctl).elmtId = name;
    S16 r = unrecTake(ctl, name, w.len, false);
    return r != 0 ? SI_MSGRET(ctl, r) : GO_ON;
  }
  if (name == SI_PC_EOP) {
    if (w.len != (S32)ctl->octIdx + 1)
      return SI_MSGRET(ctl, CDC_CAUSE_EOPLAST);
    /* The end element, decoded next as a fixed one. */
    w.cur = at;
    w.area = area;
    return GO_ON;
  }
  /* Out of list order: decoded in its own area, then the cursor goes on
   * where it stood. */
  int r = decodeOpt(w, *at, area);
  if (r != GO_ON)
    return r;
  if ((S32)ctl->octIdx == w.len)
    return completion(ctl);
  return GO_ON;
}

/* Fixed part (kinds 4, 7, 10): maxLen octets at octIdx, no name, no
 * length. An end-of-optional-parameters element with octets after it
 * leaves them to the trailing skip. */
int stepFixed(SiWalk &w, const siMfElmtRec *e, U32 ef) {
  siMfMsgCtrl *ctl = w.ctl;
  const bool k7 = e->elmtKind == SI_EK_FIX7;
  if (!k7 && e->elmtCode == SI_PC_EOP && (S32)ctl->octIdx + 1 < w.len) {
    passPtr(w);
    while ((S32)ctl->octIdx < w.len) {
      if (siMfSkipUnrec(ctl, (S16)w.len) == 0)
        return 0;
    }
    return completion(ctl);
  }
  noteElmt(ctl, e);
  const S32 start = ctl->octIdx;
  ctl->remLen = e->maxLen;
  /* A fixed parameter with a length range (the embedded message of a
   * pass-along message) that ends the message within that range is as
   * long as the octets left; with maxLen its string could never fit. */
  if (e->minLen < e->maxLen && w.len - start >= e->minLen && w.len - start < e->maxLen)
    ctl->remLen = (U8)(w.len - start);
  ctl->evnt = w.area + 4;
  S16 r = siMfDecodeTkns(ctl->mBuf, e, ctl);
  if (r == 0) {
    if (ctl->remLen != 0 && !(ef & SI_EF_SPARE))
      return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
    S16 mr = runMsgFn(ctl);
    if (mr != 0)
      return mr;
    areaPres(w.area) = 1;
    if (ef & SI_EF_MAND)
      ctl->mandCnt += 1;
    return moveOn(w);
  }
  if (ef & SI_EF_MAND)
    return SI_MSGRET(ctl, k7 ? CDC_CAUSE_INVCONT : r);
  /* Tolerated: go on behind the parameter, not where its tokens stopped,
   * so the following octets are read where they stand. */
  const S32 end = start + e->maxLen;
  ctl->octIdx = (U16)(end <= w.len ? end : (start > w.len ? start : w.len));
  ctl->remLen = 0;
  next(w);
  if (*w.cur != NULL)
    return GO_ON;
  if (k7)
    return completion(ctl);
  if (ctl->chkFlg && ctl->mandCnt < ctl->mandExp)
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  passPtr(w);
  skipTrailing(ctl, w.len);
  return 0;
}

/* After the last mandatory variable parameter: the optional-part pointer
 * at octIdx leads to the optional part. */
int followOptPtr(SiWalk &w) {
  siMfMsgCtrl *ctl = w.ctl;
  if (w.varEnd == w.len)
    return 0;
  U8 q;
  S16 st = siMfOctAt(ctl->mBuf, ctl->octIdx, &q);
  if (st != SS_OK)
    return st;
  ctl->octIdx += 1;
  if (q == 0) {
    if ((S32)ctl->octIdx + w.varSum == w.len)
      return 0;
    return SI_MSGRET(ctl, CDC_CAUSE_MANDMISS);
  }
  if ((S32)ctl->octIdx - 1 + q > w.len)
    return SI_MSGRET(ctl, CDC_CAUSE_SHORT);
  if (q != w.varSum + 1)
    return SI_MSGRET(ctl, CDC_CAUSE_OPTPTR);
  ctl->octIdx = (U16)(ctl->octIdx - 1 + q);
  return GO_ON;
}

/* Mandatory variable part (kind 6): the pointer at octIdx leads to the
 * length octet and contents; octIdx comes back to the next pointer. */
int stepVar(SiWalk &w, const siMfElmtRec *e, U32 ef) {
  siMfMsgCtrl *ctl = w.ctl;
  w.ptrPassed = true;
  noteElmt(ctl, e);
  U8 p;
  S16 st = siMfOctAt(ctl->mBuf, ctl->octIdx, &p);
  if (st != SS_OK)
    return st;
  if (p == 0)
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  const S32 back = (S32)ctl->octIdx + 1; /* the next pointer */
  if (back - 1 + p > w.len)
    return SI_MSGRET(ctl, CDC_CAUSE_SHORT);
  ctl->octIdx = (U16)(back - 1 + p);
  U8 n;
  st = siMfOctAt(ctl->mBuf, ctl->octIdx, &n);
  if (st != SS_OK)
    return st;
  if ((S32)ctl->octIdx + n + 1 > w.len)
    return SI_MSGRET(ctl, CDC_CAUSE_SHORT);
  w.varEnd = (S32)ctl->octIdx + n + 1;
  w.varSum += 1 + n;
  ctl->octIdx += 1;
  ctl->remLen = n;
  if (ctl->chkFlg && (n < e->minLen || n > e->maxLen) && (ef & SI_EF_MAND))
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  ctl->evnt = w.area + 4;
  S16 r = siMfDecodeTkns(ctl->mBuf, e, ctl);
  if (r != 0)
    return r;
  if (ctl->remLen != 0)
    return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
  S16 mr = runMsgFn(ctl);
  if (mr != 0)
    return mr;
  areaPres(w.area) = 1;
  ctl->mandCnt += 1;
  ctl->octIdx = (U16)back;

  next(w);
  if (*w.cur == NULL)
    return 0;
  if ((*w.cur)->elmtKind != SI_EK_VAR) {
    int r2 = followOptPtr(w);
    if (r2 != GO_ON)
      return r2;
  }
  if ((S32)ctl->octIdx == w.len)
    return SI_MSGRET(ctl, CDC_CAUSE_MANDMISS);
  return GO_ON;
}

} // namespace

U8 siMfSkipUnrec(siMfMsgCtrl *ctl, S16 len) {
  U8 name;
  if (ctl->octIdx >= len || siMfOctAt(ctl->mBuf, ctl->octIdx, &name) != SS_OK || name == 0)
    return 0;
  return unrecTake(ctl, name, len, true) == 0 ? 1 : 0;
}

S16 siMfDecodeParts(siMfMsgCtrl *ctl) {
  const siMfElmtRec *const *first = ctl->curElmt;
  if (first == NULL || *first == NULL)
    return 0;

  MsgLen msgLen = 0;
  SFndLenMsg(ctl->mBuf, &msgLen);
  SiWalk w{};
  w.ctl = ctl;
  w.first = first;
  w.ix = siIdxOf(first);
  w.start = ctl->evnt;
  w.cur = first;
  w.area = ctl->evnt;
  w.len = msgLen;
  w.variant = ctl->variant;
  w.varEnd = -1;

  if ((*first)->elmtCode == SI_PC_HDR) {
    ctl->mandExp = 1;
  } else {
    if (siMfChkMinLen(msgLen, ctl->msgIdx, w.variant))
      return SI_MSGRET(ctl, CDC_CAUSE_SHORT);
    ctl->mandExp = siMfMandSum[ctl->msgIdx][w.variant].mandNum;
  }

  for (;;) {
    const siMfElmtRec *e = *w.cur;
    if (e->elmtFlags == NULL)
      return SI_MSGRET(ctl, CDC_RC_DBERR);
    const U32 ef = e->elmtFlags[w.variant];
    int r;
    if (ef & SI_EF_UNUSED) {
      r = stepUnused(w);
    } else {
      switch (e->elmtKind) {
      case SI_EK_OPT: r = stepOpt(w, e); break;
      case SI_EK_FIX:
      case SI_EK_FIX10:
      case SI_EK_FIX7: r = stepFixed(w, e, ef); break;
      case SI_EK_VAR: r = stepVar(w, e, ef); break;
      default: return SI_MSGRET(ctl, CDC_CAUSE_INVMSG);
      }
    }
    if (r != GO_ON)
      return (S16)r;
  }
}

/* The header decode; with fast, the fast decode is tried before the walk. */
static inline __attribute__((always_inline)) S16 decodeHdr(siMfMsgCtrl *ctl, bool fast) {
  siMfHdrOpen(ctl);
  S16 r = 0;
  if (ctl->prof->profFlags & SI_PF_ANYPARTS)
    r = fast && siFastHdr(ctl) ? 0 : siMfDecodeParts(ctl);
  ctl->curElmt = ctl->msgElmts;
  return r;
}

S16 siMfDecodeHdr(siMfMsgCtrl *ctl) { return decodeHdr(ctl, true); }

S16 siMfWalkHdr(siMfMsgCtrl *ctl) { return decodeHdr(ctl, false); }

/* The walk over the cleared body structure. */
static S16 walkCleared(siMfMsgCtrl *ctl) {
  cmFillMem(ctl->evnt, 0, SI_MSGEVNT_SIZE);
  return siMfDecodeParts(ctl);
}

S16 siMfDecodeBody(siMfMsgCtrl *ctl) {
  if (!siBodyOpen(ctl))
    return 0;
  cmFillMem(ctl->evnt, 0, SI_MSGEVNT_SIZE);
  if (siFastBody(ctl))
    return 0;
  /* The walk starts from a cleared structure, as the fast decode did. */
  return walkCleared(ctl);
}

S16 siMfWalkBody(siMfMsgCtrl *ctl) {
  if (!siBodyOpen(ctl))
    return 0;
  return walkCleared(ctl);
}
