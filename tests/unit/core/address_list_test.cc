#include "core/address_list.h"

#include <gtest/gtest.h>

namespace mirla {
namespace {

TEST(CheckRemoteIp, AppliesWhiteThenBlackListWithOneWildcardPart) {
  struct Case {
    const char* white;
    const char* black;
    std::string ip;
    bool served;
  };
  const Case cases[] = {
      {"", "", "10.0.0.1", true},
      {"", "", "", true},
      // A white list decides alone; the black list plays no part.
      {"10.0.0.1", "10.0.0.2", "10.0.0.2", false},
      {"10.0.0.1", "10.0.0.2", "10.0.0.1", true},
      {"10.0.0.1", "10.0.0.1", "10.0.0.1", true},
      {"", "192.168.1.*", "192.168.1.77", false},
      {"", "192.168.1.*", "192.168.2.77", true},
      {"", "10.0.0.9,192.168.1.*", "192.168.1.1", false},
      // "*" in each position.
      {"*.168.1.77", "", "10.168.1.77", true},
      {"10.*.0.7", "", "10.99.0.7", true},
      {"10.*.0.7", "", "10.99.0.8", false},
      {"10.0.*.7", "", "10.0.255.7", true},
      {"192.168.1.*", "", "192.168.1.200", true},
      // Two "*" replace one part at a time, so they never match.
      {"192.168.*.*", "", "192.168.1.77", false},
      {"*.*.*.*", "", "1.2.3.4", false},
      // The address must have exactly the entry's four parts.
      {"192.168.1.*", "", "192.168.1", false},
      {"192.168.1.*", "", "192.168.1.5.6", false},
      {"1.2.3.4.*", "", "1.2.3.4.5", false},
      {"*", "", "1.2.3.4", false},
      // A wildcard entry is not a prefix or pattern on text.
      {"192.168.1.*", "", "192.168.10.1", false},
      // IPv6 addresses match only equal entries.
      {"192.168.1.*", "", "::1", false},
      {"*.0.0.1", "", "::1", false},
      {"::1", "", "::1", true},
      {"", "*.*.*.1", "::1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_remote_ip(c.ip, AddressList::parse(c.white), AddressList::parse(c.black)), c.served)
        << "ip " << c.ip << " white " << c.white << " black " << c.black;
  }
}

TEST(SplitAddressList, CutsAtEveryCommaWithoutTrimming) {
  EXPECT_TRUE(split_address_list("").empty());
  EXPECT_EQ(split_address_list("10.0.0.1, 10.0.0.2"), (std::vector<std::string>{"10.0.0.1", " 10.0.0.2"}));
  EXPECT_EQ(split_address_list("a,,b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split_address_list(","), (std::vector<std::string>{"", ""}));
  // Entries are not trimmed: " 10.0.0.2" is not the address 10.0.0.2.
  EXPECT_FALSE(check_remote_ip("10.0.0.2", AddressList::parse("10.0.0.1, 10.0.0.2"), AddressList()));
}

}  // namespace
}  // namespace mirla
