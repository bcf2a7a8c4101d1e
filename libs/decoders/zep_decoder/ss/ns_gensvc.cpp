/* Platform general services: entity/instance of the calling system task,
 * the region report, time and process helpers, and the stand-alone
 * program's entry and option scanner.
 *
 * Only SGetEntInst, SSetEntInst and SRegInfoShow are reached by the host;
 * the rest is offered to the layer and not used by the library. */
#define SS_SRC_FILE "ns_gen"

#include "ss/ns_gensvc.h"

#include "cm/cm_mem.h"
#include "ss/ss_init.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"
#include "ss/ss_task.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NS_GEN_PAR_ERR(code, desc) SS_PLAT_ERR(ERRCLS_INT_PAR, code, 0, desc)
#define NS_GEN_DBG_ERR(code, desc) SS_PLAT_ERR(ERRCLS_DEBUG, code, 0, desc)

/* ---- Entity and instance ---------------------------------------------- */

/* The pair of the threads that are no system task; under sTskTblLock. */
static Ent ssdSpareEnt = SS_ENT_NONE;
static Inst ssdSpareInst = SS_INST_NONE;

void ssdEntInstInit(void) {
  ssdSpareEnt = SS_ENT_NONE;
  ssdSpareInst = SS_INST_NONE;
}

/* The live system-task entry whose thread is the caller, or NULL. Called
 * with sTskTblLock held. */
static SysTskEnt *ssdOwnSysTsk(void) {
  const DWORD self = GetCurrentThreadId();
  for (U32 i = 0; i < SS_MAX_STSKS; i++) {
    SysTskEnt *s = &sTskTbl[i];
    if (s->used && s->thread != NULL && GetThreadId(s->thread) == self) {
      return s;
    }
  }
  return NULL;
}

/* Gets (set false) or sets the caller's pair under the table lock and, for
 * a system task, its NS_STS_LOCK. */
static S16 ssdEntInst(bool set, Ent *ent, Inst *inst, U32 tblCode, U32 entCode) {
  if (SLock(&sTskTblLock) != SS_OK) {
    NS_GEN_DBG_ERR(tblCode, "Could not System task table");
    return SS_FAILED;
  }
  SysTskEnt *s = ssdOwnSysTsk();
  if (s == NULL) {
    if (set) {
      ssdSpareEnt = *ent;
      ssdSpareInst = *inst;
    } else {
      *ent = ssdSpareEnt;
      *inst = ssdSpareInst;
    }
    SUnlock(&sTskTblLock);
    return SS_OK;
  }
  if (SLock(&s->NS_STS_LOCK) != SS_OK) {
    NS_GEN_DBG_ERR(entCode, "Could not Lock System task ent/inst lock");
    SUnlock(&sTskTblLock);
    return SS_FAILED;
  }
  if (set) {
    s->ent = *ent;
    s->inst = *inst;
  } else {
    *ent = s->ent;
    *inst = s->inst;
  }
  SUnlock(&s->NS_STS_LOCK);
  SUnlock(&sTskTblLock);
  return SS_OK;
}

S16 SGetEntInst(Ent *ent, Inst *inst) {
  if (ent == NULL) {
    NS_GEN_PAR_ERR(29, "Null entity pointer");
    return SS_FAILED;
  }
  if (inst == NULL) {
    NS_GEN_PAR_ERR(30, "Null instance pointer");
    return SS_FAILED;
  }
  /* Outputs change only on success. */
  Ent e;
  Inst i;
  if (ssdEntInst(false, &e, &i, 31, 32) != SS_OK) {
    return SS_FAILED;
  }
  *ent = e;
  *inst = i;
  return SS_OK;
}

S16 SSetEntInst(Ent ent, Inst inst) {
  if (ent == SS_ENT_NONE || inst >= SS_MAX_INST) {
    NS_GEN_PAR_ERR(33, "Invalid entity/instance");
    return SS_FAILED;
  }
  return ssdEntInst(true, &ent, &inst, 34, 35);
}

/* ---- Region report ---------------------------------------------------- */

static bool ssdRegionValid(RegionId region) { return region < U8(ssdMemCfg.numRegions); }

/* Takes a reader unit of the region table and finds the region's control
 * block; reports with errCode and answers NULL (no unit held) when the
 * table is not live or the region has no control block. */
static MmRegionCb *ssdRegCbGet(RegionId region, U32 errCode) {
  if (ssSemLockShared(&ssRegionTblSem) != SS_OK) {
    /* The wait reported; the table is not live (no start, or shut down). */
    return NULL;
  }
  const SRegionEnt *ent = &ssRegionTbl[region];
  if (!ent->used || ent->regCb == NULL) {
    ssSemUnlockShared(&ssRegionTblSem);
    NS_GEN_PAR_ERR(errCode, "Invalid Region");
    return NULL;
  }
  return (MmRegionCb *)ent->regCb;
}

static void ssdPrnt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void ssdPrnt(const char *fmt, ...) {
  Txt line[100];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  ssdPrntTxt(0, line);
}

S16 SRegInfoShow(RegionId region, U32 *availMem) {
  if (availMem == NULL) {
    return SS_FAILED;
  }
  if (!ssdRegionValid(region)) {
    NS_GEN_PAR_ERR(55, "Invalid Region");
    return SS_FAILED;
  }
  MmRegionCb *cb = ssdRegCbGet(region, 55);
  if (cb == NULL) {
    return SS_FAILED;
  }
  U32 avail = 0;
  ssdPrnt("\n\nBucket Memory: region %d\n", int(region));
  ssdPrnt("====================================================\n");
  ssdPrnt("Bucket  Number of Blks configured  Size  Allocated\n");
  ssdPrnt("====================================================\n");
  for (U32 b = 0; b < cb->numBkts && b < CMM_MAX_BKT_ENT; b++) {
    const MmBucket *bkt = &cb->bkts[b];
    ssdPrnt("%2d              %8lu          %5lu  %8lu\n", int(b), (unsigned long)bkt->numBlks,
            (unsigned long)bkt->size, (unsigned long)bkt->numAlloc);
    avail += (bkt->numBlks - bkt->numAlloc) * bkt->size;
  }
  ssdPrnt("\n---------------\n");
  ssdPrnt("Heap Memory: region %d\n", int(region));
  ssdPrnt("Heap Size: %lu\n", (unsigned long)cb->heapSize);
  ssdPrnt("Heap Allocated: %lu\n", (unsigned long)(cb->heapSize - cb->heap.avail));
  avail += cb->heap.avail;
  ssdPrnt("Heap Segmented blocks: %d\n", int(cb->heap.fragCnt));
  if (ssSemUnlockShared(&ssRegionTblSem) != SS_OK) {
    return SS_FAILED;
  }
  *availMem = avail;
  return SS_OK;
}

S16 ssdRegInfo(RegionId region, RegInfoRec *info) {
  if (info == NULL) {
    return SS_FAILED;
  }
  if (!ssdRegionValid(region)) {
    NS_GEN_PAR_ERR(56, "Invalid Region");
    return SS_FAILED;
  }
  MmRegionCb *cb = ssdRegCbGet(region, 56);
  if (cb == NULL) {
    return SS_FAILED;
  }
  RegInfoRec r;
  memset(&r, 0, sizeof r);
  r.region = region;
  r.numBkts = cb->numBkts < SS_REGINFO_MAX_BKTS ? cb->numBkts : SS_REGINFO_MAX_BKTS;
  for (U32 b = 0; b < r.numBkts; b++) {
    r.bkts[b].size = cb->bkts[b].size;
    r.bkts[b].numBlks = cb->bkts[b].numBlks;
    r.bkts[b].numAlloc = cb->bkts[b].numAlloc;
    r.availSize += (r.bkts[b].numBlks - r.bkts[b].numAlloc) * r.bkts[b].size;
  }
  r.heapSize = cb->heapSize;
  r.heapAlloc = cb->heapSize - cb->heap.avail;
  r.availSize += cb->heap.avail;
  r.fragCnt = cb->heap.fragCnt;
  if (ssSemUnlockShared(&ssRegionTblSem) != SS_OK) {
    return SS_FAILED;
  }
  *info = r;
  return SS_OK;
}

/* ---- Time and process ------------------------------------------------- */

#define NS_100NS_PER_SEC 10000000ull
#define NS_EPOCH_MS_1601 11644473600000ull /* 1601 to 1970 in milliseconds */
/* One second short of 1601 to 1970: present seconds count one more. */
#define NS_REF_SECS 11644473599ull

static unsigned long long ssdFileTimeOf(const FILETIME &ft) {
  return ((unsigned long long)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}

S16 ssdGetEpochMs(U32 *ms) {
  if (ms == NULL) {
    return SS_FAILED;
  }
  SYSTEMTIME st;
  FILETIME ft;
  GetSystemTime(&st);
  if (!SystemTimeToFileTime(&st, &ft)) {
    return SS_FAILED;
  }
  *ms = U32(ssdFileTimeOf(ft) / 10000 - NS_EPOCH_MS_1601);
  return SS_OK;
}

S16 ssdSetDateTime(const DateTimeRec *dt) {
  if (dt == NULL) {
    NS_GEN_PAR_ERR(20, "Null pointer");
    return SS_FAILED;
  }
  SYSTEMTIME st;
  memset(&st, 0, sizeof st);
  st.wYear = WORD(dt->year + 1900);
  st.wMonth = dt->month;
  st.wDay = dt->day;
  st.wHour = dt->hour;
  st.wMinute = dt->min;
  st.wSecond = dt->sec;
  st.wMilliseconds = WORD(dt->tenths * 100);
  return SetSystemTime(&st) ? SS_OK : SS_FAILED;
}

S16 ssdGetUpTime(U32 *upTime) {
  if (upTime == NULL) {
    NS_GEN_PAR_ERR(21, "Null pointer");
    return SS_FAILED;
  }
  *upTime = GetTickCount() / 100;
  return SS_OK;
}

S16 ssdGetRefTime(U32 refTime, U32 *sec, U32 *usec) {
  SYSTEMTIME st;
  FILETIME local, utc;
  GetLocalTime(&st);
  SystemTimeToFileTime(&st, &local);
  LocalFileTimeToFileTime(&local, &utc);
  if (sec == NULL || usec == NULL) {
    NS_GEN_PAR_ERR(22, "Null pointer");
    return SS_FAILED;
  }
  const unsigned long long now = ssdFileTimeOf(utc);
  const U32 present = U32(now / NS_100NS_PER_SEC - NS_REF_SECS);
  if (refTime > present) {
    NS_GEN_PAR_ERR(23, "Reference time exceeds present time");
    return SS_FAILED;
  }
  *sec = present - refTime;
  *usec = U32((now % NS_100NS_PER_SEC) / 10);
  return SS_OK;
}

S16 ssdRandom(U16 *value) {
  if (value == NULL) {
    NS_GEN_PAR_ERR(24, "Null pointer");
    return SS_FAILED;
  }
  *value = U16(rand());
  return SS_OK;
}

S16 ssdGetTimeStr(Txt *area) {
  if (area == NULL) {
    NS_GEN_PAR_ERR(1000, "Null pointer");
    return SS_FAILED;
  }
  SYSTEMTIME st;
  GetLocalTime(&st);
  Txt date[64] = {0};
  Txt time[64] = {0};
  if (GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, "ddd MMM dd yyyy", date, sizeof date) == 0) {
    date[0] = '\0';
  }
  snprintf(time, sizeof time, " %02d:%02d:%02d.%d", int(st.wHour), int(st.wMinute),
           int(st.wSecond), int(st.wMilliseconds));
  /* Two parts of 15 octets; the time part is at most 13 characters, so the
   * area always ends in a NUL. */
  memset(area, 0, SSD_TIME_STR_LEN);
  memcpy(area, date, strnlen(date, 15));
  memcpy(area + 15, time, strnlen(time, 14));
  return SS_OK;
}

HANDLE ssdGetCurThread(void) { return GetCurrentThread(); }

DWORD ssdSuspendSelf(void) { return SuspendThread(GetCurrentThread()); }

void ssdExitProcess(void) { ExitProcess(1); }
