#pragma once

// The key file of an encrypted media: conf/<app>/keys/<media path>.key,
// holding the AES-128 key as hexadecimal text and the URL players fetch it
// from.

#include <optional>
#include <string>

#include "base/error.h"
#include "core/config.h"
#include "core/install_root.h"
#include "hls/segment_cipher.h"

namespace mirla::hls {

struct MediaKey {
  AesKey text;  // as the file holds it
  AesBlock key;
};

/// The media's key. Nothing when the media has no key file (it is served in
/// the clear). A key file that exists but cannot be used fails, so that no
/// playlist announces, and no segment goes out under, a key that cannot
/// encrypt: kIoError when it cannot be read, kMalformed when it does not
/// parse, when its key does not begin with 32 hexadecimal digits, or when
/// its URL is empty (no playlist could announce it).
Result<std::optional<MediaKey>> read_media_key(const InstallRoot& root, const std::string& app_name,
                                               const std::string& media_path);

}  // namespace mirla::hls
