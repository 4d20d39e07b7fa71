#include "platform/desktop/accessibility_thread.h"

#include <atspi/atspi.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace orvo::platform::a11y {

namespace {

using Result = std::expected<std::string, std::string>;

class Worker {
public:
    Worker() : thread_([this] { loop(); }) { thread_.detach(); }

    std::future<Result> submit(std::function<Result()> job) {
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        auto done = task->get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([task] { (*task)(); });
        }
        wake_.notify_one();
        return done;
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
};

// Lives for the whole process: a job abandoned at its limit may still be
// running on it when the program ends.
Worker& worker() {
    static Worker* w = new Worker;
    return *w;
}

bool connected = false;  // on the accessibility thread only

}  // namespace

std::expected<std::string, std::string> run(std::function<Result()> job, std::chrono::milliseconds limit) {
    auto done = worker().submit([job = std::move(job)]() -> Result {
        if (!connected) {
            // atspi_init answers 1 when already set up, 2 without a bus.
            if (atspi_init() == 2) return std::unexpected("the accessibility bus cannot be reached");
            // One D-Bus call of a hung program holds us 5 s at most.
            atspi_set_timeout(5000, 15000);
            connected = true;
        }
        return job();
    });
    if (done.wait_for(limit) != std::future_status::ready)
        return std::unexpected(fmt::format("Desktop action timed out after {}s",
                                           std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    return done.get();
}

}  // namespace orvo::platform::a11y
