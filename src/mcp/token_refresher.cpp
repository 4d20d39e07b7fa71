/*
 * Renews MCP OAuth tokens on a background thread before they expire. The thread sleeps on cv_
 * until a tick, a wake or a stop, then run_pass walks the integrations and asks the service for
 * each renewal that is due. The mutex guards the flags and the pass counter that the loop shares
 * with its callers, and it is released while a pass runs.
 */
#include "mcp/token_refresher.h"

#include "core/log.h"
#include "core/log_result.h"
#include "core/thread_name.h"
#include "core/time.h"
#include "db/integration_queries.h"
#include "db/store.h"
#include "mcp/integrations.h"

namespace orvo::mcp {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::integrations");
    return l;
}

}  // namespace

McpTokenRefresher::McpTokenRefresher(std::shared_ptr<IntegrationService> service, Options options)
    : service_(std::move(service)), options_(std::move(options)) {
    if (!options_.now) options_.now = [] { return core::now_unix(); };
}

McpTokenRefresher::~McpTokenRefresher() { stop(); }

// Does nothing when a thread was already started or after stop(), because stopping_ is never
// cleared.
void McpTokenRefresher::start() {
    std::lock_guard lk(mu_);
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] {
        core::name_this_thread("mcp tokens");
        loop();
    });
}

void McpTokenRefresher::stop() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    // A thread cannot join itself, so a stop() reached from the task only sets the flag and lets
    // the loop end.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void McpTokenRefresher::wake() {
    {
        std::lock_guard lk(mu_);
        woken_ = true;
    }
    // The loop and the callers of wait_idle_after sleep on the same cv_, so notifying just one
    // could rouse the wrong sleeper.
    cv_.notify_all();
}

std::uint64_t McpTokenRefresher::passes() const {
    std::lock_guard lk(mu_);
    return passes_;
}

bool McpTokenRefresher::wait_idle_after(std::uint64_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return passes_ >= n && idle_ && !woken_; });
}

void McpTokenRefresher::loop() {
    using clock = std::chrono::steady_clock;
    auto next_tick = clock::now();  // the first tick is due at once
    std::unique_lock lk(mu_);
    while (!stopping_) {
        idle_ = true;
        cv_.notify_all();
        cv_.wait_until(lk, next_tick, [&] { return stopping_ || woken_; });
        if (stopping_) break;
        idle_ = false;
        const auto now = clock::now();
        // A due tick leaves woken_ set, so a wake that arrives together with it still gets a pass
        // of its own in the next round.
        if (now >= next_tick) {
            // A late tick is not made up for: the next one is a period from now.
            next_tick = std::max(next_tick + options_.period, now);
            // With a period of 300 s and a tick due at 0, running at 100 sets the next to 300,
            // while running at 700 sets it to 1000.
            if (next_tick == now) next_tick = now + options_.period;
        } else {
            woken_ = false;
            log().info("mcp token refresher: wake kick, refreshing immediately");
        }
        // run_pass locks mu_ itself, and the mutex is not recursive.
        lk.unlock();
        run_pass();
        lk.lock();
        ++passes_;
    }
    // An ended loop does not count as idle, so wait_idle_after returns false once its timeout is
    // over.
    idle_ = false;
    cv_.notify_all();
}

void McpTokenRefresher::run_pass() {
    const auto& store = *service_->store();
    auto rows = db::list_mcp_integrations(store);
    if (!rows) {
        log().warn("token refresher: failed to list MCP integrations", {{"error", rows.error().to_string()}});
        return;
    }
    for (const auto& row : *rows) {
        {
            // Checked before each row, so a stop waits for one renewal at most and not for the
            // whole list.
            std::lock_guard lk(mu_);
            if (stopping_) return;
        }
        if (row.auth_type != "oauth" || !row.is_enabled || *row.is_enabled == 0) continue;
        // Marked once already; the user has to authorize it again.
        if (row.connection_status == "needs_reauth") continue;
        auto cred = db::get_mcp_credential(store, row.id, "oauth_token");
        if (!cred || !*cred) continue;
        const auto& c = **cred;
        if (!c.refresh_token || !c.expires_at) continue;
        std::int64_t now = options_.now();
        if (now < 0) now = 0;
        // A token that expires at 10000 is left alone until 9100 and renewed from then on.
        if (now < *c.expires_at - kTokenRenewalMarginSeconds) continue;
        auto renewed = service_->refresh_mcp_token(row.id);
        if (renewed) {
            log().info("proactively refreshed MCP OAuth token", {{"name", row.name}});
        } else if (renewed.error().definite) {
            core::warn_if_failed(log(), "failed to store MCP connection status",
                                 db::update_mcp_connection_status(store, row.id, "needs_reauth", 0));
            log().warn("proactive MCP token refresh failed \u2014 needs reauth",
                       {{"name", row.name}, {"error", renewed.error().text}});
        } else {
            log().warn("proactive MCP token refresh failed", {{"name", row.name}, {"error", renewed.error().text}});
        }
    }
}

}  // namespace orvo::mcp
