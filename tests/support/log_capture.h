#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace mirla::testing {

/// Captures the log lines written while it lives (INFO and up, formatted as
/// in the files).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  /// " - <LEVEL> - <target> - <message>" suffixes of the lines, without the time.
  std::vector<std::string> records() const;
  bool contains(std::string_view needle) const;
  void clear();

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace mirla::testing
