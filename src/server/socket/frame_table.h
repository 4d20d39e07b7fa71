#pragma once
// The frames a client sends on /ws, as data: the types this build acts on,
// and the handlers bound to them by type, one row each, the way the API's
// handlers are bound to the route table by name.
//
//   constexpr FrameBinding kRows[] = {{"cancel", cancel}, {"cancel_all", cancel_all}};
//
// A frame whose type no row binds is logged and ignored. The start-up check
// (check_frame_handlers) ends the run when a row binds a type the table
// lacks, binds one twice, or a type of the table has no row, so that a
// misspelt type cannot leave a frame silently unanswered.
#include <cstddef>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"

namespace orvo::server {

struct SocketBundle;

// The message ids of the chat frames one connection has seen: the latest
// 1000 at most (the set is emptied when full).
class SeenMessageIds {
public:
    // Whether `id` was seen before; records it otherwise.
    bool duplicate(const std::string& id);

private:
    std::set<std::string> ids_;
};

// One frame being handled: what every connection reads, the whole frame
// ({"type": ..., "data": {...}}), and the direct answer on this socket.
struct FrameCall {
    const SocketBundle& state;
    const nlohmann::json& frame;
    SeenMessageIds& seen;
    const std::function<void(std::string)>& reply;
};

using FrameHandler = void (*)(const FrameCall&);

struct FrameBinding {
    std::string_view type;
    FrameHandler handler;
};

// Every frame type a client may send that this build acts on.
std::span<const std::string_view> client_frame_types();

// The handler rows of every part that handles frames, composed in one list.
std::span<const FrameBinding> client_frame_handlers();

// The row bound to `type`; nullptr when none is.
const FrameBinding* find_frame_handler(std::span<const FrameBinding> handlers, std::string_view type);

// Fails naming the first row whose type `types` lacks or that repeats an
// earlier row's type, or the first type of `types` that no row binds.
types::Result<void> check_frame_handlers(std::span<const FrameBinding> handlers,
                                         std::span<const std::string_view> types);

// The rows of each part (client_socket.cpp, socket_answers.cpp,
// socket_sessions.cpp).
std::span<const FrameBinding> connection_frames();   // "connect", "auth", "ping", "chat", "rewrite"
std::span<const FrameBinding> run_control_frames();  // "cancel", "cancel_all", "check_stream", ...
std::span<const FrameBinding> answer_frames();       // "approval_response", "ask_response", ...
std::span<const FrameBinding> session_frames();      // "session_reset", "session_compact", ...

}  // namespace orvo::server
