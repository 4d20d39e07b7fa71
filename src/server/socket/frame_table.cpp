/*
 * Joins the frame rows of four parts into one list and looks rows up in it by type. The accepted
 * types are written out here a second time, apart from the rows, so that check_frame_handlers has
 * something independent to compare the rows with, in both directions. The set of seen message ids
 * stands apart from the table and belongs to whoever holds the object.
 */
#include "server/socket/frame_table.h"

#include <algorithm>
#include <vector>

namespace orvo::server {

namespace {

constexpr std::size_t kSeenMessageIds = 1000;

// clang-format off
constexpr std::string_view kClientFrameTypes[] = {
    // The connection itself and chat messages.
    "connect", "auth", "ping", "chat", "rewrite",
    // Run control.
    "cancel", "cancel_all", "check_stream", "list_active_runs", "list_run_children",
    // Answers to waiting runs, and the two that need no run.
    "approval_response", "ask_response", "plan_response", "request_introduction", "presence",
    // Conversations and agent-to-UI surfaces.
    "session_reset", "session_compact", "restore_version", "a2ui_close", "a2ui_action",
};
// clang-format on

std::vector<FrameBinding> compose() {
    std::vector<FrameBinding> out;
    for (auto part : {connection_frames(), run_control_frames(), answer_frames(), session_frames()}) {
        // The rows are copied, but their type is a string_view, so the text behind it must outlive
        // the list.
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

}  // namespace

bool SeenMessageIds::duplicate(const std::string& id) {
    if (ids_.contains(id)) return true;
    // Clearing comes before the insert, so the set never holds more than 1000 ids. With 1000 held,
    // the next new id empties the set and is then the only one in it; an id from before that
    // counts as new again.
    if (ids_.size() >= kSeenMessageIds) ids_.clear();
    ids_.insert(id);
    return false;
}

std::span<const std::string_view> client_frame_types() { return kClientFrameTypes; }

std::span<const FrameBinding> client_frame_handlers() {
    // Composed on the first call and kept for the rest of the run, so the span handed out and the
    // row pointers found through it stay valid.
    static const std::vector<FrameBinding> rows = compose();
    return rows;
}

const FrameBinding* find_frame_handler(std::span<const FrameBinding> handlers, std::string_view type) {
    auto it = std::find_if(handlers.begin(), handlers.end(), [type](const FrameBinding& b) { return b.type == type; });
    return it == handlers.end() ? nullptr : &*it;
}

types::Result<void> check_frame_handlers(std::span<const FrameBinding> handlers,
                                         std::span<const std::string_view> types) {
    auto listed = [&](std::string_view t) { return std::find(types.begin(), types.end(), t) != types.end(); };
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        const auto type = handlers[i].type;
        if (!listed(type)) {
            return std::unexpected(types::CoreError::server("socket frame handler bound to \"" + std::string(type) +
                                                            "\", a type the frame table does not list"));
        }
        // Only the rows before this one are searched, otherwise a row would match itself. With the
        // same type at 3 and 7, the failure comes at i = 7; at i = 0 the searched range is empty.
        if (find_frame_handler(handlers.first(i), type)) {
            return std::unexpected(
                types::CoreError::server("socket frame type \"" + std::string(type) + "\" is bound twice"));
        }
        if (!handlers[i].handler) {
            return std::unexpected(
                types::CoreError::server("socket frame type \"" + std::string(type) + "\" is bound to no function"));
        }
    }
    // By now the rows are known to be listed, unique and bound to a function, which leaves a type
    // without a row as the one mismatch to look for.
    for (auto type : types) {
        if (!find_frame_handler(handlers, type)) {
            return std::unexpected(types::CoreError::server("socket frame type \"" + std::string(type) +
                                                            "\" of the frame table has no handler"));
        }
    }
    return {};
}

}  // namespace orvo::server
