/*
 * Keeps one priority-sorted list of entries per hook point behind a shared mutex, plus two atomic
 * counts, of registered and of disabled entries, that let lookups return early. Registering and
 * removing change lists and counts together under the exclusive lock. Lookups first re-enable
 * entries whose cooldown has passed, then read under the shared lock. Outcomes come back through
 * the two record methods, which find the entry again by point and app, so one removed in the
 * meantime is passed over.
 */
#include "qapp/hooks/hook_registry.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "qapp/hooks/hook_log.h"

namespace orvo::qapp {

HookKind hook_kind_from_type(std::string_view hook_type) {
    return hook_type == "filter" ? HookKind::Filter : HookKind::Action;
}

bool is_hook_point(std::string_view name) {
    return std::find(hook_points.begin(), hook_points.end(), name) != hook_points.end();
}

HookRegistry::HookRegistry(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

bool HookRegistry::register_hook(std::string_view hook, std::string app, HookHandlerHandle handler,
                                 std::int32_t priority, HookKind kind) {
    if (!is_hook_point(hook)) {
        hook_log().warn("unknown hook name", {{"hook", std::string(hook)}});
        return false;
    }
    if (!handler) return false;
    std::unique_lock lk(mu_);
    auto& list = hooks_[std::string(hook)];
    // One entry per app and point is what find_locked relies on. The new entry starts with no
    // failures, even where the old one was disabled.
    remove_app_locked(list, app);
    list.push_back(HookEntry{std::move(app), std::move(handler), priority, kind, 0, false, std::nullopt});
    // Smaller numbers come first: priorities 10, -5, 10 end as -5, 10, 10, the tens in
    // registration order.
    std::stable_sort(list.begin(), list.end(),
                     [](const HookEntry& a, const HookEntry& b) { return a.priority < b.priority; });
    registered_.fetch_add(1, std::memory_order_release);
    return true;
}

// Needs mu_ held exclusively. A disabled entry leaves both counts; otherwise disabled_ would stay
// above zero and every later recover_expired would take the lock for nothing.
void HookRegistry::remove_app_locked(std::vector<HookEntry>& list, std::string_view app) {
    std::erase_if(list, [&](const HookEntry& e) {
        if (e.app != app) return false;
        registered_.fetch_sub(1, std::memory_order_release);
        if (e.disabled) disabled_.fetch_sub(1, std::memory_order_release);
        return true;
    });
}

void HookRegistry::unregister_app(std::string_view app) {
    std::unique_lock lk(mu_);
    for (auto& [point, list] : hooks_) remove_app_locked(list, app);
}

void HookRegistry::recover_expired() {
    if (disabled_.load(std::memory_order_acquire) == 0) return;
    const auto now = now_();
    std::unique_lock lk(mu_);
    for (auto& [point, list] : hooks_) {
        for (auto& e : list) {
            if (!e.disabled || !e.disabled_at) continue;
            // The clock was read before the lock, so a hook disabled in between may carry a later
            // instant; it counts as still cooling down. Fractions are cut off: 299.9 s gives 299
            // and stays disabled.
            if (now < *e.disabled_at ||
                std::chrono::duration_cast<std::chrono::seconds>(now - *e.disabled_at) < cooldown) {
                continue;
            }
            e.disabled = false;
            // Left at the threshold, the count would let a single new failure disable the hook
            // again.
            e.consecutive_failures = 0;
            e.disabled_at.reset();
            disabled_.fetch_sub(1, std::memory_order_release);
            hook_log().info("hook recovered after cooldown", {{"app", e.app}});
        }
    }
}

std::vector<ListedHook> HookRegistry::check_hook_cooldown(std::string_view hook, HookKind kind) {
    std::vector<ListedHook> out;
    if (registered_.load(std::memory_order_acquire) == 0) return out;
    // Must come before the shared lock: it may take mu_ exclusively, and the mutex is not
    // recursive.
    recover_expired();
    std::shared_lock lk(mu_);
    auto it = hooks_.find(hook);
    if (it == hooks_.end()) return out;
    for (const auto& e : it->second) {
        if (!e.disabled && e.kind == kind) out.push_back(ListedHook{e.app, e.handler});
    }
    return out;
}

bool HookRegistry::has_enabled_hooks(std::string_view hook) {
    if (registered_.load(std::memory_order_acquire) == 0) return false;
    recover_expired();
    std::shared_lock lk(mu_);
    auto it = hooks_.find(hook);
    if (it == hooks_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [](const HookEntry& e) { return !e.disabled; });
}

// The pointer reaches into the point's vector, so it holds only while the caller keeps mu_.
HookEntry* HookRegistry::find_locked(std::string_view hook, std::string_view app) {
    auto it = hooks_.find(hook);
    if (it == hooks_.end()) return nullptr;
    for (auto& e : it->second) {
        if (e.app == app) return &e;
    }
    return nullptr;
}

void HookRegistry::record_hook_failure(std::string_view hook, std::string_view app) {
    std::unique_lock lk(mu_);
    HookEntry* e = find_locked(hook, app);
    if (!e) return;
    e->consecutive_failures += 1;
    // A call listed before the hook was disabled can still report a failure; the count grows, but
    // the disabled instant and disabled_ stay as they are.
    if (e->consecutive_failures >= failure_threshold_ && !e->disabled) {
        e->disabled = true;
        e->disabled_at = now_();
        disabled_.fetch_add(1, std::memory_order_release);
        hook_log().warn(
            "hook disabled after " + std::to_string(e->consecutive_failures) + " consecutive failures (recovery in 5m)",
            {{"app", e->app}, {"hook", hook}});
    }
}

void HookRegistry::record_hook_success(std::string_view hook, std::string_view app) {
    std::unique_lock lk(mu_);
    // Failure, failure, success, failure therefore counts as one. A disabled hook stays disabled;
    // recover_expired brings it back.
    if (HookEntry* e = find_locked(hook, app)) e->consecutive_failures = 0;
}

std::vector<HookEntry> HookRegistry::entries(std::string_view hook) const {
    std::shared_lock lk(mu_);
    auto it = hooks_.find(hook);
    return it == hooks_.end() ? std::vector<HookEntry>{} : it->second;
}

}  // namespace orvo::qapp
