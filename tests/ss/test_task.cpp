/* Task registry without running system tasks: argument refusals with their
 * codes, registration and its full table, call-backs, the refusals of
 * SSendTsk for tasks that are registered but not attached, and the lock
 * failures of every operation (through the platform's fault switch), after
 * which no lock may stay held; the registry's check after each case. */
#include "test_task.h"

using namespace tasktest;

namespace {

// What one refused call must show: the status it answers and the five report fields that differ
// from case to case. The helper below compares the report fields; comparing status is left to the
// caller, which alone holds the call's answer.
struct Expect {
  S16 status;
  long code;
  const char *cls;
  const char *desc;  /* up to its first newline */
  long val;
};

// Demands exactly one report. Entity 1, instance 0 and source ss_task are fixed here because the
// registry reports under that pair whatever pair the call named: SAddActvTsk(255, 0, ...) is
// reported as 1/0 too.
void expectOneReport(const std::vector<Report> &reps, const Expect &e, const std::string &label) {
  // Must come before reps[0] is read, as the list may be empty. ASSERT leaves just this helper, so
  // the calling test goes on with its remaining checks and rows.
  ASSERT_EQ(reps.size(), 1u) << label;
  const Report &r = reps[0];
  EXPECT_EQ(r.ent, 1) << label;
  EXPECT_EQ(r.inst, 0) << label;
  EXPECT_EQ(r.file, "ss_task") << label;
  EXPECT_EQ(r.code, e.code) << label;
  EXPECT_EQ(r.cls, e.cls) << label;
  EXPECT_EQ(r.desc, e.desc) << label;
  EXPECT_EQ(r.val, e.val) << label;
}

S16 initNop(Ent, Inst, U8, U8) { return 0; }
// Frees what it is handed, because an activation function owns its message. Here it mostly serves
// as a non-null address that table entries can be compared with.
S16 actvNop(PostRec *, MsgBuf *mBuf) {
  if (mBuf != NULL) SPutMsg(mBuf);
  return 0;
}

// Gives these tests a suite of their own on the shared set-up. withTimers stays false, so no timer
// thread runs, and TearDown resets the fault switch even when an ASSERT leaves a test early.
class TaskRegistry : public TaskEnv {};

/* Argument checks come first: nothing is taken, nothing changes, a message
 * handed to SSendTsk is freed (except when there is none). */
TEST_F(TaskRegistry, ArgumentRefusalsReportOnceAndChangeNothing) {
  const char *IP = "ERRCLS_INT_PAR";
  // Captured by reference in the priority 32 row, so it has to be declared before the table and
  // outlive its calls.
  U8 id = 0;
  struct Row {
    const char *label;
    std::function<S16()> call;
    Expect e;
  };
  // The expected code tells which check answered, so a row should fail at one check alone. Where
  // two could fail, the row fixes their order: SBindTsk(3, 0, 4) names an unregistered pair as
  // well, yet must answer 469 with errVal 4, so the system task is looked up before the pair.
  const Row rows[] = {
      {"SAddActvTsk ent 255", [] { return SAddActvTsk(255, 0, 1, 0, actvNop); },
       {SS_FAILED, 359, IP, "Invalid entity/instance", 0}},
      {"SAddActvTsk inst 10", [] { return SAddActvTsk(0, 10, 1, 0, actvNop); },
       {SS_FAILED, 359, IP, "Invalid entity/instance", 0}},
      {"SAddActvTsk no actvFn", [] { return SAddActvTsk(3, 0, 1, 0, NULL); },
       {SS_FAILED, 360, IP, "Null pointer", 0}},
      {"SAddActvTsk type 0", [] { return SAddActvTsk(3, 0, 0, 0, actvNop); },
       {SS_FAILED, 361, IP, "Invalid task type", 0}},
      {"SAddActvTsk type 3", [] { return SAddActvTsk(3, 0, 3, 0, actvNop); },
       {SS_FAILED, 361, IP, "Invalid task type", 0}},
      {"SAddActvTsk prio 4", [] { return SAddActvTsk(3, 0, 2, 4, actvNop); },
       {SS_FAILED, 362, IP, "Invalid task priority", 0}},
      {"SAddAppTsk pair", [] { return SAddAppTsk(254, 10, initNop); },
       {SS_FAILED, 350, IP, "Invalid entity/instance", 0}},
      {"SAddAppTsk no initFn", [] { return SAddAppTsk(3, 0, NULL); },
       {SS_FAILED, 351, IP, "Null pointer", 0}},
      {"SAddTypedTsk pair", [] { return SAddTypedTsk(255, 9, 1, 0, NULL, actvNop); },
       {SS_FAILED, 385, IP, "Invalid entity/instance", 0}},
      {"SAddTypedTsk no actvFn", [] { return SAddTypedTsk(3, 0, 1, 0, initNop, NULL); },
       {SS_FAILED, 386, IP, "Null pointer", 0}},
      {"SAddTypedTsk type", [] { return SAddTypedTsk(3, 0, -1, 0, NULL, actvNop); },
       {SS_FAILED, 387, IP, "Invalid task type", 0}},
      {"SAddTypedTsk prio", [] { return SAddTypedTsk(3, 0, 1, 200, NULL, actvNop); },
       {SS_FAILED, 388, IP, "Invalid task priority", 0}},
      {"SRegCbTsk pair", [] { return SRegCbTsk(255, 0, (SsCbFn)actvNop); },
       {SS_FAILED, 0, IP, "SRegCbTsk() : Invalid entity/instance", 0}},
      {"SRegCbTsk no cbFn", [] { return SRegCbTsk(3, 0, NULL); },
       {SS_FAILED, 0, IP, " SRegCbTsk() : Null pointer", 0}},
      {"SDelAppTsk pair", [] { return SDelAppTsk(0, 10); },
       {SS_FAILED, 399, IP, "Invalid entity/instance", 0}},
      {"SDelActvTsk pair", [] { return SDelActvTsk(255, 0); },
       {SS_FAILED, 373, IP, "Invalid entity/instance", 0}},
      {"SAddSysTsk no id", [] { return SAddSysTsk(0, NULL); },
       {SS_FAILED, 417, IP, "Null pointer", 0}},
      {"SAddSysTsk prio 32", [&] { return SAddSysTsk(32, &id); },
       {SS_FAILED, 418, IP, "Invalid system task priority", 0}},
      {"SDelSysTsk id 20", [] { return SDelSysTsk(20); },
       {SS_FAILED, 448, IP, "Invalid task ID", 20}},
      {"SDelSysTsk id 0 unused", [] { return SDelSysTsk(0); },
       {SS_FAILED, 451, IP, "Invalid system task ID", 0}},
      {"SBindTsk pair", [] { return SBindTsk(255, 0, 0); },
       {SS_FAILED, 464, IP, "Invalid entity/instance", 0}},
      {"SBindTsk id 255", [] { return SBindTsk(3, 0, 255); },
       {SS_FAILED, 465, IP, "Invalid system task ID", 255}},
      {"SBindTsk id 4 unused", [] { return SBindTsk(3, 0, 4); },
       {SS_FAILED, 469, IP, "Unknown system task ID", 4}},
      {"SUnbindTsk pair", [] { return SUnbindTsk(1, 10); },
       {SS_FAILED, 487, IP, "Invalid entity/instance", 0}},
      {"SUnbindTsk unknown", [] { return SUnbindTsk(1, 0); },
       {SS_FAILED, 493, IP, "Unknown task", 0}},
      {"SDelAppTsk unknown", [] { return SDelAppTsk(1, 0); },
       {SS_FAILED, 412, IP, "Unknown task", 0}},
      {"SDelActvTsk unknown", [] { return SDelActvTsk(1, 0); },
       {SS_FAILED, 376, IP, "Unknown task", 0}},
      {"SRegCbTsk unknown", [] { return SRegCbTsk(1, 0, (SsCbFn)actvNop); },
       {SS_FAILED, 0, IP, "SRegCbTsk() : Unknown task", 0}},
      {"SSendTsk no message", [] { PostRec p = post(1, 0); return SSendTsk(&p, NULL); },
       {SS_FAILED, 502, IP, "Invalid message buffer", 0}},
  };
  for (const Row &row : rows) {
    S16 st = -1;
    // Only the call runs inside the capture; the checks follow it, so that their failure messages
    // are not swallowed or parsed as reports.
    auto reps = captureReports([&] { st = row.call(); });
    EXPECT_EQ(st, row.e.status) << row.label;
    expectOneReport(reps, row.e, row.label);
    EXPECT_EQ(tTskCnt, 0) << row.label;
    EXPECT_EQ(sTskCnt, 0) << row.label;
    // freeUnits() takes units without waiting until none is left, then returns them. Reaching
    // SS_RW_SEM_UNITS therefore shows that the refused call holds no unit, neither as reader nor
    // as writer.
    EXPECT_EQ(freeUnits(), SS_RW_SEM_UNITS) << row.label;
    EXPECT_TRUE(lockFree(&sTskTblLock)) << row.label;
    // The check answers nullptr when every invariant holds, and otherwise the text of a broken
    // one, which STREQ then prints.
    EXPECT_STREQ(ssTskCheck(), nullptr) << row.label;
  }
}

/* SSendTsk owns the message from its first check on: every refusal frees
 * it. An unregistered destination is refused whatever processor it names;
 * a source on another processor need not be registered. */
TEST_F(TaskRegistry, SendRefusalsFreeTheMessage) {
  // (5, 1) is registered but bound to no system task. A send to it can thus pass every earlier
  // check and still end at 524, the row that closes the table.
  ASSERT_EQ(SAddTypedTsk(5, 1, SS_TSK_NORMAL, 2, NULL, actvNop), SS_OK);
  const char *IP = "ERRCLS_INT_PAR";
  const char *DB = "ERRCLS_DEBUG";
  struct Row {
    const char *label;
    // Spoils a copy of the good record post(5, 1). With withPst false the record is not passed at
    // all and NULL goes in its place.
    std::function<void(PostRec &)> edit;
    bool withPst;
    Expect e;
  };
  // post() names (200, 0) on this processor as source, which is not registered here, so the row
  // that edits nothing fails at 515. Later rows get past that check by naming (5, 1) as source or
  // by placing the source on processor 77. The range rows expect 507 despite the same unknown
  // source, so ranges are tested before the lookup.
  const Row rows[] = {
      {"no post record", [](PostRec &) {}, false, {SS_FAILED, 503, IP, "Null pointer", 0}},
      {"route 255", [](PostRec &p) { p.route = 255; }, true,
       {SS_FAILED, 504, IP, "No route defined", 0}},
      {"dst ent 255", [](PostRec &p) { p.dstEnt = 255; }, true,
       {SS_FAILED, 507, IP, "Invalid source/destination entity/instance", 0}},
      {"src inst 10", [](PostRec &p) { p.srcInst = 10; }, true,
       {SS_FAILED, 507, IP, "Invalid source/destination entity/instance", 0}},
      {"local source unregistered", [](PostRec &) {}, true, {SS_FAILED, 515, DB, "Unknown task", 0}},
      {"dst unregistered", [](PostRec &p) { p.srcEnt = 5; p.srcInst = 1; p.dstInst = 2; }, true,
       {SS_FAILED, 515, DB, "Unknown task", 0}},
      {"dst unregistered on another processor",
       [](PostRec &p) { p.srcEnt = 5; p.srcInst = 1; p.dstInst = 2; p.dstProcId = 77; }, true,
       {SS_FAILED, 515, DB, "Unknown task", 0}},
      {"foreign source, destination not attached", [](PostRec &p) { p.srcProcId = 77; }, true,
       {SS_FAILED, 524, DB, "Destination APP task is not attached", 0}},
  };
  for (const Row &row : rows) {
    // Counted before the message is made, so that an equal count afterwards means the message went
    // back to the region.
    U32 base = liveBlocks(cb);
    MsgBuf *m = newMsg();
    ASSERT_NE(m, nullptr);
    PostRec p = post(5, 1);
    row.edit(p);
    S16 st = -1;
    // The call takes over m whatever it answers; m must not be used or freed after this line.
    auto reps = captureReports([&] { st = SSendTsk(row.withPst ? &p : NULL, m); });
    EXPECT_EQ(st, row.e.status) << row.label;
    expectOneReport(reps, row.e, row.label);
    EXPECT_EQ(liveBlocks(cb), base) << row.label << ": message not freed";
    EXPECT_EQ(freeUnits(), SS_RW_SEM_UNITS) << row.label;
    EXPECT_STREQ(ssTskCheck(), nullptr) << row.label;
  }
}

// One entry per call of initRecord: the pair, the two octets passed on, and the pair's index entry
// as it stood during the call.
std::vector<std::vector<int>> gInitCalls;
bool gInitUnderLocks = false;

// Reads the index while registration is still in progress, which shows whether the pair can
// already be found by its init function. The answer 5 is deliberately not SS_OK-like: registration
// must succeed regardless of it.
S16 initRecord(Ent ent, Inst inst, U8 a, U8 b) {
  gInitCalls.push_back({ent, inst, a, b, tTskIdx[ent][inst]});
  // No free unit means registration holds all of them, as a writer does. The probe does not wait,
  // so it cannot hang inside the locked section.
  gInitUnderLocks = freeUnits() == 0 && !lockFree(&sTskTblLock);
  return 5;
}

TEST_F(TaskRegistry, RegistrationFillsTheEntryAndCallsInitUnderTheLocks) {
  ASSERT_EQ(SAddAppTsk(7, 3, initRecord), SS_OK);
  ASSERT_EQ(gInitCalls.size(), 1u);
  // Pair 7/3, then the octets 0 and 1, then entry 0: the index already names the first table entry
  // when the init function runs.
  EXPECT_EQ(gInitCalls[0], (std::vector<int>{7, 3, 0, 1, 0}));
  EXPECT_TRUE(gInitUnderLocks);
  const AppTskEnt &a = tTskTbl[0];
  EXPECT_EQ(a.used, 1);
  EXPECT_EQ(a.ent, 7);
  EXPECT_EQ(a.inst, 3);
  // SAddAppTsk gives no type and no activation function. Such an entry can be completed later by
  // SAddActvTsk, which is why both must be left clearly unset.
  EXPECT_EQ(a.type, SS_TSK_NONE);
  EXPECT_EQ(a.prio, 0);
  EXPECT_EQ(a.initFn, initRecord);
  EXPECT_EQ(a.actvFn, nullptr);
  EXPECT_EQ(a.sTsk, nullptr);
  EXPECT_EQ(a.cbFn, nullptr);
  EXPECT_EQ(tTskIdx[7][3], 0);
  EXPECT_EQ(tTskCnt, 1);
  // The free list starts in table order: taking entry 0 leaves 1 at its head. The entry numbers
  // used below rely on this.
  EXPECT_EQ(tTskFree, 1);

  /* A permanent task keeps the band it was given; no init function is
   * called when there is none. */
  ASSERT_EQ(SAddTypedTsk(7, 4, SS_TSK_PERMANENT, 0, NULL, actvNop), SS_OK);
  EXPECT_EQ(gInitCalls.size(), 1u);
  const AppTskEnt &b = tTskTbl[1];
  EXPECT_EQ(b.type, SS_TSK_PERMANENT);
  // SAddTypedTsk stores band 0 unchanged for a permanent task, whereas SAddActvTsk puts permanent
  // tasks into band 3.
  EXPECT_EQ(b.prio, 0);
  EXPECT_EQ(b.actvFn, actvNop);
  EXPECT_EQ(b.initFn, nullptr);
  ASSERT_EQ(SAddTypedTsk(7, 5, SS_TSK_NORMAL, 3, initRecord, actvNop), SS_OK);
  EXPECT_EQ(gInitCalls.size(), 2u);
  EXPECT_EQ(tTskTbl[2].prio, 3);
  EXPECT_EQ(tTskCnt, 3);

  /* A second registration of a pair is refused and changes nothing. */
  struct Row {
    const char *label;
    std::function<S16()> call;
    long code;
    const char *cls;
  };
  // The pairs were registered above by the same function that is now called again. The two
  // functions report the same text under different codes and classes.
  const Row dups[] = {
      {"SAddAppTsk", [] { return SAddAppTsk(7, 3, initNop); }, 356, "ERRCLS_INT_PAR"},
      {"SAddTypedTsk", [] { return SAddTypedTsk(7, 4, 1, 1, initNop, actvNop); }, 395,
       "ERRCLS_DEBUG"},
  };
  for (const Row &d : dups) {
    // A byte copy of the whole table also catches a change to an unrelated entry or to a free
    // link, which comparing single fields would miss.
    AppTskEnt before[SS_MAX_TTSKS];
    std::memcpy(before, tTskTbl, sizeof before);
    S16 st = -1;
    auto reps = captureReports([&] { st = d.call(); });
    EXPECT_EQ(st, SS_FAILED) << d.label;
    expectOneReport(reps, {SS_FAILED, d.code, d.cls, "Entity and instance already registered", 0},
                    d.label);
    EXPECT_EQ(std::memcmp(before, tTskTbl, sizeof before), 0) << d.label;
    EXPECT_EQ(tTskCnt, 3) << d.label;
    EXPECT_STREQ(ssTskCheck(), nullptr) << d.label;
  }
  EXPECT_EQ(gInitCalls.size(), 2u);
}

/* The count is tested before the pair: a full table answers "Too many
 * tasks" also for a pair that is registered. */
TEST_F(TaskRegistry, TwentyFirstRegistrationIsRefused) {
  // Alternates both ways of registering, so that they share one table and one count. For i = 13
  // the pair is (23, 3), entered by SAddAppTsk; entry numbers follow i because the free list is in
  // table order.
  for (int i = 0; i < SS_MAX_TTSKS; i++) {
    S16 st = (i % 2) ? SAddAppTsk((Ent)(10 + i), (Inst)(i % 10), initNop)
                     : SAddTypedTsk((Ent)(10 + i), (Inst)(i % 10), 1, 1, NULL, actvNop);
    ASSERT_EQ(st, SS_OK) << i;
    ASSERT_EQ(tTskIdx[10 + i][i % 10], i);
  }
  ASSERT_EQ(tTskCnt, SS_MAX_TTSKS);
  struct Row {
    const char *label;
    std::function<S16()> call;
    long code;
    const char *cls;
  };
  // Rows for a registered pair use one entered by the same function: (11, 1) came from i = 1 and
  // (10, 0) from i = 0. Testing the pair first would answer 356 or 395 with SS_FAILED instead.
  const Row rows[] = {
      {"SAddAppTsk new pair", [] { return SAddAppTsk(100, 0, initNop); }, 354, "ERRCLS_INT_PAR"},
      {"SAddAppTsk registered pair", [] { return SAddAppTsk(11, 1, initNop); }, 354,
       "ERRCLS_INT_PAR"},
      {"SAddTypedTsk new pair", [] { return SAddTypedTsk(100, 0, 1, 0, NULL, actvNop); }, 393,
       "ERRCLS_DEBUG"},
      {"SAddTypedTsk registered pair", [] { return SAddTypedTsk(10, 0, 1, 0, NULL, actvNop); },
       393, "ERRCLS_DEBUG"},
  };
  for (const Row &row : rows) {
    S16 st = -1;
    auto reps = captureReports([&] { st = row.call(); });
    EXPECT_EQ(st, SS_NORES) << row.label;
    expectOneReport(reps, {SS_NORES, row.code, row.cls, "Too many tasks", 0}, row.label);
    // The new pair must not be left in the index: with no entry behind it, later lookups would
    // find some other task.
    EXPECT_EQ(tTskIdx[100][0], SS_TSK_NO_ENTRY) << row.label;
    EXPECT_EQ(tTskCnt, SS_MAX_TTSKS) << row.label;
    EXPECT_STREQ(ssTskCheck(), nullptr) << row.label;
  }
  /* SAddActvTsk gives its trace, then the same answer. */
  CaptureStdout cap;
  EXPECT_EQ(SAddActvTsk(100, 0, 1, 0, actvNop), SS_NORES);
  // The trace has the form of an error report, so a refusal yields two reports here. Hence this
  // call stands apart from the rows above, which demand exactly one.
  auto reps = registryReports(parseReports(cap.text()));
  ASSERT_EQ(reps.size(), 2u);
  EXPECT_EQ(reps[0].desc, "TASK SUCCESSFULL LOCK");
  EXPECT_EQ(reps[1].code, 367);
  EXPECT_EQ(reps[1].cls, "ERRCLS_INT_PAR");
  EXPECT_EQ(reps[1].desc, "Too many tasks");
  // The full table is noticed with the locks already taken, so this way out has to release both of
  // them.
  EXPECT_TRUE(lockFree(&sTskTblLock));
  EXPECT_EQ(freeUnits(), SS_RW_SEM_UNITS);
}

S16 cbA(PostRec *, MsgBuf *) { return 0; }
S16 cbB(PostRec *, MsgBuf *) { return 0; }

// A second SRegCbTsk for a pair simply overwrites the first, unlike a second registration of a
// task, which is refused.
TEST_F(TaskRegistry, CallBackIsSetAndReplaced) {
  ASSERT_EQ(SAddAppTsk(9, 9, initNop), SS_OK);
  EXPECT_EQ(SRegCbTsk(9, 9, cbA), SS_OK);
  EXPECT_EQ(tTskTbl[0].cbFn, cbA);
  EXPECT_EQ(SRegCbTsk(9, 9, cbB), SS_OK);
  EXPECT_EQ(tTskTbl[0].cbFn, cbB);
  EXPECT_EQ(freeUnits(), SS_RW_SEM_UNITS);
}

/* What the call-back of a send saw, and what it answers. */
struct CbState {
  // The test assigns a fresh CbState before each send, so calls counts one send. An answer of 0
  // lets the send go on; the refusal below uses 3. reroute, if set, edits the record that the
  // call-back was given.
  int calls = 0;
  PostRec seen;
  MsgBuf *msg = nullptr;
  bool unitHeld = false;
  S16 answer = 0;
  std::function<void(PostRec *)> reroute;
} gCb;

S16 cbRecord(PostRec *pst, MsgBuf *mBuf) {
  gCb.calls++;
  // Saved before reroute runs, so that seen holds the record as the sender passed it.
  gCb.seen = *pst;
  gCb.msg = mBuf;
  // Exactly one unit is missing: a send holds the table as a reader, so other senders can go on
  // while a call-back runs. Registration takes them all.
  gCb.unitHeld = freeUnits() == SS_RW_SEM_UNITS - 1;
  if (gCb.reroute) gCb.reroute(pst);
  return gCb.answer;
}

/* A call-back sees a copy of the post record with one unit held; a refusal
 * keeps the message with it; a re-routed destination is checked again. */
TEST_F(TaskRegistry, CallBackRefusesOrReroutes) {
  // Three roles: (5, 1) has the call-back, (5, 2) is a registered destination to re-route to, and
  // (200, 0) is the default source of post(). Without the last one the send would stop at 515 and
  // the call-back would not be reached.
  ASSERT_EQ(SAddTypedTsk(5, 1, SS_TSK_NORMAL, 2, NULL, actvNop), SS_OK);
  ASSERT_EQ(SAddTypedTsk(5, 2, SS_TSK_NORMAL, 2, NULL, actvNop), SS_OK);
  ASSERT_EQ(SAddTypedTsk(200, 0, SS_TSK_NORMAL, 0, NULL, actvNop), SS_OK);
  ASSERT_EQ(SRegCbTsk(5, 1, cbRecord), SS_OK);

  /* Refused by the call-back: SS_OK, the message stays out, not freed. */
  gCb = CbState();
  gCb.answer = 3;
  MsgBuf *m = newMsg();
  // Counted after the message is made, the reverse of the refusal tests: an equal count afterwards
  // means the message still exists.
  U32 withMsg = liveBlocks(cb);
  PostRec p = post(5, 1);
  S16 st = -1;
  auto reps = captureReports([&] { st = SSendTsk(&p, m); });
  // The sender is told SS_OK although nothing was delivered; the refusal shows only in report 513.
  // A caller must not take SS_OK as proof of delivery.
  EXPECT_EQ(st, SS_OK);
  expectOneReport(reps, {SS_OK, 513, "ERRCLS_DEBUG", "call back function failed", 0}, "refused");
  EXPECT_EQ(gCb.calls, 1);
  EXPECT_EQ(gCb.msg, m);
  EXPECT_EQ(std::memcmp(&gCb.seen, &p, sizeof p), 0);
  EXPECT_TRUE(gCb.unitHeld);
  EXPECT_EQ(liveBlocks(cb), withMsg);
  EXPECT_EQ(freeUnits(), SS_RW_SEM_UNITS);
  // The call-back kept the message and the registry did not free it, so the test, acting for the
  // call-back, has to.
  SPutMsg(m);

  struct Row {
    const char *label;
    std::function<void(PostRec *)> reroute;
    Expect e;
  };
  // The second round of checks has codes of its own: 509 where the first gives 507, and 517 where
  // it gives 515. The last row passes both and fails at the attachment, 524, just as a direct send
  // would.
  const Row rows[] = {
      {"to entity 255", [](PostRec *q) { q->dstEnt = 255; },
       {SS_FAILED, 509, "ERRCLS_INT_PAR", "Invalid source/destination entity/instance", 0}},
      {"to instance 10", [](PostRec *q) { q->dstInst = 10; },
       {SS_FAILED, 509, "ERRCLS_INT_PAR", "Invalid source/destination entity/instance", 0}},
      {"to an unregistered pair", [](PostRec *q) { q->dstInst = 7; },
       {SS_FAILED, 517, "ERRCLS_DEBUG", "Unknown task", 0}},
      {"to an unregistered pair elsewhere", [](PostRec *q) { q->dstInst = 7; q->dstProcId = 9; },
       {SS_FAILED, 517, "ERRCLS_DEBUG", "Unknown task", 0}},
      {"to a registered, unattached pair", [](PostRec *q) { q->dstInst = 2; },
       {SS_FAILED, 524, "ERRCLS_DEBUG", "Destination APP task is not attached", 0}},
  };
  for (const Row &row : rows) {
    // Also sets answer back to 0, so the call-back accepts and the send goes on to check the new
    // destination.
    gCb = CbState();
    gCb.reroute = row.reroute;
    U32 base = liveBlocks(cb);
    m = newMsg();
    p = post(5, 1);
    reps = captureReports([&] { st = SSendTsk(&p, m); });
    EXPECT_EQ(st, row.e.status) << row.label;
    expectOneReport(reps, row.e, row.label);
    EXPECT_EQ(gCb.calls, 1) << row.label;
    // Once the call-back has accepted, the message is the registry's again, so a refusal after
    // that point frees it.
    EXPECT_EQ(liveBlocks(cb), base) << row.label;
    EXPECT_EQ(freeUnits(), SS_RW_SEM_UNITS) << row.label;
  }
}

/* Every lock an operation takes can fail: the failure is reported with the
 * site's code and every lock taken before is given back. */
TEST_F(TaskRegistry, LockFailuresReportTheirSiteAndReleaseTheRest) {
  // (2, 2) takes entry 0 and is the target of the removal rows; (3, 3) is the pair that the adding
  // rows must fail to enter.
  ASSERT_EQ(SAddAppTsk(2, 2, initNop), SS_OK);
  const char *TBL = "Could not lock system task table";
  const char *SEM = "Could not lock APP task table";
  struct Row {
    const char *label;
    DWORD nth; /* which wait of the call fails */
    std::function<S16()> call;
    long code;
    const char *desc;
    long val;
  };
  // nth also records the order of locking: timer table, then system-task table, then Semaphore,
  // each where the operation needs it. SDelAppTsk takes all three, so its rows use 1, 2 and 3. An
  // added or reordered wait shifts these numbers. SRegCbTsk waits for the Semaphore first, hence
  // 1.
  const Row rows[] = {
      {"SAddAppTsk table", 1, [] { return SAddAppTsk(3, 3, initNop); }, 352, TBL, 0},
      {"SAddAppTsk sem", 2, [] { return SAddAppTsk(3, 3, initNop); }, 353, SEM, 0},
      {"SAddTypedTsk table", 1, [] { return SAddTypedTsk(3, 3, 1, 0, NULL, actvNop); }, 390, TBL, 0},
      {"SAddTypedTsk sem", 2, [] { return SAddTypedTsk(3, 3, 1, 0, NULL, actvNop); }, 391, SEM, 0},
      {"SAddActvTsk table", 1, [] { return SAddActvTsk(3, 3, 1, 0, actvNop); }, 363, TBL, 0},
      {"SAddActvTsk sem", 2, [] { return SAddActvTsk(3, 3, 1, 0, actvNop); }, 365, SEM, 0},
      {"SRegCbTsk sem", 1, [] { return SRegCbTsk(2, 2, cbA); }, 0,
       "SRegCbTsk() : Could not lock APP task table", 0},
      {"SDelAppTsk timer table", 1, [] { return SDelAppTsk(2, 2); }, 401,
       "Could not lock timer table", 0},
      {"SDelAppTsk table", 2, [] { return SDelAppTsk(2, 2); }, 405, TBL, SS_FAILED},
      {"SDelAppTsk sem", 3, [] { return SDelAppTsk(2, 2); }, 411, SEM, 0},
      {"SDelActvTsk table", 1, [] { return SDelActvTsk(2, 2); }, 374, TBL, 0},
      {"SDelActvTsk sem", 2, [] { return SDelActvTsk(2, 2); }, 375, SEM, 0},
      {"SAddSysTsk table", 1, [] { U8 id; return SAddSysTsk(3, &id); }, 419, TBL, SS_FAILED},
      {"SDelSysTsk table", 1, [] { return SDelSysTsk(0); }, 449, TBL, SS_FAILED},
      {"SBindTsk table", 1, [] { return SBindTsk(2, 2, 0); }, 467, TBL, SS_FAILED},
      {"SUnbindTsk table", 1, [] { return SUnbindTsk(2, 2); }, 489, TBL, SS_FAILED},
      {"SUnbindTsk sem", 2, [] { return SUnbindTsk(2, 2); }, 491, SEM, 0},
  };
  for (const Row &row : rows) {
    S16 st = -1;
    auto all = captureReports([&] {
      // Armed right before the call and reset right after it, so that the count starts with the
      // call's own waits and the waits of the checks below do not fail.
      w32FaultArm(W32_FAULT_WAIT, row.nth);
      st = row.call();
      w32FaultReset();
    });
    // Drops reports from other sources, such as the lock layer, which may report the same failure
    // itself.
    auto reps = registryReports(all);
    EXPECT_EQ(st, SS_FAILED) << row.label;
    ASSERT_FALSE(reps.empty()) << row.label;
    // The last report is the one that counts: when SAddActvTsk fails at the Semaphore, its trace
    // comes first. That trace also carries code 363, the code of the table row, so the text is
    // needed to tell them apart.
    const Report &r = reps.back();
    EXPECT_EQ(r.code, row.code) << row.label;
    EXPECT_EQ(r.cls, "ERRCLS_DEBUG") << row.label;
    EXPECT_EQ(r.desc, row.desc) << row.label;
    EXPECT_EQ(r.val, row.val) << row.label;
    EXPECT_TRUE(lockFree(&sTskTblLock)) << row.label;
    EXPECT_TRUE(lockFree(&tmrTblLock)) << row.label;
    EXPECT_EQ(freeUnits(), SS_RW_SEM_UNITS) << row.label;
    // One check for both directions: a failed removal must leave (2, 2) in place, and a failed
    // registration must not count.
    EXPECT_EQ(tTskCnt, 1) << row.label;
    EXPECT_EQ(tTskIdx[2][2], 0) << row.label;
    EXPECT_EQ(tTskIdx[3][3], SS_TSK_NO_ENTRY) << row.label;
    EXPECT_STREQ(ssTskCheck(), nullptr) << row.label;
  }

  /* SSendTsk frees the message when it cannot take its unit. */
  U32 base = liveBlocks(cb);
  // Made before the fault is armed, so that the failing wait is one of SSendTsk and not one of the
  // allocation.
  MsgBuf *m = newMsg();
  PostRec p = post(2, 2);
  S16 st = -1;
  auto reps = registryReports(captureReports([&] {
    w32FaultArm(W32_FAULT_WAIT, 1);
    st = SSendTsk(&p, m);
    w32FaultReset();
  }));
  EXPECT_EQ(st, SS_FAILED);
  ASSERT_EQ(reps.size(), 1u);
  // The default source (200, 0) is not registered here, yet 505 is expected and not 515: the unit
  // is taken before any task is looked up.
  EXPECT_EQ(reps[0].code, 505);
  EXPECT_EQ(reps[0].desc, SEM);
  EXPECT_EQ(liveBlocks(cb), base);
}

/* A unit that cannot be given back ends the operation with SS_FAILED; the
 * table lock is still released, and SSendTsk keeps the message it would
 * have freed rather than free one the registry may no longer own. */
TEST_F(TaskRegistry, ReleaseFailuresEndTheOperation) {
  S16 st = -1;
  auto all = captureReports([&] {
    // Fails the first release rather than a wait, so the call gets its locks and fails while
    // giving them back.
    w32FaultArm(W32_FAULT_POST, 1);
    st = SAddAppTsk(4, 4, initNop);
    w32FaultReset();
  });
  EXPECT_EQ(st, SS_FAILED);
  bool unlockReported = false;
  // Searches all registry reports, since neither their number nor their order matters here.
  for (const Report &r : registryReports(all))
    unlockReported |= r.desc == "Could not unlock the Semaphore";
  EXPECT_TRUE(unlockReported);
  // Free units are not counted, because one whose release failed may remain taken.
  EXPECT_TRUE(lockFree(&sTskTblLock));

  /* Fresh units for the next case. */
  ASSERT_EQ(SInitSem(&tTskTblSem, SS_RW_SEM_UNITS), SS_OK);
  MsgBuf *m = newMsg();
  // Taken with the message alive, so that the equal count below shows it was kept.
  U32 withMsg = liveBlocks(cb);
  PostRec p = post(4, 4, 4, 4);
  auto reps = registryReports(captureReports([&] {
    w32FaultArm(W32_FAULT_POST, 1);
    st = SSendTsk(&p, m);
    w32FaultReset();
  }));
  EXPECT_EQ(st, SS_FAILED);
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].code, 523);
  EXPECT_EQ(reps[0].desc, "Could not release the semaphore");
  EXPECT_EQ(liveBlocks(cb), withMsg);
  // SSendTsk gave up without freeing the message, so it is still the test's to free.
  SPutMsg(m);
}

}  // namespace
