#pragma once
// One thread that runs the calls handed to it, one after the other, while
// each caller waits at most its own limit. A call past its limit answers
// "Desktop action timed out after {}s"; if it had not started yet it never
// runs, if it had it finishes there alone and its result is dropped. What a
// call uses must therefore be owned by the call itself (shared pointers,
// copies), never borrowed from the caller.
//
//   platform::CallWorker worker;
//   auto r = worker.run<int>([] { return std::expected<int, Error>(42); }, std::chrono::seconds(30));
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace orvo::platform {

// The answer of a call past its limit: "Desktop action timed out after {n}s".
std::string time_out_text(std::chrono::milliseconds limit);

class CallWorker {
public:
    CallWorker();
    // The thread ends after the call it is in; calls still queued are dropped.
    ~CallWorker();
    CallWorker(const CallWorker&) = delete;
    CallWorker& operator=(const CallWorker&) = delete;

    template <typename T>
    std::expected<T, Error> run(std::function<std::expected<T, Error>()> job, std::chrono::milliseconds limit) {
        auto call = std::make_shared<Call<T>>();
        post([call, job = std::move(job)] {
            if (call->start()) call->finish(job());
        });
        return call->wait(limit);
    }

    // Queues `job` with no one waiting for it.
    void post(std::function<void()> job);

private:
    template <typename T>
    class Call {
    public:
        bool start() {
            std::lock_guard lock(m_);
            if (state_ == State::abandoned) return false;
            state_ = State::running;
            return true;
        }
        void finish(std::expected<T, Error> r) {
            {
                std::lock_guard lock(m_);
                result_.emplace(std::move(r));
                state_ = State::done;
            }
            cv_.notify_all();
        }
        std::expected<T, Error> wait(std::chrono::milliseconds limit) {
            std::unique_lock lock(m_);
            if (cv_.wait_for(lock, limit, [&] { return state_ == State::done; })) return std::move(*result_);
            if (state_ == State::queued) state_ = State::abandoned;
            return std::unexpected(Error::timed_out(time_out_text(limit)));
        }

    private:
        enum class State { queued, running, done, abandoned };
        std::mutex m_;
        std::condition_variable cv_;
        State state_ = State::queued;
        std::optional<std::expected<T, Error>> result_;
    };

    struct Queue;
    std::shared_ptr<Queue> queue_;
};

}  // namespace orvo::platform
