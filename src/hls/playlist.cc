#include "hls/playlist.h"

#include <cerrno>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "base/file_util.h"
#include "mp4/byte_source.h"
#include "hls/movie_cache.h"
#include "hls/playlist_text.h"
#include "hls/recording.h"
#include "hls/request_path.h"
#include "hls/validator.h"
#include "base/logger.h"
#include "core/sessions.h"

namespace mirla::hls {
namespace {

constexpr std::string_view kTarget = "mirla::hls::playlist";

HandlerReply reply(uint16_t status, std::string body) { return HandlerReply{std::move(body), status, true}; }

// The application's settings from the table, or read from conf/<app> when the
// table does not know it yet.
std::expected<AppConf, HandlerReply> find_or_load_app(const std::string& app_name) {
  if (auto found = APP_CONF_LIST().find(app_name)) return *found;

  const std::string dir = app_dir(app_name);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    log::warn(kTarget, "app config directory is not exsit : {}", dir);
    return std::unexpected(reply(404, "can not find the resources"));
  }
  const std::string file = app_file(app_name);
  auto text = read_file(file);
  if (!text) {
    log::error(kTarget, "read app config file fail: {}", file);
    return std::unexpected(reply(404, "can not find the resources"));
  }
  auto conf = parse_app_conf(*text);
  if (!conf) {
    log::error(kTarget, "app config file has some error,{}", file);
    log::error(kTarget, "{}", conf.error().describe());
    return std::unexpected(reply(500, "internal error"));
  }
  APP_CONF_LIST().insert(app_name, *conf);
  return *conf;
}

// The media's key, logged by the key file's path (never its content). A
// missing, unreadable or malformed key file means clear media.
AesKey media_key(const std::string& app_name, const std::string& media_path) {
  auto key = read_media_key(app_name, media_path);
  if (!key) return {};
  log::info(kTarget, "the media need encrypted by AES : {}", key_file(app_name, media_path));
  return *std::move(key);
}

std::string playlist_text(const std::vector<mp4::Segment>& segments, const AppConf& app_conf, const std::string& sid,
                          const std::string& key_url) {
  std::string out;
  out.reserve(128 + segments.size() * (40 + sid.size()));
  out += "#EXTM3U\r\n";
  fmt::format_to(std::back_inserter(out), "#EXT-X-VERSION:{}\r\n", app_conf.hls.version);
  fmt::format_to(std::back_inserter(out), "#EXT-X-TARGETDURATION:{}\r\n", app_conf.hls.segment_duration / 1000);
  out += "#EXT-X-MEDIA-SEQUENCE:0\r\n";
  if (!key_url.empty()) fmt::format_to(std::back_inserter(out), "#EXT-X-KEY:METHOD=AES-128,URI=\"{}\"\r\n", key_url);
  for (size_t i = 0; i < segments.size(); ++i) {
    out += "#EXTINF:";
    out += format_duration(segments[i].duration);
    out += ",\r\n";
    if (sid.empty()) {
      fmt::format_to(std::back_inserter(out), "media_{}.ts\r\n", i);
    } else {
      fmt::format_to(std::back_inserter(out), "media_{}.ts?sid={}\r\n", i, sid);
    }
  }
  out += "#EXT-X-ENDLIST";
  return out;
}

}  // namespace

std::expected<std::string, std::string> read_playlist(int fd, const std::string& file_path,
                                                      const std::string& media_type, const std::string& sid,
                                                      const AppConf& app_conf, const std::string& key_url) {
  if (media_type != "mp4") return std::unexpected("can not get the meta data of the file");
  auto movie = mp4::load_movie(fd, file_path, app_conf.hls.segment_duration);
  if (!movie) {
    log::error(kTarget, "can not get the meta data of the file : {}", file_path);
    return std::unexpected("can not get the meta data of the file");
  }
  log::info(kTarget, "success get meta data and segments info from the file : {}", file_path);
  return playlist_text(*movie->segments, app_conf, sid, key_url);
}

HandlerReply handle_m3u8(std::string path, std::string query, std::string ip) {
  const std::string full_url = path + "?" + query;

  std::vector<std::string> parts = split_path(path);
  parts.pop_back();  // the playlist name itself
  if (parts.size() < 2) return reply(404, "invalid url");
  if (!all_components_safe(parts)) return reply(404, "invalid url");

  const std::string& app_name = parts.front();
  if (parts.size() == 2) {
    if (auto dir = find_recording_dir(app_name + "/" + parts[1])) return build_recording_playlist(*dir, query);
  }

  // Transport-stream files are not cut into playlists: refusing them here is
  // clearer than a 200 with nothing in it.
  const std::string media_type = media_type_of(parts.back());
  if (media_type != "mp4") {
    log::warn(kTarget, "the media type can not be supported : {}", media_type);
    return reply(403, "media is not supported");
  }
  const std::string media_path = join_components(parts, 1, parts.size());

  auto app = find_or_load_app(app_name);
  if (!app) return std::move(app.error());
  const AppConf& conf = *app;

  if (!check_remote_ip(ip, split_address_list(conf.security.ip_white_list),
                       split_address_list(conf.security.ip_black_list))) {
    log::warn(kTarget, "the client ip was blocked : {}", ip);
    return reply(403, "Client IP was blocked");
  }
  if (conf.security.token_protect &&
      (query.empty() || !check_token(app_name, media_path, conf.security.shared_key, query))) {
    log::warn(kTarget, "the url is invalid : {}", full_url);
    return reply(403, "invalid request");
  }
  if (!conf.security.callback_url.empty() && !callback(conf.security.callback_url, full_url, ip)) {
    log::warn(kTarget, "reject by remote system : {}", conf.security.callback_url);
    return reply(403, "invalid request");
  }

  const std::string file_path = conf.storage_dir + "/" + media_path;
  auto file = UniqueFd::open_read_only(file_path.c_str());
  if (!file) {
    log::error(kTarget, "can not open media file : {}", file_path);
    log::error(kTarget, "{}", file.error().message());
    return reply(404, "can not find the resources");
  }

  AesKey key = media_key(app_name, media_path);

  std::string sid;
  if (!conf.hls.cdn_origin) {
    auto id = generate_session_id();
    if (!id) {
      log::error(kTarget, "can not generate a session id : {}", id.error());
      return reply(500, "internal error");
    }
    sid = std::move(*id);
    log::info(kTarget, "the hls playback will have a session : {}", sid);
    SESSION_LIST().open(sid, M3u8Session{app_name, media_path, key.key, SessionClock::now()});
  }

  auto text = read_playlist(file->get(), file_path, media_type, sid, conf, key.url);
  if (!text) return reply(500, "internal error");
  return HandlerReply{std::move(*text), 200, !conf.hls.cdn_origin};
}

}  // namespace mirla::hls
