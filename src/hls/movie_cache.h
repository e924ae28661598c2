#pragma once

// One entry point for the playlist and segment endpoints: the parsed movie
// and its segment plan, from the caches when they were made from the same
// version of the file, otherwise parsed, planned and cached now.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "mp4/byte_source.h"
#include "mp4/moov.h"
#include "mp4/segment.h"

namespace mirla::mp4 {

struct MovieTables {
  FileIdentity identity;
  std::shared_ptr<const Mp4Meta> meta;
  std::shared_ptr<const std::vector<Segment>> segments;
};

/// The movie and plan of the open file `fd` (borrowed, left open), cached
/// under `path` (and `segment_duration` for the plan). The caches are used
/// only when their entry was made from a file of the same identity (size,
/// modification time, inode); otherwise the file is parsed (which logs
/// "has audio = true" for a sound track) and planned, and both caches are
/// updated. Fails with the messages of parse_meta_data; "can not find moov"
/// when the file's status cannot be read. No lock is held while reading.
Result<MovieTables> load_movie(int fd, const std::string& path, uint32_t segment_duration);

}  // namespace mirla::mp4
