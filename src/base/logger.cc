#include "base/logger.h"

#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/basic_file_sink.h>

namespace mirla::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical: return Level::Error;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::trace: return Level::Trace;
    default: return Level::Info;
  }
}

// The line layout is fixed, so one formatter serves every sink.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string line = format_line(msg.time, from_spdlog(msg.level),
                                   std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                   std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Sinks are few and change only at start-up or in tests; copying the list per
// record keeps sink I/O outside this lock (each sink has its own).
std::mutex sinks_mutex;
std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;

std::vector<std::shared_ptr<spdlog::sinks::sink>> current_sinks() {
  std::lock_guard lock(sinks_mutex);
  return sinks;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string format_rfc3339(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto ns_total = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  long long secs = ns_total / 1'000'000'000;
  long long nanos = ns_total % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  long offset = tm.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  out += fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset % 3600) / 60);
  return out;
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
  std::string line = format_rfc3339(when);
  line += " - ";
  line += level_name(level);
  line += " - ";
  line += target;
  line += " - ";
  line += message;
  line += '\n';
  return line;
}

std::expected<void, std::string> init_log(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("can not create the log directory " + dir + ": " + ec.message());
  std::shared_ptr<spdlog::sinks::sink> access, error;
  try {
    access = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir + "/vod-access.log", false);
    error = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir + "/vod-error.log", false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("can not open the log files: ") + e.what());
  }
  access->set_level(spdlog::level::info);
  error->set_level(spdlog::level::warn);
  add_sink(access);
  add_sink(error);
  return {};
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  sink->set_formatter(std::make_unique<LineFormatter>());
  if (sink->level() < spdlog::level::info) sink->set_level(spdlog::level::info);
  std::lock_guard lock(sinks_mutex);
  sinks.push_back(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  std::lock_guard lock(sinks_mutex);
  std::erase(sinks, sink);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (level == Level::Debug || level == Level::Trace) return;
  auto lvl = to_spdlog(level);
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), lvl,
                               spdlog::string_view_t(message.data(), message.size()));
  for (const auto& sink : current_sinks()) {
    if (!sink->should_log(lvl)) continue;
    sink->log(msg);
    sink->flush();
  }
}

}  // namespace mirla::log
