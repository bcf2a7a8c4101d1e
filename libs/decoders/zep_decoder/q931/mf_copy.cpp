/* Q.931 message copy: the walk over the destination list, and for each of
 * its elements the search for the source element of the same index.
 *
 * The source cursor walks the source list as a ring from where the last
 * counterpart was found, so lists in the same order cost one step per
 * element; an element absent from the source list costs one full turn. */
#include "q931/mf_copy.h"

namespace {

inline U32 flagsOf(const mfMsgCtrl *ctl, const mfElmtRec *e) { return e->elmtFlags[ctl->variant]; }

inline bool usedIn(const mfMsgCtrl *ctl, const mfElmtRec *e) {
  return e->elmtFlags != NULL && !(flagsOf(ctl, e) & MF_EF_NOTUSED);
}

/* Same slots, one by one: what one element's area holds reads alike. */
bool sameLayout(const mfElmtRec *a, const mfElmtRec *b) {
  if (a->tknLst == b->tknLst) return true;
  if ((a->elmtKind == MF_EK_SO2) != (b->elmtKind == MF_EK_SO2)) return false;
  mfTknLst x = a->tknLst, y = b->tknLst;
  for (; *x != NULL && *y != NULL; x++, y++) {
    if ((*x)->tknType != (*y)->tknType ||
        mfSlotSize((*x)->tknType, (*x)->tknMax) != mfSlotSize((*y)->tknType, (*y)->tknMax))
      return false;
  }
  return *x == NULL && *y == NULL;
}

struct CWalk {
  mfMsgCtrl *ctl;
  mfElmtLst srcLst; /* start of the source list */
  U8 *srcStart;     /* start of the source structure */
  mfElmtLst p;      /* source list cursor */
  U8 *s;            /* source structure cursor, at p's area */
};

/* The counterpart of e from the source cursor on, or NULL when the walk
 * comes round to where it began (also when the counterpart stands just
 * before that element). The cursors stay in step: on a find p is just past
 * the counterpart, not yet taken round, and s past its area. */
U8 *findSrc(CWalk &w, const mfElmtRec *e) {
  const mfElmtLst from = w.p;
  do {
    const mfElmtRec *r = *w.p;
    const bool hit = usedIn(w.ctl, r) && r->elmtIdx == e->elmtIdx && sameLayout(r, e);
    U8 *area = w.s;
    w.s += mfElmtSize(r);
    w.p++;
    if (hit) return w.p != from ? area : NULL;
    if (*w.p == NULL) {
      w.p = w.srcLst;
      w.s = w.srcStart;
    }
  } while (w.p != from);
  return NULL;
}

} // namespace

S16 mfCopyElmts(mfMsgCtrl *ctl) {
  U8 *d = ctl->dstEvnt;
  const U8 mode = ctl->initMode;
  if (ctl->dstElmts == NULL || d == NULL) return (S16)MF_RET(ctl, CDC_RC_DBERR);
  if (mode == MF_INIT_CLEAR) {
    for (mfElmtLst l = ctl->dstElmts; *l != NULL; l++) {
      d[0] = NOTPRSNT;
      d += mfElmtSize(*l);
    }
    return 0;
  }
  CWalk w{ctl, ctl->curElmt, ctl->evnt, ctl->curElmt, ctl->evnt};
  if (mode == MF_INIT_COPY && (w.s == NULL || w.p == NULL || *w.p == NULL))
    return (S16)MF_RET(ctl, CDC_RC_DBERR);
  if (mode != MF_INIT_COPY && w.s != NULL) return (S16)MF_RET(ctl, CDC_RC_DBERR);

  for (mfElmtLst l = ctl->dstElmts; *l != NULL; l++) {
    const mfElmtRec *e = *l;
    if (e->elmtFlags == NULL) return (S16)MF_RET(ctl, CDC_RC_DBERR);
    U8 *hdr = d;
    d += sizeof(elmtPres);
    const U32 f = flagsOf(ctl, e);
    const U32 slots = mfElmtSize(e) - (U32)sizeof(elmtPres);
    if (f & MF_EF_NOTUSED) {
      hdr[0] = NOTPRSNT;
      d += slots;
      continue;
    }
    if (mode != MF_INIT_COPY) {
      if (f & MF_EF_MAND) {
        hdr[0] = PRSNT_DEF;
        mfFillTkns(NULL, &d, e->tknLst, MF_INIT_DFLT, ctl->variant);
      } else {
        hdr[0] = NOTPRSNT;
        d += slots;
      }
      continue;
    }
    const U8 *area = findSrc(w, e);
    if (area == NULL) {
      hdr[0] = NOTPRSNT;
      d += slots;
      continue;
    }
    hdr[0] = area[0];
    U8 *s = (U8 *)area + sizeof(elmtPres);
    if (hdr[0] != NOTPRSNT && e->elmtKind != MF_EK_SO2)
      mfFillTkns(&s, &d, e->tknLst, MF_INIT_COPY, ctl->variant);
    else
      d += slots;
    if (*w.p == NULL) {
      w.p = w.srcLst;
      w.s = w.srcStart;
    }
  }
  return 0;
}

/* Both entry points once the destination table is chosen. */
static S16 mfCopyTo(mfMsgCtrl *ctl, const mfMsgRec *dst) {
  if (dst == NULL) return (S16)MF_RET(ctl, CDC_RC_DBERR);
  ctl->msgRec = NULL;
  ctl->curElmt = NULL;
  if (ctl->evnt != NULL) {
    const mfMsgRec *src = mfJointRec(ctl->prof, ctl->srcMsgIdx);
    if (src == NULL) return (S16)MF_RET(ctl, CDC_RC_DBERR);
    ctl->msgRec = src;
    ctl->curElmt = src->elmtLst;
  }
  ctl->dstElmts = dst->elmtLst;
  ctl->storeFlg = 0;
  return mfCopyElmts(ctl);
}

S16 mfCopyToEvnt(mfMsgCtrl *ctl) {
  if (ctl->prof == NULL) return (S16)MF_RET(ctl, CDC_RC_DBERR);
  bool evntIdx = ctl->dstMsgIdx >= ctl->prof->msgCnt;
  return mfCopyTo(ctl, evntIdx ? mfJointRec(ctl->prof, ctl->dstMsgIdx) : NULL);
}

S16 mfCopyToMsg(mfMsgCtrl *ctl) {
  if (ctl->prof == NULL) return (S16)MF_RET(ctl, CDC_RC_DBERR);
  bool msgIdx = ctl->dstMsgIdx < ctl->prof->msgCnt;
  return mfCopyTo(ctl, msgIdx ? mfJointRec(ctl->prof, ctl->dstMsgIdx) : NULL);
}
