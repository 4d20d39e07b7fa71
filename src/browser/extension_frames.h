#pragma once
// The frames between the server and the browser extension's relay on
// /ws/extension: requests out (a tool call, a batch or a command) and the
// relay's hello and answers in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::browser {

struct ExtensionRequest {
    std::string tool;                  // the action or command; "" for a batch
    std::optional<std::string> session;
    core::JsonValue args;              // null for a command
    std::uint64_t id = 0;              // 0 for a command
    bool is_batch = false;
    bool is_command = false;
};

// The compact JSON text of the request's frame.
std::string request_frame(const ExtensionRequest& r);

struct HelloFrame {
    std::string browser;  // "unknown" when the hello names none
};
struct AnswerFrame {
    std::uint64_t id = 0;
    std::optional<std::string> error;  // the extension's error text
    core::JsonValue result;            // null when missing
};
struct OtherFrame {
    std::string type;  // "" when there is no text "type"
};
using ExtensionFrame = std::variant<HelloFrame, AnswerFrame, OtherFrame>;

// Reads one text frame; none when it is no JSON, or an answer whose "id"
// is no positive integer.
std::optional<ExtensionFrame> parse_extension_frame(std::string_view text);

}  // namespace orvo::browser
