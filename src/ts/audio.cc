#include "ts/audio.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ts/adts.h"
#include "ts/pes.h"

namespace mirla::ts::audio {
namespace {

// The first packet of an audio PES: 4-byte header and a 2-byte adaptation
// field carrying only the flags, then PES bytes; with the PCR, an 8-byte
// adaptation field.
constexpr size_t kFirstPacketRoom = kPacketSize - 6;
constexpr size_t kFirstPacketRoomWithPcr = kPacketSize - 12;

constexpr uint8_t kFlagsFirstInSegment = 0xC0;  // discontinuity, random access
constexpr uint8_t kFlagsNone = 0x00;
constexpr uint8_t kFlagPcr = 0x10;

bool frameable(const mp4::Sample& frame) { return frame.data.size() <= ts::kMaxAdtsFrameData; }

// Presentation time in track units: the decode time moved by the offset.
uint64_t frame_ticks(const mp4::Sample& frame) {
  const uint64_t offset = frame.composition_offset > 0 ? static_cast<uint64_t>(frame.composition_offset) : 0;
  return uint64_t{frame.decode_time} + offset;
}

void start_first_packet(uint8_t counter, uint8_t flags, size_t pes_size, ByteWriter& out) {
  const size_t stuffing = pes_size < kFirstPacketRoom ? kFirstPacketRoom - pes_size : 0;
  uint8_t* p = out.extend(6 + stuffing);
  put_packet_header(p, kAudioPid, true, AdaptationControl::kAdaptationAndPayload, counter);
  p[4] = static_cast<uint8_t>(1 + stuffing);
  p[5] = flags;
  std::memset(p + 6, 0xFF, stuffing);
}

void start_first_packet_with_pcr(uint8_t counter, uint8_t flags, uint64_t pcr_27mhz, size_t pes_size,
                                 ByteWriter& out) {
  const size_t stuffing = pes_size < kFirstPacketRoomWithPcr ? kFirstPacketRoomWithPcr - pes_size : 0;
  uint8_t* p = out.extend(12 + stuffing);
  put_packet_header(p, kAudioPid, true, AdaptationControl::kAdaptationAndPayload, counter);
  p[4] = static_cast<uint8_t>(7 + stuffing);
  p[5] = flags | kFlagPcr;
  put_pcr(p + 6, pcr_27mhz);
  std::memset(p + 12, 0xFF, stuffing);
}

// One PES of frames [0, count) of `frames`, all of them frameable.
void write_pes(const AudioTrack& track, std::span<const mp4::Sample> frames, size_t payload_size,
               AudioGroupState& state, ByteWriter& out) {
  const size_t total = ts::kAudioPesHeaderSize + payload_size;
  const uint8_t flags = state.first_pes ? kFlagsFirstInSegment : kFlagsNone;
  state.first_pes = false;
  size_t first_room = kFirstPacketRoom;
  if (state.with_pcr) {
    start_first_packet_with_pcr(state.counter.next(), flags, to_27mhz(frame_ticks(frames.front()), track.timescale),
                                total, out);
    first_room = kFirstPacketRoomWithPcr;
  } else {
    start_first_packet(state.counter.next(), flags, total, out);
  }
  PesPacketizer pes(out, kAudioPid, state.counter, total, first_room);
  pes.write_bytes(ts::make_audio_pes_header(frame_time_90khz(frames.front(), track.timescale), payload_size));
  for (const mp4::Sample& frame : frames) {
    pes.write_bytes(ts::make_adts_header(track.adts_fixed, frame.data.size()));
    pes.write_bytes(frame.data);
  }
  pes.finish();
}

}  // namespace

uint64_t frame_time_90khz(const mp4::Sample& frame, uint32_t timescale) {
  return to_90khz(frame_ticks(frame), timescale);
}

size_t frames_in_window(const AudioTrack& track, std::span<const mp4::Sample> frames,
                        std::optional<uint64_t> window_end) {
  if (!window_end) return frames.size();
  size_t n = 0;
  while (n < frames.size() && frame_time_90khz(frames[n], track.timescale) < *window_end) ++n;
  return n;
}

uint32_t write_audio_only_groups(const AudioTrack& track, std::span<const mp4::Sample> frames, ByteWriter& out) {
  AudioGroupState state;
  state.with_pcr = true;
  while (!frames.empty()) {
    const uint64_t start = frame_time_90khz(frames.front(), track.timescale);
    const uint64_t end = start > UINT64_MAX - kAudioOnlyPesSpan ? UINT64_MAX : start + kAudioOnlyPesSpan;
    // At least the first frame, so that times out of order cannot stall.
    const size_t count = std::max<size_t>(1, frames_in_window(track, frames, end));
    write_audio_group(track, frames.first(count), state, out);
    frames = frames.subspan(count);
  }
  return state.skipped_frames;
}

void write_audio_group(const AudioTrack& track, std::span<const mp4::Sample> frames, AudioGroupState& state,
                       ByteWriter& out) {
  size_t i = 0;
  while (i < frames.size()) {
    if (!frameable(frames[i])) {
      ++state.skipped_frames;
      ++i;
      continue;
    }
    // Frames i..j-1 fill one PES up to the PES_packet_length limit (a
    // frameable frame always fits an empty PES). A skipped frame ends the
    // PES too: the frames after the gap need their own time stamp.
    size_t j = i;
    size_t payload = 0;
    while (j < frames.size() && frameable(frames[j]) &&
           payload + ts::kAdtsHeaderSize + frames[j].data.size() <= ts::kMaxAudioPesPayload) {
      payload += ts::kAdtsHeaderSize + frames[j].data.size();
      ++j;
    }
    write_pes(track, frames.subspan(i, j - i), payload, state, out);
    i = j;
  }
}

size_t audio_size_bound(std::span<const mp4::Sample> frames) {
  // A PES of P bytes takes at most P / 184 + 2 packets, and every frame may
  // open its own PES.
  size_t bytes = 0;
  for (const mp4::Sample& frame : frames) {
    bytes += ts::kAudioPesHeaderSize + ts::kAdtsHeaderSize + frame.data.size();
  }
  return kPacketSize * (bytes / kMaxPayload + 2 * frames.size());
}

}  // namespace mirla::ts::audio
