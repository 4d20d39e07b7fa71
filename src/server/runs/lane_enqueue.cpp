/*
 * Wraps the lanes in a callable that turns a lane name, a label and a piece of work into a
 * LaneTask and enqueues it.
 */
#include "server/runs/lane_enqueue.h"

#include <algorithm>
#include <chrono>

#include "server/runs/lane_queue.h"

namespace orvo::server {

agent::orchestration::LaneEnqueue lane_enqueue(std::weak_ptr<LaneManager> lanes) {
    return [lanes](std::string lane, std::string label, std::function<void()> work) {
        // Locked at each call, so the callable itself does not keep the lanes alive.
        auto manager = lanes.lock();
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto ns = std::max<std::int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count(), 0);
        // No key or serial key is set, so only the lane's overall cap can hold this task back.
        LaneTask task;
        task.task_id = lane + "-" + std::to_string(ns);
        task.lane = lane;
        task.description = std::move(label);
        task.work = [work = std::move(work)] { work(); };
        task.warn_after = std::chrono::milliseconds(2000);
        enqueue_on_lane(manager.get(), lane, std::move(task));
    };
}

}  // namespace orvo::server
