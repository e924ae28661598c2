#include "ts/common.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <vector>

#include "support/reference/ts_model.h"
#include "unit/ts/ts_packets.h"

namespace mirla::ts {
namespace {

using mirla::testing::reference::make_ts_packet;
using testing::written_by;

std::vector<uint8_t> counting_payload(size_t n) {
  std::vector<uint8_t> p(n);
  std::iota(p.begin(), p.end(), uint8_t{1});
  return p;
}

struct PacketCase {
  size_t payload_size;
  std::vector<uint8_t> head;  // bytes 0.. before the stuffing
  size_t stuffing;            // 0xFF bytes after head
};

TEST(MakeTsPacket, LaysOutPayloadAndStuffing) {
  const std::vector<PacketCase> cases = {
      {184, {0x47, 0x01, 0x00, 0x15}, 0},              // payload only
      {183, {0x47, 0x01, 0x00, 0x35, 0x00}, 0},        // empty adaptation field
      {182, {0x47, 0x01, 0x00, 0x35, 0x01, 0x00}, 0},  // adaptation flags only
      {100, {0x47, 0x01, 0x00, 0x35, 83, 0x00}, 82},   // 82 stuffing bytes, payload at 88
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload_size);
    const auto payload = counting_payload(c.payload_size);
    const auto packet = written_by([&](ByteWriter& w) { make_ts_packet(0x0100, 5, payload, w); });
    ASSERT_EQ(packet.size(), 188u);
    std::vector<uint8_t> expected = c.head;
    expected.insert(expected.end(), c.stuffing, 0xFF);
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(packet, expected);
  }
}

TEST(MakeTsPacket, UsesLowCounterBitsAndPid) {
  const auto payload = counting_payload(184);
  auto packet = written_by([&](ByteWriter& w) { make_ts_packet(0x0101, 17, payload, w); });
  EXPECT_EQ((std::vector<uint8_t>{packet[0], packet[1], packet[2], packet[3]}),
            (std::vector<uint8_t>{0x47, 0x01, 0x01, 0x11}));
  const auto short_payload = counting_payload(10);
  packet = written_by([&](ByteWriter& w) { make_ts_packet(0x0101, 0x1F, short_payload, w); });
  EXPECT_EQ(packet[3], 0x3F);
}

TEST(ProgramTables, PatMatchesItsBytes) {
  std::vector<uint8_t> expected = {
      0x47, 0x40, 0x00, 0x10,  // PID 0, unit start, payload only, counter 0
      0x00,                    // pointer_field
      0x00,                    // table_id
      0xB0, 0x0D,              // section_length 13
      0x00, 0x01,              // transport_stream_id 1
      0xC1,                    // version 0, current
      0x00, 0x00,              // section 0 of 0
      0x00, 0x01, 0xEF, 0xFF,  // program 1 -> PMT PID 0x0FFF
      0x36, 0x90, 0xE2, 0x3D,  // CRC-32/MPEG-2
  };
  expected.resize(188, 0xFF);
  const auto& pat = make_pat();
  EXPECT_EQ(std::vector<uint8_t>(pat.begin(), pat.end()), expected);
}

std::vector<uint8_t> expected_pmt(bool has_audio) {
  std::vector<uint8_t> b = {
      0x47, 0x4F, 0xFF, 0x10,  // PID 0x0FFF, unit start, payload only, counter 0
      0x00,                    // pointer_field
      0x02,                    // table_id
      0xB0, static_cast<uint8_t>(has_audio ? 0x3C : 0x37),  // section_length 60 / 55
      0x00, 0x01,              // program_number 1
      0xC1,                    // version 0, current
      0x00, 0x00,              // section 0 of 0
      0xE1, 0x00,              // PCR PID 0x0100
      0xF0, 0x11,              // program_info_length 17
      0x25, 0x0F, 0xFF, 0xFF, 0x49, 0x44, 0x33, 0x20, 0xFF,  // metadata_pointer_descriptor
      0x49, 0x44, 0x33, 0x20, 0x00, 0x1F, 0x00, 0x01,
      0x15, 0xE1, 0x02, 0xF0, 0x0F,  // timed metadata, PID 0x0102
      0x26, 0x0D, 0xFF, 0xFF, 0x49, 0x44, 0x33, 0x20, 0xFF,  // metadata_descriptor
      0x49, 0x44, 0x33, 0x20, 0x00, 0x0F,
      0x1B, 0xE1, 0x00, 0xF0, 0x00,  // H.264, PID 0x0100
  };
  if (has_audio) {
    b.insert(b.end(), {0x0F, 0xE1, 0x01, 0xF0, 0x00});  // AAC ADTS, PID 0x0101
    b.insert(b.end(), {0xD2, 0x7F, 0x16, 0x89});        // CRC
  } else {
    b.insert(b.end(), {0x2B, 0x0E, 0x51, 0x93});  // CRC
  }
  b.resize(188, 0xFF);
  return b;
}

TEST(ProgramTables, PmtMatchesItsBytesWithAndWithoutAudio) {
  for (bool has_audio : {true, false}) {
    SCOPED_TRACE(has_audio);
    const auto& pmt = make_pmt(has_audio);
    EXPECT_EQ(std::vector<uint8_t>(pmt.begin(), pmt.end()), expected_pmt(has_audio));
  }
}

TEST(ProgramTables, AudioOnlyPmtListsTheAudioStreamWithThePcr) {
  std::vector<uint8_t> expected = {
      0x47, 0x4F, 0xFF, 0x10,  // PID 0x0FFF, unit start, payload only, counter 0
      0x00,                    // pointer_field
      0x02,                    // table_id
      0xB0, 0x37,              // section_length 55
      0x00, 0x01,              // program_number 1
      0xC1,                    // version 0, current
      0x00, 0x00,              // section 0 of 0
      0xE1, 0x01,              // PCR PID 0x0101: the audio
      0xF0, 0x11,              // program_info_length 17
      0x25, 0x0F, 0xFF, 0xFF, 0x49, 0x44, 0x33, 0x20, 0xFF,  // metadata_pointer_descriptor
      0x49, 0x44, 0x33, 0x20, 0x00, 0x1F, 0x00, 0x01,
      0x15, 0xE1, 0x02, 0xF0, 0x0F,  // timed metadata, PID 0x0102
      0x26, 0x0D, 0xFF, 0xFF, 0x49, 0x44, 0x33, 0x20, 0xFF,  // metadata_descriptor
      0x49, 0x44, 0x33, 0x20, 0x00, 0x0F,
      0x0F, 0xE1, 0x01, 0xF0, 0x00,  // AAC ADTS, PID 0x0101; no video
      0x05, 0xC8, 0x58, 0x33,        // CRC
  };
  expected.resize(188, 0xFF);
  const auto& pmt = make_audio_only_pmt();
  EXPECT_EQ(std::vector<uint8_t>(pmt.begin(), pmt.end()), expected);
}

TEST(Crc32Mpeg2, MatchesTheCheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32_mpeg2({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0x0376E6E7u);
}

TEST(ClockConversion, TruncatesAndSaturates) {
  EXPECT_EQ(to_90khz(1001, 30000), 3003u);
  EXPECT_EQ(to_27mhz(1001, 30000), 900900u);
  EXPECT_EQ(to_90khz(0, 30000), 0u);
  EXPECT_EQ(to_90khz(1, 7), 12857u);  // 12857.14...
  EXPECT_EQ(to_90khz(0, 0), 0u);
  EXPECT_EQ(to_90khz(5, 0), std::numeric_limits<uint64_t>::max());
  // 10.04 s at 12800 Hz: no floating-point error leaves it a tick short.
  EXPECT_EQ(to_90khz(251 * 512, 12800), 903600u);
  EXPECT_EQ(to_27mhz(251 * 512, 12800), 271080000u);
  EXPECT_EQ(to_90khz(std::numeric_limits<uint64_t>::max(), 1), std::numeric_limits<uint64_t>::max());
}

TEST(ContinuityCounter, StartsAtOneAndWraps) {
  ContinuityCounter c;
  std::vector<uint8_t> seen;
  for (int i = 0; i < 17; ++i) seen.push_back(c.next());
  EXPECT_EQ(seen.front(), 1);
  EXPECT_EQ(seen[14], 15);
  EXPECT_EQ(seen[15], 0);
  EXPECT_EQ(seen[16], 1);
}

TEST(PesPacketizer, FillsAnnouncedSizeAcrossWrites) {
  // A PES of 400 bytes whose first packet (written by the caller) has room for 100.
  const auto pes_bytes = counting_payload(400);
  ContinuityCounter counter;
  const auto out = written_by([&](ByteWriter& w) {
    start_continuation_packet(0x0100, counter.next(), 100, w);
    PesPacketizer p(w, 0x0100, counter, 400, 100);
    std::span<const uint8_t> all(pes_bytes);
    p.write_bytes(all.first(3));  // small pieces across packet boundaries
    p.write_bytes(all.subspan(3, 250));
    p.write_bytes(all.subspan(253));
    EXPECT_TRUE(p.finish());
  });
  auto packets = testing::split_packets(out);
  ASSERT_EQ(packets.size(), 3u);  // 100 + 184 + 116
  std::vector<uint8_t> joined;
  for (const auto& pk : packets) joined.insert(joined.end(), pk.payload.begin(), pk.payload.end());
  EXPECT_EQ(joined, pes_bytes);
  EXPECT_EQ(packets[2].counter, 3);
  EXPECT_EQ(packets_for_pes(400, 100), 3u);
}

TEST(PesPacketizer, ShortWritesStillGiveWholePackets) {
  ContinuityCounter counter;
  const auto out = written_by([&](ByteWriter& w) {
    start_continuation_packet(0x0100, counter.next(), 184, w);
    PesPacketizer p(w, 0x0100, counter, 500, 184);
    const auto some = counting_payload(200);
    p.write_bytes(some);
    EXPECT_FALSE(p.finish());
  });
  EXPECT_EQ(out.size(), 3u * 188);
}

}  // namespace
}  // namespace mirla::ts
