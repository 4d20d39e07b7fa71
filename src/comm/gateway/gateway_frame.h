#pragma once
// The gateway's wire frame: a 47-byte big-endian header (version, type,
// flags, payload length, message id, conversation id, sequence) and a JSON
// payload of at most 32768 bytes. One frame rides in one binary WebSocket
// message. The codec is pure; decoding hands out a view of the input.
//
//   auto bytes = comm::encode_frame({.frame_type = comm::kFrameJoin}, payload);
//   auto frame = comm::decode_frame(message);   // FrameError on a bad header
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace orvo::comm {

inline constexpr std::size_t kFrameHeaderSize = 47;
inline constexpr std::uint32_t kMaxFramePayload = 32768;
inline constexpr std::uint8_t kFrameVersion = 1;

inline constexpr std::uint8_t kFrameConnect = 1;
inline constexpr std::uint8_t kFrameAuthOk = 2;
inline constexpr std::uint8_t kFrameAuthFail = 3;
inline constexpr std::uint8_t kFrameJoin = 4;
inline constexpr std::uint8_t kFrameMessage = 6;
inline constexpr std::uint8_t kFrameDelivery = 7;
inline constexpr std::uint8_t kFrameReplay = 12;

inline constexpr std::uint8_t kFlagCompressed = 0x01;
inline constexpr std::uint8_t kFlagLive = 0x04;

using FrameId = std::array<std::uint8_t, 16>;

struct GatewayFrame {
    FrameId message_id{};
    FrameId conversation_id{};
    std::uint64_t sequence = 0;
    std::uint32_t payload_len = 0;
    std::uint8_t version = kFrameVersion;
    std::uint8_t frame_type = 0;
    std::uint8_t flags = 0;
    std::string_view payload;  // decoded: a view of the received bytes
};

struct FrameError {
    struct UnsupportedVersion {
        std::uint8_t got;
    };
    struct PayloadTooLarge {
        std::uint32_t length;
    };
    struct ShortRead {
        std::size_t need;
        std::size_t got;
    };
    struct Io {
        std::string text;
    };
    std::variant<UnsupportedVersion, PayloadTooLarge, ShortRead, Io> error;

    // "unsupported protocol version: got 2, want 1", "payload exceeds maximum
    // size (32769 > 32768)", "short read: need 47 bytes, got 46", "io: ...".
    std::string to_string() const;
};

// 47 + payload bytes; the header's version is always written as 1 and the
// frame's own payload view is ignored.
std::expected<std::string, FrameError> encode_frame(const GatewayFrame& header, std::string_view payload);
std::expected<GatewayFrame, FrameError> decode_frame(std::string_view bytes);

// Lower-case hex in UUID grouping: 00112233-4455-6677-8899-aabbccddeeff.
std::string id_text(const FrameId& id);

}  // namespace orvo::comm
