#include "platform/desktop/call_worker.h"

#include <deque>
#include <thread>

#include <fmt/format.h>

namespace orvo::platform {

namespace {
constexpr std::string_view kTimedOut = "Desktop action timed out after ";
}  // namespace

std::string time_out_text(std::chrono::milliseconds limit) {
    return fmt::format("{}{}s", kTimedOut, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

struct CallWorker::Queue {
    std::mutex m;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
};

CallWorker::CallWorker() : queue_(std::make_shared<Queue>()) {
    // Detached and owning the queue with us: a call stuck past its limit
    // keeps only this thread, never the one that made it.
    std::thread([q = queue_] {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(q->m);
                q->wake.wait(lock, [&] { return q->stop || !q->jobs.empty(); });
                if (q->stop) return;
                job = std::move(q->jobs.front());
                q->jobs.pop_front();
            }
            job();
        }
    }).detach();
}

CallWorker::~CallWorker() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(queue_->m);
        queue_->stop = true;
        dropped.swap(queue_->jobs);
    }
    queue_->wake.notify_all();
}

void CallWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(queue_->m);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_one();
}

}  // namespace orvo::platform
