/* Q.931 encoding: the decoders run backwards. From an event structure laid
 * out by an element list of the database, the encoders append the octets
 * of the message to mBuf, walking the same element and token records.
 *
 * Two layouts, as for decoding: information elements (mfEncodeElmts) and
 * parts (mfEncodeParts, chosen by profile flag 0x4). Every octet that would
 * be written advances octIdx whether wrtFlg is 1 (append) or 0 (size only),
 * so the sizing pass mfEncodeSize gives the length the writing pass writes.
 * Length and pointer octets are written as placeholders and replaced once
 * the contents are known; buffer positions are msgLen + octIdx, msgLen being
 * the buffer's length when the header encode started.
 *
 * Ownership: the caller owns mBuf, the event structures and unrecBuf (read,
 * never emptied). An element the encoder drops gets pres 0 in the event
 * structure and its octets are taken back off mBuf; on a failure the octets
 * of the elements before stay in mBuf.
 *
 * Calls must not overlap any other call into the codec: the encoders share
 * mfModState (see mf.h). */
#ifndef MF_ENC_H
#define MF_ENC_H

#include "q931/mf.h"
#include "q931/mf_db.h"

/* Results of every encoder: 0, or
 *   4    database fault: an element without flag words, an element pres
 *        other than 0..2, a token without flag word or of a type without
 *        encoder, a width of types 1, 2 other than 2..4;
 *   5    an octet could not be appended, replaced or removed;
 *   95   an element kind the parts encoder does not handle;
 *   96   a mandatory element absent (regime of ctlFlags), an absent fixed
 *        element of the element list, an absent mandatory part, an absent
 *        fixed (but the end element) or variable element in parts;
 *   97   message type not found or its record index wrong, or (chkFlg) the
 *        message not in the variant; a message index past its table;
 *   100  contents length outside minLen..maxLen, a string longer than its
 *        slot, a length or pointer that does not fit its octet, a 7-bit
 *        value longer than three groups; with chkFlg a value, length or
 *        count out of bounds, bit 8 in an IA5 octet, an absent mandatory
 *        token, a token pres other than 0..2;
 *   a callback's own non-zero answer.
 * Every cause is recorded through mfMsgRet. */

/* Header: per-decode reset, msgLen = length of mBuf, then the list at
 * curElmt (the header list) from evnt; leaves curElmt at the list of the
 * message the message-type token found. */
U16 mfEncodeHdr(mfMsgCtrl *ctl);
/* Body: the list at curElmt (as the header left it) from evnt. */
U16 mfEncodeBody(mfMsgCtrl *ctl);
/* Sizing pass over the body of message srcMsgIdx (joint index: below
 * msgCnt the message table, from msgCnt on the event table) at evnt:
 * writes nothing, leaves the length in octIdx; chkFlg is left 1 and
 * storeFlg 0, wrtFlg is restored. With evnt NULL there is no list: 0, and
 * octIdx 0. */
U16 mfEncodeSize(mfMsgCtrl *ctl);
/* The element-list encoder over curElmt. */
U16 mfEncodeElmts(mfMsgCtrl *ctl);
/* The parts encoder over curElmt. */
U16 mfEncodeParts(mfMsgCtrl *ctl);

/* One element's tokens from consecutive slots at evnt; on success evnt is
 * past the element's slots, remLen holds the octets the tokens produced. */
U16 mfEncodeTkns(MsgBuf *mBuf, mfTknLst tknLst, mfMsgCtrl *ctl);

/* Token encoders by type. */
U16 mfEncTknInt(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);   /* 1, 2 */
U16 mfEncTknBits(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);  /* 3 */
U16 mfEncTknEnum(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);  /* 4 */
U16 mfEncTknU16(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);   /* 5 */
U16 mfEncTknDelay(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl); /* 7 */
U16 mfEncTknU32(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);   /* 8 */
U16 mfEncTknU24(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);   /* 12 */
U16 mfEncTknStr(MsgBuf *mBuf, const mfTknRec *tkn, mfMsgCtrl *ctl);   /* strings */

/* Message-type lookup of the encoder: the first record of msgTbl with the
 * type and the control's pdVal for the variant; 0 (msgIdx, msgElmts,
 * msgRec set) or 97 through the recorder. msgType is set in every case. */
U16 mfEncMsgTypeChk(mfMsgCtrl *ctl, U8 type);
/* Sets (ext non-zero) or clears bit 8 of the last octet of mBuf: 0, or 5
 * when the message is empty or the octet cannot be put back. */
U16 mfSetExtBit(MsgBuf *mBuf, U8 ext);
/* Hook for the conditional tokens; changes nothing. 0. */
S16 mfEncRingChk(U8 depth, MsgBuf *mBuf);
/* The pending length of the token scratch octets. */
mfMsgCtrl *mfSetPendLen(U8 len, mfMsgCtrl *ctl);
U16 mfGetPendLen(mfMsgCtrl *ctl);

/* Produces one octet: appended when writing (5 through the recorder when
 * it cannot be), counted in octIdx and remLen either way. */
static inline U16 mfEncOct(mfMsgCtrl *ctl, MsgBuf *mBuf, U8 oct) {
  if (ctl->wrtFlg && SAddPstMsg(oct, mBuf) != SS_OK) return MF_RET(ctl, CDC_RC_NOROOM);
  ctl->octIdx++;
  ctl->remLen++;
  return 0;
}

#endif /* MF_ENC_H */
