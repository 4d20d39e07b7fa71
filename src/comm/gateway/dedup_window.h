#pragma once
// The message ids of the last five minutes (at most 1000): deliveries the
// gateway repeats are recognised by their id and skipped.
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "comm/gateway/gateway_frame.h"

namespace orvo::comm {

class DedupWindow {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kWindow{300};
    static constexpr std::size_t kCapacity = 1000;

    DedupWindow();
    explicit DedupWindow(Clock clock);

    // True when `id` was recorded within the window (the entry keeps its
    // first time); otherwise records it and answers false.
    bool seen_recently(const FrameId& id);

private:
    struct Entry {
        FrameId id;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex mu_;
    Clock clock_;
    std::vector<Entry> entries_;
};

}  // namespace orvo::comm
