#include "hls/dispatcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <stdexcept>

#include "hls/media.h"
#include "hls/playlist.h"
#include "base/logger.h"
#include "core/sessions.h"

namespace mirla::hls {
namespace {

constexpr std::string_view kTarget = "mirla::hls::dispatcher";

// One compiled pattern; `$` only at the very end, `\w` and `\d` in the Unicode
// sense, and paths that are not UTF-8 still match byte-wise where they can.
class Pattern {
 public:
  explicit Pattern(const char* text) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY, &err, &offset,
                          nullptr);
    if (!code_) throw std::runtime_error(std::string("bad dispatch pattern: ") + text);
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  bool search(std::string_view subject) const {
    thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data.get(),
                         nullptr);
    return rc >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

const Pattern& media_pattern() {
  static const Pattern p(R"(\w+/media_\d+.ts$)");
  return p;
}
const Pattern& recorded_pattern() {
  static const Pattern p(R"(\w+/\d+_\d+_\d+_\d+.ts$)");
  return p;
}
const Pattern& playlist_pattern() {
  static const Pattern p(R"(\w+/playlist.m3u8$)");
  return p;
}

// Maps the top of the calling thread's stack: a fresh thread's first deep
// call chain (parsing, formatting) otherwise takes its page faults mid-request.
[[gnu::noinline]] void touch_stack() {
  constexpr size_t kStackBytes = 64 * 1024;
  [[maybe_unused]] volatile char frame[kStackBytes];
  for (size_t i = 0; i < kStackBytes; i += 4096) frame[i] = 0;
}

void add_success_headers(http::Response& res, std::string_view cache_control, std::string_view content_type) {
  namespace bh = boost::beast::http;
  res.set(bh::field::accept_ranges, "bytes");
  res.set(bh::field::connection, "Keep-Alive");
  res.set(bh::field::access_control_expose_headers, "Date, Server, Content-Type, Content-Length");
  res.set(bh::field::cache_control, cache_control);
  res.set(bh::field::access_control_allow_origin, "*");
  res.set(bh::field::access_control_allow_credentials, "true");
  res.set(bh::field::access_control_allow_methods, "OPTIONS, GET, POST, HEAD");
  res.set(bh::field::access_control_allow_headers,
          "Content-Type, User-Agent, If-Modified-Since, Cache-Control, Range");
  res.set(bh::field::content_type, content_type);
}

http::Response make_response(uint16_t status, unsigned version, std::string body) {
  http::Response res;
  res.result(status);
  res.version(version);
  res.body() = std::move(body);
  return res;
}

http::Response playlist_response(HandlerReply reply, unsigned http_version) {
  if (reply.status != 200) return make_response(reply.status, http_version, std::move(reply.body));
  auto res = make_response(200, http_version, std::move(reply.body));
  add_success_headers(res, reply.no_cache ? "no-cache" : "max-age=1", "application/vnd.apple.mpegurl");
  return res;
}

void log_request(const RequestView& view) { log::info(kTarget, "new request from : {}, url = {}", view.ip, view.url); }

// A playlist whose application asks its call-back: the checks before it run
// now, the call-back on the call-back client, and the rest of the work back
// on the handler pool once it has answered. Nothing holds a thread while the
// service thinks.
std::optional<http::Response> playlist_after_callback(const StreamingState& state, CallbackClient& callbacks,
                                                      http::RequestContext& ctx, const RequestView& view) {
  const unsigned version = ctx.request.version();
  auto step = begin_m3u8(state, view.path, view.query, view.ip);
  if (auto* reply = std::get_if<HandlerReply>(&step)) return playlist_response(std::move(*reply), version);
  auto pending = std::make_shared<const PendingPlaylist>(std::get<PendingPlaylist>(std::move(step)));
  if (!pending->needs_callback()) return playlist_response(finish_m3u8(state, *pending, true), version);

  std::shared_ptr<http::DeferredReply> later = ctx.defer();
  callbacks.submit(
      pending->app_name, pending->app->conf.security.callback_url, pending->full_url, pending->ip,
      [&state, later, pending, version](CallbackOutcome outcome) {
        if (outcome == CallbackOutcome::kAbandoned) return;  // dropping `later` closes the connection
        later->run_on_handler_pool([&state, later, pending, version, admitted = outcome == CallbackOutcome::kAllowed] {
          later->send(playlist_response(finish_m3u8(state, *pending, admitted), version));
        });
      },
      [later] { return !later->client_gone(); });
  return std::nullopt;
}

}  // namespace

UrlKind classify_path(std::string_view path) {
  if (media_pattern().search(path)) return UrlKind::kMediaSegment;
  if (recorded_pattern().search(path)) return UrlKind::kRecordedSegment;
  if (playlist_pattern().search(path)) return UrlKind::kPlaylist;
  return UrlKind::kInvalid;
}

RequestView make_request_view(std::string_view target, std::string ip) {
  RequestView view;
  auto q = target.find('?');
  view.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) view.query = std::string(target.substr(q + 1));
  if (view.path.empty()) view.path = "/";
  view.ip = std::move(ip);
  view.url = view.path;
  if (!view.query.empty()) {
    view.url += '?';
    view.url += view.query;
  }
  return view;
}

Endpoints endpoints_for(const StreamingState& state) {
  return Endpoints{
      [&state](std::string path, std::string query, std::string ip) { return handle_m3u8(state, path, query, ip); },
      [&state](std::string path, std::string query, std::string ip) { return handle_media(state, path, query, ip); },
  };
}

http::Response dispatch(const RequestView& view, unsigned http_version, const Endpoints& endpoints) {
  log_request(view);

  const UrlKind kind = classify_path(view.path);
  switch (kind) {
    case UrlKind::kMediaSegment:
    case UrlKind::kRecordedSegment: {
      // Recorded files never change, whatever the application's setting.
      bool recorded = kind == UrlKind::kRecordedSegment;
      HandlerReply reply = endpoints.media(view.path, view.query, view.ip);
      if (reply.status != 200) return make_response(reply.status, http_version, {});
      auto res = make_response(200, http_version, std::move(reply.body));
      add_success_headers(res, (!recorded && reply.no_cache) ? "no-cache" : "max-age=3600", "video/MP2T");
      return res;
    }
    case UrlKind::kPlaylist:
      return playlist_response(endpoints.m3u8(view.path, view.query, view.ip), http_version);
    case UrlKind::kInvalid:
      break;
  }
  log::warn(kTarget, "the url is invalid : {}", view.url);
  return make_response(404, http_version, "invalid url");
}

void prepare_streaming_thread() {
  classify_path("/prepare/playlist.m3u8");
  [[maybe_unused]] auto id = generate_session_id(std::chrono::system_clock::now());
  // Pages for what a request builds (request view, log lines, reply head),
  // mapped once in this thread's arena; small enough not to be handed back
  // to the system when freed.
  constexpr size_t kScratchBytes = 64 * 1024;
  auto scratch = std::make_unique_for_overwrite<char[]>(kScratchBytes);
  for (size_t i = 0; i < kScratchBytes; i += 4096) reinterpret_cast<volatile char*>(scratch.get())[i] = 0;
  // And the top of the thread's stack, as deep as a request's calls go.
  touch_stack();
}

http::Handler streaming_handler(Endpoints endpoints, const StreamingState* state, CallbackClient* callbacks) {
  classify_path("");  // the patterns are compiled now, not by the first request
  return [endpoints = std::move(endpoints), state, callbacks](http::RequestContext& ctx) {
    RequestView view = make_request_view(ctx.request.target(), ctx.peer_ip);
    if (state && callbacks && ctx.defer && classify_path(view.path) == UrlKind::kPlaylist) {
      log_request(view);
      auto now = playlist_after_callback(*state, *callbacks, ctx, view);
      return now ? std::move(*now) : http::Response();  // deferred: answered through ctx.defer()
    }
    return dispatch(view, ctx.request.version(), endpoints);
  };
}

}  // namespace mirla::hls
