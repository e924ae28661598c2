#pragma once

// The movie box: one parsed movie (Mp4Meta) and the cache of parsed movies.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "mp4/byte_source.h"
#include "mp4/codec.h"
#include "mp4/table.h"

namespace mirla::mp4 {

/// The sound track of a movie: its tables (TrackTables), AAC configuration
/// and media timescale.
struct AudioTrak : TrackTables {
  Mp4a mp4a;
  uint32_t timescale = 0;
  bool operator==(const AudioTrak&) const = default;
};

/// One parsed movie: the video track's tables (TrackTables), sync samples,
/// composition offsets, H.264 configuration and timescale, and the sound
/// track when there is one. A movie without video has empty video tables and
/// timescale 0.
struct Mp4Meta : TrackTables {
  std::vector<uint32_t> stss;   // sync samples, 1-based as stored
  TableVector<CttsRun> ctts;    // empty when the video track has no ctts
  Avc1 avc1;
  uint32_t timescale = 0;
  std::optional<AudioTrak> audio;
  bool operator==(const Mp4Meta&) const = default;

  /// Bytes held by the tables (vector capacities), for cache accounting.
  size_t table_bytes() const;
};

/// The payload of the first top-level `moov` box from `start` on, read with
/// one read. Fails with "can not find the moov box" when the file ends or
/// cannot be read first, and at a box whose size is below 8 (0 and 1
/// included) or whose payload runs past the end of the file.
Result<TableVector<uint8_t>> find_moov(const ByteSource& file, uint64_t start = 0);

/// Parses the movie box. Fails with the fixed messages of the reader
/// ("can not find moov", "can not find trak", ... "can not get stss from
/// stbl"). Logs "has audio = true" for every sound track.
Result<Mp4Meta> parse_meta_data(const ByteSource& file);

/// The same over a whole file held in memory (tests, fuzzing).
Result<Mp4Meta> parse_meta_data(std::span<const uint8_t> file_bytes);

/// The same over an open file, which is closed before returning.
Result<Mp4Meta> parse_meta_data(UniqueFd file);

/// A cached movie and the version of the file it was parsed from.
struct CachedMeta {
  FileIdentity identity;
  std::shared_ptr<const Mp4Meta> meta;
};

/// The movie cache: media file path to the last movie parsed from it. The
/// lock is held only for one lookup or insert; entries are never removed.
class Mp4MetaTable {
 public:
  std::optional<CachedMeta> find(const std::string& path) const;
  /// Inserts, replacing any entry for the path.
  void insert(const std::string& path, CachedMeta entry);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, CachedMeta> entries_;
};

Mp4MetaTable& MP4_META_LIST();

/// Caches a movie under its path, replacing any previous one; returns the
/// shared record.
std::shared_ptr<const Mp4Meta> add_meta_to_cache(const std::string& key, FileIdentity identity, Mp4Meta meta);

}  // namespace mirla::mp4
