/* Bucket-and-heap memory manager.
 *
 * cmMmRegInit turns one block of memory into fixed-size buckets followed by a
 * heap and registers it as a region with cmMmAlloc, cmMmFree and cmMmCtl.
 * A request goes to the smallest bucket that holds it, found through a map
 * indexed by (size - 1) / quantum; a request above the largest bucket, or
 * whose bucket is empty, goes to the heap: first fit over a free list in
 * address order, the allocation cut from the end of the fitting block,
 * neighbours merged on free.
 *
 * Neither buckets nor heap blocks carry a header while allocated: the owner
 * gives the size back to cmMmFree (the asked or the granted size). Memory is
 * not cleared. Each bucket and the heap have a lock of their own; no
 * operation holds two of them.
 *
 * The invariants of the region, its buckets and its heap are numbered
 * beside their records below; cmMmRegCheck, cmMmBktCheck and cmMmHeapCheck
 * test them. */
#ifndef CM_MEM_H
#define CM_MEM_H

#include <string.h>

#include "ss/ss_types.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"

#define CMM_MAX_MAP_ENT 128
#define CMM_MAX_BKT_ENT 30
#define CMM_MINBUFSIZE 8     /* the heap granule */
#define CMM_NO_BKT 0xFF      /* MmMapEnt.bktIdx of an entry without bucket */

/* MmRegionCfg.flags */
#define CMM_REG_PHY_VALID 1  /* pAddr valid: control operation 1 allowed */
#define CMM_REG_OUTBOARD 2   /* register the region with flags 2 */

/* cmMmCtl operations */
#define SS_MEM_V_TO_P 1
#define SS_MEM_CHK_RES 2

typedef struct MmBktCfg {
  U32 size;    /* block size, a multiple of the quantum */
  U32 numBlks;
} MmBktCfg;

/* Owned by the caller, read only during cmMmRegInit. */
typedef struct MmRegionCfg {
  U32 size;       /* octets at vAddr: all buckets, the rest is the heap */
  U8 *vAddr;
  U8 lockType;    /* SLockRec kind of the bucket and heap locks */
  U8 flags;       /* CMM_REG_PHY_VALID, CMM_REG_OUTBOARD */
  U8 *pAddr;      /* read only with CMM_REG_PHY_VALID */
  U32 quantum;    /* a power of two */
  U16 numBkts;    /* at most CMM_MAX_BKT_ENT */
  MmBktCfg bkt[CMM_MAX_BKT_ENT]; /* smallest first */
} MmRegionCfg;

typedef struct MmMapEnt {
  U16 bktIdx;   /* CMM_NO_BKT when no bucket serves the entry */
  U16 numReq;   /* allocations tried through the entry; wraps */
  U16 numFail;  /* of them, found the bucket empty; wraps */
} MmMapEnt;

/* Invariants of a bucket j, tested by cmMmBktCheck in this order, B2 and B3
 * block by block along the free list (the answer is the text of the first
 * that fails):
 *  B1 numAlloc <= numBlks ("more blocks handed out than the bucket has");
 *  B2 every free block is one of the bucket's own: inside its area, which
 *     follows the areas of buckets 0 .. j - 1 from the region's start, on a
 *     multiple of size from the area's start ("free block outside its
 *     bucket or off a block boundary");
 *  B3 the free list ends within numBlks blocks, so no block is free twice
 *     ("bucket free list loops");
 *  B4 the free list holds numBlks - numAlloc blocks ("free list length is
 *     not numBlks - numAlloc").
 * A block handed out cannot be told from a free one, so a block both free
 * and in use goes unseen unless it breaks B4. */
typedef struct MmBucket {
  U8 *freeList;   /* first free block; each free block holds the next one's
                     address in its first octets; NULL at the end */
  U32 size;
  U32 numBlks;
  U32 numAlloc;   /* blocks handed out */
  SLockRec lock;
  U32 failCnt;    /* flagged requests that found the bucket empty */
  U32 wasteCnt;   /* flagged requests granted a quantum or more beyond */
  U8 *blkStart;   /* its first block; its blocks follow without a gap */
  U8 *blkEnd;     /* one past its last block */
  /* 2^64 / size rounded up (0 for size 1): an offset r below 2^32 from
   * blkStart is a multiple of size exactly when r * blkMagic, modulo 2^64,
   * is below blkMagic, or blkMagic is 0. A free tests its block so, without
   * a division. */
  uint64_t blkMagic;
} MmBucket;

/* Header of a free heap block, kept within one granule on every platform:
 * the link is an offset from the heap's start. Blocks start at any even
 * address, so the header is only read and written through memcpy. */
typedef struct MmHeapBlk {
  U32 next;  /* offset of the next free block from vStart; CMM_HEAP_NONE at the end */
  U32 size;  /* octets of this free block, header included */
} MmHeapBlk;
#define CMM_HEAP_NONE 0xFFFFFFFFu

/* Invariants of the heap, tested by cmMmHeapCheck block by block along the
 * free list (the answer is the text of the first that fails):
 *  H1 the free list ends: it has no more blocks than the heap has granules
 *     ("free list loops");
 *  H2 every free block starts inside [vStart, vEnd) on a multiple of the
 *     granule from vStart ("free block outside the heap or off the
 *     granule");
 *  H3 every free block's size is a non-zero multiple of the granule and the
 *     block ends by vEnd ("free block size wrong");
 *  H4 the free list ascends in address order, no block overlapping the one
 *     before ("free list not ascending");
 *  H5 no two free blocks touch: neighbours are merged on free ("adjacent
 *     free blocks not merged");
 *  H6 the free blocks' sizes add up to avail ("free octets do not add up to
 *     avail"). */
typedef struct MmHeapCb {
  U8 *vStart;          /* first octet of the heap */
  U8 *vEnd;            /* one past its last */
  MmHeapBlk *freeList; /* first free block, NULL when none; not aligned */
  U32 avail;           /* free octets */
  U32 minSize;         /* the granule, CMM_MINBUFSIZE */
  SLockRec lock;
  U16 fragCnt;         /* 0; shown by the region report */
  U16 rsvd1;
  U16 rsvd2;
  U32 bigReqCnt;       /* flagged requests above the largest bucket */
} MmHeapCb;

/* Allocated by the caller of cmMmRegInit, registered as the region's regCb.
 *
 * Invariants of the region's layout, fixed once cmMmRegInit has succeeded,
 * tested by cmMmRegCheck in this order before B1 to B4 of every bucket and
 * H1 to H6 of the heap:
 *  R1 the buckets ascend by at least one quantum, each a multiple of it,
 *     the last maxBktSize ("buckets do not ascend by the quantum");
 *  R2 the buckets' areas add up to bktMemSize, within the region
 *     ("bucket areas do not add up to bktMemSize");
 *  R3 with buckets, map entry i names the smallest bucket of at least
 *     i + 1 quanta, and no bucket once i + 1 quanta pass maxBktSize ("map
 *     entry names the wrong bucket");
 *  R4 a heap lies between the buckets and the region's end, heapSize octets
 *     long, a multiple of the granule; without one heapSize is 0 ("heap
 *     outside its place in the region"). */
typedef struct MmRegionCb {
  RegionId region;
  SRegionReg regInfo;
  U8 cfgFlags;
  U8 *pAddr;
  U32 bktMemSize;   /* buckets occupy [regInfo.start, regInfo.start + bktMemSize) */
  U16 qnShift;      /* log2 of the quantum */
  U32 maxBktSize;   /* largest bucket's block size; 0 without buckets */
  U16 numBkts;
  MmMapEnt map[CMM_MAX_MAP_ENT]; /* entry i: requests of (i, i + 1] quanta */
  MmBucket bkts[CMM_MAX_BKT_ENT];
  U8 heapFlag;      /* 1 when the region has a heap */
  U32 heapSize;     /* a multiple of CMM_MINBUFSIZE */
  MmHeapCb heap;
} MmRegionCb;

/* Operation record of cmMmCtl. */
typedef struct MmCtlArg {
  U8 op;        /* the operation again */
  U32 val;      /* SS_MEM_V_TO_P: a virtual address; SS_MEM_CHK_RES: a size */
  void *result; /* SS_MEM_V_TO_P: a U32; SS_MEM_CHK_RES: a U16, tenths free */
} MmCtlArg;

#ifdef __cplusplus
static_assert(sizeof(MmHeapBlk) <= CMM_MINBUFSIZE, "a free heap block's header fits in one granule");

/* Allocation requests made with non-zero flags (none in this library). */
extern U32 mmFlaggedReqs;

/* Builds the region in cb from cfg and registers it; SS_OK or SS_FAILED.
 * A failed set-up prints its reason through SPrntTxt (or fails silently for
 * missing arguments) and registers nothing; locks already set up stay. */
S16 cmMmRegInit(RegionId region, MmRegionCb *cb, MmRegionCfg *cfg);
/* Deregisters the region and destroys its locks; the memory stays. */
S16 cmMmRegDeInit(MmRegionCb *cb);

/* The region's functions; cb is the MmRegionCb. cmMmAlloc sets *size to the
 * size granted; SS_FAILED for a refused request, SS_NORES when the heap has
 * nothing that fits. cmMmFree takes the asked or the granted size. */
S16 cmMmAlloc(void *cb, U32 *size, U32 flags, U8 **mem);
S16 cmMmFree(void *cb, U8 *mem, U32 size);
S16 cmMmCtl(void *cb, U8 op, void *arg);

/* Heap steps, under the heap lock. */
S16 cmMmHeapGet(MmHeapCb *heap, U8 **mem, U32 *size);
S16 cmMmHeapPut(MmHeapCb *heap, U8 *mem, U32 size);

/* ---- The bucket paths, inline ---------------------------------------------
 * cmMmAllocIn and cmMmFreeIn are cmMmAlloc and cmMmFree, for a caller that
 * knows the region is this manager's (the services layer's allocation entry
 * points): the same checks, statistics and locks. */

/* Bucket links: a free block's first octets hold the next free block's
 * address. Blocks are not necessarily aligned, hence memcpy. */
static inline U8 *cmMmBktNext(const U8 *blk) {
  U8 *next;
  memcpy(&next, blk, sizeof next);
  return next;
}

static inline void cmMmBktSetNext(U8 *blk, U8 *next) { memcpy(blk, &next, sizeof next); }

/* The bucket that serves a request or a free of `size` octets, through the
 * map: NULL when the map names none. Callers hold size <= the mapped range. */
static SS_HOT_INLINE MmBucket *cmMmBktFor(MmRegionCb *cb, U32 size, MmMapEnt **ent) {
  U32 i = (size - 1) >> cb->qnShift;
  if (SS_UNLIKELY(i >= CMM_MAX_MAP_ENT || cb->map[i].bktIdx >= cb->numBkts))
    return NULL;
  if (SS_UNLIKELY(cb->bkts[cb->map[i].bktIdx].size < size)) {
    if (i + 1 >= CMM_MAX_MAP_ENT || cb->map[i + 1].bktIdx >= cb->numBkts)
      return NULL;
    i++;
  }
  *ent = &cb->map[i];
  return &cb->bkts[cb->map[i].bktIdx];
}

/* Whether `mem` is one of the bucket's blocks: inside its area, on a block
 * boundary. */
static inline bool cmMmBktOwns(const MmBucket *bkt, const U8 *mem) {
  if (mem < bkt->blkStart || mem >= bkt->blkEnd)
    return false;
  /* The area lies within the region, whose size is 32 bits. */
  uint64_t r = (U32)(mem - bkt->blkStart);
  return r * bkt->blkMagic <= bkt->blkMagic - 1;
}

static SS_HOT_INLINE S16 cmMmAllocIn(MmRegionCb *cb, U32 *size, U32 flags, U8 **mem) {
  if (SS_UNLIKELY(cb == NULL || size == NULL || mem == NULL || *size == 0))
    return SS_FAILED;
  if (flags)
    mmFlaggedReqs++;

  const U32 want = *size;
  if (SS_LIKELY(want <= cb->maxBktSize)) {
    U32 i = (want - 1) >> cb->qnShift;
    if (SS_UNLIKELY(cb->map[i].bktIdx >= cb->numBkts))
      return SS_FAILED;
    MmMapEnt *ent = &cb->map[i];
    MmBucket *bkt = &cb->bkts[ent->bktIdx];
    bool tryBkt = true;
    if (SS_UNLIKELY(bkt->size < want)) {
      if (i < CMM_MAX_MAP_ENT - 1 && cb->map[i + 1].bktIdx < cb->numBkts) {
        ent = &cb->map[i + 1];
        bkt = &cb->bkts[ent->bktIdx];
      } else {
        tryBkt = false;
      }
    }
    if (SS_LIKELY(tryBkt)) {
      SsLockHeld held;
      ssLockHoldIn(&bkt->lock, &held);
      ent->numReq++;
      U8 *blk = bkt->freeList;
      *mem = blk;
      if (SS_LIKELY(blk != NULL)) {
        bkt->freeList = cmMmBktNext(blk);
        bkt->numAlloc++;
        if (flags && bkt->size - want >= ((U32)1 << cb->qnShift))
          bkt->wasteCnt++;
        *size = bkt->size;
        ssUnlockHeldIn(&bkt->lock, &held);
        return SS_OK;
      }
      if (flags)
        bkt->failCnt++;
      ent->numFail++;
      ssUnlockHeldIn(&bkt->lock, &held);
    }
  } else if (flags) {
    cb->heap.bigReqCnt++;
  }

  if (cb->heapFlag && *size < cb->heapSize) {
    /* Copies, so that the caller's size and pointer never escape. */
    U32 s = *size;
    U8 *m = *mem;
    S16 ret = cmMmHeapGet(&cb->heap, &m, &s);
    *size = s;
    *mem = m;
    return ret;
  }
  return SS_FAILED;
}

static SS_HOT_INLINE S16 cmMmFreeIn(MmRegionCb *cb, U8 *mem, U32 size) {
  if (SS_UNLIKELY(cb == NULL || mem == NULL || size == 0))
    return SS_FAILED;
  /* One test for the buckets' area, which lies within the region (R2): an
   * address below the region's start wraps past it. */
  U8 *start = cb->regInfo.start;
  uintptr_t off = (uintptr_t)mem - (uintptr_t)start;
  if (SS_UNLIKELY(off >= cb->bktMemSize)) {
    if (mem < start || off >= cb->regInfo.size || !cb->heapFlag)
      return SS_FAILED;
    return cmMmHeapPut(&cb->heap, mem, size);
  }

  /* The bucket comes from the size; a size beyond the map is refused before
   * the map is read, and so is a pointer that is not one of that bucket's
   * blocks (a host's wrong size would otherwise corrupt another bucket). */
  MmMapEnt *ent;
  MmBucket *bkt = cmMmBktFor(cb, size, &ent);
  if (SS_UNLIKELY(bkt == NULL))
    return SS_FAILED;
  if (SS_UNLIKELY(!cmMmBktOwns(bkt, mem)))
    return SS_FAILED;
  SsLockHeld held;
  ssLockHoldIn(&bkt->lock, &held);
  cmMmBktSetNext(mem, bkt->freeList);
  bkt->freeList = mem;
  bkt->numAlloc--;
  ssUnlockHeldIn(&bkt->lock, &held);
  return SS_OK;
}

/* The checks: NULL when the invariants hold, else the text of the first
 * that fails. They change nothing and walk whole free lists: for tests and
 * debugging. Each takes the lock of what it walks, one at a time, so the
 * caller must hold none of the region's locks: cmMmHeapCheck the heap
 * lock, cmMmBktCheck the bucket's lock, cmMmRegCheck reads the fixed
 * layout without a lock, then takes each bucket's lock in turn and the
 * heap's. cb must be a region that cmMmRegInit set up; cmMmBktCheck
 * answers "no such bucket" for an index from numBkts on. */
const char *cmMmHeapCheck(MmHeapCb *heap);
const char *cmMmBktCheck(MmRegionCb *cb, U16 bktIdx);
const char *cmMmRegCheck(MmRegionCb *cb);
#endif

#endif /* CM_MEM_H */
