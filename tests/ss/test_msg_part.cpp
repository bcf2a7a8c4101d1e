// Parts of messages and utilities: refusals with their exact reports, the
// part copies, moves and overwrites at their edges and over shared storage,
// runs put ahead and zeros behind, merging blocks, exchanging two messages
// (also inside a queue), and the length limit. Region 0 is built the way
// start-up builds it; block capacities are read from the blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ss/ss_gen.h"
#include "ss/ss_mem.h"
#include "ss/ss_msg.h"
#include "ss/ss_queue.h"

#include "test_msg_env.h"

namespace {

using namespace msgenv;

// Expected report text for a call in ss_msg. The source line stands as "L" on both sides: report()
// writes it so, and captured() turns the digits of the real output into the same letter, so lines
// can be added to the message code without touching these tests.
std::string R(U32 code, U32 cls, U32 val, const std::string &text) {
  return report("ss_msg", code, cls, val, text);
}

using Octets = std::vector<U8>;

// A message of the given parts, one block per part, joined without copying.
MsgBuf *partsMsg(const std::vector<Octets> &parts, PoolId pool = 0) {
  // The head comes first and the blocks are hung behind it in the order of the parts. {3, 1, 6}
  // octets therefore give three blocks and a length of 10, even where one block could hold them
  // all; the tests at block ends rely on that.
  MsgBuf *m = NULL;
  EXPECT_EQ(SGetMsg(0, pool, &m), SS_OK);
  for (const Octets &p : parts) {
    MsgBuf *b = NULL;
    EXPECT_EQ(ssGetDBufOfSize(0, (Size)p.size(), &b), SS_OK);
    // The octets are put in and wrPos moved on before the block joins the message. Nothing here
    // sets msgLen by hand, so the block has to have its final length when SAddDBufPst takes it.
    memcpy(b->wrPos, p.data(), p.size());
    b->wrPos += p.size();
    EXPECT_EQ(SAddDBufPst(m, b), SS_OK);
  }
  return m;
}

// Consecutive values, so that an octet tells its own position: seq(4, 6) is 4 to 9. Values wrap at
// 256 through the cast to U8.
Octets seq(int from, int n) {
  Octets v((size_t)n);
  for (int i = 0; i < n; i++) v[(size_t)i] = (U8)(from + i);
  return v;
}

// The left operand comes by value and is extended as a copy; the caller's vector stays as it was,
// which lets one expected value serve several checks.
Octets cat(Octets a, const Octets &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Refusals ---------------------------------------------------------------

TEST_F(Msg, PartRefusalsReportExactlyAndChangeNothing) {
  // Region 1 has to be registered before SGetMsg(1, ...) below can take a message from it. It
  // copies region 0's pool table, which SetUp has already had built.
  ASSERT_NE(region1(), nullptr);
  const Octets octets = seq(0, 10);
  MsgBuf *m = newMsg(0, octets);
  MsgBuf *three = newMsg(0, {0x41, 0x42, 0x43});
  MsgBuf *one = newMsg(0, {7});
  MsgBuf *other = NULL;
  // Whole and empty, but from another region: it passes the null and type checks of SSwapMsg and
  // is refused for its region alone.
  ASSERT_EQ(SGetMsg(1, 0, &other), SS_OK);
  MsgBuf *blk = NULL;
  ASSERT_EQ(SGetDBuf(0, 0, &blk), SS_OK);
  // 0xEE is neither a region nor a pool used here, so a refused call that stored something through
  // either pointer would show after its row.
  RegionId rg = 0xEE;
  PoolId pl = 0xEE;
  const U32 P = ERRCLS_INT_PAR;
  const std::string B51 = blanks(51), B52 = blanks(52);
  // A head whose MsgInfo is missing.
  MsgBuf bare = *m;
  // Only the copy on the stack loses its pointer; m keeps its control data. The copy owns no
  // storage of its own, so it is not given back at the end.
  bare.rdPos = NULL;

  // Many rows pass several bad arguments at once, and the expected code then fixes which check
  // comes first. SPkMsgMult(NULL, 0, NULL) must report the missing message (70), not the source
  // (71) or the count (72); SCpyPartMsg(m, 99, 1, blk) must report the destination's type before
  // the index. Changing the order of checks in an operation breaks these rows.
  const struct {
    const char *what;
    std::function<S16()> call;
    S16 rc;
    // Empty means that nothing may be printed. That goes for the successful calls with a count of
    // 0 and also for SS_NODATA, which is returned without a report.
    std::string out;
  } cases[] = {
      {"SGetBufRegionPool null", [&] { return SGetBufRegionPool(NULL, NULL, NULL); }, SS_FAILED,
       R(192, P, 0, "SGetBufRegionPool : Null Buffer")},
      {"SGetBufRegionPool neither", [&] { return SGetBufRegionPool(blk, NULL, NULL); }, SS_FAILED,
       R(193, P, 0, "SGetBufRegionPool : Null region and pool pointers")},
      {"SGetBufRegionPool block", [&] { return SGetBufRegionPool(blk, &rg, &pl); }, SS_FAILED,
       R(194, P, 0, "SGetBufRegionPool : Incorrect" + B51 + "buffer type")},
      {"SGetBufRegionPool no info", [&] { return SGetBufRegionPool(&bare, &rg, NULL); }, SS_FAILED,
       R(195, ERRCLS_DEBUG, 0, "SGetBufRegionPool : mBuf's control data is null")},
      {"SCompressMsg null", [&] { return SCompressMsg(NULL); }, SS_FAILED, R(196, P, 0, "SCompressMsg : Null Buffer")},
      {"SCompressMsg block", [&] { return SCompressMsg(blk); }, SS_FAILED,
       R(197, P, 0, "SCompressMsg : Incorrect" + B51 + "buffer type")},
      {"SSwapMsg null 1", [&] { return SSwapMsg(NULL, NULL); }, SS_FAILED, R(237, P, 0, "SSwapMsg : Null Buffer")},
      {"SSwapMsg null 2", [&] { return SSwapMsg(blk, NULL); }, SS_FAILED, R(238, P, 0, "SSwapMsg : Null Buffer")},
      {"SSwapMsg block 1", [&] { return SSwapMsg(blk, blk); }, SS_FAILED,
       R(239, P, 0, "SSwapMsg: Incorrect buffer" + B51 + "type")},
      {"SSwapMsg block 2", [&] { return SSwapMsg(m, blk); }, SS_FAILED,
       R(240, P, 0, "SSwapMsg: Incorrect buffer" + B51 + "type")},
      {"SSwapMsg regions", [&] { return SSwapMsg(m, other); }, SS_FAILED,
       R(241, P, 0, "SSwapMsg: differnt regions" + B51 + "for messages")},
      {"SPkMsgMult null", [&] { return SPkMsgMult(NULL, 0, NULL); }, SS_FAILED, R(70, P, 0, "SPkMsgMult:Null Buffer")},
      {"SPkMsgMult src", [&] { return SPkMsgMult(NULL, 0, m); }, SS_FAILED, R(71, P, 0, "SPkMsgMult:Null Buffer")},
      {"SPkMsgMult cnt 0", [&] { return SPkMsgMult(octets.data(), 0, blk); }, SS_FAILED,
       R(72, P, 0, "SPkMsgMult: Invalid" + B51 + "count")},
      {"SPkMsgMult cnt -1", [&] { return SPkMsgMult(octets.data(), -1, m); }, SS_FAILED,
       R(72, P, 0, "SPkMsgMult: Invalid" + B51 + "count")},
      {"SPkMsgMult block", [&] { return SPkMsgMult(octets.data(), 1, blk); }, SS_FAILED,
       R(73, P, 0, "SPkMsgMult: Incorrect" + B51 + "buffer type")},
      {"SCpyPartMsg src", [&] { return SCpyPartMsg(NULL, -1, -1, NULL); }, SS_FAILED,
       R(0, P, 0, "SCpyPartMsg : Null src Buffer")},
      {"SCpyPartMsg src block", [&] { return SCpyPartMsg(blk, 0, 1, NULL); }, SS_FAILED,
       R(0, P, 0, "SCpyPartMsg : Incorrect" + B51 + "src buffer type")},
      {"SCpyPartMsg dst", [&] { return SCpyPartMsg(m, 0, 1, NULL); }, SS_FAILED,
       R(0, P, 0, "SCpyPartMsg : Null dst Buffer")},
      {"SCpyPartMsg dst block", [&] { return SCpyPartMsg(m, 99, 1, blk); }, SS_FAILED,
       R(0, P, 0, "SCpyPartMsg : Incorrect" + B51 + "dst buffer type")},
      {"SCpyPartMsg idx 10", [&] { return SCpyPartMsg(m, 10, 1, three); }, SS_FAILED,
       R(0, P, 0, "SCpyPartMsg : Incorrect" + B51 + "idx value ")},
      {"SCpyPartMsg idx -1", [&] { return SCpyPartMsg(m, -1, 2, three); }, SS_FAILED,
       R(0, P, 0, "SCpyPartMsg : Incorrect" + B51 + "idx value ")},
      {"SCpyPartMsg cnt -1", [&] { return SCpyPartMsg(m, 0, -1, three); }, SS_FAILED,
       R(0, P, 0, "SCpyPartMsg : Incorrect" + B51 + "idx value ")},
      {"SCpyPartMsg cnt 0", [&] { return SCpyPartMsg(m, 0, 0, three); }, SS_OK, ""},
      {"SRepPartMsg dst", [&] { return SRepPartMsg(NULL, 0, 0, NULL); }, SS_FAILED,
       R(0, P, 0, "SRepPartMsg : Null dstBuf")},
      {"SRepPartMsg dst block", [&] { return SRepPartMsg(NULL, 0, 0, blk); }, SS_FAILED,
       R(0, P, 0, "SRepPartMsg : Incorrect" + B51 + "dstBuf buffer type")},
      {"SRepPartMsg src", [&] { return SRepPartMsg(NULL, 0, 3, m); }, SS_FAILED,
       R(0, P, 0, "SRepPartMsg : Null Src Buffer ")},
      {"SRepPartMsg src block", [&] { return SRepPartMsg(blk, 0, 3, m); }, SS_FAILED,
       R(0, P, 0, "SRepPartMsg : Incorrect" + B51 + "sBuf buffer type")},
      {"SRepPartMsg cnt below src", [&] { return SRepPartMsg(three, 2, 2, m); }, SS_FAILED,
       R(0, P, 0, "SRepPartMsg : Incorrect" + B51 + "cnt value ")},
      {"SRepPartMsg past dst", [&] { return SRepPartMsg(three, 8, 3, m); }, SS_FAILED,
       R(0, P, 0, "SRepPartMsg : Incorrect" + B51 + "cnt value ")},
      {"SRepPartMsg idx -1", [&] { return SRepPartMsg(three, -1, 3, m); }, SS_FAILED,
       R(0, P, 0, "SRepPartMsg : Incorrect" + B51 + "cnt value ")},
      {"SRepPartMsg cnt -1", [&] { return SRepPartMsg(three, 0, -1, m); }, SS_FAILED,
       R(0, P, 0, "SRepPartMsg : Incorrect" + B51 + "cnt value ")},
      {"SMovPartMsg src", [&] { return SMovPartMsg(NULL, -1, m); }, SS_FAILED,
       R(97, P, 0, "SMovPartMsg : Null Buffer (src or Dst)")},
      {"SMovPartMsg dst", [&] { return SMovPartMsg(m, -1, NULL); }, SS_FAILED,
       R(97, P, 0, "SMovPartMsg : Null Buffer (src or Dst)")},
      {"SMovPartMsg cnt -1", [&] { return SMovPartMsg(m, -1, blk); }, SS_FAILED,
       R(99, P, 0, "SMovPartMsg : Invalid index")},
      {"SMovPartMsg src block", [&] { return SMovPartMsg(blk, 1, m); }, SS_FAILED,
       R(100, P, 0, "SMovPartMsg : Incorrect buffer" + B51 + "type")},
      {"SMovPartMsg dst block", [&] { return SMovPartMsg(m, 1, blk); }, SS_FAILED,
       R(100, P, 0, "SMovPartMsg : Incorrect buffer" + B51 + "type")},
      {"SMovPartMsg all", [&] { return SMovPartMsg(m, 10, three); }, SS_NODATA, ""},
      {"SMovPartMsg more", [&] { return SMovPartMsg(m, 11, three); }, SS_NODATA, ""},
      {"SMovPartMsg cnt 0", [&] { return SMovPartMsg(m, 0, three); }, SS_OK, ""},
      // These two make no reports at all.
      {"SPadPstMsg null", [&] { return SPadPstMsg(1, NULL); }, SS_FAILED, ""},
      {"SPadPstMsg cnt 0", [&] { return SPadPstMsg(0, m); }, SS_FAILED, ""},
      {"SPadPstMsg cnt -1", [&] { return SPadPstMsg(-1, m); }, SS_FAILED, ""},
      {"SPadPstMsg block", [&] { return SPadPstMsg(1, blk); }, SS_FAILED, ""},
      {"SJoinFirst2 null", [&] { return SJoinFirst2(NULL); }, SS_FAILED, ""},
      {"SJoinFirst2 block", [&] { return SJoinFirst2(blk); }, SS_FAILED, ""},
      {"SJoinFirst2 one octet", [&] { return SJoinFirst2(one); }, SS_FAILED, ""},
  };
  // Taken once all the buffers exist, so any change during the loop comes from a refused call. The
  // count covers region 0; the message in region 1 is watched through its length instead.
  const unsigned long held = freeOctets();
  // All rows work on the same buffers, so a row that changed one would spoil those after it.
  // Everything is checked again after each row, and the row's name in the output points to the
  // call that did it.
  for (const auto &c : cases) {
    std::string text;
    EXPECT_EQ(captured(c.call, &text), c.rc) << c.what;
    EXPECT_EQ(text, c.out) << c.what;
    EXPECT_EQ(rg, 0xEE) << c.what;
    EXPECT_EQ(pl, 0xEE) << c.what;
    // ssMsgCheck gives null when it finds nothing wrong. blk is not a message and is left out
    // here; its length is checked below.
    for (MsgBuf *x : {m, three, one, other}) EXPECT_EQ(ssMsgCheck(x), nullptr) << c.what;
    EXPECT_EQ(contents(m), octets) << c.what;
    EXPECT_EQ(contents(three), (Octets{0x41, 0x42, 0x43})) << c.what;
    EXPECT_EQ(ssMsgInfo(other)->msgLen, 0) << c.what;
    EXPECT_EQ(ssBlkLen(blk), 0) << c.what;
    EXPECT_EQ(freeOctets(), held) << c.what;
  }
  // blk never became part of a message, so it goes back through SPutDBuf and the heads through
  // SPutMsg. TearDown compares the free octets and fails the test if one is forgotten.
  EXPECT_EQ(SPutDBuf(0, 0, blk), SS_OK);
  for (MsgBuf *x : {m, three, one, other}) EXPECT_EQ(SPutMsg(x), SS_OK);
}

// ---- Part copies, overwrites and moves ------------------------------------------------

TEST_F(Msg, CpyPartMsgAppendsAPart) {
  // Source values equal their positions, so the expected part is seq(idx, octets copied). Over
  // blocks of 3, 1 and 6 octets, index 2 with count 6 takes the last octet of the first block, all
  // of the second and four of the third: 2, then 3, then 4 to 7. In the row with maxS16, index
  // plus count lies beyond 16 bits, and the answer must still be the one octet there is.
  const struct {
    const char *what;
    std::vector<Octets> src;
    int idx, cnt;
    Octets appended;
  } cases[] = {
      {"4 from 2", {seq(0, 10)}, 2, 4, seq(2, 4)},
      {"past the end: what there is", {seq(0, 10)}, 8, 4, seq(8, 2)},
      {"the last octet", {seq(0, 10)}, 9, maxS16, seq(9, 1)},
      {"over block ends", {seq(0, 3), seq(3, 1), seq(4, 6)}, 2, 6, seq(2, 6)},
      {"from a later block", {seq(0, 3), seq(3, 1), seq(4, 6)}, 4, 100, seq(4, 6)},
  };
  for (const auto &c : cases) {
    MsgBuf *src = partsMsg(c.src);
    // Three octets that occur in no source: they must still stand in front afterwards, which tells
    // an append from an overwrite.
    MsgBuf *dst = newMsg(0, {0xA0, 0xA1, 0xA2});
    const Octets before = contents(src);
    const int srcBlocks = blocks(src);
    EXPECT_EQ(SCpyPartMsg(src, (MsgLen)c.idx, (MsgLen)c.cnt, dst), SS_OK) << c.what;
    EXPECT_EQ(ssMsgCheck(dst), nullptr) << c.what;
    EXPECT_EQ(contents(dst), cat({0xA0, 0xA1, 0xA2}, c.appended)) << c.what;
    EXPECT_EQ(contents(src), before) << c.what;
    EXPECT_EQ(blocks(src), srcBlocks) << c.what;
    EXPECT_EQ(SPutMsg(src), SS_OK);
    EXPECT_EQ(SPutMsg(dst), SS_OK);
  }

  // Long runs fill small destination blocks one after another.
  const Octets big = pattern(3000, 5);
  // The source comes from pool 3 and the destination from pool 0, so the two block sizes need not
  // match and a run may end in the middle of a block on either side.
  MsgBuf *src = newMsg(3, big);
  MsgBuf *dst = newMsg(0);
  EXPECT_EQ(SCpyPartMsg(src, 100, 2500, dst), SS_OK);
  EXPECT_EQ(ssMsgCheck(dst), nullptr);
  EXPECT_EQ(contents(dst), Octets(big.begin() + 100, big.begin() + 2600));
  EXPECT_GT(blocks(dst), 1);
  // A message copied onto its own end reads only its old octets.
  EXPECT_EQ(SCpyPartMsg(dst, 0, 2500, dst), SS_OK);
  EXPECT_EQ(ssMsgCheck(dst), nullptr);
  // dst held exactly these 2500 octets before the second copy, so the right result is the same run
  // twice, 5000 octets in all.
  const Octets part(big.begin() + 100, big.begin() + 2600);
  EXPECT_EQ(contents(dst), cat(part, part));
  EXPECT_EQ(SPutMsg(src), SS_OK);
  EXPECT_EQ(SPutMsg(dst), SS_OK);
}

TEST_F(Msg, MovPartMsgMovesTheFront) {
  MsgBuf *src = newMsg(0, seq(0, 10));
  MsgBuf *dst = newMsg(0, {0xA0});
  // Unlike a copy, the move shortens the source: 0 to 2 go over and the source then starts at 3
  // with seven octets left.
  EXPECT_EQ(SMovPartMsg(src, 3, dst), SS_OK);
  EXPECT_EQ(contents(src), seq(3, 7));
  EXPECT_EQ(contents(dst), cat({0xA0}, seq(0, 3)));
  EXPECT_EQ(ssMsgCheck(src), nullptr);
  EXPECT_EQ(ssMsgCheck(dst), nullptr);
  EXPECT_EQ(SPutMsg(src), SS_OK);
  EXPECT_EQ(SPutMsg(dst), SS_OK);

  // Over block ends: emptied source blocks are released at once; one octet
  // always stays, so the source keeps its last block.
  src = partsMsg({seq(0, 3), seq(3, 1), seq(4, 6)});
  // Remembered before the move, to show that the surviving block is the old last one and that
  // lastBlk was not left pointing at a released block.
  MsgBuf *last = ssMsgInfo(src)->lastBlk;
  dst = newMsg(0);
  // Nine of ten is the most that may go; the refusal table shows ten answered with SS_NODATA. The
  // first two blocks are emptied and the third gives five of its six octets, leaving the value 9.
  EXPECT_EQ(SMovPartMsg(src, 9, dst), SS_OK);
  EXPECT_EQ(contents(src), seq(9, 1));
  EXPECT_EQ(blocks(src), 1);
  EXPECT_EQ(ssMsgInfo(src)->lastBlk, last);
  EXPECT_EQ(contents(dst), seq(0, 9));
  EXPECT_EQ(ssMsgCheck(src), nullptr);
  EXPECT_EQ(ssMsgCheck(dst), nullptr);
  // Onto its own end: the message turns round.
  EXPECT_EQ(SMovPartMsg(dst, 4, dst), SS_OK);
  EXPECT_EQ(ssMsgCheck(dst), nullptr);
  // dst held 0 to 8. Its first four octets go behind the other five, giving 4 to 8 and then 0 to
  // 3.
  EXPECT_EQ(contents(dst), cat(seq(4, 5), seq(0, 4)));
  EXPECT_EQ(SPutMsg(src), SS_OK);
  EXPECT_EQ(SPutMsg(dst), SS_OK);
}

// A destination whose last block shares its storage gets a new block; the
// message it shares with keeps its octets.
TEST_F(Msg, PartAppendsNeverWriteSharedStorage) {
  // One body for both operations: 0 runs the copy, 1 the move. The loop value is printed with a
  // failure to tell which it was.
  for (int mov = 0; mov < 2; mov++) {
    MsgBuf *dst = newMsg(0, seq(0, 10));
    MsgBuf *tail = NULL;
    // After the cut at 4, dst reads 0 to 3 and tail reads 4 to 9 from the same storage. The octets
    // right behind dst's end are therefore tail's, and an append in place would overwrite 4, 5 and
    // 6.
    ASSERT_EQ(SSegMsg(dst, 4, &tail), SS_OK);
    // The test means something only if the storage really is shared, so it stops here if the cut
    // was made by copying.
    ASSERT_EQ(ssMsgInfo(dst)->lastBlk->desc->refCnt, 2);
    MsgBuf *src = newMsg(0, {0xB0, 0xB1, 0xB2, 0xB3});
    EXPECT_EQ(mov ? SMovPartMsg(src, 3, dst) : SCpyPartMsg(src, 0, 3, dst), SS_OK) << mov;
    EXPECT_EQ(contents(dst), cat(seq(0, 4), {0xB0, 0xB1, 0xB2})) << mov;
    EXPECT_EQ(blocks(dst), 2) << mov;
    EXPECT_EQ(contents(tail), seq(4, 6)) << mov;
    EXPECT_EQ(ssMsgCheck(dst), nullptr);
    EXPECT_EQ(ssMsgCheck(tail), nullptr);
    for (MsgBuf *x : {dst, tail, src}) EXPECT_EQ(SPutMsg(x), SS_OK);
  }
}

// No block to be had half-way: what went over stays, and both messages
// say exactly that.
TEST_F(Msg, PartAppendsFailingHalfWayKeepWhatWentOver) {
  const Octets big = pattern(1000, 3);
  for (int mov = 0; mov < 2; mov++) {
    MsgBuf *src = newMsg(3, big);
    MsgBuf *dst = newMsg(0, {0xA0});
    // Read before the append uses it up; compared with the number of octets moved, it shows later
    // whether a second block was taken.
    const int room = ssBlkRoomBehind(dst->cont);
    int done = 0;
    std::string text;
    {
      // Built after both messages have their blocks, and sized as a full block of pool 0 with its
      // header and descriptor. The one block it leaves lets the append fill the room behind, take
      // one new block and then fail for want of the next. The scope's end gives everything back
      // before the messages are checked.
      Hog hog(ssRegionTbl[0].pools[0].size + SS_HDR_DESC_SIZE, 1);  // one block left
      S16 rc = captured([&] { return mov ? SMovPartMsg(src, 900, dst) : SCpyPartMsg(src, 0, 900, dst); }, &text);
      EXPECT_EQ(rc, SS_NORES) << mov;
      // Less one for the 0xA0 that was there from the start.
      done = ssMsgInfo(dst)->msgLen - 1;
    }
    const std::string name = mov ? "SMovPartMsg" : "SCpyPartMsg";
    EXPECT_EQ(text, R(125, ERRCLS_DEBUG, 0, name + " : SGetDBuf" + blanks(17) + "failed")) << mov;
    // More than the old room proves that the spare block was used, and fewer than 900 that the
    // call stopped early. The exact number depends on the block size and is not written down here.
    EXPECT_GT(done, room) << mov;
    EXPECT_LT(done, 900) << mov;
    EXPECT_EQ(blocks(dst), 2) << mov;
    EXPECT_EQ(ssMsgCheck(dst), nullptr) << mov;
    EXPECT_EQ(ssMsgCheck(src), nullptr) << mov;
    EXPECT_EQ(contents(dst), cat({0xA0}, Octets(big.begin(), big.begin() + done))) << mov;
    // A move that fails part-way must have taken from the source exactly what reached the
    // destination, so no octet is lost or held twice. A copy leaves the source whole.
    EXPECT_EQ(contents(src), mov ? Octets(big.begin() + done, big.end()) : big) << mov;
    for (MsgBuf *x : {dst, src}) EXPECT_EQ(SPutMsg(x), SS_OK);
  }
}

TEST_F(Msg, RepPartMsgOverwritesInPlace) {
  MsgBuf *src = newMsg(0, {0x41, 0x42, 0x43});
  MsgBuf *dst = newMsg(0, seq(0, 10));
  // Index 2 with count 3 replaces the octets at 2, 3 and 4; the length stays 10.
  EXPECT_EQ(SRepPartMsg(src, 2, 3, dst), SS_OK);
  EXPECT_EQ(contents(dst), (Octets{0, 1, 0x41, 0x42, 0x43, 5, 6, 7, 8, 9}));
  // A count beyond src's length writes all of src, then fails.
  std::string text;
  // The range 6 to 9 fits in dst, so the call starts. src has three octets for four places: 6, 7
  // and 8 are written and 9 keeps its value. A failed status from this operation thus does not
  // mean an unchanged destination, unlike the refusals in the table above.
  EXPECT_EQ(captured([&] { return SRepPartMsg(src, 6, 4, dst); }, &text), SS_FAILED);
  EXPECT_EQ(text, R(0, ERRCLS_INT_PAR, 0, "SRepPartMsg : unable to replace" + blanks(52) + "some bytes "));
  EXPECT_EQ(contents(dst), (Octets{0, 1, 0x41, 0x42, 0x43, 5, 0x41, 0x42, 0x43, 9}));
  EXPECT_EQ(ssMsgCheck(dst), nullptr);
  // Onto itself: nothing moves.
  EXPECT_EQ(SRepPartMsg(dst, 0, 10, dst), SS_OK);
  EXPECT_EQ(contents(dst), (Octets{0, 1, 0x41, 0x42, 0x43, 5, 0x41, 0x42, 0x43, 9}));
  EXPECT_EQ(SPutMsg(src), SS_OK);
  EXPECT_EQ(SPutMsg(dst), SS_OK);

  // Over the block ends of both; shared destination blocks get private
  // copies, and their other holder keeps its octets.
  src = partsMsg({seq(0x50, 2), seq(0x52, 3), seq(0x55, 1)});
  // Blocks of 4, 1 and 5 octets against source blocks of 2, 3 and 1. Writing six octets from index
  // 3 touches the last octet of the first block, the whole second and the first four of the third,
  // so all three destination blocks must be made private.
  dst = partsMsg({seq(0, 4), seq(4, 1), seq(5, 5)});
  MsgBuf *ref = NULL;
  ASSERT_EQ(SAddMsgRef(dst, 0, 0, &ref), SS_OK);
  // Onto itself while shared: no copy is made.
  EXPECT_EQ(SRepPartMsg(ref, 0, 10, ref), SS_OK);
  // The count is still 2: copying the block here would have cost storage for no change in content.
  EXPECT_EQ(ref->cont->desc->refCnt, 2);
  EXPECT_EQ(SRepPartMsg(src, 3, 6, dst), SS_OK);
  EXPECT_EQ(ssMsgCheck(dst), nullptr);
  EXPECT_EQ(contents(dst), cat(cat(seq(0, 3), seq(0x50, 6)), {9}));
  EXPECT_EQ(contents(ref), seq(0, 10));
  // Counts dst's blocks whose storage has a single holder. Three out of three shows that each
  // touched block was replaced, while ref still reads the old ones.
  int priv = 0;
  for (MsgBuf *b = dst->cont; b != NULL; b = b->cont) priv += b->desc->refCnt == 1;
  EXPECT_EQ(priv, 3);
  EXPECT_EQ(SPutMsg(dst), SS_OK);
  EXPECT_EQ(SPutMsg(ref), SS_OK);
  EXPECT_EQ(SPutMsg(src), SS_OK);
}

// ---- Runs ahead, zeros behind ----------------------------------------------------------

TEST_F(Msg, PkMsgMultKeepsTheSourceOrder) {
  const Octets abc = {0x41, 0x42, 0x43};
  // Compare SAddPreMsgMult, which reverses them.
  MsgBuf *m = newMsg(0, {0x58, 0x59});
  EXPECT_EQ(SPkMsgMult(abc.data(), 3, m), SS_OK);
  EXPECT_EQ(contents(m), (Octets{0x41, 0x42, 0x43, 0x58, 0x59}));
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  // The new block holds them at its end; the next run fills the room ahead.
  EXPECT_EQ(m->cont->wrPos, m->cont->desc->limit);
  // Two octets fit in the space left in front of the first run, so the second call must not add a
  // block.
  const int was = blocks(m);
  EXPECT_EQ(SPkMsgMult(abc.data(), 2, m), SS_OK);
  EXPECT_EQ(blocks(m), was);
  EXPECT_EQ(contents(m), (Octets{0x41, 0x42, 0x41, 0x42, 0x43, 0x58, 0x59}));
  EXPECT_EQ(SPutMsg(m), SS_OK);

  // Empty: one block with the octets at the end of its storage, lastBlk.
  m = newMsg();
  EXPECT_EQ(SPkMsgMult(abc.data(), 3, m), SS_OK);
  EXPECT_EQ(blocks(m), 1);
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, m->cont);
  EXPECT_EQ(m->cont->wrPos, m->cont->desc->limit);
  EXPECT_EQ(contents(m), abc);
  EXPECT_EQ(SPutMsg(m), SS_OK);

  // Two blocks: lastBlk stays. Part in the room ahead, the rest new.
  m = partsMsg({seq(0, 2), seq(2, 2)});
  // Both ends are remembered: the first block to open room in it, the last to show that putting
  // blocks ahead does not move lastBlk.
  MsgBuf *first = m->cont;
  MsgBuf *last = ssMsgInfo(m)->lastBlk;
  first->rdPos++;  // one octet of room ahead
  // The octet stepped over no longer counts. msgLen has to match the sum of the block lengths, or
  // ssMsgCheck would object to the test's own change.
  ssMsgInfo(m)->msgLen--;
  // The room takes the octet nearest the old content, 0x43, and the new block ahead holds 0x41 and
  // 0x42. The blocks then read 41 42, 43 01, 02 03.
  EXPECT_EQ(SPkMsgMult(abc.data(), 3, m), SS_OK);
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, last);
  EXPECT_EQ(contents(m), (Octets{0x41, 0x42, 0x43, 1, 2, 3}));
  EXPECT_EQ(blocks(m), 3);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);

  // A shared first block is not written: a new block goes ahead of it.
  m = newMsg(0, {0x58, 0x59});
  MsgBuf *copy = NULL;
  ASSERT_EQ(SAddMsgRef(m, 0, 0, &copy), SS_OK);
  // This moves m's own header; the header in copy still starts at 0x58. The room that now seems
  // free in m is where copy's first octet lies, so writing there would change copy.
  m->cont->rdPos++;
  ssMsgInfo(m)->msgLen--;
  EXPECT_EQ(SPkMsgMult(abc.data(), 1, m), SS_OK);
  EXPECT_EQ(contents(m), (Octets{0x41, 0x59}));
  EXPECT_EQ(contents(copy), (Octets{0x58, 0x59}));
  EXPECT_EQ(SPutMsg(copy), SS_OK);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

TEST_F(Msg, PadPstMsgFillsTheRoomBehindFirst) {
  MsgBuf *m = newMsg(0, {1});
  const int room = ssBlkRoomBehind(m->cont);
  // Two short of the room, whatever the pool's block size is, so that exactly two octets stay
  // free; the assertion below confirms it.
  const Octets fill = pattern(room - 2, 1);
  ASSERT_EQ(SAddPstMsgMult(fill.data(), (MsgLen)fill.size(), m), SS_OK);
  ASSERT_EQ(ssBlkRoomBehind(m->cont), 2);
  MsgBuf *first = m->cont;
  // Five zeros against two free octets: two fill the first block up to its limit and three go into
  // a new one.
  EXPECT_EQ(SPadPstMsg(5, m), SS_OK);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(blocks(m), 2);
  EXPECT_EQ(first->wrPos, first->desc->limit);
  EXPECT_EQ(ssBlkLen(ssMsgInfo(m)->lastBlk), 3);
  EXPECT_EQ(contents(m), cat(cat({1}, fill), Octets(5, 0)));
  EXPECT_EQ(SPutMsg(m), SS_OK);

  // Empty, and behind a shared block: zeros in a new block only.
  m = newMsg();
  EXPECT_EQ(SPadPstMsg(3, m), SS_OK);
  EXPECT_EQ(contents(m), Octets(3, 0));
  MsgBuf *ref = NULL;
  ASSERT_EQ(SAddMsgRef(m, 0, 0, &ref), SS_OK);
  // ref's block has its storage in common with m, so its free space must not be used; the two
  // zeros get a block of their own and m stays at three.
  EXPECT_EQ(SPadPstMsg(2, ref), SS_OK);
  EXPECT_EQ(blocks(ref), 2);
  EXPECT_EQ(contents(ref), Octets(5, 0));
  EXPECT_EQ(contents(m), Octets(3, 0));
  EXPECT_EQ(ssMsgCheck(ref), nullptr);
  EXPECT_EQ(SPutMsg(ref), SS_OK);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// No block to be had: the message is as it was, room ahead and behind
// included, and nothing is reported.
TEST_F(Msg, RunsAheadAndZerosBehindFailingChangeNothing) {
  MsgBuf *m = newMsg(0, seq(0, 4));
  m->cont->rdPos++;  // one octet of room ahead
  ssMsgInfo(m)->msgLen--;
  const int behind = ssBlkRoomBehind(m->cont);
  // Equal contents alone would not show that a failing call had used up some of the room; the two
  // pointers do.
  const U8 *rd = m->cont->rdPos, *wr = m->cont->wrPos;
  const Octets big = pattern(behind + 10);
  std::string text;
  {
    // A run of three with one octet of room ahead leaves two that need a block, which is the size
    // asked for here besides the header and descriptor.
    Hog hog(SS_HDR_DESC_SIZE + 2);
    // The first octet could have gone into the room ahead. The operation must find out that the
    // rest has no place before it writes any of it.
    EXPECT_EQ(captured([&] { return SPkMsgMult(big.data(), 3, m); }, &text), SS_NORES);
    EXPECT_EQ(text, "");
    // One zero more than the room behind can take, so that a block is needed even though nearly
    // all of the run would fit.
    EXPECT_EQ(captured([&] { return SPadPstMsg((MsgLen)(behind + 1), m); }, &text), SS_NORES);
    EXPECT_EQ(text, "");
    EXPECT_EQ(m->cont->rdPos, rd);
    EXPECT_EQ(m->cont->wrPos, wr);
    EXPECT_EQ(contents(m), seq(1, 3));
    EXPECT_EQ(ssMsgCheck(m), nullptr);
  }
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// ---- Merging blocks --------------------------------------------------------------------

TEST_F(Msg, CompressMsgMergesEveryBlock) {
  MsgBuf *m = partsMsg({seq(0, 3), seq(3, 1), seq(4, 6)});
  MsgBuf *ref = NULL;
  // With each block held twice, the merge may not gather the octets into one of the old blocks;
  // ref must read the same afterwards.
  ASSERT_EQ(SAddMsgRef(m, 0, 0, &ref), SS_OK);  // every block shared
  // Starts the block walk before the merge, so that the message remembers a block which the merge
  // is about to replace.
  ASSERT_EQ(SInitNxtDBuf(m), SS_OK);
  EXPECT_EQ(SCompressMsg(m), SS_OK);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(blocks(m), 1);
  // The merged block belongs to m alone.
  EXPECT_EQ(m->cont->desc->refCnt, 1);
  EXPECT_EQ(ssMsgInfo(m)->msgLen, 10);
  EXPECT_EQ(contents(m), seq(0, 10));
  EXPECT_EQ(contents(ref), seq(0, 10));
  // The walk goes on in the block that now holds the octets.
  MsgBuf *next = NULL;
  EXPECT_EQ(SGetNxtDBuf(m, &next), SS_OK);
  EXPECT_EQ(next, m->cont);
  // One block: nothing changes.
  MsgBuf *only = m->cont;
  EXPECT_EQ(SCompressMsg(m), SS_OK);
  EXPECT_EQ(m->cont, only);
  EXPECT_EQ(SPutMsg(ref), SS_OK);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

TEST_F(Msg, CompressMsgReportsNoBlockAndJoinFirst2DoesNot) {
  MsgBuf *n = partsMsg({seq(0, 1), seq(1, 1)});
  std::string text;
  {
    // n holds two octets in all, so a merged block needs no more than this size, and none is left.
    Hog hog(SS_HDR_DESC_SIZE + 2);
    EXPECT_EQ(captured([&] { return SCompressMsg(n); }, &text), SS_FAILED);
    EXPECT_EQ(text, R(198, ERRCLS_DEBUG, 0, "SCompressMsg : ssGetDBufOfSize" + blanks(17) + "failed"));
    // The same shortage with the same status, but without a report; a caller sees it in the return
    // value alone.
    EXPECT_EQ(captured([&] { return SJoinFirst2(n); }, &text), SS_FAILED);
    EXPECT_EQ(text, "");
  }
  // A failed merge must leave the old blocks in place, so both octets are still there.
  EXPECT_EQ(contents(n), seq(0, 2));
  EXPECT_EQ(SPutMsg(n), SS_OK);
}

TEST_F(Msg, JoinFirst2) {
  // The first block holds one octet: the blocks are merged.
  MsgBuf *m = partsMsg({seq(0, 1), seq(1, 4), seq(5, 2)});
  EXPECT_EQ(SJoinFirst2(m), SS_OK);
  // All three blocks become one, not just as many as it takes to bring two octets together.
  EXPECT_EQ(blocks(m), 1);
  EXPECT_EQ(contents(m), seq(0, 7));
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);
  // Already two octets in the first block: nothing changes.
  m = partsMsg({seq(0, 2), seq(2, 1)});
  MsgBuf *first = m->cont;
  EXPECT_EQ(SJoinFirst2(m), SS_OK);
  EXPECT_EQ(m->cont, first);
  EXPECT_EQ(blocks(m), 2);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// ---- Exchanging two messages --------------------------------------------------------------

TEST_F(Msg, SwapMsgExchangesTheContents) {
  // Different pools, lengths and values on the two sides, so that anything left behind by the
  // exchange shows.
  MsgBuf *a = newMsg(0, seq(0, 3));
  MsgBuf *b = newMsg(3, seq(10, 7));
  MsgInfo *ia = ssMsgInfo(a);
  // Marks in the control data, which has to travel along with the octets. They are looked up again
  // through the heads after the exchange, not through ia.
  ia->pst.event = 5;
  ia->msgKind = SS_M_TIMER;
  EXPECT_EQ(SSwapMsg(a, b), SS_OK);
  EXPECT_EQ(contents(a), seq(10, 7));
  EXPECT_EQ(contents(b), seq(0, 3));
  EXPECT_EQ(ssMsgInfo(a)->pool, 3);
  EXPECT_EQ(ssMsgInfo(b)->pool, 0);
  EXPECT_EQ(ssMsgInfo(b)->pst.event, 5);
  EXPECT_EQ(ssMsgInfo(b)->msgKind, SS_M_TIMER);
  EXPECT_EQ(ssMsgCheck(a), nullptr);
  EXPECT_EQ(ssMsgCheck(b), nullptr);
  // With itself: nothing visible changes.
  EXPECT_EQ(SSwapMsg(a, a), SS_OK);
  EXPECT_EQ(contents(a), seq(10, 7));
  EXPECT_EQ(ssMsgCheck(a), nullptr);
  EXPECT_EQ(SPutMsg(a), SS_OK);
  EXPECT_EQ(SPutMsg(b), SS_OK);
}

// Each head keeps its place in a queue: the queue stays walkable with its
// count, and the unqueued message stays unlinked.
TEST_F(Msg, SwapMsgKeepsTheQueueWhole) {
  QRec q;
  ASSERT_EQ(SQInit(&q), SS_OK);
  MsgBuf *queued[3];
  for (int i = 0; i < 3; i++) {
    // Lengths 1, 2 and 3 starting at 0, 10 and 20, so that the contents tell which message they
    // came from.
    queued[i] = newMsg(0, seq(i * 10, i + 1));
    ASSERT_EQ(SQAddLast(queued[i], &q), SS_OK);
  }
  MsgBuf *loose = newMsg(0, seq(100, 5));
  // The middle head has neighbours on both sides, so both of its links would be at risk if whole
  // heads were exchanged.
  EXPECT_EQ(SSwapMsg(queued[1], loose), SS_OK);
  EXPECT_EQ(ssQCheck(&q), nullptr);
  EXPECT_EQ(q.count, 3u);
  EXPECT_EQ(loose->next, nullptr);
  EXPECT_EQ(loose->prev, nullptr);
  EXPECT_EQ(contents(loose), seq(10, 2));
  // Two queued heads of one queue exchange contents, not places.
  EXPECT_EQ(SSwapMsg(queued[0], queued[2]), SS_OK);
  EXPECT_EQ(ssQCheck(&q), nullptr);
  // The first exchange put 100 to 104 into the middle head; the second swapped 0 and 20 to 22
  // between the outer two. The heads themselves must still come out in the order they were queued.
  const Octets want[3] = {seq(20, 3), seq(100, 5), seq(0, 1)};
  for (int i = 0; i < 3; i++) {
    MsgBuf *x = NULL;
    ASSERT_EQ(SQRemFirst(&x, &q), SS_OK);
    EXPECT_EQ(x, queued[i]);
    EXPECT_EQ(contents(x), want[i]) << i;
    EXPECT_EQ(SPutMsg(x), SS_OK);
  }
  EXPECT_EQ(q.count, 0u);
  EXPECT_EQ(SPutMsg(loose), SS_OK);
}

TEST_F(Msg, GetBufRegionPoolStoresWhatIsAskedFor) {
  // Pool 3 differs from the region number 0, so results stored through the wrong pointer would be
  // noticed.
  MsgBuf *m = newMsg(3);
  RegionId rg = 0xEE;
  PoolId pl = 0xEE;
  EXPECT_EQ(SGetBufRegionPool(m, NULL, &pl), SS_OK);
  EXPECT_EQ(pl, 3);
  EXPECT_EQ(rg, 0xEE);
  // Set back to the marker, so that the next call is seen to leave alone the value it was not
  // asked for.
  pl = 0xEE;
  EXPECT_EQ(SGetBufRegionPool(m, &rg, NULL), SS_OK);
  EXPECT_EQ(rg, 0);
  EXPECT_EQ(pl, 0xEE);
  rg = 0xEE;
  EXPECT_EQ(SGetBufRegionPool(m, &rg, &pl), SS_OK);
  EXPECT_EQ(rg, 0);
  EXPECT_EQ(pl, 3);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// ---- The length limit ------------------------------------------------------------------------

// Every operation here that adds octets refuses to pass maxS16 and changes
// nothing; reaching it exactly is allowed.
TEST_F(Msg, PartOperationsNeverPassMaxS16) {
  // Two octets below the limit: adding two reaches maxS16 exactly and adding three passes it by
  // one.
  const Octets big = pattern(maxS16 - 2);
  MsgBuf *src = newMsg(0, seq(0, 10));
  const struct {
    const char *what;
    std::function<S16(MsgBuf *, int)> add;  // adds n octets
  } adds[] = {
      {"SPkMsgMult", [&](MsgBuf *m, int n) { return SPkMsgMult(big.data(), (MsgLen)n, m); }},
      {"SPadPstMsg", [&](MsgBuf *m, int n) { return SPadPstMsg((MsgLen)n, m); }},
      {"SCpyPartMsg", [&](MsgBuf *m, int n) { return SCpyPartMsg(src, 0, (MsgLen)n, m); }},
      {"SMovPartMsg", [&](MsgBuf *m, int n) { return SMovPartMsg(src, (MsgLen)n, m); }},
  };
  // The rows share src, and the move has to stay last. Its accepted call takes two octets out of
  // src for good, so a row after it would find 8 instead of 10 and fail the size check.
  for (const auto &a : adds) {
    MsgBuf *m = newMsg(3, big);
    std::string text;
    // The source has enough octets for this call, so the length of m is the sole reason to refuse.
    // No report is expected, just SS_NORES.
    EXPECT_EQ(captured([&] { return a.add(m, 3); }, &text), SS_NORES) << a.what;
    EXPECT_EQ(text, "") << a.what;
    EXPECT_EQ(ssMsgInfo(m)->msgLen, maxS16 - 2) << a.what;
    EXPECT_EQ(contents(src).size(), 10u) << a.what;
    // The same message is used again, which also shows that the refusal left it fit for a further
    // append.
    EXPECT_EQ(a.add(m, 2), SS_OK) << a.what;
    EXPECT_EQ(ssMsgInfo(m)->msgLen, maxS16) << a.what;
    EXPECT_EQ(ssMsgCheck(m), nullptr) << a.what;
    EXPECT_EQ(SPutMsg(m), SS_OK);
  }
  EXPECT_EQ(SPutMsg(src), SS_OK);
}

}  // namespace
