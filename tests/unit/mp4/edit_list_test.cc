/*
 * Checks the edit list arithmetic step by step. parse_elst reads the entries of an elst payload.
 * track_edit reduces them to a delay, a first media time and a cut flag, and track_edit_of_trak
 * does both from a trak payload. track_lead turns an edit into a lead in track ticks, and
 * presentation_offsets moves two tracks so that they start together. Each function takes the type
 * the one before it gives, so these tests fix the numbers and the refusals at every stage.
 */
#include "mp4/edit_list.h"

#include <gtest/gtest.h>

#include "support/mp4_builder.h"

namespace mirla::mp4 {
namespace {

using testing::mp4::Bytes;
using testing::mp4::be32;
using testing::mp4::box;
using testing::mp4::cat;
namespace b = testing::mp4;

// The payload of an elst box made by the builder.
Bytes payload(const Bytes& elst_box) { return Bytes(elst_box.begin() + 8, elst_box.end()); }

// A version 0 entry takes 12 bytes and a version 1 entry 20, after an 8-byte header of version,
// flags and count. A count the remaining bytes cannot hold, up to 0xFFFFFFFF, is refused, and so
// is any version above 1; every refusal has the same message.
TEST(ParseElst, ReadsBothVersionsAndRefusesWhatThePayloadCannotHold) {
  using Entries = std::vector<EditEntry>;
  // -1 is kept as the media time of an empty edit.
  EXPECT_EQ(*parse_elst(payload(b::elst(0, {{1000, -1}, {6000, 1024}}))), (Entries{{1000, -1}, {6000, 1024}}));
  // Version 1 durations and media times are 64 bits wide, so 2^33 and 2^40 come back unchanged.
  EXPECT_EQ(*parse_elst(payload(b::elst(1, {{uint64_t{1} << 33, -1}, {7, int64_t{1} << 40}}))),
            (Entries{{uint64_t{1} << 33, -1}, {7, int64_t{1} << 40}}));
  EXPECT_TRUE(parse_elst(payload(b::elst(0, {})))->empty());
  // Version 0 media times are signed 32 bits.
  EXPECT_EQ(parse_elst(payload(b::elst(0, {{5, 0xFFFFFFFE}})))->at(0).media_time, -2);

  const Bytes one_v0 = payload(b::elst(0, {{5, 0}}));
  const Bytes one_v1 = payload(b::elst(1, {{5, 0}}));
  struct Case {
    const char* name;
    Bytes payload;
  } malformed[] = {
      {"empty", {}},
      {"header cut short", Bytes(7, 0)},
      {"version 2", cat({{2, 0, 0, 0}, be32(0)})},
      {"count beyond the payload", cat({{0, 0, 0, 0}, be32(2), Bytes(12, 0)})},
      {"huge count", cat({{0, 0, 0, 0}, be32(0xFFFFFFFF), Bytes(12, 0)})},
      {"version 0 entry cut short", Bytes(one_v0.begin(), one_v0.end() - 1)},
      {"version 1 entry cut short", Bytes(one_v1.begin(), one_v1.end() - 1)},
      // A version 1 entry is 20 bytes: 12 bytes are not one.
      {"version 1 with a version 0 entry", cat({{1, 0, 0, 0}, be32(1), Bytes(12, 0)})},
  };
  for (const Case& c : malformed) EXPECT_EQ(parse_elst(c.payload).error().message, "can not parse elst") << c.name;
}

// Leading empty edits (media time -1) add up into the delay, and the first media edit gives the
// media time. Any later media edit sets the cut flag, even with empty edits between. Trailing
// empty edits are dropped. The result is nullopt when there is no media edit, when a media time is
// below -1 or above UINT32_MAX, or when the delay passes 32 bits, whether from one entry or from a
// sum. The UINT64_MAX + 2 row checks that the sum does not wrap back into range.
TEST(TrackEdit, EmptyEditsDelayTheFirstMediaEditShifts) {
  struct Case {
    const char* name;
    std::vector<EditEntry> entries;
    std::optional<TrackEdit> expected;
  } cases[] = {
      {"B-frame delay", {{6000, 1024}}, TrackEdit{0, 1024, false}},
      {"media from 0", {{6000, 0}}, TrackEdit{0, 0, false}},
      {"an empty edit, then the media", {{500, -1}, {6000, 0}}, TrackEdit{500, 0, false}},
      {"two empty edits add up", {{500, -1}, {250, -1}, {6000, 2112}}, TrackEdit{750, 2112, false}},
      {"an empty edit at the end is not applied", {{6000, 1024}, {500, -1}}, TrackEdit{0, 1024, false}},
      {"a second media edit is a cut", {{3000, 0}, {3000, 90000}}, TrackEdit{0, 0, true}},
      {"a cut after a pause", {{3000, 0}, {200, -1}, {3000, 90000}}, TrackEdit{0, 0, true}},
      {"no entries", {}, std::nullopt},
      {"only empty edits", {{500, -1}}, std::nullopt},
      {"media time below -1", {{6000, -2}}, std::nullopt},
      {"media time beyond 32 bits", {{6000, int64_t{1} << 32}}, std::nullopt},
      {"media time at the 32-bit limit", {{6000, UINT32_MAX}}, TrackEdit{0, UINT32_MAX, false}},
      {"delay beyond 32 bits", {{uint64_t{1} << 32, -1}, {6000, 0}}, std::nullopt},
      {"delays adding up beyond 32 bits", {{UINT32_MAX, -1}, {1, -1}, {6000, 0}}, std::nullopt},
      {"delays that would wrap 64 bits", {{UINT64_MAX, -1}, {2, -1}, {6000, 0}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(track_edit(c.entries), c.expected) << c.name;
}

TEST(TrackEdit, FromTheTrackBox) {
  const Bytes trak = b::trak("vide", 12800, {});
  // +8 skips the trak's own header; a trak with no edit list gives nullopt.
  EXPECT_EQ(track_edit_of_trak(Bytes(trak.begin() + 8, trak.end())), std::nullopt);
  const Bytes edited = b::with_edit_list(trak, b::elst(0, {{40, -1}, {6000, 1024}}));
  EXPECT_EQ(track_edit_of_trak(Bytes(edited.begin() + 8, edited.end())), (TrackEdit{40, 1024, false}));
  // An elst whose count of 3 has no entries behind it is not applied at all.
  const Bytes damaged = b::with_edit_list(trak, box("elst", cat({{0, 0, 0, 0}, be32(3)})));
  EXPECT_EQ(track_edit_of_trak(Bytes(damaged.begin() + 8, damaged.end())), std::nullopt);
}

// With an edit, the lead is the media time minus the delay, where the delay is converted from
// movie ticks to track ticks and rounded to nearest. An edit of 500 movie ticks at 1000 per second
// is 0.5 s, which is 24000 ticks at 48000, so the lead is 0 - 24000. Without an edit, the fourth
// argument alone is the lead. In the last row the full product would be near 2^64, yet the
// expected value is -(2^40).
TEST(TrackLead, MediaTimeMinusTheDelayInTrackTicks) {
  EXPECT_EQ(track_lead(std::nullopt, 1000, 12800), 0);
  EXPECT_EQ(track_lead(std::nullopt, 1000, 12800, 1024), 1024);  // the composition shift alone
  EXPECT_EQ(track_lead(TrackEdit{0, 1024}, 1000, 48000), 1024);
  EXPECT_EQ(track_lead(TrackEdit{500, 0}, 1000, 48000), -24000);       // half a second late
  EXPECT_EQ(track_lead(TrackEdit{1, 1024}, 3, 44100), 1024 - 14700);  // 44100 / 3
  EXPECT_EQ(track_lead(TrackEdit{1, 0}, 3, 12800), -4267);            // 4266.67, rounded
  // Without a movie timescale the delay cannot be placed.
  EXPECT_EQ(track_lead(TrackEdit{500, 2112}, 0, 48000), 2112);
  // The largest values an edit may hold do not overflow.
  EXPECT_EQ(track_lead(TrackEdit{UINT32_MAX, 0}, 1, UINT32_MAX), -(int64_t{1} << 40));
}

// Each track's offset is the gap, in its own ticks, between its lead and the greatest of 0 and
// every track's lead in seconds; the track that leads most gets 0. With B-frames and priming,
// video leads by 80 ms and sound by about 21.3 ms, so sound moves 3840 - 1024 = 2816 ticks. The
// floor of 0 lets two late tracks each keep their own delay. A missing track, or one with
// timescale 0, moves nothing and counts for nothing. Results are clamped to INT32_MAX.
TEST(PresentationOffsets, MoveBothTracksByTheLeadOfTheOneThatLeadsMost) {
  using T = TrackTiming;
  using O = PresentationOffsets;
  struct Case {
    const char* name;
    std::optional<T> video, audio;
    O expected;
  } cases[] = {
      {"no edits", T{12800, 0}, T{44100, 0}, O{0, 0}},
      // ffmpeg's B-frame movie: pictures from 1024 / 12800 = 80 ms, sound from
      // its encoder delay 1024 / 48000 = 21.3 ms: the sound moves by
      // 80 ms - 21.3 ms = 3840 - 1024 ticks.
      {"B-frames and AAC priming", T{12800, 1024}, T{48000, 1024}, O{0, 2816}},
      // No B-frames: the pictures move by 1024 / 44100 s = 297.2 video ticks.
      {"AAC priming alone", T{12800, 0}, T{44100, 1024}, O{297, 0}},
      {"the composition shift alone", T{12800, 1024}, T{48000, 0}, O{0, 3840}},
      {"rounded to the nearest audio tick", T{3, 1}, T{8000, 0}, O{0, 2667}},
      {"sound half a second late", T{12800, 0}, T{48000, -24000}, O{0, 24000}},
      {"both late: each keeps its delay", T{12800, -1280}, T{48000, -4800}, O{1280, 4800}},
      {"video late, sound primed", T{12800, -1280}, T{48000, 1024}, O{1553, 0}},  // (100 + 21.3) ms
      {"equal leads in time", T{12800, 1280}, T{48000, 4800}, O{0, 0}},
      {"no sound track", T{12800, 1024}, std::nullopt, O{0, 0}},
      {"sound alone, primed", std::nullopt, T{44100, 1024}, O{0, 0}},
      {"sound alone, late", std::nullopt, T{44100, -4410}, O{0, 4410}},
      {"video timescale 0 counts for nothing", T{0, 1024}, T{48000, 1024}, O{0, 0}},
      {"audio timescale 0 counts for nothing", T{12800, 1024}, T{0, 5}, O{0, 0}},
      {"clamped", T{1, int64_t{1} << 40}, T{UINT32_MAX, 0}, O{0, INT32_MAX}},
  };
  for (const Case& c : cases) EXPECT_EQ(presentation_offsets(c.video, c.audio), c.expected) << c.name;
}

}  // namespace
}  // namespace mirla::mp4
