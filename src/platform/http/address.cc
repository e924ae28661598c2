/*
 * Parses a listening address into host and port, and renders a peer address as text; a bracketed
 * host is taken up to the first ']', an unbracketed one up to the last colon.
 */
#include "platform/http/address.h"

#include <charconv>

namespace mirla::http {

std::expected<HostPort, std::string> split_host_port(std::string_view address) {
  std::string_view host;
  std::string_view port;
  if (address.starts_with('[')) {
    // "[::1]:80" gives close 4, host "::1" (bytes 1 to 3) and port "80" (from byte 6); "[::1]" and
    // "[::1]x" are refused here.
    size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
      return std::unexpected("invalid address \"" + std::string(address) + "\": expected [host]:port");
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    // "::1:80" splits at byte 3 into host "::1" and port "80".
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos)
      return std::unexpected("invalid address \"" + std::string(address) + "\": missing port");
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  // An empty host would make the resolver pick every interface; nobody asks
  // for that by leaving the host out.
  if (host.empty()) return std::unexpected("invalid address \"" + std::string(address) + "\": empty host");
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The end check refuses trailing bytes ("80x"); a value too large for unsigned fails through ec.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
    return std::unexpected("invalid address \"" + std::string(address) + "\": bad port");
  return HostPort{std::string(host), static_cast<uint16_t>(value)};
}

std::string address_text(const boost::asio::ip::address& address) {
  if (address.is_v6()) {
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  }
  return address.to_string();
}

}  // namespace mirla::http
