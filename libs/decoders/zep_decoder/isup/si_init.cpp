/* ISUP event-structure initialisers and the mandatory summary.
 *
 * The initialisers clear a structure, fill it with the defaults of its
 * mandatory elements, or copy one structure into another element by
 * element, matching elements by their element index. Structures are named
 * by a joint message index: below msgCnt the message table, from msgCnt on
 * the event table. Indexes are checked against both tables, and a record
 * without an element list is a database fault (4).
 *
 * The summary gives the parameter decoder, per message and variant,
 * whether the message exists, the least length of its mandatory part and
 * the number of mandatory parameters. siMfSetProf builds it once. */
#include "isup/si.h"

siMfMandSumEnt siMfMandSum[SI_MSG_CNT][SI_NUM_VARIANTS];

namespace {

/* Record named by a joint index, or NULL when the index names none. */
const siMfMsgRec *jointRec(const siMfProfile *prof, U32 idx) {
  if (idx < prof->msgCnt) return prof->msgTbl != NULL ? &prof->msgTbl[idx] : NULL;
  idx -= prof->msgCnt;
  if (idx < prof->evntCnt) return prof->evntTbl != NULL ? &prof->evntTbl[idx] : NULL;
  return NULL;
}

S16 copyTo(siMfMsgCtrl *ctl, const siMfMsgRec *dst) {
  if (dst == NULL || dst->elmtLst == NULL) return (S16)SI_MSGRET(ctl, CDC_RC_DBERR);
  if (ctl->evnt != NULL) {
    const siMfMsgRec *src = jointRec(ctl->prof, ctl->srcMsgIdx);
    if (src == NULL || src->elmtLst == NULL) return (S16)SI_MSGRET(ctl, CDC_RC_DBERR);
    ctl->msgRec = src;
    ctl->curElmt = src->elmtLst;
  } else {
    ctl->msgRec = NULL;
    ctl->curElmt = NULL;
  }
  ctl->dstElmts = dst->elmtLst;
  ctl->storeFlg = 0;
  return siMfCopyElmts(ctl);
}

/* Slot class: equal classes have the same slot layout. */
int slotClass(const siMfTknRec *t) {
  switch (t->tknType) {
    case SI_TT_BITS: case SI_TT_LIST: return 1;
    case SI_TT_U16: case SI_TT_U16X3: return 2;
    case SI_TT_U32: case SI_TT_U32LEN: return 3;
    case SI_TT_INTLE: case SI_TT_INTLE_CHK:
      return t->tknMax == 2 ? 2 : (t->tknMax == 3 || t->tknMax == 4) ? 3 : 0;
    case SI_TT_STR: case SI_TT_STRIA5: return 4;
    case SI_TT_STR22: case SI_TT_STR22IA5: return 5;
    case SI_TT_STR32: return 6;
    case SI_TT_STR255: return 7;
    default: return 0;
  }
}

/* Copies the token slots of source element se at s into destination
 * element de at d. Same token list: slot by slot. Different lists (records
 * of one parameter with other tokens): a slot is copied only when the
 * source slot in the same position has the same layout, else cleared. */
void copyTkns(const siMfElmtRec *se, const U8 *s, const siMfElmtRec *de, U8 *d, S16 v) {
  U8 *src = (U8 *)s;
  if (se->tknLst == de->tknLst) {
    siMfFillTkns(&src, &d, de->tknLst, SI_INIT_COPY, v, NULL);
    return;
  }
  const siMfTknRec *const *st = se->tknLst;
  for (const siMfTknRec *const *dt = de->tknLst; dt != NULL && *dt != NULL; dt++) {
    const siMfTknRec *one[2] = {*dt, NULL};
    bool match = st != NULL && *st != NULL && slotClass(*st) == slotClass(*dt) &&
                 slotClass(*dt) != 0;
    if (match) {
      siMfFillTkns(&src, &d, one, SI_INIT_COPY, v, NULL);
    } else {
      siMfFillTkns(NULL, &d, one, SI_INIT_CLEAR, v, NULL);
      if (st != NULL && *st != NULL) src += siMfSlotSize(*st);
    }
    if (st != NULL && *st != NULL) st++;
  }
}

}  // namespace

S16 siMfCopyToEvnt(siMfMsgCtrl *ctl) {
  if (ctl->prof == NULL) return (S16)SI_MSGRET(ctl, CDC_RC_DBERR);
  const siMfProfile *p = ctl->prof;
  const siMfMsgRec *dst = NULL;
  if (ctl->dstMsgIdx >= p->msgCnt && ctl->dstMsgIdx - p->msgCnt < p->evntCnt &&
      p->evntTbl != NULL)
    dst = &p->evntTbl[ctl->dstMsgIdx - p->msgCnt];
  return copyTo(ctl, dst);
}

S16 siMfCopyToMsg(siMfMsgCtrl *ctl) {
  if (ctl->prof == NULL) return (S16)SI_MSGRET(ctl, CDC_RC_DBERR);
  const siMfProfile *p = ctl->prof;
  const siMfMsgRec *dst = NULL;
  if (ctl->dstMsgIdx < p->msgCnt && p->msgTbl != NULL) dst = &p->msgTbl[ctl->dstMsgIdx];
  return copyTo(ctl, dst);
}

S16 siMfCopyElmts(siMfMsgCtrl *ctl) {
  U8 *d = ctl->dstEvnt;
  const siMfElmtRec *const *l = ctl->dstElmts;
  U8 mode = ctl->initMode;
  S16 v = ctl->variant;
  if (d == NULL || l == NULL) return (S16)SI_MSGRET(ctl, CDC_RC_DBERR);

  if (mode > SI_INIT_DFLT) return (S16)SI_MSGRET(ctl, CDC_RC_DBERR);
  if (mode == SI_INIT_CLEAR) {
    for (; *l != NULL; l++) {
      d[0] = NOTPRSNT;
      d += sizeof(elmtPres);
      siMfFillTkns(NULL, &d, (*l)->tknLst, SI_INIT_CLEAR, v, &ctl->ctlFlags);
    }
    return 0;
  }
  if (mode == SI_INIT_COPY && (ctl->evnt == NULL || ctl->curElmt == NULL || *ctl->curElmt == NULL))
    return (S16)SI_MSGRET(ctl, CDC_RC_DBERR);
  if (mode != SI_INIT_COPY && ctl->evnt != NULL) return (S16)SI_MSGRET(ctl, CDC_RC_DBERR);

  const siMfElmtRec *const *srcStart = ctl->curElmt;
  U8 *sStart = ctl->evnt;
  const siMfElmtRec *const *p = srcStart;
  U8 *s = sStart;

  for (; *l != NULL; l++) {
    const siMfElmtRec *e = *l;
    if (e->elmtFlags == NULL) return (S16)SI_MSGRET(ctl, CDC_RC_DBERR);
    U8 *h = d;
    d += sizeof(elmtPres);
    if (e->elmtFlags[v] & SI_EF_UNUSED) {
      h[0] = NOTPRSNT;
      d += e->evntSize;
      continue;
    }
    if (mode != SI_INIT_COPY) { /* defaults */
      if (e->elmtFlags[v] & SI_EF_MAND) {
        h[0] = PRSNT_DEF;
        siMfFillTkns(NULL, &d, e->tknLst, SI_INIT_DFLT, v, &ctl->ctlFlags);
      } else {
        h[0] = NOTPRSNT;
        d += e->evntSize;
      }
      continue;
    }

    /* Copy: find the counterpart, walking the source list round once from
     * where the last match left off. */
    const siMfElmtRec *const *begin = p;
    const siMfElmtRec *match = NULL;
    U8 *matchArea = NULL;
    do {
      const siMfElmtRec *se = *p;
      bool used = se->elmtFlags == NULL || (se->elmtFlags[v] & SI_EF_UNUSED) == 0;
      U8 *area = s;
      s += sizeof(elmtPres) + se->evntSize;
      p++;
      if (used && se->elmtIdx == e->elmtIdx) {
        match = se;
        matchArea = area;
        break;
      }
      if (*p == NULL) {
        p = srcStart;
        s = sStart;
      }
    } while (p != begin);

    if (match == NULL) {
      h[0] = NOTPRSNT;
      d += e->evntSize;
    } else {
      h[0] = matchArea[0];
      if (h[0] != NOTPRSNT) copyTkns(match, matchArea + sizeof(elmtPres), e, d, v);
      d += e->evntSize; /* each side by its own area */
      if (*p == NULL) {
        p = srcStart;
        s = sStart;
      }
    }
  }
  return 0;
}

S16 siMfSumMsg(const siMfMsgRec *rec, S16 v, siMfMandSumEnt *out) {
  siMfMandSumEnt e = {0, 0, 0, 0, 0};
  if (rec->msgFlags != NULL && (rec->msgFlags[v] & SI_MF_ABSENT)) {
    e.absent = 1;
    *out = e;
    return 0;
  }
  for (const siMfElmtRec *const *l = rec->elmtLst; l != NULL && *l != NULL; l++) {
    const siMfElmtRec *el = *l;
    U32 f = el->elmtFlags != NULL ? el->elmtFlags[v] : 0;
    if (f & SI_EF_MAND) {
      e.mandNum++;
      if (el->elmtKind & 0x4) e.fixLen = (U16)(e.fixLen + el->minLen);
      else e.othCnt++;
    } else if ((f & SI_EF_UNUSED) == 0) {
      e.hasOpt = 1;
    }
  }
  *out = e;
  return 0;
}

S16 siMfBuildMandSum(void) {
  for (int i = 0; i < SI_MSG_CNT && siMfMsgTbl[i].elmtLst != NULL; i++)
    for (S16 v = 0; v < SI_NUM_VARIANTS; v++) siMfSumMsg(&siMfMsgTbl[i], v, &siMfMandSum[i][v]);
  return 0;
}
