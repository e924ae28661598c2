#include "hls/movie_cache.h"

namespace mirla::mp4 {

Result<MovieTables> load_movie(int fd, const std::string& path, uint32_t segment_duration) {
  auto source = FdSource::make(fd);
  auto identity = file_identity(fd);
  if (!source || !identity) return not_found("can not find moov");

  MovieTables movie;
  movie.identity = *identity;
  if (auto cached = MP4_META_LIST().find(path); cached && cached->identity == movie.identity) {
    movie.meta = cached->meta;
  } else {
    auto meta = parse_meta_data(*source);
    if (!meta) return std::unexpected(meta.error());
    movie.meta = add_meta_to_cache(path, movie.identity, std::move(*meta));
  }

  if (auto cached = SEGMENT_LIST().find(path, segment_duration); cached && cached->identity == movie.identity) {
    movie.segments = cached->segments;
  } else {
    movie.segments =
        add_segments_to_cache(path, segment_duration, movie.identity, read_segments(*movie.meta, segment_duration));
  }
  return movie;
}

}  // namespace mirla::mp4
