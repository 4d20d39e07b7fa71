#pragma once
// One lane: a first-in first-out queue of agent work drained by its own pump
// thread, which starts queued tasks as the lane's limits allow. A task whose
// concurrency key is at its limit waits while tasks with other keys behind
// it may start.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace orvo::server {

struct LaneTask {
    std::string task_id;
    std::string lane;
    std::string description;
    std::string key;  // the concurrency key (the agent id of a chat run)
    std::chrono::steady_clock::time_point enqueued_at = std::chrono::steady_clock::now();
    std::move_only_function<void()> work;
    std::chrono::milliseconds warn_after{2000};  // queue wait that is logged
};

class LaneQueue {
public:
    // Limits of 0 mean no limit.
    LaneQueue(std::string name, std::size_t max_concurrent, std::size_t per_key_limit);
    ~LaneQueue();  // stops the pump; queued tasks are dropped, running ones finish
    LaneQueue(const LaneQueue&) = delete;
    LaneQueue& operator=(const LaneQueue&) = delete;

    void enqueue(LaneTask task);
    const std::string& name() const { return name_; }
    std::size_t queued() const;
    std::size_t running() const;
    // Stops taking work and waits for running tasks.
    void shutdown();

private:
    void pump();
    bool may_start(const LaneTask& t) const;
    void finished(const std::string& key);

    std::string name_;
    std::size_t max_concurrent_;
    std::size_t per_key_limit_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<LaneTask> queue_;
    std::map<std::string, std::size_t> running_by_key_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::thread pump_;
};

// The "main" lane of user chats: no overall cap, two running tasks per key.
std::shared_ptr<LaneQueue> make_main_lane();

// The lane task id of a chat run: lane, "-", Unix time in nanoseconds.
std::string lane_task_id(const std::string& lane);

}  // namespace orvo::server
