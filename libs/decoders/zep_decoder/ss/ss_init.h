/* Start-up and shut-down of the services layer, with the compiled-in
 * configuration they read.
 *
 * SInit brings the layer up in one fixed order (general platform set-up,
 * region table, region Table Semaphore, region 0's memory, task tables and
 * their semaphore and lock, platform task set-up, highest-bit table, timer
 * table and lock, timer thread, the management task with its system-task
 * thread, SAppInit). A failing step prints one fixed text to the print
 * output and destroys, in reverse order, the locks and semaphores the steps
 * before it made; region memory and started threads are never given back.
 *
 * SShutdown destroys the timer-table lock, the system-task table lock, the
 * tTask table Semaphore, the region Table Semaphore and both regions' mBuf
 * Ref Locks, and nothing else: the service threads stay (blocked) and the
 * memory stays allocated. After it, every services call that needs those
 * objects fails cleanly; a later SInit sets everything up again.
 *
 * A second SInit without a shut-down repeats every step on new objects: the
 * first start's locks, semaphores and memory are left to the first start's
 * threads, never destroyed or reset under them.
 *
 * Neither takes a lock: they run on the thread that starts or stops the
 * library, never concurrently with each other or with another services
 * call.
 *
 * SInit and SShutdown are in ss_init.cpp, the platform start-up (ssd*) in
 * ns_init.cpp. */
#ifndef SS_INIT_H
#define SS_INIT_H

#include "ss/ss_types.h"

S16 SInit(void);
S16 SShutdown(void);
/* The application hook SInit calls last; the decoder interface defines it.
 * 0 for success. */
S16 SAppInit(void);

#ifdef __cplusplus
#include "w32/w32.h"

/* ---- Compiled-in configuration (read-only) ---------------------------- */

typedef struct SsPoolCfg {
  U8 type;  /* SS_POOL_NONE or SS_POOL_DYNAMIC */
  U32 size; /* data-block size of the pool, octets */
} SsPoolCfg;

typedef struct SsRegionRow {
  RegionId region;
  U8 numPools;
  SsPoolCfg pools[SS_MAX_POOLS_PER_REG];
} SsRegionRow;

/* The region table's pools: one row per configured region. */
typedef struct SsRegionCfg {
  U32 numRegions;
  SsRegionRow rows[SS_MAX_REGS];
} SsRegionCfg;

typedef struct SsdBktRow {
  U32 blkSize; /* octets */
  U32 numBlks;
} SsdBktRow;

typedef struct SsdMemRow {
  RegionId region;
  U8 numBkts;   /* at most SS_MAX_POOLS_PER_REG */
  U32 heapSize; /* octets */
  SsdBktRow bkt[SS_MAX_POOLS_PER_REG];
} SsdMemRow;

/* The memory of each configured region; the low octet of numRegions is the
 * loop bound of the memory set-up. */
typedef struct SsdMemCfg {
  U32 numRegions;
  SsdMemRow rows[SS_MAX_REGS];
} SsdMemCfg;

/* Region 0: pools 64/128/256/1600; buckets 64 x 5000, 128 x 2000,
 * 256 x 500, 1600 x 200 and a heap of 1310720: 2334720 octets in all. */
extern const SsRegionCfg SRegionCfg;
extern const SsdMemCfg ssdMemCfg;

#define SS_REGION0_SIZE 2334720u

/* ---- Platform start-up state ------------------------------------------ */

/* The configured processor id: 0 unless the stand-alone program's "-s"
 * option sets it; ssdLogInit makes it the processor id. */
extern U16 ssdCfgProcId;
/* The process heap, taken by ssdInitGen; every platform heap allocation of
 * the layer uses it. */
extern HANDLE ssdProcHeap;

/* Priority map, timer wait count and nsTmrLock; the spare entity/instance
 * record of threads that are no system task. SS_FAILED after a report. */
S16 ssdInitGen(void);
/* Region memory from ssdMemCfg, carved and registered by the memory
 * manager. A failure leaves nothing of its own behind: no block, no lock,
 * no registration. */
S16 ssdMemInit(void);
/* Processor id, management configuration, management task registration. */
S16 ssdLogInit(void);
/* Stop hooks: nothing to stop on this platform. */
void ssdGenStop(void);
void ssdMemStop(void);
void ssdFinalStop(void);
#endif

#endif /* SS_INIT_H */
