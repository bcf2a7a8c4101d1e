/* What both codecs report, through SPrntTxt: the error recorder and the
 * error print. Ctl is mfMsgCtrl or siMfMsgCtrl (the fields used have the
 * same names); fn names the codec's function in every line it prints, so
 * each codec's output reads as its own. */
#ifndef CDC_REPORT_H
#define CDC_REPORT_H

#include <stdarg.h>
#include <stdio.h>

#include "codec/cdc_frame.h"
#include "ss/ss_gen.h"

/* One line of at most 254 characters. */
static inline void cdcPrntLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static inline void cdcPrntLine(const char *fmt, ...) {
  char buf[255];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  SPrntTxt(buf);
}

/* The recorder: only the first error since latch was cleared is recorded
 * (printed, written into the entry errCnt designates, passed to the
 * profile's errFn, counted); cause comes back unchanged either way. */
template <class Ctl>
U16 cdcMsgRet(Ctl *ctl, U8 &latch, const char *fn, U16 cause, U16 line) {
  if (cause == 0 || latch == 1) return cause;
  cdcPrntLine("%s: err: %04d, line: %05d\n", fn, (int)cause, (int)line);
  latch = 1;
  ctl->errLine = line;
  cdcPutCause(&ctl->errEnt[cdcErrIdx(ctl->errCnt)], cause, ctl->msgType);
  if (ctl->prof != NULL && ctl->prof->errFn != NULL) ctl->prof->errFn(ctl, ctl->errFnArg);
  ctl->errCnt++;
  return cause;
}

/* The error print: the control's counters, then each error entry with its
 * cause record (rec: the record's type name), one field a line. */
template <class Ctl>
S16 cdcPrntErr(const Ctl *ctl, const char *fn, const char *rec) {
  cdcPrntLine("\n%s: errCnt  0x%02x,   mandCnt:  0x%02x\n", fn, (int)ctl->errCnt, (int)ctl->mandCnt);
  cdcPrntLine("%s: msgType 0x%02x,   msgIdx:   0x%02x\n", fn, (int)ctl->msgType, (int)ctl->msgIdx);
  cdcPrntLine("%s: octIdx: 0x%02x\n", fn, (int)ctl->octIdx);
  for (const cdcErrEnt &e : ctl->errEnt) {
    const cdcCauseDgn &c = e.causeDgn;
    cdcPrntLine("%s: elmtId: 0x%02x,   elmtIdx:  0x%02x\n", fn, (int)e.elmtId, (int)e.elmtIdx);
    cdcPrntLine("%s: tknId:    ??,   tknIdx:   0x%02x\n", fn, (int)e.tknIdx);
    cdcPrntLine("%s: %s.eh.pres:       0x%02x\n", fn, rec, (int)c.eh.pres);
    if (c.eh.pres == NOTPRSNT) continue;
    cdcPrntLine("%s: %s.causeVal.pres: 0x%02x\n", fn, rec, (int)c.causeVal.pres);
    if (c.causeVal.pres != NOTPRSNT)
      cdcPrntLine("%s: %s.causeVal.val:  0x%02x\n", fn, rec, (int)c.causeVal.val);
    cdcPrntLine("%s: %s.dgnVal.pres:   0x%02x\n", fn, rec, (int)c.dgnVal.pres);
    if (c.dgnVal.pres != NOTPRSNT) {
      cdcPrntLine("%s: %s.dgnVal.len:    0x%02x\n", fn, rec, (int)c.dgnVal.len);
      cdcPrntLine("%s: %s.dgnVal.val[0]: 0x%02x\n", fn, rec, (int)c.dgnVal.val[0]);
    }
  }
  SPrntTxt("\n");
  return 0;
}

#endif /* CDC_REPORT_H */
