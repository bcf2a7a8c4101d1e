/* Test support: region 0 set up and registered as start-up does it, for
 * tests that need SAlloc, message buffers or codecs before (or without)
 * start-up.
 *
 *   MmRegionCb *cb = ssTestRegionInit();   // once per test process
 *   ASSERT_NE(cb, nullptr);
 *
 * It clears both region table entries, sets up their mBuf Ref Locks
 * (LOCK_MUTEX), gives region 0 pools 0..3 of 64, 128, 256 and 1600 octets
 * (SS_POOL_DYNAMIC; pools 4..7 SS_POOL_NONE), creates the region Table
 * Semaphore with SS_RW_SEM_UNITS units, and builds region 0 with
 * cmMmRegInit: quantum 64, buckets 64 x 5000, 128 x 2000, 256 x 500,
 * 1600 x 200, heap 1310720, one block of 2334720 octets. Each pool's three
 * bktSize figures are its bucket's block size. Returns region 0's control
 * block (its counters show what the tests allocated), or NULL on failure.
 * The memory lives until the process ends; calling
 * again builds a fresh region 0 on new memory, as a second start does. */
#ifndef TESTS_SUPPORT_SS_REGION_H
#define TESTS_SUPPORT_SS_REGION_H

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cm/cm_mem.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"

#define SS_TEST_REGION_SIZE 2334720u
#define SS_TEST_HEAP_SIZE 1310720u

inline MmRegionCb *ssTestRegionInit(void) {
  static const U32 poolSize[4] = {64, 128, 256, 1600};
  static const MmBktCfg bkt[4] = {{64, 5000}, {128, 2000}, {256, 500}, {1600, 200}};

  ssRegionCnt = 0;
  for (int r = 0; r < SS_MAX_REGIONS; r++) {
    SRegionEnt *ent = &ssRegionTbl[r];
    memset(ent, 0, sizeof *ent);
    SInitLock(&ent->mBufRefLock, LOCK_MUTEX);
  }
  for (int p = 0; p < 4; p++) {
    ssRegionTbl[0].pools[p].type = SS_POOL_DYNAMIC;
    ssRegionTbl[0].pools[p].size = poolSize[p];
  }
  if (SInitSem(&ssRegionTblSem, SS_RW_SEM_UNITS) != SS_OK)
    return NULL;

  MmRegionCb *cb = (MmRegionCb *)calloc(1, sizeof(MmRegionCb));
  MmRegionCfg *cfg = (MmRegionCfg *)calloc(1, sizeof(MmRegionCfg));
  U8 *mem = (U8 *)malloc(SS_TEST_REGION_SIZE);
  if (cb == NULL || cfg == NULL || mem == NULL) {
    free(cb);
    free(cfg);
    free(mem);
    return NULL;
  }
  cfg->size = SS_TEST_REGION_SIZE;
  cfg->vAddr = mem;
  cfg->lockType = LOCK_MUTEX;
  cfg->quantum = 64;
  cfg->numBkts = 4;
  for (int b = 0; b < 4; b++)
    cfg->bkt[b] = bkt[b];
  S16 ret = cmMmRegInit(0, cb, cfg);
  free(cfg);
  if (ret != SS_OK) {
    free(cb);
    free(mem);
    return NULL;
  }
  /* Never freed, as region memory is not: threads may use it until the
   * process ends. Kept reachable, also after a later call replaces it. */
  static std::vector<void *> *keep = new std::vector<void *>;
  keep->push_back(cb);
  keep->push_back(mem);
  for (int p = 0; p < 4; p++)
    for (int k = 0; k < 3; k++)
      ssRegionTbl[0].pools[p].bktSize[k] = bkt[p].size;
  return cb;
}

#endif /* TESTS_SUPPORT_SS_REGION_H */
