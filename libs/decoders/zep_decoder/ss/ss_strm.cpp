/* Stream blocks: allocation, attachment, copies, duplicates, frees and the
 * chain primitives over them.
 *
 * The library itself only duplicates: the message operations share a data
 * block between two messages through ssDupB, and those headers go back
 * through SPutDBuf. Everything else here serves callers of the layer and is
 * kept simple: chains are walked from their first block, nothing is cached.
 * Every reference count change happens under region 0's mBuf Ref Lock, and
 * every decision that depends on the count is taken while it is held. */
#define SS_SRC_FILE "ss_strm"

#include "ss/ss_strm.h"

#include <cstring>

#include "ss/ss_gen.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"

namespace {

enum StrmErrId {
  E_TRIM_NULL,
  E_ALLOC_HDR, E_ALLOC_DATA,
  E_COPYB_NULL, E_COPYB_ALLOC,
  E_COPYCH_NULL, E_COPYCH_FIRST, E_COPYCH_NEXT,
  E_DUPB_NULL, E_DUPB_ALLOC, E_DUPB_LOCK, E_DUPB_UNLOCK, E_DUPB_FULL,
  E_DUPCH_FIRST, E_DUPCH_NEXT,
  E_ATTACH_NULL, E_ATTACH_ALLOC,
  E_FREEB_NULL, E_FREEB_TYPE, E_FREEB_ZERO, E_FREEB_LOCK, E_FREEB_UNLOCK,
  E_APPEND_NULL,
  E_PULLUP_NULL, E_PULLUP_LEN,
  E_REMOVE_NULL,
  E_UNLINK_NULL,
  E_COUNT
};

constexpr SsMsgErr kStrmErr[E_COUNT] = {
    {ERRCLS_INT_PAR, 325, "Null pointer"},
    {ERRCLS_ADD_RES, 326, "SAlloc() failed"},
    {ERRCLS_ADD_RES, 327, "SAlloc() failed"},
    {ERRCLS_INT_PAR, 328, "Null pointer"},
    {ERRCLS_ADD_RES, 329, "ssAllocB() failed"},
    {ERRCLS_INT_PAR, 330, "Null pointer"},
    {ERRCLS_ADD_RES, 331, "ssCopyB() failed"},
    {ERRCLS_ADD_RES, 332, "ssCopyB() failed"},
    {ERRCLS_INT_PAR, 333, "Null pointer"},
    {ERRCLS_ADD_RES, 334, "ssAllocB() failed"},
    {ERRCLS_DEBUG, 335, "Could not lock the mBuf Ref Lock"},
    {ERRCLS_DEBUG, 336, "Could not give the Semaphore"},
    {ERRCLS_ADD_RES, 334, "Reference count full"},
    {ERRCLS_ADD_RES, 337, "ssDupB() failed"},
    {ERRCLS_ADD_RES, 338, "ssDupB() failed"},
    {ERRCLS_INT_PAR, 339, "Null pointer"},
    {ERRCLS_ADD_RES, 340, "SAlloc() failed"},
    {ERRCLS_INT_PAR, 341, "Null pointer"},
    {ERRCLS_INT_PAR, 341, "Incorrect buffer type"},
    {ERRCLS_DEBUG, 342, "Zero reference count in ssFreeB; logic failure"},
    {ERRCLS_DEBUG, 343, "Could not lock the mBuf Ref Lock"},
    {ERRCLS_DEBUG, 344, "Could not give the Semaphore"},
    {ERRCLS_INT_PAR, 345, "Null pointer"},
    {ERRCLS_INT_PAR, 346, "Null pointer"},
    {ERRCLS_INT_PAR, 347, "Invalid length"},
    {ERRCLS_INT_PAR, 348, "Null pointer"},
    {ERRCLS_INT_PAR, 349, "Null pointer"},
};

/* One report through the table, with the reporting site's line. */
#define STRMERR(id, val) SS_MSG_ERR(kStrmErr[id], (val))

RegionId hdrRegion = 0;
RegionId datRegion = 0;

/* Reference counts of every storage, whatever its region. */
inline SLockRec *refLock() { return &ssRegionTbl[0].mBufRefLock; }

inline DBufDesc *ownDesc(MsgBuf *b) { return (DBufDesc *)(void *)(b + 1); }
inline MsgBuf *ownHdr(DBufDesc *d) { return (MsgBuf *)(void *)d - 1; }

/* Octets of a block, where positive. */
inline S32 octets(const MsgBuf *b) { return b->wrPos > b->rdPos ? (S32)(b->wrPos - b->rdPos) : 0; }

/* Octets of the leading run of blocks of the first block's type. */
S32 leadingRun(MsgBuf *msg) {
  S32 n = 0;
  for (MsgBuf *b = msg; b != NULL && b->desc->bufType == msg->desc->bufType; b = b->cont) n += octets(b);
  return n;
}

/* Header allocation with its own descriptor; NULL after a report at `e`. */
MsgBuf *allocHdr(int e, Size *granted) {
  *granted = SS_HDR_DESC_SIZE;
  Data *mem = NULL;
  S16 rc = SAlloc(hdrRegion, granted, 0, &mem);
  if (rc != SS_OK) {
    STRMERR(e, rc);
    return NULL;
  }
  return (MsgBuf *)(void *)mem;
}

/* Header and own descriptor over [base, base + size). */
MsgBuf *initBlk(MsgBuf *b, U8 *base, S32 size, FreeRtnRec *frtn) {
  DBufDesc *d = ownDesc(b);
  b->next = NULL;
  b->prev = NULL;
  b->cont = NULL;
  b->rdPos = base;
  b->wrPos = base;
  b->desc = d;
  d->freeFn = frtn;
  d->base = base;
  d->limit = base != NULL ? base + size : NULL;
  d->refCnt = 1;
  d->shared = 0;
  d->bufType = DBUF_DATA;
  return b;
}

/* Builds a chain of blocks made from msg's blocks one by one; on failure
 * frees what was made and reports at `e` (first block) or `e + 1`. */
MsgBuf *eachBlock(MsgBuf *msg, MsgBuf *(*make)(MsgBuf *), int e) {
  MsgBuf *first = make(msg);
  if (first == NULL) {
    STRMERR(e, 0);
    return NULL;
  }
  /* A duplicate carries its original's cont: cut it before anything can
   * walk from the copy into the original chain. */
  first->cont = NULL;
  MsgBuf *tail = first;
  for (MsgBuf *b = msg->cont; b != NULL; b = b->cont) {
    MsgBuf *nb = make(b);
    if (nb == NULL) {
      STRMERR(e + 1, 0);
      ssFreeChain(first);
      return NULL;
    }
    nb->cont = NULL;
    tail->cont = nb;
    tail = nb;
  }
  return first;
}
static_assert(E_COPYCH_NEXT == E_COPYCH_FIRST + 1 && E_DUPCH_NEXT == E_DUPCH_FIRST + 1,
              "a chain's second report follows its first");

}  // namespace

S16 ssStrmSetRegions(RegionId hdr, RegionId dat) {
  hdrRegion = hdr;
  datRegion = dat;
  return 0;
}

MsgBuf *ssAllocB(S32 size, S32 pri) {
  (void)pri;
  Size granted;
  MsgBuf *b = allocHdr(E_ALLOC_HDR, &granted);
  if (b == NULL) return NULL;
  Data *store = NULL;
  if (size > 0) {
    Size sz = (Size)size;
    S16 rc = SAlloc(datRegion, &sz, 0, &store);
    if (rc != SS_OK) {
      STRMERR(E_ALLOC_DATA, rc);
      (void)SDealloc(hdrRegion, (Data *)b, granted);
      return NULL;
    }
  }
  return initBlk(b, store, size, NULL);
}

MsgBuf *ssAttachB(U8 *data, S32 size, S32 pri, FreeRtnRec *frtn) {
  (void)pri;
  if (data == NULL || frtn == NULL) {
    STRMERR(E_ATTACH_NULL, 0);
    return NULL;
  }
  Size granted;
  MsgBuf *b = allocHdr(E_ATTACH_ALLOC, &granted);
  if (b == NULL) return NULL;
  return initBlk(b, data, size, frtn);
}

MsgBuf *ssCopyB(MsgBuf *blk) {
  if (blk == NULL) {
    STRMERR(E_COPYB_NULL, 0);
    return NULL;
  }
  MsgBuf *nb = ssAllocB((S32)(blk->desc->limit - blk->desc->base), 0);
  if (nb == NULL) {
    STRMERR(E_COPYB_ALLOC, 0);
    return NULL;
  }
  S32 n = octets(blk);
  if (n > 0) {
    memcpy(nb->wrPos, blk->rdPos, (size_t)n);
    nb->wrPos += n;
  }
  return nb;
}

MsgBuf *ssCopyChain(MsgBuf *msg) {
  if (msg == NULL) {
    STRMERR(E_COPYCH_NULL, 0);
    return NULL;
  }
  return eachBlock(msg, ssCopyB, E_COPYCH_FIRST);
}

MsgBuf *ssDupB(MsgBuf *blk) {
  if (blk == NULL) {
    STRMERR(E_DUPB_NULL, 0);
    return NULL;
  }
  MsgBuf *nb = ssAllocB(0, 0);
  if (nb == NULL) {
    STRMERR(E_DUPB_ALLOC, 0);
    return NULL;
  }
  *nb = *blk;
  memset((void *)ownDesc(nb), 0, sizeof(DBufDesc));

  DBufDesc *d = blk->desc;
  if (SLock(refLock()) != SS_OK) {
    STRMERR(E_DUPB_LOCK, 0);
    (void)SDealloc(hdrRegion, (Data *)nb, SS_HDR_DESC_SIZE);
    return NULL;
  }
  /* The count is one octet: a 256th header would wrap it to 0 and free the
   * storage under its other readers. */
  if (d->refCnt == 0xFF) {
    (void)SUnlock(refLock());
    STRMERR(E_DUPB_FULL, d->refCnt);
    (void)SDealloc(hdrRegion, (Data *)nb, SS_HDR_DESC_SIZE);
    return NULL;
  }
  const U8 wasShared = d->shared;
  d->refCnt++;
  d->shared = 1;
  if (SUnlock(refLock()) != SS_OK) {
    /* The release failed, so the lock is still ours: take the count back. */
    d->refCnt--;
    d->shared = wasShared;
    STRMERR(E_DUPB_UNLOCK, 0);
    (void)SDealloc(hdrRegion, (Data *)nb, SS_HDR_DESC_SIZE);
    return NULL;
  }
  return nb;
}

S16 ssStrmPutHdr(MsgBuf *hdr) { return SDealloc(hdrRegion, (Data *)hdr, SS_HDR_DESC_SIZE); }

MsgBuf *ssDupChain(MsgBuf *msg) { return eachBlock(msg, ssDupB, E_DUPCH_FIRST); }

void ssFreeB(MsgBuf *blk) {
  if (blk == NULL) {
    STRMERR(E_FREEB_NULL, 0);
    return;
  }
  DBufDesc *d = blk->desc;
  if (d == NULL) return;
  /* A message's data block is one allocation: its storage is no allocation
   * of its own and must go back through SPutDBuf. */
  if (ssDescInline(d)) {
    STRMERR(E_FREEB_TYPE, 0);
    return;
  }
  MsgBuf *own = ownHdr(d);
  const bool isOwn = blk == own;
  if (d->refCnt == 0) {
    STRMERR(E_FREEB_ZERO, 0);
    (void)SDealloc(hdrRegion, (Data *)blk, SS_HDR_DESC_SIZE);
    return;
  }
  if (SLock(refLock()) != SS_OK) {
    STRMERR(E_FREEB_LOCK, 0);
    return;
  }
  const U8 left = --d->refCnt;
  /* The owner of a descriptor still read elsewhere stays allocated; it is
   * marked while the lock is held, since the last reader frees it. */
  if (left > 0 && isOwn) blk->desc = NULL;
  if (SUnlock(refLock()) != SS_OK) {
    STRMERR(E_FREEB_UNLOCK, 0);
    return;
  }
  if (left > 0) {
    if (!isOwn) (void)SDealloc(hdrRegion, (Data *)blk, SS_HDR_DESC_SIZE);
    return;
  }
  if (d->freeFn != NULL)
    d->freeFn->freeFunc(d->freeFn->freeArg);
  else if (d->base != NULL)
    (void)SDealloc(datRegion, d->base, (Size)(d->limit - d->base));
  if (!isOwn) (void)SDealloc(hdrRegion, (Data *)own, SS_HDR_DESC_SIZE);
  (void)SDealloc(hdrRegion, (Data *)blk, SS_HDR_DESC_SIZE);
}

void ssFreeChain(MsgBuf *msg) {
  while (msg != NULL) {
    MsgBuf *nx = msg->cont;
    ssFreeB(msg);
    msg = nx;
  }
}

void ssAppendB(MsgBuf *msg, MsgBuf *blk) {
  if (msg == NULL || blk == NULL) {
    STRMERR(E_APPEND_NULL, 0);
    return;
  }
  while (msg->cont != NULL) msg = msg->cont;
  msg->cont = blk;
}

MsgBuf *ssUnlinkFirst(MsgBuf *msg) {
  if (msg == NULL) {
    STRMERR(E_UNLINK_NULL, 0);
    return NULL;
  }
  MsgBuf *rest = msg->cont;
  msg->cont = NULL;
  return rest;
}

MsgBuf *ssRemoveB(MsgBuf *msg, MsgBuf *blk) {
  if (msg == NULL || blk == NULL) {
    STRMERR(E_REMOVE_NULL, 0);
    return NULL;
  }
  if (blk == msg) return ssUnlinkFirst(msg);
  MsgBuf *p = msg;
  while (p != NULL && p->cont != blk) p = p->cont;
  if (p == NULL) return SS_STRM_NOT_FOUND;
  p->cont = blk->cont;
  blk->cont = NULL;
  return msg;
}

S32 ssDataLen(MsgBuf *msg) {
  S32 n = 0;
  for (MsgBuf *b = msg; b != NULL; b = b->cont)
    if (b->desc->bufType == DBUF_DATA) n += octets(b);
  return n;
}

S32 ssTrimMsg(MsgBuf *msg, S32 len) {
  if (msg == NULL) {
    STRMERR(E_TRIM_NULL, 0);
    return 0;
  }
  if (len == 0) return 1;
  if (len > 0) {
    if (len > leadingRun(msg)) return 0;
    for (MsgBuf *b = msg; len > 0; b = b->cont) {
      S32 n = octets(b);
      if (n >= len) {
        b->rdPos += len;
        break;
      }
      b->rdPos = b->wrPos;
      len -= n;
    }
    return 1;
  }
  /* From the end: the last run of blocks of one type. */
  MsgBuf *run = msg;
  for (MsgBuf *b = msg; b->cont != NULL; b = b->cont)
    if (b->cont->desc->bufType != b->desc->bufType) run = b->cont;
  S32 keep = len;
  for (MsgBuf *b = run; b != NULL; b = b->cont) keep += octets(b);
  if (keep < 0) return 0;
  for (MsgBuf *b = run; b != NULL; b = b->cont) {
    if (keep > 0) {
      S32 n = octets(b);
      if (n > keep) b->wrPos = b->rdPos + keep;
      keep -= n;
    } else {
      b->rdPos = b->wrPos;
    }
  }
  return 1;
}

S32 ssPullUp(MsgBuf *msg, S32 len) {
  if (msg == NULL) {
    STRMERR(E_PULLUP_NULL, 0);
    return 0;
  }
  if (len < -1) {
    STRMERR(E_PULLUP_LEN, len);
    return 0;
  }
  const U8 type = msg->desc->bufType;
  S32 run = leadingRun(msg);
  if (len == -1) len = run;
  if (len == 0) return 1;
  if (run < len) return 0;
  /* The first block's storage is replaced and freed: not while other headers
   * read it. Emptied blocks are freed here: none may be a message's. */
  if (msg->desc->refCnt > 1) return 0;
  for (MsgBuf *b = msg; b != NULL; b = b->cont)
    if (b->desc->bufType == type && ssDescInline(b->desc)) return 0;

  MsgBuf *nb = ssAllocB(len, 0);
  if (nb == NULL) return 0;
  nb->desc->bufType = type;

  S32 left = len;
  MsgBuf *prev = NULL;
  for (MsgBuf *b = msg, *nx; b != NULL; b = nx) {
    nx = b->cont;
    if (b->desc->bufType != type) {
      prev = b;
      continue;
    }
    S32 n = octets(b);
    if (n > left) n = left;
    if (n > 0) {
      memcpy(nb->wrPos, b->rdPos, (size_t)n);
      nb->wrPos += n;
      b->rdPos += n;
      left -= n;
    }
    if (b != msg && b->rdPos >= b->wrPos) {
      prev->cont = nx;
      ssFreeB(b);
      continue;
    }
    prev = b;
  }

  /* The first block takes the gathered storage; nb the old one. */
  DBufDesc *fd = msg->desc;
  DBufDesc *nd = nb->desc;
  U8 *rd = msg->rdPos, *wr = msg->wrPos, *base = fd->base, *limit = fd->limit;
  FreeRtnRec *frtn = fd->freeFn;
  msg->rdPos = nb->rdPos;
  msg->wrPos = nb->wrPos;
  fd->base = nd->base;
  fd->limit = nd->limit;
  fd->freeFn = NULL;
  nb->rdPos = rd;
  nb->wrPos = wr;
  nd->base = base;
  nd->limit = limit;
  nd->freeFn = frtn;
  /* Octets the old storage still holds (len below the first block's
   * length) stay in the chain, right behind the first block. */
  if (nb->rdPos < nb->wrPos) {
    nb->cont = msg->cont;
    msg->cont = nb;
  } else {
    ssFreeB(nb);
  }
  return 1;
}

S32 ssProbeB(S32 size, S32 pri) {
  MsgBuf *b = ssAllocB(size, pri);
  if (b == NULL) return 0;
  ssFreeB(b);
  return 1;
}
