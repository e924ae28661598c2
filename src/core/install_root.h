#pragma once

// Where an installation's files live. The configuration (conf/), the console
// pages (static/) and the logs (logs/) are relative to one directory: the
// working directory in production, a temporary one in tests.

#include <string>
#include <string_view>

namespace mirla {

class InstallRoot {
 public:
  /// `dir` empty (or ".") is the working directory; paths then read exactly
  /// as the relative names ("conf/vod"), which the log lines show.
  explicit InstallRoot(std::string dir = {}) : dir_(dir == "." ? std::string() : std::move(dir)) {}

  /// `relative` below the root.
  std::string path(std::string_view relative) const {
    if (dir_.empty()) return std::string(relative);
    std::string out = dir_;
    if (!out.ends_with('/')) out += '/';
    out += relative;
    return out;
  }

  std::string conf_dir() const { return path("conf"); }
  std::string static_dir() const { return path("static"); }
  std::string logs_dir() const { return path("logs"); }
  std::string server_file() const { return path("conf/server.json"); }
  std::string app_template_file() const { return path("conf/application.json"); }
  std::string recording_map_file() const { return path("conf/nvr.txt"); }
  /// The console's accounts (operator-maintained, read at every login).
  std::string password_file() const { return path("conf/admin.password"); }
  /// The web manager server speaks HTTPS when both of these PEM files exist.
  std::string web_cert_file() const { return path("conf/web.crt"); }
  std::string web_key_file() const { return path("conf/web.key"); }

  /// "conf/<app>", "conf/<app>/application.json", "conf/<app>/keys/<media path>.key"
  std::string app_dir(std::string_view app_name) const { return conf_dir() + "/" + std::string(app_name); }
  std::string app_file(std::string_view app_name) const { return app_dir(app_name) + "/application.json"; }
  std::string key_file(std::string_view app_name, std::string_view media_path) const {
    return app_dir(app_name) + "/keys/" + std::string(media_path) + ".key";
  }

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace mirla
