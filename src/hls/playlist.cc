/*
 * Answers HLS playlist requests, both for movie files and for recordings. begin_m3u8 checks the
 * path and serves a recording playlist when the first two components name one. Otherwise it checks
 * the application's access and token and returns either a final reply or a PendingPlaylist that
 * holds the application entry. finish_m3u8 takes that pending request once the call-back has
 * answered, opens the media file, reads its key, opens a session unless cdn_origin is set, and
 * then calls read_playlist. read_playlist copies the movie cache's prepared text for a file
 * version already seen in the same form; otherwise it loads the timing tables and writes a new
 * text, which it caches. handle_m3u8 runs both steps, making the call-back between them.
 */
#include "hls/playlist.h"

#include <optional>

#include "base/logger.h"
#include "base/unique_fd.h"
#include "hls/access.h"
#include "hls/key_file.h"
#include "hls/prepared_playlist.h"
#include "hls/recording.h"
#include "hls/request_path.h"
#include "hls/validator.h"
#include "core/sessions.h"

namespace mirla::hls {
namespace {

constexpr std::string_view kTarget = "mirla::hls::playlist";

// Every reply built here sets the third field, no_cache, to true, so refusals are never cached.
HandlerReply reply(uint16_t status, std::string body) { return HandlerReply{std::move(body), status, true}; }

// The reply and log line of each refusal of the shared access check.
HandlerReply refused(const Refusal& refusal, std::string_view ip) {
  // Each refusal kind is logged once and mapped to its own status: 404 for a missing or unreadable
  // application, 500 for an invalid one, and 403 for a blocked address.
  switch (refusal.kind) {
    case Refusal::kNoApplication:
      log::warn(kTarget, "app config directory is not exsit : {}", refusal.load.path);
      return reply(404, "can not find the resources");
    case Refusal::kApplicationUnreadable:
      log::error(kTarget, "read app config file fail: {}", refusal.load.path);
      return reply(404, "can not find the resources");
    case Refusal::kApplicationInvalid:
      log::error(kTarget, "app config file has some error,{}", refusal.load.path);
      log::error(kTarget, "{}", refusal.load.detail);
      return reply(500, "internal error");
    case Refusal::kAddressBlocked:
      log::warn(kTarget, "the client ip was blocked : {}", ip);
      return reply(403, "Client IP was blocked");
    case Refusal::kSessionMissing:
    case Refusal::kSessionUnknown:
      // The session kinds fall out of the switch into the generic 500 below, as does any value
      // outside the enumerators.
      break;  // playlists open sessions, they are not checked here
  }
  return reply(500, "internal error");
}

// The refusal of a token-protected application's request that carries no
// valid token.
std::optional<HandlerReply> refuse_token(const AppConf& conf, const std::string& app_name,
                                         std::string_view media_path, std::string_view query,
                                         const std::string& full_url, const StreamingState& state) {
  // Applications without token protection always pass.
  if (!conf.security.token_protect) return std::nullopt;
  // An empty query is refused without calling check_token. The token is checked against the
  // application name, the media path and the current wall-clock time.
  if (!query.empty() && check_token(app_name, media_path, conf.security.shared_key, query, state.clocks.wall())) {
    return std::nullopt;
  }
  log::warn(kTarget, "the url is invalid : {}", full_url);
  return reply(403, "invalid request");
}

void log_playlist_made(const PreparedPlaylist& playlist, const std::string& file_path) {
  log::info(kTarget, "success get meta data and segments info from the file : {}", file_path);
  // listed is below planned only when the file holds fewer segments than its plan.
  if (playlist.listed() < playlist.planned()) {
    log::warn(kTarget, "the file is cut short, the playlist lists {} of its {} segments : {}", playlist.listed(),
              playlist.planned(), file_path);
  }
}

}  // namespace

std::expected<std::string, std::string> read_playlist(MovieCache& movies, int fd, const std::string& file_path,
                                                      const std::string& media_type, const std::string& sid,
                                                      const AppConf& app_conf, const std::string& key_url,
                                                      BufferPool* buffers) {
  // Anything but mp4 fails with the same message as a metadata failure.
  if (media_type != "mp4") return std::unexpected("can not get the meta data of the file");
  // Only whether a session id exists shapes the form, not its value, so every request with a
  // session can share one cached text.
  PlaylistForm form{app_conf.hls.segment_duration, app_conf.hls.version, !sid.empty(), key_url};

  // A movie version seen before in this form: its text is kept, only the
  // session id is new. The log reads as if the movie had been read again.
  if (auto identity = file_identity(fd)) {
    // The cache matches on path, file identity and form. When file_identity fails, the lookup is
    // skipped and the movie is loaded again.
    if (auto prepared = movies.find_playlist(file_path, *identity, form)) {
      log_playlist_made(*prepared, file_path);
      // Without a pool, the reply is written into a new string.
      return prepared->with_session_id(sid, buffers ? buffers->acquire() : std::string());
    }
  }

  // The plan needs the timing alone; the other tables wait for a segment.
  auto movie = movies.load(fd, file_path, app_conf.hls.segment_duration, mp4::TableScope::kTiming);
  if (!movie) {
    log::error(kTarget, "can not get the meta data of the file : {}", file_path);
    log::error(kTarget, "{} : {}", refusal_reason(fd, movie.error()), file_path);
    return std::unexpected("can not get the meta data of the file");
  }
  // A file cut short lists only the segments whose samples it holds.
  std::span<const mp4::Segment> segments = *movie->segments;
  // held counts the leading segments whose samples lie inside the file. For example, 40 planned
  // segments in a file cut short might give 25.
  const size_t held = mp4::segments_in_file(movie->in_file, segments);
  // One pooled buffer is the scratch space of the prepared text and then the
  // reply.
  std::string buffer = buffers ? buffers->acquire() : std::string();
  // The total segment count goes in as planned, so later logs can report that only 25 of 40
  // segments are listed.
  auto prepared = std::make_shared<const PreparedPlaylist>(
      PreparedPlaylist::write(segments.first(held), segments.size(), form, buffer));
  log_playlist_made(*prepared, file_path);
  // The scratch buffer now becomes the reply's storage. This is possible only because write has
  // already copied the text into prepared.
  std::string text = prepared->with_session_id(sid, std::move(buffer));
  // The text is kept under the identity returned by load, which exists even when file_identity
  // failed above.
  movies.keep_playlist(file_path, movie->identity, std::move(prepared));
  return text;
}

std::variant<HandlerReply, PendingPlaylist> begin_m3u8(const StreamingState& state, std::string_view path,
                                                       std::string_view query, std::string_view ip) {
  // The URL always carries "?", even when the query is empty.
  std::string full_url = std::string(path) + "?" + std::string(query);

  std::vector<std::string> parts = split_path(path);
  parts.pop_back();  // the playlist name itself
  // After the playlist name is dropped, the application name comes first and the media path
  // follows. Fewer than two components means there is no media.
  if (parts.size() < 2) return reply(404, "invalid url");
  if (!all_components_safe(parts)) return reply(404, "invalid url");

  const std::string& app_name = parts.front();
  // Only a path of exactly two components can name a recording, using the key "app/name".
  if (parts.size() == 2) {
    if (auto dir = find_recording_dir(app_name + "/" + parts[1], state.root.recording_map_file())) {
      // A recording of an application's name is under that application's
      // address lists and token; other recordings are open to all.
      auto admitted = check_access(state, app_name, ip, AccessPurpose::kRecording);
      // When the application exists, its address lists and token apply. When it does not exist
      // (kNoApplication), the recording is served without checks. Any other refusal ends the
      // request.
      if (admitted) {
        if (auto refusal = refuse_token(admitted->app->conf, app_name, parts[1], query, full_url, state)) {
          return *std::move(refusal);
        }
      } else if (admitted.error().kind != Refusal::kNoApplication) {
        return refused(admitted.error(), ip);
      }
      // The recording's time window is read from the query.
      return build_recording_playlist(*dir, query);
    }
  }

  // Transport-stream files are not cut into playlists: refusing them here is
  // clearer than a 200 with nothing in it.
  const std::string media_type = media_type_of(parts.back());
  if (media_type != "mp4") {
    log::warn(kTarget, "the media type can not be supported : {}", media_type);
    return reply(403, "media is not supported");
  }
  // The media path is every remaining component after the application name, joined together.
  const std::string media_path = join_components(parts, 1, parts.size());

  auto admitted = check_access(state, app_name, ip, AccessPurpose::kPlaylist);
  if (!admitted) return refused(admitted.error(), ip);
  const AppConf& conf = admitted->app->conf;

  if (auto refusal = refuse_token(conf, app_name, media_path, query, full_url, state)) return *std::move(refusal);
  // The application entry moves into the pending request, and its shared pointer keeps conf alive
  // while the call-back is awaited.
  return PendingPlaylist{std::move(admitted->app), app_name, media_path, media_type, std::move(full_url),
                         std::string(ip)};
}

HandlerReply finish_m3u8(const StreamingState& state, const PendingPlaylist& pending, bool admitted_by_callback) {
  const AppConf& conf = pending.app->conf;
  const std::string& app_name = pending.app_name;
  const std::string& media_path = pending.media_path;
  // A false answer refuses the request before any file is touched.
  if (!admitted_by_callback) {
    log::warn(kTarget, "reject by remote system : {}", conf.security.callback_url);
    return reply(403, "invalid request");
  }

  // The media path is taken relative to the application's storage directory.
  const std::string file_path = conf.storage_dir + "/" + media_path;
  auto file = UniqueFd::open_regular_file(file_path.c_str());
  if (!file) {
    log::error(kTarget, "can not open media file : {}", file_path);
    log::error(kTarget, "{}", file.error().message());
    return reply(404, "can not find the resources");
  }

  // A key file that cannot encrypt refuses the playlist: announcing it would
  // leave players with segments they cannot use.
  auto key = read_media_key(state.root, app_name, media_path);
  // An error means a key file exists but cannot be used. An empty optional means the media has no
  // key, and no key line is written.
  if (!key) {
    log::error(kTarget, "the key file of the media can not be used : {} ({})",
               state.root.key_file(app_name, media_path), key.error().message);
    return reply(500, "internal error");
  }
  if (*key) log::info(kTarget, "the media need encrypted by AES : {}", state.root.key_file(app_name, media_path));
  const std::string key_text = *key ? (*key)->text.key : std::string();
  const std::string key_url = *key ? (*key)->text.url : std::string();

  std::string sid;
  // For a CDN origin, no session is opened, sid stays empty, and the 200 reply may be cached.
  if (!conf.hls.cdn_origin) {
    auto id = generate_session_id(state.clocks.wall());
    if (!id) {
      log::error(kTarget, "can not generate a session id : {}", id.error());
      return reply(500, "internal error");
    }
    sid = std::move(*id);
    log::info(kTarget, "the hls playback will have a session : {}", sid);
    // The session records the key text and the steady-clock time at which it was opened.
    state.sessions.open(sid, M3u8Session{app_name, media_path, key_text, state.clocks.steady()});
  }

  auto text =
      read_playlist(state.movies, file->get(), file_path, pending.media_type, sid, conf, key_url, &state.buffers);
  if (!text) return reply(500, "internal error");
  // no_cache is set unless the application is a CDN origin.
  return HandlerReply{std::move(*text), 200, !conf.hls.cdn_origin};
}

HandlerReply handle_m3u8(const StreamingState& state, std::string_view path, std::string_view query,
                         std::string_view ip) {
  auto step = begin_m3u8(state, path, query, ip);
  if (auto* done = std::get_if<HandlerReply>(&step)) return std::move(*done);
  const auto& pending = std::get<PendingPlaylist>(step);
  // Because of the short-circuit, the call-back is made only when a callback_url is configured;
  // otherwise the request counts as admitted.
  return finish_m3u8(state, pending, !pending.needs_callback() ||
                                         callback(pending.app->conf.security.callback_url, pending.full_url, pending.ip));
}

}  // namespace mirla::hls
