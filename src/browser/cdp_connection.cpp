/*
 * Lets several threads issue commands over one transport while a single reader thread receives for
 * all of them. A call enters its id in the pending table, sends, and sleeps on the condition
 * variable until the reader fills that entry, the connection dies or time runs out. The pending
 * table and the load counts are guarded by one mutex, and one condition variable wakes both kinds
 * of waiter, so each rechecks its own condition.
 */
#include "browser/cdp_connection.h"

#include <nlohmann/json.hpp>

#include "browser/cdp_message.h"

namespace orvo::browser {

CdpConnection::CdpConnection(std::unique_ptr<CdpTransport> transport) : transport_(std::move(transport)) {
    reader_ = std::thread([this] { read_loop(); });
}

CdpConnection::~CdpConnection() {
    // The reader notices the flag once its current receive returns, so the join usually takes up
    // to about 100 ms. It must finish before the members it uses are destroyed.
    stopping_.store(true);
    if (reader_.joinable()) reader_.join();
    mark_dead();
}

void CdpConnection::mark_dead() {
    std::lock_guard lock(mu_);
    alive_.store(false);
    for (auto& [id, p] : pending_) {
        // Entries already answered keep their result, even if their caller has not woken yet.
        if (!p.done) {
            p.done = true;
            p.closed = true;
        }
    }
    cv_.notify_all();
}

void CdpConnection::read_loop() {
    while (!stopping_.load()) {
        auto received = transport_->receive(std::chrono::milliseconds(100));
        if (received.ended) break;
        if (!received.message) continue;
        auto msg = parse_cdp_message(*received.message);
        if (!msg) continue;  // a message we cannot read answers nobody
        std::lock_guard lock(mu_);
        if (msg->id) {
            auto it = pending_.find(*msg->id);
            // The caller has timed out and erased its entry, so a late answer is dropped.
            if (it == pending_.end()) continue;
            it->second.done = true;
            if (msg->error) {
                it->second.error = *msg->error;
            } else {
                it->second.result = std::move(msg->result);
            }
            cv_.notify_all();
        } else if (msg->method == "Page.loadEventFired") {
            ++loads_[msg->session_id];
            cv_.notify_all();
        }
    }
    mark_dead();
}

CdpResult<core::JsonValue> CdpConnection::call(std::string_view method, const nlohmann::json& params,
                                               std::string_view session_id, std::chrono::milliseconds timeout) {
    using Kind = CdpCallError::Kind;
    const auto closed = [] { return std::unexpected(CdpCallError{Kind::Closed, "connection closed"}); };
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mu_);
        // Checked under the same lock that adds the entry: mark_dead either runs first and the
        // call is refused, or finds the entry and closes it.
        if (!alive_.load()) return closed();
        id = next_id_++;
        // Entered before sending, because the answer may arrive before this thread starts to wait.
        pending_[id];
    }
    nlohmann::json msg = {{"id", id}, {"method", std::string(method)}, {"params", params}};
    if (!session_id.empty()) msg["sessionId"] = std::string(session_id);
    // Sent without the lock, so a blocked write does not keep the reader from delivering other
    // answers.
    const bool written = transport_->send(msg.dump());
    std::unique_lock lock(mu_);
    if (!written) {
        pending_.erase(id);
        return closed();
    }
    bool done = cv_.wait_for(lock, timeout, [&] { return pending_[id].done; });
    Pending p = std::move(pending_[id]);
    pending_.erase(id);
    if (!done) return std::unexpected(CdpCallError{Kind::TimedOut, "timed out"});
    if (p.closed) return closed();
    if (!p.result) return std::unexpected(CdpCallError{Kind::Browser, std::move(p.error)});
    return std::move(*p.result);
}

std::uint64_t CdpConnection::load_count(const std::string& session_id) const {
    std::lock_guard lock(mu_);
    auto it = loads_.find(session_id);
    return it == loads_.end() ? 0 : it->second;
}

// Take `seen` from load_count before starting the navigation: with seen = 2, a third load ends the
// wait even if it fired before this call. A dead connection gives false, even when the count has
// passed.
bool CdpConnection::wait_for_load(const std::string& session_id, std::uint64_t seen,
                                  std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] {
        auto it = loads_.find(session_id);
        return (it != loads_.end() && it->second > seen) || !alive_.load();
    }) && alive_.load();
}

}  // namespace orvo::browser
