/* Data blocks one at a time: handing a filled block to a message and taking
 * blocks out again, walking a message's blocks, pointers into a block's
 * storage for code that receives or sends in place, moving a block's octets
 * onto an aligned address, and questions about regions and pools.
 *
 * A receive path gets an empty block (SGetDBuf), asks SGetDataRx where the
 * octets go, and hands the block over with SUpdMsg; a send path walks the
 * blocks (SInitNxtDBuf, SGetNxtDBuf) and takes each one's octets with
 * SGetDataTx. Blocks are relinked, never copied; only the alignment moves
 * octets, within the block's own storage.
 *
 * Bounds are tested as offsets inside the storage (ssBlkLen and the room
 * helpers), so no pointer is ever formed outside it. */
#define SS_SRC_FILE "ss_msg"

#include "ss/ss_msg.h"

#include <cstdint>
#include <cstring>

#include "cm/cm_mem.h"
#include "ss/ss_gen.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"

namespace {

// Each value is the index of its report in kDBufErr, so the two lists must stay in the same order:
// a new check needs an entry at the same place in both.
enum DBufErrId {
  E_UPD_MBUF, E_UPD_DBUF, E_UPD_LEN, E_UPD_TYPE, E_UPD_BOUND,
  E_ADDPST_NULL, E_ADDPST_TYPE,
  E_ADDPRE_NULL, E_ADDPRE_TYPE,
  E_REMPRE_DBUF, E_REMPRE_MBUF, E_REMPRE_TYPE,
  E_REMPST_DBUF, E_REMPST_MBUF, E_REMPST_TYPE,
  E_INITNXT_NULL, E_INITNXT_TYPE,
  E_GETNXT_MBUF, E_GETNXT_DBUF, E_GETNXT_TYPE,
  E_CHKNXT_NULL, E_CHKNXT_TYPE,
  E_RX_DBUF, E_RX_LEN, E_RX_AREA, E_RX_TYPE, E_RX_SHARED, E_RX_ROOM,
  E_TX_AREA, E_TX_DBUF, E_TX_LEN, E_TX_TYPE, E_TX_EMPTY,
  E_EVEN_NULL, E_EVEN_TYPE,
  E_ALIGN_NULL, E_ALIGN_TYPE,
  E_MEMST_REGION, E_MEMST_NULL,
  E_CHKRP_REGION, E_CHKRP_POOL, E_CHKRP_LOCK, E_CHKRP_REL_UNREG, E_CHKRP_UNREG, E_CHKRP_REL_REG,
  E_RES_REGION, E_RES_POOL, E_RES_NULL, E_RES_LOCK, E_RES_REL_UNREG, E_RES_UNREG, E_RES_TYPE,
  E_RES_REL,
  E_COUNT
};

constexpr SsMsgErr kDBufErr[E_COUNT] = {
    {ERRCLS_INT_PAR, 159, "SUpdMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 160, "SUpdMsg : Null Buffer"},
    {ERRCLS_INT_PAR, 161, "SUpdMsg : Invalid length"},
    {ERRCLS_INT_PAR, 162, "SUpdMsg : Incorrect buffer" SS_MSG_B51 "type"},
    {ERRCLS_DEBUG, 163, "SUpdMsg:Offset out of bounds"},
    {ERRCLS_INT_PAR, 164, "SAddDBufPst : Null Buffer"},
    {ERRCLS_INT_PAR, 165, "SAddDBufPst : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 166, "SAddDBufPre : Null Buffer"},
    {ERRCLS_INT_PAR, 167, "SAddDBufPre : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 168, "SRemDBufPre : Null Buffer"},
    {ERRCLS_INT_PAR, 169, "SRemDBufPre : Null Buffer"},
    {ERRCLS_INT_PAR, 170, "SRemDBufPre : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 171, "SRemDBufPst : Null Buffer"},
    {ERRCLS_INT_PAR, 172, "SRemDBufPst : Null Buffer"},
    {ERRCLS_INT_PAR, 173, "SRemDBufPst : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 174, "SInitNxtDBuf : Null Buffer"},
    {ERRCLS_INT_PAR, 175, "SInitNxtDBuf : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 176, "SGetNxtDBuf : Null Buffer"},
    {ERRCLS_INT_PAR, 177, "SGetNxtDBuf : Null Buffer"},
    {ERRCLS_INT_PAR, 178, "SGetNxtDBuf : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 179, "SChkNxtDBuf : Null Buffer"},
    {ERRCLS_INT_PAR, 180, "SChkNxtDBuf : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 181, "SGetDataRx : Null Buffer"},
    {ERRCLS_INT_PAR, 182, "SGetDataRx : Null Buffer"},
    {ERRCLS_INT_PAR, 183, "SGetDataRx : Null Buffer"},
    {ERRCLS_INT_PAR, 184, "SGetDataRx : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_DEBUG, 185, "SGetDataRx : Reference" SS_MSG_B49 "count > 1"},
    {ERRCLS_DEBUG, 186, "SGetDataRx:No data available"},
    {ERRCLS_INT_PAR, 187, "SGetDataTx : Null Buffer"},
    {ERRCLS_INT_PAR, 188, "SGetDataTx : Null Buffer"},
    {ERRCLS_INT_PAR, 189, "SGetDataTx : Null Buffer"},
    {ERRCLS_INT_PAR, 190, "SGetDataTx : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_DEBUG, 191, "SGetDataTx : Buffer empty"},
    {ERRCLS_INT_PAR, 199, "SAlignDBufEven : Null" SS_MSG_B17 "Buffer"},
    {ERRCLS_INT_PAR, 200, "SAlignDBufEven : Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 201, "SAlignDBuf: Null" SS_MSG_B17 "Buffer"},
    {ERRCLS_INT_PAR, 202, "SAlignDBuf: Incorrect" SS_MSG_B51 "buffer type"},
    {ERRCLS_INT_PAR, 203, "Invalid region"},
    {ERRCLS_INT_PAR, 204, "Null pointer"},
    {ERRCLS_INT_PAR, 205, "Invalid region"},
    {ERRCLS_INT_PAR, 206, "Invalid pool"},
    {ERRCLS_DEBUG, 207, "Could not lock region table"},
    {ERRCLS_DEBUG, 208, "Could not release semaphore"},
    {ERRCLS_INT_PAR, 209, "Region not registered"},
    {ERRCLS_DEBUG, 210, "Could not release semaphore"},
    {ERRCLS_INT_PAR, 229, "Invalid region"},
    {ERRCLS_INT_PAR, 230, "Invalid pool"},
    {ERRCLS_INT_PAR, 231, "Null pointer"},
    {ERRCLS_DEBUG, 232, "Could not lock region table"},
    {ERRCLS_DEBUG, 233, "Could not release semaphore"},
    {ERRCLS_INT_PAR, 234, "Region not registered"},
    {ERRCLS_DEBUG, 235, "Invalid pool"},
    {ERRCLS_DEBUG, 236, "Could not release semaphore"},
};
// SChkRegionPool passes only the address of the E_CHKRP_LOCK entry, and the region check finds the
// others by their distance from it: +1 E_CHKRP_REL_UNREG, +2 E_CHKRP_UNREG, +3 E_CHKRP_REL_REG. An
// entry put between them would shift the reports.
static_assert(E_CHKRP_REL_REG == E_CHKRP_LOCK + 3, "the four registration reports follow each other");

#define DBUFERR(id, val) SS_MSG_ERR(kDBufErr[id], (val))
#define DBUFCHK(ok, id) SS_MSG_CHK((ok), kDBufErr[id])

/* Links a block that holds octets behind the last one (or as the first). */
void linkLast(MsgBuf *mBuf, MsgBuf *dBuf) {
  MsgInfo *info = ssMsgInfo(mBuf);
  // A null lastBlk stands for a message without blocks; both remove functions set it back to null
  // when they take out the only one. The block's own cont is not touched here, so it must come in
  // null or the chain would run on past lastBlk.
  if (info->lastBlk == NULL)
    mBuf->cont = dBuf;
  else
    info->lastBlk->cont = dBuf;
  info->lastBlk = dBuf;
  info->msgLen = (MsgLen)(info->msgLen + ssBlkLen(dBuf));
}

/* Moves the block's octets `by` places (negative: towards base); the
 * caller has made sure the room is there. */
void shiftData(MsgBuf *dBuf, long by) {
  // The length is taken before either pointer moves. It is the same afterwards, so the msgLen of a
  // message that holds the block stays right. The old and new places overlap whenever the shift is
  // shorter than the data, hence memmove.
  const int n = ssBlkLen(dBuf);
  U8 *to = dBuf->rdPos + by;
  memmove(to, dBuf->rdPos, (size_t)n);
  dBuf->rdPos = to;
  dBuf->wrPos = to + n;
}

}  // namespace

// Sets the block's length to len, counted from rdPos, and links it as the last block. The octets
// must already be in the storage, since only wrPos moves here.
S16 SUpdMsg(MsgBuf *mBuf, MsgBuf *dBuf, MsgLen len) {
  DBUFCHK(mBuf != NULL, E_UPD_MBUF);
  DBUFCHK(dBuf != NULL, E_UPD_DBUF);
  DBUFCHK(len >= 0, E_UPD_LEN);
  DBUFCHK(ssIsMsgHead(mBuf) && ssIsDataBlk(dBuf), E_UPD_TYPE);
  // The limit is everything from rdPos to the end of the storage. A block holding 20 octets with
  // 80 free behind them takes a len up to 100; a len of 50 puts wrPos at rdPos + 50 and adds 50 to
  // msgLen.
  DBUFCHK(len <= ssBlkLen(dBuf) + ssBlkRoomBehind(dBuf), E_UPD_BOUND);
  // With a length of 0 the call succeeds but the block is not linked, so it is still the caller's
  // to reuse or free. The same holds for SS_NORES below, where neither block nor message has
  // changed.
  if (len == 0) return SS_OK;
  if (!ssMsgFits(ssMsgInfo(mBuf), len)) return SS_NORES;

  // wrPos has to be set before linking, because linkLast adds the length it reads from the block
  // to msgLen.
  dBuf->wrPos = dBuf->rdPos + len;
  linkLast(mBuf, dBuf);
  return SS_OK;
}

// Unlike SUpdMsg, this takes the length from the block as it stands. An empty block gives SS_OK
// without being linked and remains with the caller.
S16 SAddDBufPst(MsgBuf *mBuf, MsgBuf *dBuf) {
  DBUFCHK(mBuf != NULL && dBuf != NULL, E_ADDPST_NULL);
  DBUFCHK(ssIsMsgHead(mBuf) && ssIsDataBlk(dBuf), E_ADDPST_TYPE);
  if (ssBlkLen(dBuf) == 0) return SS_OK;
  if (!ssMsgFits(ssMsgInfo(mBuf), ssBlkLen(dBuf))) return SS_NORES;

  linkLast(mBuf, dBuf);
  return SS_OK;
}

S16 SAddDBufPre(MsgBuf *mBuf, MsgBuf *dBuf) {
  DBUFCHK(mBuf != NULL && dBuf != NULL, E_ADDPRE_NULL);
  DBUFCHK(ssIsMsgHead(mBuf) && ssIsDataBlk(dBuf), E_ADDPRE_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  if (ssBlkLen(dBuf) == 0) return SS_OK;
  if (!ssMsgFits(info, ssBlkLen(dBuf))) return SS_NORES;

  // The old first block must be saved in dBuf->cont before mBuf->cont is overwritten, or the rest
  // of the chain would be lost. nxtDBuf is left alone, so a walk already under way does not see
  // the new block.
  dBuf->cont = mBuf->cont;
  mBuf->cont = dBuf;
  // In an empty message the new first block is also the last; otherwise the last one does not
  // change.
  if (info->lastBlk == NULL) info->lastBlk = dBuf;
  info->msgLen = (MsgLen)(info->msgLen + ssBlkLen(dBuf));
  return SS_OK;
}

S16 SRemDBufPre(MsgBuf *mBuf, MsgBuf **dBuf) {
  DBUFCHK(dBuf != NULL, E_REMPRE_DBUF);
  DBUFCHK(mBuf != NULL, E_REMPRE_MBUF);
  DBUFCHK(ssIsMsgHead(mBuf), E_REMPRE_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  MsgBuf *b = mBuf->cont;
  *dBuf = b;
  if (b == NULL) return SS_NODATA;

  mBuf->cont = b->cont;
  // The link is cut so that the caller gets a single block, not one that still leads into the
  // message, and can add it to another message as it is.
  b->cont = NULL;
  info->msgLen = (MsgLen)(info->msgLen - ssBlkLen(b));
  if (mBuf->cont == NULL) info->lastBlk = NULL;
  /* The block is the caller's now: a walk goes on with the new first one. */
  if (info->nxtDBuf == b) info->nxtDBuf = mBuf->cont;
  return SS_OK;
}

S16 SRemDBufPst(MsgBuf *mBuf, MsgBuf **dBuf) {
  DBUFCHK(dBuf != NULL, E_REMPST_DBUF);
  DBUFCHK(mBuf != NULL, E_REMPST_MBUF);
  DBUFCHK(ssIsMsgHead(mBuf), E_REMPST_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  MsgBuf *b = info->lastBlk;
  *dBuf = b;
  if (b == NULL) return SS_NODATA;

  // Blocks link forward only, so the one before the last is found by walking from the head, which
  // costs time in proportion to the number of blocks. Starting at mBuf itself lets a message of
  // one block take the same path: prev stays mBuf, its cont becomes null and lastBlk is cleared.
  MsgBuf *prev = mBuf;
  while (prev->cont != b) prev = prev->cont;
  prev->cont = NULL;
  info->msgLen = (MsgLen)(info->msgLen - ssBlkLen(b));
  info->lastBlk = prev == mBuf ? NULL : prev;
  // A walk that had only this block left is now at its end; it must not hand out a block the
  // message no longer holds.
  if (info->nxtDBuf == b) info->nxtDBuf = NULL;
  return SS_OK;
}

// The walk's position is kept in the message itself, so a message has one walk at a time and a
// second call starts it over.
S16 SInitNxtDBuf(MsgBuf *mBuf) {
  DBUFCHK(mBuf != NULL, E_INITNXT_NULL);
  DBUFCHK(ssIsMsgHead(mBuf), E_INITNXT_TYPE);
  ssMsgInfo(mBuf)->nxtDBuf = mBuf->cont;
  return SS_OK;
}

S16 SGetNxtDBuf(MsgBuf *mBuf, MsgBuf **dBuf) {
  DBUFCHK(mBuf != NULL, E_GETNXT_MBUF);
  DBUFCHK(dBuf != NULL, E_GETNXT_DBUF);
  DBUFCHK(ssIsMsgHead(mBuf), E_GETNXT_TYPE);
  MsgInfo *info = ssMsgInfo(mBuf);
  MsgBuf *b = info->nxtDBuf;
  *dBuf = b;
  if (b == NULL) return SS_NODATA;
  // The position moves on before the block is returned, so the caller may take that block out of
  // the message without upsetting the walk. The block itself stays linked. After the last one the
  // position is null, and the next call gives SS_NODATA and a null block.
  info->nxtDBuf = b->cont;
  return SS_OK;
}

S16 SChkNxtDBuf(MsgBuf *mBuf) {
  DBUFCHK(mBuf != NULL, E_CHKNXT_NULL);
  DBUFCHK(ssIsMsgHead(mBuf), E_CHKNXT_TYPE);
  // Only looks and does not advance: SS_OK means that the next SGetNxtDBuf will yield a block.
  return ssMsgInfo(mBuf)->nxtDBuf != NULL ? SS_OK : SS_NODATA;
}

// Gives the free space behind the octets held, less rxOff places left open. wrPos does not move,
// and SUpdMsg counts from rdPos, so its len must include octets already held and the gap. An empty
// block with 200 free and rxOff 8 gives 192 places; filling them all means a len of 200.
S16 SGetDataRx(MsgBuf *dBuf, MsgLen rxOff, Data **area, MsgLen *areaLen) {
  DBUFCHK(dBuf != NULL, E_RX_DBUF);
  DBUFCHK(areaLen != NULL && rxOff >= 0, E_RX_LEN);
  DBUFCHK(area != NULL, E_RX_AREA);
  DBUFCHK(ssIsDataBlk(dBuf), E_RX_TYPE);
  // A block with more than one reference is refused, because octets written into it would also
  // appear to its other holders.
  DBUFCHK(ssBlkWritable(dBuf), E_RX_SHARED);

  /* Never more than a length can say: the caller hands the count back to
   * SUpdMsg as a MsgLen. */
  int room = ssBlkRoomBehind(dBuf) - rxOff;
  if (room > maxS16) room = maxS16;
  *areaLen = (MsgLen)room;
  if (room <= 0) {
    *area = NULL;
    DBUFERR(E_RX_ROOM, 0);
    return SS_FAILED;
  }
  *area = dBuf->wrPos + rxOff;
  return SS_OK;
}

S16 SGetDataTx(MsgBuf *dBuf, Data **area, MsgLen *areaLen) {
  // This check comes first because the failures for a null, wrong or empty block store a null
  // pointer through area.
  DBUFCHK(area != NULL, E_TX_AREA);
  if (dBuf == NULL) {
    *area = NULL;
    DBUFERR(E_TX_DBUF, 0);
    return SS_FAILED;
  }
  DBUFCHK(areaLen != NULL, E_TX_LEN);
  if (!ssIsDataBlk(dBuf)) {
    *area = NULL;
    DBUFERR(E_TX_TYPE, 0);
    return SS_FAILED;
  }
  *areaLen = (MsgLen)ssBlkLen(dBuf);
  if (*areaLen == 0) {
    *area = NULL;
    DBUFERR(E_TX_EMPTY, 0);
    return SS_FAILED;
  }
  *area = dBuf->rdPos;
  return SS_OK;
}

S16 SAlignDBufEven(MsgBuf *dBuf) {
  DBUFCHK(dBuf != NULL, E_EVEN_NULL);
  DBUFCHK(ssIsDataBlk(dBuf), E_EVEN_TYPE);
  // An already even address succeeds even for a shared block, since nothing is written. From an
  // odd address one step either way is enough: address 7 becomes 6 if there is room ahead,
  // otherwise 8.
  if (((uintptr_t)dBuf->rdPos & 1) == 0) return SS_OK;
  if (!ssBlkWritable(dBuf)) return SS_FAILED;
  if (ssBlkRoomAhead(dBuf) > 0) {
    shiftData(dBuf, -1);
    return SS_OK;
  }
  if (ssBlkRoomBehind(dBuf) > 0) {
    shiftData(dBuf, 1);
    return SS_OK;
  }
  return SS_FAILED;
}

S16 SAlignDBuf(MsgBuf *dBuf, U32 align) {
  DBUFCHK(dBuf != NULL, E_ALIGN_NULL);
  DBUFCHK(ssIsDataBlk(dBuf), E_ALIGN_TYPE);
  /* No multiple of 0 exists: refused like a block without room. */
  if (align == 0) return SS_FAILED;
  // The remainder is the distance back to the nearest multiple, and align - off the distance
  // forward. For address 0x1007 and align 8, off is 7: the octets move back 7 to 0x1000 if that
  // much room is ahead, else forward 1 to 0x1008. Back is tried first even when forward is
  // shorter. As this is a division and not a mask, align need not be a power of two.
  const uintptr_t off = (uintptr_t)dBuf->rdPos % align;
  if (off == 0) return SS_OK;
  if (!ssBlkWritable(dBuf)) return SS_FAILED;
  if (off <= (uintptr_t)ssBlkRoomAhead(dBuf)) {
    shiftData(dBuf, -(long)off);
    return SS_OK;
  }
  if (align - off <= (uintptr_t)ssBlkRoomBehind(dBuf)) {
    shiftData(dBuf, (long)(align - off));
    return SS_OK;
  }
  return SS_FAILED;
}

S16 SMemStatus(RegionId region, PoolId pool, U8 *status) {
  (void)pool;
  // Only the range of the region is tested; SS_OK does not mean that it is registered, which is
  // what SChkRegionPool asks.
  if (region >= SS_MAX_REGIONS) {
    DBUFERR(E_MEMST_REGION, region);
    return SS_FAILED;
  }
  if (status == NULL) {
    DBUFERR(E_MEMST_NULL, region);
    return SS_FAILED;
  }
  *status = 0;
  return SS_OK;
}

S16 SChkRegionPool(RegionId region, PoolId pool) {
  if (region >= SS_MAX_REGIONS) {
    DBUFERR(E_CHKRP_REGION, region);
    return SS_FAILED;
  }
  if (pool >= SS_MAX_POOLS) {
    DBUFERR(E_CHKRP_POOL, pool);
    return SS_FAILED;
  }
  return ssMsgChkRegion(region, &kDBufErr[E_CHKRP_LOCK]);
}

S16 SPoolRes(RegionId region, PoolId pool, U16 *status) {
  if (region >= SS_MAX_REGIONS) {
    DBUFERR(E_RES_REGION, region);
    return SS_FAILED;
  }
  if (pool >= SS_MAX_POOLS) {
    DBUFERR(E_RES_POOL, pool);
    return SS_FAILED;
  }
  DBUFCHK(status != NULL, E_RES_NULL);
  // The region table may be read only while this shared lock is held, so each return below this
  // point has to release it first.
  if (ssSemLockShared(&ssRegionTblSem) != SS_OK) {
    DBUFERR(E_RES_LOCK, 1);
    return SS_FAILED;
  }
  const SRegionEnt *ent = &ssRegionTbl[region];
  if (!ent->used) {
    if (ssSemUnlockShared(&ssRegionTblSem) != SS_OK) {
      DBUFERR(E_RES_REL_UNREG, 0);
      return SS_FAILED;
    }
    DBUFERR(E_RES_UNREG, region);
    return SS_FAILED;
  }
  // The pool's type is known only once the region is seen to be in use. The call fails here
  // whatever the release returns, so that result is dropped.
  if (ent->pools[pool].type != SS_POOL_DYNAMIC) {
    (void)ssSemUnlockShared(&ssRegionTblSem);
    DBUFERR(E_RES_TYPE, 0);
    return SS_FAILED;
  }
  /* The unit is held across the question, so that the region cannot go
   * while its manager answers. */
  MmCtlArg mctl;
  mctl.op = SS_MEM_CHK_RES;
  mctl.val = ent->pools[pool].size;
  // The manager writes its answer straight into the caller's variable through this pointer.
  mctl.result = status;
  S16 rc = ent->ctlFn(ent->regCb, SS_MEM_CHK_RES, &mctl);
  // A failed release overrides the manager's answer: the call then returns SS_FAILED even if rc
  // was good, and status may already have been written.
  if (ssSemUnlockShared(&ssRegionTblSem) != SS_OK) {
    DBUFERR(E_RES_REL, 0);
    return SS_FAILED;
  }
  return rc;
}
