/* Stream blocks: single blocks and chains of them (linked through cont) that
 * can be allocated, attached to caller storage, copied, duplicated (sharing
 * the storage under a reference count), freed, appended, unlinked, measured,
 * trimmed and gathered. The message operations use ssDupB to let two
 * messages share a data block; the rest serves callers of the layer.
 *
 * A stream block has the header and descriptor of a message data block
 * (ss_msg.h), but is two allocations: a header allocation (header and its own
 * descriptor, SS_HDR_DESC_SIZE octets) from hdrRegion, and, for ssAllocB with
 * a size above 0, a storage allocation of exactly that size from datRegion
 * (ssAttachB uses the caller's storage instead). Both regions are 0 unless
 * ssStrmSetRegions changes them.
 *
 * Ownership and the two layers:
 *  - The caller owns every block it gets and frees it with ssFreeB (or the
 *    chain with ssFreeChain). A failure returns NULL or 0 and leaves every
 *    block it was given as it was.
 *  - A message data block (one allocation) is never freed here: ssFreeB
 *    refuses storage that lies right behind its descriptor (ssDescInline),
 *    and ssPullUp refuses a chain that holds such a block. The other way,
 *    SPutDBuf refuses a stream block. Only the headers ssDupB makes cross
 *    over: a header duplicated from a message's data block belongs to the
 *    message layer and goes back with SPutDBuf.
 *  - ssDupB's header reads the other header's descriptor; its own
 *    descriptor stays blank. When the header that owns a shared descriptor
 *    is freed first, it keeps its allocation with desc NULL until the last
 *    reference goes (ssFreeB leaves a header without desc alone).
 *
 * Reference counts: refCnt is one octet, so a storage has at most 255
 * headers; ssDupB refuses a 256th. It is changed only under region 0's
 * mBuf Ref Lock, whatever region the block came from, so two holders of a
 * shared storage may free their headers from different threads. A chain is
 * used by one thread at a time; the primitives take no lock on it.
 *
 * Failures are reported through SReportErr (entity 1, instance 0, source
 * "ss_strm"): refused arguments ERRCLS_INT_PAR, failed allocations
 * ERRCLS_ADD_RES, lock failures ERRCLS_DEBUG. */
#ifndef SS_STRM_H
#define SS_STRM_H

#include "ss/ss_msg.h"
#include "ss/ss_types.h"

/* When a storage's last reference goes, freeFunc(freeArg) is called in
 * place of returning it to datRegion. Owned by the caller of ssAttachB; it
 * must live as long as the storage. */
typedef struct FreeRtnRec {
  void (*freeFunc)(void *arg);
  void *freeArg;
} FreeRtnRec;

#ifdef __cplusplus
/* Sets hdrRegion and datRegion; returns 0. */
S16 ssStrmSetRegions(RegionId hdr, RegionId dat);

/* A new block with `size` octets of storage (none when size <= 0: base,
 * limit, rdPos and wrPos NULL), refCnt 1, bufType DBUF_DATA; NULL on
 * failure. pri is not used. */
MsgBuf *ssAllocB(S32 size, S32 pri);
/* A new block over [data, data + size) whose storage goes back through
 * frtn; data and frtn must be given. */
MsgBuf *ssAttachB(U8 *data, S32 size, S32 pri, FreeRtnRec *frtn);
/* A block with the same storage size holding a copy of blk's octets at the
 * start of its storage. */
MsgBuf *ssCopyB(MsgBuf *blk);
/* A copy of the whole chain; on failure whatever was made is freed. */
MsgBuf *ssCopyChain(MsgBuf *msg);
/* A new header reading blk's storage with blk's rdPos, wrPos, desc, cont and
 * queue links (the caller relinks it); refCnt rises by one and shared
 * becomes 1. NULL, with nothing changed, on a failure or at 255 headers. */
MsgBuf *ssDupB(MsgBuf *blk);
/* Gives back a header that ssDupB made, without touching the storage it
 * reads: SPutDBuf's release of a message's separate header, whatever the
 * message's region. */
S16 ssStrmPutHdr(MsgBuf *hdr);
/* A chain of new headers sharing the storage of every block of msg; on
 * failure whatever was made is freed. */
MsgBuf *ssDupChain(MsgBuf *msg);
/* Drops one reference: the header goes, and with the last reference the
 * storage (through freeFn when set). */
void ssFreeB(MsgBuf *blk);
/* ssFreeB of every block along cont. */
void ssFreeChain(MsgBuf *msg);
/* Links blk (with its chain) behind the last block of msg. */
void ssAppendB(MsgBuf *msg, MsgBuf *blk);
/* Cuts msg's first block off: returns the rest, msg's cont becomes NULL. */
MsgBuf *ssUnlinkFirst(MsgBuf *msg);
/* Unlinks blk from the chain and returns the chain's first block; the
 * all-ones pointer (SS_STRM_NOT_FOUND) when blk is not in the chain. */
MsgBuf *ssRemoveB(MsgBuf *msg, MsgBuf *blk);
#define SS_STRM_NOT_FOUND ((MsgBuf *)~(uintptr_t)0)
/* Data octets of the chain's DBUF_DATA blocks. */
S32 ssDataLen(MsgBuf *msg);
/* Takes len octets off the front (len > 0) of the leading run of blocks of
 * the first block's type, or -len off the end (len < 0) of the last run of
 * one type. 1 done, 0 refused with nothing changed. Emptied blocks stay. */
S32 ssTrimMsg(MsgBuf *msg, S32 len);
/* Gathers the first len octets (-1: all) of the leading run of the first
 * block's type into new storage of the first block; emptied later blocks are
 * freed, and octets the first block's old storage still holds stay in a
 * block linked right behind it. 1 done, 0 refused with nothing changed:
 * the run too short, the first block's storage shared, a message's data
 * block in the run, or no storage to be had. */
S32 ssPullUp(MsgBuf *msg, S32 len);
/* 1 when a block of size octets can be had now (it is made and freed). */
S32 ssProbeB(S32 size, S32 pri);
#endif

#endif /* SS_STRM_H */
