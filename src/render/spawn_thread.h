#pragma once
// One long-lived thread that starts child processes. A sandboxed child that
// is to die with its parent (bubblewrap's --die-with-parent) dies when the
// *thread* that started it ends, so children that outlive one request are
// started here rather than on a worker thread that may end first.
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/process.h"

namespace orvo::render {

class SpawnThread {
public:
    SpawnThread();
    ~SpawnThread();
    SpawnThread(const SpawnThread&) = delete;
    SpawnThread& operator=(const SpawnThread&) = delete;

    // spawn_process on this thread; waits for its result.
    std::expected<core::ChildProcess, std::error_code> spawn(const core::SpawnOptions& options);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orvo::render
