// libFuzzer entry point over the whole path a segment request takes: movie
// box, segment plan, sample extraction and the TS segment writer, all from
// one buffer in memory, so the tables and the NAL lengths inside the samples
// are fuzzed together. Besides memory errors it traps on broken invariants:
// a plan whose ranges do not fit the tables it was made from, samples whose
// numbers or sizes differ from their table entries, or a segment body that
// is not whole TS packets within its announced size bound.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mp4/avdata.h"
#include "mp4/byte_source.h"
#include "mp4/moov.h"
#include "mp4/segment.h"
#include "ts/common.h"
#include "ts/segment_writer.h"

namespace {

using namespace mirla;

// Segments per plan that are written; plans of fuzzed files can be long.
constexpr size_t kSegmentsChecked = 32;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Samples in [first, last] of a track; the planner only plans ranges that exist.
uint32_t planned_length(uint32_t first, uint32_t last, const mp4::TrackTables& track) {
  auto length = mp4::sample_range_length(first, last, std::min(track.stsz.size(), track.decode_times.size()));
  check(length.has_value());
  return *length;
}

// The samples are the planned ones, each as long as its table entry; every
// byte is touched so that a view outside the read buffer shows up.
void check_samples(std::span<const mp4::Sample> samples, const mp4::TrackTables& track, uint32_t first,
                   uint32_t length) {
  check(samples.size() == length);
  uint8_t sum = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const mp4::Sample& s = samples[i];
    check(s.index == first + i && s.data.size() == track.stsz[s.index]);
    for (uint8_t byte : s.data) sum ^= byte;
  }
  asm volatile("" : : "r"(sum));
}

void write_segment(const mp4::ByteSource& source, const mp4::Mp4Meta& meta, const mp4::Segment& segment,
                   std::string& read_buffer, std::string& body) {
  const uint32_t video_length = planned_length(segment.first_video, segment.last_video, meta);
  std::optional<uint32_t> audio_length;
  if (meta.audio) audio_length = planned_length(segment.first_audio, segment.last_audio, *meta.audio);

  auto samples = mp4::read_segment_samples(source, meta, segment, read_buffer);
  if (!samples) return;  // tables that place no data for a sample, or more data than the file holds
  check_samples(samples->video, meta, segment.first_video, video_length);
  check(samples->audio.has_value() == meta.audio.has_value());
  if (samples->audio) check_samples(*samples->audio, *meta.audio, segment.first_audio, *audio_length);

  // As the segment endpoint builds it.
  const ts::SegmentInput input{
      samples->video,
      meta.avc1,
      meta.timescale,
      samples->audio ? std::span<const mp4::Sample>(*samples->audio) : std::span<const mp4::Sample>(),
      meta.audio ? &meta.audio->mp4a : nullptr,
      meta.audio ? meta.audio->timescale : 0,
  };
  body.clear();
  if (meta.audio_only()) {
    ts::write_audio_ts_segment(input, body);
  } else {
    ts::write_ts_segment(input, body);
  }
  check(body.size() % ts::kPacketSize == 0 && body.size() <= ts::segment_size_bound(input));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  auto meta = mp4::parse_meta_data(bytes);
  const mp4::MemorySource source(bytes);
  // Read for the timing alone, the movie fails or plans as when read whole;
  // the buffer's stale bytes stand where the location values are not read.
  mp4::TableVector<uint8_t> timing_buffer(size + 64, 0xA5);
  auto timing = mp4::parse_meta_data(source, timing_buffer, mp4::TableScope::kTiming);
  check(timing.has_value() == meta.has_value());
  if (!meta) {
    check(timing.error().message == meta.error().message);
    return 0;
  }
  check(timing->decode_times == meta->decode_times && timing->stss == meta->stss &&
        timing->composition_shift == meta->composition_shift &&
        timing->presentation_offset == meta->presentation_offset &&
        (timing->audio.has_value() == meta->audio.has_value()) &&
        (!meta->audio || timing->audio->decode_times == meta->audio->decode_times));
  // A whole-looking file is taken to hold every sample until its tables are
  // read: never fewer than they place in it.
  if (timing->file_complete) {
    check(mp4::file_coverage(*timing, size).video_samples >= mp4::file_coverage(*meta, size).video_samples);
  }
  std::string read_buffer;
  std::string body;
  for (uint32_t segment_duration : {0u, 2000u, 10000u}) {
    const std::vector<mp4::Segment> plan = mp4::plan_segments(*meta, segment_duration);
    for (size_t i = 0; i < plan.size() && i < kSegmentsChecked; ++i) {
      // Segments follow each other: video ranges, or for sound alone the
      // audio ranges, one after the other.
      if (i > 0 && meta->audio_only()) check(plan[i].first_audio == plan[i - 1].last_audio + 1);
      if (i > 0 && !meta->audio_only()) check(plan[i].first_video > plan[i - 1].last_video);
      write_segment(source, *meta, plan[i], read_buffer, body);
    }
  }
  return 0;
}
