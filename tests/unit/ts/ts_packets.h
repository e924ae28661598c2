#pragma once

// A small transport-stream reader for the tests: splits a body into packets,
// checks the structure every packet must have, and joins PES packets back
// together per PID.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/byte_writer.h"

namespace mirla::ts::testing {

inline std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

/// Runs `fn(ByteWriter&)` on a fresh buffer and returns what it wrote.
template <typename Fn>
std::vector<uint8_t> written_by(Fn&& fn) {
  std::string out;
  {
    ByteWriter w(out);
    fn(w);
  }
  return bytes_of(out);
}

struct Packet {
  uint16_t pid = 0;
  bool unit_start = false;
  uint8_t counter = 0;
  bool has_adaptation = false;
  std::vector<uint8_t> adaptation;  // after the length byte
  std::vector<uint8_t> payload;
};

/// Splits a body into 188-byte packets; a wrong size, sync byte or
/// adaptation length is a test failure.
inline std::vector<Packet> split_packets(std::span<const uint8_t> body) {
  std::vector<Packet> packets;
  EXPECT_EQ(body.size() % 188, 0u) << "body is not whole packets";
  for (size_t at = 0; at + 188 <= body.size(); at += 188) {
    auto p = body.subspan(at, 188);
    EXPECT_EQ(p[0], 0x47) << "sync byte of packet at " << at;
    Packet pk;
    pk.pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
    pk.unit_start = (p[1] & 0x40) != 0;
    pk.counter = p[3] & 0x0F;
    const uint8_t control = (p[3] >> 4) & 0x03;
    EXPECT_NE(control & 1, 0) << "packet without payload at " << at;
    size_t payload_at = 4;
    if (control & 2) {
      pk.has_adaptation = true;
      const uint8_t length = p[4];
      EXPECT_LE(length, 182) << "adaptation length at " << at;
      pk.adaptation.assign(p.begin() + 5, p.begin() + 5 + length);
      payload_at = 5 + length;
    }
    pk.payload.assign(p.begin() + payload_at, p.end());
    packets.push_back(std::move(pk));
  }
  return packets;
}

struct Pes {
  uint16_t pid = 0;
  std::vector<uint8_t> bytes;
  size_t first_packet = 0;  // index of the packet that starts it
};

/// Joins the payloads of each PID into PES packets (a new one at every
/// payload_unit_start_indicator) and checks the continuity counters: PAT
/// and PMT carry 0, every other PID counts 1, 2, ... modulo 16.
inline std::vector<Pes> join_pes(const std::vector<Packet>& packets) {
  std::vector<Pes> pes;
  std::map<uint16_t, size_t> open;  // PID -> index in pes
  std::map<uint16_t, uint8_t> next_counter;
  for (size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    if (p.pid == 0 || p.pid == 0x0FFF) {
      EXPECT_EQ(p.counter, 0) << "PSI counter in packet " << i;
      continue;
    }
    auto [it, fresh] = next_counter.try_emplace(p.pid, 1);
    EXPECT_EQ(p.counter, it->second) << "counter of PID " << p.pid << " in packet " << i;
    it->second = static_cast<uint8_t>((it->second + 1) & 0x0F);
    if (p.unit_start) {
      open[p.pid] = pes.size();
      pes.push_back({p.pid, p.payload, i});
    } else {
      auto o = open.find(p.pid);
      if (o == open.end()) {
        ADD_FAILURE() << "continuation without a start in packet " << i;
        continue;
      }
      auto& b = pes[o->second].bytes;
      b.insert(b.end(), p.payload.begin(), p.payload.end());
    }
  }
  return pes;
}

/// A 33-bit PES timestamp from its 5 bytes.
inline uint64_t read_timestamp(const uint8_t* p) {
  return (uint64_t{p[0]} >> 1 & 0x07) << 30 | uint64_t{p[1]} << 22 | (uint64_t{p[2]} >> 1) << 15 |
         uint64_t{p[3]} << 7 | uint64_t{p[4]} >> 1;
}

struct PesHeader {
  uint8_t stream_id = 0;
  uint16_t packet_length = 0;
  uint64_t pts = 0;
  uint64_t dts = 0;  // = pts without DTS
  size_t header_size = 0;
};

inline PesHeader parse_pes_header(const std::vector<uint8_t>& b) {
  PesHeader h;
  if (b.size() < 14 || b[0] != 0 || b[1] != 0 || b[2] != 1) {
    ADD_FAILURE() << "no PES start code";
    return h;
  }
  h.stream_id = b[3];
  h.packet_length = static_cast<uint16_t>(b[4] << 8 | b[5]);
  h.header_size = 9 + b[8];
  h.pts = read_timestamp(&b[9]);
  h.dts = (b[7] & 0x40) ? read_timestamp(&b[14]) : h.pts;
  return h;
}

}  // namespace mirla::ts::testing
