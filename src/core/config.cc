#include "core/config.h"

#include <filesystem>

#include "base/file_util.h"
#include "base/utf8.h"

namespace mirla {

std::string app_dir(const std::string& app_name) { return std::string(kConfDir) + "/" + app_name; }

std::string app_file(const std::string& app_name) { return app_dir(app_name) + "/" + kAppFileName; }

std::string key_file(const std::string& app_name, const std::string& media_path) {
  return app_dir(app_name) + "/keys/" + media_path + ".key";
}

std::expected<RootConf, ServerConfError> read_server_conf(const std::string& path) {
  auto text = read_file(path);
  if (!text || !is_valid_utf8(*text)) return std::unexpected(ServerConfError::kUnreadable);
  auto conf = json::read_record<RootConf>(*text);
  if (!conf) return std::unexpected(ServerConfError::kInvalid);
  return *conf;
}

std::expected<AppConf, json::JsonError> parse_app_conf(std::string_view text) {
  return json::read_record<AppConf>(text);
}

std::expected<AesKey, json::JsonError> parse_aes_key(std::string_view text) {
  return json::read_record<AesKey>(text);
}

std::optional<AesKey> read_media_key(const std::string& app_name, const std::string& media_path) {
  auto text = read_file(key_file(app_name, media_path));
  if (!text) return std::nullopt;
  auto key = parse_aes_key(*text);
  if (!key) return std::nullopt;
  return *std::move(key);
}

std::expected<void, std::error_code> write_root_conf(const std::string& path, const RootConf& conf) {
  return replace_file(path, json::write_indented(conf));
}

std::expected<void, std::error_code> write_app_conf(const std::string& path, const AppConf& conf) {
  return replace_file(path, json::write_indented(conf));
}

std::vector<std::string> split_address_list(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

bool AppConfTable::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return apps_.contains(name);
}

std::optional<AppConf> AppConfTable::find(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = apps_.find(name);
  if (it == apps_.end()) return std::nullopt;
  return it->second;
}

void AppConfTable::insert(const std::string& name, AppConf conf) {
  std::lock_guard lock(mutex_);
  apps_.insert_or_assign(name, std::move(conf));
}

bool AppConfTable::replace(const std::string& name, AppConf conf) {
  std::lock_guard lock(mutex_);
  auto it = apps_.find(name);
  if (it == apps_.end()) return false;
  it->second = std::move(conf);
  return true;
}

std::vector<std::string> AppConfTable::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(apps_.size());
  for (const auto& [name, conf] : apps_) out.push_back(name);
  return out;
}

AppConfTable& APP_CONF_LIST() {
  static AppConfTable table;
  return table;
}

void load_applications(AppConfTable& table, const std::string& conf_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(conf_dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec) continue;  // follows symbolic links
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    auto text = read_file(conf_dir + "/" + name + "/" + kAppFileName);
    if (!text) continue;
    auto conf = parse_app_conf(*text);
    if (!conf) continue;
    table.insert(name, std::move(*conf));
  }
}

}  // namespace mirla
