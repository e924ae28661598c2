#pragma once

// The movie box: one parsed movie (Mp4Meta).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "mp4/byte_source.h"
#include "mp4/codec.h"
#include "mp4/edit_list.h"
#include "mp4/table.h"

namespace mirla::mp4 {

/// What parse_meta_data keeps of the sample tables.
enum class TableScope {
  /// Every table: what segments are cut from.
  kAll,
  /// Decode times, sync samples and what the composition offsets shift:
  /// what a playlist is planned from. The values of stsc, stsz and stco are
  /// not even read (read_moov_for_timing); each table's size and counts are
  /// checked as for kAll, with the same failures. Mp4Meta::file_complete
  /// stands in for the sample-by-sample coverage of the file.
  kTiming,
};

/// The sound track of a movie: its tables (TrackTables), AAC configuration
/// and media timescale.
struct AudioTrak : TrackTables {
  Mp4a mp4a;
  uint32_t timescale = 0;
  /// Ticks added to every decode time: see Mp4Meta::presentation_offset.
  uint32_t presentation_offset = 0;
  bool operator==(const AudioTrak&) const = default;
};

/// One parsed movie: the video track's tables (TrackTables), sync samples,
/// composition offsets, H.264 configuration and timescale, and the sound
/// track served when there is one. A movie without video has empty video
/// tables and timescale 0.
struct Mp4Meta : TrackTables {
  std::vector<uint32_t> stss;   // sync samples, 1-based as stored
  TableVector<CttsRun> ctts;    // empty when the video track has no ctts
  /// Video ticks added to every presentation time, video and audio alike,
  /// so that no picture is presented before it is decoded: 0 unless ctts has
  /// negative offsets (version 1), then cslg's compositionToDTSShift or else
  /// minus the smallest offset.
  uint32_t composition_shift = 0;
  /// Video ticks added to every decode time (and so to every presentation
  /// time) of the video. With the sound track's own offset it puts both
  /// tracks on one timeline as their edit lists place them, moved together
  /// so that no time stamp is negative (presentation_offsets). 0 for both
  /// in a movie without edit lists and without composition shift; with a
  /// shift alone the sound's offset is that shift in its ticks.
  uint32_t presentation_offset = 0;
  /// An edit list of a served track cuts the media (more than one edit
  /// with media): only its first edit is applied.
  bool edit_cuts = false;
  Avc1 avc1;
  uint32_t timescale = 0;
  /// The first enabled AAC sound track, else the first AAC one.
  std::optional<AudioTrak> audio;
  uint32_t sound_tracks = 0;    // sound tracks seen, served or not
  TableScope scope = TableScope::kAll;
  /// Timing scope: every top-level box after the movie box lies within the
  /// file, up to its end, and the file has an mdat box. The file is then
  /// taken to hold every sample; one cut short (a copy still being made)
  /// has a box running past its end or stops before its mdat.
  bool file_complete = false;
  /// The codecs of the sound tracks left out because they are not AAC
  /// (audio_codec_name), for the log.
  std::vector<std::string> unserved_audio;
  bool operator==(const Mp4Meta&) const = default;

  /// Bytes held by the tables (vector capacities), for cache accounting.
  size_t table_bytes() const;

  /// A movie of sound alone (a podcast, a radio archive): no video samples
  /// and a sound track served. It is planned and sent on its sound track.
  bool audio_only() const { return decode_times.empty() && audio.has_value(); }

};

/// The payload of the first top-level `moov` box from `start` on, read with
/// one read. Fails with "can not find the moov box" when the file ends or
/// cannot be read first, at a box whose size is 0 or below its header's
/// (a 64-bit largesize follows size 1) or that runs past the end of the
/// file, and at a moov of more than 1 GiB.
Result<TableVector<uint8_t>> read_moov(const ByteSource& file, uint64_t start = 0);

/// The same into `payload`, whose allocation is reused when it is large
/// enough: a buffer kept between parses spares each parse the fresh pages
/// of a new one, which cost more than the parse itself on some machines.
Result<void> read_moov(const ByteSource& file, uint64_t start, TableVector<uint8_t>& payload);

/// Parses the movie box. Fails with the fixed messages of the reader
/// ("can not find moov", "can not find trak", ... "can not get stss from
/// stbl"), each with the kind of failure (malformed, or unsupported for a
/// codec this reader does not serve), and with "fragmented MP4 is not
/// supported" (unsupported) for a movie box that announces movie fragments
/// (mvex): their samples lie in moof boxes this reader does not read.
Result<Mp4Meta> parse_meta_data(const ByteSource& file);

/// The same, reading the movie box into `moov_buffer` (see read_moov) and
/// keeping the tables of `scope`. The movie keeps nothing of the buffer.
Result<Mp4Meta> parse_meta_data(const ByteSource& file, TableVector<uint8_t>& moov_buffer,
                                TableScope scope = TableScope::kAll);

/// The same over a whole file held in memory (tests, fuzzing).
Result<Mp4Meta> parse_meta_data(std::span<const uint8_t> file_bytes);

/// The same over an open file, which is closed before returning.
Result<Mp4Meta> parse_meta_data(UniqueFd file);

/// Why a file that parse_meta_data refused with `failure` is not served, in
/// the words an operator acts on, by the kind of failure: a file that does
/// not begin with a box (a transport stream or a Matroska file named .mp4)
/// is "not an MP4 file"; a file whose top-level boxes run past its end before
/// any moov is "the file is cut short before its moov box"; an unsupported
/// video sample entry is "video codec <fourcc> is not supported". Otherwise
/// (and for I/O errors) the failure itself. Reads the file's first box
/// headers and, for an unsupported codec, the movie box again.
Error refusal_reason(const ByteSource& file, const Error& failure);

}  // namespace mirla::mp4
