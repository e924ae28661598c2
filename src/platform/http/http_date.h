#pragma once

// HTTP dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT").

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace mirla::http {

/// IMF-fixdate of a time in seconds since 1970, independent of the locale.
std::string format_http_date(std::time_t when);

/// Reads an IMF-fixdate, or one of the two obsolete forms a recipient must
/// accept (RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT" and asctime
/// "Sun Nov  6 08:49:37 1994"). Anything else gives nothing.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace mirla::http
