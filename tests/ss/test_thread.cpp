/* Thread layer: attribute objects, threads, mutexes, conditions and
 * semaphores, with their result codes and reports.
 *
 * Plan: a result table for the attribute setters and getters; thread
 * creation, join (with and without a place for the exit code, and a thread
 * joining itself), priorities through ssdPrioMap; the mutex, condition and
 * semaphore refusals and platform failures (the stand-in's fault
 * injection); the timed wait's time-out with the mutex taken again.
 * Attribute objects come from a test region 0 whose bucket counts show
 * leaks and double frees. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ss/ns_thread.h"
#include "support/capture_stdout.h"
#include "support/report_parse.h"
#include "support/ss_region.h"
#include "w32/w32.h"

namespace {

using reportparse::Report;
using reportparse::captureReports;
using reportparse::parseReports;

/* The call's result and its reports from this layer. */
struct Outcome {
  S32 ret;
  std::vector<Report> reps;
};

// Runs fn once inside the capture, so reports raised while it runs land in reps. Anything a test
// must keep out of the count has to happen before or after this call.
Outcome run(const std::function<S32()> &fn)
{
  Outcome o{0, {}};
  o.reps = captureReports([&] { o.ret = fn(); });
  return o;
}

// Checks the return value, then insists on exactly one report before reading reps[0]; with none or
// several, the ASSERT leaves this helper but the calling test goes on. File, entity and instance
// are fixed here because the same three values are expected of every report checked this way.
void expectReport(const Outcome &o, S32 ret, long code, const char *cls, const char *text)
{
  EXPECT_EQ(o.ret, ret);
  ASSERT_EQ(o.reps.size(), 1u);
  EXPECT_EQ(o.reps[0].code, code);
  EXPECT_EQ(o.reps[0].cls, cls);
  EXPECT_EQ(o.reps[0].desc, text);
  EXPECT_EQ(o.reps[0].file, "ns_task");
  EXPECT_EQ(o.reps[0].ent, 1);
  EXPECT_EQ(o.reps[0].inst, 255);
}

// Sums numAlloc over the region's buckets, so the result counts blocks, not bytes. Tests take it
// before and after a sequence: a higher figure means something was kept, a lower one that
// something was freed too often.
U32 blocksInUse(const MmRegionCb *cb)
{
  U32 n = 0;
  for (U16 b = 0; b < cb->numBkts; b++) {
    n += cb->bkts[b].numAlloc;
  }
  return n;
}

class ThreadLayer : public testing::Test {
protected:
  MmRegionCb *cb = nullptr;
  // Sets up region 0 before the priority map, and a fatal failure here keeps the test body from
  // running. The map has to be filled before a test sets a priority, since the layer translates
  // through it.
  void SetUp() override
  {
    cb = ssTestRegionInit();
    ASSERT_NE(cb, nullptr);
    ssdInitPrioMap();
  }
  // Drops a fault that was armed but not used up, which would otherwise strike a platform call in
  // the next test.
  void TearDown() override { w32FaultReset(); }
};

TEST_F(ThreadLayer, PrioMapTranslatesEveryLayerPriority)
{
  for (S32 p = 0; p < SSP_PRIOS; p++) {
    // The bands, by upper bound: up to 5 gives 2, up to 9 gives 1, up to 20 gives 0, up to 24
    // gives -1, up to 28 gives -2, and the rest -15. Priority 9 therefore expects 1 and priority
    // 10 expects 0.
    int want = p <= 5 ? 2 : p <= 9 ? 1 : p <= 20 ? 0 : p <= 24 ? -1 : p <= 28 ? -2 : -15;
    EXPECT_EQ(ssdPrioMap[p], want) << "priority " << p;
  }
}

TEST_F(ThreadLayer, AttrSetupGivesDefaultsAndDestroyReturnsTheObject)
{
  const U32 before = blocksInUse(cb);
  SspThreadAttr *attr = NULL;
  ASSERT_EQ(sspthreadAttrSetup(&attr), SSP_OK);
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(blocksInUse(cb), before + 1);
  // -7 is none of the expected defaults, so a scope getter that returned SSP_OK without writing
  // would be caught by the next check.
  S32 v = -7;
  EXPECT_EQ(sspthreadAttrGetScope(&attr, &v), SSP_OK);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(sspthreadAttrGetDetach(&attr, &v), SSP_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(sspthreadAttrGetPolicy(&attr, &v), SSP_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(sspthreadAttrGetParam(&attr, &v), SSP_OK);
  EXPECT_EQ(v, 13);
  EXPECT_EQ(sspthreadAttrGetInherit(&attr, &v), SSP_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(sspthreadAttrDestroy(&attr), SSP_OK);
  EXPECT_EQ(attr, nullptr);
  EXPECT_EQ(blocksInUse(cb), before);
  // The first destroy cleared the holder, so this one meets a NULL object and is refused. The
  // block count checked after it shows that nothing was freed a second time.
  expectReport(run([&] { return sspthreadAttrDestroy(&attr); }), 22, 87, "ERRCLS_INT_PAR",
               "Null pointer");
  EXPECT_EQ(blocksInUse(cb), before);
}

// One call on a fresh attribute object with the outcome it must have. The call gets the holder,
// the address of the object pointer, because the layer's functions take that rather than the
// object.
struct AttrRow {
  const char *what;
  std::function<S32(SspThreadAttr **holder, S32 *out)> call;
  S32 ret;
  S32 out;    /* what the getter leaves in the out cell (-99: untouched) */
  long code;  /* 0: no report */
  const char *cls;
  const char *text;
};

TEST_F(ThreadLayer, AttrResultTable)
{
  // Rows named "stored" write a bad value straight into the object, since the setters would refuse
  // it, and then try the getter. The detach getter writes before it checks, so 5 reaches the out
  // cell along with result 22; the policy and param getters leave the cell at -99. Values out of
  // range, such as scope 2, are also reported as "Null pointer".
  const AttrRow rows[] = {
    {"detach 64", [](SspThreadAttr **h, S32 *o) { S32 r = sspthreadAttrSetDetach(h, 64); sspthreadAttrGetDetach(h, o); return r; }, 0, 64, 0, "", ""},
    {"detach 32", [](SspThreadAttr **h, S32 *) { return sspthreadAttrSetDetach(h, 32); }, 22, -99, 90, "ERRCLS_INT_PAR", "Null pointer"},
    {"detach NULL holder", [](SspThreadAttr **, S32 *) { return sspthreadAttrSetDetach(NULL, 0); }, 22, -99, 90, "ERRCLS_INT_PAR", "Null pointer"},
    {"get detach NULL out", [](SspThreadAttr **h, S32 *) { return sspthreadAttrGetDetach(h, NULL); }, 22, -99, 91, "ERRCLS_INT_PAR", "Null pointer"},
    {"get detach stored 5", [](SspThreadAttr **h, S32 *o) { (*h)->detachState = 5; return sspthreadAttrGetDetach(h, o); }, 22, 5, 92, "ERRCLS_DEBUG", "Invalid Detach State"},
    {"scope 2", [](SspThreadAttr **h, S32 *) { return sspthreadAttrSetScope(h, 2); }, 22, -99, 93, "ERRCLS_INT_PAR", "Null pointer"},
    {"get scope NULL out", [](SspThreadAttr **h, S32 *) { return sspthreadAttrGetScope(h, NULL); }, 22, -99, 94, "ERRCLS_INT_PAR", "Null pointer"},
    {"inherit NULL holder", [](SspThreadAttr **, S32 *) { return sspthreadAttrSetInherit(NULL, 1); }, 22, -99, 95, "ERRCLS_INT_PAR", "Null pointer"},
    {"inherit 1", [](SspThreadAttr **h, S32 *) { return sspthreadAttrSetInherit(h, 1); }, 129, -99, 96, "ERRCLS_INT_PAR", "Null pointer"},
    {"get inherit NULL out", [](SspThreadAttr **h, S32 *) { return sspthreadAttrGetInherit(h, NULL); }, 22, -99, 97, "ERRCLS_INT_PAR", "Null pointer"},
    {"policy NULL holder", [](SspThreadAttr **, S32 *) { return sspthreadAttrSetPolicy(NULL, 2); }, 22, -99, 98, "ERRCLS_INT_PAR", "Null pointer"},
    {"policy 2", [](SspThreadAttr **h, S32 *) { return sspthreadAttrSetPolicy(h, 2); }, 129, -99, 99, "ERRCLS_INT_PAR", "Null pointer"},
    {"get policy stored 3", [](SspThreadAttr **h, S32 *o) { (*h)->policy = 3; return sspthreadAttrGetPolicy(h, o); }, 22, -99, 100, "ERRCLS_INT_PAR", "Null pointer"},
    {"param -1", [](SspThreadAttr **h, S32 *) { S32 p = -1; return sspthreadAttrSetParam(h, &p); }, 22, -99, 101, "ERRCLS_INT_PAR", "Null pointer"},
    {"param NULL", [](SspThreadAttr **h, S32 *) { return sspthreadAttrSetParam(h, NULL); }, 22, -99, 101, "ERRCLS_INT_PAR", "Null pointer"},
    {"param 31", [](SspThreadAttr **h, S32 *o) { S32 p = 31; S32 r = sspthreadAttrSetParam(h, &p); sspthreadAttrGetParam(h, o); return r; }, 0, 31, 0, "", ""},
    {"get param stored -2", [](SspThreadAttr **h, S32 *o) { (*h)->prio = -2; return sspthreadAttrGetParam(h, o); }, 22, -99, 102, "ERRCLS_INT_PAR", "Null pointer"},
    {"empty holder counts as NULL", [](SspThreadAttr **, S32 *) { SspThreadAttr *e = NULL; return sspthreadAttrSetScope(&e, 1); }, 22, -99, 93, "ERRCLS_INT_PAR", "Null pointer"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets its own object, so a bad value stored by one row cannot change the result of
    // the next.
    SspThreadAttr *attr = NULL;
    ASSERT_EQ(sspthreadAttrSetup(&attr), SSP_OK);
    S32 out = -99;
    // The whole row runs under capture. In the success rows that includes the getter called after
    // the setter, so a report from either would fail the row.
    Outcome o = run([&] { return row.call(&attr, &out); });
    if (row.code == 0) {
      EXPECT_EQ(o.ret, row.ret);
      EXPECT_TRUE(o.reps.empty());
    } else {
      expectReport(o, row.ret, row.code, row.cls, row.text);
    }
    EXPECT_EQ(out, row.out);
    EXPECT_EQ(sspthreadAttrDestroy(&attr), SSP_OK);
  }
}

// Hands the argument back as the exit code, so a test can pick a number and look for it after the
// join. The cast goes through uintptr_t because a pointer may be wider than a DWORD.
DWORD WINAPI returnArg(LPVOID arg)
{
  return (DWORD)(uintptr_t)arg;
}

TEST_F(ThreadLayer, CreateJoinAndExitCode)
{
  // Baseline for the count after creation: the two extra blocks are the holder and the attribute
  // object it points to, both made by sspthreadCreate when no attributes are passed.
  const U32 before = blocksInUse(cb);
  SspThread t;
  ASSERT_EQ(sspthreadCreate(&t, NULL, returnArg, (void *)(uintptr_t)42), SSP_OK);
  /* Without attributes a default object is made and kept. */
  EXPECT_EQ(blocksInUse(cb), before + 2);
  ASSERT_NE(t.attr, nullptr);
  // policy is read as well as passed by address: SetAndGetPriority shows the value 255 being
  // refused, so it needs a valid start value. The -1 in prio is no legal priority and would show a
  // getter that wrote nothing.
  S32 policy = 0, prio = -1;
  EXPECT_EQ(sspthreadGetPrio(&t, &policy, &prio), SSP_OK);
  EXPECT_EQ(prio, 13);
  U32 code = 0;
  // Join takes the address of a pointer to the cell and writes the exit code through that pointer,
  // so cell must point at real storage, or be NULL when the code is not wanted.
  U32 *cell = &code;
  EXPECT_EQ(sspthreadJoin(&t, &cell), SSP_OK);
  EXPECT_EQ(code, 42u);

  /* No place for the exit code: nothing is written through it. */
  SspThreadAttr *attr = NULL;
  ASSERT_EQ(sspthreadAttrSetup(&attr), SSP_OK);
  SspThread t2;
  ASSERT_EQ(sspthreadCreate(&t2, &attr, returnArg, (void *)(uintptr_t)7), SSP_OK);
  // The record keeps the address of the caller's holder, not a copy of it, so attr has to outlive
  // the use of t2's attributes.
  EXPECT_EQ(t2.attr, &attr);
  U32 *noCell = NULL;
  EXPECT_EQ(sspthreadJoin(&t2, &noCell), SSP_OK);
  EXPECT_EQ(noCell, nullptr);
  // This is the second join of the same thread. It succeeds at once because the first one left the
  // handle open and the handle of an ended thread stays signalled.
  EXPECT_EQ(sspthreadJoin(&t2, NULL), SSP_OK);

  EXPECT_EQ(sspthreadEqual(&t, &t), 1);
  EXPECT_EQ(sspthreadEqual(&t, &t2), 0);
  expectReport(run([] { return sspthreadJoin(NULL, NULL); }), 3, 105, "ERRCLS_INT_PAR",
               "Null pointer");
  EXPECT_EQ(sspthreadAttrDestroy(&attr), SSP_OK);
  // Joining does not close the thread handles, so the test closes them itself, after the last join
  // that needs them.
  CloseHandle(t.handle);
  CloseHandle(t2.handle);
}

// Shared between the test and the thread that joins itself. It lives on the test's stack, so the
// test must wait for the thread to end before it returns. The start value -100 tells "not run yet"
// from a result.
struct SelfJoin {
  SspThread rec;
  HANDLE go;
  std::atomic<S32> ret{-100};
};

DWORD WINAPI joinSelf(LPVOID arg)
{
  SelfJoin *sj = (SelfJoin *)arg;
  WaitForSingleObject(sj->go, INFINITE);  /* rec is filled once create returns */
  // Without the layer's own check this would wait for the end of the very thread that is waiting,
  // and the test would hang.
  sj->ret = sspthreadJoin(&sj->rec, NULL);
  U32 code = 5;
  // The function has no return statement after this call, so it relies on sspthreadExit ending the
  // thread here with the value in code.
  sspthreadExit(&code);
}

TEST_F(ThreadLayer, ThreadJoiningItselfIsRefused)
{
  SelfJoin sj;
  // Manual reset, initially unset: once set it stays set, so it does not matter whether the thread
  // reaches its wait before or after SetEvent.
  sj.go = CreateEventA(NULL, TRUE, FALSE, NULL);
  ASSERT_NE(sj.go, nullptr);
  ASSERT_EQ(sspthreadCreate(&sj.rec, NULL, joinSelf, &sj), SSP_OK);
  // The report comes from the other thread, so the capture has to stay open until that thread has
  // ended. Releasing it inside the capture keeps an early report from being missed.
  std::vector<Report> reps = captureReports([&] {
    SetEvent(sj.go);
    WaitForSingleObject(sj.rec.handle, INFINITE);
  });
  EXPECT_EQ(sj.ret.load(), SSP_EDEADLK);
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].code, 106);
  EXPECT_EQ(reps[0].desc, "Deadlock Detected");
  EXPECT_EQ(reps[0].cls, "ERRCLS_DEBUG");
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(sj.rec.handle, &code));
  EXPECT_EQ(code, 5u);  /* sspthreadExit's code */

  /* The calling thread named through its pseudo-handle is the same thread. */
  SspThread self = {sspthreadSelf(), NULL};
  expectReport(run([&] { return sspthreadJoin(&self, NULL); }), 36, 106, "ERRCLS_DEBUG",
               "Deadlock Detected");
  CloseHandle(sj.rec.handle);
  CloseHandle(sj.go);
}

TEST_F(ThreadLayer, CreateFailuresReturnWhatTheyMade)
{
  const U32 before = blocksInUse(cb);
  SspThread t;
  Outcome o = run([&] {
    // Armed after the baseline and just before the call, so the fault hits the thread creation. By
    // then the default holder and attribute object exist, and the unchanged block count shows that
    // both were given back.
    w32FaultArm(W32_FAULT_CREATE, 1, 1);
    return sspthreadCreate(&t, NULL, returnArg, NULL);
  });
  expectReport(o, 11, 104, "ERRCLS_DEBUG", "Could not create system task");
  // The report's value is the record's address cut to U32 and then read as signed. An address
  // ending in 80000010 hex thus appears as -2147483632, which is why the casts must stay in this
  // order.
  EXPECT_EQ(o.reps[0].val, (long)(S32)(U32)(uintptr_t)&t);
  EXPECT_EQ(blocksInUse(cb), before);
}

TEST_F(ThreadLayer, CreateFreesTheHolderWhenAttrSetupFails)
{
  /* Fill region 0 with small blocks, then free one: the holder gets it and
   * the attribute object finds no room. */
  std::vector<Data *> held;
  for (;;) {
    // Set anew on each turn because SAlloc takes the size by address and may change it.
    Size size = 8;
    Data *mem = NULL;
    if (SAlloc(0, &size, 0, &mem) != SS_OK) break;
    held.push_back(mem);
    // Stops the test if the region never runs out, instead of looping without end.
    ASSERT_LT(held.size(), 200000u);
  }
  ASSERT_FALSE(held.empty());
  // Leaves room for exactly one small block. Creation needs two, so the first request succeeds and
  // the second fails.
  ASSERT_EQ(SDealloc(0, held.back(), 8), SS_OK);
  held.pop_back();
  SspThread t;
  Outcome o = run([&] { return sspthreadCreate(&t, NULL, returnArg, NULL); });
  EXPECT_EQ(o.ret, SSP_EFAIL);
  // Looks at the last report instead of demanding a single one, so other reports may come before
  // it.
  ASSERT_FALSE(o.reps.empty());
  EXPECT_EQ(o.reps.back().code, 79);
  EXPECT_EQ(o.reps.back().desc, "Could not thread attr object memory");
  /* The holder came back: its block can be had again. */
  Size size = 8;
  Data *mem = NULL;
  // The region had just one free block before the call, so this request can succeed only if the
  // failed creation gave its holder back.
  EXPECT_EQ(SAlloc(0, &size, 0, &mem), SS_OK);
  if (mem != NULL) held.push_back(mem);
  for (Data *m : held) SDealloc(0, m, 8);
}

TEST_F(ThreadLayer, SetAndGetPriority)
{
  SspThreadAttr *attr = NULL;
  ASSERT_EQ(sspthreadAttrSetup(&attr), SSP_OK);
  // Names the calling thread, so the effect of a set can be read back with GetThreadPriority on
  // the current thread. No join or new thread is needed.
  SspThread self = {sspthreadSelf(), &attr};
  // Policies 0 and 7 are accepted, 1 and 2 are refused with 129, and 255 with 22. Priorities run
  // from 0 to 31, so -1 and 32 are the nearest refusals. In an accepted row the map picks the
  // platform value: 21 maps to -1, which is THREAD_PRIORITY_BELOW_NORMAL.
  struct Row {
    S32 policy, prio;
    S32 ret;
    long code;
    const char *text;
    int winPrio;  /* checked on success */
  } rows[] = {
    {0, 10, 0, 0, "", THREAD_PRIORITY_NORMAL},
    {0, 3, 0, 0, "", THREAD_PRIORITY_HIGHEST},
    {7, 21, 0, 0, "", THREAD_PRIORITY_BELOW_NORMAL},
    {0, 31, 0, 0, "", THREAD_PRIORITY_IDLE},
    {255, 10, 22, 110, "Invalid Policy", 0},
    {1, 10, 129, 111, "INVALID", 0},
    {2, 10, 129, 111, "INVALID", 0},
    {0, 32, 22, 110, "Invalid Policy", 0},
    {0, -1, 22, 110, "Invalid Policy", 0},
    {0, 1000, 22, 110, "Invalid Policy", 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << "policy " << row.policy << " prio " << row.prio);
    // Puts the stored priority back before each row. A refused row must leave this 13 alone, while
    // an accepted row must replace it with its own value.
    attr->prio = 13;
    Outcome o = run([&] { return sspthreadSetPrio(&self, row.policy, &row.prio); });
    if (row.code == 0) {
      EXPECT_EQ(o.ret, 0);
      EXPECT_TRUE(o.reps.empty());
      EXPECT_EQ(GetThreadPriority(GetCurrentThread()), row.winPrio);
      EXPECT_EQ(attr->prio, row.prio);
    } else {
      expectReport(o, row.ret, row.code, "ERRCLS_INT_PAR", row.text);
      EXPECT_EQ(attr->prio, 13);
    }
  }
  const S32 ten = 10;
  expectReport(run([&] { return sspthreadSetPrio(NULL, 0, &ten); }), 3, 109, "ERRCLS_INT_PAR",
               "Null pointer");
  expectReport(run([&] { return sspthreadSetPrio(&self, 0, NULL); }), 22, 110, "ERRCLS_INT_PAR",
               "Invalid Policy");
  Outcome o = run([&] {
    w32FaultArm(W32_FAULT_PRIO, 1, 1);
    return sspthreadSetPrio(&self, 0, &ten);
  });
  expectReport(o, 1, 112, "ERRCLS_DEBUG", "Could not set thread priority");
  EXPECT_EQ(o.reps[0].val, 0);  /* the platform priority asked for */

  S32 policy = 0, prio = -1;
  EXPECT_EQ(sspthreadGetPrio(&self, &policy, &prio), SSP_OK);
  // The last table row left 13 in the object, so this 10 comes from the call above whose platform
  // step failed: the requested priority is stored even when that call returns 1.
  EXPECT_EQ(prio, 10);
  expectReport(run([&] { return sspthreadGetPrio(NULL, &policy, &prio); }), 3, 107,
               "ERRCLS_INT_PAR", "Null pointer");
  expectReport(run([&] { return sspthreadGetPrio(&self, &policy, NULL); }), 22, 108,
               "ERRCLS_INT_PAR", "INVALID");
  policy = 255;
  expectReport(run([&] { return sspthreadGetPrio(&self, &policy, &prio); }), 22, 108,
               "ERRCLS_INT_PAR", "INVALID");
  EXPECT_EQ(sspthreadAttrDestroy(&attr), SSP_OK);
}

/* ---- mutexes, conditions, semaphores ---- */

/* Whether a thread other than the caller finds the mutex taken. */
bool lockedToOthers(SspMutex m)
{
  DWORD r = 0;
  // The probe needs its own thread because a Win32 mutex can be taken again by its owner; asked
  // from the holding thread, the wait would succeed and prove nothing.
  std::thread([&] {
    r = WaitForSingleObject(m, 0);
    // Gives the mutex back before the thread ends. Otherwise the probe itself would leave it
    // abandoned and change what the next wait returns.
    if (r == WAIT_OBJECT_0) ReleaseMutex(m);
  }).join();
  return r == WAIT_TIMEOUT;
}

TEST_F(ThreadLayer, MutexLockSucceedsOnlyWhenTaken)
{
  SspMutex m;
  ASSERT_EQ(sspMutexInit(&m), SSP_OK);
  ASSERT_EQ(sspMutexLock(&m), SSP_OK);
  EXPECT_TRUE(lockedToOthers(m));
  ASSERT_EQ(sspMutexUnlock(&m), SSP_OK);
  EXPECT_FALSE(lockedToOthers(m));

  /* A failed wait is a failure, not a lock. */
  Outcome o = run([&] {
    w32FaultArm(W32_FAULT_WAIT, 1, 1);
    return sspMutexLock(&m);
  });
  expectReport(o, 14, 121, "ERRCLS_DEBUG", "Could not lock mutex");
  EXPECT_EQ(o.reps[0].val, (long)(S32)(U32)(uintptr_t)&m);
  // The failed lock must not leave the mutex owned, so another thread can still take it.
  EXPECT_FALSE(lockedToOthers(m));

  EXPECT_EQ(sspMutexDestroy(&m), SSP_OK);
  // The address passed is valid but the mutex behind it is already destroyed, so the result is
  // code 124, a failed destroy, and not 123, which is kept for a NULL argument.
  expectReport(run([&] { return sspMutexDestroy(&m); }), 14, 124, "ERRCLS_DEBUG",
               "Could not destroy mutex");
}

// Takes the mutex and returns without releasing it, so the system marks the mutex abandoned when
// the thread ends.
DWORD WINAPI takeAndEnd(LPVOID m)
{
  return WaitForSingleObject((HANDLE)m, INFINITE);
}

TEST_F(ThreadLayer, MutexLockTakesAnAbandonedMutex)
{
  SspMutex m;
  ASSERT_EQ(sspMutexInit(&m), SSP_OK);
  HANDLE t = CreateThread(NULL, 0, takeAndEnd, m, 0, NULL);  /* ends holding it */
  ASSERT_NE(t, nullptr);
  // The thread must have ended before the lock below, or the mutex would be merely held and not
  // abandoned.
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  // The platform wait answers WAIT_ABANDONED here, which still makes the caller the owner. The
  // lock has to count that as success, or the mutex would stay held after a reported failure.
  EXPECT_EQ(sspMutexLock(&m), SSP_OK);
  EXPECT_TRUE(lockedToOthers(m));
  sspMutexUnlock(&m);
  sspMutexDestroy(&m);
}

struct SyncRow {
  const char *what;
  std::function<S32()> call;
  S32 ret;
  long code;
  const char *cls;
  const char *text;
};

TEST_F(ThreadLayer, SyncObjectRefusalsAndFailures)
{
  // Static so that the row lambdas can use these objects without capturing them.
  static SspMutex mtx;
  static SspCond cond;
  static SspSem sem;
  static const SspTimespec ts = {0, 0};
  // Rows that test a platform failure arm the fault inside the call, after any set-up: "cond
  // destroy fails" first creates the condition and only then arms the close fault. The semaphore
  // limit is 65535, so 65536 is refused at init, and a post on a semaphore started at 65535 fails.
  const SyncRow rows[] = {
    {"mutex attr init NULL", [] { return sspMutexAttrInit(NULL); }, 22, 0, "", ""},
    {"mutex attr destroy NULL", [] { return sspMutexAttrDestroy(NULL); }, 22, 117, "ERRCLS_INT_PAR", "Null pointer"},
    {"mutex init NULL", [] { return sspMutexInit(NULL); }, 1, 118, "ERRCLS_INT_PAR", "Null pointer"},
    {"mutex init fails", [] { w32FaultArm(W32_FAULT_CREATE, 1, 1); return sspMutexInit(&mtx); }, 14, 119, "ERRCLS_DEBUG", "Could not init mutex"},
    {"mutex lock NULL", [] { return sspMutexLock(NULL); }, 14, 120, "ERRCLS_INT_PAR", "Null pointer"},
    {"mutex unlock NULL", [] { return sspMutexUnlock(NULL); }, 14, 122, "ERRCLS_INT_PAR", "Null pointer"},
    {"mutex destroy NULL", [] { return sspMutexDestroy(NULL); }, 14, 123, "ERRCLS_INT_PAR", "Null pointer"},
    {"cond attr destroy NULL", [] { return sspCondAttrDestroy(NULL); }, 22, 127, "ERRCLS_INT_PAR", "Null pointer"},
    {"cond init NULL", [] { return sspCondInit(NULL); }, 1, 131, "ERRCLS_INT_PAR", "Null pointer"},
    {"cond init fails", [] { w32FaultArm(W32_FAULT_CREATE, 1, 1); return sspCondInit(&cond); }, 14, 132, "ERRCLS_DEBUG", "Could not create condition"},
    {"cond destroy NULL", [] { return sspCondDestroy(NULL); }, 14, 129, "ERRCLS_INT_PAR", "Null pointer"},
    {"cond destroy fails", [] { sspCondInit(&cond); w32FaultArm(W32_FAULT_CLOSE, 1, 1); return sspCondDestroy(&cond); }, 14, 130, "ERRCLS_DEBUG", "Could not destroy condition"},
    {"cond signal NULL", [] { return sspCondSignal(NULL); }, 14, 133, "ERRCLS_INT_PAR", "Null pointer"},
    {"cond broadcast NULL", [] { return sspCondBroadcast(NULL); }, 14, 128, "ERRCLS_INT_PAR", "Null pointer"},
    {"cond wait NULL mutex", [] { return sspCondWait(&cond, NULL); }, 14, 134, "ERRCLS_INT_PAR", "Null pointer"},
    {"cond timed wait NULL time", [] { return sspCondTimedWait(&cond, &mtx, NULL); }, 14, 137, "ERRCLS_INT_PAR", "Null pointer"},
    {"cond timed wait NULL cond", [] { return sspCondTimedWait(NULL, &mtx, &ts); }, 14, 137, "ERRCLS_INT_PAR", "Null pointer"},
    {"sem init NULL", [] { return sspSemInit(NULL, 0, 0); }, 1, 142, "ERRCLS_INT_PAR", "Null pointer"},
    {"sem init 65536", [] { return sspSemInit(&sem, 0, 65536); }, 22, 143, "ERRCLS_INT_PAR", "Max Init count exceeded"},
    {"sem init fails", [] { w32FaultArm(W32_FAULT_CREATE, 1, 1); return sspSemInit(&sem, 0, 1); }, -1, 144, "ERRCLS_DEBUG", "Could not create the semaohore "},
    {"sem destroy NULL", [] { return sspSemDestroy(NULL); }, 22, 140, "ERRCLS_INT_PAR", "Null pointer"},
    {"sem destroy twice", [] { sspSemInit(&sem, 0, 0); sspSemDestroy(&sem); return sspSemDestroy(&sem); }, -1, 141, "ERRCLS_DEBUG", "Could not destroy semaphore"},
    {"sem post NULL", [] { return sspSemPost(NULL); }, 22, 145, "ERRCLS_INT_PAR", "Null pointer"},
    {"sem post past maximum", [] { sspSemInit(&sem, 0, 65535); return sspSemPost(&sem); }, -1, 146, "ERRCLS_DEBUG", "Could not post the semaohore "},
    {"sem trywait NULL", [] { return sspSemTryWait(NULL); }, 22, 147, "ERRCLS_INT_PAR", "Null pointer"},
    {"sem trywait empty", [] { sspSemInit(&sem, 0, 0); return sspSemTryWait(&sem); }, -1, 148, "ERRCLS_DEBUG", "Could not decrement the semaohore "},
    {"sem wait NULL", [] { return sspSemWait(NULL); }, 22, 149, "ERRCLS_INT_PAR", "Null pointer"},
    {"sem wait fails", [] { sspSemInit(&sem, 0, 1); w32FaultArm(W32_FAULT_WAIT, 1, 1); return sspSemWait(&sem); }, -1, 150, "ERRCLS_DEBUG", "Could not decrement the semaohore "},
  };
  ASSERT_EQ(sspCondInit(&cond), SSP_OK);
  ASSERT_EQ(sspMutexInit(&mtx), SSP_OK);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Outcome o = run(row.call);
    // Clears the fault between rows, so one left unused cannot make a later row fail for the wrong
    // reason.
    w32FaultReset();
    if (row.code == 0) {
      EXPECT_EQ(o.ret, row.ret);
      EXPECT_TRUE(o.reps.empty());
    } else {
      expectReport(o, row.ret, row.code, row.cls, row.text);
    }
  }
}

TEST_F(ThreadLayer, SemaphoreCountsUnits)
{
  SspSem sem;
  // Starts with two units. The try-wait and the wait take them, so the wait cannot block; the next
  // try-wait finds none and fails. One post then allows exactly one more try-wait.
  ASSERT_EQ(sspSemInit(&sem, 1, 2), SSP_OK);
  EXPECT_EQ(sspSemTryWait(&sem), SSP_OK);
  EXPECT_EQ(sspSemWait(&sem), SSP_OK);
  EXPECT_EQ(run([&] { return sspSemTryWait(&sem); }).ret, SSP_ESEM);
  EXPECT_EQ(sspSemPost(&sem), SSP_OK);
  EXPECT_EQ(sspSemTryWait(&sem), SSP_OK);
  EXPECT_EQ(sspSemDestroy(&sem), SSP_OK);
}

TEST_F(ThreadLayer, AttrObjectsOfMutexAndConditionAreFreedOnce)
{
  const U32 before = blocksInUse(cb);
  SspMutexAttr ma = NULL;
  SspCondAttr ca = NULL;
  ASSERT_EQ(sspMutexAttrInit(&ma), SSP_OK);
  ASSERT_EQ(sspCondAttrInit(&ca), SSP_OK);
  EXPECT_EQ(blocksInUse(cb), before + 2);
  // Remembers the object so the second init can be checked to keep it. Replacing it would lose the
  // only pointer to the first block, and the count would rise to before + 3.
  SspCondAttr keep = ca;
  ASSERT_EQ(sspCondAttrInit(&ca), SSP_OK);  /* a full holder keeps its object */
  EXPECT_EQ(ca, keep);
  EXPECT_EQ(blocksInUse(cb), before + 2);
  EXPECT_EQ(sspMutexAttrDestroy(&ma), SSP_OK);
  EXPECT_EQ(sspCondAttrDestroy(&ca), SSP_OK);
  EXPECT_EQ(ma, nullptr);
  EXPECT_EQ(ca, nullptr);
  EXPECT_EQ(blocksInUse(cb), before);
  /* A second destroy is refused instead of freeing again. */
  expectReport(run([&] { return sspCondAttrDestroy(&ca); }), 22, 127, "ERRCLS_INT_PAR",
               "Null pointer");
  expectReport(run([&] { return sspMutexAttrDestroy(&ma); }), 22, 117, "ERRCLS_INT_PAR",
               "Null pointer");
  EXPECT_EQ(blocksInUse(cb), before);
}

TEST_F(ThreadLayer, ConditionSignalAndBroadcastWakeOnlyWaiters)
{
  SspMutex m;
  SspCond c;
  ASSERT_EQ(sspMutexInit(&m), SSP_OK);
  ASSERT_EQ(sspCondInit(&c), SSP_OK);

  /* No waiter: nothing is released. */
  EXPECT_EQ(sspCondSignal(&c), SSP_OK);
  EXPECT_EQ(sspCondBroadcast(&c), SSP_OK);
  // Looks at the condition's own semaphore without waiting. A unit left there by a signal with no
  // waiter would wake some later waiter too early.
  EXPECT_EQ(WaitForSingleObject(c.sem, 0), WAIT_TIMEOUT);

  const int n = 3;
  std::atomic<int> woken{0};
  bool flag = false;  /* under m */
  std::vector<std::thread> waiters;
  for (int i = 0; i < n; i++) {
    waiters.emplace_back([&] {
      EXPECT_EQ(sspMutexLock(&m), SSP_OK);
      // The flag is tested again after each wake-up, under the mutex that sspCondWait has retaken,
      // so a thread goes on because the flag is set and not merely because it woke.
      while (!flag) {
        EXPECT_EQ(sspCondWait(&c, &m), SSP_OK);
      }
      woken++;
      sspMutexUnlock(&m);
    });
  }
  /* Broadcast once every waiter is counted. */
  for (;;) {
    sspMutexLock(&m);
    // Leaves the loop with the mutex still held. Each waiter is counted while it owns m and lets
    // go of it in the wait, so seeing all three here means none can miss the broadcast.
    if (c.waiters == n) break;
    sspMutexUnlock(&m);
    Sleep(1);
  }
  // Set before the broadcast and under the same mutex, so each woken thread finds it true when it
  // gets the mutex back.
  flag = true;
  EXPECT_EQ(sspCondBroadcast(&c), SSP_OK);
  sspMutexUnlock(&m);
  for (auto &t : waiters) t.join();
  EXPECT_EQ(woken.load(), n);
  EXPECT_EQ(c.waiters, 0);

  /* A signalled timed wait returns 0 with the mutex held. */
  std::thread signaller([&] {
    for (;;) {
      sspMutexLock(&m);
      // The count can reach 1 only after the main thread has entered its timed wait and released
      // m, so the signal cannot come too early whichever thread starts first.
      if (c.waiters == 1) break;
      sspMutexUnlock(&m);
      Sleep(1);
    }
    sspCondSignal(&c);
    sspMutexUnlock(&m);
  });
  ASSERT_EQ(sspMutexLock(&m), SSP_OK);
  // Thirty seconds is just a ceiling: a lost signal ends in a time-out result and a failed check,
  // not in a hung test.
  const SspTimespec ts = {30, 0};
  EXPECT_EQ(sspCondTimedWait(&c, &m, &ts), SSP_OK);
  EXPECT_TRUE(lockedToOthers(m));
  sspMutexUnlock(&m);
  signaller.join();
  EXPECT_EQ(c.waiters, 0);
  sspCondDestroy(&c);
  sspMutexDestroy(&m);
}

TEST_F(ThreadLayer, TimedWaitRunsOutAndRetakesTheMutex)
{
  SspMutex m;
  SspCond c;
  ASSERT_EQ(sspMutexInit(&m), SSP_OK);
  ASSERT_EQ(sspCondInit(&c), SSP_OK);
  ASSERT_EQ(sspMutexLock(&m), SSP_OK);
  // A length of time, not a clock time: 2 s plus 500000000 ns makes 2500 ms. The lower bound of
  // 2400 allows 100 ms for timer grain yet fails if the nanoseconds are dropped, which would give
  // about 2000. The wide upper bound allows for a busy machine.
  const SspTimespec ts = {2, 500000000};
  auto t0 = std::chrono::steady_clock::now();
  S32 ret = sspCondTimedWait(&c, &m, &ts);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(ret, SSP_ETIMEDOUT);
  EXPECT_GE(ms, 2400);
  EXPECT_LT(ms, 15000);
  EXPECT_TRUE(lockedToOthers(m));  /* the caller holds it again */
  // A waiter that times out has to take itself off the count, or a later signal would release a
  // unit for a thread that is no longer waiting.
  EXPECT_EQ(c.waiters, 0);
  sspMutexUnlock(&m);
  sspCondDestroy(&c);
  sspMutexDestroy(&m);
}

}  // namespace
