/* ISUP codec frame: set-up, resets, the error recorder, element-area
 * clear/copy/defaults, the allowed-value check and the error print.
 *
 * Only the first error after the latch was last cleared is recorded; later
 * failures return their causes untouched, so a caller can always return the
 * recorder's result. Nothing here allocates. */
#include "isup/si.h"

#include "codec/cdc_report.h"

#include <cstring>

#include "cm/cm_lib.h"
#include "ss/ss_gen.h"

siMfModStateRec siMfModState;

S16 siMfResetState(void) {
  siMfModState.initDone = 1;
  siMfModState.errLatch = 0;
  siMfModState.lenCnt = 0;
  memset(siMfModState.presStk, 0, sizeof(siMfModState.presStk));
  siMfModState.presTop = 16;
  siMfModState.encOct = 0;
  return 0;
}

S16 siMfSetProf(siMfProfile *prof) {
  if (prof != NULL) siMfModState.parmCopy = prof->profParm;
  if (siMfModState.initDone == 0) {
    siMfResetState();
    /* The parameter decoder's length and count checks read the summary:
     * build it with the first set-up, before any body can be decoded. */
    siMfBuildMandSum();
  }
  return 0;
}

S16 siMfResetCtl(siMfMsgCtrl *ctl) {
  cdcResetCtl(ctl, siMfModState.errLatch, &siMfCauseElmt);
  /* Read by the decoders and the callbacks but set by nothing else; the
   * control block comes from the heap uncleared. */
  ctl->unrecRegion = 0;
  ctl->unrecPool = 0;
  ctl->actSel = 0;
  return 0;
}

S16 siMfResetDec(siMfMsgCtrl *ctl) { return cdcResetDec(ctl, siMfModState.errLatch); }

U16 siMfMsgRet(siMfMsgCtrl *ctl, U16 cause, U16 line) {
  return cdcMsgRet(ctl, siMfModState.errLatch, "siMfMsgRet", cause, line);
}

S16 siMfFillTkns(U8 **src, U8 **dst, const siMfTknRec *const *tknLst, U8 mode, S16 variant,
                 U32 *ctlFlags) {
  (void)ctlFlags;
  if (tknLst == NULL) return 0;
  U8 *s = src != NULL ? *src : NULL;
  U8 *d = *dst;
  for (; *tknLst != NULL; tknLst++) {
    const siMfTknRec *t = *tknLst;
    U32 size = siMfSlotSize(t);
    if (size == 0) continue;
    U32 cap = cdcStrCap(t->tknType);
    const siMfDflt *df = t->dfltTbl != NULL ? &t->dfltTbl[variant] : NULL;
    if (cap != 0) {
      tknStr *ds = (tknStr *)(void *)d; /* pres and len lead every string slot */
      if (mode == SI_INIT_DFLT) {
        U32 n = df != NULL && df->str != NULL ? siMfStrLen(df->str) : 0;
        if (n > cap) n = cap;
        ds->len = (U8)n;
        ds->pres = n != 0 ? PRSNT_DEF : NOTPRSNT;
        if (n != 0) siMfCpyOct((const U8 *)df->str, ds->val, n);
      } else if (mode == SI_INIT_COPY) {
        const tknStr *ss = (const tknStr *)(const void *)s;
        ds->pres = ss->pres;
        if (ss->pres != 0) {
          U32 n = ss->len > cap ? cap : ss->len;
          ds->len = (U8)n;
          siMfCpyOct(ss->val, ds->val, n);
        }
      } else {
        ds->pres = NOTPRSNT;
        ds->len = 0;
      }
    } else if (size == sizeof(tknVal32) || (t->tknType != SI_TT_BITS && t->tknType != SI_TT_LIST)) {
      /* tknVal16 and tknVal32: pres at 0, value at offsetof(val). */
      bool wide = size == sizeof(tknVal32);
      if (mode == SI_INIT_DFLT) {
        d[0] = df != NULL ? PRSNT_DEF : NOTPRSNT;
        if (df != NULL) {
          if (wide) ((tknVal32 *)(void *)d)->val = df->val;
          else ((tknVal16 *)(void *)d)->val = (U16)df->val;
        }
      } else if (mode == SI_INIT_COPY) {
        if (wide) {
          ((tknVal32 *)(void *)d)->pres = ((const tknVal32 *)(const void *)s)->pres;
          ((tknVal32 *)(void *)d)->val = ((const tknVal32 *)(const void *)s)->val;
        } else {
          ((tknVal16 *)(void *)d)->pres = ((const tknVal16 *)(const void *)s)->pres;
          ((tknVal16 *)(void *)d)->val = ((const tknVal16 *)(const void *)s)->val;
        }
      } else {
        d[0] = NOTPRSNT;
      }
    } else {
      tknVal8 *dv = (tknVal8 *)(void *)d;
      if (mode == SI_INIT_DFLT) {
        dv->pres = df != NULL ? PRSNT_DEF : NOTPRSNT;
        if (df != NULL) dv->val = (U8)df->val;
      } else if (mode == SI_INIT_COPY) {
        const tknVal8 *sv = (const tknVal8 *)(const void *)s;
        if (sv->pres <= 2 || sv->pres == 4) {
          dv->pres = sv->pres;
          dv->val = sv->val;
        } else {
          dv->pres = NOTPRSNT;
        }
      } else {
        dv->pres = NOTPRSNT;
      }
    }
    if (mode == SI_INIT_COPY && s != NULL) s += size;
    d += size;
  }
  if (src != NULL) *src = s;
  *dst = d;
  return 0;
}

S16 siMfFillElmt(siMfMsgCtrl *ctl) {
  siMfModState.errLatch = 0;
  U8 *src = ctl->evnt;
  U8 *dst = ctl->dstEvnt;
  const siMfElmtRec *rec = ctl->elmtRec;
  if (!cdcFillHdr(ctl->initMode, &src, &dst, rec)) return (S16)SI_MSGRET(ctl, CDC_RC_DBERR);
  if (rec->elmtKind != SI_EK_NOTKN)
    siMfFillTkns(&src, &dst, rec->tknLst, ctl->initMode, ctl->variant, &ctl->ctlFlags);
  return 0;
}

S16 siMfSkip(U8 **cursor, U32 n) {
  *cursor += n;
  return 0;
}

S16 siMfCpyOct(const U8 *src, U8 *dst, U32 n) {
  if (n != 0) cmCpyMem(dst, src, n);
  return 0;
}

U8 siMfStrLen(const char *s) {
  if (s == NULL) return 0;
  U32 n = 0;
  while (n < 255 && s[n] != '\0') n++; /* a longer text would wrap the U8 */
  return (U8)n;
}

S16 siMfPrntErr(siMfMsgCtrl *ctl) { return cdcPrntErr(ctl, "siMfPrntErr", "siMfCauseDgn"); }
