/*
 * Formats log records into one fixed line layout and hands each record to a shared list of spdlog
 * sinks. Two of those sinks are append-only files in the directory given to init_log. write copies
 * the list under sinks_mutex, then logs and flushes every sink that accepts the level. A sink's
 * exception never reaches the caller: it is counted as a dropped record, and dropped records are
 * reported on standard error at most once per RateLimit period. reopen_files opens the same paths
 * again, and O_CREAT means a file that was moved away is recreated.
 */
#include "base/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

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
  // This is reached only for a value outside the named cases, which falls back to info.
  return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
  // critical folds into Error, and every other spdlog level, such as info or off, maps to Info.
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
  // The formatter holds no state, so a fresh instance serves as the copy.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Appends whole lines to a file with one write(2) each, unbuffered: a line
// either lands whole or, on a full disk, is taken back and reported by an
// exception, so nothing half-written stays behind to be completed later.
class AppendFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit AppendFileSink(std::string path) : path_(std::move(path)) {}
  ~AppendFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

  /// Opens the file under its name again; the old descriptor stays in use
  /// when that fails.
  std::expected<void, std::string> open() {
    // With O_APPEND, each write lands at the file's current end even when another process appends
    // as well. The 0666 mode is narrowed by the umask.
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected("can not open the log file " + path_ + ": " + errno_text(errno));
    std::lock_guard lock(mutex_);
    // The descriptor is swapped under the sink's own mutex, the one base_sink holds around
    // sink_it_, so a record being written never switches descriptors halfway through.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return {};
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop continues until the line is done. A zero
    // return sets no errno, so it is reported as ENOSPC.
    while (written < line.size()) {
      ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        int error = n < 0 ? errno : ENOSPC;
        take_back(written);
        throw spdlog::spdlog_ex("can not write to " + path_ + ": " + errno_text(error));
      }
    }
  }
  // Nothing is buffered, so there is nothing to flush.
  void flush_() override {}

 private:
  // A line cut short by a full disk is cut off the end of the file, so the
  // next line does not start in the middle of it.
  void take_back(size_t bytes) {
    struct stat st;
    // No truncation happens when nothing was written, when fstat fails, or when the file is
    // shorter than the piece. For example, with 120 bytes written into a 10000-byte file, the file
    // is truncated to 9880 bytes.
    if (bytes == 0 || ::fstat(fd_, &st) != 0 || st.st_size < static_cast<off_t>(bytes)) return;
    [[maybe_unused]] int ignored = ::ftruncate(fd_, st.st_size - static_cast<off_t>(bytes));
  }

  const std::string path_;
  int fd_ = -1;
};

// Sinks are few and change only at start-up or in tests; copying the list per
// record keeps sink I/O outside this lock (each sink has its own).
std::mutex sinks_mutex;
std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
// log_dir and files are set by init_log and read by reopen_files. files holds just the two file
// sinks so they can be reopened, while sinks holds every registered sink.
std::string log_dir;
std::vector<std::shared_ptr<AppendFileSink>> files;

std::vector<std::shared_ptr<spdlog::sinks::sink>> current_sinks() {
  std::lock_guard lock(sinks_mutex);
  return sinks;
}

// Dropped records: counted always, reported on standard error (the log
// itself may be what fails) at most once a minute.
constexpr std::chrono::minutes kDropReportPeriod{1};
// dropped counts every lost record, and reported counts those already announced; the difference is
// what the next report prints.
std::atomic<uint64_t> dropped{0};
std::atomic<uint64_t> reported{0};
RateLimit report_limit(kDropReportPeriod);
std::mutex last_failure_mutex;
std::string last_failure;

void report_dropped() noexcept {
  // This check runs before the rate limit is consulted, so a logger with nothing dropped pays only
  // two loads.
  if (dropped.load(std::memory_order_relaxed) == reported.load(std::memory_order_relaxed)) return;
  if (!report_limit.allow()) return;
  uint64_t total = dropped.load();
  // The exchange claims the pending count, so two threads reporting at once never announce the
  // same records twice. For example, with dropped at 7 and reported at 3, it prints 4 and leaves
  // reported at 7.
  uint64_t count = total - reported.exchange(total);
  if (count == 0) return;
  // Building the text may throw, and the function is noexcept, so a failure is swallowed; the
  // claimed count is then lost.
  try {
    std::string reason;
    {
      std::lock_guard lock(last_failure_mutex);
      reason = last_failure;
    }
    std::string text = fmt::format("mirla: {} log lines could not be written ({})\n", count, reason);
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  } catch (...) {
  }
}

void note_dropped(const char* reason) noexcept {
  dropped.fetch_add(1);
  try {
    std::lock_guard lock(last_failure_mutex);
    // Only the latest reason is kept, and one report names it for all the records it counts.
    last_failure = reason;
  } catch (...) {
  }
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
  // For times before the epoch the remainder is negative, so it is moved into the seconds. For
  // example, -1.5 s becomes -2 s plus 500000000 ns.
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
  // The fraction uses the shortest of 3, 6 or 9 digits that shows it exactly: 120000000 ns gives
  // .120, and 123456000 ns gives .123456. A zero fraction is left out.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  // tm_gmtoff is the local offset east of UTC in seconds, so -16200 prints -04:30.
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
  auto access = std::make_shared<AppendFileSink>(dir + "/vod-access.log");
  auto error = std::make_shared<AppendFileSink>(dir + "/vod-error.log");
  // Both files are opened before either sink is registered, so a failure leaves no sink half set
  // up.
  for (auto* file : {access.get(), error.get()})
    if (auto opened = file->open(); !opened) return std::unexpected("can not open the log files: " + opened.error());
  // The access file takes info and above, while the error file takes only warnings and errors.
  access->set_level(spdlog::level::info);
  error->set_level(spdlog::level::warn);
  add_sink(access);
  add_sink(error);
  std::lock_guard lock(sinks_mutex);
  log_dir = dir;
  files = {access, error};
  return {};
}

std::expected<void, std::string> reopen_files() {
  std::string dir;
  std::vector<std::shared_ptr<AppendFileSink>> reopened;
  {
    std::lock_guard lock(sinks_mutex);
    dir = log_dir;
    reopened = files;
  }
  // Before init_log there are no files, and reopening does nothing.
  if (reopened.empty()) return {};
  std::error_code ec;
  // The directory is recreated in case it was removed. Its error is ignored because open reports
  // the failure anyway.
  std::filesystem::create_directories(dir, ec);
  std::string failures;
  for (const auto& file : reopened) {
    // Every file is tried even after one fails, and the messages are joined with semicolons. A
    // file that fails keeps writing to its old descriptor.
    if (auto opened = file->open(); !opened) failures += (failures.empty() ? "" : "; ") + opened.error();
  }
  if (!failures.empty()) return std::unexpected(failures);
  return {};
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  sink->set_formatter(std::make_unique<LineFormatter>());
  // Any sink set below info is raised to info, which matches write dropping Debug and Trace
  // records before any sink sees them.
  if (sink->level() < spdlog::level::info) sink->set_level(spdlog::level::info);
  std::lock_guard lock(sinks_mutex);
  sinks.push_back(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  std::lock_guard lock(sinks_mutex);
  std::erase(sinks, sink);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
  if (level == Level::Debug || level == Level::Trace) return;
  auto lvl = to_spdlog(level);
  try {
    spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), lvl,
                                 spdlog::string_view_t(message.data(), message.size()));
    // The loop iterates a copy, so a call to add_sink or remove_sink during a slow write neither
    // waits for it nor invalidates the loop.
    for (const auto& sink : current_sinks()) {
      if (!sink->should_log(lvl)) continue;
      try {
        sink->log(msg);
        sink->flush();
      } catch (const std::exception& e) {
        note_dropped(e.what());
      } catch (...) {
        note_dropped("unknown failure");
      }
    }
  } catch (...) {
    note_dropped("out of memory");  // the sink list could not be copied
  }
  report_dropped();
}

void vwrite(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) noexcept {
  if (level == Level::Debug || level == Level::Trace) return;
  std::string message;
  try {
    // A format string that does not match its arguments throws here, and the record is counted as
    // dropped instead of reaching the caller.
    message = fmt::vformat(format, args);
  } catch (...) {
    note_dropped("the record could not be formatted");
    report_dropped();
    return;
  }
  write(level, target, message);
}

uint64_t dropped_records() noexcept { return dropped.load(); }

bool RateLimit::allow(Clock::time_point now) noexcept {
  // Raw ticks are compared with the next allowed time. The thread whose compare-exchange moves
  // that time one period past now is allowed, and the others reload it and are refused. For
  // example, with next at 100 and a period of 60 ticks, a call at 130 is allowed and moves next to
  // 190, so a call at 150 is then refused.
  Clock::rep at = now.time_since_epoch().count();
  Clock::rep next = next_.load(std::memory_order_relaxed);
  while (at >= next) {
    if (next_.compare_exchange_weak(next, at + period_.count(), std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace mirla::log
