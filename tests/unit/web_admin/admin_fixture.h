#pragma once

// A temporary installation root with the administration state on it, for
// calling the handlers as functions.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "web_admin/state.h"

namespace mirla::web_admin::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string app_json(std::string_view created, std::string_view storage = "media") {
  return std::string(R"({"created":")") + std::string(created) + R"(","storage_dir":")" + std::string(storage) +
         R"(","hls":{"segment_duration":10000,"cross_domain":true,"cdn_origin":false,"version":3},)"
         R"("security":{"ip_white_list":"","ip_black_list":"","token_protect":false,"shared_key":"","callback_url":""}})";
}

/// Every file below `dir` with its content, for "nothing changed" checks.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(entry.path(), dir).string();
    out[rel] = entry.is_regular_file() ? read_text(entry.path()) : std::string("<dir>");
  }
  return out;
}

/// Makes every write that would grow a file fail (EFBIG) while it lives: a
/// full or read-only disk, which permissions cannot stage for root.
class FailingWrites {
 public:
  FailingWrites() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none{0, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FailingWrites() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

class AdminTest : public ::testing::Test {
 protected:
  AdminTest()
      : root_(dir_.path().string()),
        apps_(root_),
        state_{.root = root_,
               .apps = apps_,
               .sessions = sessions_,
               .start_time = start_time_,
               .streaming_base_url = "http://127.0.0.1:8080/",
               .wall = [this] { return now_; }} {
    fs::create_directories(dir_.path() / "conf");
  }

  fs::path path(std::string_view relative) const { return dir_.path() / relative; }

  mirla::testing::TempDir dir_;
  InstallRoot root_;
  AppRegistry apps_;
  SessionTable sessions_;
  StartTime start_time_;
  // 2024-03-05 06:07:08 UTC; tests compare local-time texts made from it.
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::from_time_t(1709618828);
  AdminState state_;
  mirla::testing::LogCapture log_;
};

}  // namespace mirla::web_admin::testing
