#include "tools/desktop/snapshot_store.h"

#include <algorithm>

#include <fmt/format.h>

namespace orvo::tools::desktop {

namespace {

bool holds(const std::deque<ElementSnapshot>& all, std::string_view id) {
    return std::any_of(all.begin(), all.end(), [&](const ElementSnapshot& s) { return s.id == id; });
}

// "snap_<ms>_<tag>" with the four-digit tag raised by one.
std::string next_tag(const std::string& id) {
    const auto cut = id.rfind('_');
    if (cut == std::string::npos || id.size() - cut != 5) return id + "_0000";
    unsigned tag = 0;
    for (char c : id.substr(cut + 1)) tag = tag * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return fmt::format("{}_{:04x}", id.substr(0, cut), (tag + 1) & 0xFFFF);
}

}  // namespace

bool SnapshotStore::young(const ElementSnapshot& s, std::chrono::steady_clock::time_point now) const {
    return now < s.created_at || now - s.created_at < kMaxAge;
}

std::string SnapshotStore::insert(ElementSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    std::erase_if(snapshots_, [&](const ElementSnapshot& s) { return !young(s, now); });
    while (snapshots_.size() >= kMaxSnapshots) snapshots_.pop_front();
    for (int guard = 0; guard < 0x10000 && holds(snapshots_, snapshot.id); ++guard) snapshot.id = next_tag(snapshot.id);
    snapshots_.push_back(std::move(snapshot));
    return snapshots_.back().id;
}

std::optional<InputTarget> SnapshotStore::find(std::string_view ref, std::string_view snapshot_id) const {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    const ElementSnapshot* chosen = nullptr;
    for (auto it = snapshots_.rbegin(); it != snapshots_.rend(); ++it) {
        if (!young(*it, now)) continue;
        if (!snapshot_id.empty() && it->id != snapshot_id) continue;
        chosen = &*it;
        break;
    }
    if (!chosen) return std::nullopt;
    for (const auto& e : chosen->elements)
        if (e.id == ref) return InputTarget{e.x + e.width / 2, e.y + e.height / 2, e.label};
    return std::nullopt;
}

std::size_t SnapshotStore::size() const {
    std::lock_guard lock(mutex_);
    return snapshots_.size();
}

}  // namespace orvo::tools::desktop
