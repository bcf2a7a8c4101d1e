// The message database: layouts by the slot rule (sizes and the positions
// the front end reads), the pinned layouts element by element, the message
// table's rows, the element table by identifier, the token lists that are
// given in full, and the invariants the decoders rely on.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <vector>

#include "q931/mf.h"
#include "q931/mf_db.h"

namespace {

/* Slot sizes by the layout rule, from the slot types themselves. */
size_t slotSize(const mfTknRec *t) {
  // Sizes depend on the type code alone, except for types 1 and 2, where the width in tknMax
  // decides. The expected numbers imply 4 bytes for tknVal8 and tknVal16, 36 for tknStr32 and 136
  // for tknStr.
  switch (t->tknType) {
  case 3: case 4: return sizeof(tknVal8);
  case 5: case 7: case 13: return sizeof(tknVal16);
  case 8: case 12: return sizeof(tknVal32);
  // Types 1 and 2 hold a number whose tknMax picks the slot: 2 gives the 16-bit slot, 3 and 4 the
  // 32-bit slot. Another width yields 0, which the invariants test reports.
  case 1: case 2: return t->tknMax == 2 ? sizeof(tknVal16) : (t->tknMax == 3 || t->tknMax == 4) ? sizeof(tknVal32) : 0;
  case 10: case 11: return sizeof(tknStr);
  case 15: case 16: return sizeof(tknStr22);
  case 17: return sizeof(tknStr32);
  case 14: return sizeof(tknStr255);
  // Zero marks a type without a known slot. The sums would silently come out short, so
  // InvariantsOfEveryList demands a nonzero size for each token it walks.
  default: return 0;
  }
}
size_t areaSize(const mfElmtRec *e) {
  // Each element area opens with an elmtPres, ahead of its token slots. An MF_EK_SO2 element has
  // nothing else, which is why the 0x021 entries take 4 bytes.
  size_t n = sizeof(elmtPres);
  if (e->elmtKind != MF_EK_SO2)
    for (mfTknLst t = e->tknLst; *t; ++t) n += slotSize(*t);
  return n;
}
// Element lists end in a NULL entry, which is not counted. The list pointer itself must not be
// null.
size_t count(mfElmtLst l) {
  size_t n = 0;
  while (l[n]) ++n;
  return n;
}
/* Area offsets of a list, walked by the codec's own initialiser. */
std::vector<size_t> offsetsByFill(mfElmtLst l, size_t *total) {
  // The buffer must hold the largest layout laid end to end; the biggest expected here is 6176
  // bytes. It is static and not cleared between calls, which does no harm because only pointer
  // distances are used, never the contents.
  static std::vector<U8> buf(8192);
  mfMsgCtrl c;
  // Zeroing the whole control block gives a defined value to the fields that are not set below.
  memset(&c, 0, sizeof c);
  std::vector<size_t> off;
  c.dstEvnt = buf.data();
  for (; *l; ++l) {
    // The offset has to be taken before mfFillElmt runs, because that call moves dstEvnt past the
    // area it fills. After the last element the same pointer gives the total.
    off.push_back((size_t)(c.dstEvnt - buf.data()));
    // The element, mode and evnt are set again on each round, so nothing the previous call left in
    // them carries over. dstEvnt is deliberately not reset, since it carries the running position.
    c.elmtRec = *l;
    c.initMode = MF_INIT_CLEAR;
    c.evnt = nullptr;
    EXPECT_EQ(mfFillElmt(&c), 0);
  }
  *total = (size_t)(c.dstEvnt - buf.data());
  return off;
}

/* Every size the layouts give, and the slots the front end reads. */
TEST(MfDbLayout, SizesAndPositionsFollowTheSlotRule) {
  struct Size {
    const char *what;
    mfElmtLst lst;
    size_t size;
  };
  std::vector<Size> sizes = {{"header", mfHdrElmts, 156}};
  // Indexed by position in mfMsgTbl, so inserting a record moves the meaning of each later number.
  // Entries 26 and 38 are 0 because their lists are empty, and an empty list contributes not even
  // an elmtPres.
  const size_t msgSize[MF_MSG_CNT] = {2204, 948, 2420, 836, 2624, 6176, 708, 32, 216, 920,
                                      32,   140, 764,  424, 2776, 2436, 2172, 772, 1768, 1768,
                                      3260, 776, 140,  1712, 1712, 1712, 0, 88, 88, 224,
                                      224,  72,  140,  416, 296, 216, 752, 296, 0};
  // Indexed by position in mfEvntTbl. Entry 0 repeats the 6176 of message 5 because both use the
  // same element list.
  const size_t evntSize[MF_EVNT_CNT] = {6176, 5688, 5688, 2776, 2436, 424, 1072, 1072,
                                        1564, 1564, 784,  784,  784,  88,  224,  1860};
  for (int i = 0; i < MF_MSG_CNT; ++i) sizes.push_back({"message", mfMsgTbl[i].elmtLst, msgSize[i]});
  for (int i = 0; i < MF_EVNT_CNT; ++i) sizes.push_back({"event", mfEvntTbl[i].elmtLst, evntSize[i]});
  // Each size is reached in two ways: sum adds slot sizes by the rule in slotSize, while filled is
  // how far the codec's initialiser moved. A mismatch in only one of them tells whether the rule
  // here or the codec disagrees with the expected number.
  for (const Size &s : sizes) {
    size_t sum = 0, filled = 0;
    for (mfElmtLst l = s.lst; *l; ++l) sum += areaSize(*l);
    offsetsByFill(s.lst, &filled);
    // The printed index counts through the joined vector: 0 is the header, message i appears as i
    // + 1, and event i as i + 1 + MF_MSG_CNT.
    EXPECT_EQ(sum, s.size) << s.what << " " << (&s - sizes.data());
    EXPECT_EQ(filled, s.size) << s.what << " " << (&s - sizes.data());
  }
  // The C structures must be exactly as large as the areas the tables describe. Adding a token or
  // element to a table without changing the matching structure, or the reverse, fails here.
  EXPECT_EQ(sizeof(mfPduHdr), 156u);
  EXPECT_EQ(sizeof(mfMsgEvnt), 6176u);
  // mfCauseElmt has a type 4 and a type 10 token, so its area is 4 + 4 + 136 = 144 bytes, and
  // mfCauseDgn has to agree.
  EXPECT_EQ(areaSize(&mfCauseElmt), sizeof(mfCauseDgn));

  // msg is the index in mfMsgTbl, nth the zero-based occurrence of the identifier in that message,
  // tkn the zero-based token, and pos the byte offset of that token's slot from the start of the
  // message body.
  struct Pos {
    int msg;
    U16 id;
    int nth, tkn;
    size_t pos;
  } slots[] = {
      {5, 0x18, 0, 0, 296},  {5, 0x18, 0, 9, 332}, {5, 0x6C, 0, 4, 4528}, {5, 0x70, 0, 2, 4672},
      {18, 0x70, 0, 2, 1212}, {0, 0x18, 0, 9, 40},  {1, 0x18, 0, 9, 40},   {6, 0x18, 0, 9, 40},
      {4, 0x18, 0, 9, 664},
  };
  // Finds the element by walking the list and adding up areas, then adds the slots in front of the
  // wanted token. For token 9 of element 0x18 in SETUP, the element starts at 292, elmtPres adds 4
  // and nine slots of 4 add 36, giving 332.
  for (const Pos &p : slots) {
    mfElmtLst l = mfMsgTbl[p.msg].elmtLst;
    size_t off = 0;
    int seen = 0;
    bool found = false;
    for (; *l && !found; ++l) {
      // The order of the tests matters: seen++ runs only after identifier and kind have matched,
      // so other elements do not use up occurrences. The kind is needed because identifiers repeat
      // across kinds, as with 0x010 in SETUP, which occurs as kind 3 and as kind 1.
      if ((*l)->elmtId == p.id && (*l)->elmtKind == MF_EK_VAR && seen++ == p.nth) {
        off += sizeof(elmtPres);
        for (int t = 0; t < p.tkn; ++t) off += slotSize((*l)->tknLst[t]);
        found = true;
      } else {
        // An element that is not the wanted one is skipped whole, presence part and slots
        // together.
        off += areaSize(*l);
      }
    }
    ASSERT_TRUE(found) << p.msg << " " << p.id;
    EXPECT_EQ(off, p.pos) << "message " << p.msg << " element " << p.id;
  }
}

/* The six layouts the front end reads, element by element: position,
 * identifier, kind, area size, variants not used, variants mandatory. */
struct LayoutRow {
  // Index into mfMsgTbl. Only the messages for which the test below computes offsets may appear
  // here.
  int msg;
  // Offset of the element area from the start of the message body, equal to the previous row's pos
  // plus its size within the same message.
  size_t pos;
  U16 id;
  U8 kind;
  size_t size;
  // Bit v stands for variant v. For example, 0x0C407C sets bits 2 to 6, 14, 18 and 19, while
  // 0x3FFFE2 leaves only variants 0, 2, 3 and 4 clear, so the element can be used in those four.
  U32 notIn, mand;
};
// Rows of one message must stay in list order, since the test pairs them with entries by counting
// and not by identifier. Repeated identifiers are separate entries with their own areas. A changed
// size moves pos in all later rows of that message; the last row must end at the message size, as
// in ALERTING, where 2064 + 140 = 2204.
const LayoutRow layoutRows[] = {
    /* ALERTING */
    {0, 0, 0x018, 3, 76, 0x000000, 0x000000},
    {0, 76, 0x01C, 3, 164, 0x0C407C, 0x000000},
    {0, 240, 0x01C, 3, 264, 0x3BBFA6, 0x000000},
    {0, 504, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {0, 648, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {0, 792, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {0, 936, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {0, 1080, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {0, 1224, 0x01C, 3, 40, 0x2DFFFE, 0x000000},
    {0, 1264, 0x01E, 3, 16, 0x000000, 0x000000},
    {0, 1280, 0x01E, 3, 16, 0x000000, 0x000000},
    {0, 1296, 0x01E, 3, 16, 0x000000, 0x000000},
    {0, 1312, 0x01E, 3, 16, 0x000000, 0x000000},
    {0, 1328, 0x024, 3, 12, 0x1FFFF2, 0x000000},
    {0, 1340, 0x027, 3, 268, 0x37FFDE, 0x000000},
    {0, 1608, 0x028, 3, 140, 0x0C007C, 0x000000},
    {0, 1748, 0x034, 3, 8, 0x0C4058, 0x000020},
    {0, 1756, 0x038, 3, 12, 0x0C405C, 0x000000},
    {0, 1768, 0x039, 3, 16, 0x0C405C, 0x000000},
    {0, 1784, 0x074, 3, 52, 0x0C4146, 0x000000},
    {0, 1836, 0x076, 3, 52, 0x0C411E, 0x000000},
    {0, 1888, 0x07E, 3, 144, 0x0C0064, 0x000000},
    {0, 2032, 0x010, 1, 12, 0x25BFA6, 0x000000},
    {0, 2044, 0x532, 3, 8, 0x25BFA6, 0x000000},
    {0, 2052, 0x016, 1, 12, 0x3FFFE2, 0x000000},
    {0, 2064, 0x000, 5, 140, 0x3FFFE2, 0x000000},
    /* CALL PROCEEDING */
    {1, 0, 0x018, 3, 76, 0x000000, 0x000058},
    {1, 76, 0x01C, 3, 164, 0x0C407C, 0x000000},
    {1, 240, 0x01E, 3, 16, 0x0C005C, 0x000000},
    {1, 256, 0x01E, 3, 16, 0x0C005C, 0x000000},
    {1, 272, 0x01E, 3, 16, 0x0C005C, 0x000000},
    {1, 288, 0x01E, 3, 16, 0x0C005C, 0x000000},
    {1, 304, 0x024, 3, 12, 0x1FFFF2, 0x000000},
    {1, 316, 0x027, 3, 268, 0x0C415E, 0x000000},
    {1, 584, 0x028, 3, 140, 0x0C007C, 0x000000},
    {1, 724, 0x034, 3, 8, 0x0C415A, 0x000000},
    {1, 732, 0x039, 3, 16, 0x0C405C, 0x000000},
    {1, 748, 0x070, 3, 48, 0x0C415E, 0x000000},
    {1, 796, 0x016, 1, 12, 0x3FFFE2, 0x000000},
    {1, 808, 0x000, 5, 140, 0x3FFFE2, 0x000000},
    /* PROGRESS */
    {4, 0, 0x008, 3, 156, 0x000000, 0x000000},
    {4, 156, 0x008, 3, 156, 0x040000, 0x000000},
    {4, 312, 0x008, 3, 156, 0x040000, 0x000000},
    {4, 468, 0x008, 3, 156, 0x040000, 0x000000},
    {4, 624, 0x018, 3, 76, 0x3FFFE6, 0x000000},
    {4, 700, 0x01C, 3, 164, 0x3FFFDE, 0x000000},
    {4, 864, 0x01C, 3, 264, 0x3BBFA6, 0x000000},
    {4, 1128, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {4, 1272, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {4, 1416, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {4, 1560, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {4, 1704, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {4, 1848, 0x01E, 3, 16, 0x000000, 0x0C417F},
    {4, 1864, 0x01E, 3, 16, 0x000000, 0x000000},
    {4, 1880, 0x01E, 3, 16, 0x000000, 0x000000},
    {4, 1896, 0x01E, 3, 16, 0x000000, 0x000000},
    {4, 1912, 0x027, 3, 268, 0x37FFDE, 0x000000},
    {4, 2180, 0x028, 3, 140, 0x0C005C, 0x000000},
    {4, 2320, 0x034, 3, 8, 0x0C415A, 0x000000},
    {4, 2328, 0x07E, 3, 144, 0x0C0064, 0x000000},
    {4, 2472, 0x016, 1, 12, 0x3FFFE2, 0x000000},
    {4, 2484, 0x000, 5, 140, 0x3FFFE2, 0x000000},
    /* SETUP */
    {5, 0, 0x021, 2, 4, 0x000178, 0x000000},
    {5, 4, 0x050, 1, 8, 0x0C417C, 0x000000},
    {5, 12, 0x004, 3, 124, 0x000000, 0x0C417F},
    {5, 136, 0x004, 3, 124, 0x0C4000, 0x000000},
    {5, 260, 0x010, 3, 32, 0x3FFFE2, 0x000000},
    {5, 292, 0x018, 3, 76, 0x000000, 0x0C004C},
    {5, 368, 0x01C, 3, 164, 0x0C415C, 0x000000},
    {5, 532, 0x01C, 3, 164, 0x0C415C, 0x000000},
    {5, 696, 0x01C, 3, 264, 0x3BBFA6, 0x000000},
    {5, 960, 0x01C, 3, 40, 0x2DFFFE, 0x000000},
    {5, 1000, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {5, 1144, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {5, 1288, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {5, 1432, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {5, 1576, 0x01C, 3, 144, 0x37FFFE, 0x000000},
    {5, 1720, 0x01E, 3, 16, 0x000000, 0x000000},
    {5, 1736, 0x01E, 3, 16, 0x000000, 0x000000},
    {5, 1752, 0x01E, 3, 16, 0x000000, 0x000000},
    {5, 1768, 0x01E, 3, 16, 0x000000, 0x000000},
    {5, 1784, 0x020, 3, 288, 0x3FBFFE, 0x000000},
    {5, 2072, 0x020, 3, 300, 0x0C0164, 0x000000},
    {5, 2372, 0x020, 3, 300, 0x0C0164, 0x000000},
    {5, 2672, 0x020, 3, 300, 0x0C0164, 0x000000},
    {5, 2972, 0x020, 3, 300, 0x0C0164, 0x000000},
    {5, 3272, 0x024, 3, 12, 0x1FFFF2, 0x000000},
    {5, 3284, 0x027, 3, 268, 0x37FFDE, 0x000000},
    {5, 3552, 0x028, 3, 140, 0x0C005C, 0x000000},
    {5, 3692, 0x028, 3, 148, 0x2DFF9E, 0x000000},
    {5, 3840, 0x028, 3, 148, 0x2DFF9E, 0x000000},
    {5, 3988, 0x028, 3, 148, 0x2DFF9E, 0x000000},
    {5, 4136, 0x02C, 3, 140, 0x0C0058, 0x000000},
    {5, 4276, 0x034, 3, 8, 0x0C4058, 0x000020},
    {5, 4284, 0x036, 3, 8, 0x0C4178, 0x000000},
    {5, 4292, 0x038, 3, 12, 0x0C405C, 0x000000},
    {5, 4304, 0x039, 3, 16, 0x0C405C, 0x000000},
    {5, 4320, 0x03B, 3, 16, 0x0C415E, 0x000000},
    {5, 4336, 0x040, 3, 20, 0x084064, 0x000000},
    {5, 4356, 0x042, 3, 16, 0x084064, 0x000000},
    {5, 4372, 0x043, 3, 8, 0x084064, 0x000000},
    {5, 4380, 0x044, 3, 20, 0x084064, 0x000000},
    {5, 4400, 0x045, 3, 12, 0x084064, 0x000000},
    {5, 4412, 0x046, 3, 12, 0x084064, 0x000000},
    {5, 4424, 0x047, 3, 36, 0x3BFFFC, 0x000000},
    {5, 4460, 0x04A, 3, 8, 0x3BFFFC, 0x000000},
    {5, 4468, 0x04D, 3, 40, 0x25BFA6, 0x000000},
    {5, 4508, 0x06C, 3, 56, 0x000000, 0x000000},
    {5, 4564, 0x06C, 3, 56, 0x3FBF7E, 0x000000},
    {5, 4620, 0x06D, 3, 40, 0x000004, 0x000000},
    {5, 4660, 0x070, 3, 48, 0x000000, 0x080000},
    {5, 4708, 0x071, 3, 40, 0x000004, 0x000000},
    {5, 4748, 0x073, 3, 60, 0x2FFF9E, 0x000000},
    {5, 4808, 0x074, 3, 52, 0x080144, 0x000000},
    {5, 4860, 0x074, 3, 52, 0x08417C, 0x000000},
    {5, 4912, 0x078, 3, 148, 0x080104, 0x000000},
    {5, 5060, 0x07C, 3, 136, 0x000040, 0x000000},
    {5, 5196, 0x07D, 3, 24, 0x000044, 0x000000},
    {5, 5220, 0x07E, 3, 144, 0x0C0064, 0x000000},
    {5, 5364, 0x015, 1, 12, 0x000002, 0x000000},
    {5, 5376, 0x000, 5, 140, 0x1DFF9E, 0x000000},
    {5, 5516, 0x016, 1, 12, 0x2DFF9E, 0x000000},
    {5, 5528, 0x000, 5, 140, 0x1DFF9E, 0x000000},
    {5, 5668, 0x017, 1, 12, 0x2DFF9E, 0x000000},
    {5, 5680, 0x000, 5, 140, 0x1DFF9E, 0x000000},
    {5, 5820, 0x015, 1, 12, 0x3BFFFE, 0x000000},
    {5, 5832, 0x51D, 3, 12, 0x3BFFFE, 0x000000},
    {5, 5844, 0x010, 1, 12, 0x25BFA6, 0x000000},
    {5, 5856, 0x531, 3, 8, 0x25BFA6, 0x000000},
    {5, 5864, 0x532, 3, 8, 0x25BFA6, 0x000000},
    {5, 5872, 0x016, 1, 12, 0x3BFFFC, 0x000000},
    {5, 5884, 0x000, 5, 140, 0x3BFFFC, 0x000000},
    {5, 6024, 0x016, 1, 12, 0x3FFFE2, 0x000000},
    {5, 6036, 0x000, 5, 140, 0x3FFFE2, 0x000000},
    /* SETUP ACKNOWLEDGE */
    {6, 0, 0x018, 3, 76, 0x040058, 0x080004},
    {6, 76, 0x01E, 3, 16, 0x000000, 0x000000},
    {6, 92, 0x01E, 3, 16, 0x000000, 0x000000},
    {6, 108, 0x01E, 3, 16, 0x000000, 0x000000},
    {6, 124, 0x01E, 3, 16, 0x000000, 0x000000},
    {6, 140, 0x028, 3, 140, 0x0C007C, 0x000000},
    {6, 280, 0x027, 3, 268, 0x37FFDE, 0x000000},
    {6, 548, 0x034, 3, 8, 0x0C4058, 0x000000},
    {6, 556, 0x016, 1, 12, 0x3FFFE2, 0x000000},
    {6, 568, 0x000, 5, 140, 0x3FFFE2, 0x000000},
    /* INFORMATION */
    {18, 0, 0x021, 2, 4, 0x000178, 0x000000},
    {18, 4, 0x008, 3, 156, 0x0C0158, 0x000000},
    {18, 160, 0x008, 3, 156, 0x0C0158, 0x000000},
    {18, 316, 0x008, 3, 156, 0x0C0158, 0x000000},
    {18, 472, 0x008, 3, 156, 0x0C0158, 0x000000},
    {18, 628, 0x018, 3, 76, 0x0C417A, 0x000000},
    {18, 704, 0x028, 3, 140, 0x0C001C, 0x000000},
    {18, 844, 0x02C, 3, 140, 0x0C0078, 0x000000},
    {18, 984, 0x032, 3, 16, 0x0C411F, 0x000000},
    {18, 1000, 0x034, 3, 8, 0x0C4058, 0x000000},
    {18, 1008, 0x036, 3, 8, 0x0C4178, 0x000000},
    {18, 1016, 0x038, 3, 12, 0x0C405C, 0x000000},
    {18, 1028, 0x039, 3, 16, 0x0C405C, 0x000000},
    {18, 1044, 0x03A, 3, 140, 0x0C415E, 0x000000},
    {18, 1184, 0x03B, 3, 16, 0x0C415E, 0x000000},
    {18, 1200, 0x070, 3, 48, 0x04005C, 0x000000},
    {18, 1248, 0x016, 1, 12, 0x2DFF9E, 0x000000},
    {18, 1260, 0x000, 5, 140, 0x1DFF9E, 0x000000},
    {18, 1400, 0x016, 1, 12, 0x3FFFE2, 0x000000},
    {18, 1412, 0x000, 5, 140, 0x3FFFE2, 0x000000},
    {18, 1552, 0x016, 1, 12, 0x3FFEFE, 0x000000},
    {18, 1564, 0x601, 3, 144, 0x3FFEFE, 0x000000},
    {18, 1708, 0x603, 3, 60, 0x3FFEFE, 0x000000},
};

TEST(MfDbLayout, PinnedLayoutsElementByElement) {
  std::vector<size_t> offs[MF_MSG_CNT];
  // Holds, for each message, the list entry that its next row describes. Starting at zero, it lets
  // the rows of all messages share one array.
  size_t next[MF_MSG_CNT] = {};
  size_t total;
  // Offsets exist only for these six messages; for the others the vector stays empty. Rows for a
  // further message need its index here and in the closing loop.
  for (int m : {0, 1, 4, 5, 6, 18}) offs[m] = offsetsByFill(mfMsgTbl[m].elmtLst, &total);
  for (const LayoutRow &r : layoutRows) {
    size_t k = next[r.msg]++;
    mfElmtLst l = mfMsgTbl[r.msg].elmtLst;
    // Stops the test when there are more rows than elements, because l[k] would then be the
    // terminating NULL or lie beyond it, and offs would be read out of range.
    ASSERT_LT(k, count(l)) << "message " << r.msg;
    const mfElmtRec *e = l[k];
    EXPECT_EQ(offs[r.msg][k], r.pos) << "message " << r.msg << " entry " << k;
    EXPECT_EQ(e->elmtId, r.id) << "message " << r.msg << " at " << r.pos;
    EXPECT_EQ(e->elmtKind, r.kind) << "message " << r.msg << " at " << r.pos;
    EXPECT_EQ(areaSize(e), r.size) << "message " << r.msg << " at " << r.pos;
    // Compares one flag at a time, so a failure names the variant. Other bits in elmtFlags are
    // ignored in this test.
    for (int v = 0; v < MF_NUM_VARIANTS; ++v) {
      EXPECT_EQ((e->elmtFlags[v] & MF_EF_NOTUSED) != 0, ((r.notIn >> v) & 1) != 0)
          << "message " << r.msg << " at " << r.pos << " variant " << v;
      EXPECT_EQ((e->elmtFlags[v] & MF_EF_MAND) != 0, ((r.mand >> v) & 1) != 0)
          << "message " << r.msg << " at " << r.pos << " variant " << v;
    }
  }
  // Covers the opposite case to the bound check above: a list with more elements than rows would
  // otherwise pass, with its tail never looked at.
  for (int m : {0, 1, 4, 5, 6, 18}) EXPECT_EQ(next[m], count(mfMsgTbl[m].elmtLst)) << m;
}

/* The message table's rows: type, discriminator table, the variants whose
 * flag 0x1, 0x10, 0x20, 0x40 is set, element count, body size. */
struct MsgRow {
  int idx;
  U8 type;
  // 'A' stands for mfPdTblA and any other letter for mfPdTblB.
  char pd;
  // Bit v belongs to variant v, as in LayoutRow. The masks correspond in order to MF_MF_NONE,
  // MF_MF_CTX10, MF_MF_CTX20 and MF_MF_CTX40, and the last three may overlap.
  U32 notIn, c10, c20, c40;
  size_t elmts, size;
};
// Except in record 31, notIn and c10 do not overlap and together give 0x0C417F, the variants for
// which mfPdTblA holds 8. For SETUP ACKNOWLEDGE, 0x040158 and 0x084027 combine to that value.
// Record 31 excludes all variants but 2. A new row should be checked against this pattern.
const MsgRow msgRows[] = {
    {0, 0x01, 'A', 0x000000, 0x0C417F, 0x04411B, 0x000003, 26, 2204}, /* ALERTING */
    {1, 0x02, 'A', 0x000000, 0x0C417F, 0x04411F, 0x00001B, 14, 948}, /* CALL PROCEEDING */
    {2, 0x07, 'A', 0x000000, 0x0C417F, 0x04411F, 0x00001B, 30, 2420}, /* CONNECT */
    {3, 0x0F, 'A', 0x000000, 0x0C417F, 0x04411F, 0x00001B, 8, 836}, /* CONNECT ACKNOWLEDGE */
    {4, 0x03, 'A', 0x000000, 0x0C417F, 0x04401B, 0x000000, 22, 2624}, /* PROGRESS */
    {5, 0x05, 'A', 0x000000, 0x0C417F, 0x04411F, 0x00001B, 72, 6176}, /* SETUP */
    {6, 0x0D, 'A', 0x040158, 0x084027, 0x000000, 0x000003, 10, 708}, /* SETUP ACKNOWLEDGE */
    {7, 0x26, 'A', 0x0C007C, 0x004103, 0x000000, 0x000000, 1, 32}, /* RESUME */
    {8, 0x2E, 'A', 0x0C007C, 0x004103, 0x000000, 0x000000, 2, 216}, /* RESUME ACKNOWLEDGE */
    {9, 0x22, 'A', 0x0C007C, 0x004103, 0x000000, 0x000000, 7, 920}, /* RESUME REJECT */
    {10, 0x25, 'A', 0x0C007C, 0x004103, 0x000000, 0x000000, 1, 32}, /* SUSPEND */
    {11, 0x2D, 'A', 0x0C007C, 0x004103, 0x000000, 0x000000, 1, 140}, /* SUSPEND ACKNOWLEDGE */
    {12, 0x21, 'A', 0x0C007C, 0x004103, 0x000000, 0x000000, 5, 764}, /* SUSPEND REJECT */
    {13, 0x20, 'A', 0x0C0160, 0x00401F, 0x00001C, 0x00001B, 4, 424}, /* USER INFORMATION */
    {14, 0x45, 'A', 0x000000, 0x0C417F, 0x04411F, 0x000000, 26, 2776}, /* DISCONNECT */
    {15, 0x4D, 'A', 0x000000, 0x0C417F, 0x04411F, 0x00001B, 20, 2436}, /* RELEASE */
    {16, 0x5A, 'A', 0x000000, 0x0C417F, 0x04411F, 0x00001B, 19, 2172}, /* RELEASE COMPLETE */
    {17, 0x79, 'A', 0x0C0164, 0x00401B, 0x000000, 0x00001B, 6, 772}, /* CONGESTION CONTROL */
    {18, 0x7B, 'A', 0x040058, 0x084127, 0x000000, 0x000003, 23, 1768}, /* INFORMATION */
    {19, 0x6D, 'A', 0x040058, 0x084127, 0x000000, 0x000003, 23, 1768}, /* (same layout as INFORMATION) */
    {20, 0x6E, 'A', 0x04001C, 0x084163, 0x000000, 0x000000, 26, 3260}, /* NOTIFY */
    {21, 0x7D, 'A', 0x000000, 0x0C417F, 0x04411F, 0x00001B, 6, 776}, /* STATUS */
    {22, 0x75, 'A', 0x000000, 0x0C417F, 0x04411F, 0x00001B, 1, 140}, /* STATUS ENQUIRY */
    {23, 0x62, 'A', 0x000000, 0x0C417F, 0x000000, 0x000000, 14, 1712}, /* FACILITY */
    {24, 0x6A, 'A', 0x0C0000, 0x00417F, 0x000000, 0x000000, 14, 1712}, /* (same layout as FACILITY) */
    {25, 0x72, 'A', 0x0C0000, 0x00417F, 0x000000, 0x000000, 14, 1712}, /* (same layout as FACILITY) */
    {26, 0x60, 'A', 0x04017C, 0x084003, 0x004003, 0x000003, 0, 0}, /* SEGMENT */
    {27, 0x0F, 'B', 0x084126, 0x040059, 0x040019, 0x000019, 2, 88}, /* SERVICE (service message) */
    {28, 0x07, 'B', 0x084126, 0x040059, 0x040019, 0x000019, 2, 88}, /* SERVICE ACKNOWLEDGE (service message) */
    {29, 0x46, 'A', 0x000000, 0x0C417F, 0x04411F, 0x00001B, 3, 224}, /* RESTART */
    {30, 0x4E, 'A', 0x000000, 0x0C417F, 0x04411F, 0x00001B, 3, 224}, /* RESTART ACKNOWLEDGE */
    {31, 0xF7, 'A', 0x3FFFFB, 0x000004, 0x000004, 0x000000, 2, 72}, /* (variant 2 only) */
    {32, 0x24, 'A', 0x000000, 0x0C417F, 0x04411F, 0x000000, 1, 140}, /* HOLD */
    {33, 0x28, 'A', 0x000000, 0x0C417F, 0x04411F, 0x000000, 3, 416}, /* HOLD ACKNOWLEDGE */
    {34, 0x30, 'A', 0x000000, 0x0C417F, 0x04411F, 0x000000, 2, 296}, /* HOLD REJECT */
    {35, 0x31, 'A', 0x000000, 0x0C417F, 0x04411F, 0x000000, 2, 216}, /* RETRIEVE */
    {36, 0x33, 'A', 0x000000, 0x0C417F, 0x04411F, 0x000000, 4, 752}, /* RETRIEVE ACKNOWLEDGE */
    {37, 0x37, 'A', 0x000000, 0x0C417F, 0x04411F, 0x000000, 2, 296}, /* RETRIEVE REJECT */
    {38, 0x64, 'A', 0x000000, 0x0C417F, 0x04411F, 0x000000, 0, 0}, /* REGISTER */
};

TEST(MfDbMessages, RowsOfTheMessageTable) {
  for (const MsgRow &r : msgRows) {
    const mfMsgRec &m = mfMsgTbl[r.idx];
    EXPECT_EQ(m.msgType, r.type) << r.idx;
    EXPECT_EQ(m.msgIdx, r.idx);
    // Compares the table's address, not its contents, so a copy with equal bytes would fail.
    EXPECT_EQ(m.pdTbl, r.pd == 'A' ? mfPdTblA : mfPdTblB) << r.idx;
    EXPECT_EQ(m.msgFn, &mfElmtAdmit) << r.idx;
    ASSERT_NE(m.elmtLst, nullptr) << r.idx;
    EXPECT_EQ(count(m.elmtLst), r.elmts) << r.idx;
    for (int v = 0; v < MF_NUM_VARIANTS; ++v) {
      // Rebuilds the complete flag word from the four masks, so an unexpected extra bit fails too.
      // In record 0, variant 0 is set in c10, c20 and c40 but not in notIn, so the word must be
      // the three context flags together.
      U32 want = ((r.notIn >> v) & 1 ? MF_MF_NONE : 0) | ((r.c10 >> v) & 1 ? MF_MF_CTX10 : 0) |
                 ((r.c20 >> v) & 1 ? MF_MF_CTX20 : 0) | ((r.c40 >> v) & 1 ? MF_MF_CTX40 : 0);
      EXPECT_EQ(m.msgFlags[v], want) << "record " << r.idx << " variant " << v;
    }
  }
  // The entry after the last message ends the table. firstMatch stops at its null elmtLst and has
  // no count to go by, so this record must stay in place.
  const mfMsgRec &end = mfMsgTbl[MF_MSG_CNT];
  EXPECT_EQ(end.msgType, 0);
  EXPECT_EQ(end.pdTbl, nullptr);
  EXPECT_EQ(end.msgFlags, nullptr);
  EXPECT_EQ(end.msgFn, nullptr);
  EXPECT_EQ(end.elmtLst, nullptr);
  /* Records without elements point at a lone NULL so the lookup passes them. */
  for (int i : {26, 38}) {
    ASSERT_NE(mfMsgTbl[i].elmtLst, nullptr);
    EXPECT_EQ(mfMsgTbl[i].elmtLst[0], nullptr);
  }
}

TEST(MfDbMessages, DiscriminatorTables) {
  // One discriminator per variant. The value 8 stands at variants 0 to 6, 8, 14, 18 and 19; the
  // others hold 0.
  const U8 a[MF_NUM_VARIANTS] = {8, 8, 8, 8, 8, 8, 8, 0, 8, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 8, 0, 0};
  // Differs from the first table only at variants 2, 3, 4 and 6, which hold 3, and at 18, which
  // holds 0x43. Records 27 and 28 use it for types that records 3 and 2 already have.
  const U8 b[MF_NUM_VARIANTS] = {8, 8, 3, 3, 3, 8, 3, 0, 8, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0x43, 8, 0, 0};
  EXPECT_EQ(memcmp(mfPdTblA, a, sizeof a), 0);
  EXPECT_EQ(memcmp(mfPdTblB, b, sizeof b), 0);
}

/* The database side of the message-type lookup: the first record, in table
 * order, whose type and discriminator match. */
int firstMatch(U8 type, U8 pd, S16 variant) {
  // The search ends at the null elmtLst, so a record in the middle of the table must never have
  // one. Variant must lie between 0 and MF_NUM_VARIANTS - 1, as it indexes pdTbl unchecked.
  // msgFlags are not consulted.
  for (int i = 0; mfMsgTbl[i].elmtLst != nullptr; ++i)
    if (mfMsgTbl[i].msgType == type && mfMsgTbl[i].pdTbl[variant] == pd) return i;
  return -1;
}
TEST(MfDbMessages, LookupFindsTheFirstMatchingRecord) {
  // Type 0x0F shows why order counts: in variant 0 both tables give 8, so record 3 hides record
  // 27, while discriminator 3 in variant 2 matches only record 27. In variant 7 both tables hold
  // 0, so SETUP is found with 0x00 and not with 0x08.
  struct Case {
    U8 type, pd;
    S16 variant;
    int record;
  } cases[] = {
      {0x0F, 0x08, 0, 3},  {0x0F, 0x03, 2, 27}, {0x07, 0x08, 0, 2},  {0x07, 0x43, 18, 28},
      {0x0F, 0x43, 18, 27}, {0x05, 0x08, 7, -1}, {0x05, 0x00, 7, 5},  {0xF7, 0x08, 2, 31},
      {0x65, 0x08, 0, -1},
  };
  for (const Case &k : cases)
    EXPECT_EQ(firstMatch(k.type, k.pd, k.variant), k.record)
        << std::hex << +k.type << "/" << +k.pd << " v" << std::dec << k.variant;
  for (int i = 0; i < MF_MSG_CNT; ++i)
    EXPECT_EQ(firstMatch(mfMsgTbl[i].msgType, 0x08, 7), -1) << "variant 7 has no 0x08 message";
}

TEST(MfDbMessages, EventTable) {
  for (int i = 0; i < MF_EVNT_CNT; ++i) {
    const mfMsgRec &e = mfEvntTbl[i];
    EXPECT_EQ(e.msgType, 0);
    // Entries 7 and 9 do not carry their own position but repeat the index of the entry before
    // them, 6 and 8. Their expected sizes are equal in pairs as well, 1072 and 1564.
    EXPECT_EQ(e.msgIdx, i == 7 ? 6 : i == 9 ? 8 : i) << i;
    EXPECT_EQ(e.pdTbl, nullptr);
    EXPECT_NE(e.msgFlags, nullptr);
    EXPECT_EQ(e.msgFn, &mfElmtAdmit);
    // Pins the single place where MF_MF_4 is set, event 10 in variant 19, and that it is absent
    // everywhere else.
    for (int v = 0; v < MF_NUM_VARIANTS; ++v)
      EXPECT_EQ((e.msgFlags[v] & MF_MF_4) != 0, i == 10 && v == 19) << i << " v" << v;
  }
  // This is a comparison of pointers: the event and the message share one list, so a change to the
  // SETUP elements changes this event too.
  EXPECT_EQ(mfEvntTbl[0].elmtLst, mfMsgTbl[5].elmtLst) << "conEvnt is the SETUP layout";
  EXPECT_EQ(mfEvntTbl[MF_EVNT_CNT].elmtLst, nullptr);
}

/* Every element record reachable from the tables, against the element
 * table: kind, elmtIdx, length bounds, token count, area. */
struct ElmtRow {
  // Identifier and kind together form the key. The identifier alone is not enough: 0x000 occurs
  // with kinds 3, 4 and 5, and 0x020 with kinds 2 and 3.
  U16 id;
  U8 kind;
  // Several records can share a key, so each property is a set of accepted values. Every set is
  // tested on its own; only the two numbers inside a pair belong together, minimum with maximum
  // length, and token count with area.
  std::set<U8> idx;
  std::set<std::pair<U16, U16>> len;
  std::set<std::pair<size_t, size_t>> tknsArea;
};
// The rows are built on the first call and kept for the whole run, so the returned reference stays
// valid.
const std::vector<ElmtRow> &elmtRows() {
  // Areas follow from the slot sizes. Element 0x07C has 33 tokens of 4 bytes after a 4-byte
  // elmtPres, giving 136. The two forms of 0x020 differ by three such slots, 288 against 300.
  static const std::vector<ElmtRow> rows = {
      {0x000, 4, {0}, {{3, 6}}, {{5, 156}}},
      {0x000, 5, {0}, {{0, 132}}, {{1, 140}}},
      {0x000, 3, {118}, {{4, 24}}, {{1, 140}}},
      {0x001, 3, {51, 119}, {{1, 1}, {3, 3}}, {{1, 8}, {2, 12}}},
      {0x004, 3, {11}, {{2, 13}}, {{30, 124}}},
      {0x008, 3, {12}, {{2, 7}, {2, 32}}, {{5, 156}}},
      {0x00C, 3, {13}, {{2, 22}}, {{5, 48}}},
      {0x010, 1, {53}, {{1, 1}}, {{2, 12}}},
      {0x010, 3, {14}, {{1, 10}}, {{1, 32}}},
      {0x014, 3, {15}, {{1, 1}}, {{2, 12}}},
      {0x015, 1, {53}, {{1, 1}}, {{2, 12}}},
      {0x016, 1, {54}, {{1, 1}}, {{2, 12}}},
      {0x017, 1, {55}, {{1, 1}}, {{2, 12}}},
      {0x018, 3, {16}, {{1, 7}, {1, 34}}, {{10, 76}}},
      {0x01C, 3, {17}, {{4, 130}, {1, 240}, {1, 31}, {1, 133}, {1, 20}}, {{7, 164}, {1, 264}, {3, 40}, {2, 144}}},
      {0x01E, 3, {18}, {{2, 2}, {2, 3}}, {{3, 16}}},
      {0x020, 2, {6}, {{1, 1}}, {{0, 4}}},
      {0x020, 3, {19}, {{1, 127}}, {{5, 288}, {8, 300}}},
      {0x021, 2, {7}, {{1, 1}}, {{0, 4}}},
      {0x024, 3, {52}, {{1, 1}}, {{2, 12}}},
      {0x027, 3, {20}, {{1, 3}, {1, 135}, {1, 255}}, {{2, 268}}},
      {0x028, 3, {21}, {{0, 34}}, {{1, 140}, {3, 148}}},
      {0x029, 3, {22}, {{1, 6}}, {{6, 28}}},
      {0x02C, 3, {23}, {{1, 32}}, {{1, 140}}},
      {0x030, 1, {8}, {{1, 1}}, {{1, 8}}},
      {0x032, 3, {47}, {{1, 2}}, {{3, 16}}},
      {0x034, 3, {24}, {{1, 1}}, {{1, 8}}},
      {0x036, 3, {25}, {{1, 1}}, {{1, 8}}},
      {0x038, 3, {26}, {{1, 2}}, {{2, 12}}},
      {0x039, 3, {27}, {{1, 3}}, {{3, 16}}},
      {0x03A, 3, {48}, {{1, 20}}, {{1, 140}}},
      {0x03B, 3, {49}, {{1, 2}}, {{3, 16}}},
      {0x040, 3, {28}, {{4, 4}}, {{4, 20}}},
      {0x042, 3, {29}, {{9, 9}}, {{3, 16}}},
      {0x043, 3, {30}, {{3, 3}}, {{1, 8}}},
      {0x044, 3, {31}, {{1, 1}}, {{4, 20}}},
      {0x045, 3, {32}, {{1, 2}}, {{2, 12}}},
      {0x046, 3, {33}, {{1, 2}}, {{2, 12}}},
      {0x047, 3, {106}, {{1, 5}}, {{2, 36}}},
      {0x04A, 3, {107}, {{1, 1}}, {{1, 8}}},
      {0x04C, 3, {104}, {{2, 22}}, {{5, 48}}},
      {0x04D, 3, {105}, {{2, 21}}, {{3, 40}}},
      {0x050, 1, {9}, {{1, 1}}, {{1, 8}}},
      {0x06C, 3, {34}, {{1, 34}, {2, 34}}, {{5, 56}}},
      {0x06D, 3, {35}, {{2, 23}}, {{3, 40}}},
      {0x070, 3, {36}, {{1, 33}, {2, 33}}, {{3, 48}}},
      {0x071, 3, {37}, {{2, 23}}, {{3, 40}}},
      {0x073, 3, {38}, {{2, 16}}, {{8, 60}}},
      {0x074, 3, {39}, {{2, 18}}, {{6, 52}}},
      {0x076, 3, {40}, {{0, 22}, {2, 22}}, {{6, 52}}},
      {0x078, 3, {41}, {{2, 6}}, {{3, 148}}},
      {0x079, 3, {42}, {{1, 1}}, {{1, 8}}},
      {0x07C, 3, {43}, {{1, 16}}, {{33, 136}}},
      {0x07D, 3, {44}, {{2, 5}}, {{5, 24}}},
      {0x07E, 3, {45}, {{1, 129}, {1, 255}}, {{2, 144}, {2, 268}}},
      {0x51D, 3, {99}, {{1, 3}}, {{2, 12}}},
      {0x531, 3, {108}, {{1, 1}}, {{1, 8}}},
      {0x532, 3, {109}, {{1, 1}}, {{1, 8}}},
      {0x601, 3, {1, 112}, {{1, 17}}, {{5, 160}, {2, 144}}},
      {0x602, 3, {111}, {{2, 11}}, {{5, 160}}},
      {0x603, 3, {115}, {{1, 7}}, {{8, 60}}},
      {0x609, 3, {114}, {{1, 3}}, {{1, 8}}},
      {0x60A, 3, {113}, {{1, 3}}, {{1, 8}}},
      {0x61C, 3, {116}, {{1, 255}}, {{3, 272}}},
      {0x67A, 3, {85}, {{4, 36}}, {{8, 60}}},
  };
  return rows;
}

size_t tknCount(const mfElmtRec *e) {
  size_t n = 0;
  while (e->tknLst[n]) ++n;
  return n;
}

TEST(MfDbElements, EveryRecordMatchesTheElementTable) {
  // Records are identified by address, because lists can be shared between tables; the first event
  // uses the very list of SETUP. Each record is therefore checked once.
  std::set<const mfElmtRec *> seen;
  auto check = [&](mfElmtLst l) {
    for (; *l; ++l) {
      const mfElmtRec *e = *l;
      if (!seen.insert(e).second) continue;
      const ElmtRow *row = nullptr;
      for (const ElmtRow &r : elmtRows())
        if (r.id == e->elmtId && r.kind == e->elmtKind) row = &r;
      // A failed ASSERT leaves only the lambda, so the rest of this list is skipped while the
      // following lists are still checked. It also keeps the null row from being used below. The
      // unary plus prints the U8 kind as a number, not a character.
      ASSERT_NE(row, nullptr) << std::hex << e->elmtId << " kind " << +e->elmtKind;
      EXPECT_TRUE(row->idx.count(e->elmtIdx)) << std::hex << e->elmtId << std::dec << " idx " << +e->elmtIdx;
      EXPECT_TRUE(row->len.count({e->minLen, e->maxLen}))
          << std::hex << e->elmtId << std::dec << " " << e->minLen << ".." << e->maxLen;
      EXPECT_TRUE(row->tknsArea.count({tknCount(e), areaSize(e)}))
          << std::hex << e->elmtId << std::dec << " " << tknCount(e) << " tokens, " << areaSize(e);
    }
  };
  check(mfHdrElmts);
  for (int i = 0; i < MF_MSG_CNT; ++i) check(mfMsgTbl[i].elmtLst);
  for (int i = 0; i < MF_EVNT_CNT; ++i) check(mfEvntTbl[i].elmtLst);
  // Guards against a walk that passes because it met hardly any records, for instance when lists
  // have become empty.
  EXPECT_GT(seen.size(), 100u);
}

TEST(MfDbElements, HeaderAndCauseRecords) {
  ASSERT_NE(mfHdrElmts[0], nullptr);
  EXPECT_EQ(mfHdrElmts[1], nullptr);
  const mfElmtRec *h = mfHdrElmts[0];
  EXPECT_EQ(h->elmtKind, MF_EK_FIX);
  EXPECT_EQ(h->elmtId, 0);
  // In a Q.931 header, three octets are the discriminator, a zero call reference length and the
  // message type. The maximum of six agrees with the token list: 1 + 1 + 2 + 1 + 1.
  EXPECT_EQ(h->minLen, 3);
  EXPECT_EQ(h->maxLen, 6);
  // The nonzero entries fall exactly on the variants for which mfPdTblA holds 8.
  const U32 hdrFlags[MF_NUM_VARIANTS] = {0x1CC8, 0x1CC8, 0x4C8, 0x1CC8, 0x1CC8, 0x4C8, 0x4C8, 0, 0xCC8, 0, 0,
                                         0,      0,      0,     0xCC8,  0,      0,     0,     0xCC8, 0x4C8, 0, 0};
  for (int v = 0; v < MF_NUM_VARIANTS; ++v) EXPECT_EQ(h->elmtFlags[v], hdrFlags[v]) << v;

  // This record stands apart from the cause elements in the message lists: it has two tokens and
  // an area of 144 bytes, against five tokens and 156 bytes there.
  EXPECT_EQ(mfCauseElmt.elmtKind, MF_EK_VAR);
  EXPECT_EQ(mfCauseElmt.elmtId, 0x08);
  EXPECT_EQ(mfCauseElmt.elmtIdx, 12);
  EXPECT_EQ(mfCauseElmt.minLen, 2);
  EXPECT_EQ(mfCauseElmt.maxLen, 7);
  for (int v = 0; v < MF_NUM_VARIANTS; ++v) EXPECT_EQ(mfCauseElmt.elmtFlags[v], 0u);
  const mfTknRec *cv = mfCauseElmt.tknLst[0], *dg = mfCauseElmt.tknLst[1];
  // Requires exactly two tokens. The terminator is tested last, after both entries are known to be
  // present.
  ASSERT_TRUE(cv && dg && !mfCauseElmt.tknLst[2]);
  EXPECT_EQ(cv->tknType, 4);
  EXPECT_EQ(cv->tknMax, 7);
  EXPECT_EQ(cv->tknMask, 0x7Fu);
  EXPECT_EQ(*cv->flagWord, 0x1u);
  EXPECT_NE(cv->valTbl, nullptr);
  EXPECT_EQ(dg->tknType, 10);
  EXPECT_EQ(dg->tknMax, 3);
  EXPECT_EQ(*dg->flagWord, 0x20u);
}

/* The token lists given in full: type, width or length, shift, flags,
 * ring depth, callback. */
struct TknRow {
  U8 type;
  // For types 3 and 4 these are widths in bits, as the mask check below shows; for the string
  // types they are lengths. A fixed width has lo equal to hi.
  U16 lo, hi;
  U8 shift;
  U32 flags;
  U8 presIdx;
  // A null entry means that the callback is not compared, not that the token must have none.
  mfTknFn fn;
};
void checkTkns(const char *what, const mfElmtRec *e, const std::vector<TknRow> &rows) {
  ASSERT_NE(e, nullptr) << what;
  // The counts must agree before the loop, because it indexes both the token list and the rows
  // with the same i.
  ASSERT_EQ(tknCount(e), rows.size()) << what;
  for (size_t i = 0; i < rows.size(); ++i) {
    const mfTknRec *t = e->tknLst[i];
    const TknRow &r = rows[i];
    EXPECT_EQ(t->tknType, r.type) << what << " token " << i;
    EXPECT_EQ(t->tknMin, r.lo) << what << " token " << i;
    EXPECT_EQ(t->tknMax, r.hi) << what << " token " << i;
    EXPECT_EQ(t->tknShift, r.shift) << what << " token " << i;
    ASSERT_NE(t->flagWord, nullptr);
    EXPECT_EQ(*t->flagWord, r.flags) << what << " token " << i;
    EXPECT_EQ(t->presIdx, r.presIdx) << what << " token " << i;
    if (r.fn) {
      EXPECT_EQ(t->tknFn, r.fn) << what << " token " << i;
    }
    // The mask must cover exactly the width, before any shift: 2 bits give 3 and 7 bits give 0x7F.
    // Type 5 is left out, because its mask does not follow from tknMax.
    if (t->tknType == 3 || t->tknType == 4) {
      EXPECT_EQ(t->tknMask, (1u << t->tknMax) - 1) << what << " token " << i;
    }
    if (t->tknType == 4) {
      EXPECT_NE(t->valTbl, nullptr) << what << " token " << i;
    }
  }
}
// Returns the first variable element with this identifier, so for 0x6C in SETUP it is the first of
// two. The null result for a missing one is caught at the start of checkTkns.
const mfElmtRec *inList(int msg, U16 id) {
  for (mfElmtLst l = mfMsgTbl[msg].elmtLst; *l; ++l)
    if ((*l)->elmtId == id && (*l)->elmtKind == MF_EK_VAR) return *l;
  return nullptr;
}

TEST(MfDbElements, TokenListsGivenInFull) {
  // Tokens 0 to 4 are bit fields at shifts 0, 2, 3, 5 and 6, and tokens 6 to 8 at shifts 0, 4 and
  // 5. Token 9 is the string whose slot position is pinned in the layout test; inserting a token
  // before it would move that slot.
  checkTkns("channel identification", inList(5, 0x18),
            {{4, 2, 2, 0, 0x100, 0, nullptr},
             {4, 1, 1, 2, 0x100, 0, nullptr},
             {4, 1, 1, 3, 0x100, 0, nullptr},
             {4, 1, 1, 5, 0x104, 0, nullptr},
             {4, 1, 1, 6, 0x105, 0, nullptr},
             {5, 1, 2, 0, 0x80012, 0, mfIfIdCount},
             {4, 4, 4, 0, 0x0, 0, mfChanType11},
             {4, 1, 1, 4, 0x4, 0, mfChanByNum},
             {4, 2, 2, 5, 0x11, 2, nullptr},
             {17, 1, 34, 0, 0x80820, 0, mfChanNum}});
  // The row for token 4 does not compare its callback, so it is called here instead. It has to
  // return 0 even without a control block or token, so it must not use its arguments.
  EXPECT_EQ(inList(5, 0x18)->tknLst[4]->tknFn(nullptr, nullptr), 0);
  // Seven bits in one octet and eight in the other would make 15; the value is pinned here because
  // checkTkns tests masks only for types 3 and 4.
  EXPECT_EQ(inList(5, 0x18)->tknLst[5]->tknMask, 0x7FFFu);
  checkTkns("calling party number", inList(5, 0x6C),
            {{4, 4, 4, 0, 0x0, 0, nullptr},
             {4, 3, 3, 4, 0x102, 0, nullptr},
             {4, 2, 2, 0, 0x8, 0, nullptr},
             {4, 2, 2, 5, 0x9, 0, mfSkipGrp},
             {17, 1, 32, 0, 0x120, 0, nullptr}});
  checkTkns("called party number", inList(5, 0x70),
            {{4, 4, 4, 0, 0x100, 0, nullptr},
             {4, 3, 3, 4, 0x101, 0, mfSkipGrp},
             {17, 1, 32, 0, 0x120, 0, nullptr}});
  // Taken from DISCONNECT. Tokens 2 and 3 are both 7 bits wide at shift 0, so position in the list
  // is what tells them apart; the defaults test reads the cause value from index 3.
  checkTkns("cause", inList(14, 0x08),
            {{4, 4, 4, 0, 0x0, 0, nullptr},
             {4, 2, 2, 5, 0x102, 0, nullptr},
             {4, 7, 7, 0, 0x9, 0, mfSkipGrp},
             {4, 7, 7, 0, 0x1, 0, mfSkipGrp},
             {10, 0, 28, 0, 0x20, 0, nullptr}});
  checkTkns("header", mfHdrElmts[0],
            {{4, 8, 8, 0, 0x1, 0, mfPdStore},
             {3, 8, 8, 0, 0x41, 0, mfCallRefLen},
             {10, 0, 2, 0, 0x81, 0, nullptr},
             {3, 8, 8, 0, 0x1, 0, mfMsgEscape},
             {4, 8, 8, 0, 0x1001, 0, mfMsgAdmit}});
  // The length token is limited to 0 to 2, the same range as the length of the string token that
  // follows it.
  const mfTknRec *crLen = mfHdrElmts[0]->tknLst[1];
  EXPECT_EQ(crLen->minVal, 0u);
  EXPECT_EQ(crLen->maxVal, 2u);
}

// The token must have a valTbl, which holds one list per variant. A null list means that no value
// is allowed in that variant, not that every value is.
bool allows(const mfTknRec *t, S16 v, U32 val) {
  const mfValLst *l = t->valTbl[v];
  if (!l) return false;
  for (U16 i = 0; i < l->cnt; ++i)
    if (l->vals[i] == val) return true;
  return false;
}

TEST(MfDbElements, NarrowedValueListsAndDefaults) {
  const mfTknRec *pd = mfHdrElmts[0]->tknLst[0], *mt = mfHdrElmts[0]->tknLst[4];
  // Variant 3 accepts both 0x03 and 0x43, though mfPdTblB holds only 3 there, while variant 18
  // takes 0x43 and refuses 0x03. Variant 7 refuses even 0x08.
  struct Case {
    S16 v;
    U32 val;
    bool ok;
  } pdCases[] = {{0, 0x08, true},  {0, 0x03, false}, {3, 0x03, true}, {3, 0x43, true},
                 {18, 0x43, true}, {18, 0x03, false}, {19, 0x08, true}, {7, 0x08, false}};
  for (const Case &k : pdCases) EXPECT_EQ(allows(pd, k.v, k.val), k.ok) << k.v << " " << k.val;
  for (int v = 0; v < MF_NUM_VARIANTS; ++v) {
    // mfPdTblA decides both the default discriminator, 0x08 or 0, and whether the variant has a
    // list of message types at all.
    bool a08 = mfPdTblA[v] == 0x08;
    EXPECT_EQ(mfDfltVal(pd, (S16)v), a08 ? 0x08u : 0u) << v;
    EXPECT_EQ(mt->valTbl[v] != nullptr, a08) << v;
    if (a08) {
      // The list is wider than the message table. The 39 records have 37 distinct types, since
      // 0x0F and 0x07 occur twice, and the values tested below have no record. A value added to
      // the list changes this count.
      EXPECT_EQ(mt->valTbl[v]->cnt, 43);
      for (int i = 0; i < MF_MSG_CNT; ++i) EXPECT_TRUE(allows(mt, (S16)v, mfMsgTbl[i].msgType));
      for (U32 x : {0x00u, 0x65u, 0x77u}) EXPECT_TRUE(allows(mt, (S16)v, x));
    }
  }
  const mfTknRec *loc = inList(14, 0x08)->tknLst[0], *cv = inList(14, 0x08)->tknLst[3];
  for (int v = 0; v < MF_NUM_VARIANTS; ++v) {
    // Variant 7 is the only one whose default is 7 for this token; the others start from 0.
    EXPECT_EQ(mfDfltVal(loc, (S16)v), v == 7 ? 7u : 0u);
    // Two Q.850 values must be accepted, 16 for normal clearing and 127 for unspecified
    // interworking, while 0 and 11 must be refused, so the list is not simply the full 7-bit
    // range.
    EXPECT_TRUE(allows(cv, (S16)v, 16) && allows(cv, (S16)v, 127) && !allows(cv, (S16)v, 0) &&
                !allows(cv, (S16)v, 11))
        << "Q.850 cause values, variant " << v;
  }
  // Token 6 is the 4-bit field with the mfChanType11 callback. Its default is 3 in every variant,
  // which in Q.931 stands for B-channel units.
  const mfTknRec *chType = inList(5, 0x18)->tknLst[6];
  for (int v = 0; v < MF_NUM_VARIANTS; ++v) EXPECT_EQ(mfDfltVal(chType, (S16)v), 3u);
}

/* What the decoders rely on, over every record of every table. */
TEST(MfDbElements, InvariantsOfEveryList) {
  auto check = [](mfElmtLst l, const char *what, int i) {
    for (size_t k = 0; l[k]; ++k) {
      const mfElmtRec *e = l[k];
      ASSERT_NE(e->elmtFlags, nullptr) << what << i;
      ASSERT_NE(e->tknLst, nullptr) << what << i;
      // An element of this kind needs a successor in the list. Reading l[k + 1] is in bounds,
      // because l[k] is not the terminator.
      if (e->elmtKind == MF_EK_SO1) {
        EXPECT_NE(l[k + 1], nullptr) << "shift last in " << what << i;
      }
      // The token list must exist but be empty, which matches areaSize counting only the elmtPres
      // for this kind.
      if (e->elmtKind == MF_EK_SO2) {
        EXPECT_EQ(e->tknLst[0], nullptr);
      }
      for (mfTknLst t = e->tknLst; *t; ++t) {
        EXPECT_NE((*t)->flagWord, nullptr) << what << i;
        // A type or width that slotSize does not know would give 0 and distort the computed
        // offsets, so it is reported here at its source.
        EXPECT_NE(slotSize(*t), 0u) << what << i;
        if ((*t)->tknType == 4) {
          ASSERT_NE((*t)->valTbl, nullptr);
        }
      }
    }
  };
  check(mfHdrElmts, "header", 0);
  // Shared lists are walked again for each table entry, so that a failure is reported under every
  // message or event that uses the list.
  for (int i = 0; i < MF_MSG_CNT; ++i) check(mfMsgTbl[i].elmtLst, "message ", i);
  for (int i = 0; i < MF_EVNT_CNT; ++i) check(mfEvntTbl[i].elmtLst, "event ", i);
}

} // namespace
