// wss:// through WsClient against a small TLS WebSocket echo peer built on
// OpenSSL with a self-signed certificate made here: verification is on by
// default, the host name is checked, and a trusted certificate works.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "net/ws_client.h"

namespace orvo::net {
namespace {

using namespace std::chrono_literals;

// One connection at a time: TLS accept, the upgrade, then echo text frames.
class TlsEchoPeer {
public:
    TlsEchoPeer() {
        key_ = EVP_EC_gen("P-256");
        cert_ = X509_new();
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert_, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost");
        X509_add_ext(cert_, san, -1);
        X509_EXTENSION_free(san);
        X509_sign(cert_, key_, EVP_sha256());
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert_);
        char* data = nullptr;
        long len = BIO_get_mem_data(bio, &data);
        pem_.assign(data, static_cast<std::size_t>(len));
        BIO_free(bio);

        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert_);
        SSL_CTX_use_PrivateKey(ctx_, key_);

        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t alen = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &alen);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~TlsEchoPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    std::uint16_t port() const { return port_; }
    const std::string& cert_pem() const { return pem_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            timeval tv{5, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) == 1) {
                serve(ssl);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(c);
        }
    }

    static bool read_n(SSL* ssl, unsigned char* out, std::size_t n) {
        while (n > 0) {
            int r = SSL_read(ssl, out, static_cast<int>(n));
            if (r <= 0) return false;
            out += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }

    void serve(SSL* ssl) {
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (SSL_read(ssl, &ch, 1) != 1) return;
            head += ch;
        }
        const std::string marker = "Sec-WebSocket-Key: ";
        auto k = head.find(marker);
        if (k == std::string::npos) return;
        auto key = head.substr(k + marker.size(), head.find("\r\n", k) - k - marker.size());
        auto joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
        unsigned char accept[64];
        int alen = EVP_EncodeBlock(accept, digest, SHA_DIGEST_LENGTH);
        std::string resp = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " +
                           std::string(reinterpret_cast<char*>(accept), static_cast<std::size_t>(alen)) + "\r\n\r\n";
        SSL_write(ssl, resp.data(), static_cast<int>(resp.size()));
        for (;;) {
            unsigned char h[2];
            if (!read_n(ssl, h, 2)) return;
            const int opcode = h[0] & 0x0F;
            std::size_t len = h[1] & 0x7F;
            if (len == 126) {
                unsigned char ext[2];
                if (!read_n(ssl, ext, 2)) return;
                len = (std::size_t(ext[0]) << 8) | ext[1];
            }
            if (len > 65535) return;
            unsigned char mask[4];
            if (!read_n(ssl, mask, 4)) return;
            std::string payload(len, '\0');
            if (len && !read_n(ssl, reinterpret_cast<unsigned char*>(payload.data()), len)) return;
            for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
            std::string frame;
            frame += static_cast<char>(0x80 | opcode);
            if (len < 126) {
                frame += static_cast<char>(len);
            } else {
                frame += static_cast<char>(126);
                frame += static_cast<char>(len >> 8);
                frame += static_cast<char>(len & 0xFF);
            }
            frame += payload;
            SSL_write(ssl, frame.data(), static_cast<int>(frame.size()));  // echo; a close is answered in kind
            if (opcode == 0x8) return;
        }
    }

    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    std::string pem_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(WsClientTls, VerifiesTheCertificateAndItsHostName) {
    TlsEchoPeer peer;
    const auto port = std::to_string(peer.port());

    auto untrusted = WsClient::connect("wss://localhost:" + port + "/echo", {.connect_timeout = 10s});
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, WsError::Kind::TlsHandshake) << untrusted.error().message;

    auto wrong_name = WsClient::connect("wss://127.0.0.1:" + port + "/echo",
                                        {.connect_timeout = 10s, .ca_pem = peer.cert_pem()});
    ASSERT_FALSE(wrong_name);
    EXPECT_EQ(wrong_name.error().kind, WsError::Kind::TlsHandshake) << wrong_name.error().message;

    auto ws = WsClient::connect("wss://localhost:" + port + "/echo",
                                {.headers = {{"Origin", "https://app.example"}},
                                 .connect_timeout = 10s,
                                 .ca_pem = peer.cert_pem()});
    ASSERT_TRUE(ws) << ws.error().message;
    ASSERT_TRUE((*ws)->send_text("secure hello"));
    auto m = (*ws)->read(10s);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->data, "secure hello");
    auto closed = (*ws)->close(1000);
    ASSERT_TRUE(closed) << closed.error().message;
    auto end = (*ws)->read(10s);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, WsError::Kind::Closed);
    EXPECT_EQ(end.error().close_info.code, 1000);
}

}  // namespace
}  // namespace orvo::net
