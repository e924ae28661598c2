/*
 * Checks how read_child_box reads one child box with a 32-bit size or a 64-bit largesize, which
 * declared sizes it refuses, and how find_mp4_box steps over 64-bit siblings. first_child turns
 * each result into one string, so a single comparison checks the type, the payload and where the
 * reader stands.
 */
#include "mp4/box.h"

#include <gtest/gtest.h>

#include <string>

#include "support/mp4_builder.h"

namespace mirla::mp4 {
namespace {

using testing::mp4::Bytes;
using testing::mp4::be32;
using testing::mp4::box;
using testing::mp4::box64;
using testing::mp4::box64_with_size;
using testing::mp4::box_with_size;
using testing::mp4::cat;
using testing::mp4::text;

// What read_child_box makes of the first box of `parent`: its type and
// payload, and where the reader stands after it; or "refused" and the reader
// where it was.
std::string first_child(const Bytes& parent) {
  ByteReader r(parent);
  ChildBox child;
  // A refused box reports the reader's position, so every refused row also checks that a failed
  // read leaves the reader at 0, where it began.
  if (!read_child_box(r, &child)) return "refused at " + std::to_string(r.pos());
  // A payload of abc ends at 8 + 3 = 11 in a 32-bit box and at 16 + 3 = 19 in a 64-bit one. The
  // reader stops after the box, not at the end of the parent, so trailing bytes are left for the
  // next call.
  return std::string(child.type.begin(), child.type.end()) + " " + std::string(child.payload.begin(), child.payload.end()) +
         " then " + std::to_string(r.pos());
}

// A size of 0 is refused rather than read to the end. The 2^32 + 19 row would become 19 if
// truncated to 32 bits, which is exactly the box's real length, so only a full 64-bit comparison
// refuses it.
TEST(ReadChildBox, ThirtyTwoAndSixtyFourBitSizes) {
  struct Case {
    const char* name;
    Bytes parent;
    std::string expected;
  } cases[] = {
      {"32-bit size", cat({box("free", text("abc")), Bytes(4, 0)}), "free abc then 11"},
      {"64-bit size", cat({box64("mdat", text("abc")), Bytes(4, 0)}), "mdat abc then 19"},
      {"64-bit size, empty payload", box64("free", {}), "free  then 16"},
      {"largesize below its 16-byte header", box64_with_size(15, "free", text("abc")), "refused at 0"},
      {"largesize 8 (a 32-bit header's size)", box64_with_size(8, "free", text("abcdefgh")), "refused at 0"},
      {"largesize 0", box64_with_size(0, "free", {}), "refused at 0"},
      {"largesize one past the parent", box64_with_size(20, "free", text("abc")), "refused at 0"},
      // A largesize that a narrower size type would wrap into a small payload.
      {"largesize 2^32 + 19", box64_with_size((uint64_t{1} << 32) + 19, "free", text("abc")), "refused at 0"},
      {"largesize 2^64 - 1", box64_with_size(UINT64_MAX, "free", text("abc")), "refused at 0"},
      {"largesize cut short", cat({be32(1), text("mdat"), be32(0)}), "refused at 0"},
      {"size 0 (to the end)", box_with_size(0, "mdat", text("abc")), "refused at 0"},
      {"size 7", box_with_size(7, "free", text("abc")), "refused at 0"},
      {"32-bit size past the parent", box_with_size(12, "free", text("abc")), "refused at 0"},
      {"header cut short", Bytes{0, 0, 0, 8, 'f', 'r'}, "refused at 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_child(c.parent), c.expected) << c.name;
}

TEST(FindMp4Box, WalksOverSixtyFourBitSiblings) {
  auto payload_of = [](const Bytes& parent) {
    // found is an expected; on failure its message is returned so the last check can compare the
    // text.
    auto found = find_mp4_box("stts", parent);
    return found ? std::string(found->begin(), found->end()) : "error: " + found.error().message;
  };
  const Bytes target = box("stts", text("payload"));
  // The 64-bit free box is 16 + 2 = 18 bytes and must be skipped by its largesize to reach the
  // stts after it.
  EXPECT_EQ(payload_of(cat({box64("free", text("xx")), target})), "payload");
  EXPECT_EQ(payload_of(cat({box("free", {}), box64("stts", text("wide"))})), "wide");
  // A 64-bit sibling running past the parent ends the walk.
  EXPECT_EQ(payload_of(cat({box64_with_size(100, "free", text("xx")), target})), "error: can not find the box");
}

}  // namespace
}  // namespace mirla::mp4
