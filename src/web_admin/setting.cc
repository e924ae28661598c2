/*
 * Reads and saves one application's settings file: read parses it into an AppConf and returns it,
 * while save parses it, overwrites the members the request carries, writes it back and then
 * refreshes the in-memory application table through reload_app_conf. The file is the source for
 * both handlers, and the table changes only after a successful write.
 */
#include "web_admin/setting.h"

#include <filesystem>

#include "base/file_util.h"
#include "base/logger.h"
#include "platform/http/router.h"
#include "web_admin/common.h"

namespace mirla::web_admin {
namespace {

constexpr std::string_view kTarget = "mirla::web_admin::setting";

}  // namespace

// No check is made on the values, so empty strings and a zero segment_duration are stored as
// given.
void apply_setting(const Setting& setting, AppConf& conf) {
  conf.hls.cdn_origin = setting.cdn_origin;
  conf.storage_dir = setting.storage_dir;
  conf.hls.segment_duration = setting.segment_duration;
  conf.security.ip_white_list = setting.ip_white_list;
  conf.security.ip_black_list = setting.ip_black_list;
  conf.security.token_protect = setting.token_protect;
  conf.security.shared_key = setting.shared_key;
  conf.security.callback_url = setting.callback_url;
}

void reload_app_conf(AdminState& state, const std::string& name) {
  // An application missing from the table gets no entry here, even though save has just written
  // its file.
  if (!is_app_name(name) || !state.apps.contains(name)) return;
  std::error_code ec;
  // The error_code overload turns a filesystem error into a plain return instead of an exception.
  if (!std::filesystem::is_directory(state.root.app_dir(name), ec)) return;
  auto text = read_file(state.root.app_file(name));
  if (!text) return;
  auto conf = parse_app_conf(*text);
  if (!conf) return;
  state.apps.replace(name, std::move(*conf));
}

namespace setting {

http::Response read(const AdminState& state, std::string_view name) {
  std::error_code ec;
  // An invalid name is rejected before it is used to form a path, and filesystem errors count as a
  // missing directory, giving 404.
  if (!is_app_name(name) || !std::filesystem::is_directory(state.root.app_dir(name), ec))
    return simple_reply(404, "the app name refered is not exist");
  auto text = read_file(state.root.app_file(name));
  if (!text) return simple_reply(500, "get app setting fail");
  auto conf = parse_app_conf(*text);
  if (!conf) return simple_reply(500, "get app setting fail");
  return http::json_reply(200, SettingMessage{200, std::move(*conf)});
}

http::Response save(AdminState& state, std::string_view name, const Setting& body) {
  // Unlike read, a bad name gives 500 and no directory check is made, so a missing file shows up
  // as the read failure below.
  if (!is_app_name(name)) return simple_reply(500, "save app setting fail");
  const std::string app(name);
  const std::string file = state.root.app_file(app);
  auto text = read_file(file);
  if (!text) return simple_reply(500, "save app setting fail");
  // Parsing the existing file first carries every member that Setting does not hold through the
  // rewrite.
  auto conf = parse_app_conf(*text);
  if (!conf) {
    log::error(kTarget, "parse app config fail {}", app);
    log::error(kTarget, "{}", conf.error().describe());
    return simple_reply(500, "save app setting fail");
  }
  apply_setting(body, *conf);
  if (auto written = write_app_conf(file, *conf); !written) {
    log::error(kTarget, "modify application setting fail : {}", app);
    log::error(kTarget, "{}", written.error().message());
    return simple_reply(500, "save app setting fail");
  }
  // Before the reply rather than after it: a console that gets the answer
  // and then plays the media sees the new settings.
  reload_app_conf(state, app);
  log::info(kTarget, "modify application setting success : {}", app);
  return simple_reply(200, "save app setting success");
}

}  // namespace setting
}  // namespace mirla::web_admin
