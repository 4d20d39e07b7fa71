#pragma once
// The one parse of a client's text frame, for every socket endpoint: the
// limits of a request body (its size, and the reader's nesting limit of 128
// levels) and the rules of the strict reader (core/json_reader.h). Nothing
// beyond it walks the frame without those bounds.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::server {

// Largest client frame read, the same as the largest request body
// (kMaxBodyBytes).
inline constexpr std::size_t kMaxSocketFrameBytes = 2'097'152;

struct SocketFrameError {
    enum class Kind : std::uint8_t {
        too_large,      // more than kMaxSocketFrameBytes
        too_deep,       // nested beyond the reader's limit
        not_json,       // any other text that is not one JSON document
        not_an_object,  // JSON, but not an object
    };
    Kind kind = Kind::not_json;
    std::string message;

    // The limits refuse frames a client may not know to be wrong: those are
    // answered. Other malformed frames are dropped without an answer.
    bool answered() const { return kind == Kind::too_large || kind == Kind::too_deep; }
};

// The frame as a JSON object (a member repeated keeps the later value).
std::expected<nlohmann::json, SocketFrameError> parse_socket_frame(std::string_view text);

// The socket's answer to a refused frame: {"data":{"error":message},"type":"error"}.
std::string socket_error_frame(std::string_view message);

}  // namespace orvo::server
