/* Platform start-up: general set-up, region memory, the final set-up that
 * registers the management task, and the stop hooks (nothing to stop).
 *
 * Region memory comes from the process heap, one block per configured
 * region, and stays allocated for the life of the process once the memory
 * manager has it: the service threads of any start may still use it.
 *
 * Implements the platform start-up of ss/ss_init.h (ssdInitGen to
 * ssdFinalStop); ss_init.cpp holds SInit and SShutdown. */
#define SS_SRC_FILE "ns_gen"

#include "ss/ss_init.h"

#include "cm/cm_mem.h"
#include "ss/ns_gensvc.h"
#include "ss/ns_mgmt.h"
#include "ss/ns_thread.h"
#include "ss/ns_timer.h"
#include "ss/ss_gen.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"
#include "ss/ss_task.h"

U16 ssdCfgProcId = 0;
HANDLE ssdProcHeap = NULL;

#define NS_INIT_ERR(code, val, desc) SS_PLAT_ERR(ERRCLS_DEBUG, code, val, desc)

S16 ssdInitGen(void) {
  ssdInitPrioMap();
  /* A timer thread of an earlier start waits on nsTmrLock: it is kept. */
  if (ssdTmrReset() != SS_OK && SInitLock(&nsTmrLock, LOCK_MUTEX) != SS_OK) {
    NS_INIT_ERR(5, 0, "SInitLock failed");
    return SS_FAILED;
  }
  ssdProcHeap = GetProcessHeap();
  if (ssdProcHeap == NULL) {
    NS_INIT_ERR(6, 0, "Null Process Heap");
    return SS_FAILED;
  }
  ssdEntInstInit();
  return SS_OK;
}

/* Undoes a memory-manager set-up that failed: the locks it made and, if it
 * got that far, the registration, so that no region entry is left naming
 * the control block about to be freed. */
static void ssdMemUndo(RegionId region, MmRegionCb *cb) {
  SRegionEnt *ent = &ssRegionTbl[region];
  if (ent->used && ent->regCb == cb) {
    SDelRegion(region);
  }
  if (ent->regCb == cb) {
    ent->regCb = NULL;
  }
  /* The manager's own failures leave numBkts 0 and heapFlag 0 once it has
   * destroyed their locks: only live locks are closed here. */
  for (U16 b = 0; b < cb->numBkts && b < CMM_MAX_BKT_ENT; b++) {
    SDelLock(&cb->bkts[b].lock);
  }
  if (cb->heapFlag) {
    SDelLock(&cb->heap.lock);
  }
}

/* A cache line of the machines the library runs on, and the quantum. */
static const uintptr_t kMemLine = 64;

S16 ssdMemInit(void) {
  const U8 rows = U8(ssdMemCfg.numRegions);
  for (U8 i = 0; i < rows && i < SS_MAX_REGS; i++) {
    const SsdMemRow *row = &ssdMemCfg.rows[i];
    MmRegionCb *cb = (MmRegionCb *)HeapAlloc(ssdProcHeap, HEAP_ZERO_MEMORY, sizeof(MmRegionCb));
    if (cb == NULL) {
      NS_INIT_ERR(7, 0, "Could not Allocate memory for Cb structure");
      return SS_FAILED;
    }
    MmRegionCfg *cfg = (MmRegionCfg *)HeapAlloc(ssdProcHeap, HEAP_ZERO_MEMORY, sizeof(MmRegionCfg));
    if (cfg == NULL) {
      HeapFree(ssdProcHeap, 0, cb);
      NS_INIT_ERR(8, 0, "Could not Allocate memory for Cfg structure");
      return SS_FAILED;
    }
    U32 size = row->heapSize;
    for (U32 b = 0; b < row->numBkts; b++) {
      size += row->bkt[b].blkSize * row->bkt[b].numBlks;
    }
    U8 *mem = (U8 *)HeapAlloc(ssdProcHeap, 0, (SIZE_T)size + kMemLine - 1);
    if (mem == NULL) {
      HeapFree(ssdProcHeap, 0, cb);
      HeapFree(ssdProcHeap, 0, cfg);
      NS_INIT_ERR(9, row->region, "Could not allocate Memory for region");
      return SS_FAILED;
    }
    /* The buckets start on a cache line and their blocks are whole quanta
     * of one, so that blocks in use by two threads never share a line. */
    U8 *vAddr = mem + (-(uintptr_t)mem & (kMemLine - 1));
    cfg->size = size;
    cfg->vAddr = vAddr;
    cfg->lockType = LOCK_MUTEX;
    cfg->quantum = (U32)kMemLine;
    cfg->numBkts = row->numBkts;
    for (U32 b = 0; b < row->numBkts; b++) {
      cfg->bkt[b].size = row->bkt[b].blkSize;
      cfg->bkt[b].numBlks = row->bkt[b].numBlks;
    }
    if (cmMmRegInit(row->region, cb, cfg) != SS_OK) {
      ssdMemUndo(row->region, cb);
      HeapFree(ssdProcHeap, 0, cb);
      HeapFree(ssdProcHeap, 0, mem);
      HeapFree(ssdProcHeap, 0, cfg);
      NS_INIT_ERR(13, 0, "Could not Init CMM ");
      return SS_FAILED;
    }
    SRegionEnt *ent = &ssRegionTbl[row->region];
    for (U32 b = 0; b < row->numBkts; b++) {
      for (U32 k = 0; k < 3; k++) {
        ent->pools[b].bktSize[k] = row->bkt[b].blkSize;
      }
    }
  }
  return SS_OK;
}

S16 ssdLogInit(void) {
  SSetProcId(ssdCfgProcId);
  nsMgmtCfgInit();
  if (SAddActvTsk(1, 0, SS_TSK_NORMAL, 1, nsMgmtActvTsk) != SS_OK) {
    NS_INIT_ERR(15, 0, "Could not register NTSS activation function");
    return SS_FAILED;
  }
  return SS_OK;
}

void ssdGenStop(void) {}
void ssdMemStop(void) {}
void ssdFinalStop(void) {}
