/*
 * Reads and rewrites the streaming server's hls listening address in the server configuration
 * file. save parses the whole RootConf, replaces only server.hls and writes it back, so the other
 * RootConf members are kept as read. Nothing is restarted.
 */
#include "web_admin/tcp_port.h"

#include "base/file_util.h"
#include "base/logger.h"
#include "platform/http/router.h"
#include "web_admin/common.h"

namespace mirla::web_admin::tcp_port {
namespace {

constexpr std::string_view kTarget = "mirla::web_admin::tcp_port";

}  // namespace

http::Response read(const AdminState& state) {
  auto text = read_file(state.root.server_file());
  // An unreadable file is answered without a log line; only parse and write failures are logged.
  if (!text) return simple_reply(500, "can not get tcp port info");
  auto conf = json::read_record<RootConf>(*text);
  if (!conf) {
    log::error(kTarget, "meet exception when parse server config file: {}", conf.error().describe());
    return simple_reply(500, "can not get tcp port info");
  }
  // Only server.hls is sent back, wrapped as the http member.
  return http::json_reply(200, TcpPortMessage{200, HttpTcpPort{conf->server.hls}});
}

http::Response save(const AdminState& state, const HttpTcpPort& body) {
  const std::string file = state.root.server_file();
  auto text = read_file(file);
  if (!text) return simple_reply(500, "save tcp port fail");
  auto conf = json::read_record<RootConf>(*text);
  if (!conf) {
    log::error(kTarget, "meet exception parse server config file: {}", conf.error().describe());
    return simple_reply(500, "save tcp port fail");
  }
  // The address and port are taken as given, without checks.
  conf->server.hls = body.http;
  if (auto written = write_root_conf(file, *conf); !written) {
    log::error(kTarget, "meet exception when save server setting to the file: {}", describe_os_error(written.error()));
    return simple_reply(500, "save tcp port fail");
  }
  log::info(kTarget, "save server setting success!");
  return simple_reply(200, "save tcp port success");
}

}  // namespace mirla::web_admin::tcp_port
