#pragma once
// One background thread that runs jobs one at a time, each at its due time
// (in due order; jobs due together in the order they came). The thread
// starts with the first job. stop() drops the jobs not run yet, waits for
// the one running, and makes later posts do nothing.
//
//   JobQueue q("mcp-restarts");
//   q.post_at(std::chrono::steady_clock::now() + 1s, [] { ... });
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace orvo::mcp {

class JobQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit JobQueue(std::string name) : name_(std::move(name)) {}
    ~JobQueue() { stop(); }
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    void post(std::function<void()> job) { post_at(Clock::now(), std::move(job)); }
    void post_at(Clock::time_point due, std::function<void()> job);
    void stop();

private:
    void loop();

    std::string name_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::multimap<Clock::time_point, std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orvo::mcp
