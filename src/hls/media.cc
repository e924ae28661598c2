#include "hls/media.h"

#include <charconv>
#include <optional>

#include "base/buffer_pool.h"
#include "core/config.h"
#include "mp4/avdata.h"
#include "mp4/byte_source.h"
#include "hls/movie_cache.h"
#include "hls/recording.h"
#include "hls/request_path.h"
#include "hls/segment_cipher.h"
#include "ts/segment_writer.h"
#include "hls/util.h"
#include "hls/validator.h"
#include "base/logger.h"
#include "core/sessions.h"

namespace mirla::hls {
namespace {

constexpr std::string_view kTarget = "mirla::hls::media";

HandlerReply status_only(uint16_t status) { return HandlerReply{{}, status, true}; }

// The first "sid=" piece of the query, with every leading "sid=" removed.
std::string session_id_of(std::string_view query) {
  if (query.empty()) return {};
  for (std::string_view piece : split_pieces(query, '&')) {
    if (piece.starts_with("sid=")) return std::string(strip_repeated_prefix(piece, "sid="));
  }
  return {};
}

// "media_7.ts" -> 7; nothing for anything that is not a decimal u16.
std::optional<uint16_t> sequence_of(std::string_view segment_name) {
  while (segment_name.ends_with(".ts")) segment_name.remove_suffix(3);
  segment_name = strip_repeated_prefix(segment_name, "media_");
  if (segment_name.empty()) return std::nullopt;
  uint16_t value = 0;
  auto [end, ec] = std::from_chars(segment_name.data(), segment_name.data() + segment_name.size(), value);
  if (ec != std::errc() || end != segment_name.data() + segment_name.size()) return std::nullopt;
  return value;
}

// Returns a pooled buffer when the request is done with it.
class PooledBuffer {
 public:
  PooledBuffer() : buffer_(body_pool().acquire()) {}
  ~PooledBuffer() { body_pool().recycle(std::move(buffer_)); }
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  std::string& get() { return buffer_; }

 private:
  std::string buffer_;
};

}  // namespace

HandlerReply handle_media(std::string path, std::string query, std::string ip) {
  std::vector<std::string> parts = split_path(path);
  if (parts.size() < 3 || !all_components_safe(parts)) {
    log::warn(kTarget, "url is invalid : {}", path);
    return status_only(404);
  }

  if (auto recorded = serve_recorded_file(path, parts[0] + "/" + parts[1])) return std::move(*recorded);

  const std::string& app_name = parts.front();
  const std::string& segment_name = parts.back();
  // Only MP4 media are cut into segments; transport-stream files get no
  // playlist either.
  if (media_type_of(parts[parts.size() - 2]) != "mp4") return status_only(404);
  const std::string media_path = join_components(parts, 1, parts.size() - 1);

  // A copy of the settings: nothing below holds the table's lock.
  auto conf = APP_CONF_LIST().find(app_name);
  if (!conf) {
    log::warn(kTarget, "can not find app in session,so, the url is invalid : {}", path);
    return status_only(404);
  }
  if (!check_remote_ip(ip, split_address_list(conf->security.ip_white_list),
                       split_address_list(conf->security.ip_black_list))) {
    log::warn(kTarget, "the client IP was blocked : {}", ip);
    return status_only(403);
  }

  std::string key_text;
  if (!conf->hls.cdn_origin) {
    const std::string sid = session_id_of(query);
    if (sid.empty()) {
      log::warn(kTarget, "the sid in the query paramter is missing");
      return status_only(404);
    }
    auto key = SESSION_LIST().check_and_touch(sid);
    if (!key) {
      log::warn(kTarget, "the sid in the url is invalid : {}", sid);
      return status_only(404);
    }
    key_text = std::move(*key);
  }

  auto sequence = sequence_of(segment_name);
  if (!sequence) {
    log::warn(kTarget, "the segment sequence in the url is invalid : {}", path);
    return status_only(404);
  }

  const std::string file_path = conf->storage_dir + "/" + media_path;
  auto file = UniqueFd::open_read_only(file_path.c_str());
  if (!file) {
    log::error(kTarget, "can not open file : {}", file_path);
    log::error(kTarget, "{}", file.error().message());
    return status_only(404);
  }
  // A CDN-origin playlist announces the key file's URL, so its segments are
  // encrypted with that file's key.
  if (conf->hls.cdn_origin) {
    if (auto key = read_media_key(app_name, media_path)) key_text = std::move(key->key);
  }

  // Tables and plan of this version of the file, from the caches or made
  // now (a CDN may ask for segments before any playlist in this process).
  auto movie = mp4::load_movie(file->get(), file_path, conf->hls.segment_duration);
  if (!movie || *sequence >= movie->segments->size()) return status_only(500);
  const mp4::Mp4Meta& meta = *movie->meta;

  PooledBuffer read_buffer;
  auto samples = mp4::read_segment_samples(file->get(), meta, (*movie->segments)[*sequence], read_buffer.get());
  if (!samples) return status_only(500);

  const mp4::Mp4a* mp4a = meta.audio ? &meta.audio->mp4a : nullptr;
  ts::SegmentInput input{
      samples->video,
      meta.avc1,
      meta.timescale,
      samples->audio ? std::span<const mp4::Sample>(*samples->audio) : std::span<const mp4::Sample>(),
      mp4a,
      meta.audio ? meta.audio->timescale : 0,
  };
  std::string body = body_pool().acquire();
  ts::SegmentInfo info = ts::write_ts_segment(input, body);
  if (!info.has_audio) log::info(kTarget, "video only");

  if (!key_text.empty()) {
    if (auto key = key_from_text(key_text)) {
      auto encrypted = aes128_cbc_encrypt(body, *key, iv_from_sequence(*sequence));
      if (!encrypted && !encrypted.error().body_intact) {
        body_pool().recycle(std::move(body));
        return status_only(500);
      }
    }
  }
  return HandlerReply{std::move(body), 200, !conf->hls.cdn_origin};
}

}  // namespace mirla::hls
