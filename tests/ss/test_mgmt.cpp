// The management task: its activation function, the status, statistics
// and control requests, the confirm dispatch and the stack manager's
// receiving side, as one table of cases on a started layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "cm/cm_mem.h"
#include "ss/ns_mgmt.h"
#include "ss/ss_init.h"
#include "ss/ss_mem.h"
#include "ss/ss_msg.h"
#include "ss/ss_task.h"
#include "test_init_env.h"

using namespace inittest;

namespace {

// Sums numAlloc over the buckets of region 0 alone. The figure is meant for comparison: two calls
// around an operation give the same number when it handed back as many blocks as it took.
U32 blocksInUse() {
  const MmRegionCb *cb = (const MmRegionCb *)ssRegionTbl[0].regCb;
  U32 n = 0;
  for (U32 b = 0; b < cb->numBkts; b++) n += cb->bkts[b].numAlloc;
  return n;
}

// A request from entity 9, instance 2 on processor 3 to the layer.
PostRec reqPst() {
  // The record is cleared first, so a field not assigned below reaches the layer as zero rather
  // than as stack garbage.
  PostRec p;
  std::memset(&p, 0, sizeof p);
  p.dstProcId = 0;
  p.srcProcId = 3;
  p.dstEnt = 1;
  p.dstInst = 0;
  p.srcEnt = 9;
  p.srcInst = 2;
  p.prior = 2;
  p.route = 1;
  p.selector = 1;
  return p;
}

// The defaults suit requests that fail before a confirm is sent. A request that gets as far as the
// confirm needs the matching msgType and entity 1, because the stack manager's receiving side
// checks both and would otherwise add a report of its own.
NsMngmt rec(S16 elmnt, S16 i1 = 0, S16 i2 = 0, U8 msgType = 0, Ent ent = 1) {
  NsMngmt m;
  std::memset(&m, 0, sizeof m);
  m.hdr.msgType = msgType;
  m.hdr.ent = ent;
  m.hdr.elmnt = elmnt;
  m.hdr.elmntInst1 = i1;
  m.hdr.elmntInst2 = i2;
  return m;
}

// One row of the table: a call, the return value and single report it must produce, and an
// optional look at the state afterwards. When file is nullptr, the fields code, val, cls and desc
// are not compared.
struct Case {
  const char *name;
  std::function<S16(NsMngmt &)> run;  // fills the record and makes the call
  S16 result;
  const char *file;  // the one report expected, or nullptr for none
  long code;
  long val;
  const char *cls;
  const char *desc;
  // Runs after the output capture has ended, on the same record that run was given. A row with
  // nullptr here gets an empty function, which the test body skips.
  std::function<void(const NsMngmt &)> check;  // what the call left behind
  // Matters only for reports from smnsbdy1. False expects the requester from reqPst, entity 9,
  // instance 2, processor 3; true expects entity 1, instance 0, processor 0. The default lets the
  // other rows leave it out.
  bool fromLayer = false;  // a stack-manager report names the confirm's source, the layer
};

// The request answers in place, so the prepared record is copied into the caller's m, where check
// can read the answer. Whatever m held before the call is lost.
S16 sta(NsMngmt &m, NsMngmt r) {
  m = r;
  PostRec p = reqPst();
  return nsMgmtStaReq(&p, &m);
}
// Works like sta, with the action passed beside the record: NS_ZEROSTS resets the counters after
// reading them, NS_NOZEROSTS leaves them alone.
S16 sts(NsMngmt &m, NsMngmt r, S16 action) {
  m = r;
  PostRec p = reqPst();
  return nsMgmtStsReq(&p, action, &m);
}
S16 cntrl(NsMngmt &m, NsMngmt r, U8 action, U32 sub) {
  m = r;
  // The control fields are set after the copy, which would otherwise overwrite them. The
  // destination values 4, 30, 3 and 2 differ from each other, so a mix-up between those fields
  // shows in the enable case.
  m.t.cntrl.action = action;
  m.t.cntrl.subAction = sub;
  m.t.cntrl.dstProcId = 4;
  m.t.cntrl.dstEnt = 30;
  m.t.cntrl.dstInst = 3;
  m.t.cntrl.prior = 1;
  m.t.cntrl.region = 0;
  m.t.cntrl.pool = 2;
  m.t.cntrl.selector = 1;
  PostRec p = reqPst();
  return nsMgmtCntrlReq(&p, &m);
}

// A message with one octet, or a post record with the given prior/route,
// handed to the activation function.
S16 actv(Prior prior, Route route, bool *freed) {
  // Counted before the message is allocated, so an equal count after the call means that the
  // message's blocks went back as well.
  const U32 before = blocksInUse();
  MsgBuf *m = nullptr;
  // A failed preparation returns -1, which no row expects, so it shows up as a wrong result and
  // not as a refused event.
  if (SGetMsg(0, 0, &m) != SS_OK || SAddPstMsg(0x42, m) != SS_OK) return -1;
  PostRec p = reqPst();
  p.prior = prior;
  p.route = route;
  S16 r = nsMgmtActvTsk(&p, m);
  *freed = blocksInUse() == before;
  // If the activation function kept the message, it still belongs to this helper and is released
  // here. Doing so unconditionally would release it twice in the case where the function had
  // already freed it.
  if (!*freed) SPutMsg(m);
  return r;
}

// Carries the outcome of actv from a row's run function to its check function, which receives
// nothing but the management record.
bool gFreed;
// Gives each counter its own value, so a check can tell which counter landed in which place. The
// first five form the group read through NS_STSKS, the last two the group read through NS_DQ.
void setCounters() {
  SysTskEnt *s = &sTskTbl[0];
  s->passCnt = 11;
  s->emptyCnt = 12;
  s->tickCnt = 13;
  s->dataCnt = 14;
  s->tmrCnt = 15;
  s->emptyCnt2 = 16;
  s->msgCnt = 17;
}

// Fills cls and desc in rows that expect no report; the test body compares these two only when
// file is set.
const char kNoRep[] = "";

// Rows are positional, in the order of Case's members, so a new member is best added at the end
// with a default value. The test body makes one call per row, after a fresh SInit in SetUp.
const Case kCases[] = {
    // Activation function.
    {"ActvDataEventRefusedAndFreed", [](NsMngmt &) { return actv(3, 2, &gFreed); }, 1, "ns_ex_ms",
     259, 0, "ERRCLS_DEBUG", "Invalid event", [](const NsMngmt &) { EXPECT_TRUE(gFreed); }},
    {"ActvBadPriorityKeepsMessage", [](NsMngmt &) { return actv(4, 0, &gFreed); }, 1, "ns_ex_ms", 257,
     4, "ERRCLS_INT_PAR", "Invalid Priority", [](const NsMngmt &) { EXPECT_FALSE(gFreed); }},
    {"ActvBadRouteKeepsMessage", [](NsMngmt &) { return actv(0, 3, &gFreed); }, 1, "ns_ex_ms", 258, 3,
     "ERRCLS_INT_PAR", "Invalid Route", [](const NsMngmt &) { EXPECT_FALSE(gFreed); }},

    // Status requests.
    {"StaSystemId", [](NsMngmt &m) { return sta(m, rec(NS_SID, 0, 0, NS_TSSTA)); }, 0, nullptr, 0, 0,
     kNoRep, kNoRep,
     [](const NsMngmt &m) {
       const NsSystemId &s = m.t.ssta.s.sysId;
       EXPECT_EQ(s.mainVer, 3);
       EXPECT_EQ(s.mainRev, 1);
       EXPECT_EQ(s.brVer, 0);
       EXPECT_EQ(s.brRev, 4);
       EXPECT_STREQ(s.ptNmb, "4271536");
       EXPECT_NE(m.dt.year, 0);  // answered with the time
     }},
    {"StaInstancesOfEntity1", [](NsMngmt &m) { return sta(m, rec(NS_TTSK, 1, 0, NS_TSSTA)); }, 0,
     nullptr, 0, 0, kNoRep, kNoRep,
     [](const NsMngmt &m) {
       // For NS_TTSK the first element instance is the entity. Entity 1 has one registered
       // instance out of 10 possible ones, which is why the statistics case below takes instance
       // 10 as the first out of range.
       EXPECT_EQ(m.t.ssta.s.inst.numInst, 1);
       EXPECT_EQ(m.t.ssta.s.inst.maxInst, 10);
     }},
    // The confirm goes to the stack manager, which refuses a record that is
    // not a status confirm of entity 1; the request still answers 0. The
    // report carries the confirm's source: the layer on the request's
    // destination processor.
    {"StaConfirmReachesStackManager", [](NsMngmt &m) { return sta(m, rec(NS_TTSK, 1, 0, 2, 7)); }, 0,
     "smnsbdy1", 2, 0, "ERRCLS_INT_PAR",
     "[NTSS] SmMiLnsStaCfm(): Invalid status confirm -               ent=7, msgType=2\n", nullptr,
     true},
    {"StaEntityWithoutTasks", [](NsMngmt &m) { return sta(m, rec(NS_TTSK, 2)); }, 1, "ns_gen", 41, 0,
     "ERRCLS_DEBUG", "Invalid Entity Id Passed", nullptr},
    {"StaEntityOutOfRange", [](NsMngmt &m) { return sta(m, rec(NS_TTSK, 255)); }, 1, "ns_gen", 42,
     NS_TTSK, "ERRCLS_DEBUG", "Value Wrong", nullptr},
    {"StaPool", [](NsMngmt &m) { return sta(m, rec(NS_POOL, 0, 1, NS_TSSTA)); }, 0, nullptr, 0, 0,
     kNoRep, kNoRep,
     [](const NsMngmt &m) {
       // The first element instance is the region, the second the pool. Asking for pool 1 fills
       // entries 0 and 1, while entry 2 keeps the zero that rec put there.
       EXPECT_EQ(m.t.ssta.s.pool[0], 128u);
       EXPECT_EQ(m.t.ssta.s.pool[1], 128u);
       EXPECT_EQ(m.t.ssta.s.pool[2], 0u);  // not asked for
     }},
    {"StaPoolAllFigures", [](NsMngmt &m) { return sta(m, rec(NS_POOL2, 0, 3, NS_TSSTA)); }, 0, nullptr, 0,
     0, kNoRep, kNoRep,
     [](const NsMngmt &m) {
       // NS_POOL2 gives another figure for the same pools: 1600 for pools 0 and 1, where NS_POOL
       // gave 128.
       EXPECT_EQ(m.t.ssta.s.pool[0], 1600u);
       EXPECT_EQ(m.t.ssta.s.pool[1], 1600u);
       EXPECT_EQ(m.t.ssta.s.pool[2], 1600u);
       EXPECT_EQ(m.t.ssta.s.pool[3], 0u);
       EXPECT_TRUE(alive(ssRegionTblSem));
     }},
    {"StaPoolOfUnregisteredRegion", [](NsMngmt &m) { return sta(m, rec(NS_POOL, 1, 0)); }, 1, nullptr,
     0, 0, kNoRep, kNoRep, nullptr},
    {"StaRegionOutOfRange", [](NsMngmt &m) { return sta(m, rec(NS_POOL, 2, 0)); }, 1, "ns_gen", 42,
     NS_POOL, "ERRCLS_DEBUG", "Value Wrong", nullptr},
    {"StaPoolOutOfRange", [](NsMngmt &m) { return sta(m, rec(NS_POOL2, 0, 8)); }, 1, "ns_gen", 42,
     NS_POOL2, "ERRCLS_DEBUG", "Value Wrong", nullptr},
    {"StaNegativePool", [](NsMngmt &m) { return sta(m, rec(NS_POOL, 0, -1)); }, 1, "ns_gen", 42, NS_POOL,
     "ERRCLS_DEBUG", "Value Wrong", nullptr},
    {"StaQueueLength", [](NsMngmt &m) {
       m.t.ssta.s.qLen = 99;
       NsMngmt r = rec(NS_DQ, 0, 0, NS_TSSTA);
       // The 99 has to be in r, because sta copies r over m. The zero expected afterwards can then
       // only come from the request writing the queue length.
       r.t.ssta.s.qLen = 99;
       return sta(m, r);
     }, 0, nullptr, 0, 0, kNoRep, kNoRep,
     [](const NsMngmt &m) { EXPECT_EQ(m.t.ssta.s.qLen, 0u); }},
    {"StaQueueOfUnusedSystemTask", [](NsMngmt &m) { return sta(m, rec(NS_DQ, 1)); }, 1, nullptr, 0, 0,
     kNoRep, kNoRep, nullptr},
    {"StaSystemTaskOutOfRange", [](NsMngmt &m) { return sta(m, rec(NS_DQ, 20)); }, 1, "ns_gen", 42,
     NS_DQ, "ERRCLS_DEBUG", "Value Wrong", nullptr},
    {"StaUnknownElement", [](NsMngmt &m) { return sta(m, rec(9)); }, 1, "ns_gen", 42, 9, "ERRCLS_DEBUG",
     "Value Wrong", nullptr},

    // Statistics requests.
    {"StsWrongAction", [](NsMngmt &m) { return sts(m, rec(NS_STSKS), 2); }, 1, "ns_gen", 43, 2,
     "ERRCLS_INT_PAR", "Wrong Value", nullptr},
    {"StsSystemTaskReadAndReset", [](NsMngmt &m) {
       setCounters();
       return sts(m, rec(NS_STSKS, 0, 0, NS_TSSTS), NS_ZEROSTS);
     }, 0, nullptr, 0, 0, kNoRep, kNoRep,
     [](const NsMngmt &m) {
       // The five counters arrive in the order in which setCounters assigns them: cnt[0] is
       // passCnt with 11, and cnt[4] is tmrCnt with 15.
       for (int i = 0; i < 5; i++) EXPECT_EQ(m.t.sts.cnt[i], U32(11 + i));
       const SysTskEnt &s = sTskTbl[0];
       // One sum covers the whole group: without a reset it would be 11 + 12 + 13 + 14 + 15 = 65,
       // and a single counter left at its value would keep it above zero.
       EXPECT_EQ(s.passCnt + s.emptyCnt + s.tickCnt + s.dataCnt + s.tmrCnt, 0u);
       EXPECT_EQ(s.msgCnt, 17u);  // the other group stays
     }},
    {"StsSystemTaskReadOnly", [](NsMngmt &m) {
       setCounters();
       return sts(m, rec(NS_STSKS, 0, 0, NS_TSSTS), NS_NOZEROSTS);
     }, 0, nullptr, 0, 0, kNoRep, kNoRep,
     [](const NsMngmt &m) {
       EXPECT_EQ(m.t.sts.cnt[4], 15u);
       // The first and last counters of the group are sampled to show that reading alone resets
       // nothing.
       EXPECT_EQ(sTskTbl[0].passCnt, 11u);
       EXPECT_EQ(sTskTbl[0].tmrCnt, 15u);
     }},
    {"StsQueueReadAndReset", [](NsMngmt &m) {
       setCounters();
       return sts(m, rec(NS_DQ, 0, 0, NS_TSSTS), NS_ZEROSTS);
     }, 0, nullptr, 0, 0, kNoRep, kNoRep,
     [](const NsMngmt &m) {
       // Through NS_DQ the first two places hold emptyCnt2 and msgCnt, and the reset covers just
       // this pair: passCnt keeps its 11 below.
       EXPECT_EQ(m.t.sts.cnt[0], 16u);
       EXPECT_EQ(m.t.sts.cnt[1], 17u);
       EXPECT_EQ(sTskTbl[0].emptyCnt2, 0u);
       EXPECT_EQ(sTskTbl[0].msgCnt, 0u);
       EXPECT_EQ(sTskTbl[0].passCnt, 11u);
     }},
    {"StsUnusedSystemTask", [](NsMngmt &m) { return sts(m, rec(NS_STSKS, 1), 1); }, 1, "ns_gen", 47, 1,
     "ERRCLS_DEBUG", "Wrong System task Id", nullptr},
    {"StsSystemTaskOutOfRange", [](NsMngmt &m) { return sts(m, rec(NS_STSKS, 20), 0); }, 1, "ns_gen", 47,
     20, "ERRCLS_DEBUG", "Wrong System task Id", nullptr},
    {"StsQueueOfUnusedSystemTask", [](NsMngmt &m) { return sts(m, rec(NS_DQ, 19), 0); }, 1, "ns_gen", 50,
     19, "ERRCLS_DEBUG", "Wrong System task Id", nullptr},
    {"StsTaskActivations", [](NsMngmt &m) {
       // tTskIdx turns entity and instance into a slot of tTskTbl, here for entity 1, instance 0.
       // The count is set by hand so that the reading and the reset have a known value to show.
       tTskTbl[tTskIdx[1][0]].actvCnt = 6;
       return sts(m, rec(NS_TTSK, 1, 0, NS_TSSTS), NS_ZEROSTS);
     }, 0, nullptr, 0, 0, kNoRep, kNoRep,
     [](const NsMngmt &m) {
       EXPECT_EQ(m.t.sts.cnt[0], 6u);
       EXPECT_EQ(tTskTbl[tTskIdx[1][0]].actvCnt, 0u);
       EXPECT_TRUE(alive(tTskTblSem));
     }},
    {"StsUnregisteredTask", [](NsMngmt &m) { return sts(m, rec(NS_TTSK, 2, 0), 1); }, 1, "ns_gen", 52, 2,
     "ERRCLS_DEBUG", "Wrong Value", nullptr},
    {"StsInstanceOutOfRange", [](NsMngmt &m) { return sts(m, rec(NS_TTSK, 1, 10), 1); }, 1, "ns_gen", 52,
     1, "ERRCLS_DEBUG", "Wrong Value", nullptr},
    {"StsUnknownElement", [](NsMngmt &m) { return sts(m, rec(21), 1); }, 1, "ns_gen", 53, 21,
     "ERRCLS_DEBUG", "Wrong Value", nullptr},

    // Control requests.
    {"CntrlWrongMsgType", [](NsMngmt &m) { return cntrl(m, rec(NS_GEN, 0, 0, 3), 1, 3); }, 1, "ns_gen",
     54, 3, "ERRCLS_INT_PAR", "Wrong Msg Type", nullptr},
    {"CntrlWrongElement", [](NsMngmt &m) { return cntrl(m, rec(2, 0, 0, NS_TCNTRL), 1, 3); }, 0, "ns_gen",
     57, 1, "ERRCLS_DEBUG", "Wrong Action",
     [](const NsMngmt &) { EXPECT_EQ(nsMgmtCfg.ustaOn, 0); }},
    {"CntrlEnableStatusReports", [](NsMngmt &m) { return cntrl(m, rec(NS_GEN, 0, 0, NS_TCNTRL), 1, 3); },
     0, nullptr, 0, 0, kNoRep, kNoRep,
     [](const NsMngmt &) {
       // Enabling builds the post record for later status reports. The destination comes from the
       // control record, while the source is the layer itself, entity 1, instance 0 on processor
       // 0, and not the requester 9/2 on processor 3.
       EXPECT_EQ(nsMgmtCfg.ustaOn, 1);
       EXPECT_EQ(ustaDst.dstProcId, 4);
       EXPECT_EQ(ustaDst.srcProcId, 0);
       EXPECT_EQ(ustaDst.dstEnt, 30);
       EXPECT_EQ(ustaDst.dstInst, 3);
       EXPECT_EQ(ustaDst.srcEnt, 1);
       EXPECT_EQ(ustaDst.srcInst, 0);
       EXPECT_EQ(ustaDst.prior, 1);
       EXPECT_EQ(ustaDst.pool, 2);
       EXPECT_EQ(ustaDst.selector, 1);
       EXPECT_EQ(ustaDst.event, 0);
     }},
    {"CntrlDisableStatusReports", [](NsMngmt &m) {
       // Switched on by hand first, since the flag is 0 after SInit and a disable that did nothing
       // would go unnoticed.
       nsMgmtCfg.ustaOn = 1;
       return cntrl(m, rec(NS_GEN, 0, 0, NS_TCNTRL), 2, 3);
     }, 0, nullptr, 0, 0, kNoRep, kNoRep, [](const NsMngmt &) { EXPECT_EQ(nsMgmtCfg.ustaOn, 0); }},
    {"CntrlEnableWrongSubAction", [](NsMngmt &m) { return cntrl(m, rec(NS_GEN, 0, 0, NS_TCNTRL), 1, 4); },
     0, "ns_gen", 55, 4, "ERRCLS_DEBUG", "Wrong Sub Action",
     [](const NsMngmt &) { EXPECT_EQ(nsMgmtCfg.ustaOn, 0); }},
    {"CntrlDisableWrongSubAction", [](NsMngmt &m) {
       // Starts from 1 so that a refused disable can be seen to leave the flag alone. The refusal
       // shows only in the report, as the request still returns 0.
       nsMgmtCfg.ustaOn = 1;
       return cntrl(m, rec(NS_GEN, 0, 0, NS_TCNTRL), 2, 7);
     }, 0, "ns_gen", 56, 7, "ERRCLS_DEBUG", "Wrong Sub Action",
     [](const NsMngmt &) { EXPECT_EQ(nsMgmtCfg.ustaOn, 1); }},
    {"CntrlOtherActionDoesNothing", [](NsMngmt &m) { return cntrl(m, rec(NS_GEN, 0, 0, NS_TCNTRL), 5, 3); },
     0, nullptr, 0, 0, kNoRep, kNoRep, [](const NsMngmt &) { EXPECT_EQ(nsMgmtCfg.ustaOn, 0); }},

    // Confirm dispatch.
    {"StaCfmSelector2", [](NsMngmt &m) {
       // The dispatch has three outcomes: selector 2 or a missing post record is refused with 1,
       // selector 0 leads to a report under a Pt name but returns 0, and selector 1 reaches the
       // stack manager.
       PostRec p = reqPst();
       p.selector = 2;
       return NsMiLnsStaCfm(&p, &m);
     }, 1, "ns_ptmi", 260, 0, "ERRCLS_INT_PAR", "NsMiLnsStaCfm: Invalid selector", nullptr},
    {"StaCfmNoPost", [](NsMngmt &m) { return NsMiLnsStaCfm(nullptr, &m); }, 1, "ns_ptmi", 260, 0,
     "ERRCLS_INT_PAR", "NsMiLnsStaCfm: Invalid selector", nullptr},
    {"StsCfmSelector2", [](NsMngmt &m) {
       PostRec p = reqPst();
       p.selector = 2;
       return NsMiLnsStsCfm(&p, 0, &m);
     }, 1, "ns_ptmi", 261, 0, "ERRCLS_INT_PAR", "NsMiLnsStsCfm: Invalid selector", nullptr},
    {"StaIndSelector255", [](NsMngmt &m) {
       PostRec p = reqPst();
       p.selector = 255;
       return NsMiLnsStaInd(&p, &m);
     }, 1, "ns_ptmi", 262, 0, "ERRCLS_INT_PAR", "NsMiLnsStaInd: Invalid selector", nullptr},
    {"StaCfmSelector0", [](NsMngmt &m) {
       PostRec p = reqPst();
       p.selector = 0;
       return NsMiLnsStaCfm(&p, &m);
     }, 0, "ns_ptmi", 263, 0, "ERRCLS_DEBUG", "PtMiLnsStaCfm: Invalid selcetor", nullptr},
    {"StsCfmSelector0", [](NsMngmt &m) {
       PostRec p = reqPst();
       p.selector = 0;
       return NsMiLnsStsCfm(&p, 1, &m);
     }, 0, "ns_ptmi", 264, 0, "ERRCLS_DEBUG", "PtMiLnsStsCfm: Invalid Selector", nullptr},
    {"StaIndSelector0", [](NsMngmt &m) {
       PostRec p = reqPst();
       p.selector = 0;
       return NsMiLnsStaInd(&p, &m);
     }, 0, "ns_ptmi", 265, 0, "ERRCLS_DEBUG", "PtMiLnsStaInd: Invalid Selector", nullptr},
    {"StaIndReachesStackManager", [](NsMngmt &m) {
       // The message type is the right one for an indication, printed as 5, so entity 2 alone
       // causes the refusal. The dispatch still returns 0, and the report names the requester
       // because its post record is passed along.
       m = rec(0, 0, 0, NS_TUSTA, 2);
       PostRec p = reqPst();
       return NsMiLnsStaInd(&p, &m);
     }, 0, "smnsbdy1", 6, 0, "ERRCLS_INT_PAR",
     "[NTSS] SmMiLnsStaInd(): Invalid status indication -               ent=2, msgType=5\n", nullptr},

    // The stack manager's receiving side.
    {"SmStaCfmNull", [](NsMngmt &) {
       // These rows call the stack manager directly, without the selector dispatch, so its own
       // return value is visible: 1 for a refusal, where the dispatched calls above gave 0.
       PostRec p = reqPst();
       return SmMiLnsStaCfm(&p, nullptr);
     }, 1, "smnsbdy1", 1, 0, "ERRCLS_INT_PAR", "[SM] [NTSS] SmMiLnsStaCfm(): NULL status confirm\n",
     nullptr},
    {"SmStsCfmNull", [](NsMngmt &) {
       PostRec p = reqPst();
       return SmMiLnsStsCfm(&p, 0, nullptr);
     }, 1, "smnsbdy1", 3, 0, "ERRCLS_INT_PAR", "[SM] [NTSS] SmMiLnsStsCfm(): NULL statistics cfm\n",
     nullptr},
    {"SmStaIndNull", [](NsMngmt &) {
       PostRec p = reqPst();
       return SmMiLnsStaInd(&p, nullptr);
     }, 1, "smnsbdy1", 5, 0, "ERRCLS_INT_PAR", "[SM] [NTSS] SmMiLnsStaInd(): NULL status ind\n", nullptr},
    {"SmStsCfmAccepted", [](NsMngmt &m) {
       // Entity 1 together with the statistics type is accepted without a report; the rows around
       // it change one condition at a time.
       m = rec(0, 0, 0, NS_TSSTS, 1);
       PostRec p = reqPst();
       return SmMiLnsStsCfm(&p, 0, &m);
     }, 0, nullptr, 0, 0, kNoRep, kNoRep, nullptr},
    {"SmStsCfmWrongType", [](NsMngmt &m) {
       // The entity is right here, so the type alone, printed as 4, causes the refusal.
       m = rec(0, 0, 0, NS_TSSTA, 1);
       PostRec p = reqPst();
       return SmMiLnsStsCfm(&p, 0, &m);
     }, 1, "smnsbdy1", 4, 0, "ERRCLS_INT_PAR",
     "[NTSS] SmMiLnsStsCfm(): Invalid statistics confirm -               ent=1, msgType=4\n", nullptr},
    {"SmStaCfmAccepted", [](NsMngmt &m) {
       // The same record that was refused as a statistics confirm is accepted as a status confirm.
       m = rec(0, 0, 0, NS_TSSTA, 1);
       PostRec p = reqPst();
       return SmMiLnsStaCfm(&p, &m);
     }, 0, nullptr, 0, 0, kNoRep, kNoRep, nullptr},
};

// Only reports from these files count for a row; others in the captured output are ignored. A row
// that expects a report from a further file needs that file listed here, or its report is filtered
// out and the count comes to 0.
const char *const kModules[] = {"ns_gen", "ns_ex_ms", "ns_ptmi", "smnsbdy1"};

class Mgmt : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // The start has a capture of its own, so reports made during SInit do not mix with those of
    // the row. If the start fails, the assertion keeps the test body from running.
    CaptureStdout cap;
    ASSERT_EQ(SInit(), SS_OK);
  }
};

// Runs one row with its output captured, reduces the reports to those of kModules, compares result
// and report, then calls check and finally verifies that no lock stayed taken.
TEST_P(Mgmt, Case) {
  const Case &c = GetParam();
  NsMngmt m;
  // Several confirm rows pass the record on without filling it, so it must be defined beforehand.
  std::memset(&m, 0, sizeof m);
  std::string out;
  S16 ret;
  {
    // The capture covers the call alone and its text is fetched before the scope closes. The
    // expectations below then print their failures to the normal output.
    CaptureStdout cap;
    ret = c.run(m);
    out = cap.text();
  }
  EXPECT_EQ(ret, c.result);
  std::vector<Rep> own;
  for (const Rep &r : reports(out))
    for (const char *f : kModules)
      if (r.file == f) own.push_back(r);
  if (c.file == nullptr) {
    // The whole captured text is added to the failure message, including reports that the filter
    // left out.
    EXPECT_TRUE(own.empty()) << out;
  } else {
    // Has to be an assertion, because the lines below index own[0], which does not exist when no
    // report came.
    ASSERT_EQ(own.size(), 1u) << out;
    EXPECT_EQ(own[0].file, c.file);
    EXPECT_EQ(own[0].code, c.code);
    EXPECT_EQ(own[0].val, c.val);
    EXPECT_EQ(own[0].cls, c.cls);
    // Texts are compared in full, including spacing and a trailing newline, so a change to a
    // message in the layer needs the same change in its row.
    EXPECT_EQ(own[0].desc, c.desc);
    if (own[0].file == "smnsbdy1") {
      // Reported as the post record's source.
      EXPECT_EQ(own[0].ent, c.fromLayer ? 1 : 9);
      EXPECT_EQ(own[0].inst, c.fromLayer ? 0 : 2);
      EXPECT_EQ(own[0].proc, c.fromLayer ? 0 : 3);
    } else {
      // The other three modules report in the layer's own name, with instance 255 instead of 0.
      EXPECT_EQ(own[0].ent, 1);
      EXPECT_EQ(own[0].inst, 255);
      EXPECT_EQ(own[0].proc, 0);
    }
  }
  if (c.check) c.check(m);
  // Every lock and unit taken was given back.
  EXPECT_TRUE(lockFree(sTskTblLock));
  // Entry 0 is the system task in use after the start; the rows reach other entries only to be
  // refused.
  EXPECT_TRUE(lockFree(sTskTbl[0].entLock));
  // A full count of units means that nobody still holds the semaphore, whether one unit or several
  // were taken.
  EXPECT_EQ(freeUnits(tTskTblSem), SS_RW_SEM_UNITS);
  EXPECT_EQ(freeUnits(ssRegionTblSem), SS_RW_SEM_UNITS);
}

// The row's name becomes the last part of the test name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Mgmt, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A statistics request for a system task whose entry lock another thread
// holds, while that thread goes on to wait for the system-task table lock
// (as a dispatch may): the request must not hold the table lock while it
// waits for the entry lock, so both finish.
TEST(MgmtLocks, EntryLockHolderWaitingForTheTableDoesNotDeadlock) {
  {
    CaptureStdout cap;
    ASSERT_EQ(SInit(), SS_OK);
  }
  // Orders the two threads: 1 means that the holder has the entry lock, 2 that the requester is
  // about to make its call.
  std::atomic<int> stage{0};
  std::thread holder([&] {
    SLock(&sTskTbl[0].entLock);
    stage = 1;
    while (stage < 2) std::this_thread::yield();
    // Stage 2 is set before the call, so nothing signals that the requester has reached the entry
    // lock. The pause gives it time to get there; without it the holder could pass the table lock
    // too early and the contention would not occur.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the requester kept the table lock while waiting for the entry lock, this line would never
    // return and neither thread could go on.
    SLock(&sTskTblLock);
    SUnlock(&sTskTblLock);
    // Written just before the entry is released, so finding 77 in the answer shows that the
    // request waited for the holder.
    sTskTbl[0].passCnt = 77;
    SUnlock(&sTskTbl[0].entLock);
  });
  while (stage < 1) std::this_thread::yield();
  std::atomic<bool> done{false};
  std::atomic<S16> ret{-1};
  NsMngmt m = rec(NS_STSKS, 0, 0, NS_TSSTS);
  std::thread requester([&] {
    PostRec p = reqPst();
    stage = 2;
    ret = nsMgmtStsReq(&p, NS_NOZEROSTS, &m);
    done = true;
  });
  // The wait is bounded so that a deadlock becomes a failed test after ten seconds instead of a
  // run that hangs.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!done) {
    // Joining would block on the deadlock, and destroying a thread object that is still joinable
    // ends the program, so both are detached before FAIL leaves the function.
    holder.detach();
    requester.detach();
    FAIL() << "the request and the lock holder wait for each other";
  }
  // Both threads are joined before the record is read, which makes the requester's writes to m
  // visible here.
  holder.join();
  requester.join();
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(m.t.sts.cnt[0], 77u);  // read after the holder let the entry go
  EXPECT_TRUE(lockFree(sTskTbl[0].entLock));
  EXPECT_TRUE(lockFree(sTskTblLock));
}

}  // namespace

namespace {

// A system task whose end is decided (termPend) but whose thread has not
// reached the Term Event is still in use, with its queue and entry lock:
// the status and statistics requests answer for it.
TEST(MgmtLocks, EndingSystemTaskIsStillInUse) {
  {
    CaptureStdout cap;
    ASSERT_EQ(SInit(), SS_OK);
  }
  // The mark is set under the table lock, like a change made by the layer's own threads would have
  // to be.
  SLock(&sTskTblLock);
  sTskTbl[0].termPend = 1;
  SUnlock(&sTskTblLock);
  PostRec p = reqPst();
  // Each request answers in its own record: the two counter groups of the system task, then its
  // queue length.
  NsMngmt stats = rec(NS_STSKS, 0, 0, NS_TSSTS);
  NsMngmt queue = rec(NS_DQ, 0, 0, NS_TSSTS);
  NsMngmt status = rec(NS_DQ, 0, 0, NS_TSSTA);
  S16 r1 = -1, r2 = -1, r3 = -1;
  std::string out;
  {
    CaptureStdout cap;
    r1 = nsMgmtStsReq(&p, NS_NOZEROSTS, &stats);
    r2 = nsMgmtStsReq(&p, NS_NOZEROSTS, &queue);
    r3 = nsMgmtStaReq(&p, &status);
    out = cap.text();
  }
  // The mark is taken back under the same lock before anything is compared, so the entry no longer
  // looks like that of an ending task.
  SLock(&sTskTblLock);
  sTskTbl[0].termPend = 0;
  SUnlock(&sTskTblLock);
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(r2, 0);
  EXPECT_EQ(r3, 0);
  // Stricter than the table test: any captured output fails here, whichever file it comes from.
  EXPECT_EQ(out, "");
  EXPECT_EQ(status.t.ssta.s.qLen, 0u);
  // Answering for an ending task must release both locks, just as for a running one.
  EXPECT_TRUE(lockFree(sTskTbl[0].entLock));
  EXPECT_TRUE(lockFree(sTskTblLock));
}

}  // namespace
