/* Q.931 message copy: fills one event structure from another element by
 * element, matching elements by their element index, or clears one, or
 * fills it with the defaults of its mandatory elements.
 *
 * Structures are named by a joint message index (mfJointRec): message
 * structures of the message table below msgCnt, interface event structures
 * of the event table from msgCnt on. A source element is paired only with a
 * destination element of the same slot layout, so every slot is read as
 * what it is and no string is copied beyond its slot. The caller owns both
 * structures; calls must not overlap any other call into the codec (see
 * mf.h). */
#ifndef MF_COPY_H
#define MF_COPY_H

#include "q931/mf.h"
#include "q931/mf_db.h"

/* Destination: the event-table structure dstMsgIdx (at least msgCnt);
 * source, when evnt is set: the structure srcMsgIdx. 0, or 4 through the
 * recorder for an index that names no record of its table, or as
 * mfCopyElmts. */
S16 mfCopyToEvnt(mfMsgCtrl *ctl);
/* Destination: the message-table structure dstMsgIdx (below msgCnt);
 * otherwise as mfCopyToEvnt. */
S16 mfCopyToMsg(mfMsgCtrl *ctl);
/* Walks dstElmts and fills the structure at dstEvnt by initMode: clear
 * (every element header absent, slots left), copy (from evnt laid out by
 * curElmt), defaults (mandatory elements of the variant pres 2 with their
 * tokens' defaults, the others absent). 0, or 4 through the recorder for
 * copy without a source structure or list, a source in another mode, or a
 * destination element without flag words (the elements before it stay
 * filled). */
S16 mfCopyElmts(mfMsgCtrl *ctl);

#endif /* MF_COPY_H */
