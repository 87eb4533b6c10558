// Buffers carved from a load's arena: apart from each other when several
// threads carve at once, alive after the arena, and their block taken over by
// the next load's arena once they are gone.
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/array/image.h"

namespace {

TEST(BlockArena, BuffersOfSeveralThreadsAreApartAndOutliveTheArena) {
  constexpr int kThreads = 8, kEach = 40;
  constexpr size_t kBytes = 300 * 1000 + 7;  // no multiple of a page
  std::vector<std::vector<std::shared_ptr<arr::Buffer>>> made(kThreads);
  {
    arr::BlockArena arena(size_t{8} << 20);  // small blocks: many block changes
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        arr::ArenaScope scope(arena);
        for (int i = 0; i < kEach; ++i) {
          auto b = std::make_shared<arr::Buffer>(kBytes);
          std::memset(b->data(), t * kEach + i, b->size());
          made[t].push_back(std::move(b));
        }
      });
    for (auto& t : threads) t.join();
  }
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      const arr::Buffer& b = *made[t][i];
      ASSERT_EQ(b.size(), kBytes);
      const auto want = static_cast<std::byte>(t * kEach + i);
      for (size_t k = 0; k < kBytes; k += 997) ASSERT_EQ(b.data()[k], want) << t << "/" << i << " at " << k;
      ASSERT_EQ(b.data()[kBytes - 1], want);
    }
}

TEST(BlockArena, OnlyLargeBuffersInScopeComeFromIt) {
  arr::BlockArena arena(size_t{4} << 20);
  arr::ArenaScope scope(arena);
  arr::Buffer a(1 << 20), b(1 << 20), small(64);
  // Carved one after another from one block, a page-rounded step apart.
  EXPECT_EQ(b.data() - a.data(), 1 << 20);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % 4096, 0u);
  EXPECT_FALSE(small.data() >= a.data() && small.data() < a.data() + (4 << 20));
}

// Taken over with its pages in place: what the last load wrote is still
// there (a fresh mapping would read as zeros).
TEST(BlockArena, NextLoadTakesOverTheBlockOfTheLast) {
  std::byte* first;
  {
    arr::BlockArena arena(size_t{16} << 20);
    arr::ArenaScope scope(arena);
    auto b = std::make_shared<arr::Buffer>(size_t{3} << 20);
    std::memset(b->data(), 0x5a, b->size());
    first = b->data();
  }
  arr::BlockArena arena(size_t{16} << 20);
  arr::ArenaScope scope(arena);
  arr::Buffer again(size_t{1} << 20);
  ASSERT_EQ(again.data(), first);
  EXPECT_EQ(again.data()[0], std::byte{0x5a});
  EXPECT_EQ(again.data()[again.size() - 1], std::byte{0x5a});
}

}  // namespace
