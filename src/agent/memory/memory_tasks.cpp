#include "agent/memory/memory_tasks.h"

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace orvo::agent::memory {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::memory_flush");
    return l;
}

struct InFlight {
    std::mutex mu;
    std::vector<core::JoinHandle<void>> tasks;
};

// Never destroyed: pool threads may still track work while the process exits.
InFlight& in_flight() {
    static auto* list = new InFlight();
    return *list;
}

void drop_finished(std::vector<core::JoinHandle<void>>& tasks) {
    std::erase_if(tasks, [](const core::JoinHandle<void>& h) { return !h.valid() || h.is_finished(); });
}

}  // namespace

void track_in_flight_task(core::JoinHandle<void> handle) {
    auto& list = in_flight();
    std::lock_guard lk(list.mu);
    drop_finished(list.tasks);
    list.tasks.push_back(std::move(handle));
}

void drain_in_flight_tasks(std::chrono::milliseconds limit) {
    // The tasks still running when the list is taken are the ones waited
    // for and counted, whether or not they end a moment later.
    std::vector<core::JoinHandle<void>> tasks;
    {
        auto& list = in_flight();
        std::lock_guard lk(list.mu);
        drop_finished(list.tasks);
        tasks.swap(list.tasks);
    }
    if (tasks.empty()) return;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    log().info("draining in-flight memory extractions...", {{"count", tasks.size()}, {"timeout_secs", secs}});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto& task : tasks) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !task.wait_for(left)) {
            log().warn("extraction drain timed out after " + std::to_string(secs) +
                       "s \xE2\x80\x94 some tasks may be lost");
            return;  // the rest run on; their handles are let go
        }
    }
    log().info("all in-flight extractions drained");
}

std::size_t in_flight_task_count() {
    auto& list = in_flight();
    std::lock_guard lk(list.mu);
    return list.tasks.size();
}

}  // namespace orvo::agent::memory
