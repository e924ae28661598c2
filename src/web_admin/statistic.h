#pragma once

// Audience statistics from the playback session table: how many sessions
// are open, and the ten most watched media paths.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sessions.h"
#include "platform/http/message.h"
#include "platform/json/json_record.h"
#include "web_admin/state.h"

namespace mirla::web_admin {

struct FileAudience {
  std::string file_name;
  uint32_t number = 0;
  bool operator==(const FileAudience&) const = default;
};

struct HlsAudience {
  uint32_t number = 0;
  std::vector<FileAudience> top10;  // always ten entries
  bool operator==(const HlsAudience&) const = default;
};

struct HlsStatisticMessage {
  HlsAudience hls;
};

struct StatisticMessage {
  uint16_t code = 200;
  HlsStatisticMessage data;
};

inline constexpr size_t kTopFiles = 10;
inline constexpr std::string_view kFillerName = "---";

/// Counts the sessions of application `app` (all sessions when none is
/// given) per media path, most sessions first (ties in order of first
/// appearance), cut or filled with {"---", 0} to ten entries. `number` is
/// the count of the sessions taken, or the table's size without `app`.
HlsAudience rank_audience(const std::vector<SessionAudience>& sessions, std::optional<std::string_view> app);

/// GET /apps/{app_name}/statistic: always 200.
http::Response app_statistic(const AdminState& state, std::string_view name);
/// GET /server/statistic: always 200.
http::Response server_statistic(const AdminState& state);

}  // namespace mirla::web_admin

namespace mirla::json {
template <>
struct RecordTraits<web_admin::FileAudience> {
  static constexpr auto fields = std::make_tuple(Field{"file_name", &web_admin::FileAudience::file_name},
                                                 Field{"number", &web_admin::FileAudience::number});
};
template <>
struct RecordTraits<web_admin::HlsAudience> {
  static constexpr auto fields =
      std::make_tuple(Field{"number", &web_admin::HlsAudience::number}, Field{"top10", &web_admin::HlsAudience::top10});
};
template <>
struct RecordTraits<web_admin::HlsStatisticMessage> {
  static constexpr auto fields = std::make_tuple(Field{"hls", &web_admin::HlsStatisticMessage::hls});
};
template <>
struct RecordTraits<web_admin::StatisticMessage> {
  static constexpr auto fields = std::make_tuple(Field{"code", &web_admin::StatisticMessage::code},
                                                 Field{"data", &web_admin::StatisticMessage::data});
};
}  // namespace mirla::json
