#include "comm/cloud/cloud_decode.h"

#include <nlohmann/json.hpp>

namespace orvo::comm {

namespace {

// "invalid type: string \"x\", expected i64" -> "invalid type: string,
// expected i64"; the same for "invalid value: ...".
std::string without_value(std::string message) {
    for (std::string_view lead : {"invalid type: ", "invalid value: "}) {
        if (!message.starts_with(lead)) continue;
        const auto expected = message.find(", expected ", lead.size());
        if (expected == std::string::npos) return message;
        const auto quote = message.find_first_of("`\"", lead.size());
        if (quote == std::string::npos || quote > expected) return message;
        std::size_t cut = quote;
        while (cut > lead.size() && message[cut - 1] == ' ') --cut;
        return message.substr(0, cut) + message.substr(expected);
    }
    return message;
}

}  // namespace

std::string cloud_decode_detail(const core::JsonError& error) {
    core::JsonError redacted = error;
    redacted.message = without_value(error.message);
    return redacted.text();
}

std::string cloud_decode_failure(const core::JsonError& error) {
    return "decode response: " + cloud_decode_detail(error);
}

std::expected<void, std::string> accept_any_answer(std::string_view body) {
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
    return expect_json_answer(body);
}

std::expected<void, std::string> expect_json_answer(std::string_view body) {
    core::JsonReader r(body);
    if (auto s = r.skip_value(); !s) return std::unexpected(cloud_decode_failure(s.error()));
    if (auto s = r.finish(); !s) return std::unexpected(cloud_decode_failure(s.error()));
    return {};
}

}  // namespace orvo::comm
