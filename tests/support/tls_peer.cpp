/*
 * A TLS server on the loopback address for tests, with a certificate it makes itself. The
 * constructor sets up the context and the listening socket, then starts a thread that accepts one
 * connection at a time and hands each to serve_ after the handshake. The destructor sets stop_ and
 * joins that thread before it frees what the thread uses.
 */
#include "support/tls_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvo::test {

SelfSignedCert::SelfSignedCert() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // X.509 versions count from zero, so 2 means v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago, which allows for small clock differences, until an hour from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // The issuer equals the subject, as in any self-signed certificate, so the name must be filled
    // in first.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost");
    X509_add_ext(cert, san, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory, so it is copied before BIO_free.
    pem.assign(data, static_cast<std::size_t>(len));
    BIO_free(bio);
}

SelfSignedCert::~SelfSignedCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
}

TlsPeer::TlsPeer(std::function<void(ssl_st*)> serve) : serve_(std::move(serve)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_.cert);
    SSL_CTX_use_PrivateKey(ctx_, cert_.key);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t alen = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &alen);
    // The bind left the port at 0, so the system chose a free one, and getsockname tells which.
    port_ = ntohs(addr.sin_port);
    // Started last, because run() uses the context and the listening socket at once.
    thread_ = std::thread([this] { run(); });
}

TlsPeer::~TlsPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
}

void TlsPeer::run() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // Wakes every 50 ms to look at stop_, so an idle peer ends soon after the destructor asks.
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // A client that goes silent makes a read fail after five seconds instead of holding the
        // thread, and the destructor's join, for good.
        timeval tv{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
            serve_(ssl);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(c);
    }
}

// Reads one byte at a time so that nothing after the blank line is taken from the caller's next
// read. Returns an empty string if the connection fails or ends first.
std::string tls_read_head(ssl_st* ssl) {
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (SSL_read(ssl, &ch, 1) != 1) return {};
        head += ch;
    }
    return head;
}

void tls_write(ssl_st* ssl, std::string_view bytes) { SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())); }

}  // namespace orvo::test
