/*
 * Serves the media browser: one page of an application's storage directory, and the metadata and
 * playlist address of one file. The listing feeds directory entries into a PageCollector, which
 * counts them all but keeps only the requested page and the page being filled; finish turns that
 * into the reply. The detail handler stats the file and passes dir and file to make_hls_url, which
 * signs the address with hls_token when the application's security settings ask for it. Both
 * handlers check the application name and the given paths before touching the disk.
 */
#include "web_admin/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/logger.h"
#include "base/utf8.h"
#include "platform/http/router.h"
#include "web_admin/common.h"

namespace mirla::web_admin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "mirla::web_admin::files";
constexpr std::string_view kNoApp = "can not get app info,maybe it is not exist";
constexpr std::string_view kNoList = "can not read file list from the directory";
constexpr std::string_view kNoDetail = "can not get file detail";

std::optional<uint16_t> parse_page(std::string_view text) {
  uint16_t page = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), page);
  // from_chars into uint16_t rejects a sign, trailing text and anything above 65535, so "3x" and
  // "70000" both give nothing.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return page;
}

std::chrono::system_clock::time_point to_time_point(const struct statx_timestamp& t) {
  // Keeps whole seconds only; the nanosecond part of the statx stamp is dropped.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.tv_sec)));
}

}  // namespace

bool PageCollector::add(VideoFile entry) {
  if (count_ == kMaxListed) return false;
  // index is the zero-based position; the page being filled restarts at every multiple of
  // kPageSize, so after the last entry current_ holds the final page.
  const unsigned index = count_++;
  if (index % kPageSize == 0) current_.clear();
  // Page n (counted from 1) covers positions 20(n-1) to 20n-1, so page 2 keeps positions 20 to 39.
  if (requested_ >= 1 && index / kPageSize == requested_ - 1u) wanted_.push_back(entry);
  current_.push_back(std::move(entry));
  // The 65535th entry is still kept; only after it does the caller stop.
  return count_ < kMaxListed;
}

std::optional<FileListMessage> PageCollector::finish() && {
  FileListMessage page;
  page.total_count = count_;
  // Pages round up: 45 entries give 3 pages, 40 give 2, none gives 0.
  page.total_page = static_cast<uint16_t>(count_ / kPageSize + (count_ % kPageSize != 0 ? 1 : 0));
  // With 45 entries a request for page 7 becomes page 3 and receives positions 40 to 44 from
  // current_.
  page.page = std::min(requested_, page.total_page);
  if (page.total_page <= 1) {
    page.list = std::move(current_);  // every entry, also for page 0
  } else if (page.page == 0) {
    return std::nullopt;  // no page 0 in a directory of several pages
  } else if (page.page == requested_) {
    page.list = std::move(wanted_);
  } else {
    page.list = std::move(current_);  // beyond the end: the last page
  }
  return page;
}

std::optional<FileListMessage> filter_files(const std::vector<VideoFile>& entries, uint16_t page) {
  PageCollector collector(page);
  for (const VideoFile& entry : entries)
    if (!collector.add(entry)) break;
  return std::move(collector).finish();
}

std::string hls_token(std::string_view shared_key, std::string_view app_name, std::string_view media_path,
                      std::string_view expiry) {
  std::string text;
  text.reserve(shared_key.size() + app_name.size() + media_path.size() + expiry.size());
  text.append(shared_key).append(app_name).append(media_path).append(expiry);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // MD5 through the EVP interface; a failed digest gives an empty token.
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

std::string make_hls_url(std::string_view base_url, std::string_view app_name, std::string_view dir,
                         std::string_view file, bool token_protect, std::string_view shared_key,
                         std::chrono::system_clock::time_point now) {
  std::string media_path;
  if (!dir.empty()) {
    media_path = dir;
    std::replace(media_path.begin(), media_path.end(), '\\', '/');
    // Removes every leading "/", so "/shows\a" becomes "shows/a/".
    media_path.erase(0, media_path.find_first_not_of('/'));
    media_path += '/';
  }
  media_path += file;

  // base_url is joined without a separator, so it must end in "/"; with file "b.mp4" the path
  // above yields base_url + app + "/shows/a/b.mp4/playlist.m3u8".
  std::string url = std::string(base_url) + std::string(app_name) + "/" + media_path + "/playlist.m3u8";
  if (!token_protect) return url;
  const int64_t expiry =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch() + kTokenLifetime).count();
  // The token covers the same media path and hexadecimal expiry text the address carries: now at
  // 1000 s gives 4600, sent as "11f8".
  const std::string expiry_text = fmt::format("{:x}", expiry);
  url += "?zemraSecurityToken=" + hls_token(shared_key, app_name, media_path, expiry_text) +
         "&zemraExpiredTime=" + expiry_text;
  return url;
}

namespace files {

http::Response list(const AdminState& state, std::string_view name, std::string_view page_text,
                    const DirInfo& query) {
  // A name that is not one plain component is never looked up, so it gets the unknown-application
  // reply.
  auto app = is_app_name(name) ? state.apps.find(std::string(name)) : nullptr;
  if (!app) {
    log::warn(kTarget, "can not get app info,maybe it is not exist : {}", name);
    return simple_reply(404, std::string(kNoApp));
  }
  // `dir` is appended to storage_dir as it is, so it must start a new
  // component ("media" + "x" would be the sibling "mediax") and never climb.
  const std::string& dir = query.dir;
  if ((!dir.empty() && dir.front() != '/') || !is_confined_path(dir)) return simple_reply(404, std::string(kNoList));

  std::error_code ec;
  fs::directory_iterator it(app->conf.storage_dir + dir, ec);
  if (ec) {
    log::error(kTarget, "{}", ec.message());
    return simple_reply(404, std::string(kNoList));
  }
  // The page is parsed only after the directory has opened; either failure gives the same 404.
  auto page = parse_page(page_text);
  if (!page) return simple_reply(404, std::string(kNoList));

  PageCollector collector(*page);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string entry_name = it->path().filename().string();
    // Skipped entries are not counted, so the totals cover only names that are listed.
    if (!is_valid_utf8(entry_name)) continue;  // no name a JSON reply could carry
    // An entry whose type cannot be read is listed as a plain file.
    std::error_code type_ec;
    const bool is_dir = it->is_directory(type_ec);  // follows symbolic links
    if (!collector.add(VideoFile{is_dir, std::move(entry_name)})) break;
  }
  auto reply = std::move(collector).finish();
  if (!reply) return simple_reply(404, std::string(kNoList));
  reply->relative_path = dir;
  reply->sep = "/";
  return http::json_reply(200, *reply);
}

http::Response detail(const AdminState& state, std::string_view name, const FileDir& body) {
  auto app = is_app_name(name) ? state.apps.find(std::string(name)) : nullptr;
  if (!app) {
    log::warn(kTarget, "an not get app info,maybe it is not exist : {}", name);
    return simple_reply(404, std::string(kNoApp));
  }
  if (!is_confined_path(body.dir) || !is_confined_path(body.file)) return simple_reply(500, std::string(kNoDetail));

  std::string path = app->conf.storage_dir;
  if (!body.dir.empty()) path += "/" + body.dir;
  path += "/" + body.file;
  struct statx st {};
  // A relative storage_dir resolves against the working directory; STATX_BTIME is requested, but
  // the file system may not supply it.
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    // errno is turned into an error_code as an argument, before the logger runs and could change
    // it.
    log::error(kTarget, "meet exception when get the metadata of a file: {}",
               describe_os_error(std::error_code(errno, std::generic_category())));
    return simple_reply(500, std::string(kNoDetail));
  }

  FileDetail reply;
  reply.size = st.stx_size;
  // Each time is filled only when stx_mask reports it, so a missing birth time leaves birth_time
  // empty.
  if (st.stx_mask & STATX_MTIME) reply.mtime = readable_local_time(to_time_point(st.stx_mtime));
  if (st.stx_mask & STATX_BTIME) reply.birth_time = readable_local_time(to_time_point(st.stx_btime));
  reply.url = make_hls_url(state.streaming_base_url, name, body.dir, body.file, app->conf.security.token_protect,
                           app->conf.security.shared_key, state.wall());
  return http::json_reply(200, reply);
}

}  // namespace files
}  // namespace mirla::web_admin
