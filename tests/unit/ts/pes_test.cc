/*
 * Tests turning length-prefixed H.264 samples into start-code form and the PES pieces built around
 * them. write_video_es and write_sps_pps are each checked against their matching size function, so
 * a change to a writer must be matched in its size count. The payload is an access unit delimiter,
 * optional SPS and PPS, then the picture. The header tests check the 16-bit packet length, the
 * 33-bit time stamps and the PTS/DTS flag bytes of video and audio PES headers.
 */
#include "ts/pes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_writer.h"

namespace mirla::ts {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs fn against a ByteWriter over a string; the writer's scope ends before the string is copied
// out.
template <typename Fn>
Bytes written_by(Fn&& fn) {
  std::string out;
  {
    ByteWriter w(out);
    fn(w);
  }
  return {out.begin(), out.end()};
}

// Every case also checks that video_es_size predicts the written length exactly.
Bytes video_es(uint8_t nal_length_size, const Bytes& sample) {
  Bytes out = written_by([&](ByteWriter& w) { write_video_es(nal_length_size, sample, w); });
  EXPECT_EQ(out.size(), video_es_size(nal_length_size, sample)) << "size function disagrees";
  return out;
}

// nal_length_size is the byte width of each unit's length prefix; annex_b is the expected output.
struct EsCase {
  const char* name;
  uint8_t nal_length_size;
  Bytes sample;
  Bytes annex_b;
};

TEST(WriteVideoEs, ConvertsLengthPrefixedUnits) {
  // Each unit gets the 4-byte start code 00 00 00 01 whatever its prefix width; e.g. for 2-byte
  // lengths, 00 02 reads two bytes 65 88 and 00 01 reads 06. Leftover bytes shorter than a prefix,
  // or a length past the end, end the output after the last whole unit; widths outside 1 to 4 give
  // nothing.
  const std::vector<EsCase> cases = {
      {"4-byte lengths", 4,
       {0x00, 0x00, 0x00, 0x02, 0x65, 0x88, 0x00, 0x00, 0x00, 0x01, 0x06},
       {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x00, 0x00, 0x00, 0x01, 0x06}},
      {"2-byte lengths", 2,
       {0x00, 0x02, 0x65, 0x88, 0x00, 0x01, 0x06},
       {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x00, 0x00, 0x00, 0x01, 0x06}},
      {"1-byte lengths", 1,
       {0x02, 0x65, 0x88, 0x01, 0x06},
       {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x00, 0x00, 0x00, 0x01, 0x06}},
      {"3-byte lengths", 3,
       {0x00, 0x00, 0x02, 0x65, 0x88, 0x00, 0x00, 0x01, 0x06},
       {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x00, 0x00, 0x00, 0x01, 0x06}},
      {"sample shorter than a length", 4, {0x00, 0x00, 0x01}, {}},
      {"trailing bytes shorter than a length", 4,
       {0x00, 0x00, 0x00, 0x01, 0x65, 0x00, 0x00},
       {0x00, 0x00, 0x00, 0x01, 0x65}},
      {"length past the end drops the partial unit", 4,
       {0x00, 0x00, 0x00, 0x01, 0x65, 0x00, 0x00, 0x00, 0x09, 0x41, 0x42},
       {0x00, 0x00, 0x00, 0x01, 0x65}},
      {"huge length", 4, {0xFF, 0xFF, 0xFF, 0xFF, 0x65}, {}},
      {"empty unit is skipped", 2, {0x00, 0x00, 0x00, 0x01, 0x41}, {0x00, 0x00, 0x00, 0x01, 0x41}},
      {"length size 0 is not a format", 0, {0x01, 0x65}, {}},
      {"length size 5 is not a format", 5, {0x00, 0x00, 0x00, 0x00, 0x01, 0x65}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(video_es(c.nal_length_size, c.sample), c.annex_b);
  }
}

TEST(VideoPesPayload, DelimiterThenParameterSetsThenPicture) {
  // The fields are the SPS bytes, the PPS bytes and a 4-byte length prefix.
  const mp4::Avc1 avc1{{0x67, 0x42}, {0x68, 0xCE}, 4};
  const Bytes sample = {0x00, 0x00, 0x00, 0x02, 0x65, 0x88};
  // The delimiter 09 F0 comes first in both forms; passing true inserts the SPS and PPS between it
  // and the picture.
  const Bytes with = written_by([&](ByteWriter& w) { write_video_pes_payload(avc1, sample, true, w); });
  EXPECT_EQ(with, (Bytes{0x00, 0x00, 0x00, 0x01, 0x09, 0xF0,    // access unit delimiter
                         0x00, 0x00, 0x00, 0x01, 0x67, 0x42,    // SPS
                         0x00, 0x00, 0x00, 0x01, 0x68, 0xCE,    // PPS
                         0x00, 0x00, 0x00, 0x01, 0x65, 0x88}));  // picture
  EXPECT_EQ(with.size(), video_pes_payload_size(avc1, sample, true));

  const Bytes without = written_by([&](ByteWriter& w) { write_video_pes_payload(avc1, sample, false, w); });
  EXPECT_EQ(without, (Bytes{0x00, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x65, 0x88}));
  EXPECT_EQ(without.size(), video_pes_payload_size(avc1, sample, false));
}

TEST(WriteSpsPps, LeavesOutEmptySets) {
  const Bytes sps = {0x67, 0x42};
  // An empty PPS gets no start code; the size is 4 start-code bytes plus 2 SPS bytes, 6.
  const Bytes out = written_by([&](ByteWriter& w) { write_sps_pps(sps, {}, w); });
  EXPECT_EQ(out, (Bytes{0x00, 0x00, 0x00, 0x01, 0x67, 0x42}));
  EXPECT_EQ(sps_pps_size(sps, {}), 6u);
}

TEST(VideoPesHeader, PtsAndDts) {
  // The length counts 1000 payload bytes plus 13 header bytes after it (3 flag bytes, two 5-byte
  // stamps): 1013 = 0x03F5; 900000 is 10 s at 90 kHz.
  const auto h = make_video_pes_header(900000, 900000, 1000);
  EXPECT_EQ(Bytes(h.begin(), h.end()), (Bytes{
                                           0x00, 0x00, 0x01, 0xE0,        // start code, video stream
                                           0x03, 0xF5,                    // PES_packet_length 1013
                                           0x84, 0xC0, 0x0A,              // alignment; PTS and DTS; 10 bytes
                                           0x31, 0x00, 0x37, 0x77, 0x41,  // PTS 900000
                                           0x11, 0x00, 0x37, 0x77, 0x41,  // DTS 900000
                                       }));
}

TEST(VideoPesHeader, PacketLengthLimitAndTimestampBits) {
  // 65522 + 13 = 65535 is the largest 16-bit length; at 65523 the sum does not fit and the field
  // is written as 0.
  auto h = make_video_pes_header(0, 0, 65522);
  EXPECT_EQ(h[4], 0xFF);
  EXPECT_EQ(h[5], 0xFF);
  h = make_video_pes_header(0, 0, 65523);
  EXPECT_EQ(h[4], 0x00);
  EXPECT_EQ(h[5], 0x00);
  // Only 33 bits are carried; distinct PTS and DTS land in their own fields.
  h = make_video_pes_header((uint64_t{1} << 33) + 0x1FFFFFFFF, 3600, 0);
  EXPECT_EQ(Bytes(h.begin() + 9, h.end()),
            (Bytes{0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x00, 0x01, 0x1C, 0x21}));
}

TEST(AudioPesHeader, PtsOnly) {
  // Audio carries PTS only, so 371 + 3 flag bytes + 5 PTS bytes = 379 = 0x017B; PTS 0 still shows
  // the 0x21 prefix and the marker bits.
  const auto h = make_audio_pes_header(0, 371);
  EXPECT_EQ(Bytes(h.begin(), h.end()), (Bytes{
                                           0x00, 0x00, 0x01, 0xC0,       // start code, audio stream
                                           0x01, 0x7B,                   // PES_packet_length 379
                                           0x84, 0x80, 0x05,             // alignment; PTS only; 5 bytes
                                           0x21, 0x00, 0x01, 0x00, 0x01  // PTS 0
                                       }));
}

}  // namespace
}  // namespace mirla::ts
