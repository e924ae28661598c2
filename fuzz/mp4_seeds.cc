/*
 * Builds the fuzzer's seed corpus: hand-made MP4 files from the test builder, then every .mp4 of a
 * media directory with its mdat payload cut short. The hand-made seeds are assembled from a few
 * layout helpers (movie, video_stbl, sound_trak) and varied one box at a time: box sizes, sample
 * and sync tables, composition offsets, edit lists, chunk offset boxes and sound sample entries.
 * write_mp4_seeds writes the hand-made seeds under their names first, then the trimmed fixtures,
 * and returns how many files it wrote.
 */
#include "mp4_seeds.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "base/byte_reader.h"
#include "support/mp4_builder.h"

namespace mirla::fuzz {
namespace {

namespace fs = std::filesystem;
using namespace mirla::testing::mp4;

void write(const fs::path& path, const Bytes& bytes) {
  // trunc makes a rerun replace a seed of the same name.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A sound track of three frames whose sample entry is `entry` (an stsd box).
Bytes sound_trak(const Bytes& entry, uint32_t timescale = 8000) {
  // Three samples of 1024 ticks, all in one chunk at offset 40, each 4 bytes long: 3 × 1024 =
  // 3,072 ticks, which is 0.384 s at the default 8,000.
  return trak("soun", timescale, cat({entry, stts({{3, 1024}}), stsc({{1, 3}}), stsz({4, 4, 4}), stco({40})}));
}

const Bytes kAacEntry = stsd("mp4a", mp4a_body(2, 8000, box("esds", esds(0x40, 0x12))));

// A movie whose video stbl is `video_stbl`, after an ftyp, with the sound
// tracks `sound` (one AAC track unless given).
Bytes movie(const Bytes& video_stbl, uint32_t timescale = 25, std::vector<Bytes> sound = {sound_trak(kAacEntry)}) {
  // The video track comes first and the sound tracks follow in the order given; an empty list
  // makes a movie with video alone.
  Bytes traks = trak("vide", timescale, video_stbl);
  for (const Bytes& t : sound) traks = cat({traks, t});
  return cat({box("ftyp", text("isom")), box("moov", traks), box("mdat", Bytes(64, 0x55))});
}

Bytes video_stbl(const Bytes& stts_box, const Bytes& stss_box, const Bytes& extra = {}) {
  // Four 8-byte samples, two to a chunk, in chunks at 40 and 56: 40 + 2 × 8 = 56, so the second
  // chunk starts where the first ends.
  return cat({stsd("avc1", avc1_body(avcc({{0x67, 0x42}}, {{0x68, 0xCE}}))), stts_box, stss_box, stsc({{1, 2}}),
              stsz({8, 8, 8, 8}), stco({40, 56}), extra});
}

// The video tables of video_stbl with `chunk_boxes` (stco, co64, both) for
// the chunk offsets.
Bytes video_stbl_with_chunks(const Bytes& chunk_boxes) {
  // stts and stss are fixed here so that the co64 seeds differ from each other only in their chunk
  // offset boxes.
  return cat({stsd("avc1", avc1_body(avcc({{0x67, 0x42}}, {{0x68, 0xCE}}))), stts({{4, 1}}), stss({1, 3}),
              stsc({{1, 2}}), stsz({8, 8, 8, 8}), chunk_boxes});
}

// small_movie with a 64-bit mdat size: its ftyp is 8 bytes shorter, so that
// the payload stays where the chunk offsets point.
Bytes movie_with_box64_mdat() {
  const Bytes file = small_movie();
  // long_ftyp is taken to be small_movie's 24-byte ftyp (8 bytes of header, then 4, 4 and 8 of
  // payload); moov starts right after it, and its first 4 bytes are its size.
  const Bytes long_ftyp = box("ftyp", cat({text("isom"), be32(512), text("isomavc1")}));
  uint32_t moov_size = 0;
  // A file too short to hold that size gives an empty seed.
  if (!read_u32_at(file, long_ftyp.size(), &moov_size)) return {};
  const size_t mdat_at = long_ftyp.size() + moov_size;
  // The 16-byte ftyp and the 16-byte box64 header take as many bytes as the 24-byte ftyp and the
  // 8-byte mdat header, so every chunk offset still lands on the same payload byte.
  return cat({box("ftyp", cat({text("isom"), be32(512)})),
              Bytes(file.begin() + static_cast<ptrdiff_t>(long_ftyp.size()), file.begin() + static_cast<ptrdiff_t>(mdat_at)),
              box64("mdat", Bytes(file.begin() + static_cast<ptrdiff_t>(mdat_at) + 8, file.end()))});
}

std::vector<std::pair<std::string, Bytes>> hand_built() {
  // Four samples of one tick each, matching the four sample sizes of video_stbl.
  const Bytes regular = stts({{4, 1}});
  const Bytes plain_video = video_stbl(regular, stss({1, 3}));
  const Bytes mono_esds = box("esds", esds_with(0x40, {0x12, 0x08}));
  const Bytes wave = box("wave", cat({box("frma", text("mp4a")), box("mp4a", be32(0)), mono_esds, Bytes(8, 0)}));
  Bytes enabled_sound = sound_trak(kAacEntry, 22050);
  enabled_sound[19] |= 1;  // tkhd flags: enabled
  // A version 0 cslg with a composition-to-decode shift of 2 and its other four fields zero.
  const Bytes cslg = box("cslg", cat({be32(0), be32(2), Bytes(16, 0)}));
  auto aac_with = [](const Bytes& specific_info) {
    return sound_trak(stsd("mp4a", mp4a_body(2, 8000, box("esds", esds_with(0x40, specific_info)))));
  };
  const Bytes ac3 = sound_trak(stsd("ac-3", mp4a_body(2, 48000, box("dac3", Bytes(3, 0)))));
  const Bytes mp3 = sound_trak(stsd("mp4a", mp4a_body(2, 44100, box("esds", esds_with(0x6B, {})))));
  // Version 1 offsets are signed, so the second entry is -2, the least offset; with the cslg above
  // it makes the ctts_v1_negative_cslg seed.
  const Bytes negative_ctts = ctts(1, {{1, 0}, {2, 0xFFFFFFFE}, {1, 1}});
  // Each name becomes the seed's file name.
  return {
      {"quicktime_v1_sound_wave",
       movie(plain_video, 25, {sound_trak(stsd("mp4a", quicktime_sound_body(1, 1, 8000, wave)))})},
      {"quicktime_v2_sound",
       movie(plain_video, 25, {sound_trak(stsd("mp4a", quicktime_sound_body(2, 6, 96000, wave)))})},
      {"he_aac_config", movie(plain_video, 25, {aac_with({0x2B, 0x11, 0x88})})},
      {"explicit_rate_config", movie(plain_video, 25, {aac_with({0x17, 0x80, 0x49, 0xD4, 0x10})})},
      {"two_sound_tracks", movie(plain_video, 25, {sound_trak(kAacEntry), enabled_sound})},
      {"ac3_and_mp3_sound", movie(plain_video, 25, {ac3, mp3})},
      {"ctts_v1_negative_cslg", movie(video_stbl(regular, stss({1}), cat({negative_ctts, cslg})))},
      {"audio_only",
       cat({box("ftyp", text("isom")), box("moov", sound_trak(kAacEntry)), box("mdat", Bytes(64, 0x55))})},
      {"fragmented", cat({box("ftyp", text("iso5")),
                          box("moov", cat({trak("vide", 25, plain_video), box("mvex", box("trex", Bytes(24, 0)))})),
                          box("moof", box("mfhd", Bytes(8, 0)))})},
      {"small_movie", small_movie()},
      {"small_movie_long", small_movie(60, 80)},
      {"one_sample", small_movie(1, 1)},
      {"video_only_tables", movie(video_stbl(regular, stss({1, 3})))},
      {"ctts_v1_negative", movie(video_stbl(regular, stss({1}), ctts(1, {{2, 0xFFFFFFFF}, {2, 3}})))},
      {"stss_zero_and_beyond", movie(video_stbl(regular, stss({0, 1, 5, 0xFFFFFFFF})))},
      {"timescale_zero", movie(video_stbl(regular, stss({1})), 0)},
      {"empty_stts", movie(video_stbl(stts({}), stss({1})))},
      {"huge_stts_count", movie(video_stbl(stts({{0xFFFFFFFF, 0x7FFFFFFF}}), stss({1})))},
      {"wrapping_times", movie(video_stbl(stts({{1, 1}, {1, 0xFFFFFFF0}, {2, 1}}), stss({1, 2, 3, 4})))},
      {"box_size_zero", cat({box_with_size(0, "free", {}), small_movie()})},
      {"box_size_one", cat({box_with_size(1, "free", Bytes(8, 0)), small_movie()})},
      {"box_size_64_mdat", movie_with_box64_mdat()},
      {"box_size_64_past_end", cat({box64_with_size(uint64_t{1} << 40, "free", {}), small_movie()})},
      // B-frame delay on the pictures, an empty edit and AAC priming on the
      // sound (version 1, with a version 1 movie header).
      {"edit_lists", small_movie_with_edits({elst(0, {{480, 1}}), elst(1, {{500, -1}, {1000, 1024}}), mvhd(1, 1000)})},
      {"edit_list_cuts", small_movie_with_edits({elst(0, {{200, 0}, {100, -1}, {280, 3}}), {}, mvhd(0, 600)})},
      {"moov_past_end", cat({box("ftyp", text("isom")), box_with_size(0x1000, "moov", Bytes(32, 0))})},
      {"co64", movie(video_stbl_with_chunks(co64({40, 56})))},
      {"co64_past_4gib", movie(video_stbl_with_chunks(co64({40, (uint64_t{1} << 32) + 56})))},
      {"co64_near_the_top", movie(video_stbl_with_chunks(co64({40, UINT64_MAX - 4})))},
      {"stco_and_co64", movie(video_stbl_with_chunks(cat({stco({40, 56}), co64({40, 56})})))},
      {"avc1_without_avcc", movie(cat({stsd("avc1", avc1_body({})), regular, stss({1}), stsc({{1, 2}}),
                                       stsz({8, 8, 8, 8}), stco({40, 56})}))},
  };
}

// A fixture with its mdat payload cut to a few KiB, other boxes kept.
Bytes trimmed(const Bytes& file) {
  constexpr size_t kMdatKept = 4096;
  Bytes out;
  size_t pos = 0;
  // Walks the top-level boxes by their 32-bit sizes; a size under 8 (0 and 1 among them) or one
  // reaching past the end stops the walk and drops the rest of the file.
  while (file.size() - pos >= 8) {
    uint32_t size = 0;
    if (!read_u32_at(file, pos, &size) || size < 8 || size > file.size() - pos) break;
    const bool is_mdat = std::equal(file.begin() + static_cast<ptrdiff_t>(pos) + 4,
                                    file.begin() + static_cast<ptrdiff_t>(pos) + 8, "mdat");
    // Only an mdat longer than 4,104 bytes is cut, to its first 4,096 payload bytes under a new
    // header: a 1,000,008-byte mdat becomes 4,104 bytes. The chunk offsets in moov are left
    // unchanged.
    if (is_mdat && size > kMdatKept + 8) {
      const Bytes payload(file.begin() + static_cast<ptrdiff_t>(pos) + 8,
                          file.begin() + static_cast<ptrdiff_t>(pos + 8 + kMdatKept));
      const Bytes cut = box("mdat", payload);
      out.insert(out.end(), cut.begin(), cut.end());
    } else {
      out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(pos),
                 file.begin() + static_cast<ptrdiff_t>(pos + size));
    }
    pos += size;
  }
  return out;
}

}  // namespace

int write_mp4_seeds(const std::string& out_dir, const std::string& media_dir) {
  fs::create_directories(out_dir);
  int written = 0;
  for (const auto& [name, bytes] : hand_built()) {
    write(fs::path(out_dir) / name, bytes);
    ++written;
  }
  std::error_code ec;
  // Without a media directory only the hand-made seeds are written; ec keeps a missing or
  // unreadable directory from throwing.
  if (media_dir.empty() || !fs::is_directory(media_dir, ec)) return written;
  for (const auto& entry : fs::directory_iterator(media_dir, ec)) {
    // The comparison is case-sensitive, so .MP4 files are skipped.
    if (entry.path().extension() != ".mp4") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes file(std::istreambuf_iterator<char>(in), {});
    // Written as fixture_ plus the stem, with no extension, like the hand-made seeds.
    write(fs::path(out_dir) / ("fixture_" + entry.path().stem().string()), trimmed(file));
    ++written;
  }
  return written;
}

}  // namespace mirla::fuzz
