/*
 * Answers a playlist request for one recording directory. build_recording_playlist parses the
 * query into a time window, asks the recording tree for the files in that window, logs their
 * paths, and writes an HLS VOD playlist naming each file relative to the directory. A bad window,
 * or no files, gives a 404 with a fixed message.
 */
#include "hls/recording_playlist.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/logger.h"
#include "hls/playlist_text.h"
#include "hls/recording_tree.h"
#include "hls/recording_window.h"

namespace mirla::hls {
namespace {

using recording::RecordedFile;

constexpr std::string_view kTarget = "mirla::hls::playlist";
constexpr std::string_view kInvalidUrl = "invalid url";
constexpr std::string_view kNoContent = "There are no any nvr content in the directory";

// The log message "record_file_list : [...]", paths quoted and escaped.
std::string file_list_message(const std::vector<RecordedFile>& files) {
  // The 4 bytes per path cover its two quotes and the ", " separator; escapes may grow the string
  // beyond this.
  size_t size = 32;
  for (const auto& f : files) size += f.path.size() + 4;
  std::string out;
  out.reserve(size);
  out += "record_file_list : [";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char c : files[i].path) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

std::string uri_of(std::string_view path, std::string_view recording_dir) {
  // This cuts as many leading characters as the directory name holds, without comparing them. For
  // example, "/rec" and "/rec\\a\\b.ts" give "\\a\\b.ts", then "/a/b.ts", then "a/b.ts".
  std::string uri(path.substr(std::min(recording_dir.size(), path.size())));
  std::replace(uri.begin(), uri.end(), '\\', '/');
  if (!uri.empty() && uri.front() == '/') uri.erase(0, 1);
  return uri;
}

std::string playlist_text(const std::vector<RecordedFile>& files, std::string_view recording_dir) {
  int64_t longest_ms = 0;
  for (const auto& f : files) longest_ms = std::max(longest_ms, f.duration_ms);
  // The target duration is the longest file rounded up to whole seconds, so 10 250 ms gives 11.
  const double target = std::ceil(static_cast<double>(longest_ms) / 1000.0);

  size_t size = 128;
  for (const auto& f : files) size += f.path.size() + 32;
  std::string out;
  out.reserve(size);
  out += "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:";
  out += format_duration(target);
  out += "\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n";
  for (const auto& f : files) {
    out += "#EXTINF:";
    out += format_duration(static_cast<double>(f.duration_ms) / 1000.0);
    out += ",\r\n";
    out += uri_of(f.path, recording_dir);
    out += "\r\n";
  }
  out += "#EXT-X-ENDLIST";
  return out;
}

HandlerReply reply_404(std::string_view text) { return HandlerReply{std::string(text), 404, false}; }

}  // namespace

HandlerReply build_recording_playlist(const std::string& recording_dir, std::string_view query) {
  const auto window = recording::parse_window(query);
  if (!window) return reply_404(kInvalidUrl);
  // A failed search and an empty result give the same 404 text.
  const auto files = recording::find_recorded_files(recording_dir, *window);
  if (!files) return reply_404(kNoContent);
  // The log line comes before the emptiness check, so an empty result still logs "record_file_list
  // : []".
  log::write(log::Level::Info, kTarget, file_list_message(*files));
  if (files->empty()) return reply_404(kNoContent);
  return HandlerReply{playlist_text(*files, recording_dir), 200, false};
}

}  // namespace mirla::hls
