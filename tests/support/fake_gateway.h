#pragma once
// A scripted stand-in for the OrvoAI communications gateway on 127.0.0.1:
// a WebSocket server that records what the client sends, answers CONNECT
// as scripted and sends what a test injects. It writes its frames with its
// own writer (not the product's codec), so a misreading of the frame layout
// is not shared by the product and its test.
//
//   test::FakeGateway gw;                     // answers AUTH_OK {"ok":true}
//   gw.set_auth_ok(R"({"ok":true,"token":"T1"})");
//   plugin.connect({{"gateway", gw.url()}, {"bot_id", "b"}, {"token", "t"}});
//   gw.inject(test::FakeGateway::frame(7, payload, {.message_id = id}));
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::test {

class FakeGateway {
public:
    enum class AuthAnswer : std::uint8_t {
        Frame,       // the scripted frame (AUTH_OK by default)
        Silent,      // nothing: the client's wait runs out
        PingFirst,   // a WebSocket ping, then the scripted frame
        Text,        // a text message
        Close,       // close the connection instead
    };

    struct FrameFields {
        std::uint8_t flags = 0;
        std::array<std::uint8_t, 16> message_id{};
        std::array<std::uint8_t, 16> conversation_id{};
        std::uint64_t sequence = 0;
        std::uint8_t version = 1;
        std::int64_t announced_length = -1;  // -1: the payload's length
    };

    // One message the client sent.
    struct Received {
        std::size_t connection = 0;  // 1 for the first connection
        bool binary = true;
        std::string data;
    };

    FakeGateway();
    ~FakeGateway();
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    // ws://127.0.0.1:<port>/ws
    std::string url() const;

    void set_auth(AuthAnswer answer);
    void set_auth_frame(std::uint8_t type, std::string payload);
    void set_auth_ok(std::string payload) { set_auth_frame(2, std::move(payload)); }
    // A CONNECT carrying `token` gets AUTH_FAIL with `payload` whatever
    // else is scripted.
    void refuse_token(std::string token, std::string payload);
    // JOIN frames are answered with {"conversationId":"conv-<stream or channelId>"}
    // plus the channel's id and name for channel joins; off by default.
    void answer_joins(bool on);
    // Channel ids whose JOIN stays unanswered even when joins are answered.
    void ignore_channel(std::string channel_id);

    // Stops reading from the newest connection after its next message, so
    // that the client's writes back up once the socket buffers are full.
    void stop_reading();

    // Sends one binary message to the newest connection.
    void inject(std::string bytes);
    // Closes the newest connection with a WebSocket close.
    void close_current();

    std::vector<Received> received() const;
    std::size_t connections() const;
    std::size_t pings() const;

    // The frame layout, written here independently: 47-byte header, then payload.
    static std::string frame(std::uint8_t type, std::string_view payload, const FrameFields& fields);
    static std::string frame(std::uint8_t type, std::string_view payload);
    // One zstd frame of `data` (libzstd).
    static std::string zstd(std::string_view data);
    // The payload of a received frame (after the 47-byte header).
    static std::string payload_of(const std::string& frame);
    // Fields of a test delivery: message id 00 01 … 0e `last`, conversation
    // id 00 11 22 … ff.
    static FrameFields numbered(std::uint8_t last, std::uint8_t flags = 0);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace orvo::test
