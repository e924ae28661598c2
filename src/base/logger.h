#pragma once

#include <chrono>
#include <expected>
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

/// Writes one record to every output whose filter passes it, flushing each.
/// DEBUG and TRACE records are dropped. Safe from any thread.
void write(Level level, std::string_view target, std::string_view message);

/// "{d} - {l} - {t} - {m}\n" for the given clock reading.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message);

/// Local date and time in RFC 3339 form with 0, 3, 6 or 9 fraction digits
/// (the fewest that show the value exactly) and a "+hh:mm" offset.
std::string format_rfc3339(std::chrono::system_clock::time_point when);

std::string_view level_name(Level level);

/// Extra outputs (tests capture records with these). An added sink sees every
/// record of INFO and up, formatted like the files.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
/// Below the threshold: costs no formatting.
template <typename... Args>
void debug(std::string_view, fmt::format_string<Args...>, Args&&...) {}
template <typename... Args>
void trace(std::string_view, fmt::format_string<Args...>, Args&&...) {}

}  // namespace mirla::log
