#pragma once
// Tasks for the whole process. Every task is an ordinary function run on an
// elastic pool of threads: a new thread starts whenever no idle one is free
// (up to a ceiling), a job goes to the thread that went idle last, and
// idle threads end after a while, so the thread count follows the recent
// load rather than its highest point. Long work (an agent
// run, a watcher, a bridge) may block freely and ends through its
// CancellationToken.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "core/cancellation.h"

namespace orvo::core {

class Runtime {
public:
    struct Options {
        std::size_t max_threads = 512;
        std::chrono::milliseconds idle_timeout{10'000};
    };

    Runtime();
    explicit Runtime(Options opts);
    ~Runtime();  // waits for running tasks to return
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The process-wide runtime, made on first use.
    static Runtime& global();

    // Queues `job`; a thrown exception is logged under `name` and swallowed.
    void post(std::move_only_function<void()> job, std::string name = {});

    std::size_t thread_count() const;
    std::size_t idle_count() const;
    std::size_t queued() const;

    // Stops taking work, lets queued and running jobs finish, joins threads.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The result of a spawned task. Dropping the handle detaches the task.
template <typename T>
class JoinHandle {
public:
    JoinHandle() = default;
    explicit JoinHandle(std::future<T> f) : f_(std::move(f)) {}
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&&) noexcept = default;

    bool valid() const { return f_.valid(); }
    // Rethrows what the task threw.
    T join() { return f_.get(); }
    // True when the task finished within the time-out.
    bool wait_for(std::chrono::milliseconds timeout) const {
        return f_.wait_for(timeout) == std::future_status::ready;
    }
    bool is_finished() const { return wait_for(std::chrono::milliseconds(0)); }

private:
    std::future<T> f_;
};

// Runs `fn` as a task; `name` appears in the log if it throws.
template <typename F>
auto spawn(F&& fn, std::string name = {}) -> JoinHandle<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto promise = std::make_shared<std::promise<R>>();
    auto fut = promise->get_future();
    Runtime::global().post(
        [promise, f = std::forward<F>(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    f();
                    promise->set_value();
                } else {
                    promise->set_value(f());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
                throw;  // logged by the runtime
            }
        },
        std::move(name));
    return JoinHandle<R>(std::move(fut));
}

// Work that blocks (files, SQLite, child processes). Same pool as spawn():
// the pool grows, so blocking never starves other tasks.
template <typename F>
auto spawn_blocking(F&& fn, std::string name = {}) {
    return spawn(std::forward<F>(fn), std::move(name));
}

// Sleeps for `d`; false when `token` was cancelled first.
bool sleep_for(std::chrono::milliseconds d, const CancellationToken& token = CancellationToken::none());

// Runs `fn` after `first_delay`, then every `interval` (ticks that are
// missed while `fn` runs long are skipped), until `token` is cancelled.
JoinHandle<void> every(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval,
                       std::function<void()> fn, CancellationToken token, std::string name = {});

}  // namespace orvo::core
