/*
 * Writes a segment's video samples and audio windows as separate runs of TS packets into one
 * ByteWriter, recording each group's start, length and timestamp, so tests can compare groups one
 * at a time with the segment writer. Also writes a single continuation packet for a given payload.
 */
#include "support/reference/ts_model.h"

#include <algorithm>
#include <optional>

#include "ts/common.h"

namespace mirla::testing::reference {

std::vector<PacketGroup> write_video_groups(const ts::video::VideoTrack& track, std::span<const mp4::Sample> samples,
                                            ByteWriter& out) {
  std::vector<PacketGroup> groups;
  groups.reserve(samples.size());
  // One counter serves every group, so continuity numbers run on across samples; i == 0 marks the
  // first sample for write_video_group.
  ts::ContinuityCounter counter;
  for (size_t i = 0; i < samples.size(); ++i) {
    const size_t offset = out.size();
    const uint64_t timestamp = ts::video::write_video_group(track, samples[i], i == 0, counter, out);
    groups.push_back({timestamp, offset, out.size() - offset});
  }
  return groups;
}

std::vector<AudioPacketGroup> write_audio_groups(const ts::audio::AudioTrack& track,
                                                 std::span<const uint64_t> window_times,
                                                 std::span<const mp4::Sample> frames, ByteWriter& out) {
  std::vector<AudioPacketGroup> groups;
  ts::audio::AudioGroupState state;
  // Stops as soon as all frames are used, even if windows remain.
  for (size_t w = 0; w < window_times.size() && !frames.empty(); ++w) {
    std::optional<uint64_t> end;
    if (w + 1 < window_times.size()) end = window_times[w + 1];
    // Without an end, which is the case only for the last window, frames_in_window may take every
    // remaining frame.
    const size_t count = ts::audio::frames_in_window(track, frames, end);
    if (count == 0) continue;
    const size_t offset = out.size();
    ts::audio::write_audio_group(track, frames.first(count), state, out);
    frames = frames.subspan(count);
    // A window whose frames produced no bytes records no group.
    if (out.size() != offset) groups.push_back({{window_times[w], offset, out.size() - offset}, w});
  }
  return groups;
}

void make_ts_packet(uint16_t pid, uint8_t counter, std::span<const uint8_t> payload, ByteWriter& out) {
  // The payload is cut before the header is written, so the length the header is built for matches
  // the bytes that follow.
  payload = payload.first(std::min(payload.size(), ts::kMaxPayload));
  ts::start_continuation_packet(pid, counter, payload.size(), out);
  out.write_bytes(payload);
}

}  // namespace mirla::testing::reference
