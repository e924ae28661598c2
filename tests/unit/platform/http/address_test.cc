/*
 * Checks two address helpers. split_host_port turns "host:port" text into a host and a 16-bit
 * port, with or without brackets around an IPv6 host. address_text prints an address in its
 * shortest standard form, and shows an IPv4-mapped IPv6 address as plain IPv4.
 */
#include "platform/http/address.h"

#include <gtest/gtest.h>

namespace mirla::http {
namespace {

TEST(SplitHostPort, AcceptedForms) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
  };
  // The last case has no brackets, so the port is taken after the final colon: "::1:80" gives host
  // ::1 and port 80.
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080}, {"0.0.0.0:0", "0.0.0.0", 0},
      {"localhost:65535", "localhost", 65535}, {"[::1]:80", "::1", 80},
      {"::1:80", "::1", 80},
  };
  for (const auto& c : cases) {
    auto hp = split_host_port(c.text);
    ASSERT_TRUE(hp) << c.text;
    EXPECT_EQ(hp->host, c.host);
    EXPECT_EQ(hp->port, c.port);
  }
  // 65536 is one past the largest 16-bit port, and "8o" holds the letter o, not a zero.
  for (const char* bad : {"", "host", "host:", ":80", "host:65536", "host:8o", "host:-1", "[::1]80", "[::1"})
    EXPECT_FALSE(split_host_port(bad)) << bad;
}

TEST(AddressText, StandardForms) {
  namespace ip = boost::asio::ip;
  EXPECT_EQ(address_text(ip::make_address("192.168.1.20")), "192.168.1.20");
  EXPECT_EQ(address_text(ip::make_address("0:0:0:0:0:0:0:1")), "::1");
  EXPECT_EQ(address_text(ip::make_address("2001:db8:0:0:0:0:0:1")), "2001:db8::1");
  EXPECT_EQ(address_text(ip::make_address("::ffff:10.0.0.7")), "10.0.0.7");
}

}  // namespace
}  // namespace mirla::http
