#pragma once
// Keeps the published skills current while the program runs: watches the
// skill and plugin roots and rebuilds the whole set after a relevant change.
//
// Nothing relevant is dropped: a rebuild starts 300 ms after the last
// relevant change (so a burst of writes gives one rebuild that sees whole
// files), at least 1 s after the previous one, once after a plugin install
// clears its flag, once after a storm pause ends, and once after the kernel
// lost events. Twenty rebuilds within 60 s pause rebuilding for 300 s.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::tools {

class SkillLoader;

// Whether a change at `path` below the watched `root` may change the skill
// set. Only the components below the root count; the manifest and its
// temporary files never do.
bool is_relevant_skill_change(const std::filesystem::path& root, const std::filesystem::path& path);

// The timing rules of the rebuilds, on a clock the caller gives.
class SkillsReloadGate {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kQuiet{300};
    static constexpr std::chrono::seconds kSpacing{1};
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr int kStormCount = 19;
    static constexpr std::chrono::seconds kPause{300};

    explicit SkillsReloadGate(TimePoint now);

    void note_change(TimePoint now, std::vector<std::filesystem::path> paths);

    struct Decision {
        bool reload = false;
        // When to ask again; none: only after the next change.
        std::optional<TimePoint> next;
    };
    Decision poll(TimePoint now, bool install_in_progress);

    bool pending() const { return pending_; }
    bool paused(TimePoint now) const { return paused_until_ && now < *paused_until_; }

private:
    bool pending_ = false;
    TimePoint last_event_{};
    TimePoint last_reload_;
    TimePoint window_start_;
    int reload_count_ = 0;
    std::optional<TimePoint> paused_until_;
    std::vector<std::filesystem::path> last_paths_;
};

class SkillsWatcher {
public:
    virtual ~SkillsWatcher() = default;
    virtual void stop() = 0;
    // Rebuilds done so far, and relevant changes seen so far.
    virtual std::size_t reloads() const = 0;
    virtual std::size_t relevant_changes() const = 0;
};

// Watches the loader's roots (user, installed, learned, then the plugin
// folders when the loader has a plugin view); missing roots are skipped.
std::shared_ptr<SkillsWatcher> start_skills_watcher(std::shared_ptr<SkillLoader> loader);

// The full rebuild the watcher runs: scan, check, publish, manifest.
void rebuild_skills_after_change(SkillLoader& loader);

}  // namespace orvo::tools
