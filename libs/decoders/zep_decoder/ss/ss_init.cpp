/* Start-up and shut-down of the services layer, and the compiled-in region
 * and memory configuration.
 *
 * SInit runs once per library start on the host's thread; a failing step
 * prints its text to the print output and unwinds through the three
 * clean-up sequences at the end of the function (task, memory, region),
 * each falling into the next. Only locks and semaphores are destroyed:
 * memory handed to the memory manager and threads already started stay,
 * since nothing can tell whether a thread still uses them. */
#define SS_SRC_FILE "ss_gen"

#include "ss/ss_init.h"

#include "ss/ns_systsk.h"
#include "ss/ns_timer.h"
#include "ss/ss_gen.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"
#include "ss/ss_queue.h"
#include "ss/ss_task.h"

#include <string.h>

extern const SsRegionCfg SRegionCfg;
constexpr SsRegionCfg SRegionCfg = {
    1,
    {{0,
      8,
      {{SS_POOL_DYNAMIC, 64},
       {SS_POOL_DYNAMIC, 128},
       {SS_POOL_DYNAMIC, 256},
       {SS_POOL_DYNAMIC, 1600},
       {SS_POOL_NONE, 0},
       {SS_POOL_NONE, 0},
       {SS_POOL_NONE, 0},
       {SS_POOL_NONE, 0}}}},
};

extern const SsdMemCfg ssdMemCfg;
constexpr SsdMemCfg ssdMemCfg = {
    1,
    {{0,
      4,
      1310720,
      {{64, 5000}, {128, 2000}, {256, 500}, {1600, 200}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}},
};

namespace {

constexpr unsigned long long memRowSize(const SsdMemRow &row) {
  unsigned long long size = row.heapSize;
  for (U32 b = 0; b < row.numBkts; b++) {
    size += (unsigned long long)row.bkt[b].blkSize * row.bkt[b].numBlks;
  }
  return size;
}

static_assert(SRegionCfg.numRegions <= SS_MAX_REGS, "region rows fit the table");
static_assert(U8(ssdMemCfg.numRegions) <= SS_MAX_REGS, "memory rows fit the configuration");
static_assert(ssdMemCfg.rows[0].region < SS_MAX_REGS, "memory rows name table regions");
static_assert(ssdMemCfg.rows[0].numBkts <= SS_MAX_POOLS_PER_REG, "a bucket per pool at most");
static_assert(memRowSize(ssdMemCfg.rows[0]) == SS_REGION0_SIZE, "region 0 is one block of 2334720 octets");

const Txt kInitGenTxt[] =
    "\n SInit(): ssdInitGen failed to initialize\t  \t\t\t\t\t\t\timplementation specific general "
    "information \n";
const Txt kRegSemTxt[] = "\n SInit(): Could not initialize the region Table Semaphore \n";
const Txt kMemTxt[] = "\n SInit(): Memory initialization failed \n";
const Txt kTskSemTxt[] = "\n SInit(): Could not initialize the tTask table Semaphore \n";
const Txt kTmrTxt[] = "\n SInit(): Could not initialize the timer \n";
const Txt kLogTxt[] = "\n SInit(): Could not initialize the Logging streams \n";
const Txt kSemDelTxt[] = "Could not destroy the Semaphore";

/* Clears both region entries, sets up their mBuf Ref Locks and gives each
 * the pools of its configuration row (the first row with its id). */
void ssInitRegionTbl(void) {
  ssRegionCnt = 0;
  for (U32 r = 0; r < SS_MAX_REGIONS; r++) {
    SRegionEnt *ent = &ssRegionTbl[r];
    ent->used = 0;
    ent->start = NULL;
    ent->size = 0;
    ent->regCb = NULL;
    ent->flags = 0;
    ent->allocFn = NULL;
    ent->deallocFn = NULL;
    ent->ctlFn = NULL;
    memset(ent->pools, 0, sizeof ent->pools);
    for (U32 p = 0; p < SS_MAX_POOLS; p++) {
      ent->pools[p].type = SS_POOL_NONE;
    }
    /* A failed lock only shows when shared blocks are used. */
    (void)SInitLock(&ent->mBufRefLock, LOCK_MUTEX);
    for (U32 i = 0; i < SRegionCfg.numRegions; i++) {
      const SsRegionRow *row = &SRegionCfg.rows[i];
      if (row->region != r) {
        continue;
      }
      for (U32 p = 0; p < row->numPools && p < SS_MAX_POOLS; p++) {
        ent->pools[p].type = row->pools[p].type;
        if (row->pools[p].type == SS_POOL_DYNAMIC) {
          ent->pools[p].size = row->pools[p].size;
        }
      }
      break;
    }
  }
}

/* Destroys a table semaphore during clean-up; a failure is reported with
 * the site's code and the clean-up goes on. */
void ssInitDelSem(SSemRec *sem, U32 errCode, S32 line) {
  if (SDelSem(sem) != SS_OK) {
    SReportErr(1, 0, SFndProcId(), SS_SRC_FILE, line, ERRCLS_DEBUG, errCode, 0, kSemDelTxt);
  }
}

} /* namespace */

S16 SInit(void) {
  SSetProcId(0);

  if (ssdInitGen() != SS_OK) {
    SPrntTxt(kInitGenTxt);
    ssdFinalStop();
    return SS_FAILED;
  }

  ssInitRegionTbl();

  if (SInitSem(&ssRegionTblSem, SS_RW_SEM_UNITS) != SS_OK) {
    SPrntTxt(kRegSemTxt);
    goto regionCleanup;
  }

  if (ssdMemInit() != SS_OK) {
    SPrntTxt(kMemTxt);
    ssInitDelSem(&ssRegionTblSem, 9, __LINE__);
    goto regionCleanup;
  }

  /* The APP and the system-task tables in one pass. */
  ssTskInitTbls();

  if (SInitSem(&tTskTblSem, SS_RW_SEM_UNITS) != SS_OK) {
    SPrntTxt(kTskSemTxt);
    goto memCleanup;
  }

  if (SInitLock(&sTskTblLock, LOCK_MUTEX) != SS_OK) {
    ssInitDelSem(&tTskTblSem, 10, __LINE__);
    goto memCleanup;
  }

  if (ssdTskInit() != SS_OK) {
    SDelLock(&sTskTblLock);
    ssInitDelSem(&tTskTblSem, 11, __LINE__);
    goto memCleanup;
  }

  ssInitHiBitTbl();
  ssTmrInitTbl();

  if (SInitLock(&tmrTblLock, LOCK_MUTEX) != SS_OK) {
    goto taskCleanup;
  }

  if (ssdTmrInit() != SS_OK) {
    SPrntTxt(kTmrTxt);
    SDelLock(&tmrTblLock);
    goto taskCleanup;
  }

  if (ssdLogInit() != SS_OK) {
    /* The threads started so far may use every object made: none is
     * destroyed. */
    SPrntTxt(kLogTxt);
    return SS_FAILED;
  }

  if (SAppInit() == 0) {
    return SS_OK;
  }
  ssdTmrStop();
  SDelLock(&tmrTblLock);

taskCleanup:
  ssdTskStop();
  SDelLock(&sTskTblLock);
  ssInitDelSem(&tTskTblSem, 12, __LINE__);

memCleanup:
  ssdMemStop();
  ssInitDelSem(&ssRegionTblSem, 13, __LINE__);

regionCleanup:
  for (U32 r = 0; r < SS_MAX_REGIONS; r++) {
    SDelLock(&ssRegionTbl[r].mBufRefLock);
  }
  ssdGenStop();
  ssdFinalStop();
  return SS_FAILED;
}

S16 SShutdown(void) {
  ssdTmrStop();
  SDelLock(&tmrTblLock);

  ssdTskStop();
  SDelLock(&sTskTblLock);

  if (SDelSem(&tTskTblSem) != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 14, 0, kSemDelTxt);
    return SS_FAILED;
  }

  ssdMemStop();
  if (SDelSem(&ssRegionTblSem) != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 15, 0, kSemDelTxt);
    return SS_FAILED;
  }

  ssdGenStop();
  for (U32 r = 0; r < SS_MAX_REGIONS; r++) {
    SDelLock(&ssRegionTbl[r].mBufRefLock);
  }
  ssdFinalStop();
  return SS_OK;
}
