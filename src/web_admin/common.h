#pragma once

// What every handler of the administration API shares: the status reply,
// the name and path rules that come before any file-system call, and the
// text forms of times and operating-system errors.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/http/router.h"
#include "platform/json/json_record.h"

namespace mirla::web_admin {

/// The reply of every operation that returns only an outcome; `code`
/// repeats the HTTP status.
struct SimpleMessage {
  uint16_t code = 0;
  std::string message;
};

/// Compact JSON {"code":status,"message":message}.
http::Response simple_reply(uint16_t status, std::string message);

/// Whether `name` can name an application: one plain path component, so
/// that conf/<name> stays a direct child of conf. Not empty, not "." or
/// "..", and free of "/", "\" and NUL.
bool is_app_name(std::string_view name);

/// Whether a path given by the console may be joined below a directory:
/// no ".." component between separators ("/" or "\") or at either end,
/// and no NUL (which would cut the path short in the system call).
bool is_confined_path(std::string_view path);

/// An operating-system error with its number, kind and message:
/// "No such file or directory (os error 2, kind: not found)".
std::string describe_os_error(const std::error_code& error);

/// Local date and time as 14 digits: 20220601093005.
std::string compact_local_time(std::chrono::system_clock::time_point when);
/// Local date and time as "2022-06-01 09:30:05".
std::string readable_local_time(std::chrono::system_clock::time_point when);

}  // namespace mirla::web_admin

namespace mirla::json {
template <>
struct RecordTraits<web_admin::SimpleMessage> {
  static constexpr auto fields =
      std::make_tuple(Field{"code", &web_admin::SimpleMessage::code}, Field{"message", &web_admin::SimpleMessage::message});
};
}  // namespace mirla::json
