// The playlist and segment endpoints called as functions on a temporary
// installation: no sockets, no process-wide state, clocks under the test's
// control.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

#include "base/unique_fd.h"
#include "hls/media.h"
#include "hls/playlist.h"
#include "hls/playlist_text.h"
#include "support/log_capture.h"
#include "support/mp4_builder.h"
#include "support/temp_dir.h"
#include "unit/ts/ts_packets.h"

namespace mirla::hls {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 16-byte AES key written as 32 hex digits. It is written into key files, and decrypt parses it
// back to bytes.
constexpr const char* kKey = "00112233445566778899aabbccddeeff";

// Builds application.json with 2000 ms segments and version 3. The arguments are pasted in without
// escaping, so they must already be valid JSON string content.
std::string app_json(std::string_view storage, bool cdn_origin, std::string_view white_list = "") {
  return std::string(R"({"created":"20240101000000","storage_dir":")") + std::string(storage) +
         R"(","hls":{"segment_duration":2000,"cross_domain":false,"cdn_origin":)" + (cdn_origin ? "true" : "false") +
         R"(,"version":3},"security":{"ip_white_list":")" + std::string(white_list) +
         R"(","ip_black_list":"","token_protect":false,"shared_key":"","callback_url":""}})";
}

// Binary mode writes the bytes exactly, which the generated MP4 needs.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// AES-128-CBC with PKCS#7 padding, the way players decrypt a segment.
std::string decrypt(const std::string& body, uint16_t sequence) {
  unsigned char key[16], iv[16] = {};
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(std::stoi(std::string(kKey + 2 * i, 2), nullptr, 16));
  // The IV is the segment's sequence number, big-endian, at the end of an otherwise zero block.
  // Only the last two bytes can be nonzero because the parameter is 16 bits.
  iv[14] = static_cast<unsigned char>(sequence >> 8);
  iv[15] = static_cast<unsigned char>(sequence);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // 16 spare bytes, because the update and final steps together may write up to one block beyond
  // the input.
  std::string out(body.size() + 16, '\0');
  int n = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The final step checks PKCS#7 padding. A wrong key or unencrypted input usually fails there and
  // returns a text that no segment equals.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
      EVP_DecryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(body.data()),
                        static_cast<int>(body.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + n, &tail) != 1) {
    return "not decryptable";
  }
  // n + tail is the plaintext length after the padding is removed.
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// Sets up a temporary installation with media/a.mp4 and two applications: "vod" with sessions, and
// "cdn" as a CDN origin. Neither is loaded into the registry beforehand.
class EndpointsTest : public ::testing::Test {
 protected:
  // state_ is declared last, so every member it refers to is built first. Its clock lambdas read
  // wall_ and steady_ at call time, so tests move time by assigning those fields.
  EndpointsTest()
      : root_(dir_.path().string()),
        apps_(root_),
        state_{root_, apps_, sessions_, movies_, buffers_,
               StreamingClocks{[this] { return wall_; }, [this] { return steady_; }}} {
    fs::create_directories(dir_.path() / "media");
    fs::copy_file(fs::path(MIRLA_TEST_MEDIA_DIR) / "baseline.mp4", dir_.path() / "media" / "a.mp4");
    write(dir_.path() / "conf" / "vod" / "application.json", app_json((dir_.path() / "media").string(), false));
    write(dir_.path() / "conf" / "cdn" / "application.json", app_json((dir_.path() / "media").string(), true));
  }

  HandlerReply playlist(std::string_view path, std::string_view ip = "10.0.0.1") {
    return handle_m3u8(state_, path, "", ip);
  }
  HandlerReply segment(std::string_view path, std::string_view query, std::string_view ip = "10.0.0.1") {
    return handle_media(state_, path, query, ip);
  }
  // The session id of a playlist's first segment line.
  static std::string sid_of(const std::string& text) {
    const auto at = text.find("?sid=");
    return at == std::string::npos ? std::string() : text.substr(at + 5, text.find('\r', at) - at - 5);
  }

  testing::TempDir dir_;
  InstallRoot root_;
  AppRegistry apps_;
  SessionTable sessions_;
  MovieCache movies_;
  BufferPool buffers_{4, 1024};
  // 1'700'000'000 seconds, so session ids begin with "1700000000".
  std::chrono::system_clock::time_point wall_ = std::chrono::system_clock::time_point(1'700'000'000s);
  SessionClock::time_point steady_ = SessionClock::time_point(1000s);
  StreamingState state_;
};

TEST_F(EndpointsTest, PlaylistOpensASessionThatItsSegmentsUse) {
  // The application was never scanned at start: the playlist loads it.
  HandlerReply list = playlist("/vod/a.mp4/playlist.m3u8");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_TRUE(list.no_cache);
  // Starts-with check: lines end in CRLF, and 2000 ms segments give a target duration of 2.
  EXPECT_EQ(list.body.rfind("#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:2\r\n", 0), 0u);
  const std::string sid = sid_of(list.body);
  EXPECT_EQ(sid.rfind("1700000000", 0), 0u);  // ids begin with the wall clock's seconds
  ASSERT_EQ(sessions_.size(), 1u);

  HandlerReply seg = segment("/vod/a.mp4/media_0.ts", "sid=" + sid);
  ASSERT_EQ(seg.status, 200);
  ASSERT_GE(seg.body.size(), 188u);
  // The segment is whole 188-byte TS packets, the first starting with the sync byte 0x47.
  EXPECT_EQ(seg.body.size() % 188, 0u);
  EXPECT_EQ(seg.body[0], 0x47);

  // The session expires on the steady clock alone.
  steady_ += 31s;
  // After 31 s of idle steady time the sweep removes the session.
  EXPECT_EQ(sessions_.sweep(steady_), 1u);
  // The segment request with the expired id is refused with 404.
  EXPECT_EQ(segment("/vod/a.mp4/media_0.ts", "sid=" + sid).status, 404);
}

TEST_F(EndpointsTest, RefusalsOfTheSharedAccessCheck) {
  testing::LogCapture logs;
  // An application with no directory under conf is refused with 404 and this body.
  EXPECT_EQ(playlist("/nope/a.mp4/playlist.m3u8").status, 404);
  EXPECT_EQ(playlist("/nope/a.mp4/playlist.m3u8").body, "can not find the resources");
  EXPECT_EQ(segment("/nope/a.mp4/media_0.ts", "sid=x").status, 404);
  // A session-bound application needs a sid in the query, and that sid must be in the table;
  // otherwise the answer is 404.
  EXPECT_EQ(segment("/vod/a.mp4/media_0.ts", "").status, 404);
  EXPECT_EQ(segment("/vod/a.mp4/media_0.ts", "sid=unknown").status, 404);

  // Added after start and loaded on first use; only 192.168.0.x addresses are served.
  write(dir_.path() / "conf" / "closed" / "application.json",
        app_json((dir_.path() / "media").string(), false, "192.168.0.*"));
  EXPECT_EQ(playlist("/closed/a.mp4/playlist.m3u8").status, 403);
  EXPECT_EQ(playlist("/closed/a.mp4/playlist.m3u8", "192.168.0.7").status, 200);
  // The answer is 403 even though sid "x" is unknown, so the address check runs before the session
  // lookup.
  EXPECT_EQ(segment("/closed/a.mp4/media_0.ts", "sid=x").status, 403);

  write(dir_.path() / "conf" / "broken" / "application.json", "{");
  // A configuration that cannot be parsed gives 500 from both endpoints.
  EXPECT_EQ(playlist("/broken/a.mp4/playlist.m3u8").status, 500);
  EXPECT_EQ(segment("/broken/a.mp4/media_0.ts", "sid=x").status, 500);

  // The log texts are matched exactly as the endpoints write them.
  EXPECT_TRUE(logs.contains("WARN - mirla::hls::playlist - app config directory is not exsit : " +
                            root_.app_dir("nope")));
  EXPECT_TRUE(logs.contains("WARN - mirla::hls::media - can not find app in session,so, the url is invalid : "
                            "/nope/a.mp4/media_0.ts"));
  EXPECT_TRUE(logs.contains("WARN - mirla::hls::media - the sid in the query paramter is missing"));
  EXPECT_TRUE(logs.contains("WARN - mirla::hls::media - the sid in the url is invalid : unknown"));
  EXPECT_TRUE(logs.contains("WARN - mirla::hls::playlist - the client ip was blocked : 10.0.0.1"));
  EXPECT_TRUE(logs.contains("WARN - mirla::hls::media - the client IP was blocked : 10.0.0.1"));
}

// A day-long movie of one picture a second, every one a key frame, at
// timescale 1000: in one-second segments it has 86400, more than 16 bits
// number, and its last pictures lie beyond 2^32 ticks at 90 kHz.
std::string day_long_movie() {
  namespace b = testing::mp4;
  // 86400 one-second samples at timescale 1000, each stored as the same 8 bytes.
  constexpr uint32_t kSamples = 86400;
  const b::Bytes sample = {0, 0, 0, 4, 0x65, 0x88, 0x84, 0x00};  // one IDR slice NAL unit
  // stss 1, 2, ... and stsz 8, 8, ... written in one pass (the builder's
  // tables grow entry by entry).
  auto table = [&](std::string_view type, b::Bytes header, auto value_of) {
    // Reserving space up front avoids growing the buffer for about 345 KB of entries.
    header.reserve(header.size() + 4 * kSamples);
    for (uint32_t i = 0; i < kSamples; ++i) {
      const b::Bytes v = b::be32(value_of(i));
      header.insert(header.end(), v.begin(), v.end());
    }
    return b::box(type, header);
  };
  // Version/flags 0 and the entry count come first, then sample numbers 1 to 86400, because every
  // sample is a sync sample.
  const b::Bytes stss = table("stss", b::cat({b::be32(0), b::be32(kSamples)}), [](uint32_t i) { return i + 1; });
  // A sample size of 0 means each size is listed, then the count, then 8 for every sample.
  const b::Bytes stsz = table("stsz", b::cat({b::be32(0), b::be32(0), b::be32(kSamples)}), [](uint32_t) { return 8u; });
  const b::Bytes ftyp = b::box("ftyp", b::text("isom"));
  // moov is built once with offset 0 only to measure its size. The stco entry is four bytes
  // whatever its value, so the size does not change.
  auto moov = [&](uint32_t chunk_offset) {
    return b::box("moov", b::trak("vide", 1000,
                                  b::cat({b::stsd("avc1", b::avc1_body(b::avcc({{0x67, 0x64, 0x00, 0x1F}}, {{0x68, 0xEE}}))),
                                          b::stts({{kSamples, 1000}}), stss, b::stsc({{1, kSamples}}), stsz,
                                          b::stco({chunk_offset})})));
  };
  // Sample data starts after ftyp, moov and the 8-byte mdat header.
  const uint32_t chunk_offset = static_cast<uint32_t>(ftyp.size() + moov(0).size() + 8);
  std::string file;
  for (const b::Bytes& part : {ftyp, moov(chunk_offset)}) file.append(part.begin(), part.end());
  // The mdat size counts its own header: 8 + 86400 × 8 = 691,208.
  const b::Bytes mdat_header = b::cat({b::be32(8 + kSamples * 8), b::text("mdat")});
  file.append(mdat_header.begin(), mdat_header.end());
  for (uint32_t i = 0; i < kSamples; ++i) file.append(sample.begin(), sample.end());
  return file;
}

TEST_F(EndpointsTest, ADayLongMovieInOneSecondSegments) {
  write(dir_.path() / "media" / "day.mp4", day_long_movie());
  std::string conf = app_json((dir_.path() / "media").string(), true);
  // Sets the segment duration to 1000 ms, so each one-second picture becomes its own segment.
  conf.replace(conf.find("2000"), 4, "1000");
  write(dir_.path() / "conf" / "day" / "application.json", conf);

  HandlerReply list = playlist("/day/day.mp4/playlist.m3u8");
  ASSERT_EQ(list.status, 200) << list.body;
  // Segment 65536 does not fit in 16 bits, so its presence shows the numbering is not cut short.
  EXPECT_NE(list.body.find("\r\n#EXTINF:1,\r\nmedia_65536.ts\r\n"), std::string::npos);
  // The list ends with ENDLIST and no CRLF after it.
  EXPECT_TRUE(list.body.ends_with("\r\n#EXTINF:1,\r\nmedia_86399.ts\r\n#EXT-X-ENDLIST"));

  for (uint32_t sequence : {65535u, 65536u, 86399u}) {
    SCOPED_TRACE(sequence);
    // A CDN origin application needs no sid.
    HandlerReply seg = segment("/day/day.mp4/media_" + std::to_string(sequence) + ".ts", "");
    ASSERT_EQ(seg.status, 200);
    auto pes = ts::testing::join_pes(ts::testing::split_packets(ts::testing::bytes_of(seg.body)));
    ASSERT_EQ(pes.size(), 1u);  // the picture (PAT and PMT are not PES)
    const auto header = ts::testing::parse_pes_header(pes[0].bytes);
    // All three sequences are past 47,722 s, where 90 kHz ticks exceed 2^32, so a 32-bit timestamp
    // would wrap.
    EXPECT_EQ(header.pts, uint64_t{sequence} * 90000);  // 33 bits: 86399 s are 7 775 910 000 ticks
    EXPECT_EQ(header.dts, header.pts);
  }
  // A sequence past the last segment gives 500, not 404.
  EXPECT_EQ(segment("/day/day.mp4/media_86400.ts", "").status, 500);  // beyond the plan
}

TEST_F(EndpointsTest, SegmentsOfACdnOriginApplicationAddedAfterStart) {
  // No playlist was ever asked of this process: a CDN fetches segments first.
  HandlerReply seg = segment("/cdn/a.mp4/media_1.ts", "");
  ASSERT_EQ(seg.status, 200);
  // CDN origin segments may be cached.
  EXPECT_FALSE(seg.no_cache);
  EXPECT_EQ(seg.body[0], 0x47);
  EXPECT_TRUE(apps_.contains("cdn"));
}

TEST_F(EndpointsTest, EncryptedSegmentsDecryptToTheClearOnes) {
  // The clear body is taken before any key file exists, to compare with the decrypted ones.
  const HandlerReply clear = segment("/cdn/a.mp4/media_1.ts", "");
  write(root_.key_file("vod", "a.mp4"), std::string(R"({"key":")") + kKey + R"(","url":"https://k/a.key"})");
  write(root_.key_file("cdn", "a.mp4"), std::string(R"({"key":")") + kKey + R"(","url":"https://k/a.key"})");

  HandlerReply list = playlist("/vod/a.mp4/playlist.m3u8");
  ASSERT_EQ(list.status, 200);
  // The playlist announces the URL from the key file; the key itself never appears in it.
  EXPECT_NE(list.body.find("#EXT-X-KEY:METHOD=AES-128,URI=\"https://k/a.key\"\r\n"), std::string::npos);
  HandlerReply session_bound = segment("/vod/a.mp4/media_1.ts", "sid=" + sid_of(list.body));
  HandlerReply cdn = segment("/cdn/a.mp4/media_1.ts", "");
  ASSERT_EQ(session_bound.status, 200);
  ASSERT_EQ(cdn.status, 200);
  // Sequence 1 gives the IV. Session-bound and CDN segments decrypt to the same clear bytes.
  EXPECT_EQ(decrypt(session_bound.body, 1), clear.body);
  EXPECT_EQ(decrypt(cdn.body, 1), clear.body);
}

TEST_F(EndpointsTest, AKeyThatCannotEncryptRefusesInsteadOfSendingClearBytes) {
  struct Case {
    const char* file;
    const char* why;
  };
  const Case cases[] = {
      {R"({"key":"not hex at all, not hex at all!","url":"https://k/a.key"})", "not hexadecimal"},
      {R"({"key":"0011","url":"https://k/a.key"})", "too short"},
      {R"({"key":"00112233445566778899aabbccddeeff","url":""})", "nowhere to announce"},
      {R"({"key":"00112233445566778899aabbccddeeff"})", "no url member"},
  };
  // Each case writes the same unusable file for both applications and checks both endpoints refuse
  // with 500.
  for (const auto& c : cases) {
    testing::LogCapture logs;
    write(root_.key_file("vod", "a.mp4"), c.file);
    write(root_.key_file("cdn", "a.mp4"), c.file);
    // A refused playlist must not open a session.
    const size_t sessions_before = sessions_.size();
    HandlerReply list = playlist("/vod/a.mp4/playlist.m3u8");
    EXPECT_EQ(list.status, 500) << c.why;
    EXPECT_EQ(list.body, "internal error") << c.why;
    EXPECT_EQ(sessions_.size(), sessions_before) << c.why;
    // A CDN segment is refused too, rather than sent unencrypted.
    EXPECT_EQ(segment("/cdn/a.mp4/media_0.ts", "").status, 500) << c.why;
    EXPECT_TRUE(logs.contains("ERROR - mirla::hls::playlist - the key file of the media can not be used : " +
                              root_.key_file("vod", "a.mp4")))
        << c.why;
    EXPECT_TRUE(logs.contains("ERROR - mirla::hls::media - the key file of the media can not be used : " +
                              root_.key_file("cdn", "a.mp4")))
        << c.why;
    // No log line may contain the start of the key.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("0011223344"), std::string::npos) << line;
  }

  // A session whose key text cannot encrypt (an older table entry, say)
  // gets a 500 and an ERROR line, never the clear segment.
  testing::LogCapture logs;
  // The session's key text "zz" was put in directly; no key file holds it.
  sessions_.open("s1", M3u8Session{"vod", "a.mp4", "zz", steady_});
  EXPECT_EQ(segment("/vod/a.mp4/media_0.ts", "sid=s1").status, 500);
  EXPECT_TRUE(logs.contains("ERROR - mirla::hls::media - can not encrypt the segment with the key of : " +
                            root_.key_file("vod", "a.mp4")));
}

TEST_F(EndpointsTest, AMissingKeyFileMeansClearMedia) {
  HandlerReply list = playlist("/vod/a.mp4/playlist.m3u8");
  ASSERT_EQ(list.status, 200);
  // Without a key file the playlist has no key line at all.
  EXPECT_EQ(list.body.find("#EXT-X-KEY"), std::string::npos);
}

// The playlist as written line by line from a freshly parsed movie: what
// every reply must equal, whether it was written now or copied from the
// prepared text of an earlier request.
std::string reference_playlist(const fs::path& movie, uint32_t segment_duration, unsigned version,
                               const std::string& key_url, const std::string& sid) {
  // A fresh MovieCache parses the movie from scratch, so the reference shares no cached state with
  // the fixture.
  MovieCache fresh;
  auto fd = UniqueFd::open_regular_file(movie.c_str());
  // Returns null when the movie cannot be parsed, which gives a text no reply equals.
  auto tables = fresh.load(fd->get(), movie.string(), segment_duration);
  if (!tables) return "unreadable movie";
  std::span<const mp4::Segment> segments = *tables->segments;
  // Keeps only the segments whose data lies within the file.
  segments = segments.first(mp4::segments_in_file(tables->in_file, segments));
  std::string out = "#EXTM3U\r\n#EXT-X-VERSION:" + std::to_string(version) + "\r\n#EXT-X-TARGETDURATION:" +
                    std::to_string(target_duration(segment_duration, segments)) + "\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n";
  if (!key_url.empty()) out += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + key_url + "\"\r\n";
  for (size_t i = 0; i < segments.size(); ++i) {
    out += "#EXTINF:" + format_duration(segments[i].duration) + ",\r\n";
    // Each segment line carries the sid only when the playlist has one.
    out += "media_" + std::to_string(i) + ".ts" + (sid.empty() ? "" : "?sid=" + sid) + "\r\n";
  }
  // ENDLIST closes the text with no CRLF after it.
  return out + "#EXT-X-ENDLIST";
}

// Like app_json, but the segment duration and version tag can be set.
std::string app_json_with(std::string_view storage, bool cdn_origin, uint32_t segment_duration, unsigned version) {
  return std::string(R"({"created":"20240101000000","storage_dir":")") + std::string(storage) +
         R"(","hls":{"segment_duration":)" + std::to_string(segment_duration) + R"(,"cross_domain":false,"cdn_origin":)" +
         (cdn_origin ? "true" : "false") + R"(,"version":)" + std::to_string(version) +
         R"(},"security":{"ip_white_list":"","ip_black_list":"","token_protect":false,"shared_key":"","callback_url":""}})";
}

// The playlist endpoint's log records of one request, its session id blanked
// out. (The movie reader logs what it finds only when it parses, which a
// cached movie is spared, prepared text or not.)
std::vector<std::string> playlist_records(const testing::LogCapture& logs, const std::string& sid) {
  // Drops the movie reader's lines, since they appear only on a first parse, and strips a trailing
  // sid, so records of different requests compare equal.
  std::vector<std::string> records;
  for (std::string r : logs.records()) {
    if (r.find(" - mirla::hls::file_format::mp4::moov - ") != std::string::npos) continue;
    if (!sid.empty() && r.ends_with(sid)) r.resize(r.size() - sid.size());
    records.push_back(std::move(r));
  }
  return records;
}

TEST_F(EndpointsTest, RepliesFromThePreparedTextEqualFreshlyWrittenOnes) {
  fs::copy_file(fs::path(MIRLA_TEST_MEDIA_DIR) / "audio_only.mp4", dir_.path() / "media" / "sound.mp4");
  fs::copy_file(fs::path(MIRLA_TEST_MEDIA_DIR) / "bframes.mp4", dir_.path() / "media" / "b.mp4");
  struct Case {
    const char* media;
    bool cdn_origin;
    uint32_t segment_duration;
    unsigned version;
    const char* key_url;  // null: no key file
  };
  // One movie in many forms: each request after the first of its form is
  // answered from that form's prepared text, and never from another's.
  const Case cases[] = {
      {"a.mp4", false, 2000, 3, nullptr},  {"a.mp4", true, 2000, 3, nullptr},
      {"a.mp4", false, 1000, 3, nullptr},  {"a.mp4", false, 500, 3, nullptr},
      {"a.mp4", false, 2000, 4, nullptr},  {"a.mp4", false, 2000, 3, "https://k/a.key"},
      {"a.mp4", true, 2000, 3, "https://k/b.key"}, {"a.mp4", false, 3000, 7, "https://k/a.key"},
      {"a.mp4", false, 10000, 3, nullptr}, {"a.mp4", false, 2000, 3, nullptr},
      {"sound.mp4", false, 1000, 3, nullptr}, {"sound.mp4", true, 2000, 3, "https://k/s.key"},
      {"b.mp4", false, 2000, 3, nullptr},  {"b.mp4", false, 1500, 6, nullptr},
  };
  // Each case gets its own application name, so its settings and key file do not mix with another
  // case's.
  int n = 0;
  for (const Case& c : cases) {
    const std::string app = "app" + std::to_string(n++);
    const std::string what = app + " " + c.media;
    write(dir_.path() / "conf" / app / "application.json",
          app_json_with((dir_.path() / "media").string(), c.cdn_origin, c.segment_duration, c.version));
    const std::string key_url = c.key_url ? c.key_url : "";
    if (c.key_url) write(root_.key_file(app, c.media), std::string(R"({"key":")") + kKey + R"(","url":")" + key_url + "\"}");
    const std::string path = "/" + app + "/" + c.media + "/playlist.m3u8";

    std::vector<std::vector<std::string>> records;
    // The first request writes the text and the next two must give the same result from the
    // prepared copy.
    for (int request = 0; request < 3; ++request) {
      // Moving the wall clock gives each request a new session id.
      wall_ += 1s;  // a new session id each time
      testing::LogCapture logs;
      const HandlerReply reply = playlist(path);
      ASSERT_EQ(reply.status, 200) << what;
      // A CDN origin answers cacheable and without a sid; any other application is the reverse.
      EXPECT_EQ(reply.no_cache, !c.cdn_origin) << what;
      const std::string sid = sid_of(reply.body);
      EXPECT_EQ(sid.empty(), c.cdn_origin) << what;
      EXPECT_EQ(reply.body, reference_playlist(dir_.path() / "media" / c.media, c.segment_duration, c.version,
                                               key_url, sid))
          << what << " request " << request;
      records.push_back(playlist_records(logs, sid));
    }
    // The log reads the same whether the text was written or copied.
    EXPECT_EQ(records[0], records[1]) << what;
    EXPECT_EQ(records[1], records[2]) << what;
    // The line announcing that the movie's data was read is logged even when the text was copied.
    EXPECT_TRUE(std::find(records[1].begin(), records[1].end(),
                          " - INFO - mirla::hls::playlist - success get meta data and segments info from the file : " +
                              (dir_.path() / "media" / c.media).string()) != records[1].end())
        << what;
  }
}

TEST_F(EndpointsTest, APreparedTextIsNeverUsedForAChangedMovieOrChangedSettings) {
  const fs::path movie = dir_.path() / "media" / "a.mp4";
  const std::string media_dir = (dir_.path() / "media").string();
  // Requests the playlist and compares it with one written from the file and settings as they are
  // now.
  auto expect_fresh = [&](const char* what, bool cdn_origin, uint32_t duration, unsigned version,
                          const std::string& key_url) {
    wall_ += 1s;
    const HandlerReply reply = playlist("/vod/a.mp4/playlist.m3u8");
    ASSERT_EQ(reply.status, 200) << what;
    // A CDN origin playlist has no sid to carry over.
    EXPECT_EQ(reply.body, reference_playlist(movie, duration, version, key_url, cdn_origin ? "" : sid_of(reply.body)))
        << what;
  };
  expect_fresh("first", false, 2000, 3, "");
  expect_fresh("again", false, 2000, 3, "");

  // The movie replaced by another one under the same name: a new inode and
  // size, the modification time put back to the old one's.
  const auto old_mtime = fs::last_write_time(movie);
  fs::copy_file(fs::path(MIRLA_TEST_MEDIA_DIR) / "bframes.mp4", dir_.path() / "next.mp4");
  fs::rename(dir_.path() / "next.mp4", movie);
  // The old modification time is restored, so only the inode and size tell the files apart.
  fs::last_write_time(movie, old_mtime);
  expect_fresh("replaced by rename", false, 2000, 3, "");
  // Rewritten in place: the same inode, another size and modification time.
  fs::copy_file(fs::path(MIRLA_TEST_MEDIA_DIR) / "baseline.mp4", movie, fs::copy_options::overwrite_existing);
  // Same inode, and a modification time 7 s later.
  fs::last_write_time(movie, old_mtime + 7s);
  expect_fresh("rewritten in place", false, 2000, 3, "");

  // Settings saved through the console replace the application's entry.
  AppConf conf = apps_.find("vod")->conf;
  conf.hls.version = 5;
  // replace swaps the entry; each expect_fresh then checks the prepared text was not reused.
  ASSERT_TRUE(apps_.replace("vod", conf));
  expect_fresh("new version tag", false, 2000, 5, "");
  conf.hls.segment_duration = 1000;
  ASSERT_TRUE(apps_.replace("vod", conf));
  expect_fresh("new segment duration", false, 1000, 5, "");
  conf.hls.cdn_origin = true;
  ASSERT_TRUE(apps_.replace("vod", conf));
  expect_fresh("now a CDN origin", true, 1000, 5, "");
  write(root_.key_file("vod", "a.mp4"), std::string(R"({"key":")") + kKey + R"(","url":"https://k/1.key"})");
  // The key URL is part of the text, so adding or changing a key file must rebuild it.
  expect_fresh("a key file added", true, 1000, 5, "https://k/1.key");
  write(root_.key_file("vod", "a.mp4"), std::string(R"({"key":")") + kKey + R"(","url":"https://k/2.key"})");
  expect_fresh("another key url", true, 1000, 5, "https://k/2.key");
  fs::remove(root_.key_file("vod", "a.mp4"));
  // With the key file gone, the playlist is clear again.
  expect_fresh("the key file removed", true, 1000, 5, "");
}

}  // namespace
}  // namespace mirla::hls
