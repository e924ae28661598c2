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
};

/// How many frames from the front of `frames` belong to the window that
/// closes at `window_end` (90 kHz): those whose time lies before it. With no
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

/// An upper bound of the bytes write_audio_group writes for `frames`, however
/// they are divided into windows.
size_t audio_size_bound(std::span<const mp4::Sample> frames);

}  // namespace mirla::ts::audio
