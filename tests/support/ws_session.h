#pragma once
// The interface socket (/ws) of a server on this machine, the way the page
// opens it: connect, read the welcome, authenticate with {"type":"connect"}
// and read its auth_ok. Then chats and reads of frames up to the one a test
// waits for, with a deadline.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/ws_test_client.h"

namespace orvo::test {

// What came before a wait ended.
struct FramesRead {
    std::vector<nlohmann::json> frames;  // in order; the accepted one last when `reached`
    bool reached = false;                // false: the deadline passed or the socket ended first
    // The frames as one JSON array, for a failure's message.
    std::string dump() const;
};

// Reads frames (text messages parsed as JSON) until `last` accepts one or
// `limit` has passed.
FramesRead read_frames_until(WsTestClient& ws, const std::function<bool(const nlohmann::json&)>& last,
                             std::chrono::milliseconds limit = std::chrono::seconds(90));

// True when the frame's "type" is `type`.
bool is_frame(const nlohmann::json& frame, std::string_view type);

class WsSession : public WsTestClient {
public:
    // Connects to ws://127.0.0.1:<port>/ws and opens the session: the
    // welcome and then the auth_ok must come, each within `limit`. Check
    // ok(), and failure() when it is false.
    explicit WsSession(std::uint16_t port, net::Headers headers = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Connected, welcomed ({"type":"connected",…}) and answered {"type":"auth_ok"}.
    bool ok() const { return failure_.empty(); }
    // What went wrong in the opening; empty when it went through.
    const std::string& failure() const { return failure_; }
    // The welcome frame's text.
    const std::string& welcome() const { return welcome_; }
    // The frames that came between the welcome and the auth_ok: the socket
    // hears the server's broadcasts from its welcome on.
    const std::vector<std::string>& before_auth() const { return before_auth_; }

    bool send_frame(const nlohmann::json& frame);
    // Sends {"type":"chat","message_id":…,"data":{"prompt":…,"session_id":…}};
    // without a message_id when it is empty.
    bool chat(std::string_view session_id, std::string_view prompt, std::string_view message_id = {});
    // read_frames_until on this socket.
    FramesRead frames_until(const std::function<bool(const nlohmann::json&)>& last,
                            std::chrono::milliseconds limit = std::chrono::seconds(90));

private:
    std::string failure_;
    std::string welcome_;
    std::vector<std::string> before_auth_;
};

}  // namespace orvo::test
