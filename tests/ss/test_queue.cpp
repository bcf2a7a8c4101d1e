/* Plain queues and demand queues.
 *
 * Plan: the refusal table of every plain-queue operation (code, class,
 * text, nothing changed); a model-based run of random operations against a
 * std::deque with the queue check after every step; what the queue and
 * demand-queue checks catch; SQCat in both orders;
 * demand-queue priority order, overtaking, blocking get, the refusal and
 * platform-failure tables, the take-back of a refused put, and a
 * many-senders stress. Messages are fake heads (a header and a descriptor)
 * except where the queue must free them, which uses real messages from a
 * test region 0 and checks that its bucket counts come back. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ss/ss_queue.h"
#include "support/capture_stdout.h"
#include "support/lock_wait.h"
#include "support/report_parse.h"
#include "support/ss_region.h"
#include "w32/w32.h"

namespace {

using reportparse::Report;
using reportparse::captureReports;
using reportparse::parseReports;

/* A message head as far as the queues look at it. */
struct FakeMsg {
  MsgBuf m;
  DBufDesc d;
};

struct FakePool {
  std::vector<FakeMsg> msgs;
  explicit FakePool(size_t n, U8 bufType = DBUF_MSG) : msgs(n)
  {
    for (auto &f : msgs) {
      std::memset(&f, 0, sizeof f);
      f.d.bufType = bufType;
      f.d.refCnt = 1;
      f.m.desc = &f.d;
    }
  }
  MsgBuf *operator[](size_t i) { return &msgs[i].m; }
  size_t indexOf(MsgBuf *m) const { return (size_t)((FakeMsg *)(void *)m - msgs.data()); }
};

std::vector<MsgBuf *> qContents(const QRec *q)
{
  std::vector<MsgBuf *> v;
  for (MsgBuf *m = q->head; m != NULL && v.size() <= q->count; m = m->next) {
    v.push_back(m);
  }
  return v;
}

void qFill(QRec *q, const std::vector<MsgBuf *> &msgs)
{
  SQInit(q);
  for (MsgBuf *m : msgs) {
    ASSERT_EQ(SQAddLast(m, q), SS_OK);
  }
}

TEST(HiBitTbl, MostSignificantBitOfEveryOctet)
{
  ssInitHiBitTbl();
  EXPECT_EQ(hiBitTbl[0], 255);
  for (unsigned v = 1; v < 256; v++) {
    EXPECT_EQ(hiBitTbl[v], 31 - __builtin_clz(v)) << "value " << v;
  }
}

/* ---- plain queues ---- */

struct SqRefusal {
  const char *what;
  std::function<S16(QRec *q, FakePool &p)> call;
  S16 status;
  long code;
  const char *cls;
  const char *text;
};

TEST(SQueue, RefusalsReportOnceAndChangeNothing)
{
  static QRec other;
  const SqRefusal rows[] = {
    {"SQInit NULL", [](QRec *, FakePool &) { return SQInit(NULL); }, SS_FAILED, 266, "ERRCLS_INT_PAR", "Null Ptr"},
    {"SQFlush NULL", [](QRec *, FakePool &) { return SQFlush(NULL); }, SS_FAILED, 267, "ERRCLS_INT_PAR", "Null Q Ptr"},
    {"SQCat q1 NULL", [](QRec *q, FakePool &) { return SQCat(NULL, q, 0); }, SS_FAILED, 268, "ERRCLS_INT_PAR", "Null Q1 Ptr"},
    {"SQCat q2 NULL", [](QRec *q, FakePool &) { return SQCat(q, NULL, 0); }, SS_FAILED, 269, "ERRCLS_INT_PAR", "Null Q2 Ptr"},
    {"SQCat order 2", [](QRec *q, FakePool &) { SQInit(&other); return SQCat(q, &other, 2); }, SS_FAILED, 270, "ERRCLS_INT_PAR", "Invalid queue order"},
    {"SQCat order -1", [](QRec *q, FakePool &) { SQInit(&other); return SQCat(q, &other, -1); }, SS_FAILED, 270, "ERRCLS_INT_PAR", "Invalid queue order"},
    {"SQCat order before same", [](QRec *q, FakePool &) { return SQCat(q, q, 3); }, SS_FAILED, 270, "ERRCLS_INT_PAR", "Invalid queue order"},
    {"SQCat same record", [](QRec *q, FakePool &) { return SQCat(q, q, 1); }, SS_FAILED, 271, "ERRCLS_INT_PAR", "Q1 == Q2"},
    {"SQLen q NULL", [](QRec *, FakePool &) { U32 n; return SQLen(NULL, &n); }, SS_FAILED, 272, "ERRCLS_INT_PAR", "Null Q Ptr"},
    {"SQLen len NULL", [](QRec *q, FakePool &) { return SQLen(q, NULL); }, SS_FAILED, 273, "ERRCLS_INT_PAR", "Null Q Len Ptr"},
    {"SQExam mBuf NULL first", [](QRec *, FakePool &) { return SQExam(NULL, NULL, -1); }, SS_FAILED, 274, "ERRCLS_INT_PAR", "Null Buf Ptr"},
    {"SQExam idx before q", [](QRec *, FakePool &) { MsgBuf *m; return SQExam(&m, NULL, -1); }, SS_FAILED, 275, "ERRCLS_INT_PAR", "-ve index "},
    {"SQExam q NULL", [](QRec *, FakePool &) { MsgBuf *m; return SQExam(&m, NULL, 0); }, SS_FAILED, 276, "ERRCLS_INT_PAR", "Null Q Ptr"},
    {"SQAdd q NULL first", [](QRec *, FakePool &) { return SQAdd(NULL, NULL, -1); }, SS_FAILED, 277, "ERRCLS_INT_PAR", "Null Q Ptr"},
    {"SQAdd mBuf NULL", [](QRec *q, FakePool &) { return SQAdd(NULL, q, -1); }, SS_FAILED, 278, "ERRCLS_INT_PAR", "Null Buf Ptr"},
    {"SQAdd idx -1", [](QRec *q, FakePool &p) { return SQAdd(p[2], q, -1); }, SS_FAILED, 279, "ERRCLS_INT_PAR", "-ve index"},
    {"SQAdd data block", [](QRec *q, FakePool &p) { p.msgs[2].d.bufType = DBUF_DATA; return SQAdd(p[2], q, 0); }, SS_FAILED, 280, "ERRCLS_INT_PAR", "Incorrect buffer type"},
    {"SQAdd duplicate", [](QRec *q, FakePool &p) { return SQAdd(p[1], q, 0); }, SS_FAILED, 281, "ERRCLS_INT_PAR", "Duplicate queued mBuf"},
    {"SQAdd duplicate before index", [](QRec *q, FakePool &p) { return SQAdd(p[0], q, 9); }, SS_FAILED, 281, "ERRCLS_INT_PAR", "Duplicate queued mBuf"},
    {"SQAdd past count", [](QRec *q, FakePool &p) { return SQAdd(p[2], q, 3); }, SS_NODATA, 282, "ERRCLS_DEBUG", "Invalid index"},
    {"SQAddFirst mBuf NULL", [](QRec *q, FakePool &) { return SQAddFirst(NULL, q); }, SS_FAILED, 278, "ERRCLS_INT_PAR", "Null Buf Ptr"},
    {"SQRem mBuf NULL first", [](QRec *, FakePool &) { return SQRem(NULL, NULL, -1); }, SS_FAILED, 283, "ERRCLS_INT_PAR", "Null Buf Ptr"},
    {"SQRem q NULL", [](QRec *, FakePool &) { MsgBuf *m; return SQRem(&m, NULL, -1); }, SS_FAILED, 284, "ERRCLS_INT_PAR", "Null Q Ptr"},
    {"SQRem idx -1", [](QRec *q, FakePool &) { MsgBuf *m; return SQRem(&m, q, -1); }, SS_FAILED, 285, "ERRCLS_INT_PAR", "-ve Index"},
    {"SQRemFirst mBuf NULL", [](QRec *q, FakePool &) { return SQRemFirst(NULL, q); }, SS_FAILED, 283, "ERRCLS_INT_PAR", "Null Buf Ptr"},
    {"SQAddLast q NULL first", [](QRec *, FakePool &) { return SQAddLast(NULL, NULL); }, SS_FAILED, 286, "ERRCLS_INT_PAR", "Null Q Ptr"},
    {"SQAddLast mBuf NULL", [](QRec *q, FakePool &) { return SQAddLast(NULL, q); }, SS_FAILED, 287, "ERRCLS_INT_PAR", "Null Buf Ptr"},
    {"SQRemLast mBuf NULL first", [](QRec *, FakePool &) { return SQRemLast(NULL, NULL); }, SS_FAILED, 288, "ERRCLS_INT_PAR", "Null Buf Ptr"},
    {"SQRemLast q NULL", [](QRec *, FakePool &) { MsgBuf *m; return SQRemLast(&m, NULL); }, SS_FAILED, 289, "ERRCLS_INT_PAR", "Null Q Ptr"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    FakePool p(3);
    QRec q;
    qFill(&q, {p[0], p[1]});
    S16 ret = 0;
    auto reps = captureReports([&] { ret = row.call(&q, p); });
    EXPECT_EQ(ret, row.status);
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].code, row.code);
    EXPECT_EQ(reps[0].cls, row.cls);
    EXPECT_EQ(reps[0].desc, row.text);
    EXPECT_EQ(reps[0].val, 0);
    EXPECT_EQ(reps[0].ent, 1);
    EXPECT_EQ(reps[0].inst, 0);
    EXPECT_EQ(reps[0].file, "ss_queue");
    EXPECT_EQ(ssQCheck(&q), nullptr);
    EXPECT_EQ(qContents(&q), (std::vector<MsgBuf *>{p[0], p[1]}));
  }
}

TEST(SQueue, PositionsPastTheEndAnswerNoDataSilently)
{
  FakePool p(2);
  MsgBuf *const sentinel = p[1];
  QRec q;
  qFill(&q, {p[0]});
  struct Row {
    const char *what;
    std::function<S16(MsgBuf **out)> call;
  } rows[] = {
    {"SQRem at count", [&](MsgBuf **out) { return SQRem(out, &q, 1); }},
    {"SQExam at count", [&](MsgBuf **out) { return SQExam(out, &q, 1); }},
    {"SQExam far", [&](MsgBuf **out) { return SQExam(out, &q, 0x7FFFFFFF); }},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    MsgBuf *out = sentinel;
    S16 ret = 0;
    auto reps = captureReports([&] { ret = row.call(&out); });
    EXPECT_EQ(ret, SS_NODATA);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(reps.empty());
    EXPECT_EQ(q.count, 1u);
  }
  QRec empty;
  SQInit(&empty);
  MsgBuf *out = sentinel;
  auto reps = captureReports([&] {
    EXPECT_EQ(SQRemLast(&out, &empty), SS_NODATA);
    EXPECT_EQ(SQRemFirst(&out, &empty), SS_NODATA);
  });
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(reps.empty());
}

TEST(SQueue, AddAtCountAppendsAndExamFindsEveryPosition)
{
  FakePool p(4);
  QRec q;
  SQInit(&q);
  ASSERT_EQ(SQAdd(p[0], &q, 0), SS_OK);
  ASSERT_EQ(SQAdd(p[1], &q, 1), SS_OK);  /* at count: appends */
  ASSERT_EQ(SQAdd(p[2], &q, 1), SS_OK);  /* in the middle */
  ASSERT_EQ(SQAdd(p[3], &q, 0), SS_OK);  /* at the front */
  EXPECT_EQ(ssQCheck(&q), nullptr);
  const std::vector<MsgBuf *> want = {p[3], p[0], p[2], p[1]};
  EXPECT_EQ(qContents(&q), want);
  for (S32 i = 0; i < 4; i++) {
    MsgBuf *m = NULL;
    EXPECT_EQ(SQExam(&m, &q, i), SS_OK);
    EXPECT_EQ(m, want[(size_t)i]);
  }
  U32 len = 0;
  EXPECT_EQ(SQLen(&q, &len), SS_OK);
  EXPECT_EQ(len, 4u);
}

/* Random operations against a deque; the links are checked after each. */
TEST(SQueue, ModelBasedRandomOperations)
{
  const size_t N = 40;
  FakePool p(N);
  std::vector<bool> queued(N, false);
  QRec q, q2;
  SQInit(&q);
  SQInit(&q2);
  std::deque<MsgBuf *> model;
  std::mt19937 rng(12345);
  auto pickFree = [&]() -> int {
    for (int tries = 0; tries < 100; tries++) {
      size_t i = rng() % N;
      if (!queued[i]) return (int)i;
    }
    return -1;
  };
  for (int step = 0; step < 4000; step++) {
    SCOPED_TRACE(step);
    unsigned op = rng() % 8;
    U32 cnt = (U32)model.size();
    MsgBuf *out = NULL;
    switch (op) {
    case 0: case 1: {
      int i = pickFree();
      if (i < 0) break;
      S32 idx = (S32)(rng() % (cnt + 1));
      ASSERT_EQ(SQAdd(p[(size_t)i], &q, idx), SS_OK);
      model.insert(model.begin() + idx, p[(size_t)i]);
      queued[(size_t)i] = true;
      break;
    }
    case 2: {
      int i = pickFree();
      if (i < 0) break;
      bool first = rng() % 2;
      ASSERT_EQ(first ? SQAddFirst(p[(size_t)i], &q) : SQAddLast(p[(size_t)i], &q), SS_OK);
      if (first) model.push_front(p[(size_t)i]); else model.push_back(p[(size_t)i]);
      queued[(size_t)i] = true;
      break;
    }
    case 3: case 4: {
      if (cnt == 0) break;
      S32 idx = (S32)(rng() % cnt);
      ASSERT_EQ(SQRem(&out, &q, idx), SS_OK);
      ASSERT_EQ(out, model[(size_t)idx]);
      model.erase(model.begin() + idx);
      queued[p.indexOf(out)] = false;
      break;
    }
    case 5: {
      bool first = rng() % 2;
      S16 ret = first ? SQRemFirst(&out, &q) : SQRemLast(&out, &q);
      if (cnt == 0) {
        ASSERT_EQ(ret, SS_NODATA);
        break;
      }
      ASSERT_EQ(ret, SS_OK);
      ASSERT_EQ(out, first ? model.front() : model.back());
      if (first) model.pop_front(); else model.pop_back();
      queued[p.indexOf(out)] = false;
      break;
    }
    case 6: {
      if (cnt == 0) break;
      S32 idx = (S32)(rng() % cnt);
      ASSERT_EQ(SQExam(&out, &q, idx), SS_OK);
      ASSERT_EQ(out, model[(size_t)idx]);
      break;
    }
    case 7: {
      /* Move a few free messages through a second queue and SQCat them in. */
      std::deque<MsgBuf *> side;
      for (int k = (int)(rng() % 4); k > 0; k--) {
        int i = pickFree();
        if (i < 0) break;
        ASSERT_EQ(SQAddLast(p[(size_t)i], &q2), SS_OK);
        side.push_back(p[(size_t)i]);
        queued[(size_t)i] = true;
      }
      S16 order = (S16)(rng() % 2);
      ASSERT_EQ(SQCat(&q, &q2, order), SS_OK);
      if (order == 0) model.insert(model.end(), side.begin(), side.end());
      else model.insert(model.begin(), side.begin(), side.end());
      ASSERT_EQ(q2.count, 0u);
      ASSERT_EQ(q2.head, nullptr);
      break;
    }
    }
    ASSERT_EQ(ssQCheck(&q), nullptr);
    ASSERT_EQ(ssQCheck(&q2), nullptr);
    ASSERT_EQ(qContents(&q), std::vector<MsgBuf *>(model.begin(), model.end()));
  }
  /* The check itself must see a broken link. */
  if (q.count >= 2) {
    MsgBuf *saved = q.tail->prev;
    q.tail->prev = NULL;
    EXPECT_NE(ssQCheck(&q), nullptr);
    q.tail->prev = saved;
  }
}

TEST(SQueue, CatInBothOrders)
{
  struct Row {
    std::vector<int> q1, q2;
    S16 order;
    std::vector<int> want;
  } rows[] = {
    {{0, 1}, {2, 3}, 0, {0, 1, 2, 3}},
    {{0, 1}, {2, 3}, 1, {2, 3, 0, 1}},
    {{}, {2, 3}, 0, {2, 3}},
    {{}, {2, 3}, 1, {2, 3}},
    {{0, 1}, {}, 0, {0, 1}},
    {{0, 1}, {}, 1, {0, 1}},
    {{}, {}, 1, {}},
    {{0}, {2}, 1, {2, 0}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << "order " << row.order << " q1 " << row.q1.size()
                                    << " q2 " << row.q2.size());
    FakePool p(4);
    QRec q1, q2;
    std::vector<MsgBuf *> a, b, want;
    for (int i : row.q1) a.push_back(p[(size_t)i]);
    for (int i : row.q2) b.push_back(p[(size_t)i]);
    for (int i : row.want) want.push_back(p[(size_t)i]);
    qFill(&q1, a);
    qFill(&q2, b);
    ASSERT_EQ(SQCat(&q1, &q2, row.order), SS_OK);
    EXPECT_EQ(ssQCheck(&q1), nullptr);
    EXPECT_EQ(qContents(&q1), want);
    EXPECT_EQ(q2.count, 0u);
    EXPECT_EQ(q2.head, nullptr);
    EXPECT_EQ(q2.tail, nullptr);
  }
}

/* Each invariant of the check fails on a link broken for it, with its own
 * text, and the intact queue passes. */
TEST(SQueue, CheckNamesTheBrokenInvariant)
{
  const char *const ends = "count and ends disagree";
  const char *const outer = "outer link set";
  const char *const mirror = "prev does not mirror next";
  const char *const reach = "next from head does not reach tail in count - 1 steps";
  const char *const head = "queued block is not a message head";
  struct Row {
    const char *what;
    std::function<void(QRec *q, FakePool &p)> brk;
    const char *want;
  } rows[] = {
    {"intact", [](QRec *, FakePool &) {}, nullptr},
    {"count 0 with messages", [](QRec *q, FakePool &) { q->count = 0; }, ends},
    {"tail lost", [](QRec *q, FakePool &) { q->tail = NULL; }, ends},
    {"empty but head set", [](QRec *q, FakePool &p) { q->count = 0; q->tail = NULL; q->head = p[0]; }, ends},
    {"head's prev set", [](QRec *q, FakePool &) { q->head->prev = q->tail; }, outer},
    {"tail's next set", [](QRec *q, FakePool &) { q->tail->next = q->head; }, outer},
    {"prev of the middle lost", [](QRec *, FakePool &p) { p[1]->prev = NULL; }, mirror},
    {"prev points past", [](QRec *, FakePool &p) { p[2]->prev = p[0]; }, mirror},
    {"middle skipped both ways", [](QRec *, FakePool &p) { p[0]->next = p[2]; p[2]->prev = p[0]; }, reach},
    {"count one short", [](QRec *q, FakePool &) { q->count = 2; }, reach},
    {"count one over", [](QRec *q, FakePool &) { q->count = 4; }, reach},
    {"chain ends before the tail", [](QRec *, FakePool &p) { p[1]->next = NULL; }, reach},
    {"data block queued", [](QRec *, FakePool &p) { p.msgs[1].d.bufType = DBUF_DATA; }, head},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    FakePool p(3);
    QRec q;
    qFill(&q, {p[0], p[1], p[2]});
    row.brk(&q, p);
    const char *why = ssQCheck(&q);
    if (row.want == nullptr) {
      EXPECT_EQ(why, nullptr) << why;
    } else {
      EXPECT_STREQ(why, row.want);
    }
  }
  QRec empty;
  SQInit(&empty);
  EXPECT_EQ(ssQCheck(&empty), nullptr);
}

/* Blocks handed out by region 0's buckets. */
U32 blocksInUse(const MmRegionCb *cb)
{
  U32 n = 0;
  for (U16 b = 0; b < cb->numBkts; b++) {
    n += cb->bkts[b].numAlloc;
  }
  return n;
}

MsgBuf *realMsg(U8 fill)
{
  MsgBuf *m = NULL;
  EXPECT_EQ(SGetMsg(0, 0, &m), SS_OK);
  if (m != NULL) {
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(SAddPstMsg(fill, m), SS_OK);
    }
  }
  return m;
}

TEST(SQueue, FlushFreesEveryMessage)
{
  MmRegionCb *cb = ssTestRegionInit();
  ASSERT_NE(cb, nullptr);
  const U32 before = blocksInUse(cb);
  QRec q;
  SQInit(&q);
  for (U8 i = 0; i < 5; i++) {
    ASSERT_EQ(SQAddLast(realMsg(i), &q), SS_OK);
  }
  ASSERT_GT(blocksInUse(cb), before);
  EXPECT_EQ(SQFlush(&q), SS_OK);
  EXPECT_EQ(blocksInUse(cb), before);
  EXPECT_EQ(q.count, 0u);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
}

/* ---- demand queues ---- */

class DemandQueue : public testing::Test {
protected:
  DQRec dq;
  void SetUp() override
  {
    ssInitHiBitTbl();
    ASSERT_EQ(ssDQInit(&dq), SS_OK);
  }
  void TearDown() override { w32FaultReset(); }

  U32 len(U8 prior)
  {
    U32 n = 12345;
    EXPECT_EQ(ssDQLen(&dq, prior, &n), SS_OK);
    return n;
  }
  const char *bitsCheck() { return ssDQCheck(&dq); }
};

TEST_F(DemandQueue, DeliversByPriorityThenArrival)
{
  FakePool p(5);
  const U8 prios[5] = {9, 3, 3, 15, 0};
  for (size_t i = 0; i < 5; i++) {
    ASSERT_EQ(ssDQPut(&dq, p[i], prios[i], SS_Q_BACK), SS_OK);
  }
  EXPECT_EQ(bitsCheck(), nullptr);
  EXPECT_EQ(dq.bitMap[0], 0x90);  /* priorities 0 and 3 */
  EXPECT_EQ(dq.bitMap[1], 0x41);  /* priorities 9 and 15 */
  EXPECT_EQ(len(SS_DQ_ALL_PRIOS), 5u);
  EXPECT_EQ(len(3), 2u);
  EXPECT_EQ(len(4), 0u);
  const size_t want[5] = {4, 1, 2, 0, 3};
  for (size_t i = 0; i < 5; i++) {
    MsgBuf *m = NULL;
    ASSERT_EQ(ssDQGet(&dq, &m, SS_Q_FRONT), SS_OK);
    EXPECT_EQ(m, p[want[i]]) << "get " << i;
    EXPECT_EQ(bitsCheck(), nullptr);
  }
  EXPECT_EQ(dq.bitMap[0], 0);
  EXPECT_EQ(dq.bitMap[1], 0);
  EXPECT_EQ(len(SS_DQ_ALL_PRIOS), 0u);
}

TEST_F(DemandQueue, FrontPutOvertakesAndBackGetTakesTheLast)
{
  FakePool p(6);
  ASSERT_EQ(ssDQPut(&dq, p[0], 5, SS_Q_BACK), SS_OK);
  ASSERT_EQ(ssDQPut(&dq, p[1], 5, SS_Q_BACK), SS_OK);
  ASSERT_EQ(ssDQPut(&dq, p[2], 5, SS_Q_FRONT), SS_OK);
  ASSERT_EQ(ssDQPut(&dq, p[3], 12, SS_Q_BACK), SS_OK);
  ASSERT_EQ(ssDQPut(&dq, p[4], 12, SS_Q_BACK), SS_OK);
  MsgBuf *m = NULL;
  ASSERT_EQ(ssDQGet(&dq, &m, SS_Q_FRONT), SS_OK);
  EXPECT_EQ(m, p[2]);
  ASSERT_EQ(ssDQGet(&dq, &m, SS_Q_BACK), SS_OK);
  EXPECT_EQ(m, p[1]);
  ASSERT_EQ(ssDQGet(&dq, &m, SS_Q_FRONT), SS_OK);
  EXPECT_EQ(m, p[0]);
  ASSERT_EQ(ssDQGet(&dq, &m, SS_Q_BACK), SS_OK);
  EXPECT_EQ(m, p[4]);
  ASSERT_EQ(ssDQGet(&dq, &m, SS_Q_BACK), SS_OK);
  EXPECT_EQ(m, p[3]);
  EXPECT_EQ(bitsCheck(), nullptr);
  EXPECT_EQ(len(SS_DQ_ALL_PRIOS), 0u);
}

TEST_F(DemandQueue, GetBlocksUntilAPut)
{
  FakePool p(1);
  std::atomic<bool> putDone{false};
  std::thread sender([&] {
    Sleep(50);
    putDone = true;
    EXPECT_EQ(ssDQPut(&dq, p[0], 7, SS_Q_BACK), SS_OK);
  });
  MsgBuf *m = NULL;
  EXPECT_EQ(ssDQGet(&dq, &m, SS_Q_FRONT), SS_OK);
  EXPECT_TRUE(putDone.load());
  EXPECT_EQ(m, p[0]);
  sender.join();
}

TEST_F(DemandQueue, UnitWithoutMessageAnswersNoData)
{
  /* A unit can stand for a message another thread already took. */
  ASSERT_EQ(SPostSem(&dq.dqSem), SS_OK);
  FakePool p(1);
  MsgBuf *m = p[0];
  auto reps = captureReports([&] { EXPECT_EQ(ssDQGet(&dq, &m, SS_Q_FRONT), SS_NODATA); });
  EXPECT_EQ(m, nullptr);
  EXPECT_TRUE(reps.empty());
}

struct DqRefusal {
  const char *what;
  std::function<S16(DQRec *dq, MsgBuf *m)> call;
  long code;
  const char *text;
};

TEST_F(DemandQueue, RefusalsReportAndLeaveTheMessageWithTheCaller)
{
  const DqRefusal rows[] = {
    {"init NULL", [](DQRec *, MsgBuf *) { return ssDQInit(NULL); }, 290, "NULL DQ Pointer"},
    {"destroy NULL", [](DQRec *, MsgBuf *) { return ssDQDestroy(NULL); }, 293, "NULL DQ Pointer"},
    {"put dq NULL first", [](DQRec *, MsgBuf *) { return ssDQPut(NULL, NULL, 99, 9); }, 296, "NULL DQ Pointer"},
    {"put mBuf NULL", [](DQRec *d, MsgBuf *) { return ssDQPut(d, NULL, 99, 9); }, 297, "NULL mBuf Pointer"},
    {"put priority 16", [](DQRec *d, MsgBuf *m) { return ssDQPut(d, m, 16, 9); }, 298, "invalid priority "},
    {"put priority 255", [](DQRec *d, MsgBuf *m) { return ssDQPut(d, m, 255, 1); }, 298, "invalid priority "},
    {"put order 2", [](DQRec *d, MsgBuf *m) { return ssDQPut(d, m, 15, 2); }, 299, "invalid order "},
    {"put order -1", [](DQRec *d, MsgBuf *m) { return ssDQPut(d, m, 0, -1); }, 299, "invalid order "},
    {"get dq NULL first", [](DQRec *, MsgBuf *) { return ssDQGet(NULL, NULL, 9); }, 303, "NULL DQ Pointer"},
    {"get mBuf NULL", [](DQRec *d, MsgBuf *) { return ssDQGet(d, NULL, 9); }, 304, "NULL mBuf Pointer"},
    {"get order 2", [](DQRec *d, MsgBuf *) { MsgBuf *o; return ssDQGet(d, &o, 2); }, 305, "invalid order "},
    {"len dq NULL", [](DQRec *, MsgBuf *) { U32 n; return ssDQLen(NULL, 0, &n); }, 310, "NULL Pointer"},
    {"len len NULL", [](DQRec *d, MsgBuf *) { return ssDQLen(d, 0, NULL); }, 310, "NULL Pointer"},
    {"len priority 16", [](DQRec *d, MsgBuf *) { U32 n; return ssDQLen(d, 16, &n); }, 316, "invalid priority "},
    {"len priority 254", [](DQRec *d, MsgBuf *) { U32 n; return ssDQLen(d, 254, &n); }, 316, "invalid priority "},
  };
  FakePool p(2);
  ASSERT_EQ(ssDQPut(&dq, p[1], 15, SS_Q_BACK), SS_OK);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    p.msgs[0].m.next = p.msgs[0].m.prev = (MsgBuf *)&p.msgs[1];
    S16 ret = 0;
    auto reps = captureReports([&] { ret = row.call(&dq, p[0]); });
    EXPECT_EQ(ret, SS_FAILED);
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].code, row.code);
    EXPECT_EQ(reps[0].cls, "ERRCLS_INT_PAR");
    EXPECT_EQ(reps[0].desc, row.text);
    EXPECT_EQ(reps[0].file, "ss_queue");
    EXPECT_EQ(p.msgs[0].m.next, p[1]);  /* the refused message was not touched */
    EXPECT_EQ(len(SS_DQ_ALL_PRIOS), 1u);
    EXPECT_EQ(bitsCheck(), nullptr);
  }
}

TEST_F(DemandQueue, CheckNamesTheBrokenInvariant)
{
  struct Row {
    const char *what;
    std::function<void(DQRec *d)> brk;
    const char *want;
  } rows[] = {
    {"intact", [](DQRec *) {}, nullptr},
    {"a queue's count off", [](DQRec *d) { d->queue[9].count = 2; },
     "next from head does not reach tail in count - 1 steps"},
    {"a queue's tail lost", [](DQRec *d) { d->queue[3].tail = NULL; }, "count and ends disagree"},
    {"bit of a queued priority clear", [](DQRec *d) { d->bitMap[0] = 0; }, "priority bit and queue disagree"},
    {"bit of an empty priority set", [](DQRec *d) { d->bitMap[1] |= 0x08; }, "priority bit and queue disagree"},
    {"one chain at two priorities",
     [](DQRec *d) {
       d->queue[5] = d->queue[3];
       d->bitMap[0] |= 0x04;
     },
     "message queued at two priorities"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    DQRec d;
    ASSERT_EQ(ssDQInit(&d), SS_OK);
    FakePool p(3);
    ASSERT_EQ(ssDQPut(&d, p[0], 3, SS_Q_BACK), SS_OK);
    ASSERT_EQ(ssDQPut(&d, p[1], 3, SS_Q_BACK), SS_OK);
    ASSERT_EQ(ssDQPut(&d, p[2], 9, SS_Q_BACK), SS_OK);
    row.brk(&d);
    const char *why = ssDQCheck(&d);
    if (row.want == nullptr) {
      EXPECT_EQ(why, nullptr) << why;
    } else {
      EXPECT_STREQ(why, row.want);
    }
    /* Both band locks are free again. */
    for (int b = 0; b < SS_DQ_BANDS; b++) {
      EXPECT_TRUE(lockFree(&d.bandLock[b])) << "band " << b;
    }
  }
}

/* The check reads under the band locks: while a sender holds one, it waits. */
TEST_F(DemandQueue, CheckWaitsForTheBandLocks)
{
  for (int b = 0; b < SS_DQ_BANDS; b++) {
    const char *why = "not run";
    EXPECT_TRUE(waitsWhileHeld(&dq.bandLock[b], [&] { why = ssDQCheck(&dq); })) << "band " << b;
    EXPECT_EQ(why, nullptr);
  }
}

/* Platform failures, made with the stand-in's fault injection. */
struct DqFault {
  const char *what;
  int queued;  /* messages put before the fault is armed */
  W32FaultKind kind;
  DWORD nth;
  std::function<S16(DQRec *dq, MsgBuf *m)> call;
  S16 status;
  long code;
  const char *text;
  long val;
  U32 after;  /* messages queued afterwards */
};

TEST_F(DemandQueue, PlatformFailuresReportAndUndo)
{
  const DqFault rows[] = {
    {"put: band lock not taken", 1, W32_FAULT_WAIT, 1,
     [](DQRec *d, MsgBuf *m) { return ssDQPut(d, m, 3, SS_Q_BACK); }, SS_FAILED, 300, "Failed to get lock", SS_FAILED, 1},
    {"put: post fails, message taken back", 1, W32_FAULT_POST, 2,
     [](DQRec *d, MsgBuf *m) { return ssDQPut(d, m, 3, SS_Q_BACK); }, SS_FAILED, 302, "Could not unlock the Semaphore", 0, 1},
    {"put: post fails at the front", 1, W32_FAULT_POST, 2,
     [](DQRec *d, MsgBuf *m) { return ssDQPut(d, m, 3, SS_Q_FRONT); }, SS_FAILED, 302, "Could not unlock the Semaphore", 0, 1},
    {"put: post fails on an empty priority", 0, W32_FAULT_POST, 2,
     [](DQRec *d, MsgBuf *m) { return ssDQPut(d, m, 9, SS_Q_BACK); }, SS_FAILED, 302, "Could not unlock the Semaphore", 0, 0},
    {"get: wait fails", 1, W32_FAULT_WAIT, 1,
     [](DQRec *d, MsgBuf *) { MsgBuf *o; return ssDQGet(d, &o, SS_Q_FRONT); }, SS_FAILED, 306, "Failed to get semaphore", 1, 1},
    {"get: band lock not taken", 1, W32_FAULT_WAIT, 2,
     [](DQRec *d, MsgBuf *) { MsgBuf *o; return ssDQGet(d, &o, SS_Q_FRONT); }, SS_FAILED, 307, "Failed to get lock", SS_FAILED, 1},
    {"len of one: band lock not taken", 1, W32_FAULT_WAIT, 1,
     [](DQRec *d, MsgBuf *) { U32 n; return ssDQLen(d, 3, &n); }, SS_FAILED, 311, "Failed to get lock", SS_FAILED, 1},
    {"len of all: first band not taken", 1, W32_FAULT_WAIT, 1,
     [](DQRec *d, MsgBuf *) { U32 n; return ssDQLen(d, 255, &n); }, SS_FAILED, 313, "Failed to get lock", SS_FAILED, 1},
    {"len of all: second band not taken", 1, W32_FAULT_WAIT, 2,
     [](DQRec *d, MsgBuf *) { U32 n; return ssDQLen(d, 255, &n); }, SS_FAILED, 313, "Failed to get lock", SS_FAILED, 1},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    DQRec d;
    ASSERT_EQ(ssDQInit(&d), SS_OK);
    FakePool p(2);
    for (int i = 0; i < row.queued; i++) {
      ASSERT_EQ(ssDQPut(&d, p[1], 3, SS_Q_BACK), SS_OK);
    }
    S16 ret = 0;
    auto reps = captureReports([&] {
      w32FaultArm(row.kind, row.nth, 1);
      ret = row.call(&d, p[0]);
      w32FaultReset();
    });
    EXPECT_EQ(ret, row.status);
    bool found = false;
    for (const auto &r : reps) {
      if (r.file == "ss_queue") {
        EXPECT_FALSE(found) << "reported twice";
        found = true;
        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(r.desc, row.text);
        EXPECT_EQ(r.cls, "ERRCLS_DEBUG");
        EXPECT_EQ(r.val, row.val);
      }
    }
    EXPECT_TRUE(found);
    /* Both band locks are free again and the queue is as it was. */
    U32 n = 99;
    ASSERT_EQ(ssDQLen(&d, SS_DQ_ALL_PRIOS, &n), SS_OK);
    EXPECT_EQ(n, row.after);
    EXPECT_EQ(ssDQCheck(&d), nullptr);
    for (U8 pr = 0; pr < SS_DQ_PRIOS; pr++) {
      for (MsgBuf *m = d.queue[pr].head; m != NULL; m = m->next) {
        EXPECT_NE(m, p[0]) << "refused message still queued";
      }
    }
  }
}

TEST_F(DemandQueue, TakeBackUnlinksThisVeryMessage)
{
  FakePool p(3);
  ASSERT_EQ(ssDQPut(&dq, p[0], 3, SS_Q_BACK), SS_OK);
  ASSERT_EQ(ssDQPut(&dq, p[1], 3, SS_Q_BACK), SS_OK);
  ASSERT_EQ(ssDQPut(&dq, p[2], 3, SS_Q_BACK), SS_OK);
  /* p[1] was put and then others queued around it: only p[1] goes. */
  EXPECT_EQ(ssDQTakeBack(&dq, p[1], 3), SS_FAILED);
  EXPECT_EQ(qContents(&dq.queue[3]), (std::vector<MsgBuf *>{p[0], p[2]}));
  EXPECT_EQ(bitsCheck(), nullptr);
  /* Taken by the receiver meanwhile: the put stands, nothing changes. */
  EXPECT_EQ(ssDQTakeBack(&dq, p[1], 3), SS_OK);
  EXPECT_EQ(qContents(&dq.queue[3]), (std::vector<MsgBuf *>{p[0], p[2]}));
  EXPECT_EQ(ssDQTakeBack(&dq, p[2], 3), SS_FAILED);
  EXPECT_EQ(ssDQTakeBack(&dq, p[0], 3), SS_FAILED);
  EXPECT_EQ(dq.queue[3].count, 0u);
  EXPECT_EQ(dq.bitMap[0], 0);
  EXPECT_EQ(bitsCheck(), nullptr);
}

TEST_F(DemandQueue, InitFailuresReport)
{
  struct Row {
    DWORD nth;
    long code;
    const char *text;
  } rows[] = {
    {1, 291, "Failed to initialize lock"},
    {2, 291, "Failed to initialize lock"},
    {3, 292, "Failed to init semaphore"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.nth);
    DQRec d;
    S16 ret = 0;
    auto reps = captureReports([&] {
      w32FaultArm(W32_FAULT_CREATE, row.nth, 1);
      ret = ssDQInit(&d);
      w32FaultReset();
    });
    EXPECT_EQ(ret, SS_FAILED);
    ASSERT_FALSE(reps.empty());
    EXPECT_EQ(reps.back().code, row.code);
    EXPECT_EQ(reps.back().desc, row.text);
    EXPECT_EQ(reps.back().cls, "ERRCLS_DEBUG");
  }
}

TEST_F(DemandQueue, DestroyFreesEveryQueuedMessage)
{
  MmRegionCb *cb = ssTestRegionInit();
  ASSERT_NE(cb, nullptr);
  const U32 before = blocksInUse(cb);
  const U8 prios[] = {0, 7, 8, 8, 15};
  for (U8 pr : prios) {
    ASSERT_EQ(ssDQPut(&dq, realMsg(pr), pr, SS_Q_BACK), SS_OK);
  }
  ASSERT_GT(blocksInUse(cb), before);
  EXPECT_EQ(ssDQDestroy(&dq), SS_OK);
  EXPECT_EQ(blocksInUse(cb), before);
  /* Set up again, the record works as new. */
  ASSERT_EQ(ssDQInit(&dq), SS_OK);
  EXPECT_EQ(len(SS_DQ_ALL_PRIOS), 0u);
}

/* Several senders, one receiver: every message arrives exactly once, and
 * each sender's messages of one priority arrive in the order put. */
TEST_F(DemandQueue, ManySendersOneReceiver)
{
  const size_t senders = 4, perSender = 3000, total = senders * perSender;
  FakePool p(total);
  std::vector<std::thread> threads;
  for (size_t s = 0; s < senders; s++) {
    threads.emplace_back([&, s] {
      std::mt19937 rng((unsigned)s + 1);
      for (size_t k = 0; k < perSender; k++) {
        size_t i = s * perSender + k;
        U8 pr = (U8)(rng() % SS_DQ_PRIOS);
        p.msgs[i].d.refCnt = pr; /* the receiver reads the priority back */
        ASSERT_EQ(ssDQPut(&dq, p[i], pr, SS_Q_BACK), SS_OK);
      }
    });
  }
  std::vector<int> seen(total, 0);
  std::vector<std::vector<long>> last(senders, std::vector<long>(SS_DQ_PRIOS, -1));
  size_t bad = 0;
  for (size_t n = 0; n < total; n++) {
    MsgBuf *m = NULL;
    ASSERT_EQ(ssDQGet(&dq, &m, SS_Q_FRONT), SS_OK);
    size_t i = p.indexOf(m);
    ASSERT_LT(i, total);
    seen[i]++;
    size_t s = i / perSender;
    long k = (long)(i % perSender);
    U8 pr = p.msgs[i].d.refCnt;
    if (k <= last[s][pr]) bad++;
    last[s][pr] = k;
    const char *why = ssDQCheck(&dq);
    ASSERT_EQ(why, nullptr) << why;
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(bad, 0u);
  for (size_t i = 0; i < total; i++) {
    ASSERT_EQ(seen[i], 1) << "message " << i;
  }
  EXPECT_EQ(len(SS_DQ_ALL_PRIOS), 0u);
  EXPECT_EQ(bitsCheck(), nullptr);
  /* No unit is left over: a further get would block, so probe the
   * semaphore directly. */
  EXPECT_EQ(WaitForSingleObject(dq.dqSem.sem, 0), WAIT_TIMEOUT);
}

}  // namespace
