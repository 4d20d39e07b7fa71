#pragma once
// The live progress of a research run and the events that make the run
// visible: sub-agent start and end, progress texts and progress snapshots.
// The sink is the run's way out to the interface; without one nothing is
// built or sent, and a sink never makes the run wait.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools::deep_research {

struct ResearchProgress {
    std::string question;
    std::string depth;
    std::vector<std::string> angles;
    std::string phase = "scoping";
    std::uint64_t results_found = 0;
    std::uint64_t sources_read = 0;
    std::map<std::string, std::uint64_t> domains;
    std::uint64_t claims_verified = 0;
    std::uint64_t started_ms = 0;
};

// Every member plus "kind": "research_progress".
nlohmann::json progress_snapshot(const ResearchProgress& p);

// Where a run's events go. Each member may be empty.
struct ResearchEvents {
    // details: {"task_id", "description"} (and "success" for the end).
    std::function<void(const nlohmann::json& details)> subagent_start;
    std::function<void(const nlohmann::json& details)> subagent_complete;
    // A text for the user: details {"text": ...}.
    std::function<void(const nlohmann::json& details)> progress_text;
    // A progress snapshot (progress_snapshot).
    std::function<void(const nlohmann::json& data)> research_progress;
};

using ResearchEventsHandle = std::shared_ptr<const ResearchEvents>;

void emit_subagent_start(const ResearchEventsHandle& events, const std::string& task_id,
                         const std::string& description);
void emit_subagent_complete(const ResearchEventsHandle& events, const std::string& task_id,
                            const std::string& description, bool success);
void emit_progress_text(const ResearchEventsHandle& events, const std::string& text);

// The progress record behind its lock; every change is sent as a snapshot
// taken under the lock, so snapshots follow the order of the changes.
class SharedProgress {
public:
    SharedProgress(ResearchProgress initial, ResearchEventsHandle events)
        : progress_(std::move(initial)), events_(std::move(events)) {}

    template <class F>
    void update(F&& change) {
        std::lock_guard lock(mu_);
        change(progress_);
        emit_locked();
    }
    ResearchProgress read() const {
        std::lock_guard lock(mu_);
        return progress_;
    }

private:
    void emit_locked() const;

    mutable std::mutex mu_;
    ResearchProgress progress_;
    ResearchEventsHandle events_;
};

}  // namespace orvo::tools::deep_research
