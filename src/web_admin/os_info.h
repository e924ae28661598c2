#pragma once

// Facts about the host for the console: system type and release, host name,
// memory in GiB (cut, not rounded, to two decimals), processors and
// processes. Each fact that cannot be read keeps its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/message.h"
#include "platform/json/json_record.h"

namespace mirla::web_admin {

/// The processor architecture this program was built for.
#if defined(__x86_64__)
inline constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kBuildArch = "aarch64";
#elif defined(__i386__)
inline constexpr std::string_view kBuildArch = "x86";
#elif defined(__arm__)
inline constexpr std::string_view kBuildArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kBuildArch = "riscv64";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif

struct OsInfo {
  std::string os;
  std::string hostname;
  std::string arch{kBuildArch};
  std::string release;  // PRETTY_NAME of /etc/os-release, Linux only
  double totalmem = 0.0;  // GiB, as are the six after it
  double freemem = 0.0;
  double avail = 0.0;
  double buffers = 0.0;
  double cached = 0.0;
  double swap_total = 0.0;
  double swap_free = 0.0;
  uint32_t cpunum = 0;
  double cpuspeed = 0.0;  // GHz
  uint64_t proc_total = 0;
};

struct OsInfoMessage {
  uint16_t code = 200;
  OsInfo data;
};

/// Where the facts are read; tests point these at files of their own.
struct OsSources {
  std::string meminfo = "/proc/meminfo";
  std::string cpuinfo = "/proc/cpuinfo";
  std::string os_release = "/etc/os-release";
  std::string proc_dir = "/proc";
};

/// KiB as GiB cut towards zero to two decimals: 16303428 gives 15.54.
double kib_to_gib(uint64_t kib);

/// The seven counters of the kernel's memory report, in KiB.
struct MemoryKib {
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t available = 0;
  uint64_t buffers = 0;
  uint64_t cached = 0;
  uint64_t swap_total = 0;
  uint64_t swap_free = 0;
};
/// All seven from a /proc/meminfo text, or nothing when one is missing or
/// does not read.
std::optional<MemoryKib> parse_meminfo(std::string_view text);

struct CpuFacts {
  std::optional<uint32_t> count;  // "processor" lines
  std::optional<double> mhz;      // the first "cpu MHz" line
};
CpuFacts parse_cpuinfo(std::string_view text);

/// The PRETTY_NAME value of an os-release text, unquoted.
std::optional<std::string> pretty_name(std::string_view os_release);

/// What the host tells, each item on its own.
OsInfo collect_os_info(const OsSources& sources);

namespace os_info {
/// GET /server/osInfo: always 200 {"code":200,"data":{...}}.
http::Response read(const OsSources& sources);
}  // namespace os_info

}  // namespace mirla::web_admin

namespace mirla::json {
template <>
struct RecordTraits<web_admin::OsInfo> {
  using T = web_admin::OsInfo;
  static constexpr auto fields = std::make_tuple(
      Field{"os", &T::os}, Field{"hostname", &T::hostname}, Field{"arch", &T::arch}, Field{"release", &T::release},
      Field{"totalmem", &T::totalmem}, Field{"freemem", &T::freemem}, Field{"avail", &T::avail},
      Field{"buffers", &T::buffers}, Field{"cached", &T::cached}, Field{"swap_total", &T::swap_total},
      Field{"swap_free", &T::swap_free}, Field{"cpunum", &T::cpunum}, Field{"cpuspeed", &T::cpuspeed},
      Field{"proc_total", &T::proc_total});
};
template <>
struct RecordTraits<web_admin::OsInfoMessage> {
  static constexpr auto fields = std::make_tuple(Field{"code", &web_admin::OsInfoMessage::code},
                                                 Field{"data", &web_admin::OsInfoMessage::data});
};
}  // namespace mirla::json
