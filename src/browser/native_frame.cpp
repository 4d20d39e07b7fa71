#include "browser/native_frame.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/json_write.h"

namespace orvo::browser {

namespace {

using nlohmann::json;

// Bytes read into memory at a time: a cut stream announcing 64 MiB holds
// only what came.
constexpr std::size_t kReadStep = std::size_t{1} << 20;

// Fills `buffer` whole; false when the input ended or failed first.
bool read_exactly(const ReadSome& read, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        long n = read(buffer + got, size - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::string type_of(const json& v) {
    if (v.is_object()) {
        if (auto t = v.find("type"); t != v.end() && t->is_string()) return t->get<std::string>();
    }
    return {};
}

std::string text_member_or_mark(const json& v, const char* key) {
    if (auto m = v.find(key); m != v.end() && m->is_string()) return m->get<std::string>();
    return "?";
}

}  // namespace

std::expected<std::string, NativeReadEnd> read_native_frame(const ReadSome& read) {
    char head[4];
    if (!read_exactly(read, head, sizeof head)) return std::unexpected(NativeReadEnd{NativeReadEnd::Kind::header_cut});
    std::uint32_t length = 0;
    std::memcpy(&length, head, sizeof length);
    if (length > kMaxNativeMessageBytes) return std::unexpected(NativeReadEnd{NativeReadEnd::Kind::too_long, length});
    std::string message;
    while (message.size() < length) {
        std::size_t start = message.size();
        message.resize(start + std::min<std::size_t>(kReadStep, length - start));
        if (!read_exactly(read, message.data() + start, message.size() - start))
            return std::unexpected(NativeReadEnd{NativeReadEnd::Kind::body_cut});
    }
    return message;
}

std::string native_frame(std::string_view message) {
    const auto length = static_cast<std::uint32_t>(message.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    frame.append(message);
    return frame;
}

ExtensionStep extension_message_step(std::string_view message) {
    ExtensionStep step;
    auto value = core::parse_json(message);
    if (!value) {
        step.diagnostic = "malformed JSON from extension: " + value.error().text();
        return step;
    }
    const std::string type = type_of(*value);
    if (type == "ping") {
        step.answer = R"({"type":"pong"})";
        return step;
    }
    if (type == "hello") {
        step.diagnostic = "extension hello (v" + text_member_or_mark(*value, "version") +
                          ", id=" + text_member_or_mark(*value, "extension_id") + ")";
        step.answer = R"({"type":"connected"})";
        step.to_server = core::dump_json(*value);
        return step;
    }
    step.diagnostic = "ext\u2192server: type=" + type;
    step.to_server = core::dump_json(*value);
    step.send_failure_ends = true;
    return step;
}

ServerStep server_message_step(std::string_view message) {
    ServerStep step;
    auto value = core::parse_json(message);
    if (!value) return step;
    std::string text = core::dump_json(*value);
    if (text.size() > kMaxMessageToBrowserBytes) {
        step.diagnostic = "server\u2192ext: dropped a message of " + std::to_string(text.size()) +
                          " bytes, over the browser's limit of " + std::to_string(kMaxMessageToBrowserBytes);
        return step;
    }
    step.diagnostic = "server\u2192ext: type=" + type_of(*value);
    step.to_extension = std::move(text);
    return step;
}

}  // namespace orvo::browser
