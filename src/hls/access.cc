/*
 * Decides whether a streaming request may go on, in a fixed order: application lookup, then the
 * address lists, then, for segments only, the session; the first step that fails gives the
 * refusal, and only an admitted segment carries a session key.
 */
#include "hls/access.h"

#include "hls/query_params.h"

namespace mirla::hls {

std::expected<Admission, Refusal> check_access(const StreamingState& state, const std::string& app_name,
                                               std::string_view ip, AccessPurpose purpose, std::string_view media_path,
                                               std::string_view query) {
  auto app = state.apps.find_or_load(app_name);
  if (!app) {
    Refusal::Kind kind = Refusal::kApplicationInvalid;
    switch (app.error().kind) {
      case AppLoadError::kNoDirectory:
        kind = Refusal::kNoApplication;
        break;
      case AppLoadError::kUnreadable:
        kind = Refusal::kApplicationUnreadable;
        break;
      case AppLoadError::kInvalid:
        kind = Refusal::kApplicationInvalid;
        break;
    }
    return std::unexpected(Refusal{kind, app.error(), {}});
  }
  const AppEntry& entry = **app;
  if (!check_remote_ip(ip, entry.white_list, entry.black_list)) {
    return std::unexpected(Refusal{Refusal::kAddressBlocked, {}, {}});
  }

  Admission admission{*app, {}};
  if (purpose == AccessPurpose::kSegment && !entry.conf.hls.cdn_origin) {
    std::string sid = session_id_of(query);
    if (sid.empty()) return std::unexpected(Refusal{Refusal::kSessionMissing, {}, {}});
    // Touching the session here keeps a movie that is being played from being swept; a session
    // opened for another movie gives the same kSessionUnknown as an id never opened.
    auto key = state.sessions.check_and_touch(sid, app_name, media_path, state.clocks.steady());
    if (!key) return std::unexpected(Refusal{Refusal::kSessionUnknown, {}, std::move(sid)});
    admission.session_key = std::move(*key);
  }
  return admission;
}

}  // namespace mirla::hls
