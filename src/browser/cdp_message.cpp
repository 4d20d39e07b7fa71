/*
 * Turns raw DevTools bytes and JSON into checked values, reporting malformed input as error text
 * instead of throwing on bad syntax. Pipe bytes go through the splitter, whose frames are then fit
 * for the message parser; the socket address check stands apart and serves connections made over
 * WebSocket. The splitter keeps unfinished bytes between calls, so it needs one instance per
 * stream.
 */
#include "browser/cdp_message.h"

#include <nlohmann/json.hpp>

namespace orvo::browser {

std::expected<CdpMessage, std::string> parse_cdp_message(std::string_view frame) {
    auto v = nlohmann::json::parse(frame, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::unexpected("CDP message is not a JSON object");
    CdpMessage m;
    if (auto it = v.find("sessionId"); it != v.end()) {
        if (!it->is_string()) return std::unexpected("CDP message has a sessionId that is not a string");
        m.session_id = it->get<std::string>();
    }
    if (auto it = v.find("id"); it != v.end()) {
        // A negative or fractional id such as -1 or 1.0 is refused, since it could match no
        // pending command.
        if (!it->is_number_unsigned()) return std::unexpected("CDP message has an id that is not an unsigned integer");
        m.id = it->get<std::uint64_t>();
        // An "error" wins over a "result". Message "Invalid" with data "x" gives "Invalid: x";
        // data alone gives "unknown error: x".
        if (auto e = v.find("error"); e != v.end()) {
            std::string text = "unknown error";
            if (e->is_object()) {
                if (auto msg = e->find("message"); msg != e->end() && msg->is_string()) text = msg->get<std::string>();
                if (auto data = e->find("data"); data != e->end() && data->is_string())
                    text += ": " + data->get<std::string>();
            }
            m.error = std::move(text);
        } else if (auto r = v.find("result"); r != v.end()) {
            m.result = *r;
        } else {
            // An answer with neither field counts as success with an empty object, so the waiting
            // call still finds a result.
            m.result = nlohmann::json::object();
        }
        return m;
    }
    auto method = v.find("method");
    if (method == v.end() || !method->is_string() || method->get_ref<const std::string&>().empty())
        return std::unexpected("CDP message is neither answer nor event");
    m.method = method->get<std::string>();
    if (auto p = v.find("params"); p != v.end()) m.result = *p;
    return m;
}

std::expected<std::optional<std::string>, std::string> CdpFrameSplitter::next() {
    // Starts where the last search ended, so a large frame arriving in pieces is not rescanned.
    // After "ab" scanned_ is 2; feeding "c" and a NUL finds the end at 3 and yields "abc".
    auto end = buffer_.find('\0', scanned_);
    if (end == std::string::npos) {
        scanned_ = buffer_.size();
        if (buffer_.size() > kMaxFrameBytes) return std::unexpected("CDP frame exceeds the size limit");
        return std::optional<std::string>{};
    }
    // The NUL may arrive in the same feed that passes the limit, so a completed frame is measured
    // too.
    if (end > kMaxFrameBytes) return std::unexpected("CDP frame exceeds the size limit");
    std::string frame = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    scanned_ = 0;
    return std::optional<std::string>{std::move(frame)};
}

std::expected<std::string, std::string> devtools_socket_url(std::string_view version_body, std::uint16_t port) {
    auto value = nlohmann::json::parse(version_body, nullptr, false);
    if (!value.is_object() || !value.contains("webSocketDebuggerUrl") || !value["webSocketDebuggerUrl"].is_string())
        return std::unexpected("no webSocketDebuggerUrl in /json/version");
    std::string url = value["webSocketDebuggerUrl"].get<std::string>();
    // Only the browser's own port: an answer naming another host or port
    // is not followed.
    const std::string own = "ws://127.0.0.1:" + std::to_string(port) + "/";
    // The slash closing the prefix pins the whole port: for port 922, an address on 9222 does not
    // match.
    if (!url.starts_with(own) || url.find_first_of(" \r\n\t#?") != std::string::npos)
        return std::unexpected("webSocketDebuggerUrl is not on the browser's own port: " + url);
    return url;
}

}  // namespace orvo::browser
