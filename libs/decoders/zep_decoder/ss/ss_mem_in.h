/* The allocation entry points' bodies, inline for the message path.
 *
 * ssAllocIn and ssDeallocIn are SAlloc and SDealloc: the same checks, the
 * same unit of the region table's semaphore around the region's function,
 * the same results; their failures are reported out of line by ssMemFail,
 * as the functions' own (source "ss_mem"). Only the services layer's own
 * sources include this. */
#ifndef SS_MEM_IN_H
#define SS_MEM_IN_H

#include "cm/cm_mem.h"
#include "ss/ss_mem.h"

enum SsMemStep {
  SS_MEM_A_REGION, SS_MEM_A_LOCK, SS_MEM_A_UNREG, SS_MEM_A_UNLOCK,
  SS_MEM_D_REGION, SS_MEM_D_SIZE, SS_MEM_D_PTR, SS_MEM_D_LOCK, SS_MEM_D_UNREG, SS_MEM_D_UNLOCK
};
/* Reports the failed step of SAlloc or SDealloc on `region`; for an
 * unregistered region it first gives the table's unit back (and reports
 * that failure instead when it fails). SS_FAILED. */
SS_COLD S16 ssMemFail(SsMemStep step, RegionId region);

static SS_HOT_INLINE S16 ssAllocIn(RegionId region, Size *size, U32 flags, Data **mem) {
  if (SS_UNLIKELY(region >= SS_MAX_REGIONS)) return ssMemFail(SS_MEM_A_REGION, region);
  if (SS_UNLIKELY(ssSemLockSharedIn(&ssRegionTblSem) != SS_OK)) return ssMemFail(SS_MEM_A_LOCK, region);
  const SRegionEnt *ent = &ssRegionTbl[region];
  if (SS_UNLIKELY(!ent->used)) return ssMemFail(SS_MEM_A_UNREG, region);
  /* The manager's own call inline when it serves the region, as it does
   * every region start-up sets up. Another manager gets copies, so that the
   * caller's size and pointer never escape and stay in registers. */
  S16 ret;
  if (SS_LIKELY(ent->allocFn == cmMmAlloc)) {
    ret = cmMmAllocIn((MmRegionCb *)ent->regCb, size, flags, mem);
  } else {
    Size s = *size;
    Data *m = *mem;
    ret = ent->allocFn(ent->regCb, &s, flags, &m);
    *size = s;
    *mem = m;
  }
  if (SS_UNLIKELY(ssSemUnlockSharedIn(&ssRegionTblSem) != SS_OK))
    return ssMemFail(SS_MEM_A_UNLOCK, region);
  return ret;
}

static SS_HOT_INLINE S16 ssDeallocIn(RegionId region, Data *mem, Size size) {
  if (SS_UNLIKELY(region >= SS_MAX_REGIONS)) return ssMemFail(SS_MEM_D_REGION, region);
  if (SS_UNLIKELY(size == 0)) return ssMemFail(SS_MEM_D_SIZE, region);
  if (SS_UNLIKELY(mem == NULL)) return ssMemFail(SS_MEM_D_PTR, region);
  if (SS_UNLIKELY(ssSemLockSharedIn(&ssRegionTblSem) != SS_OK)) return ssMemFail(SS_MEM_D_LOCK, region);
  const SRegionEnt *ent = &ssRegionTbl[region];
  if (SS_UNLIKELY(!ent->used)) return ssMemFail(SS_MEM_D_UNREG, region);
  S16 ret = SS_LIKELY(ent->deallocFn == cmMmFree)
                ? cmMmFreeIn((MmRegionCb *)ent->regCb, mem, size)
                : ent->deallocFn(ent->regCb, mem, size);
  if (SS_UNLIKELY(ssSemUnlockSharedIn(&ssRegionTblSem) != SS_OK))
    return ssMemFail(SS_MEM_D_UNLOCK, region);
  return ret;
}
#endif /* SS_MEM_IN_H */
