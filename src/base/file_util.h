#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace mirla {

/// Reads a whole regular file (see UniqueFd::open_regular_file: a FIFO or a
/// device is refused, never waited on). Fails with the operating system's
/// error.
std::expected<std::string, std::error_code> read_file(const std::string& path);

/// Replaces the whole content of a file: the text goes to a temporary file in
/// the same directory, which then takes the old file's place, so a reader
/// never sees a half-written file.
std::expected<void, std::error_code> replace_file(const std::string& path, std::string_view content);

}  // namespace mirla
