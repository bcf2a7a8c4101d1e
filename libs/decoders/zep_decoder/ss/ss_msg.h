/* Message buffers: a head block whose storage is a MsgInfo, then a chain of
 * data blocks. Every block this module makes is one allocation: header,
 * descriptor, storage, in that order. Stream blocks (ss_strm.h) keep their
 * storage in an allocation of their own, so a block of one layer is never
 * released by the other: SPutDBuf refuses a block whose storage does not
 * lie right behind its descriptor. Only the headers that ssDupB makes for a
 * message's storage cross over; they are released with SPutDBuf.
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
 * reference count of shared storage is changed under a lock (the region's
 * mBuf Ref Lock). */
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
                                changes only under the region's mBuf Ref Lock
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

#define SS_MSG_ERR(row, val) SS_PORT_ERR((row).cls, (row).code, (val), (row).text)
#define SS_MSG_CHK_RC(ok, row, rc) \
  do {                             \
    if (!(ok)) {                   \
      SS_MSG_ERR(row, 0);          \
      return (rc);                 \
    }                              \
  } while (0)
#define SS_MSG_CHK(ok, row) SS_MSG_CHK_RC(ok, row, SS_FAILED)

#define SS_MSG_B16 "                "
#define SS_MSG_B17 SS_MSG_B16 " "
#define SS_MSG_B20 SS_MSG_B16 "    "
#define SS_MSG_B51 SS_MSG_B17 SS_MSG_B17 SS_MSG_B17
#define SS_MSG_B52 SS_MSG_B51 " "
static_assert(sizeof(SS_MSG_B16) - 1 == 16 && sizeof(SS_MSG_B17) - 1 == 17 &&
                  sizeof(SS_MSG_B20) - 1 == 20 && sizeof(SS_MSG_B51) - 1 == 51 &&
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
 * head), releases it, and keeps lastBlk naming the last block. */
void ssMsgDropBlk(MsgBuf *mBuf, MsgBuf *prev, MsgBuf *b);
/* Releases a run of blocks linked through cont that no message holds. */
void ssMsgPutRun(MsgInfo *info, MsgBuf *first);
#endif

#endif /* SS_MSG_H */
