#pragma once

// The media browser: an application's storage directory page by page, and
// one file's size, times and ready-to-play playlist address, signed with a
// token when the application demands one. Only applications the streaming
// side knows can be browsed, and nothing outside their storage directory.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/message.h"
#include "platform/json/json_record.h"
#include "web_admin/state.h"

namespace mirla::web_admin {

/// Query of the listing: "" for the storage directory itself, otherwise "/"
/// and the path below it.
struct DirInfo {
  std::string dir;
};

/// Body of the detail request; `dir` as in DirInfo.
struct FileDir {
  std::string file;
  std::string dir;
};

struct VideoFile {
  bool is_directory = false;
  std::string name;
  bool operator==(const VideoFile&) const = default;
};

struct FileListMessage {
  uint16_t code = 200;
  uint16_t page = 0;
  uint16_t total_page = 0;
  uint16_t total_count = 0;
  std::string relative_path;
  std::string sep = "/";
  std::vector<VideoFile> list;
};

struct FileDetail {
  uint16_t code = 200;
  uint64_t size = 0;
  std::string mtime;
  std::string birth_time;
  std::string url;
};

inline constexpr uint16_t kPageSize = 20;
/// Entries a listing counts at most (the counts are 16-bit); the rest of a
/// larger directory is not shown.
inline constexpr uint16_t kMaxListed = 65535;
/// How long a signed playback address stays valid.
inline constexpr std::chrono::seconds kTokenLifetime{3600};

/// Builds one page of a listing from the entries in listing order, keeping
/// only what the page needs. A page beyond the last delivers the last one.
class PageCollector {
 public:
  explicit PageCollector(uint16_t page) : requested_(page) {}
  /// False once kMaxListed entries are in: the caller stops listing.
  bool add(VideoFile entry);
  /// The page, with `relative_path` and `sep` left for the caller; nothing
  /// for page 0 of a directory of more than one page.
  std::optional<FileListMessage> finish() &&;

 private:
  uint16_t requested_;
  uint16_t count_ = 0;
  std::vector<VideoFile> wanted_;   // entries of the requested page
  std::vector<VideoFile> current_;  // entries of the page being filled
};

/// One page of `entries` (see PageCollector).
std::optional<FileListMessage> filter_files(const std::vector<VideoFile>& entries, uint16_t page);

/// The token of a playback address: lower-case hexadecimal MD5 of
/// shared_key + app_name + media_path + expiry.
std::string hls_token(std::string_view shared_key, std::string_view app_name, std::string_view media_path,
                      std::string_view expiry);

/// The playlist address of `file` in `dir` of application `app_name`:
/// base_url + app_name + "/" + media path + "/playlist.m3u8", where the
/// media path is `file`, or `dir` with "\" turned into "/" and leading "/"
/// dropped, then "/" and `file`. With `token_protect` it carries
/// "?zemraSecurityToken=<token>&zemraExpiredTime=<expiry>", the expiry one
/// hour after `now` in lower-case hexadecimal Unix seconds.
std::string make_hls_url(std::string_view base_url, std::string_view app_name, std::string_view dir,
                         std::string_view file, bool token_protect, std::string_view shared_key,
                         std::chrono::system_clock::time_point now);

namespace files {

/// GET /apps/{app_name}/files/{page}?dir=...: 200 FileListMessage; 404
/// "can not get app info,maybe it is not exist" for an application the
/// streaming side does not hold, 404 "can not read file list from the
/// directory" for a directory that cannot be listed or may not be, for a
/// page that is no 16-bit number, and for page 0 of a directory of more
/// than one page.
http::Response list(const AdminState& state, std::string_view name, std::string_view page, const DirInfo& query);

/// POST /apps/{app_name}/file/detail: 200 FileDetail; 404 for an unknown
/// application, 500 "can not get file detail".
http::Response detail(const AdminState& state, std::string_view name, const FileDir& body);

}  // namespace files
}  // namespace mirla::web_admin

namespace mirla::json {
template <>
struct RecordTraits<web_admin::DirInfo> {
  static constexpr auto fields = std::make_tuple(Field{"dir", &web_admin::DirInfo::dir});
};
template <>
struct RecordTraits<web_admin::FileDir> {
  static constexpr auto fields =
      std::make_tuple(Field{"file", &web_admin::FileDir::file}, Field{"dir", &web_admin::FileDir::dir});
};
template <>
struct RecordTraits<web_admin::VideoFile> {
  static constexpr auto fields = std::make_tuple(Field{"is_directory", &web_admin::VideoFile::is_directory},
                                                 Field{"name", &web_admin::VideoFile::name});
};
template <>
struct RecordTraits<web_admin::FileListMessage> {
  using T = web_admin::FileListMessage;
  static constexpr auto fields = std::make_tuple(
      Field{"code", &T::code}, Field{"page", &T::page}, Field{"total_page", &T::total_page},
      Field{"total_count", &T::total_count}, Field{"relative_path", &T::relative_path}, Field{"sep", &T::sep},
      Field{"list", &T::list});
};
template <>
struct RecordTraits<web_admin::FileDetail> {
  using T = web_admin::FileDetail;
  static constexpr auto fields =
      std::make_tuple(Field{"code", &T::code}, Field{"size", &T::size}, Field{"mtime", &T::mtime},
                      Field{"birth_time", &T::birth_time}, Field{"url", &T::url});
};
}  // namespace mirla::json
