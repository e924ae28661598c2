/*
 * Helpers shared by the administration handlers: a JSON status reply, checks on names and paths
 * made before any file-system call, and text forms of operating-system errors and local times.
 * Every function stands alone and holds no state.
 */
#include "web_admin/common.h"

#include <ctime>

#include <fmt/format.h>

namespace mirla::web_admin {
namespace {

// Compares against portable std::errc conditions, so a code from the system category matches
// whatever platform value it carries; the first match wins and anything unlisted is "other".
std::string_view error_kind(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return "not found";
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
    return "permission denied";
  if (error == std::errc::file_exists) return "already exists";
  if (error == std::errc::not_a_directory) return "not a directory";
  if (error == std::errc::is_a_directory) return "is a directory";
  if (error == std::errc::directory_not_empty) return "directory not empty";
  if (error == std::errc::read_only_file_system) return "read-only file system";
  if (error == std::errc::no_space_on_device) return "storage full";
  if (error == std::errc::filename_too_long) return "invalid filename";
  return "other";
}

std::string local_time(std::chrono::system_clock::time_point when, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // localtime_r writes into the caller's struct instead of shared static storage; a failed
  // conversion yields an empty string.
  if (!::localtime_r(&seconds, &local)) return {};
  char text[64];
  // strftime returns 0 when the text would not fit in the 64 bytes, which also gives an empty
  // string.
  const size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace

http::Response simple_reply(uint16_t status, std::string message) {
  return http::json_reply(status, SimpleMessage{status, std::move(message)});
}

bool is_app_name(std::string_view name) {
  // The length 3 keeps the NUL in the set; a plain literal would end the set right after the
  // backslash.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) ==
                                                             std::string_view::npos;
}

bool is_confined_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  // Walks one component at a time: "a/../b" fails on its middle piece, while "..." and "a..b"
  // pass, and "" or a leading "/" gives an empty first component that passes.
  for (;;) {
    const size_t separator = path.find_first_of("/\\");
    if (path.substr(0, separator) == "..") return false;
    if (separator == std::string_view::npos) return true;
    path.remove_prefix(separator + 1);
  }
}

std::string describe_os_error(const std::error_code& error) {
  return fmt::format("{} (os error {}, kind: {})", error.message(), error.value(), error_kind(error));
}

std::string compact_local_time(std::chrono::system_clock::time_point when) {
  return local_time(when, "%Y%m%d%H%M%S");
}

std::string readable_local_time(std::chrono::system_clock::time_point when) {
  return local_time(when, "%Y-%m-%d %H:%M:%S");
}

}  // namespace mirla::web_admin
