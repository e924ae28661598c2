/*
 * Loads a media's key file and returns both its text and its binary key, or the reason neither can
 * be used.
 */
#include "hls/key_file.h"

#include <cerrno>

#include "base/file_util.h"

namespace mirla::hls {

Result<std::optional<MediaKey>> read_media_key(const InstallRoot& root, const std::string& app_name,
                                               const std::string& media_path) {
  auto text = read_file(root.key_file(app_name, media_path));
  if (!text) {
    // A missing file, or a path component that is not a directory, means the media has no key and
    // is served in the clear rather than failing.
    if (text.error() == std::errc::no_such_file_or_directory || text.error() == std::errc::not_a_directory) {
      return std::optional<MediaKey>();
    }
    return io_error(text.error().message());
  }
  auto parsed = parse_aes_key(*text);
  // The parser's own message could quote the key: give a fixed reason.
  if (!parsed) return malformed("the key file is not a valid key record");
  auto key = key_from_text(parsed->key);
  if (!key) return malformed("the key is not 32 hexadecimal digits");
  // Checked after the key, so a file with both faults reports the bad key.
  if (parsed->url.empty()) return malformed("the key has no url");
  return std::optional<MediaKey>(MediaKey{*std::move(parsed), *key});
}

}  // namespace mirla::hls
