/* Memory regions and static buffers.
 *
 * The region table names, per region, the memory manager that serves it: its
 * control block and its allocate, free and control functions. Every
 * allocation of the services layer (message heads, data blocks, stream
 * blocks, thread records) and the host's static buffers go through SAlloc /
 * SDealloc / SGetSBuf / SPutSBuf, which look the region up and call its
 * functions.
 *
 * Locking: the table is guarded by ssRegionTblSem, a reader/writer semaphore
 * of SS_RW_SEM_UNITS units. SAddRegion and SDelRegion take all units; the
 * allocation entry points hold one unit across the call of the region's
 * function. The pools and the mBuf Ref Lock are set by start-up only and are
 * read without the semaphore.
 *
 * Start-up owns the table's set-up: it clears both entries, sets up each
 * entry's mBufRefLock (LOCK_MUTEX), fills the pools from the compiled-in
 * configuration, creates ssRegionTblSem with SS_RW_SEM_UNITS units, then has
 * the memory manager register region 0. */
#ifndef SS_MEM_H
#define SS_MEM_H

#include "ss/ss_types.h"
#include "ss/ss_lock.h"

#define SS_MAX_REGIONS SS_MAX_REGS        /* 2 */
#define SS_MAX_POOLS SS_MAX_POOLS_PER_REG /* 8 */

/* SPoolEnt.type */
#define SS_POOL_NONE 0
#define SS_POOL_DYNAMIC 1

/* A region's functions. regCb is the control block registered with them.
 * allocFn may raise *size to what it granted. */
typedef S16 (*SsAllocFn)(void *regCb, U32 *size, U32 flags, U8 **mem);
typedef S16 (*SsDeallocFn)(void *regCb, U8 *mem, U32 size);
typedef S16 (*SsCtlFn)(void *regCb, U8 op, void *arg);

typedef struct SPoolEnt {
  U8 type;        /* SS_POOL_NONE or SS_POOL_DYNAMIC */
  U32 bktSize[3]; /* the manager's bucket of the same index; status report only */
  U32 rsvdWord;   /* never set */
  U32 size;       /* block size of a data block of this pool; 0 for SS_POOL_NONE */
} SPoolEnt;

typedef struct SRegionEnt {
  U8 used;        /* 1 while registered */
  U8 *start;      /* from the registration; kept, not read */
  U32 size;       /* from the registration; kept, not read */
  void *regCb;    /* handed to the three functions on every call */
  U32 flags;      /* from the registration; kept, not read */
  SPoolEnt pools[SS_MAX_POOLS];
  SsAllocFn allocFn;
  SsDeallocFn deallocFn;
  SsCtlFn ctlFn;
  SLockRec mBufRefLock; /* reference counts of shared data blocks */
} SRegionEnt;

/* Registration record: copied by SAddRegion, the caller keeps it. */
typedef struct SRegionReg {
  void *regCb;
  U32 flags;
  U8 *start;
  U32 size;
  SsAllocFn allocFn;
  SsDeallocFn deallocFn;
  SsCtlFn ctlFn;
} SRegionReg;

ZEP_BEGIN_C
/* Static buffers for the host. A buffer goes back with the region and the
 * size it was asked with: the manager finds its bucket from the size. */
ZEP_EXPORT S16 SGetSBuf(RegionId region, PoolId pool, Data **buf, Size size);
ZEP_EXPORT S16 SPutSBuf(RegionId region, PoolId pool, Data *buf, Size size);
ZEP_END_C

#ifdef __cplusplus
/* The region table, its count of registered regions and its semaphore.
 * Set up by start-up (or a test); see the file comment. */
extern SRegionEnt ssRegionTbl[SS_MAX_REGIONS];
extern U8 ssRegionCnt;
extern SSemRec ssRegionTblSem;

/* Each returns SS_OK, SS_FAILED after a report, or the region function's
 * own status (passed on without a report). A failed check changes nothing. */
S16 SAddRegion(RegionId region, SRegionReg *reg);
S16 SDelRegion(RegionId region);
S16 SAlloc(RegionId region, Size *size, U32 flags, Data **mem);
S16 SDealloc(RegionId region, Data *mem, Size size);
#endif

#endif /* SS_MEM_H */
