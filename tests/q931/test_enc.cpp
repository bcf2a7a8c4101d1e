/* The encoder: round trips over the compiled-in database (decode, size,
 * encode, decode again), the parts layout's pointers and closing octets,
 * single tokens' wire forms, and the faults it must not have: an escape
 * that puts the octet count behind, a silent drop under the strict
 * profile, a string read past its slot, a pointer cut to its octet. */
#include "q931/test_dec.h"

#include "q931/mf_enc.h"
#include "q931/test_evnt_cmp.h"
#include "q931/test_parts_db.h"

namespace {

/* Header and body of one message, as decoded and as the encoder reads them. */
struct Structs {
  TEvnt hdr{sizeof(mfPduHdr)};
  TEvnt body{MF_MSG_EVNT_SIZE};
};

// Decodes the header, then the body if the header gave a clean result and an element list. The
// structures stay in the base part, so they can be handed on to the encoder.
struct Decoded : Structs {
  TCtl t;
  // 0xFFFF marks a stage that did not run, so a skipped body fails a caller's check on bres.
  U16 hres = 0xFFFF, bres = 0xFFFF;
  Decoded(const Octets &o, S16 variant, U8 chk = 0)
      : t(mfMsgTbl, MF_MSG_CNT, MF_PF_TOLER, variant) {
    TMsg m(o);
    t.ctl.mBuf = m.m;
    t.ctl.curElmt = mfHdrElmts;
    t.ctl.evnt = hdr.p();
    t.ctl.chkFlg = chk;
    hres = mfDecodeHdr(&t.ctl);
    // The header decode leaves curElmt at the list of the message it found, and the body cannot be
    // walked without one.
    if (hres == 0 && t.ctl.curElmt != NULL) {
      t.ctl.evnt = body.p();
      t.ctl.firstPass = 1;
      bres = mfDecodeBody(&t.ctl);
    }
    // The buffer belongs to the local m, which ends with the constructor while t lives on.
    t.ctl.mBuf = NULL;
  }
  // Valid only after the header matched a message: a failed lookup leaves msgIdx at 255, which is
  // no place in the table.
  mfElmtLst lst() const { return mfMsgTbl[t.ctl.msgIdx].elmtLst; }
};

/* Sizing pass, then the writing pass over the same structures. */
struct Encoded {
  TCtl t;
  U16 sres = 0xFFFF, hres = 0xFFFF, bres = 0xFFFF;
  U16 sized = 0, hdrLen = 0, bodyLen = 0;
  Octets out;
  // The structures are not const, because the encoder marks an element absent when it drops it.
  Encoded(Structs &s, U8 msgIdx, S16 variant, U32 profFlags = MF_PF_TOLER)
      : t(mfMsgTbl, MF_MSG_CNT, profFlags, variant) {
    t.ctl.storeFlg = 0;
    t.ctl.srcMsgIdx = msgIdx;
    t.ctl.evnt = s.body.p();
    sres = mfEncodeSize(&t.ctl);
    // The count is saved here because the writing pass below uses octIdx too.
    sized = t.ctl.octIdx;
    TMsg m({});
    t.ctl.mBuf = m.m;
    t.ctl.wrtFlg = 1;
    t.ctl.ctlFlags = MF_CTL_NOCTX;
    t.ctl.curElmt = mfHdrElmts;
    t.ctl.evnt = s.hdr.p();
    hres = mfEncodeHdr(&t.ctl);
    // octIdx runs on from the header into the body, so the body length is the difference between
    // the two readings.
    hdrLen = t.ctl.octIdx;
    if (hres == 0) {
      t.ctl.evnt = s.body.p();
      bres = mfEncodeBody(&t.ctl);
      bodyLen = (U16)(t.ctl.octIdx - hdrLen);
    }
    MsgLen n = 0;
    SFndLenMsg(m.m, &n);
    // The message may span several data blocks, so it is copied out octet by octet through the
    // message calls.
    for (MsgLen i = 0; i < n; i++) {
      U8 d = 0;
      SExamMsg(&d, m.m, i);
      out.push_back(d);
    }
    t.ctl.mBuf = NULL;
  }
};

// The message type is left out, so that a case can add its own type octet, with other octets
// beside it where needed.
const Octets kHdr = {0x08, 0x02, 0x00, 0x01};
const Octets kBC = {0x04, 0x03, 0x80, 0x90, 0xA2};
const Octets kChan = {0x18, 0x03, 0xA1, 0x83, 0x81};
const Octets kCalling = {0x6C, 0x06, 0x21, 0x80, '1', '2', '3', '4'};
const Octets kCalled = {0x70, 0x05, 0x81, '5', '6', '7', '8'};
const Octets kProg = {0x1E, 0x02, 0x81, 0x88};
const Octets kDisplay = {0x28, 0x03, 'a', 'b', 'c'};

struct TripCase {
  const char *name;
  Octets oct;
  std::vector<S16> variants; /* where the message and its elements are used */
};

const std::vector<S16> kVars = {0, 1, 5, 8, 14};

/* Canonical messages: the encoder gives the input back. */
const TripCase kTrips[] = {
    {"SETUP", cat({kHdr, {0x05}, kBC, kChan, kProg, kCalling, kCalled}), kVars},
    {"SETUP, sending complete and repeated progress",
     cat({kHdr, {0x05, 0xA1}, kBC, kChan, kProg, kProg, kCalled}), {0, 1, 14}},
    {"ALERTING", cat({kHdr, {0x01}, kChan, kProg}), kVars},
    {"CALL PROCEEDING", cat({kHdr, {0x02}, kChan}), kVars},
    {"PROGRESS", cat({kHdr, {0x03}, {0x08, 0x02, 0x80, 0x90}, kProg}), kVars},
    {"SETUP ACKNOWLEDGE", cat({kHdr, {0x0D}, kChan, kProg}), {0, 1, 5, 14}},
    {"INFORMATION", cat({kHdr, {0x7B}, kCalled}), kVars},
    {"SETUP, escape before the type", cat({{0x08, 0x01, 0x05, 0x05}, kBC, kCalled}), kVars},
    {"SETUP, escape 0 before the type", cat({{0x08, 0x01, 0x05, 0x00, 0x05}, kBC}), kVars},
};

// The suite below has no name generator, so GoogleTest numbers the cases, and this is what ties a
// number to a message.
void PrintTo(const TripCase &c, std::ostream *os) { *os << c.name; }

class EncRoundTrip : public ::testing::TestWithParam<TripCase> {};

// Decodes the message, encodes a copy of the structures and decodes the result again. Equal
// structures alone would miss a difference both decodes overlook, so the octets are compared as
// well.
TEST_P(EncRoundTrip, SameStructureAndOctets) {
  const TripCase &c = GetParam();
  for (S16 v : c.variants) {
    SCOPED_TRACE(::testing::Message() << "variant " << v);
    Decoded d(c.oct, v);
    ASSERT_EQ(d.hres, 0);
    // A well-formed body may end with 2 rather than 0, as the SETUP in EncSize does.
    ASSERT_TRUE(d.bres == 0 || d.bres == 2) << d.bres;
    Structs in; /* what the encoder reads: the first decode's structures */
    // These are copies, so an element dropped by the encoder is marked absent here alone, and the
    // comparison with d further down shows it.
    in.hdr.buf = d.hdr.buf;
    in.body.buf = d.body.buf;
    Encoded e(in, d.t.ctl.msgIdx, v);
    ASSERT_EQ(e.sres, 0);
    ASSERT_EQ(e.hres, 0);
    ASSERT_EQ(e.bres, 0);
    EXPECT_EQ(e.sized, e.bodyLen) << "the sizing pass gives what the writing pass writes";
    EXPECT_EQ(e.out.size(), (size_t)(e.hdrLen + e.bodyLen));
    EXPECT_EQ(mfEvntDiff(d.lst(), v, d.body.p(), in.body.p()), -1) << "nothing was dropped";
    Decoded again(e.out, v);
    EXPECT_EQ(again.hres, 0);
    // The comparison below walks both bodies with the list of the first decode, which makes sense
    // only if both found the same message.
    EXPECT_EQ(again.t.ctl.msgIdx, d.t.ctl.msgIdx);
    EXPECT_EQ(mfEvntDiff(mfHdrElmts, v, d.hdr.p(), again.hdr.p()), -1);
    EXPECT_EQ(mfEvntDiff(d.lst(), v, d.body.p(), again.body.p()), -1);
    // This also covers what the body comparison cannot see, such as an escape octet before the
    // message type.
    EXPECT_EQ(e.out, c.oct);
    EXPECT_TRUE(in.hdr.guardIntact());
    EXPECT_TRUE(in.body.guardIntact());
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, EncRoundTrip, ::testing::ValuesIn(kTrips));

/* ---- single tokens ------------------------------------------------------------ */

/* The element-list encoder over a list of its own, into a message of its
 * own. */
struct ListEnc {
  TCtl t;
  TMsg m{Octets()};
  U16 res;
  // Runs the encoder at once and keeps its result in res. The defaults are a strict profile,
  // writing on and value checks off, so a refusal under them does not come from a value check.
  ListEnc(mfElmtLst elmts, U8 *evnt, U32 profFlags = 0, U8 wrt = 1, U8 chk = 0)
      : t(&partsdb::kMsg, 1, profFlags, 0) {
    t.ctl.mBuf = m.m;
    t.ctl.encFlg = 1;
    t.ctl.storeFlg = 0;
    t.ctl.wrtFlg = wrt;
    t.ctl.chkFlg = chk;
    // The list is the test's own and belongs to no message, so there is no record to point to.
    t.ctl.msgRec = NULL;
    t.ctl.curElmt = elmts;
    t.ctl.evnt = evnt;
    res = mfEncodeElmts(&t.ctl);
  }
  Octets out() const {
    MsgLen n = 0;
    SFndLenMsg(m.m, &n);
    Octets o((size_t)n);
    for (MsgLen i = 0; i < n; i++) SExamMsg(&o[(size_t)i], m.m, i);
    return o;
  }
};

const U32 fNone = 0, fEoct = MF_TF_EOCT, fEgrp = MF_TF_EGRP, fExtEoct = MF_TF_EXT | MF_TF_EOCT;
const U32 fGrp7 = MF_TF_GRP7, fExtStr = MF_TF_EXTSTR | MF_TF_REST, fRest = MF_TF_REST;
// Low group first, with bit 8 on the last octet: 300 = 2 * 128 + 44 becomes 2C 82. Three groups
// hold 21 bits, so 1 << 21 is the smallest value refused.
const mfTknRec tU24g = {MF_TT_U24, 1, 3, 0, 0, 0xFFFFFF, NULL, 0, &fGrp7, 0, NULL, NULL};
const mfTknRec tU16 = {MF_TT_U16, 2, 2, 0, 0, 0xFFFF, NULL, 0, &fNone, 0, NULL, NULL};
// 0xFFFF splits into 3, 7F and 7F. The last two octets go out with bit 8 set, giving 03 FF FF,
// though the decoder also takes them without it.
const mfTknRec tDelay = {MF_TT_DELAY, 3, 3, 0, 0, 0xFFFF, NULL, 0, &fNone, 0, NULL, NULL};
// Bit 8 is set for a string of one octet, 05 becoming 85. A longer string goes out as stored.
const mfTknRec tStrX = {MF_TT_STR32, 1, 32, 0, 0, 0, NULL, 0, &fExtStr, 0, NULL, NULL};
// The token's own maximum is 32, more than its slot holds. The string of 23 characters is
// therefore within the token's limit, and the slot limit must refuse it even with checks off.
const mfTknRec tStr22 = {MF_TT_STR22, 0, 32, 0, 0, 0, NULL, 0, &fRest, 0, NULL, NULL};
const mfTknRec tLo = {MF_TT_BITS, 4, 4, 0xF, 0, 0xF, NULL, 0, &fEgrp, 0, NULL, NULL};
const mfTknRec tExt = {MF_TT_BITS, 7, 7, 0x7F, 0, 0x7F, NULL, 0, &fExtEoct, 0, NULL, NULL};
// In a single-octet element the value shares the octet with the identifier: 0x80 | 0x50 | 2 =
// 0xD2.
const mfTknRec tNib = {MF_TT_BITS, 4, 4, 0xF, 0, 0xF, NULL, 0, &fEoct, 0, NULL, NULL};
const U32 fCb7 = MF_TF_CB7;
// The callback decides between one octet and two. High group first, unlike tU24g: 300 becomes 02
// AC. 127 would fit in seven bits yet takes two octets, 00 FF, and 0x4000 needs a third group and
// is refused.
const mfTknRec tIfId = {MF_TT_U16, 1, 2, 0x7FFF, 0, 0x7FFF, NULL, 0, &fCb7, 0, mfIfIdCount, NULL};

/* One token in an element 0x40 (or the single-octet element 0x50). */
struct TknCase {
  const char *name;
  const mfTknRec *tkn;
  U8 kind;
  U32 val;        /* numeric slots */
  Octets str;     /* string slots */
  U16 res;
  Octets out;
};

const TknCase kTkns[] = {
    {"7-bit groups, value 0", &tU24g, MF_EK_VAR, 0, {}, 0, {0x40, 1, 0x80}},
    {"7-bit groups, value 300", &tU24g, MF_EK_VAR, 300, {}, 0, {0x40, 2, 0x2C, 0x82}},
    {"7-bit groups, more than three", &tU24g, MF_EK_VAR, 1u << 21, {}, 100, {}},
    {"16 bits, most significant first", &tU16, MF_EK_VAR, 0x1234, {}, 0, {0x40, 2, 0x12, 0x34}},
    {"16 bits, the callback asks for one octet", &tIfId, MF_EK_VAR, 5, {}, 0, {0x40, 1, 0x85}},
    {"16 bits as two 7-bit groups", &tIfId, MF_EK_VAR, 300, {}, 0, {0x40, 2, 0x02, 0xAC}},
    {"127 in two 7-bit groups", &tIfId, MF_EK_VAR, 127, {}, 0, {0x40, 2, 0x00, 0xFF}},
    {"more than two 7-bit groups", &tIfId, MF_EK_VAR, 0x4000, {}, 100, {}},
    {"2 + 7 + 7 bits", &tDelay, MF_EK_VAR, 0xFFFF, {}, 0, {0x40, 3, 0x03, 0xFF, 0xFF}},
    {"one-octet extension-bit string", &tStrX, MF_EK_VAR, 0, {0x05}, 0, {0x40, 1, 0x85}},
    {"longer extension-bit string as stored", &tStrX, MF_EK_VAR, 0, {0x05, 0x06}, 0,
     {0x40, 2, 0x05, 0x06}},
    {"string longer than its slot, no checks", &tStr22, MF_EK_VAR, 0, Octets(23, 'x'), 100, {}},
    {"single octet with contents", &tNib, MF_EK_SO1, 2, {}, 0, {0xD2}},
};

void PrintTo(const TknCase &c, std::ostream *os) { *os << c.name; }

class EncTkn : public ::testing::TestWithParam<TknCase> {};

// Builds an element around the one token, fills its slot by hand in the layout the decoder uses,
// and compares the octets written, identifier and length included.
TEST_P(EncTkn, WireForm) {
  const TknCase &c = GetParam();
  const mfTknRec *lst[] = {c.tkn, NULL};
  // The length limits 0 to 255 are wide open, so the token alone decides the result.
  const mfElmtRec e = {c.kind, (U16)(c.kind == MF_EK_SO1 ? 0x50 : 0x40), 9, 0, 255, partsdb::ef0,
                       lst};
  const mfElmtRec *elmts[] = {&e, NULL};
  TEvnt ev(mfLstSize(elmts));
  // An element's area opens with four octets of its own, the first being its presence mark. The
  // first token slot follows at offset 4.
  ev.buf[0] = PRSNT_NODEF;
  U8 *slot = ev.p() + 4;
  slot[0] = PRSNT_NODEF;
  if (mfIsStr(c.tkn->tknType)) {
    slot[1] = (U8)c.str.size();
    // The length octet above keeps the full count, 23 in the over-long case, but the copy stops at
    // the slot's capacity so that the test itself does not write past it.
    memcpy(slot + 4, c.str.data(), std::min<size_t>(c.str.size(), mfStrCap(c.tkn->tknType)));
  } else if (mfSlotSize(c.tkn->tknType, c.tkn->tknMax) == 8) {
    memcpy(slot + 4, &c.val, 4);
  } else {
    U16 v = (U16)c.val;
    memcpy(slot + 2, &v, 2);
    // Bit fields take their value from this octet and 16-bit tokens from the two after it. Both
    // are filled, so the test need not tell the types apart.
    slot[1] = (U8)c.val;
  }
  ListEnc enc(elmts, ev.p());
  EXPECT_EQ(enc.res, c.res);
  // A refused encoding can leave octets in the message, as the EncTknGroups test shows, so the
  // output counts only on success.
  if (c.res == 0) {
    EXPECT_EQ(enc.out(), c.out);
    EXPECT_EQ(enc.t.ctl.octIdx, c.out.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Tokens, EncTkn, ::testing::ValuesIn(kTkns));

/* A bit field closing its group below bit 8 sets bit 8; the extension
 * octet that follows clears it again before its own octet. */
TEST(EncTknGroups, ExtensionOctetClearsTheBitWrittenBefore) {
  const mfTknRec *lst[] = {&tLo, &tExt, NULL};
  // The length limits are 1 and 2: one octet when the extension is absent, two when it is present.
  const mfElmtRec e = {MF_EK_VAR, 0x40, 9, 1, 2, partsdb::ef0, lst};
  const mfElmtRec *elmts[] = {&e, NULL};
  for (bool withExt : {false, true}) {
    TEvnt ev(mfLstSize(elmts));
    ev.buf[0] = PRSNT_NODEF;
    ev.buf[4] = PRSNT_NODEF;
    ev.buf[5] = 1;
    // The slots follow the four octets of the element: the group token at 4, the extension octet
    // at 8, with the value one octet further on.
    ev.buf[8] = withExt ? PRSNT_NODEF : NOTPRSNT;
    ev.buf[9] = 5;
    ListEnc enc(elmts, ev.p());
    EXPECT_EQ(enc.res, 0);
    EXPECT_EQ(enc.out(), withExt ? Octets({0x40, 2, 0x01, 0x85}) : Octets({0x40, 1, 0x81}));
  }
  /* Tokens that produce no octet: identifier and length 0, below minLen. */
  TEvnt none(mfLstSize(elmts));
  none.buf[0] = PRSNT_NODEF;
  none.buf[4] = none.buf[8] = NOTPRSNT;
  ListEnc enc(elmts, none.p());
  // No contents is below the minimum length of 1. Under the strict default profile the element is
  // refused, not dropped, and its first two octets stay in the message.
  EXPECT_EQ(enc.res, 100);
  EXPECT_EQ(enc.out(), Octets({0x40, 0}));
}

/* ---- dropping and refusing ---------------------------------------------------- */

/* Element 0x04 whose one-bit token holds 3 (refused with checks), then
 * element 0x18. A tolerant profile drops the optional element and takes its
 * octets back; a strict one, or a mandatory element, refuses the message. */
TEST(EncDrop, OptionalDroppedOnlyUnderTheTolerantProfile) {
  const U32 fBit = MF_TF_EOCT;
  const mfTknRec tBit = {MF_TT_BITS, 1, 1, 1, 0, 1, NULL, 0, &fBit, 0, NULL, NULL};
  const mfTknRec *lBit[] = {&tBit, NULL};
  // Element flags are kept per variant, so the mandatory flag is set in every place.
  U32 efMand[MF_NUM_VARIANTS];
  for (U32 &f : efMand) f = MF_EF_MAND;
  struct Case {
    U32 profFlags;
    bool mand;
    U16 res;
    Octets out;
  } cases[] = {
      {MF_PF_TOLER, false, 0, {0x18, 1, 0x81}},
      {0, false, 100, {0x04, 0}},
      {MF_PF_TOLER, true, 100, {0x04, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "profile " << c.profFlags << " mandatory " << c.mand);
    const mfElmtRec eA = {MF_EK_VAR, 0x04, 11, 1, 1, c.mand ? efMand : partsdb::ef0, lBit};
    const mfElmtRec eB = {MF_EK_VAR, 0x18, 16, 1, 1, partsdb::ef0, lBit};
    const mfElmtRec *elmts[] = {&eA, &eB, NULL};
    TEvnt ev(mfLstSize(elmts));
    // One element area of eight octets: presence and three fill octets, then the token slot with
    // its presence mark and the value 3, over the token's maximum of 1.
    const U8 area[] = {PRSNT_NODEF, 0, 0, 0, PRSNT_NODEF, 3, 0, 0};
    memcpy(ev.p(), area, 8);
    memcpy(ev.p() + 8, area, 8);
    // Octet 13 is the value in the second area, 8 + 4 + 1. With the value 1 this element is valid
    // and goes out as 0x81.
    ev.buf[13] = 1;
    // Sizing and writing must drop the same element, or the size announced would not match the
    // octets written.
    for (U8 wrt : {0, 1}) {
      ListEnc enc(elmts, ev.p(), c.profFlags, wrt, 1);
      EXPECT_EQ(enc.res, c.res);
      if (c.res == 0) {
        // The count must go back along with the octets: 3 for the second element alone, nothing
        // for the dropped one.
        EXPECT_EQ(enc.t.ctl.octIdx, c.out.size());
      }
      EXPECT_EQ(enc.out(), wrt ? c.out : Octets());
      EXPECT_EQ(ev.at(0), c.res == 0 ? NOTPRSNT : PRSNT_NODEF) << "a drop marks the area absent";
      if (c.res == 0) {
        EXPECT_EQ(enc.t.err(0).causeVal.pres, 1) << "the drop's cause stays noted";
      }
      // The drop cleared this mark. Without setting it again, the writing pass would find the
      // element absent and never reach the drop.
      ev.buf[0] = PRSNT_NODEF;
    }
  }
}

TEST(EncSize, IndexesAndNoStructure) {
  Decoded d(cat({kHdr, {0x05}, kBC, kCalled}), 0);
  ASSERT_EQ(d.bres, 2);
  // An index below MF_MSG_CNT names a message, and from there on an entry of evntTbl. One past the
  // last entry gives 97. No structure gives size 0 without an error. The length 12 is the 5 octets
  // of kBC and the 7 of kCalled.
  struct Case {
    U8 idx;
    bool evnt;
    U16 res, len;
  } cases[] = {{5, true, 0, 12}, {MF_MSG_CNT, true, 0, 12}, {MF_MSG_CNT + MF_EVNT_CNT, true, 97, 0},
               {MF_MSG_CNT, false, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(+c.idx);
    TCtl t(mfMsgTbl, MF_MSG_CNT, MF_PF_TOLER, 0);
    t.prof.evntTbl = mfEvntTbl;
    t.ctl.srcMsgIdx = c.idx;
    // Set on purpose although no buffer is attached: sizing must not write, and must hand the
    // caller's flag back.
    t.ctl.wrtFlg = 1;
    t.ctl.evnt = c.evnt ? d.body.p() : NULL;
    EXPECT_EQ(mfEncodeSize(&t.ctl), c.res);
    EXPECT_EQ(t.ctl.octIdx, c.len);
    EXPECT_EQ(t.ctl.wrtFlg, 1) << "restored";
    EXPECT_EQ(t.ctl.chkFlg, 1);
  }
}

TEST(EncExtBit, SetsAndClearsTheLastOctet) {
  TMsg m({0x12, 0x34});
  EXPECT_EQ(mfSetExtBit(m.m, 1), 0);
  U8 d = 0;
  SExamMsg(&d, m.m, 1);
  // Only bit 8 changes: 0x34 | 0x80 = 0xB4, and clearing it gives 0x34 back.
  EXPECT_EQ(d, 0xB4);
  EXPECT_EQ(mfSetExtBit(m.m, 0), 0);
  SExamMsg(&d, m.m, 1);
  EXPECT_EQ(d, 0x34);
  TMsg empty({});
  // An empty message has no last octet to change, so the call must report that instead of
  // succeeding.
  EXPECT_EQ(mfSetExtBit(empty.m, 1), CDC_RC_NOROOM);
}

/* ---- parts -------------------------------------------------------------------- */

/* Decodes in parts, then encodes the structure again in parts. */
struct PartsTrip {
  TEvnt ev;
  U16 dres, eres = 0xFFFF, sizedRes = 0xFFFF;
  U16 sized = 0;
  Octets out;
  PartsTrip(const Octets &in, mfElmtLst lst, const Octets &saved = {}, bool emptyBuf = false)
      : ev(mfLstSize(lst)) {
    {
      // Decoding has a control block of its own, and so has each encoding pass below. Nothing but
      // the structure in ev passes between them.
      TCtl t(&partsdb::kMsg, 1, MF_PF_PARTS, 0);
      TMsg m(in);
      t.body(m.m, lst, ev.p(), &partsdb::kMsg);
      dres = mfDecodeBody(&t.ctl);
      mfFreeUnrec(&t.ctl);
    }
    for (U8 wrt : {0, 1}) {
      TCtl t(&partsdb::kMsg, 1, MF_PF_PARTS, 0);
      TMsg m({});
      TMsg u(saved);
      // Empty saved octets mean no buffer at all, unless emptyBuf asks for one that holds nothing.
      // The encoder must treat both as having nothing to append.
      t.ctl.unrecBuf = saved.empty() && !emptyBuf ? NULL : u.m;
      t.ctl.mBuf = m.m;
      t.ctl.wrtFlg = wrt;
      t.ctl.curElmt = lst;
      t.ctl.evnt = ev.p();
      t.ctl.msgRec = &partsdb::kMsg;
      U16 r = mfEncodeBody(&t.ctl);
      // The buffer belongs to the local u, so the control block lets go of it before both go out
      // of scope.
      t.ctl.unrecBuf = NULL;
      if (!wrt) {
        sizedRes = r;
        sized = t.ctl.octIdx;
        continue;
      }
      eres = r;
      MsgLen n = 0;
      SFndLenMsg(m.m, &n);
      out.resize((size_t)n);
      for (MsgLen i = 0; i < n; i++) SExamMsg(&out[(size_t)i], m.m, i);
      EXPECT_EQ(t.ctl.octIdx, n) << "every octet appended is counted";
    }
    EXPECT_TRUE(ev.guardIntact());
  }
};

TEST(EncParts, PointersAndClosingOctets) {
  using namespace partsdb;
  const mfElmtRec *const noVar[] = {&eFix, &eO1, &eEnd, NULL};
  const mfElmtRec *const fixOnly[] = {&eFix, NULL};
  // An empty out means that the input must come back unchanged. A one-octet pointer counts from
  // its own position: 3 at octet 1 leads to octet 4, and 6 at octet 2 to octet 8. A two-octet
  // pointer is sent low octet first and counts from its second octet: 5 in octets 0 and 1 leads to
  // octet 6. A pointer of 0 means no optional part, and then no closing 0 follows.
  struct Case {
    const char *name;
    mfElmtLst lst;
    Octets in, saved, out;
    bool emptyBuf = false; /* a saved-parameter buffer that holds nothing */
  } cases[] = {
      {"pointers 3 and 6, optional-part pointer 11", kParts,
       cat({kFixPtrs, {0x11, 1, 'x', 0x22, 2, 'y', 'z', 0}}), {}, {}},
      {"no optional parameter present", kParts, cat({kFixPtrs, {0}}), {},
       {0xAA, 3, 6, 0, 3, 'a', 'b', 'c', 5, 'd', 'e', 'f', 'g', 'h'}},
      {"two-octet pointers", kWide, {5, 0, 7, 0, 11, 0, 3, 'a', 'b', 'c', 5, 'd', 'e', 'f', 'g', 'h',
                                     0x11, 1, 'x', 0}, {}, {}},
      {"no pointer block, nothing optional", noVar, {0xAA, 0}, {}, {0xAA, 0}},
      {"no pointer block, one parameter", noVar, {0xAA, 1, 0x11, 1, 'x', 0}, {}, {}},
      {"saved parameters after the written ones", noVar, {0xAA, 1, 0x11, 1, 'x', 0},
       {0x33, 2, 'p', 'q'}, {0xAA, 1, 0x11, 1, 'x', 0x33, 2, 'p', 'q', 0}},
      {"saved parameters only", noVar, {0xAA, 0}, {0x33, 0}, {0xAA, 1, 0x33, 0, 0}},
      {"an empty saved buffer, nothing optional", noVar, {0xAA, 0}, {}, {0xAA, 0}, true},
      {"an empty saved buffer, no optional part", fixOnly, {0xAA}, {}, {0xAA}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PartsTrip r(c.in, c.lst, c.saved, c.emptyBuf);
    EXPECT_EQ(r.dres, 0);
    EXPECT_EQ(r.eres, 0);
    EXPECT_EQ(r.sizedRes, 0);
    EXPECT_EQ(r.out, c.out.empty() ? c.in : c.out);
    EXPECT_EQ(r.sized, r.out.size()) << "sizing in parts counts what writing appends";
  }
}

/* The fixed part and the pointer block have no way to leave an element
 * out: encoding one absent would have the octets after it read as it. */
TEST(EncParts, AFixedOrVariableElementLeftOutIsRefused) {
  using namespace partsdb;
  // One complete structure serves as the pattern, and each case marks a single area of it absent.
  PartsTrip full(cat({kFixPtrs, {0x11, 1, 'x', 0}}), kParts);
  ASSERT_EQ(full.eres, 0);
  struct Case {
    size_t area;
    U16 res;
  } cases[] = {{pFix, 96}, {pV1, 96}, {pV2, 96}, {pO1, 0}, {pEnd, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.area);
    for (U8 wrt : {0, 1}) {
      TEvnt ev(kPartsSize);
      // A fresh copy for each pass, so that neither the mark nor a change made by the encoder
      // carries over.
      ev.buf = full.ev.buf;
      ev.buf[c.area] = NOTPRSNT;
      TCtl t(&kMsg, 1, MF_PF_PARTS, 0);
      TMsg m({});
      t.ctl.mBuf = m.m;
      t.ctl.wrtFlg = wrt;
      t.ctl.curElmt = kParts;
      t.ctl.evnt = ev.p();
      EXPECT_EQ(mfEncodeBody(&t.ctl), c.res);
      EXPECT_TRUE(ev.guardIntact());
    }
  }
}

/* A one-octet pointer holds at most 255: a longer variable part is refused
 * rather than pointed at a position cut to one octet. */
TEST(EncParts, PointerPastItsOctetIsRefused) {
  using namespace partsdb;
  // The longest string a one-octet length can describe, needed to push the second pointer past
  // 255.
  const mfTknRec tLong = {MF_TT_STR255, 0, 255, 0, 0, 0, NULL, 0, &fRest, 0, NULL, NULL};
  const mfTknRec *lLong[] = {&tLong, NULL};
  const mfElmtRec eLong = {MF_EK_FIX6, 0x02, 2, 1, 255, ef0, lLong};
  const mfElmtRec *const lst[] = {&eLong, &eV2, NULL};
  for (U8 len : {250, 255}) {
    SCOPED_TRACE(+len);
    TEvnt ev(mfLstSize(lst));
    ev.buf[0] = PRSNT_NODEF;
    ev.buf[4] = PRSNT_NODEF;
    ev.buf[5] = len;
    // The second area starts at 264: 4 octets for the first element, 4 for its slot's head and 255
    // characters rounded up to 256.
    ev.buf[264] = PRSNT_NODEF;
    ev.buf[268] = PRSNT_NODEF;
    ev.buf[269] = 1;
    TCtl t(&kMsg, 1, MF_PF_PARTS, 0);
    TMsg m({});
    t.ctl.mBuf = m.m;
    t.ctl.wrtFlg = 1;
    t.ctl.curElmt = lst;
    t.ctl.evnt = ev.p();
    /* Pointers 2 and 2 + len: past 255 for the longest contents. */
    EXPECT_EQ(mfEncodeBody(&t.ctl), 2 + len > 255 ? 100 : 0);
    U8 p2 = 0;
    if (2 + len <= 255) {
      SExamMsg(&p2, m.m, 1);
      EXPECT_EQ(p2, 2 + len);
    }
  }
}

} // namespace
