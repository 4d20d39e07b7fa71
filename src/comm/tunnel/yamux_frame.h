#pragma once
// The 12-byte Yamux frame header (all fields big-endian):
//   version u8 (0) | type u8 | flags u16 | stream id u32 | length u32
// For Data the length is the payload size; for Window Update the window
// delta; for Ping an opaque value echoed back; for Go Away the reason code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::comm::yamux {

inline constexpr std::size_t kHeaderSize = 12;

enum class FrameType : std::uint8_t { Data = 0, WindowUpdate = 1, Ping = 2, GoAway = 3 };

inline constexpr std::uint16_t kSyn = 0x1;
inline constexpr std::uint16_t kAck = 0x2;
inline constexpr std::uint16_t kFin = 0x4;
inline constexpr std::uint16_t kRst = 0x8;

inline constexpr std::uint32_t kGoAwayNormal = 0;
inline constexpr std::uint32_t kGoAwayProtocolError = 1;
inline constexpr std::uint32_t kGoAwayInternalError = 2;

// Both sides start every stream with this much credit.
inline constexpr std::uint32_t kInitialWindow = 256u * 1024u;

struct FrameHeader {
    std::uint8_t version = 0;
    std::uint8_t type = 0;  // a FrameType when valid
    std::uint16_t flags = 0;
    std::uint32_t stream_id = 0;
    std::uint32_t length = 0;
};

// The 12 header bytes.
std::string encode_header(const FrameHeader& h);
// A header followed by `body` (Data frames only carry one).
std::string encode_frame(FrameType type, std::uint16_t flags, std::uint32_t stream_id, std::uint32_t length,
                         std::string_view body = {});
// The header at the start of `bytes`; none when fewer than 12 bytes.
std::optional<FrameHeader> decode_header(std::string_view bytes);

}  // namespace orvo::comm::yamux
