/*
 * Replies with the fixed version string and the start seconds that start_time reports.
 */
#include "web_admin/version.h"

#include "platform/http/router.h"

namespace mirla::web_admin::version {

http::Response read(StartTime& start_time) {
  return http::json_reply(200, VersionMessage{200, {std::string(kServerVersion), start_time.seconds()}});
}

}  // namespace mirla::web_admin::version
