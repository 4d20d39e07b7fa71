#include "comm/tunnel/yamux_frame.h"

namespace orvo::comm::yamux {

namespace {

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t get(std::string_view b, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

}  // namespace

std::string encode_header(const FrameHeader& h) {
    std::string out;
    out.reserve(kHeaderSize);
    out.push_back(static_cast<char>(h.version));
    out.push_back(static_cast<char>(h.type));
    put16(out, h.flags);
    put32(out, h.stream_id);
    put32(out, h.length);
    return out;
}

std::string encode_frame(FrameType type, std::uint16_t flags, std::uint32_t stream_id, std::uint32_t length,
                         std::string_view body) {
    std::string out = encode_header({0, static_cast<std::uint8_t>(type), flags, stream_id, length});
    out.append(body);
    return out;
}

std::optional<FrameHeader> decode_header(std::string_view bytes) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    FrameHeader h;
    h.version = static_cast<std::uint8_t>(bytes[0]);
    h.type = static_cast<std::uint8_t>(bytes[1]);
    h.flags = static_cast<std::uint16_t>(get(bytes, 2, 2));
    h.stream_id = get(bytes, 4, 4);
    h.length = get(bytes, 8, 4);
    return h;
}

}  // namespace orvo::comm::yamux
