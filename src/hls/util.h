#pragma once

// Small text and digest helpers shared by the streaming endpoints.

#include <string>
#include <string_view>
#include <vector>

namespace mirla::hls {

/// MD5 digest of `data` as 32 lower-case hexadecimal digits.
std::string md5_hex(std::string_view data);

/// True when `a` and `b` hold the same bytes. Sizes are compared first; equal
/// sizes are compared in time independent of where they differ, so secrets
/// such as token digests leak nothing through timing.
bool constant_time_equal(std::string_view a, std::string_view b);

/// Cuts `text` at every `separator`. The empty text gives one empty piece, as
/// does each pair of adjacent separators. The views point into `text`.
std::vector<std::string_view> split_pieces(std::string_view text, char separator);

/// `piece` without every repetition of `prefix` at its start
/// ("sid=sid=ab" gives "ab").
std::string_view strip_repeated_prefix(std::string_view piece, std::string_view prefix);

/// ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace mirla::hls
