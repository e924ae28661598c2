// MP4 reader and segment planner on a two-hour movie (320x180, 25 fps, AAC
// 44.1 kHz: 180,000 video and about 310,000 audio samples), made with ffmpeg
// into $MIRLA_BENCH_MEDIA_DIR on first use and reused afterwards.
//
//   BM_ParseAndPlan         parse_meta_data + plan_segments, as a playlist
//                           request with an empty cache does; reports the
//                           bytes the cached movie and plan hold per sample.
//   BM_PlanFromTiming       the same as a playlist request does it now: the
//                           movie read for its timing alone (TableScope::
//                           kTiming) into a kept buffer, then planned.
//   BM_ReadSegmentSamples   one segment's samples read from the file, round
//                           robin over the plan; bytes/s is sample data.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/unique_fd.h"
#include "mp4/avdata.h"
#include "mp4/moov.h"
#include "mp4/segment.h"

namespace {

using namespace mirla::mp4;
using mirla::UniqueFd;
namespace fs = std::filesystem;

// One minute encoded once, then looped 120 times by stream copy: the tables
// are those of a two-hour movie and making it takes seconds, not minutes.
std::string movie_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("MIRLA_BENCH_MEDIA_DIR");
    const fs::path base = dir ? dir : "bench-media";
    fs::create_directories(base);
    const fs::path movie = base / "movie_2h.mp4";
    if (fs::exists(movie)) return movie.string();
    const fs::path piece = base / "movie_1min.mp4";
    const fs::path partial = base / "movie_2h.partial.mp4";
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    const std::string make_piece =
        ff + "-f lavfi -i testsrc2=size=320x180:rate=25:duration=60 "
             "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 "
             "-c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -b:v 200k -pix_fmt yuv420p "
             "-c:a aac -b:a 32k -ac 1 '" + piece.string() + "'";
    const std::string loop = ff + "-stream_loop 119 -i '" + piece.string() + "' -c copy -f mp4 '" +
                             partial.string() + "'";
    std::fprintf(stderr, "making %s\n", movie.c_str());
    if (std::system(make_piece.c_str()) != 0 || std::system(loop.c_str()) != 0) {
      std::fprintf(stderr, "ffmpeg failed\n");
      std::exit(1);
    }
    fs::rename(partial, movie);
    fs::remove(piece);
    return movie.string();
  }();
  return path;
}

struct OpenMovie {
  UniqueFd fd;
  FdSource source;
};

OpenMovie open_movie() {
  UniqueFd fd(::open(movie_path().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) std::exit(1);
  auto source = FdSource::make(fd.get());
  return OpenMovie{std::move(fd), *source};
}

void BM_ParseAndPlan(benchmark::State& state) {
  const uint32_t segment_duration = static_cast<uint32_t>(state.range(0));
  OpenMovie movie = open_movie();
  size_t held = 0, samples = 0, segments = 0;
  for (auto _ : state) {
    auto meta = parse_meta_data(movie.source);
    if (!meta) {
      state.SkipWithError(meta.error().message.c_str());
      return;
    }
    std::vector<Segment> plan = plan_segments(*meta, segment_duration);
    benchmark::DoNotOptimize(plan.data());
    held = meta->table_bytes() + plan.capacity() * sizeof(Segment);
    samples = meta->stsz.size() + (meta->audio ? meta->audio->stsz.size() : 0);
    segments = plan.size();
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["cache_bytes"] = static_cast<double>(held);
  state.counters["cache_bytes_per_sample"] = static_cast<double>(held) / static_cast<double>(samples);
}
BENCHMARK(BM_ParseAndPlan)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PlanFromTiming(benchmark::State& state) {
  const uint32_t segment_duration = static_cast<uint32_t>(state.range(0));
  OpenMovie movie = open_movie();
  TableVector<uint8_t> moov_buffer;
  size_t held = 0, segments = 0;
  for (auto _ : state) {
    auto meta = parse_meta_data(movie.source, moov_buffer, TableScope::kTiming);
    if (!meta || !meta->file_complete) {
      state.SkipWithError("the movie's timing was not read");
      return;
    }
    std::vector<Segment> plan = plan_segments(*meta, segment_duration);
    benchmark::DoNotOptimize(plan.data());
    held = meta->table_bytes() + plan.capacity() * sizeof(Segment);
    segments = plan.size();
  }
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["cache_bytes"] = static_cast<double>(held);
}
BENCHMARK(BM_PlanFromTiming)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
  OpenMovie movie = open_movie();
  for (auto _ : state) {
    auto meta = parse_meta_data(movie.source);
    benchmark::DoNotOptimize(meta->stsz.size());
  }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_PlanOnly(benchmark::State& state) {
  OpenMovie movie = open_movie();
  const Mp4Meta meta = parse_meta_data(movie.source).value();
  for (auto _ : state) {
    auto plan = plan_segments(meta, static_cast<uint32_t>(state.range(0)));
    benchmark::DoNotOptimize(plan.data());
  }
}
BENCHMARK(BM_PlanOnly)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReadSegmentSamples(benchmark::State& state) {
  OpenMovie movie = open_movie();
  const Mp4Meta meta = parse_meta_data(movie.source).value();
  const std::vector<Segment> plan = plan_segments(meta, static_cast<uint32_t>(state.range(0)));
  std::string buffer;
  size_t next = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    auto samples = read_segment_samples(movie.source, meta, plan[next], buffer);
    if (!samples) {
      state.SkipWithError(samples.error().message.c_str());
      return;
    }
    for (const Sample& s : samples->video) bytes += static_cast<int64_t>(s.data.size());
    for (const Sample& s : *samples->audio) bytes += static_cast<int64_t>(s.data.size());
    next = (next + 1) % plan.size();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadSegmentSamples)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
