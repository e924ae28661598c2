#include "mp4/table_allocator.h"

#include <gtest/gtest.h>

namespace mirla::mp4 {
namespace {

TEST(TableAllocator, CarvesFromTheArenaThenFallsBack) {
  auto arena = std::make_shared<table_memory::Arena>(table_memory::kHugePage + 100);
  std::weak_ptr<table_memory::Arena> watch = arena;
  TableAllocator<uint32_t> alloc(std::move(arena));
  TableVector<uint32_t> first(1000, 7, alloc);
  TableVector<uint32_t> second(523'000, 9, alloc);  // 1.25 KB of the arena left
  TableVector<uint32_t> third(1000, 3, alloc);     // does not fit
  ASSERT_TRUE(watch.lock());
  EXPECT_TRUE(watch.lock()->owns(first.data()));
  EXPECT_TRUE(watch.lock()->owns(second.data()));
  EXPECT_FALSE(watch.lock()->owns(third.data()));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second.data()) % alignof(uint32_t), 0u);
  EXPECT_EQ(second.back(), 9u);

  // A copy has memory of its own; a move keeps the arena block.
  TableVector<uint32_t> copy = second;
  EXPECT_FALSE(watch.lock()->owns(copy.data()));
  TableVector<uint32_t> moved = std::move(first);
  EXPECT_TRUE(watch.lock()->owns(moved.data()));
  moved.push_back(8);  // grows out of the arena (the block cannot grow)
  EXPECT_EQ(moved.size(), 1001u);
  EXPECT_EQ(moved[0], 7u);

  // The arena goes with the last table that uses it.
  alloc = TableAllocator<uint32_t>();
  moved = TableVector<uint32_t>();
  second = TableVector<uint32_t>();
  third = TableVector<uint32_t>();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace mirla::mp4
