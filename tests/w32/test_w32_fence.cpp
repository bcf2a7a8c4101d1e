// The asymmetric fence: a store then a load on each side, light on one side
// and heavy on the other, never lets both loads miss the other's store.
#include "w32/w32_int.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(AsymFence, AvailableOnLinux) {
#ifdef __linux__
  EXPECT_TRUE(w32AsymFences());
#else
  GTEST_SKIP() << "fast paths stay off without the kernel's fence";
#endif
}

// Both sides start each round together, so that without the heavy fence the
// store buffer lets both loads miss quite often (hundreds of rounds here).
TEST(AsymFence, StoreBufferLitmusNeverSeesBothOld) {
  if (!w32AsymFences()) GTEST_SKIP() << "no kernel fence";
  constexpr int kRounds = 20000;
  std::vector<std::atomic<int>> x(kRounds), y(kRounds);
  std::vector<int> fastSaw(kRounds), slowSaw(kRounds);
  std::atomic<int> arrived{0};
  auto together = [&](int r) {
    arrived.fetch_add(1);
    while (arrived.load(std::memory_order_acquire) < 2 * r) {
    }
  };
  std::thread fast([&] {
    for (int r = 1; r < kRounds; r++) {
      together(r);
      x[r].store(1, std::memory_order_relaxed);
      w32LightFence();
      fastSaw[r] = y[r].load(std::memory_order_relaxed);
    }
  });
  for (int r = 1; r < kRounds; r++) {
    together(r);
    y[r].store(1, std::memory_order_relaxed);
    w32HeavyFence();
    slowSaw[r] = x[r].load(std::memory_order_relaxed);
  }
  fast.join();
  int bothOld = 0;
  for (int r = 1; r < kRounds; r++) bothOld += fastSaw[r] == 0 && slowSaw[r] == 0;
  EXPECT_EQ(bothOld, 0);
}

}  // namespace
