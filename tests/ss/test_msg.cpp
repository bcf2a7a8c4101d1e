// Message buffers: refusals with their exact reports, the chain at its
// edges, shared storage, exhausted memory, the length limit, the dump, and a
// model-based run against a plain vector. Region 0 is built the way start-up
// builds it; block capacities are read from the blocks, never assumed.
#include <gtest/gtest.h>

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

namespace {

MmRegionCb *region0() {
  static MmRegionCb *cb = ssTestRegionInit();
  return cb;
}

// Octets the region could still hand out: free bucket blocks and the heap.
unsigned long freeOctets() {
  MmRegionCb *cb = region0();
  unsigned long n = cb->heap.avail;
  for (int b = 0; b < cb->numBkts; b++)
    n += (unsigned long)(cb->bkts[b].numBlks - cb->bkts[b].numAlloc) * cb->bkts[b].size;
  return n;
}

std::string blanks(int n) { return std::string((size_t)n, ' '); }

const char *clsName(U32 cls) {
  switch (cls) {
    case ERRCLS_ADD_RES: return "ERRCLS_ADD_RES";
    case ERRCLS_INT_PAR: return "ERRCLS_INT_PAR";
    case ERRCLS_DEBUG: return "ERRCLS_DEBUG";
  }
  return "INVALID ERROR CLASS !";
}

// One report as it appears on standard output; the line is left as "L".
std::string report(const char *file, U32 code, U32 cls, U32 val, const std::string &text) {
  char buf[1024];
  snprintf(buf, sizeof buf,
           "\nUNTSS: sw error:  ent: 001  inst: 000  proc id: %03d \n"
           "                file: %s line: L errcode: %05u errcls: %s\n"
           "                errval: %05u  errdesc: %s\n",
           (int)SFndProcId(), file, code, clsName(cls), val, text.c_str());
  return buf;
}

// The source line of each report becomes "L".
std::string normalise(const std::string &out) {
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
S16 captured(const std::function<S16()> &f, std::string *out) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  S16 rc = f();
  fflush(stdout);
  *out = normalise(testing::internal::GetCapturedStdout());
  return rc;
}

std::vector<U8> contents(MsgBuf *m) {
  std::vector<U8> v;
  for (MsgBuf *b = m->cont; b != NULL; b = b->cont) v.insert(v.end(), b->rdPos, b->wrPos);
  return v;
}

int blocks(MsgBuf *m) {
  int n = 0;
  for (MsgBuf *b = m->cont; b != NULL; b = b->cont) n++;
  return n;
}

std::vector<U8> pattern(int n, int seed = 0) {
  std::vector<U8> v((size_t)n);
  for (int i = 0; i < n; i++) v[(size_t)i] = (U8)(i * 7 + seed);
  return v;
}

// A second header reading b's storage, made the way the duplicate operation
// makes one: its own allocation of a header and a descriptor, b's six
// fields, and the storage counted twice and marked shared.
MsgBuf *shareBlk(MsgBuf *b) {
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
  int shares = 0, copies = 0;

  for (int step = 0; step < 3000; step++) {
    const int len = (int)model.size();
    const int op = rnd(0, 9);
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
  }
  // The run went where it should.
  EXPECT_GT(shares, 0);
  EXPECT_GT(copies, 0);
  for (const Side &s : sides) EXPECT_EQ(SPutDBuf(0, pool, s.hdr), SS_OK);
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
