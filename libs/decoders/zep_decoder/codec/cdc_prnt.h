/* The error print both codecs share: a control's counters, then each error
 * entry with its cause record, one line a field through SPrntTxt. fn names
 * the printing function and rec the cause record's type in every line, so
 * each codec's print reads as its own. */
#ifndef CDC_PRNT_H
#define CDC_PRNT_H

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

/* Ctl is mfMsgCtrl or siMfMsgCtrl: the fields printed have the same names. */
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

#endif /* CDC_PRNT_H */
