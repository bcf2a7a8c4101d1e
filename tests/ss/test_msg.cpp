// Message buffers: refusals with their exact reports, the chain at its
// edges, shared storage, exhausted memory, the length limit, the dump, and a
// model-based run against a plain vector. Region 0 is built the way start-up
// builds it; block capacities are read from the blocks, never assumed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cm/cm_lib.h"
#include "ss/ss_gen.h"
#include "ss/ss_mem.h"
#include "ss/ss_msg.h"
#include "support/ss_region.h"
#include "w32/w32.h"

#include "test_msg_env.h"

namespace {

using namespace msgenv;

// ---- Refusals ---------------------------------------------------------------

struct Refusal {
  const char *what;
  std::function<S16()> call;
  S16 rc;
  std::string out;  // expected standard output, "" for a silent result
};

TEST_F(Msg, RefusalsReportExactlyAndChangeNothing) {
  const std::vector<U8> octets = pattern(40);
  MsgBuf *m = newMsg(0, octets);
  MsgBuf *empty = newMsg(0);
  MsgBuf *blk = NULL;
  ASSERT_EQ(SGetDBuf(0, 0, &blk), SS_OK);
  // A block whose descriptor names no known type.
  struct {
    MsgBuf h;
    DBufDesc d;
  } odd{};
  odd.h.desc = &odd.d;
  odd.d.bufType = 2;

  Data d = 0;
  MsgLen len = 0;
  MsgBuf *out = NULL;
  Data flat[64] = {0};
  const U32 P = ERRCLS_INT_PAR;
  auto R = [](U32 code, U32 cls, U32 val, const std::string &text) {
    return report("ss_msg", code, cls, val, text);
  };
  const std::vector<Refusal> cases = {
      {"SGetMsg null", [&] { return SGetMsg(0, 0, NULL); }, SS_FAILED, R(50, P, 0, "SGetMsg : Null Buffer")},
      {"SGetMsg region 2", [&] { return SGetMsg(2, 0, &out); }, SS_FAILED,
       R(51, P, 0, "SGetMsg : Invalid region" + blanks(51) + "id")},
      {"SGetMsg pool 8", [&] { return SGetMsg(0, 8, &out); }, SS_FAILED, R(52, P, 0, "SGetMsg : Invalid pool id")},
      {"SGetMsg region 1", [&] { return SGetMsg(1, 0, &out); }, SS_FAILED, R(55, P, 1, "Region not registered")},
      {"SPutMsg null", [&] { return SPutMsg(NULL); }, SS_FAILED, R(60, P, 0, "SPutMsg: Null Buffer")},
      {"SPutMsg block", [&] { return SPutMsg(blk); }, SS_FAILED,
       R(61, P, 0, "SPutMsg: Incorrect buffer" + blanks(51) + "type")},
      {"SAddPstMsg null", [&] { return SAddPstMsg(1, NULL); }, SS_FAILED, R(67, P, 0, "SAddPstMsg: Null Buffer")},
      {"SAddPstMsg block", [&] { return SAddPstMsg(1, blk); }, SS_FAILED,
       R(68, P, 0, "SAddPstMsg: Incorrect" + blanks(51) + "buffer type")},
      {"SAddPstMsgMult null", [&] { return SAddPstMsgMult(octets.data(), 1, NULL); }, SS_FAILED,
       R(74, P, 0, "SAddPstMsgMult:Null Buffer")},
      {"SAddPstMsgMult src", [&] { return SAddPstMsgMult(NULL, 1, m); }, SS_FAILED,
       R(75, P, 0, "SAddPstMsgMult:Null Buffer")},
      {"SAddPstMsgMult cnt 0", [&] { return SAddPstMsgMult(octets.data(), 0, m); }, SS_FAILED,
       R(76, P, 0, "SAddPstMsgMult:Invalid" + blanks(51) + "count")},
      {"SAddPstMsgMult cnt -1", [&] { return SAddPstMsgMult(octets.data(), -1, m); }, SS_FAILED,
       R(76, P, 0, "SAddPstMsgMult:Invalid" + blanks(51) + "count")},
      {"SAddPstMsgMult block", [&] { return SAddPstMsgMult(octets.data(), 1, blk); }, SS_FAILED,
       R(77, P, 0, "SAddPstMsgMult: Incorrect" + blanks(51) + "buffer type")},
      // Checks come in their order: the null source before the count.
      {"SAddPstMsgMult src before cnt", [&] { return SAddPstMsgMult(NULL, 0, m); }, SS_FAILED,
       R(75, P, 0, "SAddPstMsgMult:Null Buffer")},
      {"SRemPstMsg data", [&] { return SRemPstMsg(NULL, m); }, SS_FAILED, R(81, P, 0, "SRemPstMsg : Null Buffer")},
      {"SRemPstMsg null", [&] { return SRemPstMsg(&d, NULL); }, SS_FAILED, R(82, P, 0, "SRemPstMsg : Null Buffer")},
      {"SRemPstMsg block", [&] { return SRemPstMsg(&d, blk); }, SS_FAILED,
       R(83, P, 0, "SRemPstMsg : Incorrect" + blanks(51) + "buffer type")},
      {"SRemPstMsg empty", [&] { return SRemPstMsg(&d, empty); }, SS_NODATA, ""},
      // The count is checked before the message.
      {"SRemPreMsgMult cnt", [&] { return SRemPreMsgMult(NULL, 0, NULL); }, SS_FAILED,
       R(84, P, 0, "SRemPreMsgMult:Invalid" + blanks(51) + "count")},
      {"SRemPreMsgMult null", [&] { return SRemPreMsgMult(NULL, 1, NULL); }, SS_FAILED,
       R(85, P, 0, "SRemPreMsgMult:Null Buffer")},
      {"SRemPreMsgMult block", [&] { return SRemPreMsgMult(NULL, 1, blk); }, SS_FAILED,
       R(86, P, 0, "SRemPreMsgMult : Incorrect" + blanks(51) + "buffer type")},
      {"SRemPreMsgMult one too many", [&] { return SRemPreMsgMult(NULL, 41, m); }, SS_NODATA, ""},
      {"SExamMsg data", [&] { return SExamMsg(NULL, m, 0); }, SS_FAILED, R(90, P, 0, "SExamMsg : Null Buffer")},
      {"SExamMsg null", [&] { return SExamMsg(&d, NULL, 0); }, SS_FAILED, R(91, P, 0, "SExamMsg : Null Buffer")},
      {"SExamMsg idx -1", [&] { return SExamMsg(&d, m, -1); }, SS_FAILED, R(92, P, 0, "SExamMsg : Invalid Index")},
      {"SExamMsg block", [&] { return SExamMsg(&d, blk, 0); }, SS_FAILED,
       R(93, P, 0, "SExamMsg : Incorrect buffer" + blanks(51) + "type")},
      {"SExamMsg at msgLen", [&] { return SExamMsg(&d, m, 40); }, SS_NODATA, ""},
      {"SExamMsg empty", [&] { return SExamMsg(&d, empty, 0); }, SS_NODATA, ""},
      {"SFndLenMsg null", [&] { return SFndLenMsg(NULL, &len); }, SS_FAILED, R(94, P, 0, "SFndLenMsg : Null Buffer")},
      {"SFndLenMsg len", [&] { return SFndLenMsg(m, NULL); }, SS_FAILED, R(95, P, 0, "SFndLenMsg : Null Buffer")},
      {"SFndLenMsg block", [&] { return SFndLenMsg(blk, &len); }, SS_FAILED,
       R(96, P, 0, "SFndLenMsg : Incorrect" + blanks(51) + "buffer type")},
      {"SRepMsg null", [&] { return SRepMsg(1, NULL, 0); }, SS_FAILED, R(155, P, 0, "SRepMsg : Null Buffer")},
      {"SRepMsg idx -1", [&] { return SRepMsg(1, m, -1); }, SS_FAILED, R(156, P, 0, "SRepMsg : Invalid index")},
      {"SRepMsg block", [&] { return SRepMsg(1, blk, 0); }, SS_FAILED,
       R(157, P, 0, "SRepMsg : Incorrect buffer" + blanks(51) + "type")},
      {"SRepMsg at msgLen", [&] { return SRepMsg(1, m, 40); }, SS_NODATA, ""},
      {"SGetDBuf null", [&] { return SGetDBuf(0, 0, NULL); }, SS_FAILED, R(133, P, 0, "SGetDBuf : Null Buffer")},
      {"SGetDBuf region 2", [&] { return SGetDBuf(2, 0, &out); }, SS_FAILED,
       R(134, P, 0, "SGetDBuf : Invalid region" + blanks(51) + "id")},
      {"SGetDBuf pool 8", [&] { return SGetDBuf(0, 8, &out); }, SS_FAILED, R(135, P, 0, "SGetDBuf : Invalid pool id")},
      {"SGetDBuf region 1", [&] { return SGetDBuf(1, 0, &out); }, SS_FAILED, R(138, P, 1, "Region not registered")},
      {"ssGetDBufOfSize null", [&] { return ssGetDBufOfSize(0, 10, NULL); }, SS_FAILED,
       R(47, P, 0, "ssGetDBufOfSize : Null" + blanks(17) + "Buffer")},
      {"ssGetDBufOfSize region 2", [&] { return ssGetDBufOfSize(2, 10, &out); }, SS_FAILED,
       R(48, P, 0, "ssGetDBufOfSize : Invalid" + blanks(16) + "region id")},
      {"ssGetDBufOfSize size 0", [&] { return ssGetDBufOfSize(0, 0, &out); }, SS_FAILED,
       R(49, P, 0, "ssGetDBufOfSize : Invalid" + blanks(17) + "size")},
      // No registration check of its own: the allocation refuses the region.
      {"ssGetDBufOfSize region 1", [&] { return ssGetDBufOfSize(1, 10, &out); }, SS_NORES,
       report("ss_mem", 38, P, 1, "Region not registered")},
      {"SPutDBuf region 2", [&] { return SPutDBuf(2, 0, blk); }, SS_FAILED, R(141, P, 0, "SPutDBuf:Invalid region")},
      {"SPutDBuf pool 8", [&] { return SPutDBuf(0, 8, blk); }, SS_FAILED, R(142, P, 0, "SPutDBuf:Invalid pool")},
      {"SPutDBuf null", [&] { return SPutDBuf(0, 0, NULL); }, SS_FAILED, R(143, P, 0, "SPutDBuf:Null pointer")},
      {"SPutDBuf type", [&] { return SPutDBuf(0, 0, &odd.h); }, SS_FAILED,
       R(144, P, 0, "SPutDBuf:Incorrect" + blanks(17) + "buffer type")},
      {"SInitMsg null", [&] { return SInitMsg(NULL); }, SS_FAILED, R(62, P, 0, "SInitMsg: Null Buffer")},
      {"SInitMsg block", [&] { return SInitMsg(blk); }, SS_FAILED,
       R(63, P, 0, "SInitMsg: Incorrect buffer" + blanks(51) + "type")},
      {"SAddPreMsg null", [&] { return SAddPreMsg(1, NULL); }, SS_FAILED, R(64, P, 0, "SAddPreMsg: Null Buffer")},
      {"SAddPreMsg block", [&] { return SAddPreMsg(1, blk); }, SS_FAILED,
       R(65, P, 0, "SAddPreMsg: Incorrect" + blanks(51) + "buffer type")},
      {"SAddPreMsgMult null", [&] { return SAddPreMsgMult(NULL, 0, NULL); }, SS_FAILED,
       R(70, P, 0, "SAddPreMsgMult:Null Buffer")},
      {"SAddPreMsgMult src before cnt", [&] { return SAddPreMsgMult(NULL, 0, m); }, SS_FAILED,
       R(71, P, 0, "SAddPreMsgMult:Null Buffer")},
      {"SAddPreMsgMult cnt 0", [&] { return SAddPreMsgMult(octets.data(), 0, m); }, SS_FAILED,
       R(72, P, 0, "SAddPreMsgMult: Invalid" + blanks(51) + "count")},
      {"SAddPreMsgMult cnt -1", [&] { return SAddPreMsgMult(octets.data(), -1, blk); }, SS_FAILED,
       R(72, P, 0, "SAddPreMsgMult: Invalid" + blanks(51) + "count")},
      {"SAddPreMsgMult block", [&] { return SAddPreMsgMult(octets.data(), 1, blk); }, SS_FAILED,
       R(73, P, 0, "SAddPreMsgMult: Incorrect" + blanks(51) + "buffer type")},
      {"SRemPreMsg data", [&] { return SRemPreMsg(NULL, NULL); }, SS_FAILED, R(78, P, 0, "SRemPreMsg : Null Buffer")},
      {"SRemPreMsg null", [&] { return SRemPreMsg(&d, NULL); }, SS_FAILED, R(79, P, 0, "SRemPreMsg : Null Buffer")},
      {"SRemPreMsg block", [&] { return SRemPreMsg(&d, blk); }, SS_FAILED,
       R(80, P, 0, "SRemPreMsg : Incorrect" + blanks(51) + "buffer type")},
      {"SRemPreMsg empty", [&] { return SRemPreMsg(&d, empty); }, SS_NODATA, ""},
      // The count is checked before the message.
      {"SRemPstMsgMult cnt", [&] { return SRemPstMsgMult(NULL, 0, NULL); }, SS_FAILED,
       R(87, P, 0, "SRemPstMsgMult:Invalid" + blanks(51) + "count")},
      {"SRemPstMsgMult null", [&] { return SRemPstMsgMult(NULL, 1, NULL); }, SS_FAILED,
       R(88, P, 0, "SRemPstMsgMult:Null Buffer")},
      {"SRemPstMsgMult block", [&] { return SRemPstMsgMult(NULL, 1, blk); }, SS_FAILED,
       R(89, P, 0, "SRemPstMsgMult : Incorrect" + blanks(51) + "buffer type")},
      {"SRemPstMsgMult one too many", [&] { return SRemPstMsgMult(flat, 41, m); }, SS_NODATA, ""},
      {"SGetDataFrmMsg dst", [&] { return SGetDataFrmMsg(NULL, NULL, -1, -1); }, SS_FAILED,
       R(90, P, 0, "SGetDataFrmMsg: Null Buffer")},
      {"SGetDataFrmMsg null", [&] { return SGetDataFrmMsg(NULL, flat, 0, 1); }, SS_FAILED,
       R(91, P, 0, "SGetDataFrmMsg: Null Buffer")},
      {"SGetDataFrmMsg idx -1", [&] { return SGetDataFrmMsg(m, flat, -1, 1); }, SS_FAILED,
       R(92, P, 0, "SGetDataFrmMsg: Invalid Index")},
      {"SGetDataFrmMsg cnt -1", [&] { return SGetDataFrmMsg(m, flat, 0, -1); }, SS_FAILED,
       R(92, P, 0, "SGetDataFrmMsg: Invalid count")},
      {"SGetDataFrmMsg block", [&] { return SGetDataFrmMsg(blk, flat, 0, 1); }, SS_FAILED,
       R(93, P, 0, "SGetDataFrmMsg: Incorrect buffer" + blanks(51) + "type")},
      {"SGetDataFrmMsg past the end", [&] { return SGetDataFrmMsg(m, flat, 38, 3); }, SS_NODATA, ""},
      {"SSegMsg null", [&] { return SSegMsg(NULL, -1, NULL); }, SS_FAILED, R(97, P, 0, "SSegMsg : Null Buffer")},
      {"SSegMsg out", [&] { return SSegMsg(m, 1, NULL); }, SS_FAILED, R(98, P, 0, "SSegMsg : Null Buffer")},
      {"SSegMsg idx -1", [&] { return SSegMsg(m, -1, &out); }, SS_FAILED, R(99, P, 0, "SSegMsg : Invalid index")},
      {"SSegMsg block", [&] { return SSegMsg(blk, 1, &out); }, SS_FAILED,
       R(100, P, 0, "SSegMsg : Incorrect buffer" + blanks(51) + "type")},
      {"SCpyFixMsg src", [&] { return SCpyFixMsg(NULL, NULL, 0, 0, NULL); }, SS_FAILED,
       R(102, P, 0, "SCpyFixMsg : Null Buffer")},
      {"SCpyFixMsg dst", [&] { return SCpyFixMsg(flat, NULL, 0, 1, &len); }, SS_FAILED,
       R(103, P, 0, "SCpyFixMsg : Null Buffer")},
      {"SCpyFixMsg cpyCnt", [&] { return SCpyFixMsg(flat, m, 0, 1, NULL); }, SS_FAILED,
       R(104, P, 0, "SCpyFixMsg : Null Buffer")},
      {"SCpyFixMsg cnt 0", [&] { return SCpyFixMsg(flat, blk, 0, 0, &len); }, SS_FAILED,
       R(105, P, 0, "SCpyFixMsg : Invalid count")},
      {"SCpyFixMsg block", [&] { return SCpyFixMsg(flat, blk, 0, 1, &len); }, SS_FAILED,
       R(106, P, 0, "SCpyFixMsg : Incorrect" + blanks(51) + "buffer type")},
      {"SCpyFixMsg idx past msgLen", [&] { return SCpyFixMsg(flat, m, 41, 1, &len); }, SS_FAILED,
       R(107, ERRCLS_DEBUG, 0, "SCpyFixMsg : Invalid Index")},
      // A negative index passes the operation's own checks; the split refuses it.
      {"SCpyFixMsg idx -1", [&] { return SCpyFixMsg(flat, m, -1, 1, &len); }, SS_FAILED,
       R(99, P, 0, "SSegMsg : Invalid index")},
      {"SCpyMsgFix mBuf", [&] { return SCpyMsgFix(NULL, -1, 0, NULL, NULL); }, SS_FAILED,
       R(110, P, 0, "SCpyMsgFix : Null Buffer")},
      {"SCpyMsgFix dst", [&] { return SCpyMsgFix(m, 0, 1, NULL, &len); }, SS_FAILED,
       R(111, P, 0, "SCpyMsgFix : Null Buffer")},
      {"SCpyMsgFix cnt 0", [&] { return SCpyMsgFix(m, -1, 0, flat, NULL); }, SS_FAILED,
       R(112, P, 0, "SCpyMsgFix : Invalid Index")},
      {"SCpyMsgFix idx -1", [&] { return SCpyMsgFix(m, -1, 1, flat, NULL); }, SS_FAILED,
       R(113, P, 0, "SCpyMsgFix : Invalid Index")},
      {"SCpyMsgFix cpyCnt", [&] { return SCpyMsgFix(m, 0, 1, flat, NULL); }, SS_FAILED,
       R(114, P, 0, "SCpyMsgFix : Null Buffer")},
      {"SCpyMsgFix block", [&] { return SCpyMsgFix(blk, 0, 1, flat, &len); }, SS_FAILED,
       R(115, P, 0, "SCpyMsgFix : Incorrect" + blanks(51) + "buffer type")},
      {"SCpyMsgMsg null", [&] { return SCpyMsgMsg(NULL, 2, 8, NULL); }, SS_FAILED,
       R(116, P, 0, "SCpyMsgMsg : Null Buffer")},
      {"SCpyMsgMsg block", [&] { return SCpyMsgMsg(blk, 0, 0, &out); }, SS_FAILED,
       R(117, P, 0, "SCpyMsgMsg : Incorrect" + blanks(51) + "buffer type")},
      {"SCpyMsgMsg region 2", [&] { return SCpyMsgMsg(m, 2, 8, &out); }, SS_FAILED,
       R(118, P, 0, "SCpyMsgMsg : Invalid region id")},
      {"SCpyMsgMsg pool 8", [&] { return SCpyMsgMsg(m, 0, 8, &out); }, SS_FAILED,
       R(119, P, 0, "SCpyMsgMsg : Invalid pool id")},
      {"SCpyMsgMsg region 1", [&] { return SCpyMsgMsg(m, 1, 0, &out); }, SS_FAILED,
       R(122, P, 1, "Region not registered")},
      // No place for the new message: SGetMsg refuses it, then the copy fails.
      {"SCpyMsgMsg dstBuf", [&] { return SCpyMsgMsg(m, 0, 0, NULL); }, SS_FAILED,
       R(50, P, 0, "SGetMsg : Null Buffer") + R(124, ERRCLS_DEBUG, 0, "SCpyMsgMsg : SGetMsg failed")},
      {"SAddMsgRef null", [&] { return SAddMsgRef(NULL, 2, 8, NULL); }, SS_FAILED,
       R(126, P, 0, "SAddMsgRef : Null Buffer")},
      {"SAddMsgRef dstBuf", [&] { return SAddMsgRef(m, 0, 0, NULL); }, SS_FAILED,
       R(50, P, 0, "SGetMsg : Null Buffer") + R(128, ERRCLS_DEBUG, 0, "SAddMsgRef : SGetMsg failed")},
      {"SAddMsgRef block", [&] { return SAddMsgRef(blk, 0, 0, &out); }, SS_FAILED,
       R(127, P, 0, "SAddMsgRef : Incorrect" + blanks(51) + "buffer type")},
      {"SCatMsg null 1", [&] { return SCatMsg(NULL, NULL, 2); }, SS_FAILED, R(148, P, 0, "SCatMsg : Null Buffer")},
      {"SCatMsg null 2", [&] { return SCatMsg(m, NULL, 2); }, SS_FAILED, R(149, P, 0, "SCatMsg : Null Buffer")},
      {"SCatMsg itself", [&] { return SCatMsg(m, m, 2); }, SS_FAILED, R(150, P, 0, "SCatMsg : mBuf1 == mBuf2")},
      {"SCatMsg order 2", [&] { return SCatMsg(m, blk, 2); }, SS_FAILED, R(151, P, 0, "SCatMsg : Invalid Order")},
      {"SCatMsg order -1", [&] { return SCatMsg(m, empty, -1); }, SS_FAILED, R(151, P, 0, "SCatMsg : Invalid Order")},
      {"SCatMsg block 2", [&] { return SCatMsg(m, blk, 1); }, SS_FAILED,
       R(152, P, 0, "SCatMsg : Incorrect buffer type")},
      {"SCatMsg block 1", [&] { return SCatMsg(blk, m, 0); }, SS_FAILED,
       R(152, P, 0, "SCatMsg : Incorrect buffer type")},
      // An empty second message joins without a change.
      {"SCatMsg empty", [&] { return SCatMsg(m, empty, 1); }, SS_OK, ""},
  };

  const unsigned long held = freeOctets();
  for (const Refusal &c : cases) {
    out = (MsgBuf *)&odd;  // a refused call leaves the result place alone
    d = 0xA5;
    std::string text;
    EXPECT_EQ(captured(c.call, &text), c.rc) << c.what;
    EXPECT_EQ(text, c.out) << c.what;
    EXPECT_EQ(out, (MsgBuf *)&odd) << c.what;
    EXPECT_EQ(d, 0xA5) << c.what;
    EXPECT_EQ(ssMsgCheck(m), nullptr) << c.what;
    EXPECT_EQ(contents(m), octets) << c.what;
    EXPECT_EQ(ssMsgInfo(empty)->msgLen, 0) << c.what;
    EXPECT_EQ(freeOctets(), held) << c.what;
  }
  EXPECT_EQ(SPutDBuf(0, 0, blk), SS_OK);
  EXPECT_EQ(SPutMsg(empty), SS_OK);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

TEST_F(Msg, ExhaustedMemoryReports) {
  // The head: its request goes to the bucket that serves it, then the heap.
  {
    Hog hog(SS_HDR_DESC_SIZE + (Size)sizeof(MsgInfo));
    MsgBuf *m = (MsgBuf *)&hog;
    std::string text;
    EXPECT_EQ(captured([&] { return SGetMsg(0, 0, &m); }, &text), SS_NORES);
    EXPECT_EQ(text, report("ss_msg", 59, ERRCLS_DEBUG, 0, "SGetMsg:Failed in SAlloc"));
    EXPECT_EQ(m, (MsgBuf *)&hog);
  }
  // A data block of pool 3 is larger than every bucket: it comes from the heap.
  MsgBuf *m = newMsg(3);
  {
    Hog hog(ssRegionTbl[0].pools[3].size + SS_HDR_DESC_SIZE);
    std::string text;
    EXPECT_EQ(captured([&] { return SAddPstMsg(7, m); }, &text), SS_NORES);
    EXPECT_EQ(text, report("ss_msg", 69, ERRCLS_DEBUG, 0, "SAddPstMsg: Failed in" + blanks(52) + "SGetDBuf()"));
    const U8 one = 1;
    EXPECT_EQ(captured([&] { return SAddPstMsgMult(&one, 1, m); }, &text), SS_NORES);
    EXPECT_EQ(text, "");  // silent on exhausted memory
    MsgBuf *b = m;
    EXPECT_EQ(captured([&] { return SGetDBuf(0, 3, &b); }, &text), SS_NORES);
    EXPECT_EQ(text, "");
    EXPECT_EQ(b, m);
  }
  EXPECT_EQ(ssMsgInfo(m)->msgLen, 0);
  EXPECT_EQ(m->cont, nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// The region Table Semaphore and the mBuf Ref Lock failing underneath: the
// platform's own report (if any) comes first, then the operation's.
TEST_F(Msg, LockFailuresReport) {
  MsgBuf *m = newMsg(0, {1});
  MsgBuf *dup = shareBlk(m->cont);
  MsgBuf *out = (MsgBuf *)&dup;
  const U32 D = ERRCLS_DEBUG;
  const struct {
    const char *what;
    W32FaultKind fault;
    std::function<S16()> call;
    U32 code, cls, val;
    std::string text;
    size_t reports;  // reports in all, the operation's last
  } cases[] = {
      {"SGetMsg lock", W32_FAULT_WAIT, [&] { return SGetMsg(0, 0, &out); }, 53, D, 1, "Could not lock region table", 2},
      {"SGetMsg release, unregistered", W32_FAULT_POST, [&] { return SGetMsg(1, 0, &out); }, 54, D, 0,
       "Could not release semaphore", 2},
      {"SGetMsg release", W32_FAULT_POST, [&] { return SGetMsg(0, 0, &out); }, 56, D, 0,
       "Could not release semaphore", 2},
      {"SGetDBuf lock", W32_FAULT_WAIT, [&] { return SGetDBuf(0, 0, &out); }, 136, D, 1,
       "Could not lock region table", 2},
      {"SGetDBuf release, unregistered", W32_FAULT_POST, [&] { return SGetDBuf(1, 0, &out); }, 137, D, 0,
       "Could not release semaphore", 2},
      {"SGetDBuf release", W32_FAULT_POST, [&] { return SGetDBuf(0, 0, &out); }, 139, D, 0,
       "Could not release semaphore", 2},
      {"SPutDBuf ref lock", W32_FAULT_WAIT, [&] { return SPutDBuf(0, 0, dup); }, 0, D, 0,
       "Could not lock the mBuf Ref Lock", 1},
  };
  const unsigned long held = freeOctets();
  for (const auto &c : cases) {
    std::string text;
    w32FaultArm(c.fault, 1);
    S16 rc = captured(c.call, &text);
    w32FaultReset();
    EXPECT_EQ(rc, SS_FAILED) << c.what;
    const std::string mine = report("ss_msg", c.code, c.cls, c.val, c.text);
    ASSERT_GE(text.size(), mine.size()) << c.what;
    EXPECT_EQ(text.substr(text.size() - mine.size()), mine) << c.what;
    size_t n = 0;
    for (size_t p = text.find("sw error"); p != std::string::npos; p = text.find("sw error", p + 1)) n++;
    EXPECT_EQ(n, c.reports) << c.what << "\n" << text;
    EXPECT_EQ(out, (MsgBuf *)&dup) << c.what;
    EXPECT_EQ(freeOctets(), held) << c.what;
    EXPECT_EQ(m->cont->desc->refCnt, 2) << c.what;
  }
  EXPECT_EQ(SPutDBuf(0, 0, dup), SS_OK);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// ---- Chain edges ------------------------------------------------------------

TEST_F(Msg, NewMessage) {
  MsgBuf *m = NULL;
  ASSERT_EQ(SGetMsg(0, 3, &m), SS_OK);
  MsgInfo *info = ssMsgInfo(m);
  EXPECT_EQ(m->desc->bufType, DBUF_MSG);
  EXPECT_EQ(m->desc->refCnt, 1);
  EXPECT_EQ(m->desc->shared, 0);
  EXPECT_EQ(m->desc->limit - m->desc->base, (long)sizeof(MsgInfo));
  EXPECT_EQ(info->region, 0);
  EXPECT_EQ(info->pool, 3);
  EXPECT_EQ(info->msgLen, 0);
  EXPECT_EQ(info->lastBlk, nullptr);
  EXPECT_EQ(info->nxtDBuf, nullptr);
  EXPECT_EQ(info->msgKind, SS_M_DATA);
  EXPECT_EQ(m->cont, nullptr);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

TEST_F(Msg, PoolsAndBlockStorage) {
  for (PoolId pool = 0; pool < SS_MAX_POOLS; pool++) {
    MsgBuf *b = NULL;
    ASSERT_EQ(SGetDBuf(0, pool, &b), SS_OK) << (int)pool;
    // At least the pool's size, and everything the grant left.
    EXPECT_GE((Size)(b->desc->limit - b->desc->base), ssRegionTbl[0].pools[pool].size);
    EXPECT_GT(b->desc->limit, b->desc->base);
    EXPECT_EQ((U8 *)b->desc, (U8 *)(b + 1));
    EXPECT_EQ(b->desc->base, (U8 *)(b->desc + 1));
    EXPECT_EQ(b->rdPos, b->desc->base);
    EXPECT_EQ(b->wrPos, b->desc->base);
    EXPECT_EQ(b->desc->bufType, DBUF_DATA);
    EXPECT_EQ(b->desc->refCnt, 1);
    EXPECT_EQ(b->desc->freeFn, nullptr);
    EXPECT_EQ(SPutDBuf(0, pool, b), SS_OK);
  }
  MsgBuf *b = NULL;
  ASSERT_EQ(ssGetDBufOfSize(0, 1000, &b), SS_OK);
  EXPECT_GE(b->desc->limit - b->desc->base, 1000);
  EXPECT_EQ(SPutDBuf(0, 0, b), SS_OK);

  // An unconfigured pool still gives a working message.
  MsgBuf *m = newMsg(7, pattern(100));
  EXPECT_EQ(contents(m), pattern(100));
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

TEST_F(Msg, AppendFillsTheLastBlockFirst) {
  MsgBuf *m = newMsg(3);
  ASSERT_EQ(SAddPstMsg(0x11, m), SS_OK);
  MsgBuf *first = m->cont;
  const int room = (int)(first->desc->limit - first->wrPos);
  // A count that fits the free room takes no new block.
  std::vector<U8> more = pattern(room);
  ASSERT_EQ(SAddPstMsgMult(more.data(), (MsgLen)room, m), SS_OK);
  EXPECT_EQ(blocks(m), 1);
  EXPECT_EQ(first->wrPos, first->desc->limit);
  // The next octet needs a new block.
  ASSERT_EQ(SAddPstMsg(0x22, m), SS_OK);
  EXPECT_EQ(blocks(m), 2);
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, first->cont);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);

  // A host message in the largest pool sits in one block.
  const int pool3 = (int)ssRegionTbl[0].pools[3].size;
  m = newMsg(3, pattern(pool3));
  EXPECT_EQ(blocks(m), 1);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// Appends across block boundaries read back the same by every reader.
TEST_F(Msg, ReadsBackAcrossBlocks) {
  for (PoolId pool : {0, 3}) {
    MsgBuf *probe = NULL;
    ASSERT_EQ(SGetDBuf(0, pool, &probe), SS_OK);
    const int cap = (int)(probe->desc->limit - probe->desc->base);
    ASSERT_EQ(SPutDBuf(0, pool, probe), SS_OK);
    for (int n : {1, cap - 1, cap, cap + 1, 3 * cap + 5}) {
      SCOPED_TRACE(testing::Message() << "pool " << (int)pool << " n " << n);
      const std::vector<U8> v = pattern(n, n);
      MsgBuf *m = newMsg(pool, v);
      MsgLen len = 0;
      ASSERT_EQ(SFndLenMsg(m, &len), SS_OK);
      EXPECT_EQ(len, n);
      EXPECT_EQ(blocks(m), (n + cap - 1) / cap);
      std::vector<U8> got((size_t)n);
      for (int i = 0; i < n; i++) ASSERT_EQ(SExamMsg(&got[(size_t)i], m, (MsgLen)i), SS_OK);
      EXPECT_EQ(got, v);
      Data d;
      EXPECT_EQ(SExamMsg(&d, m, (MsgLen)n), SS_NODATA);
      // Taken off the front in uneven pieces.
      std::vector<U8> taken;
      for (int k = 1; ssMsgInfo(m)->msgLen > 0; k = k * 3 + 1) {
        int c = std::min<int>(k, ssMsgInfo(m)->msgLen);
        std::vector<U8> part((size_t)c);
        ASSERT_EQ(SRemPreMsgMult(part.data(), (MsgLen)c, m), SS_OK);
        taken.insert(taken.end(), part.begin(), part.end());
        ASSERT_EQ(ssMsgCheck(m), nullptr);
      }
      EXPECT_EQ(taken, v);
      EXPECT_EQ(m->cont, nullptr);
      EXPECT_EQ(ssMsgInfo(m)->lastBlk, nullptr);
      EXPECT_EQ(SPutMsg(m), SS_OK);
    }
  }
}

TEST_F(Msg, RemovalsFreeEmptiedBlocks) {
  MsgBuf *m = newMsg(0, {1});
  MsgBuf *first = m->cont;
  const int cap = (int)(first->desc->limit - first->desc->base);
  std::vector<U8> v = pattern(cap, 3);  // fills the first block and one octet more
  ASSERT_EQ(SAddPstMsgMult(v.data(), (MsgLen)cap, m), SS_OK);
  ASSERT_EQ(blocks(m), 2);
  const unsigned long before = freeOctets();

  // The only octet of the last block: the block goes, the one before is last.
  Data d = 0;
  ASSERT_EQ(SRemPstMsg(&d, m), SS_OK);
  EXPECT_EQ(d, v.back());
  EXPECT_EQ(blocks(m), 1);
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, first);
  EXPECT_EQ(first->cont, nullptr);
  EXPECT_GT(freeOctets(), before);
  EXPECT_EQ(ssMsgCheck(m), nullptr);

  // Dropping everything but the last octet from the front, without a target.
  ASSERT_EQ(SRemPreMsgMult(NULL, (MsgLen)(cap - 1), m), SS_OK);
  EXPECT_EQ(ssMsgInfo(m)->msgLen, 1);
  EXPECT_EQ(contents(m), std::vector<U8>{v[(size_t)cap - 2]});
  ASSERT_EQ(SRemPstMsg(&d, m), SS_OK);
  EXPECT_EQ(m->cont, nullptr);
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, nullptr);
  EXPECT_EQ(SRemPstMsg(&d, m), SS_NODATA);

  // Exactly msgLen octets off the front leaves no block.
  ASSERT_EQ(SAddPstMsgMult(v.data(), (MsgLen)cap, m), SS_OK);
  ASSERT_EQ(SRemPreMsgMult(NULL, (MsgLen)cap, m), SS_OK);
  EXPECT_EQ(m->cont, nullptr);
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

TEST_F(Msg, RepMsgWritesInPlace) {
  MsgBuf *m = newMsg(0, pattern(500));
  std::vector<U8> v = pattern(500);
  const int cap = (int)(m->cont->desc->limit - m->cont->desc->base);
  for (int i : {0, cap - 1, cap, cap + 1, 499}) {
    ASSERT_EQ(SRepMsg((U8)~i, m, (MsgLen)i), SS_OK);
    v[(size_t)i] = (U8)~i;
  }
  EXPECT_EQ(contents(m), v);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// ---- Shared storage ---------------------------------------------------------

TEST_F(Msg, RepMsgCopiesSharedStorage) {
  MsgBuf *a = newMsg(0, pattern(30));
  MsgBuf *b = newMsg(0);
  // b reads a's only block through a second header.
  MsgBuf *dup = shareBlk(a->cont);
  ASSERT_NE(dup, nullptr);
  b->cont = dup;
  ssMsgInfo(b)->lastBlk = dup;
  ssMsgInfo(b)->msgLen = 30;
  MsgBuf *old = a->cont;

  ASSERT_EQ(SRepMsg(0xEE, a, 5), SS_OK);
  EXPECT_NE(a->cont, old);
  EXPECT_EQ(ssMsgInfo(a)->lastBlk, a->cont);
  EXPECT_EQ(a->cont->desc->refCnt, 1);
  EXPECT_EQ(old->desc->refCnt, 1);  // a dropped its reference only
  Data d = 0;
  ASSERT_EQ(SExamMsg(&d, a, 5), SS_OK);
  EXPECT_EQ(d, 0xEE);
  ASSERT_EQ(SExamMsg(&d, b, 5), SS_OK);
  EXPECT_EQ(d, pattern(30)[5]);
  EXPECT_EQ(ssMsgCheck(a), nullptr);
  EXPECT_EQ(ssMsgCheck(b), nullptr);

  // A shared last block is not appended into either.
  MsgBuf *c = newMsg(0, pattern(10));
  MsgBuf *cdup = shareBlk(c->cont);
  ASSERT_EQ(SAddPstMsg(1, c), SS_OK);
  EXPECT_EQ(blocks(c), 2);
  const U8 two[2] = {2, 3};
  ASSERT_EQ(SAddPstMsgMult(two, 2, c), SS_OK);
  EXPECT_EQ(blocks(c), 2);
  EXPECT_EQ(std::vector<U8>(cdup->rdPos, cdup->wrPos), pattern(10));
  EXPECT_EQ(SPutDBuf(0, 0, cdup), SS_OK);

  EXPECT_EQ(SPutMsg(a), SS_OK);
  EXPECT_EQ(SPutMsg(b), SS_OK);
  EXPECT_EQ(SPutMsg(c), SS_OK);
}

TEST_F(Msg, RepMsgReportsAFailedCopy) {
  MsgBuf *a = newMsg(0, {1});
  MsgBuf *dup = shareBlk(a->cont);
  MsgBuf *old = a->cont;
  {
    Hog hog(1 + SS_HDR_DESC_SIZE);
    std::string text;
    EXPECT_EQ(captured([&] { return SRepMsg(9, a, 0); }, &text), SS_FAILED);
    EXPECT_EQ(text, report("ss_msg", 158, ERRCLS_DEBUG, 0, "SRepMsg : ssGetDBufOfSize" + blanks(20) + "failed"));
  }
  EXPECT_EQ(a->cont, old);
  EXPECT_EQ(old->desc->refCnt, 2);
  EXPECT_EQ(contents(a), std::vector<U8>{1});
  EXPECT_EQ(SPutDBuf(0, 0, dup), SS_OK);
  EXPECT_EQ(SPutMsg(a), SS_OK);
}

// Dropping one of two references frees at most the separate header; the
// last one frees the storage with the header it was allocated with.
TEST_F(Msg, PutDBufCountsSharedStorage) {
  for (bool ownFirst : {false, true}) {
    SCOPED_TRACE(ownFirst ? "own header first" : "separate header first");
    const unsigned long start = freeOctets();
    MsgBuf *own = NULL;
    ASSERT_EQ(SGetDBuf(0, 0, &own), SS_OK);
    *own->wrPos++ = 0x5A;
    const unsigned long withOwn = freeOctets();
    MsgBuf *dup = shareBlk(own);
    ASSERT_NE(dup, nullptr);
    const unsigned long withBoth = freeOctets();
    EXPECT_EQ(own->desc->refCnt, 2);
    EXPECT_EQ(own->desc->shared, 1);

    if (ownFirst) {
      EXPECT_EQ(SPutDBuf(0, 0, own), SS_OK);
      EXPECT_EQ(freeOctets(), withBoth);  // the storage is still read
      EXPECT_EQ(dup->desc->refCnt, 1);
      EXPECT_EQ(*dup->rdPos, 0x5A);
      EXPECT_EQ(SPutDBuf(0, 0, dup), SS_OK);
    } else {
      EXPECT_EQ(SPutDBuf(0, 0, dup), SS_OK);
      EXPECT_EQ(freeOctets(), withOwn);
      EXPECT_EQ(own->desc->refCnt, 1);
      EXPECT_EQ(SPutDBuf(0, 0, own), SS_OK);
    }
    EXPECT_EQ(freeOctets(), start);
  }
}

// ---- Limits and blocks without room ----------------------------------------

TEST_F(Msg, LengthNeverPassesMaxS16) {
  MsgBuf *m = newMsg(3);
  std::vector<U8> v = pattern(maxS16);
  ASSERT_EQ(SAddPstMsgMult(v.data(), 32000, m), SS_OK);
  const unsigned long held = freeOctets();
  std::string text;
  // 32000 + 768 passes the limit; in 16 bits the sum would be negative.
  EXPECT_EQ(captured([&] { return SAddPstMsgMult(v.data(), 768, m); }, &text), SS_NORES);
  EXPECT_EQ(text, "");
  EXPECT_EQ(captured([&] { return SAddPstMsgMult(v.data(), maxS16, m); }, &text), SS_NORES);
  EXPECT_EQ(ssMsgInfo(m)->msgLen, 32000);
  EXPECT_EQ(freeOctets(), held);
  ASSERT_EQ(SAddPstMsgMult(v.data() + 32000, 767, m), SS_OK);
  EXPECT_EQ(ssMsgInfo(m)->msgLen, maxS16);
  EXPECT_EQ(captured([&] { return SAddPstMsg(1, m); }, &text), SS_NORES);
  EXPECT_EQ(text, "");
  EXPECT_EQ(ssMsgInfo(m)->msgLen, maxS16);
  Data d = 0;
  ASSERT_EQ(SExamMsg(&d, m, maxS16 - 1), SS_OK);
  EXPECT_EQ(d, v.back());
  ASSERT_EQ(SRepMsg(0x42, m, maxS16 - 1), SS_OK);
  ASSERT_EQ(SRemPstMsg(&d, m), SS_OK);
  EXPECT_EQ(d, 0x42);
  EXPECT_EQ(SAddPstMsg(1, m), SS_OK);
  EXPECT_EQ(ssMsgInfo(m)->msgLen, maxS16);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// A pool the region does not configure gets blocks of whatever the grant
// leaves; served exactly from the heap that is nothing, which must count as
// a failed allocation rather than a block to write past or loop on.
TEST_F(Msg, BlockWithoutRoomIsRefused) {
  MsgBuf *m = newMsg(7);
  MmRegionCb *cb = region0();
  U8 *heapStart = cb->regInfo.start + cb->bktMemSize;
  // Empty the bucket that serves a header with its descriptor.
  std::vector<std::pair<Data *, Size>> held;
  for (int i = 0; i < 100000; i++) {
    Size sz = SS_HDR_DESC_SIZE;
    Data *mem = NULL;
    ASSERT_EQ(SAlloc(0, &sz, 0, &mem), SS_OK);
    if (mem >= heapStart) {
      SDealloc(0, mem, sz);
      break;
    }
    held.push_back({mem, sz});
  }
  const unsigned long before = freeOctets();
  std::string text;
  MsgBuf *b = m;
  EXPECT_EQ(captured([&] { return SGetDBuf(0, 7, &b); }, &text), SS_NORES);
  EXPECT_EQ(text, "");
  EXPECT_EQ(b, m);
  EXPECT_EQ(captured([&] { return SAddPstMsg(1, m); }, &text), SS_NORES);
  EXPECT_EQ(text, report("ss_msg", 69, ERRCLS_DEBUG, 0, "SAddPstMsg: Failed in" + blanks(52) + "SGetDBuf()"));
  const std::vector<U8> v = pattern(50);
  EXPECT_EQ(captured([&] { return SAddPstMsgMult(v.data(), 50, m); }, &text), SS_NORES);
  EXPECT_EQ(text, "");
  EXPECT_EQ(m->cont, nullptr);
  EXPECT_EQ(ssMsgInfo(m)->msgLen, 0);
  EXPECT_EQ(freeOctets(), before);
  for (auto &h : held) SDealloc(0, h.first, h.second);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// Memory runs out after some of the new blocks: the message is as it was,
// down to the write position of its last block, and nothing is kept.
TEST_F(Msg, AppendFailingHalfWayChangesNothing) {
  MsgBuf *m = newMsg(3, pattern(100));
  MsgBuf *last = ssMsgInfo(m)->lastBlk;
  U8 *wr = last->wrPos;
  const int cap = (int)(last->desc->limit - last->desc->base);
  {
    Hog hog(ssRegionTbl[0].pools[3].size + SS_HDR_DESC_SIZE, 3);
    const unsigned long before = freeOctets();
    const int cnt = (cap - 100) + 5 * cap;
    std::vector<U8> v = pattern(cnt, 9);
    std::string text;
    EXPECT_EQ(captured([&] { return SAddPstMsgMult(v.data(), (MsgLen)cnt, m); }, &text), SS_NORES);
    EXPECT_EQ(text, "");
    EXPECT_EQ(freeOctets(), before);
    EXPECT_EQ(ssMsgInfo(m)->msgLen, 100);
    EXPECT_EQ(ssMsgInfo(m)->lastBlk, last);
    EXPECT_EQ(m->cont, last);
    EXPECT_EQ(last->cont, nullptr);
    EXPECT_EQ(last->wrPos, wr);
    EXPECT_EQ(contents(m), pattern(100));
    // Two blocks' worth still fit in what the hog left.
    EXPECT_EQ(SAddPstMsgMult(v.data(), (MsgLen)(cap - 100 + cap), m), SS_OK);
    EXPECT_EQ(blocks(m), 2);
  }
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// ---- Prepends, removals and flat copies -------------------------------------

using Oct = std::vector<U8>;

// A message of the given octets spread over one block per part, joined
// without copying.
MsgBuf *chainOf(const std::vector<Oct> &parts) {
  MsgBuf *m = NULL;
  EXPECT_EQ(SGetMsg(0, 0, &m), SS_OK);
  for (const Oct &p : parts) {
    MsgBuf *t = NULL;
    EXPECT_EQ(SGetMsg(0, 0, &t), SS_OK);
    EXPECT_EQ(SAddPstMsgMult(p.data(), (MsgLen)p.size(), t), SS_OK);
    EXPECT_EQ(SCatMsg(m, t, 0), SS_OK);
    EXPECT_EQ(SPutMsg(t), SS_OK);
  }
  return m;
}

int blockCap(PoolId pool) {
  MsgBuf *probe = NULL;
  EXPECT_EQ(SGetDBuf(0, pool, &probe), SS_OK);
  int cap = (int)(probe->desc->limit - probe->desc->base);
  EXPECT_EQ(SPutDBuf(0, pool, probe), SS_OK);
  return cap;
}

// A prepended run begins with its last octet, an inserted one keeps its
// order, and octets taken off the end come last octet first.
TEST_F(Msg, OctetOrders) {
  const Oct abc = {0x41, 0x42, 0x43};
  const Oct xy = {0x58, 0x59};
  MsgBuf *m = newMsg(0, xy);
  ASSERT_EQ(SAddPreMsgMult(abc.data(), 3, m), SS_OK);
  EXPECT_EQ(contents(m), (Oct{0x43, 0x42, 0x41, 0x58, 0x59}));
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);

  const struct {
    MsgLen idx;
    S16 rc;
    Oct after;
    std::string out;
  } inserts[] = {
      {0, SS_OK, {0x43, 0x42, 0x41, 0x58, 0x59}, ""},
      {1, SS_OK, {0x58, 0x41, 0x42, 0x43, 0x59}, ""},
      {2, SS_OK, {0x58, 0x59, 0x41, 0x42, 0x43}, ""},
      {3, SS_FAILED, {0x58, 0x59}, report("ss_msg", 107, ERRCLS_DEBUG, 0, "SCpyFixMsg : Invalid Index")},
  };
  for (const auto &c : inserts) {
    m = newMsg(0, xy);
    MsgLen cpy = -5;
    std::string text;
    EXPECT_EQ(captured([&] { return SCpyFixMsg(abc.data(), m, c.idx, 3, &cpy); }, &text), c.rc) << c.idx;
    EXPECT_EQ(text, c.out) << c.idx;
    EXPECT_EQ(contents(m), c.after) << c.idx;
    EXPECT_EQ(cpy, c.rc == SS_OK ? 3 : -5) << c.idx;
    EXPECT_EQ(ssMsgCheck(m), nullptr) << c.idx;
    EXPECT_EQ(SPutMsg(m), SS_OK);
  }

  m = newMsg(0, {0x58, 0x59, 0x41, 0x42, 0x43});
  Data dst[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(SRemPstMsgMult(dst, 3, m), SS_OK);
  EXPECT_EQ(Oct(dst, dst + 4), (Oct{0x43, 0x42, 0x41, 0xEE}));
  EXPECT_EQ(contents(m), xy);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// Over block boundaries a run put ahead is the same as that many single
// prepends, and a run taken off the end the same as that many single
// removals from the end; prepends fill each new block completely.
TEST_F(Msg, RunsMatchSingleOctetSteps) {
  const int cap = blockCap(0);
  for (bool roomAhead : {false, true}) {
    for (int n : {1, cap - 2, cap - 1, cap, cap + 1, 3 * cap + 5}) {
      SCOPED_TRACE(testing::Message() << "n " << n << (roomAhead ? " room ahead" : ""));
      MsgBuf *a = newMsg(0), *b = newMsg(0);
      // One octet put ahead leaves cap - 1 of room ahead; appended, none.
      for (MsgBuf *x : {a, b}) ASSERT_EQ(roomAhead ? SAddPreMsg(0xA0, x) : SAddPstMsg(0xA0, x), SS_OK);
      const Oct v = pattern(n, n);
      ASSERT_EQ(SAddPreMsgMult(v.data(), (MsgLen)n, a), SS_OK);
      for (U8 o : v) ASSERT_EQ(SAddPreMsg(o, b), SS_OK);
      Oct want(v.rbegin(), v.rend());
      want.push_back(0xA0);
      EXPECT_EQ(contents(a), want);
      EXPECT_EQ(contents(b), want);
      EXPECT_EQ(blocks(a), blocks(b));
      const int filled = roomAhead ? n + 1 : n;
      EXPECT_EQ(blocks(a), (filled + cap - 1) / cap + (roomAhead ? 0 : 1));
      EXPECT_EQ(ssMsgCheck(a), nullptr);

      Oct got((size_t)n + 1, 0xEE), one((size_t)n + 1, 0xEE);
      ASSERT_EQ(SRemPstMsgMult(got.data(), (MsgLen)(n + 1), a), SS_OK);
      for (int i = 0; i <= n; i++) ASSERT_EQ(SRemPstMsg(&one[(size_t)i], b), SS_OK);
      EXPECT_EQ(got, one);
      EXPECT_EQ(got, Oct(want.rbegin(), want.rend()));
      EXPECT_EQ(a->cont, nullptr);
      EXPECT_EQ(ssMsgInfo(a)->lastBlk, nullptr);
      EXPECT_EQ(SPutMsg(a), SS_OK);
      EXPECT_EQ(SPutMsg(b), SS_OK);
    }
  }
}

// An append to an empty message, as every decode makes, against the same
// octets appended one at a time: the same blocks holding the same octets,
// whether they fit one block or not, for every short count; runs taken off
// the front read them back in order. When no block, or only the first, can
// be had, the append fails silently and the message stays empty.
TEST_F(Msg, AppendToAnEmptyMessageMatchesSingleOctetSteps) {
  auto lens = [](MsgBuf *m) {
    std::vector<long> v;
    for (MsgBuf *b = m->cont; b != NULL; b = b->cont) v.push_back(b->wrPos - b->rdPos);
    return v;
  };
  for (PoolId pool : {0, 3}) {
    const int cap = blockCap(pool);
    std::vector<int> counts = {cap - 1, cap, cap + 1, 2 * cap + 3};
    for (int n = 1; n <= 40; n++) counts.push_back(n);
    for (int n : counts) {
      SCOPED_TRACE(testing::Message() << "pool " << (int)pool << " n " << n);
      const Oct v = pattern(n, n);
      MsgBuf *a = newMsg(pool), *b = newMsg(pool);
      ASSERT_EQ(SAddPstMsgMult(v.data(), (MsgLen)n, a), SS_OK);
      for (U8 o : v) ASSERT_EQ(SAddPstMsg(o, b), SS_OK);
      EXPECT_EQ(contents(a), v);
      EXPECT_EQ(lens(a), lens(b));
      EXPECT_EQ(ssMsgInfo(a)->msgLen, n);
      EXPECT_EQ(ssMsgCheck(a), nullptr);
      // Runs of 1, 2, 3 ... octets, the last one what is left.
      Oct got;
      for (int run = 1, left = n; left > 0; left -= run, run++) {
        if (run > left) run = left;
        Oct part((size_t)run + 1, 0xEE);
        ASSERT_EQ(SRemPreMsgMult(part.data(), (MsgLen)run, a), SS_OK);
        EXPECT_EQ(part[(size_t)run], 0xEE) << "written past the run";
        got.insert(got.end(), part.begin(), part.end() - 1);
        EXPECT_EQ(ssMsgCheck(a), nullptr);
      }
      EXPECT_EQ(got, v);
      EXPECT_EQ(a->cont, nullptr);
      EXPECT_EQ(SPutMsg(a), SS_OK);
      EXPECT_EQ(SPutMsg(b), SS_OK);
    }
  }

  const int cap = blockCap(0);
  const struct {
    size_t blocksLeft;  // of the pool's size, left to the region by the hog
    int n;
  } rows[] = {{0, 1}, {0, cap + 1}, {1, cap + 1}, {2, 3 * cap}};
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << "left " << row.blocksLeft << " n " << row.n);
    MsgBuf *m = newMsg(0);
    const Oct v = pattern(row.n);
    {
      Hog hog(ssRegionTbl[0].pools[0].size + SS_HDR_DESC_SIZE, row.blocksLeft);
      const unsigned long before = freeOctets();
      std::string text;
      EXPECT_EQ(captured([&] { return SAddPstMsgMult(v.data(), (MsgLen)row.n, m); }, &text),
                SS_NORES);
      EXPECT_EQ(text, "");
      EXPECT_EQ(freeOctets(), before);
      EXPECT_EQ(m->cont, nullptr);
      EXPECT_EQ(ssMsgInfo(m)->lastBlk, nullptr);
      EXPECT_EQ(ssMsgInfo(m)->msgLen, 0);
    }
    ASSERT_EQ(SAddPstMsgMult(v.data(), (MsgLen)row.n, m), SS_OK);
    EXPECT_EQ(contents(m), v);
    EXPECT_EQ(SPutMsg(m), SS_OK);
  }
}

// A decode's message made in one call behaves as SGetMsg followed by
// SAddPstMsgMult: the same status, reports, octets and blocks, for every
// count, with memory exhausted and with each wait or semaphore post of the
// two failing in turn.
TEST_F(Msg, DecodeMessageMatchesGetThenAppend) {
  const int cap = blockCap(0);
  const Oct v = pattern(3 * cap + 1);
  auto reference = [](const U8 *src, int len, MsgBuf **m) -> S16 {
    S16 rc = SGetMsg(0, 0, m);
    if (rc != SS_OK) return rc;
    if (len > maxS16) return SS_FAILED;
    return SAddPstMsgMult(src, (MsgLen)len, *m);
  };
  struct Outcome {
    S16 rc;
    std::string text;
    bool made;
    Oct octets;
    std::vector<long> lens;
    MsgLen msgLen;
  };
  // Runs one of the two with `before` set up around it, then frees what it made.
  auto run = [&](const std::function<S16(const U8 *, int, MsgBuf **)> &f, const U8 *src, int len,
                 bool nullOut, const std::function<void()> &before,
                 const std::function<void()> &after) {
    MsgBuf *sentinel = (MsgBuf *)&v;
    MsgBuf *m = sentinel;
    Outcome o{};
    before();
    o.rc = captured([&] { return f(src, len, nullOut ? NULL : &m); }, &o.text);
    after();
    o.made = m != sentinel;
    if (o.made) {
      o.octets = contents(m);
      for (MsgBuf *b = m->cont; b != NULL; b = b->cont) o.lens.push_back(b->wrPos - b->rdPos);
      o.msgLen = ssMsgInfo(m)->msgLen;
      EXPECT_EQ(ssMsgCheck(m), nullptr);
      EXPECT_EQ(SPutMsg(m), SS_OK);
    }
    return o;
  };
  auto expectSame = [&](const U8 *src, int len, bool nullOut, const std::function<void()> &before,
                        const std::function<void()> &after) {
    const unsigned long start = freeOctets();
    Outcome a = run(reference, src, len, nullOut, before, after);
    EXPECT_EQ(freeOctets(), start);
    Outcome b = run(ssGetMsgOf, src, len, nullOut, before, after);
    EXPECT_EQ(freeOctets(), start);
    EXPECT_EQ(b.rc, a.rc);
    EXPECT_EQ(b.text, a.text);
    EXPECT_EQ(b.made, a.made);
    EXPECT_EQ(b.octets, a.octets);
    EXPECT_EQ(b.lens, a.lens);
    EXPECT_EQ(b.msgLen, a.msgLen);
    return a;
  };
  auto none = [] {};

  const struct {
    const char *what;
    bool src;
    int len;
    S16 rc;
  } counts[] = {
      {"one octet", true, 1, SS_OK},
      {"a SETUP", true, 40, SS_OK},
      {"a full block", true, cap, SS_OK},
      {"one past a block", true, cap + 1, SS_OK},
      {"several blocks", true, 3 * cap + 1, SS_OK},
      {"no source", false, 5, SS_FAILED},
      {"no octets", true, 0, SS_FAILED},
      {"negative", true, -1, SS_FAILED},
      {"past maxS16", true, maxS16 + 1, SS_FAILED},
      {"wraps to one octet", true, -65535, SS_OK},
  };
  for (const auto &c : counts) {
    SCOPED_TRACE(c.what);
    Outcome a = expectSame(c.src ? v.data() : NULL, c.len, false, none, none);
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_TRUE(a.made);
  }
  {
    SCOPED_TRACE("no place for the message");
    Outcome a = expectSame(v.data(), 1, true, none, none);
    EXPECT_EQ(a.rc, SS_FAILED);
    EXPECT_NE(a.text, "");
  }

  // Memory running out for the head, or for the first or a later block.
  const struct {
    const char *what;
    Size size;
    size_t blocksLeft;
    int len;
  } hogs[] = {
      {"no head", SS_HDR_DESC_SIZE + (Size)sizeof(MsgInfo), 0, 1},
      {"no block", ssRegionTbl[0].pools[0].size + SS_HDR_DESC_SIZE, 0, 1},
      {"no second block", ssRegionTbl[0].pools[0].size + SS_HDR_DESC_SIZE, 1, cap + 1},
  };
  for (const auto &h : hogs) {
    SCOPED_TRACE(h.what);
    Hog *hog = NULL;
    Outcome a = expectSame(
        v.data(), h.len, false, [&] { hog = new Hog(h.size, h.blocksLeft); },
        [&] { delete hog; });
    EXPECT_EQ(a.rc, SS_NORES);
  }

  // Each wait of a one-block message failing in turn, and each post of a
  // registration test's unit: per allocation the registration test's
  // semaphore unit, the allocation's unit, then the bucket's mutex, whose
  // failures are not reported. Left out: a failed mutex release leaves the
  // mutex held, and a failed post of an allocation's unit comes once the
  // allocation has succeeded and loses the block.
  const struct {
    W32FaultKind kind;
    DWORD nth;
    bool reported;
  } faults[] = {{W32_FAULT_WAIT, 1, true},  {W32_FAULT_WAIT, 2, true}, {W32_FAULT_WAIT, 3, false},
                {W32_FAULT_WAIT, 4, true},  {W32_FAULT_WAIT, 5, true}, {W32_FAULT_WAIT, 6, false},
                {W32_FAULT_POST, 1, true},  {W32_FAULT_POST, 4, true}};
  for (const auto &f : faults) {
    SCOPED_TRACE(testing::Message() << (f.kind == W32_FAULT_WAIT ? "wait " : "post ") << f.nth);
    Outcome a = expectSame(
        v.data(), 40, false, [&] { w32FaultArm(f.kind, f.nth); }, [] { w32FaultReset(); });
    EXPECT_EQ(a.text != "", f.reported);
    EXPECT_EQ(a.rc != SS_OK, f.reported);
  }
}

// Taking octets off the end releases the blocks it empties at once and
// leaves lastBlk on the block that now ends the chain.
TEST_F(Msg, RemovalsFromTheEndReleaseEmptiedBlocks) {
  MsgBuf *m = chainOf({pattern(5, 1), pattern(6, 2), pattern(7, 3)});
  MsgBuf *first = m->cont, *second = first->cont;
  ASSERT_EQ(blocks(m), 3);
  // Exactly the last block, octets dropped.
  ASSERT_EQ(SRemPstMsgMult(NULL, 7, m), SS_OK);
  EXPECT_EQ(blocks(m), 2);
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, second);
  EXPECT_EQ(second->cont, nullptr);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  // Into the first block.
  Data d[8];
  ASSERT_EQ(SRemPstMsgMult(d, 8, m), SS_OK);
  EXPECT_EQ(blocks(m), 1);
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, first);
  EXPECT_EQ(contents(m), pattern(3, 1));
  EXPECT_EQ(d[0], pattern(6, 2)[5]);
  EXPECT_EQ(d[7], pattern(5, 1)[3]);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SRemPstMsgMult(d, 4, m), SS_NODATA);
  EXPECT_EQ(contents(m), pattern(3, 1));

  // One octet at a time off the front.
  Data o = 0;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(SRemPreMsg(&o, m), SS_OK);
    EXPECT_EQ(o, pattern(3, 1)[(size_t)i]);
  }
  EXPECT_EQ(m->cont, nullptr);
  EXPECT_EQ(ssMsgInfo(m)->lastBlk, nullptr);
  EXPECT_EQ(ssMsgInfo(m)->msgLen, 0);
  o = 0x5A;
  EXPECT_EQ(SRemPreMsg(&o, m), SS_NODATA);
  EXPECT_EQ(o, 0x5A);
  EXPECT_EQ(SPutMsg(m), SS_OK);

  m = chainOf({pattern(1, 4), pattern(2, 5)});
  ASSERT_EQ(SRemPreMsg(&o, m), SS_OK);
  EXPECT_EQ(blocks(m), 1);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// Flat copies at their bounds, in one block and over three.
TEST_F(Msg, FlatCopiesAtTheirBounds) {
  const Oct v = pattern(10, 3);
  const struct {
    MsgLen idx, cnt;
    S16 rc;
  } cases[] = {
      {7, 3, SS_OK}, {8, 3, SS_NODATA}, {10, 0, SS_NODATA}, {9, 0, SS_OK},
      {0, 10, SS_OK}, {0, 11, SS_NODATA}, {3, 5, SS_OK}, {9, 1, SS_OK}, {11, 1, SS_NODATA},
  };
  MsgBuf *one = newMsg(0, v);
  MsgBuf *three = chainOf({Oct(v.begin(), v.begin() + 3), Oct(v.begin() + 3, v.begin() + 5),
                           Oct(v.begin() + 5, v.end())});
  ASSERT_EQ(blocks(three), 3);
  for (MsgBuf *m : {one, three}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << blocks(m) << " blocks, idx " << c.idx << " cnt " << c.cnt);
      Data dst[16];
      memset(dst, 0xEE, sizeof dst);
      Oct want(16, 0xEE);
      if (c.rc == SS_OK) std::copy(v.begin() + c.idx, v.begin() + c.idx + c.cnt, want.begin());
      EXPECT_EQ(SGetDataFrmMsg(m, dst, c.idx, c.cnt), c.rc);
      EXPECT_EQ(Oct(dst, dst + 16), want);
      if (c.cnt == 0) continue;  // a count SCpyMsgFix refuses
      memset(dst, 0xEE, sizeof dst);
      MsgLen cpy = -5;
      EXPECT_EQ(SCpyMsgFix(m, c.idx, c.cnt, dst, &cpy), c.rc);
      EXPECT_EQ(cpy, c.rc == SS_OK ? c.cnt : 0);
      EXPECT_EQ(Oct(dst, dst + 16), want);
      EXPECT_EQ(contents(m), v);
    }
  }
  // No block at all.
  MsgBuf *empty = newMsg(0);
  Data dst[1] = {0xEE};
  EXPECT_EQ(SGetDataFrmMsg(empty, dst, 0, 0), SS_NODATA);
  EXPECT_EQ(dst[0], 0xEE);
  for (MsgBuf *m : {one, three, empty}) EXPECT_EQ(SPutMsg(m), SS_OK);
}

TEST_F(Msg, InitReleasesEveryBlockAndKeepsTheHead) {
  const unsigned long headOnly = freeOctets();
  MsgBuf *m = chainOf({pattern(3), pattern(4), pattern(5)});
  const unsigned long withHead = freeOctets() + 0;
  MsgInfo *info = ssMsgInfo(m);
  info->pst.event = 7;
  info->msgKind = SS_M_TIMER;
  ASSERT_EQ(blocks(m), 3);
  ASSERT_EQ(SInitMsg(m), SS_OK);
  EXPECT_EQ(m->cont, nullptr);
  EXPECT_EQ(info->msgLen, 0);
  EXPECT_EQ(info->lastBlk, nullptr);
  EXPECT_EQ(info->nxtDBuf, nullptr);
  EXPECT_EQ(info->pst.event, 7);
  EXPECT_EQ(info->msgKind, SS_M_TIMER);
  EXPECT_GT(freeOctets(), withHead);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  // The emptied message goes on working.
  ASSERT_EQ(SAddPreMsg(9, m), SS_OK);
  EXPECT_EQ(contents(m), Oct{9});
  EXPECT_EQ(SPutMsg(m), SS_OK);
  EXPECT_EQ(freeOctets(), headOnly);
}

// ---- Limits and failures half-way ---------------------------------------------

TEST_F(Msg, PrependsAndInsertsNeverPassMaxS16) {
  MsgBuf *m = newMsg(3);
  const Oct v = pattern(maxS16);
  ASSERT_EQ(SAddPstMsgMult(v.data(), maxS16 - 1, m), SS_OK);
  const unsigned long held = freeOctets();
  std::string text;
  MsgLen cpy = -5;
  EXPECT_EQ(captured([&] { return SCpyFixMsg(v.data(), m, 5, 2, &cpy); }, &text), SS_NORES);
  EXPECT_EQ(text, report("ss_msg", 108, ERRCLS_INT_PAR, 0, "SCpyFixMsg : msgLen + cnt > maxS16"));
  EXPECT_EQ(cpy, 0);
  // Sums in 16 bits would be negative here and pass.
  EXPECT_EQ(captured([&] { return SAddPreMsgMult(v.data(), maxS16, m); }, &text), SS_NORES);
  EXPECT_EQ(text, "");
  EXPECT_EQ(captured([&] { return SAddPreMsgMult(v.data(), 2, m); }, &text), SS_NORES);
  EXPECT_EQ(text, "");
  EXPECT_EQ(ssMsgInfo(m)->msgLen, maxS16 - 1);
  EXPECT_EQ(freeOctets(), held);
  ASSERT_EQ(SCpyFixMsg(v.data(), m, 0, 1, &cpy), SS_OK);
  EXPECT_EQ(cpy, 1);
  EXPECT_EQ(ssMsgInfo(m)->msgLen, maxS16);
  EXPECT_EQ(captured([&] { return SAddPreMsg(1, m); }, &text), SS_NORES);
  EXPECT_EQ(text, "");
  EXPECT_EQ(captured([&] { return SAddPreMsgMult(v.data(), 1, m); }, &text), SS_NORES);
  EXPECT_EQ(ssMsgInfo(m)->msgLen, maxS16);
  EXPECT_EQ(ssMsgCheck(m), nullptr);

  // Two halves that do not fit together.
  MsgBuf *a = newMsg(3, pattern(20000, 1)), *b = newMsg(3, pattern(20000, 2));
  EXPECT_EQ(captured([&] { return SCatMsg(a, b, 0); }, &text), SS_NORES);
  EXPECT_EQ(text, report("ss_msg", 153, ERRCLS_INT_PAR, 0, "SCatMsg : Messages too big to join"));
  EXPECT_EQ(contents(a), pattern(20000, 1));
  EXPECT_EQ(contents(b), pattern(20000, 2));
  for (MsgBuf *x : {m, a, b}) EXPECT_EQ(SPutMsg(x), SS_OK);
}

// Memory running out in the middle of a prepend or an insertion leaves the
// message with exactly the octets it had, and keeps nothing.
TEST_F(Msg, PrependsAndInsertsFailingHalfWayChangeNothing) {
  const int cap = blockCap(3);
  const Size dataGrant = ssRegionTbl[0].pools[3].size + SS_HDR_DESC_SIZE;
  const Oct v = pattern(5 * cap, 4);
  std::string text;

  // Room ahead of the first block is used, then new blocks run out.
  MsgBuf *m = newMsg(3);
  ASSERT_EQ(SAddPreMsg(0x11, m), SS_OK);
  MsgBuf *first = m->cont;
  U8 *rd = first->rdPos;
  {
    Hog hog(dataGrant, 2);
    const unsigned long before = freeOctets();
    EXPECT_EQ(captured([&] { return SAddPreMsgMult(v.data(), (MsgLen)(cap - 1 + 3 * cap), m); }, &text), SS_NORES);
    EXPECT_EQ(text, "");
    EXPECT_EQ(freeOctets(), before);
    EXPECT_EQ(first->rdPos, rd);
    EXPECT_EQ(m->cont, first);
    EXPECT_EQ(contents(m), Oct{0x11});
    EXPECT_EQ(ssMsgCheck(m), nullptr);
  }
  EXPECT_EQ(SPutMsg(m), SS_OK);

  // No block at all: the single prepend reports, the insertion at 0 too.
  m = newMsg(3, pattern(100, 5));
  {
    Hog hog(dataGrant);
    EXPECT_EQ(captured([&] { return SAddPreMsg(1, m); }, &text), SS_NORES);
    EXPECT_EQ(text, report("ss_msg", 66, ERRCLS_DEBUG, 0, "SAddPreMsg:Failed in" + blanks(20) + "SGetDBuf"));
    MsgLen cpy = -5;
    EXPECT_EQ(captured([&] { return SCpyFixMsg(v.data(), m, 0, 3, &cpy); }, &text), SS_NORES);
    EXPECT_EQ(text, report("ss_msg", 109, ERRCLS_DEBUG, 0, "SCpyFixMsg : Failed in" + blanks(52) + "SAddPreMsgMult"));
    EXPECT_EQ(cpy, -5);
    // In the middle: the split shares the block, so the append needs a new
    // one; the octets from the index on come back behind the others.
    const unsigned long before = freeOctets();
    EXPECT_EQ(captured([&] { return SCpyFixMsg(v.data(), m, 40, 3, &cpy); }, &text), SS_NORES);
    EXPECT_EQ(text, "");
    EXPECT_EQ(cpy, -5);
    EXPECT_EQ(contents(m), pattern(100, 5));
    EXPECT_EQ(ssMsgCheck(m), nullptr);
    EXPECT_LE(freeOctets(), before);
    // At the end: what the append leaves.
    EXPECT_EQ(captured([&] { return SCpyFixMsg(v.data(), m, 100, (MsgLen)cap, &cpy); }, &text), SS_NORES);
    EXPECT_EQ(contents(m), pattern(100, 5));
  }
  // Once memory is back the insertion in the middle works on the same message.
  MsgLen cpy = 0;
  ASSERT_EQ(SCpyFixMsg(v.data(), m, 40, 3, &cpy), SS_OK);
  Oct want = pattern(100, 5);
  want.insert(want.begin() + 40, v.begin(), v.begin() + 3);
  EXPECT_EQ(contents(m), want);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// ---- Splits, joins and copies ---------------------------------------------------

TEST_F(Msg, SplitAtAnIndex) {
  const Oct v = pattern(10, 6);
  // Inside the one block: both messages read one storage.
  MsgBuf *m1 = newMsg(0, v), *m2 = (MsgBuf *)&m1;
  ASSERT_EQ(SSegMsg(m1, 4, &m2), SS_OK);
  EXPECT_EQ(contents(m1), Oct(v.begin(), v.begin() + 4));
  EXPECT_EQ(contents(m2), Oct(v.begin() + 4, v.end()));
  EXPECT_EQ(m1->cont->desc, m2->cont->desc);
  EXPECT_EQ(m1->cont->desc->refCnt, 2);
  EXPECT_EQ(ssMsgInfo(m2)->region, 0);
  EXPECT_EQ(ssMsgCheck(m1), nullptr);
  EXPECT_EQ(ssMsgCheck(m2), nullptr);
  // An append to the first starts a new block: the second reads on unharmed.
  ASSERT_EQ(SAddPstMsg(0x77, m1), SS_OK);
  EXPECT_EQ(blocks(m1), 2);
  EXPECT_EQ(contents(m2), Oct(v.begin() + 4, v.end()));
  ASSERT_EQ(SAddPreMsg(0x66, m2), SS_OK);
  EXPECT_EQ(blocks(m2), 2);
  EXPECT_EQ(contents(m1), (Oct{v[0], v[1], v[2], v[3], 0x77}));
  EXPECT_EQ(SPutMsg(m1), SS_OK);
  EXPECT_EQ(contents(m2)[1], v[4]);
  EXPECT_EQ(SPutMsg(m2), SS_OK);

  // At 0 every octet moves; at the length nothing does.
  m1 = newMsg(0, v);
  ASSERT_EQ(SSegMsg(m1, 0, &m2), SS_OK);
  EXPECT_EQ(m1->cont, nullptr);
  EXPECT_EQ(ssMsgInfo(m1)->lastBlk, nullptr);
  EXPECT_EQ(ssMsgInfo(m1)->msgLen, 0);
  EXPECT_EQ(contents(m2), v);
  EXPECT_EQ(m2->cont->desc->refCnt, 1);
  EXPECT_EQ(SPutMsg(m2), SS_OK);
  m2 = (MsgBuf *)&m1;
  EXPECT_EQ(SSegMsg(m1, 0, &m2), SS_NODATA);
  EXPECT_EQ(m2, nullptr);
  ASSERT_EQ(SAddPstMsgMult(v.data(), 10, m1), SS_OK);
  m2 = (MsgBuf *)&m1;
  EXPECT_EQ(SSegMsg(m1, 10, &m2), SS_NODATA);
  EXPECT_EQ(m2, nullptr);
  EXPECT_EQ(contents(m1), v);
  EXPECT_EQ(SPutMsg(m1), SS_OK);

  // On a block boundary, and inside a middle block: the chain is cut there.
  for (MsgLen at : {3, 6, 9}) {
    SCOPED_TRACE(at);
    m1 = chainOf({Oct(v.begin(), v.begin() + 3), Oct(v.begin() + 3, v.begin() + 7), Oct(v.begin() + 7, v.end())});
    MsgBuf *b1 = m1->cont;
    ASSERT_EQ(SSegMsg(m1, at, &m2), SS_OK);
    EXPECT_EQ(contents(m1), Oct(v.begin(), v.begin() + at));
    EXPECT_EQ(contents(m2), Oct(v.begin() + at, v.end()));
    EXPECT_EQ(ssMsgCheck(m1), nullptr);
    EXPECT_EQ(ssMsgCheck(m2), nullptr);
    if (at == 3) {
      EXPECT_EQ(ssMsgInfo(m1)->lastBlk, b1);
      EXPECT_EQ(b1->desc->refCnt, 1);
    }
    EXPECT_EQ(SPutMsg(m2), SS_OK);
    EXPECT_EQ(SPutMsg(m1), SS_OK);
  }
}

// A header for the shared block cannot be had: the first message keeps all
// its octets and nothing is stored as the second.
TEST_F(Msg, SplitFailingToShareKeepsTheMessage) {
  MsgBuf *m1 = newMsg(0, pattern(10, 7));
  MsgBuf *m2 = (MsgBuf *)&m1;
  {
    // The new head gets the one hole left; the header after it finds none.
    Hog heads(SS_HDR_DESC_SIZE + (Size)sizeof(MsgInfo));
    Hog hdrs(SS_HDR_DESC_SIZE);
    Size sz = SS_HDR_DESC_SIZE;
    Data *mem = NULL;
    const S16 st = SAlloc(0, &sz, 0, &mem);
    ASSERT_NE(st, SS_OK);
    heads.release();
    const unsigned long before = freeOctets();
    std::string text;
    EXPECT_EQ(captured([&] { return SSegMsg(m1, 4, &m2); }, &text), SS_NORES);
    EXPECT_EQ(text, report("ss_strm", 326, ERRCLS_ADD_RES, (U32)st, "SAlloc() failed") +
                        report("ss_strm", 334, ERRCLS_ADD_RES, 0, "ssAllocB() failed"));
    EXPECT_EQ(m2, nullptr);
    EXPECT_EQ(freeOctets(), before);
    EXPECT_EQ(contents(m1), pattern(10, 7));
    EXPECT_EQ(m1->cont->desc->refCnt, 1);
    EXPECT_EQ(ssMsgCheck(m1), nullptr);
  }
  EXPECT_EQ(SPutMsg(m1), SS_OK);
}

TEST_F(Msg, JoinRelinksWithoutCopying) {
  const Oct a = pattern(30, 1), b = pattern(200, 2);
  auto cat = [](const Oct &x, const Oct &y) {
    Oct r = x;
    r.insert(r.end(), y.begin(), y.end());
    return r;
  };
  const struct {
    Oct first, second;
    S16 order;
    Oct want;
  } cases[] = {
      {a, b, 0, cat(a, b)}, {a, b, 1, cat(b, a)}, {{}, b, 0, b}, {{}, b, 1, b}, {a, {}, 0, a}, {a, {}, 1, a},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.first.size() << " + " << c.second.size() << " order " << c.order);
    MsgBuf *m1 = newMsg(0, c.first), *m2 = newMsg(0, c.second);
    const int n1 = blocks(m1), n2 = blocks(m2);
    const unsigned long before = freeOctets();
    ASSERT_EQ(SCatMsg(m1, m2, c.order), SS_OK);
    EXPECT_EQ(freeOctets(), before);
    EXPECT_EQ(contents(m1), c.want);
    EXPECT_EQ(blocks(m1), n1 + n2);
    EXPECT_EQ(ssMsgCheck(m1), nullptr);
    EXPECT_EQ(m2->cont, nullptr);
    EXPECT_EQ(ssMsgInfo(m2)->msgLen, 0);
    EXPECT_EQ(ssMsgInfo(m2)->lastBlk, nullptr);
    // The joined message takes further octets at both ends.
    ASSERT_EQ(SAddPstMsg(0xE1, m1), SS_OK);
    ASSERT_EQ(SAddPreMsg(0xE0, m1), SS_OK);
    EXPECT_EQ(ssMsgCheck(m1), nullptr);
    EXPECT_EQ(SPutMsg(m1), SS_OK);
    EXPECT_EQ(SPutMsg(m2), SS_OK);
  }
}

// Copies within the region share every block; into another region the
// octets are copied into one block. Either way the source is unchanged
// and each message goes on without the other.
TEST_F(Msg, CopiesWithinAndAcrossRegions) {
  MmRegionCb *r1 = region1();
  ASSERT_NE(r1, nullptr);
  const unsigned long start1 = freeOctets(r1);
  const Oct v = pattern(300, 8);
  const struct {
    const char *what;
    S16 (*op)(MsgBuf *, RegionId, PoolId, MsgBuf **);
    RegionId region;
    int len;
  } cases[] = {
      {"SCpyMsgMsg region 0", SCpyMsgMsg, 0, 300}, {"SAddMsgRef region 0", SAddMsgRef, 0, 300},
      {"SCpyMsgMsg region 1", SCpyMsgMsg, 1, 300}, {"SAddMsgRef region 1", SAddMsgRef, 1, 300},
      {"SCpyMsgMsg empty, region 0", SCpyMsgMsg, 0, 0}, {"SCpyMsgMsg empty, region 1", SCpyMsgMsg, 1, 0},
  };
  for (const auto &c : cases) {
    for (bool sourceFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (sourceFirst ? ", source released first" : ""));
      const Oct want(v.begin(), v.begin() + c.len);
      MsgBuf *src = c.len ? chainOf({Oct(v.begin(), v.begin() + 100), Oct(v.begin() + 100, v.end())}) : newMsg(0);
      MsgBuf *cp = NULL;
      ASSERT_EQ(c.op(src, c.region, 2, &cp), SS_OK);
      ASSERT_NE(cp, nullptr);
      MsgInfo *ci = ssMsgInfo(cp);
      EXPECT_EQ(ci->region, c.region);
      EXPECT_EQ(ci->pool, 2);
      EXPECT_EQ(contents(cp), want);
      EXPECT_EQ(contents(src), want);
      EXPECT_EQ(ssMsgCheck(cp), nullptr);
      if (c.region == 0) {
        ASSERT_EQ(blocks(cp), blocks(src));
        for (MsgBuf *s = src->cont, *d = cp->cont; s != NULL; s = s->cont, d = d->cont) {
          EXPECT_EQ(s->desc, d->desc);
          EXPECT_EQ(s->desc->refCnt, 2);
        }
      } else {
        EXPECT_EQ(blocks(cp), c.len ? 1 : 0);
        if (src->cont) {
          EXPECT_EQ(src->cont->desc->refCnt, 1);
        }
      }
      // Neither writes into what the other reads.
      if (c.len) {
        ASSERT_EQ(SRepMsg(0xAB, cp, 150), SS_OK);
        EXPECT_EQ(contents(src), want);
        ASSERT_EQ(SAddPstMsg(0xCD, src), SS_OK);
        EXPECT_EQ(contents(cp).back(), want.back());
      }
      EXPECT_EQ(SPutMsg(sourceFirst ? src : cp), SS_OK);
      if (c.len) {
        EXPECT_EQ(contents(sourceFirst ? cp : src)[10], want[10]);
      }
      EXPECT_EQ(SPutMsg(sourceFirst ? cp : src), SS_OK);
      EXPECT_EQ(freeOctets(r1), start1);
    }
  }

  // A join from another region copies the second message first.
  MsgBuf *m1 = newMsg(0, pattern(20, 1));
  MsgBuf *m2 = NULL;
  ASSERT_EQ(SGetMsg(1, 0, &m2), SS_OK);
  ASSERT_EQ(SAddPstMsgMult(v.data(), 300, m2), SS_OK);
  EXPECT_LT(freeOctets(r1), start1);
  ASSERT_EQ(SCatMsg(m1, m2, 1), SS_OK);
  Oct want = v;
  const Oct tail = pattern(20, 1);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(contents(m1), want);
  EXPECT_EQ(ssMsgCheck(m1), nullptr);
  EXPECT_EQ(m2->cont, nullptr);
  EXPECT_EQ(ssMsgInfo(m2)->msgLen, 0);
  EXPECT_EQ(freeOctets(r1), start1);
  for (MsgBuf *x : {m1, m2}) EXPECT_EQ(SPutMsg(x), SS_OK);
}

// Failures of the copies release everything they made and leave the source.
TEST_F(Msg, CopiesFailingReleaseWhatTheyMade) {
  ASSERT_NE(region1(), nullptr);
  MsgBuf *src = chainOf({pattern(40, 1), pattern(50, 2), pattern(60, 3)});
  const Oct v = contents(src);
  MsgBuf *out = (MsgBuf *)&src;
  std::string text;
  EXPECT_EQ(captured([&] { return SAddMsgRef(src, 0, 8, &out); }, &text), SS_FAILED);
  EXPECT_EQ(text, report("ss_msg", 52, ERRCLS_INT_PAR, 0, "SGetMsg : Invalid pool id") +
                      report("ss_msg", 128, ERRCLS_DEBUG, 0, "SAddMsgRef : SGetMsg failed"));
  EXPECT_EQ(out, nullptr);
  {
    // A head and one header can be had, the second header not.
    Hog heads(SS_HDR_DESC_SIZE + (Size)sizeof(MsgInfo));
    Hog hdrs(SS_HDR_DESC_SIZE);
    heads.release();
    heads.release();
    const unsigned long before = freeOctets();
    for (auto op : {SCpyMsgMsg, SAddMsgRef}) {
      out = (MsgBuf *)&src;
      EXPECT_EQ(captured([&] { return op(src, 0, 0, &out); }, &text), SS_NORES);
      EXPECT_NE(text.find("ssAllocB() failed"), std::string::npos) << text;
      EXPECT_EQ(text.find("ss_msg"), std::string::npos) << text;
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(freeOctets(), before);
      EXPECT_EQ(contents(src), v);
      for (MsgBuf *b = src->cont; b != NULL; b = b->cont) EXPECT_EQ(b->desc->refCnt, 1);
    }
  }
  {
    // Into region 0 from region 1 the one block is not there.
    MsgBuf *r1 = NULL;
    ASSERT_EQ(SGetMsg(1, 0, &r1), SS_OK);
    const Oct big = pattern(3000, 9);
    ASSERT_EQ(SAddPstMsgMult(big.data(), 3000, r1), SS_OK);
    MsgBuf *m1 = newMsg(0, pattern(5));
    Hog hog(3000 + SS_HDR_DESC_SIZE);
    const unsigned long before = freeOctets();
    out = (MsgBuf *)&src;
    EXPECT_EQ(captured([&] { return SCpyMsgMsg(r1, 0, 0, &out); }, &text), SS_NORES);
    EXPECT_EQ(text, report("ss_msg", 125, ERRCLS_DEBUG, 0, "SCpyMsgMsg : ssGetDBufOfSize" + blanks(17) + "failed"));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(captured([&] { return SCatMsg(m1, r1, 0); }, &text), SS_FAILED);
    EXPECT_EQ(contents(m1), pattern(5));
    EXPECT_EQ(contents(r1), big);
    EXPECT_EQ(freeOctets(), before);
    EXPECT_EQ(SPutMsg(r1), SS_OK);
    EXPECT_EQ(SPutMsg(m1), SS_OK);
  }
  EXPECT_EQ(SPutMsg(src), SS_OK);
}

// Storage shared within region 1: the separate headers go back to the region
// the duplicate took them from, and the count is kept under the one lock the
// duplicate takes (region 0's), not under the message region's own.
TEST_F(Msg, SharedStorageOfAnotherRegion) {
  MmRegionCb *r1 = region1();
  ASSERT_NE(r1, nullptr);
  const unsigned long start1 = freeOctets(r1);
  const Oct v = pattern(10, 3);
  MsgBuf *m1 = NULL, *m2 = NULL, *ref = NULL;
  ASSERT_EQ(SGetMsg(1, 0, &m1), SS_OK);
  ASSERT_EQ(SAddPstMsgMult(v.data(), 10, m1), SS_OK);
  ASSERT_EQ(SSegMsg(m1, 4, &m2), SS_OK);
  ASSERT_EQ(SAddMsgRef(m2, 1, 0, &ref), SS_OK);
  DBufDesc *d = m1->cont->desc;
  ASSERT_EQ(d->refCnt, 3);
  // With region 1's own lock unusable the releases still count down.
  const U8 type = ssRegionTbl[1].mBufRefLock.type;
  ssRegionTbl[1].mBufRefLock.type = 0;
  std::string text;
  EXPECT_EQ(captured([&] { return SPutMsg(m2); }, &text), SS_OK);
  EXPECT_EQ(text, "");
  EXPECT_EQ(d->refCnt, 2);
  EXPECT_EQ(captured([&] { return SPutMsg(m1); }, &text), SS_OK);
  EXPECT_EQ(text, "");
  ssRegionTbl[1].mBufRefLock.type = type;
  EXPECT_EQ(d->refCnt, 1);
  EXPECT_EQ(contents(ref), Oct(v.begin() + 4, v.end()));
  EXPECT_EQ(ssMsgCheck(ref), nullptr);
  EXPECT_EQ(SPutMsg(ref), SS_OK);
  EXPECT_EQ(freeOctets(r1), start1);
  EXPECT_EQ(cmMmRegCheck(r1), nullptr);
}

// ---- Invariant check --------------------------------------------------------

// The check that the model run relies on catches each broken invariant.
TEST_F(Msg, CheckCatchesBrokenMessages) {
  MsgBuf *m = newMsg(0, pattern(300));
  MsgInfo *info = ssMsgInfo(m);
  MsgBuf *first = m->cont;
  MsgBuf *second = first->cont;
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(ssMsgCheck(m), nullptr);
  const struct {
    const char *what;
    std::function<void()> spoil, mend;
  } cases[] = {
      {"length", [&] { info->msgLen++; }, [&] { info->msgLen--; }},
      {"last block", [&] { info->lastBlk = first; }, [&] { info->lastBlk = second; }},
      {"empty block", [&] { second->rdPos = second->wrPos; info->msgLen = (MsgLen)(first->wrPos - first->rdPos); },
       [&] {
         second->rdPos = second->desc->base;
         info->msgLen = 300;
       }},
      {"write past limit", [&] { second->wrPos = second->desc->limit + 1; }, [] {}},
      {"head type", [&] { m->desc->bufType = DBUF_DATA; }, [&] { m->desc->bufType = DBUF_MSG; }},
      {"count without shared", [&] { second->desc->refCnt = 2; }, [&] { second->desc->refCnt = 1; }},
  };
  U8 *const wr = second->wrPos;
  for (const auto &c : cases) {
    c.spoil();
    EXPECT_NE(ssMsgCheck(m), nullptr) << c.what;
    c.mend();
    second->wrPos = wr;
    EXPECT_EQ(ssMsgCheck(m), nullptr) << c.what;
  }
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// ---- Model-based run --------------------------------------------------------

// A block's view kept outside the message, with the octets it must go on
// reading: shared storage is never written.
struct Side {
  MsgBuf *hdr;
  std::vector<U8> seen;
};

void modelRun(unsigned seed, PoolId pool) {
  SCOPED_TRACE(testing::Message() << "seed " << seed << " pool " << (int)pool);
  std::mt19937 rng(seed);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const unsigned long start = freeOctets();
  MsgBuf *m = NULL;
  ASSERT_EQ(SGetMsg(0, pool, &m), SS_OK);
  std::vector<U8> model;
  std::vector<Side> sides;
  // Messages split off, copied or referenced from m, each with its model.
  struct Other {
    MsgBuf *msg;
    std::vector<U8> model;
  };
  std::vector<Other> others;
  int shares = 0, copies = 0, splits = 0, refs = 0, joins = 0;
  int blockOps = 0, partOps = 0, swaps = 0;
  auto randomRun = [&](int maxLen) {
    std::vector<U8> v((size_t)rnd(1, maxLen));
    for (U8 &x : v) x = (U8)rnd(0, 255);
    return v;
  };

  for (int step = 0; step < 5000; step++) {
    const int len = (int)model.size();
    const int op = rnd(0, 30);
    switch (op) {
      case 0: {  // one octet at the end
        U8 v = (U8)rnd(0, 255);
        ASSERT_EQ(SAddPstMsg(v, m), SS_OK);
        model.push_back(v);
        break;
      }
      case 1:
      case 2: {  // a run at the end
        if (len > 3000) break;
        std::vector<U8> v((size_t)rnd(1, 400));
        for (U8 &x : v) x = (U8)rnd(0, 255);
        ASSERT_EQ(SAddPstMsgMult(v.data(), (MsgLen)v.size(), m), SS_OK);
        model.insert(model.end(), v.begin(), v.end());
        break;
      }
      case 3: {  // a run off the front, sometimes more than there is
        int c = rnd(1, len + 2);
        std::vector<U8> got((size_t)c, 0xCC);
        bool keep = rnd(0, 1);
        S16 rc = SRemPreMsgMult(keep ? got.data() : NULL, (MsgLen)c, m);
        if (c > len) {
          ASSERT_EQ(rc, SS_NODATA);
          break;
        }
        ASSERT_EQ(rc, SS_OK);
        if (keep) {
          ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin()));
        }
        model.erase(model.begin(), model.begin() + c);
        break;
      }
      case 4: {  // one octet off the end
        Data d = 0;
        S16 rc = SRemPstMsg(&d, m);
        if (len == 0) {
          ASSERT_EQ(rc, SS_NODATA);
          break;
        }
        ASSERT_EQ(rc, SS_OK);
        ASSERT_EQ(d, model.back());
        model.pop_back();
        break;
      }
      case 5:
      case 6: {  // read at a position, sometimes just past the end
        int i = rnd(0, len);
        Data d = 0;
        S16 rc = SExamMsg(&d, m, (MsgLen)i);
        if (i == len) {
          ASSERT_EQ(rc, SS_NODATA);
          break;
        }
        ASSERT_EQ(rc, SS_OK);
        ASSERT_EQ(d, model[(size_t)i]);
        break;
      }
      case 7:
      case 8: {  // replace at a position
        if (len == 0) break;
        int i = rnd(0, len - 1);
        U8 v = (U8)rnd(0, 255);
        int pos = i;
        MsgBuf *b = m->cont;
        while (pos >= (int)(b->wrPos - b->rdPos)) {
          pos -= (int)(b->wrPos - b->rdPos);
          b = b->cont;
        }
        copies += b->desc->refCnt > 1;
        ASSERT_EQ(SRepMsg(v, m, (MsgLen)i), SS_OK);
        model[(size_t)i] = v;
        break;
      }
      case 9: {  // share a block: keep one of the two headers outside
        int n = blocks(m);
        if (n == 0 || sides.size() > 20) break;
        MsgBuf *prev = m;
        MsgBuf *b = m->cont;
        for (int k = rnd(0, n - 1); k > 0; k--) {
          prev = b;
          b = b->cont;
        }
        MsgBuf *dup = shareBlk(b);
        ASSERT_NE(dup, nullptr);
        if (rnd(0, 1)) {
          sides.push_back({dup, {b->rdPos, b->wrPos}});
        } else {  // the message goes on with the separate header
          prev->cont = dup;
          if (ssMsgInfo(m)->lastBlk == b) ssMsgInfo(m)->lastBlk = dup;
          b->cont = NULL;
          sides.push_back({b, {b->rdPos, b->wrPos}});
        }
        shares++;
        break;
      }
      case 10: {  // one octet ahead
        U8 v = (U8)rnd(0, 255);
        ASSERT_EQ(SAddPreMsg(v, m), SS_OK);
        model.insert(model.begin(), v);
        break;
      }
      case 11: {  // a run ahead: it begins with its last octet
        if (len > 3000) break;
        std::vector<U8> v = randomRun(400);
        ASSERT_EQ(SAddPreMsgMult(v.data(), (MsgLen)v.size(), m), SS_OK);
        model.insert(model.begin(), v.rbegin(), v.rend());
        break;
      }
      case 12: {  // one octet off the front
        Data d = 0;
        S16 rc = SRemPreMsg(&d, m);
        if (len == 0) {
          ASSERT_EQ(rc, SS_NODATA);
          break;
        }
        ASSERT_EQ(rc, SS_OK);
        ASSERT_EQ(d, model.front());
        model.erase(model.begin());
        break;
      }
      case 13: {  // a run off the end, last octet first
        int c = rnd(1, len + 2);
        std::vector<U8> got((size_t)c, 0xCC);
        bool keep = rnd(0, 1);
        S16 rc = SRemPstMsgMult(keep ? got.data() : NULL, (MsgLen)c, m);
        if (c > len) {
          ASSERT_EQ(rc, SS_NODATA);
          break;
        }
        ASSERT_EQ(rc, SS_OK);
        if (keep) {
          ASSERT_TRUE(std::equal(got.begin(), got.end(), model.rbegin()));
        }
        model.resize((size_t)(len - c));
        break;
      }
      case 14:
      case 15: {  // flat copies out, sometimes past the end
        int i = rnd(0, len);
        int c = rnd(op == 15 ? 1 : 0, len - i + 1);
        std::vector<U8> got((size_t)c + 1, 0xCC);
        MsgLen cpy = -1;
        S16 rc = op == 14 ? SGetDataFrmMsg(m, got.data(), (MsgLen)i, (MsgLen)c)
                          : SCpyMsgFix(m, (MsgLen)i, (MsgLen)c, got.data(), &cpy);
        bool there = op == 14 ? i < len && i + c <= len : i + c <= len;
        ASSERT_EQ(rc, there ? SS_OK : SS_NODATA) << i << " " << c;
        if (op == 15) {
          ASSERT_EQ(cpy, there ? c : 0);
        }
        if (there) {
          ASSERT_TRUE(std::equal(got.begin(), got.begin() + c, model.begin() + i));
        }
        ASSERT_EQ(got[(size_t)c], 0xCC);
        break;
      }
      case 16: {  // a run inserted at an index, sometimes one past the end
        if (len > 3000) break;
        int i = rnd(0, len + 1);
        std::vector<U8> v = randomRun(300);
        MsgLen cpy = -1;
        S16 rc = SCpyFixMsg(v.data(), m, (MsgLen)i, (MsgLen)v.size(), &cpy);
        if (i > len) {
          ASSERT_EQ(rc, SS_FAILED);
          ASSERT_EQ(cpy, -1);
          break;
        }
        ASSERT_EQ(rc, SS_OK);
        ASSERT_EQ(cpy, (MsgLen)v.size());
        if (i == 0)
          model.insert(model.begin(), v.rbegin(), v.rend());
        else
          model.insert(model.begin() + i, v.begin(), v.end());
        break;
      }
      case 17: {  // split: the tail becomes a message of its own
        if (others.size() > 8) break;
        int i = rnd(0, len);
        MsgBuf *tail = (MsgBuf *)&others;
        S16 rc = SSegMsg(m, (MsgLen)i, &tail);
        if (i == len) {
          ASSERT_EQ(rc, SS_NODATA);
          ASSERT_EQ(tail, nullptr);
          break;
        }
        ASSERT_EQ(rc, SS_OK);
        others.push_back({tail, std::vector<U8>(model.begin() + i, model.end())});
        model.resize((size_t)i);
        splits++;
        break;
      }
      case 18: {  // a copy or a reference of the whole message
        if (others.size() > 8) break;
        MsgBuf *cp = NULL;
        ASSERT_EQ(rnd(0, 1) ? SCpyMsgMsg(m, 0, pool, &cp) : SAddMsgRef(m, 0, pool, &cp), SS_OK);
        others.push_back({cp, model});
        refs += len > 0;
        break;
      }
      case 19: {  // join one of the others in, ahead or behind
        if (others.empty()) break;
        size_t k = (size_t)rnd(0, (int)others.size() - 1);
        Other o = others[k];
        if (len + (int)o.model.size() > 6000) break;
        S16 order = (S16)rnd(0, 1);
        ASSERT_EQ(SCatMsg(m, o.msg, order), SS_OK);
        ASSERT_EQ(o.msg->cont, nullptr);
        ASSERT_EQ(ssMsgInfo(o.msg)->msgLen, 0);
        if (order == 0)
          model.insert(model.end(), o.model.begin(), o.model.end());
        else
          model.insert(model.begin(), o.model.begin(), o.model.end());
        ASSERT_EQ(SPutMsg(o.msg), SS_OK);
        others.erase(others.begin() + (long)k);
        joins++;
        break;
      }
      case 20: {  // change one of the others: writes stay on its side
        if (others.empty()) break;
        Other &o = others[(size_t)rnd(0, (int)others.size() - 1)];
        const int ol = (int)o.model.size();
        U8 v = (U8)rnd(0, 255);
        switch (rnd(0, 3)) {
          case 0:
            ASSERT_EQ(SAddPstMsg(v, o.msg), SS_OK);
            o.model.push_back(v);
            break;
          case 1:
            ASSERT_EQ(SAddPreMsg(v, o.msg), SS_OK);
            o.model.insert(o.model.begin(), v);
            break;
          case 2:
            if (ol == 0) break;
            ASSERT_EQ(SRepMsg(v, o.msg, (MsgLen)(ol / 2)), SS_OK);
            o.model[(size_t)(ol / 2)] = v;
            break;
          case 3: {
            if (ol == 0) break;
            const int c = rnd(1, ol);
            ASSERT_EQ(SRemPstMsgMult(NULL, (MsgLen)c, o.msg), SS_OK);
            o.model.resize((size_t)(ol - c));
            break;
          }
        }
        break;
      }
      case 22: {  // a block out at either end, then back at either end
        if (len == 0) break;
        const bool front = rnd(0, 1);
        MsgBuf *b = NULL;
        ASSERT_EQ(front ? SRemDBufPre(m, &b) : SRemDBufPst(m, &b), SS_OK);
        const int n = (int)(b->wrPos - b->rdPos);
        const std::vector<U8> part = front ? std::vector<U8>(model.begin(), model.begin() + n)
                                           : std::vector<U8>(model.end() - n, model.end());
        ASSERT_EQ(std::vector<U8>(b->rdPos, b->wrPos), part);
        if (front)
          model.erase(model.begin(), model.begin() + n);
        else
          model.resize((size_t)(len - n));
        // Only a block owned alone is handed in again.
        if (b->desc->refCnt == 1 && rnd(0, 2) != 0) {
          if (rnd(0, 1)) {
            ASSERT_EQ(SAddDBufPre(m, b), SS_OK);
            model.insert(model.begin(), part.begin(), part.end());
          } else {
            ASSERT_EQ(SAddDBufPst(m, b), SS_OK);
            model.insert(model.end(), part.begin(), part.end());
          }
        } else {
          ASSERT_EQ(SPutDBuf(0, pool, b), SS_OK);
        }
        blockOps++;
        break;
      }
      case 23: {  // a received block: the room from SGetDataRx, handed in with SUpdMsg
        if (len > 3000) break;
        MsgBuf *b = NULL;
        ASSERT_EQ(SGetDBuf(0, pool, &b), SS_OK);
        Data *area = NULL;
        MsgLen room = 0;
        ASSERT_EQ(SGetDataRx(b, 0, &area, &room), SS_OK);
        const int n = rnd(0, room);
        for (int k = 0; k < n; k++) area[k] = (U8)rnd(0, 255);
        ASSERT_EQ(SUpdMsg(m, b, (MsgLen)n), SS_OK);
        if (n == 0) {
          ASSERT_EQ(SPutDBuf(0, pool, b), SS_OK);
        } else {
          model.insert(model.end(), area, area + n);
        }
        blockOps++;
        break;
      }
      case 24: {  // the walk hands out every block, and each one's octets
        ASSERT_EQ(SInitNxtDBuf(m), SS_OK);
        std::vector<U8> seen;
        MsgBuf *b = NULL;
        while (SChkNxtDBuf(m) == SS_OK) {
          ASSERT_EQ(SGetNxtDBuf(m, &b), SS_OK);
          Data *area = NULL;
          MsgLen n = 0;
          ASSERT_EQ(SGetDataTx(b, &area, &n), SS_OK);
          seen.insert(seen.end(), area, area + n);
        }
        ASSERT_EQ(SGetNxtDBuf(m, &b), SS_NODATA);
        ASSERT_EQ(seen, model);
        break;
      }
      case 25: {  // a run ahead in its own order, or zeros behind
        if (len > 3000) break;
        std::vector<U8> v = randomRun(400);
        if (rnd(0, 1)) {
          ASSERT_EQ(SPkMsgMult(v.data(), (MsgLen)v.size(), m), SS_OK);
          model.insert(model.begin(), v.begin(), v.end());
        } else {
          ASSERT_EQ(SPadPstMsg((MsgLen)v.size(), m), SS_OK);
          model.insert(model.end(), v.size(), 0);
        }
        break;
      }
      case 26: {  // every block into one, or the first two octets together
        if (rnd(0, 1)) {
          ASSERT_EQ(SCompressMsg(m), SS_OK);
          ASSERT_LE(blocks(m), 1);
        } else {
          ASSERT_EQ(SJoinFirst2(m), len < 2 ? SS_FAILED : SS_OK);
          if (len >= 2) {
            ASSERT_GE(m->cont->wrPos - m->cont->rdPos, 2);
          }
        }
        break;
      }
      case 27: {  // a part copied from m onto one of the others, or back
        if (others.empty()) break;
        Other &o = others[(size_t)rnd(0, (int)others.size() - 1)];
        const bool toOther = rnd(0, 1);
        std::vector<U8> &fm = toOther ? model : o.model;
        std::vector<U8> &tm = toOther ? o.model : model;
        const int fl = (int)fm.size();
        if (fl == 0 || tm.size() > 3000) break;
        const int i = rnd(0, fl - 1);
        const int c = rnd(0, fl - i + 5);
        ASSERT_EQ(SCpyPartMsg(toOther ? m : o.msg, (MsgLen)i, (MsgLen)c, toOther ? o.msg : m), SS_OK);
        tm.insert(tm.end(), fm.begin() + i, fm.begin() + std::min(i + c, fl));
        partOps++;
        break;
      }
      case 28: {  // the front of one moved behind the other
        if (others.empty()) break;
        Other &o = others[(size_t)rnd(0, (int)others.size() - 1)];
        const bool toOther = rnd(0, 1);
        std::vector<U8> &fm = toOther ? model : o.model;
        std::vector<U8> &tm = toOther ? o.model : model;
        if (tm.size() > 3000) break;
        const int fl = (int)fm.size();
        const int c = rnd(0, fl + 1);
        S16 rc = SMovPartMsg(toOther ? m : o.msg, (MsgLen)c, toOther ? o.msg : m);
        if (c >= fl) {
          ASSERT_EQ(rc, SS_NODATA);
          break;
        }
        ASSERT_EQ(rc, SS_OK);
        tm.insert(tm.end(), fm.begin(), fm.begin() + c);
        fm.erase(fm.begin(), fm.begin() + c);
        partOps++;
        break;
      }
      case 29: {  // one of the others written over a part of m
        if (others.empty()) break;
        Other &o = others[(size_t)rnd(0, (int)others.size() - 1)];
        const int ol = (int)o.model.size();
        if (ol > len) break;
        const int i = rnd(0, len - ol);
        ASSERT_EQ(SRepPartMsg(o.msg, (MsgLen)i, (MsgLen)ol, m), SS_OK);
        std::copy(o.model.begin(), o.model.end(), model.begin() + i);
        partOps++;
        break;
      }
      case 30: {  // m and one of the others exchange their contents
        if (others.empty()) break;
        Other &o = others[(size_t)rnd(0, (int)others.size() - 1)];
        ASSERT_EQ(SSwapMsg(m, o.msg), SS_OK);
        std::swap(model, o.model);
        swaps++;
        break;
      }
      case 21: {  // now and then, start again empty
        if (rnd(0, 20) != 0) break;
        ASSERT_EQ(SInitMsg(m), SS_OK);
        model.clear();
        break;
      }
    }
    const char *why = ssMsgCheck(m);
    ASSERT_EQ(why, nullptr) << "step " << step << " op " << op;
    why = cmMmRegCheck(region0());
    ASSERT_EQ(why, nullptr) << "step " << step << " op " << op;
    MsgLen l = -1;
    ASSERT_EQ(SFndLenMsg(m, &l), SS_OK);
    ASSERT_EQ(l, (MsgLen)model.size()) << "step " << step;
    ASSERT_EQ(contents(m), model) << "step " << step << " op " << op;
    for (const Side &s : sides)
      ASSERT_TRUE(std::equal(s.seen.begin(), s.seen.end(), s.hdr->rdPos, s.hdr->wrPos)) << "step " << step;
    for (const Other &o : others) {
      ASSERT_EQ(ssMsgCheck(o.msg), nullptr) << "step " << step << " op " << op;
      ASSERT_EQ(contents(o.msg), o.model) << "step " << step << " op " << op;
    }
  }
  // The run went where it should.
  EXPECT_GT(shares, 0);
  EXPECT_GT(copies, 0);
  EXPECT_GT(splits, 0);
  EXPECT_GT(refs, 0);
  EXPECT_GT(joins, 0);
  EXPECT_GT(blockOps, 0);
  EXPECT_GT(partOps, 0);
  EXPECT_GT(swaps, 0);
  for (const Side &s : sides) EXPECT_EQ(SPutDBuf(0, pool, s.hdr), SS_OK);
  for (const Other &o : others) EXPECT_EQ(SPutMsg(o.msg), SS_OK);
  EXPECT_EQ(SPutMsg(m), SS_OK);
  EXPECT_EQ(freeOctets(), start);
}

TEST_F(Msg, ModelRun) {
  for (unsigned seed : {1u, 2u, 3u}) modelRun(seed, 0);
  for (unsigned seed : {4u, 5u}) modelRun(seed, 3);
  modelRun(6, 7);
}

// ---- Dump ---------------------------------------------------------------------

std::vector<std::string> *gTexts;
S16 keep(const Txt *t) {
  gTexts->push_back(t);
  return 0;
}

std::vector<std::string> dump(MsgBuf *m, S16 src, S16 dst) {
  std::vector<std::string> texts;
  gTexts = &texts;
  EXPECT_EQ(ssDumpMsgTo(m, src, dst, keep), SS_OK);
  gTexts = NULL;
  return texts;
}

// The octets as rows of 16 behind the heading, the last row padded.
std::string rows(const std::vector<U8> &v) {
  std::string s = "Message Buffer:\n";
  size_t n = v.size();
  for (size_t i = 0; i < (n + 15) / 16 * 16; i++) {
    if (i % 16 == 0) s += i == 0 ? "MBUF: " : "\n     ";
    char h[4];
    snprintf(h, sizeof h, "%02x ", i < n ? v[i] : 0);
    s += i < n ? h : "   ";
  }
  return s;
}

TEST_F(Msg, DumpTexts) {
  using T = std::vector<std::string>;
  EXPECT_EQ(dump(NULL, 0, 0), (T{"\nmsg: empty\n", "\n\n"}));

  MsgBuf *m = newMsg(0);
  EXPECT_EQ(dump(m, 3, 12), (T{"\nmsg: qlen: 0000 mlen: 0000   03-->12 region: 00\n", " empty\n", "\n\n"}));

  std::vector<U8> v = pattern(17, 0xF0);
  ASSERT_EQ(SAddPstMsgMult(v.data(), 17, m), SS_OK);
  std::string row1 = "MBUF: ";
  for (int i = 0; i < 16; i++) {
    char h[4];
    snprintf(h, sizeof h, "%02x ", v[(size_t)i]);
    row1 += h;
  }
  char last[8];
  snprintf(last, sizeof last, "%02x ", v[16]);
  EXPECT_EQ(dump(m, 0, 0), (T{"\nmsg: qlen: 0001 mlen: 0017   00-->00 region: 00\n",
                              "Message Buffer:\n" + row1 + "\n     " + last + blanks(45), "\n\n"}));
  EXPECT_EQ(SDumpMsg(m, 0, 0), SS_OK);
  EXPECT_EQ(SDumpMsg(NULL, 0, 0), SS_OK);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// A long message (a host can send one) goes on in further texts; none is
// longer than the text it was built in.
TEST_F(Msg, DumpOfALongMessageStaysInItsTexts) {
  for (int n : {144, 145, 400, 3000}) {
    SCOPED_TRACE(n);
    std::vector<U8> v = pattern(n, 1);
    MsgBuf *m = newMsg(0, v);
    std::vector<std::string> t = dump(m, 0, 0);
    ASSERT_GE(t.size(), 3u);
    char head[80];
    snprintf(head, sizeof head, "\nmsg: qlen: %04d mlen: %04d   00-->00 region: 00\n", blocks(m), n);
    EXPECT_EQ(t.front(), head);
    EXPECT_EQ(t.back(), "\n\n");
    std::string body;
    for (size_t i = 1; i + 1 < t.size(); i++) {
      EXPECT_LT(t[i].size(), (size_t)SS_DUMP_TXT_SIZE);
      body += t[i];
    }
    EXPECT_EQ(body, rows(v));
    // A text holds the heading and nine rows, a later one nine rows.
    EXPECT_EQ(t.size(), 2u + (size_t)((n + 15) / 16 + 8) / 9);
    EXPECT_EQ(SDumpMsg(m, 0, 0), SS_OK);
    EXPECT_EQ(SPutMsg(m), SS_OK);
  }
}

// ---- Common helpers -------------------------------------------------------------

TEST(CmLib, WrapTheRunTime) {
  U8 a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  U8 b[8] = {0};
  EXPECT_EQ(cmCpyMem(b, a, 5), b);
  EXPECT_EQ(std::vector<U8>(b, b + 8), (std::vector<U8>{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(cmCmpMem(a, b, 5), 0);
  EXPECT_LT(cmCmpMem(b, a, 6), 0);
  EXPECT_GT(cmCmpMem(a, b, 8), 0);
  EXPECT_EQ(cmFillMem(b + 2, 0xAB, 3), b + 2);
  EXPECT_EQ(std::vector<U8>(b, b + 8), (std::vector<U8>{1, 2, 0xAB, 0xAB, 0xAB, 0, 0, 0}));

  const struct {
    const char *x, *y;
    int len;   // -2: whole-string comparison
    int sign;  // expected sign of the result
  } cases[] = {
      {"abc", "abc", -2, 0}, {"abc", "abd", -2, -1}, {"abd", "abc", -2, 1}, {"ab", "abc", -2, -1},
      {"abcd", "abcx", 3, 0}, {"abcd", "abcx", 4, -1}, {"abc", "xyz", 0, 0},
      // A negative count bounds nothing.
      {"ab", "ac", -1, -1}, {"same", "same", -1, 0},
  };
  auto sign = [](S32 r) { return r < 0 ? -1 : r > 0; };
  for (const auto &c : cases) {
    S32 r = c.len == -2 ? cmCmpStr(c.x, c.y) : cmCmpStrN(c.x, c.y, (S16)c.len);
    EXPECT_EQ(sign(r), c.sign) << c.x << " " << c.y << " " << c.len;
  }
  EXPECT_EQ(cmLenStr(""), 0u);
  EXPECT_EQ(cmLenStr("Message Buffer:\n"), 16u);
}

}  // namespace
