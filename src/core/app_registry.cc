/*
 * Builds immutable application entries and keeps them in a mutex-guarded name map. Lookups return
 * shared pointers, so a caller can keep using an entry after insert or replace swaps in a new one.
 * find_or_load and load_all read and parse the application file with the lock released and take it
 * only to enter the result. load_all enters through insert, so it overwrites any entry of the same
 * name.
 */
#include "core/app_registry.h"

#include <filesystem>

#include "base/file_util.h"
#include "base/utf8.h"

namespace mirla {

std::shared_ptr<const AppEntry> AppEntry::make(AppConf conf) {
  auto entry = std::make_shared<AppEntry>();
  // The lists are parsed before conf is moved into the entry; in the other order they would be
  // parsed from moved-from strings.
  entry->white_list = AddressList::parse(conf.security.ip_white_list);
  entry->black_list = AddressList::parse(conf.security.ip_black_list);
  entry->conf = std::move(conf);
  return entry;
}

std::shared_ptr<const AppEntry> AppRegistry::find(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = apps_.find(name);
  return it == apps_.end() ? nullptr : it->second;
}

bool AppRegistry::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return apps_.contains(name);
}

std::vector<std::string> AppRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(apps_.size());
  for (const auto& [name, app] : apps_) out.push_back(name);
  return out;
}

std::expected<std::shared_ptr<const AppEntry>, AppLoadError> AppRegistry::find_or_load(const std::string& name) {
  // This takes and drops the lock once; the loading below runs without it.
  if (auto found = find(name)) return found;

  const std::string dir = root_.app_dir(name);
  std::error_code ec;
  // A missing directory is reported apart from a missing or unreadable file, through the error
  // kind.
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(AppLoadError{AppLoadError::kNoDirectory, dir, {}});
  const std::string file = root_.app_file(name);
  auto text = read_file(file);
  if (!text) return std::unexpected(AppLoadError{AppLoadError::kUnreadable, file, {}});
  auto conf = parse_app_conf(*text);
  if (!conf) return std::unexpected(AppLoadError{AppLoadError::kInvalid, file, conf.error().describe()});

  auto entry = AppEntry::make(std::move(*conf));
  std::lock_guard lock(mutex_);
  // A request that loaded the same application meanwhile wins; both read
  // the same file.
  auto [it, inserted] = apps_.emplace(name, std::move(entry));
  // Returns whatever entry the map holds, so concurrent loaders of one name all get the same
  // entry.
  return it->second;
}

void AppRegistry::insert(const std::string& name, AppConf conf) {
  auto entry = AppEntry::make(std::move(conf));
  std::lock_guard lock(mutex_);
  apps_.insert_or_assign(name, std::move(entry));
}

bool AppRegistry::replace(const std::string& name, AppConf conf) {
  auto entry = AppEntry::make(std::move(conf));
  std::lock_guard lock(mutex_);
  auto it = apps_.find(name);
  if (it == apps_.end()) return false;
  it->second = std::move(entry);
  return true;
}

void AppRegistry::load_all() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(root_.conf_dir(), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // An entry whose type cannot be read is skipped, not treated as fatal.
    if (!it->is_directory(type_ec) || type_ec) continue;  // follows symbolic links
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    auto text = read_file(root_.app_file(name));
    if (!text) continue;
    auto conf = parse_app_conf(*text);
    if (!conf) continue;
    insert(name, std::move(*conf));
  }
}

}  // namespace mirla
