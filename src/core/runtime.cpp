#include "core/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/thread_name.h"

namespace orvo::core {

namespace {
const Logger& log() {
    static Logger l("orvo_core::runtime");
    return l;
}
}  // namespace

struct Runtime::Impl {
    using Job = std::pair<std::move_only_function<void()>, std::string>;

    // An idle thread waiting for a job handed to it.
    struct Waiter {
        std::condition_variable cv;
        std::optional<Job> job;
    };

    Options opts;
    mutable std::mutex mu;
    std::condition_variable done_cv;
    std::deque<Job> queue;
    // Idle threads, the one that went idle last at the back. A new job goes
    // to that one, so under a light steady load the same few threads do the
    // work and the rest reach their idle time-out: the thread count follows
    // the load of the last moments, not the highest it ever was.
    std::vector<Waiter*> idle;
    std::size_t threads = 0;
    bool stopping = false;

    void worker() {
        Waiter self;
        std::unique_lock lk(mu);
        for (;;) {
            std::optional<Job> job;
            if (!queue.empty()) {
                job = std::move(queue.front());
                queue.pop_front();
            } else {
                if (stopping) break;
                idle.push_back(&self);
                self.cv.wait_for(lk, opts.idle_timeout, [&] { return self.job.has_value() || stopping; });
                if (self.job) {
                    // post() took this thread off the idle list.
                    job = std::move(self.job);
                    self.job.reset();
                } else {
                    std::erase(idle, &self);
                    if (stopping) continue;  // the queue may still hold work
                    break;                   // idle too long
                }
            }
            lk.unlock();
            run(*job);
            job.reset();  // the job's captures go before the lock is taken
            lk.lock();
        }
        --threads;
        done_cv.notify_all();
    }

    static void run(Job& job) {
        // Named for the job it runs (an idle thread keeps its last job's
        // name; renaming is skipped when the name stays the same).
        name_this_thread(job.second.empty() ? std::string_view("pool") : std::string_view(job.second));
        try {
            job.first();
        } catch (const std::exception& e) {
            log().error("task failed", {{"task", job.second}, {"error", e.what()}});
        } catch (...) {
            log().error("task failed", {{"task", job.second}, {"error", "unknown exception"}});
        }
    }
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options opts) : impl_(std::make_unique<Impl>()) { impl_->opts = opts; }

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::global() {
    // Never destroyed: tasks may still be running while static objects go away.
    static Runtime* rt = new Runtime();
    return *rt;
}

void Runtime::post(std::move_only_function<void()> job, std::string name) {
    bool start_thread = false;
    {
        std::lock_guard lk(impl_->mu);
        if (impl_->stopping) {
            log().warn("task refused after shutdown", {{"task", name}});
            return;
        }
        if (!impl_->idle.empty()) {
            Impl::Waiter* w = impl_->idle.back();
            impl_->idle.pop_back();
            w->job.emplace(std::move(job), std::move(name));
            w->cv.notify_one();  // under the lock: the waiter cannot end before
            return;
        }
        impl_->queue.emplace_back(std::move(job), std::move(name));
        if (impl_->threads < impl_->opts.max_threads) {
            ++impl_->threads;
            start_thread = true;
        }
    }
    if (start_thread) {
        try {
            std::thread([impl = impl_.get()] { impl->worker(); }).detach();
        } catch (const std::system_error& e) {
            std::lock_guard lk(impl_->mu);
            --impl_->threads;
            log().error("could not start a pool thread", {{"error", e.what()}});
        }
    }
}

std::size_t Runtime::thread_count() const {
    std::lock_guard lk(impl_->mu);
    return impl_->threads;
}
std::size_t Runtime::idle_count() const {
    std::lock_guard lk(impl_->mu);
    return impl_->idle.size();
}
std::size_t Runtime::queued() const {
    std::lock_guard lk(impl_->mu);
    return impl_->queue.size();
}

void Runtime::shutdown() {
    std::unique_lock lk(impl_->mu);
    impl_->stopping = true;
    for (auto* w : impl_->idle) w->cv.notify_one();
    impl_->done_cv.wait(lk, [&] { return impl_->threads == 0; });
}

bool sleep_for(std::chrono::milliseconds d, const CancellationToken& token) { return !token.wait_for(d); }

JoinHandle<void> every(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval,
                       std::function<void()> fn, CancellationToken token, std::string name) {
    return spawn(
        [first_delay, interval, fn = std::move(fn), token, name]() {
            if (!sleep_for(first_delay, token)) return;
            const auto step = std::max(interval, std::chrono::milliseconds(1));
            auto next = std::chrono::steady_clock::now();
            while (!token.is_cancelled()) {
                try {
                    fn();
                } catch (const std::exception& e) {
                    log().error("periodic task failed", {{"task", name}, {"error", e.what()}});
                }
                next += step;
                auto now = std::chrono::steady_clock::now();
                while (next <= now) next += step;  // skip missed ticks
                if (!sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(next - now), token)) return;
            }
        },
        name);
}

}  // namespace orvo::core
