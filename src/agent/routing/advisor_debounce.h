#pragma once
// When the advisor registry reloads after changes on disk: once the
// advisors folder has been quiet for a second after its last relevant
// change, so that a burst (an editor writing a temporary file and renaming
// it over ADVISOR.md) gives one reload that sees the finished file.
//
//   ReloadDebounce d;
//   d.note_change(now);                 // each relevant event
//   if (d.take_due(later)) reload();    // true once, a second after the last
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>

namespace orvo::agent::routing {

class ReloadDebounce {
public:
    using Clock = std::chrono::steady_clock;
    explicit ReloadDebounce(std::chrono::milliseconds quiet = std::chrono::seconds(1)) : quiet_(quiet) {}

    // A relevant change at `now`: the reload moves to `now` + the quiet time.
    void note_change(Clock::time_point now) { due_ = now + quiet_; }
    // When the pending reload is due; none when nothing is pending.
    std::optional<Clock::time_point> due() const { return due_; }
    // True, once, when a reload is pending and due at `now`.
    bool take_due(Clock::time_point now) {
        if (!due_ || now < *due_) return false;
        due_.reset();
        return true;
    }

private:
    std::chrono::milliseconds quiet_;
    std::optional<Clock::time_point> due_;
};

// Whether one of the paths ends in a file named ADVISOR.md (any letter case).
bool names_advisor_file(std::span<const std::filesystem::path> paths);

}  // namespace orvo::agent::routing
