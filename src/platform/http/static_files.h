#pragma once

// Files served from a directory (the console's assets). No listing of
// directories, and no way out of the root: "..", encoded "..", NUL bytes and
// symbolic links that lead outside all end in 404.

#include <string>
#include <string_view>

#include "platform/http/message.h"

namespace mirla::http {

class StaticFiles {
 public:
  /// `root` may be relative to the working directory; it is resolved at
  /// every request, so it may appear after start.
  explicit StaticFiles(std::string root) : root_(std::move(root)) {}

  /// Answers GET or HEAD for `path`, the still percent-encoded URL path below
  /// the mount point ("/css/site.css"). 200 with Last-Modified and
  /// Content-Type, 304 when If-Modified-Since is not older than the file, or
  /// 404 with an empty body. The file is read at every request.
  Response serve(const Request& request, std::string_view path) const;

 private:
  std::string root_;
};

/// Content type by file extension (case-insensitive);
/// "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view file_name);

}  // namespace mirla::http
