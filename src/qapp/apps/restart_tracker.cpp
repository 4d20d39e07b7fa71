/*
 * Decides whether a crashed app may be restarted now and keeps the count and pause behind that
 * decision. RestartTracker holds the arithmetic for one app and takes the time as an argument;
 * RestartTrackers adds the clock, the mutex and the lookup by app id. An app must be entered with
 * start() before a check can answer anything but Untracked. The public methods take the mutex and
 * then use the *_locked helpers, which expect it to be held.
 */
#include "qapp/apps/restart_tracker.h"

#include <algorithm>

#include "core/log.h"

namespace orvo::qapp {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_qapp::supervisor");
    return l;
}

// Time from `from` to `to`; zero when `to` lies before.
std::chrono::steady_clock::duration since(MonotonicTime from, MonotonicTime to) {
    // A `to` before `from` would give a negative duration; clamped to zero, it counts as no time
    // passed.
    return std::max(to - from, std::chrono::steady_clock::duration::zero());
}

}  // namespace

RestartTracker RestartTracker::started_at(MonotonicTime now) {
    // last_restart is placed a full window (3600 s) back, far more than the 10 s backoff, so the
    // first check answers Go at once.
    return RestartTracker{
        .last_restart = now - kRestartWindow, .backoff = kInitialRestartBackoff, .window_start = now, .count = 0};
}

RestartVerdict RestartTracker::check(MonotonicTime now) const {
    // The limit is tested before the pause, so a full window answers Refused even while a pause is
    // running. At exactly 3600 s the window still counts; past that the old count is ignored here,
    // though only record_restart() resets it.
    if (since(window_start, now) <= kRestartWindow && count >= kMaxRestartsPerWindow) return RestartVerdict::Refused;
    if (since(last_restart, now) < backoff) return RestartVerdict::NotYet;
    return RestartVerdict::Go;
}

void RestartTracker::record_restart(MonotonicTime now) {
    if (since(window_start, now) > kRestartWindow) {
        count = 0;
        window_start = now;
        backoff = kInitialRestartBackoff;
    }
    ++count;
    last_restart = now;
    // Starting from 10 s, the pauses after five restarts in one window are 20, 40, 80, 160 and 300
    // s, the last one capped from 320.
    backoff = std::min(backoff * 2, kMaxRestartBackoff);
}

RestartTrackers::RestartTrackers(Clock clock) : clock_(std::move(clock)) {}

void RestartTrackers::start(const std::string& app) {
    std::lock_guard lock(mutex_);
    // Replacing the tracker also forgets its count and pause, so calling this after each claimed
    // restart would lift the limit.
    trackers_.insert_or_assign(app, RestartTracker::started_at(clock_()));
}

void RestartTrackers::remove(const std::string& app) {
    std::lock_guard lock(mutex_);
    trackers_.erase(app);
}

RestartVerdict RestartTrackers::check(const std::string& app) const {
    std::lock_guard lock(mutex_);
    return check_locked(app);
}

std::optional<RestartTracker> RestartTrackers::record_restart(const std::string& app) {
    std::lock_guard lock(mutex_);
    return record_locked(app);
}

RestartVerdict RestartTrackers::claim(const std::string& app) {
    std::lock_guard lock(mutex_);
    const RestartVerdict verdict = check_locked(app);
    // The mutex is not recursive, so calling the public check() or record_restart() from here
    // would deadlock.
    if (verdict == RestartVerdict::Go) record_locked(app);
    return verdict;
}

std::optional<RestartTracker> RestartTrackers::tracker(const std::string& app) const {
    std::lock_guard lock(mutex_);
    auto it = trackers_.find(app);
    if (it == trackers_.end()) return std::nullopt;
    return it->second;
}

RestartVerdict RestartTrackers::check_locked(const std::string& app) const {
    auto it = trackers_.find(app);
    if (it == trackers_.end()) return RestartVerdict::Untracked;
    const RestartVerdict verdict = it->second.check(clock_());
    if (verdict == RestartVerdict::Refused) log().warn("restart limit exceeded (5/hour)", {{"app", app}});
    return verdict;
}

std::optional<RestartTracker> RestartTrackers::record_locked(const std::string& app) {
    auto it = trackers_.find(app);
    if (it == trackers_.end()) return std::nullopt;
    it->second.record_restart(clock_());
    log().info("recorded restart",
               {{"app", app}, {"count", it->second.count}, {"backoff_secs", it->second.backoff.count()}});
    return it->second;
}

}  // namespace orvo::qapp
