// The host's exported calls across a shut-down: buffers and a message taken
// while the layer ran are given back after the shut-down and after the next
// start, when their region is no longer the one registered.
#include <gtest/gtest.h>

#include "cm/cm_mem.h"
#include "ss/ns_gensvc.h"
#include "ss/ss_init.h"
#include "ss/ss_mem.h"
#include "ss/ss_msg.h"
#include "test_init_env.h"

namespace {

// A call made with standard output captured (its reports would bury the
// test's own messages); its result.
template <class F>
S16 quiet(F call) {
  CaptureStdout cap;
  return call();
}

TEST(InitCalls, WhatWasTakenBeforeAShutdownGoesBackCleanly) {
  ASSERT_EQ(quiet(SInit), SS_OK);
  MsgBuf *m = nullptr;
  ASSERT_EQ(SGetMsg(0, 0, &m), SS_OK);
  Data oct[300];
  for (int n = 0; n < 300; n++) oct[n] = Data(n);
  ASSERT_EQ(SAddPstMsgMult(oct, 300, m), SS_OK);  // several blocks
  Data *buf = nullptr;
  ASSERT_EQ(SGetSBuf(0, 0, &buf, 100), SS_OK);
  ASSERT_EQ(SSetEntInst(5, 6), SS_OK);
  ASSERT_EQ(quiet(SShutdown), SS_OK);

  // The layer is down: every call fails and changes nothing it returns.
  EXPECT_EQ(quiet([&] { return SPutSBuf(0, 0, buf, 100); }), SS_FAILED);
  Ent e = 9;
  Inst i = 9;
  EXPECT_EQ(quiet([&] { return SGetEntInst(&e, &i); }), SS_FAILED);
  EXPECT_TRUE(e == 9 && i == 9);
  EXPECT_EQ(quiet([&] { return SSetEntInst(3, 4); }), SS_FAILED);
  DateTimeRec dt = {};
  EXPECT_EQ(SGetDateTime(&dt), SS_OK);
  EXPECT_GE(dt.month, 1);
  MsgBuf *none = nullptr;
  EXPECT_EQ(quiet([&] { return SGetMsg(0, 0, &none); }), SS_FAILED);
  EXPECT_EQ(none, nullptr);

  // A new start: its region is new memory, so the old buffer and message
  // are no blocks of it and are refused; the new region stays whole.
  ASSERT_EQ(quiet(SInit), SS_OK);
  const MmRegionCb *cb = (const MmRegionCb *)ssRegionTbl[0].regCb;
  ASSERT_NE(cb, nullptr);
  const U32 heapAvail = cb->heap.avail;
  U32 inUse[CMM_MAX_BKT_ENT];
  for (int b = 0; b < cb->numBkts; b++) inUse[b] = cb->bkts[b].numAlloc;
  EXPECT_EQ(quiet([&] { return SPutSBuf(0, 0, buf, 100); }), SS_FAILED);
  EXPECT_EQ(quiet([&] { return SPutMsg(m); }), SS_FAILED);
  EXPECT_EQ(cb->heap.avail, heapAvail);
  for (int b = 0; b < cb->numBkts; b++) EXPECT_EQ(cb->bkts[b].numAlloc, inUse[b]) << b;
  EXPECT_EQ(cmMmHeapCheck((MmHeapCb *)&cb->heap), nullptr);

  // And the layer works again.
  ASSERT_EQ(SGetMsg(0, 0, &m), SS_OK);
  EXPECT_EQ(SAddPstMsgMult(oct, 300, m), SS_OK);
  EXPECT_EQ(quiet([&] { return SPutMsg(m); }), SS_OK);
  EXPECT_EQ(quiet([&] { return SGetEntInst(&e, &i); }), SS_OK);
  EXPECT_EQ(quiet([&] { return SShutdown(); }), SS_OK);
}

}  // namespace
