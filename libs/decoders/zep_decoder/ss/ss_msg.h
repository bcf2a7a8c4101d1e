/* Message buffers: a head block whose storage is a MsgInfo, then a chain of
 * data blocks. Every block is one allocation: header, descriptor, storage.
 *
 * Invariants (checked by the tests after every step):
 *  - base <= rdPos <= wrPos <= limit for every header;
 *  - msgLen is the sum of wrPos - rdPos over the data blocks, at most maxS16;
 *  - lastBlk is the last data block, NULL when there is none;
 *  - no empty data block stays in a chain after a removal;
 *  - storage whose refCnt is above 1 is never written. */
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
  U8 refCnt;               /* headers that read this storage; 1 when made */
  U8 bufType;              /* DBUF_DATA or DBUF_MSG */
  U8 shared;               /* 1 once duplicated: refCnt under the region's mBuf Ref Lock */
  U8 *base;                /* first octet of the storage */
  U8 *limit;               /* one past the last octet */
  struct FreeRtnRec *freeFn; /* owner-supplied storage only; NULL otherwise */
} DBufDesc;

typedef struct MsgBuf {
  struct MsgBuf *next;     /* queue links, used only by the queues */
  struct MsgBuf *prev;
  struct MsgBuf *cont;     /* head: first data block; block: next block */
  U8 *rdPos;               /* first octet of this block's data */
  U8 *wrPos;               /* one past the last */
  DBufDesc *desc;
} MsgBuf;

/* Post record, 16 octets. */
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
  RegionId region;
  PoolId pool;
  Selector selector;
  U8 spare[2];      /* only copied with the record */
} PostRec;

typedef struct MsgInfo {
  RegionId region;  /* region of the data blocks */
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
#endif

ZEP_BEGIN_C
ZEP_EXPORT S16 SGetMsg(RegionId region, PoolId pool, MsgBuf **mBuf);
ZEP_EXPORT S16 SPutMsg(MsgBuf *mBuf);
ZEP_END_C

#ifdef __cplusplus
S16 SAddPstMsg(Data data, MsgBuf *mBuf);
S16 SAddPstMsgMult(const Data *src, MsgLen cnt, MsgBuf *mBuf);
S16 SRemPstMsg(Data *data, MsgBuf *mBuf);
S16 SRemPreMsgMult(Data *dst, MsgLen cnt, MsgBuf *mBuf);
S16 SExamMsg(Data *data, MsgBuf *mBuf, MsgLen idx);
S16 SFndLenMsg(MsgBuf *mBuf, MsgLen *msgLen);
S16 SRepMsg(Data data, MsgBuf *mBuf, MsgLen idx);
S16 SGetDBuf(RegionId region, PoolId pool, MsgBuf **dBuf);
S16 ssGetDBufOfSize(RegionId region, Size size, MsgBuf **dBuf);
S16 SPutDBuf(RegionId region, PoolId pool, MsgBuf *dBuf);
S16 SDumpMsg(MsgBuf *mBuf, S16 src, S16 dst);

/* The MsgInfo of a head. */
static inline MsgInfo *ssMsgInfo(MsgBuf *mBuf) { return (MsgInfo *)(void *)mBuf->desc->base; }
#endif

#endif /* SS_MSG_H */
