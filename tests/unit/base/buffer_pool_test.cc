/*
 * Checks which buffer capacities BufferPool keeps on recycle, that idle memory stays within
 * kDefaultMaxIdleBytes after a burst, and that the count limit still caps what is kept. Each test
 * recycles buffers, then acquires them back, judging by idle_bytes and the acquired capacity.
 */
#include "base/buffer_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirla {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// reserve may give more than asked, so the tests compare against the actual capacity or use >=.
std::string buffer_of(size_t capacity) {
  std::string s;
  s.reserve(capacity);
  return s;
}

TEST(BufferPool, KeepsBuffersBetweenTheSmallAndTheOutsized) {
  BufferPool pool(64, 64 * 1024);
  struct Case {
    size_t capacity;
    bool kept;
  };
  const std::vector<Case> cases = {
      {1024, false},        // small: cheap to make again
      {64 * 1024, true},
      {4 * kMiB, true},     // the largest kept
      {4 * kMiB + 1, false},
      {32 * kMiB, false},   // one outsized burst must not stay mapped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::string s = buffer_of(c.capacity);
    const size_t capacity = s.capacity();
    pool.recycle(std::move(s));
    EXPECT_EQ(pool.idle_bytes(), c.kept ? capacity : 0u);
    // A kept buffer comes back with its large capacity; otherwise acquire hands out a fresh,
    // smaller one.
    EXPECT_EQ(pool.acquire().capacity() >= c.capacity, c.kept);
    EXPECT_EQ(pool.idle_bytes(), 0u);
  }
}

TEST(BufferPool, IdleBuffersStayWithinTheByteBudgetAfterABurst) {
  BufferPool pool(64, 64 * 1024);
  // A burst: many large segments in flight at once, all handed back.
  std::vector<std::string> in_flight;
  for (int i = 0; i < 40; ++i) in_flight.push_back(buffer_of(4 * kMiB));
  for (auto& s : in_flight) pool.recycle(std::move(s));
  EXPECT_EQ(pool.idle_bytes(), BufferPool::kDefaultMaxIdleBytes);

  // The loop stops at the first acquire that is not a reused 4 MiB buffer, so reused counts how
  // many fitted in the byte budget.
  size_t reused = 0;
  while (pool.acquire().capacity() >= 4 * kMiB) ++reused;
  EXPECT_EQ(reused, BufferPool::kDefaultMaxIdleBytes / (4 * kMiB));
  EXPECT_EQ(pool.idle_bytes(), 0u);
}

TEST(BufferPool, CountLimitStillHolds) {
  BufferPool pool(2, 1024);
  for (int i = 0; i < 5; ++i) pool.recycle(buffer_of(4096));
  EXPECT_GE(pool.acquire().capacity(), 4096u);
  EXPECT_GE(pool.acquire().capacity(), 4096u);
  // The pool holds only 2 of the 5 buffers, so the third acquire is a fresh empty string.
  EXPECT_EQ(pool.acquire().capacity(), std::string().capacity());
}

}  // namespace
}  // namespace mirla
