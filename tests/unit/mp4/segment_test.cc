#include "mp4/segment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/reference/mp4_model.h"

namespace mirla::mp4 {
namespace {

namespace reference = testing::reference;

// A movie with `n` video samples of delta `delta`, sync samples `sync`, and
// optionally a sound track of `frames` frames of 1024 ticks.
Mp4Meta movie(uint32_t n, uint32_t timescale, uint32_t delta, std::vector<uint32_t> sync,
              std::optional<std::pair<uint32_t, uint32_t>> audio = std::nullopt) {
  Mp4Meta m;
  m.timescale = timescale;
  m.decode_times = DecodeTimes(std::vector<SttsUnit>{{n, delta}}, n);
  m.stsz = SampleSizes::constant(n, 1);
  m.stss = std::move(sync);
  if (audio) {
    auto [frames, rate] = *audio;
    AudioTrak a;
    a.timescale = rate;
    a.decode_times = DecodeTimes(std::vector<SttsUnit>{{frames, 1024}}, frames);
    a.stsz = SampleSizes::constant(frames, 1);
    m.audio = a;
  }
  return m;
}

Segment seg(float duration, uint32_t fv, uint32_t lv, uint32_t fa = 0, uint32_t la = 0) {
  return Segment{duration, fv, lv, fa, la};
}

TEST(PlanSegments, CutsAtSyncSamplesAfterTheTargetLength) {
  const Mp4Meta m = movie(100, 30, 1, {1, 31, 61, 91});
  const std::vector<Segment> expected = {seg(2.0f, 0, 59), seg(40.0f / 30.0f, 60, 99)};
  EXPECT_EQ(plan_segments(m, 2000), expected);
  EXPECT_EQ(plan_segments(m, 2999), expected);
}

TEST(PlanSegments, WithoutASyncSampleWithinTheTargetTheSegmentRunsOnToTheNext) {
  // Sync samples 10 s apart in 2 s segments: 0-299 (10 s), then 300 to the end.
  EXPECT_EQ(plan_segments(movie(400, 30, 1, {1, 301}), 2000),
            (std::vector<Segment>{seg(10.0f, 0, 299), seg(100.0f / 30.0f, 300, 399)}));
  // One sync sample: one segment, the whole movie.
  EXPECT_EQ(plan_segments(movie(500, 25, 1, {1}), 4000), (std::vector<Segment>{seg(20.0f, 0, 499)}));
  // A sync sample within the target still cuts there, the next one runs on.
  EXPECT_EQ(plan_segments(movie(300, 25, 1, {1, 26, 201}), 2000),
            (std::vector<Segment>{seg(1, 0, 24), seg(7, 25, 199), seg(4, 200, 299)}));
  // Every sample a sync sample: segments follow each other to the end.
  EXPECT_EQ(plan_segments(movie(5, 1, 1, {1, 2, 3, 4, 5}), 2000),
            (std::vector<Segment>{seg(2, 0, 1), seg(2, 2, 3), seg(1, 4, 4)}));
  // The last segment starts at the last sample: one sample, the last delta.
  EXPECT_EQ(plan_segments(movie(5, 1, 1, {1, 5}), 3000), (std::vector<Segment>{seg(4, 0, 3), seg(1, 4, 4)}));
  // A target below one second makes one-sample segments.
  EXPECT_EQ(plan_segments(movie(3, 1, 1, {1, 2, 3}), 999),
            (std::vector<Segment>{seg(1, 0, 0), seg(1, 1, 1), seg(1, 2, 2)}));
}

TEST(PlanSegments, AudioFrameCrossingTheEndBelongsToTheSegmentItStartsIn) {
  const Mp4Meta m = movie(100, 30, 1, {1, 61}, std::pair{200u, 44100u});
  auto plan = plan_segments(m, 2000);
  ASSERT_EQ(plan.size(), 2u);
  // D = 0, F = 88200: frame 86 spans 88064-89088 and stays in segment 0.
  EXPECT_EQ(plan[0].first_audio, 0u);
  EXPECT_EQ(plan[0].last_audio, 86u);
  EXPECT_EQ(plan[1].first_audio, 87u);
  // The last segment ends with the video at 147000: frame 143 crosses it.
  EXPECT_EQ(plan[1].last_audio, 143u);
}

TEST(PlanSegments, AudioRangesAtTheEdges) {
  // No sound track: 0 and 0. A sound track without frames: the empty range
  // 0 .. 0xFFFFFFFF.
  EXPECT_EQ(plan_segments(movie(10, 1, 1, {1}), 20000)[0], seg(10, 0, 9, 0, 0));
  EXPECT_EQ(plan_segments(movie(10, 1, 1, {1}, std::pair{0u, 8000u}), 20000)[0], seg(10, 0, 9, 0, 0xFFFFFFFF));
  // A segment that starts after the last frame: an empty range after it.
  auto late = plan_segments(movie(10, 1, 1, {1, 6}, std::pair{2u, 1024u}), 5000);
  ASSERT_EQ(late.size(), 2u);
  EXPECT_EQ(late[0], seg(5, 0, 4, 0, 1));
  EXPECT_EQ(late[1], seg(5, 5, 9, 2, 1));
  // A sound timescale of 0 gives empty ranges.
  EXPECT_EQ(plan_segments(movie(10, 1, 1, {1}, std::pair{5u, 0u}), 20000)[0], seg(10, 0, 9, 0, 0xFFFFFFFF));
}

TEST(PlanSegments, DegenerateTablesGiveAnEmptyOrReducedPlan) {
  EXPECT_TRUE(plan_segments(movie(10, 0, 1, {1}), 2000).empty());                          // timescale 0
  Mp4Meta no_stts = movie(10, 30, 1, {1});
  no_stts.decode_times = DecodeTimes();
  EXPECT_TRUE(plan_segments(no_stts, 2000).empty());
  // Sync numbers 0 and beyond the track are not samples.
  EXPECT_EQ(plan_segments(movie(10, 1, 1, {0, 11, 0xFFFFFFFF, 6}), 2000), (std::vector<Segment>{seg(5, 5, 9)}));
}

TEST(PlanSegments, AMovieOfSoundAloneIsPlannedOnItsFrames) {
  constexpr float kFrame = 1024.0f / 44100.0f;
  // 2 s at 44.1 kHz: 88200 ticks, the first frame at or after it is 87.
  EXPECT_EQ(plan_segments(movie(0, 0, 0, {}, std::pair{100u, 44100u}), 2000),
            (std::vector<Segment>{seg(87 * 1024 / 44100.0f, 0, 0xFFFFFFFF, 0, 86),
                                  seg(13 * 1024 / 44100.0f, 0, 0xFFFFFFFF, 87, 99)}));
  // Below one second every frame starts a segment.
  EXPECT_EQ(plan_segments(movie(0, 0, 0, {}, std::pair{2u, 44100u}), 500),
            (std::vector<Segment>{seg(kFrame, 0, 0xFFFFFFFF, 0, 0), seg(kFrame, 0, 0xFFFFFFFF, 1, 1)}));
  // No frames or no timescale: nothing to plan.
  EXPECT_TRUE(plan_segments(movie(0, 0, 0, {}, std::pair{0u, 44100u}), 2000).empty());
  EXPECT_TRUE(plan_segments(movie(0, 0, 0, {}, std::pair{10u, 0u}), 2000).empty());
  // A video track, even one without sync samples, is planned on its video.
  EXPECT_TRUE(plan_segments(movie(10, 25, 1, {}, std::pair{100u, 44100u}), 2000).empty());
}

// The planning rules applied literally to per-sample arrays, with linear scans.
std::vector<Segment> reference_plan(const Mp4Meta& m, uint32_t segment_duration) {
  std::vector<Segment> plan;
  const auto& t = m.decode_times;
  const size_t n = t.size();
  if (n == 0 && m.audio) {
    // Sound alone: from each frame not yet planned to the first frame at or
    // after its start plus the target length.
    const auto& at = m.audio->decode_times;
    if (at.empty() || m.audio->timescale == 0) return plan;
    const uint64_t span = uint64_t{segment_duration / 1000} * m.audio->timescale;
    for (size_t s = 0; s < at.size();) {
      size_t j = s + 1;
      while (j < at.size() && !(at[j] >= at[s] + span)) ++j;
      const uint64_t end = j == at.size() ? at[at.size() - 1] + at.last_delta() : at[j];
      plan.push_back(Segment{static_cast<float>(end - at[s]) / static_cast<float>(m.audio->timescale), 0,
                             UINT32_MAX, static_cast<uint32_t>(s), static_cast<uint32_t>(j - 1)});
      s = j;
    }
    return plan;
  }
  if (m.stss.empty() || n == 0 || m.timescale == 0) return plan;
  std::vector<bool> sync(n);
  for (uint32_t k : m.stss) {
    if (k >= 1 && k <= n) sync[k - 1] = true;
  }
  auto saturate = [](float v) -> uint64_t {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0f) return UINT64_MAX;
    return static_cast<uint64_t>(v);
  };
  const uint64_t span = uint64_t{segment_duration / 1000} * m.timescale;
  size_t next = 0;
  for (uint32_t k : m.stss) {
    if (k == 0 || k > n || k - 1 < next) continue;
    const size_t s = k - 1;
    const uint64_t o = t[s];
    size_t j = s + 1;
    while (j < n && !(t[j] >= o + span)) ++j;
    Segment g;
    uint64_t length;
    if (j == n) {
      g.last_video = static_cast<uint32_t>(n - 1);
      length = t.last_delta() + t[n - 1] - o;
    } else {
      size_t cut = 0;
      for (size_t i = s + 1; i <= j; ++i) {
        if (sync[i]) cut = i;
      }
      if (cut == 0) {
        for (cut = j + 1; cut < n && !sync[cut]; ++cut) {
        }
      }
      if (cut == n) {
        g.last_video = static_cast<uint32_t>(n - 1);
        length = t.last_delta() + t[n - 1] - o;
      } else {
        g.last_video = static_cast<uint32_t>(cut - 1);
        length = t[cut] - o;
      }
    }
    g.first_video = static_cast<uint32_t>(s);
    g.duration = static_cast<float>(length) / static_cast<float>(m.timescale);
    if (m.audio && (m.audio->decode_times.empty() || m.audio->timescale == 0)) {
      g.first_audio = 0;
      g.last_audio = UINT32_MAX;
    } else if (m.audio) {
      const auto& at = m.audio->decode_times;
      const float v = static_cast<float>(m.timescale), a = static_cast<float>(m.audio->timescale);
      const uint64_t d = saturate(static_cast<float>(o) / v * a);
      const uint64_t f = saturate(static_cast<float>(o + length) / v * a);
      bool started = false, stopped = false;
      for (size_t i = 0; i < at.size() && !stopped; ++i) {
        if (!started) {
          if (at[i] >= d) {
            started = true;
            g.first_audio = static_cast<uint32_t>(i);
          }
        } else if (at[i] >= f) {
          g.last_audio = static_cast<uint32_t>(i - 1);
          stopped = true;
        }
      }
      if (!started) {
        g.first_audio = static_cast<uint32_t>(at.size());
        g.last_audio = static_cast<uint32_t>(at.size() - 1);
      } else if (!stopped) {
        g.last_audio = static_cast<uint32_t>(at.size() - 1);
      }
    }
    plan.push_back(g);
    next = g.last_video + 1;
  }
  return plan;
}

TEST(PlanSegments, AgreesWithTheLiteralRulesOnRandomTables) {
  std::mt19937 rng(20240601);
  auto pick = [&](std::initializer_list<uint32_t> values) {
    return *(values.begin() + std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng));
  };
  auto deltas = [&](uint32_t count, uint32_t usual) {
    std::vector<SttsUnit> stts;
    for (uint32_t i = 0; i < count;) {
      uint32_t run = std::uniform_int_distribution<uint32_t>(1, 20)(rng);
      // Mostly regular; sometimes 0, odd or huge (times wrap and decrease).
      uint32_t delta = pick({usual, usual, usual, usual, 0, usual + 7, 0x90000000u});
      stts.push_back({std::min(run, count - i), delta});
      i += run;
    }
    return stts;
  };
  for (int round = 0; round < 3000; ++round) {
    Mp4Meta m;
    const uint32_t n = std::uniform_int_distribution<uint32_t>(0, 120)(rng);
    m.timescale = pick({0, 1, 25, 30, 12800, 90000});
    m.decode_times = DecodeTimes(deltas(n, m.timescale == 0 ? 1 : std::max(1u, m.timescale / 25)), n);
    for (uint32_t i = 1; i <= n; ++i) {
      if (std::uniform_int_distribution<int>(0, 9)(rng) < 2) m.stss.push_back(i);
    }
    if (round % 5 == 0) m.stss.push_back(pick({0, n + 1, 1, n}));
    if (round % 7 == 0) std::shuffle(m.stss.begin(), m.stss.end(), rng);
    if (round % 3 != 0) {
      AudioTrak a;
      a.timescale = pick({0, 8000, 44100, 48000});
      const uint32_t frames = std::uniform_int_distribution<uint32_t>(0, 300)(rng);
      a.decode_times = DecodeTimes(deltas(frames, 1024), frames);
      m.audio = a;
    }
    const uint32_t duration = pick({0, 999, 1000, 2000, 2999, 4000, 60000});
    ASSERT_EQ(plan_segments(m, duration), reference_plan(m, duration)) << "round " << round;
  }
}

TEST(PlanSegments, ConsecutiveSegmentsShareAudioWithoutGapOrOverlap) {
  // Times large enough that f32 rounding matters (90 kHz, hours in): a first
  // sample (before the first sync sample, so in no segment) and a first
  // frame that last that long.
  Mp4Meta m = movie(20000, 90000, 3603, {}, std::pair{60000u, 44100u});
  m.decode_times = DecodeTimes(std::vector<SttsUnit>{{1, 1'000'000'000u}, {20000, 3603}}, 20001);
  m.stsz = SampleSizes::constant(20001, 1);
  for (uint32_t i = 1; i <= 20000; i += 50) m.stss.push_back(i + 1);
  // The same instant at 44.1 kHz.
  m.audio->decode_times = DecodeTimes(std::vector<SttsUnit>{{1, 490'000'000u}, {60000, 1024}}, 60001);
  m.audio->stsz = SampleSizes::constant(60001, 1);
  auto plan = plan_segments(m, 2000);
  ASSERT_GT(plan.size(), 100u);
  ASSERT_LT(plan[0].first_audio, 10u);
  ASSERT_GT(plan.back().last_audio, 30000u);
  for (size_t i = 1; i < plan.size(); ++i) {
    ASSERT_EQ(plan[i].first_video, plan[i - 1].last_video + 1);
    ASSERT_EQ(plan[i].first_audio, plan[i - 1].last_audio + 1) << i;
  }
}

TEST(PlanSegments, ADayAt90kHzPlansPast32BitTimes) {
  // 24 hours at 25 fps in 90 kHz ticks (7.776e9 in all: 32 bits end after
  // 13.25 hours), a sync sample every 2 s, sound at 96 kHz (8.3e9 ticks).
  constexpr uint32_t kSamples = 24 * 3600 * 25;
  constexpr uint32_t kFrames = uint64_t{24} * 3600 * 96000 / 1024;
  Mp4Meta m = movie(kSamples, 90000, 3600, {}, std::pair{kFrames, 96000u});
  for (uint32_t i = 1; i <= kSamples; i += 50) m.stss.push_back(i);
  const auto plan = plan_segments(m, 2000);
  ASSERT_EQ(plan.size(), kSamples / 50);
  for (size_t i = 0; i < plan.size(); ++i) {
    ASSERT_EQ(plan[i].duration, 2.0f) << i;
    ASSERT_EQ(plan[i].first_video, i * 50) << i;
    if (i > 0) {
      ASSERT_EQ(plan[i].first_audio, plan[i - 1].last_audio + 1) << i;
    }
  }
  // 60000 s in: 5.4e9 video ticks, audio frame 5,625,000 (5.76e9 ticks).
  EXPECT_EQ(plan[30000].first_audio, 5'625'000u);
  EXPECT_EQ(plan.back().last_video, kSamples - 1);
  EXPECT_EQ(plan.back().last_audio, kFrames - 1);
}

TEST(SampleRangeLength, EmptyWrappedAndOutOfRange) {
  EXPECT_EQ(sample_range_length(60, 99, 100), 40u);
  EXPECT_EQ(sample_range_length(0, 0xFFFFFFFF, 0), 0u);
  EXPECT_EQ(sample_range_length(100, 99, 100), 0u);
  EXPECT_EQ(sample_range_length(60, 100, 100), std::nullopt);
  EXPECT_EQ(sample_range_length(60, 50, 100), std::nullopt);  // more than one below
}

TEST(ReferenceSampleList, CopiesTheEntriesOfOneSegment) {
  Mp4Meta m = movie(100, 30, 1, {1, 31, 61, 91}, std::pair{200u, 44100u});
  std::vector<uint32_t> sizes;
  for (uint32_t i = 0; i < 100; ++i) sizes.push_back(1000 + i);
  m.stsz = SampleSizes(sizes);
  const std::vector<Segment> plan = plan_segments(m, 2000);
  ASSERT_EQ(plan.size(), 2u);
  auto list = reference::copy_sample_list(m, plan[1]);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->video.size(), 40u);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(list->video[i], (reference::StszUnit{0, 60 + i, 1060 + i}));
  ASSERT_TRUE(list->audio);
  EXPECT_EQ(list->audio->front().index, 87u);
  EXPECT_EQ(list->audio->back().index, 143u);
}

TEST(ReferenceSampleList, AudioListAbsentOrEmpty) {
  const Mp4Meta video_only = movie(10, 1, 1, {1});
  EXPECT_FALSE(reference::copy_sample_list(video_only, plan_segments(video_only, 2000)[0])->audio);
  const Mp4Meta silent = movie(10, 1, 1, {1}, std::pair{0u, 8000u});
  auto list = reference::copy_sample_list(silent, plan_segments(silent, 2000)[0]);
  ASSERT_TRUE(list->audio);
  EXPECT_TRUE(list->audio->empty());
}

TEST(ReferenceSampleList, RangesOutsideTheTablesAreRefused) {
  Mp4Meta m = movie(10, 1, 1, {1}, std::pair{4u, 8000u});
  for (const Segment& outside : {seg(1, 5, 10), seg(1, 5, 3), seg(1, 0, 0, 2, 4)}) {
    EXPECT_EQ(reference::copy_sample_list(m, outside).error().message, "the segment does not fit the sample tables");
  }
  EXPECT_TRUE(reference::copy_sample_list(m, seg(1, 0, 9, 4, 3)));
}

}  // namespace
}  // namespace mirla::mp4
