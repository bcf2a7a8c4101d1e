/* Bucket-and-heap memory manager: set-up, allocation, free, control.
 *
 * The load is the services layer's message blocks: many small, short-lived
 * allocations from the buckets (constant time), and the rare large one from
 * the heap. The manager makes no error reports; its set-up failures print
 * through SPrntTxt. */
#include "cm/cm_mem.h"

#include <stdio.h>
#include <string.h>

#include "ss/ss_gen.h"

// Lays a caller's memory block out as buckets and a heap, then serves, takes back and audits
// blocks of it. Set-up checks the whole configuration, carves the buckets from the bottom, gives
// the rest to the heap and registers the region last. Allocation and free enter through thin
// wrappers round the inline bucket paths of the header, which fall through to the heap routines
// here. Heap free blocks are linked by offsets kept inside the free memory itself, so the list,
// the sizes and avail must change together under the heap lock. The check functions recompute the
// layout and walk the lists to confirm that they still agree.
U32 mmFlaggedReqs;

namespace {

/* Free heap block headers, addressed by their offset from vStart. */
MmHeapBlk cmMmHeapRd(const MmHeapCb *heap, U32 off) {
  MmHeapBlk b;
  memcpy(&b, heap->vStart + off, sizeof b);
  return b;
}

void cmMmHeapWr(MmHeapCb *heap, U32 off, U32 next, U32 size) {
  MmHeapBlk b;
  b.next = next;
  b.size = size;
  memcpy(heap->vStart + off, &b, sizeof b);
}

// Turns the stored head pointer back into an offset, so the list code works with offsets alone;
// cmMmHeapSetHead is the inverse. NULL and CMM_HEAP_NONE stand for each other, because offset 0 is
// a valid block.
U32 cmMmHeapHead(const MmHeapCb *heap) {
  return heap->freeList ? (U32)((U8 *)heap->freeList - heap->vStart) : CMM_HEAP_NONE;
}

void cmMmHeapSetHead(MmHeapCb *heap, U32 off) {
  heap->freeList = off == CMM_HEAP_NONE ? NULL : (MmHeapBlk *)(void *)(heap->vStart + off);
}

// Rounds up to a multiple of granule: 13 with granule 8 leaves 5, so 3 is added to give 16, while
// 16 stays 16. The sum is 32 bits wide, so callers bound size first.
U32 cmMmRoundUp(U32 size, U32 granule) {
  return size % granule ? size + (granule - size % granule) : size;
}

// Returns SS_FAILED so that a caller can print its reason and leave in one statement.
S16 cmMmRegFail(const char *errMsg) {
  SPrntTxt(errMsg);
  return SS_FAILED;
}

/* Carves bucket j from *memAddr upwards and maps it. */
void cmMmBktSetup(MmRegionCb *cb, MmRegionCfg *cfg, U16 j, U8 **memAddr, U16 *lstMapIdx) {
  MmBucket *bkt = &cb->bkts[j];
  U32 size = cfg->bkt[j].size;
  U32 numBlks = cfg->bkt[j].numBlks;
  U8 *blk = *memAddr;

  bkt->blkStart = blk;
  // The product is widened before multiplying. With no blocks blkEnd equals blkStart, so
  // cmMmBktOwns accepts nothing.
  bkt->blkEnd = blk + (uintptr_t)size * numBlks;
  // For size 16 this gives 2^60. Offset 32 times that is 0 modulo 2^64 and passes the test in
  // cmMmBktOwns; offset 40 leaves 2^63 and fails.
  bkt->blkMagic = UINT64_MAX / size + 1; /* size is at least the quantum */
  bkt->freeList = numBlks ? blk : NULL;
  for (U32 n = 0; n < numBlks; n++, blk += size)
    cmMmBktSetNext(blk, n + 1 < numBlks ? blk + size : NULL);
  *memAddr = blk;

  // One past the last map entry this bucket serves. With quantum 16, buckets of 32 and 64 take
  // entries 0 to 1 and 2 to 3, so a request of 33 octets, entry (33 - 1) >> 4 = 2, lands in the
  // second. Buckets must therefore be set up in ascending order, each starting where the one
  // before stopped.
  U32 top = (size + cfg->quantum - 1) >> cb->qnShift; /* checked <= CMM_MAX_MAP_ENT */
  for (U32 i = *lstMapIdx; i < top; i++) {
    cb->map[i].bktIdx = j;
    cb->map[i].numReq = 0;
    cb->map[i].numFail = 0;
  }
  if (top > *lstMapIdx)
    *lstMapIdx = (U16)top;

  bkt->size = size;
  bkt->numBlks = numBlks;
  bkt->numAlloc = 0;
  bkt->failCnt = 0;
  bkt->wasteCnt = 0;
  cb->bktMemSize += size * numBlks;
}

// Starts the heap as one free block that spans all of it, so avail equals that block's size. The
// lock is not touched here; the caller has set it up already.
void cmMmHeapSetup(MmHeapCb *heap, U8 *start, U32 size) {
  heap->vStart = start;
  heap->vEnd = start + size;
  heap->avail = size;
  heap->minSize = CMM_MINBUFSIZE;
  heap->fragCnt = 0;
  heap->rsvd1 = 0;
  heap->rsvd2 = 0;
  heap->bigReqCnt = 0;
  cmMmHeapSetHead(heap, 0);
  cmMmHeapWr(heap, 0, CMM_HEAP_NONE, size);
}

} // namespace

S16 cmMmRegInit(RegionId region, MmRegionCb *cb, MmRegionCfg *cfg) {
  char errMsg[256];

  if (cb == NULL || cfg == NULL || cfg->size == 0 || cfg->vAddr == NULL ||
      cfg->numBkts > CMM_MAX_BKT_ENT)
    return SS_FAILED;

  if (cfg->numBkts) {
    // A power of two shares no bit with the number below it: 64 & 63 is 0, but 48 & 47 is 32. The
    // map index is computed by a shift, which equals a division only for such a quantum.
    if (cfg->quantum == 0 || (cfg->quantum & (cfg->quantum - 1)) != 0)
      return cmMmRegFail("\n cmMmRegInit() failed, check if BktQuantum size might not be power of 2 \n");

    /* 64 bits: a large block count must not wrap the total past the check. */
    uint64_t total = 0;
    // The smallest size the next bucket may have. It starts at one quantum, which also refuses a
    // size of 0.
    uint64_t minSize = cfg->quantum;
    for (U16 j = 0; j < cfg->numBkts; j++) {
      U32 size = cfg->bkt[j].size;
      if (size % cfg->quantum) {
        snprintf(errMsg, sizeof errMsg,
                 "\n cmMmRegInit() failed, Bkt:%d size:%lu not multiple of quantum size:%lu\t\t\t \t\t\t\t\n",
                 (int)j, (unsigned long)size, (unsigned long)cfg->quantum);
        return cmMmRegFail(errMsg);
      }
      if (size < minSize)
        return cmMmRegFail("\n cmMmRegInit() failed, Two consecutive buckets are not separated by quantum size \n");
      // A bucket of exactly CMM_MAX_MAP_ENT quanta still fits, since its largest request uses the
      // last entry: with quantum 16 the limit is 2048 octets.
      if (size / cfg->quantum > CMM_MAX_MAP_ENT) {
        snprintf(errMsg, sizeof errMsg,
                 "\n cmMmRegInit() failed, check maxBucketSize/BktQuantumSize(%lu)\t\t\t\t\n\tshould be less than CMM_MAX_MAP_ENT:%d \n",
                 (unsigned long)cfg->quantum, CMM_MAX_MAP_ENT);
        return cmMmRegFail(errMsg);
      }
      total += (uint64_t)size * cfg->bkt[j].numBlks;
      // Tested after each bucket, so the running total stays within 32 bits before the next
      // product is added and the 64-bit sum cannot overflow.
      if (total > cfg->size)
        return cmMmRegFail("\n cmMmRegInit() failed, Size of the memory region is less than the required size \n");
      /* A free block keeps its link in its own first octets. */
      if (size < sizeof(U8 *))
        return SS_FAILED;
      // One quantum above this bucket: with quantum 16, size 32 makes the next minimum 48. Equal
      // or descending sizes are refused by this.
      minSize = ((uint64_t)size / cfg->quantum + 1) * cfg->quantum;
    }
  }

  // The first write to cb; a configuration refused above leaves the record as it was.
  cb->region = region;
  cb->regInfo.regCb = cb;
  cb->regInfo.flags = (cfg->flags & CMM_REG_OUTBOARD) ? CMM_REG_OUTBOARD : 0;
  cb->regInfo.start = cfg->vAddr;
  cb->regInfo.size = cfg->size;
  cb->regInfo.allocFn = cmMmAlloc;
  cb->regInfo.deallocFn = cmMmFree;
  cb->regInfo.ctlFn = cmMmCtl;
  cb->cfgFlags = cfg->flags;
  if (cfg->flags & CMM_REG_PHY_VALID)
    cb->pAddr = cfg->pAddr;
  U8 *memAddr = cfg->vAddr;
  cb->maxBktSize = 0;
  cb->bktMemSize = 0;
  cb->numBkts = 0;
  cb->qnShift = 0;

  if (cfg->numBkts) {
    // The buckets were checked to ascend, so the last is the largest.
    cb->maxBktSize = cfg->bkt[cfg->numBkts - 1].size;
    U16 shift = 0;
    // Finds the position of the single set bit, 4 for a quantum of 16. The loop ends because a
    // quantum of 0 was refused.
    while (!((cfg->quantum >> shift) & 1))
      shift++;
    cb->qnShift = shift;
    // CMM_NO_BKT is above any permitted bucket count, so the one test bktIdx >= numBkts catches
    // entries that no bucket claims.
    for (U16 i = 0; i < CMM_MAX_MAP_ENT; i++) {
      cb->map[i].bktIdx = CMM_NO_BKT;
      cb->map[i].numReq = 0;
      cb->map[i].numFail = 0;
    }
    U16 lstMapIdx = 0;
    for (U16 j = 0; j < cfg->numBkts; j++) {
      if (SInitLock(&cb->bkts[j].lock, cfg->lockType) != SS_OK) {
        // Undoes the locks of buckets j - 1 down to 0; the one that failed is not deleted.
        while (j-- > 0)
          SDelLock(&cb->bkts[j].lock);
        return SS_FAILED;
      }
      cmMmBktSetup(cb, cfg, j, &memAddr, &lstMapIdx);
    }
    // Set only when every bucket has its lock, because cmMmRegDeInit deletes as many locks as this
    // says.
    cb->numBkts = cfg->numBkts;
  }

  /* The heap starts on an even address; a region used up by its buckets
   * has none. */
  U8 *regEnd = cfg->vAddr + cfg->size;
  // The step may pass the region's end by one octet; the comparison below then yields a heap of
  // size 0.
  if ((uintptr_t)memAddr & 1)
    memAddr++;
  U32 heapSize = memAddr < regEnd ? (U32)(regEnd - memAddr) : 0;
  // Octets beyond the last whole granule stay unused: 1003 left over gives a heap of 1000.
  heapSize -= heapSize % CMM_MINBUFSIZE;
  cb->heapFlag = 0;
  cb->heapSize = 0;
  if (heapSize > 0) {
    if (SInitLock(&cb->heap.lock, cfg->lockType) != SS_OK) {
      for (U16 j = cb->numBkts; j-- > 0;)
        SDelLock(&cb->bkts[j].lock);
      /* Name no bucket whose lock is gone, or a clean-up closes it twice. */
      cb->numBkts = 0;
      return SS_FAILED;
    }
    // Raised only once the heap lock exists, since allocation, free and de-initialisation all rely
    // on it before touching that lock.
    cb->heapFlag = 1;
    cb->heapSize = heapSize;
    cmMmHeapSetup(&cb->heap, memAddr, heapSize);
  }

  // Registration comes last, because regInfo hands out functions that need the buckets, map, heap
  // and locks in place.
  if (SAddRegion(region, &cb->regInfo) != SS_OK)
    return SS_FAILED;
  return SS_OK;
}

S16 cmMmRegDeInit(MmRegionCb *cb) {
  if (cb == NULL)
    return SS_FAILED;
  // Deregistered before the locks go, because the registered functions take them.
  SDelRegion(cb->region);
  if (cb->bktMemSize != 0)
    for (U16 j = cb->numBkts; j-- > 0;)
      SDelLock(&cb->bkts[j].lock);
  if (cb->heapFlag)
    SDelLock(&cb->heap.lock);
  return SS_OK;
}

S16 cmMmAlloc(void *regCb, U32 *size, U32 flags, U8 **mem) {
  return cmMmAllocIn((MmRegionCb *)regCb, size, flags, mem);
}

// First fit along the free list. *size is rounded to the granule even when the answer is SS_NORES,
// while *mem is written only on success.
S16 cmMmHeapGet(MmHeapCb *heap, U8 **mem, U32 *size) {
  SLock(&heap->lock);
  *size = cmMmRoundUp(*size, heap->minSize);
  // A request for exactly avail is refused as well, so an allocation never empties the free list.
  // Passing this test promises nothing, since avail is a sum over blocks that may each be too
  // small.
  if (*size >= heap->avail) {
    SUnlock(&heap->lock);
    return SS_NORES;
  }
  U32 prev = CMM_HEAP_NONE;
  for (U32 off = cmMmHeapHead(heap); off != CMM_HEAP_NONE;) {
    MmHeapBlk b = cmMmHeapRd(heap, off);
    if (b.size >= *size) {
      // With a free block of 64 at offset 0 and a request of 16, the header shrinks to 48 and
      // offset 48 is handed out. An exact fit has no remainder to keep the header, so the block is
      // unlinked instead.
      if (b.size > *size) {
        /* Cut from the end: the free block keeps its place in the list. */
        cmMmHeapWr(heap, off, b.next, b.size - *size);
        *mem = heap->vStart + off + (b.size - *size);
      } else {
        if (prev == CMM_HEAP_NONE)
          cmMmHeapSetHead(heap, b.next);
        else
          cmMmHeapWr(heap, prev, b.next, cmMmHeapRd(heap, prev).size);
        *mem = heap->vStart + off;
      }
      heap->avail -= *size;
      SUnlock(&heap->lock);
      return SS_OK;
    }
    prev = off;
    off = b.next;
  }
  SUnlock(&heap->lock);
  return SS_NORES;
}

S16 cmMmFree(void *regCb, U8 *mem, U32 size) { return cmMmFreeIn((MmRegionCb *)regCb, mem, size); }

// Returns a block to its place in address order and merges it with free neighbours on either side.
// Each refusal comes before the list or avail is changed.
S16 cmMmHeapPut(MmHeapCb *heap, U8 *mem, U32 size) {
  if (heap == NULL || mem == NULL || size == 0)
    return SS_FAILED;
  /* Only a block that the heap can have handed out is taken: inside it, on
   * the granule, overlapping no free block. */
  if (mem < heap->vStart || mem >= heap->vEnd)
    return SS_FAILED;
  U32 off = (U32)(mem - heap->vStart);
  U32 heapLen = (U32)(heap->vEnd - heap->vStart);
  // Compared against the room left rather than as off + size, which could wrap for a large size.
  // This also bounds size before it is rounded.
  if (off % heap->minSize || size > heapLen - off)
    return SS_FAILED;
  // Gives the asked size the same rounding as cmMmHeapGet, so asked and granted sizes free the
  // same octets.
  size = cmMmRoundUp(size, heap->minSize);
  if (size > heapLen - off)
    return SS_FAILED;
  U32 end = off + size;

  SLock(&heap->lock);
  U32 head = cmMmHeapHead(heap);

  if (head == CMM_HEAP_NONE) {
    cmMmHeapWr(heap, off, CMM_HEAP_NONE, size);
    cmMmHeapSetHead(heap, off);
  } else if (off < head) {
    // The block would run into the first free block, so some of it is free already.
    if (end > head) {
      SUnlock(&heap->lock);
      return SS_FAILED;
    }
    MmHeapBlk h = cmMmHeapRd(heap, head);
    if (end == head)
      cmMmHeapWr(heap, off, h.next, size + h.size);
    else
      cmMmHeapWr(heap, off, head, size);
    cmMmHeapSetHead(heap, off);
  } else {
    U32 prev = head;
    MmHeapBlk p = cmMmHeapRd(heap, prev);
    // Stops at the last free block that starts at or before off, which leaves prev and p.next as
    // the neighbours on either side.
    while (p.next != CMM_HEAP_NONE && p.next <= off) {
      prev = p.next;
      p = cmMmHeapRd(heap, prev);
    }
    // Also catches a second free of the same block: prev then equals off, or covers it after a
    // merge, and reaches beyond it.
    if (prev + p.size > off || (p.next != CMM_HEAP_NONE && end > p.next)) {
      SUnlock(&heap->lock);
      return SS_FAILED;
    }
    U32 blk; /* the free block that now holds mem */
    // With free blocks at 0 and 32, each of 16, freeing 16 octets at offset 16 grows the first to
    // 32. It then touches the block at 32, and the step below joins them into one of 48.
    if (prev + p.size == off) {
      p.size += size;
      cmMmHeapWr(heap, prev, p.next, p.size);
      blk = prev;
    } else {
      cmMmHeapWr(heap, off, p.next, size);
      cmMmHeapWr(heap, prev, off, p.size);
      blk = off;
    }
    MmHeapBlk b = cmMmHeapRd(heap, blk);
    if (b.next != CMM_HEAP_NONE && blk + b.size == b.next) {
      MmHeapBlk n = cmMmHeapRd(heap, b.next);
      cmMmHeapWr(heap, blk, n.next, b.size + n.size);
    }
  }
  // Adds the rounded size, matching what cmMmHeapGet took off.
  heap->avail += size;
  SUnlock(&heap->lock);
  return SS_OK;
}

// The operation is chosen by the op argument; the copy inside the record is not read.
S16 cmMmCtl(void *regCb, U8 op, void *argp) {
  MmRegionCb *cb = (MmRegionCb *)regCb;
  MmCtlArg *arg = (MmCtlArg *)argp;
  if (cb == NULL || arg == NULL || (op != SS_MEM_V_TO_P && op != SS_MEM_CHK_RES))
    return SS_FAILED;

  if (op == SS_MEM_V_TO_P) {
    if (arg->val == 0 || arg->result == NULL || !(cb->cfgFlags & CMM_REG_PHY_VALID))
      return SS_FAILED;
    // Keeps the distance from the region's start: start 0x1000, physical base 0x8000 and address
    // 0x1040 give 0x8040.
    U32 phys = (U32)((uintptr_t)cb->pAddr + (arg->val - (U32)(uintptr_t)cb->regInfo.start));
    memcpy(arg->result, &phys, sizeof phys);
    return SS_OK;
  }

  if (arg->val == 0 || arg->result == NULL)
    return SS_FAILED;
  uint64_t freeOct, total;
  if (cb->numBkts) {
    /* A size no bucket serves has no share to give. */
    if (arg->val > cb->maxBktSize)
      return SS_FAILED;
    U32 i = (arg->val - 1) >> cb->qnShift;
    if (i >= CMM_MAX_MAP_ENT || cb->map[i].bktIdx >= cb->numBkts)
      return SS_FAILED;
    const MmBucket *bkt = &cb->bkts[cb->map[i].bktIdx];
    // Counts the free blocks of the bucket that serves this size plus the heap, its fallback;
    // other buckets do not count.
    freeOct = (uint64_t)(U32)(bkt->numBlks - bkt->numAlloc) * bkt->size + cb->heap.avail;
    total = (uint64_t)bkt->numBlks * bkt->size + cb->heapSize;
  } else {
    freeOct = cb->heap.avail;
    total = cb->heapSize;
  }
  // A total below 10 octets would make the divisor zero.
  if (total / 10 == 0)
    return SS_FAILED;
  // Whole tenths, rounded down: 450 free of 1000 is 450 / 100 = 4.
  U16 share = (U16)(freeOct / (total / 10));
  memcpy(arg->result, &share, sizeof share);
  return SS_OK;
}

const char *cmMmHeapCheck(MmHeapCb *heap) {
  const char *why = NULL;
  SLock(&heap->lock);
  U32 heapLen = (U32)(heap->vEnd - heap->vStart);
  uint64_t sum = 0;
  U32 prevEnd = 0;
  bool first = true;
  U32 steps = 0;
  for (U32 off = cmMmHeapHead(heap); off != CMM_HEAP_NONE && why == NULL;) {
    // Distinct free blocks cannot outnumber the granules, so a longer walk has come back to a
    // block it had seen. Without this bound a cycle would hold the lock for ever.
    if (++steps > heapLen / CMM_MINBUFSIZE + 1) {
      why = "free list loops";
      break;
    }
    // Tested before the header is read, so a damaged link is not followed out of the heap.
    if (off >= heapLen || off % heap->minSize) {
      why = "free block outside the heap or off the granule";
      break;
    }
    MmHeapBlk b = cmMmHeapRd(heap, off);
    if (b.size == 0 || b.size % heap->minSize || b.size > heapLen - off)
      why = "free block size wrong";
    else if (!first && off < prevEnd)
      why = "free list not ascending";
    else if (!first && off == prevEnd)
      why = "adjacent free blocks not merged";
    sum += b.size;
    prevEnd = off + b.size;
    first = false;
    off = b.next;
  }
  if (why == NULL && sum != heap->avail)
    why = "free octets do not add up to avail";
  SUnlock(&heap->lock);
  return why;
}

const char *cmMmBktCheck(MmRegionCb *cb, U16 bktIdx) {
  if (bktIdx >= cb->numBkts)
    return "no such bucket";
  // The area is worked out from the sizes of the buckets before it, not from blkStart, so the
  // check does not depend on that field.
  U8 *area = cb->regInfo.start;
  for (U16 j = 0; j < bktIdx; j++)
    area += (uintptr_t)cb->bkts[j].size * cb->bkts[j].numBlks;
  MmBucket *bkt = &cb->bkts[bktIdx];
  const char *why = NULL;
  SLock(&bkt->lock);
  uintptr_t areaLen = (uintptr_t)bkt->size * bkt->numBlks; /* 0 with size 0: the modulo below is never reached */
  U32 onList = 0;
  if (bkt->numAlloc > bkt->numBlks)
    why = "more blocks handed out than the bucket has";
  for (U8 *blk = bkt->freeList; blk != NULL && why == NULL; blk = cmMmBktNext(blk)) {
    if (blk < area || (uintptr_t)(blk - area) >= areaLen || (uintptr_t)(blk - area) % bkt->size != 0)
      why = "free block outside its bucket or off a block boundary";
    else if (++onList > bkt->numBlks)
      why = "bucket free list loops";
  }
  if (why == NULL && onList != bkt->numBlks - bkt->numAlloc)
    why = "free list length is not numBlks - numAlloc";
  SUnlock(&bkt->lock);
  return why;
}

namespace {

// Repeats the size rules of cmMmRegInit on the finished record and rebuilds what each map entry
// should say.
const char *cmMmLayoutCheck(const MmRegionCb *cb) {
  const U32 quantum = (U32)1 << cb->qnShift;
  uint64_t minSize = quantum;
  uint64_t areas = 0;
  for (U16 j = 0; j < cb->numBkts; j++) {
    U32 size = cb->bkts[j].size;
    if (size % quantum || size < minSize || size / quantum > CMM_MAX_MAP_ENT)
      return "buckets do not ascend by the quantum";
    minSize = ((uint64_t)size / quantum + 1) * quantum;
    areas += (uint64_t)size * cb->bkts[j].numBlks;
  }
  if (cb->numBkts && cb->bkts[cb->numBkts - 1].size != cb->maxBktSize)
    return "buckets do not ascend by the quantum";
  if (areas != cb->bktMemSize || areas > cb->regInfo.size)
    return "bucket areas do not add up to bktMemSize";
  for (U32 i = 0; cb->numBkts && i < CMM_MAX_MAP_ENT; i++) {
    // With quantum 16, entry 2 serves requests up to 48, so of buckets 32 and 64 it must name the
    // second. The search below may stop at the first bucket that fits because the ascending order
    // was verified above.
    uint64_t top = (uint64_t)(i + 1) << cb->qnShift; /* largest request of entry i */
    U16 want = CMM_NO_BKT;
    for (U16 j = 0; j < cb->numBkts && want == CMM_NO_BKT; j++)
      if (cb->bkts[j].size >= top)
        want = j;
    if (cb->map[i].bktIdx != want)
      return "map entry names the wrong bucket";
  }
  const U8 *regEnd = cb->regInfo.start + cb->regInfo.size;
  const MmHeapCb *heap = &cb->heap;
  if (cb->heapFlag) {
    // The heap's start may lie beyond the buckets' end, not only on it, because set-up skips an
    // octet to reach an even address.
    if (cb->heapSize == 0 || cb->heapSize % CMM_MINBUFSIZE || heap->minSize != CMM_MINBUFSIZE ||
        heap->vStart < cb->regInfo.start + cb->bktMemSize || heap->vEnd > regEnd ||
        heap->vEnd - heap->vStart != (ptrdiff_t)cb->heapSize)
      return "heap outside its place in the region";
  } else if (cb->heapSize != 0) {
    return "heap outside its place in the region";
  }
  return NULL;
}

} // namespace

// The layout goes first because cmMmBktCheck locates each area from the bucket sizes. The heap is
// visited only when heapFlag says that it and its lock were set up.
const char *cmMmRegCheck(MmRegionCb *cb) {
  const char *why = cmMmLayoutCheck(cb);
  for (U16 j = 0; j < cb->numBkts && why == NULL; j++)
    why = cmMmBktCheck(cb, j);
  if (why == NULL && cb->heapFlag)
    why = cmMmHeapCheck(&cb->heap);
  return why;
}
