/* Message buffers: make and free messages and data blocks, append at the
 * end, put octets ahead, take octets off either end, read and replace an
 * octet by position, copy out to and in from flat buffers, split, join and
 * copy whole messages, and dump a message as text.
 *
 * This is the main road of every decode: the front ends copy the host's
 * octets in with one SAddPstMsgMult and the codecs read them back with
 * SExamMsg and SRemPreMsgMult, octet by octet or a few at a time. Appends copy
 * block-wise into the free room of the last block before taking a new one, a
 * read walks the chain block by block, and nothing is moved on removal: the
 * read or write position of the end block moves instead. A host's message
 * normally sits in a single block. The encoders take back octets they had
 * appended with SRemPstMsgMult. Splits, joins and copies within a region
 * move no octets: they relink chains, and share at most the storage of a
 * block (ssDupB) that both messages then only read.
 *
 * Every operation follows the rules stated in ss_msg.h (R1 to R6): its
 * arguments are checked first, in a fixed order; the first failed check is
 * reported once and the call returns SS_FAILED with nothing changed. The
 * report texts, codes and classes are the table below. */
#define SS_SRC_FILE "ss_msg"

#include "ss/ss_msg.h"

#include <cstdio>
#include <cstring>

#include "ss/ss_gen.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"
#include "ss/ss_mem_in.h"
#include "ss/ss_strm.h"

namespace {

enum MsgErrId {
  E_GETMSG_NULL, E_GETMSG_REGION, E_GETMSG_POOL, E_GETMSG_LOCK, E_GETMSG_REL_UNREG,
  E_GETMSG_UNREG, E_GETMSG_REL_REG, E_GETMSG_ALLOC,
  E_PUTMSG_NULL, E_PUTMSG_TYPE,
  E_ADDPST_NULL, E_ADDPST_TYPE, E_ADDPST_DBUF,
  E_ADDPSTM_NULL, E_ADDPSTM_SRC, E_ADDPSTM_CNT, E_ADDPSTM_TYPE,
  E_REMPST_DATA, E_REMPST_NULL, E_REMPST_TYPE,
  E_REMPREM_CNT, E_REMPREM_NULL, E_REMPREM_TYPE,
  E_EXAM_DATA, E_EXAM_NULL, E_EXAM_IDX, E_EXAM_TYPE,
  E_FNDLEN_NULL, E_FNDLEN_LEN, E_FNDLEN_TYPE,
  E_REP_NULL, E_REP_IDX, E_REP_TYPE, E_REP_COPY,
  E_GETDBUF_NULL, E_GETDBUF_REGION, E_GETDBUF_POOL, E_GETDBUF_LOCK, E_GETDBUF_REL_UNREG,
  E_GETDBUF_UNREG, E_GETDBUF_REL_REG,
  E_DBUFSZ_NULL, E_DBUFSZ_REGION, E_DBUFSZ_SIZE,
  E_PUTDBUF_REGION, E_PUTDBUF_POOL, E_PUTDBUF_NULL, E_PUTDBUF_TYPE, E_PUTDBUF_LOCK,
  E_INIT_NULL, E_INIT_TYPE,
  E_ADDPRE_NULL, E_ADDPRE_TYPE, E_ADDPRE_DBUF,
  E_ADDPREM_NULL, E_ADDPREM_SRC, E_ADDPREM_CNT, E_ADDPREM_TYPE,
  E_REMPRE_DATA, E_REMPRE_NULL, E_REMPRE_TYPE,
  E_REMPSTM_CNT, E_REMPSTM_NULL, E_REMPSTM_TYPE,
  E_GETDATA_DST, E_GETDATA_NULL, E_GETDATA_IDX, E_GETDATA_CNT, E_GETDATA_TYPE,
  E_SEG_NULL1, E_SEG_NULL2, E_SEG_IDX, E_SEG_TYPE, E_SEG_GETMSG,
  E_CPYFIX_SRC, E_CPYFIX_DST, E_CPYFIX_CPYCNT, E_CPYFIX_CNT, E_CPYFIX_TYPE, E_CPYFIX_IDX,
  E_CPYFIX_MAX, E_CPYFIX_PRE,
  E_CPYMSGFIX_MBUF, E_CPYMSGFIX_DST, E_CPYMSGFIX_CNT, E_CPYMSGFIX_IDX, E_CPYMSGFIX_CPYCNT,
  E_CPYMSGFIX_TYPE,
  E_CPYMSG_NULL, E_CPYMSG_TYPE, E_CPYMSG_REGION, E_CPYMSG_POOL, E_CPYMSG_LOCK,
  E_CPYMSG_REL_UNREG, E_CPYMSG_UNREG, E_CPYMSG_REL_REG, E_CPYMSG_GETMSG, E_CPYMSG_DBUF,
  E_ADDREF_NULL, E_ADDREF_TYPE, E_ADDREF_GETMSG, E_ADDREF_DBUF,
  E_CAT_NULL1, E_CAT_NULL2, E_CAT_SAME, E_CAT_ORDER, E_CAT_TYPE, E_CAT_MAX,
  E_COUNT
};

constexpr SsMsgErr kMsgErr[E_COUNT] = {
    {ERRCLS_INT_PAR, 50, "SGetMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 51, "SGetMsg : Invalid region" SS_MSG_B51 "id"},
    {ERRCLS_INT_PAR, 52, "SGetMsg : Invalid pool id"},
    {ERRCLS_DEBUG, 53, "Could not lock region table"},
    {ERRCLS_DEBUG, 54, "Could not release semaphore"},
    {ERRCLS_INT_PAR, 55, "Region not registered"},
    {ERRCLS_DEBUG, 56, "Could not release semaphore"},
    {ERRCLS_DEBUG, 59, "SGetMsg:Failed in SAlloc"},
    {ERRCLS_INT_PAR, 60, "SPutMsg: Null Buffer"},
    {ERRCLS_INT_PAR, 61, "SPutMsg: Incorrect buffer" SS_MSG_B51 "type"},
    {ERRCLS_INT_PAR, 67, "SAddPstMsg: Null Buffer"},
    {ERRCLS_INT_PAR, 68, "SAddPstMsg: Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_DEBUG, 69, "SAddPstMsg: Failed in" SS_MSG_B52 "SGetDBuf()"},
    {ERRCLS_INT_PAR, 74, "SAddPstMsgMult:Null Buffer"},
    {ERRCLS_INT_PAR, 75, "SAddPstMsgMult:Null Buffer"},
    {ERRCLS_INT_PAR, 76, "SAddPstMsgMult:Invalid" SS_MSG_B51 "count"},
    {ERRCLS_INT_PAR, 77, "SAddPstMsgMult: Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 81, "SRemPstMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 82, "SRemPstMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 83, "SRemPstMsg : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 84, "SRemPreMsgMult:Invalid" SS_MSG_B51 "count"},
    {ERRCLS_INT_PAR, 85, "SRemPreMsgMult:Null Buffer"},
    {ERRCLS_INT_PAR, 86, "SRemPreMsgMult : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 90, "SExamMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 91, "SExamMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 92, "SExamMsg : Invalid Index"},
    {ERRCLS_INT_PAR, 93, "SExamMsg : Incorrect buffer" SS_MSG_B51 "type"},
    {ERRCLS_INT_PAR, 94, "SFndLenMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 95, "SFndLenMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 96, "SFndLenMsg : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 155, "SRepMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 156, "SRepMsg : Invalid index"},
    {ERRCLS_INT_PAR, 157, "SRepMsg : Incorrect buffer" SS_MSG_B51 "type"},
    {ERRCLS_DEBUG, 158, "SRepMsg : ssGetDBufOfSize" SS_MSG_B20 "failed"},
    {ERRCLS_INT_PAR, 133, "SGetDBuf : Null Buffer"},
    {ERRCLS_INT_PAR, 134, "SGetDBuf : Invalid region" SS_MSG_B51 "id"},
    {ERRCLS_INT_PAR, 135, "SGetDBuf : Invalid pool id"},
    {ERRCLS_DEBUG, 136, "Could not lock region table"},
    {ERRCLS_DEBUG, 137, "Could not release semaphore"},
    {ERRCLS_INT_PAR, 138, "Region not registered"},
    {ERRCLS_DEBUG, 139, "Could not release semaphore"},
    {ERRCLS_INT_PAR, 47, "ssGetDBufOfSize : Null" SS_MSG_B17 "Buffer"},
    {ERRCLS_INT_PAR, 48, "ssGetDBufOfSize : Invalid" SS_MSG_B16 "region id"},
    {ERRCLS_INT_PAR, 49, "ssGetDBufOfSize : Invalid" SS_MSG_B17 "size"},
    {ERRCLS_INT_PAR, 141, "SPutDBuf:Invalid region"},
    {ERRCLS_INT_PAR, 142, "SPutDBuf:Invalid pool"},
    {ERRCLS_INT_PAR, 143, "SPutDBuf:Null pointer"},
    {ERRCLS_INT_PAR, 144, "SPutDBuf:Incorrect" SS_MSG_B17 "buffer type"},
    {ERRCLS_DEBUG, 0, "Could not lock the mBuf Ref Lock"},
    {ERRCLS_INT_PAR, 62, "SInitMsg: Null Buffer"},
    {ERRCLS_INT_PAR, 63, "SInitMsg: Incorrect buffer" SS_MSG_B51 "type"},
    {ERRCLS_INT_PAR, 64, "SAddPreMsg: Null Buffer"},
    {ERRCLS_INT_PAR, 65, "SAddPreMsg: Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_DEBUG, 66, "SAddPreMsg:Failed in" SS_MSG_B20 "SGetDBuf"},
    {ERRCLS_INT_PAR, 70, "SAddPreMsgMult:Null Buffer"},
    {ERRCLS_INT_PAR, 71, "SAddPreMsgMult:Null Buffer"},
    {ERRCLS_INT_PAR, 72, "SAddPreMsgMult: Invalid" SS_MSG_B51 "count"},
    {ERRCLS_INT_PAR, 73, "SAddPreMsgMult: Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 78, "SRemPreMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 79, "SRemPreMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 80, "SRemPreMsg : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 87, "SRemPstMsgMult:Invalid" SS_MSG_B51 "count"},
    {ERRCLS_INT_PAR, 88, "SRemPstMsgMult:Null Buffer"},
    {ERRCLS_INT_PAR, 89, "SRemPstMsgMult : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 90, "SGetDataFrmMsg: Null Buffer"},
    {ERRCLS_INT_PAR, 91, "SGetDataFrmMsg: Null Buffer"},
    {ERRCLS_INT_PAR, 92, "SGetDataFrmMsg: Invalid Index"},
    {ERRCLS_INT_PAR, 92, "SGetDataFrmMsg: Invalid count"},
    {ERRCLS_INT_PAR, 93, "SGetDataFrmMsg: Incorrect buffer" SS_MSG_B51 "type"},
    {ERRCLS_INT_PAR, 97, "SSegMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 98, "SSegMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 99, "SSegMsg : Invalid index"},
    {ERRCLS_INT_PAR, 100, "SSegMsg : Incorrect buffer" SS_MSG_B51 "type"},
    {ERRCLS_DEBUG, 101, "SSegMsg : SGetMsg failed"},
    {ERRCLS_INT_PAR, 102, "SCpyFixMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 103, "SCpyFixMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 104, "SCpyFixMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 105, "SCpyFixMsg : Invalid count"},
    {ERRCLS_INT_PAR, 106, "SCpyFixMsg : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_DEBUG, 107, "SCpyFixMsg : Invalid Index"},
    {ERRCLS_INT_PAR, 108, "SCpyFixMsg : msgLen + cnt > maxS16"},
    {ERRCLS_DEBUG, 109, "SCpyFixMsg : Failed in" SS_MSG_B52 "SAddPreMsgMult"},
    {ERRCLS_INT_PAR, 110, "SCpyMsgFix : Null Buffer"},
    {ERRCLS_INT_PAR, 111, "SCpyMsgFix : Null Buffer"},
    {ERRCLS_INT_PAR, 112, "SCpyMsgFix : Invalid Index"},
    {ERRCLS_INT_PAR, 113, "SCpyMsgFix : Invalid Index"},
    {ERRCLS_INT_PAR, 114, "SCpyMsgFix : Null Buffer"},
    {ERRCLS_INT_PAR, 115, "SCpyMsgFix : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 116, "SCpyMsgMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 117, "SCpyMsgMsg : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 118, "SCpyMsgMsg : Invalid region id"},
    {ERRCLS_INT_PAR, 119, "SCpyMsgMsg : Invalid pool id"},
    {ERRCLS_DEBUG, 120, "Could not lock region table"},
    {ERRCLS_DEBUG, 121, "Could not release semaphore"},
    {ERRCLS_INT_PAR, 122, "Region not registered"},
    {ERRCLS_DEBUG, 123, "Could not release semaphore"},
    {ERRCLS_DEBUG, 124, "SCpyMsgMsg : SGetMsg failed"},
    {ERRCLS_DEBUG, 125, "SCpyMsgMsg : ssGetDBufOfSize" SS_MSG_B17 "failed"},
    {ERRCLS_INT_PAR, 126, "SAddMsgRef : Null Buffer"},
    {ERRCLS_INT_PAR, 127, "SAddMsgRef : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_DEBUG, 128, "SAddMsgRef : SGetMsg failed"},
    {ERRCLS_DEBUG, 129, "SAddMsgRef : ssGetDBufOfSize" SS_MSG_B17 "failed"},
    {ERRCLS_INT_PAR, 148, "SCatMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 149, "SCatMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 150, "SCatMsg : mBuf1 == mBuf2"},
    {ERRCLS_INT_PAR, 151, "SCatMsg : Invalid Order"},
    {ERRCLS_INT_PAR, 152, "SCatMsg : Incorrect buffer type"},
    {ERRCLS_INT_PAR, 153, "SCatMsg : Messages too big to join"},
};

/* One report through the table, with the reporting site's line. */
#define MSGERR(id, val) SS_MSG_ERR(kMsgErr[id], (val))
/* The argument checks: report and return unless ok. */
#define MSGCHK(ok, id) SS_MSG_CHK((ok), kMsgErr[id])

constexpr Size kHeadSize = SS_HDR_DESC_SIZE + (Size)sizeof(MsgInfo);

/* n octets, sizeof(T) <= n <= 2 * sizeof(T), from src to dst: the first and
 * the last sizeof(T) of them, overlapping in the middle. */
template <class T>
SS_HOT_INLINE void copyEnds(U8 *dst, const U8 *src, size_t n) {
  T a, b;
  memcpy(&a, src, sizeof a);
  memcpy(&b, src + n - sizeof b, sizeof b);
  memcpy(dst, &a, sizeof a);
  memcpy(dst + n - sizeof b, &b, sizeof b);
}

struct Oct16 {
  U8 o[16];
};

/* n octets from src to dst, which do not overlap. The runs of a decode are
 * short: up to 32 octets go as two loads and two stores, longer ones
 * through memcpy. */
SS_HOT_INLINE void copyOct(U8 *dst, const U8 *src, size_t n) {
  if (n > 32)
    memcpy(dst, src, n);
  else if (n >= 16)
    copyEnds<Oct16>(dst, src, n);
  else if (n >= 8)
    copyEnds<uint64_t>(dst, src, n);
  else if (n >= 4)
    copyEnds<U32>(dst, src, n);
  else if (n >= 2)
    copyEnds<U16>(dst, src, n);
  else if (n == 1)
    *dst = *src;
}

/* The descriptor that sits in the same allocation right behind a header. */
inline DBufDesc *ownDesc(MsgBuf *b) { return (DBufDesc *)(void *)(b + 1); }

/* Lays out a block at mem with `size` octets of storage (steps shared by the
 * head and the data blocks). */
MsgBuf *makeBlk(Data *mem, Size size) {
  MsgBuf *b = (MsgBuf *)(void *)mem;
  DBufDesc *d = ownDesc(b);
  U8 *store = mem + SS_HDR_DESC_SIZE;
  b->next = NULL;
  b->prev = NULL;
  b->cont = NULL;
  b->rdPos = store;
  b->wrPos = store;
  b->desc = d;
  d->freeFn = NULL;
  d->base = store;
  d->limit = store + size;
  d->refCnt = 1;
  d->shared = 0;
  d->bufType = DBUF_DATA;
  return b;
}

static_assert(E_GETMSG_REL_REG == E_GETMSG_LOCK + 3 && E_GETDBUF_REL_REG == E_GETDBUF_LOCK + 3 &&
                  E_CPYMSG_REL_REG == E_CPYMSG_LOCK + 3,
              "the four registration reports follow each other");

}  // namespace

void ssMsgErrAt(const SsMsgErr *row, U32 val, const Txt *file, S32 line) {
  SReportErr(1, 0, SFndProcId(), file, line, row->cls, row->code, val, row->text);
}

namespace {

/* ssMsgChkRegion's failures after its take of the table's unit: `step` 0 the
 * take failed, 1 the region is not registered, 2 the unit did not go back. */
SS_COLD S16 chkRegionFail(RegionId region, const SsMsgErr rows[4], int step) {
  if (step == 0) {
    SS_MSG_ERR(rows[0], 1);
  } else if (step == 1) {
    if (ssSemUnlockShared(&ssRegionTblSem) != SS_OK)
      SS_MSG_ERR(rows[1], 0);
    else
      SS_MSG_ERR(rows[2], region);
  } else {
    SS_MSG_ERR(rows[3], 0);
  }
  return SS_FAILED;
}

SS_HOT_INLINE S16 chkRegion(RegionId region, const SsMsgErr rows[4]) {
  if (SS_UNLIKELY(ssSemLockSharedIn(&ssRegionTblSem) != SS_OK)) return chkRegionFail(region, rows, 0);
  if (SS_UNLIKELY(!ssRegionTbl[region].used)) return chkRegionFail(region, rows, 1);
  if (SS_UNLIKELY(ssSemUnlockSharedIn(&ssRegionTblSem) != SS_OK))
    return chkRegionFail(region, rows, 2);
  return SS_OK;
}

}  // namespace

S16 ssMsgChkRegion(RegionId region, const SsMsgErr rows[4]) { return chkRegion(region, rows); }

MsgBuf *ssMsgFindPos(MsgBuf *mBuf, int *idx, MsgBuf **prev) {
  MsgBuf *p = mBuf;
  MsgBuf *b = mBuf->cont;
  int i = *idx;
  int n;
  while ((n = ssBlkLen(b)) <= i) {
    i -= n;
    p = b;
    b = b->cont;
  }
  *idx = i;
  if (prev) *prev = p;
  return b;
}

MsgBuf *ssMsgPrivBlk(MsgBuf *mBuf, MsgBuf *prev, MsgBuf *b) {
  MsgInfo *info = ssMsgInfo(mBuf);
  int n = ssBlkLen(b);
  MsgBuf *nb;
  if (ssGetDBufOfSize(info->region, (Size)n, &nb) != SS_OK) return NULL;
  memcpy(nb->wrPos, b->rdPos, (size_t)n);
  nb->wrPos += n;
  nb->cont = b->cont;
  prev->cont = nb;
  if (info->lastBlk == b) info->lastBlk = nb;
  if (info->nxtDBuf == b) info->nxtDBuf = nb;
  (void)SPutDBuf(info->region, info->pool, b);
  return nb;
}

namespace {

SS_HOT_INLINE S16 getMsg(RegionId region, PoolId pool, MsgBuf **mBuf) {
  MSGCHK(mBuf != NULL, E_GETMSG_NULL);
  MSGCHK(region < SS_MAX_REGIONS, E_GETMSG_REGION);
  MSGCHK(pool < SS_MAX_POOLS, E_GETMSG_POOL);
  if (SS_UNLIKELY(chkRegion(region, &kMsgErr[E_GETMSG_LOCK]) != SS_OK)) return SS_FAILED;

  Size size = kHeadSize;
  Data *mem = NULL;
  if (SS_UNLIKELY(ssAllocIn(0, &size, 0, &mem) != SS_OK)) {
    MSGERR(E_GETMSG_ALLOC, 0);
    return SS_NORES;
  }
  MsgBuf *m = makeBlk(mem, (Size)sizeof(MsgInfo));
  m->desc->bufType = DBUF_MSG;
  m->wrPos = m->desc->limit;
  MsgInfo *info = ssMsgInfo(m);
  info->region = region;
  info->pool = pool;
  info->msgLen = 0;
  info->lastBlk = NULL;
  info->nxtDBuf = NULL;
  info->msgKind = SS_M_DATA;
  *mBuf = m;
  return SS_OK;
}

SS_HOT_INLINE S16 getDBuf(RegionId region, PoolId pool, MsgBuf **dBuf) {
  MSGCHK(dBuf != NULL, E_GETDBUF_NULL);
  MSGCHK(region < SS_MAX_REGIONS, E_GETDBUF_REGION);
  MSGCHK(pool < SS_MAX_POOLS, E_GETDBUF_POOL);
  if (SS_UNLIKELY(chkRegion(region, &kMsgErr[E_GETDBUF_LOCK]) != SS_OK)) return SS_FAILED;

  Size size = ssRegionTbl[region].pools[pool].size + SS_HDR_DESC_SIZE;
  Data *mem = NULL;
  if (SS_UNLIKELY(ssAllocIn(region, &size, 0, &mem) != SS_OK)) return SS_NORES;
  /* A grant that leaves no storage (a pool the region does not configure,
   * served exactly from the heap) would be a block that can hold nothing:
   * every writer would overrun it or loop taking more such blocks. */
  if (SS_UNLIKELY(size <= SS_HDR_DESC_SIZE)) {
    (void)ssDeallocIn(region, mem, size);
    return SS_NORES;
  }
  *dBuf = makeBlk(mem, size - SS_HDR_DESC_SIZE);
  return SS_OK;
}

SS_COLD S16 putSharedDBuf(RegionId region, MsgBuf *dBuf);

SS_HOT_INLINE S16 putDBuf(RegionId region, PoolId pool, MsgBuf *dBuf) {
  MSGCHK(region < SS_MAX_REGIONS, E_PUTDBUF_REGION);
  MSGCHK(pool < SS_MAX_POOLS, E_PUTDBUF_POOL);
  MSGCHK(dBuf != NULL, E_PUTDBUF_NULL);
  DBufDesc *d = dBuf->desc;
  /* A stream block's storage is an allocation of its own: freeing it as one
   * of ours would hand the manager a wrong address or size. */
  MSGCHK((d->bufType == DBUF_DATA || d->bufType == DBUF_MSG) && ssDescInline(d), E_PUTDBUF_TYPE);
  if (SS_LIKELY(!d->shared))
    return ssDeallocIn(region, (Data *)dBuf, (Size)(d->limit - d->base) + SS_HDR_DESC_SIZE);
  return putSharedDBuf(region, dBuf);
}

SS_HOT_INLINE void putRun(MsgInfo *info, MsgBuf *first) {
  while (first != NULL) {
    MsgBuf *nx = first->cont;
    (void)putDBuf(info->region, info->pool, first);
    first = nx;
  }
}

}  // namespace

S16 SGetMsg(RegionId region, PoolId pool, MsgBuf **mBuf) { return getMsg(region, pool, mBuf); }

S16 SPutMsg(MsgBuf *mBuf) {
  MSGCHK(mBuf != NULL, E_PUTMSG_NULL);
  MSGCHK(ssIsMsgHead(mBuf), E_PUTMSG_TYPE);
  putRun(ssMsgInfo(mBuf), mBuf->cont);
  mBuf->cont = NULL;
  if (ssDeallocIn(0, (Data *)mBuf, kHeadSize) == SS_FAILED) return SS_FAILED;
  return SS_OK;
}

S16 SAddPstMsg(Data data, MsgBuf *mBuf) {
  MSGCHK(mBuf != NULL, E_ADDPST_NULL);
  MSGCHK(ssIsMsgHead(mBuf), E_ADDPST_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  /* The length must not wrap. */
  if (!ssMsgFits(info, 1)) return SS_NORES;

  MsgBuf *last = info->lastBlk;
  if (last == NULL || last->desc->refCnt > 1 || last->wrPos == last->desc->limit) {
    MsgBuf *nb;
    if (SGetDBuf(info->region, info->pool, &nb) != SS_OK) {
      MSGERR(E_ADDPST_DBUF, 0);
      return SS_NORES;
    }
    if (last == NULL)
      mBuf->cont = nb;
    else
      last->cont = nb;
    info->lastBlk = nb;
    last = nb;
  }
  *last->wrPos++ = data;
  info->msgLen++;
  return SS_OK;
}

namespace {

/* SAddPstMsgMult past its checks, once the message had a block or the one
 * block taken for an empty message (nb, not yet linked) is too small. Out
 * of line, so that a decode's append needs none of its frame. */
__attribute__((noinline)) S16 addPstRest(const Data *src, int total, MsgBuf *mBuf, MsgBuf *nb) {
  MsgInfo *info = ssMsgInfo(mBuf);
  int left = total;
  MsgBuf *last = info->lastBlk;
  U8 *oldWr = NULL;
  if (last != NULL && last->desc->refCnt == 1 && last->wrPos < last->desc->limit) {
    oldWr = last->wrPos;
    int n = ssBlkRoomBehind(last);
    if (n > left) n = left;
    memcpy(last->wrPos, src, (size_t)n);
    last->wrPos += n;
    src += n;
    left -= n;
    if (left == 0) {
      info->msgLen = (MsgLen)(info->msgLen + total);
      return SS_OK;
    }
  }

  /* The rest goes into a chain of its own, linked in only once complete, so
   * that a failure can leave the message exactly as it was. */
  MsgBuf *first = NULL;
  MsgBuf *tail = NULL;
  while (left > 0) {
    if (nb == NULL && SGetDBuf(info->region, info->pool, &nb) != SS_OK) {
      ssMsgPutRun(info, first);
      if (oldWr != NULL) last->wrPos = oldWr;
      return SS_NORES;
    }
    if (tail == NULL)
      first = nb;
    else
      tail->cont = nb;
    tail = nb;
    int n = ssBlkRoomBehind(nb);
    if (n > left) n = left;
    memcpy(nb->wrPos, src, (size_t)n);
    nb->wrPos += n;
    src += n;
    left -= n;
    nb = NULL;
  }
  if (last == NULL)
    mBuf->cont = first;
  else
    last->cont = first;
  info->lastBlk = tail;
  info->msgLen = (MsgLen)(info->msgLen + total);
  return SS_OK;
}

SS_HOT_INLINE S16 addPstMsgMult(const Data *src, MsgLen cnt, MsgBuf *mBuf) {
  MSGCHK(mBuf != NULL, E_ADDPSTM_NULL);
  MSGCHK(src != NULL, E_ADDPSTM_SRC);
  MSGCHK(cnt > 0, E_ADDPSTM_CNT);
  MSGCHK(ssIsMsgHead(mBuf), E_ADDPSTM_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  const int total = cnt;
  /* The length must not wrap. */
  if (!ssMsgFits(info, total)) return SS_NORES;

  MsgBuf *nb = NULL; /* a block taken, not yet linked */
  if (info->lastBlk == NULL) {
    /* An empty message, as each decode's: one block holds it all. */
    if (SS_UNLIKELY(getDBuf(info->region, info->pool, &nb) != SS_OK)) return SS_NORES;
    if (SS_LIKELY(total <= ssBlkRoomBehind(nb))) {
      copyOct(nb->wrPos, src, (size_t)total);
      nb->wrPos += total;
      mBuf->cont = nb;
      info->lastBlk = nb;
      info->msgLen = (MsgLen)(info->msgLen + total);
      return SS_OK;
    }
  }
  return addPstRest(src, total, mBuf, nb);
}

}  // namespace

S16 SAddPstMsgMult(const Data *src, MsgLen cnt, MsgBuf *mBuf) { return addPstMsgMult(src, cnt, mBuf); }

S16 ssGetMsgOf(const Data *src, int len, MsgBuf **mBuf) {
  MSGCHK(mBuf != NULL, E_GETMSG_NULL);
  /* The new head stays in a local until the end: a store through mBuf
   * could be the head's own type octet as far as the compiler knows. */
  MsgBuf *m = NULL;
  S16 ret = getMsg(0, 0, &m);
  if (SS_UNLIKELY(ret != SS_OK)) return ret;
  /* A count beyond 16 bits would wrap into a shorter message. */
  ret = SS_LIKELY(len <= maxS16) ? addPstMsgMult(src, (MsgLen)len, m) : (S16)SS_FAILED;
  *mBuf = m;
  return ret;
}

S16 SRemPstMsg(Data *data, MsgBuf *mBuf) {
  MSGCHK(data != NULL, E_REMPST_DATA);
  MSGCHK(mBuf != NULL, E_REMPST_NULL);
  MSGCHK(ssIsMsgHead(mBuf), E_REMPST_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  MsgBuf *last = info->lastBlk;
  if (last == NULL) return SS_NODATA;

  *data = *--last->wrPos;
  if (last->rdPos == last->wrPos) {
    MsgBuf *p = mBuf;
    while (p->cont != last) p = p->cont;
    ssMsgDropBlk(mBuf, p, last);
  }
  info->msgLen--;
  return SS_OK;
}

namespace {

/* SRemPreMsgMult's removal block by block, each block it empties freed;
 * msgLen is already down by cnt. Out of line, so that the removal within
 * the first block needs no frame. */
__attribute__((noinline)) void remPreRun(Data *dst, int cnt, MsgBuf *mBuf) {
  for (int left = cnt; left > 0;) {
    MsgBuf *b = mBuf->cont;
    int n = ssBlkLen(b);
    if (n > left) n = left;
    if (dst != NULL) {
      copyOct(dst, b->rdPos, (size_t)n);
      dst += n;
    }
    b->rdPos += n;
    left -= n;
    if (b->rdPos == b->wrPos) ssMsgDropBlk(mBuf, mBuf, b);
  }
}

}  // namespace

S16 SRemPreMsgMult(Data *dst, MsgLen cnt, MsgBuf *mBuf) {
  MSGCHK(cnt > 0, E_REMPREM_CNT);
  MSGCHK(mBuf != NULL, E_REMPREM_NULL);
  MSGCHK(ssIsMsgHead(mBuf), E_REMPREM_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  if (info->msgLen < cnt) return SS_NODATA;

  info->msgLen = (MsgLen)(info->msgLen - cnt);
  /* Octets that the first block holds and keeps some beside, as an ISUP
   * message's circuit code: no block is emptied. */
  MsgBuf *first = mBuf->cont;
  if (SS_LIKELY(cnt < ssBlkLen(first))) {
    if (dst != NULL) copyOct(dst, first->rdPos, (size_t)cnt);
    first->rdPos += cnt;
    return SS_OK;
  }
  remPreRun(dst, cnt, mBuf);
  return SS_OK;
}

S16 SExamMsg(Data *data, MsgBuf *mBuf, MsgLen idx) {
  MSGCHK(data != NULL, E_EXAM_DATA);
  MSGCHK(mBuf != NULL, E_EXAM_NULL);
  MSGCHK(idx >= 0, E_EXAM_IDX);
  MSGCHK(ssIsMsgHead(mBuf), E_EXAM_TYPE);
  if (idx >= ssMsgInfo(mBuf)->msgLen) return SS_NODATA;
  int i = idx;
  MsgBuf *b = ssMsgFindPos(mBuf, &i, NULL);
  *data = b->rdPos[i];
  return SS_OK;
}

S16 SFndLenMsg(MsgBuf *mBuf, MsgLen *msgLen) {
  MSGCHK(mBuf != NULL, E_FNDLEN_NULL);
  MSGCHK(msgLen != NULL, E_FNDLEN_LEN);
  MSGCHK(ssIsMsgHead(mBuf), E_FNDLEN_TYPE);
  *msgLen = ssMsgInfo(mBuf)->msgLen;
  return SS_OK;
}

S16 SRepMsg(Data data, MsgBuf *mBuf, MsgLen idx) {
  MSGCHK(mBuf != NULL, E_REP_NULL);
  MSGCHK(idx >= 0, E_REP_IDX);
  MSGCHK(ssIsMsgHead(mBuf), E_REP_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  if (idx >= info->msgLen) return SS_NODATA;

  int i = idx;
  MsgBuf *prev;
  MsgBuf *b = ssMsgFindPos(mBuf, &i, &prev);
  if (!ssBlkWritable(b)) {
    /* Shared storage is never written: this message gets its own copy. */
    b = ssMsgPrivBlk(mBuf, prev, b);
    if (b == NULL) {
      MSGERR(E_REP_COPY, 0);
      return SS_FAILED;
    }
  }
  b->rdPos[i] = data;
  return SS_OK;
}

S16 SGetDBuf(RegionId region, PoolId pool, MsgBuf **dBuf) { return getDBuf(region, pool, dBuf); }

S16 ssGetDBufOfSize(RegionId region, Size size, MsgBuf **dBuf) {
  MSGCHK(dBuf != NULL, E_DBUFSZ_NULL);
  MSGCHK(region < SS_MAX_REGIONS, E_DBUFSZ_REGION);
  MSGCHK(size != 0, E_DBUFSZ_SIZE);
  /* A size so large that the request would wrap cannot be granted. */
  if (size > (Size)-1 - SS_HDR_DESC_SIZE) return SS_NORES;
  Size asked = size + SS_HDR_DESC_SIZE;
  Data *mem = NULL;
  if (SAlloc(region, &asked, 0, &mem) != SS_OK) return SS_NORES;
  *dBuf = makeBlk(mem, asked - SS_HDR_DESC_SIZE);
  return SS_OK;
}

S16 SPutDBuf(RegionId region, PoolId pool, MsgBuf *dBuf) { return putDBuf(region, pool, dBuf); }

namespace {

S16 putSharedDBuf(RegionId region, MsgBuf *dBuf) {
  DBufDesc *d = dBuf->desc;
  /* Shared storage: the holders may free their headers from different
   * threads, so the count and the frees happen under a lock, the one ssDupB
   * raises the count under (region 0's), whatever the block's region. */
  SLockRec *lock = &ssRegionTbl[0].mBufRefLock;
  if (SLock(lock) != SS_OK) {
    MSGERR(E_PUTDBUF_LOCK, 0);
    return SS_FAILED;
  }
  d->refCnt--;
  MsgBuf *own = (MsgBuf *)(void *)((U8 *)d - sizeof(MsgBuf));
  /* A separate header is ssDupB's: it goes back where that took it from. */
  if (dBuf != own) (void)ssStrmPutHdr(dBuf);
  if (d->refCnt == 0) (void)SDealloc(region, (Data *)own, (Size)(d->limit - d->base) + SS_HDR_DESC_SIZE);
  return SUnlock(lock);
}

}  // namespace

/* ---- Whole-message operations ------------------------------------------- */

namespace {

/* cnt octets from octet idx on into dst, in message order; the caller has
 * made sure they are all there (0 <= idx, cnt > 0, idx + cnt <= msgLen). */
void copyOut(MsgBuf *mBuf, int idx, int cnt, Data *dst) {
  MsgBuf *b = ssMsgFindPos(mBuf, &idx, NULL);
  while (cnt > 0) {
    int n = ssBlkLen(b) - idx;
    if (n > cnt) n = cnt;
    memcpy(dst, b->rdPos + idx, (size_t)n);
    dst += n;
    cnt -= n;
    idx = 0;
    b = b->cont;
  }
}

/* The second message of SCpyMsgMsg and SAddMsgRef: within mBuf's region
 * every block is shared, into another region the octets are copied into
 * one block. `e` is the operation's SGetMsg report, e + 1 its block one. */
S16 copyMsg(MsgBuf *mBuf, RegionId region, PoolId pool, MsgBuf **dstBuf, int e) {
  MsgInfo *info = ssMsgInfo(mBuf);
  MsgBuf *nm = NULL;
  /* No place for the new message is SGetMsg's to refuse. */
  if (SGetMsg(region, pool, dstBuf != NULL ? &nm : NULL) != SS_OK) {
    MSGERR(e, 0);
    if (dstBuf != NULL) *dstBuf = NULL;
    return SS_FAILED;
  }
  MsgBuf *first = NULL;
  MsgBuf *tail = NULL;
  if (region == info->region) {
    for (MsgBuf *b = mBuf->cont; b != NULL; b = b->cont) {
      MsgBuf *dup = ssDupB(b);
      if (dup == NULL) {
        ssMsgPutRun(info, first);
        (void)SPutMsg(nm);
        *dstBuf = NULL;
        return SS_NORES;
      }
      dup->next = dup->prev = dup->cont = NULL;
      if (tail == NULL)
        first = dup;
      else
        tail->cont = dup;
      tail = dup;
    }
  } else if (info->msgLen > 0) {
    /* An empty message needs no block: its copy is an empty message. */
    if (ssGetDBufOfSize(region, (Size)info->msgLen, &first) != SS_OK) {
      (void)SPutMsg(nm);
      MSGERR(e + 1, 0);
      *dstBuf = NULL;
      return SS_NORES;
    }
    first->desc->bufType = DBUF_DATA;
    for (MsgBuf *b = mBuf->cont; b != NULL; b = b->cont) {
      memcpy(first->wrPos, b->rdPos, (size_t)ssBlkLen(b));
      first->wrPos += ssBlkLen(b);
    }
    tail = first;
  }
  MsgInfo *ni = ssMsgInfo(nm);
  nm->cont = first;
  ni->lastBlk = tail;
  ni->msgLen = info->msgLen;
  *dstBuf = nm;
  return SS_OK;
}
static_assert(E_CPYMSG_DBUF == E_CPYMSG_GETMSG + 1 && E_ADDREF_DBUF == E_ADDREF_GETMSG + 1,
              "a copy's block report follows its SGetMsg report");

}  // namespace

S16 SInitMsg(MsgBuf *mBuf) {
  MSGCHK(mBuf != NULL, E_INIT_NULL);
  MSGCHK(ssIsMsgHead(mBuf), E_INIT_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  ssMsgPutRun(info, mBuf->cont);
  mBuf->cont = NULL;
  info->msgLen = 0;
  info->lastBlk = NULL;
  info->nxtDBuf = NULL;
  return SS_OK;
}

S16 SAddPreMsg(Data data, MsgBuf *mBuf) {
  MSGCHK(mBuf != NULL, E_ADDPRE_NULL);
  MSGCHK(ssIsMsgHead(mBuf), E_ADDPRE_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  if (!ssMsgFits(info, 1)) return SS_NORES;

  MsgBuf *first = mBuf->cont;
  if (first == NULL || !ssBlkWritable(first) || ssBlkRoomAhead(first) == 0) {
    MsgBuf *nb;
    if (SGetDBuf(info->region, info->pool, &nb) != SS_OK) {
      MSGERR(E_ADDPRE_DBUF, 0);
      return SS_NORES;
    }
    /* Filled from its end, so that further prepends use the whole block. */
    nb->rdPos = nb->wrPos = nb->desc->limit;
    nb->cont = first;
    mBuf->cont = nb;
    if (first == NULL) info->lastBlk = nb;
    first = nb;
  }
  *--first->rdPos = data;
  info->msgLen++;
  return SS_OK;
}

S16 SAddPreMsgMult(const Data *src, MsgLen cnt, MsgBuf *mBuf) {
  MSGCHK(mBuf != NULL, E_ADDPREM_NULL);
  MSGCHK(src != NULL, E_ADDPREM_SRC);
  MSGCHK(cnt > 0, E_ADDPREM_CNT);
  MSGCHK(ssIsMsgHead(mBuf), E_ADDPREM_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  const int total = cnt;
  if (!ssMsgFits(info, total)) return SS_NORES;

  /* src[0] goes ahead first, each next octet ahead of the one before. */
  int left = total;
  MsgBuf *first = mBuf->cont;
  U8 *oldRd = first != NULL ? first->rdPos : NULL;
  if (first != NULL && ssBlkWritable(first)) {
    int n = ssBlkRoomAhead(first);
    if (n > left) n = left;
    for (int i = 0; i < n; i++) *--first->rdPos = *src++;
    left -= n;
  }
  /* The rest fills new blocks from their ends; the run is linked in only
   * once complete, so that a failure can leave the message as it was. */
  MsgBuf *runHead = NULL;
  MsgBuf *runTail = NULL;
  while (left > 0) {
    MsgBuf *nb;
    if (SGetDBuf(info->region, info->pool, &nb) != SS_OK) {
      ssMsgPutRun(info, runHead);
      if (first != NULL) first->rdPos = oldRd;
      return SS_NORES;
    }
    int n = (int)(nb->desc->limit - nb->desc->base);
    if (n > left) n = left;
    nb->rdPos = nb->wrPos = nb->desc->limit;
    for (int i = 0; i < n; i++) *--nb->rdPos = *src++;
    left -= n;
    nb->cont = runHead;
    runHead = nb;
    if (runTail == NULL) runTail = nb;
  }
  if (runHead != NULL) {
    runTail->cont = first;
    mBuf->cont = runHead;
    if (first == NULL) info->lastBlk = runTail;
  }
  info->msgLen = (MsgLen)(info->msgLen + total);
  return SS_OK;
}

S16 SRemPreMsg(Data *data, MsgBuf *mBuf) {
  MSGCHK(data != NULL, E_REMPRE_DATA);
  MSGCHK(mBuf != NULL, E_REMPRE_NULL);
  MSGCHK(ssIsMsgHead(mBuf), E_REMPRE_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  MsgBuf *first = mBuf->cont;
  if (first == NULL) return SS_NODATA;

  *data = *first->rdPos++;
  if (first->rdPos == first->wrPos) ssMsgDropBlk(mBuf, mBuf, first);
  info->msgLen--;
  return SS_OK;
}

S16 SRemPstMsgMult(Data *dst, MsgLen cnt, MsgBuf *mBuf) {
  MSGCHK(cnt > 0, E_REMPSTM_CNT);
  MSGCHK(mBuf != NULL, E_REMPSTM_NULL);
  MSGCHK(ssIsMsgHead(mBuf), E_REMPSTM_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  if (info->msgLen < cnt) return SS_NODATA;

  int keep = info->msgLen - cnt;
  info->msgLen = (MsgLen)keep;
  MsgBuf *prev = mBuf;
  MsgBuf *b = mBuf->cont;
  while (keep > 0 && ssBlkLen(b) <= keep) {
    keep -= ssBlkLen(b);
    prev = b;
    b = b->cont;
  }
  /* The message's last octet lands in dst[0]: each block's octets are
   * stored backwards from the top of what dst has left. */
  Data *out = dst != NULL ? dst + cnt : NULL;
  int left = cnt;
  while (left > 0) {
    MsgBuf *nx = b->cont;
    int n = ssBlkLen(b) - keep;
    if (n > left) n = left;
    b->wrPos -= n;
    if (out != NULL)
      for (int i = 0; i < n; i++) *--out = b->wrPos[i];
    left -= n;
    if (b->rdPos == b->wrPos)
      ssMsgDropBlk(mBuf, prev, b);
    else
      prev = b;
    keep = 0;
    b = nx;
  }
  info->lastBlk = prev == mBuf ? NULL : prev;
  return SS_OK;
}

S16 SGetDataFrmMsg(MsgBuf *mBuf, Data *dst, MsgLen idx, MsgLen cnt) {
  MSGCHK(dst != NULL, E_GETDATA_DST);
  MSGCHK(mBuf != NULL, E_GETDATA_NULL);
  MSGCHK(idx >= 0, E_GETDATA_IDX);
  /* A negative count would be a copy of a negative length. */
  MSGCHK(cnt >= 0, E_GETDATA_CNT);
  MSGCHK(ssIsMsgHead(mBuf), E_GETDATA_TYPE);
  const int len = ssMsgInfo(mBuf)->msgLen;
  if (idx >= len || (int)idx + cnt > len || mBuf->cont == NULL) return SS_NODATA;
  if (cnt > 0) copyOut(mBuf, idx, cnt, dst);
  return SS_OK;
}

S16 SCpyMsgFix(MsgBuf *mBuf, MsgLen idx, MsgLen cnt, Data *dst, MsgLen *cpyCnt) {
  MSGCHK(mBuf != NULL, E_CPYMSGFIX_MBUF);
  MSGCHK(dst != NULL, E_CPYMSGFIX_DST);
  MSGCHK(cnt > 0, E_CPYMSGFIX_CNT);
  MSGCHK(idx >= 0, E_CPYMSGFIX_IDX);
  MSGCHK(cpyCnt != NULL, E_CPYMSGFIX_CPYCNT);
  MSGCHK(ssIsMsgHead(mBuf), E_CPYMSGFIX_TYPE);
  if ((int)idx + cnt > ssMsgInfo(mBuf)->msgLen) {
    *cpyCnt = 0;
    return SS_NODATA;
  }
  *cpyCnt = cnt;
  copyOut(mBuf, idx, cnt, dst);
  return SS_OK;
}

S16 SCpyFixMsg(const Data *src, MsgBuf *dst, MsgLen idx, MsgLen cnt, MsgLen *cpyCnt) {
  MSGCHK(src != NULL, E_CPYFIX_SRC);
  MSGCHK(dst != NULL, E_CPYFIX_DST);
  MSGCHK(cpyCnt != NULL, E_CPYFIX_CPYCNT);
  MSGCHK(cnt > 0, E_CPYFIX_CNT);
  MSGCHK(ssIsMsgHead(dst), E_CPYFIX_TYPE);
  MsgInfo *info = ssMsgInfo(dst);
  MSGCHK(idx <= info->msgLen, E_CPYFIX_IDX);
  if (!ssMsgFits(info, cnt)) {
    MSGERR(E_CPYFIX_MAX, 0);
    *cpyCnt = 0;
    return SS_NORES;
  }

  S16 rc;
  if (idx == 0) {
    rc = SAddPreMsgMult(src, cnt, dst);
    if (rc != SS_OK) {
      MSGERR(E_CPYFIX_PRE, 0);
      return rc;
    }
  } else if (idx == info->msgLen) {
    rc = SAddPstMsgMult(src, cnt, dst);
    if (rc != SS_OK) return rc;
  } else {
    /* A negative idx reaches here and is refused by the split. */
    MsgBuf *right = NULL;
    rc = SSegMsg(dst, idx, &right);
    if (rc != SS_OK) return rc;
    rc = SAddPstMsgMult(src, cnt, dst);
    /* The octets from idx on go back behind dst whatever the append did: a
     * join within one region only relinks, and the length was tested. */
    S16 cat = SCatMsg(dst, right, 0);
    (void)SPutMsg(right);
    if (rc != SS_OK) return rc;
    if (cat != SS_OK) return cat;
  }
  *cpyCnt = cnt;
  return SS_OK;
}

S16 SSegMsg(MsgBuf *mBuf1, MsgLen idx, MsgBuf **mBuf2) {
  MSGCHK(mBuf1 != NULL, E_SEG_NULL1);
  MSGCHK(mBuf2 != NULL, E_SEG_NULL2);
  MSGCHK(idx >= 0, E_SEG_IDX);
  MSGCHK(ssIsMsgHead(mBuf1), E_SEG_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf1);
  *mBuf2 = NULL;
  if (idx >= info->msgLen) return SS_NODATA;

  MsgBuf *nm = NULL;
  if (SGetMsg(info->region, info->pool, &nm) != SS_OK) {
    MSGERR(E_SEG_GETMSG, 0);
    return SS_FAILED;
  }
  MsgInfo *ni = ssMsgInfo(nm);
  if (idx == 0) {
    nm->cont = mBuf1->cont;
    ni->lastBlk = info->lastBlk;
    mBuf1->cont = NULL;
    info->lastBlk = NULL;
  } else {
    int i = idx;
    MsgBuf *prev;
    MsgBuf *b = ssMsgFindPos(mBuf1, &i, &prev);
    if (i == 0) {
      /* On a block boundary: the chain is cut between prev and b. */
      nm->cont = b;
      ni->lastBlk = info->lastBlk;
      prev->cont = NULL;
      info->lastBlk = prev;
    } else {
      /* Inside b: both messages read its storage, neither writes it again. */
      MsgBuf *dup = ssDupB(b);
      if (dup == NULL) {
        (void)SPutMsg(nm);
        return SS_NORES;
      }
      dup->next = dup->prev = NULL;
      b->cont = NULL;
      b->wrPos = b->rdPos + i;
      dup->rdPos = b->wrPos;
      nm->cont = dup;
      if (info->lastBlk == b) {
        ni->lastBlk = dup;
      } else {
        ni->lastBlk = info->lastBlk;
        info->lastBlk = b;
      }
    }
  }
  ni->msgLen = (MsgLen)(info->msgLen - idx);
  info->msgLen = idx;
  *mBuf2 = nm;
  return SS_OK;
}

S16 SCatMsg(MsgBuf *mBuf1, MsgBuf *mBuf2, S16 order) {
  MSGCHK(mBuf1 != NULL, E_CAT_NULL1);
  MSGCHK(mBuf2 != NULL, E_CAT_NULL2);
  MSGCHK(mBuf1 != mBuf2, E_CAT_SAME);
  MSGCHK(order == 0 || order == 1, E_CAT_ORDER);
  MSGCHK(ssIsMsgHead(mBuf1) && ssIsMsgHead(mBuf2), E_CAT_TYPE);
  MsgInfo *i1 = ssMsgInfo(mBuf1);
  MsgInfo *i2 = ssMsgInfo(mBuf2);
  if (mBuf2->cont == NULL) return SS_OK;
  SS_MSG_CHK_RC(ssMsgFits(i1, i2->msgLen), kMsgErr[E_CAT_MAX], SS_NORES);

  MsgBuf *tmp = mBuf2;
  if (i1->region != i2->region && SCpyMsgMsg(mBuf2, i1->region, i1->pool, &tmp) != SS_OK)
    return SS_FAILED;
  MsgInfo *it = ssMsgInfo(tmp);
  if (mBuf1->cont == NULL) {
    mBuf1->cont = tmp->cont;
    i1->lastBlk = it->lastBlk;
  } else if (order == 0) {
    i1->lastBlk->cont = tmp->cont;
    i1->lastBlk = it->lastBlk;
  } else {
    it->lastBlk->cont = mBuf1->cont;
    mBuf1->cont = tmp->cont;
  }
  i1->msgLen = (MsgLen)(i1->msgLen + it->msgLen);
  tmp->cont = NULL;
  it->lastBlk = NULL;
  it->nxtDBuf = NULL;
  it->msgLen = 0;
  if (tmp != mBuf2) {
    (void)SPutMsg(tmp);
    (void)SInitMsg(mBuf2);
  }
  return SS_OK;
}

S16 SCpyMsgMsg(MsgBuf *mBuf, RegionId region, PoolId pool, MsgBuf **dstBuf) {
  MSGCHK(mBuf != NULL, E_CPYMSG_NULL);
  MSGCHK(ssIsMsgHead(mBuf), E_CPYMSG_TYPE);
  MSGCHK(region < SS_MAX_REGIONS, E_CPYMSG_REGION);
  MSGCHK(pool < SS_MAX_POOLS, E_CPYMSG_POOL);
  if (ssMsgChkRegion(region, &kMsgErr[E_CPYMSG_LOCK]) != SS_OK) return SS_FAILED;
  return copyMsg(mBuf, region, pool, dstBuf, E_CPYMSG_GETMSG);
}

S16 SAddMsgRef(MsgBuf *mBuf, RegionId region, PoolId pool, MsgBuf **dstBuf) {
  MSGCHK(mBuf != NULL, E_ADDREF_NULL);
  MSGCHK(ssIsMsgHead(mBuf), E_ADDREF_TYPE);
  return copyMsg(mBuf, region, pool, dstBuf, E_ADDREF_GETMSG);
}

void ssMsgDropBlk(MsgBuf *mBuf, MsgBuf *prev, MsgBuf *b) {
  MsgInfo *info = ssMsgInfo(mBuf);
  prev->cont = b->cont;
  if (info->lastBlk == b) info->lastBlk = (prev == mBuf) ? NULL : prev;
  if (info->nxtDBuf == b) info->nxtDBuf = b->cont;
  (void)SPutDBuf(info->region, info->pool, b);
}

void ssMsgPutRun(MsgInfo *info, MsgBuf *first) { putRun(info, first); }

/* ---- Dump ---------------------------------------------------------------- */

namespace {

/* A display text that is handed on and started again whenever the next
 * piece would not fit: nothing is ever written past its end. */
struct DumpTxt {
  Txt buf[SS_DUMP_TXT_SIZE];
  int len;
  S16 (*prnt)(const Txt *);

  void flush() {
    if (len > 0) {
      buf[len] = '\0';
      prnt(buf);
      len = 0;
    }
  }
  /* Pieces are short (at most a row prefix), far below the text size. */
  void put(const Txt *s, int n) {
    if (len + n > SS_DUMP_TXT_SIZE - 1) flush();
    memcpy(buf + len, s, (size_t)n);
    len += n;
  }
};

const Txt kHex[] = "0123456789abcdef";

}  // namespace

S16 ssDumpMsgTo(MsgBuf *mBuf, S16 src, S16 dst, S16 (*prnt)(const Txt *txt)) {
  if (mBuf == NULL) {
    prnt("\nmsg: empty\n");
    prnt("\n\n");
    return SS_OK;
  }
  MsgInfo *info = ssMsgInfo(mBuf);
  int qlen = 0;
  for (MsgBuf *b = mBuf->cont; b != NULL; b = b->cont) qlen++;

  Txt line[128];
  snprintf(line, sizeof line, "\nmsg: qlen: %04d mlen: %04d   %02d-->%02d region: %02d\n", qlen,
           (int)info->msgLen, (int)src, (int)dst, (int)info->region);
  prnt(line);
  if (info->msgLen == 0) {
    prnt(" empty\n");
    prnt("\n\n");
    return SS_OK;
  }

  /* Rows of 16 octets; a row never straddles two texts, so a long message
   * reads on in the next text exactly where the last one stopped. */
  static constexpr int kRowChars = 6 + 16 * 3;
  DumpTxt t;
  t.len = 0;
  t.prnt = prnt;
  t.put("Message Buffer:\n", 16);
  Txt row[kRowChars];
  int col = 0;
  int rows = 0;
  int left = info->msgLen;
  for (MsgBuf *b = mBuf->cont; b != NULL && left > 0; b = b->cont) {
    for (const U8 *p = b->rdPos; p < b->wrPos && left > 0; p++, left--) {
      if (col == 0) memcpy(row, rows == 0 ? "MBUF: " : "\n     ", 6);
      Txt *o = row + 6 + 3 * col;
      o[0] = kHex[*p >> 4];
      o[1] = kHex[*p & 0xF];
      o[2] = ' ';
      if (++col == 16) {
        t.put(row, kRowChars);
        col = 0;
        rows++;
      }
    }
  }
  if (col > 0) {
    memset(row + 6 + 3 * col, ' ', (size_t)(3 * (16 - col)));
    t.put(row, kRowChars);
  }
  t.flush();
  prnt("\n\n");
  return SS_OK;
}

S16 SDumpMsg(MsgBuf *mBuf, S16 src, S16 dst) { return ssDumpMsgTo(mBuf, src, dst, SPrntTxt); }

/* ---- Invariant check ------------------------------------------------------- */

const char *ssMsgCheck(MsgBuf *mBuf) {
  if (mBuf == NULL) return "no message";
  DBufDesc *hd = mBuf->desc;
  if (hd == NULL || hd->bufType != DBUF_MSG) return "not a head";
  if (hd->limit != hd->base + sizeof(MsgInfo) || mBuf->rdPos != hd->base || mBuf->wrPos != hd->limit)
    return "head storage is not one MsgInfo";
  MsgInfo *info = ssMsgInfo(mBuf);
  long sum = 0;
  MsgBuf *last = NULL;
  for (MsgBuf *b = mBuf->cont; b != NULL; b = b->cont) {
    DBufDesc *d = b->desc;
    if (d == NULL) return "data block without descriptor";
    if (d->bufType != DBUF_DATA) return "data block of another type";
    if (d->refCnt == 0) return "data block with no reference";
    if (d->refCnt > 1 && !d->shared) return "storage read twice but not marked shared";
    if (!(d->base <= b->rdPos && b->rdPos <= b->wrPos && b->wrPos <= d->limit))
      return "positions outside the storage";
    if (b->rdPos == b->wrPos) return "empty data block in the chain";
    sum += b->wrPos - b->rdPos;
    if (sum > maxS16) return "chain longer than maxS16";
    last = b;
  }
  if (sum != info->msgLen) return "msgLen is not the sum of the blocks";
  if (info->lastBlk != last) return "lastBlk is not the last block";
  return NULL;
}
