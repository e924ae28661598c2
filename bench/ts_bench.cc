// Segment multiplexing speed on synthetic samples: 2 s of 4 Mbit/s 25 fps
// H.264 with one key frame (2 s GOP) and 44.1 kHz AAC at 128 kbit/s, the
// shape of a typical VOD segment. Reports MB/s of segment body produced,
// with and without AES-128 encryption, with the samples in the CPU caches
// and out of them, next to a plain copy of the same bytes as a ceiling.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mp4/avdata.h"
#include "mp4/codec.h"
#include "hls/segment_cipher.h"
#include "ts/segment_writer.h"

namespace {

using mirla::mp4::Sample;

constexpr uint32_t kVideoTimescale = 12800;
constexpr uint32_t kFrameTicks = 512;  // 25 fps
constexpr size_t kFrames = 50;
constexpr size_t kKeyFrameBytes = 150000;
constexpr size_t kVideoBytes = 4000000 / 8 * 2;  // 4 Mbit/s for 2 s
constexpr uint32_t kAudioRate = 44100;
constexpr size_t kAudioFrameBytes = 372;  // 128 kbit/s at 1024 samples per frame

struct Movie {
  mirla::mp4::Avc1 avc1{{0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50, 0x05, 0xBB, 0x01, 0x10},
                        {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0},
                        4};
  mirla::mp4::Mp4a mp4a{"mp4a.40.2", 2, kAudioRate};
  std::vector<uint8_t> bytes;  // one read buffer holding every sample
  std::vector<Sample> video, audio;

  Movie() {
    std::mt19937 rng(42);
    std::vector<std::pair<size_t, size_t>> video_at, audio_at;
    const size_t p_frame = (kVideoBytes - kKeyFrameBytes) / (kFrames - 1);
    for (size_t i = 0; i < kFrames; ++i) {
      const size_t slice = i == 0 ? kKeyFrameBytes : p_frame + (rng() % 2001) - 1000;
      const size_t at = bytes.size();
      append_nal(std::vector<uint8_t>(24, 0x06));  // SEI
      std::vector<uint8_t> nal(slice);
      for (auto& b : nal) b = static_cast<uint8_t>(rng());
      nal[0] = i == 0 ? 0x65 : 0x41;
      append_nal(nal);
      video_at.emplace_back(at, bytes.size() - at);
    }
    const size_t audio_frames = size_t{2} * kAudioRate / 1024;
    for (size_t k = 0; k < audio_frames; ++k) {
      const size_t at = bytes.size();
      for (size_t j = 0; j < kAudioFrameBytes; ++j) bytes.push_back(static_cast<uint8_t>(rng()));
      audio_at.emplace_back(at, kAudioFrameBytes);
    }
    for (size_t i = 0; i < video_at.size(); ++i) {
      const uint32_t index = static_cast<uint32_t>(i);
      video.push_back({{bytes.data() + video_at[i].first, video_at[i].second}, index, index * kFrameTicks,
                       static_cast<int32_t>(kFrameTicks)});
    }
    for (size_t k = 0; k < audio_at.size(); ++k) {
      const uint32_t index = static_cast<uint32_t>(k);
      audio.push_back({{bytes.data() + audio_at[k].first, audio_at[k].second}, index, index * 1024, 0});
    }
  }

  void append_nal(const std::vector<uint8_t>& nal) {
    const size_t n = nal.size();
    bytes.insert(bytes.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    bytes.insert(bytes.end(), nal.begin(), nal.end());
  }

  mirla::ts::SegmentInput input() const {
    return {video, avc1, kVideoTimescale, audio, &mp4a, kAudioRate};
  }
};

const Movie& movie() {
  static const Movie m;
  return m;
}

// Copies of the movie's samples spread over more memory than the caches
// hold, so that the sample bytes come from RAM as they do after a read.
struct ColdMovies {
  static constexpr size_t kCopies = 64;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<std::vector<Sample>> video, audio;

  ColdMovies() {
    const Movie& m = movie();
    for (size_t c = 0; c < kCopies; ++c) {
      bytes.push_back(m.bytes);
      video.push_back(rebase(m.video, m.bytes, bytes.back()));
      audio.push_back(rebase(m.audio, m.bytes, bytes.back()));
    }
  }

  static std::vector<Sample> rebase(const std::vector<Sample>& samples, const std::vector<uint8_t>& from,
                                    const std::vector<uint8_t>& to) {
    std::vector<Sample> out = samples;
    for (auto& s : out) s.data = {to.data() + (s.data.data() - from.data()), s.data.size()};
    return out;
  }

  mirla::ts::SegmentInput input(size_t c) const {
    const Movie& m = movie();
    return {video[c], m.avc1, kVideoTimescale, audio[c], &m.mp4a, kAudioRate};
  }
};

void report(benchmark::State& state, size_t bytes_per_iteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_per_iteration));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes_per_iteration) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["segment_bytes"] = static_cast<double>(bytes_per_iteration);
}

// The server's path: one pooled buffer reused for every segment.
void BM_WriteTsSegment(benchmark::State& state) {
  const auto in = movie().input();
  std::string body;
  for (auto _ : state) {
    body.clear();
    mirla::ts::write_ts_segment(in, body);
    benchmark::DoNotOptimize(body.data());
  }
  report(state, body.size());
}
BENCHMARK(BM_WriteTsSegment);

// The same with sample bytes that are not in the CPU caches.
void BM_WriteTsSegmentColdSamples(benchmark::State& state) {
  static const ColdMovies movies;
  std::string body;
  size_t c = 0;
  for (auto _ : state) {
    body.clear();
    mirla::ts::write_ts_segment(movies.input(c), body);
    benchmark::DoNotOptimize(body.data());
    c = (c + 1) % ColdMovies::kCopies;
  }
  report(state, body.size());
}
BENCHMARK(BM_WriteTsSegmentColdSamples);

void BM_WriteTsSegmentEncrypted(benchmark::State& state) {
  const auto in = movie().input();
  const auto key = *mirla::hls::key_from_text("000102030405060708090a0b0c0d0e0f");
  const auto iv = mirla::hls::iv_from_sequence(3);
  std::string body;
  for (auto _ : state) {
    body.clear();
    mirla::ts::write_ts_segment(in, body);
    if (!mirla::hls::aes128_cbc_encrypt(body, key, iv)) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(body.data());
  }
  report(state, body.size());
}
BENCHMARK(BM_WriteTsSegmentEncrypted);

// A fresh buffer per segment: what the pool saves (allocation and page faults).
void BM_WriteTsSegmentFreshBuffer(benchmark::State& state) {
  const auto in = movie().input();
  size_t size = 0;
  for (auto _ : state) {
    std::string body;
    mirla::ts::write_ts_segment(in, body);
    benchmark::DoNotOptimize(body.data());
    size = body.size();
  }
  report(state, size);
}
BENCHMARK(BM_WriteTsSegmentFreshBuffer);

// Ceilings: copying the sample bytes once, and encrypting a body alone.
void BM_CopySampleBytes(benchmark::State& state) {
  const auto& bytes = movie().bytes;
  std::string out(bytes.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state, bytes.size());
}
BENCHMARK(BM_CopySampleBytes);

void BM_Aes128CbcInPlace(benchmark::State& state) {
  std::string body;
  mirla::ts::write_ts_segment(movie().input(), body);
  const size_t plain_size = body.size();
  body.reserve(plain_size + 16);
  const auto key = *mirla::hls::key_from_text("000102030405060708090a0b0c0d0e0f");
  const auto iv = mirla::hls::iv_from_sequence(3);
  for (auto _ : state) {
    body.resize(plain_size);
    if (!mirla::hls::aes128_cbc_encrypt(body, key, iv)) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(body.data());
  }
  report(state, plain_size);
}
BENCHMARK(BM_Aes128CbcInPlace);

}  // namespace

BENCHMARK_MAIN();
