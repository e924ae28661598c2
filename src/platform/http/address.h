#pragma once

// Listening addresses and peer addresses as text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace mirla::http {

struct HostPort {
  std::string host;  // without brackets
  uint16_t port = 0;
};

/// Splits "host:port". The host may be a name, an IPv4 literal or an IPv6
/// literal, bracketed ("[::1]:80") or not ("::1:80", split at the last colon).
/// The port is decimal, 0 to 65535. Fails on an empty host or a bad port.
std::expected<HostPort, std::string> split_host_port(std::string_view address);

/// Standard text form: IPv4 dotted, IPv6 shortened, a v4-mapped IPv6 address
/// as plain IPv4.
std::string address_text(const boost::asio::ip::address& address);

}  // namespace mirla::http
