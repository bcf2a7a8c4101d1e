/* Error reports, the print output, the processor id and the date record.
 *
 * Every failure a services function detects is reported once through
 * SReportErr: a date line to the print output, then a fixed-format report on
 * standard output. The print output is a log file that only the stand-alone
 * program opens; in the library it swallows everything.
 *
 * Portable half in ss_gen.cpp, platform half (the ssd* functions, the date
 * and SError) in ns_gen.cpp. */
#ifndef SS_GEN_H
#define SS_GEN_H

#include "ss/ss_types.h"

/* 7 octets: month, day, year - 1900, hour, minute, second, tenths. */
typedef struct DateTimeRec {
  U8 month;
  U8 day;
  U8 year;
  U8 hour;
  U8 min;
  U8 sec;
  U8 tenths;
} DateTimeRec;

ZEP_BEGIN_C
ZEP_EXPORT S16 SGetDateTime(DateTimeRec *dt);
ZEP_EXPORT ProcId SFndProcId(void);
ZEP_EXPORT void SSetProcId(ProcId procId);
ZEP_END_C

#ifdef __cplusplus
#include "w32/w32.h"

static_assert(sizeof(DateTimeRec) == 7, "DateTimeRec is 7 octets");

/* The print output's log file: NULL (nothing is written) until the
 * stand-alone program opens one; never closed. */
extern HANDLE ssdLogFile;

/* The report's text is printed as data, never used as a format. */
void SReportErr(Ent ent, Inst inst, ProcId procId, const Txt *file, S32 line, U32 errCls,
                U32 errCode, U32 errVal, const Txt *errDesc);
void ssdReportErr(Ent ent, Inst inst, ProcId procId, const Txt *file, S32 line, U32 errCls,
                  U32 errCode, U32 errVal, const Txt *errDesc);
S16 ssdDbgHook(void);
S16 SPrntTxt(const Txt *txt);
S16 ssdPrntTxt(U32 unused, const Txt *txt);
S16 SErrEntry(U16 a, U16 b);
S16 SError(S16 a, U16 b);

/* Report sites. The file text is the reporting module's name: each source
 * that reports defines SS_SRC_FILE (for example "ss_msg") before using these. */
#define SSLOGERROR(ent, inst, proc, cls, code, val, desc) \
  SReportErr((ent), (inst), (proc), SS_SRC_FILE, __LINE__, (cls), (code), (U32)(val), (desc))
/* The portable services report as entity 1, instance 0, current processor id. */
#define SS_PORT_ERR(cls, code, val, desc) SSLOGERROR(1, 0, SFndProcId(), cls, code, val, desc)
/* The Windows platform functions report as entity 1, instance 255, processor 0. */
#define SS_PLAT_ERR(cls, code, val, desc) SSLOGERROR(1, 255, 0, cls, code, val, desc)
#endif

#endif /* SS_GEN_H */
