#pragma once

// Server-side TLS for an HttpServer: a certificate chain and its private key
// read from PEM files, TLS 1.2 and later only. Asio's SSL headers stay in the
// server's sources.

#include <expected>
#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace mirla::http {

class TlsContext {
 public:
  /// Reads the chain (leaf first) and the key, and checks that they belong
  /// together. Fails with a description naming the file and OpenSSL's reason.
  static std::expected<std::shared_ptr<TlsContext>, std::string> from_pem_files(const std::string& chain_file,
                                                                                 const std::string& key_file);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  boost::asio::ssl::context& native() { return *context_; }

 private:
  TlsContext();
  std::unique_ptr<boost::asio::ssl::context> context_;
};

}  // namespace mirla::http
