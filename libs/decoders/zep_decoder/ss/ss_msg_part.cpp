/* Parts of messages and message utilities: copying, overwriting and moving
 * a part of one message into another, putting a run ahead in its own order,
 * padding with zeros, merging the blocks into one, exchanging two messages'
 * contents, and reading a message's region and pool.
 *
 * The part operations walk source and destination block by block and copy
 * as much as both blocks allow in one go. New octets go only into storage
 * the writing message owns alone: behind its exclusively owned last block,
 * into blocks just obtained, or (SRepPartMsg) into a private copy of a
 * shared block. Nothing else in the library calls these; they serve the
 * services layer's callers. */
#define SS_SRC_FILE "ss_msg"

#include "ss/ss_msg.h"

#include <cstring>

#include "ss/ss_gen.h"

namespace {

enum PartErrId {
  E_GBRP_NULL, E_GBRP_BOTH, E_GBRP_TYPE, E_GBRP_INFO,
  E_CMP_NULL, E_CMP_TYPE, E_CMP_DBUF,
  E_SWAP_NULL1, E_SWAP_NULL2, E_SWAP_TYPE1, E_SWAP_TYPE2, E_SWAP_REGION,
  E_PK_NULL, E_PK_SRC, E_PK_CNT, E_PK_TYPE,
  E_CPY_SRC, E_CPY_SRCTYPE, E_CPY_DST, E_CPY_DSTTYPE, E_CPY_IDX, E_CPY_DBUF,
  E_REP_DST, E_REP_DSTTYPE, E_REP_SRC, E_REP_SRCTYPE, E_REP_CNT, E_REP_SHORT,
  E_MOV_NULL, E_MOV_CNT, E_MOV_TYPE, E_MOV_DBUF, E_MOV_SHORT,
  E_COUNT
};

constexpr SsMsgErr kPartErr[E_COUNT] = {
    {ERRCLS_INT_PAR, 192, "SGetBufRegionPool : Null Buffer"},
    {ERRCLS_INT_PAR, 193, "SGetBufRegionPool : Null region and pool pointers"},
    {ERRCLS_INT_PAR, 194, "SGetBufRegionPool : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_DEBUG, 195, "SGetBufRegionPool : mBuf's control data is null"},
    {ERRCLS_INT_PAR, 196, "SCompressMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 197, "SCompressMsg : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_DEBUG, 198, "SCompressMsg : ssGetDBufOfSize" SS_MSG_B17 "failed"},
    {ERRCLS_INT_PAR, 237, "SSwapMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 238, "SSwapMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 239, "SSwapMsg: Incorrect buffer" SS_MSG_B51 "type"},
    {ERRCLS_INT_PAR, 240, "SSwapMsg: Incorrect buffer" SS_MSG_B51 "type"},
    {ERRCLS_INT_PAR, 241, "SSwapMsg: differnt regions" SS_MSG_B51 "for messages"},
    {ERRCLS_INT_PAR, 70, "SPkMsgMult:Null Buffer"},
    {ERRCLS_INT_PAR, 71, "SPkMsgMult:Null Buffer"},
    {ERRCLS_INT_PAR, 72, "SPkMsgMult: Invalid" SS_MSG_B51 "count"},
    {ERRCLS_INT_PAR, 73, "SPkMsgMult: Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 0, "SCpyPartMsg : Null src Buffer"},
    {ERRCLS_INT_PAR, 0, "SCpyPartMsg : Incorrect" SS_MSG_B51 "src buffer type"},
    {ERRCLS_INT_PAR, 0, "SCpyPartMsg : Null dst Buffer"},
    {ERRCLS_INT_PAR, 0, "SCpyPartMsg : Incorrect" SS_MSG_B51 "dst buffer type"},
    {ERRCLS_INT_PAR, 0, "SCpyPartMsg : Incorrect" SS_MSG_B51 "idx value "},
    {ERRCLS_DEBUG, 125, "SCpyPartMsg : SGetDBuf" SS_MSG_B17 "failed"},
    {ERRCLS_INT_PAR, 0, "SRepPartMsg : Null dstBuf"},
    {ERRCLS_INT_PAR, 0, "SRepPartMsg : Incorrect" SS_MSG_B51 "dstBuf buffer type"},
    {ERRCLS_INT_PAR, 0, "SRepPartMsg : Null Src Buffer "},
    {ERRCLS_INT_PAR, 0, "SRepPartMsg : Incorrect" SS_MSG_B51 "sBuf buffer type"},
    {ERRCLS_INT_PAR, 0, "SRepPartMsg : Incorrect" SS_MSG_B51 "cnt value "},
    {ERRCLS_INT_PAR, 0, "SRepPartMsg : unable to replace" SS_MSG_B52 "some bytes "},
    {ERRCLS_INT_PAR, 97, "SMovPartMsg : Null Buffer (src or Dst)"},
    {ERRCLS_INT_PAR, 99, "SMovPartMsg : Invalid index"},
    {ERRCLS_INT_PAR, 100, "SMovPartMsg : Incorrect buffer" SS_MSG_B51 "type"},
    {ERRCLS_DEBUG, 125, "SMovPartMsg : SGetDBuf" SS_MSG_B17 "failed"},
    {ERRCLS_INT_PAR, 0, "SMovPartMsg : unable to copy" SS_MSG_B52 "some bytes "},
};

#define PARTERR(id, val) SS_MSG_ERR(kPartErr[id], (val))
#define PARTCHK(ok, id) SS_MSG_CHK((ok), kPartErr[id])

inline int minOf(int a, int b) { return a < b ? a : b; }

/* Where SCpyPartMsg and SMovPartMsg write: behind dst's last block while
 * dst owns it alone, then into blocks of dst's region and pool linked
 * behind it. blk is the link point: the block written last, or dst's head
 * while it has none. */
struct Tail {
  MsgBuf *dst;
  MsgBuf *blk;
  int room;
};

Tail tailOf(MsgBuf *dst) {
  MsgBuf *last = ssMsgInfo(dst)->lastBlk;
  Tail t;
  t.dst = dst;
  t.blk = last != NULL ? last : dst;
  t.room = last != NULL && ssBlkWritable(last) ? ssBlkRoomBehind(last) : 0;
  return t;
}

/* Room for at least one more octet; false when no block can be had. A new
 * block is linked in only to be written into at once (invariant 6). */
bool tailRoom(Tail *t) {
  if (t->room > 0) return true;
  MsgInfo *info = ssMsgInfo(t->dst);
  MsgBuf *nb;
  if (SGetDBuf(info->region, info->pool, &nb) != SS_OK) return false;
  t->blk->cont = nb;
  t->blk = nb;
  t->room = ssBlkRoomBehind(nb);
  return true;
}

/* n (at most the room) octets behind the tail. src may lie in the same
 * storage when a message is copied onto its own end. */
void tailPut(Tail *t, const U8 *src, int n) {
  memmove(t->blk->wrPos, src, (size_t)n);
  t->blk->wrPos += n;
  t->room -= n;
}

/* dst's length and last block after `done` octets went behind it. */
void tailDone(const Tail *t, int done) {
  MsgInfo *info = ssMsgInfo(t->dst);
  info->msgLen = (MsgLen)(info->msgLen + done);
  if (t->blk != t->dst) info->lastBlk = t->blk;
}

/* All octets of a message of two or more blocks into one new block; the
 * message is unchanged when none can be had (SS_NORES). */
S16 compress(MsgBuf *mBuf) {
  MsgInfo *info = ssMsgInfo(mBuf);
  if (mBuf->cont == info->lastBlk) return SS_OK;
  MsgBuf *nb;
  if (ssGetDBufOfSize(info->region, (Size)info->msgLen, &nb) != SS_OK) return SS_NORES;
  for (MsgBuf *b = mBuf->cont; b != NULL; b = b->cont) {
    memcpy(nb->wrPos, b->rdPos, (size_t)ssBlkLen(b));
    nb->wrPos += ssBlkLen(b);
  }
  ssMsgPutRun(info, mBuf->cont);
  mBuf->cont = nb;
  info->lastBlk = nb;
  /* The old blocks are gone; their octets are all in the new one. */
  if (info->nxtDBuf != NULL) info->nxtDBuf = nb;
  return SS_OK;
}

}  // namespace

S16 SCpyPartMsg(MsgBuf *src, MsgLen idx, MsgLen cnt, MsgBuf *dst) {
  PARTCHK(src != NULL, E_CPY_SRC);
  PARTCHK(ssIsMsgHead(src), E_CPY_SRCTYPE);
  PARTCHK(dst != NULL, E_CPY_DST);
  PARTCHK(ssIsMsgHead(dst), E_CPY_DSTTYPE);
  const int len = ssMsgInfo(src)->msgLen;
  /* A negative position or count names no octets of src either. */
  PARTCHK(idx >= 0 && idx < len && cnt >= 0, E_CPY_IDX);
  int left = minOf(cnt, len - idx);
  if (!ssMsgFits(ssMsgInfo(dst), left)) return SS_NORES;

  int off = idx;
  MsgBuf *b = ssMsgFindPos(src, &off, NULL);
  const U8 *rd = b->rdPos + off;
  Tail t = tailOf(dst);
  int done = 0;
  /* src cannot run out: left counts only octets it holds. Copied onto its
   * own end, a message is read ahead of where it is written. */
  while (left > 0) {
    if (!tailRoom(&t)) {
      tailDone(&t, done);
      PARTERR(E_CPY_DBUF, 0);
      return SS_NORES;
    }
    int n = minOf(minOf((int)(b->wrPos - rd), t.room), left);
    tailPut(&t, rd, n);
    rd += n;
    left -= n;
    done += n;
    if (left > 0 && rd == b->wrPos) {
      b = b->cont;
      rd = b->rdPos;
    }
  }
  tailDone(&t, done);
  return SS_OK;
}

S16 SRepPartMsg(MsgBuf *src, MsgLen idx, MsgLen cnt, MsgBuf *dst) {
  PARTCHK(dst != NULL, E_REP_DST);
  PARTCHK(ssIsMsgHead(dst), E_REP_DSTTYPE);
  PARTCHK(src != NULL, E_REP_SRC);
  PARTCHK(ssIsMsgHead(src), E_REP_SRCTYPE);
  const int dlen = ssMsgInfo(dst)->msgLen;
  const int slen = ssMsgInfo(src)->msgLen;
  PARTCHK(idx >= 0 && idx + (int)cnt <= dlen && cnt >= slen, E_REP_CNT);
  /* With src as dst the tests leave idx 0 and cnt its length: every octet
   * would be written onto itself. */
  if (src == dst || cnt == 0) return SS_OK;

  int off = idx;
  MsgBuf *prev;
  MsgBuf *d = ssMsgFindPos(dst, &off, &prev);
  MsgBuf *s = src->cont;
  int soff = 0;
  int left = cnt;
  while (left > 0 && s != NULL && d != NULL) {
    if (!ssBlkWritable(d)) {
      /* The other holders of d's storage keep their octets. */
      MsgBuf *own = ssMsgPrivBlk(dst, prev, d);
      if (own == NULL) break;
      d = own;
    }
    int n = minOf(minOf(left, ssBlkLen(s) - soff), ssBlkLen(d) - off);
    memcpy(d->rdPos + off, s->rdPos + soff, (size_t)n);
    left -= n;
    soff += n;
    off += n;
    if (soff == ssBlkLen(s)) {
      s = s->cont;
      soff = 0;
    }
    if (off == ssBlkLen(d)) {
      prev = d;
      d = d->cont;
      off = 0;
    }
  }
  if (left > 0) {
    PARTERR(E_REP_SHORT, 0);
    return SS_FAILED;
  }
  return SS_OK;
}

S16 SMovPartMsg(MsgBuf *src, MsgLen cnt, MsgBuf *dst) {
  PARTCHK(src != NULL && dst != NULL, E_MOV_NULL);
  PARTCHK(cnt >= 0, E_MOV_CNT);
  PARTCHK(ssIsMsgHead(src) && ssIsMsgHead(dst), E_MOV_TYPE);
  MsgInfo *si = ssMsgInfo(src);
  if (cnt >= si->msgLen) return SS_NODATA;
  if (src != dst && !ssMsgFits(ssMsgInfo(dst), cnt)) return SS_NORES;

  /* At least one octet stays in src, so its last block never goes. */
  Tail t = tailOf(dst);
  int left = cnt;
  int done = 0;
  S16 rc = SS_OK;
  while (left > 0) {
    MsgBuf *b = src->cont;
    if (b == NULL) {
      rc = SS_FAILED;
      break;
    }
    if (!tailRoom(&t)) {
      rc = SS_NORES;
      break;
    }
    int n = minOf(minOf(ssBlkLen(b), t.room), left);
    tailPut(&t, b->rdPos, n);
    b->rdPos += n;
    left -= n;
    done += n;
    if (b->rdPos == b->wrPos) ssMsgDropBlk(src, src, b);
  }
  si->msgLen = (MsgLen)(si->msgLen - done);
  tailDone(&t, done);
  if (rc == SS_NORES) PARTERR(E_MOV_DBUF, 0);
  if (rc == SS_FAILED) PARTERR(E_MOV_SHORT, 0);
  return rc;
}

S16 SPkMsgMult(const Data *src, MsgLen cnt, MsgBuf *mBuf) {
  PARTCHK(mBuf != NULL, E_PK_NULL);
  PARTCHK(src != NULL, E_PK_SRC);
  PARTCHK(cnt > 0, E_PK_CNT);
  PARTCHK(ssIsMsgHead(mBuf), E_PK_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  if (!ssMsgFits(info, cnt)) return SS_NORES;

  /* The last octets of src go into the room ahead of the first block, the
   * rest to the end of one new block, leaving room ahead of it for later
   * prepends. The block is had first, so that a failure changes nothing. */
  MsgBuf *first = mBuf->cont;
  const int ahead = first != NULL && ssBlkWritable(first) ? minOf(cnt, ssBlkRoomAhead(first)) : 0;
  const int rest = cnt - ahead;
  MsgBuf *nb = NULL;
  if (rest > 0 && ssGetDBufOfSize(info->region, (Size)rest, &nb) != SS_OK) return SS_NORES;
  if (ahead > 0) {
    first->rdPos -= ahead;
    memcpy(first->rdPos, src + rest, (size_t)ahead);
  }
  if (nb != NULL) {
    nb->wrPos = nb->desc->limit;
    nb->rdPos = nb->wrPos - rest;
    memcpy(nb->rdPos, src, (size_t)rest);
    nb->cont = first;
    mBuf->cont = nb;
    if (first == NULL) info->lastBlk = nb;
  }
  info->msgLen = (MsgLen)(info->msgLen + cnt);
  return SS_OK;
}

S16 SPadPstMsg(MsgLen cnt, MsgBuf *mBuf) {
  if (mBuf == NULL || cnt <= 0 || !ssIsMsgHead(mBuf)) return SS_FAILED;
  MsgInfo *info = ssMsgInfo(mBuf);
  if (!ssMsgFits(info, cnt)) return SS_NORES;

  MsgBuf *last = info->lastBlk;
  const int behind = last != NULL && ssBlkWritable(last) ? minOf(cnt, ssBlkRoomBehind(last)) : 0;
  const int rest = cnt - behind;
  MsgBuf *nb = NULL;
  if (rest > 0 && ssGetDBufOfSize(info->region, (Size)rest, &nb) != SS_OK) return SS_NORES;
  if (behind > 0) {
    memset(last->wrPos, 0, (size_t)behind);
    last->wrPos += behind;
  }
  if (nb != NULL) {
    memset(nb->wrPos, 0, (size_t)rest);
    nb->wrPos += rest;
    if (last == NULL)
      mBuf->cont = nb;
    else
      last->cont = nb;
    info->lastBlk = nb;
  }
  info->msgLen = (MsgLen)(info->msgLen + cnt);
  return SS_OK;
}

S16 SCompressMsg(MsgBuf *mBuf) {
  PARTCHK(mBuf != NULL, E_CMP_NULL);
  PARTCHK(ssIsMsgHead(mBuf), E_CMP_TYPE);
  if (compress(mBuf) != SS_OK) {
    PARTERR(E_CMP_DBUF, 0);
    return SS_FAILED;
  }
  return SS_OK;
}

S16 SJoinFirst2(MsgBuf *mBuf) {
  if (mBuf == NULL || !ssIsMsgHead(mBuf) || ssMsgInfo(mBuf)->msgLen < 2) return SS_FAILED;
  if (ssBlkLen(mBuf->cont) >= 2) return SS_OK;
  return compress(mBuf) == SS_OK ? SS_OK : SS_FAILED;
}

S16 SSwapMsg(MsgBuf *mBuf1, MsgBuf *mBuf2) {
  PARTCHK(mBuf1 != NULL, E_SWAP_NULL1);
  PARTCHK(mBuf2 != NULL, E_SWAP_NULL2);
  PARTCHK(ssIsMsgHead(mBuf1), E_SWAP_TYPE1);
  PARTCHK(ssIsMsgHead(mBuf2), E_SWAP_TYPE2);
  MsgInfo *i1 = ssMsgInfo(mBuf1);
  MsgInfo *i2 = ssMsgInfo(mBuf2);
  PARTCHK(i1->region == i2->region, E_SWAP_REGION);

  /* next and prev stay: they belong to whatever queue holds each head. */
  MsgBuf *cont = mBuf1->cont;
  mBuf1->cont = mBuf2->cont;
  mBuf2->cont = cont;
  DBufDesc *d1 = mBuf1->desc;
  DBufDesc *d2 = mBuf2->desc;
  struct FreeRtnRec *fr = d1->freeFn;
  d1->freeFn = d2->freeFn;
  d2->freeFn = fr;
  U8 rc = d1->refCnt;
  d1->refCnt = d2->refCnt;
  d2->refCnt = rc;
  MsgInfo minfo = *i1;
  *i1 = *i2;
  *i2 = minfo;
  return SS_OK;
}

S16 SGetBufRegionPool(MsgBuf *mBuf, RegionId *region, PoolId *pool) {
  PARTCHK(mBuf != NULL, E_GBRP_NULL);
  PARTCHK(region != NULL || pool != NULL, E_GBRP_BOTH);
  PARTCHK(ssIsMsgHead(mBuf), E_GBRP_TYPE);
  PARTCHK(mBuf->rdPos != NULL, E_GBRP_INFO);
  const MsgInfo *info = ssMsgInfo(mBuf);
  if (region != NULL) *region = info->region;
  if (pool != NULL) *pool = info->pool;
  return SS_OK;
}
