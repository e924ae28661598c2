/*
 * Turns the production parsers' compact sample tables into one record per sample or chunk, copies
 * one segment's sample range, places each sample in the file through SampleLocator, and reads
 * sample bytes into one shared buffer. The usual order is to parse or copy the records, then fill
 * their offsets with update_sample_offset, then read them with get_sample_data. Both
 * update_sample_offset overloads go through fill_offsets. One takes a parsed movie's tables; the
 * other rebuilds compact tables from record lists. The Sample spans returned point into
 * read_buffer, so that string must outlive them and must not be changed meanwhile.
 */
#include "support/reference/mp4_model.h"

#include <algorithm>
#include <cstring>

#include "mp4/sample_locator.h"

namespace mirla::testing::reference {

using mp4::SampleLocator;

// Parsing is left to the production reader, so errors match it; each size becomes a record with
// index i and offset 0, to be filled later.
Result<std::vector<StszUnit>> parse_stsz(std::span<const uint8_t> stbl) {
  auto sizes = mp4::parse_sample_sizes(stbl);
  if (!sizes) return std::unexpected(sizes.error());
  std::vector<StszUnit> out(sizes->size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = StszUnit{0, static_cast<uint32_t>(i), (*sizes)[i]};
  return out;
}

// Same pattern as parse_stsz: the record index is the position in the parsed offset list.
Result<std::vector<StcoUnit>> parse_stco(std::span<const uint8_t> stbl) {
  auto offsets = mp4::parse_chunk_offsets(stbl);
  if (!offsets) return std::unexpected(offsets.error());
  std::vector<StcoUnit> out(offsets->size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = StcoUnit{static_cast<uint32_t>(i), (*offsets)[i]};
  return out;
}

// Each track's sample count is the shorter of its stsz and decode-time tables, so a range must fit
// both; sample_range_length checks first..last against that count.
Result<SampleList> copy_sample_list(const mp4::Mp4Meta& meta, const mp4::Segment& segment) {
  SampleList list;
  const size_t video_count = std::min(meta.stsz.size(), meta.decode_times.size());
  auto video_length = mp4::sample_range_length(segment.first_video, segment.last_video, video_count);
  if (!video_length) return not_found("the segment does not fit the sample tables");
  // Stays empty for a movie without sound, which leaves list.audio absent; an audio range that
  // does not fit fails the whole copy.
  std::optional<uint32_t> audio_length;
  if (meta.audio) {
    const size_t audio_count = std::min(meta.audio->stsz.size(), meta.audio->decode_times.size());
    audio_length = mp4::sample_range_length(segment.first_audio, segment.last_audio, audio_count);
    if (!audio_length) return not_found("the segment does not fit the sample tables");
  }
  // Copies `length` consecutive entries from `first`, e.g. first 3, length 2 gives indices 3 and 4
  // with their stsz sizes and offset 0; the range check above keeps the indexing within stsz.
  auto copy = [](const mp4::TrackTables& track, uint32_t first, uint32_t length) {
    std::vector<StszUnit> out(length);
    for (uint32_t i = 0; i < length; ++i) out[i] = StszUnit{0, first + i, track.stsz[first + i]};
    return out;
  };
  list.video = copy(meta, segment.first_video, *video_length);
  if (meta.audio) list.audio = copy(*meta.audio, segment.first_audio, *audio_length);
  return list;
}

namespace {

// Each sample is located by its index; one the locator cannot place keeps its current offset, and
// the loop still handles every later sample before reporting false.
bool fill_offsets(SampleLocator&& locator, std::span<StszUnit> samples) {
  bool all_found = true;
  for (StszUnit& sample : samples) {
    auto offset = locator.locate(sample.index);
    if (offset) {
      sample.offset = *offset;
    } else {
      all_found = false;
    }
  }
  return all_found;
}

}  // namespace

bool update_sample_offset(std::span<StszUnit> samples, const mp4::TrackTables& track) {
  return fill_offsets(SampleLocator(track), samples);
}

// Only first_chunk and samples_per_chunk are set; the derived fields stay zero until
// build_chunk_runs.
Result<std::vector<mp4::StscUnit>> parse_stsc(std::span<const uint8_t> stbl) {
  auto entries = mp4::parse_chunk_run_entries(stbl);
  if (!entries) return std::unexpected(entries.error());
  std::vector<mp4::StscUnit> units;
  for (const mp4::ChunkRun& run : *entries) {
    units.push_back({.first_chunk = run.first_chunk, .samples_per_chunk = run.samples_per_chunk});
  }
  return units;
}

// A run spans from its first_chunk to the chunk before the next run's first_chunk, and samples are
// numbered cumulatively from 0. Example: runs (1,2),(3,1) with 4 chunks give run 0 chunks 1..2, 4
// samples, samples 0..3, and run 1 chunks 3..4, 2 samples, samples 4..5.
void build_chunk_runs(std::span<mp4::StscUnit> runs, uint32_t chunk_count) {
  uint32_t s = 0;
  for (size_t j = 0; j < runs.size(); ++j) {
    mp4::StscUnit& run = runs[j];
    // Chunk numbers are 1-based, so chunk_count + 1 is the chunk just past the end.
    uint32_t next = j + 1 < runs.size() ? runs[j + 1].first_chunk : chunk_count + 1;
    run.last_chunk = next - 1;
    run.sample_count = run.samples_per_chunk * (next - run.first_chunk);
    run.first_sample = s;
    s += run.sample_count;
    // A run with no samples gets last_sample one below its first_sample, which wraps when that is
    // 0.
    run.last_sample = s - 1;
  }
}

// The chunk count given to ChunkRuns is the last run's last_chunk, so the units must have been
// through build_chunk_runs; no units give a count of 0.
mp4::ChunkRuns chunk_runs_from_units(std::span<const mp4::StscUnit> units) {
  mp4::TableVector<mp4::ChunkRun> runs;
  for (const mp4::StscUnit& unit : units) runs.push_back({unit.first_chunk, unit.samples_per_chunk, 0});
  return mp4::ChunkRuns(std::move(runs), units.empty() ? 0 : units.back().last_chunk);
}

// Plain size and offset arrays are taken from the records in list order (their index fields are
// not read), then turned into the compact tables, so the model goes through the same SampleLocator
// as the parsed-movie overload.
bool update_sample_offset(std::span<StszUnit> samples, std::span<const StszUnit> stsz,
                          std::span<const mp4::StscUnit> stsc, std::span<const StcoUnit> stco) {
  std::vector<uint32_t> sizes(stsz.size());
  for (size_t i = 0; i < stsz.size(); ++i) sizes[i] = stsz[i].size;
  std::vector<uint64_t> chunk_offsets(stco.size());
  for (size_t i = 0; i < stco.size(); ++i) chunk_offsets[i] = stco[i].offset;
  const mp4::SampleSizes compact_sizes(sizes);
  const mp4::ChunkRuns runs = chunk_runs_from_units(stsc);
  const mp4::ChunkOffsets compact_offsets(chunk_offsets);
  return fill_offsets(SampleLocator(compact_sizes, runs, compact_offsets), samples);
}

std::vector<mp4::Sample> get_sample_data(const mp4::ByteSource& file, std::span<const StszUnit> samples,
                                         std::string& read_buffer) {
  // Every sample gets its own copy, so the total is bounded by the file size.
  std::vector<bool> kept(samples.size());
  uint64_t total = 0;
  // Greedy in list order: a sample that would push the total past the file size is skipped, yet
  // later ones may still fit. E.g. a 100-byte file and sizes 60, 50, 30 keep 60 and 30, total 90.
  for (size_t i = 0; i < samples.size(); ++i) {
    if (total + samples[i].size > file.size()) continue;
    kept[i] = true;
    total += samples[i].size;
  }
  std::vector<size_t> positions(samples.size());
  // The buffer is sized once to the total before any span is taken; the lambda returns n, so every
  // byte is kept, including the slots of failed reads.
  read_buffer.resize_and_overwrite(static_cast<size_t>(total), [&](char* p, size_t n) {
    auto* bytes = reinterpret_cast<uint8_t*>(p);
    size_t pos = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      if (!kept[i]) continue;
      positions[i] = pos;
      // A failed read only drops the sample from the output; its slot still advances pos, so later
      // positions do not move.
      if (!mp4::read_or_zero(file, samples[i].offset, std::span(bytes + pos, samples[i].size))) kept[i] = false;
      pos += samples[i].size;
    }
    return n;
  });
  std::vector<mp4::Sample> out;
  out.reserve(samples.size());
  // Spans are made only after the buffer is complete and alias read_buffer directly.
  const auto* base = reinterpret_cast<const uint8_t*>(read_buffer.data());
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!kept[i]) continue;
    mp4::Sample sample;
    sample.data = std::span<const uint8_t>(base + positions[i], samples[i].size);
    sample.index = samples[i].index;
    out.push_back(sample);
  }
  return out;
}

}  // namespace mirla::testing::reference
