#include "server/runs/run_registry_access.h"

#include <algorithm>

#include "server/runs/run_registry.h"

namespace orvo::server {
namespace {

constexpr int kAncestorLevels = 10;

using Snapshot = std::vector<ActiveRunEntry>;

const ActiveRunEntry* find(const Snapshot& runs, const std::string& id) {
    auto it = std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.run_id == id; });
    return it == runs.end() ? nullptr : &*it;
}

// Whether one of the run's first ten ancestors is among `roots`.
bool descends_from(const Snapshot& runs, const ActiveRunEntry& run, const std::vector<std::string>& roots) {
    if (!run.parent_run_id) return false;
    std::string current = *run.parent_run_id;
    for (int level = 0; level < kAncestorLevels; ++level) {
        if (std::find(roots.begin(), roots.end(), current) != roots.end()) return true;
        const ActiveRunEntry* up = find(runs, current);
        if (!up || !up->parent_run_id) return false;
        current = *up->parent_run_id;
    }
    return false;
}

}  // namespace

std::vector<tools::AgentRunView> RunRegistryAccessService::list_runs(const std::string& requester) const {
    std::vector<tools::AgentRunView> out;
    if (!runs_) return out;
    const Snapshot runs = runs_->entries();
    const bool main = requester == "main";
    std::vector<std::string> roots;
    for (const auto& r : runs)
        if (r.entity_id == requester && !r.parent_run_id) roots.push_back(r.run_id);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& r : runs) {
        if (!main && r.entity_id != requester && !descends_from(runs, r, roots)) continue;
        const auto elapsed = now > r.registered_at
                                 ? std::chrono::duration_cast<std::chrono::seconds>(now - r.registered_at).count()
                                 : 0;
        out.push_back({r.run_id, r.entity_id, r.entity_name, r.origin, r.current_tool, r.parent_run_id,
                       static_cast<std::uint64_t>(elapsed), r.tool_call_count});
    }
    return out;
}

std::expected<bool, std::string> RunRegistryAccessService::cancel_run(const std::string& run_id,
                                                                      const std::string& requester) const {
    if (!runs_) return false;
    if (requester != "main") {
        const Snapshot runs = runs_->entries();
        const ActiveRunEntry* run = find(runs, run_id);
        if (!run) return false;
        if (run->entity_id != requester) {
            // Every run of the requester counts as a root here, started
            // from another run or not.
            std::vector<std::string> roots;
            for (const auto& r : runs)
                if (r.entity_id == requester) roots.push_back(r.run_id);
            if (!descends_from(runs, *run, roots)) return std::unexpected(std::string("Not authorized to cancel this run"));
        }
    }
    return runs_->cancel_run(run_id);
}

}  // namespace orvo::server
