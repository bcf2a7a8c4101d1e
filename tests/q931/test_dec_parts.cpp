/* The parts decoder over a small list of its own: fixed part, one- and
 * two-octet pointers, optional parameters in and out of order, repeats,
 * unrecognised parameters saved and given back, and the pointer edge cases. */
#include "q931/test_dec.h"

#include "q931/mf_parts.h"
#include "q931/test_parts_db.h"

namespace {

using namespace partsdb;

const mfElmtRec eSO = {MF_EK_SO1, 0x50, 9, 1, 1, ef0, lOct};

const mfElmtRec *const kOneVar[] = {&eV1, &eO1, NULL};
const mfElmtRec *const kVarOnly[] = {&eV1, NULL};
const mfElmtRec *const kNoVar[] = {&eFix, &eO1, &eEnd, NULL};
const mfElmtRec *const kNoEnd[] = {&eFix, &eO1, NULL};
const mfElmtRec *const kBadKind[] = {&eSO, NULL};
const mfElmtRec *const kEmpty[] = {NULL};

struct PRun {
  TCtl t;
  TEvnt ev;
  U16 res;
  Octets unrec; /* the saved parameters */
  PRun(const Octets &o, mfElmtLst lst, size_t size, U8 chk = 0)
      : t(&kMsg, 1, MF_PF_PARTS, 0), ev(size) {
    TMsg m(o);
    t.body(m.m, lst, ev.p(), &kMsg);
    t.ctl.chkFlg = chk;
    res = mfDecodeBody(&t.ctl);
    EXPECT_TRUE(ev.guardIntact());
    EXPECT_LE((S32)t.ctl.octIdx, (S32)o.size());
    if (t.ctl.unrecBuf != NULL) {
      MsgLen n = 0;
      SFndLenMsg(t.ctl.unrecBuf, &n);
      for (MsgLen i = 0; i < n; i++) {
        U8 d = 0;
        SExamMsg(&d, t.ctl.unrecBuf, i);
        unrec.push_back(d);
      }
    }
    mfFreeUnrec(&t.ctl);
  }
  bool present(size_t off) const { return ev.at(off) == PRSNT_NODEF; }
  /* The first slot of a present area, as a string or an octet. */
  std::string str(size_t area) const {
    size_t slot = area + 4;
    if (!present(area) || ev.at(slot) != PRSNT_NODEF) return "<absent>";
    return std::string((const char *)&ev.buf[slot + 4], ev.at(slot + 1));
  }
  int oct(size_t area) const {
    return present(area) && ev.at(area + 4) == PRSNT_NODEF ? ev.at(area + 5) : -1;
  }
};

TEST(DecParts, FixedPointersAndOptionalPartInOrder) {
  ASSERT_EQ(mfLstSize(kParts), kPartsSize); /* the offsets follow the slot rule */
  ASSERT_EQ(mfLstSize(kWide), kWideSize);
  PRun r(cat({kFixPtrs, {0x11, 1, 'x', 0x22, 2, 'y', 'z', 0x00}}), kParts, kPartsSize);
  EXPECT_EQ(r.res, 0);
  EXPECT_EQ(r.oct(pFix), 0xAA);
  EXPECT_EQ(r.str(pV1), "abc");
  EXPECT_EQ(r.str(pV2), "defgh");
  EXPECT_EQ(r.oct(pO1), 'x');
  EXPECT_EQ(r.str(pO2), "yz");
  EXPECT_FALSE(r.present(pO2b));
  EXPECT_TRUE(r.present(pEnd));
  EXPECT_EQ(r.t.ctl.octIdx, 22);
  EXPECT_EQ(r.t.ctl.bitPos, 22u * 8);
  EXPECT_EQ(r.t.ctl.mandCnt, 2) << "every variable element counts";
  EXPECT_TRUE(r.unrec.empty());
}

struct OptCase {
  const char *name;
  Octets opt; /* after the fixed part and the variable part */
  int o1;
  std::string o2, o2b;
  bool end;
  Octets unrec;
};

const OptCase kOptCases[] = {
    {"out of order, the walk returns", {0x22, 2, 'y', 'z', 0x11, 1, 'x', 0}, 'x', "yz", "<absent>",
     true, {}},
    {"repeats fill the records in list order", {0x22, 1, 'y', 0x22, 1, 'z', 0}, -1, "y", "z", true,
     {}},
    {"unrecognised saved and skipped", {0x33, 2, 'p', 'q', 0x11, 1, 'x', 0x44, 0, 0}, 'x',
     "<absent>", "<absent>", true, {0x33, 2, 'p', 'q', 0x44, 0}},
    {"a third repeat is unrecognised", {0x22, 1, 'a', 0x22, 1, 'b', 0x22, 1, 'c', 0}, -1, "a", "b",
     true, {0x22, 1, 'c'}},
    {"message ends before the end octet", {0x11, 1, 'x'}, 'x', "<absent>", "<absent>", false, {}},
    {"empty optional part", {0}, -1, "<absent>", "<absent>", true, {}},
    {"contents left over: absent, skipped", {0x11, 2, 'x', 'w', 0x22, 1, 'y', 0}, -1, "y",
     "<absent>", true, {}},
    /* Reached in list order, the end element takes only the octet 0. */
    {"a name where the end octet was due", {0x11, 1, 'x', 0x22, 1, 'y', 0x22, 1, 'z', 0x33, 1, 'q', 0},
     'x', "y", "z", true, {0x33, 1, 'q'}},
    {"a known name where the end octet was due", {0x22, 1, 'y', 0x22, 1, 'z', 0x11, 1, 'x', 0}, 'x',
     "y", "z", true, {}},
    /* A parameter that the message cuts short is not saved in part. */
    {"a truncated unrecognised parameter is not saved", {0x33, 1, 'p', 0x44, 5, 'q'}, -1, "<absent>",
     "<absent>", false, {0x33, 1, 'p'}},
    {"contents left over after an out-of-order one", {0x22, 1, 'y', 0x11, 2, 'x', 'w', 0x22, 1, 'z', 0}, -1,
     "y", "z", true, {}},
};

void PrintTo(const OptCase &c, std::ostream *os) { *os << c.name; }

class DecPartsOpt : public ::testing::TestWithParam<OptCase> {};

TEST_P(DecPartsOpt, Case) {
  const OptCase &c = GetParam();
  PRun r(cat({kFixPtrs, c.opt}), kParts, kPartsSize);
  EXPECT_EQ(r.res, 0);
  EXPECT_EQ(r.str(pV2), "defgh");
  EXPECT_EQ(r.oct(pO1), c.o1);
  EXPECT_EQ(r.str(pO2), c.o2);
  EXPECT_EQ(r.str(pO2b), c.o2b);
  EXPECT_EQ(r.present(pEnd), c.end);
  EXPECT_EQ(r.unrec, c.unrec);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecPartsOpt, ::testing::ValuesIn(kOptCases));

TEST(DecParts, TwoOctetPointersCountFromTheirSecondOctet) {
  PRun r({5, 0, 7, 0, 11, 0, 3, 'a', 'b', 'c', 5, 'd', 'e', 'f', 'g', 'h', 0x11, 1, 'x', 0}, kWide,
         kWideSize);
  EXPECT_EQ(r.res, 0);
  EXPECT_EQ(r.str(wW1), "abc");
  EXPECT_EQ(r.str(wW2), "defgh");
  EXPECT_EQ(r.oct(wO1), 'x');
  EXPECT_TRUE(r.present(wEnd));
}

TEST(DecParts, PointerEdges) {
  struct Case {
    const char *name;
    mfElmtLst lst;
    Octets oct;
    U16 res;
    std::string v1;
  } cases[] = {
      {"no optional part, ends after the element", kOneVar, {2, 0, 1, 'a'}, 0, "a"},
      {"no optional part, one octet more", kOneVar, {2, 0, 1, 'a', 'b'}, 96, "a"},
      {"pointer past the message", kOneVar, {5, 0}, 100, "<absent>"},
      {"length octet missing at the target", kOneVar, {2, 0}, SS_NODATA, "<absent>"},
      {"pointer octet missing", kOneVar, {}, SS_NODATA, "<absent>"},
      {"optional part where the message ends", kOneVar, {2, 3, 1, 'a'}, 96, "a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PRun r(c.oct, c.lst, 148);
    EXPECT_EQ(r.res, c.res);
    EXPECT_EQ(r.str(0), c.v1);
  }
  /* A one-octet pointer 0 designates the octet 256 positions on. */
  Octets far(258, 0x5A);
  far[0] = 0;
  far[256] = 1;
  far[257] = 'q';
  PRun r(far, kVarOnly, 140);
  EXPECT_EQ(r.res, 0);
  EXPECT_EQ(r.str(0), "q");
}

TEST(DecParts, ListsWithoutVariablePartOrEndElement) {
  /* The octet after the fixed part is the optional-part pointer, whatever it holds. */
  PRun nv({0xAA, 0x77, 0x11, 1, 'x', 0}, kNoVar, 24);
  EXPECT_EQ(nv.res, 0);
  EXPECT_EQ(nv.oct(8), 'x');
  EXPECT_TRUE(nv.present(16));
  /* Without an element of identifier 0 the end octet is a name without length. */
  PRun ne({0xAA, 1, 0}, kNoEnd, 16);
  EXPECT_EQ(ne.res, SS_NODATA);
  EXPECT_EQ(ne.t.err(0).causeVal.val, SS_NODATA);
  EXPECT_EQ(ne.unrec, Octets{}) << "a name without length is not saved";
  PRun em({1, 2, 3}, kEmpty, 0);
  EXPECT_EQ(em.res, 0);
  EXPECT_EQ(em.t.ctl.octIdx, 0);
  PRun bk({0xD0}, kBadKind, 8);
  EXPECT_EQ(bk.res, 95);
  /* Out of order and left over: absent, and the walk still returns to the
   * element it held rather than go on past the one it found. */
  const mfElmtRec *const back[] = {&eFix, &eO2, &eO1, NULL};
  PRun lo({0xAA, 1, 0x11, 2, 'x', 'w', 0x22, 1, 'y'}, back, 156);
  EXPECT_EQ(lo.res, 0);
  EXPECT_EQ(lo.str(8), "y");
  EXPECT_EQ(lo.oct(148), -1);
}

TEST(DecParts, MandatoryCountWithChecks) {
  U32 efMand[MF_NUM_VARIANTS];
  for (U32 &f : efMand) f = MF_EF_MAND;
  const mfElmtRec eO1m = {MF_EK_VAR, 0x11, 4, 1, 1, efMand, lOct};
  const mfElmtRec *const lst[] = {&eFix, &eO1m, &eEnd, NULL};
  PRun missing({0xAA, 1, 0}, lst, 24, 1);
  EXPECT_EQ(missing.res, 100);
  PRun found({0xAA, 1, 0x11, 1, 'x', 0}, lst, 24, 1);
  EXPECT_EQ(found.res, 0);
  EXPECT_EQ(found.t.ctl.mandExp, 1);
  EXPECT_EQ(found.t.ctl.mandCnt, 1);
  /* Out of order: the held element is expected once, however often the
   * walk returns to it, and each parameter counts where it is decoded. */
  const mfElmtRec eO2m = {MF_EK_VAR, 0x22, 5, 1, 10, efMand, lRest};
  const mfElmtRec *const two[] = {&eFix, &eO1m, &eO2m, &eEnd, NULL};
  PRun swapped({0xAA, 1, 0x22, 1, 'y', 0x11, 1, 'x', 0}, two, 164, 1);
  EXPECT_EQ(swapped.res, 0);
  EXPECT_EQ(swapped.oct(8), 'x');
  EXPECT_EQ(swapped.str(16), "y");
  EXPECT_EQ(swapped.t.ctl.mandExp, 2);
  EXPECT_EQ(swapped.t.ctl.mandCnt, 2);
}

/* An end element whose octet its token refuses, found by name again and
 * again without an octet taken: the walk's bound stops it. */
TEST(DecParts, ALoopingDatabaseStops) {
  const mfTknRec tOne = {MF_TT_BITS, 8, 8, 0xFF, 1, 1, NULL, 0, &fEoct, 0, NULL, NULL};
  const mfTknRec *const lOne[] = {&tOne, NULL};
  const mfElmtRec eEndOne = {MF_EK_FIX, 0x00, 6, 1, 1, ef0, lOne};
  const mfElmtRec *const lst[] = {&eEndOne, &eO1, NULL};
  PRun r({0x00, 0x00, 0x00}, lst, 16, 1);
  EXPECT_EQ(r.res, 99);
  EXPECT_LE(r.t.ctl.octIdx, 3);
}

TEST(DecParts, SavedParametersAreGivenBack) {
  decRegionOnce();
  U32 before = blocksInUse();
  {
    TCtl t(&kMsg, 1, MF_PF_PARTS, 0);
    TEvnt ev(kPartsSize);
    TMsg m(cat({kFixPtrs, {0x33, 1, 'p', 0x44, 1, 'q', 0}}));
    t.body(m.m, kParts, ev.p(), &kMsg);
    EXPECT_EQ(mfDecodeBody(&t.ctl), 0);
    ASSERT_NE(t.ctl.unrecBuf, nullptr);
    MsgLen n = 0;
    SFndLenMsg(t.ctl.unrecBuf, &n);
    EXPECT_EQ(n, 6);
    EXPECT_GT(blocksInUse(), before);
    EXPECT_EQ(mfFreeUnrec(&t.ctl), 0);
    EXPECT_EQ(t.ctl.unrecBuf, nullptr);
    EXPECT_EQ(mfFreeUnrec(&t.ctl), 0) << "a second release finds nothing";
  }
  EXPECT_EQ(blocksInUse(), before);
}

TEST(DecParts, MarkAbsentLeavesSlotsAndCursor) {
  TEvnt ev(kPartsSize);
  mfMsgCtrl c{};
  c.msgElmts = kParts;
  c.evnt = ev.p();
  EXPECT_EQ(mfMarkAbsent(&c), 0);
  EXPECT_EQ(c.evnt, ev.p());
  for (size_t off : {pFix, pV1, pV2, pO1, pO2, pO2b, pEnd}) EXPECT_EQ(ev.at(off), NOTPRSNT);
  EXPECT_EQ(ev.at(pV1 + 4), 0xCC) << "token slots are not touched";
  EXPECT_EQ(ev.at(pEnd + 4), 0xCC);
  EXPECT_TRUE(ev.guardIntact());
}

} // namespace
