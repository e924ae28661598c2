#pragma once

// The parsed movies and their segment plans, kept between requests under one
// byte budget.
//
// A movie's entry holds its tables and one plan per segment duration asked
// for, and is charged the bytes they really hold. When the charges exceed
// the budget the least recently used movies go first. Entries are handed out
// as shared handles: a request keeps what it took alive until it ends, even
// when the entry is evicted or replaced meanwhile.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "mp4/avdata.h"
#include "mp4/moov.h"
#include "mp4/segment.h"
#include "hls/prepared_playlist.h"

namespace mirla::hls {

/// The budget when the server's configuration names none.
inline constexpr size_t kDefaultMovieCacheBytes = size_t{512} << 20;

/// Prepared playlists one movie keeps at most: one per form in use (segment
/// duration, version, key, sessions or not) is a handful; more means the
/// settings keep changing, and the least recently used form goes.
inline constexpr size_t kMaxPreparedPlaylists = 8;

/// Movie-box read buffers kept between parses, and the largest one kept: a
/// two-hour movie's box is about 5 MB. Parses beyond these, or of larger
/// boxes, use a buffer of their own.
inline constexpr size_t kMoovReadBuffers = 2;
inline constexpr size_t kMoovReadBufferKeepBytes = size_t{16} << 20;

/// One movie and one of its plans, from the same version of the file.
struct MovieTables {
  FileIdentity identity;
  std::shared_ptr<const mp4::Mp4Meta> meta;
  std::shared_ptr<const std::vector<mp4::Segment>> segments;
  mp4::FileCoverage in_file;  // the samples this version of the file holds
};

class MovieCache {
 public:
  explicit MovieCache(size_t byte_budget = kDefaultMovieCacheBytes) : budget_(byte_budget) {}
  MovieCache(const MovieCache&) = delete;
  MovieCache& operator=(const MovieCache&) = delete;

  /// The movie and plan of the open file `fd` (borrowed, left open), cached
  /// under `path` and, for the plan, `segment_duration`, with at least the
  /// tables of `scope`: a playlist needs the timing alone, a segment every
  /// table. Cached tables are used only when they were made from a file of
  /// the same identity; otherwise the file is parsed and planned now, with
  /// no lock held, and the result replaces the movie's entry. A movie kept
  /// with its timing alone gets its other tables when a segment first asks,
  /// keeping its plans and prepared playlists. Fails with the reader's
  /// error; "can not find moov" (an I/O error) when the file's status cannot
  /// be read.
  Result<MovieTables> load(int fd, const std::string& path, uint32_t segment_duration,
                           mp4::TableScope scope = mp4::TableScope::kAll);

  /// The prepared playlist of `form` kept with the movie cached under `path`,
  /// when that entry was made from a file of `identity`; null otherwise. A
  /// hit counts as a use of the movie.
  std::shared_ptr<const PreparedPlaylist> find_playlist(const std::string& path, const FileIdentity& identity,
                                                        const PlaylistForm& form);
  /// Keeps `playlist`, written from the tables of the file version
  /// `identity`, with the movie's entry and charges its bytes to it. Dropped
  /// when the entry now holds another version (or none): a text is never
  /// kept for a movie it was not written from.
  void keep_playlist(const std::string& path, const FileIdentity& identity,
                     std::shared_ptr<const PreparedPlaylist> playlist);

  /// Keeps a movie-box read buffer of `bytes` (at most
  /// kMoovReadBufferKeepBytes) with every page written, so that the first
  /// movie parsed after start does not pay for fresh pages either.
  void prepare_read_buffer(size_t bytes);

  /// Bytes charged for the entries held now.
  size_t charged_bytes() const;
  /// Movies held now.
  size_t size() const;
  size_t budget() const { return budget_; }

 private:
  // The prepared playlists of one movie, the most recently used first.
  struct PreparedPlaylists {
    std::vector<std::shared_ptr<const PreparedPlaylist>> texts;
    size_t charge = 0;  // included in the entry's charge
  };

  struct Entry {
    FileIdentity identity;
    std::shared_ptr<const mp4::Mp4Meta> meta;
    mp4::FileCoverage in_file;
    std::vector<std::pair<uint32_t, std::shared_ptr<const std::vector<mp4::Segment>>>> plans;
    size_t charge = 0;
    std::list<std::string>::iterator recency;  // position in recency_
    PreparedPlaylists playlists;
  };

  // What the lookup found under the lock; the work is done outside it.
  struct Hit {
    std::shared_ptr<const mp4::Mp4Meta> meta;
    std::shared_ptr<const std::vector<mp4::Segment>> segments;
    mp4::FileCoverage in_file;
  };
  Hit lookup(const std::string& path, const FileIdentity& identity, uint32_t segment_duration);

  // Stores what a miss made; the evicted entries are handed back so that
  // they are freed after the lock is released.
  void store(const std::string& path, const FileIdentity& identity, uint32_t segment_duration,
             const std::shared_ptr<const mp4::Mp4Meta>& meta, const mp4::FileCoverage& in_file,
             const std::shared_ptr<const std::vector<mp4::Segment>>& segments, std::vector<Entry>& freed,
             std::shared_ptr<const mp4::Mp4Meta>& replaced_meta,
             std::vector<std::shared_ptr<const PreparedPlaylist>>& dropped_texts);

  // Parses the movie with at least the tables of `scope`, logging what the
  // reader found once per parse unless `quiet`.
  Result<mp4::Mp4Meta> parse(const mp4::FdSource& source, const std::string& path, mp4::TableScope scope,
                             bool quiet);

  void evict_over_budget(std::vector<Entry>& freed);

  // A movie-box read buffer: a kept one when there is one (its pages are
  // already in memory), else a new one.
  mp4::TableVector<uint8_t> take_read_buffer();
  void give_back_read_buffer(mp4::TableVector<uint8_t> buffer);

  std::mutex read_buffers_mutex_;
  std::vector<mp4::TableVector<uint8_t>> read_buffers_;

  const size_t budget_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> recency_;  // most recently used first
  size_t charged_ = 0;
};

/// Why the movie of the open file `fd` (borrowed) was refused with `failure`,
/// what load returned, in the words the log gives an operator.
std::string refusal_reason(int fd, const Error& failure);

/// The bytes an entry is charged for a movie's tables and for one plan.
size_t movie_charge(const std::string& path, const mp4::Mp4Meta& meta);
size_t plan_charge(const std::vector<mp4::Segment>& plan);
size_t prepared_playlist_charge(const PreparedPlaylist& playlist);

}  // namespace mirla::hls
