#pragma once

// One application's settings: read from its file, and saved with eight
// members changed. A save refreshes the streaming side's entry of an
// application it already knows, so the next playlist request uses the new
// settings.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "platform/http/message.h"
#include "platform/json/json_record.h"
#include "web_admin/state.h"

namespace mirla::web_admin {

/// Body of the settings save; each member replaces the AppConf member of
/// the same name. `created`, `hls.cross_domain` and `hls.version` cannot be
/// changed here.
struct Setting {
  bool cdn_origin = false;
  std::string storage_dir;
  uint32_t segment_duration = 0;
  std::string ip_white_list;
  std::string ip_black_list;
  bool token_protect = false;
  std::string shared_key;
  std::string callback_url;
};

struct SettingMessage {
  uint16_t code = 200;
  AppConf data;
};

/// The eight members of `setting` put into `conf`.
void apply_setting(const Setting& setting, AppConf& conf);

/// Re-reads conf/<name>/application.json into the application table, only
/// when the table already holds the name. Failures leave the old entry.
void reload_app_conf(AdminState& state, const std::string& name);

namespace setting {

/// GET /apps/{app_name}/setting/read: 200 {"code":200,"data":<AppConf>}
/// from the file; 404 "the app name refered is not exist" or 500 "get app
/// setting fail".
http::Response read(const AdminState& state, std::string_view name);

/// POST /apps/{app_name}/setting/save: 200 "save app setting success" or
/// 500 "save app setting fail".
http::Response save(AdminState& state, std::string_view name, const Setting& body);

}  // namespace setting
}  // namespace mirla::web_admin

namespace mirla::json {
template <>
struct RecordTraits<web_admin::Setting> {
  using T = web_admin::Setting;
  static constexpr auto fields = std::make_tuple(
      Field{"cdn_origin", &T::cdn_origin}, Field{"storage_dir", &T::storage_dir},
      Field{"segment_duration", &T::segment_duration}, Field{"ip_white_list", &T::ip_white_list},
      Field{"ip_black_list", &T::ip_black_list}, Field{"token_protect", &T::token_protect},
      Field{"shared_key", &T::shared_key}, Field{"callback_url", &T::callback_url});
};
template <>
struct RecordTraits<web_admin::SettingMessage> {
  static constexpr auto fields = std::make_tuple(Field{"code", &web_admin::SettingMessage::code},
                                                 Field{"data", &web_admin::SettingMessage::data});
};
}  // namespace mirla::json
