// The database callbacks: element admission, the element-error callbacks
// with variant 12's decision codes, and the token callbacks, some of them
// over a message buffer.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "q931/mf.h"
#include "q931/mf_db.h"
#include "ss/ss_msg.h"
#include "support/ss_region.h"

namespace {

// Set-up for one callback call: a profile over the full message table and a control block that
// refers to it. The block points at the profile held in the same object, so a copied Ctl would
// still refer to the profile of the original; the tests build a new one in place instead.
struct Ctl {
  mfProfile prof = {};
  mfMsgCtrl c;
  explicit Ctl(S16 variant = 0) {
    prof.msgCnt = MF_MSG_CNT;
    prof.msgTbl = mfMsgTbl;
    // Zeroed before the reset, because the tests expect error entries and scratch octets they
    // never wrote to be clear.
    memset(&c, 0, sizeof c);
    mfSetProf(&prof);
    c.prof = &prof;
    mfResetCtl(&c);
    // Set after mfResetCtl, so that the reset cannot undo the variant or the storing flag. Storing
    // is on by default since several decoding callbacks leave their state alone without it; the
    // cases for that turn it off themselves.
    c.variant = variant;
    c.storeFlg = 1;
  }
};

/* A message buffer with the octets, freed at scope end. */
struct Msg {
  // Owned by this object and released in the destructor, so a Msg must not be copied: both copies
  // would release the same buffer.
  MsgBuf *m = nullptr;
  explicit Msg(const std::vector<U8> &o) {
    // A function-local static: the region is set up when the first Msg is built and then shared by
    // the later ones in the process.
    static MmRegionCb *cb = ssTestRegionInit();
    EXPECT_NE(cb, nullptr);
    EXPECT_EQ(SGetMsg(0, 0, &m), SS_OK);
    // An empty vector leaves a message without octets, which the cases for exhausted input rely
    // on.
    if (!o.empty()) {
      EXPECT_EQ(SAddPstMsgMult(o.data(), (MsgLen)o.size(), m), SS_OK);
    }
  }
  ~Msg() { SPutMsg(m); }
  // Reads an octet by index from 0 without taking it out, so a test can look at the buffer between
  // two calls of a callback.
  U8 at(MsgLen i) const {
    U8 d = 0;
    EXPECT_EQ(SExamMsg(&d, m, i), SS_OK);
    return d;
  }
};

// Runs a token callback on a copy of v, since a callback may replace the value it is given. The
// value is handed to out whatever the return code, which lets a test check that a refused or
// skipped call left it alone.
U16 call(mfTknFn fn, mfMsgCtrl *c, U32 v, U32 *out = nullptr) {
  U32 val = v;
  U16 r = fn(c, &val);
  if (out) *out = val;
  return r;
}

/* ---- element-error callbacks ------------------------------------------------- */

TEST(MfElmtErrCb, Variant12DecisionCodes) {
  enum Cb { MAND, BAD };
  struct Case {
    Cb cb;
    // The identifier of the element that is missing or bad. One message and identifier can give
    // different codes for the two callbacks: 0x05 with 0x04 gives 4 when missing but 0 when bad.
    U8 msgType;
    U16 id;
    U16 code;
  } cases[] = {
      {MAND, 0x01, 0x18, 3}, {MAND, 0x02, 0x18, 3}, {MAND, 0x07, 0x18, 3}, {MAND, 0x07, 0x1E, 5},
      {MAND, 0x03, 0x1E, 3}, {MAND, 0x05, 0x04, 4}, {MAND, 0x05, 0x70, 4}, {MAND, 0x0D, 0x18, 3},
      {MAND, 0x45, 0x08, 7}, {MAND, 0x4D, 0x08, 4}, {MAND, 0x5A, 0x08, 8}, {MAND, 0x6E, 0x27, 3},
      {MAND, 0x7B, 0x28, 6}, {MAND, 0x7B, 0x70, 3}, {MAND, 0x7D, 0x08, 3}, {MAND, 0x7D, 0x14, 3},
      {MAND, 0x7D, 0x28, 5}, {MAND, 0x62, 0x1C, 5},
      {BAD, 0x01, 0x18, 3},  {BAD, 0x02, 0x1E, 3},  {BAD, 0x07, 0x28, 7},  {BAD, 0x01, 0x34, 0},
      {BAD, 0x03, 0x28, 7},  {BAD, 0x6E, 0x28, 7},  {BAD, 0x75, 0x28, 7},  {BAD, 0x05, 0x18, 4},
      {BAD, 0x05, 0x70, 4},  {BAD, 0x05, 0x1E, 7},  {BAD, 0x05, 0x6C, 7},  {BAD, 0x05, 0x6D, 7},
      {BAD, 0x05, 0x71, 7},  {BAD, 0x05, 0x7C, 7},  {BAD, 0x05, 0x7D, 7},  {BAD, 0x05, 0x04, 0},
      {BAD, 0x0D, 0x1E, 3},  {BAD, 0x0D, 0x28, 7},  {BAD, 0x0F, 0x28, 7},  {BAD, 0x45, 0x1E, 3},
      {BAD, 0x45, 0x28, 3},  {BAD, 0x46, 0x18, 5},  {BAD, 0x4E, 0x28, 8},  {BAD, 0x4D, 0x28, 4},
      {BAD, 0x4D, 0x08, 8},  {BAD, 0x5A, 0x28, 8},  {BAD, 0x7D, 0x28, 8},  {BAD, 0x62, 0x28, 0},
  };
  for (const Case &k : cases) {
    // A new block for each case, so that error entries noted by one case cannot influence the
    // next.
    Ctl t(12);
    t.c.msgType = k.msgType;
    U16 got = k.cb == MAND ? mfMandMissing(&t.c, k.id) : mfBadOptElmt(&t.c, k.id);
    // The unary plus prints the U8 as a number; streamed as it is, it would come out as a
    // character.
    EXPECT_EQ(got, k.code) << (k.cb == MAND ? "mandatory-missing " : "bad-optional ") << std::hex
                           << +k.msgType << "/" << k.id;
  }
}

TEST(MfElmtErrCb, MandatoryMissingIs96OutsideVariant12) {
  // Both neighbours of 12 are in the list, so a range test in place of an exact match on the
  // variant would show. 96 is the Q.850 cause for a missing mandatory information element.
  for (S16 v : {0, 5, 11, 13, 19, 21}) {
    Ctl t(v);
    t.c.msgType = 0x05;
    EXPECT_EQ(mfMandMissing(&t.c, 0x18), 96) << v;
  }
}

// Whether the entry holds this cause and, when dgnPres is 1, a diagnostic of exactly one octet
// equal to dgn. With dgnPres 0 the diagnostic must be absent and dgn is ignored.
bool entryIs(const mfErrEnt &e, U8 cause, U8 dgnPres, U8 dgn) {
  const mfCauseDgn &c = e.causeDgn;
  return c.eh.pres == 1 && c.causeVal.pres == 1 && c.causeVal.val == cause && c.dgnVal.pres == dgnPres &&
         (!dgnPres || (c.dgnVal.len == 1 && c.dgnVal.val[0] == dgn));
}
// Looks at the presence marks alone; a value left behind in an absent slot does not count as an
// entry.
bool entryClear(const mfErrEnt &e) { return e.causeDgn.eh.pres == 0 && e.causeDgn.causeVal.pres == 0; }

// The return value and the noted entry are checked together, because they vary independently:
// variants 0 and 18 note cause 100 yet return 0, while variant 19 returns 7 and notes the cause
// without a diagnostic.
TEST(MfElmtErrCb, BadOptionalElementByVariant) {
  {  /* RELEASE with a bad Cause: noted in the second entry, decoding goes on */
    Ctl t(0);
    t.c.msgType = 0x4D;
    EXPECT_EQ(mfBadOptElmt(&t.c, 0x08), 0);
    EXPECT_TRUE(entryIs(t.c.errEnt[1], 100, 1, 0x08));
    EXPECT_TRUE(entryClear(t.c.errEnt[0]));
  }
  {  /* variant 18, SETUP: the current entry */
    Ctl t(18);
    t.c.msgType = 0x05;
    EXPECT_EQ(mfBadOptElmt(&t.c, 0x70), 0);
    EXPECT_TRUE(entryIs(t.c.errEnt[0], 100, 1, 0x70));
  }
  {  /* ... which after re-arming is the second entry, never beyond */
    Ctl t(18);
    t.c.msgType = 0x05;
    t.c.errCnt = 3;
    // A pattern that makes a stray write visible: with errCnt at 3, an entry index taken straight
    // from the count would lie beyond the second entry, and the loop below expects the scratch
    // octets unchanged.
    memset(t.c.tknScratch, 0x5A, sizeof t.c.tknScratch);
    EXPECT_EQ(mfBadOptElmt(&t.c, 0x6C), 0);
    EXPECT_TRUE(entryIs(t.c.errEnt[1], 100, 1, 0x6C));
    for (U8 s : t.c.tknScratch) EXPECT_EQ(s, 0x5A);
  }
  {
    Ctl t(18);
    t.c.msgType = 0x01;
    EXPECT_EQ(mfBadOptElmt(&t.c, 0x70), 0);
    EXPECT_TRUE(entryClear(t.c.errEnt[0]) && entryClear(t.c.errEnt[1]));
  }
  for (U8 mt : {0x01, 0x07, 0x03, 0x05, 0x45, 0x62}) {  /* variant 19, Notification indicator */
    Ctl t(19);
    t.c.msgType = mt;
    EXPECT_EQ(mfBadOptElmt(&t.c, 0x27), 7) << +mt;
    EXPECT_TRUE(entryIs(t.c.errEnt[1], 100, 0, 0)) << +mt;
  }
  {
    // One block serves two calls that each miss one condition: the right element in another
    // message, then another element in a message from the list above. The entry is checked once,
    // after both.
    Ctl t(19);
    t.c.msgType = 0x7D;
    EXPECT_EQ(mfBadOptElmt(&t.c, 0x27), 0);
    t.c.msgType = 0x01;
    EXPECT_EQ(mfBadOptElmt(&t.c, 0x28), 0);
    EXPECT_TRUE(entryClear(t.c.errEnt[1]));
  }
}

TEST(MfElmtErrCb, LengthOutOfBoundsIsTolerableInSomeVariants) {
  // The real record of element 0x18 is taken from the message table, so the length bounds under
  // test are those the decoder uses. The loop runs to the end of the list, so the last match would
  // win.
  const mfElmtRec *chan = nullptr;
  for (mfElmtLst l = mfMsgTbl[5].elmtLst; *l; ++l)
    if ((*l)->elmtId == 0x18) chan = *l;
  ASSERT_NE(chan, nullptr);
  // A list of one record with its NULL terminator, declared outside the loop because curElmt
  // points into it during each case.
  const mfElmtRec *lst[] = {chan, nullptr};
  struct Case {
    S16 v;
    U16 remLen;
    U16 want;
  } cases[] = {{6, 35, 7}, {17, 0, 7}, {20, 40, 7}, {21, 35, 7}, {6, 3, 0}, {0, 35, 0}, {11, 0, 0}};
  // The result depends on variant and length together: variant 6 gives 7 for 35 remaining octets
  // but 0 for 3, and variant 0 gives 0 for the same 35.
  for (const Case &k : cases) {
    Ctl t(k.v);
    t.c.msgType = 0x05;
    t.c.curElmt = lst;
    t.c.remLen = k.remLen;
    EXPECT_EQ(mfBadOptElmt(&t.c, 0x18), k.want) << k.v << " " << k.remLen;
  }
}

TEST(MfElmtErrCb, EmptyCauseInReleaseIsNotedWith95) {
  Ctl t(0);
  t.c.msgType = 0x4D;
  EXPECT_EQ(mfEmptyElmt(&t.c, 0x08), 0);
  EXPECT_TRUE(entryIs(t.c.errEnt[1], 95, 1, 0x08));
  EXPECT_EQ(t.c.errCnt, 0) << "written directly, not counted";
  // Two near misses on one block, a Cause in another message and another element in RELEASE: both
  // the message type and the identifier have to match before an entry is written.
  Ctl u(0);
  u.c.msgType = 0x5A;
  EXPECT_EQ(mfEmptyElmt(&u.c, 0x08), 0);
  u.c.msgType = 0x4D;
  EXPECT_EQ(mfEmptyElmt(&u.c, 0x28), 0);
  EXPECT_TRUE(entryClear(u.c.errEnt[1]));
}

/* ---- admission ----------------------------------------------------------------- */

TEST(MfElmtAdmit, ContextAndRegimeChecks) {
  struct Case {
    // The second case sets every context and regime bit (0x1CC0) and is still refused, so
    // MF_EF_NOTUSED outweighs them. The last two show that context and regime must both pass:
    // ctlFlags 0x12 needs 0x400 for the context and 0x80 for the regime, so 0x400 alone gives 100.
    U32 elmtFlags, ctlFlags;
    U8 encFlg, chkFlg;
    U16 want;
  } cases[] = {
      {MF_EF_NOTUSED, 0x8, 0, 0, 0},          /* no checks without chkFlg */
      {MF_EF_NOTUSED | 0x1CC0, 0x8, 0, 1, 100},
      {0x400, 0x18, 0, 1, 0},                 /* circuit mode needs 0x400 */
      {0x800, 0x10, 0, 1, 100},
      {0x800, 0x20, 0, 1, 0},                 /* packet mode needs 0x800 */
      {0x400, 0x20, 0, 1, 100},
      {0x1000, 0x40, 0, 1, 0},
      {0x800, 0x40, 0, 1, 100},
      {0x400, 0x30, 0, 1, 0},                 /* 0x10 takes precedence */
      {0x0, 0x8, 0, 1, 0},                    /* no context yet: passes */
      {0x80, 0x2, 0, 1, 0},                   /* regime 2 decoding needs 0x80 */
      {0x40, 0x2, 0, 1, 100},
      {0x40, 0x4, 0, 1, 0},
      {0x40, 0x6, 0, 1, 100},                 /* 2 takes precedence over 4 */
      {0x40, 0x2, 1, 1, 0},                   /* encoding mirrors the regimes */
      {0x80, 0x4, 1, 1, 0},
      {0x80, 0x2, 1, 1, 100},
      {0x400 | 0x80, 0x12, 0, 1, 0},
      {0x400, 0x12, 0, 1, 100},
  };
  for (const Case &k : cases) {
    U32 fl[MF_NUM_VARIANTS] = {};
    // Only the tested variant's entry is filled; a lookup under another index would find 0 and
    // miss the expected results.
    fl[3] = k.elmtFlags;
    const mfTknRec *none[] = {nullptr};
    mfElmtRec e = {MF_EK_VAR, 0x18, 16, 1, 34, fl, none};
    Ctl t(3);
    t.c.elmtRec = &e;
    t.c.ctlFlags = k.ctlFlags;
    t.c.encFlg = k.encFlg;
    t.c.chkFlg = k.chkFlg;
    EXPECT_EQ(mfElmtAdmit(&t.c), k.want) << std::hex << k.elmtFlags << " ctl " << k.ctlFlags << " enc " << +k.encFlg;
  }
}

TEST(MfMsgAdmit, MessageFlagsAndContexts) {
  struct Case {
    // A message excluded by flag 0x1 gives 97, one in the wrong context 95. The order of the
    // context checks decides when two bits are set: with ctlFlags 0x60 and msgFlags 0x20, decoding
    // tests 0x20 first and passes, while encoding tests 0x40 first and gives 95.
    U32 msgFlags, ctlFlags;
    U8 encFlg, chkFlg;
    U16 want;
  } cases[] = {
      {0x1, 0x8, 0, 0, 0},   {0x1, 0x8, 0, 1, 97},  {0x0, 0x8, 0, 1, 0},   {0x10, 0x10, 0, 1, 0},
      {0x20, 0x10, 0, 1, 95}, {0x20, 0x20, 0, 1, 0}, {0x40, 0x40, 0, 1, 0}, {0x10, 0x40, 0, 1, 95},
      {0x10, 0x30, 0, 1, 0}, {0x20, 0x30, 0, 1, 95}, /* decoding: 0x10 before 0x20 */
      {0x40, 0x60, 1, 1, 0}, {0x20, 0x60, 1, 1, 95}, /* encoding: 0x40 before 0x20 */
      {0x20, 0x60, 0, 1, 0},
  };
  for (const Case &k : cases) {
    U32 fl[MF_NUM_VARIANTS] = {};
    fl[4] = k.msgFlags;
    const mfElmtRec *none[] = {nullptr};
    mfMsgRec m = {0x05, 5, mfPdTblA, fl, mfElmtAdmit, none};
    Ctl t(4);
    t.c.msgRec = &m;
    t.c.ctlFlags = k.ctlFlags;
    t.c.encFlg = k.encFlg;
    t.c.chkFlg = k.chkFlg;
    EXPECT_EQ(call(mfMsgAdmit, &t.c, 0x05), k.want) << std::hex << k.msgFlags << " ctl " << k.ctlFlags;
  }
  // Here msgRec is not assigned, as after a lookup without a match; the callback has to answer
  // with the cause for an unknown message rather than read a record.
  Ctl t(0);
  t.c.chkFlg = 1;
  EXPECT_EQ(call(mfMsgAdmit, &t.c, 0x05), 97) << "no message found";
}

/* ---- header callbacks ------------------------------------------------------------ */

TEST(MfHdrCb, CallReferenceLengthWorkarounds) {
  struct Case {
    S16 v;
    // Octet 1 is the call reference length. With a length of 0 while decoding, variant 13 looks at
    // the octet right after it and variant 19 at the one two further on, where the message type
    // then stands. Certain types there give 104, a buffer that ends too early gives 100, and other
    // types pass.
    std::vector<U8> oct;
    U32 len;
    U8 encFlg;
    U16 want;
  } cases[] = {
      {13, {0x08, 0x00, 0x7B}, 0, 0, 104},
      {13, {0x08, 0x00, 0x6E}, 0, 0, 104},
      {13, {0x08, 0x00, 0x05}, 0, 0, 0},
      {13, {0x08, 0x00}, 0, 0, 100},
      {13, {0x08, 0x01, 0x7B}, 1, 0, 0},
      {13, {0x08, 0x00, 0x7B}, 0, 1, 0},
      {19, {0x08, 0x00, 0x11, 0x22, 0x7D}, 0, 0, 104},
      {19, {0x08, 0x00, 0x11, 0x22, 0x46}, 0, 0, 104},
      {19, {0x08, 0x00, 0x11, 0x22, 0x4E}, 0, 0, 104},
      {19, {0x08, 0x00, 0x11, 0x22, 0x05}, 0, 0, 0},
      {19, {0x08, 0x00, 0x11, 0x22}, 0, 0, 100},
      {0, {0x08, 0x00, 0x7B}, 0, 0, 0},
  };
  for (const Case &k : cases) {
    Msg m(k.oct);
    Ctl t(k.v);
    t.c.mBuf = m.m;
    t.c.octIdx = 1;
    t.c.encFlg = k.encFlg;
    EXPECT_EQ(call(mfCallRefLen, &t.c, k.len), k.want) << k.v << " " << k.oct.size();
    // The look ahead must not consume anything: the position still has to be on the length octet
    // for the decoding that follows.
    EXPECT_EQ(t.c.octIdx, 1);
  }
}

/* Decoding, a non-zero escape steps back so the octet is read again as the
 * message type; encoding, it asks for no octet of its own and leaves the
 * octet count alone. */
TEST(MfHdrCb, EscapeStepsBackForANonZeroValueAndPdIsStored) {
  for (U8 enc : {0, 1}) {
    Ctl t(0);
    t.c.encFlg = enc;
    t.c.octIdx = 3;
    // Kept at eight times octIdx; stepping back one octet has to lower both, from 3 and 24 to 2
    // and 16.
    t.c.bitPos = 24;
    // mfModState is global and outlives the control block, so it is cleared by hand before each
    // check that reads it.
    mfModState.elmSkip = 0;
    EXPECT_EQ(call(mfMsgEscape, &t.c, 0), 0);
    EXPECT_EQ(t.c.octIdx, 3);
    EXPECT_EQ(mfModState.elmSkip, 0);
    EXPECT_EQ(call(mfMsgEscape, &t.c, 0x7B), 0);
    EXPECT_EQ(t.c.octIdx, enc ? 3 : 2);
    EXPECT_EQ(t.c.bitPos, enc ? 24u : 16u);
    EXPECT_EQ(mfModState.elmSkip, enc);
    mfModState.elmSkip = 0;
    EXPECT_EQ(call(mfPdStore, &t.c, 0x43), 0);
    EXPECT_EQ(t.c.pdVal, 0x43);
  }
}

/* ---- context, groups, progress ------------------------------------------------------ */

TEST(MfCtxCb, TransferModeAndContext40) {
  struct Case {
    mfTknFn fn;
    U32 val;
    U16 want;
    U32 ctlAfter;
  } cases[] = {
      {mfXferModeCtx, 0, 0, 0x10 | 0x2}, {mfXferModeCtx, 2, 0, 0x20 | 0x2},
      {mfXferModeCtx, 1, 100, 0x8 | 0x2}, {mfXferModeCtx, 3, 100, 0x8 | 0x2},
      {mfCtxSet40, 0, 0, 0x40 | 0x2},     {mfCtxSet40, 1, 0, 0x8 | 0x2},
  };
  for (const Case &k : cases) {
    Ctl t(0);
    // Starts with context 0x8 and regime 0x2. An accepted value swaps the context bit and has to
    // keep the regime bit; a value that sets no context leaves both as they were, with 100 from
    // mfXferModeCtx but 0 from mfCtxSet40.
    t.c.ctlFlags = 0x8 | 0x2;
    EXPECT_EQ(call(k.fn, &t.c, k.val), k.want);
    EXPECT_EQ(t.c.ctlFlags, k.ctlAfter) << k.val;
  }
}

TEST(MfGrpCb, SkipGroupStepsToTheOctetThatEndsTheGroup) {
  struct Case {
    // Bit 8 set marks the last octet of a group. From 0x05 0x06 0x87 0x10 the callback steps over
    // two octets and stops on 0x87, which is left to be read: octIdx 2, remLen 4 - 2 = 2, bitPos
    // 16. The limit is remLen and not the buffer, so with remLen 1 nothing moves although a second
    // octet exists.
    std::vector<U8> oct;
    U16 remLen;
    U8 storeFlg;
    U16 idxAfter;
  } cases[] = {
      {{0x05, 0x06, 0x87, 0x10}, 4, 1, 2}, /* two octets with bit 8 clear */
      {{0x85, 0x06}, 2, 1, 0},              /* the group ends here */
      {{0x05, 0x06, 0x07}, 3, 1, 2},        /* the last octet of the element stays */
      {{0x05, 0x06}, 1, 1, 0},
      {{0x05, 0x06, 0x87}, 3, 0, 0},        /* without storeFlg nothing moves */
  };
  for (const Case &k : cases) {
    Msg m(k.oct);
    Ctl t(0);
    t.c.mBuf = m.m;
    t.c.remLen = k.remLen;
    t.c.storeFlg = k.storeFlg;
    t.c.tknScratch[MF_SCR_EXTBIT] = 0;
    EXPECT_EQ(call(mfSkipGrp, &t.c, 0), 0);
    EXPECT_EQ(t.c.octIdx, k.idxAfter);
    EXPECT_EQ(t.c.remLen, k.remLen - k.idxAfter);
    EXPECT_EQ(t.c.bitPos, 8u * k.idxAfter);
    EXPECT_EQ(t.c.tknScratch[MF_SCR_EXTBIT], k.storeFlg ? 1 : 0);
  }
}

TEST(MfGrpCb, GroupByBits) {
  struct Case {
    // The choice rests on bits 0x40 and 0x20 of the next octet, with 0x40 taking precedence: 0x60
    // has both and gives 1, like 0x40 alone. 0x9F has neither and gives 0. An exhausted buffer
    // gives 100, but without storeFlg the result is 0.
    std::vector<U8> oct;
    U8 storeFlg;
    U16 want;
  } cases[] = {{{0x20}, 1, 2}, {{0x40}, 1, 1}, {{0x60}, 1, 1}, {{0x9F}, 1, 0}, {{}, 1, 100}, {{0x40}, 0, 0}};
  for (const Case &k : cases) {
    Msg m(k.oct);
    Ctl t(0);
    t.c.mBuf = m.m;
    t.c.storeFlg = k.storeFlg;
    EXPECT_EQ(call(mfGrpByBits, &t.c, 0), k.want) << k.oct.size();
  }
}

TEST(MfProgCb, ProgressDescriptionByMessageInVariants18And21) {
  struct Case {
    S16 v;
    U8 msgType;
    U32 desc;
    U8 encFlg, flg;
    U16 want;
  } cases[] = {
      {18, 0x01, 8, 0, 1, 0},   {18, 0x01, 1, 0, 1, 100}, {21, 0x03, 1, 0, 1, 0},  {21, 0x03, 10, 0, 1, 0},
      {21, 0x03, 2, 0, 1, 100}, {18, 0x05, 3, 0, 1, 0},   {18, 0x05, 8, 0, 1, 100}, {18, 0x07, 2, 0, 1, 0},
      {18, 0x07, 8, 0, 1, 100}, {18, 0x7D, 9, 0, 1, 0},   {0, 0x01, 1, 0, 1, 0},    {18, 0x01, 1, 0, 0, 0},
      {18, 0x01, 1, 1, 1, 100}, {18, 0x01, 1, 1, 0, 0},
  };
  for (const Case &k : cases) {
    Ctl t(k.v);
    t.c.msgType = k.msgType;
    t.c.encFlg = k.encFlg;
    if (k.encFlg) {
      // storeFlg stays at 1 from Ctl here, so the encoding case with flg 0 passes only if the
      // callback goes by wrtFlg when encoding.
      t.c.wrtFlg = k.flg;
    } else {
      t.c.storeFlg = k.flg;
    }
    EXPECT_EQ(call(mfProgDescChk, &t.c, k.desc), k.want) << k.v << " " << +k.msgType << " " << k.desc;
  }
}

/* ---- channel identification ------------------------------------------------------ */

TEST(MfChanCb, ChannelTypeNumberMapAndInterfaceIdentifier) {
  Ctl t(0);
  EXPECT_EQ(call(mfChanType11, &t.c, 11), 0);
  EXPECT_EQ(t.c.tknScratch[MF_SCR_CHTYPE11], 1);
  call(mfChanType11, &t.c, 3);
  EXPECT_EQ(t.c.tknScratch[MF_SCR_CHTYPE11], 0);
  // Stands for a count left over from an earlier element. mfChanNum tells its first call from its
  // second by this count, so mfChanByNum has to clear it.
  t.c.tknScratch[MF_SCR_CHNUMCNT] = 1;
  EXPECT_EQ(call(mfChanByNum, &t.c, 0), 0);
  EXPECT_EQ(t.c.tknScratch[MF_SCR_CHBYNUM], 1);
  EXPECT_EQ(t.c.tknScratch[MF_SCR_CHNUMCNT], 0);
  call(mfChanByNum, &t.c, 1);
  EXPECT_EQ(t.c.tknScratch[MF_SCR_CHBYNUM], 0);

  struct Case {
    // The count runs up to the first octet with bit 8 set: 0x81 is one octet, 0x01 0x82 are two.
    // The value 9 passed in matches no real count, so reading 9 back proves that the callback left
    // the value alone.
    std::vector<U8> oct;
    U8 storeFlg;
    U16 want;
    U32 count;
  } cases[] = {{{0x81}, 1, 0, 1}, {{0x01, 0x82}, 1, 0, 2}, {{}, 1, 1, 9}, {{0x81}, 0, 0, 9}};
  for (const Case &k : cases) {
    Msg m(k.oct);
    Ctl u(0);
    u.c.mBuf = m.m;
    u.c.storeFlg = k.storeFlg;
    U32 n;
    EXPECT_EQ(call(mfIfIdCount, &u.c, 9, &n), k.want);
    EXPECT_EQ(n, k.count);
  }
  /* Encoding gives the octets that the count rule and the 7-bit decoder
   * read back as the value, in the sizing pass as in the writing pass. */
  struct Enc {
    // Seven bits go into each octet and bit 8 marks the last. 300 is 2 * 128 + 44, sent as 0x02
    // and 0x80 | 0x2C = 0xAC. 127 already takes two octets, 0x00 0xFF, although it would fit in
    // seven bits.
    U32 val, sent;
    U8 oneOct;
  } enc[] = {{5, 0x85, 1}, {126, 0xFE, 1}, {127, 0x00FF, 0}, {128, 0x0180, 0}, {300, 0x02AC, 0},
             {0x3FFF, 0x7FFF, 0}};
  for (U8 wrt : {0, 1}) {
    for (const Enc &k : enc) {
      Ctl u(0);
      u.c.encFlg = 1;
      u.c.wrtFlg = wrt;
      U32 v;
      EXPECT_EQ(call(mfIfIdCount, &u.c, k.val, &v), 0);
      EXPECT_EQ(v, k.sent) << k.val;
      EXPECT_EQ(u.c.tknScratch[MF_SCR_ONEOCT], k.oneOct) << k.val;
      EXPECT_EQ(u.c.tknScratch[MF_SCR_IFID1OCT], k.oneOct) << k.val;
      // Undoes the packing independently of the decoder: for 0x02AC, (2 << 7) + 0x2C = 256 + 44 =
      // 300.
      U32 back = k.oneOct ? (k.sent & 0x7F) : (((k.sent >> 8) & 0x7F) << 7) | (k.sent & 0x7F);
      EXPECT_EQ(back, k.val) << "decodes to the value";
    }
    /* Beyond two 7-bit groups: refused rather than cut to 14 bits. */
    Ctl u(0);
    u.c.encFlg = 1;
    u.c.wrtFlg = wrt;
    U32 v;
    // 0x4000 is the first value that needs a fifteenth bit; 0x3FFF above is the largest that
    // passes. The sizing pass must refuse it too, or the two passes would disagree.
    EXPECT_EQ(call(mfIfIdCount, &u.c, 0x4000, &v), CDC_CAUSE_INVCONT);
  }
}

TEST(MfChanCb, ChannelNumberOfType11BecomesOneOctet) {
  tknStr32 s = {};
  s.pres = 1;
  s.len = 2;
  s.val[0] = 0x01;
  s.val[1] = 0x85;
  Ctl t(0);
  // The flag that mfChanType11 leaves behind. It makes mfChanNum shorten 0x01 0x85 to the single
  // octet 0x85 and clear the vacated octet.
  t.c.tknScratch[MF_SCR_CHTYPE11] = 1;
  EXPECT_EQ(mfChanNum(&t.c, &s), 0);
  EXPECT_EQ(s.len, 1);
  EXPECT_EQ(s.val[0], 0x85);
  EXPECT_EQ(s.val[1], 0);
  EXPECT_EQ(t.c.tknScratch[MF_SCR_CHTYPE11], 0);
  // The same block again with a two-octet number: the flag holds for one number, so this one must
  // come through unchanged.
  s.len = 2;
  s.val[0] = 0x03;
  s.val[1] = 0x04;
  EXPECT_EQ(mfChanNum(&t.c, &s), 0);
  EXPECT_EQ(s.len, 2) << "the flag was consumed";
  EXPECT_EQ(s.val[0], 0x03);
}

TEST(MfChanCb, EncoderMarksTheLastChannelOctetOnTheSecondCall) {
  struct Case {
    // The octet is marked only when all conditions meet: channels given by number, a non-empty
    // string and a variant other than 12. Then 0x02 becomes 0x02 | 0x80 = 0x82.
    S16 v;
    U8 byNum, len;
    U16 want;
    U8 last;
  } cases[] = {{0, 1, 2, 0, 0x82}, {12, 1, 2, 0, 0x02}, {0, 0, 2, 0, 0x02}, {0, 1, 0, 100, 0x02}};
  for (const Case &k : cases) {
    Msg m({0x83, 0x01, 0x02});
    Ctl t(k.v);
    t.c.encFlg = 1;
    t.c.wrtFlg = 1;
    t.c.mBuf = m.m;
    // One past the last octet, as after the channel octets were written; the octet to be marked is
    // therefore the one at index 2.
    t.c.octIdx = 3;
    t.c.tknScratch[MF_SCR_CHBYNUM] = k.byNum;
    tknStr32 s = {};
    s.pres = 1;
    s.len = k.len;
    s.val[0] = 0x01;
    s.val[1] = 0x02;
    EXPECT_EQ(mfChanNum(&t.c, &s), 0);
    EXPECT_EQ(t.c.tknScratch[MF_SCR_CHNUMCNT], 1);
    EXPECT_EQ(m.at(2), 0x02) << "nothing written on the first call";
    EXPECT_EQ(mfChanNum(&t.c, &s), k.want);
    // Back at 0 even when the second call fails, so that the next element starts again with a
    // first call.
    EXPECT_EQ(t.c.tknScratch[MF_SCR_CHNUMCNT], 0);
    EXPECT_EQ(m.at(2), k.last) << k.v << " " << +k.byNum;
  }
}

/* ---- layers, lengths, formats, rates -------------------------------------------- */

TEST(MfTknCb, SmallRules) {
  struct Case {
    const char *what;
    mfTknFn fn;
    U32 val;
    // For the layer callbacks 0 means the value is the layer's own number and 1 that it is not.
    // For the two length callbacks 1 means no pending length is left, which they report only with
    // storeFlg set.
    U8 storeFlg, pendLen;
    U16 want;
  } cases[] = {
      {"layer 1", mfLayerId1, 1, 1, 0, 0},   {"layer 1", mfLayerId1, 2, 1, 0, 1},
      {"layer 2", mfLayerId2, 2, 1, 0, 0},   {"layer 2", mfLayerId2, 3, 1, 0, 1},
      {"layer 3", mfLayerId3, 3, 1, 0, 0},   {"layer 3", mfLayerId3, 0, 1, 0, 1},
      {"count down", mfLenCountDown, 0, 1, 0, 1}, {"count down", mfLenCountDown, 0, 1, 3, 0},
      {"count down", mfLenCountDown, 0, 0, 0, 0}, {"zero", mfLenZero, 0, 1, 0, 1},
      {"zero", mfLenZero, 0, 1, 2, 0},       {"zero", mfLenZero, 0, 0, 0, 0},
      {"if id present", mfIfIdPres, 1, 1, 0, 0}, {"call state", mfCallState, 10, 1, 0, 0},
      {"restart class", mfRstClass, 7, 1, 0, 0},
  };
  for (const Case &k : cases) {
    Ctl t(0);
    t.c.storeFlg = k.storeFlg;
    t.c.tknScratch[MF_SCR_PENDLEN] = k.pendLen;
    EXPECT_EQ(call(k.fn, &t.c, k.val), k.want) << k.what << " " << k.val;
  }
  Ctl t(0);
  // The table above checks return values alone, so the decrement from 3 to 2 is checked here.
  t.c.tknScratch[MF_SCR_PENDLEN] = 3;
  call(mfLenCountDown, &t.c, 0);
  EXPECT_EQ(t.c.tknScratch[MF_SCR_PENDLEN], 2);
}

TEST(MfTknCb, FormatFlagAndRateSkip) {
  Ctl t(0);
  call(mfFmtFlag, &t.c, 1);
  EXPECT_EQ(t.c.tknScratch[MF_SCR_FMT], 1);
  // Given after 1, the value 3 must not clear the flag; 2 does.
  call(mfFmtFlag, &t.c, 3);
  EXPECT_EQ(t.c.tknScratch[MF_SCR_FMT], 1);
  call(mfFmtFlag, &t.c, 2);
  EXPECT_EQ(t.c.tknScratch[MF_SCR_FMT], 0);
  // The flag is 0 at this point, so a callback that ignored storeFlg would show by setting it to
  // 1.
  t.c.storeFlg = 0;
  call(mfFmtFlag, &t.c, 1);
  EXPECT_EQ(t.c.tknScratch[MF_SCR_FMT], 0);

  struct Case {
    U32 rate;
    U8 storeFlg, skip;
  } cases[] = {{24, 1, 0}, {16, 1, 1}, {16, 0, 0}};
  for (const Case &k : cases) {
    Ctl u(0);
    u.c.storeFlg = k.storeFlg;
    // The skip mark is global and the second case sets it; without this the third case, which
    // expects 0, would see the old mark.
    mfModState.elmSkip = 0;
    EXPECT_EQ(call(mfRateSkip, &u.c, k.rate), 0);
    EXPECT_EQ(mfModState.elmSkip, k.skip) << k.rate;
  }
}

} // namespace
