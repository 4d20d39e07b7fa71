// wss:// through WsClient against a small TLS WebSocket echo peer built on
// OpenSSL with a self-signed certificate (support/tls_peer.h): verification is on by
// default, the host name is checked, and a trusted certificate works.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include "net/ws_client.h"
#include "support/tls_peer.h"

namespace orvo::net {
namespace {

using namespace std::chrono_literals;

// One connection at a time: TLS accept, the upgrade, then echo text frames.
class TlsEchoPeer {
public:
    // The port and certificate belong to the TlsPeer member. Callers need both, one to build the
    // URL and the other to make the self-signed certificate trusted.
    std::uint16_t port() const { return peer_.port(); }
    const std::string& cert_pem() const { return peer_.cert_pem(); }

private:
    // SSL_read may deliver fewer bytes than asked, so the loop moves `out` forward and shrinks `n`
    // until the full count has arrived. A result of zero or less ends it with false, with `out`
    // perhaps partly filled.
    static bool read_n(SSL* ssl, unsigned char* out, std::size_t n) {
        while (n > 0) {
            int r = SSL_read(ssl, out, static_cast<int>(n));
            if (r <= 0) return false;
            out += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }

    static void serve(SSL* ssl) {
        const std::string head = test::tls_read_head(ssl);
        const std::string marker = "Sec-WebSocket-Key: ";
        auto k = head.find(marker);
        if (k == std::string::npos) return;
        // The key runs from the end of the marker to the next CRLF. With k = 100, a 19-character
        // marker and the CRLF at 143, the length is 143 - 100 - 19 = 24.
        auto key = head.substr(k + marker.size(), head.find("\r\n", k) - k - marker.size());
        // The WebSocket standard fixes this suffix: the accept value is the Base64 form of the
        // SHA-1 of key plus suffix, and a client that checks it refuses the upgrade on any
        // difference.
        auto joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
        unsigned char accept[64];
        // The 20 digest bytes become 28 characters plus a terminating NUL, which the returned
        // length leaves out.
        int alen = EVP_EncodeBlock(accept, digest, SHA_DIGEST_LENGTH);
        std::string resp = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " +
                           std::string(reinterpret_cast<char*>(accept), static_cast<std::size_t>(alen)) + "\r\n\r\n";
        SSL_write(ssl, resp.data(), static_cast<int>(resp.size()));
        for (;;) {
            unsigned char h[2];
            if (!read_n(ssl, h, 2)) return;
            const int opcode = h[0] & 0x0F;
            // The top bit only says that the frame is masked. A value up to 125 is the length
            // itself, and 126 means that two more bytes hold it, high byte first: 0x01 0x2C is
            // 300.
            std::size_t len = h[1] & 0x7F;
            if (len == 126) {
                unsigned char ext[2];
                if (!read_n(ssl, ext, 2)) return;
                len = (std::size_t(ext[0]) << 8) | ext[1];
            }
            if (len > 65535) return;
            // Client frames carry the mask after the length even when the payload is empty, so it
            // must be read to keep the stream aligned.
            unsigned char mask[4];
            if (!read_n(ssl, mask, 4)) return;
            std::string payload(len, '\0');
            if (len && !read_n(ssl, reinterpret_cast<unsigned char*>(payload.data()), len)) return;
            for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
            std::string frame;
            // 0x80 marks a final frame and the opcode is kept, so text (1) goes out as 0x81 and
            // close (8) as 0x88. Server frames are unmasked, hence the plain length byte that
            // follows.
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

    test::TlsPeer peer_{serve};
};

TEST(WsClientTls, VerifiesTheCertificateAndItsHostName) {
    TlsEchoPeer peer;
    const auto port = std::to_string(peer.port());

    // No CA is given here, so the self-signed certificate has nothing to vouch for it.
    auto untrusted = WsClient::connect("wss://localhost:" + port + "/echo", {.connect_timeout = 10s});
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, WsError::Kind::TlsHandshake) << untrusted.error().message;

    // The certificate is trusted this time, but the URL uses the address instead of localhost,
    // which leaves the name as the reason to refuse.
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
    // Reading after the close handshake yields an error that carries the close code, 1000, which
    // the peer echoed.
    auto end = (*ws)->read(10s);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, WsError::Kind::Closed);
    EXPECT_EQ(end.error().close_info.code, 1000);
}

}  // namespace
}  // namespace orvo::net
