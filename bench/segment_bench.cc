// Segment building on one thread, from the file in the page cache to the
// finished TS body, for every segment of a 10-minute 1280x720 4 Mbit/s movie
// (bench/make_media.sh), next to the page-cache read speed of the same file
// measured by dd in the same run.

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "base/buffer_pool.h"
#include "mp4/avdata.h"
#include "mp4/byte_source.h"
#include "hls/movie_cache.h"
#include "hls/segment_cipher.h"
#include "ts/segment_writer.h"

namespace {

using namespace mirla;

std::string movie_path() {
  // Built once per process: the script runs on the first call only, and only when
  // MIRLA_BENCH_MEDIA_DIR is set; the returned path assumes the script left the movie in that
  // directory.
  static const std::string path = [] {
    const char* dir = std::getenv("MIRLA_BENCH_MEDIA_DIR");
    std::string script = std::string(MIRLA_SOURCE_DIR) + "/bench/make_media.sh";
    if (!dir || std::system(script.c_str()) != 0) {
      std::fprintf(stderr, "set MIRLA_BENCH_MEDIA_DIR; %s failed\n", script.c_str());
      std::exit(1);
    }
    return std::string(dir) + "/movie_10min_720p.mp4";
  }();
  return path;
}

// dd's own figure for reading the (already cached) file, in MB/s.
double dd_megabytes_per_second(const std::string& path) {
  // cat reads the whole file first so that dd's pass is served from the page cache.
  std::string warm = "cat '" + path + "' > /dev/null";
  if (std::system(warm.c_str()) != 0) return 0;
  // dd prints its summary on stderr, and popen reads only stdout, hence 2>&1.
  std::string cmd = "dd if='" + path + "' of=/dev/null bs=1M 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  // "314572800 bytes (315 MB, 300 MiB) copied, 0.0738 s, 4.3 GB/s"
  char line[512];
  double bytes = 0, seconds = 0;
  while (std::fgets(line, sizeof line, p)) {
    const char* copied = std::strstr(line, "copied, ");
    // Only the summary line holds "copied, " and starts with a number; its first number is the
    // byte count, and the seconds follow the 8 characters of "copied, ". With the line above,
    // 314572800 / 0.0738 / 1e6 gives about 4262 MB/s.
    if (!copied || std::sscanf(line, "%lf", &bytes) != 1) continue;
    std::sscanf(copied + 8, "%lf", &seconds);
  }
  pclose(p);
  // When no line was parsed, seconds stays 0 and the counter reads 0 instead of dividing by it.
  return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

void build_segments(benchmark::State& state, bool encrypt) {
  const std::string path = movie_path();
  auto fd = UniqueFd::open_regular_file(path.c_str());
  if (!fd) {
    state.SkipWithError("can not open the movie");
    return;
  }
  hls::MovieCache movies;
  BufferPool pool(64, 64 * 1024);
  auto movie = movies.load(fd->get(), path, 2000);
  if (!movie) {
    state.SkipWithError("can not parse the movie");
    return;
  }
  const auto& meta = *movie->meta;
  const auto& segments = *movie->segments;
  const hls::AesBlock key{};
  std::string read_buffer;
  size_t bytes = 0, count = 0;
  for (auto _ : state) {
    // Each benchmark iteration builds every segment of the movie, in order.
    for (size_t i = 0; i < segments.size(); ++i) {
      auto samples = mp4::read_segment_samples(fd->get(), meta, segments[i], read_buffer);
      if (!samples) {
        state.SkipWithError("can not read a segment");
        return;
      }
      // A movie without sound passes an empty audio span, no mp4a and a timescale of 0.
      ts::SegmentInput input{samples->video, meta.avc1, meta.timescale,
                             samples->audio ? std::span<const mp4::Sample>(*samples->audio)
                                            : std::span<const mp4::Sample>(),
                             meta.audio ? &meta.audio->mp4a : nullptr, meta.audio ? meta.audio->timescale : 0};
      // Taken from the pool and returned afterwards, so later segments reuse its capacity instead
      // of allocating and faulting in fresh pages.
      std::string body = pool.acquire();
      ts::write_ts_segment(input, body);
      if (encrypt) (void)hls::aes128_cbc_encrypt(body, key, hls::iv_from_sequence(static_cast<uint16_t>(i)));
      // Summed over all iterations; SetBytesProcessed turns the total into bytes per second of
      // segment body.
      bytes += body.size();
      ++count;
      benchmark::DoNotOptimize(body.data());
      pool.recycle(std::move(body));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["segments"] = static_cast<double>(segments.size());
  // count is segments times iterations, so this is the mean body size of one segment.
  state.counters["avg_segment_KiB"] = count ? static_cast<double>(bytes) / count / 1024 : 0;
  // Measured after the timed loop, so dd's reads do not overlap it.
  state.counters["dd_MB_per_s"] = dd_megabytes_per_second(path);
}

void BM_BuildEverySegment(benchmark::State& state) { build_segments(state, false); }
void BM_BuildEverySegmentEncrypted(benchmark::State& state) { build_segments(state, true); }

BENCHMARK(BM_BuildEverySegment)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_BuildEverySegmentEncrypted)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
