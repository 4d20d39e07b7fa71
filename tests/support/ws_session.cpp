/*
 * Opens a session over a WsTestClient and collects parsed frames until a predicate accepts one.
 * The constructor runs the handshake in order (connect, welcome, connect frame, auth_ok), and the
 * first step that fails writes failure_ and ends it. Every wait for a frame after the welcome goes
 * through read_frames_until.
 */
#include "support/ws_session.h"

#include <nlohmann/json.hpp>

namespace orvo::test {

using nlohmann::json;

std::string FramesRead::dump() const { return json(frames).dump(); }

FramesRead read_frames_until(WsTestClient& ws, const std::function<bool(const json&)>& last,
                             std::chrono::milliseconds limit) {
    FramesRead out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Worked out anew for each frame, so `limit` bounds the whole wait: with 90 s and a first
        // frame after 30 s, the next read gets 60 s.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return out;
        auto text = ws.next_text(left);
        if (!text) return out;
        // Text that isn't JSON becomes a discarded value instead of an exception. It is kept and
        // shown to `last` too, so a predicate has to cope with it.
        out.frames.push_back(json::parse(*text, nullptr, false));
        if (last(out.frames.back())) {
            out.reached = true;
            return out;
        }
    }
}

bool is_frame(const json& frame, std::string_view type) {
    // The order matters: [] on a const object needs the key to exist, and get_ref throws when the
    // value isn't a string.
    return frame.is_object() && frame.contains("type") && frame["type"].is_string() &&
           frame["type"].get_ref<const std::string&>() == type;
}

WsSession::WsSession(std::uint16_t port, net::Headers headers, std::chrono::milliseconds limit)
    : WsTestClient(port, "/ws", std::move(headers)) {
    // Qualified because WsSession::ok() only looks at failure_, which is still empty here and
    // would report success.
    if (!WsTestClient::ok()) {
        failure_ = "the socket did not connect: " + error().message;
        return;
    }
    auto welcome = next_text(limit);
    if (!welcome) {
        failure_ = "no welcome came";
        return;
    }
    welcome_ = *welcome;
    if (!is_frame(json::parse(welcome_, nullptr, false), "connected")) {
        failure_ = "the welcome was " + welcome_;
        return;
    }
    if (!send(R"({"type":"connect"})")) {
        failure_ = "the connect frame was not sent";
        return;
    }
    // Whole-object equality: an auth_ok frame with a further member would not be accepted.
    auto read = frames_until([](const json& frame) { return frame == json{{"type", "auth_ok"}}; }, limit);
    if (!read.reached) {
        failure_ = "no auth_ok came; before it: " + read.dump();
        return;
    }
    // The last frame is the accepted auth_ok itself; only those ahead of it belong in
    // before_auth_.
    read.frames.pop_back();
    for (const auto& frame : read.frames) before_auth_.push_back(frame.dump());
}

bool WsSession::send_frame(const json& frame) { return send(frame.dump()); }

bool WsSession::chat(std::string_view session_id, std::string_view prompt, std::string_view message_id) {
    json frame{{"type", "chat"}, {"data", {{"prompt", prompt}, {"session_id", session_id}}}};
    if (!message_id.empty()) frame["message_id"] = message_id;
    return send_frame(frame);
}

FramesRead WsSession::frames_until(const std::function<bool(const json&)>& last, std::chrono::milliseconds limit) {
    return read_frames_until(*this, last, limit);
}

}  // namespace orvo::test
