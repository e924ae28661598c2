#pragma once

// A movie's playlist written once per form and kept, so that a request for a
// movie already seen copies text instead of formatting thousands of lines.
// Every reply of one form differs only in the session id, so the text is kept
// with the id's places left open and each reply is the pieces around them
// with the request's own id put in.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mp4/segment.h"

namespace mirla::hls {

/// Everything besides the movie's plan that shapes a playlist's text. Two
/// requests of the same movie version and form get the same text but for the
/// session id.
struct PlaylistForm {
  uint32_t segment_duration = 0;  // milliseconds, as configured
  uint8_t version = 0;            // the version tag's number
  bool with_session = false;      // segment lines carry "?sid=<id>"
  std::string key_url;            // empty: no key line
  bool operator==(const PlaylistForm&) const = default;
};

class PreparedPlaylist {
 public:
  /// The playlist of `segments` (the segments the file holds, in plan
  /// order) in `form`. `planned` is how many segments the plan has, more than
  /// listed when the file is cut short; it is kept for the log. The text is
  /// written in `scratch` first (a pooled buffer's pages are mapped already)
  /// and kept in a copy of just its size; `scratch` keeps its capacity for
  /// the caller's next use.
  static PreparedPlaylist write(std::span<const mp4::Segment> segments, size_t planned, PlaylistForm form,
                                std::string& scratch);
  static PreparedPlaylist write(std::span<const mp4::Segment> segments, size_t planned, PlaylistForm form) {
    std::string scratch;
    return write(segments, planned, std::move(form), scratch);
  }

  /// The reply text with `sid` in every segment line; `sid` is ignored for a
  /// form without sessions. Written into `buffer`, whose capacity is reused
  /// (a pooled buffer's pages are mapped already).
  std::string with_session_id(std::string_view sid, std::string buffer = {}) const;

  const PlaylistForm& form() const { return form_; }
  size_t listed() const { return listed_; }
  size_t planned() const { return planned_; }
  /// The bytes this text holds, as a cache charges them.
  size_t bytes() const;

 private:
  PlaylistForm form_;
  std::string text_;
  std::vector<size_t> sid_at_;  // offsets in text_ at which the id goes, ascending
  size_t listed_ = 0;
  size_t planned_ = 0;
};

}  // namespace mirla::hls
