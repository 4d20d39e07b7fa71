/*
 * Runs process starts one at a time on a single owned thread: spawn() queues a task under the
 * mutex and blocks, and loop() runs it and hands back the result.
 */
#include "render/spawn_thread.h"

#include <future>
#include <optional>

namespace orvo::render {

SpawnThread::SpawnThread() : thread_([this] { loop(); }) {}

SpawnThread::~SpawnThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SpawnThread::loop() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // Tests the queue, not stopping_, so tasks queued before the stop still run.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

std::expected<core::ChildProcess, std::error_code> SpawnThread::spawn(const core::SpawnOptions& options) {
    std::optional<std::expected<core::ChildProcess, std::error_code>> result;
    std::promise<void> done;
    auto finished = done.get_future();
    {
        std::lock_guard lock(mutex_);
        // Capturing locals by reference works because spawn() waits below until the task is done.
        tasks_.emplace_back([&] {
            result.emplace(core::spawn_process(options));
            done.set_value();
        });
    }
    wake_.notify_one();
    finished.wait();
    return std::move(*result);
}

}  // namespace orvo::render
