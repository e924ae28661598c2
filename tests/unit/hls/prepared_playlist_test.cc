/*
 * Checks that a PreparedPlaylist, written once from segments, a planned count and a PlaylistForm,
 * gives for any session id exactly the text that a direct line-by-line build would give. The
 * reference builder spells out the reply: a header, an optional AES-128 key line, then one EXTINF
 * line and one media_N.ts URI per segment, with "?sid=" added when the form asks for sessions. A
 * second test checks that the reported byte charge stays close to the text actually held.
 */
#include "hls/prepared_playlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hls/playlist_text.h"

namespace mirla::hls {
namespace {

// The playlist written line by line, the way every reply must read.
std::string written_line_by_line(const std::vector<mp4::Segment>& segments, const PlaylistForm& form,
                                 const std::string& sid) {
  // The media sequence is always 0 and every line ends in CRLF except the final ENDLIST line,
  // which has no line end.
  std::string out = "#EXTM3U\r\n#EXT-X-VERSION:" + std::to_string(form.version) + "\r\n#EXT-X-TARGETDURATION:" +
                    std::to_string(target_duration(form.segment_duration, segments)) +
                    "\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n";
  if (!form.key_url.empty()) out += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + form.key_url + "\"\r\n";
  for (size_t i = 0; i < segments.size(); ++i) {
    out += "#EXTINF:" + format_duration(segments[i].duration) + ",\r\n";
    // With with_session set and an empty sid, the URI still ends in "?sid=", so an empty id is
    // written as given rather than dropped.
    out += "media_" + std::to_string(i) + ".ts" + (form.with_session ? "?sid=" + sid : "") + "\r\n";
  }
  return out + "#EXT-X-ENDLIST";
}

std::vector<mp4::Segment> with_durations(std::initializer_list<float> durations) {
  std::vector<mp4::Segment> segments;
  for (float d : durations) segments.push_back(mp4::Segment{d, 0, 0, 0, 0});
  return segments;
}

TEST(PreparedPlaylist, EveryFormReadsAsWrittenLineByLine) {
  struct Case {
    const char* what;
    std::vector<mp4::Segment> segments;
    PlaylistForm form;
    std::vector<std::string> sids;
  };
  // Twelve segments take the URI index to two digits, media_10 and media_11, so any offset
  // bookkeeping must cope with indices of different widths.
  const std::vector<mp4::Segment> repeated = with_durations({2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1.04f});
  const Case cases[] = {
      {"sessions", repeated, {2000, 3, true, ""}, {"1700000000abc", "1700000001XyZ", "", "a-much-longer-id-text"}},
      {"no sessions", repeated, {2000, 3, false, ""}, {""}},
      {"key line", repeated, {2000, 3, true, "https://keys.example/a.key?t=1"}, {"1700000000abc"}},
      {"key line, no sessions", repeated, {10000, 9, false, "k.key"}, {""}},
      // A run of one duration broken by others, and back: each line keeps its own.
      {"changing durations", with_durations({4.5f, 4.5f, 40.0f / 30.0f, 4.5f, 10, -0.0f, 0, 0.1f}), {500, 255, true, ""},
       {"1700000000abc"}},
      {"a segment longer than the target", with_durations({2, 7.2f, 2}), {2000, 3, true, ""}, {"s"}},
      {"no segments", {}, {2000, 3, true, ""}, {"1700000000abc"}},
  };
  for (const Case& c : cases) {
    // The planned count equals the listed count here; the next test gives them different values.
    const PreparedPlaylist prepared = PreparedPlaylist::write(c.segments, c.segments.size(), c.form);
    EXPECT_EQ(prepared.form(), c.form) << c.what;
    EXPECT_EQ(prepared.listed(), c.segments.size()) << c.what;
    for (const std::string& sid : c.sids) {
      EXPECT_EQ(prepared.with_session_id(sid), written_line_by_line(c.segments, c.form, sid)) << c.what << " " << sid;
    }
  }
}

TEST(PreparedPlaylist, ChargesWhatItHolds) {
  const std::vector<mp4::Segment> segments(3600, mp4::Segment{2, 0, 0, 0, 0});
  // 3600 segments are listed but 3601 are planned, and planned() reports the argument, not the
  // size of the vector.
  const PreparedPlaylist prepared = PreparedPlaylist::write(segments, 3601, PlaylistForm{2000, 3, true, ""});
  EXPECT_EQ(prepared.planned(), 3601u);
  const size_t text = prepared.with_session_id("").size();
  // The charge must cover the text plus one size_t per listed segment, and may exceed that by at
  // most 1024 bytes.
  EXPECT_GE(prepared.bytes(), text + 3600 * sizeof(size_t));
  EXPECT_LE(prepared.bytes(), text + 3600 * sizeof(size_t) + 1024);
}

}  // namespace
}  // namespace mirla::hls
