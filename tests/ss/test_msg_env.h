// Message-buffer tests' shared ground: region 0 built the way start-up
// builds it, its free octets, the exact text of a report, captured output,
// a message's octets and blocks, a second header on a block's storage, and
// a hog that takes every block of one size while it lives.
#ifndef TESTS_SS_TEST_MSG_ENV_H
#define TESTS_SS_TEST_MSG_ENV_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ss/ss_gen.h"
#include "ss/ss_mem.h"
#include "ss/ss_msg.h"
#include "support/ss_region.h"

namespace msgenv {


inline MmRegionCb *region0() {
  static MmRegionCb *cb = ssTestRegionInit();
  return cb;
}

// Region 1, registered on first use after region 0: a small region of the
// same manager with region 0's pools, for copies between regions.
inline MmRegionCb *region1() {
  static MmRegionCb *cb = [] {
    static MmRegionCb rcb;
    static MmRegionCfg cfg;
    static std::vector<U8> mem(256 * 64 + 65536);
    cfg.size = (U32)mem.size();
    cfg.vAddr = mem.data();
    cfg.lockType = LOCK_MUTEX;
    cfg.quantum = 64;
    cfg.numBkts = 1;
    cfg.bkt[0] = {256, 64};
    for (int p = 0; p < SS_MAX_POOLS; p++) ssRegionTbl[1].pools[p] = ssRegionTbl[0].pools[p];
    return cmMmRegInit(1, &rcb, &cfg) == SS_OK ? &rcb : nullptr;
  }();
  return cb;
}

// Octets the region could still hand out: free bucket blocks and the heap.
inline unsigned long freeOctets(MmRegionCb *cb = region0()) {
  unsigned long n = cb->heap.avail;
  for (int b = 0; b < cb->numBkts; b++)
    n += (unsigned long)(cb->bkts[b].numBlks - cb->bkts[b].numAlloc) * cb->bkts[b].size;
  return n;
}

inline std::string blanks(int n) { return std::string((size_t)n, ' '); }

inline const char *clsName(U32 cls) {
  switch (cls) {
    case ERRCLS_ADD_RES: return "ERRCLS_ADD_RES";
    case ERRCLS_INT_PAR: return "ERRCLS_INT_PAR";
    case ERRCLS_DEBUG: return "ERRCLS_DEBUG";
  }
  return "INVALID ERROR CLASS !";
}

// One report as it appears on standard output; the line is left as "L".
inline std::string report(const char *file, U32 code, U32 cls, U32 val, const std::string &text) {
  char buf[1024];
  snprintf(buf, sizeof buf,
           "\nUNTSS: sw error:  ent: 001  inst: 000  proc id: %03d \n"
           "                file: %s line: L errcode: %05u errcls: %s\n"
           "                errval: %05u  errdesc: %s\n",
           (int)SFndProcId(), file, code, clsName(cls), val, text.c_str());
  return buf;
}

// The source line of each report becomes "L".
inline std::string normalise(const std::string &out) {
  std::string s;
  size_t at = 0;
  for (size_t p; (p = out.find(" line: ", at)) != std::string::npos;) {
    p += 7;
    s.append(out, at, p - at);
    s += 'L';
    while (p < out.size() && out[p] >= '0' && out[p] <= '9') p++;
    at = p;
  }
  return s + out.substr(at);
}

// Runs f with standard output captured; returns its status and the output.
inline S16 captured(const std::function<S16()> &f, std::string *out) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  S16 rc = f();
  fflush(stdout);
  *out = normalise(testing::internal::GetCapturedStdout());
  return rc;
}

inline std::vector<U8> contents(MsgBuf *m) {
  std::vector<U8> v;
  for (MsgBuf *b = m->cont; b != NULL; b = b->cont) v.insert(v.end(), b->rdPos, b->wrPos);
  return v;
}

inline int blocks(MsgBuf *m) {
  int n = 0;
  for (MsgBuf *b = m->cont; b != NULL; b = b->cont) n++;
  return n;
}

inline std::vector<U8> pattern(int n, int seed = 0) {
  std::vector<U8> v((size_t)n);
  for (int i = 0; i < n; i++) v[(size_t)i] = (U8)(i * 7 + seed);
  return v;
}

// A second header reading b's storage, made the way the duplicate operation
// makes one: its own allocation of a header and a descriptor, b's six
// fields, and the storage counted twice and marked shared.
inline MsgBuf *shareBlk(MsgBuf *b) {
  Size sz = SS_HDR_DESC_SIZE;
  Data *mem = NULL;
  if (SAlloc(0, &sz, 0, &mem) != SS_OK) return NULL;
  MsgBuf *d = (MsgBuf *)(void *)mem;
  *d = *b;
  d->next = d->prev = NULL;
  memset((void *)(d + 1), 0, sizeof(DBufDesc));
  b->desc->refCnt++;
  b->desc->shared = 1;
  return d;
}

// Takes every block the region can grant for requests of `size` octets,
// and gives them all back when it goes.
struct Hog {
  std::vector<std::pair<Data *, Size>> held;
  explicit Hog(Size size, size_t keepFree = 0) {
    for (;;) {
      Size sz = size;
      Data *mem = NULL;
      if (SAlloc(0, &sz, 0, &mem) != SS_OK) break;
      held.push_back({mem, sz});
    }
    for (size_t i = 0; i < keepFree && !held.empty(); i++) release();
  }
  void release() {
    SDealloc(0, held.back().first, held.back().second);
    held.pop_back();
  }
  ~Hog() {
    while (!held.empty()) release();
  }
};

class Msg : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(region0(), nullptr);
    start_ = freeOctets();
  }
  // Every test gives back all it took.
  void TearDown() override { EXPECT_EQ(freeOctets(), start_); }

  MsgBuf *newMsg(PoolId pool = 0, const std::vector<U8> &init = {}) {
    MsgBuf *m = NULL;
    EXPECT_EQ(SGetMsg(0, pool, &m), SS_OK);
    if (m != NULL && !init.empty()) {
      EXPECT_EQ(SAddPstMsgMult(init.data(), (MsgLen)init.size(), m), SS_OK);
    }
    return m;
  }
  unsigned long start_ = 0;
};


}  // namespace msgenv

#endif  // TESTS_SS_TEST_MSG_ENV_H
