#include "web_admin/apps.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/file_util.h"
#include "base/logger.h"
#include "base/utf8.h"
#include "core/config.h"
#include "platform/http/router.h"
#include "web_admin/common.h"

namespace mirla::web_admin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "mirla::web_admin::apps";

// The reply for a listing the operating system refused: its text, with the
// status that names the kind of refusal.
http::Response listing_failure(const std::error_code& error) {
  unsigned status = 500;
  if (error == std::errc::no_such_file_or_directory) status = 404;
  if (error == std::errc::permission_denied) status = 403;
  return http::text_reply(status, error.message());
}

}  // namespace

http::Response get_app_list(const AdminState& state) {
  std::error_code ec;
  fs::directory_iterator it(state.root.conf_dir(), ec);
  if (ec) return listing_failure(ec);

  std::vector<AppNameCreated> list;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return listing_failure(ec);
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;  // follows symbolic links
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    auto text = read_file(state.root.app_file(name));
    if (!text) continue;
    auto conf = parse_app_conf(*text);
    if (!conf) {
      log::error(kTarget, "parse app config fail {}", conf.error().describe());
      continue;
    }
    list.push_back({name, std::move(conf->created)});
  }
  if (ec) return listing_failure(ec);
  std::stable_sort(list.begin(), list.end(),
                   [](const AppNameCreated& a, const AppNameCreated& b) { return a.created < b.created; });
  return http::json_reply(200, ListMessage{200, std::move(list)});
}

http::Response add_app(const AdminState& state, const AppName& body) {
  const std::string& name = body.app_name;
  if (!is_app_name(name)) return simple_reply(500, "add app fail");

  const std::string dir = state.root.app_dir(name);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    // One level only: conf itself must be there. A name taken by a plain
    // file (conf/server.json) fails here too.
    if (::mkdir(dir.c_str(), 0755) != 0) return simple_reply(500, "add app fail");
  }
  const std::string file = state.root.app_file(name);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return simple_reply(500, "Application is already exist!");

  auto text = read_file(state.root.app_template_file());
  if (!text) return simple_reply(500, "add app fail");
  auto conf = parse_app_conf(*text);
  if (!conf) return simple_reply(500, "add app fail");
  conf->created = compact_local_time(state.wall());

  if (auto written = write_app_conf(file, *conf); !written) {
    log::error(kTarget, "create new application fail : {} , {}", name, written.error().message());
    return simple_reply(500, "add app fail");
  }
  log::info(kTarget, "creat new application success : {}", name);
  return simple_reply(200, "add app success");
}

http::Response delete_app(const AdminState& state, std::string_view name) {
  if (!is_app_name(name)) return simple_reply(500, "delete app fail");

  const std::string dir = state.root.app_dir(name);
  // Only an application directory goes, never a plain file of conf that the
  // name happens to match (server.json, admin.password). A symbolic link is
  // removed itself; what it points to stays.
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(dir, ec);
  if (!ec && !fs::exists(status)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (!ec && !fs::is_directory(status) && !fs::is_symlink(status))
    ec = std::make_error_code(std::errc::not_a_directory);
  if (!ec) fs::remove_all(dir, ec);
  if (ec) {
    log::error(kTarget, "delete application fail : {}", name);
    log::error(kTarget, "{}", ec.message());
    return simple_reply(500, "delete app fail");
  }
  log::info(kTarget, "delete application success : {}", name);
  return simple_reply(200, "delete app success");
}

}  // namespace mirla::web_admin
