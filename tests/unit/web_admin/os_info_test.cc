// Host facts: the memory unit conversion, the parsers of the kernel's and
// the distribution's files, and the reply from stand-in sources.

#include "web_admin/os_info.h"

#include "admin_fixture.h"

namespace mirla::web_admin {
namespace {

namespace fs = std::filesystem;
using testing::AdminTest;
using testing::write_file;

TEST(KibToGib, CutNotRoundedToTwoDecimals) {
  struct Case {
    uint64_t kib;
    double gib;
  };
  // Results are cut, not rounded, to two decimals. 16303428 KiB is 15.548 GiB and gives 15.54.
  // 10485 KiB falls just short of 0.01 and gives 0.0, while 10486 gives 0.01. UINT64_MAX gives
  // 2^44 less a fraction, cut to 17592186044415.99, so the conversion does not overflow.
  const Case cases[] = {
      {16303428, 15.54}, {0, 0.0},      {10485, 0.0},         {10486, 0.01},          {1048575, 0.99},
      {1048576, 1.0},    {2097151, 1.99}, {1073741824, 1024.0}, {UINT64_MAX, 17592186044415.99},
  };
  for (const auto& c : cases) EXPECT_EQ(kib_to_gib(c.kib), c.gib) << c.kib;
}

constexpr const char* kMeminfo =
    "MemTotal:       16303428 kB\n"
    "MemFree:         1048576 kB\n"
    "MemAvailable:    8388608 kB\n"
    "Buffers:          524288 kB\n"
    "Cached:          2097152 kB\n"
    "SwapCached:            0 kB\n"
    "SwapTotal:       4194304 kB\n"
    "SwapFree:        3145728 kB\n"
    "HugePages_Total:       0\n";

TEST(ParseMeminfo, AllSevenOrNothing) {
  auto kib = parse_meminfo(kMeminfo);
  ASSERT_TRUE(kib);
  EXPECT_EQ(kib->total, 16303428u);
  EXPECT_EQ(kib->free, 1048576u);
  EXPECT_EQ(kib->available, 8388608u);
  EXPECT_EQ(kib->buffers, 524288u);
  // The key must match whole, so the SwapCached line cannot supply Cached.
  EXPECT_EQ(kib->cached, 2097152u);  // not SwapCached
  EXPECT_EQ(kib->swap_total, 4194304u);
  EXPECT_EQ(kib->swap_free, 3145728u);

  std::string without_available = kMeminfo;
  // The 28 characters removed are exactly the MemAvailable line with its newline. One of the seven
  // fields is then missing, and the whole parse fails.
  without_available.erase(without_available.find("MemAvailable"), 28);
  EXPECT_FALSE(parse_meminfo(without_available));
  std::string garbled = kMeminfo;
  // A number that does not parse fails the whole result instead of leaving a partial one.
  garbled.replace(garbled.find("524288"), 6, "52x288");
  EXPECT_FALSE(parse_meminfo(garbled));
  EXPECT_FALSE(parse_meminfo(""));
}

TEST(ParseCpuinfo, ProcessorLinesAndTheFirstClock) {
  auto facts = parse_cpuinfo(
      "processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2399.998\n\n"
      "processor\t: 1\ncpu MHz\t\t: 1200.000\n");
  EXPECT_EQ(facts.count, 2u);
  EXPECT_EQ(facts.mhz, 2399.998);
  // Input without a cpu MHz line, as in this BogoMIPS form, leaves mhz empty but still counts
  // processors.
  auto arm = parse_cpuinfo("processor\t: 0\nBogoMIPS\t: 48.00\n");
  EXPECT_EQ(arm.count, 1u);
  EXPECT_FALSE(arm.mhz);
  EXPECT_FALSE(parse_cpuinfo("").count);
}

TEST(PrettyName, ShellQuotingRemoved) {
  EXPECT_EQ(pretty_name("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(pretty_name("PRETTY_NAME='Single quoted'\n"), "Single quoted");
  EXPECT_EQ(pretty_name("PRETTY_NAME=Bare\n"), "Bare");
  // Single quotes, double quotes and bare values are all accepted, and backslash escapes inside
  // double quotes are undone.
  EXPECT_EQ(pretty_name("PRETTY_NAME=\"Say \\\"hi\\\"\"\n"), "Say \"hi\"");
  // A commented-out line does not count, so with no PRETTY_NAME line there is no result.
  EXPECT_FALSE(pretty_name("NAME=Debian\n# PRETTY_NAME=x\n"));
}

class OsInfoTest : public AdminTest {};

TEST_F(OsInfoTest, ReplyFromTheSources) {
  write_file(path("meminfo"), kMeminfo);
  write_file(path("cpuinfo"), "processor\t: 0\ncpu MHz\t\t: 2400.5\nprocessor\t: 1\n");
  write_file(path("os-release"), "PRETTY_NAME=\"Test OS 1\"\n");
  // The proc directory given here holds directories with numeric and non-numeric names, plus a
  // plain file with a numeric name.
  for (const char* p : {"proc/1", "proc/42", "proc/self", "proc/sys"}) fs::create_directories(path(p));
  write_file(path("proc/7"), "not a directory but a number");
  const OsSources sources{path("meminfo"), path("cpuinfo"), path("os-release"), path("proc")};

  OsInfo info = collect_os_info(sources);
  EXPECT_EQ(info.os, "Linux");
  EXPECT_FALSE(info.hostname.empty());
  EXPECT_EQ(info.arch, "x86_64");
  EXPECT_EQ(info.release, "Test OS 1");
  EXPECT_EQ(info.totalmem, 15.54);
  // Memory figures are the meminfo values passed through kib_to_gib: 1048576 KiB is 1.0 and 524288
  // KiB is 0.5.
  EXPECT_EQ(info.freemem, 1.0);
  EXPECT_EQ(info.avail, 8.0);
  EXPECT_EQ(info.buffers, 0.5);
  EXPECT_EQ(info.cached, 2.0);
  EXPECT_EQ(info.swap_total, 4.0);
  EXPECT_EQ(info.swap_free, 3.0);
  EXPECT_EQ(info.cpunum, 2u);
  // cpuspeed is the first clock in GHz: 2400.5 MHz becomes 2.4005.
  EXPECT_EQ(info.cpuspeed, 2.4005);
  // Three entries have numeric names: 1, 42 and the plain file 7. The count goes by name, not by
  // kind, and self and sys are not counted.
  EXPECT_EQ(info.proc_total, 3u);

  http::Response res = os_info::read(sources);
  EXPECT_EQ(res.result_int(), 200u);
  // The body fixes the key order and prints whole numbers with a decimal point, as in 1.0.
  EXPECT_EQ(res.body(), R"({"code":200,"data":{"os":"Linux","hostname":)" + json::Value(info.hostname).dump() +
                            R"(,"arch":"x86_64","release":"Test OS 1","totalmem":15.54,"freemem":1.0,"avail":8.0,)"
                            R"("buffers":0.5,"cached":2.0,"swap_total":4.0,"swap_free":3.0,"cpunum":2,)"
                            R"("cpuspeed":2.4005,"proc_total":3}})");
}

TEST_F(OsInfoTest, MissingSourcesKeepTheDefaults) {
  // Sources that do not exist leave every field at its default instead of failing the collection.
  const OsSources sources{path("none1"), path("none2"), path("none3"), path("none4")};
  OsInfo info = collect_os_info(sources);
  EXPECT_EQ(info.release, "");
  EXPECT_EQ(info.totalmem, 0.0);
  EXPECT_EQ(info.swap_free, 0.0);
  EXPECT_EQ(info.cpunum, 0u);
  EXPECT_EQ(info.cpuspeed, 0.0);
  EXPECT_EQ(info.proc_total, 0u);
  // Zero memory figures are still printed as 0.0.
  EXPECT_NE(os_info::read(sources).body().find(R"("totalmem":0.0,"freemem":0.0)"), std::string::npos);
}

TEST(OsInfoLive, ReadsThisHost) {
  // Default OsSources read the host's own files, so only lower bounds can be checked.
  OsInfo info = collect_os_info(OsSources{});
  EXPECT_EQ(info.os, "Linux");
  EXPECT_GT(info.totalmem, 0.0);
  EXPECT_GT(info.cpunum, 0u);
  EXPECT_GT(info.proc_total, 0u);
}

}  // namespace
}  // namespace mirla::web_admin
