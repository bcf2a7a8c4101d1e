// A decode takes nothing from the run-time heap: the allocation functions
// are replaced process-wide (the shared library resolves them here too) and
// count the calls the decoding thread makes. AddressSanitizer and
// ThreadSanitizer bring their own allocators, so the check is left out
// under them; ThreadSanitizer would also reach these instrumented
// replacements from its own start-up, before it can run them, and crash.
#include <gtest/gtest.h>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "host.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
// Per thread, so that the library's own service threads do not count.
thread_local unsigned long tAllocs = 0;
}  // namespace

extern "C" void *malloc(size_t n) {
  tAllocs++;
  return __libc_malloc(n);
}

extern "C" void *calloc(size_t n, size_t size) {
  tAllocs++;
  return __libc_calloc(n, size);
}

extern "C" void *realloc(void *p, size_t n) {
  tAllocs++;
  return __libc_realloc(p, n);
}

extern "C" void free(void *p) { __libc_free(p); }

static void *countedNew(size_t n) {
  void *p = malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void *operator new(size_t n) { return countedNew(n); }
void *operator new[](size_t n) { return countedNew(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return malloc(n == 0 ? 1 : n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return malloc(n == 0 ? 1 : n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

namespace {

struct Msg {
  int type;
  std::vector<uint8_t> octets;
};

TEST(NoHeap, DecodesAllocateNothing) {
  ASSERT_EQ(zep_decoder_lib_init(host_callbacks()), 0);
  const unsigned long atStart = tAllocs;
  InDCb *qcb = zep_q931_decoder_getcb();
  isup_decoder_cb *icb = zep_isup_decoder_getcb();
  // The control blocks come from the heap: the library's calls are seen.
  EXPECT_GE(tAllocs, atStart + 2);
  ASSERT_NE(qcb, nullptr);
  ASSERT_NE(icb, nullptr);
  ASSERT_EQ(q931_decoder_init(0, qcb), 0);
  ASSERT_EQ(isup_decoder_init(icb), 0);

  const std::vector<Msg> q931 = {
      // SETUP: channel 5, calling 12, called 345
      {5, {0x08, 0x01, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xa2, 0x18, 0x03, 0xa9, 0x83, 0x85,
           0x6c, 0x04, 0x21, 0x83, 0x31, 0x32, 0x70, 0x04, 0xa1, 0x33, 0x34, 0x35}},
      {7, {0x08, 0x02, 0x80, 0x05, 0x07}},                          // CONNECT
      {0x45, {0x08, 0x02, 0x00, 0x05, 0x45, 0x08, 0x02, 0x80, 0x90}},  // DISCONNECT
      {0x7b, {0x08, 0x01, 0x01, 0x7b, 0x70, 0x03, 0x80, 0x31, 0x32}},  // INFORMATION
  };
  const std::vector<Msg> isup = {
      {1, {0x34, 0x12, 0x01, 0x00, 0x60, 0x01, 0x0a, 0x00, 0x02, 0x07, 0x05, 0x83, 0x10, 0x21,
           0x43, 0x05, 0x0a, 0x04, 0x03, 0x13, 0x21, 0x43, 0x00}},  // IAM
      {6, {0x34, 0x12, 0x06, 0x16, 0x14, 0x00}},                     // ACM
      {0x0c, {0x34, 0x12, 0x0c, 0x02, 0x00, 0x02, 0x80, 0x90}},      // REL
  };

  // One round first, so that whatever a thread sets up once is set up.
  auto round = [&](int *bad) {
    for (const Msg &m : q931) {
      q931_decoded_fields out;
      memset(&out, 0, sizeof out);
      if (q931_decode(0, m.octets.data(), (int)m.octets.size(), qcb, &out) != m.type) ++*bad;
    }
    for (const Msg &m : isup) {
      isup_decoded_fields out;
      memset(&out, 0, sizeof out);
      if (isup_decode(0, m.octets.data(), (int)m.octets.size(), icb, &out) != m.type) ++*bad;
    }
  };
  int bad = 0;
  round(&bad);
  ASSERT_EQ(bad, 0);

  const unsigned long before = tAllocs;
  for (int i = 0; i < 200; i++) round(&bad);
  const unsigned long during = tAllocs - before;
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(during, 0u) << "heap calls in 200 rounds of decodes";

  zep_isup_decoder_freecb(icb);
  zep_q931_decoder_freecb(qcb);
  zep_decoder_lib_deinit();
}

}  // namespace

#endif  // !__SANITIZE_ADDRESS__ && !__SANITIZE_THREAD__
