/* Error reports, the print output and the processor id: the portable side.
 *
 * SReportErr stamps each report with a date line on the print output, then
 * hands it to the platform's report writer (ns_gen.cpp), which prints the
 * fixed-format report on standard output. Reports may come from any thread
 * and take no lock; `procId` is a plain variable. */
#define SS_SRC_FILE "ss_gen"

#include "ss/ss_gen.h"

#include <stdio.h>

static ProcId procId = 0;

ProcId SFndProcId(void) { return procId; }

void SSetProcId(ProcId id) { procId = id; }

void SReportErr(Ent ent, Inst inst, ProcId proc, const Txt *file, S32 line, U32 errCls,
                U32 errCode, U32 errVal, const Txt *errDesc) {
  DateTimeRec dt = {};
  Txt buf[512];
  SGetDateTime(&dt);
  snprintf(buf, sizeof buf, "\n\ndate: %02d/%02d/%04d time: %02d:%02d:%02d\n", dt.month, dt.day,
           1900 + dt.year, dt.hour, dt.min, dt.sec);
  ssdPrntTxt(0, buf);
  ssdReportErr(ent, inst, proc, file, line, errCls, errCode, errVal, errDesc);
}

S16 SPrntTxt(const Txt *txt) {
  ssdPrntTxt(0, txt);
  return 0;
}
