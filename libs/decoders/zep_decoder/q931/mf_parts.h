/* Q.931 parts decoding: the layout in parts that a profile may select in
 * place of information elements (profile flag 0x4 for header and body,
 * 0x8 or 0x10 for the header only).
 *
 * A message in parts is a fixed part (elements of kinds 4 and 7: no name,
 * no length, the element offers maxLen octets), a pointer block with the
 * mandatory variable part (kind 6: one-octet pointers, kind 10: two-octet
 * pointers, first octet low), then an optional part of named parameters
 * (kind 3: name, length, contents) in any order, ended by the octet 0 that
 * the list's element of identifier 0 decodes (reached in list order, that
 * element takes only the octet 0: other names before it are parameters). A one-octet pointer P at
 * position p designates p + P, 0 meaning 256; a two-octet pointer whose
 * first octet is at p designates p + 1 + P.
 *
 * Like the element-list decoder the walk reads the message in place, checks
 * every position against the message length before reading it and ends in
 * bounded time whatever the octets hold. It allocates only unrecBuf (from
 * unrecRegion, unrecPool), when the first unrecognised parameter is saved;
 * the buffer then belongs to the control's owner and outlives the decode
 * (mfFreeUnrec releases it). */
#ifndef MF_PARTS_H
#define MF_PARTS_H

#include "q931/mf.h"
#include "q931/mf_db.h"

/* Decodes the list at curElmt from octIdx of mBuf into the structure at
 * evnt. Results:
 *   0        decoded; also the normal end of the message before an
 *            optional parameter's name;
 *   2        (SS_NODATA, not recorded) a pointer, a length octet or an
 *            optional part's length octet is not there; recorded as the
 *            cause when it is an unrecognised parameter's length;
 *   4        database fault (an element without flag words);
 *   95       an element kind other than 3, 4, 6, 7, 10;
 *   96       octets after a variable part without optional part, or the
 *            message ends where an element should follow the pointers;
 *   99       the walk ran past its bound (a database that loops it);
 *   100      a mandatory fixed element failed, octets left in a fixed or
 *            variable element, a pointer past the message, a mandatory
 *            variable length out of bounds (chkFlg), or fewer mandatory
 *            elements than expected (chkFlg);
 *   others   a token failure of a variable element, or the admission
 *            callback's refusal of a fixed or variable element.
 * An optional parameter whose tokens fail is recorded with 99, stays absent
 * and the decode goes on. Leaves octIdx, bitPos, mandExp, mandCnt, curElmt
 * and evnt where the walk stopped. */
U16 mfDecodeParts(mfMsgCtrl *ctl);

/* Marks every element area of the list at msgElmts absent, from evnt on;
 * evnt is left as it was and token slots are not touched. 0. */
S16 mfMarkAbsent(mfMsgCtrl *ctl);

#endif /* MF_PARTS_H */
