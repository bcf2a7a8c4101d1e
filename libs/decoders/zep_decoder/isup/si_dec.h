/* ISUP message decoding: the parameter walk and the token decoders.
 *
 * siMfDecodeHdr and siMfDecodeBody are the decoder interface's two entry
 * points; both run siMfDecodeParts over an element list of the database,
 * which positions the octet index for each parameter (fixed part, pointers
 * to the mandatory variable part, optional part by name and length) and
 * hands its octets to the token loop siMfDecodeTkns. Results are 0 or a
 * cause (see siMfDecodeParts).
 *
 * Load: one decode per received message, up to a million initial address
 * messages a second on one core. The walk allocates nothing (except the
 * buffer of unrecognised parameters, made when the first one is met),
 * formats nothing on success, and reads octets straight from the message's
 * block when the message is one block. Every position is checked against
 * the message length before it is read, whatever the octets say.
 *
 * State: the control (siMfMsgCtrl) and the codec's process-wide module
 * state; one ISUP decode at a time in the process. */
#ifndef SI_DEC_H
#define SI_DEC_H

#include "isup/si.h"
#include "isup/si_db.h"
#include "ss/ss_msg.h"

/* The header decode's opening, before its walk: per-decode reset, unrecBuf
 * emptied, msgLen taken, encFlg cleared. */
static inline void siMfHdrOpen(siMfMsgCtrl *ctl) {
  siMfResetDec(ctl);
  /* The collection is per decode: without this a peer's unknown
   * parameters would pile up in region 0 decode after decode. */
  if (ctl->unrecBuf != NULL) {
    SPutMsg(ctl->unrecBuf);
    ctl->unrecBuf = NULL;
  }
  MsgLen len = 0;
  SFndLenMsg(ctl->mBuf, &len);
  ctl->msgLen = len;
  ctl->encFlg = 0;
}
/* Header decode: per-decode reset, empties unrecBuf, takes msgLen, walks
 * the header list at curElmt; leaves curElmt at the found message's list
 * (none when no message was found). 0 or the walk's cause. */
S16 siMfDecodeHdr(siMfMsgCtrl *ctl);
/* Body decode: msgElmts = curElmt; with profile flag 0x4 clears the body
 * structure at evnt (SI_MSGEVNT_SIZE octets) and walks the list. */
S16 siMfDecodeBody(siMfMsgCtrl *ctl);
/* The two decodes as above but by the walk alone, never the fast decodes
 * (si_fast.h): the reference those are held against. */
S16 siMfWalkHdr(siMfMsgCtrl *ctl);
S16 siMfWalkBody(siMfMsgCtrl *ctl);
/* The walk over the list at curElmt, writing areas from evnt on, from
 * octIdx on. Result: 0 (also when the message ends early, before an
 * optional parameter); 2 a pointer or length octet not there (the only
 * result not recorded); 4 database fault, or action code 4 in a mandatory
 * parameter; 38 too short, a pointer or length past the end, an unknown
 * name as the last octet; 95 unknown element kind or a token octet
 * missing; 96 optional-part pointer 0 with octets left or leading to the
 * end; 97 type unknown in the variant; 100 bad mandatory parameter, octets
 * left over, value refused, mandatory parameter missing; 104 end octet not
 * last; 127 optional-part pointer not the variable part's size + 1; action
 * codes and callback causes. The first cause of a decode is recorded in
 * the error entry with the parameter it arose in; tolerated ones (an
 * optional parameter of bad length or with cause 4, a failed non-mandatory
 * fixed parameter) are recorded and the walk goes on.
 * Leaves: each decoded area's presence octet 1, mandCnt counted, octIdx
 * where the walk stopped. unrecBuf belongs to the control: it is emptied
 * by the next header decode, and whoever ends the control frees it. */
S16 siMfDecodeParts(siMfMsgCtrl *ctl);
/* 1 when a message of len octets is too short for its mandatory summary or
 * is absent in the variant (also for an index or variant outside the
 * summary), else 0. Inline: every body decode checks it. */
static inline S16 siMfChkMinLen(S16 len, U8 msgIdx, S16 variant) {
  if (msgIdx >= SI_MSG_CNT || variant < 0 || variant >= SI_NUM_VARIANTS)
    return 1;
  const siMfMandSumEnt &ent = siMfMandSum[msgIdx][variant];
  if (ent.absent)
    return 1;
  S32 need = (S32)ent.fixLen + ent.othCnt + (ent.hasOpt ? 1 : 0);
  return len < need ? 1 : 0;
}
/* Skips (and collects in unrecBuf) one unrecognised parameter at octIdx of
 * a message of len octets: 1 when it did and the walk may go on, 0 when it
 * stopped (end of message, end octet, no buffer). */
U8 siMfSkipUnrec(siMfMsgCtrl *ctl, S16 len);

/* Token loop over one parameter: remLen octets from octIdx, slots from
 * evnt. 0, a cause, or the skip code left by the last token. */
S16 siMfDecodeTkns(MsgBuf *mBuf, const siMfElmtRec *elmt, siMfMsgCtrl *ctl);

/* Token decoders: each writes one slot at evnt and steps evnt over it
 * before reading anything. */
S16 siMfDecBits(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
S16 siMfDecList(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
S16 siMfDecIntLE(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
S16 siMfDecU16(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
S16 siMfDecU16x3(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
S16 siMfDecU32(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
S16 siMfDecU32Len(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
S16 siMfDecStr(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);

/* Message-type lookup for a token with flag 0x1000: 0 or 97. */
S16 siMfMsgTypeChk(siMfMsgCtrl *ctl, U8 type);
/* The presence ring of 16 entries (depth 0 = latest push). */
S16 siMfRingPush(U8 value);
U8 siMfRingPeek(U8 depth);
/* The unspecified cause value of value's cause class (0x45 -> 79). */
U8 siMfCauseDflt(U8 value);

/* The error entry that the current parameter's identity goes into. */
static inline siMfErrEnt &siMfCurErr(siMfMsgCtrl *ctl) {
  return ctl->errEnt[ctl->errCnt == 0 ? 0 : 1];
}

/* The octet at idx: SS_OK, or SS_NODATA when idx is outside the message.
 * Reads the block directly when the message is one block. */
static inline S16 siMfOctAt(MsgBuf *mBuf, S32 idx, U8 *oct) {
  MsgBuf *b = mBuf != NULL ? mBuf->cont : NULL;
  if (b != NULL && b->cont == NULL) {
    if (idx < 0 || idx >= (S32)(b->wrPos - b->rdPos))
      return SS_NODATA;
    *oct = b->rdPos[idx];
    return SS_OK;
  }
  if (idx < 0 || idx > maxS16)
    return SS_NODATA;
  return SExamMsg(oct, mBuf, (MsgLen)idx);
}

/* cnt octets from idx as one contiguous run, or NULL when the message is
 * not one block or the run is not all there (then read octet by octet). */
static inline const U8 *siMfRunAt(MsgBuf *mBuf, S32 idx, S32 cnt) {
  MsgBuf *b = mBuf != NULL ? mBuf->cont : NULL;
  if (b == NULL || b->cont != NULL || idx < 0 || cnt < 0 ||
      idx + cnt > (S32)(b->wrPos - b->rdPos))
    return NULL;
  return b->rdPos + idx;
}

#endif /* SI_DEC_H */
