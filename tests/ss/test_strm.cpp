// Stream blocks: the two allocations of a block, duplicates and the frees
// that follow them in either order, the one-octet reference count, the lock
// failing underneath, trims and gathers at their bounds, the chain
// primitives, and the line between stream blocks and message blocks. Every
// test gives back all it took from region 0.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ss/ss_msg.h"
#include "ss/ss_strm.h"
#include "w32/w32.h"

#include "test_msg_env.h"

namespace {

using namespace msgenv;
using Oct = std::vector<U8>;

class Strm : public Msg {};

// A block holding the given octets at the start of its storage.
MsgBuf *blockOf(const Oct &v, S32 size = 0) {
  // With size left at 0 the storage is exactly as long as the octets; a larger size leaves room
  // behind them, and a smaller positive one would let the copy run past the end. Empty octets give
  // a block without storage, whose wrPos is null, so the copy is skipped.
  MsgBuf *b = ssAllocB(size > 0 ? size : (S32)v.size(), 0);
  EXPECT_NE(b, nullptr);
  if (b != NULL && !v.empty()) {
    memcpy(b->wrPos, v.data(), v.size());
    b->wrPos += v.size();
  }
  return b;
}

// A chain of such blocks, linked through cont.
MsgBuf *chainOf(const std::vector<Oct> &parts) {
  MsgBuf *first = NULL;
  for (const Oct &p : parts) {
    // The first block becomes the head and later ones go to the end of the chain, so the blocks
    // stand in the order of parts.
    MsgBuf *b = blockOf(p);
    if (first == NULL)
      first = b;
    else
      ssAppendB(first, b);
  }
  return first;
}

// Joins what lies between rdPos and wrPos in each block. Emptied blocks and a null chain add
// nothing, so callers may pass a cont that is null.
Oct octetsOf(MsgBuf *chain) {
  Oct v;
  for (MsgBuf *b = chain; b != NULL; b = b->cont) v.insert(v.end(), b->rdPos, b->wrPos);
  return v;
}

// Counts headers, whether they hold octets or not, so a test can tell a block that was emptied
// from one that was unlinked.
int count(MsgBuf *chain) {
  int n = 0;
  for (; chain != NULL; chain = chain->cont) n++;
  return n;
}

// Takes the code before the class, the reverse of SReportErr.
std::string R(U32 code, U32 cls, U32 val, const std::string &text) { return report("ss_strm", code, cls, val, text); }

// A report of value 0 with the value shown as printed.
std::string signedVal(std::string rep, const std::string &val) {
  // The offset 8 skips "errval: " and the five zeros behind it are replaced. The report must have
  // been built with value 0, otherwise the search finds nothing and the wrong place is
  // overwritten.
  return rep.replace(rep.find("errval: 00000") + 8, 5, val);
}

TEST_F(Strm, AllocatedBlocks) {
  const unsigned long start = freeOctets();
  MsgBuf *none = ssAllocB(0, 0);
  ASSERT_NE(none, nullptr);
  // Header and descriptor share one allocation, the descriptor right behind the header. This block
  // has no storage, yet it is complete and has a reference count of 1.
  EXPECT_EQ(none->desc, (DBufDesc *)(void *)(none + 1));
  EXPECT_EQ(none->desc->base, nullptr);
  EXPECT_EQ(none->desc->limit, nullptr);
  EXPECT_EQ(none->rdPos, nullptr);
  EXPECT_EQ(none->wrPos, nullptr);
  EXPECT_EQ(none->desc->refCnt, 1);
  EXPECT_EQ(none->desc->bufType, DBUF_DATA);
  MsgBuf *neg = ssAllocB(-3, 0);
  ASSERT_NE(neg, nullptr);
  EXPECT_EQ(neg->desc->base, nullptr);
  ssFreeB(neg);
  // The baseline is taken while the empty block is still held, so the next comparison measures the
  // ten-octet block alone.
  const unsigned long withNone = freeOctets();

  MsgBuf *b = ssAllocB(10, 0);
  ASSERT_NE(b, nullptr);
  // Storage of exactly the asked size, in an allocation of its own.
  EXPECT_EQ(b->desc->limit - b->desc->base, 10);
  EXPECT_NE(b->desc->base, (U8 *)(void *)(b->desc + 1));
  EXPECT_EQ(b->rdPos, b->desc->base);
  EXPECT_EQ(b->wrPos, b->desc->base);
  EXPECT_EQ(b->cont, nullptr);
  EXPECT_EQ(b->desc->freeFn, nullptr);
  EXPECT_EQ(b->desc->shared, 0);
  ssFreeB(b);
  EXPECT_EQ(freeOctets(), withNone);
  ssFreeB(none);
  EXPECT_EQ(freeOctets(), start);
  EXPECT_EQ(ssProbeB(100, 0), 1);
  EXPECT_EQ(ssStrmSetRegions(0, 0), 0);
}

TEST_F(Strm, ProbeAndFailedAllocations) {
  {
    // The hog makes requests of this size fail. A plain SAlloc then fetches the status that the
    // report must carry as its value, and the assertion stops the test if memory could still be
    // had.
    Hog hog(SS_HDR_DESC_SIZE);
    Size sz = SS_HDR_DESC_SIZE;
    Data *mem = NULL;
    const S16 st = SAlloc(0, &sz, 0, &mem);
    ASSERT_NE(st, SS_OK);
    std::string text;
    EXPECT_EQ(captured([&] { return (S16)ssProbeB(10, 0); }, &text), 0);
    EXPECT_EQ(text, R(326, ERRCLS_ADD_RES, (U32)st, "SAlloc() failed"));
  }
  {
    // The header is had, the storage not: the header goes back.
    Hog hog(2000);
    // Taken with the hog in place, so the later comparison shows whether the header allocated
    // before the failure was given back.
    const unsigned long before = freeOctets();
    Size sz = 2000;
    Data *mem = NULL;
    const S16 st = SAlloc(0, &sz, 0, &mem);
    ASSERT_NE(st, SS_OK);
    std::string text;
    EXPECT_EQ(captured([&] { return (S16)(ssAllocB(2000, 0) != NULL); }, &text), 0);
    EXPECT_EQ(text, R(327, ERRCLS_ADD_RES, (U32)st, "SAlloc() failed"));
    EXPECT_EQ(freeOctets(), before);
  }
}

// The edge cases of a duplicate and of the two orders of freeing.
TEST_F(Strm, DuplicatesShareTheStorageUntilTheLastFree) {
  for (bool ownFirst : {false, true}) {
    SCOPED_TRACE(ownFirst ? "own header first" : "duplicate first");
    const unsigned long start = freeOctets();
    MsgBuf *b = blockOf({1, 2, 3, 4});
    // Free memory is noted with one header and again with two. Freeing the duplicate first must
    // lead back to the first figure, freeing the own header first must leave the second unchanged,
    // and the last free returns everything in either order.
    const unsigned long one = freeOctets();
    MsgBuf *d = ssDupB(b);
    ASSERT_NE(d, nullptr);
    const unsigned long two = freeOctets();
    EXPECT_EQ(d->rdPos, b->rdPos);
    EXPECT_EQ(d->wrPos, b->wrPos);
    EXPECT_EQ(d->desc, b->desc);
    EXPECT_EQ(b->desc->refCnt, 2);
    EXPECT_EQ(b->desc->shared, 1);
    // A duplicate's allocation has room for a descriptor too, but the duplicate points at the
    // original's. Its own must stay zeroed.
    DBufDesc blank{};
    EXPECT_EQ(memcmp((void *)(d + 1), &blank, sizeof blank), 0);
    if (ownFirst) {
      // Saved because ssFreeB clears b->desc. The descriptor lies in b's allocation, which is kept
      // as long as the duplicate refers to it, so the pointer may still be read after the free.
      DBufDesc *desc = b->desc;
      ssFreeB(b);
      EXPECT_EQ(freeOctets(), two);  // the descriptor's header stays
      EXPECT_EQ(b->desc, nullptr);
      EXPECT_EQ(desc->refCnt, 1);
      EXPECT_EQ(octetsOf(d), (Oct{1, 2, 3, 4}));
      ssFreeB(b);  // a header without descriptor is left alone
      EXPECT_EQ(freeOctets(), two);
      // The last reference returns the duplicate's header, the storage and the kept allocation of
      // b together.
      ssFreeB(d);
    } else {
      ssFreeB(d);
      EXPECT_EQ(freeOctets(), one);
      EXPECT_EQ(b->desc->refCnt, 1);
      ssFreeB(b);
    }
    EXPECT_EQ(freeOctets(), start);
  }
}

// refCnt is one octet: the 256th header is refused, nothing wraps, and the
// storage goes with the last of the 255.
TEST_F(Strm, DuplicatesStopAt255Headers) {
  const unsigned long start = freeOctets();
  MsgBuf *b = blockOf({7});
  std::vector<MsgBuf *> dups;
  // Makes 254 duplicates, which with the original header come to 255, the largest count one octet
  // can hold.
  for (int i = 1; i < 255; i++) {
    MsgBuf *d = ssDupB(b);
    ASSERT_NE(d, nullptr) << i;
    dups.push_back(d);
  }
  ASSERT_EQ(b->desc->refCnt, 255);
  const unsigned long held = freeOctets();
  std::string text;
  EXPECT_EQ(captured([&] { return (S16)(ssDupB(b) != NULL); }, &text), 0);
  EXPECT_EQ(text, R(334, ERRCLS_ADD_RES, 255, "Reference count full"));
  EXPECT_EQ(b->desc->refCnt, 255);
  EXPECT_EQ(freeOctets(), held);
  // The header that owns the descriptor goes first, so storage and descriptor have to survive the
  // next 253 frees until the last duplicate is gone.
  ssFreeB(b);
  for (size_t i = 0; i + 1 < dups.size(); i++) ssFreeB(dups[i]);
  EXPECT_EQ(dups.back()->desc->refCnt, 1);
  EXPECT_EQ(octetsOf(dups.back()), Oct{7});
  ssFreeB(dups.back());
  EXPECT_EQ(freeOctets(), start);

  // The message operations that share a block answer SS_NORES.
  MsgBuf *m = newMsg(0, {1, 2, 3, 4});
  std::vector<MsgBuf *> refs;
  // 254 message references bring the count of m's data block to 255, so an operation that needs
  // one more header on it must fail.
  for (int i = 1; i < 255; i++) {
    MsgBuf *r = NULL;
    ASSERT_EQ(SAddMsgRef(m, 0, 0, &r), SS_OK);
    refs.push_back(r);
  }
  // Starting from a non-null pointer shows that the failed SSegMsg sets its result to null.
  MsgBuf *out = m;
  EXPECT_EQ(captured([&] { return SSegMsg(m, 2, &out); }, &text), SS_NORES);
  EXPECT_EQ(text, R(334, ERRCLS_ADD_RES, 255, "Reference count full"));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(captured([&] { return SCpyMsgMsg(m, 0, 0, &out); }, &text), SS_NORES);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(contents(m), (Oct{1, 2, 3, 4}));
  EXPECT_EQ(m->cont->desc->refCnt, 255);
  for (MsgBuf *r : refs) EXPECT_EQ(SPutMsg(r), SS_OK);
  EXPECT_EQ(m->cont->desc->refCnt, 1);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

// Each wait of a duplicate failing in turn (the allocation's, then the
// mBuf Ref Lock's): reported, the new header given back, the count as it was.
TEST_F(Strm, LockFailuresChangeNoCount) {
  MsgBuf *b = blockOf({1, 2});
  const unsigned long held = freeOctets();
  std::string text;
  bool refLockFailed = false;
  // The nth wait from here is made to fail. Which of them belongs to the reference lock is left
  // open, so refLockFailed collects over the rounds and is checked after the loop.
  for (DWORD nth = 1; nth <= 4; nth++) {
    SCOPED_TRACE(nth);
    w32FaultArm(W32_FAULT_WAIT, nth);
    MsgBuf *d = NULL;
    // captured runs a callable that returns S16, so the block comes out through d and the return
    // value is a dummy. Calls without a result are wrapped the same way further down.
    captured([&] {
      d = ssDupB(b);
      return (S16)0;
    }, &text);
    // Disarmed before the free below, since a fault that the duplicate did not use up would
    // otherwise strike there.
    w32FaultReset();
    if (d != NULL) {
      EXPECT_EQ(text, "");
      EXPECT_EQ(b->desc->refCnt, 2);
      ssFreeB(d);
    }
    // When the reference lock fails, the new header has already been allocated; the unchanged free
    // memory shows that it went back.
    refLockFailed |= text.find(R(335, ERRCLS_DEBUG, 0, "Could not lock the mBuf Ref Lock")) != std::string::npos;
    EXPECT_EQ(freeOctets(), held);
    EXPECT_EQ(b->desc->refCnt, 1);
  }
  EXPECT_TRUE(refLockFailed);
  EXPECT_EQ(b->desc->shared, 1);  // set by the duplicates that succeeded

  // A free that cannot lock changes nothing: the count stays 1 and the memory stays held. The
  // block is still valid, which is why it can be freed again after the reset.
  w32FaultArm(W32_FAULT_WAIT, 1);
  captured([&] {
    ssFreeB(b);
    return (S16)0;
  }, &text);
  w32FaultReset();
  EXPECT_NE(text.find(R(343, ERRCLS_DEBUG, 0, "Could not lock the mBuf Ref Lock")), std::string::npos) << text;
  EXPECT_EQ(freeOctets(), held);
  EXPECT_EQ(b->desc->refCnt, 1);
  ssFreeB(b);
}

// Attached storage goes back through its routine, once, with the last
// reference.
int gFreed = 0;
void *gFreedArg = NULL;
void noteFree(void *arg) {
  gFreed++;
  gFreedArg = arg;
}

TEST_F(Strm, AttachedStorageGoesBackThroughItsRoutine) {
  U8 area[16] = {5, 6, 7};
  FreeRtnRec rtn = {noteFree, &area};
  gFreed = 0;
  // The descriptor keeps the addresses of both area and rtn, so the two must outlive the last
  // header that refers to them.
  MsgBuf *b = ssAttachB(area, 16, 0, &rtn);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->desc->base, area);
  EXPECT_EQ(b->desc->limit, area + 16);
  EXPECT_EQ(b->desc->freeFn, &rtn);
  b->wrPos += 3;
  MsgBuf *c = ssCopyB(b);
  ASSERT_NE(c, nullptr);
  // The copy takes over the full capacity of 16, not just the three octets in use. It has storage
  // of its own and no free routine, so freeing it must not count in gFreed.
  EXPECT_EQ(c->desc->limit - c->desc->base, 16);
  EXPECT_EQ(octetsOf(c), (Oct{5, 6, 7}));
  EXPECT_EQ(c->desc->freeFn, nullptr);
  ssFreeB(c);
  MsgBuf *d = ssDupB(b);
  // One reference remains in d, so the routine must not run yet; it runs with the next free.
  ssFreeB(b);
  EXPECT_EQ(gFreed, 0);
  ssFreeB(d);
  EXPECT_EQ(gFreed, 1);
  EXPECT_EQ(gFreedArg, (void *)&area);
}

TEST_F(Strm, RefusalsReportExactly) {
  U8 area[4];
  FreeRtnRec rtn = {noteFree, NULL};
  MsgBuf *b = blockOf({1});
  const U32 P = ERRCLS_INT_PAR;
  // Each row gives the call, its result and its exact output. ssDupChain(NULL) prints two reports
  // because the refusal inside ssDupB comes first and the chain's own follows. ssDataLen(NULL)
  // answers 0 without a word. ssPullUp refuses -2, although -1 is a valid length that means the
  // whole run.
  const struct {
    const char *what;
    std::function<S16()> call;
    S16 rc;
    std::string out;
  } cases[] = {
      {"ssTrimMsg", [] { return (S16)ssTrimMsg(NULL, 1); }, 0, R(325, P, 0, "Null pointer")},
      {"ssCopyB", [] { return (S16)(ssCopyB(NULL) != NULL); }, 0, R(328, P, 0, "Null pointer")},
      {"ssCopyChain", [] { return (S16)(ssCopyChain(NULL) != NULL); }, 0, R(330, P, 0, "Null pointer")},
      {"ssDupB", [] { return (S16)(ssDupB(NULL) != NULL); }, 0, R(333, P, 0, "Null pointer")},
      {"ssDupChain", [] { return (S16)(ssDupChain(NULL) != NULL); }, 0,
       R(333, P, 0, "Null pointer") + R(337, ERRCLS_ADD_RES, 0, "ssDupB() failed")},
      {"ssAttachB data", [&] { return (S16)(ssAttachB(NULL, 4, 0, &rtn) != NULL); }, 0, R(339, P, 0, "Null pointer")},
      {"ssAttachB frtn", [&] { return (S16)(ssAttachB(area, 4, 0, NULL) != NULL); }, 0, R(339, P, 0, "Null pointer")},
      {"ssFreeB", [] {
         ssFreeB(NULL);
         return (S16)0;
       },
       0, R(341, P, 0, "Null pointer")},
      {"ssAppendB msg", [&] {
         ssAppendB(NULL, b);
         return (S16)0;
       },
       0, R(345, P, 0, "Null pointer")},
      {"ssAppendB blk", [&] {
         ssAppendB(b, NULL);
         return (S16)0;
       },
       0, R(345, P, 0, "Null pointer")},
      {"ssPullUp null", [] { return (S16)ssPullUp(NULL, 1); }, 0, R(346, P, 0, "Null pointer")},
      // The value is printed signed.
      {"ssPullUp -2", [&] { return (S16)ssPullUp(b, -2); }, 0,
       signedVal(R(347, P, 0, "Invalid length"), "-0002")},
      {"ssRemoveB msg", [&] { return (S16)(ssRemoveB(NULL, b) != NULL); }, 0, R(348, P, 0, "Null pointer")},
      {"ssRemoveB blk", [&] { return (S16)(ssRemoveB(b, NULL) != NULL); }, 0, R(348, P, 0, "Null pointer")},
      {"ssUnlinkFirst", [] { return (S16)(ssUnlinkFirst(NULL) != NULL); }, 0, R(349, P, 0, "Null pointer")},
      {"ssDataLen", [] { return (S16)ssDataLen(NULL); }, 0, ""},
  };
  // A refused call must leave free memory, the octets of b and its link as they were, and the loop
  // checks this after every row.
  const unsigned long held = freeOctets();
  for (const auto &c : cases) {
    std::string text;
    EXPECT_EQ(captured(c.call, &text), c.rc) << c.what;
    EXPECT_EQ(text, c.out) << c.what;
    EXPECT_EQ(freeOctets(), held) << c.what;
    EXPECT_EQ(octetsOf(b), Oct{1}) << c.what;
    EXPECT_EQ(b->cont, nullptr) << c.what;
  }
  ssFreeB(b);
}

// Each layer frees only its own blocks: the wrong crossing is refused
// rather than handed to the memory manager with a wrong address or size.
TEST_F(Strm, LayersFreeOnlyTheirOwnBlocks) {
  // m->cont is the message's first data block and s a block of the stream layer. Both kinds are
  // MsgBuf, so the compiler cannot tell them apart and the check has to happen at run time.
  MsgBuf *m = newMsg(0, {1, 2, 3});
  MsgBuf *s = blockOf({4, 5});
  const unsigned long held = freeOctets();
  std::string text;
  captured([&] {
    ssFreeB(m->cont);
    return (S16)0;
  }, &text);
  EXPECT_EQ(text, R(341, ERRCLS_INT_PAR, 0, "Incorrect buffer type"));
  EXPECT_EQ(freeOctets(), held);
  EXPECT_EQ(captured([&] { return SPutDBuf(0, 0, s); }, &text), SS_FAILED);
  EXPECT_EQ(text, report("ss_msg", 144, ERRCLS_INT_PAR, 0, "SPutDBuf:Incorrect" + blanks(17) + "buffer type"));
  MsgBuf *sd = ssDupB(s);
  const unsigned long withDup = freeOctets();
  // With two references a wrong free could quietly lower the count instead of returning memory, so
  // the count is checked along with the free octets.
  EXPECT_EQ(captured([&] { return SPutDBuf(0, 0, sd); }, &text), SS_FAILED);
  EXPECT_EQ(freeOctets(), withDup);
  EXPECT_EQ(s->desc->refCnt, 2);
  // Gathering would replace the block's storage, so it is refused for a message block as well and
  // the contents stay the same.
  EXPECT_EQ(ssPullUp(m->cont, 2), 0);
  EXPECT_EQ(contents(m), (Oct{1, 2, 3}));
  // A duplicate of a message's block belongs to the message layer.
  MsgBuf *md = ssDupB(m->cont);
  ASSERT_NE(md, nullptr);
  captured([&] {
    ssFreeB(md);
    return (S16)0;
  }, &text);
  EXPECT_EQ(text, R(341, ERRCLS_INT_PAR, 0, "Incorrect buffer type"));
  EXPECT_EQ(m->cont->desc->refCnt, 2);
  EXPECT_EQ(SPutDBuf(0, 0, md), SS_OK);
  EXPECT_EQ(m->cont->desc->refCnt, 1);
  ssFreeB(sd);
  ssFreeB(s);
  EXPECT_EQ(ssMsgCheck(m), nullptr);
  EXPECT_EQ(SPutMsg(m), SS_OK);
}

TEST_F(Strm, CopiesAndDuplicatesOfChains) {
  const unsigned long start = freeOctets();
  MsgBuf *c = chainOf({{1, 2}, {3}, {4, 5, 6}});
  const unsigned long one = freeOctets();
  MsgBuf *cp = ssCopyChain(c);
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(count(cp), 3);
  EXPECT_EQ(octetsOf(cp), (Oct{1, 2, 3, 4, 5, 6}));
  // Walks both chains in step; differing bases prove that each copied block has its own storage.
  for (MsgBuf *a = c, *b = cp; a != NULL; a = a->cont, b = b->cont) EXPECT_NE(a->desc->base, b->desc->base);
  ssFreeChain(cp);
  EXPECT_EQ(freeOctets(), one);

  MsgBuf *dp = ssDupChain(c);
  ASSERT_NE(dp, nullptr);
  EXPECT_EQ(count(dp), 3);
  // Duplicates are new headers on the same descriptors, so each count is 2. The links must lead
  // through the duplicate's own headers, or freeing one chain would run into the other.
  for (MsgBuf *a = c, *b = dp; a != NULL; a = a->cont, b = b->cont) {
    EXPECT_NE(a, b);
    EXPECT_EQ(a->desc, b->desc);
    EXPECT_EQ(a->desc->refCnt, 2);
    if (a->cont != NULL) {
      EXPECT_NE(b->cont, a->cont);
    }
  }
  ssFreeChain(dp);
  for (MsgBuf *a = c; a != NULL; a = a->cont) EXPECT_EQ(a->desc->refCnt, 1);
  EXPECT_EQ(freeOctets(), one);

  {
    // The second duplicate fails: the first goes, the original stays whole.
    Hog hog(SS_HDR_DESC_SIZE, 1);
    std::string text;
    EXPECT_EQ(captured([&] { return (S16)(ssDupChain(c) != NULL); }, &text), 0);
    EXPECT_NE(text.find(R(338, ERRCLS_ADD_RES, 0, "ssDupB() failed")), std::string::npos) << text;
    EXPECT_EQ(octetsOf(c), (Oct{1, 2, 3, 4, 5, 6}));
    for (MsgBuf *a = c; a != NULL; a = a->cont) EXPECT_EQ(a->desc->refCnt, 1);
    EXPECT_EQ(captured([&] { return (S16)(ssCopyChain(c) != NULL); }, &text), 0);
    EXPECT_NE(text.find(R(332, ERRCLS_ADD_RES, 0, "ssCopyB() failed")), std::string::npos) << text;
    EXPECT_EQ(octetsOf(c), (Oct{1, 2, 3, 4, 5, 6}));
  }
  ssFreeChain(c);
  EXPECT_EQ(freeOctets(), start);
}

TEST_F(Strm, ChainPrimitives) {
  MsgBuf *c = chainOf({{1}, {2, 2}, {3, 3, 3}});
  MsgBuf *b1 = c, *b2 = c->cont, *b3 = b2->cont;
  MsgBuf *stranger = blockOf({9});
  EXPECT_EQ(ssDataLen(c), 6);
  // A block that is not in the chain gives a marker of its own, because null is already the answer
  // to a null argument.
  EXPECT_EQ(ssRemoveB(c, stranger), SS_STRM_NOT_FOUND);
  EXPECT_EQ(count(c), 3);
  EXPECT_EQ(ssRemoveB(c, b2), b1);
  EXPECT_EQ(b1->cont, b3);
  EXPECT_EQ(b2->cont, nullptr);
  // Removing the head returns the new head, b3. The caller must go on with that pointer, since b1
  // is now cut off.
  EXPECT_EQ(ssRemoveB(b1, b1), b3);
  EXPECT_EQ(b1->cont, nullptr);
  ssAppendB(b3, b1);
  ssAppendB(b3, b2);
  EXPECT_EQ(octetsOf(b3), (Oct{3, 3, 3, 1, 2, 2}));
  // Returns the rest of the chain and cuts the first block loose without freeing it, so b3 and the
  // chain starting at b1 are freed separately below. A lone block has no rest and gives null.
  EXPECT_EQ(ssUnlinkFirst(b3), b1);
  EXPECT_EQ(b3->cont, nullptr);
  EXPECT_EQ(ssUnlinkFirst(b3), nullptr);
  // Only data blocks count, and only positive lengths.
  b2->desc->bufType = DBUF_MSG;
  // b2 still holds two octets, but as DBUF_MSG it is left out and just the one octet of b1 counts.
  EXPECT_EQ(ssDataLen(b1), 1);
  b2->desc->bufType = DBUF_DATA;
  ssFreeChain(b1);
  ssFreeB(b3);
  ssFreeB(stranger);
}

TEST_F(Strm, TrimsAtTheirBounds) {
  const Oct four = pattern(4, 0x0A), eight = pattern(8, 0x10);
  auto part = [](const Oct &v, int from, int to) { return Oct(v.begin() + from, v.begin() + to); };
  // A positive length cuts from the front, a negative one from the end. For 10 the first block
  // gives its 4 octets and the second 6, which leaves the last two; for -10 the second gives its 8
  // and the first 2. The chain holds 12 octets: exactly 12 empties it, while 13 is refused and
  // removes nothing.
  const struct {
    S32 len;
    S32 rc;
    Oct first, second;
  } cases[] = {
      {10, 1, {}, part(eight, 6, 8)},
      {-10, 1, part(four, 0, 2), {}},
      {4, 1, {}, eight},
      {-8, 1, four, {}},
      {3, 1, part(four, 3, 4), eight},
      {-3, 1, four, part(eight, 0, 5)},
      {12, 1, {}, {}},
      {-12, 1, {}, {}},
      {13, 0, four, eight},
      {-13, 0, four, eight},
      {0, 1, four, eight},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    MsgBuf *ch = chainOf({four, eight});
    EXPECT_EQ(ssTrimMsg(ch, c.len), c.rc);
    EXPECT_EQ(Oct(ch->rdPos, ch->wrPos), c.first);
    EXPECT_EQ(octetsOf(ch->cont), c.second);
    EXPECT_EQ(count(ch), 2);  // emptied blocks stay
    ssFreeChain(ch);
  }
  // From the end only the last run of one type counts.
  MsgBuf *ch = chainOf({pattern(4, 1), pattern(3, 2), pattern(5, 3)});
  // The first block now has another type, so the run at the end is 3 + 5 = 8 octets. Nine are
  // refused; six take all five of the last block and one of the middle block.
  ch->desc->bufType = DBUF_MSG;
  EXPECT_EQ(ssTrimMsg(ch, -9), 0);
  EXPECT_EQ(ssTrimMsg(ch, -6), 1);
  EXPECT_EQ(Oct(ch->rdPos, ch->wrPos), pattern(4, 1));
  EXPECT_EQ(octetsOf(ch->cont), part(pattern(3, 2), 0, 2));
  // From the front only the leading run.
  EXPECT_EQ(ssTrimMsg(ch, 5), 0);
  EXPECT_EQ(ssTrimMsg(ch, 4), 1);
  EXPECT_EQ(ch->rdPos, ch->wrPos);
  EXPECT_EQ(octetsOf(ch), part(pattern(3, 2), 0, 2));
  ch->desc->bufType = DBUF_DATA;
  ssFreeChain(ch);
}

// Gathering keeps every octet: what the first block's old storage still
// holds goes on in a block right behind it.
TEST_F(Strm, PullUpKeepsEveryOctet) {
  const unsigned long start = freeOctets();
  const Oct ten = pattern(10, 1), five = pattern(5, 2);
  Oct all = ten;
  all.insert(all.end(), five.begin(), five.end());
  // For 4 the new first block holds four octets, the old storage goes on with six, and the second
  // block follows: three blocks. For 10 nothing is left in the old storage, so two remain. For 12
  // the second block gives two octets and keeps three. For 15 or -1 one block holds it all. Length
  // 0 succeeds and changes nothing.
  const struct {
    S32 len;
    int firstLen, blocks;
  } cases[] = {{4, 4, 3}, {10, 10, 2}, {12, 12, 2}, {15, 15, 1}, {-1, 15, 1}, {0, 10, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    MsgBuf *ch = chainOf({ten, five});
    U8 *oldBase = ch->desc->base;
    ASSERT_EQ(ssPullUp(ch, c.len), 1);
    EXPECT_EQ(ssDataLen(ch), 15);
    EXPECT_EQ(octetsOf(ch), all);
    EXPECT_EQ((int)(ch->wrPos - ch->rdPos), c.firstLen);
    EXPECT_EQ(count(ch), c.blocks);
    // The gathered block gets new storage of exactly the gathered length, so it has no spare room
    // behind wrPos.
    if (c.len != 0) {
      EXPECT_NE(ch->desc->base, oldBase);
      EXPECT_EQ(ch->desc->limit - ch->desc->base, c.firstLen);
    }
    ssFreeChain(ch);
    EXPECT_EQ(freeOctets(), start);
  }
  // Three blocks into one; the other two are freed.
  MsgBuf *ch = chainOf({pattern(3, 1), pattern(4, 2), pattern(5, 3)});
  const Oct three = octetsOf(ch);
  ASSERT_EQ(ssPullUp(ch, -1), 1);
  EXPECT_EQ(count(ch), 1);
  EXPECT_EQ(octetsOf(ch), three);
  ssFreeChain(ch);
  EXPECT_EQ(freeOctets(), start);

  // Refused: more than the run, shared storage, no storage to be had.
  ch = chainOf({ten, five});
  const unsigned long held = freeOctets();
  EXPECT_EQ(ssPullUp(ch, 16), 0);
  // A second header makes the storage shared, so the same length 12 that worked in the table is
  // refused. Freeing d lifts that bar, and the next attempt fails for lack of memory alone.
  MsgBuf *d = ssDupB(ch);
  EXPECT_EQ(ssPullUp(ch, 12), 0);
  ssFreeB(d);
  {
    Hog hog(12);
    std::string text;
    EXPECT_EQ(captured([&] { return (S16)ssPullUp(ch, 12); }, &text), 0);
    EXPECT_NE(text.find("SAlloc() failed"), std::string::npos) << text;
  }
  // Checked after the hog's scope, because the hog itself takes memory and the comparison with
  // held would fail inside it.
  EXPECT_EQ(octetsOf(ch), all);
  EXPECT_EQ(count(ch), 2);
  EXPECT_EQ(freeOctets(), held);
  ssFreeChain(ch);
  EXPECT_EQ(freeOctets(), start);
}

}  // namespace
