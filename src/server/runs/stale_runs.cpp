#include "server/runs/stale_runs.h"

#include "core/log.h"
#include "core/thread_name.h"
#include "core/time.h"
#include "server/runs/run_registry.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::ws");
    return l;
}

}  // namespace

StaleRunExpiry::StaleRunExpiry(std::weak_ptr<RunRegistry> registry, std::chrono::milliseconds period,
                               std::chrono::seconds max_idle, std::function<void(const std::string&)> on_expired,
                               std::function<bool(const std::string&)> still_queued)
    : registry_(std::move(registry)),
      period_(period),
      max_idle_(max_idle),
      on_expired_(std::move(on_expired)),
      still_queued_(std::move(still_queued)) {
    thread_ = std::thread([this] {
        core::name_this_thread("stale runs");
        loop();
    });
}

StaleRunExpiry::~StaleRunExpiry() { stop(); }

void StaleRunExpiry::stop() {
    stop_.cancel();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void StaleRunExpiry::loop() {
    do {
        auto registry = registry_.lock();
        if (!registry) return;
        auto now_unix = static_cast<std::uint64_t>(std::max<std::int64_t>(0, core::now_unix()));
        auto expired = registry->expire_stale_runs(max_idle_, now_unix, std::chrono::steady_clock::now(), started_,
                                                   still_queued_);
        if (!expired.empty()) log().warn("expired stale runs from global registry", {{"cleaned", expired.size()}});
        for (const auto& e : expired) {
            log().debug("expired stale run", {{"run_id", e.run_id}, {"session_key", e.session_key}});
            if (on_expired_) on_expired_(e.session_key);
        }
    } while (!stop_.wait_for(period_));
}

}  // namespace orvo::server
