/* Q.931 decoding: the element-list walk (header and body) and the token
 * decoders that fill one element's slots.
 *
 * The decode is the library's hot path: it allocates nothing, formats
 * nothing on success and reads the octets of the message buffer in place.
 * Whatever the octets hold, a decode ends in bounded time and never reads
 * or writes outside the message, the event structure the list lays out or
 * the database. Positions are checked against msgLen before every read.
 *
 * Calls must not overlap: the decoders share mfModState with the rest of
 * the codec (see mf.h). */
#ifndef MF_DEC_H
#define MF_DEC_H

#include "q931/mf.h"
#include "q931/mf_db.h"

/* Results of the element-list decode besides the causes. */
#define MF_DEC_OK CDC_OK           /* list decoded (the header's normal outcome) */
#define MF_DEC_CONSUMED CDC_RC_DONE /* octets ran out (the body's normal outcome) */
#define MF_DEC_NOTED CDC_RC_NOTED   /* success with a tolerated error in the entries */
static_assert(MF_DEC_OK == 0 && MF_DEC_CONSUMED == 2 && MF_DEC_NOTED == 7, "walk results");
/* The results a caller takes as success. */
static inline bool mfDecOk(U16 r) { return r == MF_DEC_OK || r == MF_DEC_CONSUMED || r == MF_DEC_NOTED; }

/* A token decoder's answer for the tolerated Notification-indicator octet
 * of its variant: the element fails, the error is noted. */
#define MF_TKN_NOTE 1
static_assert(MF_TKN_NOTE == 1, "token note");

/* Entry points: header (resets the per-decode state, takes msgLen) and body
 * (the list the header found, left in curElmt). 0, 2 and 7 are success. */
U16 mfDecodeHdr(mfMsgCtrl *ctl);
/* mfDecodeHdr without its mfResetDec, for a control on which that reset
 * would write nothing new: reset by mfResetForDec, and since then none of
 * the fields mfResetDec writes written. */
U16 mfDecodeHdrAfterReset(mfMsgCtrl *ctl);
U16 mfDecodeBody(mfMsgCtrl *ctl);
/* Decodes the list at curElmt into the structure at evnt from octIdx. */
U16 mfDecodeElmts(mfMsgCtrl *ctl);

/* One element's tokens into consecutive slots at evnt; evnt ends after the
 * element's area whatever happens. 0, or the failing token's result. */
U16 mfDecodeTkns(MsgBuf *mBuf, mfTknLst tknLst, mfMsgCtrl *ctl);

/* Token decoders by type; 0 when decoded or absent, else a cause (1 for the
 * tolerated Notification-indicator octet of variant 19). */
U16 mfDecTknInt(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);   /* 1, 2 */
U16 mfDecTknBits(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);  /* 3 */
U16 mfDecTknEnum(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);  /* 4 */
U16 mfDecTknU16(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);   /* 5 */
U16 mfDecTknDelay(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl); /* 7 */
U16 mfDecTknU32(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);   /* 8 */
U16 mfDecTknU24(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);   /* 12 */
U16 mfDecTknStr(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);   /* strings */

/* Message-type lookup in the profile's table: 0 (msgIdx, msgElmts, msgRec
 * set) or 97 through the recorder. msgType is set in every case. */
U16 mfMsgTypeChk(mfMsgCtrl *ctl, U8 type);
/* 0 when value is in the token's allowed list for the variant, else 100.
 * Records nothing: the caller refuses through the recorder. */
U16 mfChkVal(U32 value, const mfTknRec *tkn, S16 variant);

/* Presence ring of 16 entries in mfModState: a push moves presTop down and
 * stores there (wrapping from 0 to 16); depth 0 is the last push. */
S16 mfRingPush(U8 value);
U8 mfRingPeek(U8 depth);

/* The octet at idx of the message in *oct, false when idx is not below
 * msgLen (or the chain is shorter). Reads the blocks in place, no checks
 * beyond the position: the caller holds a valid head. */
static inline bool mfGetOct(const mfMsgCtrl *ctl, MsgBuf *mBuf, U32 idx, U8 *oct) {
  if ((S32)idx >= (S32)ctl->msgLen || mBuf == NULL) return false;
  for (const MsgBuf *b = mBuf->cont; b != NULL; b = b->cont) {
    U32 n = (U32)(b->wrPos - b->rdPos);
    if (idx < n) {
      *oct = b->rdPos[idx];
      return true;
    }
    idx -= n;
  }
  return false;
}

#endif /* MF_DEC_H */
