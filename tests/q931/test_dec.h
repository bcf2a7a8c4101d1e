/* Test support for the Q.931 decoders: messages in message buffers, a
 * control set up as the front end sets it, and event structures with a
 * guard zone behind them so that a write past the layout is caught. */
#ifndef TESTS_Q931_TEST_DEC_H
#define TESTS_Q931_TEST_DEC_H

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "q931/mf_dec.h"
#include "ss/ss_msg.h"
#include "support/ss_region.h"

using Octets = std::vector<U8>;

inline void decRegionOnce() {
  static MmRegionCb *cb = ssTestRegionInit();
  ASSERT_NE(cb, nullptr);
}

/* Blocks region 0's buckets have handed out. */
inline U32 blocksInUse() {
  const MmRegionCb *cb = (const MmRegionCb *)ssRegionTbl[0].regCb;
  U32 n = 0;
  for (U16 i = 0; i < cb->numBkts; i++) n += cb->bkts[i].numAlloc;
  return n;
}

/* A message buffer holding the octets, freed at scope end. */
struct TMsg {
  MsgBuf *m = nullptr;
  explicit TMsg(const Octets &o) {
    decRegionOnce();
    EXPECT_EQ(SGetMsg(0, 0, &m), SS_OK);
    if (!o.empty()) {
      EXPECT_EQ(SAddPstMsgMult(o.data(), (MsgLen)o.size(), m), SS_OK);
    }
  }
  ~TMsg() {
    if (m) SPutMsg(m);
  }
  TMsg(const TMsg &) = delete;
  TMsg &operator=(const TMsg &) = delete;
};

/* An event structure of n octets followed by a guard zone. */
struct TEvnt {
  static constexpr size_t kGuard = 512;
  std::vector<U8> buf;
  size_t n;
  explicit TEvnt(size_t size) : buf(size + kGuard, 0xEE), n(size) { memset(buf.data(), 0xCC, n); }
  U8 *p() { return buf.data(); }
  bool guardIntact() const {
    for (size_t i = n; i < buf.size(); i++)
      if (buf[i] != 0xEE) return false;
    return true;
  }
  U8 at(size_t off) const { return buf[off]; }
};

/* A control and profile as the decoder front end prepares them. */
struct TCtl {
  mfProfile prof{};
  mfMsgCtrl ctl{};
  TCtl(const mfMsgRec *tbl, U8 msgCnt, U32 profFlags, S16 variant) {
    prof.msgCnt = msgCnt;
    prof.evntCnt = 14;
    prof.msgTbl = tbl;
    prof.evntTbl = tbl;
    prof.profParm = 2;
    prof.profFlags = profFlags;
    mfSetProf(&prof);
    mfResetCtl(&ctl);
    ctl.prof = &prof;
    ctl.variant = variant;
    ctl.ctlFlags = MF_CTL_NOCTX;
    ctl.storeFlg = 1;
    ctl.chkFlg = 0;
    ctl.firstPass = 1;
    ctl.mandExp = 0;
    ctl.mandCnt = 0;
  }
  /* Points the control at a body list without a header decode. */
  void body(MsgBuf *m, mfElmtLst lst, U8 *evnt, const mfMsgRec *rec) {
    ctl.mBuf = m;
    MsgLen len = 0;
    SFndLenMsg(m, &len);
    ctl.msgLen = len;
    ctl.octIdx = 0;
    ctl.bitPos = 0;
    ctl.curElmt = lst;
    ctl.evnt = evnt;
    ctl.msgRec = rec;
    ctl.firstPass = 1;
  }
  const mfCauseDgn &err(int i) const { return ctl.errEnt[i].causeDgn; }
};

inline Octets cat(std::initializer_list<Octets> parts) {
  Octets r;
  for (const Octets &p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

#endif /* TESTS_Q931_TEST_DEC_H */
