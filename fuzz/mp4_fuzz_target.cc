// libFuzzer entry point over the whole MP4 path a request takes: movie box,
// segment plan, sample lists with offsets, and sample extraction, all from
// one buffer in memory. Besides memory errors it traps on broken invariants:
// a plan whose ranges do not fit the tables it was made from, or samples
// whose sizes differ from their table entries.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "mp4/avdata.h"
#include "mp4/moov.h"
#include "mp4/rich_table.h"
#include "mp4/segment.h"

namespace {

using namespace mirla::mp4;

// Segments per plan that are extracted; plans of fuzzed files can be long.
constexpr size_t kSegmentsChecked = 32;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void extract(const ByteSource& source, const Mp4Meta& meta, const Segment& segment, std::string& buffer) {
  auto list = copy_sample_list(meta, segment);
  check(list.has_value());  // read_segments only plans ranges that exist

  auto samples = read_segment_samples(source, meta, segment, buffer);
  if (samples) {
    check(samples->video.size() == list->video.size());
    uint8_t sum = 0;
    for (size_t i = 0; i < samples->video.size(); ++i) {
      const Sample& s = samples->video[i];
      check(s.index == list->video[i].index && s.data.size() == list->video[i].size);
      for (uint8_t byte : s.data) sum ^= byte;
    }
    check(samples->audio.has_value() == list->audio.has_value());
    if (samples->audio) {
      check(samples->audio->size() == list->audio->size());
      for (size_t i = 0; i < samples->audio->size(); ++i) {
        check((*samples->audio)[i].data.size() == (*list->audio)[i].size);
      }
    }
    asm volatile("" : : "r"(sum));
  }

  std::string slow_buffer;
  (void)update_sample_offset(list->video, meta);
  (void)get_sample_data(source, list->video, slow_buffer);
  if (list->audio && meta.audio) {
    (void)update_sample_offset(*list->audio, *meta.audio);
    (void)get_sample_data(source, *list->audio, slow_buffer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  auto meta = parse_meta_data(bytes);
  if (!meta) return 0;
  const MemorySource source(bytes);
  std::string buffer;
  for (uint32_t segment_duration : {0u, 2000u, 10000u}) {
    const std::vector<Segment> plan = read_segments(*meta, segment_duration);
    for (size_t i = 0; i < plan.size() && i < kSegmentsChecked; ++i) {
      if (i > 0) check(plan[i].first_video > plan[i - 1].last_video);
      extract(source, *meta, plan[i], buffer);
    }
  }
  return 0;
}
