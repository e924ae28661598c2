#pragma once

// Audio frames to TS packets. The frames are gathered per video frame
// interval ("window"), so that a segment interleaving video group j with the
// audio of window j is in time order without sorting.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/byte_writer.h"
#include "mp4/avdata.h"
#include "ts/common.h"

namespace mirla::ts::audio {

/// What every audio group of a segment shares.
struct AudioTrack {
  std::array<uint8_t, 4> adts_fixed{};  // from make_header_fixed28bit
  uint32_t timescale = 0;
};

/// State carried from one audio group of a segment to the next.
struct AudioGroupState {
  ContinuityCounter counter;
  bool first_pes = true;        // the segment's first audio PES is flagged
  uint32_t skipped_frames = 0;  // frames too large for ADTS framing
  /// A movie without video: the audio PID is the PCR PID, and the first
  /// packet of every audio PES carries the PCR (its PTS at 27 MHz).
  bool with_pcr = false;
};

/// The frame's presentation time at 90 kHz: its decode time moved by its
/// composition offset (the shift that keeps the sound with a video track
/// whose composition offsets are negative; 0 otherwise), a negative offset
/// counting as 0.
uint64_t frame_time_90khz(const mp4::Sample& frame, uint32_t timescale);

/// Audio PES packets of a movie without video span at most this much of
/// 90 kHz time beyond their first frame, so that the PCR they carry comes
/// well within the 100 ms the standard allows between two.
inline constexpr uint64_t kAudioOnlyPesSpan = 90000 / 20;

/// How many frames from the front of `frames` belong to the window that
/// closes at `window_end` (90 kHz): those whose time (frame_time_90khz) lies
/// before it. With no
/// end (the last window) all of them. Frames earlier than the window's
/// opening time are taken too, so the cursor never stalls.
size_t frames_in_window(const AudioTrack& track, std::span<const mp4::Sample> frames,
                        std::optional<uint64_t> window_end);

/// Writes `frames` as ADTS frames in PES packets on PID 0x0101: one PES,
/// or several when the frames exceed the 16-bit PES_packet_length. Each PES
/// carries the 90 kHz time of its first frame. Frames of 8185 bytes or more
/// cannot be framed and are skipped (counted in `state`); the frames after
/// such a gap start a new PES.
void write_audio_group(const AudioTrack& track, std::span<const mp4::Sample> frames, AudioGroupState& state,
                       ByteWriter& out);

/// Writes the frames of a segment of a movie without video in PES packets of
/// kAudioOnlyPesSpan each, every one carrying the PCR. Returns the number of
/// frames skipped because ADTS cannot frame them.
uint32_t write_audio_only_groups(const AudioTrack& track, std::span<const mp4::Sample> frames, ByteWriter& out);

/// An upper bound of the bytes write_audio_group writes for `frames`, however
/// they are divided into windows, with or without the PCR.
size_t audio_size_bound(std::span<const mp4::Sample> frames);

}  // namespace mirla::ts::audio
