#include "hls/movie_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/mp4_builder.h"

namespace mirla::mp4 {
namespace {

namespace fs = std::filesystem;
namespace b = testing::mp4;

void write_file(const fs::path& path, const b::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(LoadMovie, ReusesCachedTablesOnlyForTheSameFileVersion) {
  const fs::path dir = fs::temp_directory_path() / ("mirla_movie_cache_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "movie.mp4";
  write_file(path, b::small_movie(12, 10));
  const std::string key = path.string();

  auto load = [&](uint32_t duration) {
    UniqueFd fd(::open(key.c_str(), O_RDONLY));
    return load_movie(fd.get(), key, duration).value();
  };
  const MovieTables first = load(1000);
  EXPECT_EQ(first.meta->stsz.size(), 12u);
  EXPECT_EQ(first.segments->size(), 1u);
  const MovieTables again = load(1000);
  EXPECT_EQ(again.meta, first.meta);
  EXPECT_EQ(again.segments, first.segments);
  EXPECT_EQ(get_sample_list(key, 1000, 0)->video.size(), 12u);

  // Another segment duration: the same movie, its own plan.
  const MovieTables shorter = load(0);
  EXPECT_EQ(shorter.meta, first.meta);
  EXPECT_EQ(shorter.segments->size(), 3u);  // one sample at each sync sample
  EXPECT_EQ(load(1000).segments, first.segments);

  // A new file at the same path is parsed and planned again.
  write_file(path, b::small_movie(20, 10));
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  const MovieTables replaced = load(1000);
  EXPECT_NE(replaced.meta, first.meta);
  EXPECT_EQ(replaced.meta->stsz.size(), 20u);
  EXPECT_EQ(MP4_META_LIST().find(key)->meta, replaced.meta);
  EXPECT_EQ(SEGMENT_LIST().find(key, 1000)->segments, replaced.segments);

  // A file that is no movie fails with the parser's message and caches nothing new.
  write_file(dir / "text.mp4", {'h', 'e', 'l', 'l', 'o'});
  UniqueFd text(::open((dir / "text.mp4").c_str(), O_RDONLY));
  EXPECT_EQ(load_movie(text.get(), (dir / "text.mp4").string(), 1000).error().message, "can not find moov");
  EXPECT_FALSE(MP4_META_LIST().find((dir / "text.mp4").string()));
  EXPECT_EQ(load_movie(-1, key, 1000).error().message, "can not find moov");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mirla::mp4
