/*
 * Builds MP4 byte streams for tests out of big-endian integer helpers and box constructors. Each
 * box is a 32-bit size that counts its own 8-byte header, followed by a four-character type and a
 * payload; the 64-bit form writes size 1 and then an 8-byte size after the type. The table,
 * sample-entry, track and movie helpers nest these boxes, and small_movie assembles a whole file
 * whose video and audio chunks interleave in mdat. Chunk offsets are absolute, so the movie box is
 * built twice: once to learn its size and once with the real mdat position.
 */
#include "support/mp4_builder.h"

#include <cstddef>
#include <cstring>

namespace mirla::testing::mp4 {

// Writes the most significant byte first; for example, be16(0x1234) gives {0x12, 0x34}.
Bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// Appends the parts in order; an empty list gives no bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Copies the characters with no terminator and no length check, so a box type must be passed as
// exactly four characters.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The size is taken as given, so a test can write one that disagrees with the payload.
Bytes box_with_size(uint32_t size, std::string_view type, const Bytes& payload) {
  return cat({be32(size), text(type), payload});
}

Bytes box(std::string_view type, const Bytes& payload) {
  // The 8 covers the size and type fields; for example, a 4-byte payload gives size 12.
  return box_with_size(static_cast<uint32_t>(payload.size() + 8), type, payload);
}

Bytes be64(uint64_t v) { return cat({be32(static_cast<uint32_t>(v >> 32)), be32(static_cast<uint32_t>(v))}); }

Bytes box64_with_size(uint64_t largesize, std::string_view type, const Bytes& payload) {
  // A size field of 1 tells a reader that the 64-bit size follows the type.
  return cat({be32(1), text(type), be64(largesize), payload});
}

// The 16 covers the size, type and 8-byte size fields; for example, an empty payload gives a
// largesize of 16.
Bytes box64(std::string_view type, const Bytes& payload) { return box64_with_size(payload.size() + 16, type, payload); }

namespace {
Bytes pair_table(std::string_view type, const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                 bool with_third = false, uint8_t version = 0) {
  // Full-box header: a version byte and three zero flag bytes, then the entry count.
  Bytes p = cat({{version, 0, 0, 0}, be32(static_cast<uint32_t>(entries.size()))});
  for (auto [a, b] : entries) {
    p = cat({p, be32(a), be32(b)});
    // Each entry is two 32-bit values; with_third adds a third one fixed at 1, which stsc uses as
    // its sample description index.
    if (with_third) p = cat({p, be32(1)});
  }
  return box(type, p);
}
Bytes list_table(std::string_view type, const std::vector<uint32_t>& values) {
  // Version and flags are all zero, followed by the count and one 32-bit value per entry.
  Bytes p = cat({be32(0), be32(static_cast<uint32_t>(values.size()))});
  for (uint32_t v : values) p = cat({p, be32(v)});
  return box(type, p);
}
}  // namespace

Bytes stts(std::vector<std::pair<uint32_t, uint32_t>> entries) { return pair_table("stts", entries); }
Bytes stsc(std::vector<std::pair<uint32_t, uint32_t>> entries) { return pair_table("stsc", entries, true); }
Bytes ctts(uint8_t version, std::vector<std::pair<uint32_t, uint32_t>> entries) {
  return pair_table("ctts", entries, false, version);
}
Bytes stco(std::vector<uint32_t> offsets) { return list_table("stco", offsets); }
Bytes stss(std::vector<uint32_t> samples) { return list_table("stss", samples); }

Bytes co64(std::vector<uint64_t> offsets) {
  Bytes p = cat({be32(0), be32(static_cast<uint32_t>(offsets.size()))});
  // Each offset is split into its high and then its low 32-bit half, as be64 does.
  for (uint64_t v : offsets) p = cat({p, be32(static_cast<uint32_t>(v >> 32)), be32(static_cast<uint32_t>(v))});
  return box("co64", p);
}

Bytes stsz(std::vector<uint32_t> sizes) {
  // A zero default sample size means that one size per sample follows the count.
  Bytes p = cat({be32(0), be32(0), be32(static_cast<uint32_t>(sizes.size()))});
  for (uint32_t v : sizes) p = cat({p, be32(v)});
  return box("stsz", p);
}

Bytes avcc(std::vector<Bytes> sps, std::vector<Bytes> pps, uint8_t length_byte) {
  // Header bytes are configuration version 1, profile 0x64, compatibility 0 and level 0x1F, then
  // length_byte as given and the SPS count ORed into 0xE0.
  Bytes p = {1, 0x64, 0, 0x1F, length_byte, static_cast<uint8_t>(0xE0 | sps.size())};
  // Each SPS and PPS is preceded by its 16-bit length; the PPS count itself is a plain byte.
  for (const Bytes& s : sps) p = cat({p, be16(static_cast<uint16_t>(s.size())), s});
  p.push_back(static_cast<uint8_t>(pps.size()));
  for (const Bytes& s : pps) p = cat({p, be16(static_cast<uint16_t>(s.size())), s});
  return box("avcC", p);
}

Bytes avc1_body(const Bytes& children) {
  // Every field not set below stays zero, including the resolution and the compressor name.
  Bytes fixed(78, 0);
  fixed[7] = 1;     // data reference index
  fixed[24] = 1;    // width 320 (bytes 24-25)
  fixed[25] = 0x40;
  fixed[26] = 0;    // height 180
  fixed[27] = 0xB4;
  fixed[75] = 0x18; // depth
  fixed[76] = 0xFF;
  fixed[77] = 0xFF;
  return cat({fixed, children});
}

Bytes mp4a_body(uint16_t channels, uint16_t rate, const Bytes& children) {
  // The channel count goes to bytes 16-17, the sample size to 18-19 and the integer part of the
  // rate to 24-25, the upper half of a 16.16 value.
  Bytes fixed(28, 0);
  fixed[7] = 1;
  Bytes c = be16(channels);
  fixed[16] = c[0];
  fixed[17] = c[1];
  fixed[19] = 16;  // sample size
  Bytes r = be16(rate);
  fixed[24] = r[0];
  fixed[25] = r[1];
  return cat({fixed, children});
}

// The sizes are fixed. The ES payload is 0x19, which is 3 bytes of id and flags, plus 19 of
// decoder config (tag, size, 13 fixed bytes and the 4-byte tag 5), plus 3 of SL config. The
// decoder config is 0x11, which is 13 + 4. The decoder-specific info is asc_first_byte followed by
// 0x10.
Bytes esds(uint8_t oti, uint8_t asc_first_byte) {
  // ES descriptor (tag 3) with single-byte sizes, decoder config (tag 4),
  // decoder-specific info (tag 5), SL config (tag 6).
  return cat({be32(0), {0x03, 0x19, 0x00, 0x01, 0x00},
              {0x04, 0x11, oti, 0x15, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00},
              {0x05, 0x02, asc_first_byte, 0x10}, {0x06, 0x01, 0x02}});
}

Bytes esds_with(uint8_t oti, const Bytes& specific_info) {
  // An empty specific_info leaves out the tag 5 descriptor altogether.
  const Bytes info = specific_info.empty() ? Bytes{}
                                           : cat({{0x05, static_cast<uint8_t>(specific_info.size())}, specific_info});
  // The 13 counts the fixed decoder config fields; for example, a 2-byte info makes a 4-byte
  // descriptor and a size of 17, as esds writes.
  const Bytes config = cat({{0x04, static_cast<uint8_t>(13 + info.size()), oti, 0x15, 0, 0, 0, 0, 0x01, 0xF4, 0x00, 0,
                             0x01, 0xF4, 0x00},
                            info});
  const Bytes es = cat({{0x00, 0x01, 0x00}, config, {0x06, 0x01, 0x02}});
  // The ES size is 3 + config + 3. All sizes are single bytes, so each payload must stay under 256
  // bytes.
  return cat({be32(0), {0x03, static_cast<uint8_t>(es.size())}, es});
}

Bytes quicktime_sound_body(uint16_t version, uint16_t channels, uint32_t rate, const Bytes& children) {
  Bytes fixed(28, 0);
  fixed[7] = 1;
  fixed[8] = static_cast<uint8_t>(version >> 8);
  fixed[9] = static_cast<uint8_t>(version);
  // Version 2 moves the real channel count and rate into the extension, with the rate written as
  // the bit pattern of a double, high word first.
  if (version == 2) {
    fixed[17] = 3;     // always 3 channels,
    fixed[19] = 16;    // 16 bits,
    fixed[20] = 0xFF;  // compression id -2,
    fixed[21] = 0xFE;
    fixed[25] = 1;     // rate 1.0 (16.16 at 24)
    uint64_t bits = 0;
    const double r = rate;
    static_assert(sizeof bits == sizeof r);
    // memcpy copies the double's bits without breaking aliasing rules, and the static_assert
    // guarantees that both are 8 bytes.
    std::memcpy(&bits, &r, sizeof bits);
    const Bytes extension = cat({be32(72), be32(static_cast<uint32_t>(bits >> 32)), be32(static_cast<uint32_t>(bits)),
                                 be32(channels), be32(0x7F000000), be32(16), be32(0), be32(0), be32(1024)});
    return cat({fixed, extension, children});
  }
  const Bytes c = be16(channels);
  fixed[16] = c[0];
  fixed[17] = c[1];
  fixed[19] = 16;
  fixed[20] = 0xFF;  // compression id -2
  fixed[21] = 0xFE;
  // Only the low 16 bits of rate are written, as the integer part of a 16.16 value.
  fixed[24] = static_cast<uint8_t>(rate >> 8);
  fixed[25] = static_cast<uint8_t>(rate);
  // samples per packet, bytes per packet, bytes per frame, bytes per sample
  return cat({fixed, be32(1024), be32(0), be32(2 * channels), be32(2), children});
}

Bytes stsd(std::string_view fourcc, const Bytes& entry_body) {
  // Entry count 1, followed by the one sample entry boxed under fourcc.
  return box("stsd", cat({be32(0), be32(1), box(fourcc, entry_body)}));
}

Bytes trak(std::string_view handler, uint32_t timescale, const Bytes& stbl_children) {
  // The tkhd is all zeros; only the mdhd timescale and the hdlr type carry values.
  Bytes tkhd = box("tkhd", Bytes(84, 0));
  Bytes mdhd = box("mdhd", cat({be32(0), be32(0), be32(0), be32(timescale), be32(0), be32(0)}));
  // The hdlr payload is version and flags, pre-defined, the handler type, three reserved words and
  // the terminator of an empty name.
  Bytes hdlr = box("hdlr", cat({be32(0), be32(0), text(handler), be32(0), be32(0), be32(0), {0}}));
  // minf holds only stbl; no media header or data information boxes are written.
  Bytes minf = box("minf", box("stbl", stbl_children));
  return box("trak", cat({tkhd, box("mdia", cat({mdhd, hdlr, minf}))}));
}

Bytes mvhd(uint8_t version, uint32_t timescale) {
  // version 0: 4-byte times and duration, timescale at 12; version 1: 8-byte
  // ones, timescale at 20. Then rate, volume, matrix and next track id.
  Bytes fields = version == 1 ? cat({be64(0), be64(0), be32(timescale), be64(0)})
                              : cat({be32(0), be32(0), be32(timescale), be32(0)});
  // The remaining 80 bytes stay zero, so rate, volume, matrix and next track id are all zero.
  return box("mvhd", cat({{version, 0, 0, 0}, fields, Bytes(80, 0)}));
}

Bytes elst(uint8_t version, std::vector<std::pair<uint64_t, int64_t>> entries) {
  Bytes p = cat({{version, 0, 0, 0}, be32(static_cast<uint32_t>(entries.size()))});
  for (auto [duration, media_time] : entries) {
    if (version == 1) {
      // A negative media_time keeps its two's complement bits; in version 0 it is cut to 32 bits,
      // so -1 becomes 0xFFFFFFFF.
      p = cat({p, be64(duration), be64(static_cast<uint64_t>(media_time))});
    } else {
      p = cat({p, be32(static_cast<uint32_t>(duration)), be32(static_cast<uint32_t>(media_time))});
    }
    p = cat({p, be16(1), be16(0)});  // media rate 1.0
  }
  return box("elst", p);
}

Bytes with_edit_list(const Bytes& trak, const Bytes& elst_box) {
  // trak header (8), then tkhd: its size is its first 4 bytes.
  const size_t tkhd_end = 8 + (uint32_t{trak[8]} << 24 | uint32_t{trak[9]} << 16 | uint32_t{trak[10]} << 8 | trak[11]);
  // edts goes between tkhd and mdia, and boxing the result again recomputes the trak size.
  const Bytes children = cat({Bytes(trak.begin() + 8, trak.begin() + static_cast<ptrdiff_t>(tkhd_end)),
                              box("edts", elst_box), Bytes(trak.begin() + static_cast<ptrdiff_t>(tkhd_end), trak.end())});
  return box("trak", children);
}

Bytes small_movie(uint32_t video_samples, uint32_t audio_samples) {
  // Builds the same file with no edit lists and the default movie header.
  return small_movie_with_edits({}, video_samples, audio_samples);
}

Bytes small_movie_with_edits(const MovieEdits& edits, uint32_t video_samples, uint32_t audio_samples) {
  // Video chunks of 2 samples and audio chunks of 3 frames alternate in mdat.
  std::vector<uint32_t> video_sizes, audio_sizes;
  // Video sample i is 20 + i bytes and the audio sizes cycle through 6, 7 and 8. Each sample's
  // bytes are filled with its own marker value, so tests can tell samples apart.
  for (uint32_t i = 0; i < video_samples; ++i) video_sizes.push_back(20 + i);
  for (uint32_t i = 0; i < audio_samples; ++i) audio_sizes.push_back(6 + i % 3);

  // Returns the moov for an mdat starting at mdat_start. Each chunk offset is mdat_start, plus 8
  // for the mdat header, plus the bytes already placed.
  auto build = [&](uint32_t mdat_start, Bytes* mdat_payload) {
    std::vector<uint32_t> video_chunks, audio_chunks;
    Bytes data;
    uint32_t v = 0, a = 0;
    // Alternates one video chunk of up to 2 samples with one audio chunk of up to 3; for example,
    // 5 video and 4 audio samples give V0-1, A0-2, V2-3, A3, V4.
    while (v < video_samples || a < audio_samples) {
      if (v < video_samples) {
        video_chunks.push_back(mdat_start + 8 + static_cast<uint32_t>(data.size()));
        for (uint32_t k = 0; k < 2 && v < video_samples; ++k, ++v) data.insert(data.end(), video_sizes[v], uint8_t(0x10 + v));
      }
      if (a < audio_samples) {
        audio_chunks.push_back(mdat_start + 8 + static_cast<uint32_t>(data.size()));
        for (uint32_t k = 0; k < 3 && a < audio_samples; ++k, ++a) data.insert(data.end(), audio_sizes[a], uint8_t(0x80 + a));
      }
    }
    *mdat_payload = data;
    std::vector<uint32_t> sync;
    // Every fifth sample, counted from 1, is a sync sample: 1, 6, 11 and so on.
    for (uint32_t i = 0; i < video_samples; i += 5) sync.push_back(i + 1);
    std::vector<std::pair<uint32_t, uint32_t>> cts;
    // One entry per sample, with offset 1 on sync samples and 2 on the rest.
    for (uint32_t i = 0; i < video_samples; ++i) cts.push_back({1, i % 5 == 0 ? 1u : 2u});
    // Timescale 25 with a delta of 1 gives 25 video samples per second, and audio uses 1024 ticks
    // per frame at 8000; for example, 50 video samples last 2 seconds and 125 audio frames last 16
    // seconds.
    Bytes video = trak("vide", 25,
                       cat({stsd("avc1", avc1_body(avcc({{0x67, 0x64, 0x00, 0x1F}}, {{0x68, 0xEE, 0x3C, 0x80}}))),
                            stts({{video_samples, 1}}), stss(sync), ctts(0, cts), stsc({{1, 2}}), stsz(video_sizes),
                            stco(video_chunks)}));
    Bytes audio = trak("soun", 8000,
                       cat({stsd("mp4a", mp4a_body(2, 8000, box("esds", esds(0x40, 0x12)))),
                            stts({{audio_samples, 1024}}), stsc({{1, 3}}), stsz(audio_sizes), stco(audio_chunks)}));
    // Edit lists are inserted only when they are given.
    if (!edits.video_elst.empty()) video = with_edit_list(video, edits.video_elst);
    if (!edits.audio_elst.empty()) audio = with_edit_list(audio, edits.audio_elst);
    // An empty mvhd in edits gets a 100-byte all-zero payload instead.
    Bytes movie_header = edits.mvhd.empty() ? box("mvhd", Bytes(100, 0)) : edits.mvhd;
    return box("moov", cat({movie_header, video, audio}));
  };
  // Major brand isom, minor version 512, compatible brands isom and avc1.
  Bytes ftyp = box("ftyp", cat({text("isom"), be32(512), text("isomavc1")}));
  Bytes mdat_payload;
  // The first pass only measures moov. Offsets are fixed 4-byte fields, so the moov size does not
  // depend on their values, and the second pass places the offsets exactly on the data.
  Bytes moov = build(0, &mdat_payload);
  const uint32_t mdat_start = static_cast<uint32_t>(ftyp.size() + moov.size());
  // mdat directly follows ftyp and moov, which is what the offsets assume.
  moov = build(mdat_start, &mdat_payload);
  return cat({ftyp, moov, box("mdat", mdat_payload)});
}

}  // namespace mirla::testing::mp4
