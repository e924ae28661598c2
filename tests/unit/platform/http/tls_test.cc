// HTTPS in the server: a certificate made at test time, a TLS client, the
// secure flag handlers see, and the refusal of what is not TLS.

#include "platform/http/tls.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/http/http_server.h"
#include "support/temp_dir.h"
#include "unit/platform/http/test_client.h"

namespace mirla::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
bool make_certificate(const fs::path& cert_file, const fs::path& key_file, const char* common_name = "127.0.0.1") {
  // The unique_ptrs free the key and the certificate on every early return.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) return false;
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from a minute in the past to an hour ahead, so small clock differences do not make it
  // "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Issuer equals subject and the certificate is signed with its own key. That makes it
  // self-signed, so the client trusts it by loading this same file.
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return false;

  std::unique_ptr<BIO, decltype(&BIO_free)> cert_out(BIO_new_file(cert_file.c_str(), "w"), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_out(BIO_new_file(key_file.c_str(), "w"), &BIO_free);
  // Both files must open and both PEM writes must succeed. Evaluation stops at the first failure.
  return cert_out && key_out && PEM_write_bio_X509(cert_out.get(), cert.get()) == 1 &&
         PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

// One request over TLS that trusts only `cert_file`; the whole answer as
// it came, or empty text when the handshake or the exchange failed.
std::string tls_exchange(uint16_t port, const fs::path& cert_file, const std::string& request,
                         int max_version = 0) {
  // TLS runs over TestClient's descriptor. tcp is declared first, so it is destroyed last and the
  // socket closes after the SSL objects are freed.
  testing::TestClient tcp(port);
  if (!tcp.connected()) return {};
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  // With only cert_file as a trust anchor and SSL_VERIFY_PEER, the handshake fails unless the
  // server presents that certificate.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(ctx.get(), cert_file.c_str(), nullptr) != 1) return {};
  // Lowering the security level and the minimum lets the client itself offer an old version, so a
  // failure then comes from the server's refusal.
  if (max_version) {
    SSL_CTX_set_security_level(ctx.get(), 0);
    SSL_CTX_set_min_proto_version(ctx.get(), 0);
    SSL_CTX_set_max_proto_version(ctx.get(), max_version);
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
  SSL_set_fd(ssl.get(), tcp.fd());
  if (SSL_connect(ssl.get()) != 1) return {};
  if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) return {};
  std::string answer;
  char buf[4096];
  // Reads until the server closes or errors. Connection: close in the request, or TestClient's
  // receive time-out, ends the loop.
  for (;;) {
    int n = SSL_read(ssl.get(), buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  return answer;
}

class TlsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_ = dir_.path() / "web.crt";
    key_ = dir_.path() / "web.key";
    ASSERT_TRUE(make_certificate(cert_, key_));
  }

  // Binds port 0 so the OS picks a free port. The handler writes c.secure into the body, and a
  // null TlsContext gives a plain server.
  uint16_t start(std::shared_ptr<TlsContext> tls) {
    ServerOptions options;
    options.keep_alive = 2s;
    options.tls = std::move(tls);
    server_ = std::make_unique<HttpServer>(options, [](RequestContext& c) {
      return make_response(200, c.secure ? "secure" : "plain");
    });
    EXPECT_TRUE(server_->bind("127.0.0.1:0").has_value());
    server_->start();
    return server_->local_port();
  }

  mirla::testing::TempDir dir_;
  fs::path cert_, key_;
  std::unique_ptr<HttpServer> server_;
};

// Connection: close makes the server end the exchange, which lets tls_exchange's read loop finish.
constexpr const char* kRequest = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

TEST_F(TlsServerTest, HandlersSeeTlsRequestsAsSecure) {
  auto tls = TlsContext::from_pem_files(cert_, key_);
  ASSERT_TRUE(tls) << tls.error();
  const uint16_t port = start(*tls);

  const std::string answer = tls_exchange(port, cert_, kRequest);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  // The body "secure" shows the server marked this TLS request as secure for the handler.
  EXPECT_TRUE(answer.ends_with("\r\n\r\nsecure")) << answer;

  // Plain HTTP to the TLS port gets no HTTP answer, only a closed connection.
  testing::TestClient plain(port);
  ASSERT_TRUE(plain.send(kRequest));
  EXPECT_FALSE(plain.read_response());

  // Versions before TLS 1.2 are refused.
  EXPECT_EQ(tls_exchange(port, cert_, kRequest, TLS1_1_VERSION), "");
}

TEST_F(TlsServerTest, PlainServerRequestsAreNotSecure) {
  const uint16_t port = start(nullptr);
  testing::TestClient client(port);
  ASSERT_TRUE(client.send(kRequest));
  auto res = client.read_response();
  ASSERT_TRUE(res);
  // The same handler reports "plain" when no TLS context is configured.
  EXPECT_EQ(res->body, "plain");
}

TEST_F(TlsServerTest, UnusableFilesAreRefusedWithTheirName) {
  const fs::path other_cert = dir_.path() / "other.crt";
  const fs::path other_key = dir_.path() / "other.key";
  ASSERT_TRUE(make_certificate(other_cert, other_key));
  struct Case {
    fs::path cert, key;
    const char* names;
  };
  // Each error text must name the file at fault: a missing certificate, a missing key, a key file
  // in the certificate's place, or a key that does not match the certificate.
  const Case cases[] = {
      {dir_.path() / "none.crt", key_, "none.crt"},
      {cert_, dir_.path() / "none.key", "none.key"},
      {key_, key_, "web.key"},  // a key where the certificate belongs
      {cert_, other_key, "other.key"},
  };
  for (const auto& c : cases) {
    auto tls = TlsContext::from_pem_files(c.cert, c.key);
    ASSERT_FALSE(tls) << c.names;
    EXPECT_NE(tls.error().find(c.names), std::string::npos) << tls.error();
  }
}

}  // namespace
}  // namespace mirla::http
