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

} // namespace

S16 siMfChkMinLen(S16 len, U8 msgIdx, S16 variant) {
  if (msgIdx >= SI_MSG_CNT || variant < 0 || variant >= SI_NUM_VARIANTS)
    return 1;
  const siMfMandSumEnt &ent = siMfMandSum[msgIdx][variant];
  if (ent.absent)
    return 1;
  S32 need = (S32)ent.fixLen + ent.othCnt + (ent.hasOpt ? 1 : 0);
  return len < need ? 1 : 0;
}

U8 siMfSkipUnrec(siMfMsgCtrl *ctl, S16 len) {
  S32 idx = ctl->octIdx;
  U8 name;
  if (idx >= len || siMfOctAt(ctl->mBuf, idx, &name) != SS_OK || name == 0)
    return 0;
  if (unrecGet(ctl) == NULL)
    return 0;
  if (SAddPstMsg(name, ctl->unrecBuf) != SS_OK)
    return 0;
  U8 n;
  if (idx + 1 >= len || siMfOctAt(ctl->mBuf, idx + 1, &n) != SS_OK) {
    unrecTakeBack(ctl, 1);
    return 0;
  }
  unrecAppendRest(ctl, n, idx + 2, len);
  ctl->octIdx = (U16)(idx + 2 + n);
  return 1;
}

S16 siMfDecodeParts(siMfMsgCtrl *ctl) {
  const siMfElmtRec *const *first = ctl->curElmt;
  if (first == NULL || *first == NULL)
    return 0;

  MsgLen msgLen = 0;
  SFndLenMsg(ctl->mBuf, &msgLen);
  const S32 L = msgLen;
  const S16 v = ctl->variant;
  U8 *const S = ctl->evnt;

  if ((*first)->elmtCode == SI_PC_HDR) {
    ctl->mandExp = 1;
  } else {
    if (siMfChkMinLen(msgLen, ctl->msgIdx, v))
      return SI_MSGRET(ctl, CDC_CAUSE_SHORT);
    ctl->mandExp = siMfMandSum[ctl->msgIdx][v].mandNum;
  }

  const siMfElmtRec *const *cur = first;
  U8 *A = S;
  bool ptrPassed = false;
  S32 varSum = 0;    /* sum of 1 + length over the variable part */
  S32 varEnd = -1;   /* end of the last variable parameter */
  bool outOfOrder = false;
  const siMfElmtRec *const *savCur = NULL;
  U8 *savA = NULL;

  for (;;) {
    const siMfElmtRec *e = *cur;
    if (e->elmtFlags == NULL)
      return SI_MSGRET(ctl, CDC_RC_DBERR);
    const U32 ef = e->elmtFlags[v];

    if (ef & SI_EF_UNUSED) {
      A += areaSize(e);
      ++cur;
      if (*cur == NULL) {
        if ((S32)ctl->octIdx + 1 < L)
          skipTrailing(ctl, L);
        return 0;
      }
      continue;
    }

    switch (e->elmtKind) {
    case SI_EK_OPT: {
      if (!ptrPassed) {
        ptrPassed = true;
        ctl->octIdx += 1; /* the optional-part pointer, not read */
      }
      if (areaPres(A) == 1 || areaPres(A) == 2)
        goto moveOn;

      U8 name;
      if (siMfOctAt(ctl->mBuf, ctl->octIdx, &name) != SS_OK)
        return completion(ctl);

      if (name != e->elmtCode) {
        /* Search the whole list for an unused area of this name. */
        const siMfElmtRec *const *fc = first;
        U8 *fa = S;
        for (; *fc != NULL; fa += areaSize(*fc), ++fc) {
          const siMfElmtRec *c = *fc;
          if (c->elmtCode == name && areaPres(fa) == 0 && c->elmtFlags != NULL &&
              !(c->elmtFlags[v] & SI_EF_UNUSED))
            break;
        }
        if (*fc == NULL) {
          /* Unrecognised: skip it, collect it, stay at this element. */
          S32 idx = ctl->octIdx;
          if (unrecGet(ctl) != NULL && SAddPstMsg(name, ctl->unrecBuf) != SS_OK) {
            SPutMsg(ctl->unrecBuf);
            ctl->unrecBuf = NULL;
          }
          siMfCurErr(ctl).elmtId = name;
          if (idx + 1 >= L) {
            if (ctl->unrecBuf != NULL)
              unrecTakeBack(ctl, 1);
            return SI_MSGRET(ctl, CDC_CAUSE_SHORT);
          }
          U8 n;
          S16 st = siMfOctAt(ctl->mBuf, idx + 1, &n);
          if (st != SS_OK)
            return SI_MSGRET(ctl, st);
          if (ctl->unrecBuf != NULL)
            unrecAppendRest(ctl, n, idx + 2, L);
          ctl->octIdx = (U16)(idx + 2 + n);
          continue;
        }
        if (name == 0) {
          if (L != (S32)ctl->octIdx + 1)
            return SI_MSGRET(ctl, CDC_CAUSE_EOPLAST);
          cur = fc;
          A = fa;
          continue; /* the end element, decoded as a fixed one */
        }
        savCur = cur;
        savA = A;
        outOfOrder = true;
        cur = fc;
        A = fa;
        e = *fc;
      }

      {
        U8 n;
        S16 st = siMfOctAt(ctl->mBuf, (S32)ctl->octIdx + 1, &n);
        if (st != SS_OK)
          return st;
        ctl->octIdx += 2;
        ctl->remLen = n;
        if ((S32)ctl->octIdx + n > L)
          return SI_MSGRET(ctl, CDC_CAUSE_SHORT);
        noteElmt(ctl, e);
        if (ctl->chkFlg && (n < e->minLen || n > e->maxLen)) {
          SI_MSGRET(ctl, CDC_RC_DBERR);
          ctl->octIdx += n;
          ctl->remLen = 0;
        } else {
          ctl->evnt = A + 4;
          S16 r = siMfDecodeTkns(ctl->mBuf, e, ctl);
          if (r != 0 && r != 4)
            return SI_MSGRET(ctl, r);
          if (r == 4)
            SI_MSGRET(ctl, CDC_RC_DBERR);
          if (ctl->remLen == 0) {
            S16 mr = runMsgFn(ctl);
            if (mr != 0)
              return mr;
            areaPres(A) = 1;
          } else {
            ctl->octIdx += ctl->remLen;
            ctl->remLen = 0;
            if (r == 0)
              areaPres(A) = 1;
          }
        }
      }
      if (outOfOrder) {
        outOfOrder = false;
        if ((S32)ctl->octIdx == L)
          return completion(ctl);
        cur = savCur;
        A = savA;
        continue;
      }
      goto moveOn;
    }

    case SI_EK_FIX:
    case SI_EK_FIX10:
    case SI_EK_FIX7: {
      const bool k7 = e->elmtKind == SI_EK_FIX7;
      if (!k7 && e->elmtCode == SI_PC_EOP && (S32)ctl->octIdx + 1 < L) {
        if (!ptrPassed) {
          ptrPassed = true;
          ctl->octIdx += 1;
        }
        while ((S32)ctl->octIdx < L) {
          if (siMfSkipUnrec(ctl, (S16)L) == 0)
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
      if (e->minLen < e->maxLen && L - start >= e->minLen && L - start < e->maxLen)
        ctl->remLen = (U8)(L - start);
      ctl->evnt = A + 4;
      S16 r = siMfDecodeTkns(ctl->mBuf, e, ctl);
      if (r == 0) {
        if (ctl->remLen != 0 && !(ef & SI_EF_SPARE))
          return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
        S16 mr = runMsgFn(ctl);
        if (mr != 0)
          return mr;
        areaPres(A) = 1;
        if (ef & SI_EF_MAND)
          ctl->mandCnt += 1;
        goto moveOn;
      }
      if (ef & SI_EF_MAND)
        return SI_MSGRET(ctl, k7 ? 100 : r);
      /* Tolerated: go on behind the parameter, not where its tokens
       * stopped, so the following octets are read where they stand. */
      {
        S32 end = start + e->maxLen;
        ctl->octIdx = (U16)(end <= L ? end : (start > L ? start : L));
        ctl->remLen = 0;
      }
      A += areaSize(e);
      ++cur;
      if (*cur == NULL) {
        if (k7)
          return completion(ctl);
        if (ctl->chkFlg && ctl->mandCnt < ctl->mandExp)
          return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
        if (!ptrPassed) {
          ptrPassed = true;
          ctl->octIdx += 1;
        }
        skipTrailing(ctl, L);
        return 0;
      }
      continue;
    }

    case SI_EK_VAR: {
      ptrPassed = true;
      noteElmt(ctl, e);
      U8 p;
      S16 st = siMfOctAt(ctl->mBuf, ctl->octIdx, &p);
      if (st != SS_OK)
        return st;
      if (p == 0)
        return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
      const S32 R = (S32)ctl->octIdx + 1;
      if (R - 1 + p > L)
        return SI_MSGRET(ctl, CDC_CAUSE_SHORT);
      ctl->octIdx = (U16)(R - 1 + p);
      U8 n;
      st = siMfOctAt(ctl->mBuf, ctl->octIdx, &n);
      if (st != SS_OK)
        return st;
      if ((S32)ctl->octIdx + n + 1 > L)
        return SI_MSGRET(ctl, CDC_CAUSE_SHORT);
      varEnd = (S32)ctl->octIdx + n + 1;
      varSum += 1 + n;
      ctl->octIdx += 1;
      ctl->remLen = n;
      if (ctl->chkFlg && (n < e->minLen || n > e->maxLen) && (ef & SI_EF_MAND))
        return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
      ctl->evnt = A + 4;
      S16 r = siMfDecodeTkns(ctl->mBuf, e, ctl);
      if (r != 0)
        return r;
      if (ctl->remLen != 0)
        return SI_MSGRET(ctl, CDC_CAUSE_INVCONT);
      S16 mr = runMsgFn(ctl);
      if (mr != 0)
        return mr;
      areaPres(A) = 1;
      ctl->mandCnt += 1;
      ctl->octIdx = (U16)R;

      A += areaSize(e);
      ++cur;
      if (*cur == NULL)
        return 0;
      if ((*cur)->elmtKind != SI_EK_VAR) {
        if (varEnd == L)
          return 0;
        U8 q;
        st = siMfOctAt(ctl->mBuf, ctl->octIdx, &q);
        if (st != SS_OK)
          return st;
        ctl->octIdx += 1;
        if (q == 0) {
          if ((S32)ctl->octIdx + varSum == L)
            return 0;
          return SI_MSGRET(ctl, CDC_CAUSE_MANDMISS);
        }
        if ((S32)ctl->octIdx - 1 + q > L)
          return SI_MSGRET(ctl, CDC_CAUSE_SHORT);
        if (q != varSum + 1)
          return SI_MSGRET(ctl, CDC_CAUSE_OPTPTR);
        ctl->octIdx = (U16)(ctl->octIdx - 1 + q);
      }
      if ((S32)ctl->octIdx == L)
        return SI_MSGRET(ctl, CDC_CAUSE_MANDMISS);
      continue;
    }

    default:
      return SI_MSGRET(ctl, CDC_CAUSE_INVMSG);
    }

  moveOn:
    A += areaSize(*cur);
    ++cur;
    if (*cur == NULL || (S32)ctl->octIdx == L)
      return completion(ctl);
  }
}

S16 siMfDecodeHdr(siMfMsgCtrl *ctl) {
  siMfResetDec(ctl);
  /* The collection is per decode: without this a peer's unknown
   * parameters would pile up in region 0 decode after decode. */
  if (ctl->unrecBuf != NULL) {
    SPutMsg(ctl->unrecBuf);
    ctl->unrecBuf = NULL;
  }
  MsgLen len = 0;
  SFndLenMsg(ctl->mBuf, &len);
  ctl->msgLen = len;
  ctl->encFlg = 0;
  S16 r = 0;
  if (ctl->prof->profFlags & SI_PF_ANYPARTS)
    r = siMfDecodeParts(ctl);
  ctl->curElmt = ctl->msgElmts;
  return r;
}

S16 siMfDecodeBody(siMfMsgCtrl *ctl) {
  ctl->msgElmts = ctl->curElmt;
  ctl->encFlg = 0;
  if (!(ctl->prof->profFlags & SI_PF_PARTS))
    return 0;
  cmFillMem(ctl->evnt, 0, SI_MSGEVNT_SIZE);
  return siMfDecodeParts(ctl);
}
