/* Region table and the layer's allocation entry points.
 *
 * Every allocation of the services layer passes through here on its way to
 * the region's memory manager, so the readers' path is short: one unit of
 * the table semaphore, the registration test, the manager's call, the unit
 * back. Registration is rare (start-up) and takes the whole semaphore. */
#define SS_SRC_FILE "ss_mem"

#include "ss/ss_mem.h"
#include "ss/ss_mem_in.h"

#include "ss/ss_gen.h"

// Indexed directly by region id, so each function here tests the id against SS_MAX_REGIONS before
// it touches an entry.
SRegionEnt ssRegionTbl[SS_MAX_REGIONS];
U8 ssRegionCnt;
SSemRec ssRegionTblSem;

// Fills in only the manager's part of an entry; the pools and mBufRefLock stay as start-up left
// them. An id in use is refused rather than overwritten, so changing a region's manager takes
// SDelRegion first.
S16 SAddRegion(RegionId region, SRegionReg *reg) {
  if (region >= SS_MAX_REGIONS) {
    SS_PORT_ERR(ERRCLS_INT_PAR, 28, region, "Invalid region");
    return SS_FAILED;
  }
  if (reg == NULL) {
    SS_PORT_ERR(ERRCLS_INT_PAR, 29, 0, "Null pointer");
    return SS_FAILED;
  }
  // Waits until every reader's unit is back. A region's function runs while its caller holds one
  // unit, so calling this from inside one would wait for itself without end.
  if (ssSemLockAll(&ssRegionTblSem) != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 30, 1, "Could not lock region table");
    return SS_FAILED;
  }
  SRegionEnt *ent = &ssRegionTbl[region];
  if (ent->used) {
    if (ssSemUnlockAll(&ssRegionTblSem) != SS_OK)
      return SS_FAILED;
    SS_PORT_ERR(ERRCLS_INT_PAR, 31, 0, "Region ID used");
    return SS_FAILED;
  }
  // With all units held no reader can be looking at the entry, so `used` may be set ahead of the
  // function pointers it vouches for.
  ent->used = 1;
  ent->regCb = reg->regCb;
  ent->flags = reg->flags;
  ent->start = reg->start;
  ent->size = reg->size;
  ent->allocFn = reg->allocFn;
  ent->deallocFn = reg->deallocFn;
  ent->ctlFn = reg->ctlFn;
  ssRegionCnt++;
  if (ssSemUnlockAll(&ssRegionTblSem) != SS_OK)
    return SS_FAILED;
  return SS_OK;
}

// Taking all units waits out the allocation calls in progress, so no function pointer is cleared
// between a reader's test of `used` and its call. Blocks still outstanding are not freed, and
// SDealloc refuses them once the region is gone.
S16 SDelRegion(RegionId region) {
  if (region >= SS_MAX_REGIONS) {
    SS_PORT_ERR(ERRCLS_INT_PAR, 32, region, "Invalid region");
    return SS_FAILED;
  }
  if (ssSemLockAll(&ssRegionTblSem) != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 33, 1, "Could not lock region table");
    return SS_FAILED;
  }
  SRegionEnt *ent = &ssRegionTbl[region];
  if (!ent->used) {
    if (ssSemUnlockAll(&ssRegionTblSem) != SS_OK)
      return SS_FAILED;
    SS_PORT_ERR(ERRCLS_INT_PAR, 34, region, "Region not registered");
    return SS_FAILED;
  }
  // The pools and mBufRefLock are left alone: they belong to start-up, and a later SAddRegion does
  // not set them again.
  ent->used = 0;
  ent->start = NULL;
  ent->size = 0;
  ent->regCb = NULL;
  ent->flags = 0;
  ent->allocFn = NULL;
  ent->deallocFn = NULL;
  ent->ctlFn = NULL;
  ssRegionCnt--;
  if (ssSemUnlockAll(&ssRegionTblSem) != SS_OK)
    return SS_FAILED;
  return SS_OK;
}

namespace {

/* The report of each step of SsMemStep; a value of -1 reports the region. */
struct MemFailRow {
  U32 cls;
  U32 code;
  // Signed so that -1 can stand apart from the real values 0 and 1.
  S32 val;
  const Txt *text;
};

// Indexed by SsMemStep, so the rows must keep the enum's order. Codes 37 and 44 have no row:
// ssMemFail reports them itself when an unregistered region's unit cannot be given back.
constexpr MemFailRow kMemFail[] = {
    {ERRCLS_INT_PAR, 35, -1, "Invalid region"},
    {ERRCLS_DEBUG, 36, 1, "Could not lock region table"},
    {ERRCLS_INT_PAR, 38, -1, "Region not registered"},
    {ERRCLS_DEBUG, 39, 0, "Could not release the semaphore"},
    {ERRCLS_INT_PAR, 40, -1, "Invalid region"},
    {ERRCLS_INT_PAR, 41, -1, "Invalid size"},
    {ERRCLS_INT_PAR, 42, -1, "Invalid ptr"},
    {ERRCLS_DEBUG, 43, 1, "Could not lock region table"},
    {ERRCLS_INT_PAR, 45, -1, "Region not registered"},
    {ERRCLS_DEBUG, 46, 0, "Could not release the semaphore"},
};
// Catches a missing or extra row, but not two rows swapped.
static_assert(sizeof kMemFail / sizeof kMemFail[0] == SS_MEM_D_UNLOCK + 1, "a row per step");

}  // namespace

// For example, SS_MEM_D_UNREG on region 1 gives the unit back, then reads row 8 and reports code
// 45 with value 1.
S16 ssMemFail(SsMemStep step, RegionId region) {
  // Only these two steps arrive with a unit still held. Posting for any other would add a unit
  // nobody took, and a writer could then collect its full count while a reader is still inside.
  if ((step == SS_MEM_A_UNREG || step == SS_MEM_D_UNREG) &&
      ssSemUnlockShared(&ssRegionTblSem) != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, step == SS_MEM_A_UNREG ? 37 : 44, 0, "Could not release the semaphore");
    return SS_FAILED;
  }
  const MemFailRow &r = kMemFail[step];
  SS_PORT_ERR(r.cls, r.code, r.val < 0 ? (U32)region : (U32)r.val, r.text);
  return SS_FAILED;
}

S16 SAlloc(RegionId region, Size *size, U32 flags, Data **mem) {
  return ssAllocIn(region, size, flags, mem);
}

S16 SDealloc(RegionId region, Data *mem, Size size) { return ssDeallocIn(region, mem, size); }

// The pool is only range-checked; the request to the manager carries the size alone.
S16 SGetSBuf(RegionId region, PoolId pool, Data **buf, Size size) {
  if (region >= SS_MAX_REGIONS) {
    SS_PORT_ERR(ERRCLS_INT_PAR, 211, region, "Invalid region");
    return SS_FAILED;
  }
  if (pool >= SS_MAX_POOLS) {
    SS_PORT_ERR(ERRCLS_INT_PAR, 212, pool, "Invalid pool");
    return SS_FAILED;
  }
  if (buf == NULL) {
    SS_PORT_ERR(ERRCLS_INT_PAR, 214, 0, "NULL data pointer");
    return SS_FAILED;
  }
  if (size == 0) {
    SS_PORT_ERR(ERRCLS_INT_PAR, 215, size, "Invalid size");
    return SS_FAILED;
  }
  // The checks above return with nothing held; from here on each path must give the unit back
  // exactly once.
  if (ssSemLockShared(&ssRegionTblSem) != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 216, 1, "Could not lock region table");
    return SS_FAILED;
  }
  SRegionEnt *ent = &ssRegionTbl[region];
  if (!ent->used) {
    if (ssSemUnlockShared(&ssRegionTblSem) != SS_OK) {
      SS_PORT_ERR(ERRCLS_DEBUG, 217, 0, "Could not release semaphore");
      return SS_FAILED;
    }
    SS_PORT_ERR(ERRCLS_INT_PAR, 218, region, "Region not registered");
    return SS_FAILED;
  }
  /* The host is not told the granted size: it gives back what it asked. */
  Size asked = size;
  // The unit stays held across the call, which keeps SDelRegion from clearing the entry meanwhile.
  // If the manager raises 100 to 128, only `asked` changes.
  S16 ret = ent->allocFn(ent->regCb, &asked, 0, buf);
  if (ssSemUnlockShared(&ssRegionTblSem) != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 219, 0, "Could not release semaphore");
    return SS_FAILED;
  }
  return ret;
}

S16 SPutSBuf(RegionId region, PoolId pool, Data *buf, Size size) {
  if (region >= SS_MAX_REGIONS) {
    SS_PORT_ERR(ERRCLS_INT_PAR, 220, region, "Invalid region");
    return SS_FAILED;
  }
  if (pool >= SS_MAX_POOLS) {
    SS_PORT_ERR(ERRCLS_INT_PAR, 221, pool, "Invalid pool");
    return SS_FAILED;
  }
  if (buf == NULL) {
    SS_PORT_ERR(ERRCLS_INT_PAR, 223, 0, "NULL data pointe");
    return SS_FAILED;
  }
  if (size == 0) {
    SS_PORT_ERR(ERRCLS_INT_PAR, 224, size, "Invalid size");
    return SS_FAILED;
  }
  if (ssSemLockShared(&ssRegionTblSem) != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 225, 1, "Could not lock region table");
    return SS_FAILED;
  }
  SRegionEnt *ent = &ssRegionTbl[region];
  if (!ent->used) {
    if (ssSemUnlockShared(&ssRegionTblSem) != SS_OK) {
      SS_PORT_ERR(ERRCLS_DEBUG, 226, 0, "Could not release semaphore");
      return SS_FAILED;
    }
    SS_PORT_ERR(ERRCLS_INT_PAR, 227, region, "Region not registered");
    return SS_FAILED;
  }
  // The size goes to the manager as the caller gave it, so it must be the one passed to SGetSBuf.
  S16 ret = ent->deallocFn(ent->regCb, buf, size);
  if (ssSemUnlockShared(&ssRegionTblSem) != SS_OK) {
    SS_PORT_ERR(ERRCLS_DEBUG, 228, 0, "Could not release semaphore");
    return SS_FAILED;
  }
  // The manager's own status, reached only once the unit is back; a failed release returns
  // SS_FAILED in its place.
  return ret;
}
