/*
 * Turns a reported connection loss into delayed restarts on a job queue. lost() runs on the
 * caller's thread under record_mu_; the steps after it (on_lost, schedule, attempt) run as queue
 * jobs, which is why states_ needs no lock. attempt() calls the restart hook, whose outcome marks
 * the connection up, schedules the next attempt or drops the entry.
 */
#include "mcp/connection_restarts.h"

#include <algorithm>

#include "core/log.h"
#include "mcp/job_queue.h"

namespace orvo::mcp {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_mcp::sync");
    return l;
}

}  // namespace

ConnectionRestarts::ConnectionRestarts(Hooks hooks)
    : hooks_(std::move(hooks)), queue_(std::make_shared<JobQueue>("mcp-restarts")) {}

ConnectionRestarts::~ConnectionRestarts() { stop(); }

void ConnectionRestarts::stop() {
    {
        std::lock_guard lk(record_mu_);  // a loss being recorded ends first
        stopped_ = true;
    }
    queue_->stop();
}

// Doubling stops once the cap is reached, so a large n cannot overflow. n = 3 gives 8,000 ms; n =
// 9 passes 256,000, doubles to 512,000 and is cut to 300,000.
std::chrono::milliseconds ConnectionRestarts::delay_for(int n) {
    auto d = kRestartFirstDelay;
    for (int i = 0; i < n && d < kRestartMaxDelay; ++i) d *= 2;
    return std::min(d, kRestartMaxDelay);
}

void ConnectionRestarts::lost(const std::string& id, const std::string& reason) {
    // Shown at once, even while another integration's restart is under way.
    std::lock_guard lk(record_mu_);
    if (stopped_) return;
    if (hooks_.record_loss) hooks_.record_loss(id, reason);
    queue_->post([this, id] { on_lost(id); });
}

void ConnectionRestarts::on_lost(const std::string& id) {
    auto& st = states_[id];
    if (st.up && std::chrono::steady_clock::now() - st.up_since >= kRestartStableAfter) st.attempts = 0;
    st.up = false;
    schedule(id);
}

void ConnectionRestarts::schedule(const std::string& id) {
    auto& st = states_[id];
    const auto delay = delay_for(st.attempts);
    log().info("MCP server will be started again", {{"id", id}, {"attempt", st.attempts + 1}, {"delay_ms", delay.count()}});
    queue_->post_at(std::chrono::steady_clock::now() + delay, [this, id] { attempt(id); });
}

void ConnectionRestarts::attempt(const std::string& id) {
    auto it = states_.find(id);
    if (it == states_.end() || it->second.up) return;
    // Counted before the outcome is known and kept after Connected, so a connection that drops
    // again before kRestartStableAfter goes on with the longer pause.
    ++it->second.attempts;
    switch (hooks_.restart ? hooks_.restart(id) : RestartOutcome::Done) {
        case RestartOutcome::Connected:
            it->second.up = true;
            it->second.up_since = std::chrono::steady_clock::now();
            return;
        case RestartOutcome::Failed: schedule(id); return;
        case RestartOutcome::Done: states_.erase(id); return;
    }
}

}  // namespace orvo::mcp
