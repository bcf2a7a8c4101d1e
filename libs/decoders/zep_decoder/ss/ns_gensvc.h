/* Platform general services: the entity/instance of the calling system
 * task, the region report, time and process helpers, and the stand-alone
 * program's entry and option scanner.
 *
 * Entity/instance: each system-task entry keeps the pair its thread is
 * running, under the entry's NS_STS_LOCK. A thread that is no live system
 * task (the host's threads) reads and writes one spare record shared by all
 * such threads, guarded by the system-task table lock; it holds 255/255
 * from each start until one of them sets a pair. Lock order: the
 * system-task table lock, then NS_STS_LOCK.
 *
 * The region report reads the memory manager's control block without its
 * locks: a snapshot. It needs a live region table (between a start and a
 * shut-down) and a registered region, and holds one reader unit of the
 * region Table Semaphore while it reads, so that it fails cleanly before a
 * start, after a failed one and after a shut-down.
 *
 * Reports are in the platform form (entity 1, instance 255, processor 0,
 * source "ns_gen").
 *
 * The stand-alone program's part is in ns_main.cpp, the rest in
 * ns_gensvc.cpp. */
#ifndef NS_GENSVC_H
#define NS_GENSVC_H

#include "ss/ss_gen.h"
#include "ss/ss_types.h"
#include "w32/w32.h"

#define SS_REGINFO_MAX_BKTS 16

typedef struct RegInfoBkt {
  U32 size;
  U32 numBlks;  /* configured */
  U32 numAlloc; /* handed out */
} RegInfoBkt;

typedef struct RegInfoRec {
  U8 region;
  U16 numBkts; /* reported buckets: at most SS_REGINFO_MAX_BKTS */
  RegInfoBkt bkts[SS_REGINFO_MAX_BKTS];
  U32 heapSize;
  U32 heapAlloc; /* heapSize - heap octets available */
  U32 availSize; /* free bucket octets of the reported buckets + free heap */
  U16 fragCnt;
} RegInfoRec;

ZEP_BEGIN_C
ZEP_EXPORT S16 SGetEntInst(Ent *ent, Inst *inst);
ZEP_EXPORT S16 SSetEntInst(Ent ent, Inst inst);
/* Prints the region's buckets and heap to the print output; *availMem gets
 * the free octets. */
ZEP_EXPORT S16 SRegInfoShow(RegionId region, U32 *availMem);
ZEP_END_C

/* Start of a new start: the spare entity/instance record back to 255/255. */
void ssdEntInstInit(void);

S16 ssdRegInfo(RegionId region, RegInfoRec *info);

/* Milliseconds since 1970-01-01 00:00:00 UTC, low 32 bits. */
S16 ssdGetEpochMs(U32 *ms);
/* Sets the clock from the record read as UTC. */
S16 ssdSetDateTime(const DateTimeRec *dt);
/* Milliseconds since the machine started, / 100. */
S16 ssdGetUpTime(U32 *upTime);
/* Seconds (and the present second's microseconds) from `refTime` to now,
 * now counted as one more than the seconds since 1970. */
S16 ssdGetRefTime(U32 refTime, U32 *sec, U32 *usec);
S16 ssdRandom(U16 *value);
/* "ddd MMM dd yyyy" and " hh:mm:ss.ms", each cut to 15 octets, into an
 * area of SSD_TIME_STR_LEN octets (always terminated). */
#define SSD_TIME_STR_LEN 30
S16 ssdGetTimeStr(Txt *area);
HANDLE ssdGetCurThread(void);
DWORD ssdSuspendSelf(void);
[[noreturn]] void ssdExitProcess(void);

/* ---- Stand-alone program ---------------------------------------------- */

/* Scanner state: the next word to look at (from 1), the argument of the
 * last option, the position within the present word (from 1). */
extern int ntssOptInd;
extern const char *ntssOptArg;
extern int ntssOptPos;

/* Options, then SInit (its result is not looked at); 0. */
int ntssMain(int argc, char **argv);
/* "-o <log file>", "-s <stack id>", "-?"; the option index is 1 again
 * afterwards, except when the log file cannot be created (parsing stops). */
void ntssParseOpts(int argc, char **argv);
/* The next option character, '?' for an unknown option, a missing argument
 * or a word that is no option (a lone "-" included), -1 at the end ("--",
 * an empty word, or no more words). */
int ntssGetOpt(int argc, char **argv, const char *opts);
void ntssUsage(void);

#endif /* NS_GENSVC_H */
