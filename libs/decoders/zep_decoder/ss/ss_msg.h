/* Message buffers: a head block whose storage is a MsgInfo, then a chain of
 * data blocks. Every block this module makes is one allocation: header,
 * descriptor, storage, in that order.
 *
 * Invariants (ssMsgCheck tests the first four):
 *  - base <= rdPos <= wrPos <= limit for every data block;
 *  - msgLen is the sum of wrPos - rdPos over the data blocks, at most maxS16;
 *  - lastBlk is the last data block, NULL when there is none;
 *  - no empty data block stays in a chain after an append or a removal;
 *  - storage whose refCnt is above 1 is never written: appends start a new
 *    block and SRepMsg copies the block first.
 *
 * A message is used by one thread at a time, the holder of its head; only the
 * reference count of shared storage is changed under a lock (the region's
 * mBuf Ref Lock). */
#ifndef SS_MSG_H
#define SS_MSG_H

#include "ss/ss_types.h"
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
#endif

#endif /* SS_MSG_H */
