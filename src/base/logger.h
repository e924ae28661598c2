#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace spdlog::sinks {
class sink;
}

namespace mirla::log {

enum class Level { Error, Warn, Info, Debug, Trace };

/// Creates the log directory (with parents) when missing and opens
/// "<dir>/vod-access.log" (INFO and up) and "<dir>/vod-error.log" (WARN and up)
/// for appending. Called once, first thing at start-up. On failure returns a
/// description and installs nothing.
std::expected<void, std::string> init_log(const std::string& dir = "logs");

/// Reopens the log files under their names, creating them (and their
/// directory) when they were renamed or deleted, as after log rotation. A file
/// that cannot be reopened keeps its old descriptor; the failures are
/// described.
std::expected<void, std::string> reopen_files();

/// Writes one record to every output whose filter passes it; each file gets
/// the whole line in one write or nothing. DEBUG and TRACE records are
/// dropped. Never throws: a record an output cannot take (a full disk) is
/// dropped there and counted, and the count goes to standard error at most
/// once a minute. Safe from any thread.
void write(Level level, std::string_view target, std::string_view message) noexcept;

/// Records dropped by an output since the process started.
uint64_t dropped_records() noexcept;

/// "{d} - {l} - {t} - {m}\n" for the given clock reading.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message);

/// Local date and time in RFC 3339 form with 0, 3, 6 or 9 fraction digits
/// (the fewest that show the value exactly) and a "+hh:mm" offset.
std::string format_rfc3339(std::chrono::system_clock::time_point when);

std::string_view level_name(Level level);

/// Extra outputs (tests capture records with these). An added sink sees every
/// record of INFO and up, formatted like the files. A sink that throws loses
/// that record, as a full file does.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

/// Lets one event through per period, so that a failure repeating in a loop
/// (accept out of descriptors, a full log disk) is reported without flooding.
/// Safe from any thread.
class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  constexpr explicit RateLimit(Clock::duration period) : period_(period) {}
  /// True for the first call and then for the first call at least one period
  /// after the last one let through.
  bool allow(Clock::time_point now = Clock::now()) noexcept;

 private:
  Clock::duration period_;
  std::atomic<Clock::rep> next_{std::numeric_limits<Clock::rep>::min()};
};

/// Formats and writes; formatting failures (out of memory) drop the record
/// like a write failure.
void vwrite(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) noexcept;

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) noexcept {
  vwrite(Level::Info, target, f, fmt::make_format_args(args...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) noexcept {
  vwrite(Level::Warn, target, f, fmt::make_format_args(args...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) noexcept {
  vwrite(Level::Error, target, f, fmt::make_format_args(args...));
}
/// Below the threshold: costs no formatting.
template <typename... Args>
void debug(std::string_view, fmt::format_string<Args...>, Args&&...) {}
template <typename... Args>
void trace(std::string_view, fmt::format_string<Args...>, Args&&...) {}

}  // namespace mirla::log
