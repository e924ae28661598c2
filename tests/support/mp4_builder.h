#pragma once

// Hand-built MP4 boxes for tests: every helper returns the bytes of one box
// (or payload), big-endian as in the file.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirla::testing::mp4 {

using Bytes = std::vector<uint8_t>;

Bytes be16(uint16_t v);
Bytes be32(uint32_t v);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes text(std::string_view s);
/// A box: 32-bit size (payload + 8), type, payload.
Bytes box(std::string_view type, const Bytes& payload);
/// A box whose size field is given (for malformed cases).
Bytes box_with_size(uint32_t size, std::string_view type, const Bytes& payload);
/// A box with a 64-bit size: size field 1, type, largesize (payload + 16), payload.
Bytes box64(std::string_view type, const Bytes& payload);
/// The same with the largesize given (for malformed cases).
Bytes box64_with_size(uint64_t largesize, std::string_view type, const Bytes& payload);
Bytes be64(uint64_t v);

Bytes stts(std::vector<std::pair<uint32_t, uint32_t>> entries);  // (count, delta)
Bytes stsc(std::vector<std::pair<uint32_t, uint32_t>> entries);  // (first_chunk, samples_per_chunk)
Bytes stsz(std::vector<uint32_t> sizes);
Bytes stco(std::vector<uint32_t> offsets);
Bytes co64(std::vector<uint64_t> offsets);  // 64-bit chunk offsets
Bytes stss(std::vector<uint32_t> samples);
Bytes ctts(uint8_t version, std::vector<std::pair<uint32_t, uint32_t>> entries);  // (count, raw offset)

/// An avcC payload with the given parameter sets; `length_byte` is byte 4.
Bytes avcc(std::vector<Bytes> sps, std::vector<Bytes> pps, uint8_t length_byte = 0xFF);
/// An avc1 sample entry body (after its header): 78 fixed bytes, then children.
Bytes avc1_body(const Bytes& children);
/// An mp4a sample entry body: 28 fixed bytes with channels and rate, then children.
Bytes mp4a_body(uint16_t channels, uint16_t rate, const Bytes& children);
/// An esds payload for object type `oti` and an AudioSpecificConfig first byte.
Bytes esds(uint8_t oti, uint8_t asc_first_byte);
/// An esds payload for object type `oti` whose decoder-specific information
/// is `specific_info` (an AudioSpecificConfig for AAC; empty: none).
Bytes esds_with(uint8_t oti, const Bytes& specific_info);
/// A QuickTime sound sample entry body of `version` 1 or 2: the version 0
/// fields (version 2 puts 3 channels, 16 bits and rate 1.0 there), then
/// version 1's four packet fields or version 2's own rate and channel count,
/// then children.
Bytes quicktime_sound_body(uint16_t version, uint16_t channels, uint32_t rate, const Bytes& children);
/// stsd with one entry of the given type and body.
Bytes stsd(std::string_view fourcc, const Bytes& entry_body);

/// A trak box: tkhd, mdia(mdhd v0 with timescale, hdlr, minf(stbl(children))).
Bytes trak(std::string_view handler, uint32_t timescale, const Bytes& stbl_children);

/// An mvhd box of `version` 0 or 1 with the movie timescale (the other
/// fields 0).
Bytes mvhd(uint8_t version, uint32_t timescale);
/// An elst box of `version` 0 or 1: (segment_duration, media_time) entries,
/// media rate 1.0.
Bytes elst(uint8_t version, std::vector<std::pair<uint64_t, int64_t>> entries);
/// `trak` (a trak box as trak() makes it) with edts(`elst_box`) after its tkhd.
Bytes with_edit_list(const Bytes& trak, const Bytes& elst_box);

/// A small valid movie: ftyp, moov (video with `video_samples` samples at
/// timescale 25, sync every 5 samples, ctts; AAC audio of `audio_samples`
/// frames of 1024 at 8000 Hz), mdat holding every sample's bytes (sample i of
/// the video holds bytes 0x10+i, audio 0x80+i), chunks interleaved.
Bytes small_movie(uint32_t video_samples = 12, uint32_t audio_samples = 10);

/// Edit lists and movie header for small_movie_with_edits.
struct MovieEdits {
  Bytes video_elst;  // an elst box, or empty for none
  Bytes audio_elst;
  Bytes mvhd;        // empty: small_movie's (all zero, version 0)
};
/// small_movie with the edit lists and movie header of `edits`.
Bytes small_movie_with_edits(const MovieEdits& edits, uint32_t video_samples = 12, uint32_t audio_samples = 10);

}  // namespace mirla::testing::mp4
