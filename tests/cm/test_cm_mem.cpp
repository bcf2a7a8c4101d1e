// Bucket-and-heap memory manager: set-up checks, placement of grants, heap
// merging, refusals of frees the manager cannot own, the control function,
// what the region, bucket and heap checks catch, and a randomised run
// against those invariants with guarded blocks.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cm/cm_mem.h"
#include "ss/ss_gen.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"
#include "support/lock_wait.h"
#include "w32/w32.h"

namespace {

// Captures the print output in a file for the life of the object.
class PrintLog {
 public:
  // The temporary file is made twice: mkstemp picks a name nobody else holds, its descriptor is
  // closed at once, and the file is opened again as the handle that ssdLogFile needs. Since
  // ssdLogFile is a global, two of these objects must not overlap: the second would replace the
  // first's handle, and the first destructor would then close the wrong one.
  PrintLog() {
    char name[] = "/tmp/zep_cm_mem_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    path_ = name;
    ssdLogFile = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    EXPECT_NE(ssdLogFile, INVALID_HANDLE_VALUE);
  }
  // The handle is closed before the file is unlinked, and the global is cleared so that no closed
  // handle stays behind in it for the next test.
  ~PrintLog() {
    CloseHandle(ssdLogFile);
    ssdLogFile = NULL;
    unlink(path_.c_str());
  }
  // Reads the file from its start through a separate stream while the log handle stays open, so
  // each call gives everything printed since construction. Binary mode keeps the line ends as
  // written, which the exact comparisons rely on.
  std::string text() const {
    std::ifstream f(path_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
};

// An empty region table with its semaphore, as start-up leaves it.
void tableInit() {
  // Many tests end with their region still registered, so the table may hold a pointer to a
  // control block that is gone. Clearing it here makes each test independent of the one before;
  // call it before Region::init.
  memset(ssRegionTbl, 0, sizeof ssRegionTbl);
  ssRegionCnt = 0;
  // A failing ASSERT returns from this helper only, so the calling test still goes on to its next
  // line.
  ASSERT_EQ(SInitSem(&ssRegionTblSem, SS_RW_SEM_UNITS), SS_OK);
}

struct BktDef {
  U32 size;
  U32 numBlks;
};

// A region on memory of the test's own.
struct Region {
  // Owns the octets that cfg.vAddr points into, and after init the region table points to cb. A
  // Region must therefore stay where it was made: a copy would still carry the address of the
  // first one's memory.
  std::vector<U8> mem;
  MmRegionCfg cfg;
  MmRegionCb cb;

  // Fills in the configuration but does not start the region, so that a test can change cfg before
  // init. The offset moves the region's start within mem, either to an odd address (1) or to leave
  // room below it (4096); 16 spare octets follow the end.
  Region(U32 size, U32 quantum, std::initializer_list<BktDef> bkts, size_t offset = 0)
      : mem(size + offset + 16) {
    memset(&cfg, 0, sizeof cfg);
    memset(&cb, 0, sizeof cb);
    cfg.size = size;
    cfg.vAddr = mem.data() + offset;
    cfg.lockType = LOCK_MUTEX;
    cfg.quantum = quantum;
    for (const BktDef &b : bkts) {
      cfg.bkt[cfg.numBkts].size = b.size;
      cfg.bkt[cfg.numBkts].numBlks = b.numBlks;
      cfg.numBkts++;
    }
  }
  // Registers as region 0, which is why the tests look at ssRegionTbl[0].
  S16 init() { return cmMmRegInit(0, &cb, &cfg); }
  U8 *heapStart() const { return cb.heap.vStart; }
  U8 *heapEnd() const { return cb.heap.vEnd; }
};

// The library's own region 0 figures.
Region *stdRegion() {
  // The buckets take 320000 + 256000 + 128000 + 320000 = 1024000 octets, which leaves 2334720 -
  // 1024000 = 1310720 for the heap. Many expected values below are built on these two sums. The
  // caller owns the result.
  return new Region(2334720, 64, {{64, 5000}, {128, 2000}, {256, 500}, {1600, 200}});
}

// Free heap blocks as (offset from vStart, size), in list order.
std::vector<std::pair<U32, U32>> freeBlocks(const MmHeapCb &heap) {
  // Follows the list through the offsets stored in the free blocks themselves, until
  // CMM_HEAP_NONE. Headers are copied out because a block need not be aligned for the structure,
  // and the cap on the count ends the walk should a broken list loop. No lock is taken, so no
  // other thread may use the heap meanwhile.
  std::vector<std::pair<U32, U32>> out;
  for (U8 *p = (U8 *)heap.freeList; p != NULL && out.size() < 100000;) {
    MmHeapBlk b;
    memcpy(&b, p, sizeof b);
    out.push_back({(U32)(p - heap.vStart), b.size});
    p = b.next == CMM_HEAP_NONE ? NULL : heap.vStart + b.next;
  }
  return out;
}

}  // namespace

// ---- Set-up checks -------------------------------------------------------

struct SetupCase {
  const char *what;
  U32 size;
  U32 quantum;
  std::vector<BktDef> bkts;
  S16 ret;
  const char *printed;  // the whole print output of the call
};

// Every row breaks one rule and keeps the others, so the printed text shows which check answered.
// With a quantum of 64, for example, 8192 octets are 128 quanta and just reach the last map entry,
// while 8256 are 129 and do not. Quantum 48 comes with a bucket of 96, a proper multiple, so only
// the power of two can be at issue.
TEST(CmMmRegInit, ChecksConfigurationInOrderWithExactTexts) {
  const SetupCase cases[] = {
      {"quantum not a power of two", 65536, 48, {{96, 10}}, SS_FAILED,
       "\n cmMmRegInit() failed, check if BktQuantum size might not be power of 2 \n"},
      {"quantum 0", 65536, 0, {{96, 10}}, SS_FAILED,
       "\n cmMmRegInit() failed, check if BktQuantum size might not be power of 2 \n"},
      {"two buckets of one size", 65536, 32, {{64, 10}, {64, 10}}, SS_FAILED,
       "\n cmMmRegInit() failed, Two consecutive buckets are not separated by quantum size \n"},
      {"first bucket below the quantum", 65536, 64, {{0, 10}}, SS_FAILED,
       "\n cmMmRegInit() failed, Two consecutive buckets are not separated by quantum size \n"},
      {"second bucket not a multiple", 65536, 64, {{64, 10}, {100, 10}}, SS_FAILED,
       "\n cmMmRegInit() failed, Bkt:1 size:100 not multiple of quantum size:64\t\t\t \t\t\t\t\n"},
      {"largest mappable bucket", 65536, 64, {{8192, 1}}, SS_OK, ""},
      {"one quantum beyond the map", 65536, 64, {{8256, 1}}, SS_FAILED,
       "\n cmMmRegInit() failed, check maxBucketSize/BktQuantumSize(64)\t\t\t\t\n\tshould be less "
       "than CMM_MAX_MAP_ENT:128 \n"},
      {"buckets exactly fill the region", 6400, 64, {{64, 100}}, SS_OK, ""},
      {"buckets larger than the region", 6399, 64, {{64, 100}}, SS_FAILED,
       "\n cmMmRegInit() failed, Size of the memory region is less than the required size \n"},
      // 64 x 2^26 is 2^32: a 32-bit total would wrap to 0 and pass.
      {"bucket total beyond 32 bits", 65536, 64, {{64, 0x4000000u}}, SS_FAILED,
       "\n cmMmRegInit() failed, Size of the memory region is less than the required size \n"},
      // Its link would not fit into the block.
      {"bucket smaller than a pointer", 65536, 4, {{4, 10}}, SS_FAILED, ""},
      {"no buckets, heap only", 4096, 0, {}, SS_OK, ""},
  };
  for (const SetupCase &c : cases) {
    SCOPED_TRACE(c.what);
    tableInit();
    // Made without buckets and filled below, since an initializer list cannot be built from the
    // row's vector.
    Region r(c.size, c.quantum, {});
    for (const BktDef &b : c.bkts) {
      r.cfg.bkt[r.cfg.numBkts].size = b.size;
      r.cfg.bkt[r.cfg.numBkts].numBlks = b.numBlks;
      r.cfg.numBkts++;
    }
    // Opened just before the call, so the text compared holds the output of init alone.
    PrintLog log;
    EXPECT_EQ(r.init(), c.ret);
    EXPECT_EQ(log.text(), c.printed);
    // A refused set-up must leave no entry behind: the table would otherwise point to a region
    // that never came up.
    EXPECT_EQ(ssRegionTbl[0].used, c.ret == SS_OK ? 1 : 0);
    if (c.ret == SS_OK)
      cmMmRegDeInit(&r.cb);
  }
}

TEST(CmMmRegInit, RefusesMissingArgumentsSilently) {
  tableInit();
  Region r(4096, 64, {{64, 4}});
  PrintLog log;
  EXPECT_EQ(cmMmRegInit(0, NULL, &r.cfg), SS_FAILED);
  EXPECT_EQ(cmMmRegInit(0, &r.cb, NULL), SS_FAILED);
  // Each refusal starts from a fresh copy of the good configuration, so one broken field cannot
  // hide behind another.
  MmRegionCfg c = r.cfg;
  c.size = 0;
  EXPECT_EQ(cmMmRegInit(0, &r.cb, &c), SS_FAILED);
  c = r.cfg;
  c.vAddr = NULL;
  EXPECT_EQ(cmMmRegInit(0, &r.cb, &c), SS_FAILED);
  c = r.cfg;
  c.numBkts = CMM_MAX_BKT_ENT + 1;
  EXPECT_EQ(cmMmRegInit(0, &r.cb, &c), SS_FAILED);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(ssRegionTbl[0].used, 0);
}

TEST(CmMmRegInit, BuildsMapBucketsHeapAndRegistration) {
  tableInit();
  std::unique_ptr<Region> r(stdRegion());
  ASSERT_EQ(r->init(), SS_OK);
  const MmRegionCb &cb = r->cb;

  // Entry i serves (i, i + 1] quanta.
  for (int i = 0; i < CMM_MAX_MAP_ENT; i++) {
    // The buckets are 1, 2, 4 and 25 quanta large. Entry 0 (up to 64 octets) goes to bucket 0,
    // entry 1 (65 to 128) to bucket 1, entries 2 and 3 (129 to 256) to bucket 2, and entries 4 to
    // 24 (257 to 1600) to bucket 3. Nothing larger has a bucket.
    U16 want = i == 0 ? 0 : i == 1 ? 1 : i <= 3 ? 2 : i <= 24 ? 3 : CMM_NO_BKT;
    EXPECT_EQ(cb.map[i].bktIdx, want) << "entry " << i;
  }
  EXPECT_EQ(cb.numBkts, 4);
  // The shift that divides by the quantum: 2^6 is 64.
  EXPECT_EQ(cb.qnShift, 6);
  EXPECT_EQ(cb.maxBktSize, 1600u);
  EXPECT_EQ(cb.bktMemSize, 1024000u);
  EXPECT_EQ(cb.heapFlag, 1);
  EXPECT_EQ(cb.heapSize, 1310720u);
  EXPECT_EQ(cb.heap.vStart, r->cfg.vAddr + 1024000);
  EXPECT_EQ(cb.heap.vEnd, r->cfg.vAddr + 2334720);
  EXPECT_EQ(cb.heap.avail, 1310720u);
  EXPECT_EQ(cb.heap.minSize, 8u);
  EXPECT_EQ(cmMmHeapCheck(&r->cb.heap), nullptr);
  EXPECT_EQ(cmMmRegCheck(&r->cb), nullptr);

  // Buckets are carved in address order, the first block first.
  U8 *at = r->cfg.vAddr;
  // A free bucket block holds the pointer to the next free block in its own first octets. The walk
  // reads that link from each bucket's first block and expects the neighbour one block size on,
  // then steps over the whole area to the next bucket, for example from offset 0 to 320000.
  for (int j = 0; j < 4; j++) {
    EXPECT_EQ(cb.bkts[j].freeList, at) << "bucket " << j;
    EXPECT_EQ(cb.bkts[j].numAlloc, 0u);
    U8 *second;
    memcpy(&second, at, sizeof second);
    EXPECT_EQ(second, at + cb.bkts[j].size);
    at += cb.bkts[j].size * cb.bkts[j].numBlks;
  }

  // The entry carries the control block together with the three functions that work on it, so a
  // caller can allocate, free and control through the table without knowing the manager.
  const SRegionEnt &e = ssRegionTbl[0];
  EXPECT_EQ(e.used, 1);
  EXPECT_EQ(e.regCb, &r->cb);
  EXPECT_EQ(e.start, r->cfg.vAddr);
  EXPECT_EQ(e.size, 2334720u);
  EXPECT_EQ(e.flags, 0u);
  EXPECT_EQ(e.allocFn, &cmMmAlloc);
  EXPECT_EQ(e.deallocFn, &cmMmFree);
  EXPECT_EQ(e.ctlFn, &cmMmCtl);
  EXPECT_EQ(ssRegionCnt, 1);
}

// The two flag bits act separately: bit 0 decides whether the physical address is kept, bit 1 is
// passed on to the registration as 2. All four combinations are tried, so neither bit can lean on
// the other.
TEST(CmMmRegInit, FlagsDecideRegistrationFlagsAndPhysicalAddress) {
  struct {
    U8 flags;
    U32 regFlags;
    bool pAddrKept;
  } cases[] = {{0, 0, false}, {1, 0, true}, {2, 2, false}, {3, 2, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.flags);
    tableInit();
    Region r(4096, 64, {{64, 4}});
    r.cfg.flags = c.flags;
    // Only stored and compared, never dereferenced, so it need not be a real address.
    r.cfg.pAddr = (U8 *)0x10000;
    ASSERT_EQ(r.init(), SS_OK);
    EXPECT_EQ(ssRegionTbl[0].flags, c.regFlags);
    EXPECT_EQ(r.cb.cfgFlags, c.flags);
    EXPECT_EQ(r.cb.pAddr, c.pAddrKept ? (U8 *)0x10000 : nullptr);
  }
}

TEST(CmMmRegInit, HeapStartsEvenAndIsCutToTheGranule) {
  tableInit();
  // Odd start, no buckets: the heap begins one octet in.
  Region r(1003, 0, {}, 1);
  ASSERT_EQ(r.init(), SS_OK);
  EXPECT_EQ(r.cb.heap.vStart, r.cfg.vAddr + 1);
  // Of the 1003 octets one is skipped to reach an even address, and the remaining 1002 are cut
  // down to 1000, a multiple of the 8-octet granule.
  EXPECT_EQ(r.cb.heapSize, 1000u);
  EXPECT_EQ(cmMmHeapCheck(&r.cb.heap), nullptr);
}

TEST(CmMmRegInit, RegionUsedUpByBucketsHasNoHeap) {
  tableInit();
  // The buckets end on an odd address one octet before the region's end:
  // the heap would start past it.
  Region r(4097, 32, {{4096, 1}}, 1);
  ASSERT_EQ(r.init(), SS_OK);
  EXPECT_EQ(r.cb.heapFlag, 0);
  EXPECT_EQ(r.cb.heapSize, 0u);
  // Larger than the one bucket, so only the heap could serve it. With no heap the answer is
  // SS_FAILED and not SS_NORES, and a free of an address behind the buckets is refused as well.
  U32 size = 4097;
  U8 *p = NULL;
  EXPECT_EQ(cmMmAlloc(&r.cb, &size, 0, &p), SS_FAILED);
  EXPECT_EQ(cmMmFree(&r.cb, r.cfg.vAddr + 4096, 8), SS_FAILED);
}

TEST(CmMmRegInit, LockFailureUndoesTheLocksBeforeIt) {
  struct {
    DWORD nth;  // which creation fails: buckets 1..4, then the heap
  } cases[] = {{1}, {3}, {5}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.nth);
    tableInit();
    std::unique_ptr<Region> r(stdRegion());
    // Armed only after the table and the region are made, so that the count begins with the locks
    // that init creates. It is disarmed straight after the call, before anything else can meet it.
    w32FaultArm(W32_FAULT_CREATE, c.nth);
    EXPECT_EQ(r->init(), SS_FAILED);
    w32FaultReset();
    EXPECT_EQ(ssRegionTbl[0].used, 0);
    // The locks made before the failure are closed again.
    for (DWORD j = 0; j + 1 < c.nth; j++)
      EXPECT_FALSE(CloseHandle(r->cb.bkts[j].lock.l.mutex)) << "bucket " << j;
    // It names no bucket whose lock is gone: a caller's clean-up must not
    // close those handles a second time.
    EXPECT_EQ(r->cb.numBkts, 0);
  }
  tableInit();
  Region bad(4096, 64, {{64, 4}});
  // The lock step can also fail with nothing armed, on a lock type it does not accept.
  bad.cfg.lockType = 2;
  EXPECT_EQ(bad.init(), SS_FAILED);
}

TEST(CmMmRegDeInit, DeregistersAndRefusesNone) {
  tableInit();
  Region r(4096, 64, {{64, 4}});
  ASSERT_EQ(r.init(), SS_OK);
  // Comes first to show that a missing control block leaves the live registration alone: the next
  // call still finds the region and succeeds.
  EXPECT_EQ(cmMmRegDeInit(NULL), SS_FAILED);
  EXPECT_EQ(cmMmRegDeInit(&r.cb), SS_OK);
  EXPECT_EQ(ssRegionTbl[0].used, 0);
  EXPECT_EQ(ssRegionCnt, 0);
  // CloseHandle fails on a handle that is already closed, which is how the test sees that
  // deregistering gave up the bucket lock and the heap lock.
  EXPECT_FALSE(CloseHandle(r.cb.bkts[0].lock.l.mutex));
  EXPECT_FALSE(CloseHandle(r.cb.heap.lock.l.mutex));
}

// ---- Allocation ----------------------------------------------------------

TEST(CmMmAlloc, GrantsTheSmallestBucketOrTheHeap) {
  tableInit();
  std::unique_ptr<Region> r(stdRegion());
  ASSERT_EQ(r->init(), SS_OK);
  const struct {
    U32 asked;
    U32 granted;
    int bkt;  // -1: the heap
  } cases[] = {
      {1, 64, 0},      {64, 64, 0},      {65, 128, 1},     {100, 128, 1},
      {128, 128, 1},   {129, 256, 2},    {256, 256, 2},    {257, 1600, 3},
      {1600, 1600, 3}, {1601, 1608, -1}, {1608, 1608, -1}, {1609, 1616, -1},
      {100000, 100000, -1},
  };
  U32 bktStart[4];
  U32 off = 0;
  for (int j = 0; j < 4; j++) {
    // Running offsets of the bucket areas from the region's start: 0, 320000, 576000 and 704000.
    // They let the test tell from an address alone which bucket a block came from.
    bktStart[j] = off;
    off += r->cb.bkts[j].size * r->cb.bkts[j].numBlks;
  }
  for (auto &c : cases) {
    SCOPED_TRACE(c.asked);
    U32 size = c.asked;
    U8 *mem = NULL;
    // Taken before each call: a bucket grant must leave the heap's count untouched, and a heap
    // grant must lower it by the rounded size, not the size asked for.
    U32 availBefore = r->cb.heap.avail;
    ASSERT_EQ(cmMmAlloc(&r->cb, &size, 0, &mem), SS_OK);
    EXPECT_EQ(size, c.granted);
    if (c.bkt >= 0) {
      const MmBucket &b = r->cb.bkts[c.bkt];
      U32 rel = (U32)(mem - r->cfg.vAddr);
      EXPECT_GE(rel, bktStart[c.bkt]);
      EXPECT_LT(rel, bktStart[c.bkt] + b.size * b.numBlks);
      // The block must begin on a multiple of the bucket's block size, counted from the start of
      // that bucket's area and not of the region.
      EXPECT_EQ((rel - bktStart[c.bkt]) % b.size, 0u);
      EXPECT_EQ(r->cb.heap.avail, availBefore);
    } else {
      EXPECT_GE(mem, r->heapStart());
      EXPECT_LE(mem + size, r->heapEnd());
      EXPECT_EQ(r->cb.heap.avail, availBefore - c.granted);
    }
  }
  // Tally of the rows above: 1 and 64 went to bucket 0, 65, 100 and 128 to bucket 1, 129 and 256
  // to bucket 2, 257 and 1600 to bucket 3. The three for bucket 1 all came through map entry 1.
  EXPECT_EQ(r->cb.bkts[0].numAlloc, 2u);
  EXPECT_EQ(r->cb.bkts[1].numAlloc, 3u);
  EXPECT_EQ(r->cb.bkts[2].numAlloc, 2u);
  EXPECT_EQ(r->cb.bkts[3].numAlloc, 2u);
  EXPECT_EQ(r->cb.map[1].numReq, 3);
  EXPECT_EQ(cmMmHeapCheck(&r->cb.heap), nullptr);
}

TEST(CmMmAlloc, HeapBlocksAreCutFromTheEndOfTheFreeBlock) {
  tableInit();
  std::unique_ptr<Region> r(stdRegion());
  ASSERT_EQ(r->init(), SS_OK);
  U32 size = 1601;
  U8 *first = NULL, *second = NULL;
  ASSERT_EQ(cmMmAlloc(&r->cb, &size, 0, &first), SS_OK);
  EXPECT_EQ(size, 1608u);
  // 1601 is raised to 1608, the next multiple of 8, and the block is taken from the top of the
  // heap. Cutting there leaves the free block's header where it is, so no link has to change; only
  // its size drops.
  EXPECT_EQ(first, r->heapEnd() - 1608);
  size = 1601;
  ASSERT_EQ(cmMmAlloc(&r->cb, &size, 0, &second), SS_OK);
  EXPECT_EQ(second, first - 1608);
  // The free block keeps its start and only shrinks.
  auto fb = freeBlocks(r->cb.heap);
  ASSERT_EQ(fb.size(), 1u);
  EXPECT_EQ(fb[0].first, 0u);
  EXPECT_EQ(fb[0].second, 1310720u - 2 * 1608);
  EXPECT_EQ(r->cb.heap.avail, 1310720u - 2 * 1608);
}

TEST(CmMmAlloc, ExhaustedBucketFallsToTheHeapAndCountsTheFailure) {
  tableInit();
  std::unique_ptr<Region> r(stdRegion());
  ASSERT_EQ(r->init(), SS_OK);
  U8 *mem = NULL;
  // Takes all 5000 blocks of the bucket, so that the next request of this size finds its free list
  // empty.
  for (int n = 0; n < 5000; n++) {
    U32 size = 64;
    ASSERT_EQ(cmMmAlloc(&r->cb, &size, 0, &mem), SS_OK);
  }
  EXPECT_EQ(r->cb.bkts[0].freeList, nullptr);
  EXPECT_EQ(r->cb.map[0].numFail, 0);
  U32 size = 64;
  ASSERT_EQ(cmMmAlloc(&r->cb, &size, 0, &mem), SS_OK);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(mem, r->heapEnd() - 64);
  // The map entry counts requests and misses, the bucket counts blocks in use. The 5001st request
  // therefore raises numReq and numFail, while numAlloc stays at 5000 because the block came from
  // the heap.
  EXPECT_EQ(r->cb.map[0].numFail, 1);
  EXPECT_EQ(r->cb.map[0].numReq, 5001);
  EXPECT_EQ(r->cb.bkts[0].numAlloc, 5000u);
  // Its free goes by the address to the heap, not to the bucket.
  EXPECT_EQ(cmMmFree(&r->cb, mem, 64), SS_OK);
  EXPECT_EQ(r->cb.heap.avail, 1310720u);
  EXPECT_EQ(r->cb.bkts[0].freeList, nullptr);
  EXPECT_EQ(mmFlaggedReqs, 0u);
}

TEST(CmMmAlloc, RefusesZeroWholeHeapAndAnswersNoResWhenNothingFits) {
  tableInit();
  Region r(4096 + 1024, 64, {{64, 64}});  // heap of 1024
  ASSERT_EQ(r.init(), SS_OK);
  ASSERT_EQ(r.cb.heapSize, 1024u);
  U8 *mem = NULL;
  U32 size = 0;
  EXPECT_EQ(cmMmAlloc(&r.cb, &size, 0, &mem), SS_FAILED);
  EXPECT_EQ(cmMmAlloc(NULL, &size, 0, &mem), SS_FAILED);
  // A valid size again, so that only the NULL argument can be the reason for the next two
  // refusals.
  size = 8;
  EXPECT_EQ(cmMmAlloc(&r.cb, NULL, 0, &mem), SS_FAILED);
  EXPECT_EQ(cmMmAlloc(&r.cb, &size, 0, NULL), SS_FAILED);
  size = 1024;
  EXPECT_EQ(cmMmAlloc(&r.cb, &size, 0, &mem), SS_FAILED);  // the heap is not tried
  size = 200;
  ASSERT_EQ(cmMmAlloc(&r.cb, &size, 0, &mem), SS_OK);
  EXPECT_EQ(r.cb.heap.avail, 824u);
  // A grant has to leave some of the heap free: asking for all 824 octets gets SS_NORES although
  // one block of that size exists, while 816 leaves a granule of 8 and succeeds. The request for
  // 817 shows that the size is raised to 824 and written back even when nothing is granted.
  size = 824;  // exactly all free octets
  EXPECT_EQ(cmMmAlloc(&r.cb, &size, 0, &mem), SS_NORES);
  size = 817;  // raised to 824 as well
  EXPECT_EQ(cmMmAlloc(&r.cb, &size, 0, &mem), SS_NORES);
  EXPECT_EQ(size, 824u);
  size = 816;
  EXPECT_EQ(cmMmAlloc(&r.cb, &size, 0, &mem), SS_OK);
  // 1024 - 200 - 816 = 8, so the one remaining granule lies at the start of the heap, below the
  // new block.
  EXPECT_EQ(mem, r.heapStart() + 8);
  EXPECT_EQ(cmMmHeapCheck(&r.cb.heap), nullptr);
}

TEST(CmMmAlloc, NoResWhenFreeOctetsAreSplit) {
  tableInit();
  Region r(256, 0, {});
  ASSERT_EQ(r.init(), SS_OK);
  U8 *a, *b, *c;
  U32 s = 64;
  ASSERT_EQ(cmMmAlloc(&r.cb, &s, 0, &a), SS_OK);
  s = 64;
  ASSERT_EQ(cmMmAlloc(&r.cb, &s, 0, &b), SS_OK);
  s = 64;
  ASSERT_EQ(cmMmAlloc(&r.cb, &s, 0, &c), SS_OK);
  // The blocks were cut from the end downwards: a at 192, b at 128, c at 64. Freeing b leaves [0,
  // 64) and [128, 192) free, and c between them keeps the two from merging.
  ASSERT_EQ(cmMmFree(&r.cb, b, 64), SS_OK);
  // 128 free, in two blocks of 64: 72 fits in neither.
  s = 72;
  U8 *d = NULL;
  EXPECT_EQ(cmMmAlloc(&r.cb, &s, 0, &d), SS_NORES);
  EXPECT_EQ(r.cb.heap.avail, 128u);
  EXPECT_EQ(cmMmHeapCheck(&r.cb.heap), nullptr);
}

TEST(CmMmAlloc, FlaggedRequestsAreCounted) {
  tableInit();
  Region r(64 * 2 + 1024, 64, {{64, 2}});
  ASSERT_EQ(r.init(), SS_OK);
  U8 *mem;
  U32 size = 1;
  ASSERT_EQ(cmMmAlloc(&r.cb, &size, 0, &mem), SS_OK);  // unflagged: not counted
  size = 1;
  ASSERT_EQ(cmMmAlloc(&r.cb, &size, 1, &mem), SS_OK);
  EXPECT_EQ(r.cb.bkts[0].wasteCnt, 0u);  // 63 spare octets: less than a quantum
  EXPECT_EQ(r.cb.bkts[0].failCnt, 0u);
  size = 64;
  // Both blocks are taken, the first by the unflagged request. The miss is counted on the bucket,
  // and bigReqCnt stays 0 because the size itself would have fitted a bucket; only the request for
  // 200 below is too big for one.
  ASSERT_EQ(cmMmAlloc(&r.cb, &size, 2, &mem), SS_OK);  // bucket empty: heap
  EXPECT_EQ(r.cb.bkts[0].failCnt, 1u);
  EXPECT_EQ(r.cb.heap.bigReqCnt, 0u);
  size = 200;
  ASSERT_EQ(cmMmAlloc(&r.cb, &size, 4, &mem), SS_OK);
  EXPECT_EQ(r.cb.heap.bigReqCnt, 1u);
  // Requests with flags 1, 2 and 4 count alike, and the unflagged one is left out. The map entry
  // counts the three that belong to bucket 0, flagged or not.
  EXPECT_EQ(mmFlaggedReqs, 3u);
  EXPECT_EQ(r.cb.map[0].numReq, 3);
  EXPECT_EQ(r.cb.map[0].numFail, 1);
}

// ---- Free ----------------------------------------------------------------

TEST(CmMmFree, BucketBlockGoesBackByItsSize) {
  tableInit();
  std::unique_ptr<Region> r(stdRegion());
  ASSERT_EQ(r->init(), SS_OK);
  U32 size = 100;
  U8 *mem = NULL;
  ASSERT_EQ(cmMmAlloc(&r->cb, &size, 0, &mem), SS_OK);
  // The head of the list after the grant. The returned block must become the new head and link to
  // this one, so the last block freed is the first handed out again.
  U8 *next = r->cb.bkts[1].freeList;
  // The size picks the bucket through the map, so 100 and 128 lead to the same one: both lie in
  // entry 1. A caller may give back either the size it asked for or the size it was granted.
  EXPECT_EQ(cmMmFree(&r->cb, mem, 100), SS_OK);
  EXPECT_EQ(r->cb.bkts[1].freeList, mem);
  EXPECT_EQ(r->cb.bkts[1].numAlloc, 0u);
  U8 *link;
  memcpy(&link, mem, sizeof link);
  EXPECT_EQ(link, next);
  // The granted size serves as well.
  size = 100;
  ASSERT_EQ(cmMmAlloc(&r->cb, &size, 0, &mem), SS_OK);
  EXPECT_EQ(cmMmFree(&r->cb, mem, 128), SS_OK);
  EXPECT_EQ(r->cb.bkts[1].freeList, mem);
}

TEST(CmMmFree, RefusesWhatNoBucketOfThatSizeHolds) {
  tableInit();
  std::unique_ptr<Region> r(stdRegion());
  ASSERT_EQ(r->init(), SS_OK);
  U32 size = 64;
  U8 *mem = NULL;
  ASSERT_EQ(cmMmAlloc(&r->cb, &size, 0, &mem), SS_OK);
  // The pattern shows a stray write: a free that went through would put the list link into the
  // block's first octets.
  memset(mem, 0xA5, 64);
  // The size selects the bucket and the address must then be a block of that very bucket. So 128
  // fails for a 64-octet block, and 1700, at 27 quanta, finds a map entry without a bucket, while
  // 100000 lies past the end of the map.
  const struct {
    const char *what;
    U8 *mem;
    U32 size;
  } cases[] = {
      {"size beyond the map", mem, 100000},
      {"size beyond the largest bucket", mem, 1700},
      {"size of another bucket", mem, 128},
      {"not on a block", mem + 8, 64},
      {"size 0", mem, 0},
      {"no pointer", NULL, 64},
      {"below the region", r->cfg.vAddr - 1, 64},
      {"past the region", r->cfg.vAddr + 2334720, 64},
  };
  // A snapshot for comparison only; its copies of the locks are not used.
  MmRegionCb before = r->cb;
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cmMmFree(&r->cb, c.mem, c.size), SS_FAILED);
    // Nothing written: the block and every free list are as they were.
    for (int i = 0; i < 64; i++)
      ASSERT_EQ(mem[i], 0xA5) << i;
    for (int j = 0; j < 4; j++) {
      EXPECT_EQ(r->cb.bkts[j].freeList, before.bkts[j].freeList);
      EXPECT_EQ(r->cb.bkts[j].numAlloc, before.bkts[j].numAlloc);
    }
    EXPECT_EQ(r->cb.heap.avail, before.heap.avail);
  }
  EXPECT_EQ(cmMmFree(NULL, mem, 64), SS_FAILED);
}

// The block test of a free, which multiplies where the definition divides,
// against the definition: every address around each bucket's area, for
// bucket sizes that are and are not powers of two, small and large. A block
// it owns goes back; any other address is refused and changes nothing.
TEST(CmMmFree, BlockTestMatchesTheDivision) {
  const struct {
    U32 quantum;
    std::vector<BktDef> bkts;
  } layouts[] = {
      {8, {{8, 5}, {24, 4}, {40, 3}, {1000, 2}}},
      {64, {{64, 8}, {192, 4}, {1600, 2}}},
      {4096, {{4096, 2}, {12288, 2}, {127 * 4096, 1}}},
  };
  for (const auto &l : layouts) {
    SCOPED_TRACE(l.quantum);
    tableInit();
    U32 areas = 0;
    for (const BktDef &b : l.bkts) areas += b.size * b.numBlks;
    // Room below the first bucket, so that every address tried lies in the
    // test's memory.
    Region r(areas + 1024, l.quantum, {}, 4096);
    for (const BktDef &b : l.bkts) r.cfg.bkt[r.cfg.numBkts++] = {b.size, b.numBlks};
    ASSERT_EQ(r.init(), SS_OK);
    for (U16 j = 0; j < r.cb.numBkts; j++) {
      SCOPED_TRACE(j);
      const MmBucket &bkt = r.cb.bkts[j];
      U8 *start = bkt.blkStart;
      const long area = (long)bkt.size * bkt.numBlks;
      // 509 shares no factor with the block sizes it is used on, so the samples fall on ever
      // different positions within a block instead of repeating the same few.
      const long step = bkt.size > 4096 ? 509 : 1; /* sampled in the large bucket */
      const long margin = std::min<long>(bkt.size, 1000);
      for (long off = -margin; off < area + margin; off += step) {
        // The definition being tested against: inside the area and on a multiple of the block
        // size.
        const bool owns = off >= 0 && off < area && off % bkt.size == 0;
        ASSERT_EQ(cmMmBktOwns(&bkt, start + off), owns) << off;
      }
      // The sampled walk can step over the offsets where an error would show, so the first block,
      // the last block, the last octet, the end of the area and the last octet of the first block
      // are tried by name.
      for (long off : {0L, area - bkt.size, area - 1, area, (long)bkt.size - 1})
        ASSERT_EQ(cmMmBktOwns(&bkt, start + off), off % bkt.size == 0 && off < area) << off;
    }
    // Through cmMmFree: each block handed out goes back from its start and
    // from no address near it.
    for (U16 j = 0; j < r.cb.numBkts; j++) {
      SCOPED_TRACE(j);
      MmBucket &bkt = r.cb.bkts[j];
      std::vector<U8 *> taken;
      // Exactly as many requests as the bucket has blocks, so none of them falls through to the
      // heap.
      for (U32 n = 0; n < bkt.numBlks; n++) {
        U32 size = bkt.size;
        U8 *mem = NULL;
        ASSERT_EQ(cmMmAlloc(&r.cb, &size, 0, &mem), SS_OK);
        taken.push_back(mem);
      }
      for (size_t i = 0; i < taken.size(); i++) {
        for (long d : {1L, -1L, (long)bkt.size / 2})
          EXPECT_EQ(cmMmFree(&r.cb, taken[i] + d, bkt.size), SS_FAILED) << d;
        // Still the full count less the blocks returned in earlier rounds: the three refused frees
        // just above must not have lowered it.
        EXPECT_EQ(bkt.numAlloc, bkt.numBlks - (U32)i);
        EXPECT_EQ(cmMmFree(&r.cb, taken[i], bkt.size), SS_OK);
      }
      EXPECT_EQ(bkt.numAlloc, 0u);
    }
    EXPECT_EQ(cmMmRegCheck(&r.cb), nullptr);
  }
}

// Heap-only region of 64 octets: free blocks at known offsets.
struct SmallHeap : ::testing::Test {
  // The fixture is built anew for each test, so every one starts with a single free block [0, 64).
  // There are no buckets, which sends all requests to the heap.
  Region r{64, 0, {}};
  void SetUp() override {
    tableInit();
    ASSERT_EQ(r.init(), SS_OK);
  }
  // Blocks come from the end of a free block, so three calls for 16 on a fresh heap return offsets
  // 48, 32 and 16. The failure check is an EXPECT because an ASSERT cannot be used in a function
  // that returns a value.
  U8 *get(U32 size) {
    U8 *mem = NULL;
    EXPECT_EQ(cmMmAlloc(&r.cb, &size, 0, &mem), SS_OK);
    return mem;
  }
  U8 *at(U32 off) { return r.heapStart() + off; }
  // Checks the heap's invariants each time the list is read, so every step of a test is verified
  // and not just the last one.
  std::vector<std::pair<U32, U32>> fb() {
    EXPECT_EQ(cmMmHeapCheck(&r.cb.heap), nullptr);
    return freeBlocks(r.cb.heap);
  }
};

using P = std::vector<std::pair<U32, U32>>;

TEST_F(SmallHeap, FreeBetweenTwoFreeBlocksLeavesOne) {
  EXPECT_EQ(get(16), at(48));
  EXPECT_EQ(get(16), at(32));
  EXPECT_EQ(get(16), at(16));
  EXPECT_EQ(fb(), (P{{0, 16}}));
  ASSERT_EQ(cmMmFree(&r.cb, at(48), 16), SS_OK);  // after the last free block
  EXPECT_EQ(fb(), (P{{0, 16}, {48, 16}}));
  ASSERT_EQ(cmMmFree(&r.cb, at(32), 16), SS_OK);  // merges into the next
  EXPECT_EQ(fb(), (P{{0, 16}, {32, 32}}));
  // [16, 32) touches [0, 16) below and [32, 64) above. Both joins have to happen in this one free,
  // or two touching free blocks would remain.
  ASSERT_EQ(cmMmFree(&r.cb, at(16), 16), SS_OK);  // between two: one block
  EXPECT_EQ(fb(), (P{{0, 64}}));
  EXPECT_EQ(r.cb.heap.avail, 64u);
}

TEST_F(SmallHeap, FreeBelowTheFirstFreeBlockLinksOrMerges) {
  get(16);  // [48, 64)
  get(16);  // [32, 48)
  get(16);  // [16, 32)
  ASSERT_EQ(cmMmFree(&r.cb, at(32), 16), SS_OK);
  EXPECT_EQ(fb(), (P{{0, 16}, {32, 16}}));
  // The list is searched from its start and the first block that fits is taken. Its 16 octets are
  // used up, so it leaves the list and [32, 48) becomes the head.
  EXPECT_EQ(get(16), at(0));  // exact fit: unlinked whole
  EXPECT_EQ(fb(), (P{{32, 16}}));
  ASSERT_EQ(cmMmFree(&r.cb, at(0), 16), SS_OK);  // below, apart: new head
  EXPECT_EQ(fb(), (P{{0, 16}, {32, 16}}));
  EXPECT_EQ(get(16), at(0));
  // Goes to the heap function directly: [24, 40) runs into the free block at 32. Linking it would
  // put the same octets on the list twice.
  EXPECT_EQ(cmMmHeapPut(&r.cb.heap, at(24), 16), SS_FAILED);  // overlaps the head
  EXPECT_EQ(fb(), (P{{32, 16}}));
  ASSERT_EQ(cmMmFree(&r.cb, at(16), 16), SS_OK);  // below, touching: merged head
  EXPECT_EQ(fb(), (P{{16, 32}}));
  // 10 is raised to 16 as it was on allocation, so the block reaches exactly to 16 and joins [16,
  // 48). Without the rounding, 6 octets would be lost between them.
  ASSERT_EQ(cmMmFree(&r.cb, at(0), 10), SS_OK);  // size raised to 16
  EXPECT_EQ(fb(), (P{{0, 48}}));
  EXPECT_EQ(r.cb.heap.avail, 48u);
}

// A free block of one granule sits between live blocks: its header must stay
// within its own 8 octets.
TEST_F(SmallHeap, OneGranuleFreeBlockKeepsItsNeighboursIntact) {
  U8 *a = get(24);  // [40, 64)
  U8 *b = get(8);   // [32, 40)
  U8 *c = get(16);  // [16, 32)
  ASSERT_EQ(a, at(40));
  ASSERT_EQ(b, at(32));
  ASSERT_EQ(c, at(16));
  memset(a, 0xAA, 24);
  memset(c, 0xCC, 16);
  ASSERT_EQ(cmMmFree(&r.cb, b, 8), SS_OK);
  EXPECT_EQ(fb(), (P{{0, 16}, {32, 8}}));
  // The first fit wins over the exact fit: [0, 16) is split although the free block at 32 has just
  // 8 octets. The header left at 0, a 4-octet link and a 4-octet size, fills its granule
  // completely and ends where d begins.
  U8 *d = get(8);  // cut from [0, 16): an 8-octet remainder before it
  EXPECT_EQ(d, at(8));
  memset(d, 0xDD, 8);
  EXPECT_EQ(fb(), (P{{0, 8}, {32, 8}}));
  for (int i = 0; i < 24; i++)
    ASSERT_EQ(a[i], 0xAA) << i;
  for (int i = 0; i < 16; i++)
    ASSERT_EQ(c[i], 0xCC) << i;
}

TEST_F(SmallHeap, HeapPutRefusesBlocksItCannotOwn) {
  get(16);  // [48, 64)
  get(16);  // [32, 48)
  get(8);   // [24, 32)
  // Free: [0, 24).
  const struct {
    const char *what;
    U8 *mem;
    U32 size;
  } cases[] = {
      {"below the heap", at(0) - 8, 8},
      {"at the heap's end", at(64), 8},
      {"running past the end", at(56), 16},
      {"off the granule", at(26), 6},
      {"a free block again", at(0), 8},
      {"inside a free block", at(8), 8},
      {"overlapping the free block below", at(16), 16},
      {"size 0", at(48), 0},
      {"no pointer", NULL, 8},
  };
  // Kept to show that a refusal changes neither the free count nor the list; fb() also confirms
  // after each row that the heap is still consistent.
  MmHeapCb before = r.cb.heap;
  P blocks = fb();
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cmMmHeapPut(&r.cb.heap, c.mem, c.size), SS_FAILED);
    EXPECT_EQ(r.cb.heap.avail, before.avail);
    EXPECT_EQ(fb(), blocks);
  }
  // Overlapping the free block above: free [48, 56) first.
  ASSERT_EQ(cmMmFree(&r.cb, at(48), 8), SS_OK);
  // The free above gave back only the lower half of [48, 64), which works because the heap goes by
  // the address and size it is told. [40, 56) now runs into that free block.
  EXPECT_EQ(cmMmHeapPut(&r.cb.heap, at(40), 16), SS_FAILED);
  EXPECT_EQ(fb(), (P{{0, 24}, {48, 8}}));
}

// ---- Control -------------------------------------------------------------

TEST(CmMmCtl, AvailabilityInTenthsAndRefusals) {
  tableInit();
  std::unique_ptr<Region> r(stdRegion());
  ASSERT_EQ(r->init(), SS_OK);
  U16 share = 99;
  // Operation, size and the place for the answer. The size picks a bucket, and the answer is how
  // many tenths of that bucket and the heap together are free.
  MmCtlArg arg = {SS_MEM_CHK_RES, 64, &share};
  ASSERT_EQ(cmMmCtl(&r->cb, SS_MEM_CHK_RES, &arg), SS_OK);
  EXPECT_EQ(share, 10);
  U8 *mem;
  for (int n = 0; n < 5000; n++) {
    U32 size = 64;
    ASSERT_EQ(cmMmAlloc(&r->cb, &size, 0, &mem), SS_OK);
  }
  // free 1310720 of 1630720: 1310720 / 163072 = 8.
  ASSERT_EQ(cmMmCtl(&r->cb, SS_MEM_CHK_RES, &arg), SS_OK);
  EXPECT_EQ(share, 8);
  // The bucket of 1600 is still full, so the share is 10 again: only the bucket named by the size
  // counts, and the emptied one does not.
  arg.val = 1600;
  ASSERT_EQ(cmMmCtl(&r->cb, SS_MEM_CHK_RES, &arg), SS_OK);
  EXPECT_EQ(share, 10);

  // A value that no share can have, so any write by a refused call shows.
  share = 99;
  const struct {
    const char *what;
    U8 op;
    U32 val;
    bool result;
  } refused[] = {
      {"operation 0", 0, 64, true},
      {"operation 3", 3, 64, true},
      {"size 0", SS_MEM_CHK_RES, 0, true},
      {"no result", SS_MEM_CHK_RES, 64, false},
      {"size above the largest bucket", SS_MEM_CHK_RES, 1601, true},
      {"size beyond the map", SS_MEM_CHK_RES, 100000, true},
      {"virtual to physical without the flag", SS_MEM_V_TO_P, 64, true},
  };
  for (auto &c : refused) {
    SCOPED_TRACE(c.what);
    MmCtlArg a = {c.op, c.val, c.result ? (void *)&share : NULL};
    EXPECT_EQ(cmMmCtl(&r->cb, c.op, &a), SS_FAILED);
    EXPECT_EQ(share, 99);
  }
  EXPECT_EQ(cmMmCtl(NULL, SS_MEM_CHK_RES, &arg), SS_FAILED);
  EXPECT_EQ(cmMmCtl(&r->cb, SS_MEM_CHK_RES, NULL), SS_FAILED);
}

TEST(CmMmCtl, HeapOnlyRegionAndTinyTotal) {
  tableInit();
  Region r(1000, 0, {});
  ASSERT_EQ(r.init(), SS_OK);
  U16 share = 0;
  // Without buckets the size selects nothing, so 5000 is accepted though it is larger than the
  // region; the heap alone is measured, 1000 / 100 = 10.
  MmCtlArg arg = {SS_MEM_CHK_RES, 5000, &share};
  ASSERT_EQ(cmMmCtl(&r.cb, SS_MEM_CHK_RES, &arg), SS_OK);
  EXPECT_EQ(share, 10);
  U8 *mem;
  U32 size = 496;
  ASSERT_EQ(cmMmAlloc(&r.cb, &size, 0, &mem), SS_OK);
  ASSERT_EQ(cmMmCtl(&r.cb, SS_MEM_CHK_RES, &arg), SS_OK);
  EXPECT_EQ(share, 5);  // 504 / 100

  tableInit();
  Region tiny(8, 0, {});  // total below 10: no tenths to divide by
  ASSERT_EQ(tiny.init(), SS_OK);
  // 8 / 10 is 0 in whole numbers and cannot serve as the divisor, so the call has to refuse and
  // leave the answer unwritten.
  share = 99;
  EXPECT_EQ(cmMmCtl(&tiny.cb, SS_MEM_CHK_RES, &arg), SS_FAILED);
  EXPECT_EQ(share, 99);
}

TEST(CmMmCtl, VirtualToPhysicalWithTheFlag) {
  tableInit();
  Region r(4096, 64, {{64, 4}});
  r.cfg.flags = CMM_REG_PHY_VALID;
  r.cfg.pAddr = (U8 *)0x10000;
  ASSERT_EQ(r.init(), SS_OK);
  U32 phys = 0;
  // The address is passed as its low 32 bits. The answer is the physical start plus the distance
  // from the region's start, here 100.
  MmCtlArg arg = {SS_MEM_V_TO_P, (U32)(uintptr_t)r.cfg.vAddr + 100, &phys};
  ASSERT_EQ(cmMmCtl(&r.cb, SS_MEM_V_TO_P, &arg), SS_OK);
  EXPECT_EQ(phys, 0x10000u + 100);
  arg.val = 0;
  EXPECT_EQ(cmMmCtl(&r.cb, SS_MEM_V_TO_P, &arg), SS_FAILED);
  arg.val = 1;
  arg.result = NULL;
  EXPECT_EQ(cmMmCtl(&r.cb, SS_MEM_V_TO_P, &arg), SS_FAILED);
}

// ---- Randomised run ------------------------------------------------------

TEST(CmMmHeapCheck, CatchesABrokenHeap) {
  tableInit();
  Region r(256, 0, {});
  ASSERT_EQ(r.init(), SS_OK);
  ASSERT_EQ(cmMmHeapCheck(&r.cb.heap), nullptr);
  MmHeapCb &h = r.cb.heap;
  // Writes a free block's header straight into the heap, past the manager, to build lists that its
  // own functions would not leave behind.
  auto wr = [&](U32 off, U32 next, U32 size) {
    MmHeapBlk b = {next, size};
    memcpy(h.vStart + off, &b, sizeof b);
  };
  wr(0, 128, 128);  // two touching free blocks
  wr(128, CMM_HEAP_NONE, 128);
  EXPECT_STREQ(cmMmHeapCheck(&h), "adjacent free blocks not merged");
  // The first block now ends at 136, beyond the start of the next at 128; overlapping blocks are
  // reported as a list that does not ascend.
  wr(0, 128, 136);
  EXPECT_STREQ(cmMmHeapCheck(&h), "free list not ascending");
  // [0, 128) and [136, 256) are apart and in order, but add up to 248 while avail still says 256.
  wr(0, 136, 128);
  wr(136, CMM_HEAP_NONE, 120);
  EXPECT_STREQ(cmMmHeapCheck(&h), "free octets do not add up to avail");
  // 124 is not a multiple of the granule, and this is reported ahead of the sum, which is wrong as
  // well.
  wr(136, CMM_HEAP_NONE, 124);
  EXPECT_STREQ(cmMmHeapCheck(&h), "free block size wrong");
  // A block that names itself as the next one. The rule that offsets must ascend catches it, so
  // the check ends instead of going round.
  wr(0, 0, 128);
  EXPECT_STREQ(cmMmHeapCheck(&h), "free list not ascending");
}

// Each invariant of the bucket and region checks fails on a record or link
// broken for it, with its own text; the intact region passes.
TEST(CmMmRegCheck, NamesTheBrokenInvariant) {
  // Overwrites the link in a free bucket block. Rows that use it damage the list held in the
  // region's memory; the others change a field of the control block.
  auto link = [](U8 *blk, U8 *next) { memcpy(blk, &next, sizeof next); };
  struct Row {
    const char *what;
    std::function<void(Region &r)> brk;
    const char *want;
  } rows[] = {
      {"intact", [](Region &) {}, nullptr},
      {"more handed out than held", [](Region &r) { r.cb.bkts[0].numAlloc = 9; },
       "more blocks handed out than the bucket has"},
      {"link into the next bucket",
       [&](Region &r) { link(r.cb.bkts[0].freeList, r.cb.bkts[1].freeList); },
       "free block outside its bucket or off a block boundary"},
      {"link off a block boundary",
       [&](Region &r) { link(r.cb.bkts[1].freeList, r.cb.bkts[1].freeList + 8); },
       "free block outside its bucket or off a block boundary"},
      {"link back to the first block",
       [&](Region &r) { link(r.cb.bkts[0].freeList + 64, r.cb.bkts[0].freeList); },
       "bucket free list loops"},
      {"a block taken without the count", [](Region &r) { r.cb.bkts[1].freeList += 128; },
       "free list length is not numBlks - numAlloc"},
      {"counted without a block taken", [](Region &r) { r.cb.bkts[1].numAlloc = 1; },
       "free list length is not numBlks - numAlloc"},
      {"bucket off the quantum", [](Region &r) { r.cb.bkts[1].size = 96; },
       "buckets do not ascend by the quantum"},
      {"largest bucket size wrong", [](Region &r) { r.cb.maxBktSize = 192; },
       "buckets do not ascend by the quantum"},
      {"bucket memory miscounted", [](Region &r) { r.cb.bktMemSize += 64; },
       "bucket areas do not add up to bktMemSize"},
      {"entry names too small a bucket", [](Region &r) { r.cb.map[1].bktIdx = 0; },
       "map entry names the wrong bucket"},
      {"entry past the buckets names one", [](Region &r) { r.cb.map[2].bktIdx = 1; },
       "map entry names the wrong bucket"},
      {"heap over the buckets", [](Region &r) { r.cb.heap.vStart -= 8; r.cb.heap.vEnd -= 8; },
       "heap outside its place in the region"},
      {"heap size off its ends", [](Region &r) { r.cb.heapSize -= 8; },
       "heap outside its place in the region"},
      {"heap avail off", [](Region &r) { r.cb.heap.avail -= 8; },
       "free octets do not add up to avail"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    tableInit();
    // Made anew for each row, so that the damage of one does not carry over. Bucket 0 takes octets
    // 0 to 511, bucket 1 takes 512 to 1023, and the heap starts at 1024; map entries from 2 on
    // have no bucket.
    Region r(64 * 8 + 128 * 4 + 1024, 64, {{64, 8}, {128, 4}});
    ASSERT_EQ(r.init(), SS_OK);
    row.brk(r);
    const char *why = cmMmRegCheck(&r.cb);
    if (row.want == nullptr) {
      EXPECT_EQ(why, nullptr) << why;
    } else {
      EXPECT_STREQ(why, row.want);
    }
  }
}

TEST(CmMmBktCheck, CountsBlocksInUseAndTakesTheBucketLock) {
  tableInit();
  Region r(64 * 8 + 1024, 64, {{64, 8}});
  ASSERT_EQ(r.init(), SS_OK);
  U32 size = 64;
  U8 *mem = NULL;
  ASSERT_EQ(cmMmAlloc(&r.cb, &size, 0, &mem), SS_OK);
  EXPECT_EQ(cmMmBktCheck(&r.cb, 0), nullptr);
  EXPECT_STREQ(cmMmBktCheck(&r.cb, 1), "no such bucket");
  // A block put back by hand without its count shows.
  memcpy(mem, &r.cb.bkts[0].freeList, sizeof mem);
  // The list is back to 8 blocks while numAlloc still says 1, so the length no longer equals 8 -
  // 1. Setting the count to 0 below makes both agree again.
  r.cb.bkts[0].freeList = mem;
  EXPECT_STREQ(cmMmBktCheck(&r.cb, 0), "free list length is not numBlks - numAlloc");
  r.cb.bkts[0].numAlloc = 0;
  EXPECT_EQ(cmMmBktCheck(&r.cb, 0), nullptr);
  // The check waits while another thread holds the bucket's lock.
  const char *why = "not run";
  // The text set before tells a check that ran and found nothing, which gives a null pointer, from
  // one that never ran.
  EXPECT_TRUE(waitsWhileHeld(&r.cb.bkts[0].lock, [&] { why = cmMmBktCheck(&r.cb, 0); }));
  EXPECT_EQ(why, nullptr);
}

namespace {

struct Live {
  U8 *mem;
  U32 asked;
  U32 granted;
  U8 fill;
};

// Random allocations and frees; every granted octet carries its block's
// fill, so any write by the manager into a live block shows.
void randomRun(Region &r, unsigned seed, int steps, U32 maxSize) {
  // A fixed seed repeats the same sequence of steps, so a failure can be reproduced from the seed
  // and the step in the trace.
  std::mt19937 rng(seed);
  std::vector<Live> live;
  U8 fill = 1;
  // Octets of live heap blocks by granted size. Together with the heap's avail they must give
  // heapSize after every step, so a lost or doubly counted granule shows at once.
  uint64_t heapLive = 0;
  for (int step = 0; step < steps; step++) {
    SCOPED_TRACE(step);
    // Slightly more allocations than frees, so the live set tends to grow and the run also reaches
    // the states where memory is short.
    bool doAlloc = live.empty() || rng() % 100 < 55;
    if (doAlloc) {
      // Mostly small sizes: one- and two-granule blocks are where a header
      // larger than the granule would spill.
      U32 asked = rng() % 4 ? 1 + rng() % 24 : 1 + rng() % maxSize;
      U32 granted = asked;
      U8 *mem = NULL;
      S16 ret = cmMmAlloc(&r.cb, &granted, 0, &mem);
      if (ret == SS_OK) {
        ASSERT_GE(granted, asked);
        // The whole grant is filled, including the spare octets beyond the size asked for, because
        // those belong to the caller too.
        memset(mem, fill, granted);
        live.push_back({mem, asked, granted, fill});
        // The heap lies above all buckets, so the address alone tells where a block came from. The
        // size would not: a small request may have fallen through from an empty bucket.
        if (mem >= r.heapStart())
          heapLive += granted;
        // Runs from 1 to 255 and then starts again at 1; 0 is left out because the region's memory
        // starts as zeros.
        fill = fill == 255 ? 1 : fill + 1;
      } else {
        ASSERT_TRUE(ret == SS_NORES || ret == SS_FAILED) << ret;
      }
    } else {
      size_t i = rng() % live.size();
      Live l = live[i];
      // The last entry takes the freed one's place, which avoids moving the rest; the order of the
      // live blocks does not matter.
      live[i] = live.back();
      live.pop_back();
      // Either the asked or the granted size serves.
      ASSERT_EQ(cmMmFree(&r.cb, l.mem, rng() % 2 ? l.asked : l.granted), SS_OK);
      if (l.mem >= r.heapStart())
        heapLive -= l.granted;
    }
    const char *why = cmMmHeapCheck(&r.cb.heap);
    ASSERT_EQ(why, nullptr) << why;
    why = cmMmRegCheck(&r.cb);
    ASSERT_EQ(why, nullptr) << why;
    ASSERT_EQ(heapLive + r.cb.heap.avail, r.cb.heapSize);
    for (const Live &l : live) {
      // Finds the first octet that differs from the block's fill; reaching the end means that the
      // block is intact.
      const U8 *bad = std::find_if(l.mem, l.mem + l.granted, [&](U8 o) { return o != l.fill; });
      ASSERT_EQ(bad, l.mem + l.granted) << "block of " << l.granted << " overwritten at octet "
                                        << (bad - l.mem);
    }
    // No live heap block overlaps a free one.
    for (auto &f : freeBlocks(r.cb.heap)) {
      // Both ranges exclude their end, so a live block may touch a free one but not share an octet
      // with it.
      U8 *fs = r.heapStart() + f.first, *fe = fs + f.second;
      for (const Live &l : live)
        ASSERT_TRUE(l.mem + l.granted <= fs || l.mem >= fe);
    }
  }
  for (const Live &l : live)
    ASSERT_EQ(cmMmFree(&r.cb, l.mem, l.granted), SS_OK);
  EXPECT_EQ(r.cb.heap.avail, r.cb.heapSize);
  // Whatever the order of the frees, merging has to bring the heap back to the one block it
  // started with.
  EXPECT_EQ(freeBlocks(r.cb.heap), (P{{0, r.cb.heapSize}}));
  for (int j = 0; j < r.cb.numBkts; j++)
    EXPECT_EQ(r.cb.bkts[j].numAlloc, 0u) << "bucket " << j;
}

}  // namespace

TEST(CmMmRandom, HeapOnlyRegionKeepsItsInvariants) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    tableInit();
    Region r(4096, 0, {});
    ASSERT_EQ(r.init(), SS_OK);
    randomRun(r, seed, 3000, 400);
  }
}

TEST(CmMmRandom, BucketsAndHeapKeepTheirInvariants) {
  tableInit();
  // Few blocks per bucket, so buckets run dry and fall to the heap.
  Region r(64 * 8 + 128 * 4 + 256 * 2 + 8192, 64, {{64, 8}, {128, 4}, {256, 2}});
  ASSERT_EQ(r.init(), SS_OK);
  randomRun(r, 7, 3000, 600);
  // Shows that bucket 0 did run empty during the run; without that, the fall to the heap would
  // have gone untested.
  EXPECT_GT(r.cb.map[0].numFail, 0);
}
