/* ISUP fast decode: the header and body decodes of a message in its usual
 * form, over flat descriptors built once at start-up from the message
 * table.
 *
 * The fast decodes take the same steps as the parameter walk (si_dec.cpp),
 * which stays the reference: they leave the same event-structure contents,
 * control fields, module and callback state as the walk would. They keep
 * everything in locals and write the control and the codec's state only
 * when the whole decode has succeeded. Whatever they do not handle they
 * give back untouched (except octets of the structure they were decoding
 * into, which the caller clears again): an error or a tolerated fault of
 * any kind, an unrecognised parameter, a token, callback or flag the
 * descriptors do not model, a message in more than one block, a control not
 * set for decoding with checks and stored values, a list or profile other
 * than the built-in ones. The walk then decodes the message from the start.
 *
 * State: read only after start-up; the same one-decode-at-a-time rule as
 * the rest of the codec (si.h). Nothing allocates. */
#ifndef SI_FAST_H
#define SI_FAST_H

#include <stdint.h>

#include "isup/si.h"
#include "isup/si_db.h"

/* The header decode's walk (after its reset and length): true when done,
 * with the same outcome as the walk's result 0; false with nothing
 * written, the header structure included. */
bool siFastHdr(siMfMsgCtrl *ctl);
/* The body decode's walk over curElmt into the cleared structure at evnt:
 * true when done, with the same outcome as the walk's result 0; false with
 * nothing written but octets of the structure. */
bool siFastBody(siMfMsgCtrl *ctl);
/* The body decode of siMfDecodeBody, for a caller that reads of the
 * structure at evnt only the presence octets of the element areas at the
 * nReads offsets reads, and inside an area it finds present the token
 * presence octets and the values behind those that are set, as the front
 * end's extraction does: its result, control and codec state are
 * siMfDecodeBody's, and so are all those octets. The fast decode then
 * needs only those presence octets cleared beforehand, and leaves the
 * structure's other octets undefined. When it gives up, the whole
 * structure is cleared and the walk decodes, as in siMfDecodeBody. Each
 * offset lies inside the structure (below SI_MSGEVNT_SIZE; asserted). */
S16 siFastDecodeBody(siMfMsgCtrl *ctl, const U16 *reads, U32 nReads);
/* The opening both body decodes share: the list is kept in msgElmts and
 * the encode flag cleared. False when the profile decodes no parameters,
 * the decode then being done with result 0. */
static inline bool siBodyOpen(siMfMsgCtrl *ctl) {
  ctl->msgElmts = ctl->curElmt;
  ctl->encFlg = 0;
  return (ctl->prof->profFlags & SI_PF_PARTS) != 0;
}
/* True when the body of a message with list lst has descriptors, that is
 * when siFastBody may take it. */
bool siFastKnows(const siMfElmtRec *const *lst);

/* The areas a caller reads of the body structure of messages of one
 * type, as siFastDecodeBody's reads, with per message record the list
 * entries they are the areas of (every entry when some offset is no
 * area's presence octet in its list). */
#define SI_FAST_READS_MAX 4
typedef struct siFastReads {
  U8 msgType;
  U8 n;
  U16 off[SI_FAST_READS_MAX];
  uint64_t ents[SI_MSG_CNT];
} siFastReads;
/* The reads of the areas at off[0..n) in messages of type msgType: n at
 * most SI_FAST_READS_MAX, each offset below SI_MSGEVNT_SIZE (asserted).
 * Reads only the database: may run before start-up has built the
 * descriptors. */
siFastReads siFastReadsOf(U8 msgType, const U16 *off, U32 n);
/* The decoder interface's body set-up between the two decodes. */
static inline void siBodySetUp(siMfMsgCtrl *ctl, U8 *body) {
  ctl->evnt = body;
  ctl->mandCnt = 0;
  ctl->mandExp = 0;
  ctl->firstPass = 1;
}
/* Header and body decode in one, for the decoder interface: what
 *   *hdrRes = siMfDecodeHdr(ctl), the header structure at evnt, and
 *   when that is 0, siBodySetUp(ctl, body) and siFastDecodeBody with
 *   reads' offsets for a message of its type (else none)
 * leave, the body's result the answer (0 when the header failed). Of the
 * body structure it leaves what that siFastDecodeBody would for a caller
 * that reads only those areas; reads may be NULL (none read). */
S16 siFastDecodeMsg(siMfMsgCtrl *ctl, U8 *body, const siFastReads *reads, S16 *hdrRes);

#endif /* SI_FAST_H */
