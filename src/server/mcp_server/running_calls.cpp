/*
 * Keeps a cancellation token for each running call in a table guarded by one mutex. add puts a
 * token in and returns a handle, cancel trips the tokens under a session and id, and the handle's
 * end takes its entry out.
 */
#include "server/mcp_server/running_calls.h"

#include <nlohmann/json.hpp>

namespace orvo::server::mcp_server {
namespace {

// One text per (session, id): the session's length leads, so no pair of
// texts can spell another pair's key.
std::string key_of(std::string_view session, const nlohmann::json& id) {
    // The id goes in as JSON, so the number 7 and the text "7" differ: session "ab" with 7 gives
    // "2:ab7". Invalid UTF-8 is replaced because dump would otherwise throw.
    return std::to_string(session.size()) + ":" + std::string(session) +
           id.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

RunningCalls::Registration::~Registration() {
    // A handle that was moved from owns no entry.
    if (!calls_) return;
    std::lock_guard lk(calls_->mu_);
    calls_->calls_.erase(at_);
}

RunningCalls::Registration RunningCalls::add(std::string_view session, const nlohmann::json& id) {
    std::lock_guard lk(mu_);
    // A multimap keeps two calls with the same key apart, and its iterators stay valid while other
    // entries come and go, so the handle can erase exactly its own.
    return Registration(*this, calls_.emplace(key_of(session, id), core::CancellationToken()));
}

std::size_t RunningCalls::cancel(std::string_view session, const nlohmann::json& id) {
    std::lock_guard lk(mu_);
    auto [begin, end] = calls_.equal_range(key_of(session, id));
    std::size_t n = 0;
    // The entries stay in the table; their handles remove them when the calls end.
    for (auto it = begin; it != end; ++it, ++n) it->second.cancel();
    return n;
}

RunningCalls& running_calls() {
    static RunningCalls calls;
    return calls;
}

}  // namespace orvo::server::mcp_server
