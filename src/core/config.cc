/*
 * Reads and writes the configuration records through the generic JSON record reader and writer,
 * which take each record's fields from its RecordTraits. Only the server file is read from disk
 * here; application and key texts come in already read.
 */
#include "core/config.h"

#include <filesystem>

#include "base/file_util.h"
#include "base/utf8.h"

namespace mirla {

std::expected<RootConf, ServerConfError> read_server_conf(const std::string& path) {
  auto text = read_file(path);
  // A read failure and non-UTF-8 text both become kUnreadable before any parsing.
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

std::expected<void, std::error_code> write_root_conf(const std::string& path, const RootConf& conf) {
  return replace_file(path, json::write_indented(conf));
}

std::expected<void, std::error_code> write_app_conf(const std::string& path, const AppConf& conf) {
  return replace_file(path, json::write_indented(conf));
}

}  // namespace mirla
