/* ISUP message encoding: the parts walk and the token encoders.
 *
 * The encoder writes a message from its message-type octet on, from a header
 * structure (siMfPduHdr) and a body structure laid out by the message
 * database, in exactly the layout that siMfDecodeParts reads: the fixed
 * part, the pointer block with the mandatory variable part, and the
 * optional part with its pointer and end octet. It walks the same element
 * and token records as the decoder, reads the event structure slot by slot
 * and appends octets to a message buffer.
 *
 * Calling order: fill the header (message type) and body structures; set up
 * the control with siMfSetProf and siMfResetCtl; set profFlags with 0x4,
 * mBuf (the message to append to), wrtFlg, variant, chkFlg, actSel,
 * curElmt = siMfHdrElmts and evnt = the header structure; siMfEncodeHdr;
 * then evnt = the body structure; siMfEncodeBody. Without profile flag 0x4
 * both entry points write nothing and return 0.
 *
 * Sizing: with wrtFlg 0 nothing at all is written to mBuf, and octIdx ends
 * at the number of octets the same encode with wrtFlg 1 appends (every
 * octet produced is counted, the pointer block, the closing octets and the
 * copied parameters included). Octet positions are kept in 16 bits or more;
 * a pointer whose value does not fit its octet and a parameter whose
 * contents pass 255 octets are refused with cause 100, never wrapped.
 *
 * Results: 0; 4 database fault (token without flag word, unknown token
 * type, integer of an unsupported size); 5 an octet cannot be appended,
 * replaced or removed; 95 an element kind the walk does not know; 96 a
 * mandatory or a variable parameter absent; 97 message type not found; 100
 * a length, a pointer or a value refused, a string longer than its slot, a
 * fixed parameter shorter than its length with octets after it (it would
 * be read back longer), or a present token that a callback's skip would
 * leave out; or a token callback's answer. The first cause
 * of an encode is recorded in the error entry (siMfMsgRet). A
 * non-mandatory optional parameter that fails is dropped (its octets taken
 * off again, its presence octet set to 0) and the encode goes on; a
 * mandatory one ends the encode with its cause.
 *
 * What an encode leaves: octIdx, msgType, msgIdx, msgRec, msgElmts and the
 * error entries in the control; presence 0 in the event structure for each
 * dropped parameter; the octets appended in mBuf (after a failure, those
 * produced up to it). unrecBuf is read, not changed; lenCnt is neither set
 * nor cleared by the walk.
 *
 * State: the control and the codec's process-wide module state, shared with
 * the decoder: no ISUP encode may overlap another ISUP encode or decode. */
#ifndef SI_ENC_H
#define SI_ENC_H

#include "isup/si.h"
#include "isup/si_db.h"
#include "ss/ss_msg.h"

/* Header encode: per-decode reset, encOct 0, msgLen = length of mBuf,
 * encFlg 1, then the walk over curElmt (the header list); leaves curElmt at
 * the found message's list (none when nothing was encoded). */
U16 siMfEncodeHdr(siMfMsgCtrl *ctl);
/* Body encode: msgElmts = curElmt, storeFlg 0, encFlg 1, then the walk over
 * the list with evnt at the body structure. */
U16 siMfEncodeBody(siMfMsgCtrl *ctl);
/* The walk over the list at curElmt, reading areas from evnt on. */
U16 siMfEncodeParts(siMfMsgCtrl *ctl);

/* Token loop of one parameter: slots from evnt, octets appended to mBuf
 * (when wrtFlg), counted in octIdx and remLen. 0, a cause, or the skip
 * code of the last token. */
U16 siMfEncodeTkns(MsgBuf *mBuf, const siMfTknRec *const *tknLst, siMfMsgCtrl *ctl);

/* Token encoders: each takes the slot at evnt and steps evnt over it. */
U16 siMfEncIntLE(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
U16 siMfEncBits(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
U16 siMfEncList(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
U16 siMfEncU16(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
U16 siMfEncU16x3(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
U16 siMfEncU32(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
U16 siMfEncU32Len(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);
U16 siMfEncStr(MsgBuf *mBuf, const siMfTknRec *tkn, siMfMsgCtrl *ctl);

/* Message-type lookup for a token with flag 0x1000: 0 or 97 (recorded). */
U16 siMfEncMsgTypeChk(siMfMsgCtrl *ctl, U8 type);
/* Sets bit 8 of the message's last octet (ext non-zero) or clears it.
 * 0, or 5 when there is no last octet (an empty message, left empty) or
 * the octet cannot be put back. */
U16 siMfSetExtBit(MsgBuf *mBuf, U8 ext);
/* Hook for tokens whose presence follows the ring; changes nothing. */
U16 siMfEncRingChk(U8 depth, MsgBuf *mBuf);
/* The length count of the token decoders: set (returns n) and read. */
U8 siMfSetLenCnt(U8 n);
U16 siMfGetLenCnt(void);

#endif /* SI_ENC_H */
