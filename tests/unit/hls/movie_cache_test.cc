#include "hls/movie_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/log_capture.h"
#include "support/mp4_builder.h"
#include "support/temp_dir.h"

namespace mirla::hls {
namespace {

namespace fs = std::filesystem;
namespace b = testing::mp4;

void write_file(const fs::path& path, const b::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class MovieCacheTest : public ::testing::Test {
 protected:
  Result<MovieTables> load(MovieCache& cache, const fs::path& path, uint32_t duration,
                           mp4::TableScope scope = mp4::TableScope::kAll) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY));
    return cache.load(fd.get(), path.string(), duration, scope);
  }
  fs::path movie(const std::string& name, uint32_t samples = 12) {
    const fs::path path = dir_.path() / name;
    write_file(path, b::small_movie(samples, 10));
    return path;
  }
  testing::TempDir dir_;
};

TEST_F(MovieCacheTest, ReusesCachedTablesOnlyForTheSameFileVersion) {
  MovieCache cache;
  const fs::path path = movie("movie.mp4");
  const MovieTables first = load(cache, path, 1000).value();
  EXPECT_EQ(first.meta->stsz.size(), 12u);
  EXPECT_EQ(first.segments->size(), 1u);
  const MovieTables again = load(cache, path, 1000).value();
  EXPECT_EQ(again.meta, first.meta);
  EXPECT_EQ(again.segments, first.segments);

  // Another segment duration: the same movie, its own plan.
  const MovieTables shorter = load(cache, path, 0).value();
  EXPECT_EQ(shorter.meta, first.meta);
  EXPECT_EQ(shorter.segments->size(), 3u);  // one segment from each sync sample
  EXPECT_EQ(load(cache, path, 1000)->segments, first.segments);
  EXPECT_EQ(cache.size(), 1u);

  // A new file at the same path is parsed and planned again, and replaces
  // the old entry with its plans.
  write_file(path, b::small_movie(20, 10));
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  const MovieTables replaced = load(cache, path, 1000).value();
  EXPECT_NE(replaced.meta, first.meta);
  EXPECT_EQ(replaced.meta->stsz.size(), 20u);
  EXPECT_EQ(load(cache, path, 1000)->meta, replaced.meta);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.charged_bytes(), movie_charge(path.string(), *replaced.meta) + plan_charge(*replaced.segments));
}

TEST_F(MovieCacheTest, FailuresCarryTheirKindAndCacheNothing) {
  MovieCache cache;
  const fs::path text = dir_.path() / "text.mp4";
  write_file(text, {'h', 'e', 'l', 'l', 'o'});
  auto not_movie = load(cache, text, 1000);
  EXPECT_EQ(not_movie.error(), (Error{ErrorKind::kMalformed, "can not find moov"}));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.load(-1, "x.mp4", 1000).error().kind, ErrorKind::kIoError);
}

TEST_F(MovieCacheTest, LogsEachSoundTrackWhenItParses) {
  testing::LogCapture logs;
  MovieCache cache;
  const fs::path path = dir_.path() / "hinted.mp4";
  fs::copy_file(fs::path(MIRLA_TEST_MEDIA_DIR) / "hinted.mp4", path);
  ASSERT_TRUE(load(cache, path, 1000));
  ASSERT_TRUE(load(cache, path, 1000));  // a hit parses nothing
  auto records = logs.records();
  EXPECT_EQ(std::count(records.begin(), records.end(),
                       " - INFO - mirla::hls::file_format::mp4::moov - has audio = true"),
            1);
}

TEST_F(MovieCacheTest, WarnsOnceWhenAnEditListCutsTheMovie) {
  testing::LogCapture logs;
  MovieCache cache;
  // Cuts in both tracks: one warning for the movie.
  const fs::path cut = dir_.path() / "cut.mp4";
  write_file(cut, b::small_movie_with_edits({b::elst(0, {{200, 0}, {280, 3}}), b::elst(1, {{200, 0}, {280, 4096}}),
                                             b::mvhd(0, 1000)}));
  ASSERT_TRUE(load(cache, cut, 1000));
  ASSERT_TRUE(load(cache, cut, 1000));  // a hit parses nothing
  ASSERT_TRUE(load(cache, cut, 2000));  // nor does another plan of the same movie
  // One edit in each track (the B-frame delay, the AAC priming) is no cut.
  const fs::path shifted = dir_.path() / "shifted.mp4";
  write_file(shifted, b::small_movie_with_edits({b::elst(0, {{480, 1}}), b::elst(0, {{480, 1024}}), {}}));
  ASSERT_TRUE(load(cache, shifted, 1000));
  const std::string warning = " - WARN - mirla::hls::file_format::mp4::moov - the edit list cuts the movie, "
                              "only its first edit is applied : ";
  auto records = logs.records();
  EXPECT_EQ(std::count(records.begin(), records.end(), warning + cut.string()), 1);
  EXPECT_EQ(std::count(records.begin(), records.end(), warning + shifted.string()), 0);
}

TEST_F(MovieCacheTest, EvictsTheLeastRecentlyUsedMovieBeyondTheBudget) {
  const fs::path a = movie("a.mp4"), b = movie("b.mp4"), c = movie("c.mp4");
  MovieCache probe;
  const MovieTables sample = load(probe, a, 1000).value();
  const size_t one = movie_charge(a.string(), *sample.meta) + plan_charge(*sample.segments);

  // Room for two movies and a little more.
  MovieCache cache(2 * one + one / 2);
  const MovieTables held_a = load(cache, a, 1000).value();
  ASSERT_TRUE(load(cache, b, 1000));
  ASSERT_TRUE(load(cache, a, 1000));  // a is now the most recent
  ASSERT_TRUE(load(cache, c, 1000));  // b goes
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_LE(cache.charged_bytes(), cache.budget());
  EXPECT_EQ(load(cache, a, 1000)->meta, held_a.meta);  // still cached: the same tables

  ASSERT_TRUE(load(cache, b, 1000));  // b again: c was least recent now
  EXPECT_EQ(cache.size(), 2u);
  // a was evicted only now; the handle taken before stays valid.
  ASSERT_TRUE(load(cache, c, 1000));
  EXPECT_EQ(held_a.meta->stsz.size(), 12u);
  EXPECT_NE(load(cache, a, 1000)->meta, held_a.meta);  // parsed anew
}

TEST_F(MovieCacheTest, AMovieLargerThanTheBudgetIsServedButNotKept) {
  const fs::path a = movie("a.mp4"), b = movie("b.mp4");
  MovieCache cache(1);
  ASSERT_TRUE(load(cache, a, 1000));
  EXPECT_EQ(cache.size(), 1u);  // the newest entry stays while it is the only one
  ASSERT_TRUE(load(cache, b, 1000));
  EXPECT_EQ(cache.size(), 1u);
}

// Prepared playlists live with the movie version they were written from,
// a bounded number of forms per movie, each charged to the movie's entry.
TEST_F(MovieCacheTest, KeepsPreparedPlaylistsPerFormOfTheSameFileVersion) {
  MovieCache cache;
  const fs::path path = movie("movie.mp4");
  const MovieTables tables = load(cache, path, 1000).value();
  const size_t tables_charge = cache.charged_bytes();
  auto prepared = [&](uint8_t version) {
    return std::make_shared<const PreparedPlaylist>(
        PreparedPlaylist::write(*tables.segments, tables.segments->size(), PlaylistForm{1000, version, true, ""}));
  };
  const auto first = prepared(0);
  cache.keep_playlist(path.string(), tables.identity, first);
  EXPECT_EQ(cache.find_playlist(path.string(), tables.identity, first->form()), first);
  EXPECT_EQ(cache.charged_bytes(), tables_charge + prepared_playlist_charge(*first));
  EXPECT_EQ(cache.find_playlist(path.string(), tables.identity, PlaylistForm{1000, 0, false, ""}), nullptr);
  EXPECT_EQ(cache.find_playlist(path.string(), tables.identity, PlaylistForm{2000, 0, true, ""}), nullptr);
  EXPECT_EQ(cache.find_playlist(path.string(), tables.identity, PlaylistForm{1000, 0, true, "k"}), nullptr);

  // Another version of the file finds nothing, and a text written from an
  // older version is not kept.
  FileIdentity other = tables.identity;
  other.mtime_ns += 1;
  EXPECT_EQ(cache.find_playlist(path.string(), other, first->form()), nullptr);
  cache.keep_playlist(path.string(), other, prepared(1));
  EXPECT_EQ(cache.find_playlist(path.string(), tables.identity, PlaylistForm{1000, 1, true, ""}), nullptr);
  EXPECT_EQ(cache.charged_bytes(), tables_charge + prepared_playlist_charge(*first));

  // Beyond the bound the least recently used form goes, and its charge with it.
  for (uint8_t v = 1; v <= kMaxPreparedPlaylists; ++v) cache.keep_playlist(path.string(), tables.identity, prepared(v));
  EXPECT_EQ(cache.find_playlist(path.string(), tables.identity, first->form()), nullptr);
  EXPECT_NE(cache.find_playlist(path.string(), tables.identity, PlaylistForm{1000, 1, true, ""}), nullptr);
  EXPECT_EQ(cache.charged_bytes(), tables_charge + kMaxPreparedPlaylists * prepared_playlist_charge(*first));

  // A new file at the path drops the texts with the old tables.
  write_file(path, b::small_movie(20, 10));
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  const MovieTables replaced = load(cache, path, 1000).value();
  EXPECT_EQ(cache.find_playlist(path.string(), replaced.identity, PlaylistForm{1000, 1, true, ""}), nullptr);
  EXPECT_EQ(cache.charged_bytes(), movie_charge(path.string(), *replaced.meta) + plan_charge(*replaced.segments));
}

// A playlist reads a movie for its timing; the first segment reads every
// table into the same entry, which keeps its plans and texts and logs the
// movie once.
TEST_F(MovieCacheTest, ATimingEntryGetsEveryTableWhenASegmentAsks) {
  testing::LogCapture logs;
  MovieCache cache;
  const fs::path path = movie("movie.mp4", 40);
  const MovieTables timing = load(cache, path, 1000, mp4::TableScope::kTiming).value();
  EXPECT_EQ(timing.meta->scope, mp4::TableScope::kTiming);
  EXPECT_TRUE(timing.meta->stsz.empty());
  EXPECT_EQ(timing.in_file.video_samples, 40u);
  EXPECT_EQ(load(cache, path, 1000, mp4::TableScope::kTiming)->meta, timing.meta);
  const auto text = std::make_shared<const PreparedPlaylist>(
      PreparedPlaylist::write(*timing.segments, timing.segments->size(), PlaylistForm{1000, 3, true, ""}));
  cache.keep_playlist(path.string(), timing.identity, text);
  const size_t timing_charge = cache.charged_bytes();

  const MovieTables full = load(cache, path, 1000).value();
  EXPECT_EQ(full.meta->scope, mp4::TableScope::kAll);
  EXPECT_EQ(full.meta->stsz.size(), 40u);
  EXPECT_EQ(full.segments, timing.segments);
  EXPECT_EQ(full.in_file, timing.in_file);
  EXPECT_EQ(cache.find_playlist(path.string(), full.identity, text->form()), text);
  EXPECT_EQ(cache.charged_bytes(), timing_charge - movie_charge(path.string(), *timing.meta) +
                                       movie_charge(path.string(), *full.meta));
  // Both kinds of request now take the full tables.
  EXPECT_EQ(load(cache, path, 1000, mp4::TableScope::kTiming)->meta, full.meta);
  EXPECT_EQ(load(cache, path, 1000)->meta, full.meta);
  auto records = logs.records();
  EXPECT_EQ(std::count(records.begin(), records.end(),
                       " - INFO - mirla::hls::file_format::mp4::moov - has audio = true"),
            1);
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(MovieCacheTest, ATimingEntryOfAFileCutShortCountsItsSamples) {
  MovieCache cache;
  const b::Bytes whole = b::small_movie(40, 30);
  const fs::path path = dir_.path() / "cut.mp4";
  write_file(path, b::Bytes(whole.begin(), whole.end() - 200));
  const MovieTables cut = load(cache, path, 1000, mp4::TableScope::kTiming).value();
  // Read with every table, to count what the file holds.
  EXPECT_EQ(cut.meta->scope, mp4::TableScope::kAll);
  EXPECT_LT(cut.in_file.video_samples, 40u);
  EXPECT_GT(cut.in_file.video_samples, 0u);
}

// Chunk tables that place samples past the end of a whole file: the playlist
// lists them until the tables are read, then the texts that did are dropped.
TEST_F(MovieCacheTest, DamagedChunkOffsetsAreFoundWhenEveryTableIsRead) {
  MovieCache cache;
  b::Bytes bytes = b::small_movie(40, 30);
  // The video's last chunk offset, far past the end.
  const std::string_view stco = "stco";
  auto at = std::search(bytes.begin(), bytes.end(), stco.begin(), stco.end());
  ASSERT_NE(at, bytes.end());
  const size_t count_at = static_cast<size_t>(at - bytes.begin()) + 8;  // after type, version and flags
  const uint32_t chunks = uint32_t{bytes[count_at]} << 24 | uint32_t{bytes[count_at + 1]} << 16 |
                          uint32_t{bytes[count_at + 2]} << 8 | bytes[count_at + 3];
  const size_t last = count_at + 4 + 4 * (chunks - 1);
  std::fill(bytes.begin() + static_cast<ptrdiff_t>(last), bytes.begin() + static_cast<ptrdiff_t>(last + 4), 0x7F);
  const fs::path path = dir_.path() / "damaged.mp4";
  write_file(path, bytes);

  const MovieTables timing = load(cache, path, 1000, mp4::TableScope::kTiming).value();
  EXPECT_EQ(timing.in_file.video_samples, 40u);
  const auto text = std::make_shared<const PreparedPlaylist>(
      PreparedPlaylist::write(*timing.segments, timing.segments->size(), PlaylistForm{1000, 3, false, ""}));
  cache.keep_playlist(path.string(), timing.identity, text);

  const MovieTables full = load(cache, path, 1000).value();
  EXPECT_EQ(full.in_file.video_samples, 38u);  // the last chunk holds 2
  EXPECT_EQ(load(cache, path, 1000, mp4::TableScope::kTiming)->in_file, full.in_file);
  EXPECT_EQ(cache.find_playlist(path.string(), full.identity, text->form()), nullptr);
  EXPECT_EQ(cache.charged_bytes(), movie_charge(path.string(), *full.meta) + plan_charge(*full.segments));
}

}  // namespace
}  // namespace mirla::hls
