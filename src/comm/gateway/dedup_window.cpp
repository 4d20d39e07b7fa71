#include "comm/gateway/dedup_window.h"

#include <algorithm>

namespace orvo::comm {

DedupWindow::DedupWindow() : DedupWindow([] { return std::chrono::steady_clock::now(); }) {}

DedupWindow::DedupWindow(Clock clock) : clock_(std::move(clock)) { entries_.reserve(kCapacity); }

bool DedupWindow::seen_recently(const FrameId& id) {
    std::lock_guard lk(mu_);
    const auto now = clock_();
    const auto cutoff = now - kWindow;
    std::erase_if(entries_, [&](const Entry& e) { return e.at < cutoff; });
    if (std::ranges::any_of(entries_, [&](const Entry& e) { return e.id == id; })) return true;
    if (entries_.size() >= kCapacity) entries_.erase(entries_.begin());
    entries_.push_back({id, now});
    return false;
}

}  // namespace orvo::comm
