/* Message buffers: make and free messages and data blocks, append at the
 * end, take octets off either end, read and replace an octet by position,
 * and dump a message as text.
 *
 * This is the main road of every decode: the front ends copy the host's
 * octets in with one SAddPstMsgMult and the codecs read them back with
 * SExamMsg and SRemPreMsgMult, octet by octet or a few at a time. Appends copy
 * block-wise into the free room of the last block before taking a new one, a
 * read walks the chain block by block, and nothing is moved on removal: the
 * read or write position of the end block moves instead. A host's message
 * normally sits in a single block.
 *
 * Every operation checks its arguments first, in a fixed order; the first
 * failed check is reported once and the call returns SS_FAILED with nothing
 * changed. The report texts, codes and classes are the table below. */
#define SS_SRC_FILE "ss_msg"

#include "ss/ss_msg.h"

#include <cstdio>
#include <cstring>

#include "ss/ss_gen.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"

namespace {

/* Blank runs that belong to the report texts. */
#define B16 "                "
#define B17 B16 " "
#define B20 B16 "    "
#define B51 B17 B17 B17
#define B52 B51 " "
static_assert(sizeof(B16) - 1 == 16 && sizeof(B17) - 1 == 17 && sizeof(B20) - 1 == 20 &&
                  sizeof(B51) - 1 == 51 && sizeof(B52) - 1 == 52,
              "blank runs of the report texts");

struct MsgErr {
  U32 cls;
  U32 code;
  const Txt *text;
};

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
  E_COUNT
};

constexpr MsgErr kMsgErr[E_COUNT] = {
    {ERRCLS_INT_PAR, 50, "SGetMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 51, "SGetMsg : Invalid region" B51 "id"},
    {ERRCLS_INT_PAR, 52, "SGetMsg : Invalid pool id"},
    {ERRCLS_DEBUG, 53, "Could not lock region table"},
    {ERRCLS_DEBUG, 54, "Could not release semaphore"},
    {ERRCLS_INT_PAR, 55, "Region not registered"},
    {ERRCLS_DEBUG, 56, "Could not release semaphore"},
    {ERRCLS_DEBUG, 59, "SGetMsg:Failed in SAlloc"},
    {ERRCLS_INT_PAR, 60, "SPutMsg: Null Buffer"},
    {ERRCLS_INT_PAR, 61, "SPutMsg: Incorrect buffer" B51 "type"},
    {ERRCLS_INT_PAR, 67, "SAddPstMsg: Null Buffer"},
    {ERRCLS_INT_PAR, 68, "SAddPstMsg: Incorrect" B51 "buffer type"},
    {ERRCLS_DEBUG, 69, "SAddPstMsg: Failed in" B52 "SGetDBuf()"},
    {ERRCLS_INT_PAR, 74, "SAddPstMsgMult:Null Buffer"},
    {ERRCLS_INT_PAR, 75, "SAddPstMsgMult:Null Buffer"},
    {ERRCLS_INT_PAR, 76, "SAddPstMsgMult:Invalid" B51 "count"},
    {ERRCLS_INT_PAR, 77, "SAddPstMsgMult: Incorrect" B51 "buffer type"},
    {ERRCLS_INT_PAR, 81, "SRemPstMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 82, "SRemPstMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 83, "SRemPstMsg : Incorrect" B51 "buffer type"},
    {ERRCLS_INT_PAR, 84, "SRemPreMsgMult:Invalid" B51 "count"},
    {ERRCLS_INT_PAR, 85, "SRemPreMsgMult:Null Buffer"},
    {ERRCLS_INT_PAR, 86, "SRemPreMsgMult : Incorrect" B51 "buffer type"},
    {ERRCLS_INT_PAR, 90, "SExamMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 91, "SExamMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 92, "SExamMsg : Invalid Index"},
    {ERRCLS_INT_PAR, 93, "SExamMsg : Incorrect buffer" B51 "type"},
    {ERRCLS_INT_PAR, 94, "SFndLenMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 95, "SFndLenMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 96, "SFndLenMsg : Incorrect" B51 "buffer type"},
    {ERRCLS_INT_PAR, 155, "SRepMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 156, "SRepMsg : Invalid index"},
    {ERRCLS_INT_PAR, 157, "SRepMsg : Incorrect buffer" B51 "type"},
    {ERRCLS_DEBUG, 158, "SRepMsg : ssGetDBufOfSize" B20 "failed"},
    {ERRCLS_INT_PAR, 133, "SGetDBuf : Null Buffer"},
    {ERRCLS_INT_PAR, 134, "SGetDBuf : Invalid region" B51 "id"},
    {ERRCLS_INT_PAR, 135, "SGetDBuf : Invalid pool id"},
    {ERRCLS_DEBUG, 136, "Could not lock region table"},
    {ERRCLS_DEBUG, 137, "Could not release semaphore"},
    {ERRCLS_INT_PAR, 138, "Region not registered"},
    {ERRCLS_DEBUG, 139, "Could not release semaphore"},
    {ERRCLS_INT_PAR, 47, "ssGetDBufOfSize : Null" B17 "Buffer"},
    {ERRCLS_INT_PAR, 48, "ssGetDBufOfSize : Invalid" B16 "region id"},
    {ERRCLS_INT_PAR, 49, "ssGetDBufOfSize : Invalid" B17 "size"},
    {ERRCLS_INT_PAR, 141, "SPutDBuf:Invalid region"},
    {ERRCLS_INT_PAR, 142, "SPutDBuf:Invalid pool"},
    {ERRCLS_INT_PAR, 143, "SPutDBuf:Null pointer"},
    {ERRCLS_INT_PAR, 144, "SPutDBuf:Incorrect" B17 "buffer type"},
    {ERRCLS_DEBUG, 0, "Could not lock the mBuf Ref Lock"},
};

#undef B16
#undef B17
#undef B20
#undef B51
#undef B52

/* One report through the table, with the reporting site's line. */
#define MSGERR(id, val) SS_PORT_ERR(kMsgErr[id].cls, kMsgErr[id].code, (val), kMsgErr[id].text)

constexpr Size kHeadSize = SS_HDR_DESC_SIZE + (Size)sizeof(MsgInfo);

inline bool isHead(const MsgBuf *mBuf) { return mBuf->desc->bufType == DBUF_MSG; }

inline int blkLen(const MsgBuf *b) { return (int)(b->wrPos - b->rdPos); }

inline int blkRoom(const MsgBuf *b) { return (int)(b->desc->limit - b->wrPos); }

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

/* Registration test of SGetMsg and SGetDBuf: one unit of the region Table
 * Semaphore while the flag is read, given back before anything is allocated.
 * `e` is the operation's first of its four report sites. */
S16 chkRegion(RegionId region, int e) {
  if (ssSemLockShared(&ssRegionTblSem) != SS_OK) {
    MSGERR(e, 1);
    return SS_FAILED;
  }
  U8 used = ssRegionTbl[region].used;
  if (!used) {
    if (ssSemUnlockShared(&ssRegionTblSem) != SS_OK) {
      MSGERR(e + 1, 0);
      return SS_FAILED;
    }
    MSGERR(e + 2, region);
    return SS_FAILED;
  }
  if (ssSemUnlockShared(&ssRegionTblSem) != SS_OK) {
    MSGERR(e + 3, 0);
    return SS_FAILED;
  }
  return SS_OK;
}
static_assert(E_GETMSG_REL_REG == E_GETMSG_LOCK + 3 && E_GETDBUF_REL_REG == E_GETDBUF_LOCK + 3,
              "the four registration reports follow each other");

/* The data block holding octet idx (0 <= idx < msgLen) and the offset of the
 * octet in it; *prev gets the header whose cont leads there. Empty blocks are
 * stepped over. */
MsgBuf *findPos(MsgBuf *mBuf, int *idx, MsgBuf **prev) {
  MsgBuf *p = mBuf;
  MsgBuf *b = mBuf->cont;
  int i = *idx;
  int n;
  while ((n = blkLen(b)) <= i) {
    i -= n;
    p = b;
    b = b->cont;
  }
  *idx = i;
  if (prev) *prev = p;
  return b;
}

}  // namespace

S16 SGetMsg(RegionId region, PoolId pool, MsgBuf **mBuf) {
  if (mBuf == NULL) {
    MSGERR(E_GETMSG_NULL, 0);
    return SS_FAILED;
  }
  if (region >= SS_MAX_REGIONS) {
    MSGERR(E_GETMSG_REGION, 0);
    return SS_FAILED;
  }
  if (pool >= SS_MAX_POOLS) {
    MSGERR(E_GETMSG_POOL, 0);
    return SS_FAILED;
  }
  if (chkRegion(region, E_GETMSG_LOCK) != SS_OK) return SS_FAILED;

  Size size = kHeadSize;
  Data *mem = NULL;
  if (SAlloc(0, &size, 0, &mem) != SS_OK) {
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

S16 SPutMsg(MsgBuf *mBuf) {
  if (mBuf == NULL) {
    MSGERR(E_PUTMSG_NULL, 0);
    return SS_FAILED;
  }
  if (!isHead(mBuf)) {
    MSGERR(E_PUTMSG_TYPE, 0);
    return SS_FAILED;
  }
  MsgInfo *info = ssMsgInfo(mBuf);
  MsgBuf *b;
  while ((b = mBuf->cont) != NULL) {
    mBuf->cont = b->cont;
    (void)SPutDBuf(info->region, info->pool, b);
  }
  if (SDealloc(0, (Data *)mBuf, kHeadSize) == SS_FAILED) return SS_FAILED;
  return SS_OK;
}

S16 SAddPstMsg(Data data, MsgBuf *mBuf) {
  if (mBuf == NULL) {
    MSGERR(E_ADDPST_NULL, 0);
    return SS_FAILED;
  }
  if (!isHead(mBuf)) {
    MSGERR(E_ADDPST_TYPE, 0);
    return SS_FAILED;
  }
  MsgInfo *info = ssMsgInfo(mBuf);
  /* The length must not wrap. */
  if (info->msgLen >= maxS16) return SS_NORES;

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

S16 SAddPstMsgMult(const Data *src, MsgLen cnt, MsgBuf *mBuf) {
  if (mBuf == NULL) {
    MSGERR(E_ADDPSTM_NULL, 0);
    return SS_FAILED;
  }
  if (src == NULL) {
    MSGERR(E_ADDPSTM_SRC, 0);
    return SS_FAILED;
  }
  if (cnt <= 0) {
    MSGERR(E_ADDPSTM_CNT, 0);
    return SS_FAILED;
  }
  if (!isHead(mBuf)) {
    MSGERR(E_ADDPSTM_TYPE, 0);
    return SS_FAILED;
  }
  MsgInfo *info = ssMsgInfo(mBuf);
  const int total = cnt;
  /* The length must not wrap. */
  if ((int)info->msgLen + total > maxS16) return SS_NORES;

  int left = total;
  MsgBuf *last = info->lastBlk;
  U8 *oldWr = NULL;
  if (last != NULL && last->desc->refCnt == 1 && last->wrPos < last->desc->limit) {
    oldWr = last->wrPos;
    int n = blkRoom(last);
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
    MsgBuf *nb;
    if (SGetDBuf(info->region, info->pool, &nb) != SS_OK) {
      while (first != NULL) {
        MsgBuf *nx = first->cont;
        (void)SPutDBuf(info->region, info->pool, first);
        first = nx;
      }
      if (oldWr != NULL) last->wrPos = oldWr;
      return SS_NORES;
    }
    if (tail == NULL)
      first = nb;
    else
      tail->cont = nb;
    tail = nb;
    int n = blkRoom(nb);
    if (n > left) n = left;
    memcpy(nb->wrPos, src, (size_t)n);
    nb->wrPos += n;
    src += n;
    left -= n;
  }
  if (last == NULL)
    mBuf->cont = first;
  else
    last->cont = first;
  info->lastBlk = tail;
  info->msgLen = (MsgLen)(info->msgLen + total);
  return SS_OK;
}

S16 SRemPstMsg(Data *data, MsgBuf *mBuf) {
  if (data == NULL) {
    MSGERR(E_REMPST_DATA, 0);
    return SS_FAILED;
  }
  if (mBuf == NULL) {
    MSGERR(E_REMPST_NULL, 0);
    return SS_FAILED;
  }
  if (!isHead(mBuf)) {
    MSGERR(E_REMPST_TYPE, 0);
    return SS_FAILED;
  }
  MsgInfo *info = ssMsgInfo(mBuf);
  MsgBuf *last = info->lastBlk;
  if (last == NULL) return SS_NODATA;

  *data = *--last->wrPos;
  if (last->rdPos == last->wrPos) {
    MsgBuf *p = mBuf;
    while (p->cont != last) p = p->cont;
    p->cont = NULL;
    (void)SPutDBuf(info->region, info->pool, last);
    info->lastBlk = (p == mBuf) ? NULL : p;
  }
  info->msgLen--;
  return SS_OK;
}

S16 SRemPreMsgMult(Data *dst, MsgLen cnt, MsgBuf *mBuf) {
  if (cnt <= 0) {
    MSGERR(E_REMPREM_CNT, 0);
    return SS_FAILED;
  }
  if (mBuf == NULL) {
    MSGERR(E_REMPREM_NULL, 0);
    return SS_FAILED;
  }
  if (!isHead(mBuf)) {
    MSGERR(E_REMPREM_TYPE, 0);
    return SS_FAILED;
  }
  MsgInfo *info = ssMsgInfo(mBuf);
  if (info->msgLen < cnt) return SS_NODATA;

  info->msgLen = (MsgLen)(info->msgLen - cnt);
  int left = cnt;
  while (left > 0) {
    MsgBuf *b = mBuf->cont;
    int n = blkLen(b);
    if (n > left) n = left;
    if (dst != NULL) {
      memcpy(dst, b->rdPos, (size_t)n);
      dst += n;
    }
    b->rdPos += n;
    left -= n;
    if (b->rdPos == b->wrPos) {
      mBuf->cont = b->cont;
      (void)SPutDBuf(info->region, info->pool, b);
    }
  }
  if (info->msgLen == 0) info->lastBlk = NULL;
  return SS_OK;
}

S16 SExamMsg(Data *data, MsgBuf *mBuf, MsgLen idx) {
  if (data == NULL) {
    MSGERR(E_EXAM_DATA, 0);
    return SS_FAILED;
  }
  if (mBuf == NULL) {
    MSGERR(E_EXAM_NULL, 0);
    return SS_FAILED;
  }
  if (idx < 0) {
    MSGERR(E_EXAM_IDX, 0);
    return SS_FAILED;
  }
  if (!isHead(mBuf)) {
    MSGERR(E_EXAM_TYPE, 0);
    return SS_FAILED;
  }
  if (idx >= ssMsgInfo(mBuf)->msgLen) return SS_NODATA;
  int i = idx;
  MsgBuf *b = findPos(mBuf, &i, NULL);
  *data = b->rdPos[i];
  return SS_OK;
}

S16 SFndLenMsg(MsgBuf *mBuf, MsgLen *msgLen) {
  if (mBuf == NULL) {
    MSGERR(E_FNDLEN_NULL, 0);
    return SS_FAILED;
  }
  if (msgLen == NULL) {
    MSGERR(E_FNDLEN_LEN, 0);
    return SS_FAILED;
  }
  if (!isHead(mBuf)) {
    MSGERR(E_FNDLEN_TYPE, 0);
    return SS_FAILED;
  }
  *msgLen = ssMsgInfo(mBuf)->msgLen;
  return SS_OK;
}

S16 SRepMsg(Data data, MsgBuf *mBuf, MsgLen idx) {
  if (mBuf == NULL) {
    MSGERR(E_REP_NULL, 0);
    return SS_FAILED;
  }
  if (idx < 0) {
    MSGERR(E_REP_IDX, 0);
    return SS_FAILED;
  }
  if (!isHead(mBuf)) {
    MSGERR(E_REP_TYPE, 0);
    return SS_FAILED;
  }
  MsgInfo *info = ssMsgInfo(mBuf);
  if (idx >= info->msgLen) return SS_NODATA;

  int i = idx;
  MsgBuf *prev;
  MsgBuf *b = findPos(mBuf, &i, &prev);
  if (b->desc->refCnt > 1) {
    /* Shared storage is never written: this message gets its own copy. */
    int n = blkLen(b);
    MsgBuf *nb;
    if (ssGetDBufOfSize(info->region, (Size)n, &nb) != SS_OK) {
      MSGERR(E_REP_COPY, 0);
      return SS_FAILED;
    }
    memcpy(nb->wrPos, b->rdPos, (size_t)n);
    nb->wrPos += n;
    nb->cont = b->cont;
    prev->cont = nb;
    if (info->lastBlk == b) info->lastBlk = nb;
    (void)SPutDBuf(info->region, info->pool, b);
    b = nb;
  }
  b->rdPos[i] = data;
  return SS_OK;
}

S16 SGetDBuf(RegionId region, PoolId pool, MsgBuf **dBuf) {
  if (dBuf == NULL) {
    MSGERR(E_GETDBUF_NULL, 0);
    return SS_FAILED;
  }
  if (region >= SS_MAX_REGIONS) {
    MSGERR(E_GETDBUF_REGION, 0);
    return SS_FAILED;
  }
  if (pool >= SS_MAX_POOLS) {
    MSGERR(E_GETDBUF_POOL, 0);
    return SS_FAILED;
  }
  if (chkRegion(region, E_GETDBUF_LOCK) != SS_OK) return SS_FAILED;

  Size size = ssRegionTbl[region].pools[pool].size + SS_HDR_DESC_SIZE;
  Data *mem = NULL;
  if (SAlloc(region, &size, 0, &mem) != SS_OK) return SS_NORES;
  /* A grant that leaves no storage (a pool the region does not configure,
   * served exactly from the heap) would be a block that can hold nothing:
   * every writer would overrun it or loop taking more such blocks. */
  if (size <= SS_HDR_DESC_SIZE) {
    (void)SDealloc(region, mem, size);
    return SS_NORES;
  }
  *dBuf = makeBlk(mem, size - SS_HDR_DESC_SIZE);
  return SS_OK;
}

S16 ssGetDBufOfSize(RegionId region, Size size, MsgBuf **dBuf) {
  if (dBuf == NULL) {
    MSGERR(E_DBUFSZ_NULL, 0);
    return SS_FAILED;
  }
  if (region >= SS_MAX_REGIONS) {
    MSGERR(E_DBUFSZ_REGION, 0);
    return SS_FAILED;
  }
  if (size == 0) {
    MSGERR(E_DBUFSZ_SIZE, 0);
    return SS_FAILED;
  }
  /* A size so large that the request would wrap cannot be granted. */
  if (size > (Size)-1 - SS_HDR_DESC_SIZE) return SS_NORES;
  Size asked = size + SS_HDR_DESC_SIZE;
  Data *mem = NULL;
  if (SAlloc(region, &asked, 0, &mem) != SS_OK) return SS_NORES;
  *dBuf = makeBlk(mem, asked - SS_HDR_DESC_SIZE);
  return SS_OK;
}

S16 SPutDBuf(RegionId region, PoolId pool, MsgBuf *dBuf) {
  if (region >= SS_MAX_REGIONS) {
    MSGERR(E_PUTDBUF_REGION, 0);
    return SS_FAILED;
  }
  if (pool >= SS_MAX_POOLS) {
    MSGERR(E_PUTDBUF_POOL, 0);
    return SS_FAILED;
  }
  if (dBuf == NULL) {
    MSGERR(E_PUTDBUF_NULL, 0);
    return SS_FAILED;
  }
  DBufDesc *d = dBuf->desc;
  if (d->bufType != DBUF_DATA && d->bufType != DBUF_MSG) {
    MSGERR(E_PUTDBUF_TYPE, 0);
    return SS_FAILED;
  }
  if (!d->shared) return SDealloc(region, (Data *)dBuf, (Size)(d->limit - d->base) + SS_HDR_DESC_SIZE);

  /* Shared storage: the holders may free their headers from different
   * threads, so the count and the frees happen under the region's lock. */
  SLockRec *lock = &ssRegionTbl[region].mBufRefLock;
  if (SLock(lock) != SS_OK) {
    MSGERR(E_PUTDBUF_LOCK, 0);
    return SS_FAILED;
  }
  d->refCnt--;
  MsgBuf *own = (MsgBuf *)(void *)((U8 *)d - sizeof(MsgBuf));
  if (dBuf != own) (void)SDealloc(region, (Data *)dBuf, SS_HDR_DESC_SIZE);
  if (d->refCnt == 0) (void)SDealloc(region, (Data *)own, (Size)(d->limit - d->base) + SS_HDR_DESC_SIZE);
  return SUnlock(lock);
}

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
