/*
 * Gathers host facts for the console from uname and from text files whose paths come from
 * OsSources. Small line parsers split each text into key and value; parse_meminfo, parse_cpuinfo
 * and pretty_name pick out their keys, and collect_os_info converts what they found and copies it
 * into an OsInfo. Each source is read and parsed on its own, so one unreadable file leaves only
 * its own fields at their defaults.
 */
#include "web_admin/os_info.h"

#include <sys/utsname.h>

#include <charconv>
#include <filesystem>

#include "base/file_util.h"
#include "platform/http/router.h"

namespace mirla::web_admin {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

template <typename F>
void for_each_line(std::string_view text, F&& f) {
  // A final "\n" ends the loop without producing an empty last line; blank lines in the middle are
  // passed on as empty.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    f(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// "Key: value" with the key trimmed; nothing when the line has no colon.
std::optional<std::pair<std::string_view, std::string_view>> key_value(std::string_view line, char separator) {
  // Splits at the first separator only, so a value may itself contain it.
  const size_t at = line.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{trim(line.substr(0, at)), trim(line.substr(at + 1))};
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Shell-style value of an os-release line: quotes removed, backslash escapes
// inside double quotes resolved.
std::string unquote(std::string_view value) {
  // Single quotes are taken literally; inside double quotes a backslash is dropped and the next
  // character kept, so a quoted a\"b gives a"b. A value without a matching pair of quotes is
  // returned as it is.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return std::string(value.substr(1, value.size() - 2));
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

std::optional<uint64_t> count_processes(const std::string& proc_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(proc_dir, ec);
  if (ec) return std::nullopt;
  uint64_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = it->path().filename().string();
    // Counts entries whose name is all digits, the per-process directories of /proc; any iteration
    // error gives nothing rather than a partial count.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++count;
  }
  return count;
}

}  // namespace

double kib_to_gib(uint64_t kib) {
  // Integer arithmetic for the cut, so no binary fraction rounds it up.
  const uint64_t hundredths = kib / 1048576 * 100 + kib % 1048576 * 100 / 1048576;
  return static_cast<double>(hundredths) / 100.0;
}

std::optional<MemoryKib> parse_meminfo(std::string_view text) {
  MemoryKib kib;
  struct Want {
    std::string_view key;
    uint64_t* out;
    bool seen = false;
  };
  Want wants[] = {{"MemTotal", &kib.total},   {"MemFree", &kib.free},          {"MemAvailable", &kib.available},
                  {"Buffers", &kib.buffers},  {"Cached", &kib.cached},         {"SwapTotal", &kib.swap_total},
                  {"SwapFree", &kib.swap_free}};
  bool broken = false;
  for_each_line(text, [&](std::string_view line) {
    auto kv = key_value(line, ':');
    if (!kv) return;
    for (Want& want : wants) {
      // Keys must match exactly and only their first line counts, so "SwapCached" never fills
      // cached.
      if (want.seen || kv->first != want.key) continue;
      std::string_view value = kv->second;
      // Values read like "16303428 kB"; the unit is cut off and the number trimmed again.
      if (value.ends_with("kB")) value = trim(value.substr(0, value.size() - 2));
      auto number = parse_number<uint64_t>(value);
      if (!number) broken = true;
      else *want.out = *number;
      want.seen = true;
    }
  });
  // A counter that does not parse, or one that never appears, discards all seven, so the memory
  // fields stay 0 together.
  if (broken) return std::nullopt;
  for (const Want& want : wants)
    if (!want.seen) return std::nullopt;
  return kib;
}

CpuFacts parse_cpuinfo(std::string_view text) {
  CpuFacts facts;
  uint32_t processors = 0;
  for_each_line(text, [&](std::string_view line) {
    auto kv = key_value(line, ':');
    if (!kv) return;
    if (kv->first == "processor") ++processors;
    // A cpu MHz line that does not parse leaves mhz empty, so the next one is tried.
    if (kv->first == "cpu MHz" && !facts.mhz) facts.mhz = parse_number<double>(kv->second);
  });
  if (processors > 0) facts.count = processors;
  return facts;
}

std::optional<std::string> pretty_name(std::string_view os_release) {
  std::optional<std::string> found;
  for_each_line(os_release, [&](std::string_view line) {
    auto kv = key_value(line, '=');
    // Later PRETTY_NAME lines overwrite earlier ones.
    if (kv && kv->first == "PRETTY_NAME") found = unquote(kv->second);
  });
  return found;
}

OsInfo collect_os_info(const OsSources& sources) {
  OsInfo info;
  utsname names{};
  const bool named = ::uname(&names) == 0;
  if (named) {
    info.hostname = names.nodename;
    info.os = names.sysname;
  }
  // If uname fails, os stays empty and os-release is not read either.
  if (info.os == "Linux") {
    if (auto text = read_file(sources.os_release))
      if (auto name = pretty_name(*text)) info.release = *name;
  }
  if (auto text = read_file(sources.meminfo)) {
    if (auto kib = parse_meminfo(*text)) {
      info.totalmem = kib_to_gib(kib->total);
      info.freemem = kib_to_gib(kib->free);
      info.avail = kib_to_gib(kib->available);
      info.buffers = kib_to_gib(kib->buffers);
      info.cached = kib_to_gib(kib->cached);
      info.swap_total = kib_to_gib(kib->swap_total);
      info.swap_free = kib_to_gib(kib->swap_free);
    }
  }
  if (auto text = read_file(sources.cpuinfo)) {
    const CpuFacts cpu = parse_cpuinfo(*text);
    if (cpu.count) info.cpunum = *cpu.count;
    // MHz divided by 1000 gives the GHz that cpuspeed holds.
    if (cpu.mhz) info.cpuspeed = *cpu.mhz / 1000.0;
  }
  if (auto count = count_processes(sources.proc_dir)) info.proc_total = *count;
  return info;
}

namespace os_info {

http::Response read(const OsSources& sources) {
  return http::json_reply(200, OsInfoMessage{200, collect_os_info(sources)});
}

}  // namespace os_info
}  // namespace mirla::web_admin
