/* Error reports, the print output and the date and time: the platform side.
 *
 * The report goes to standard output, flushed at once so that it is not
 * lost if the host dies; its texts are printed as data, never used as a
 * format. The print output is a log file that only the stand-alone program
 * opens; while there is none, it swallows everything.
 *
 * Implements the platform half of ss/ss_gen.h (ssdReportErr, ssdPrntTxt,
 * SGetDateTime, SError); ss_gen.cpp holds the portable half. */
#define SS_SRC_FILE "ns_gen"

#include "ss/ss_gen.h"

#include <stdio.h>
#include <string.h>

HANDLE ssdLogFile = nullptr;

S16 ssdDbgHook(void) { return 0; }

void ssdReportErr(Ent ent, Inst inst, ProcId proc, const Txt *file, S32 line, U32 errCls,
                  U32 errCode, U32 errVal, const Txt *errDesc) {
  Txt clsTxt[50];
  const Txt *cls;
  switch (errCls) {
    case ERRCLS_ADD_RES:
      cls = "ERRCLS_ADD_RES";
      break;
    case ERRCLS_INT_PAR:
      cls = "ERRCLS_INT_PAR";
      break;
    case ERRCLS_DEBUG:
      cls = "ERRCLS_DEBUG";
      break;
    default:
      cls = "INVALID ERROR CLASS !";
      break;
  }
  snprintf(clsTxt, sizeof clsTxt, "%s", cls);
  printf("\n%s: sw error:  ent: %03d  inst: %03d  proc id: %03d \n"
         "                file: %s line: %03d errcode: %05d errcls: %s\n"
         "                errval: %05d  errdesc: %s\n",
         "UNTSS", int(ent), int(inst), int(proc), file ? file : "(null)", int(line),
         int(errCode), clsTxt, int(S32(errVal)), errDesc ? errDesc : "(null)");
  fflush(stdout);
  if (errCls == ERRCLS_DEBUG) {
    ssdDbgHook();
  }
}

S16 ssdPrntTxt(U32 unused, const Txt *txt) {
  (void)unused;
  if (txt == nullptr) {
    return 1;
  }
  if (ssdLogFile == nullptr) {
    return 0;
  }
  U32 written = 0;
  if (!WriteFile(ssdLogFile, txt, DWORD(strlen(txt)), &written, nullptr)) {
    return 1;
  }
  return 0;
}

S16 SGetDateTime(DateTimeRec *dt) {
  if (dt == nullptr) {
    SS_PLAT_ERR(ERRCLS_INT_PAR, 19, 0, "Null pointer");
    return SS_FAILED;
  }
  SYSTEMTIME st;
  GetLocalTime(&st); /* one reading for every field */
  dt->month = U8(st.wMonth);
  dt->day = U8(st.wDay);
  dt->year = U8(st.wYear - 1900);
  dt->hour = U8(st.wHour);
  dt->min = U8(st.wMinute);
  dt->sec = U8(st.wSecond);
  dt->tenths = U8(st.wMilliseconds / 100);
  return SS_OK;
}

S16 SErrEntry(U16 a, U16 b) {
  DateTimeRec dt = {};
  Txt buf[256];
  SGetDateTime(&dt);
  snprintf(buf, sizeof buf, "\n\ndate: %02d/%02d/%04d time: %02d:%02d:%02d\n", dt.month, dt.day,
           1900 + dt.year, dt.hour, dt.min, dt.sec);
  SPrntTxt(buf);
  return SError(S16(a), b);
}

S16 SError(S16 a, U16 b) {
  (void)b;
  SReportErr(1, 255, 0, SS_SRC_FILE, __LINE__, ERRCLS_DEBUG, 14, U32(S32(a)), "SError() called");
  return 0;
}
