#pragma once

// The server's version and the start time the console shows: the moment
// of the first version request, fixed from then on.

#include <cstdint>
#include <string>

#include "core/start_time.h"
#include "platform/http/message.h"
#include "platform/json/json_record.h"

namespace mirla::web_admin {

inline constexpr std::string_view kServerVersion = "1.0.0";

struct ServerVersion {
  std::string version;
  int64_t start_time = 0;
};

struct VersionMessage {
  uint16_t code = 200;
  ServerVersion data;
};

namespace version {
/// GET /server/version: 200 {"code":200,"data":{"version":"1.0.0","start_time":<unix seconds>}}.
http::Response read(StartTime& start_time);
}  // namespace version

}  // namespace mirla::web_admin

namespace mirla::json {
template <>
struct RecordTraits<web_admin::ServerVersion> {
  static constexpr auto fields = std::make_tuple(Field{"version", &web_admin::ServerVersion::version},
                                                 Field{"start_time", &web_admin::ServerVersion::start_time});
};
template <>
struct RecordTraits<web_admin::VersionMessage> {
  static constexpr auto fields = std::make_tuple(Field{"code", &web_admin::VersionMessage::code},
                                                 Field{"data", &web_admin::VersionMessage::data});
};
}  // namespace mirla::json
