#pragma once

// The application registry: every known application's settings with its
// address lists parsed, filled by the start-up scan of conf/ and on demand
// when a request names an application added since.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/address_list.h"
#include "core/config.h"
#include "core/install_root.h"

namespace mirla {

/// One application as the endpoints use it: its settings and their address
/// lists in matching form. Immutable once made; a settings change makes a
/// new one.
struct AppEntry {
  AppConf conf;
  AddressList white_list;
  AddressList black_list;

  static std::shared_ptr<const AppEntry> make(AppConf conf);
};

/// Why an application could not be loaded from its directory.
struct AppLoadError {
  enum Kind { kNoDirectory, kUnreadable, kInvalid };
  Kind kind = kNoDirectory;
  std::string path;    // the directory (kNoDirectory) or the file
  std::string detail;  // the parser's message (kInvalid)
};

/// Name to application. One mutex, held only for a lookup, insert or
/// replace, never while reading files.
class AppRegistry {
 public:
  explicit AppRegistry(InstallRoot root) : root_(std::move(root)) {}
  AppRegistry(const AppRegistry&) = delete;
  AppRegistry& operator=(const AppRegistry&) = delete;

  std::shared_ptr<const AppEntry> find(const std::string& name) const;
  bool contains(const std::string& name) const;
  std::vector<std::string> names() const;

  /// The application from the registry, or read from conf/<name> now and
  /// entered when that succeeds.
  std::expected<std::shared_ptr<const AppEntry>, AppLoadError> find_or_load(const std::string& name);

  void insert(const std::string& name, AppConf conf);
  /// Replaces only when present; returns whether it did.
  bool replace(const std::string& name, AppConf conf);

  /// Enters every conf/<name>/application.json that reads and parses; skips
  /// the rest silently.
  void load_all();

  const InstallRoot& root() const { return root_; }

 private:
  const InstallRoot root_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const AppEntry>> apps_;
};

}  // namespace mirla
