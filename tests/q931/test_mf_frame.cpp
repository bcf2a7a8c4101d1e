// The codec frame: control set-up, the error recorder and its latch, the
// element-area initialiser in its three modes, the octet helpers and the
// error print.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "q931/mf.h"
#include "q931/mf_db.h"
#include "ss/ss_gen.h"
#include "w32/w32.h"
#include "support/capture_log.h"

namespace {

/* A control as a caller gets it: garbage, then the profile and mfResetCtl. */
struct Ctl {
  // c.prof points at this member, so a Ctl must not be copied or moved: the copy's control would
  // still refer to the first object's profile.
  mfProfile prof;
  mfMsgCtrl c;
  Ctl() {
    memset(&prof, 0, sizeof prof);
    prof.msgCnt = MF_MSG_CNT;
    prof.evntCnt = 14;
    prof.msgTbl = mfMsgTbl;
    prof.evntTbl = mfEvntTbl;
    prof.profParm = 2;
    prof.profFlags = 2;
    // The fill comes before the fields a caller owns are set, otherwise it would overwrite prof
    // and errFnArg. Any field the reset forgets stays at 0xA5 and shows up in the tests.
    memset(&c, 0xA5, sizeof c);
    mfSetProf(&prof);
    c.prof = &prof;
    c.errFnArg = 0;
    EXPECT_EQ(mfResetCtl(&c), 0);
  }
};

// Walks a null-terminated list and returns nullptr when nothing matches, which is why callers
// assert on the result. The kind test skips records of other kinds that carry the same identifier.
const mfElmtRec *findElmt(mfElmtLst l, U16 id) {
  for (; *l; ++l)
    if ((*l)->elmtId == id && (*l)->elmtKind == MF_EK_VAR) return *l;
  return nullptr;
}
// The 5 is a position in mfMsgTbl, not a message type, so reordering the table would change which
// elements these tests get.
const mfElmtRec *setupElmt(U16 id) { return findElmt(mfMsgTbl[5].elmtLst, id); }

TEST(MfResetCtl, FreshControlGetsClearCauseRecordsAndKeepsTknIdx) {
  // The latch is module state, not part of the control. It is set before Ctl is built so that the
  // zero below can only come from mfResetCtl.
  mfModState.errLatch = 1;
  Ctl t;
  EXPECT_EQ(mfModState.errLatch, 0);
  for (const mfErrEnt &e : t.c.errEnt) {
    EXPECT_EQ(e.elmtId, 255);
    EXPECT_EQ(e.elmtIdx, 255);
    // 0xA5 is the constructor's fill octet.
    EXPECT_EQ(e.tknIdx, 0xA5) << "tknIdx is left as it was";
    EXPECT_EQ(e.causeDgn.eh.pres, 0);
    EXPECT_EQ(e.causeDgn.causeVal.pres, 0);
    EXPECT_EQ(e.causeDgn.dgnVal.pres, 0);
    EXPECT_EQ(e.causeDgn.dgnVal.len, 0);
  }
  EXPECT_EQ(t.c.msgType, 255);
  EXPECT_EQ(t.c.msgIdx, 255);
  EXPECT_EQ(t.c.errCnt, 0);
  EXPECT_EQ(t.c.octIdx, 0);
  EXPECT_EQ(t.c.bitPos, 0u);
  EXPECT_EQ(t.c.variant, 0);
  EXPECT_EQ(t.c.ctlFlags, 0u);
  EXPECT_EQ(t.c.initMode, 0);
  EXPECT_EQ(t.c.msgRec, nullptr);
  EXPECT_EQ(t.c.msgElmts, nullptr);
  EXPECT_EQ(t.c.unrecBuf, nullptr);
  for (U8 s : t.c.tknScratch) EXPECT_EQ(s, 0);
}

/* The reset clears the cause records itself; they must hold exactly what
 * the area initialiser lays out from the database's cause element in clear
 * mode, octet for octet over any background, and leave the control where
 * the initialiser leaves it. */
TEST(MfResetCtl, CauseRecordsAsTheInitialiserLaysThemOut) {
  // Octets that neither side writes keep the background, and the memcmp below includes them. A
  // zero background alone would hide a presence octet that one side forgot to clear; the other two
  // expose it.
  for (int bg : {0x00, 0xA5, 0xFF}) {
    SCOPED_TRACE(bg);
    mfProfile prof{};
    mfMsgCtrl reset, filled;
    memset(&reset, bg, sizeof reset);
    memset(&filled, bg, sizeof filled);
    mfSetProf(&prof);
    reset.prof = filled.prof = &prof;
    EXPECT_EQ(mfResetCtl(&reset), 0);
    filled.initMode = CDC_INIT_CLEAR;
    filled.variant = 0;
    // Each fill moves dstEvnt past the element, so the cursors are set anew for every entry. The
    // destination is causeDgn alone, since the entry's index fields are no part of the cause
    // element. The source must be NULL, because clear mode refuses one.
    for (mfErrEnt &e : filled.errEnt) {
      filled.evnt = NULL;
      filled.dstEvnt = (U8 *)&e.causeDgn;
      filled.elmtRec = &mfCauseElmt;
      ASSERT_EQ(mfFillElmt(&filled), 0);
    }
    for (int i = 0; i < 2; i++)
      EXPECT_EQ(memcmp(&reset.errEnt[i].causeDgn, &filled.errEnt[i].causeDgn, sizeof(mfCauseDgn)), 0)
          << "entry " << i;
    EXPECT_EQ(reset.evnt, filled.evnt);
    // The two cursors point into different controls, so they are compared as offsets from their
    // own control.
    EXPECT_EQ(reset.dstEvnt - (U8 *)&reset, filled.dstEvnt - (U8 *)&filled);
    EXPECT_EQ(reset.elmtRec, &mfCauseElmt);
  }
}

// The first mfMsgRet sets the module latch. The second finds it set and leaves count, line and
// both entries alone, so the diagnostic stays 0x18 although elmtId has become 0x70 by then.
TEST(MfMsgRet, OnlyTheFirstOfTwoFailuresIsRecorded) {
  Ctl t;
  t.c.errEnt[0].elmtId = 0x18;
  EXPECT_EQ(mfMsgRet(&t.c, 100, 321), 100);
  t.c.errEnt[0].elmtId = 0x70;
  EXPECT_EQ(mfMsgRet(&t.c, 96, 654), 96) << "a latched failure still returns its cause";
  EXPECT_EQ(t.c.errCnt, 1);
  EXPECT_EQ(t.c.errLine, 321);
  const mfCauseDgn &c0 = t.c.errEnt[0].causeDgn;
  EXPECT_EQ(c0.eh.pres, 1);
  EXPECT_EQ(c0.causeVal.val, 100);
  EXPECT_EQ(c0.dgnVal.val[0], 0x18);
  EXPECT_EQ(t.c.errEnt[1].causeDgn.eh.pres, 0);
  EXPECT_EQ(t.c.errEnt[1].causeDgn.causeVal.pres, 0);
}

TEST(MfMsgRet, DiagnosticByCause) {
  struct Case {
    U16 cause;
    U16 elmtId;
    U8 msgType;
    bool recorded;
    U8 dgnPres, dgnLen, dgn0;
  } cases[] = {
      {97, 0x18, 0x42, true, 1, 1, 0x42},   /* the message type */
      {95, 0x18, 0x42, true, 0, 0, 0x00},   /* dgnVal as the reset left it */
      {100, 0x570, 0x05, true, 1, 1, 0x70}, /* low octet of the element id */
      {99, 255, 0x05, true, 1, 1, 0xFF},    /* no element reached */
      {0, 0x18, 0x05, false, 0, 0, 0x00},   /* nothing to record */
  };
  // A new Ctl for each case also clears the latch through its reset. With one shared control the
  // first recorded cause would suppress those after it.
  for (const Case &k : cases) {
    Ctl t;
    t.c.errEnt[0].elmtId = k.elmtId;
    t.c.msgType = k.msgType;
    EXPECT_EQ(mfMsgRet(&t.c, k.cause, 7), k.cause);
    const mfCauseDgn &c = t.c.errEnt[0].causeDgn;
    EXPECT_EQ(c.eh.pres, k.recorded ? 1 : 0) << k.cause;
    EXPECT_EQ(c.causeVal.pres, k.recorded ? 1 : 0) << k.cause;
    // The value is checked only when recorded: the reset clears presence flags but leaves the
    // value octet at the background.
    if (k.recorded) {
      EXPECT_EQ(c.causeVal.val, k.cause);
    }
    EXPECT_EQ(c.dgnVal.pres, k.dgnPres) << k.cause;
    EXPECT_EQ(c.dgnVal.len, k.dgnLen) << k.cause;
    if (k.dgnPres) {
      EXPECT_EQ(c.dgnVal.val[0], k.dgn0) << k.cause;
    }
    EXPECT_EQ(t.c.errCnt, k.recorded ? 1 : 0) << k.cause;
  }
}

/* After the latch is re-armed errCnt passes 1: later errors and notes go to
 * the second entry and never past it. */
TEST(MfMsgRet, ErrorsAfterReArmingFoldOntoTheSecondEntry) {
  // The count picks the entry: cause 100 goes to entry 0 at count 0, then 99, 96 and 95 go to
  // entry 1 at counts 1, 2 and 3. Each overwrites the one before, which leaves 95 as the cause. As
  // 95 writes no diagnostic, the octet from 96 remains.
  Ctl t;
  U8 scratch[MF_SCR_CNT];
  // The scratch area serves as a guard zone: a known pattern is kept aside and compared at the
  // end, to catch an entry index that grew with errCnt.
  memset(t.c.tknScratch, 0x5A, sizeof t.c.tknScratch);
  memcpy(scratch, t.c.tknScratch, sizeof scratch);
  for (U16 cause : {100, 99, 96, 95}) {
    t.c.errEnt[mfCurErr(&t.c)].elmtId = cause;
    mfModState.errLatch = 0; /* as the tolerant paths re-arm it */
    EXPECT_EQ(mfMsgRet(&t.c, cause, 1), cause);
  }
  EXPECT_EQ(t.c.errCnt, 4);
  EXPECT_EQ(t.c.errEnt[0].causeDgn.causeVal.val, 100);
  EXPECT_EQ(t.c.errEnt[1].causeDgn.causeVal.val, 95);
  EXPECT_EQ(t.c.errEnt[1].causeDgn.dgnVal.val[0], 96) << "95 kept the diagnostic of 96";
  // The latch is still set from cause 95, yet the note is written: mfNoteErr does not consult it.
  EXPECT_EQ(mfNoteErr(&t.c, 0x27, 100), 0);
  EXPECT_EQ(t.c.errEnt[1].causeDgn.causeVal.val, 100);
  EXPECT_EQ(t.c.errEnt[1].causeDgn.dgnVal.val[0], 0x27);
  EXPECT_EQ(memcmp(scratch, t.c.tknScratch, sizeof scratch), 0) << "written past errEnt";
}

// A note fills causeVal and dgnVal but leaves eh absent, which tells it apart from a recorded
// error. Because the count stays 0, a later real error uses the same entry.
TEST(MfNoteErr, NotesWithoutLatchOrCount) {
  Ctl t;
  EXPECT_EQ(mfNoteErr(&t.c, 0x80, 99), 0);
  const mfCauseDgn &c = t.c.errEnt[0].causeDgn;
  EXPECT_EQ(c.eh.pres, 0);
  EXPECT_EQ(c.causeVal.pres, 1);
  EXPECT_EQ(c.causeVal.val, 99);
  EXPECT_EQ(c.dgnVal.pres, 1);
  EXPECT_EQ(c.dgnVal.len, 1);
  EXPECT_EQ(c.dgnVal.val[0], 0x80);
  EXPECT_EQ(t.c.errCnt, 0);
  EXPECT_EQ(mfModState.errLatch, 0);
  EXPECT_EQ(mfMsgRet(&t.c, 100, 2), 100);
  EXPECT_EQ(t.c.errCnt, 1) << "a note does not hold the recorder back";
}

// The error function receives only the control and a number, so what it saw is kept in a global.
// errCnt starts at 0xFF so that a probe that was never called cannot pass for one that saw a count
// of 0.
struct ErrFnSeen {
  int calls = 0;
  U32 arg = 0;
  U8 cause = 0;
  U8 errCnt = 0xFF;
} errFnSeen;
void errFnProbe(mfMsgCtrl *ctl, U32 arg) {
  errFnSeen.calls++;
  errFnSeen.arg = arg;
  errFnSeen.cause = ctl->errEnt[0].causeDgn.causeVal.val;
  errFnSeen.errCnt = ctl->errCnt;
}

TEST(MfMsgRet, CallsTheProfileErrFnOnceTheEntryIsFilled) {
  Ctl t;
  // Changing the profile after the set-up works because the control holds a pointer to it, not a
  // copy.
  t.prof.errFn = errFnProbe;
  t.c.errFnArg = 0xC0FFEE;
  mfMsgRet(&t.c, 100, 1);
  // This failure meets the latch, so the error function is not called again and the recorded cause
  // stays 100.
  mfMsgRet(&t.c, 96, 1);
  EXPECT_EQ(errFnSeen.calls, 1);
  EXPECT_EQ(errFnSeen.arg, 0xC0FFEEu);
  EXPECT_EQ(errFnSeen.cause, 100);
  EXPECT_EQ(errFnSeen.errCnt, 0) << "called before the count";
}

// Unlike mfResetCtl, this reset sets tknIdx to 255 and does not touch dgnVal. A present dgnVal
// alone therefore does not mean that the current decode failed; causeVal.pres has to be looked at
// first.
TEST(MfResetDec, ClearsThePerDecodePartAndKeepsDiagnostics) {
  Ctl t;
  t.c.errEnt[0].elmtId = 0x18;
  t.c.msgType = 0x05;
  mfMsgRet(&t.c, 100, 1);
  t.c.octIdx = 9;
  t.c.bitPos = 72;
  EXPECT_EQ(mfResetDec(&t.c), 0);
  EXPECT_EQ(mfModState.errLatch, 0);
  EXPECT_EQ(t.c.errCnt, 0);
  EXPECT_EQ(t.c.octIdx, 0);
  EXPECT_EQ(t.c.bitPos, 0u);
  EXPECT_EQ(t.c.msgType, 255);
  for (const mfErrEnt &e : t.c.errEnt) {
    EXPECT_EQ(e.elmtId, 255);
    EXPECT_EQ(e.tknIdx, 255);
    EXPECT_EQ(e.causeDgn.eh.pres, 0);
    EXPECT_EQ(e.causeDgn.causeVal.pres, 0);
  }
  EXPECT_EQ(t.c.errEnt[0].causeDgn.dgnVal.pres, 1);
  EXPECT_EQ(t.c.errEnt[0].causeDgn.dgnVal.val[0], 0x18);
  // With a null control the module latch is still cleared, and nothing else is asked of the call.
  mfModState.errLatch = 1;
  EXPECT_EQ(mfResetDec(nullptr), 0);
  EXPECT_EQ(mfModState.errLatch, 0);
}

TEST(MfSetProf, InitialisesTheModuleStateOnce) {
  mfProfile p = {};
  p.profParm = 2;
  mfModState.initDone = 0; /* as in a fresh process */
  mfModState.presTop = 3;
  EXPECT_EQ(mfSetProf(&p), 0);
  EXPECT_EQ(mfModState.initDone, 1);
  EXPECT_EQ(mfModState.presTop, 16);
  EXPECT_EQ(mfModState.parmCopy, 2);
  // A value other than the initial 16, so that a second initialisation would be noticed.
  mfModState.presTop = 5;
  p.profParm = 7;
  mfSetProf(&p);
  EXPECT_EQ(mfModState.presTop, 5) << "a later profile only refreshes parmCopy";
  EXPECT_EQ(mfModState.parmCopy, 7);
}

/* ---- mfFillElmt ------------------------------------------------------------ */

/* An event area with a guard zone behind it. */
struct Area {
  // Holds the area and 64 further octets of the same fill. size counts the area alone, so the
  // guard starts at b[size].
  std::vector<U8> b;
  size_t size;
  explicit Area(size_t n, U8 fill) : b(n + 64, fill), size(n) {}
  U8 *p() { return b.data(); }
  // The argument must be the fill given to the constructor. A stray write of that same value goes
  // unnoticed, so the tests use a fill unlike the data they expect.
  bool guardIntact(U8 fill) const {
    for (size_t i = size; i < b.size(); ++i)
      if (b[i] != fill) return false;
    return true;
  }
};

// Sets all the inputs mfFillElmt reads from the control. They have to be set before each call,
// since a fill advances evnt and dstEvnt past the element.
U16 fill(Ctl &t, const mfElmtRec *e, U8 mode, U8 *src, U8 *dst, S16 variant = 0) {
  t.c.elmtRec = e;
  t.c.initMode = mode;
  t.c.evnt = src;
  t.c.dstEvnt = dst;
  t.c.variant = variant;
  return mfFillElmt(&t.c);
}

TEST(MfFillElmt, ClearModeMarksEverySlotAbsentAndLeavesValues) {
  Ctl t;
  const mfElmtRec *chan = setupElmt(0x18);
  ASSERT_NE(chan, nullptr);
  // The channel element takes 76 octets: a 4-octet header, nine 4-octet token slots at offsets 4
  // to 36, and a string slot at 40 with its length at 41 and its text from 44.
  Area d(76, 0xEE);
  ASSERT_EQ(fill(t, chan, MF_INIT_CLEAR, nullptr, d.p()), 0);
  EXPECT_EQ(t.c.dstEvnt, d.p() + 76);
  EXPECT_EQ(d.b[0], 0);
  for (size_t off = 4; off < 40; off += 4) {
    EXPECT_EQ(d.b[off], 0) << off;
    EXPECT_EQ(d.b[off + 1], 0xEE) << "value left as it was at " << off;
  }
  EXPECT_EQ(d.b[40], 0);
  EXPECT_EQ(d.b[41], 0) << "string len cleared";
  EXPECT_EQ(d.b[44], 0xEE);
  EXPECT_TRUE(d.guardIntact(0xEE));
}

// The element header gets 2 even when no token has a default, so a present header does not promise
// a present token.
TEST(MfFillElmt, DefaultsModeWithoutDefaultsLeavesTokensAbsent) {
  Ctl t;
  const mfElmtRec *called = setupElmt(0x70);
  ASSERT_NE(called, nullptr);
  Area d(48, 0xEE);
  ASSERT_EQ(fill(t, called, MF_INIT_DFLT, nullptr, d.p()), 0);
  EXPECT_EQ(d.b[0], 2) << "element pres 2";
  EXPECT_EQ(d.b[4], 0);
  EXPECT_EQ(d.b[8], 0);
  EXPECT_EQ(d.b[12], 0);
  EXPECT_EQ(d.b[13], 0);
  EXPECT_TRUE(d.guardIntact(0xEE));
}

// A default may differ by variant: the cause location is 0 in variant 0 and 7 in variant 7.
// Presence 2 with value 0 is still a default and not an absent token.
TEST(MfFillElmt, DefaultsModeTakesTheVariantsDefault) {
  struct Case {
    const mfElmtRec *e;
    S16 variant;
    size_t off; /* slot of the token with a default */
    U8 val;
  } cases[] = {
      {setupElmt(0x18), 0, 28, 3}, /* channel type */
      {mfMsgTbl[14].elmtLst[0], 0, 4, 0}, /* cause location */
      {mfMsgTbl[14].elmtLst[0], 7, 4, 7},
      {mfHdrElmts[0], 0, 4, 0x08}, /* protocol discriminator */
      {mfHdrElmts[0], 7, 4, 0x00},
  };
  for (const Case &k : cases) {
    ASSERT_NE(k.e, nullptr);
    Ctl t;
    // Sized from the record, so the guard begins right where the element ends.
    Area d(mfElmtSize(k.e), 0xEE);
    ASSERT_EQ(fill(t, k.e, MF_INIT_DFLT, nullptr, d.p(), k.variant), 0);
    EXPECT_EQ(d.b[k.off], 2) << k.e->elmtId << " v" << k.variant;
    EXPECT_EQ(d.b[k.off + 1], k.val) << k.e->elmtId << " v" << k.variant;
    // Looks at a slot other than the one with the default: offset 8 when the default is at 4,
    // otherwise offset 4.
    EXPECT_EQ(d.b[k.off == 4 ? 8 : 4], 0) << "a token without default stays absent";
    EXPECT_TRUE(d.guardIntact(0xEE));
  }
}

// The element takes 48 octets: header at 0, plan at 4, type at 8, and digits at 12 with their text
// from 16. Three digits fill offsets 16 to 18, so offset 19 must keep the background. Both cursors
// end 48 octets further on.
TEST(MfFillElmt, CopyModeCopiesPresentSlotsAndRefusesOddPres) {
  Ctl t;
  const mfElmtRec *called = setupElmt(0x70); /* plan, type, digits (tknStr32) */
  ASSERT_NE(called, nullptr);
  Area s(48, 0x00), d(48, 0xEE);
  s.b[0] = 1;
  s.b[4] = 3;   /* plan: pres 3 */
  s.b[5] = 0x9;
  s.b[8] = 1;   /* type: pres 1 */
  s.b[9] = 0x2;
  s.b[12] = 1;  /* digits */
  s.b[13] = 3;
  memcpy(&s.b[16], "123", 3);
  ASSERT_EQ(fill(t, called, MF_INIT_COPY, s.p(), d.p()), 0);
  EXPECT_EQ(t.c.evnt, s.p() + 48);
  EXPECT_EQ(t.c.dstEvnt, d.p() + 48);
  EXPECT_EQ(d.b[0], 1);
  EXPECT_EQ(d.b[4], 0) << "a tknVal8 whose pres is 3 is not copied";
  EXPECT_EQ(d.b[8], 1);
  EXPECT_EQ(d.b[9], 0x2);
  EXPECT_EQ(d.b[12], 1);
  EXPECT_EQ(d.b[13], 3);
  EXPECT_EQ(memcmp(&d.b[16], "123", 3), 0);
  EXPECT_EQ(d.b[19], 0xEE) << "only len octets are copied";
}

/* A source string slot whose len passes the slot's capacity is cut to it. */
TEST(MfFillElmt, CopyModeNeverWritesPastTheDestinationSlot) {
  Ctl t;
  const mfElmtRec *called = setupElmt(0x70);
  ASSERT_NE(called, nullptr);
  // The source has 200 extra octets so that its claimed length stays inside the buffer even if all
  // of it were read. The digits are the last slot of the destination, so an uncut copy would run
  // into the guard.
  Area s(48 + 200, 0x31), d(48, 0xEE);
  s.b[0] = 1;
  s.b[12] = 1;
  s.b[13] = 200;
  ASSERT_EQ(fill(t, called, MF_INIT_COPY, s.p(), d.p()), 0);
  EXPECT_EQ(d.b[12], 1);
  // The stored length is the cut one, so it agrees with the text actually held.
  EXPECT_EQ(d.b[13], MF_STR32_MAX);
  EXPECT_TRUE(d.guardIntact(0xEE));
}

/* A default text longer than its slot is cut to the slot as well. */
const char *const longDflt[MF_NUM_VARIANTS] = {"0123456789012345678901234567890123456789", "", nullptr};
const U32 fw20 = 0x20;
// A token made for this test alone, whose 40-character default for variant 0 cannot fit a
// tknStr22.
const mfTknRec tLongDflt = {MF_TT_STR22, 0, 22, 0, 0, 0, longDflt, 0, &fw20, 0, nullptr, nullptr};
const mfTknRec *const tlLongDflt[] = {&tLongDflt, nullptr};
const U32 noFlags[MF_NUM_VARIANTS] = {};
const mfElmtRec eLongDflt = {MF_EK_VAR, 0x99, 99, 0, 22, noFlags, tlLongDflt};

// Variant 0 has the long text and is cut to MF_STR22_MAX. Variant 1 has an empty text and variant
// 2 a null pointer; both leave the token absent with length 0.
TEST(MfFillElmt, DefaultTextsAreCutToTheSlotAndEmptyOnesAbsent) {
  struct Case {
    S16 variant;
    U8 pres, len;
  } cases[] = {{0, 2, MF_STR22_MAX}, {1, 0, 0}, {2, 0, 0}};
  for (const Case &k : cases) {
    Ctl t;
    Area d(4 + sizeof(tknStr22), 0xEE);
    ASSERT_EQ(fill(t, &eLongDflt, MF_INIT_DFLT, nullptr, d.p(), k.variant), 0);
    EXPECT_EQ(d.b[4], k.pres) << k.variant;
    EXPECT_EQ(d.b[5], k.len) << k.variant;
    EXPECT_TRUE(d.guardIntact(0xEE)) << k.variant;
    if (k.len) {
      EXPECT_EQ(memcmp(&d.b[8], longDflt[0], k.len), 0);
    }
  }
}

// Clear and defaults modes take no source, copy mode requires one, and every mode needs an element
// record. A refusal goes through the error recorder, so it also counts and latches like a decode
// error.
TEST(MfFillElmt, RefusesInconsistentCallsWithCause4AndWritesNothing) {
  const mfElmtRec *called = setupElmt(0x70);
  U8 src[48] = {1};
  struct Case {
    const mfElmtRec *e;
    U8 mode;
    bool withSrc;
  } cases[] = {
      {called, MF_INIT_CLEAR, true}, {called, MF_INIT_DFLT, true},
      {called, MF_INIT_COPY, false}, {nullptr, MF_INIT_CLEAR, false},
  };
  for (const Case &k : cases) {
    // Built anew for each case: the latch left by the previous refusal would keep this one from
    // being recorded.
    Ctl t;
    Area d(48, 0xEE);
    EXPECT_EQ(fill(t, k.e, k.mode, k.withSrc ? src : nullptr, d.p()), 4);
    EXPECT_EQ(d.b[0], 0xEE);
    EXPECT_TRUE(d.guardIntact(0xEE));
    EXPECT_EQ(t.c.errEnt[0].causeDgn.causeVal.val, 4);
    EXPECT_EQ(t.c.errCnt, 1);
  }
}

// With no tokens the area is the 4-octet header alone, and the cursor still moves past it, so the
// next element's area starts in the right place.
TEST(MfFillElmt, SingleOctetElementWithoutContentsHasOnlyItsHeader) {
  Ctl t;
  const mfElmtRec *sc = mfMsgTbl[5].elmtLst[0];
  ASSERT_EQ(sc->elmtKind, MF_EK_SO2);
  Area d(4, 0xEE);
  ASSERT_EQ(fill(t, sc, MF_INIT_DFLT, nullptr, d.p()), 0);
  EXPECT_EQ(d.b[0], 2);
  EXPECT_EQ(t.c.dstEvnt, d.p() + 4);
  EXPECT_TRUE(d.guardIntact(0xEE));
}

/* ---- octet helpers ---------------------------------------------------------- */

TEST(MfCpyOct, CopiesExactlyNOctetsAtEveryAlignment) {
  struct Case {
    int srcOff, dstOff, n;
  } cases[] = {{0, 0, 13}, {0, 0, 16}, {2, 2, 9}, {2, 6, 10}, {1, 0, 7}, {3, 1, 1}, {0, 0, 0}};
  // The offset pairs cover equal alignment, the same remainder modulo 4 but different modulo 8,
  // odd offsets, and a length of zero, which must write nothing.
  for (const Case &k : cases) {
    // Aligning both buffers makes the offsets in the table the real alignments of the pointers.
    alignas(8) U8 src[40], dst[40];
    // The 40 source octets are all different and none equals 0xEE, so a shifted copy or a missed
    // octet cannot look right by chance.
    for (int i = 0; i < 40; ++i) src[i] = (U8)(i * 7 + 1);
    memset(dst, 0xEE, sizeof dst);
    EXPECT_EQ(mfCpyOct(src + k.srcOff, dst + k.dstOff, (U16)k.n), 0);
    for (int i = 0; i < 40; ++i) {
      // For {2, 6, 10} the octets dst[6] to dst[15] must equal src[2] to src[11]; everything
      // around them keeps 0xEE.
      bool inside = i >= k.dstOff && i < k.dstOff + k.n;
      EXPECT_EQ(dst[i], inside ? src[i - k.dstOff + k.srcOff] : 0xEE)
          << k.srcOff << "/" << k.dstOff << "/" << k.n << " at " << i;
    }
  }
}

TEST(MfStrLen, CountsToTheTerminator) {
  EXPECT_EQ(mfStrLen(nullptr), 0);
  EXPECT_EQ(mfStrLen(""), 0);
  EXPECT_EQ(mfStrLen("abc"), 3);
}

// mfSkipTkns moves over the token slots only: nine of 4 octets and a string slot of 36 make 72.
// The header's 4 octets need the separate mfSkip, which brings the cursor to the full 76.
TEST(MfSkip, CursorsMoveBySlotsAndOctets) {
  U8 area[200];
  U8 *cur = area;
  const mfElmtRec *chan = setupElmt(0x18);
  EXPECT_EQ(mfSkipTkns(&cur, chan->tknLst), 0);
  EXPECT_EQ(cur, area + 72);
  EXPECT_EQ(mfSkip(&cur, 4), 0);
  EXPECT_EQ(cur, area + 76);
}

/* ---- error print ------------------------------------------------------------ */

std::string printed(mfMsgCtrl *ctl) {
  return printedBy([ctl] { mfPrntErr(ctl); });
}

TEST(MfPrntErr, PrintsTheErrorStateLineByLine) {
  Ctl t;
  t.c.errEnt[0].elmtId = 0x70;
  t.c.errEnt[0].elmtIdx = 36;
  t.c.errEnt[0].tknIdx = 2;
  t.c.msgType = 0x05;
  t.c.msgIdx = 5;
  t.c.octIdx = 0x1F;
  t.c.mandCnt = 1;
  // Called after elmtId is set, because the recorder takes the diagnostic octet 0x70 from it. It
  // also brings errCnt to the 1 that is printed.
  mfMsgRet(&t.c, 100, 1);
  // The reset leaves tknIdx at the constructor's 0xA5, so it is set here to give the second entry
  // a known value to print.
  t.c.errEnt[1].tknIdx = 255;
  // Numbers print in hexadecimal: elmtIdx 36 as 0x24 and cause 100 as 0x64. The second entry ends
  // after eh.pres, since with that at 0 its cause and diagnostic are not printed.
  EXPECT_EQ(printed(&t.c),
            "\nmfPrntErr: errCnt  0x01,   mandCnt:  0x01\n"
            "mfPrntErr: msgType 0x05,   msgIdx:   0x05\n"
            "mfPrntErr: octIdx: 0x1f\n"
            "mfPrntErr: elmtId: 0x70,   elmtIdx:  0x24\n"
            "mfPrntErr: tknId:    ??,   tknIdx:   0x02\n"
            "mfPrntErr: mfCauseDgn.eh.pres:       0x01\n"
            "mfPrntErr: mfCauseDgn.causeVal.pres: 0x01\n"
            "mfPrntErr: mfCauseDgn.causeVal.val:  0x64\n"
            "mfPrntErr: mfCauseDgn.dgnVal.pres:   0x01\n"
            "mfPrntErr: mfCauseDgn.dgnVal.len:    0x01\n"
            "mfPrntErr: mfCauseDgn.dgnVal.val[0]: 0x70\n"
            "mfPrntErr: elmtId: 0xff,   elmtIdx:  0xff\n"
            "mfPrntErr: tknId:    ??,   tknIdx:   0xff\n"
            "mfPrntErr: mfCauseDgn.eh.pres:       0x00\n"
            "\n");
}

} // namespace
