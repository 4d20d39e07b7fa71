#include "server/lane_queue.h"

#include <memory>

#include "core/log.h"
#include "core/runtime.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::lanes");
    return l;
}

}  // namespace

LaneQueue::LaneQueue(std::string name, std::size_t max_concurrent, std::size_t per_key_limit)
    : name_(std::move(name)), max_concurrent_(max_concurrent), per_key_limit_(per_key_limit) {
    pump_ = std::thread([this] { pump(); });
}

LaneQueue::~LaneQueue() { shutdown(); }

void LaneQueue::enqueue(LaneTask task) {
    {
        std::lock_guard lk(mu_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
    }
    cv_.notify_all();
}

std::size_t LaneQueue::queued() const {
    std::lock_guard lk(mu_);
    return queue_.size();
}

std::size_t LaneQueue::running() const {
    std::lock_guard lk(mu_);
    return running_;
}

bool LaneQueue::may_start(const LaneTask& t) const {
    if (max_concurrent_ != 0 && running_ >= max_concurrent_) return false;
    if (per_key_limit_ == 0) return true;
    auto it = running_by_key_.find(t.key);
    return it == running_by_key_.end() || it->second < per_key_limit_;
}

void LaneQueue::finished(const std::string& key) {
    {
        std::lock_guard lk(mu_);
        --running_;
        if (auto it = running_by_key_.find(key); it != running_by_key_.end() && --it->second == 0) {
            running_by_key_.erase(it);
        }
    }
    cv_.notify_all();
}

void LaneQueue::pump() {
    std::unique_lock lk(mu_);
    while (true) {
        auto startable = queue_.end();
        cv_.wait(lk, [&] {
            if (stopping_) return true;
            for (auto it = queue_.begin(); it != queue_.end(); ++it) {
                if (may_start(*it)) {
                    startable = it;
                    return true;
                }
            }
            return false;
        });
        if (stopping_) return;
        LaneTask task = std::move(*startable);
        queue_.erase(startable);
        ++running_;
        ++running_by_key_[task.key];
        auto waited = std::chrono::steady_clock::now() - task.enqueued_at;
        if (waited > task.warn_after) {
            log().warn("lane task waited long in queue",
                       {{"lane", name_},
                        {"task", task.task_id},
                        {"waited_ms", std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()}});
        }
        lk.unlock();
        auto key = task.key;
        auto name = task.description;
        core::spawn(
            [this, key, work = std::move(task.work)]() mutable {
                struct Done {
                    LaneQueue* q;
                    std::string key;
                    ~Done() { q->finished(key); }
                } done{this, key};
                work();
            },
            "lane:" + name);
        lk.lock();
    }
}

void LaneQueue::shutdown() {
    {
        std::unique_lock lk(mu_);
        if (!stopping_) {
            stopping_ = true;
            queue_.clear();
        }
    }
    cv_.notify_all();
    if (pump_.joinable() && pump_.get_id() != std::this_thread::get_id()) pump_.join();
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return running_ == 0; });
}

std::shared_ptr<LaneQueue> make_main_lane() { return std::make_shared<LaneQueue>("main", 0, 2); }

std::string lane_task_id(const std::string& lane) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return lane + "-" + std::to_string(ns < 0 ? 0 : ns);
}

}  // namespace orvo::server
