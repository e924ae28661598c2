#pragma once

// The access check both streaming endpoints share: the application (from the
// registry, or loaded from conf/ when it was added since start), its client
// address lists, and for segments the playback session. Token and call-back
// are the playlist's alone. Each endpoint turns a refusal into its own reply
// and log line in one place.

#include <memory>
#include <string>
#include <string_view>

#include "core/app_registry.h"
#include "hls/streaming_state.h"

namespace mirla::hls {

struct Refusal {
  enum Kind {
    kNoApplication,       // no conf/<app> directory
    kApplicationUnreadable,
    kApplicationInvalid,  // application.json does not parse
    kAddressBlocked,
    kSessionMissing,      // segment of a session-bound application without "sid="
    kSessionUnknown,      // no such session
  };
  Kind kind;
  AppLoadError load;  // for the application kinds
  std::string sid;    // for kSessionUnknown
};

struct Admission {
  std::shared_ptr<const AppEntry> app;
  /// The session's key text for a segment of a session-bound application
  /// (empty for clear media); empty otherwise.
  std::string session_key;
};

enum class AccessPurpose { kPlaylist, kSegment, kRecording };

/// Looks up `app_name` and checks `ip` against its lists; for a segment of an
/// application that is not a CDN origin, also finds the session named by the
/// query's "sid=", which must have been opened for this application and
/// `media_path`, and marks it used now.
std::expected<Admission, Refusal> check_access(const StreamingState& state, const std::string& app_name,
                                               std::string_view ip, AccessPurpose purpose,
                                               std::string_view media_path = {}, std::string_view query = {});

}  // namespace mirla::hls
