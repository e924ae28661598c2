#include "hls/media.h"

#include <charconv>
#include <optional>

#include "base/buffer_pool.h"
#include "base/logger.h"
#include "base/unique_fd.h"
#include "hls/access.h"
#include "hls/key_file.h"
#include "mp4/avdata.h"
#include "hls/recording.h"
#include "hls/request_path.h"
#include "hls/segment_cipher.h"
#include "hls/util.h"
#include "ts/segment_writer.h"

namespace mirla::hls {
namespace {

constexpr std::string_view kTarget = "mirla::hls::media";

HandlerReply status_only(uint16_t status) { return HandlerReply{{}, status, true}; }

// "media_7.ts" -> 7; nothing for anything that is not a decimal u32. (A
// day-long movie in one-second segments has 86400 of them.)
std::optional<uint32_t> sequence_of(std::string_view segment_name) {
  while (segment_name.ends_with(".ts")) segment_name.remove_suffix(3);
  segment_name = strip_repeated_prefix(segment_name, "media_");
  if (segment_name.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(segment_name.data(), segment_name.data() + segment_name.size(), value);
  if (ec != std::errc() || end != segment_name.data() + segment_name.size()) return std::nullopt;
  return value;
}

// Returns a pooled buffer when the request is done with it.
class PooledBuffer {
 public:
  explicit PooledBuffer(BufferPool& pool) : pool_(pool), buffer_(pool.acquire()) {}
  ~PooledBuffer() { pool_.recycle(std::move(buffer_)); }
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  std::string& get() { return buffer_; }

 private:
  BufferPool& pool_;
  std::string buffer_;
};

// The reply and log line of each refusal of the shared access check.
HandlerReply refused(const Refusal& refusal, std::string_view path, std::string_view ip) {
  switch (refusal.kind) {
    case Refusal::kNoApplication:
      log::warn(kTarget, "can not find app in session,so, the url is invalid : {}", path);
      return status_only(404);
    case Refusal::kApplicationUnreadable:
      log::error(kTarget, "read app config file fail: {}", refusal.load.path);
      return status_only(404);
    case Refusal::kApplicationInvalid:
      log::error(kTarget, "app config file has some error,{}", refusal.load.path);
      log::error(kTarget, "{}", refusal.load.detail);
      return status_only(500);
    case Refusal::kAddressBlocked:
      log::warn(kTarget, "the client IP was blocked : {}", ip);
      return status_only(403);
    case Refusal::kSessionMissing:
      log::warn(kTarget, "the sid in the query paramter is missing");
      return status_only(404);
    case Refusal::kSessionUnknown:
      log::warn(kTarget, "the sid in the url is invalid : {}", refusal.sid);
      return status_only(404);
  }
  return status_only(500);
}

}  // namespace

HandlerReply handle_media(const StreamingState& state, std::string_view path, std::string_view query,
                          std::string_view ip) {
  std::vector<std::string> parts = split_path(path);
  if (parts.size() < 3 || !all_components_safe(parts)) {
    log::warn(kTarget, "url is invalid : {}", path);
    return status_only(404);
  }

  const std::string& app_name = parts.front();
  const std::string stream_key = app_name + "/" + parts[1];
  if (auto recording_dir = find_recording_dir(stream_key, state.root.recording_map_file())) {
    // A recording of an application's name is under that application's
    // address lists; other recordings are open to all.
    auto admitted = check_access(state, app_name, ip, AccessPurpose::kRecording);
    if (!admitted && admitted.error().kind != Refusal::kNoApplication) return refused(admitted.error(), path, ip);
    if (auto recorded = serve_recorded_file_in(path, stream_key, *recording_dir)) return std::move(*recorded);
  }

  const std::string& segment_name = parts.back();
  // Only MP4 media are cut into segments; transport-stream files get no
  // playlist either.
  if (media_type_of(parts[parts.size() - 2]) != "mp4") return status_only(404);
  const std::string media_path = join_components(parts, 1, parts.size() - 1);

  auto admitted = check_access(state, app_name, ip, AccessPurpose::kSegment, media_path, query);
  if (!admitted) return refused(admitted.error(), path, ip);
  const AppConf& conf = admitted->app->conf;
  std::string key_text = std::move(admitted->session_key);

  auto sequence = sequence_of(segment_name);
  if (!sequence) {
    log::warn(kTarget, "the segment sequence in the url is invalid : {}", path);
    return status_only(404);
  }

  const std::string file_path = conf.storage_dir + "/" + media_path;
  auto file = UniqueFd::open_regular_file(file_path.c_str());
  if (!file) {
    log::error(kTarget, "can not open file : {}", file_path);
    log::error(kTarget, "{}", file.error().message());
    return status_only(404);
  }
  // A CDN-origin playlist announces the key file's URL, so its segments are
  // encrypted with that file's key; a key file that cannot encrypt refuses
  // the segment rather than send it in the clear.
  if (conf.hls.cdn_origin) {
    auto key = read_media_key(state.root, app_name, media_path);
    if (!key) {
      log::error(kTarget, "the key file of the media can not be used : {} ({})",
                 state.root.key_file(app_name, media_path), key.error().message);
      return status_only(500);
    }
    if (*key) key_text = std::move((*key)->text.key);
  }

  // Tables and plan of this version of the file, from the cache or made now
  // (a CDN may ask for segments before any playlist in this process).
  auto movie = state.movies.load(file->get(), file_path, conf.hls.segment_duration);
  if (!movie) {
    log::error(kTarget, "{} : {}", refusal_reason(file->get(), movie.error()), file_path);
    return status_only(500);
  }
  if (*sequence >= movie->segments->size()) return status_only(500);
  const mp4::Mp4Meta& meta = *movie->meta;
  const mp4::Segment& segment = (*movie->segments)[*sequence];
  // Never zeros in place of samples the file does not hold (yet).
  if (!mp4::segment_in_file(movie->in_file, segment)) {
    log::error(kTarget, "the file does not hold the samples of segment {}, it is cut short : {}", *sequence, file_path);
    return status_only(404);
  }

  PooledBuffer read_buffer(state.buffers);
  auto samples = mp4::read_segment_samples(file->get(), meta, segment, read_buffer.get());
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
  std::string body = state.buffers.acquire();
  ts::SegmentInfo info =
      meta.audio_only() ? ts::write_audio_ts_segment(input, body) : ts::write_ts_segment(input, body);
  if (!info.has_audio) log::info(kTarget, "video only");

  if (!key_text.empty()) {
    // Encryption fails closed: a segment that cannot be encrypted is never
    // sent in the clear under a playlist that announced a key.
    std::optional<AesBlock> key = key_from_text(key_text);
    auto encrypted = key ? aes128_cbc_encrypt(body, *key, iv_from_sequence(*sequence))
                         : std::expected<void, CipherError>(std::unexpected(CipherError{"the key is not usable"}));
    if (!encrypted) {
      log::error(kTarget, "can not encrypt the segment with the key of : {} ({})",
                 state.root.key_file(app_name, media_path), encrypted.error().message);
      state.buffers.recycle(std::move(body));
      return status_only(500);
    }
  }
  return HandlerReply{std::move(body), 200, !conf.hls.cdn_origin};
}

}  // namespace mirla::hls
