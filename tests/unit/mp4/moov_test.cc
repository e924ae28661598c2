/*
 * Runs the movie parser end to end. read_moov finds the moov box among the top-level boxes,
 * including 64-bit sizes and sizes that run past the end. parse_meta_data turns the moov into an
 * Mp4Meta holding video tables, the served audio, edits and the composition shift, and
 * refusal_reason turns a failure into a cause an operator can act on. The kTiming scope reads only
 * what segment planning needs. Inputs are encoder-made fixtures and movies built from MovieParts
 * with one box replaced, and CountingSource and SparseSource bound how many bytes a parse reads.
 */
#include "mp4/moov.h"

#include "mp4/avdata.h"
#include "mp4/segment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/mp4_builder.h"

namespace mirla::mp4 {
namespace {

using testing::mp4::Bytes;
using testing::mp4::be32;
using testing::mp4::box;
using testing::mp4::box_with_size;
using testing::mp4::cat;
namespace b = testing::mp4;

Bytes read_fixture(const std::string& name) {
  // A missing file gives a failed stream, which reads as empty Bytes; the parse of it then fails
  // its assertion.
  std::ifstream in(std::string(MIRLA_TEST_MEDIA_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Counts the bytes read through it.
class CountingSource final : public ByteSource {
 public:
  // Reads go to a MemorySource over the same bytes, so the parser sees exactly what a direct parse
  // would.
  explicit CountingSource(std::span<const uint8_t> bytes) : inner_(bytes) {}
  uint64_t size() const override { return inner_.size(); }
  std::expected<size_t, std::error_code> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    auto n = inner_.read_at(offset, out);
    // Only successful reads are counted, by the bytes returned rather than the size of out;
    // bytes_read is mutable because read_at is const.
    if (n) bytes_read += *n;
    return n;
  }
  mutable uint64_t bytes_read = 0;

 private:
  MemorySource inner_;
};

// The stbl of the n-th trak of a file's moov, found independently of the parser.
std::span<const uint8_t> nth_stbl(std::span<const uint8_t> moov, int n) {
  // start is the offset in moov where the next search begins. After each match it moves to the end
  // of that trak's payload, so the loop stops on the n-th trak. A missing box makes value() throw,
  // which fails the test.
  size_t start = 0;
  std::span<const uint8_t> trak;
  for (int i = 0; i <= n; ++i) {
    trak = find_mp4_box("trak", moov, start).value();
    start = static_cast<size_t>(trak.data() + trak.size() - moov.data());
  }
  auto mdia = find_mp4_box("mdia", trak).value();
  return find_mp4_box("stbl", find_mp4_box("minf", mdia).value()).value();
}

TEST(ParseMetaData, EveryFixtureParsesIntoConsistentTables) {
  struct Case {
    const char* file;
    bool video;
    bool audio;
    bool ctts;
  } cases[] = {
      {"baseline.mp4", true, true, false},  {"faststart.mp4", true, true, false}, {"bframes.mp4", true, true, true},
      {"video_only.mp4", true, false, true}, {"audio_only.mp4", false, true, false}, {"two_video.mp4", true, true, true},
      {"hinted.mp4", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each fixture is checked against relations rather than exact values: video is present exactly
    // when stsz and the timescale are nonzero, there is one decode time per sample, and the video
    // tables agree with one another.
    auto meta = parse_meta_data(read_fixture(c.file));
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ(!meta->stsz.empty(), c.video);
    EXPECT_EQ(meta->timescale != 0, c.video);
    EXPECT_EQ(meta->decode_times.size(), meta->stsz.size());
    EXPECT_EQ(!meta->ctts.empty(), c.ctts);
    if (c.video) {
      // Sync sample numbers start at 1, and the first sample must be a sync sample.
      EXPECT_EQ(meta->stss.front(), 1u);
      ASSERT_FALSE(meta->avc1.sps.empty());
      // The low five bits of an H.264 NAL header hold its type.
      EXPECT_EQ(meta->avc1.sps[0] & 0x1F, 7);  // NAL type SPS
      EXPECT_EQ(meta->avc1.pps[0] & 0x1F, 8);  // NAL type PPS
      EXPECT_EQ(meta->avc1.nal_length_size, 4);
      // last_sample of the final stsc run is the 0-based index of the last sample, so adding one
      // gives the sample count.
      EXPECT_EQ(meta->stsc.back().last_sample + 1, meta->stsz.size());
    }
    ASSERT_EQ(meta->audio.has_value(), c.audio);
    if (c.audio) {
      EXPECT_EQ(meta->audio->mp4a.codec, "mp4a.40.2");
      EXPECT_EQ(meta->audio->decode_times.size(), meta->audio->stsz.size());
      EXPECT_EQ(meta->audio->timescale, meta->audio->mp4a.sample_rate);
      // The second audio decode time is one AAC frame of 1024 samples after the first.
      EXPECT_EQ(meta->audio->decode_times[1], 1024u);
    }
  }
}

TEST(ParseMetaData, MoovAfterMdatIsFoundWithoutReadingMdat) {
  const Bytes file = read_fixture("baseline.mp4");
  CountingSource source(file);
  // read_moov and parse_meta_data both read through the same counting source, so the bound below
  // covers both calls.
  auto moov = read_moov(source);
  ASSERT_TRUE(moov);
  auto meta = parse_meta_data(source);
  ASSERT_TRUE(meta);
  // Two header windows and the moov, once for each call; mdat is ~290 KB.
  EXPECT_LT(source.bytes_read, 2 * (moov->size() + 2 * 8192 + 8));
  EXPECT_EQ(meta->stsz.size(), 150u);
  EXPECT_EQ(meta->audio->mp4a.sample_rate, 44100);
  EXPECT_EQ(meta->audio->mp4a.channel_count, 2);

  // The same movie with moov first has the same tables but shifted chunks.
  auto faststart = parse_meta_data(read_fixture("faststart.mp4"));
  ASSERT_TRUE(faststart);
  EXPECT_EQ(faststart->stsz, meta->stsz);
  EXPECT_EQ(faststart->decode_times, meta->decode_times);
  EXPECT_EQ(faststart->stss, meta->stss);
  // Putting moov before mdat moves every chunk by the same amount, so every offset differs from
  // the baseline by one shift. faststart is taken first because its offsets are the larger ones,
  // which keeps the unsigned subtraction from wrapping.
  const uint32_t shift = faststart->stco[0] - meta->stco[0];
  for (size_t i = 0; i < meta->stco.size(); ++i) EXPECT_EQ(faststart->stco[i] - meta->stco[i], shift);
}

// One read buffer serves one movie after another, larger and smaller, and a
// failed parse in between: every movie parses as it does with a buffer of its
// own, whatever the buffer held before.
TEST(ParseMetaData, AReusedMoovBufferGivesTheSameMovies) {
  // One buffer passes through every call below and keeps whatever the previous movie, larger or
  // smaller, left in it.
  TableVector<uint8_t> buffer;
  for (const char* name : {"bframes.mp4", "baseline.mp4", "audio_only.mp4", "two_audio.mp4", "baseline.mp4"}) {
    SCOPED_TRACE(name);
    const Bytes file = read_fixture(name);
    auto reused = parse_meta_data(MemorySource(file), buffer);
    auto own = parse_meta_data(file);
    ASSERT_TRUE(reused && own);
    EXPECT_EQ(*reused, *own);
    // A file cut inside its movie box fails and leaves the buffer usable.
    const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(file.size() / 2));
    auto failed = parse_meta_data(MemorySource(cut), buffer);
    EXPECT_EQ(failed.has_value(), parse_meta_data(cut).has_value());
  }
}

TEST(ParseMetaData, BFramesCarryCompositionOffsets) {
  auto meta = parse_meta_data(read_fixture("bframes.mp4"));
  ASSERT_TRUE(meta);
  bool some_differ = false;
  // Some neighbouring samples must have different composition offsets, as B-frames produce.
  for (uint32_t i = 0; i + 1 < meta->stsz.size(); ++i) {
    some_differ |= composition_offset(meta->ctts, i) != composition_offset(meta->ctts, i + 1);
  }
  EXPECT_TRUE(some_differ);
  EXPECT_EQ(meta->audio->timescale, 48000u);
}

TEST(ParseMetaData, LaterTracksOfAKindReplaceEarlierOnes) {
  const Bytes file = read_fixture("two_video.mp4");
  auto meta = parse_meta_data(file);
  ASSERT_TRUE(meta);
  // The moov payload is read on its own, and nth_stbl finds each trak's stbl without the parser.
  auto moov = read_moov(MemorySource(file)).value();
  // The served chunk offsets are those of the second trak, not the first.
  EXPECT_EQ(meta->stco, parse_chunk_offsets(nth_stbl(moov, 1)).value());
  EXPECT_NE(meta->stco, parse_chunk_offsets(nth_stbl(moov, 0)).value());

  // A later video track without ctts leaves no composition offsets behind.
  Bytes avc1 = b::stsd("avc1", b::avc1_body(b::avcc({{0x67}}, {{0x68}})));
  Bytes tables = cat({b::stts({{2, 1}}), b::stss({1}), b::stsc({{1, 2}}), b::stsz({5, 5}), b::stco({100})});
  // Both tracks share the same tables; only the first has ctts, and timescale 30 shows which track
  // was kept.
  Bytes with_ctts = b::trak("vide", 25, cat({avc1, tables, b::ctts(0, {{2, 1}})}));
  Bytes without_ctts = b::trak("vide", 30, cat({avc1, tables}));
  auto later = parse_meta_data(box("moov", cat({with_ctts, without_ctts})));
  ASSERT_TRUE(later);
  // Replacing the earlier track must clear its ctts rather than keep it.
  EXPECT_TRUE(later->ctts.empty());
  EXPECT_EQ(later->timescale, 30u);
}

TEST(ParseMetaData, HintTrackIsSkippedAndSoundIsCounted) {
  auto meta = parse_meta_data(read_fixture("hinted.mp4"));
  ASSERT_TRUE(meta);
  // 75 samples are the video track's, so the hint track's tables were not taken, and the sound
  // track is counted.
  EXPECT_EQ(meta->stsz.size(), 75u);
  EXPECT_TRUE(meta->audio);
  EXPECT_EQ(meta->sound_tracks, 1u);
}

TEST(ParseMetaData, AudioOnlyMovieHasNoVideoTables) {
  auto meta = parse_meta_data(read_fixture("audio_only.mp4"));
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->stss.empty());
  EXPECT_TRUE(meta->decode_times.empty());
  EXPECT_EQ(meta->timescale, 0u);
  EXPECT_TRUE(meta->audio);
}

// A movie box with one track of each kind; `video` and `sound` replace the
// track boxes where a case needs it.
struct MovieParts {
  // The smallest tables a servable video track needs: a sample entry with avcC, then stts, stss,
  // stsc, stsz and stco. Removing any one of them gives its own message in the malformed-movie
  // test.
  Bytes video_stbl = cat({b::stsd("avc1", b::avc1_body(b::avcc({{0x67}}, {{0x68}}))), b::stts({{2, 1}}),
                          b::stss({1}), b::stsc({{1, 2}}), b::stsz({5, 5}), b::stco({100})});
  // A sound track has no stss; its stsd holds an AAC mp4a with an esds.
  Bytes sound_stbl = cat({b::stsd("mp4a", b::mp4a_body(2, 8000, box("esds", b::esds(0x40, 0x12)))),
                          b::stts({{2, 1024}}), b::stsc({{1, 2}}), b::stsz({4, 4}), b::stco({110})});
};

// find_mp4_box gives the payload span, and 8 is subtracted to reach the box start, so the box must
// have a 32-bit header. The bytes before the box, the replacement and the bytes after the payload
// are joined. A missing type makes value() throw.
Bytes with_box_replaced(const Bytes& stbl, std::string_view type, const Bytes& replacement) {
  auto found = find_mp4_box(type, stbl).value();
  const size_t start = static_cast<size_t>(found.data() - stbl.data()) - 8;
  Bytes out(stbl.begin(), stbl.begin() + static_cast<ptrdiff_t>(start));
  out.insert(out.end(), replacement.begin(), replacement.end());
  out.insert(out.end(), found.data() + found.size(), stbl.data() + stbl.size());
  return out;
}

// Timescales 25 and 8000 tell the video and sound tracks apart in later checks.
Bytes movie_with_video(const Bytes& video_stbl) {
  MovieParts p;
  return box("moov", cat({b::trak("vide", 25, video_stbl), b::trak("soun", 8000, p.sound_stbl)}));
}

// Each case breaks one box of an otherwise valid movie and expects the message of that failure.
// The same file is then parsed with kTiming, which must fail with the same message and kind.
TEST(ParseMetaData, MalformedMoviesFailWithTheirMessage) {
  MovieParts p;
  const Bytes valid = movie_with_video(p.video_stbl);
  const Bytes ftyp = box("ftyp", b::text("isom"));
  const Bytes tkhd = box("tkhd", Bytes(84, 0));
  // The five words of this mdhd make 20 bytes, with the timescale 25 in the fourth; a 19-byte mdhd
  // is refused.
  const Bytes mdhd = box("mdhd", cat({be32(0), be32(0), be32(0), be32(25), be32(0)}));
  // The handler type is the third word, at bytes 8 to 12, which 11 bytes cannot hold.
  const Bytes hdlr = box("hdlr", cat({be32(0), be32(0), b::text("vide"), Bytes(13, 0)}));
  const Bytes minf = box("minf", box("stbl", p.video_stbl));
  // Each lambda wraps its children up to moov, so a case lists only the level it changes.
  auto trak_of = [](std::initializer_list<Bytes> children) { return box("moov", box("trak", cat(children))); };
  auto mdia_of = [&](std::initializer_list<Bytes> children) { return trak_of({tkhd, box("mdia", cat(children))}); };
  auto video_with = [&](std::string_view type, const Bytes& replacement) {
    return movie_with_video(with_box_replaced(p.video_stbl, type, replacement));
  };
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  } cases[] = {
      {"no moov", cat({ftyp, box("mdat", Bytes(20, 1))}), "can not find moov"},
      {"empty file", {}, "can not find moov"},
      {"box of size 0 before moov", cat({box_with_size(0, "mdat", {}), valid}), "can not find moov"},
      {"box of size 1 before moov", cat({box_with_size(1, "mdat", Bytes(8, 0)), valid}), "can not find moov"},
      {"box of size 4 before moov", cat({box_with_size(4, "free", {}), valid}), "can not find moov"},
      {"moov past the end of the file", cat({ftyp, box_with_size(0x7FFFFFFF, "moov", Bytes(50, 0))}),
       "can not find moov"},
      {"box past the end before moov", cat({box_with_size(1000, "mdat", Bytes(10, 0)), valid}), "can not find moov"},
      {"no trak", box("moov", box("mvhd", Bytes(100, 0))), "can not find trak"},
      {"trak past moov", box("moov", box_with_size(500, "trak", Bytes(20, 0))), "can not find trak"},
      {"no tkhd", trak_of({box("mdia", cat({mdhd, hdlr, minf}))}), "can not find tkhd"},
      {"short tkhd", trak_of({box("tkhd", Bytes(15, 0)), box("mdia", cat({mdhd, hdlr, minf}))}), "can not find tkhd"},
      {"no mdia", trak_of({tkhd}), "can not find mdia"},
      {"no mdhd", mdia_of({hdlr, minf}), "can not find mdhd"},
      {"short mdhd", mdia_of({box("mdhd", Bytes(19, 0)), hdlr, minf}), "can not find mdhd"},
      {"no hdlr", mdia_of({mdhd, minf}), "can not find hdlr"},
      {"short hdlr", mdia_of({mdhd, box("hdlr", Bytes(11, 0)), minf}), "can not find hdlr"},
      {"hdlr type not UTF-8", mdia_of({mdhd, box("hdlr", cat({Bytes(8, 0), {0xC0, 0x80, 'd', 'e'}})), minf}),
       "unknow hdlr type"},
      {"no minf", mdia_of({mdhd, hdlr}), "can not find minf"},
      {"no stbl", mdia_of({mdhd, hdlr, box("minf", box("dinf", {}))}), "can not find stbl"},
      {"no stsd", video_with("stsd", box("free", {})), "can not find stsd"},
      {"short stsd", video_with("stsd", box("stsd", Bytes(15, 0))), "can not find stsd"},
      {"entry type not UTF-8", video_with("stsd", box("stsd", cat({be32(0), be32(1), be32(90), {0xFF, 'v', 'c', '1'}}))),
       "can not parse codec Fourcc"},
      {"unknown codec", video_with("stsd", b::stsd("hev1", b::avc1_body({}))), "unknow codec fourcc"},
      {"avc1 without avcC", video_with("stsd", b::stsd("avc1", b::avc1_body({}))),
       "can not get enconding info from avc1"},
      {"short mp4a", box("moov", b::trak("soun", 8000, with_box_replaced(p.sound_stbl, "stsd", b::stsd("mp4a", Bytes(20, 0))))),
       "can not get enconding info from mp4a"},
      {"no stts", video_with("stts", box("free", {})), "can not get stts from stbl"},
      {"no stsc", video_with("stsc", box("free", {})), "can not get stsc from stbl"},
      {"no stsz", video_with("stsz", box("free", {})), "can not get stsz from stbl"},
      {"huge stsz count", video_with("stsz", box("stsz", cat({be32(0), be32(0), be32(0xFFFFFFFF)}))),
       "can not get stsz from stbl"},
      {"neither stco nor co64", video_with("stco", box("free", {})), "can not get stco from stbl"},
      {"both stco and co64", video_with("stco", cat({b::stco({100}), box("co64", cat({be32(0), be32(1), be32(0), be32(100)}))})),
       "stbl has both stco and co64"},
      {"video without stss", video_with("stss", box("free", {})), "can not get stss from stbl"},
  };
  // The same buffer serves every timing parse, so a buffer left over from one failure must not
  // change the next.
  TableVector<uint8_t> buffer;
  for (const Case& c : cases) {
    auto meta = parse_meta_data(c.file);
    ASSERT_FALSE(meta) << c.name;
    EXPECT_EQ(meta.error().message, c.message) << c.name;
    // Reading for the timing alone checks the same and fails the same.
    auto timing = parse_meta_data(MemorySource(c.file), buffer, TableScope::kTiming);
    ASSERT_FALSE(timing) << c.name;
    EXPECT_EQ(timing.error().message, c.message) << c.name;
    EXPECT_EQ(timing.error().kind, meta.error().kind) << c.name;
  }
  // The unchanged movie parses, so each failure above comes from its replaced box.
  EXPECT_TRUE(parse_meta_data(valid));
}

TEST(ParseMetaData, TheFirstEnabledAacSoundTrackIsServedAndOthersAreNamed) {
  MovieParts p;
  const Bytes video = b::trak("vide", 25, p.video_stbl);
  // A sound track at `timescale` (which tells the tracks apart) whose entry is `stsd`.
  auto sound = [&](uint32_t timescale, bool enabled, const Bytes& stsd) {
    Bytes trak = b::trak("soun", timescale, with_box_replaced(p.sound_stbl, "stsd", stsd));
    // 8 bytes of trak header, 8 of tkhd header and 3 of version and flags put the last flag byte
    // at 8 + 8 + 3 = 19; its low bit is the enabled flag.
    if (enabled) trak[19] |= 1;  // the low flag byte of tkhd, the first child
    return trak;
  };
  auto aac = [&](uint32_t timescale, bool enabled) {
    return sound(timescale, enabled, b::stsd("mp4a", b::mp4a_body(2, 8000, box("esds", b::esds(0x40, 0x12)))));
  };
  // Entries that appear in unserved_audio: AC-3, MP3 (object type 0x6B), an mp4a with no esds, and
  // an AAC esds without specific information.
  const Bytes ac3 = b::stsd("ac-3", b::mp4a_body(2, 48000, box("dac3", Bytes(3, 0))));
  const Bytes mp3 = b::stsd("mp4a", b::mp4a_body(2, 44100, box("esds", b::esds_with(0x6B, {}))));
  const Bytes no_esds = b::stsd("mp4a", b::mp4a_body(2, 44100, {}));
  const Bytes lc_without_config = b::stsd("mp4a", b::mp4a_body(2, 44100, box("esds", b::esds_with(0x40, {}))));
  struct Case {
    const char* name;
    std::vector<Bytes> sound;
    uint32_t served_timescale;  // 0: no audio
    std::vector<std::string> unserved;
  } cases[] = {
      {"enabled, then a disabled alternate", {aac(8000, true), aac(22050, false)}, 8000, {}},
      {"disabled, then enabled", {aac(8000, false), aac(22050, true)}, 22050, {}},
      {"both enabled", {aac(8000, true), aac(22050, true)}, 8000, {}},
      {"none enabled: the first", {aac(8000, false), aac(22050, false)}, 8000, {}},
      {"AC-3 enabled, AAC disabled", {sound(48000, true, ac3), aac(22050, false)}, 22050, {"ac-3"}},
      {"MP3 only", {sound(44100, true, mp3)}, 0, {"mp3"}},
      {"mp4a without esds", {sound(44100, true, no_esds)}, 0, {"mp4a without esds"}},
      {"AAC without AudioSpecificConfig", {sound(44100, true, lc_without_config)}, 0,
       {"mp4a.40 without AudioSpecificConfig"}},
      {"no sound track", {}, 0, {}},
  };
  // The first enabled AAC track is served, or the first AAC track when none is enabled. Tracks
  // that cannot be served are listed by name, and a disabled AAC track after an unserved one is
  // still served.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes traks = video;
    for (const Bytes& t : c.sound) traks = cat({traks, t});
    auto meta = parse_meta_data(box("moov", traks));
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ(meta->audio ? meta->audio->timescale : 0, c.served_timescale);
    EXPECT_EQ(meta->unserved_audio, c.unserved);
    // Every sound track is counted, served or not.
    EXPECT_EQ(meta->sound_tracks, c.sound.size());
    EXPECT_FALSE(meta->stsz.empty());  // the video plays in every case
  }

  // The fixtures as the encoders wrote them.
  auto two = parse_meta_data(read_fixture("two_audio.mp4"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->audio->timescale, 48000u);
  EXPECT_EQ(two->audio->mp4a.config->channel_configuration, 2);
  EXPECT_EQ(parse_meta_data(read_fixture("mp3_audio.mp4"))->unserved_audio, std::vector<std::string>{"mp3"});
  EXPECT_EQ(parse_meta_data(read_fixture("ac3_audio.mp4"))->unserved_audio, std::vector<std::string>{"ac-3"});
}

TEST(ParseMetaData, NegativeCompositionOffsetsShiftThePresentation) {
  MovieParts p;
  // A version 1 cslg stores a 64-bit shift as two words; version 0 stores 32 bits, written here in
  // the word after version and flags.
  auto cslg = [](uint8_t version, int64_t shift) {
    const auto raw = static_cast<uint64_t>(shift);
    return version == 1 ? box("cslg", cat({{1, 0, 0, 0}, be32(static_cast<uint32_t>(raw >> 32)),
                                           be32(static_cast<uint32_t>(raw)), Bytes(32, 0)}))
                        : box("cslg", cat({be32(0), be32(static_cast<uint32_t>(raw)), Bytes(16, 0)}));
  };
  // The shift is the larger of the magnitude of the most negative sample offset and the cslg
  // value, and a cslg value beyond 31 bits is ignored. So -1024 with a cslg of 512 still gives
  // 1024, and a cslg of 2^40 leaves the ctts value of 512. An entry with a sample count of 0
  // covers no sample and adds nothing.
  struct Case {
    const char* name;
    Bytes extra;  // boxes added to the video stbl
    uint32_t shift;
  } cases[] = {
      {"no ctts", {}, 0},
      {"version 0 offsets", b::ctts(0, {{1, 0}, {1, 1024}}), 0},
      {"version 1, none negative", b::ctts(1, {{1, 0}, {1, 512}}), 0},
      {"version 1, smallest -1024", b::ctts(1, {{1, 0xFFFFFC00}, {1, 512}}), 1024},
      {"cslg shifts further", cat({b::ctts(1, {{1, 0xFFFFFC00}, {1, 0}}), cslg(0, 2048)}), 2048},
      {"cslg too small to keep the order", cat({b::ctts(1, {{1, 0xFFFFFC00}, {1, 0}}), cslg(0, 512)}), 1024},
      {"cslg version 1", cat({b::ctts(1, {{2, 0xFFFFFE00}}), cslg(1, 600)}), 600},
      {"cslg beyond 31 bits", cat({b::ctts(1, {{2, 0xFFFFFE00}}), cslg(1, int64_t{1} << 40)}), 512},
      {"the most negative offset", b::ctts(1, {{1, 0x80000000}, {1, 0}}), 0x80000000u},
      {"an entry for no sample", b::ctts(1, {{0, 0x80000000}, {2, 0}}), 0},
  };
  for (const Case& c : cases) {
    auto meta = parse_meta_data(movie_with_video(cat({p.video_stbl, c.extra})));
    ASSERT_TRUE(meta) << c.name;
    EXPECT_EQ(meta->composition_shift, c.shift) << c.name;
  }
  auto fixture = parse_meta_data(read_fixture("negative_cts.mp4"));
  ASSERT_TRUE(fixture);
  EXPECT_GT(fixture->composition_shift, 0u);
  EXPECT_EQ(parse_meta_data(read_fixture("bframes.mp4"))->composition_shift, 0u);
}

TEST(RefusalReason, NamesTheCauseAnOperatorActsOn) {
  MovieParts p;
  const Bytes ftyp = box("ftyp", b::text("isom"));
  const Bytes valid = movie_with_video(p.video_stbl);
  // refusal_reason is called only after a failed parse; a parse that succeeds gives a default
  // Error, which no case expects.
  auto reason = [](const Bytes& file) {
    auto meta = parse_meta_data(file);
    return meta ? Error{} : refusal_reason(MemorySource(file), meta.error());
  };
  // The reason looks past the parse error. A file that does not open with MP4 boxes is not MP4,
  // and a box running past the end means the file was cut short. An mvex box means movie
  // fragments, and an unsupported sample entry is named. A damaged table keeps the parse's own
  // message.
  struct Case {
    const char* name;
    Bytes file;
    Error reason;
  } cases[] = {
      {"a text file", b::text("hello"), {ErrorKind::kMalformed, "not an MP4 file"}},
      {"a transport stream", cat({{0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D}, Bytes(180, 0xFF)}),
       {ErrorKind::kMalformed, "not an MP4 file"}},
      {"a Matroska file", cat({{0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81}, Bytes(40, 1)}),
       {ErrorKind::kMalformed, "not an MP4 file"}},
      {"mdat running past the end before moov", cat({ftyp, b::box_with_size(5000, "mdat", Bytes(100, 0))}),
       {ErrorKind::kMalformed, "the file is cut short before its moov box"}},
      {"moov running past the end", cat({ftyp, b::box_with_size(5000, "moov", Bytes(100, 0))}),
       {ErrorKind::kMalformed, "the file is cut short before its moov box"}},
      {"whole boxes and no moov", cat({ftyp, box("free", Bytes(10, 0))}), {ErrorKind::kMalformed, "can not find moov"}},
      {"movie fragments", box("moov", cat({b::trak("vide", 25, p.video_stbl), box("mvex", box("trex", Bytes(24, 0)))})),
       {ErrorKind::kUnsupported, "fragmented MP4 is not supported"}},
      {"avc3 video", movie_with_video(with_box_replaced(p.video_stbl, "stsd", b::stsd("avc3", b::avc1_body({})))),
       {ErrorKind::kUnsupported, "video codec avc3 is not supported"}},
      {"hev1 video", movie_with_video(with_box_replaced(p.video_stbl, "stsd", b::stsd("hev1", b::avc1_body({})))),
       {ErrorKind::kUnsupported, "video codec hev1 is not supported"}},
      {"a damaged table", movie_with_video(with_box_replaced(p.video_stbl, "stss", box("free", {}))),
       {ErrorKind::kMalformed, "can not get stss from stbl"}},
  };
  for (const Case& c : cases) EXPECT_EQ(reason(c.file), c.reason) << c.name;
  EXPECT_TRUE(parse_meta_data(valid));

  // The fixtures as the encoders wrote them.
  for (auto [file, message] : {std::pair{"fragmented.mp4", "fragmented MP4 is not supported"},
                               {"avc3.mp4", "video codec avc3 is not supported"},
                               {"transport_stream.mp4", "not an MP4 file"}, {"matroska.mp4", "not an MP4 file"}}) {
    EXPECT_EQ(reason(read_fixture(file)).message, message) << file;
  }
  // An I/O error is its own reason.
  const Error io{ErrorKind::kIoError, "can not find moov"};
  EXPECT_EQ(refusal_reason(MemorySource(Bytes{}), io), io);
}

TEST(ParseMetaData, OddButServableTracks) {
  MovieParts p;
  // A sound track needs no stss; a version 1 mdhd has its timescale at 20.
  Bytes mdhd_v1 = box("mdhd", cat({{1, 0, 0, 0}, Bytes(16, 0), be32(90000), Bytes(12, 0)}));
  Bytes hdlr = box("hdlr", cat({be32(0), be32(0), b::text("vide"), Bytes(13, 0)}));
  Bytes v1_trak = box("trak", cat({box("tkhd", Bytes(84, 0)),
                                   box("mdia", cat({mdhd_v1, hdlr, box("minf", box("stbl", p.video_stbl))}))}));
  auto meta = parse_meta_data(box("moov", cat({v1_trak, b::trak("soun", 8000, p.sound_stbl)})));
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->timescale, 90000u);
  EXPECT_EQ(meta->audio->stsz, (SampleSizes{4, 4}));

  // More stts samples than stsz entries: times only for samples that exist.
  auto long_stts = parse_meta_data(movie_with_video(with_box_replaced(p.video_stbl, "stts", b::stts({{0xFFFFFFFF, 1}}))));
  ASSERT_TRUE(long_stts);
  ASSERT_EQ(long_stts->decode_times.size(), 2u);
  EXPECT_EQ(long_stts->decode_times[0], 0u);
  EXPECT_EQ(long_stts->decode_times[1], 1u);
}

TEST(ParseMetaData, EveryTruncationEndsCleanly) {
  const Bytes file = b::small_movie();
  auto full = parse_meta_data(file);
  ASSERT_TRUE(full);
  auto moov = read_moov(MemorySource(file)).value();
  // The moov ends after the builder's ftyp, the moov's 8-byte header and its payload, which
  // assumes small_movie opens with that ftyp.
  const size_t moov_end = static_cast<size_t>(moov.size()) + 8 + box("ftyp", cat({b::text("isom"), be32(512), b::text("isomavc1")})).size();
  for (size_t length = 0; length < file.size(); ++length) {
    // Every prefix ending before the moov fails with the same message. Every longer prefix lacks
    // only sample data and must give the full movie.
    auto meta = parse_meta_data(std::span(file).first(length));
    if (length < moov_end) {
      ASSERT_FALSE(meta) << length;
      EXPECT_EQ(meta.error().message, "can not find moov");
    } else {
      ASSERT_TRUE(meta) << length;  // only sample data is missing
      EXPECT_EQ(*meta, *full);
    }
  }
  // A moov cut short inside, with its size mended to match: an error or a
  // movie, never a crash (the sanitizer builds of the fuzz seeds check more).
  for (size_t length = 0; length < moov.size(); ++length) {
    // The moov header is rebuilt around each prefix of its payload so the size agrees. The parse
    // may fail, but if it succeeds it must not report more samples than the whole movie.
    Bytes cut = box("moov", Bytes(moov.begin(), moov.begin() + static_cast<ptrdiff_t>(length)));
    auto meta = parse_meta_data(cut);
    if (meta) {
      EXPECT_LE(meta->stsz.size(), full->stsz.size());
    }
  }
}

// A file of `size` bytes of which only `parts` hold data; everything else
// reads as zeros (a sparse file, or a huge mdat nobody reads).
class SparseSource final : public ByteSource {
 public:
  // parts are (offset, bytes) pairs laid into a file of size bytes that reads as zeros everywhere
  // else.
  SparseSource(uint64_t size, std::vector<std::pair<uint64_t, Bytes>> parts) : size_(size), parts_(std::move(parts)) {}
  uint64_t size() const override { return size_; }
  std::expected<size_t, std::error_code> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    // A read at or past the end returns 0 bytes, as at the end of a file.
    if (offset >= size_) return 0;
    // n is capped by what is left of the file, so the last window may be short.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
    std::fill(out.begin(), out.begin() + static_cast<ptrdiff_t>(n), 0);
    for (const auto& [at, bytes] : parts_) {
      for (size_t i = 0; i < bytes.size(); ++i) {
        // A part byte is copied only when it falls within [offset, offset + n), so a part that
        // crosses the window edge is clipped.
        if (at + i >= offset && at + i < offset + n) out[static_cast<size_t>(at + i - offset)] = bytes[i];
      }
    }
    // Zero-filled bytes count as read too, so the bounds in the tests cover every byte asked of
    // the source.
    bytes_read += n;
    return n;
  }
  mutable uint64_t bytes_read = 0;

 private:
  uint64_t size_;
  std::vector<std::pair<uint64_t, Bytes>> parts_;
};

// The same box with a 64-bit size.
Bytes as_box64(const Bytes& box32) {
  // Taking the type from bytes 4 to 8 and the payload from 8 assumes box32 has a 32-bit header.
  return b::box64(std::string_view(reinterpret_cast<const char*>(box32.data()) + 4, 4), Bytes(box32.begin() + 8, box32.end()));
}

// Every child box of `parent` (a payload) with a 64-bit size.
Bytes children_as_box64(const Bytes& parent) {
  Bytes out;
  ByteReader r(parent);
  ChildBox child;
  // Stops at the first child read_child_box refuses, so a damaged tail is dropped rather than
  // copied.
  while (read_child_box(r, &child)) {
    out = cat({out, b::box64(std::string_view(reinterpret_cast<const char*>(child.type.data()), 4),
                             Bytes(child.payload.begin(), child.payload.end()))});
  }
  return out;
}

TEST(ReadMoov, SixtyFourBitSizesAtTheTopLevel) {
  const Bytes ftyp = box("ftyp", b::text("isom"));
  const Bytes moov = box("moov", b::mvhd(0, 1000));
  const Bytes payload(moov.begin() + 8, moov.end());
  auto found = [](const Bytes& file) {
    auto m = read_moov(MemorySource(file));
    return m ? Bytes(m->begin(), m->end()) : Bytes{};
  };
  // A 64-bit mdat is skipped by its largesize to reach the moov after it.
  EXPECT_EQ(found(cat({ftyp, b::box64("mdat", Bytes(40, 7)), moov})), payload);
  // A moov with a 64-bit header gives the same payload.
  EXPECT_EQ(found(cat({ftyp, b::box64("free", {}), as_box64(moov)})), payload);
  struct Case {
    const char* name;
    Bytes file;
  } refused[] = {
      {"mdat's largesize below 16", cat({ftyp, b::box64_with_size(12, "mdat", Bytes(40, 7)), moov})},
      {"mdat's largesize past the end", cat({ftyp, b::box64_with_size(5000, "mdat", Bytes(40, 7)), moov})},
      {"mdat's largesize 2^64 - 1", cat({ftyp, b::box64_with_size(UINT64_MAX, "mdat", Bytes(40, 7)), moov})},
      {"moov's largesize past the end", cat({ftyp, b::box64_with_size(5000, "moov", payload)})},
      {"a largesize cut short at the end", cat({ftyp, be32(1), b::text("mdat"), be32(0)})},
  };
  for (const Case& c : refused) {
    // read_moov's message is "can not find the moov box", not parse_meta_data's "can not find
    // moov".
    EXPECT_EQ(read_moov(MemorySource(c.file)).error().message, "can not find the moov box") << c.name;
  }

  // A movie of 5 GiB whose mdat comes first: moov is found past 4 GiB by
  // the mdat's largesize, reading headers and moov alone.
  const uint64_t mdat_size = (uint64_t{5} << 30) + 16;
  const Bytes mdat_header = cat({be32(1), b::text("mdat"), b::be64(mdat_size)});
  SparseSource big(ftyp.size() + mdat_size + moov.size(),
                   {{0, cat({ftyp, mdat_header})}, {ftyp.size() + mdat_size, moov}});
  auto far = read_moov(big);
  ASSERT_TRUE(far) << far.error().message;
  EXPECT_EQ(Bytes(far->begin(), far->end()), payload);
  // Three header windows plus moov: the 5 GiB of zeros between them are never read.
  EXPECT_LT(big.bytes_read, 3 * 8192 + moov.size());

  // A moov of more than 1 GiB is refused before anything is allocated.
  const uint64_t huge = (uint64_t{1} << 30) + 17;
  // The header alone declares a moov 17 bytes over 1 GiB, and fewer than two windows are read, so
  // the payload is never fetched.
  SparseSource huge_moov(ftyp.size() + huge, {{0, cat({ftyp, be32(1), b::text("moov"), b::be64(huge)})}});
  EXPECT_EQ(read_moov(huge_moov).error().message, "can not find the moov box");
  EXPECT_LT(huge_moov.bytes_read, 2 * 8192u);
}

TEST(RefusalReason, SeesSixtyFourBitSizesRunPastTheEnd) {
  const Bytes ftyp = box("ftyp", b::text("isom"));
  auto reason = [](const Bytes& file) {
    auto meta = parse_meta_data(file);
    return meta ? std::string("parsed") : refusal_reason(MemorySource(file), meta.error()).message;
  };
  // A largesize that runs past the end, or one cut off at the end of the file, counts as cut
  // short. A whole 64-bit free box, or one whose largesize 9 is below its 16-byte header, leaves
  // only "can not find moov".
  EXPECT_EQ(reason(cat({ftyp, b::box64_with_size(5000, "mdat", Bytes(100, 0))})),
            "the file is cut short before its moov box");
  EXPECT_EQ(reason(cat({ftyp, b::box64_with_size(5000, "moov", Bytes(100, 0))})),
            "the file is cut short before its moov box");
  EXPECT_EQ(reason(cat({ftyp, be32(1), b::text("mdat"), be32(0)})), "the file is cut short before its moov box");
  EXPECT_EQ(reason(cat({ftyp, b::box64("free", Bytes(10, 0))})), "can not find moov");
  EXPECT_EQ(reason(cat({ftyp, b::box64_with_size(9, "free", Bytes(10, 0))})), "can not find moov");
}

TEST(ParseMetaData, SixtyFourBitBoxesInsideTheMovieReadAsThirtyTwoBitOnes) {
  MovieParts p;
  const Bytes narrow = movie_with_video(p.video_stbl);
  // Every table of both tracks, every track and the movie box with 64-bit sizes.
  Bytes video = b::trak("vide", 25, children_as_box64(p.video_stbl));
  Bytes sound = b::trak("soun", 8000, children_as_box64(p.sound_stbl));
  const Bytes wide = cat({box("ftyp", b::text("isom")), b::box64("moov", cat({as_box64(video), as_box64(sound)}))});
  auto expected = parse_meta_data(narrow);
  auto meta = parse_meta_data(wide);
  ASSERT_TRUE(expected);
  ASSERT_TRUE(meta) << meta.error().message;
  // The 64-bit movie must give exactly the same Mp4Meta as the 32-bit one.
  EXPECT_EQ(*meta, *expected);
}

// What a plan is made of: every field but the location tables.
void expect_same_timing(const Mp4Meta& timing, const Mp4Meta& full) {
  EXPECT_EQ(timing.decode_times, full.decode_times);
  EXPECT_EQ(timing.stss, full.stss);
  EXPECT_EQ(timing.composition_shift, full.composition_shift);
  EXPECT_EQ(timing.presentation_offset, full.presentation_offset);
  EXPECT_EQ(timing.edit_cuts, full.edit_cuts);
  EXPECT_EQ(timing.avc1, full.avc1);
  EXPECT_EQ(timing.timescale, full.timescale);
  EXPECT_EQ(timing.sound_tracks, full.sound_tracks);
  EXPECT_EQ(timing.unserved_audio, full.unserved_audio);
  ASSERT_EQ(timing.audio.has_value(), full.audio.has_value());
  if (full.audio) {
    EXPECT_EQ(timing.audio->decode_times, full.audio->decode_times);
    EXPECT_EQ(timing.audio->mp4a, full.audio->mp4a);
    EXPECT_EQ(timing.audio->timescale, full.audio->timescale);
    EXPECT_EQ(timing.audio->presentation_offset, full.audio->presentation_offset);
  }
  for (uint32_t duration : {0u, 1000u, 2000u, 10000u}) {
    EXPECT_EQ(plan_segments(timing, duration), plan_segments(full, duration)) << duration;
  }
}

TEST(ParseMetaData, TheTimingAloneIsReadWithoutTheLocationValues) {
  MovieParts p;
  Bytes video = b::trak("vide", 25, children_as_box64(p.video_stbl));
  Bytes sound = b::trak("soun", 8000, children_as_box64(p.sound_stbl));
  const Bytes wide = cat({box("ftyp", b::text("isom")), b::box64("moov", cat({as_box64(video), as_box64(sound)})),
                          box("mdat", Bytes(64, 0))});
  struct Case {
    std::string name;
    Bytes file;
  } cases[] = {
      {"small movie", b::small_movie(40, 30)},
      {"64-bit boxes", wide},
      {"edit lists", b::small_movie_with_edits({b::elst(0, {{200, 0}, {280, 3}}), b::elst(1, {{200, 0}, {280, 4096}}), {}})},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const char* name : {"bframes.mp4", "baseline.mp4", "faststart.mp4", "audio_only.mp4", "two_audio.mp4",
                           "two_video.mp4", "hinted.mp4", "negative_cts.mp4", "mp3_audio.mp4"}) {
    all.push_back({name, read_fixture(name)});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    auto full = parse_meta_data(c.file);
    ASSERT_TRUE(full) << full.error().message;
    // A kept buffer holds the bytes of some other movie: the values left
    // unread must not be looked at.
    TableVector<uint8_t> buffer(c.file.size() + 4096);
    std::fill(buffer.begin(), buffer.end(), uint8_t{0xA5});
    CountingSource source(c.file);
    auto timing = parse_meta_data(source, buffer, TableScope::kTiming);
    ASSERT_TRUE(timing) << timing.error().message;
    EXPECT_EQ(timing->scope, TableScope::kTiming);
    expect_same_timing(*timing, *full);
    // In the timing scope the location tables stay empty, yet file_complete and file_coverage
    // agree with the full parse, and table_bytes is smaller.
    EXPECT_TRUE(timing->stsz.empty() && timing->stco.empty() && timing->stsc.empty() && timing->ctts.empty());
    EXPECT_TRUE(timing->file_complete);
    EXPECT_EQ(file_coverage(*timing, c.file.size()), file_coverage(*full, c.file.size()));
    EXPECT_LT(timing->table_bytes(), full->table_bytes());
  }
  // The sizes and chunk offsets of a longer movie (video chunks of 2
  // samples, audio chunks of 3) are not read; the rest of the movie box, its
  // box headers once more as they are walked, and two windows of top-level
  // box headers are.
  const Bytes longer = b::small_movie(4000, 3000);
  const size_t moov_size = read_moov(MemorySource(longer)).value().size();
  // 4 bytes per sample size for 4000 + 3000 samples, and 4 per chunk offset for 2000 + 1000 chunks
  // at 2 and 3 samples per chunk.
  const size_t values = 4 * (4000 + 3000) + 4 * (2000 + 1000);
  CountingSource source(longer);
  TableVector<uint8_t> buffer;
  ASSERT_TRUE(parse_meta_data(source, buffer, TableScope::kTiming));
  // The allowance covers 64 headers of 16 bytes read again while walking, plus two top-level
  // windows.
  EXPECT_LE(source.bytes_read, moov_size - values + 64 * 16 + 2 * 8192);
}

TEST(ParseMetaData, TheTimingAloneTellsAFileCutShortFromAWholeOne) {
  const Bytes file = b::small_movie(40, 30);  // ftyp, moov, mdat
  // Where the moov ends, assuming the builder's ftyp comes first and moov has an 8-byte header.
  const size_t moov_end = static_cast<size_t>(read_moov(MemorySource(file)).value().size()) + 8 +
                          box("ftyp", cat({b::text("isom"), be32(512), b::text("isomavc1")})).size();
  TableVector<uint8_t> buffer;
  auto complete = [&](const Bytes& bytes) {
    auto meta = parse_meta_data(MemorySource(bytes), buffer, TableScope::kTiming);
    EXPECT_TRUE(meta) << bytes.size();
    return meta && meta->file_complete;
  };
  EXPECT_TRUE(complete(file));
  // Every seventh length from the moov end up to the full size still parses, but file_complete is
  // false.
  for (size_t length = moov_end; length < file.size(); length += 7) {
    EXPECT_FALSE(complete(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(length)))) << length;
  }
  // A whole trailing box keeps the file complete, and a size-0 box runs to the end; 5 loose bytes,
  // or a box that declares 40 bytes with only 18 present, do not.
  EXPECT_TRUE(complete(cat({file, box("free", Bytes(10, 0))})));
  EXPECT_TRUE(complete(cat({file, box_with_size(0, "free", Bytes(10, 0))})));  // runs to the end
  EXPECT_FALSE(complete(cat({file, Bytes(5, 0)})));                             // a tail no box holds
  EXPECT_FALSE(complete(cat({file, box_with_size(40, "free", Bytes(10, 0))})));
  // Moov last, after its mdat, is whole; a file with no mdat is not.
  const TableVector<uint8_t> moov_payload = read_moov(MemorySource(file)).value();
  const Bytes moov = box("moov", Bytes(moov_payload.begin(), moov_payload.end()));
  const Bytes mdat(file.begin() + static_cast<ptrdiff_t>(moov_end), file.end());
  // mdat followed by moov is complete; a moov with no mdat is not.
  EXPECT_TRUE(complete(cat({mdat, moov})));
  EXPECT_FALSE(complete(moov));
}

TEST(ParseMetaData, VersionOneHeaders) {
  MovieParts p;
  // tkhd version 1: 64-bit times and duration (96 bytes); its flags stay in
  // front of them, so an enabled second sound track is still the one served.
  auto with_tkhd_v1 = [](const Bytes& trak, bool enabled) {
    // 4 bytes of version and flags plus 92 more make a 96-byte payload, and the last flag byte
    // carries the enabled bit.
    Bytes tkhd_v1 = box("tkhd", cat({{1, 0, 0, static_cast<uint8_t>(enabled ? 1 : 0)}, Bytes(92, 0)}));
    // trak() writes a 92-byte tkhd box first, so 8 + 92 skips both the trak header and that tkhd.
    Bytes children = cat({tkhd_v1, Bytes(trak.begin() + 8 + 92, trak.end())});  // after trak()'s 92-byte tkhd
    return box("trak", children);
  };
  const Bytes video = with_tkhd_v1(b::trak("vide", 25, p.video_stbl), true);
  const Bytes first_sound = with_tkhd_v1(b::trak("soun", 8000, p.sound_stbl), false);
  const Bytes second_sound = with_tkhd_v1(b::trak("soun", 22050, p.sound_stbl), true);
  auto meta = parse_meta_data(box("moov", cat({video, first_sound, second_sound})));
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->timescale, 25u);
  // The disabled first sound track at 8000 is passed over for the enabled one at 22050.
  EXPECT_EQ(meta->audio->timescale, 22050u);

  // mvhd version 1 puts the movie timescale, in which an empty edit's
  // duration is counted, at 20: half a second of delay before the sound is
  // 4000 ticks at 8000 Hz with either version.
  for (uint8_t version : {0, 1}) {
    // The three arguments are the video elst, the audio elst and the mvhd; an empty one adds no
    // elst. 500 movie ticks at 1000 per second is 0.5 s, which is 4000 ticks at 8000 Hz.
    const Bytes file = b::small_movie_with_edits({{}, b::elst(version, {{500, -1}, {1000, 0}}), b::mvhd(version, 1000)});
    auto edited = parse_meta_data(file);
    ASSERT_TRUE(edited) << edited.error().message;
    EXPECT_EQ(edited->audio->presentation_offset, 4000u) << int{version};
    EXPECT_EQ(edited->presentation_offset, 0u);
  }
  // A movie header too short for its version's timescale: the delay cannot be placed.
  const Bytes short_mvhd = box("mvhd", cat({{1, 0, 0, 0}, Bytes(20, 0)}));
  auto unplaced = parse_meta_data(b::small_movie_with_edits({{}, b::elst(0, {{500, -1}, {1000, 0}}), short_mvhd}));
  ASSERT_TRUE(unplaced);
  // The delay is dropped and the sound is not moved.
  EXPECT_EQ(unplaced->audio->presentation_offset, 0u);
}

TEST(ParseMetaData, EditListsGiveEachTrackItsPresentationOffset) {
  // small_movie: video at 25 Hz whose first picture has composition offset
  // 1 (40 ms), AAC frames of 1024 at 8000 Hz (128 ms). Movie timescale 1000.
  const Bytes mvhd = b::mvhd(0, 1000);
  // Without an edit list the video's lead is its composition shift, 0 here, not its first
  // picture's offset. So with only the sound's 128 ms leading, the pictures move 128 ms × 25 =
  // 3.2, rounded to 3. When the video edit's media time of 1 (40 ms) is also applied, they move
  // (128 - 40) ms × 25 = 2.2, rounded to 2. A 200 ms empty edit before the pictures is 200 × 25 /
  // 1000 = 5 ticks.
  struct Case {
    const char* name;
    Bytes video_elst, audio_elst;
    uint32_t video_offset, audio_offset;
    bool cuts;
  } cases[] = {
      {"no edit lists", {}, {}, 0, 0, false},
      // The sound moves as far as the first picture is presented late: 40 ms.
      {"the B-frame delay", b::elst(0, {{480, 1}}), {}, 0, 320, false},
      {"version 1", b::elst(1, {{480, 1}}), {}, 0, 320, false},
      {"media from 0", b::elst(0, {{480, 0}}), b::elst(0, {{480, 0}}), 0, 0, false},
      // The sound's delay of 128 ms leads: the pictures move by
      // 128 ms - 40 ms, 2.2 ticks at 25 Hz, rounded.
      {"the B-frame delay and AAC priming", b::elst(0, {{480, 1}}), b::elst(0, {{480, 1024}}), 2, 0, false},
      {"sound half a second late", {}, b::elst(0, {{500, -1}, {1000, 0}}), 0, 4000, false},
      {"pictures 200 ms late", b::elst(0, {{200, -1}, {480, 0}}), {}, 5, 0, false},
      {"a cut in the video", b::elst(0, {{200, 0}, {280, 3}}), {}, 0, 0, true},
      {"a cut in the sound", {}, b::elst(0, {{200, 1024}, {280, 4096}}), 3, 0, true},
      {"a malformed edit list is not applied", box("elst", cat({be32(0), be32(5)})), b::elst(0, {{480, 1024}}), 3, 0,
       false},
      {"an edit list of empty edits is not applied", b::elst(0, {{480, -1}}), {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second media edit in either list sets edit_cuts, while the offsets still follow the first
    // media edit.
    auto meta = parse_meta_data(b::small_movie_with_edits({c.video_elst, c.audio_elst, mvhd}));
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ(meta->presentation_offset, c.video_offset);
    EXPECT_EQ(meta->audio->presentation_offset, c.audio_offset);
    EXPECT_EQ(meta->edit_cuts, c.cuts);
    // Edits change no table (the chunk offsets move with the movie box's size).
    auto plain = parse_meta_data(b::small_movie_with_edits({{}, {}, mvhd})).value();
    EXPECT_EQ(meta->decode_times, plain.decode_times);
    EXPECT_EQ(meta->audio->decode_times, plain.audio->decode_times);
    EXPECT_EQ(meta->stsz, plain.stsz);
    EXPECT_EQ(meta->ctts, plain.ctts);
  }

  // The fixtures as ffmpeg and GStreamer wrote them (see make_media.sh).
  struct Fixture {
    const char* file;
    uint32_t video_offset, audio_offset;
  } fixtures[] = {
      {"bframes.mp4", 0, 2816},      // pictures from 80 ms, AAC priming 1024 / 48000
      {"baseline.mp4", 297, 0},      // pictures from 0, AAC priming 1024 / 44100
      {"negative_cts.mp4", 0, 2816}, // pictures from 0, shifted by 80 ms to keep decoding first
      {"qt_gst.mp4", 0, 3840},       // qtmux: pictures from 200 / 2500, sound from 0
      {"mp4mux_gst.mp4", 0, 0},      // mp4mux: both from 0
      {"video_only.mp4", 0, 0},
      {"audio_only.mp4", 0, 0},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.file);
    auto meta = parse_meta_data(read_fixture(f.file));
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ(meta->presentation_offset, f.video_offset);
    EXPECT_EQ(meta->audio ? meta->audio->presentation_offset : 0, f.audio_offset);
    // No fixture has a second media edit.
    EXPECT_FALSE(meta->edit_cuts);
  }
}

TEST(ParseMetaData, WithoutEditListsTheSoundMovesByTheCompositionShift) {
  // 1024 video ticks at 25 Hz in sound ticks at 8000 Hz.
  MovieParts p;
  // Without edit lists the sound moves by the composition shift: 1024 ticks at 25 Hz is 40.96 s,
  // which is 327680 ticks at 8000 Hz, while the video's offset stays 0.
  auto meta = parse_meta_data(movie_with_video(cat({p.video_stbl, b::ctts(1, {{1, 0xFFFFFC00}, {1, 0}})})));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->composition_shift, 1024u);
  EXPECT_EQ(meta->presentation_offset, 0u);
  EXPECT_EQ(meta->audio->presentation_offset, 327680u);
}

}  // namespace
}  // namespace mirla::mp4
