/*
 * Serves files from a root directory as HTTP responses. serve first turns the percent-decoded path
 * into clean segments (relative_file_path). It then resolves both the root and the joined file
 * with realpath and requires the file to lie strictly inside the root. It stats the file and
 * answers 304 when If-Modified-Since is not older. Otherwise it reads the whole file and labels it
 * through content_type_for, which looks up the lower-cased extension in a fixed table. The root is
 * resolved again at each request, and calls share no state.
 */
#include "platform/http/static_files.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/file_util.h"
#include "platform/http/http_date.h"
#include "platform/http/query.h"

namespace mirla::http {
namespace {

// Searched front to back by lower-cased extension without the dot, and the first match wins; the
// 24 in the array type must equal the number of entries listed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kContentTypes = {{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"mp4", "video/mp4"},
}};

Response not_found() { return make_response(404); }

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// would be undefined.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The canonical form of an existing path (symbolic links resolved), or empty.
std::string real_path(const std::string& path) {
  // realpath given a null buffer allocates its result with malloc, hence std::free as deleter; a
  // missing file, broken link or denied lookup yields null and so the empty string.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The decoded path below the root, as "a/b/c", or nothing when it names no
// file we may serve.
std::optional<std::string> relative_file_path(std::string_view raw) {
  auto decoded = percent_decode(raw);
  // A NUL after decoding would cut short the C strings handed to realpath and stat, so such paths
  // are refused, as are ones that fail to decode.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  if (decoded->ends_with('/')) return std::nullopt;  // names a directory
  std::string joined;
  std::string_view rest = *decoded;
  // Example: "/css//./site.css" splits into "", "css", "", ".", "site.css"; the empty and "."
  // segments are dropped, giving "css/site.css". A ".." segment, even one sent as "%2e%2e",
  // refuses the whole path instead of climbing.
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    // With no slash left, the last segment is taken whole and rest becomes empty, which ends the
    // loop.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  if (joined.empty()) return std::nullopt;  // the root itself is a directory
  return joined;
}

}  // namespace

// Only the last path component's extension counts: "a.b/file" gets application/octet-stream,
// "site.CSS" matches "css", and a name ending in a dot gives an empty extension that matches
// nothing.
std::string_view content_type_for(std::string_view file_name) {
  size_t slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = lower(file_name.substr(dot + 1));
  for (const auto& [known, type] : kContentTypes)
    if (ext == known) return type;
  return "application/octet-stream";
}

Response StaticFiles::serve(const Request& request, std::string_view path) const {
  auto relative = relative_file_path(path);
  if (!relative) return not_found();

  // Resolve both sides, so that a symbolic link below the root that points
  // elsewhere is caught by the prefix test.
  std::string root = real_path(root_);
  std::string file = real_path(root_ + "/" + *relative);
  if (root.empty() || file.empty()) return not_found();
  // With root "/srv/www", "/srv/www2/x" fails because the character after the prefix is '2', and
  // "/srv/www" itself fails the size test; a root resolving to "/" contains every absolute path,
  // so the test is skipped.
  if (root != "/" && !(file.size() > root.size() && file.starts_with(root) && file[root.size()] == '/'))
    return not_found();

  struct stat st {};
  // Directories, devices and FIFOs that pass the prefix test still answer 404.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found();
  std::time_t modified = st.st_mtime;

  auto since = request.find(Field::if_modified_since);
  if (since != request.end()) {
    auto when = parse_http_date(since->value());
    // Compared in whole seconds; an unparsable header is ignored and the full file is sent.
    if (when && modified <= *when) {
      Response res = make_response(304);
      res.set(Field::last_modified, format_http_date(modified));
      return res;
    }
  }

  auto content = read_file(file);
  // A file removed or made unreadable between stat and read also answers 404.
  if (!content) return not_found();
  Response res = make_response(200, *std::move(content));
  // The type comes from the requested name, not the resolved file, so a link named x.css is served
  // as CSS whatever its target is called.
  res.set(Field::content_type, content_type_for(*relative));
  res.set(Field::last_modified, format_http_date(modified));
  return res;
}

}  // namespace mirla::http
