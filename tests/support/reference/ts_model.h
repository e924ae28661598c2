#pragma once

// Reference model of the TS packetizers, for the tests only: the packet
// groups of a segment's video samples and audio windows written one after
// another with their places recorded, so that each group can be examined on
// its own; and a whole continuation packet from one call. The segment writer
// interleaves the same groups (write_video_group, write_audio_group).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_writer.h"
#include "mp4/avdata.h"
#include "ts/audio.h"
#include "ts/video.h"

namespace mirla::testing::reference {

// The production layers (mirla::testing has a namespace mp4 of its own).
namespace mp4 = ::mirla::mp4;
namespace ts = ::mirla::ts;

/// The TS packets of one PES packet (or of one audio window) in an output
/// buffer, and the 90 kHz time that orders it in the segment.
struct PacketGroup {
  uint64_t timestamp = 0;
  size_t offset = 0;  // into the buffer the packets were written to
  size_t size = 0;    // a multiple of 188
  bool operator==(const PacketGroup&) const = default;
};

/// A packet group of audio and the index of the window it belongs to.
struct AudioPacketGroup {
  PacketGroup group;  // timestamp: the time that opens the window
  size_t window = 0;
  bool operator==(const AudioPacketGroup&) const = default;
};

/// The groups of one segment's video samples, one per sample in sample
/// order, written to `out`; the counter starts at 1. Each group's timestamp
/// is its sample's 90 kHz decode time.
std::vector<PacketGroup> write_video_groups(const ts::video::VideoTrack& track, std::span<const mp4::Sample> samples,
                                            ByteWriter& out);

/// The audio groups of one segment, written to `out`. Window w opens at
/// `window_times[w]` (the video group timestamps) and closes at the next
/// one; the last window takes every remaining frame. Windows without frames
/// give no group. No windows, no groups.
std::vector<AudioPacketGroup> write_audio_groups(const ts::audio::AudioTrack& track,
                                                 std::span<const uint64_t> window_times,
                                                 std::span<const mp4::Sample> frames, ByteWriter& out);

/// Writes one 188-byte continuation packet (payload_unit_start_indicator 0)
/// carrying `payload` (1 to 184 bytes; longer payloads are cut to 184), with
/// adaptation-field stuffing in front of payloads shorter than 184. Only the
/// low 4 bits of `counter` are used.
void make_ts_packet(uint16_t pid, uint8_t counter, std::span<const uint8_t> payload, ByteWriter& out);

}  // namespace mirla::testing::reference
