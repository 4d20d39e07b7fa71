/*
 * Keeps pending jobs sorted by due time and runs them on a single lazily started thread. Posting
 * and stopping change the shared state under one mutex and signal the loop, which checks that
 * state again after each wait or job.
 */
#include "mcp/job_queue.h"

#include <pthread.h>

namespace orvo::mcp {

void JobQueue::post_at(Clock::time_point due, std::function<void()> job) {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    jobs_.emplace(due, std::move(job));
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { loop(); });
        ::pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
    }
    cv_.notify_one();
}

void JobQueue::stop() {
    std::thread t;
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
        jobs_.clear();
        // Moved out under the lock, so a second stop finds no thread to join.
        t = std::move(thread_);
    }
    cv_.notify_one();
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    if (t.joinable()) t.detach();  // stopped from one of its own jobs: it ends after that job
}

void JobQueue::loop() {
    std::unique_lock lk(mu_);
    while (!stopping_) {
        if (jobs_.empty()) {
            cv_.wait(lk);
            continue;
        }
        auto first = jobs_.begin();
        if (first->first > Clock::now()) {
            cv_.wait_until(lk, first->first);
            continue;
        }
        auto job = std::move(first->second);
        jobs_.erase(first);
        // Unlocked while the job runs, so the job itself may post or stop without deadlock.
        lk.unlock();
        job();
        lk.lock();
    }
}

}  // namespace orvo::mcp
