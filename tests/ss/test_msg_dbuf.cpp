// Data blocks one at a time: refusals with their exact reports, handing
// blocks in and out, the walk and its cursor when blocks leave under it, the
// pointers into a block's storage, the alignment moves, and the region and
// pool questions with the region Table Semaphore. Region 0 is built the way
// start-up builds it (one test, SPoolRes after a start, runs start-up itself).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cm/cm_mem.h"
#include "ss/ss_gen.h"
#include "ss/ss_init.h"
#include "ss/ss_lock.h"
#include "ss/ss_mem.h"
#include "ss/ss_msg.h"
#include "support/capture_stdout.h"
#include "w32/w32.h"

#include "test_init_env.h"
#include "test_msg_env.h"

namespace {

using namespace msgenv;

// Fixes the module name in the expected report, so a row gives just the code, class, value and
// text.
std::string R(U32 code, U32 cls, U32 val, const std::string &text) {
  return report("ss_msg", code, cls, val, text);
}

// A data block of region 0, pool 0, holding the given octets from base on.
MsgBuf *newBlk(const std::vector<U8> &octets = {}) {
  // The checks here are EXPECT because an ASSERT can't be used in a function that returns a value.
  // The null return below keeps the copy from writing through a missing block.
  MsgBuf *b = NULL;
  EXPECT_EQ(SGetDBuf(0, 0, &b), SS_OK);
  if (b == NULL) return NULL;
  // The copy isn't checked against the block's limit, so callers must pass no more octets than a
  // pool 0 block can hold.
  if (!octets.empty()) memcpy(b->wrPos, octets.data(), octets.size());
  b->wrPos += octets.size();
  return b;
}

// ---- Refusals ---------------------------------------------------------------

TEST_F(Msg, DataBlockRefusalsReportExactlyAndChangeNothing) {
  // The three objects cover the roles the calls mix up: a message head with one block of 20
  // octets, a loose block with three octets, and a loose empty block.
  const std::vector<U8> octets = pattern(20);
  MsgBuf *m = newMsg(0, octets);
  MsgBuf *blk = newBlk({1, 2, 3});
  MsgBuf *fresh = newBlk();
  const U32 P = ERRCLS_INT_PAR, D = ERRCLS_DEBUG;
  MsgBuf *out = NULL;
  Data *area = NULL;
  MsgLen alen = 0;
  U8 st8 = 0xA5;
  // Several reports carry a run of 51 blanks inside their text. The comparison is octet for octet,
  // so the run is part of what is expected.
  const std::string B51 = blanks(51);
  // For an empty block the room behind it is the largest length SUpdMsg accepts, so whole + 1 is
  // the first length that must be refused.
  const int whole = ssBlkRoomBehind(fresh);
  // Marker addresses that are compared and never read through. If out or area still equals its
  // marker after a call, the call stored nothing there.
  MsgBuf *const kOut = (MsgBuf *)&alen;
  Data *const kArea = (Data *)&st8;

  // One refused or no-effect call, with its return code and the full text it must print. An empty
  // text means that the call must stay silent.
  struct Case {
    const char *what;
    std::function<S16()> call;
    S16 rc;
    std::string out;
    bool areaNone = false;  // the row stores none in area
  };
  // Rows with several bad arguments also pin the order of the checks. SUpdMsg(NULL, NULL, -1) must
  // give 159, so the head is looked at first; with a good head the same call gives 160, so the
  // block comes before the length. The lambdas capture by reference, so they see the markers as
  // the loop sets them.
  const std::vector<Case> cases = {
      {"SUpdMsg null", [&] { return SUpdMsg(NULL, NULL, -1); }, SS_FAILED, R(159, P, 0, "SUpdMsg : Null Buffer")},
      {"SUpdMsg dBuf", [&] { return SUpdMsg(m, NULL, -1); }, SS_FAILED, R(160, P, 0, "SUpdMsg : Null Buffer")},
      {"SUpdMsg len -1", [&] { return SUpdMsg(m, fresh, -1); }, SS_FAILED, R(161, P, 0, "SUpdMsg : Invalid length")},
      {"SUpdMsg head as block", [&] { return SUpdMsg(m, m, 1); }, SS_FAILED,
       R(162, P, 0, "SUpdMsg : Incorrect buffer" + B51 + "type")},
      {"SUpdMsg block as head", [&] { return SUpdMsg(fresh, fresh, 1); }, SS_FAILED,
       R(162, P, 0, "SUpdMsg : Incorrect buffer" + B51 + "type")},
      {"SUpdMsg one past", [&] { return SUpdMsg(m, fresh, (MsgLen)(whole + 1)); }, SS_FAILED,
       R(163, D, 0, "SUpdMsg:Offset out of bounds")},
      {"SUpdMsg far past", [&] { return SUpdMsg(m, fresh, maxS16); }, SS_FAILED,
       R(163, D, 0, "SUpdMsg:Offset out of bounds")},
      {"SUpdMsg len 0", [&] { return SUpdMsg(m, fresh, 0); }, SS_OK, ""},
      {"SAddDBufPst null", [&] { return SAddDBufPst(m, NULL); }, SS_FAILED, R(164, P, 0, "SAddDBufPst : Null Buffer")},
      {"SAddDBufPst null head", [&] { return SAddDBufPst(NULL, blk); }, SS_FAILED,
       R(164, P, 0, "SAddDBufPst : Null Buffer")},
      {"SAddDBufPst types", [&] { return SAddDBufPst(blk, m); }, SS_FAILED,
       R(165, P, 0, "SAddDBufPst : Incorrect" + B51 + "buffer type")},
      {"SAddDBufPst empty", [&] { return SAddDBufPst(m, fresh); }, SS_OK, ""},
      {"SAddDBufPre null", [&] { return SAddDBufPre(NULL, NULL); }, SS_FAILED,
       R(166, P, 0, "SAddDBufPre : Null Buffer")},
      {"SAddDBufPre types", [&] { return SAddDBufPre(m, m); }, SS_FAILED,
       R(167, P, 0, "SAddDBufPre : Incorrect" + B51 + "buffer type")},
      {"SAddDBufPre empty", [&] { return SAddDBufPre(m, fresh); }, SS_OK, ""},
      {"SRemDBufPre dBuf", [&] { return SRemDBufPre(NULL, NULL); }, SS_FAILED,
       R(168, P, 0, "SRemDBufPre : Null Buffer")},
      {"SRemDBufPre mBuf", [&] { return SRemDBufPre(NULL, &out); }, SS_FAILED,
       R(169, P, 0, "SRemDBufPre : Null Buffer")},
      {"SRemDBufPre block", [&] { return SRemDBufPre(blk, &out); }, SS_FAILED,
       R(170, P, 0, "SRemDBufPre : Incorrect" + B51 + "buffer type")},
      {"SRemDBufPst dBuf", [&] { return SRemDBufPst(m, NULL); }, SS_FAILED,
       R(171, P, 0, "SRemDBufPst : Null Buffer")},
      {"SRemDBufPst mBuf", [&] { return SRemDBufPst(NULL, &out); }, SS_FAILED,
       R(172, P, 0, "SRemDBufPst : Null Buffer")},
      {"SRemDBufPst block", [&] { return SRemDBufPst(blk, &out); }, SS_FAILED,
       R(173, P, 0, "SRemDBufPst : Incorrect" + B51 + "buffer type")},
      {"SInitNxtDBuf null", [&] { return SInitNxtDBuf(NULL); }, SS_FAILED,
       R(174, P, 0, "SInitNxtDBuf : Null Buffer")},
      {"SInitNxtDBuf block", [&] { return SInitNxtDBuf(blk); }, SS_FAILED,
       R(175, P, 0, "SInitNxtDBuf : Incorrect" + B51 + "buffer type")},
      {"SGetNxtDBuf mBuf", [&] { return SGetNxtDBuf(NULL, NULL); }, SS_FAILED,
       R(176, P, 0, "SGetNxtDBuf : Null Buffer")},
      {"SGetNxtDBuf dBuf", [&] { return SGetNxtDBuf(m, NULL); }, SS_FAILED,
       R(177, P, 0, "SGetNxtDBuf : Null Buffer")},
      {"SGetNxtDBuf block", [&] { return SGetNxtDBuf(blk, &out); }, SS_FAILED,
       R(178, P, 0, "SGetNxtDBuf : Incorrect" + B51 + "buffer type")},
      {"SChkNxtDBuf null", [&] { return SChkNxtDBuf(NULL); }, SS_FAILED,
       R(179, P, 0, "SChkNxtDBuf : Null Buffer")},
      {"SChkNxtDBuf block", [&] { return SChkNxtDBuf(blk); }, SS_FAILED,
       R(180, P, 0, "SChkNxtDBuf : Incorrect" + B51 + "buffer type")},
      {"SGetDataRx dBuf", [&] { return SGetDataRx(NULL, -1, NULL, NULL); }, SS_FAILED,
       R(181, P, 0, "SGetDataRx : Null Buffer")},
      {"SGetDataRx areaLen", [&] { return SGetDataRx(fresh, 0, &area, NULL); }, SS_FAILED,
       R(182, P, 0, "SGetDataRx : Null Buffer")},
      {"SGetDataRx rxOff -1", [&] { return SGetDataRx(fresh, -1, &area, &alen); }, SS_FAILED,
       R(182, P, 0, "SGetDataRx : Null Buffer")},
      {"SGetDataRx area", [&] { return SGetDataRx(fresh, 0, NULL, &alen); }, SS_FAILED,
       R(183, P, 0, "SGetDataRx : Null Buffer")},
      {"SGetDataRx head", [&] { return SGetDataRx(m, 0, &area, &alen); }, SS_FAILED,
       R(184, P, 0, "SGetDataRx : Incorrect" + B51 + "buffer type")},
      {"SGetDataTx area", [&] { return SGetDataTx(NULL, NULL, NULL); }, SS_FAILED,
       R(187, P, 0, "SGetDataTx : Null Buffer")},
      {"SGetDataTx dBuf", [&] { return SGetDataTx(NULL, &area, &alen); }, SS_FAILED,
       R(188, P, 0, "SGetDataTx : Null Buffer"), true},
      {"SGetDataTx areaLen", [&] { return SGetDataTx(blk, &area, NULL); }, SS_FAILED,
       R(189, P, 0, "SGetDataTx : Null Buffer")},
      {"SGetDataTx head", [&] { return SGetDataTx(m, &area, &alen); }, SS_FAILED,
       R(190, P, 0, "SGetDataTx : Incorrect" + B51 + "buffer type"), true},
      {"SAlignDBufEven null", [&] { return SAlignDBufEven(NULL); }, SS_FAILED,
       R(199, P, 0, "SAlignDBufEven : Null" + blanks(17) + "Buffer")},
      {"SAlignDBufEven head", [&] { return SAlignDBufEven(m); }, SS_FAILED,
       R(200, P, 0, "SAlignDBufEven : Incorrect" + B51 + "buffer type")},
      {"SAlignDBuf null", [&] { return SAlignDBuf(NULL, 4); }, SS_FAILED,
       R(201, P, 0, "SAlignDBuf: Null" + blanks(17) + "Buffer")},
      {"SAlignDBuf head", [&] { return SAlignDBuf(m, 0); }, SS_FAILED,
       R(202, P, 0, "SAlignDBuf: Incorrect" + B51 + "buffer type")},
      // align 0 has no multiple: refused like a block without room.
      {"SAlignDBuf align 0", [&] { return SAlignDBuf(blk, 0); }, SS_FAILED, ""},
      {"SMemStatus region 2", [&] { return SMemStatus(2, 0, &st8); }, SS_FAILED, R(203, P, 2, "Invalid region")},
      {"SMemStatus status", [&] { return SMemStatus(1, 9, NULL); }, SS_FAILED, R(204, P, 1, "Null pointer")},
      {"SChkRegionPool region 2", [&] { return SChkRegionPool(2, 9); }, SS_FAILED, R(205, P, 2, "Invalid region")},
      {"SChkRegionPool pool 8", [&] { return SChkRegionPool(0, 8); }, SS_FAILED, R(206, P, 8, "Invalid pool")},
      {"SChkRegionPool region 1", [&] { return SChkRegionPool(1, 0); }, SS_FAILED,
       R(209, P, 1, "Region not registered")},
      {"SPoolRes region 2", [&] { return SPoolRes(2, 9, NULL); }, SS_FAILED, R(229, P, 2, "Invalid region")},
      {"SPoolRes pool 8", [&] { return SPoolRes(0, 8, NULL); }, SS_FAILED, R(230, P, 8, "Invalid pool")},
      {"SPoolRes status", [&] { return SPoolRes(1, 0, NULL); }, SS_FAILED, R(231, P, 0, "Null pointer")},
      {"SPoolRes region 1", [&] { return SPoolRes(1, 0, (U16 *)&alen); }, SS_FAILED,
       R(234, P, 1, "Region not registered")},
      {"SPoolRes pool 4", [&] { return SPoolRes(0, 4, (U16 *)&alen); }, SS_FAILED, R(235, D, 0, "Invalid pool")},
  };

  // Taken after the three objects exist, so an equal count after a row means the call neither took
  // memory nor gave any back.
  const unsigned long held = freeOctets();
  const std::vector<U8> blkOctets(blk->rdPos, blk->wrPos);
  const U8 *blkRd = blk->rdPos;
  for (const Case &c : cases) {
    // Set again for each row, because two SGetDataTx rows do store none in area and would
    // otherwise spoil the check of the row after them.
    out = kOut;
    area = kArea;
    alen = 0x1234;
    std::string text;
    // The call's own result and its printed text come back together, so the return code and the
    // report are checked on one and the same call.
    EXPECT_EQ(captured(c.call, &text), c.rc) << c.what;
    EXPECT_EQ(text, c.out) << c.what;
    EXPECT_EQ(out, kOut) << c.what;
    EXPECT_EQ(area, c.areaNone ? nullptr : kArea) << c.what;
    // Also covers the SPoolRes rows that pass alen as their status: a refused question must not
    // write its answer.
    EXPECT_EQ(alen, 0x1234) << c.what;
    EXPECT_EQ(ssMsgCheck(m), nullptr) << c.what;
    EXPECT_EQ(contents(m), octets) << c.what;
    EXPECT_EQ(blocks(m), 1) << c.what;
    EXPECT_EQ(blk->rdPos, blkRd) << c.what;
    EXPECT_EQ(std::vector<U8>(blk->rdPos, blk->wrPos), blkOctets) << c.what;
    // The fresh block went through the adding calls with length 0 or bad arguments, so it must
    // still be empty and linked to nothing.
    EXPECT_EQ(ssBlkLen(fresh), 0) << c.what;
    EXPECT_EQ(fresh->cont, nullptr) << c.what;
    EXPECT_EQ(freeOctets(), held) << c.what;
  }
  // One check is enough here: st8 isn't reset between rows, so a status written by an earlier row
  // would still show.
  EXPECT_EQ(st8, 0xA5);
  // None of the rows handed a block over, so both are still the caller's and have to be released
  // apart from the message.
  EXPECT_EQ(SPutDBuf(0, 0, fresh), SS_OK);
  EXPECT_EQ(SPutDBuf(0, 0, blk), SS_OK);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// The region Table Semaphore failing underneath SChkRegionPool and SPoolRes:
// the platform's report (if any) first, then the operation's.
TEST_F(Msg, RegionQuestionsReportSemaphoreFailures) {
  U16 st = 0;
  const U32 D = ERRCLS_DEBUG;
  // In the release rows for region 1 the semaphore failure takes the place of the usual refusal:
  // SChkRegionPool gives 208 rather than 209, and SPoolRes 233 rather than 234.
  const struct {
    const char *what;
    W32FaultKind fault;
    std::function<S16()> call;
    U32 code, val;
    std::string text;
  } cases[] = {
      {"SChkRegionPool lock", W32_FAULT_WAIT, [] { return SChkRegionPool(0, 0); }, 207, 1,
       "Could not lock region table"},
      {"SChkRegionPool release, unregistered", W32_FAULT_POST, [] { return SChkRegionPool(1, 0); }, 208, 0,
       "Could not release semaphore"},
      {"SChkRegionPool release", W32_FAULT_POST, [] { return SChkRegionPool(0, 0); }, 210, 0,
       "Could not release semaphore"},
      {"SPoolRes lock", W32_FAULT_WAIT, [&] { return SPoolRes(0, 0, &st); }, 232, 1, "Could not lock region table"},
      {"SPoolRes release, unregistered", W32_FAULT_POST, [&] { return SPoolRes(1, 0, &st); }, 233, 0,
       "Could not release semaphore"},
      {"SPoolRes release", W32_FAULT_POST, [&] { return SPoolRes(0, 0, &st); }, 236, 0,
       "Could not release semaphore"},
  };
  for (const auto &c : cases) {
    std::string text;
    // The fault is armed directly before the call and reset directly after it, ahead of the
    // checks, so it can't hit the test's own later use of the platform.
    w32FaultArm(c.fault, 1);
    S16 rc = captured(c.call, &text);
    w32FaultReset();
    EXPECT_EQ(rc, SS_FAILED) << c.what;
    const std::string mine = R(c.code, D, c.val, c.text);
    // This must stop the test when it fails: with a text shorter than the expected report, the
    // unsigned subtraction below would wrap and substr would throw.
    ASSERT_GE(text.size(), mine.size()) << c.what;
    // Comparing just the tail allows for a platform report in front and still requires the
    // operation's own report to come last.
    EXPECT_EQ(text.substr(text.size() - mine.size()), mine) << c.what;
  }
}

// ---- Handing blocks in and out ------------------------------------------------

TEST_F(Msg, UpdMsgTakesTheOctetsFromTheReadPointer) {
  MsgBuf *m = newMsg(0, {9});
  // The whole storage from rdPos fits; the block becomes the last one.
  MsgBuf *b = newBlk();
  const int whole = ssBlkRoomBehind(b);
  // Fills the storage without moving wrPos, so the block still counts as empty. It is the length
  // given to SUpdMsg that turns these octets into content.
  memset(b->rdPos, 0x5A, (size_t)whole);
  EXPECT_EQ(SUpdMsg(m, b, (MsgLen)whole), SS_OK);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, b);
  EXPECT_EQ(ssMsgInfo(m)->msgLen, 1 + whole);
  // Taking the whole room must leave the write pointer exactly on the limit, which is the highest
  // place it may reach.
  EXPECT_EQ(b->wrPos, b->desc->limit);

  // From a read pointer inside the storage, len counts from there, and it
  // may also shorten what the block held.
  MsgBuf *c = newBlk({1, 2, 3, 4, 5, 6});
  // The block now starts at octet 3 and holds 3, 4, 5, 6. The room is measured from here to the
  // limit, so the two skipped octets don't count towards it.
  c->rdPos += 2;
  const int room = (int)(c->desc->limit - c->rdPos);
  std::string text;
  EXPECT_EQ(captured([&] { return SUpdMsg(m, c, (MsgLen)(room + 1)); }, &text), SS_FAILED);
  EXPECT_EQ(text, R(163, ERRCLS_DEBUG, 0, "SUpdMsg:Offset out of bounds"));
  // The refused update must leave wrPos alone, so the four octets are still there for the next
  // call.
  EXPECT_EQ(ssBlkLen(c), 4);
  // A length of 3 is less than the four octets held: wrPos moves back, and the message gets 3, 4,
  // 5 without the 6.
  EXPECT_EQ(SUpdMsg(m, c, 3), SS_OK);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  std::vector<U8> want = {9};
  want.insert(want.end(), (size_t)whole, 0x5A);
  want.insert(want.end(), {3, 4, 5});
  EXPECT_EQ(contents(m), want);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

TEST_F(Msg, AddDBufEnds) {
  MsgBuf *m = newMsg();
  // Ahead of an empty message: first block and last block at once.
  MsgBuf *five = newBlk({1, 2, 3, 4, 5});
  // The message has no block yet, so putting one in front must also set lastBlk. Otherwise a later
  // add at the end would start from a stale end.
  EXPECT_EQ(SAddDBufPre(m, five), SS_OK);
  EXPECT_EQ(m->cont, five);
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, five);
  // An empty block is not added and stays the caller's.
  MsgBuf *empty = newBlk();
  // The return code is SS_OK although nothing was linked, so a caller can't tell from it whether
  // the message now owns the block.
  EXPECT_EQ(SAddDBufPst(m, empty), SS_OK);
  EXPECT_EQ(SAddDBufPre(m, empty), SS_OK);
  EXPECT_EQ(blocks(m), 1);
  EXPECT_EQ(ssMsgInfo(m)->msgLen, 5);
  // Behind and ahead of blocks already there.
  MsgBuf *tail = newBlk({6, 7});
  EXPECT_EQ(SAddDBufPst(m, tail), SS_OK);
  MsgBuf *head = newBlk({0});
  EXPECT_EQ(SAddDBufPre(m, head), SS_OK);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  // The octets come out in chain order: the block put in front gives 0, the first one 1 to 5, and
  // the one added behind 6 and 7.
  EXPECT_EQ(contents(m), (std::vector<U8>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, tail);
  // The empty block never joined the message, so releasing the message wouldn't release it.
  EXPECT_EQ(SPutDBuf(0, 0, empty), SS_OK);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// A block that would take the message past maxS16 is refused, nothing
// changed; one that reaches it exactly is taken.
TEST_F(Msg, AddedBlocksNeverPassMaxS16) {
  MsgBuf *m = newMsg(3);
  // Leaves room for exactly three more octets, so a block of four is one too many and a block of
  // three just fits.
  const std::vector<U8> big = pattern(maxS16 - 3);
  ASSERT_EQ(SAddPstMsgMult(big.data(), (MsgLen)big.size(), m), SS_OK);
  const struct {
    const char *what;
    std::function<S16(MsgBuf *)> add;
  } adds[] = {
      {"SUpdMsg", [&](MsgBuf *b) { return SUpdMsg(m, b, (MsgLen)ssBlkLen(b)); }},
      {"SAddDBufPst", [&](MsgBuf *b) { return SAddDBufPst(m, b); }},
      {"SAddDBufPre", [&](MsgBuf *b) { return SAddDBufPre(m, b); }},
  };
  for (const auto &a : adds) {
    MsgBuf *b = newBlk({1, 2, 3, 4});
    std::string text;
    // This refusal has a return code of its own and prints nothing, unlike the argument errors,
    // which give SS_FAILED with a report.
    EXPECT_EQ(captured([&] { return a.add(b); }, &text), SS_NORES) << a.what;
    EXPECT_EQ(text, "") << a.what;
    EXPECT_EQ(ssMsgInfo(m)->msgLen, maxS16 - 3) << a.what;
    EXPECT_EQ(ssMsgCheck(m), nullptr) << a.what;
    EXPECT_EQ(b->cont, nullptr) << a.what;
    // Dropping one octet leaves three. The same block is then offered again, which also shows that
    // the refusal left it fit for use.
    b->wrPos--;
    EXPECT_EQ(a.add(b), SS_OK) << a.what;
    EXPECT_EQ(ssMsgInfo(m)->msgLen, maxS16) << a.what;
    MsgBuf *back = NULL;
    // Takes the block back from the end it was added to, so the next way of adding starts again at
    // maxS16 - 3. Only an add in front makes it the first block.
    EXPECT_EQ(b == m->cont ? SRemDBufPre(m, &back) : SRemDBufPst(m, &back), SS_OK) << a.what;
    EXPECT_EQ(back, b) << a.what;
    EXPECT_EQ(SPutDBuf(0, 0, b), SS_OK);
  }
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

TEST_F(Msg, RemDBufEnds) {
  MsgBuf *m = newMsg();
  // Pointing out at itself gives it a value that isn't null, so a null afterwards must have been
  // stored by the call.
  MsgBuf *out = (MsgBuf *)&out;
  // Nothing to hand out: none is stored.
  EXPECT_EQ(SRemDBufPre(m, &out), SS_NODATA);
  EXPECT_EQ(out, nullptr);
  out = (MsgBuf *)&out;
  EXPECT_EQ(SRemDBufPst(m, &out), SS_NODATA);
  EXPECT_EQ(out, nullptr);

  MsgBuf *a = newBlk({1, 2});
  MsgBuf *b = newBlk({3});
  MsgBuf *c = newBlk({4, 5, 6});
  for (MsgBuf *x : {a, b, c}) ASSERT_EQ(SAddDBufPst(m, x), SS_OK);
  EXPECT_EQ(SRemDBufPst(m, &out), SS_OK);
  EXPECT_EQ(out, c);
  // The chain is linked forwards through cont, so when the last block leaves, lastBlk has to move
  // back to the one before it.
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, b);
  EXPECT_EQ(SRemDBufPre(m, &out), SS_OK);
  EXPECT_EQ(out, a);
  // The block handed out must not keep its link to b, which is still in the message; a later add
  // or release could follow that link.
  EXPECT_EQ(a->cont, nullptr);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(contents(m), (std::vector<U8>{3}));
  // The last block out: no block, length 0, lastBlk none.
  EXPECT_EQ(SRemDBufPst(m, &out), SS_OK);
  EXPECT_EQ(out, b);
  EXPECT_EQ(m->cont, nullptr);
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, nullptr);
  EXPECT_EQ(ssMsgInfo(m)->msgLen, 0);
  // The blocks are the caller's and go back into a message unchanged.
  EXPECT_EQ(SAddDBufPre(m, c), SS_OK);
  EXPECT_EQ(SAddDBufPre(m, b), SS_OK);
  EXPECT_EQ(SAddDBufPre(m, a), SS_OK);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(contents(m), (std::vector<U8>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// ---- The walk ---------------------------------------------------------------------

TEST_F(Msg, WalkOverTheBlocks) {
  MsgBuf *m = newMsg();
  MsgBuf *out = (MsgBuf *)&out;
  // An empty message's walk ends at once.
  EXPECT_EQ(SInitNxtDBuf(m), SS_OK);
  EXPECT_EQ(SChkNxtDBuf(m), SS_NODATA);
  EXPECT_EQ(SGetNxtDBuf(m, &out), SS_NODATA);
  EXPECT_EQ(out, nullptr);

  MsgBuf *blk[3] = {newBlk({1}), newBlk({2, 3}), newBlk({4})};
  for (MsgBuf *x : blk) ASSERT_EQ(SAddDBufPst(m, x), SS_OK);
  EXPECT_EQ(SInitNxtDBuf(m), SS_OK);
  // The last row asks once more after the third block. The end must be reported by both calls, and
  // the fetch must store null rather than leave the old pointer.
  const struct {
    S16 chkBefore;
    S16 rc;
    MsgBuf *handed;
  } steps[] = {
      {SS_OK, SS_OK, blk[0]},
      {SS_OK, SS_OK, blk[1]},
      {SS_OK, SS_OK, blk[2]},
      {SS_NODATA, SS_NODATA, nullptr},
  };
  int i = 0;
  for (const auto &s : steps) {
    EXPECT_EQ(SChkNxtDBuf(m), s.chkBefore) << "step " << i;
    EXPECT_EQ(SChkNxtDBuf(m), s.chkBefore) << "step " << i;  // the cursor stays
    // Without this reset the previous step's block would still be in out, and a call that stored
    // nothing could go unnoticed.
    out = (MsgBuf *)&out;
    EXPECT_EQ(SGetNxtDBuf(m, &out), s.rc) << "step " << i;
    EXPECT_EQ(out, s.handed) << "step " << i;
    i++;
  }
  // The blocks stay in the message; a new walk starts over.
  EXPECT_EQ(blocks(m), 3);
  EXPECT_EQ(SInitNxtDBuf(m), SS_OK);
  EXPECT_EQ(SGetNxtDBuf(m, &out), SS_OK);
  EXPECT_EQ(out, blk[0]);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// A block that leaves the message, or is released, while the cursor names
// it never stays named: the walk goes on with the block after it.
TEST_F(Msg, WalkCursorNeverNamesABlockThatLeft) {
  // The changes take away the block under the cursor, by removing it whole or by taking its last
  // octet. The first and last blocks hold one octet each, so removing a single octet empties them.
  const struct {
    const char *what;
    int cursorAt;  // index of the block the cursor names
    std::function<S16(MsgBuf *)> change;
    int nextAt;  // index (in the old chain) of the block handed out next, -1 none
  } cases[] = {
      {"SRemDBufPre", 0,
       [](MsgBuf *m) {
         MsgBuf *b;
         S16 rc = SRemDBufPre(m, &b);
         // The block is released at once, so a cursor that still named it would point at memory
         // that has gone back to the pool.
         if (rc == SS_OK) rc = SPutDBuf(0, 0, b);
         return rc;
       },
       1},
      {"SRemDBufPst", 2,
       [](MsgBuf *m) {
         MsgBuf *b;
         S16 rc = SRemDBufPst(m, &b);
         if (rc == SS_OK) rc = SPutDBuf(0, 0, b);
         return rc;
       },
       -1},
      {"SRemPreMsg empties the first", 0,
       [](MsgBuf *m) {
         Data d;
         return SRemPreMsg(&d, m);
       },
       1},
      {"SRemPstMsg empties the last", 2,
       [](MsgBuf *m) {
         Data d;
         return SRemPstMsg(&d, m);
       },
       -1},
  };
  for (const auto &c : cases) {
    MsgBuf *m = newMsg();
    MsgBuf *blk[3] = {newBlk({1}), newBlk({2, 3}), newBlk({4})};
    for (MsgBuf *x : blk) ASSERT_EQ(SAddDBufPst(m, x), SS_OK);
    ASSERT_EQ(SInitNxtDBuf(m), SS_OK);
    MsgBuf *out;
    // Fetching moves the cursor on by one block per call: two fetches hand out blocks 0 and 1 and
    // leave it on block 2.
    for (int k = 0; k < c.cursorAt; k++) ASSERT_EQ(SGetNxtDBuf(m, &out), SS_OK);
    // Checks the starting position first. If the cursor stood elsewhere, the change wouldn't touch
    // it and the case would prove nothing.
    ASSERT_EQ(ssMsgInfo(m)->nxtDBuf, blk[c.cursorAt]) << c.what;
    EXPECT_EQ(c.change(m), SS_OK) << c.what;
    EXPECT_EQ(ssMsgCheck(m), nullptr) << c.what;
    out = (MsgBuf *)&out;
    // When the last block left, none comes after it and the walk must end. In the other cases it
    // goes on with block 1, not with a fresh start or a skip.
    EXPECT_EQ(SGetNxtDBuf(m, &out), c.nextAt < 0 ? SS_NODATA : SS_OK) << c.what;
    EXPECT_EQ(out, c.nextAt < 0 ? nullptr : blk[c.nextAt]) << c.what;
    EXPECT_EQ(SPutMsg(m), SS_OK);
  }

  // A shared block that gets a private copy under the cursor: the cursor
  // names the copy, which holds the new octet.
  MsgBuf *m = newMsg(0, {1, 2, 3});
  MsgBuf *other = shareBlk(m->cont);
  ASSERT_EQ(SInitNxtDBuf(m), SS_OK);
  // Writing into a shared block must not show through the other holder, so the message gets its
  // own copy. The cursor was set before this and has to be moved to the copy.
  ASSERT_EQ(SRepMsg(9, m, 1), SS_OK);
  MsgBuf *out = NULL;
  EXPECT_EQ(SGetNxtDBuf(m, &out), SS_OK);
  EXPECT_EQ(out, m->cont);
  EXPECT_EQ(std::vector<U8>(out->rdPos, out->wrPos), (std::vector<U8>{1, 9, 3}));
  // The other holder still reads the old 1, 2, 3, so the write went to the copy alone.
  EXPECT_EQ(std::vector<U8>(other->rdPos, other->wrPos), (std::vector<U8>{1, 2, 3}));
  EXPECT_EQ(SPutDBuf(0, 0, other), SS_OK);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// ---- Pointers into the storage ------------------------------------------------------

TEST_F(Msg, DataRxOffersTheRoomBehind) {
  MsgBuf *b = newBlk();
  const int size = (int)(b->desc->limit - b->desc->base);
  Data *area = NULL;
  MsgLen len = 0;
  EXPECT_EQ(SGetDataRx(b, 0, &area, &len), SS_OK);
  EXPECT_EQ(area, b->desc->base);
  EXPECT_EQ(len, size);
  // The last offset that still has room: one octet is left, at limit - 1.
  EXPECT_EQ(SGetDataRx(b, (MsgLen)(size - 1), &area, &len), SS_OK);
  EXPECT_EQ(area, b->desc->limit - 1);
  EXPECT_EQ(len, 1);
  // No room at rxOff: area none, the length 0 or below, a report.
  const struct {
    int rxOff;
    int len;
  } none[] = {{size, 0}, {size + 5, -5}, {maxS16, size - maxS16}};
  for (const auto &c : none) {
    std::string text;
    area = (Data *)&len;
    EXPECT_EQ(captured([&] { return SGetDataRx(b, (MsgLen)c.rxOff, &area, &len); }, &text), SS_FAILED);
    EXPECT_EQ(text, R(186, ERRCLS_DEBUG, 0, "SGetDataRx:No data available")) << c.rxOff;
    EXPECT_EQ(area, nullptr) << c.rxOff;
    EXPECT_EQ(len, c.len) << c.rxOff;
  }

  // Received octets handed to a message from rdPos on.
  MsgBuf *m = newMsg();
  // Getting the area doesn't move wrPos, so the octets copied into it aren't content until SUpdMsg
  // is told how many arrived.
  ASSERT_EQ(SGetDataRx(b, 0, &area, &len), SS_OK);
  memcpy(area, "\x11\x22\x33", 3);
  ASSERT_EQ(SUpdMsg(m, b, 3), SS_OK);
  EXPECT_EQ(contents(m), (std::vector<U8>{0x11, 0x22, 0x33}));
  // In the message, behind the octets.
  EXPECT_EQ(SGetDataRx(b, 2, &area, &len), SS_OK);
  EXPECT_EQ(area, b->wrPos + 2);
  EXPECT_EQ(len, size - 5);

  // Shared after a split: refused, nothing offered.
  MsgBuf *tail = NULL;
  ASSERT_EQ(SSegMsg(m, 1, &tail), SS_OK);
  // The refusal below rests on the split leaving one storage under two messages, so that is made
  // sure of first.
  ASSERT_EQ(b->desc->refCnt, 2);
  std::string text;
  area = (Data *)&len;
  // A value that the call wouldn't give by chance. Unlike the refusal for lack of room, this one
  // must leave both area and len as they were.
  len = 77;
  EXPECT_EQ(captured([&] { return SGetDataRx(b, 0, &area, &len); }, &text), SS_FAILED);
  EXPECT_EQ(text, R(185, ERRCLS_DEBUG, 0, "SGetDataRx : Reference" + blanks(49) + "count > 1"));
  EXPECT_EQ(area, (Data *)&len);
  EXPECT_EQ(len, 77);
  // Both messages hold a reference to the same storage, so both have to be released.
  EXPECT_EQ(SPutMsg(tail), SS_OK);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// A block larger than a length can say offers maxS16 octets, never a
// wrapped count.
TEST_F(Msg, DataRxOfABigBlockStaysWithinALength) {
  MsgBuf *b = NULL;
  // 40000 doesn't fit a signed 16-bit length and would wrap to -25536, so the room has to be cut
  // to maxS16 before it is stored.
  ASSERT_EQ(ssGetDBufOfSize(0, 40000, &b), SS_OK);
  Data *area = NULL;
  MsgLen len = 0;
  EXPECT_EQ(SGetDataRx(b, 0, &area, &len), SS_OK);
  EXPECT_EQ(len, maxS16);
  EXPECT_EQ(area, b->wrPos);
  EXPECT_EQ(SPutDBuf(0, 0, b), SS_OK);
}

TEST_F(Msg, DataTxHandsOutTheOctets) {
  MsgBuf *b = newBlk({7, 8, 9});
  // Moves past the 7, so the area must start at the read pointer and not at the start of the
  // storage, with two octets left.
  b->rdPos++;
  Data *area = NULL;
  MsgLen len = 0;
  EXPECT_EQ(SGetDataTx(b, &area, &len), SS_OK);
  EXPECT_EQ(area, b->rdPos);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(area[0], 8);
  // Empty: area none, a report, the block unchanged.
  b->rdPos = b->wrPos;
  std::string text;
  area = (Data *)&len;
  EXPECT_EQ(captured([&] { return SGetDataTx(b, &area, &len); }, &text), SS_FAILED);
  EXPECT_EQ(text, R(191, ERRCLS_DEBUG, 0, "SGetDataTx : Buffer empty"));
  EXPECT_EQ(area, nullptr);
  // Here the length is stored as 0 together with the null area, whereas the refusals for a null
  // block or a head leave the length alone.
  EXPECT_EQ(len, 0);
  EXPECT_EQ(b->rdPos, b->wrPos);
  EXPECT_EQ(SPutDBuf(0, 0, b), SS_OK);
}

// ---- Alignment ----------------------------------------------------------------------

// A block laid over a local array, so that its storage can start at any
// address: base at store + baseOff, rdPos rdOff past base.
struct LocalBlk {
  // The array starts on a multiple of 64, the largest alignment in the table, so baseOff + rdOff
  // alone decides how far rdPos is from a multiple.
  alignas(64) U8 store[128];
  MsgBuf h;
  DBufDesc d;
  void setup(int baseOff, int rdOff, int len, int size) {
    // The 128 octets run from 0x80 to 0xFF and all differ, so a shifted or overwritten octet shows
    // up in a comparison.
    for (int i = 0; i < (int)sizeof store; i++) store[i] = (U8)(0x80 + i);
    memset(&h, 0, sizeof h);
    memset(&d, 0, sizeof d);
    h.desc = &d;
    d.refCnt = 1;
    d.bufType = DBUF_DATA;
    d.base = store + baseOff;
    d.limit = d.base + size;
    // Nothing is checked here: a row must keep rdOff + len within size and baseOff + size within
    // the 128 octets of the array.
    h.rdPos = d.base + rdOff;
    h.wrPos = h.rdPos + len;
  }
};

TEST(DBufAlign, MovesTheOctetsWithinTheStorage) {
  // Moving down is tried first: at three past a multiple of 4 the octets go down three, though
  // going up one would fit too. Up is the second choice: at address 5 with one octet ahead, align
  // 8 needs three up, to address 8, which is 4 from base. A shared block passes only if it needs
  // no move, as others read the same octets.
  const struct {
    const char *what;
    U32 align;  // 0 in this column: SAlignDBufEven
    bool even;
    int baseOff, rdOff, len, size;
    U8 refCnt;
    S16 rc;
    int newRdOff;  // rdPos after the call, from base
  } cases[] = {
      {"even: already even", 0, true, 0, 2, 3, 8, 1, SS_OK, 2},
      {"even: room ahead", 0, true, 0, 1, 3, 8, 1, SS_OK, 0},
      {"even: rdPos at base, moves up", 0, true, 1, 0, 3, 5, 1, SS_OK, 1},
      {"even: full", 0, true, 1, 0, 5, 5, 1, SS_FAILED, 0},
      {"even: empty block at base", 0, true, 1, 0, 0, 2, 1, SS_OK, 1},
      {"even: shared", 0, true, 0, 1, 3, 8, 2, SS_FAILED, 1},
      {"even: shared but even", 0, true, 0, 2, 3, 8, 2, SS_OK, 2},
      {"4: two past, no room ahead, two behind", 4, false, 2, 0, 4, 6, 1, SS_OK, 2},
      {"4: two past, no room ahead, one behind", 4, false, 2, 0, 4, 5, 1, SS_FAILED, 0},
      {"4: two past, room ahead", 4, false, 0, 2, 3, 8, 1, SS_OK, 0},
      {"4: three past, room ahead", 4, false, 0, 3, 3, 8, 1, SS_OK, 0},
      {"8: five past, one ahead, up three", 8, false, 4, 1, 2, 8, 1, SS_OK, 4},
      {"8: aligned", 8, false, 0, 8, 2, 16, 1, SS_OK, 8},
      {"4: shared", 4, false, 0, 2, 3, 8, 2, SS_FAILED, 2},
      {"1: always aligned", 1, false, 3, 1, 3, 8, 2, SS_OK, 1},
      {"64: no room either way", 64, false, 1, 0, 60, 63, 1, SS_FAILED, 0},
      {"0: no multiple", 0, false, 0, 1, 3, 8, 1, SS_FAILED, 1},
  };
  LocalBlk b;
  for (const auto &c : cases) {
    b.setup(c.baseOff, c.rdOff, c.len, c.size);
    // The setup leaves a count of 1, so this has to come after it.
    b.d.refCnt = c.refCnt;
    // A copy, because the move overwrites parts of the storage; the octets must read the same from
    // the new rdPos.
    const std::vector<U8> before(b.h.rdPos, b.h.wrPos);
    std::string text;
    S16 rc = captured([&] { return c.even ? SAlignDBufEven(&b.h) : SAlignDBuf(&b.h, c.align); }, &text);
    EXPECT_EQ(rc, c.rc) << c.what;
    // The alignment calls refuse silently; their reports are kept for a null pointer or a message
    // head.
    EXPECT_EQ(text, "") << c.what;
    EXPECT_EQ(b.h.rdPos - b.d.base, c.newRdOff) << c.what;
    EXPECT_EQ(std::vector<U8>(b.h.rdPos, b.h.wrPos), before) << c.what;
    EXPECT_TRUE(b.d.base <= b.h.rdPos && b.h.wrPos <= b.d.limit) << c.what;
    if (rc == SS_OK) {
      const U32 a = c.even ? 2 : c.align;
      // The real address is tested and not the offset from base, since base itself may be
      // unaligned.
      EXPECT_EQ((uintptr_t)b.h.rdPos % a, 0u) << c.what;
    }
    // Nothing outside the storage is touched.
    for (int i = 0; i < (int)sizeof b.store; i++) {
      if (b.store + i < b.d.base || b.store + i >= b.d.limit) {
        EXPECT_EQ(b.store[i], (U8)(0x80 + i)) << c.what;
      }
    }
  }
}

// ---- Regions and pools ------------------------------------------------------------------

TEST_F(Msg, RegionAndPoolQuestions) {
  U8 st8 = 0xFF;
  EXPECT_EQ(SMemStatus(0, 0, &st8), SS_OK);
  EXPECT_EQ(st8, 0);
  // The pool's configuration is not asked about.
  for (PoolId p : {0, 3, 4, 7}) EXPECT_EQ(SChkRegionPool(0, p), SS_OK) << (int)p;

  // The free share in tenths for each configured pool, as the manager
  // counts it; one block less of a pool's bucket shows after a hog.
  const MmRegionCb *cb = region0();
  for (PoolId p = 0; p < 4; p++) {
    // A start value outside the range of tenths, so an answer that was never stored can't pass for
    // one.
    U16 st = 0xFFFF;
    EXPECT_EQ(SPoolRes(0, p, &st), SS_OK) << (int)p;
    EXPECT_EQ(st, 10) << (int)p;
  }
  {
    Hog hog(ssRegionTbl[0].pools[0].size);
    U16 st = 0xFFFF;
    EXPECT_EQ(SPoolRes(0, 0, &st), SS_OK);
    const MmBucket &bk = cb->bkts[0];
    // What is free for a pool is the unused blocks of its bucket plus what the heap has left. The
    // product is widened to 64 bits first.
    const uint64_t freeOct = (uint64_t)(bk.numBlks - bk.numAlloc) * bk.size + cb->heap.avail;
    const uint64_t total = (uint64_t)bk.numBlks * bk.size + cb->heapSize;
    // The order of the divisions matters. With a total of 1009 and 1000 free, 1000 / (1009 / 10)
    // gives 10, while 1000 * 10 / 1009 would give 9.
    EXPECT_EQ(st, (U16)(freeOct / (total / 10)));
    // Makes sure the hog took enough to be seen. Without it, the comparison above could also pass
    // on a full pool.
    EXPECT_LT(st, 10);
  }

  // A refusal after the unit was taken gives it back: a writer gets all.
  for (PoolId p : {4, 7}) {
    U16 st = 0xABCD;
    std::string text;
    EXPECT_EQ(captured([&] { return SPoolRes(0, p, &st); }, &text), SS_FAILED);
    EXPECT_EQ(text, R(235, ERRCLS_DEBUG, 0, "Invalid pool"));
    // The refused question must not leave a half-made answer in the status.
    EXPECT_EQ(st, 0xABCD);
  }
  U16 st = 0;
  EXPECT_EQ(SPoolRes(1, 0, &st), SS_FAILED);
  EXPECT_EQ(SChkRegionPool(1, 0), SS_FAILED);
  // All units must be free again after the successes and refusals above, and taking them all at
  // once below proves it through the lock itself. A path that kept its unit would shut writers
  // out.
  EXPECT_EQ(inittest::freeUnits(ssRegionTblSem), SS_RW_SEM_UNITS);
  EXPECT_EQ(ssSemLockAllAt(&ssRegionTblSem, "test", __LINE__), SS_OK);
  EXPECT_EQ(ssSemUnlockAllAt(&ssRegionTblSem, "test", __LINE__), SS_OK);
}

// Right after a start, region 0 has lent only a little of its memory: the
// shares read 9 or 10 tenths, each as the manager's counts give it.
TEST(DBufStart, PoolResAfterAStart) {
  {
    // Start-up's output is caught inside this block, so the capture ends before the checks below.
    CaptureStdout cap;
    ASSERT_EQ(SInit(), SS_OK);
  }
  const MmRegionCb *cb = (const MmRegionCb *)ssRegionTbl[0].regCb;
  ASSERT_NE(cb, nullptr);
  // The loop allows 9 or 10 for a pool, so these two record that both values really came up.
  bool seen9 = false, seen10 = false;
  for (PoolId p = 0; p < SS_MAX_POOLS; p++) {
    // Pools of another type have no bucket behind them to compute the share from, so they are left
    // out.
    if (ssRegionTbl[0].pools[p].type != SS_POOL_DYNAMIC) continue;
    U16 st = 0xFFFF;
    ASSERT_EQ(SPoolRes(0, p, &st), SS_OK) << (int)p;
    const U32 size = ssRegionTbl[0].pools[p].size;
    // The bucket is looked up by size. Subtracting 1 keeps an exact multiple in its own step: with
    // a shift of 4, size 16 gives entry 0 and size 17 gives entry 1.
    const MmBucket &bk = cb->bkts[cb->map[(size - 1) >> cb->qnShift].bktIdx];
    const uint64_t freeOct = (uint64_t)(bk.numBlks - bk.numAlloc) * bk.size + cb->heap.avail;
    const uint64_t total = (uint64_t)bk.numBlks * bk.size + cb->heapSize;
    EXPECT_EQ(st, (U16)(freeOct / (total / 10))) << (int)p;
    seen9 |= st == 9;
    seen10 |= st == 10;
    EXPECT_TRUE(st == 9 || st == 10) << (int)p << ": " << st;
  }
  // Requires one pool that shows the memory lent by start-up and one that still reads full; a
  // function that gave a constant would fail here.
  EXPECT_TRUE(seen9 && seen10);
  EXPECT_EQ(inittest::freeUnits(ssRegionTblSem), SS_RW_SEM_UNITS);
}

}  // namespace
