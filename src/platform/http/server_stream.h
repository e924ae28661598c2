#pragma once

// The byte stream of one server connection: plain TCP, or TLS over it when
// the server has a TLS context. Private to the server's sources. Both kinds
// share the TCP layer's time-outs; reads and writes go to the TLS layer when
// there is one.

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "platform/http/tls.h"

namespace mirla::http::detail {

class ServerStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  /// TLS when `tls` is not null; the context must outlive the stream.
  ServerStream(boost::asio::ip::tcp::socket&& socket, TlsContext* tls) {
    if (tls) {
      tls_.emplace(std::move(socket), tls->native());
    } else {
      plain_.emplace(std::move(socket));
    }
  }

  executor_type get_executor() noexcept { return tcp().get_executor(); }
  bool is_tls() const { return tls_.has_value(); }

  boost::beast::tcp_stream& tcp() { return tls_ ? boost::beast::get_lowest_layer(*tls_) : *plain_; }
  boost::asio::ip::tcp::socket& socket() { return tcp().socket(); }
  void expires_after(std::chrono::steady_clock::duration after) { tcp().expires_after(after); }
  void expires_at(std::chrono::steady_clock::time_point at) { tcp().expires_at(at); }
  void expires_never() { tcp().expires_never(); }
  void close() { tcp().close(); }

  /// The server side of the TLS handshake; only for a TLS stream.
  template <typename Token>
  auto async_handshake(Token&& token) {
    return tls_->async_handshake(boost::asio::ssl::stream_base::server, std::forward<Token>(token));
  }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          if (tls_) {
            tls_->async_read_some(b, std::move(handler));
          } else {
            plain_->async_read_some(b, std::move(handler));
          }
        },
        token, buffers);
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          if (tls_) {
            tls_->async_write_some(b, std::move(handler));
          } else {
            plain_->async_write_some(b, std::move(handler));
          }
        },
        token, buffers);
  }

 private:
  std::optional<boost::beast::tcp_stream> plain_;
  std::optional<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls_;
};

}  // namespace mirla::http::detail
