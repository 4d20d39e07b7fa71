#pragma once
// TLS on 127.0.0.1 for tests: a self-signed certificate for "localhost"
// (a client trusts it through its PEM) and a peer that accepts one
// connection at a time, completes the handshake and hands the session to
// the test's `serve`.
//
//   test::TlsPeer peer([](ssl_st* ssl) {
//       (void)test::tls_read_head(ssl);
//       test::tls_write(ssl, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
//   });
//   // https://localhost:<peer.port()>/ with peer.cert_pem() as the trust anchor
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

struct evp_pkey_st;
struct x509_st;
struct ssl_ctx_st;
struct ssl_st;

namespace orvo::test {

// A P-256 key and a certificate for DNS name "localhost", valid for an hour.
struct SelfSignedCert {
    SelfSignedCert();
    ~SelfSignedCert();
    SelfSignedCert(const SelfSignedCert&) = delete;
    SelfSignedCert& operator=(const SelfSignedCert&) = delete;

    evp_pkey_st* key = nullptr;
    x509_st* cert = nullptr;
    std::string pem;  // the certificate
};

class TlsPeer {
public:
    // `serve` runs on the peer's thread for each connection; the
    // connection is shut down and closed when it returns.
    explicit TlsPeer(std::function<void(ssl_st*)> serve);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& cert_pem() const { return cert_.pem; }

private:
    void run();

    SelfSignedCert cert_;
    std::function<void(ssl_st*)> serve_;
    ssl_ctx_st* ctx_ = nullptr;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An HTTP request's line and headers, through the blank line ("" when the
// connection ends first).
std::string tls_read_head(ssl_st* ssl);
void tls_write(ssl_st* ssl, std::string_view bytes);

}  // namespace orvo::test
