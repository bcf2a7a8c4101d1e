// The ISUP codec frame: the error recorder with the resets around it, the
// set-up functions, element-area clear/copy/defaults with their slot
// rules, and the allowed-value check.
#include <gtest/gtest.h>

#include <string>

#include "si_test_util.h"
#include "support/capture_log.h"

namespace {

// ---- the recorder and the resets, as step sequences ----

enum Op { RET, RESETDEC, RESETCTL, CLRLATCH };
// One call to make on the control. The cause is read by a RET step alone; the other steps carry 0
// as a filler.
struct Step {
  Op op;
  U16 cause;
};
// Expected image of one error entry's cause record. ehPres stands for the presence of both the
// header and the cause value. cause is compared only when ehPres is set and dgn only when dgnPres
// is set, so a cleared entry may list a stale dgn octet without it being checked.
struct Ent {
  U8 ehPres, cause, dgnPres, dgnLen, dgn;
};
struct RecCase {
  const char *name;
  U8 msgType;
  U16 elmtId;              // written into entry 0 before the steps
  bool presetDgn;          // entry 0's diagnostic holds {1, 1, 0x77} first
  std::vector<Step> steps;
  // One result per RET step, in step order; the other steps add nothing here.
  std::vector<U16> rets;   // result of each RET step
  // Counts recorded errors, not entries: with two entries it still reaches 3 in the overwrite
  // case.
  S8 errCnt;
  Ent e0, e1;
};

// A plain function pointer cannot carry test state, so the count lives at namespace scope and has
// to be zeroed for each case. It adds up the argument, which is set to 1, so a callback given a
// wrong argument also spoils the count.
int errFnCalls;
void countErr(siMfMsgCtrl *, U32 arg) { errFnCalls += (int)arg; }

// An error is recorded only while errLatch is clear, and errCnt chooses the entry: 0 goes to entry
// 0, 1 and above to entry 1. The cause chooses the diagnostic: 97 stores the message type, 4, 38
// and 100 store the entry's elmtId, and 95 leaves the diagnostic alone.
TEST(SiFrame, RecorderAndResets) {
  // In the overwrite case, 100 goes to entry 0 with its parameter code 0x0a, 97 to entry 1 with
  // message type 0x01, and 38 to entry 1 again. The last diagnostic is 255 because elmtId was set
  // in entry 0 only.
  const RecCase cases[] = {
      {"97: the message type", 0x42, 255, false, {{RET, 97}}, {97}, 1,
       {1, 97, 1, 1, 0x42}, {0, 0, 0, 0, 0}},
      {"95: diagnostic left as it was", 0x42, 0x0a, true, {{RET, 95}}, {95}, 1,
       {1, 95, 1, 1, 0x77}, {0, 0, 0, 0, 0}},
      {"95 on a fresh control: no diagnostic", 0x42, 0x0a, false, {{RET, 95}}, {95}, 1,
       {1, 95, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"38: the parameter code", 0x01, 0x0a, false, {{RET, 38}}, {38}, 1,
       {1, 38, 1, 1, 0x0a}, {0, 0, 0, 0, 0}},
      {"38 before any parameter", 0x01, 255, false, {{RET, 38}}, {38}, 1,
       {1, 38, 1, 1, 255}, {0, 0, 0, 0, 0}},
      {"cause 0 records nothing", 0x01, 0x0a, false, {{RET, 0}}, {0}, 0,
       {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"tolerated 4 hides a fatal 100", 0x01, 0x0a, false, {{RET, 4}, {RET, 100}}, {4, 100}, 1,
       {1, 4, 1, 1, 0x0a}, {0, 0, 0, 0, 0}},
      {"per-decode reset records again in entry 0", 0x01, 0x0a, false,
       {{RET, 100}, {RESETDEC, 0}, {RET, 38}}, {100, 38}, 1,
       {1, 38, 1, 1, 255}, {0, 0, 0, 0, 0}},
      {"latch cleared alone: the second entry", 0x01, 0x0a, false,
       {{RET, 100}, {CLRLATCH, 0}, {RET, 97}}, {100, 97}, 2,
       {1, 100, 1, 1, 0x0a}, {1, 97, 1, 1, 0x01}},
      {"a third error overwrites the second entry", 0x01, 0x0a, false,
       {{RET, 100}, {CLRLATCH, 0}, {RET, 97}, {CLRLATCH, 0}, {RET, 38}}, {100, 97, 38}, 3,
       {1, 100, 1, 1, 0x0a}, {1, 38, 1, 1, 255}},
      {"control reset clears both records", 0x01, 0x0a, false,
       {{RET, 100}, {CLRLATCH, 0}, {RET, 97}, {RESETCTL, 0}}, {100, 97}, 0,
       {0, 0, 0, 0, 0x0a}, {0, 0, 0, 0, 0x01}},
  };
  for (const RecCase &c : cases) {
    SCOPED_TRACE(c.name);
    SiCtl s;
    siMfMsgCtrl &ctl = s.ctl;
    errFnCalls = 0;
    s.prof.errFn = countErr;
    ctl.errFnArg = 1;
    ctl.msgType = c.msgType;
    // Stands in for a decode that has reached this parameter; the recorder takes the diagnostic of
    // causes such as 38 from here.
    ctl.errEnt[0].elmtId = c.elmtId;
    if (c.presetDgn) {
      ctl.errEnt[0].causeDgn.dgnVal.pres = 1;
      ctl.errEnt[0].causeDgn.dgnVal.len = 1;
      ctl.errEnt[0].causeDgn.dgnVal.val[0] = 0x77;
    }
    size_t r = 0;
    // The test's own tally of what should be recorded, kept apart from errCnt because the resets
    // put errCnt back to 0 while the callback total keeps growing.
    int recorded = 0;
    for (const Step &st : c.steps) {
      switch (st.op) {
        case RET: {
          // Has to be read before the call, since recording an error sets the latch.
          bool latched = siMfModState.errLatch != 0;
          ASSERT_LT(r, c.rets.size());
          // The cause comes back even when the latch stops it from being recorded: 4 followed by
          // 100 returns 100 but leaves 4 in the entry.
          EXPECT_EQ(siMfMsgRet(&ctl, st.cause, 1234), c.rets[r++]);
          if (st.cause != 0 && !latched) recorded++;
          break;
        }
        case RESETDEC: siMfResetDec(&ctl); break;
        case RESETCTL: siMfResetCtl(&ctl); break;
        // Unlike the two resets this keeps errCnt, which is why the next error lands in the second
        // entry.
        case CLRLATCH: siMfModState.errLatch = 0; break;
      }
    }
    EXPECT_EQ(ctl.errCnt, c.errCnt);
    EXPECT_EQ(errFnCalls, recorded);
    const Ent *want[2] = {&c.e0, &c.e1};
    for (int i = 0; i < 2; i++) {
      SCOPED_TRACE(i);
      const siMfCauseDgn &d = ctl.errEnt[i].causeDgn;
      EXPECT_EQ(d.eh.pres, want[i]->ehPres);
      EXPECT_EQ(d.causeVal.pres, want[i]->ehPres);
      if (want[i]->ehPres) { EXPECT_EQ(d.causeVal.val, want[i]->cause); }
      EXPECT_EQ(d.dgnVal.pres, want[i]->dgnPres);
      EXPECT_EQ(d.dgnVal.len, want[i]->dgnLen);
      if (want[i]->dgnPres) { EXPECT_EQ(d.dgnVal.val[0], want[i]->dgn); }
    }
    // With cause 0 nothing is recorded, so no line number can be expected.
    if (recorded) { EXPECT_EQ(ctl.errLine, 1234); }
  }
}

// Fills the control with 0xa5 first, so each field checked below must have been written by the
// reset itself and cannot pass by having been zero already.
TEST(SiFrame, ResetCtlOnHeapGarbage) {
  siMfProfile prof{};
  siMfMsgCtrl ctl;
  memset(&ctl, 0xa5, sizeof ctl);
  siMfModState.errLatch = 1;
  EXPECT_EQ(siMfSetProf(&prof), 0);
  EXPECT_EQ(siMfResetCtl(&ctl), 0);
  EXPECT_EQ(siMfModState.errLatch, 0);
  for (int i = 0; i < 2; i++) {
    const siMfErrEnt &e = ctl.errEnt[i];
    EXPECT_EQ(e.elmtId, 255);
    EXPECT_EQ(e.elmtIdx, 255);
    EXPECT_EQ(e.tknIdx, 0xa5);  // left as it was
    EXPECT_EQ(e.causeDgn.eh.pres, 0);
    EXPECT_EQ(e.causeDgn.causeVal.pres, 0);
    EXPECT_EQ(e.causeDgn.dgnVal.pres, 0);
    EXPECT_EQ(e.causeDgn.dgnVal.len, 0);
  }
  EXPECT_EQ(ctl.msgType, 255);
  EXPECT_EQ(ctl.msgIdx, 255);
  EXPECT_EQ(ctl.errCnt, 0);
  EXPECT_EQ(ctl.octIdx, 0);
  EXPECT_EQ(ctl.bitPos, 0);
  EXPECT_EQ(ctl.variant, 0);
  EXPECT_EQ(ctl.ctlFlags, 0u);
  EXPECT_EQ(ctl.initMode, 0);
  EXPECT_EQ(ctl.msgRec, nullptr);
  EXPECT_EQ(ctl.msgElmts, nullptr);
  EXPECT_EQ(ctl.evnt, nullptr);
  // The reset leaves the destination at the second cause record and the element record at the
  // cause element, as if the area initialiser had just cleared both entries in turn.
  EXPECT_EQ(ctl.dstEvnt, (U8 *)&ctl.errEnt[1].causeDgn);
  EXPECT_EQ(ctl.elmtRec, &siMfCauseElmt);
  EXPECT_EQ(ctl.unrecBuf, nullptr);
  // Set by nothing else: region 0, pool 0, action table B.
  EXPECT_EQ(ctl.unrecRegion, 0);
  EXPECT_EQ(ctl.unrecPool, 0);
  EXPECT_EQ(ctl.actSel, 0);
}

/* The reset clears the cause records itself; they must hold exactly what
 * the area initialiser lays out from the database's cause element in clear
 * mode, octet for octet over any background. */
TEST(SiFrame, ResetCtlCauseRecordsAsTheInitialiserLaysThemOut) {
  // Several backgrounds are needed because an octet set to 0 and an octet left alone look the same
  // over 0x00. Over 0xa5 or 0xff they differ, so the comparison also shows that both ways write
  // the same octets.
  for (int bg : {0x00, 0xa5, 0xff}) {
    SCOPED_TRACE(bg);
    siMfProfile prof{};
    siMfMsgCtrl reset, filled;
    memset(&reset, bg, sizeof reset);
    memset(&filled, bg, sizeof filled);
    siMfSetProf(&prof);
    EXPECT_EQ(siMfResetCtl(&reset), 0);
    filled.initMode = CDC_INIT_CLEAR;
    filled.variant = 0;
    for (siMfErrEnt &e : filled.errEnt) {
      // The control holds background octets, so the source pointer must be cleared: a fill in
      // clear mode refuses a call that has a source and returns 4.
      filled.evnt = NULL;
      filled.dstEvnt = (U8 *)&e.causeDgn;
      filled.elmtRec = &siMfCauseElmt;
      ASSERT_EQ(siMfFillElmt(&filled), 0);
    }
    for (int i = 0; i < 2; i++)
      EXPECT_EQ(memcmp(&reset.errEnt[i].causeDgn, &filled.errEnt[i].causeDgn, sizeof(siMfCauseDgn)), 0)
          << "entry " << i;
  }
}

// The per-decode reset drops the presence of the header and cause but leaves the diagnostic
// standing. A later error that writes no diagnostic of its own, such as 95, therefore shows the
// old one.
TEST(SiFrame, ResetDecKeepsDiagnostic) {
  SiCtl s;
  siMfMsgCtrl &ctl = s.ctl;
  ctl.errEnt[1].elmtId = 0x0a;
  // Makes the recorder use entry 1, whose elmtId 0x0a then becomes the diagnostic of cause 38.
  ctl.errCnt = 1;
  siMfMsgRet(&ctl, 38, 1);
  ctl.octIdx = 9;
  ctl.msgType = 1;
  EXPECT_EQ(siMfResetDec(&ctl), 0);
  EXPECT_EQ(siMfModState.errLatch, 0);
  EXPECT_EQ(ctl.errCnt, 0);
  EXPECT_EQ(ctl.octIdx, 0);
  EXPECT_EQ(ctl.msgType, 255);
  const siMfErrEnt &e = ctl.errEnt[1];
  EXPECT_EQ(e.tknIdx, 255);
  EXPECT_EQ(e.elmtId, 255);
  EXPECT_EQ(e.causeDgn.eh.pres, 0);
  EXPECT_EQ(e.causeDgn.causeVal.pres, 0);
  EXPECT_EQ(e.causeDgn.dgnVal.pres, 1);
  EXPECT_EQ(e.causeDgn.dgnVal.val[0], 0x0a);
  // A missing control only clears the latch.
  siMfModState.errLatch = 1;
  EXPECT_EQ(siMfResetDec(nullptr), 0);
  EXPECT_EQ(siMfModState.errLatch, 0);
}

// The first set-up initialises the codec state and builds the mandatory summary; a later one only
// takes over profParm and must not disturb the rest.
TEST(SiFrame, SetProfOnce) {
  siMfProfile prof{};
  prof.profParm = 2;
  // Needs a fresh process (each test runs in its own under ctest).
  if (siMfModState.initDone) GTEST_SKIP() << "codec state already set up in this process";
  EXPECT_EQ(siMfMandSum[16][0].mandNum, 0);  // static storage until built
  siMfSetProf(&prof);
  EXPECT_EQ(siMfModState.initDone, 1);
  EXPECT_EQ(siMfModState.presTop, 16);
  EXPECT_EQ(siMfModState.parmCopy, 2);
  EXPECT_EQ(siMfMandSum[16][0].mandNum, 5);  // built with the first set-up
  // Values the first set-up would not leave, so a second initialisation would show by overwriting
  // them.
  siMfModState.presStk[3] = 1;
  siMfModState.presTop = 7;
  siMfModState.errLatch = 1;
  prof.profParm = 9;
  siMfSetProf(&prof);
  EXPECT_EQ(siMfModState.presStk[3], 1);
  EXPECT_EQ(siMfModState.presTop, 7);
  EXPECT_EQ(siMfModState.errLatch, 1);
  EXPECT_EQ(siMfModState.parmCopy, 9);
}

// ---- element areas ----

const U32 kF0 = 0, kF20 = 0x20;
// Indexed by variant. Entries not listed are zero, so variants from 2 on default to 0; 0x2345 is
// too wide for a one-octet slot and shows the cut to 0x45.
const siMfDflt kDfltVal[SI_NUM_VARIANTS] = {{0x11, nullptr}, {0x2345, nullptr}};
// Longer than the 132 octets of the string slot. It must stay defined above kDfltStr, which takes
// its c_str() pointer during initialisation and relies on the string living on.
const std::string kLong(140, 'x');
const siMfDflt kDfltStr[SI_NUM_VARIANTS] = {{0, "123"}, {0, ""}, {0, kLong.c_str()}};

// Builds a token record with a lower bound of 0. flagWord is a pointer, so it refers to constants
// that outlive the record; string tokens get the 0x20 word and the others the zero word.
siMfTknRec tkn(U8 type, U8 max, const siMfDflt *df) {
  siMfTknRec t{};
  t.tknType = type;
  t.tknMin = 0;
  t.tknMax = max;
  t.dfltTbl = df;
  t.flagWord = type == SI_TT_STR ? &kF20 : &kF0;
  return t;
}

// An element with one token for each kind of slot. lst and e point at members of the same object,
// so a copied Synth would still refer to the original's tokens.
struct Synth {
  siMfTknRec t8 = tkn(SI_TT_LIST, 8, kDfltVal);
  siMfTknRec t16 = tkn(SI_TT_INTLE, 2, kDfltVal);
  siMfTknRec t32 = tkn(SI_TT_INTLE, 3, kDfltVal);
  siMfTknRec tNo = tkn(SI_TT_INTLE, 5, kDfltVal);  // no slot
  siMfTknRec tU16 = tkn(SI_TT_U16, 2, nullptr);
  siMfTknRec tS = tkn(SI_TT_STR, 132, kDfltStr);
  const siMfTknRec *lst[7] = {&t8, &t16, &t32, &tNo, &tU16, &tS, nullptr};
  U32 flags[SI_NUM_VARIANTS] = {};
  // The size covers the token slots without the element's 4-octet header: 4 + 4 + 8 + 4 + 136 =
  // 156, and the header makes it 160, which is END. tNo adds nothing, so SU16 follows directly on
  // S32.
  siMfElmtRec e{SI_EK_OPT, 0, 0x55, 77, 0, 0, 0, flags, lst, 4 + 4 + 8 + 4 + 136};
  // Offsets of the slots in the area.
  enum { H = 0, S8 = 4, S16 = 8, S32 = 12, SU16 = 20, SSTR = 24, END = 160 };
};

// One area plus a canary region behind it.
struct Area {
  // 0xee marks octets nobody has written, both in the slots and in the 64 octets behind them.
  std::vector<U8> b = std::vector<U8>(Synth::END + 64, 0xee);
  U8 *p() { return b.data(); }
  bool canary() const {
    for (size_t i = Synth::END; i < b.size(); i++)
      if (b[i] != 0xee) return false;
    return true;
  }
};

// Clear mode writes presence octets and the string length and leaves the values as they were.
// Default mode marks filled slots with presence 2, while a token without a default table, such as
// tU16, stays absent.
TEST(SiFrameFill, SlotsByMode) {
  Synth sy;
  // Ties the hand-written offsets to the codec's own slot sizes; if these differ, the checks below
  // would read the wrong octets.
  ASSERT_EQ(siMfTknsSize(sy.lst), sy.e.evntSize);
  struct Row {
    U8 mode;
    S16 variant;
    U8 h, p8, v8, p16, p32, pu16, pStr, lenStr;
    U32 v16, v32;
  };
  const Row rows[] = {
      {SI_INIT_CLEAR, 0, 0, 0, 0xee, 0, 0, 0, 0, 0, 0xeeee, 0xeeeeeeee},
      {SI_INIT_DFLT, 0, 2, 2, 0x11, 2, 2, 0, 2, 3, 0x11, 0x11},
      {SI_INIT_DFLT, 1, 2, 2, 0x45, 2, 2, 0, 0, 0, 0x2345, 0x2345},  // empty text: absent
      {SI_INIT_DFLT, 2, 2, 2, 0, 2, 2, 0, 2, 132, 0, 0},              // clamped to capacity
      {SI_INIT_DFLT, 3, 2, 2, 0, 2, 2, 0, 0, 0, 0, 0},                // no text
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << (int)r.mode << " variant " << r.variant);
    SiCtl s(r.variant);
    Area a;
    s.ctl.evnt = nullptr;
    s.ctl.dstEvnt = a.p();
    s.ctl.elmtRec = &sy.e;
    s.ctl.initMode = r.mode;
    ASSERT_EQ(siMfFillElmt(&s.ctl), 0);
    U8 *p = a.p();
    EXPECT_EQ(p[Synth::H], r.h);
    EXPECT_EQ(p[Synth::S8], r.p8);
    EXPECT_EQ(p[Synth::S8 + 1], r.v8);
    EXPECT_EQ(p[Synth::S16], r.p16);
    EXPECT_EQ(((tknVal16 *)(p + Synth::S16))->val, (U16)r.v16);
    EXPECT_EQ(p[Synth::S32], r.p32);
    EXPECT_EQ(((tknVal32 *)(p + Synth::S32))->val, r.v32);
    EXPECT_EQ(p[Synth::SU16], r.pu16);
    EXPECT_EQ(p[Synth::SSTR], r.pStr);
    EXPECT_EQ(p[Synth::SSTR + 1], r.lenStr);
    if (r.mode == SI_INIT_DFLT && r.lenStr == 3) { EXPECT_EQ(memcmp(p + Synth::SSTR + 4, "123", 3), 0); }
    // Matters most for variant 2: 140 characters copied unclamped from offset 28 would end at 168,
    // 8 octets past END.
    EXPECT_TRUE(a.canary());
    EXPECT_EQ(s.ctl.dstEvnt, a.p());  // the control's cursors do not move
  }
}

TEST(SiFrameFill, CopyMode) {
  Synth sy;
  // tknVal8 is copied for source pres 0, 1, 2 and 4 only.
  for (int pres = 0; pres < 6; pres++) {
    SCOPED_TRACE(pres);
    SiCtl s;
    Area src, dst;
    U8 *sp = src.p();
    sp[Synth::H] = 1;
    // Presence 3 and 5 are the refused values: the slot then gets presence 0 and its value octet
    // keeps 0xee.
    sp[Synth::S8] = (U8)pres;
    sp[Synth::S8 + 1] = 0x5a;
    ((tknVal16 *)(sp + Synth::S16))->pres = 3;
    ((tknVal16 *)(sp + Synth::S16))->val = 0xbeef;
    ((tknVal32 *)(sp + Synth::S32))->pres = 1;
    ((tknVal32 *)(sp + Synth::S32))->val = 0x123456;
    tknStr *ss = (tknStr *)(sp + Synth::SSTR);
    ss->pres = 1;
    ss->len = 2;
    ss->val[0] = 0x21;
    ss->val[1] = 0x43;
    s.ctl.evnt = src.p();
    s.ctl.dstEvnt = dst.p();
    s.ctl.elmtRec = &sy.e;
    s.ctl.initMode = SI_INIT_COPY;
    ASSERT_EQ(siMfFillElmt(&s.ctl), 0);
    U8 *dp = dst.p();
    bool copied = pres <= 2 || pres == 4;
    EXPECT_EQ(dp[Synth::H], 1);
    EXPECT_EQ(dp[Synth::S8], copied ? pres : 0);
    EXPECT_EQ(dp[Synth::S8 + 1], copied ? 0x5a : 0xee);
    EXPECT_EQ(dp[Synth::S16], 3);  // 16- and 32-bit slots always
    EXPECT_EQ(((tknVal16 *)(dp + Synth::S16))->val, 0xbeef);
    EXPECT_EQ(((tknVal32 *)(dp + Synth::S32))->val, 0x123456u);
    EXPECT_EQ(dp[Synth::SSTR + 1], 2);
    EXPECT_EQ(dp[Synth::SSTR + 4], 0x21);
    EXPECT_EQ(dp[Synth::SSTR + 5], 0x43);
    // Only the two octets that len announces are copied; the rest of the slot is not touched.
    EXPECT_EQ(dp[Synth::SSTR + 6], 0xee);
  }
  // A source string claiming more than the slot holds is clamped.
  SiCtl s;
  Area src, dst;
  memset(src.p(), 0, Synth::END);
  tknStr *ss = (tknStr *)(src.p() + Synth::SSTR);
  ss->pres = 1;
  ss->len = 200;
  s.ctl.evnt = src.p();
  s.ctl.dstEvnt = dst.p();
  s.ctl.elmtRec = &sy.e;
  s.ctl.initMode = SI_INIT_COPY;
  ASSERT_EQ(siMfFillElmt(&s.ctl), 0);
  EXPECT_EQ(dst.p()[Synth::SSTR + 1], 132);
  EXPECT_TRUE(dst.canary());
}

// Clear and default modes must have no source, copy mode needs one, and every mode needs an
// element record. A call that breaks this returns 4 before it writes a single octet.
TEST(SiFrameFill, InconsistentCallsWriteNothing) {
  Synth sy;
  struct Row {
    bool src;
    U8 mode;
    bool rec;
  };
  const Row rows[] = {{true, SI_INIT_CLEAR, true}, {true, SI_INIT_DFLT, true},
                      {false, SI_INIT_COPY, true}, {false, SI_INIT_CLEAR, false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.src << " " << (int)r.mode << " " << r.rec);
    SiCtl s;
    Area src, dst;
    // Comes back as the diagnostic of cause 4, which shows that the fill clears the latch but
    // keeps the entry's parameter code.
    s.ctl.errEnt[0].elmtId = 0x33;
    siMfModState.errLatch = 1;  // the fill clears it, so the fault is recorded
    s.ctl.evnt = r.src ? src.p() : nullptr;
    s.ctl.dstEvnt = dst.p();
    s.ctl.elmtRec = r.rec ? &sy.e : nullptr;
    s.ctl.initMode = r.mode;
    EXPECT_EQ(siMfFillElmt(&s.ctl), 4);
    for (U8 b : dst.b) ASSERT_EQ(b, 0xee);
    EXPECT_EQ(s.ctl.errCnt, 1);
    EXPECT_EQ(s.ctl.errEnt[0].causeDgn.causeVal.val, 4);
    EXPECT_EQ(s.ctl.errEnt[0].causeDgn.dgnVal.val[0], 0x33);
  }
}

// A value passes with 0 when the variant's list holds it. A variant without a list, or a token
// without a table, gives 100 for a value that is listed elsewhere.
TEST(SiFrame, ChkVal) {
  const U32 vals[] = {3, 7, 0x7e};
  const siMfValLst lst = {3, {0, 0}, vals};
  const siMfValLst *tbl[SI_NUM_VARIANTS] = {&lst, nullptr, &lst};
  siMfTknRec t{};
  t.valTbl = tbl;
  struct Row {
    U32 v;
    S16 variant;
    S16 ret;
  };
  // 0x17e has the low octet of the listed 0x7e, so it would pass if the comparison were cut to
  // eight bits.
  const Row rows[] = {{3, 0, 0},   {7, 0, 0},   {0x7e, 2, 0}, {4, 0, 100},
                      {0, 0, 100}, {3, 1, 100}, {0x17e, 0, 100}};
  for (const Row &r : rows) EXPECT_EQ(siMfChkVal(r.v, &t, r.variant), r.ret) << r.v;
  t.valTbl = nullptr;
  EXPECT_EQ(siMfChkVal(3, &t, 0), 100);
}

TEST(SiFrame, StrLen) {
  EXPECT_EQ(siMfStrLen(nullptr), 0);
  EXPECT_EQ(siMfStrLen(""), 0);
  EXPECT_EQ(siMfStrLen("12345"), 5);
  std::string l(300, 'a');
  // The length stops at 255; cut to one octet, 300 would have come out as 44.
  EXPECT_EQ(siMfStrLen(l.c_str()), 255);  // not wrapped
}

// ---- error print ----

std::string printed(siMfMsgCtrl *ctl) {
  return printedBy([ctl] { siMfPrntErr(ctl); });
}

// Entry 0 recorded in full; entry 1 with a header but neither cause nor
// diagnostic, so every branch of the print is taken once.
TEST(SiPrntErr, PrintsTheErrorStateLineByLine) {
  SiCtl t;
  siMfMsgCtrl &c = t.ctl;
  // Has to come before the fields are set, as it puts msgType back to 255 and octIdx to 0. It also
  // leaves the 0xff indexes that entry 1 prints.
  siMfResetDec(&c);
  c.errEnt[0].elmtId = 0x0a;
  c.errEnt[0].elmtIdx = 7;
  c.errEnt[0].tknIdx = 3;
  c.msgType = 0x01;
  c.msgIdx = 16;
  c.octIdx = 0x2b;
  c.mandCnt = 2;
  // Records into entry 0 and raises errCnt to 1; cause 100 prints as 0x64 and the diagnostic is
  // elmtId 0x0a.
  siMfMsgRet(&c, 100, 1);
  // Set by hand, so errCnt stays at 1 and entry 1 is printed all the same. An absent cause drops
  // its val line, and an absent diagnostic drops its len and val[0] lines.
  c.errEnt[1].causeDgn.eh.pres = 1;
  c.errEnt[1].causeDgn.causeVal.pres = 0;
  c.errEnt[1].causeDgn.dgnVal.pres = 0;
  EXPECT_EQ(printed(&c),
            "\nsiMfPrntErr: errCnt  0x01,   mandCnt:  0x02\n"
            "siMfPrntErr: msgType 0x01,   msgIdx:   0x10\n"
            "siMfPrntErr: octIdx: 0x2b\n"
            "siMfPrntErr: elmtId: 0x0a,   elmtIdx:  0x07\n"
            "siMfPrntErr: tknId:    ??,   tknIdx:   0x03\n"
            "siMfPrntErr: siMfCauseDgn.eh.pres:       0x01\n"
            "siMfPrntErr: siMfCauseDgn.causeVal.pres: 0x01\n"
            "siMfPrntErr: siMfCauseDgn.causeVal.val:  0x64\n"
            "siMfPrntErr: siMfCauseDgn.dgnVal.pres:   0x01\n"
            "siMfPrntErr: siMfCauseDgn.dgnVal.len:    0x01\n"
            "siMfPrntErr: siMfCauseDgn.dgnVal.val[0]: 0x0a\n"
            "siMfPrntErr: elmtId: 0xff,   elmtIdx:  0xff\n"
            "siMfPrntErr: tknId:    ??,   tknIdx:   0xff\n"
            "siMfPrntErr: siMfCauseDgn.eh.pres:       0x01\n"
            "siMfPrntErr: siMfCauseDgn.causeVal.pres: 0x00\n"
            "siMfPrntErr: siMfCauseDgn.dgnVal.pres:   0x00\n"
            "\n");
}

}  // namespace
