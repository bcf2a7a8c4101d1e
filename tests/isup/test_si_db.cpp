// The ISUP message database: the layout contract (sizes and offsets the
// decoder interface reads), messages per variant, the header's allowed
// lists with their exceptions, message-type lookups, records without
// parameters, pinned defaults, and the content policy of the records.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "si_test_util.h"

namespace {

const siMfElmtRec *const *msgList(int i) { return siMfMsgTbl[i].elmtLst; }
const siMfElmtRec *const *evList(int slot) { return siMfEvntTbl[slot].elmtLst; }
// Counts the parameters before the closing NULL, so the list must be terminated and an empty one
// gives 0.
U32 count(const siMfElmtRec *const *l) {
  U32 n = 0;
  while (l[n] != nullptr) n++;
  return n;
}

// The sizes are summed from the records, each parameter taking a four-octet header plus its
// evntSize. The header message has one parameter of evntSize 4 and so comes to 8. A changed token
// list shows up here before it can shift what readers of the structure see.
TEST(SiDbLayout, StructureSizes) {
  struct Row {
    const char *name;
    const siMfElmtRec *const *list;
    U32 elements;  // 0: not pinned
    U32 size;
  };
  const Row rows[] = {
      {"header", siMfHdrElmts, 1, 8},          {"IAM", msgList(16), 36, 4544},
      {"ACM", msgList(0), 22, 3172},            {"REL", msgList(17), 13, 2460},
      {"siConEvnt", evList(0), 45, 5136},       {"siConEvnt 2", evList(1), 45, 5136},
      {"siCnStEvnt", evList(2), 34, 3992},      {"siRelEvnt", evList(3), 12, 2452},
      {"siRelEvnt 2", evList(4), 12, 2452},     {"siInfoEvnt", evList(5), 4, 436},
      {"siSuspEvnt", evList(6), 2, 24},         {"siResmEvnt", evList(7), 2, 24},
      {"siFacEvnt", evList(8), 9, 2208},        {"siFacEvnt 2", evList(9), 9, 2208},
      {"siStaEvnt", evList(10), 6, 2100},       {"empty event", evList(11), 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NE(r.list, nullptr);
    EXPECT_EQ(siMfLstSize(r.list), r.size);
    EXPECT_EQ(count(r.list), r.elements);
  }
  EXPECT_EQ(sizeof(siMfPduHdr), 8u);
  // Ties the C structure to the tables: both must give 4544 for the IAM, or offsets computed from
  // the records would not fit the compiled layout.
  EXPECT_EQ(sizeof(siMfMsgEvnt), 4544u);
  // The event structure has the size of the IAM, so no other message may need more room than that.
  for (int i = 0; i < SI_MSG_CNT; i++) EXPECT_LE(siMfLstSize(msgList(i)), 4544u) << i;
}

// Slots 0 to 11 have a parameter list, though that of slot 11 is empty, while slots 12 and 13 have
// a null list. Code that walks the lists has to stop before slot 12.
TEST(SiDbLayout, EventTableSlots) {
  const U8 idx[SI_EVNT_CNT] = {25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 38, 0, 0};
  for (int s = 0; s < SI_EVNT_CNT; s++) {
    SCOPED_TRACE(s);
    EXPECT_EQ(siMfEvntTbl[s].msgType, 0);
    EXPECT_EQ(siMfEvntTbl[s].msgIdx, idx[s]);
    EXPECT_EQ(siMfEvntTbl[s].msgFlags, nullptr);
    EXPECT_EQ(siMfEvntTbl[s].elmtLst == nullptr, s >= 12);
  }
}

TEST(SiDbLayout, IamOffsets) {
  struct Row {
    U16 code;
    // Which occurrence of the code is meant, counted from 0, as some parameters appear twice: 0xc1
    // stands at 1724 and again at 1872.
    int nth;
    U32 off;
  };
  // All 36 parameters are listed in order, so each offset is the previous one plus that
  // parameter's size. The last starts at 4536 and takes 8 octets, which gives the 4544 of the
  // whole structure.
  const Row rows[] = {
      {0x06, 0, 0},     {0x07, 0, 16},    {0x09, 0, 52},    {0x02, 0, 60},    {0x04, 0, 68},
      {0x23, 0, 224},   {0x01, 0, 376},   {0x0a, 0, 392},   {0x08, 0, 556},   {0x0b, 0, 572},
      {0x13, 0, 732},   {0x1a, 0, 752},   {0x0d, 0, 776},   {0x28, 0, 800},   {0x20, 0, 960},
      {0x03, 0, 1100},  {0x1d, 0, 1240},  {0x2a, 0, 1392},  {0x31, 0, 1416},  {0x30, 0, 1424},
      {0x2f, 0, 1576},  {0x2b, 0, 1716},  {0xc1, 0, 1724},  {0xc1, 1, 1872},  {0xc0, 0, 2020},
      {0xc0, 1, 2188},  {0x2c, 0, 2356},  {0x2c, 1, 2364},  {0x34, 0, 2372},  {0x32, 0, 2400},
      {0x39, 0, 2544},  {0x33, 0, 4188},  {0x3a, 0, 4328},  {0x3e, 0, 4364},  {0x3f, 0, 4372},
      {0x00, 0, 4536},
  };
  const siMfElmtRec *const *iam = msgList(16);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.code);
    int k = siFindElmt(iam, r.code, r.nth);
    ASSERT_GE(k, 0);
    EXPECT_EQ(siMfElmtOff(iam, (U32)k), r.off);
  }
}

// The two numbers the decoder interface reads, slot by slot.
TEST(SiDbLayout, PartyNumberSlots) {
  struct Slot {
    U32 off;
    U8 type, width, shift;
    U32 mask;  // 0: not pinned
    U32 flags;
    bool cb;
  };
  struct Num {
    U16 code;
    U8 kind, idx, minLen, maxLen;
    // Offset of the parameter's header within the IAM; the slot offsets below count from the same
    // origin.
    U32 base;
    std::vector<Slot> slots;
  };
  const Num nums[] = {
      {0x04, SI_EK_VAR, 8, 1, 15, 68,
       {{72, 4, 7, 0, 0x7f, 0x400, true},
        {76, 3, 1, 7, 0, 0x4400, false},
        {80, 4, 3, 4, 0x7, 0, false},
        {84, 4, 1, 7, 0, 0x4000, false},
        {88, 10, 0, 0, 0, 0x20, true}}},
      {0x0a, SI_EK_OPT, 9, 2, 14, 392,
       {{396, 4, 7, 0, 0, 0x400, true},
        {400, 3, 1, 7, 0, 0x4400, false},
        {404, 4, 2, 0, 0, 0x400, false},
        {408, 4, 2, 2, 0, 0x500, false},
        {412, 4, 3, 4, 0, 0x400, false},
        {416, 4, 1, 7, 0, 0x4000, false},
        {420, 10, 0, 0, 0, 0x20, true}}},
  };
  const siMfElmtRec *const *iam = msgList(16);
  for (const Num &n : nums) {
    SCOPED_TRACE(n.code);
    int k = siFindElmt(iam, n.code);
    ASSERT_GE(k, 0);
    const siMfElmtRec *e = iam[k];
    EXPECT_EQ(e->elmtKind, n.kind);
    EXPECT_EQ(e->elmtIdx, n.idx);
    EXPECT_EQ(e->minLen, n.minLen);
    EXPECT_EQ(e->maxLen, n.maxLen);
    EXPECT_EQ(siMfElmtOff(iam, (U32)k), n.base);
    // The first slot follows the four-octet parameter header: 68 + 4 = 72 for code 0x04.
    U32 off = n.base + 4;
    size_t t = 0;
    for (; e->tknLst[t] != nullptr; t++) {
      // Stops the test before an extra token would index past the expected slots. The count after
      // the loop catches the opposite case, a list that is too short.
      ASSERT_LT(t, n.slots.size());
      const siMfTknRec *tk = e->tknLst[t];
      const Slot &s = n.slots[t];
      SCOPED_TRACE(s.off);
      EXPECT_EQ(off, s.off);
      EXPECT_EQ(tk->tknType, s.type);
      // Type 10 is the digit string, which takes whole octets, so width and shift are compared for
      // the other types only.
      if (s.type != 10) {
        EXPECT_EQ(tk->tknMax, s.width);
        EXPECT_EQ(tk->tknShift, s.shift);
      }
      if (s.mask != 0) { EXPECT_EQ(tk->tknMask, s.mask); }
      ASSERT_NE(tk->flagWord, nullptr);
      EXPECT_EQ(*tk->flagWord, s.flags);
      EXPECT_EQ(tk->tknFn != nullptr, s.cb);
      // Slots differ in size: the plain ones take 4 octets, while the string at 88 takes 136 and
      // so ends at 224, where the next parameter begins.
      off += siMfSlotSize(tk);
    }
    EXPECT_EQ(t, n.slots.size());
  }
}

TEST(SiDb, MessagesPerVariant) {
  const U32 expect[SI_NUM_VARIANTS] = {49, 49, 42, 41, 44, 24, 47, 49, 29, 48, 18, 39,
                                       47, 49, 41, 40, 48, 46, 42, 25, 40, 28, 52};
  for (int v = 0; v < SI_NUM_VARIANTS; v++) {
    U32 n = 0;
    // A message belongs to a variant when its absent flag is clear there; the comparison adds 1
    // for each such record.
    for (int i = 0; i < SI_MSG_CNT; i++) n += (siMfMsgTbl[i].msgFlags[v] & SI_MF_ABSENT) == 0;
    EXPECT_EQ(n, expect[v]) << "variant " << v;
  }
  // Messages of every variant.
  for (int i : {0, 1, 5, 16, 17, 18, 19, 21, 25, 26, 27, 28, 29, 40, 41})
    for (int v = 0; v < SI_NUM_VARIANTS; v++) EXPECT_EQ(siMfMsgTbl[i].msgFlags[v], 0u) << i;
}

TEST(SiDb, TableShape) {
  for (int i = 0; i < SI_MSG_CNT; i++) {
    EXPECT_EQ(siMfMsgTbl[i].msgIdx, i);
    EXPECT_EQ(siMfMsgTbl[i].pdTbl, nullptr);
    EXPECT_EQ(siMfMsgTbl[i].msgFn, nullptr);
    ASSERT_NE(siMfMsgTbl[i].elmtLst, nullptr) << i;
  }
  // The table has one entry beyond SI_MSG_CNT, all zero and null, which marks its end.
  const siMfMsgRec &z = siMfMsgTbl[SI_MSG_CNT];
  EXPECT_TRUE(z.msgType == 0 && z.msgIdx == 0 && z.msgFlags == nullptr && z.elmtLst == nullptr);
  // Records without parameters point to a lone NULL.
  std::set<int> none = {9, 24, 25, 26, 27, 28, 29, 30, 33, 38, 51, 55, 58, 59, 66, 67, 69, 74, 75, 76};
  // The list pointer itself is never null, as asserted above, so callers can walk it without a
  // check and simply find no parameters.
  for (int i = 0; i < SI_MSG_CNT; i++)
    EXPECT_EQ(siMfMsgTbl[i].elmtLst[0] == nullptr, none.count(i) == 1) << i;
  // Types with several records: variant sets never overlap.
  for (int a = 0; a < SI_MSG_CNT; a++)
    for (int b = a + 1; b < SI_MSG_CNT; b++) {
      // Only records that share a type can clash. For each variant at least one of the two must be
      // absent, or a lookup by type and variant would have two answers.
      if (siMfMsgTbl[a].msgType != siMfMsgTbl[b].msgType) continue;
      for (int v = 0; v < SI_NUM_VARIANTS; v++)
        EXPECT_TRUE((siMfMsgTbl[a].msgFlags[v] & 1) || (siMfMsgTbl[b].msgFlags[v] & 1))
            << a << " " << b << " variant " << v;
    }
}

const siMfTknRec *hdrTkn() { return siMfHdrElmts[0]->tknLst[0]; }

// Asks whether any record of this type exists in the variant. Several records can share a type, so
// an absent one does not end the search.
bool present(U8 type, int v) {
  for (int i = 0; i < SI_MSG_CNT; i++)
    if (siMfMsgTbl[i].msgType == type && (siMfMsgTbl[i].msgFlags[v] & 1) == 0) return true;
  return false;
}

TEST(SiDbHeader, Record) {
  const siMfElmtRec *e = siMfHdrElmts[0];
  EXPECT_EQ(siMfHdrElmts[1], nullptr);
  EXPECT_EQ(e->elmtKind, SI_EK_FIX);
  EXPECT_EQ(e->elmtCode, 0xffff);
  EXPECT_EQ(e->elmtIdx, 0);
  EXPECT_EQ(e->minLen, 1);
  EXPECT_EQ(e->maxLen, 1);
  EXPECT_EQ(e->evntSize, 4u);
  for (int v = 0; v < SI_NUM_VARIANTS; v++) EXPECT_EQ(e->elmtFlags[v], (U32)SI_EF_MAND);
  const siMfTknRec *t = hdrTkn();
  EXPECT_EQ(t->tknType, SI_TT_LIST);
  EXPECT_EQ(t->tknMax, 8);
  EXPECT_EQ(t->tknMask, 0xffu);
  EXPECT_EQ(*t->flagWord, 0x4400u);
  EXPECT_EQ(t->tknFn, &siMfCbMsgType);
  // The header token has no action tables, unlike the type 4 tokens of the parameters, and
  // RecordPolicy leaves it out for that reason.
  EXPECT_EQ(t->actTblA, nullptr);
  EXPECT_EQ(t->actTblB, nullptr);
  ASSERT_NE(t->dfltTbl, nullptr);
  EXPECT_EQ(t->dfltTbl[0].val, 0u);
}

// The lists equal the types present in the variant, except these.
TEST(SiDbHeader, AllowedListsAndExceptions) {
  struct Exc {
    // Types in add are allowed although the variant has no record for them; types in drop have a
    // record but are not allowed.
    std::vector<U8> add, drop;
  };
  // Variants without an entry below, such as 10 and 12, keep empty sets, so their list must match
  // the records exactly.
  std::vector<Exc> exc(SI_NUM_VARIANTS);
  exc[0] = {{}, {0xe0, 0xfd}};
  exc[1] = {{}, {0xe0, 0xfd}};
  exc[2] = {{0x1f, 0x20, 0x21, 0x2f}, {0x02, 0x07}};
  exc[3] = {{}, {0x02, 0x07, 0x1c, 0x1d, 0x1e, 0x2d}};
  exc[4] = {{0x24}, {0xe0}};
  exc[5] = {{0xe0}, {}};
  exc[6] = {{0x1c, 0x1d, 0x1e}, {}};
  exc[7] = {{}, {0x36, 0x37}};
  exc[8] = {{0x2f}, {}};
  exc[9] = {{0x2e},
            {0x02, 0x07, 0x1c, 0x1d, 0x1e, 0x22, 0x23, 0x25, 0x26, 0x28, 0x32, 0x34, 0x35}};
  exc[11] = {{}, {0x02, 0x07, 0x2d}};
  exc[16] = {{}, {0x43}};
  exc[17] = {{0x28}, {}};
  exc[18] = {{0x28, 0x2a, 0x2b, 0x30}, {0x43, 0xe1, 0xe2}};
  exc[19] = {{}, {0x41, 0x42}};
  exc[20] = {{}, {0x02, 0x42}};
  exc[21] = {{}, {0x08, 0xe1, 0xe2}};
  exc[22] = {{}, {0x43, 0xe1, 0xe2}};
  for (int v = 0; v < SI_NUM_VARIANTS; v++) {
    SCOPED_TRACE(v);
    std::set<U8> add(exc[v].add.begin(), exc[v].add.end());
    std::set<U8> drop(exc[v].drop.begin(), exc[v].drop.end());
    // These two loops keep the exceptions honest: once a record is added or removed so that an
    // entry no longer deviates, that entry fails here.
    for (U8 t : add) EXPECT_FALSE(present(t, v)) << "added type has a record: " << (int)t;
    for (U8 t : drop) EXPECT_TRUE(present(t, v)) << "dropped type has no record: " << (int)t;
    // The counter is an int because a U8 would wrap from 255 to 0 and the loop would never end.
    for (int t = 0; t < 256; t++) {
      // In variant 4, type 0x24 is wanted through add without a record, and 0xe0 is not wanted
      // although its record exists.
      bool want = (present((U8)t, v) && drop.count((U8)t) == 0) || add.count((U8)t) == 1;
      EXPECT_EQ(siMfChkVal((U32)t, hdrTkn(), (S16)v) == 0, want) << "type " << t;
    }
  }
}

// The header's lookup callback, on the database side.
TEST(SiDbHeader, Lookups) {
  struct Row {
    S16 variant;
    U8 type;
    U16 ret;
    U8 idx;
  };
  // The same type leads to different records: 0xff is record 67 in variant 7 but 55 in variant 4.
  // Where none fits, the code is 97 and the index 255.
  const Row rows[] = {
      {7, 0xff, 0, 67},  {22, 0xff, 0, 70}, {4, 0xff, 0, 55}, {8, 0xff, 0, 70},
      {0, 0xea, 97, 255}, {3, 0xea, 0, 23}, {9, 0xea, 0, 23}, {7, 0x23, 0, 65},
      {2, 0x23, 0, 53},  {9, 0x24, 0, 38},  {7, 0x24, 0, 66}, {15, 0xfd, 0, 75},
      {0, 0xfd, 0, 58},  {7, 0xfd, 0, 61},  {10, 0xfe, 0, 71}, {0, 0x01, 0, 16},
      {5, 0x24, 97, 255}, {0, 0x77, 97, 255},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "variant " << r.variant << " type " << (int)r.type);
    SiCtl c(r.variant);
    U8 v = r.type;
    EXPECT_EQ(siMfCbMsgType(&c.ctl, &v), r.ret);
    // The type is stored even when the lookup fails, so it is checked before the two outcomes
    // part.
    EXPECT_EQ(c.ctl.msgType, r.type);
    EXPECT_EQ(c.ctl.msgIdx, r.idx);
    if (r.ret == 0) {
      EXPECT_EQ(c.ctl.msgElmts, siMfMsgTbl[r.idx].elmtLst);
      EXPECT_EQ(c.ctl.msgRec, &siMfMsgTbl[r.idx]);
    } else {
      // A failed lookup fills the first error entry with cause 97 and puts the refused type in the
      // diagnostics.
      EXPECT_EQ(c.ctl.errEnt[0].causeDgn.causeVal.val, 97);
      EXPECT_EQ(c.ctl.errEnt[0].causeDgn.dgnVal.val[0], r.type);
    }
  }
  // 0xea exists in the table but is not in variant 0's list: refused by
  // the header with 100 before any lookup.
  EXPECT_EQ(siMfChkVal(0xea, hdrTkn(), 0), 100);
  // 0x24 is in variant 4's list but has no record there: the lookup's 97.
  EXPECT_EQ(siMfChkVal(0x24, hdrTkn(), 4), 0);
  SiCtl c(4);
  U8 v = 0x24;
  EXPECT_EQ(siMfCbMsgType(&c.ctl, &v), 97);
  EXPECT_EQ(c.ctl.errEnt[0].causeDgn.dgnVal.val[0], 0x24);
}

// A record index at or above the profile's msgCnt is refused.
TEST(SiDbHeader, LookupHonoursMsgCnt) {
  SiCtl c(7);
  // With the usual count this lookup succeeds, as the 0xff row for variant 7 shows, so the lowered
  // limit alone causes the refusal.
  c.prof.msgCnt = 60;
  U8 v = 0xff;  // record 67 in variant 7
  EXPECT_EQ(siMfCbMsgType(&c.ctl, &v), 97);
  EXPECT_EQ(c.ctl.msgIdx, 255);
}

TEST(SiDb, IamCallingNumberUnusedInVariant9) {
  const siMfElmtRec *const *iam = msgList(16);
  // siFindElmt returns an index into the list, and a missing code would give a negative one;
  // IamOffsets asserts that 0x0a is there.
  const siMfElmtRec *e = iam[siFindElmt(iam, 0x0a)];
  for (int v = 0; v < SI_NUM_VARIANTS; v++)
    EXPECT_EQ((e->elmtFlags[v] & SI_EF_UNUSED) != 0, v == 9) << v;
}

// Defaults: a parameter's area filled in defaults mode.
TEST(SiDb, PinnedDefaults) {
  struct Row {
    int msg;
    U16 code;
    int tkn;
    U32 base;
    std::set<int> other;  // variants with the other value
    U32 otherVal;
  };
  // In the third row variants 4, 5, 8 and 21 default to 0x10 and the others to 0x7f. An empty set
  // means that all variants share the base value.
  const Row rows[] = {
      {16, 0x09, 0, 10, {2, 3, 9, 11}, 0},        // calling party's category
      {16, 0x06, 0, 2, {2, 3, 9, 11}, 0},         // satellite indicator
      {17, 0x12, 3, 0x7f, {4, 5, 8, 21}, 0x10},   // cause value
      {17, 0x12, 0, 10, {}, 0},                   // cause location
  };
  for (const Row &r : rows) {
    for (int v = 0; v < SI_NUM_VARIANTS; v++) {
      SCOPED_TRACE(testing::Message() << "code " << r.code << " variant " << v);
      SiCtl c((S16)v);
      const siMfElmtRec *const *l = msgList(r.msg);
      const siMfElmtRec *e = l[siFindElmt(l, r.code)];
      // Room for the parameter header and its slots. The 0xee fill ensures that a default of 0 is
      // seen only if it was written.
      std::vector<U8> area(4 + e->evntSize, 0xee);
      // There is no source event, so the values can come only from the defaults of the token
      // records.
      c.ctl.evnt = nullptr;
      c.ctl.dstEvnt = area.data();
      c.ctl.elmtRec = e;
      c.ctl.initMode = SI_INIT_DFLT;
      ASSERT_EQ(siMfFillElmt(&c.ctl), 0);
      EXPECT_EQ(area[0], PRSNT_DEF);
      U32 off = 4;
      // Skips the slots ahead of the wanted token by their real sizes; for token 0 the offset
      // stays at 4, just past the header.
      for (int k = 0; k < r.tkn; k++) off += siMfSlotSize(e->tknLst[k]);
      EXPECT_EQ(area[off], PRSNT_DEF);
      // The slot's first octet is the presence mark and the value follows it, hence the 1.
      EXPECT_EQ(area[off + 1], r.other.count(v) ? r.otherVal : r.base);
    }
  }
}

// Content policy of every record reachable from the tables.
TEST(SiDb, RecordPolicy) {
  const std::set<U32> words = {0,     0x2,   0x8,   0x9,   0xa,    0x20,   0x100,  0x101, 0x102,
                               0x108, 0x400, 0x420, 0x500, 0x501, 0x4000, 0x4100, 0x4400, 0x4500};
  const std::set<U8> types = {1, 3, 4, 5, 10};
  // The only tokens with defaults: (parameter code, token index).
  const std::set<std::pair<U16, int>> pinned = {{0x06, 0}, {0x09, 0}, {0x12, 0}, {0x12, 3}};
  // m is the message that owns the list, or null for an event list. An ASSERT in here leaves the
  // lambda only, so the remaining lists are still checked.
  auto checkList = [&](const siMfElmtRec *const *l, const siMfMsgRec *m) {
    for (int i = 0; l[i] != nullptr; i++) {
      const siMfElmtRec *e = l[i];
      SCOPED_TRACE(testing::Message() << "code " << e->elmtCode);
      ASSERT_NE(e->elmtFlags, nullptr);
      EXPECT_EQ(e->evntSize, siMfTknsSize(e->tknLst));
      EXPECT_TRUE(e->elmtKind == 3 || e->elmtKind == 4 || e->elmtKind == 6);
      for (int v = 0; v < SI_NUM_VARIANTS; v++) {
        // Event lists have no variant flags of their own, so they count as existing in every
        // variant.
        bool exists = m == nullptr || (m->msgFlags[v] & 1) == 0;
        // The entry with code 0 may never be mandatory, and it must be usable wherever its message
        // exists. Other entries that are not optional must carry exactly the mandatory flag.
        if (e->elmtCode == 0) {
          EXPECT_EQ(e->elmtFlags[v] & SI_EF_MAND, 0u);
          if (exists) { EXPECT_EQ(e->elmtFlags[v] & SI_EF_UNUSED, 0u) << v; }
        } else if (e->elmtKind != SI_EK_OPT) {
          EXPECT_EQ(e->elmtFlags[v], (U32)SI_EF_MAND) << v;
        }
      }
      for (int k = 0; e->tknLst[k] != nullptr; k++) {
        const siMfTknRec *t = e->tknLst[k];
        SCOPED_TRACE(k);
        ASSERT_NE(t->flagWord, nullptr);
        EXPECT_EQ(words.count(*t->flagWord), 1u) << std::hex << *t->flagWord;
        EXPECT_EQ(types.count(t->tknType), 1u);
        EXPECT_EQ(t->presIdx, 0);
        if (t->tknType == 3 && e->elmtCode != 0xff) {
          EXPECT_EQ(t->minVal, 0u);
          // The limit is the largest value that fits the width: 7 bits give 127 and 1 bit gives 1.
          EXPECT_EQ(t->maxVal, (1u << t->tknMax) - 1);
        }
        if (t->tknType == 4 && e->elmtCode != 0xffff) {
          EXPECT_NE(t->valTbl, nullptr);
          EXPECT_NE(t->actTblA, nullptr);
          EXPECT_NE(t->actTblB, nullptr);
        }
        if (e->elmtCode == 0) { EXPECT_TRUE(t->minVal == 0 && t->maxVal >= t->minVal); }
        // Checked both ways: a listed token without defaults fails, and so does a token with
        // defaults that is not listed.
        EXPECT_EQ(t->dfltTbl != nullptr, pinned.count({e->elmtCode, k}) == 1);
      }
    }
  };
  for (int i = 0; i < SI_MSG_CNT; i++) checkList(msgList(i), &siMfMsgTbl[i]);
  // Stops at 12 because the lists of the last two slots are null and checkList would read through
  // them.
  for (int s = 0; s < 12; s++) checkList(evList(s), nullptr);
}

// Token types that the callbacks' result codes force.
TEST(SiDb, CallbackTokenTypes) {
  const siMfElmtRec *const *iam = msgList(16);
  const siMfElmtRec *usi = iam[siFindElmt(iam, 0x1d)];
  const siMfElmtRec *usip = iam[siFindElmt(iam, 0x30)];
  // Both parameters share one token list, not just equal contents, so a change for one changes the
  // other and the checks below hold for both.
  EXPECT_EQ(usi->tknLst, usip->tknLst);
  struct Row {
    int tkn;
    siMfTknFn fn;
    U8 type;  // 0: any
  };
  const Row rows[] = {
      {1, siMfCbUsiItc, 0},   {3, siMfCbUsiMode, 0},  {6, siMfCbUsiOct4a, 4},
      {8, siMfCbUsiOct4b, 0}, {9, siMfCbUsiMult, 0},  {10, siMfCbUsiL1, 0},
      {11, siMfCbUsiOct5, 4}, {14, siMfCbUsiOct5a, 3}, {19, siMfCbUsiOct5b, 3},
      {31, siMfCbUsiL2, 0},   {34, siMfCbUsiL3, 0},
  };
  int n = 0;
  while (usi->tknLst[n] != nullptr) n++;
  // The callbacks skip by fixed distances in this list, so adding or removing a token would make
  // them land on the wrong slot.
  EXPECT_EQ(n, 37);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.tkn);
    EXPECT_EQ(usi->tknLst[r.tkn]->tknFn, r.fn);
    if (r.type) { EXPECT_EQ(usi->tknLst[r.tkn]->tknType, r.type); }
  }
  // The pointer must name token 31 itself, the one that carries the layer 2 callback.
  EXPECT_EQ(siMfUsiL2Tkn, usi->tknLst[31]);
  // Parameter compatibility information: ten groups of eight.
  const siMfElmtRec *pci = iam[siFindElmt(iam, 0x39)];
  // The last group covers tokens 72 to 79, so the closing NULL is expected at 80.
  for (int g = 0; g < 10; g++) {
    EXPECT_EQ(pci->tknLst[g * 8 + 5]->tknFn, siMfCbPciExt);
    EXPECT_EQ(pci->tknLst[g * 8 + 5]->tknType, 3);  // 43 is a type-3 skip
    EXPECT_EQ(pci->tknLst[g * 8 + 6]->tknFn, siMfCbPciAct);
    EXPECT_EQ(*pci->tknLst[g * 8 + 0]->flagWord, 0x4000u);
  }
  EXPECT_EQ(pci->tknLst[80], nullptr);
  // User teleservice information.
  const siMfElmtRec *uti = iam[siFindElmt(iam, 0x34)];
  // Order matters: siMfCbUtiHlc at token 3 skips the slots that follow it, so token 4 is the first
  // one it can pass over.
  EXPECT_EQ(uti->tknLst[2]->tknFn, siMfCbUtiGrp);
  EXPECT_EQ(uti->tknLst[3]->tknFn, siMfCbUtiHlc);
  EXPECT_EQ(uti->tknLst[4]->tknFn, siMfCbUtiExt);
}

// The cause record of the error entries.
TEST(SiDb, CauseElement) {
  const siMfElmtRec &e = siMfCauseElmt;
  EXPECT_EQ(e.elmtKind, 3);
  EXPECT_EQ(e.elmtCode, 8);
  EXPECT_EQ(e.elmtIdx, 12);
  EXPECT_EQ(e.minLen, 2);
  EXPECT_EQ(e.maxLen, 7);
  // The four-octet header plus the slots must fill the structure exactly, since the records and
  // the C type describe the same memory.
  EXPECT_EQ(4 + e.evntSize, sizeof(siMfCauseDgn));
  ASSERT_NE(e.tknLst[0], nullptr);
  EXPECT_EQ(e.tknLst[0]->tknType, 4);
  // Bit 8 is left out of the value, as the mask 0x7f keeps the low seven bits.
  EXPECT_EQ(e.tknLst[0]->tknMask, 0x7fu);
  EXPECT_EQ(e.tknLst[1]->tknType, 10);
  EXPECT_EQ(e.tknLst[1]->tknMax, 3);
  EXPECT_EQ(e.tknLst[2], nullptr);
}

}  // namespace
