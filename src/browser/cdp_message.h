#pragma once
// The DevTools-protocol messages the browser writes on its pipe: frames
// ended by a NUL byte, each a JSON object that is either the answer to one
// of our commands ("id" with "result" or "error") or an event ("method",
// "params", and "sessionId" when it comes from a page).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::browser {

struct CdpMessage {
    std::optional<std::uint64_t> id;   // answers
    std::string method;                // events
    std::string session_id;            // "" for the browser's own
    core::JsonValue result;            // an answer's "result" or an event's "params"
    std::optional<std::string> error;  // an answer's error message
};

// Reads one frame (without its NUL). Anything that is no JSON object, an
// "id" that is no unsigned integer, or a message that is neither answer
// nor event is an error text.
std::expected<CdpMessage, std::string> parse_cdp_message(std::string_view frame);

// The DevTools WebSocket named by a browser's GET /json/version answer,
// accepted only on ws://127.0.0.1:<port>/.
std::expected<std::string, std::string> devtools_socket_url(std::string_view version_body, std::uint16_t port);

// Cuts the byte stream into frames. A frame longer than the limit is an
// error and the stream is useless afterwards.
class CdpFrameSplitter {
public:
    static constexpr std::size_t kMaxFrameBytes = 64u << 20;

    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole frame; none when more bytes are needed. An error when
    // the pending frame has grown past the limit.
    std::expected<std::optional<std::string>, std::string> next();

private:
    std::string buffer_;
    std::size_t scanned_ = 0;
};

}  // namespace orvo::browser
