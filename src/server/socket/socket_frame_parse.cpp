/*
 * Turns a client's text into a JSON object, or into an error whose kind tells the refusals apart,
 * and builds the frame that reports an error.
 */
#include "server/socket/socket_frame_parse.h"

#include <nlohmann/json.hpp>

#include "core/json_reader.h"

namespace orvo::server {

std::expected<nlohmann::json, SocketFrameError> parse_socket_frame(std::string_view text) {
    using Kind = SocketFrameError::Kind;
    // Tested before the parse, so an oversized text costs no parsing; a text of exactly 2097152
    // bytes still passes.
    if (text.size() > kMaxSocketFrameBytes) {
        return std::unexpected(SocketFrameError{Kind::too_large, "Failed to buffer the frame: length limit exceeded"});
    }
    auto value = core::parse_json(text);
    if (!value) {
        const auto& err = value.error();
        const Kind kind = err.too_deep ? Kind::too_deep : Kind::not_json;
        return std::unexpected(SocketFrameError{kind, "Failed to parse the frame as JSON: " + err.text()});
    }
    if (!value->is_object()) {
        return std::unexpected(SocketFrameError{Kind::not_an_object, "Failed to parse the frame: not a JSON object"});
    }
    return std::move(*value);
}

std::string socket_error_frame(std::string_view message) {
    nlohmann::json frame = nlohmann::json::object();
    frame["data"] = nlohmann::json{{"error", std::string(message)}};
    frame["type"] = "error";
    // dump() throws on text that is not UTF-8, so the message must be valid UTF-8.
    return frame.dump();
}

}  // namespace orvo::server
