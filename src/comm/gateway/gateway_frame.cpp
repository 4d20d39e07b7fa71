/*
 * Packs and unpacks one binary gateway frame, header fields at fixed offsets followed by the
 * payload. Encoding and decoding share the big-endian and id helpers, so an offset changed in one
 * must change in the other. The helpers do no bounds checks; both public functions size or check
 * the buffer before they call them.
 */
#include "comm/gateway/gateway_frame.h"

#include <string>

#include "core/uuid.h"

namespace orvo::comm {
namespace {

// Writes the most significant byte first: 258 with width 4 becomes 00 00 01 02. Bits above the
// width are dropped.
void put_be(std::string& out, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xff);
}

std::uint64_t get_be(std::string_view in, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    // The cast to an unsigned byte keeps a char of 0x80 or above from sign-extending and setting
    // the higher bits of the result.
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<std::uint8_t>(in[at + i]);
    return v;
}

void put_id(std::string& out, std::size_t at, const FrameId& id) {
    for (std::size_t i = 0; i < id.size(); ++i) out[at + i] = static_cast<char>(id[i]);
}

FrameId get_id(std::string_view in, std::size_t at) {
    FrameId id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(in[at + i]);
    return id;
}

}  // namespace

std::string FrameError::to_string() const {
    if (const auto* e = std::get_if<UnsupportedVersion>(&error))
        return "unsupported protocol version: got " + std::to_string(e->got) + ", want " +
               std::to_string(kFrameVersion);
    if (const auto* e = std::get_if<PayloadTooLarge>(&error))
        return "payload exceeds maximum size (" + std::to_string(e->length) + " > " + std::to_string(kMaxFramePayload) +
               ")";
    if (const auto* e = std::get_if<ShortRead>(&error))
        return "short read: need " + std::to_string(e->need) + " bytes, got " + std::to_string(e->got);
    return "io: " + std::get<Io>(error).text;
}

std::expected<std::string, FrameError> encode_frame(const GatewayFrame& header, std::string_view payload) {
    // The reported length is capped at UINT32_MAX before the narrowing cast, so a huge size is not
    // reported as a small one.
    if (payload.size() > kMaxFramePayload)
        return std::unexpected(FrameError{FrameError::PayloadTooLarge{
            static_cast<std::uint32_t>(std::min<std::size_t>(payload.size(), UINT32_MAX))}});
    std::string out(kFrameHeaderSize + payload.size(), '\0');
    out[0] = static_cast<char>(kFrameVersion);
    out[1] = static_cast<char>(header.frame_type);
    out[2] = static_cast<char>(header.flags);
    put_be(out, 3, payload.size(), 4);
    put_id(out, 7, header.message_id);
    put_id(out, 23, header.conversation_id);
    put_be(out, 39, header.sequence, 8);
    out.replace(kFrameHeaderSize, payload.size(), payload);
    return out;
}

std::expected<GatewayFrame, FrameError> decode_frame(std::string_view bytes) {
    if (bytes.size() < kFrameHeaderSize)
        return std::unexpected(FrameError{FrameError::ShortRead{kFrameHeaderSize, bytes.size()}});
    auto version = static_cast<std::uint8_t>(bytes[0]);
    if (version != kFrameVersion) return std::unexpected(FrameError{FrameError::UnsupportedVersion{version}});
    auto len = static_cast<std::uint32_t>(get_be(bytes, 3, 4));
    // Tested before the size of the input: with len at most 32768 the sum below cannot overflow,
    // and an oversized claim is reported as such even when its bytes are absent.
    if (len > kMaxFramePayload) return std::unexpected(FrameError{FrameError::PayloadTooLarge{len}});
    if (bytes.size() < kFrameHeaderSize + len)
        return std::unexpected(FrameError{FrameError::ShortRead{kFrameHeaderSize + len, bytes.size()}});
    GatewayFrame f;
    f.version = version;
    f.frame_type = static_cast<std::uint8_t>(bytes[1]);
    f.flags = static_cast<std::uint8_t>(bytes[2]);
    f.payload_len = len;
    f.message_id = get_id(bytes, 7);
    f.conversation_id = get_id(bytes, 23);
    f.sequence = get_be(bytes, 39, 8);
    // A view, so the frame must not outlive `bytes`; input beyond the stated length is ignored.
    f.payload = bytes.substr(kFrameHeaderSize, len);
    return f;
}

std::string id_text(const FrameId& id) { return core::uuid_bytes_text(id); }

}  // namespace orvo::comm
