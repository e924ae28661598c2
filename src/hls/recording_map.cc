/*
 * Looks up a stream key's recording directory in a plain-text map file, reading the whole file on
 * every call. find_recording_dir splits the text into lines and hands each to mapped_dir, and the
 * first line that maps the key wins.
 */
#include "hls/recording_map.h"

#include "base/file_util.h"

namespace mirla::hls {
namespace {

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Yields the directory only for a line of the key plus exactly one more non-empty piece. For
// example, "live/cam1   /data/cam1" gives the rest "  /data/cam1", whose empty pieces are skipped,
// leaving "/data/cam1".
std::optional<std::string> mapped_dir(std::string_view line, std::string_view key) {
  line = trim(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  // Only a space ends the key, so "live/cam1\t/data/cam1" never matches, and a line holding just
  // the key maps nothing.
  const size_t first_space = line.find(' ');
  if (first_space == std::string_view::npos || line.substr(0, first_space) != key) return std::nullopt;

  // Several spaces may separate the fields: empty pieces do not count.
  std::optional<std::string_view> dir;
  std::string_view rest = line.substr(first_space + 1);
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    const std::string_view piece = rest.substr(0, space);
    if (!piece.empty()) {
      if (dir) return std::nullopt;  // three or more fields
      dir = piece;
    }
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  if (!dir) return std::nullopt;
  return std::string(*dir);
}

}  // namespace

std::optional<std::string> find_recording_dir(std::string_view stream_key, std::string_view map_path) {
  const auto text = read_file(std::string(map_path));
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  for (;;) {
    const size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    // This drops the carriage return of a CRLF line end; trim in mapped_dir would also drop it.
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto dir = mapped_dir(line, stream_key)) return dir;
    if (newline == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(newline + 1);
  }
}

}  // namespace mirla::hls
