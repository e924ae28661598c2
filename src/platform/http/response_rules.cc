/*
 * Applies the server's wire rules to a handler's response. finish_response fixes version, body,
 * Content-Length, Date and Connection, and returns whether the connection stays open. has_token
 * reads comma lists such as a Connection value. Headers that already exist are changed through
 * set_in_place so the handler's order survives; headers that are absent are appended with set.
 */
#include "platform/http/response_rules.h"

#include <charconv>
#include <string>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/fields.hpp>

#include "platform/http/http_date.h"

namespace mirla::http {
namespace {

namespace bhttp = boost::beast::http;

// Beast's set() moves a field to the end; this keeps it where the handler
// put it.
void set_in_place(Response& res, Field name, std::string_view value) {
  // An absent field has no position to keep, so a plain set appends it.
  if (res.find(name) == res.end()) {
    res.set(name, value);
    return;
  }
  // Copies every other field in order, writes the new value at the first occurrence and drops any
  // later duplicates of the same name.
  bhttp::fields rebuilt;
  bool placed = false;
  for (const auto& f : res) {
    if (f.name() != name) {
      rebuilt.insert(f.name_string(), f.value());
    } else if (!placed) {
      rebuilt.insert(name, value);
      placed = true;
    }
  }
  // Assigning through the fields base replaces only the header block; status, version and body
  // stay.
  static_cast<bhttp::fields&>(res) = std::move(rebuilt);
}

bool content_length_is(std::string_view text, size_t expected) {
  size_t value = 0;
  // from_chars accepts no sign, blank or trailing text, so " 5" or "5x" count as not matching and
  // get rewritten.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value == expected;
}

}  // namespace

// Each item is trimmed of blanks and tabs, then compared case-insensitively: "Keep-Alive, Close"
// holds "close".
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (boost::beast::iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool finish_response(Response& res, const Exchange& exchange, std::time_t now) {
  // Any version other than 10 is answered as 1.1.
  res.version(exchange.version == 10 ? 10 : 11);
  // The body always goes out whole with a Content-Length, so no transfer coding is declared.
  res.erase(Field::transfer_encoding);

  unsigned status = res.result_int();
  // 1xx, 204 and 304 lose their body; only a 304 keeps a Content-Length the handler set.
  bool bodiless_status = status < 200 || status == 204 || status == 304;
  if (bodiless_status) {
    res.body().clear();
    if (status != 304) res.erase(Field::content_length);
  } else {
    auto cl = res.find(Field::content_length);
    if (cl == res.end()) {
      res.set(Field::content_length, std::to_string(res.body().size()));
    } else if (!(exchange.head && res.body().empty()) && !content_length_is(cl->value(), res.body().size())) {
      set_in_place(res, Field::content_length, std::to_string(res.body().size()));
    }
    // The length stays; the bytes stay home. clear() keeps the capacity, so
    // the buffer still goes back to the pool after the write.
    if (exchange.head) res.body().clear();
  }

  // Uses the caller's `now`, so the Date is fixed by the caller rather than read here.
  if (res.find(Field::date) == res.end()) res.set(Field::date, format_http_date(now));

  auto connection = res.find(Field::connection);
  // A "close" from the handler overrides the request's wish to keep the connection.
  bool handler_closes = connection != res.end() && has_token(connection->value(), "close");
  bool keep_alive = exchange.keep_alive && !handler_closes;
  if (!keep_alive) {
    // When the handler already said close, its Connection value is left as written.
    if (!handler_closes) set_in_place(res, Field::connection, "close");
  } else if (res.version() == 10) {
    if (connection == res.end() || !has_token(connection->value(), "keep-alive"))
      set_in_place(res, Field::connection, "keep-alive");
  }
  return keep_alive;
}

}  // namespace mirla::http
