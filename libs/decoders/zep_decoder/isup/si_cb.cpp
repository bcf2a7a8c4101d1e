/* ISUP token callbacks: where a parameter's coding cannot be told by the
 * token records alone. A callback may change the value, look at message
 * octets around the token, repair a digit filler, keep facts for later
 * tokens of the same parameter, declare following tokens absent (it steps
 * evnt over their 4-octet slots and returns a skip code), or fail.
 *
 * Unless a callback says otherwise it acts only while decoding with values
 * stored, and answers 0 otherwise. "The octet" is the message octet at
 * octIdx, the one the current token is taken from. */
#include "isup/si.h"

#include "ss/ss_msg.h"

siMfCbStateRec siMfCbState;

const U8 siMfUuiTblA[SI_NUM_VARIANTS] = {2, 2, 1, 1, 2, 1, 2, 2, 2, 1, 1, 1,
                                         2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2};
const U8 siMfUuiTblB[SI_NUM_VARIANTS] = {3, 3, 1, 1, 3, 1, 3, 3, 3, 1, 1, 1,
                                         2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2};

namespace {

bool decoding(const siMfMsgCtrl *ctl) { return ctl->encFlg == 0 && ctl->storeFlg == 1; }

/* The message octet at idx; 0 when there is none (reads never fail the
 * callbacks). */
U8 octAt(siMfMsgCtrl *ctl, S32 idx) {
  Data d = 0;
  if (idx >= 0 && idx <= maxS16) SExamMsg(&d, ctl->mBuf, (MsgLen)idx);
  return d;
}
U8 curOct(siMfMsgCtrl *ctl) { return octAt(ctl, ctl->octIdx); }

/* Declares n following 4-octet slots absent. */
void stepSlots(siMfMsgCtrl *ctl, U32 n) {
  for (U32 i = 0; i < n; i++) siMfSkip(&ctl->evnt, 4);
}

/* Moves octIdx to the last octet of the current octet group (bit 8 set),
 * leaving the parameter's last octet for the token itself. */
void toGroupEnd(siMfMsgCtrl *ctl) {
  while (ctl->remLen > 1) {
    if (curOct(ctl) & 0x80) break;
    ctl->octIdx++;
    ctl->remLen--;
  }
}

/* Digit filler repair: when the odd/even bit (octet two before the first
 * digit octet) is set and the last digit octet's filler nibble is not 0,
 * the message octet keeps its low nibble. */
void repairFiller(siMfMsgCtrl *ctl, U32 n) {
  if (ctl->octIdx < 2) return;
  if ((octAt(ctl, ctl->octIdx - 2) & 0x80) == 0) return;
  S32 last = (S32)ctl->octIdx - 1 + (S32)n;
  U8 o = octAt(ctl, last);
  if ((o & 0xf0) != 0 && last <= maxS16) SRepMsg((Data)(o & 0x0f), ctl->mBuf, (MsgLen)last);
}

/* n: octets left while decoding, the slot's length while encoding. */
U32 digitLen(const siMfMsgCtrl *ctl, const void *slot) {
  return ctl->encFlg ? ((const tknStr *)slot)->len : ctl->remLen;
}

}  // namespace

U16 siMfCbMsgType(siMfMsgCtrl *ctl, void *val) {
  U8 v = *(U8 *)val;
  const siMfMsgRec *tbl = siMfMsgTbl;
  U32 cnt = SI_MSG_CNT;
  if (ctl->prof != NULL && ctl->prof->msgTbl != NULL) {
    tbl = ctl->prof->msgTbl;
    cnt = ctl->prof->msgCnt;
  }
  const siMfMsgRec *found = NULL;
  U32 at = 0;
  bool exists = false;
  for (U32 i = 0; tbl[i].elmtLst != NULL; i++) {
    if (tbl[i].msgType != v) continue;
    found = &tbl[i];
    at = i;
    ctl->msgRec = found;
    if (tbl[i].msgFlags != NULL && (tbl[i].msgFlags[ctl->variant] & SI_MF_ABSENT) == 0) {
      exists = true;
      break;
    }
  }
  ctl->msgType = v;
  if (found == NULL || !exists || at >= cnt) return SI_MSGRET(ctl, CDC_CAUSE_MSGTYPE);
  ctl->msgIdx = found->msgIdx;
  ctl->msgElmts = found->elmtLst;
  return 0;
}

/* ---- user service information (bearer-capability octet groups) ---- */

U16 siMfCbUsiItc(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (decoding(ctl)) {
    siMfCbState.usiItc = curOct(ctl) & 0x1f;
    toGroupEnd(ctl);
  }
  siMfModState.extBit = 1;
  return 0;
}

U16 siMfCbUsiMode(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (!decoding(ctl)) return 0;
  U8 o = curOct(ctl);
  siMfCbState.usiRate = o & 0x1f;
  siMfCbState.usiMode = (U8)((o & 0x60) >> 4);
  if (o & 0x80) {
    if (siMfCbState.usiRate != 0x18) {
      stepSlots(ctl, 6);
      return SI_SKIP_6;
    }
    stepSlots(ctl, 5);
    return SI_SKIP_5;
  }
  siMfModState.extBit = o & 0x80;
  return 0;
}

U16 siMfCbUsiOct4a(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (!decoding(ctl)) return 0;
  U8 o = curOct(ctl);
  if (o & 0x80) {
    if (siMfCbState.usiRate != 0x18) {
      stepSlots(ctl, 3);
      return SI_SKIP_3;
    }
    stepSlots(ctl, 2);
    return SI_SKIP_2;
  }
  siMfModState.extBit = o & 0x80;
  return 0;
}

U16 siMfCbUsiOct4b(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (!decoding(ctl)) return 0;
  if (siMfCbState.usiRate != 0x18) {
    stepSlots(ctl, 1);
    return SI_SKIP_1;
  }
  return 0;
}

U16 siMfCbUsiMult(siMfMsgCtrl *ctl, void *val) {
  if (decoding(ctl)) {
    if (siMfCbState.usiMode == 0 && (siMfCbState.usiItc == 8 || siMfCbState.usiItc == 9)) {
      stepSlots(ctl, 21);
      return SI_SKIP_21;
    }
    if (siQuirk(ctl->variant, SI_VQ_MULT24) && *(U8 *)val > 24) return CDC_CAUSE_INVCONT;
  }
  siMfModState.extBit = 1;
  return 0;
}

U16 siMfCbUsiL1(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (!decoding(ctl)) return 0;
  U8 o = curOct(ctl);
  U8 lid = (o & 0x60) >> 5;
  if (lid == 2 || lid == 3) { /* a layer-2 or layer-3 octet: no layer 1 */
    stepSlots(ctl, 20);
    return SI_SKIP_20;
  }
  siMfCbState.usiL1 = o & 0x1f;
  return 0;
}

U16 siMfCbUsiOct5(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (!decoding(ctl)) return 0;
  if (curOct(ctl) & 0x80) {
    stepSlots(ctl, 19);
    return SI_SKIP_19;
  }
  U8 itc = siMfCbState.usiItc;
  switch (siMfCbState.usiL1) {
    case 1:
      if (itc != 8) {
        stepSlots(ctl, 3);
        return SI_SKIP_3;
      }
      return 0;
    case 8:
      if (itc == 8) return 0;
      stepSlots(ctl, 8);
      return SI_SKIP_8;
    case 2:
    case 3:
      if (itc == 0x10) return 0;
      stepSlots(ctl, 19);
      return SI_SKIP_19;
    case 7:
      return 0;
    default:
      stepSlots(ctl, 19);
      return SI_SKIP_19;
  }
}

U16 siMfCbUsiOct5a(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (!decoding(ctl)) return 0;
  U8 o = curOct(ctl);
  siMfCbState.usiSync = (o >> 6) & 1;
  if (o & 0x80) {
    stepSlots(ctl, 16);
    return SI_SKIP_16;
  }
  U8 l1 = siMfCbState.usiL1;
  if (l1 != 1 && l1 != 8) {
    stepSlots(ctl, 11);
    return SI_SKIP_11;
  }
  if (l1 == 8) {
    if (siMfCbState.usiSync == 0) {
      stepSlots(ctl, 11);
      return SI_SKIP_11;
    }
    stepSlots(ctl, 5);
    return SI_SKIP_5;
  }
  return 0;
}

U16 siMfCbUsiOct5b(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (!decoding(ctl)) return 0;
  if ((curOct(ctl) & 0x80) == 0) {
    stepSlots(ctl, 6);
    return SI_SKIP_6;
  }
  if (siMfCbState.usiL1 == 8) return SI_CB_ABSENT;
  stepSlots(ctl, 11);
  return SI_SKIP_11;
}

U16 siMfCbUsiL2(siMfMsgCtrl *ctl, void *val) {
  if (decoding(ctl) && ((curOct(ctl) & 0x60) >> 5) == 3) { /* a layer-3 octet: no layer 2 */
    stepSlots(ctl, 1);
    return SI_SKIP_1;
  }
  return (U16)siMfChkVal(*(U8 *)val, siMfUsiL2Tkn, ctl->variant);
}

U16 siMfCbUsiL3(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (!decoding(ctl)) return 0;
  siMfCbState.usiL3 = curOct(ctl) & 0x1f;
  if (siMfCbState.usiL3 == 0x0b && siMfCbState.usiMode == 2) {
    stepSlots(ctl, 2);
    return SI_SKIP_2;
  }
  return 0;
}

/* ---- user teleservice information ---- */

U16 siMfCbUtiGrp(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (decoding(ctl)) toGroupEnd(ctl);
  siMfModState.extBit = 1;
  return 0;
}

U16 siMfCbUtiHlc(siMfMsgCtrl *ctl, void *val) {
  if (!decoding(ctl)) return 0;
  U8 *v = (U8 *)val;
  if (*v < 0x5e || *v > 0x6f) {
    *v = (U8)(*v | 0x80);
    stepSlots(ctl, 2);
    return SI_SKIP_2;
  }
  if (*v <= 0x5f) return 0; /* the extended identification follows */
  stepSlots(ctl, 1);
  return SI_SKIP_1;
}

U16 siMfCbUtiExt(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (!decoding(ctl)) return 0;
  stepSlots(ctl, 1);
  return SI_SKIP_1;
}

/* ---- number digits ---- */

U16 siMfCbCgDigits(siMfMsgCtrl *ctl, void *val) {
  if (ctl->encFlg == 0 && ctl->storeFlg != 1) return 0;
  U32 n = digitLen(ctl, val);
  if (n > 8) return CDC_CAUSE_INVCONT;
  if (ctl->encFlg == 0) repairFiller(ctl, n);
  return 0;
}

U16 siMfCbNumDigits(siMfMsgCtrl *ctl, void *val) { return siMfCbCgDigits(ctl, val); }

U16 siMfCbCdDigits(siMfMsgCtrl *ctl, void *val) {
  if (ctl->encFlg == 0 && ctl->storeFlg != 1) return 0;
  U32 n = digitLen(ctl, val);
  if (n == 0) return CDC_CAUSE_INVCONT;
  if (ctl->encFlg == 0) repairFiller(ctl, n);
  return 0;
}

U16 siMfCbGaDigits(siMfMsgCtrl *ctl, void *val) {
  if (ctl->encFlg == 0 && ctl->storeFlg != 1) return 0;
  return digitLen(ctl, val) > 8 ? CDC_CAUSE_INVCONT : 0;
}

U16 siMfCbCdNai(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (ctl->encFlg) {
    /* evnt has passed the nature-of-address slot: odd/even, numbering
     * plan, internal network number, then the address string follow. */
    const U8 *npi = ctl->evnt + sizeof(tknVal8);
    const U8 *inn = npi + sizeof(tknVal8);
    const tknStr *addr = (const tknStr *)(const void *)(inn + sizeof(tknVal8));
    if (npi[0] == 0 || inn[0] == 0 || addr->pres == 0 || addr->len < 1) return CDC_CAUSE_INVCONT;
    return 0;
  }
  if (decoding(ctl) && ctl->remLen < 2) return CDC_CAUSE_INVCONT;
  return 0;
}

U16 siMfCbCgNai(siMfMsgCtrl *ctl, void *val) {
  (void)ctl;
  (void)val;
  return 0;
}

/* ---- call indicators and causes ---- */

U16 siMfCbBciStat(siMfMsgCtrl *ctl, void *val) {
  U8 *v = (U8 *)val;
  if (decoding(ctl) && siQuirk(ctl->variant, SI_VQ_BCISTAT) && *v == 2) *v = 0;
  return 0;
}

U16 siMfCbIndClr(siMfMsgCtrl *ctl, void *val) {
  U8 *v = (U8 *)val;
  if (decoding(ctl) && siQuirk(ctl->variant, SI_VQ_INDCLR) && *v != 0) *v = 0;
  return 0;
}

U16 siMfCbBciClr(siMfMsgCtrl *ctl, void *val) {
  U8 *v = (U8 *)val;
  if (decoding(ctl) && siQuirk(ctl->variant, SI_VQ_BCICLR) && *v != 0) *v = 0;
  return 0;
}

U16 siMfCbFciSccp(siMfMsgCtrl *ctl, void *val) {
  U8 *v = (U8 *)val;
  if (siQuirk(ctl->variant, SI_VQ_FCIMAND)) ctl->tknFlags |= SI_TF_MAND;
  if (decoding(ctl) && siQuirk(ctl->variant, SI_VQ_FCICLR) && *v != 0) *v = 0;
  return 0;
}

U16 siMfCbCauseVal(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (decoding(ctl) && siQuirk(ctl->variant, SI_VQ_CAUSECLS)) return SI_CB_CAUSECLS;
  return 0;
}

U16 siMfCbCauseLoc(siMfMsgCtrl *ctl, void *val) {
  (void)val;
  if (decoding(ctl) && siQuirk(ctl->variant, SI_VQ_CAUSELOC) &&
      (ctl->msgType == SI_MT_ACM || ctl->msgType == SI_MT_CPG || ctl->msgType == SI_MT_RLC) &&
      ctl->actSel == 1)
    return CDC_RC_DBERR;
  return 0;
}

/* ---- user-to-user indicators ---- */

U16 siMfCbUuiType(siMfMsgCtrl *ctl, void *val) {
  (void)ctl;
  siMfCbState.uuiType = *(U8 *)val;
  return 0;
}

U16 siMfCbUuiSrv(siMfMsgCtrl *ctl, void *val) {
  U8 *v = (U8 *)val;
  if (ctl->encFlg) return (siMfCbState.uuiType == 0 && *v == 1) ? CDC_CAUSE_INVCONT : 0;
  if (!decoding(ctl)) return 0;
  U8 a = ctl->actSel == 1 ? siMfUuiTblA[ctl->variant] : siMfUuiTblB[ctl->variant];
  if (a == 2 && ((siMfCbState.uuiType == 0 && *v == 1) || (siMfCbState.uuiType == 1 && *v == 3)))
    *v = 0;
  return 0;
}

/* ---- parameter compatibility information ---- */

U16 siMfCbPciExt(siMfMsgCtrl *ctl, void *val) {
  if (ctl->encFlg) {
    stepSlots(ctl, 1);
    *(U8 *)val = 0x80;
    return SI_SKIP_2;
  }
  if (!decoding(ctl)) return 0;
  if (siQuirk(ctl->variant, SI_VQ_PCIBOTH)) return 0;
  stepSlots(ctl, 1); /* the second instruction octet is not decoded */
  return SI_SKIP_1X;
}

U16 siMfCbPciAct(siMfMsgCtrl *ctl, void *val) {
  if (decoding(ctl) && !siQuirk(ctl->variant, SI_VQ_PCIKEEP)) *(U8 *)val = 1;
  return 0;
}

/* ---- digits and octet order ---- */

U16 siMfCbDigit(siMfMsgCtrl *ctl, void *val) {
  if (!decoding(ctl)) return 0;
  return *(U8 *)val < 10 ? 0 : CDC_RC_DBERR;
}

/* Its own inverse: the encoder calls it too, so that the octets go out in
 * the order they are read. */
U16 siMfCbMlppDom(siMfMsgCtrl *ctl, void *val) {
  if (!decoding(ctl) && ctl->encFlg == 0) return 0;
  U32 *v = (U32 *)val;
  U32 b0 = *v & 0xff, b1 = (*v >> 8) & 0xff, b2 = (*v >> 16) & 0xff;
  *v = (b0 << 16) | (b1 << 8) | b2;
  return 0;
}
