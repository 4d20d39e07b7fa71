#include "server/agents/agent_change_restarts.h"

#include <mutex>
#include <thread>

#include "agent/agent_worker/agent_workers.h"
#include "core/cancellation.h"
#include "core/log.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::agent_workers");
    return l;
}

class ChangeRestarts final : public AgentChangeRestarts {
public:
    explicit ChangeRestarts(core::Receiver<agent::AgentFsEvent> changes)
        : changes_(std::move(changes)), thread_([this] { run(); }) {}
    ~ChangeRestarts() override { stop(); }

    void attach(std::weak_ptr<agent::worker::AgentWorkers> workers) override {
        std::lock_guard lock(mu_);
        workers_ = std::move(workers);
    }

    void stop() override {
        token_.cancel();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        for (;;) {
            auto event = changes_.recv_until(token_);
            if (!event) return;  // stopped, or the watcher is gone
            if (event->kind == agent::AgentFsEvent::Kind::Removed) continue;
            std::shared_ptr<agent::worker::AgentWorkers> workers;
            {
                std::lock_guard lock(mu_);
                workers = workers_.lock();
            }
            if (!workers || !workers->has_worker(event->key)) continue;
            log().info("agent folder changed, restarting agent worker", {{"agent", event->key}});
            workers->restart(event->key);
        }
    }

    core::Receiver<agent::AgentFsEvent> changes_;
    core::CancellationToken token_;
    std::mutex mu_;
    std::weak_ptr<agent::worker::AgentWorkers> workers_;
    std::thread thread_;  // last: started once the rest is made
};

}  // namespace

std::unique_ptr<AgentChangeRestarts> start_agent_change_restarts(core::Receiver<agent::AgentFsEvent> changes) {
    return std::make_unique<ChangeRestarts>(std::move(changes));
}

}  // namespace orvo::server
