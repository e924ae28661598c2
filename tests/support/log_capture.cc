/*
 * Attaches an in-memory spdlog sink to the logger for a LogCapture's lifetime and keeps each
 * formatted line. Readers copy the lines under the sink's mutex, so tests can inspect them while
 * logging goes on.
 */
#include "support/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include "base/logger.h"

namespace mirla::testing {
namespace {

class MemorySink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy taken under the lock, so the caller's vector is unaffected by later log lines.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    // Uses the sink's formatter, so the lines match the configured layout, trailing newline
    // included.
    formatter_->format(msg, buf);
    lines_.emplace_back(buf.data(), buf.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

}  // namespace

LogCapture::LogCapture() : sink_(std::make_shared<MemorySink>()) { log::add_sink(sink_); }

LogCapture::~LogCapture() { log::remove_sink(sink_); }

// The cast holds because sink_ always holds the MemorySink that the constructor made.
std::vector<std::string> LogCapture::lines() const { return static_cast<MemorySink&>(*sink_).lines(); }

std::vector<std::string> LogCapture::records() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) {
    auto dash = line.find(" - ");
    // Keeps the text from the first " - " onwards, so "<time> - INFO - t - hi" becomes " - INFO -
    // t - hi". Lines without that separator stay whole.
    std::string rest = dash == std::string::npos ? line : line.substr(dash);
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();
    out.push_back(rest);
  }
  return out;
}

bool LogCapture::contains(std::string_view needle) const {
  for (const auto& line : lines())
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

void LogCapture::clear() { static_cast<MemorySink&>(*sink_).clear(); }

}  // namespace mirla::testing
