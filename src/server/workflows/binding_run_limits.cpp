/*
 * Caps how many permits of a binding are out at once, and counts its failures to decide when its
 * owner hears of them. A permit from acquire keeps its BindingPermits alive and gives its slot
 * back when destroyed; that wakes the waiters, which check again under the lock. The table and the
 * counts each guard their map with their own mutex.
 */
#include "server/workflows/binding_run_limits.h"

namespace orvo::server {

std::shared_ptr<BindingPermits> BindingPermits::create(std::size_t permits) {
    return std::shared_ptr<BindingPermits>(new BindingPermits(permits));
}

void BindingPermits::Permit::release() {
    if (auto owner = std::move(owner_)) owner->release();
    owner_.reset();
}

std::optional<BindingPermits::Permit> BindingPermits::acquire(const core::CancellationToken& cancel) {
    // The cancel wakes the wait. Registered before the lock is taken: a
    // token already cancelled runs it at once.
    auto wake = cancel.on_cancel([this] {
        std::lock_guard lk(mu_);
        cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    ++waiting_;
    cv_.wait(lk, [&] { return available_ > 0 || cancel.is_cancelled(); });
    --waiting_;
    // A cancel wins over a free permit; nothing has been taken yet, so the count stays as it was.
    if (cancel.is_cancelled()) return std::nullopt;
    --available_;
    return Permit(shared_from_this());
}

void BindingPermits::release() {
    {
        std::lock_guard lk(mu_);
        ++available_;
    }
    // All are woken, as a single wake could go to a waiter that is cancelled and takes no permit,
    // leaving the slot idle while others wait.
    cv_.notify_all();
}

std::size_t BindingPermits::waiting() const {
    std::lock_guard lk(mu_);
    return waiting_;
}

std::size_t BindingPermits::available() const {
    std::lock_guard lk(mu_);
    return available_;
}

std::shared_ptr<BindingPermits> BindingPermitTable::of(std::string_view agent_id, std::string_view binding_name) {
    std::string key = "agent:";
    key.append(agent_id).append(":").append(binding_name);
    std::lock_guard lk(mu_);
    auto& slot = table_[key];
    if (!slot) slot = BindingPermits::create(permits_);
    return slot;
}

bool BindingFailureCounts::should_notify(const std::string& agent_id, const std::string& binding_name,
                                         std::string_view trigger_type) {
    if (trigger_type == "manual") return true;
    std::lock_guard lk(mu_);
    // Equality, not "at least": failures 1, 2, 3 give false, true, false.
    return ++counts_[{agent_id, binding_name}] == 2;
}

void BindingFailureCounts::reset(const std::string& agent_id, const std::string& binding_name) {
    std::lock_guard lk(mu_);
    counts_.erase({agent_id, binding_name});
}

}  // namespace orvo::server
