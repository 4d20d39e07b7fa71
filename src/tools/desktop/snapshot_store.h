#pragma once
// The interface elements that earlier "see" calls detected, kept so that
// later input actions can aim at an element by its id ("B1"). At most 25
// snapshots are kept; one 600 s old or older no longer counts and is
// dropped at the next insertion.
//
//   store.insert(std::move(snapshot));
//   auto at = store.find("B1", "");     // newest young snapshot
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::tools::desktop {

struct SnapshotElement {
    std::string id;    // role letter and number
    std::string role;  // AXButton, AXTextField, ...
    std::string label;
    std::int64_t x = 0, y = 0, width = 0, height = 0;
    bool actionable = false;
};

struct ElementSnapshot {
    std::string id;
    std::vector<SnapshotElement> elements;
    std::optional<std::string> app;
    std::chrono::steady_clock::time_point created_at;
};

// Where an action aims: the element's centre and its label, or a point
// with an empty label.
struct InputTarget {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::string label;
};

class SnapshotStore {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit SnapshotStore(Clock now = [] { return std::chrono::steady_clock::now(); }) : now_(std::move(now)) {}

    static constexpr std::size_t kMaxSnapshots = 25;
    static constexpr std::chrono::seconds kMaxAge{600};

    // Drops expired snapshots, then the oldest while 25 are held, and
    // appends this one. An id already held is given a tag one higher, so
    // ids stay unique; the id stored is returned.
    std::string insert(ElementSnapshot snapshot);

    // The element `ref` of the newest young snapshot, or with a non-empty
    // `snapshot_id`, of the newest young snapshot of that id.
    std::optional<InputTarget> find(std::string_view ref, std::string_view snapshot_id) const;

    std::size_t size() const;

private:
    bool young(const ElementSnapshot& s, std::chrono::steady_clock::time_point now) const;

    Clock now_;
    mutable std::mutex mutex_;
    std::deque<ElementSnapshot> snapshots_;
};

}  // namespace orvo::tools::desktop
