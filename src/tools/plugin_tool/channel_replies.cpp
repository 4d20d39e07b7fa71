/*
 * Matches reports that arrive by request id with the threads waiting for them. expect puts a
 * waiter in the map, wait_for blocks on that waiter's own mutex and condition variable, and
 * resolve or drop_all fills it in and wakes it. The map holds weak references, so the caller owns
 * the waiter. The map's lock is released before a waiter's lock is taken; keep that order.
 */
#include "tools/plugin_tool/channel_replies.h"

#include <algorithm>
#include <vector>

namespace orvo::tools::plugin {
ChannelReplies::Waiter::~Waiter() {
    if (auto owner = owner_.lock()) owner->forget(req_id_, this);
}

ChannelReplies::Waiter::Result ChannelReplies::Waiter::wait_for(std::chrono::milliseconds limit,
                                                                const core::CancellationToken& cancel) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Result r;
    {
        std::unique_lock lock(mu_);
        for (;;) {
            // An outcome is tested first, so one that came before the wait began, or just at the
            // deadline or a cancel, still counts as replied.
            if (outcome_) {
                r.end = End::replied;
                r.outcome = *outcome_;
                break;
            }
            if (dropped_) {
                r.end = End::dropped;
                break;
            }
            if (cancel.is_cancelled()) {
                r.end = End::cancelled;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                r.end = End::timed_out;
                break;
            }
            // Nothing here ties cv_ to the token, so the wait is cut into slices of at most 50 ms
            // to notice a cancel: a limit of 120 ms sleeps about 50, 50 and 20.
            cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
        }
    }
    if (auto owner = owner_.lock()) owner->forget(req_id_, this);
    return r;
}

std::shared_ptr<ChannelReplies::Waiter> ChannelReplies::expect(const std::string& req_id) {
    auto w = std::shared_ptr<Waiter>(new Waiter);
    // Declared outside the lock: if this becomes the last reference, ~Waiter calls forget, which
    // takes mu_ again.
    std::shared_ptr<Waiter> earlier;
    {
        std::lock_guard lock(mu_);
        w->owner_ = weak_from_this();
        w->req_id_ = req_id;
        auto it = waiting_.find(req_id);
        if (it != waiting_.end()) earlier = it->second.lock();
        waiting_[req_id] = w;
    }
    if (earlier) {
        std::lock_guard lock(earlier->mu_);
        earlier->dropped_ = true;
        earlier->cv_.notify_all();
    }
    return w;
}

bool ChannelReplies::resolve(const std::string& req_id, ChannelOpOutcome outcome) {
    std::shared_ptr<Waiter> w;
    {
        std::lock_guard lock(mu_);
        auto it = waiting_.find(req_id);
        if (it == waiting_.end()) return false;
        w = it->second.lock();
        // Erased at the first report, so a second one for the same id returns false.
        waiting_.erase(it);
    }
    if (!w) return false;
    std::lock_guard lock(w->mu_);
    w->outcome_ = std::move(outcome);
    w->cv_.notify_all();
    return true;
}

void ChannelReplies::drop_all() {
    std::vector<std::shared_ptr<Waiter>> all;
    {
        std::lock_guard lock(mu_);
        for (auto& [id, weak] : waiting_)
            if (auto w = weak.lock()) all.push_back(std::move(w));
        waiting_.clear();
    }
    for (auto& w : all) {
        std::lock_guard lock(w->mu_);
        w->dropped_ = true;
        w->cv_.notify_all();
    }
}

std::size_t ChannelReplies::pending() const {
    std::lock_guard lock(mu_);
    return waiting_.size();
}

void ChannelReplies::forget(const std::string& req_id, const Waiter* waiter) {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(req_id);
    if (it == waiting_.end()) return;
    auto current = it->second.lock();
    // A waiter replaced under the same id must not remove its successor's entry; an expired entry
    // can go whoever asks.
    if (!current || current.get() == waiter) waiting_.erase(it);
}

}  // namespace orvo::tools::plugin
