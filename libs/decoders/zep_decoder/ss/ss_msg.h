/* Message buffers: a head block whose storage is a MsgInfo, then a chain of
 * data blocks. Every block this module makes is one allocation: header,
 * descriptor, storage, in that order. Stream blocks (ss_strm.h) keep their
 * storage in an allocation of their own, so a block of one layer is never
 * released by the other: SPutDBuf refuses a block whose storage does not
 * lie right behind its descriptor. Only the headers that ssDupB makes for a
 * message's storage cross over; they are released with SPutDBuf, which
 * gives them back to the stream layer's header region, whatever the
 * message's region.
 *
 * Invariants every message operation keeps on success (ssMsgCheck tests
 * 1, 2, 3, 5 and 6, and of 4 that a count above 1 is marked shared):
 *  1. msgLen is the sum of wrPos - rdPos over the data blocks;
 *  2. lastBlk is the last data block, NULL exactly when there is none;
 *  3. base <= rdPos <= wrPos <= limit in every data block;
 *  4. octets are written only into storage whose refCnt is 1 (ssBlkWritable)
 *     or into a block the same operation has just obtained: operations that
 *     add octets start a new block ahead of or behind a shared one, and
 *     SRepMsg copies the block first; moving rdPos or wrPos is allowed on
 *     shared storage, each header has its own;
 *  5. 0 <= msgLen <= maxS16;
 *  6. every data block in a chain holds at least one octet: a removal that
 *     empties a block unlinks and releases it at once (ssMsgDropBlk), and
 *     nothing links in an empty block.
 *
 * A message is used by one thread at a time, the holder of its head; only the
 * reference count of shared storage is changed under a lock: region 0's
 * mBuf Ref Lock, the one ssDupB takes, whatever the message's region. */
#ifndef SS_MSG_H
#define SS_MSG_H

#include "ss/ss_types.h"
#include "ss/ss_gen.h"
#include "cm/cm_lib.h"

#define DBUF_DATA 0
#define DBUF_MSG 1

/* Message kinds (MsgInfo.msgKind). */
#define SS_M_DATA 0
#define SS_M_TIMER 1
#define SS_M_TERM 2
#define SS_M_PERMTICK 3
#define SS_M_DETACH 4

struct FreeRtnRec;

typedef struct DBufDesc {
  U8 refCnt;                 /* headers that read this storage; 1 when made */
  U8 bufType;                /* DBUF_DATA or DBUF_MSG */
  U8 shared;                 /* 1 once duplicated (never cleared): refCnt then
                                changes only under region 0's mBuf Ref Lock
                                and the storage goes when it reaches 0 */
  U8 *base;                  /* first octet of the storage */
  U8 *limit;                 /* one past the last octet */
  struct FreeRtnRec *freeFn; /* owner-supplied storage only; NULL otherwise */
} DBufDesc;

typedef struct MsgBuf {
  struct MsgBuf *next;       /* queue links, used only by the queues */
  struct MsgBuf *prev;
  struct MsgBuf *cont;       /* head: first data block; block: next block */
  U8 *rdPos;                 /* first octet of this block's data */
  U8 *wrPos;                 /* one past the last */
  DBufDesc *desc;            /* own descriptor, or a shared block's */
} MsgBuf;

/* Post record, 16 octets, filled by whoever posts the message. */
typedef struct PostRec {
  ProcId dstProcId;
  ProcId srcProcId;
  Ent dstEnt;
  Inst dstInst;
  Ent srcEnt;
  Inst srcInst;
  Prior prior;      /* 0..3: place within the destination's band */
  Route route;      /* 255: no route */
  Event event;
  RegionId region;  /* where the receiver makes its replies */
  PoolId pool;
  Selector selector;
  U8 spare[2];      /* only copied with the record */
} PostRec;

typedef struct MsgInfo {
  RegionId region;  /* region of the data blocks (the head is always region 0) */
  PoolId pool;      /* pool of the data blocks */
  MsgLen msgLen;
  MsgBuf *lastBlk;  /* NULL when there is no data block */
  MsgBuf *nxtDBuf;  /* data-block iteration cursor */
  PostRec pst;      /* not set by SGetMsg */
  U8 msgKind;       /* SS_M_DATA .. SS_M_DETACH; 0 when made */
  U8 tmrIdx;        /* timer messages: index in the timer table */
  U8 tmrPosted;     /* timer messages: 1 while queued and not handled */
  U8 tmrFree;       /* timer messages: 1 frees it after handling */
} MsgInfo;

#ifdef __cplusplus
static_assert(sizeof(PostRec) == 16, "PostRec is 16 octets");
static_assert(offsetof(PostRec, prior) == 8 && offsetof(PostRec, selector) == 13,
              "PostRec fields keep their places");
static_assert(offsetof(MsgBuf, desc) == 5 * sizeof(void *), "MsgBuf field order");
#endif

ZEP_BEGIN_C
/* A new empty message in *mBuf; its head comes from region 0, its data blocks
 * will come from (region, pool). SS_NORES when the head cannot be had. */
ZEP_EXPORT S16 SGetMsg(RegionId region, PoolId pool, MsgBuf **mBuf);
/* Frees every data block (dropping one reference to shared storage) and the head. */
ZEP_EXPORT S16 SPutMsg(MsgBuf *mBuf);
ZEP_END_C

#ifdef __cplusplus
/* Size of a block header with its descriptor: the part of every block's
 * allocation ahead of its storage, and the allocation of a sharing header. */
constexpr Size SS_HDR_DESC_SIZE = (Size)(sizeof(MsgBuf) + sizeof(DBufDesc));

/* Appends. SS_NORES leaves the message exactly as it was; an append that
 * would take the message past maxS16 octets is refused with SS_NORES. */
S16 SAddPstMsg(Data data, MsgBuf *mBuf);
S16 SAddPstMsgMult(const Data *src, MsgLen cnt, MsgBuf *mBuf);
/* A decode's message: SGetMsg(0, 0, mBuf), then SAddPstMsgMult(src, len,
 * *mBuf), in one call with the same checks, reports, locks and results.
 * When SGetMsg fails, its status, *mBuf untouched; else *mBuf holds the
 * message, which the caller frees, and the status is the append's, or
 * SS_FAILED without a report and without the append for a len beyond
 * maxS16. */
S16 ssGetMsgOf(const Data *src, int len, MsgBuf **mBuf);
/* Removals. SS_NODATA (nothing removed) when the message is too short. A
 * data block emptied by a removal is unlinked and freed at once. */
S16 SRemPstMsg(Data *data, MsgBuf *mBuf);
S16 SRemPreMsgMult(Data *dst, MsgLen cnt, MsgBuf *mBuf);
/* Reads and writes at a position; SS_NODATA when idx >= msgLen. SRepMsg gives
 * the message a private copy of a shared block before writing into it. */
S16 SExamMsg(Data *data, MsgBuf *mBuf, MsgLen idx);
S16 SFndLenMsg(MsgBuf *mBuf, MsgLen *msgLen);
S16 SRepMsg(Data data, MsgBuf *mBuf, MsgLen idx);
/* Data blocks. A block's storage is all the grant leaves after the header and
 * descriptor; SGetDBuf refuses (SS_NORES) a grant that leaves no storage. */
S16 SGetDBuf(RegionId region, PoolId pool, MsgBuf **dBuf);
S16 ssGetDBufOfSize(RegionId region, Size size, MsgBuf **dBuf);
S16 SPutDBuf(RegionId region, PoolId pool, MsgBuf *dBuf);
/* Emptying, prepending, removing. SInitMsg releases every data block and
 * keeps the head. SAddPreMsgMult puts src[0] ahead first, so the message
 * then begins with src[cnt-1]; SS_NORES leaves the message as it was.
 * SRemPstMsgMult stores the message's last octet in dst[0] and the first
 * octet taken in dst[cnt-1]; dst NULL drops them. */
S16 SInitMsg(MsgBuf *mBuf);
S16 SAddPreMsg(Data data, MsgBuf *mBuf);
S16 SAddPreMsgMult(const Data *src, MsgLen cnt, MsgBuf *mBuf);
S16 SRemPreMsg(Data *data, MsgBuf *mBuf);
S16 SRemPstMsgMult(Data *dst, MsgLen cnt, MsgBuf *mBuf);
/* Flat copies out, the message unchanged: octets idx .. idx + cnt - 1 in
 * message order; SS_NODATA when they are not all there. SCpyMsgFix stores
 * the count copied (0 on SS_NODATA). A negative cnt is refused. */
S16 SGetDataFrmMsg(MsgBuf *mBuf, Data *dst, MsgLen idx, MsgLen cnt);
S16 SCpyMsgFix(MsgBuf *mBuf, MsgLen idx, MsgLen cnt, Data *dst, MsgLen *cpyCnt);
/* Inserts cnt octets of src so that they begin at idx (0: in the order of
 * SAddPreMsgMult; msgLen: in src order; between: in src order). *cpyCnt is
 * cnt on success, 0 when the message would pass maxS16 (SS_NORES), else
 * untouched. Every failure leaves dst holding exactly its old octets. */
S16 SCpyFixMsg(const Data *src, MsgBuf *dst, MsgLen idx, MsgLen cnt, MsgLen *cpyCnt);
/* Cuts mBuf1 before octet idx; the rest goes to a new message in *mBuf2,
 * which the caller releases. A cut inside a block shares that block's
 * storage (ssDupB). On any failure *mBuf2 is NULL (or untouched after a
 * refused argument) and mBuf1 keeps all its octets. */
S16 SSegMsg(MsgBuf *mBuf1, MsgLen idx, MsgBuf **mBuf2);
/* Moves mBuf2's octets behind (order 0) or ahead of (order 1) mBuf1's by
 * relinking; from another region they are copied first. mBuf2 stays, empty,
 * with its caller. SS_NORES (reported) when the join would pass maxS16. */
S16 SCatMsg(MsgBuf *mBuf1, MsgBuf *mBuf2, S16 order);
/* A new message of (region, pool) in *dstBuf with mBuf's octets: within
 * mBuf's region every block is shared (ssDupB), else copied into one
 * block. SAddMsgRef skips the region and pool checks of SCpyMsgMsg. On
 * failure everything made is released and *dstBuf holds no message. */
S16 SCpyMsgMsg(MsgBuf *mBuf, RegionId region, PoolId pool, MsgBuf **dstBuf);
S16 SAddMsgRef(MsgBuf *mBuf, RegionId region, PoolId pool, MsgBuf **dstBuf);

/* ---- Data blocks, one at a time (ss_msg_dbuf.cpp) ----------------------
 * A dBuf argument is a data block the caller holds: from SGetDBuf or
 * ssGetDBufOfSize, taken out with SRemDBufPre / SRemDBufPst, or looked at
 * in a message through SGetNxtDBuf. None of these takes a lock.
 *
 * SUpdMsg, SAddDBufPst and SAddDBufPre take a block that is in no chain
 * (its cont NULL; SAddDBufPre sets it) and whose storage the caller owns
 * alone (refCnt 1): from then on it belongs to the message and goes with
 * it. A block without octets is not added and stays the caller's (SS_OK).
 * SUpdMsg first makes the block's data the len octets from its rdPos,
 * refusing a len past the storage. An addition that would take the
 * message past maxS16 is refused with SS_NORES, nothing changed.
 * SRemDBufPre / SRemDBufPst hand the first / last block back to the
 * caller (SS_NODATA and *dBuf NULL when there is none); a walk cursor on
 * it moves to the block after it (none for the last). */
S16 SUpdMsg(MsgBuf *mBuf, MsgBuf *dBuf, MsgLen len);
S16 SAddDBufPst(MsgBuf *mBuf, MsgBuf *dBuf);
S16 SAddDBufPre(MsgBuf *mBuf, MsgBuf *dBuf);
S16 SRemDBufPre(MsgBuf *mBuf, MsgBuf **dBuf);
S16 SRemDBufPst(MsgBuf *mBuf, MsgBuf **dBuf);
/* A walk over the data blocks through MsgInfo.nxtDBuf. SInitNxtDBuf starts
 * it at the first block; SGetNxtDBuf hands out the next one, which stays
 * in the message (SS_NODATA, *dBuf NULL, at the end); SChkNxtDBuf tells
 * whether there is one (SS_OK) or not (SS_NODATA) without moving. A walk
 * is started again after the chain changes; a block released from under
 * the cursor never stays named by it. */
S16 SInitNxtDBuf(MsgBuf *mBuf);
S16 SGetNxtDBuf(MsgBuf *mBuf, MsgBuf **dBuf);
S16 SChkNxtDBuf(MsgBuf *mBuf);
/* Pointers into a block's storage. SGetDataRx: the free room behind wrPos
 * + rxOff of a block the caller owns alone, for received octets (handed
 * on with SUpdMsg, whose len counts from rdPos); at most maxS16 octets
 * are offered. SGetDataTx: the block's octets, to be sent. On failure
 * *area may be NULL and *areaLen 0 or below (see the report rows); the
 * block never changes. */
S16 SGetDataRx(MsgBuf *dBuf, MsgLen rxOff, Data **area, MsgLen *areaLen);
S16 SGetDataTx(MsgBuf *dBuf, Data **area, MsgLen *areaLen);
/* Move a block's octets within its own storage (order and length kept) so
 * that rdPos is even / a multiple of align: towards base when there is
 * room ahead, else towards limit. Shared storage, no room, or align 0:
 * SS_FAILED without a report, the block unchanged. */
S16 SAlignDBufEven(MsgBuf *dBuf);
S16 SAlignDBuf(MsgBuf *dBuf, U32 align);
/* Regions and pools. SMemStatus stores 0. SChkRegionPool: SS_OK for ids in
 * range and a registered region (the pool's configuration is not looked
 * at). SPoolRes asks the region's manager for the share of the memory
 * serving the pool's block size still free, in tenths, into *status, and
 * returns its status; it holds one unit of the region Table Semaphore
 * across the question and gives it back on every path. */
S16 SMemStatus(RegionId region, PoolId pool, U8 *status);
S16 SChkRegionPool(RegionId region, PoolId pool);
S16 SPoolRes(RegionId region, PoolId pool, U16 *status);

/* ---- Parts of messages and utilities (ss_msg_part.cpp) ------------------
 * SCpyPartMsg appends up to cnt octets of src from idx on to dst (fewer
 * when src ends first: still SS_OK); src is unchanged. SMovPartMsg moves
 * the first cnt octets of src to the end of dst; SS_NODATA, nothing
 * moved, when not even one octet would stay in src. src may be dst (its
 * old octets are read ahead of where they are written). Both write new
 * octets only into dst's last block when dst owns it alone, else into
 * blocks of dst's region and pool. SS_NORES when no block can be had: what was
 * copied or moved so far stays, and both lengths and dst's lastBlk say
 * exactly that; SS_NORES with nothing changed when dst would pass maxS16.
 * SRepPartMsg overwrites dst's octets from idx on with the whole of src
 * (idx + cnt <= dst's length, cnt >= src's): lengths stay, a shared
 * block of dst gets a private copy first; a cnt beyond src's length
 * writes all of src and then fails, the octets written staying. */
S16 SCpyPartMsg(MsgBuf *src, MsgLen idx, MsgLen cnt, MsgBuf *dst);
S16 SRepPartMsg(MsgBuf *src, MsgLen idx, MsgLen cnt, MsgBuf *dst);
S16 SMovPartMsg(MsgBuf *src, MsgLen cnt, MsgBuf *dst);
/* SPkMsgMult puts cnt octets ahead in src order (src[0] first in the
 * message), into the free room ahead of an exclusively owned first block
 * and one new block. SPadPstMsg appends cnt zero octets, into the room
 * behind an exclusively owned last block and one new block; it makes no
 * reports. SS_NORES leaves either message as it was. */
S16 SPkMsgMult(const Data *src, MsgLen cnt, MsgBuf *mBuf);
S16 SPadPstMsg(MsgLen cnt, MsgBuf *mBuf);
/* SCompressMsg puts all octets of a message of two or more blocks into one
 * new block the message owns alone (a walk cursor then names it); on
 * SS_FAILED the message is unchanged. SJoinFirst2 makes sure the first
 * block holds the first two octets, compressing when it must; it makes no
 * reports (SS_FAILED for fewer than two octets). */
S16 SCompressMsg(MsgBuf *mBuf);
S16 SJoinFirst2(MsgBuf *mBuf);
/* Exchanges the contents of two heads of one region: chains, MsgInfo
 * records and the descriptors' refCnt and freeFn. The queue links next and
 * prev stay, so each head keeps its place in any queue. */
S16 SSwapMsg(MsgBuf *mBuf1, MsgBuf *mBuf2);
/* Stores the message's region and pool through whichever is given. */
S16 SGetBufRegionPool(MsgBuf *mBuf, RegionId *region, PoolId *pool);

/* Prints the message through SPrntTxt; always SS_OK. */
S16 SDumpMsg(MsgBuf *mBuf, S16 src, S16 dst);

/* The dump with its texts handed to prnt in place of SPrntTxt. Every text
 * holds at most SS_DUMP_TXT_SIZE - 1 characters; a message too long for one
 * text goes on in the next, so the texts read as one dump end to end. */
#define SS_DUMP_TXT_SIZE 512
S16 ssDumpMsgTo(MsgBuf *mBuf, S16 src, S16 dst, S16 (*prnt)(const Txt *txt));

/* NULL when every invariant above holds for the message, else the first one
 * that fails. Walks the whole chain: for tests and debugging. */
const char *ssMsgCheck(MsgBuf *mBuf);

/* The MsgInfo of a head. */
static inline MsgInfo *ssMsgInfo(MsgBuf *mBuf) { return (MsgInfo *)(void *)mBuf->desc->base; }

/* ---- Rules of every message operation ------------------------------------
 * Every operation on messages or their data blocks, in this file and in any
 * later one, keeps these rules and writes them with the helpers below rather
 * than with copies of its own:
 *  R1 Arguments are checked first, in the fixed order of the operation's
 *     report rows, before any state is touched. The first failed check is
 *     reported once (entity 1, instance 0, this processor, the source file
 *     "ss_msg", the line of the check) and the call returns SS_FAILED, or
 *     the status its row names, with nothing changed:
 *       SS_MSG_CHK(ok, row)          report row and return SS_FAILED unless ok
 *       SS_MSG_CHK_RC(ok, row, rc)   the same, returning rc
 *       SS_MSG_ERR(row, val)         the report alone, for a later failure
 *     A row is an SsMsgErr {class, code, text}; each source keeps its rows
 *     in one constexpr table and defines SS_SRC_FILE "ss_msg".
 *  R2 A missing pointer is checked before the type of the same argument. A
 *     message argument must be a head (ssIsMsgHead), a data-block argument
 *     a data block (ssIsDataBlk).
 *  R3 Too short a message, an index at or past the end, a missing block:
 *     SS_NODATA without a report, unless the operation's rows list it.
 *  R4 A head or block that cannot be had: SS_NORES (or the status the
 *     operation names), with the operation's own report only where its rows
 *     have one; SGetDBuf and ssGetDBufOfSize report only refused arguments.
 *  R5 No message passes maxS16 octets. Every operation that adds octets
 *     tests ssMsgFits before it changes anything and answers SS_NORES;
 *     lengths and sums are formed in int (ssBlkLen, ssMsgFits), never in
 *     MsgLen, so they cannot wrap.
 *  R6 Report texts are used exactly, inner blanks included: SS_MSG_B16 ..
 *     SS_MSG_B52 spell the runs. Several operations share one code.
 * On top of the invariants above: release a data block of a message only
 * with SPutDBuf and the message's region and pool (ssMsgDropBlk unlinks
 * one from its chain, ssMsgPutRun releases a detached run). */
typedef struct SsMsgErr {
  U32 cls;
  U32 code;
  const Txt *text;
} SsMsgErr;

/* The report of `row` from `file` at `line`, out of line so that the checks
 * cost the hot paths a test and a branch. */
SS_COLD void ssMsgErrAt(const SsMsgErr *row, U32 val, const Txt *file, S32 line);
#define SS_MSG_ERR(row, val) ssMsgErrAt(&(row), (U32)(val), SS_SRC_FILE, __LINE__)
#define SS_MSG_CHK_RC(ok, row, rc) \
  do {                             \
    if (SS_UNLIKELY(!(ok))) {      \
      SS_MSG_ERR(row, 0);          \
      return (rc);                 \
    }                              \
  } while (0)
#define SS_MSG_CHK(ok, row) SS_MSG_CHK_RC(ok, row, SS_FAILED)

#define SS_MSG_B16 "                "
#define SS_MSG_B17 SS_MSG_B16 " "
#define SS_MSG_B20 SS_MSG_B16 "    "
#define SS_MSG_B49 SS_MSG_B16 SS_MSG_B16 SS_MSG_B17
#define SS_MSG_B51 SS_MSG_B17 SS_MSG_B17 SS_MSG_B17
#define SS_MSG_B52 SS_MSG_B51 " "
static_assert(sizeof(SS_MSG_B16) - 1 == 16 && sizeof(SS_MSG_B17) - 1 == 17 &&
                  sizeof(SS_MSG_B20) - 1 == 20 && sizeof(SS_MSG_B49) - 1 == 49 &&
                  sizeof(SS_MSG_B51) - 1 == 51 &&
                  sizeof(SS_MSG_B52) - 1 == 52,
              "blank runs of the report texts");

/* R2: the argument is a message head / a data block. */
static inline bool ssIsMsgHead(const MsgBuf *b) { return b->desc->bufType == DBUF_MSG; }
static inline bool ssIsDataBlk(const MsgBuf *b) { return b->desc->bufType == DBUF_DATA; }

/* Octets in a block, free room ahead of and behind them. */
static inline int ssBlkLen(const MsgBuf *b) { return (int)(b->wrPos - b->rdPos); }
static inline int ssBlkRoomAhead(const MsgBuf *b) { return (int)(b->rdPos - b->desc->base); }
static inline int ssBlkRoomBehind(const MsgBuf *b) { return (int)(b->desc->limit - b->wrPos); }

/* Invariant 4: the only storage a header may write into. */
static inline bool ssBlkWritable(const MsgBuf *b) { return b->desc->refCnt == 1; }

/* R5: `add` more octets keep the message within maxS16. */
static inline bool ssMsgFits(const MsgInfo *info, int add) { return add <= maxS16 - (int)info->msgLen; }

/* A descriptor whose storage lies in its own header's allocation, right
 * behind it: storage of this layer, which SPutDBuf may release. */
static inline bool ssDescInline(const DBufDesc *d) {
  return d->freeFn == NULL && d->base == (const U8 *)(const void *)(d + 1);
}

/* Invariants 2 and 6: unlinks b (prev's cont leads to it; prev may be the
 * head), releases it, and keeps lastBlk naming the last block; a walk
 * cursor on b moves on to the block after it. */
void ssMsgDropBlk(MsgBuf *mBuf, MsgBuf *prev, MsgBuf *b);
/* Releases a run of blocks linked through cont that no message holds. */
void ssMsgPutRun(MsgInfo *info, MsgBuf *first);
/* The registration test of an operation that reads the region table: one
 * unit of the region Table Semaphore while the flag is read, given back
 * before anything else. rows are the operation's four reports, in order:
 * the semaphore not taken (value 1), not given back for an unregistered
 * region, the region not registered (value the region), not given back
 * for a registered one. */
S16 ssMsgChkRegion(RegionId region, const SsMsgErr rows[4]);
/* The data block holding octet *idx (0 <= *idx < msgLen); *idx becomes the
 * octet's offset in it and *prev (when given) the header whose cont leads
 * there. */
MsgBuf *ssMsgFindPos(MsgBuf *mBuf, int *idx, MsgBuf **prev);
/* Invariant 4 for a writer: replaces the shared block b (prev's cont leads
 * to it) by a private copy of its octets and drops this message's
 * reference; lastBlk and the walk cursor follow. The copy, or NULL with
 * the message unchanged when no block can be had (no report). */
MsgBuf *ssMsgPrivBlk(MsgBuf *mBuf, MsgBuf *prev, MsgBuf *b);
#endif

#endif /* SS_MSG_H */
