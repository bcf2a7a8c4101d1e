/* Q.931 codec frame: module state, control set-up, the error recorder and
 * the element-area initialiser.
 *
 * Every codec failure leaves through mfMsgRet, which records only the first
 * error after the latch was last cleared; the element-list decoder re-arms it
 * on its tolerant paths, so errCnt may pass 1 and later entries fold onto the
 * second one. */
#include "q931/mf.h"
#include "q931/mf_db.h"
#include "codec/cdc_report.h"
#include "ss/ss_gen.h"

#include <string.h>

// Holds the codec's single shared state and fills element areas of event structures from their
// database records. mfFillElmt takes one element at the control's cursors: the header first, then
// its token slots through mfFillTkns, which clears, copies or defaults them by mode. Both cursors
// move on only on success, so successive calls lay elements one behind the other. The error latch
// in the state is shared too, so clearing it in one call affects what the next failure records.
mfModStateRec mfModState;

S16 mfResetState(void) {
  mfModState.initDone = 1;
  mfModState.errLatch = 0;
  memset(mfModState.presStk, 0, sizeof(mfModState.presStk));
  mfModState.presTop = 16;
  mfModState.encOct = 0;
  mfModState.curCodeset = 0;
  mfModState.lockShift = 0;
  return 0;
}

S16 mfSetProf(mfProfile *prof) {
  mfSetProfIn(prof);
  return 0;
}

S16 mfResetCtl(mfMsgCtrl *ctl) {
  mfResetCtlIn(ctl);
  return 0;
}

// Dropping the pointer after the release makes a second call harmless.
S16 mfFreeUnrec(mfMsgCtrl *ctl) {
  if (ctl->unrecBuf != NULL) SPutMsg(ctl->unrecBuf);
  ctl->unrecBuf = NULL;
  return 0;
}

S16 mfResetDec(mfMsgCtrl *ctl) { return cdcResetDec(ctl, mfModState.errLatch); }

U16 mfMsgRet(mfMsgCtrl *ctl, U16 cause, U16 line) {
  return cdcMsgRet(ctl, mfModState.errLatch, "mfMsgRet", cause, line);
}

S16 mfNoteErr(mfMsgCtrl *ctl, U8 diag, U8 cause) {
  mfCauseDgn *c = &ctl->errEnt[mfCurErr(ctl)].causeDgn;
  c->causeVal.pres = PRSNT_NODEF;
  c->causeVal.val = cause;
  c->dgnVal.pres = PRSNT_NODEF;
  c->dgnVal.len = 1;
  c->dgnVal.val[0] = diag;
  return 0;
}

/* One string slot: pres, len, 2 reserved, then the octets. */
static void mfPutStr(U8 *d, U8 pres, const U8 *src, U16 len, U16 cap) {
  if (len > cap) len = cap; /* never write past the slot */
  d[0] = pres;
  d[1] = (U8)len;
  if (len) mfCpyOct(src, d + 4, len);
}

// Source and destination advance by the same slot size, but the source is read and moved only in
// copy mode, where it must not be NULL; in the other modes *src comes back unchanged.
S16 mfFillTkns(U8 **src, U8 **dst, const mfTknRec *const *tknLst, U8 mode, S16 variant) {
  U8 *s = src ? *src : NULL;
  U8 *d = *dst;
  for (; *tknLst; ++tknLst) {
    const mfTknRec *t = *tknLst;
    U16 size = mfSlotSize(t->tknType, t->tknMax);
    if (size == 0) continue;
    bool str = mfIsStr(t->tknType);
    U16 cap = mfStrCap(t->tknType);
    switch (mode) {
    case MF_INIT_CLEAR:
      d[0] = NOTPRSNT;
      if (str) d[1] = 0;
      break;
    case MF_INIT_COPY:
      if (str) {
        d[0] = s[0];
        if (s[0] != NOTPRSNT) mfPutStr(d, s[0], s + 4, s[1], cap);
      } else if (size == 4 && (t->tknType == MF_TT_BITS || t->tknType == MF_TT_ENUM)) {
        if (s[0] <= PRSNT_DEF) {
          d[0] = s[0];
          d[1] = s[1];
        } else {
          d[0] = NOTPRSNT;
        }
      } else if (size == 4) {
        d[0] = s[0];
        // The 16-bit value sits at offset 2 of its slot, and a 32-bit one at offset 4; the octets
        // between pres and value are not copied.
        mfCpyOct(s + 2, d + 2, 2);
      } else {
        d[0] = s[0];
        mfCpyOct(s + 4, d + 4, 4);
      }
      s += size;
      break;
    default: /* defaults */
      if (t->dfltTbl == NULL) {
        d[0] = NOTPRSNT;
        if (str) d[1] = 0;
      } else if (str) {
        const char *txt = mfDfltStr(t, variant);
        // A NULL or empty default text gives length 0, so the slot is marked absent.
        U16 len = mfStrLen(txt);
        mfPutStr(d, len ? PRSNT_DEF : NOTPRSNT, (const U8 *)txt, len, cap);
      } else {
        U32 v = mfDfltVal(t, variant);
        d[0] = PRSNT_DEF;
        if (t->tknType == MF_TT_BITS || t->tknType == MF_TT_ENUM) {
          d[1] = (U8)v;
        } else if (size == 4) {
          // Narrowing before the memcpy picks the low 16 bits whatever the host's byte order.
          U16 v16 = (U16)v;
          memcpy(d + 2, &v16, 2);
        } else {
          memcpy(d + 4, &v, 4);
        }
      }
      break;
    }
    d += size;
  }
  if (src) *src = s;
  *dst = d;
  return 0;
}

U16 mfFillElmt(mfMsgCtrl *ctl) {
  mfModState.errLatch = 0;
  U8 *s = ctl->evnt;
  U8 *d = ctl->dstEvnt;
  const mfElmtRec *e = ctl->elmtRec;
  U8 m = ctl->initMode;
  if (!cdcFillHdr(m, &s, &d, e)) return MF_RET(ctl, CDC_RC_DBERR);
  if (e->elmtKind != MF_EK_SO2) mfFillTkns(s ? &s : NULL, &d, e->tknLst, m, ctl->variant);
  ctl->evnt = s;
  ctl->dstEvnt = d;
  return 0;
}

const mfMsgRec *mfJointRec(const mfProfile *p, U8 idx) {
  const mfMsgRec *tbl = idx < p->msgCnt ? p->msgTbl : p->evntTbl;
  U32 i = idx < p->msgCnt ? idx : (U32)(idx - p->msgCnt);
  if (tbl == NULL) return NULL;
  // Checks each record up to the wanted one for the closing entry, so an index past the table
  // gives NULL. With msgCnt 20, idx 22 means event record 2, and records 0 to 2 are checked.
  for (U32 k = 0; k <= i; k++)
    if (tbl[k].elmtLst == NULL) return NULL;
  return &tbl[i];
}

S16 mfSkipTkns(U8 **cursor, const mfTknRec *const *tknLst) {
  *cursor += mfTknLstSize(tknLst);
  return 0;
}

S16 mfSkip(U8 **cursor, U16 n) {
  *cursor += n;
  return 0;
}

S16 mfCpyOct(const U8 *src, U8 *dst, U16 n) {
  uintptr_t a = (uintptr_t)src, b = (uintptr_t)dst;
  // Uses the widest step both addresses are aligned for: 7 octets go as 4 and then 3 single ones,
  // or as three pairs and one.
  if ((a & 3) == 0 && (b & 3) == 0) {
    for (; n >= 4; n -= 4, src += 4, dst += 4) memcpy(dst, src, 4);
  } else if ((a & 1) == 0 && (b & 1) == 0) {
    for (; n >= 2; n -= 2, src += 2, dst += 2) memcpy(dst, src, 2);
  }
  for (; n > 0; --n) *dst++ = *src++;
  return 0;
}

U16 mfStrLen(const char *text) {
  if (text == NULL) return 0;
  size_t n = strlen(text);
  // Capped because a plain cast would turn a length of 65536 into 0.
  return n > 0xFFFF ? 0xFFFF : (U16)n;
}

S16 mfPrntErr(mfMsgCtrl *ctl) { return cdcPrntErr(ctl, "mfPrntErr", "mfCauseDgn"); }
