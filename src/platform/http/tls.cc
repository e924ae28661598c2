/*
 * Builds a server-side TLS context from a PEM certificate chain and its key. from_pem_files
 * creates the Asio context and then configures its OpenSSL handle step by step. It stops at the
 * first step that fails and returns a message carrying OpenSSL's queued reasons, gathered by
 * openssl_reasons. The result is handed out through a shared_ptr.
 */
#include "platform/http/tls.h"

#include <boost/asio/ssl/context.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace mirla::http {
namespace {

namespace ssl = boost::asio::ssl;

// OpenSSL's reasons for the last failures, oldest first, and its queue emptied.
std::string openssl_reasons() {
  std::string out;
  // ERR_get_error removes each code as it reads it, so the loop gathers every reason and leaves
  // this thread's error queue empty.
  while (unsigned long code = ERR_get_error()) {
    char text[256];
    // ERR_error_string_n cuts the text to fit the buffer and always terminates it.
    ERR_error_string_n(code, text, sizeof text);
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out.empty() ? "unknown reason" : out;
}

}  // namespace

TlsContext::TlsContext() : context_(std::make_unique<ssl::context>(ssl::context::tls_server)) {}

TlsContext::~TlsContext() = default;

std::expected<std::shared_ptr<TlsContext>, std::string> TlsContext::from_pem_files(const std::string& chain_file,
                                                                                   const std::string& key_file) {
  // The constructor is private, so std::make_shared cannot reach it and plain new is used.
  std::shared_ptr<TlsContext> tls(new TlsContext());
  SSL_CTX* ctx = tls->context_->native_handle();
  // Drops errors queued earlier on this thread, so the reasons reported below come only from these
  // calls.
  ERR_clear_error();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    return std::unexpected("cannot require TLS 1.2: " + openssl_reasons());
  // No renegotiation and no compression; the server's cipher order wins.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_use_certificate_chain_file(ctx, chain_file.c_str()) != 1)
    return std::unexpected("cannot use the certificate chain " + chain_file + ": " + openssl_reasons());
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    return std::unexpected("cannot use the private key " + key_file + ": " + openssl_reasons());
  // Run after both loads: fails when the key does not match the public key of the leaf certificate
  // loaded first.
  if (SSL_CTX_check_private_key(ctx) != 1)
    return std::unexpected("the private key " + key_file + " does not belong to " + chain_file + ": " +
                           openssl_reasons());
  return tls;
}

}  // namespace mirla::http
