#include "server/runs/run_registry.h"

#include <algorithm>

#include "core/uuid.h"

namespace orvo::server {

std::string origin_text(tools::Origin origin) {
    switch (origin) {
        case tools::Origin::User: return "user";
        case tools::Origin::Comm: return "comm";
        case tools::Origin::App: return "app";
        case tools::Origin::Skill: return "skill";
        case tools::Origin::System: return "system";
        case tools::Origin::Mcp: return "mcp";
        case tools::Origin::Workflow: return "workflow";
    }
    return "user";
}

void RunHandle::release() {
    if (run_id_.empty()) return;
    if (auto reg = registry_.lock()) reg->remove(run_id_);
    run_id_.clear();
    registry_.reset();
}

RunHandle RunRegistry::register_run(std::string session_key, std::string entity_id, std::string entity_name,
                                    std::string origin, std::string channel, std::optional<std::string> parent_run_id,
                                    core::CancellationToken token) {
    auto cells = std::make_shared<RunCells>();
    RunEntry e{core::new_uuid_v4(), std::move(session_key), std::move(entity_id), std::move(entity_name),
               std::move(origin), std::move(channel), std::move(parent_run_id), std::chrono::steady_clock::now(),
               token, cells};
    auto id = e.run_id;
    {
        std::unique_lock lk(mu_);
        runs_.insert_or_assign(id, std::move(e));
    }
    return RunHandle(weak_from_this(), std::move(id), std::move(token), std::move(cells));
}

void RunRegistry::remove(const std::string& run_id) {
    RunEntry dropped;
    std::unique_lock lk(mu_);
    auto it = runs_.find(run_id);
    if (it == runs_.end()) return;
    dropped = std::move(it->second);
    runs_.erase(it);
}

RunSummary RunRegistry::summarize(const RunEntry& e, std::chrono::steady_clock::time_point now,
                                  std::uint64_t children) const {
    RunSummary s;
    s.run_id = e.run_id;
    s.session_key = e.session_key;
    s.entity_id = e.entity_id;
    s.entity_name = e.entity_name;
    s.origin = e.origin;
    s.channel = e.channel;
    s.iteration_count = e.cells->iteration_count.load();
    s.tool_call_count = e.cells->tool_call_count.load();
    s.current_tool = e.cells->tool();
    s.elapsed_secs = now > e.started_at
                         ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - e.started_at).count())
                         : 0;
    s.parent_run_id = e.parent_run_id;
    s.child_count = children;
    return s;
}

std::vector<RunSummary> RunRegistry::list_active_runs() const {
    auto now = std::chrono::steady_clock::now();
    std::shared_lock lk(mu_);
    std::map<std::string, std::uint64_t> children;
    for (const auto& [id, e] : runs_) {
        if (e.parent_run_id) ++children[*e.parent_run_id];
    }
    std::vector<RunSummary> out;
    for (const auto& [id, e] : runs_) {
        if (e.parent_run_id) continue;
        auto it = children.find(id);
        out.push_back(summarize(e, now, it == children.end() ? 0 : it->second));
    }
    return out;
}

bool RunRegistry::has_ancestor_in(const std::string& run_id, const std::vector<std::string>& run_ids) const {
    constexpr int k_max_steps = 10;
    std::shared_lock lk(mu_);
    std::string current = run_id;
    for (int steps = 0;;) {
        if (std::find(run_ids.begin(), run_ids.end(), current) != run_ids.end()) return true;
        ++steps;
        auto it = runs_.find(current);
        if (it == runs_.end() || !it->second.parent_run_id) return false;
        current = *it->second.parent_run_id;
        if (steps == k_max_steps) return false;
    }
}

std::vector<RunSummary> RunRegistry::list_run_children(const std::string& run_id) const {
    auto now = std::chrono::steady_clock::now();
    std::shared_lock lk(mu_);
    std::map<std::string, std::uint64_t> children;
    for (const auto& [id, e] : runs_) {
        if (e.parent_run_id) ++children[*e.parent_run_id];
    }
    std::vector<RunSummary> out;
    for (const auto& [id, e] : runs_) {
        if (e.parent_run_id != run_id) continue;
        auto it = children.find(id);
        out.push_back(summarize(e, now, it == children.end() ? 0 : it->second));
    }
    return out;
}

std::vector<ActiveRunEntry> RunRegistry::entries() const {
    std::shared_lock lk(mu_);
    std::vector<ActiveRunEntry> out;
    for (const auto& [id, e] : runs_) {
        out.push_back(ActiveRunEntry{e.run_id, e.session_key, e.entity_id, e.entity_name, e.origin, e.channel,
                                     e.parent_run_id, e.started_at, e.cells->iteration_count.load(),
                                     e.cells->tool_call_count.load(), e.cells->tool()});
    }
    return out;
}

bool RunRegistry::cancel_where(std::string RunEntry::*field, const std::string& value) const {
    std::shared_lock lk(mu_);
    bool found = false;
    for (const auto& [id, e] : runs_) {
        if (e.*field == value) {
            e.cancel.cancel();
            found = true;
        }
    }
    return found;
}

bool RunRegistry::cancel_session_run(const std::string& session_key) const {
    return cancel_where(&RunEntry::session_key, session_key);
}

bool RunRegistry::cancel_run(const std::string& run_id) const {
    std::shared_lock lk(mu_);
    auto it = runs_.find(run_id);
    if (it == runs_.end()) return false;
    it->second.cancel.cancel();
    return true;
}

bool RunRegistry::cancel_entity_runs(const std::string& entity_id) const {
    return cancel_where(&RunEntry::entity_id, entity_id);
}

std::size_t RunRegistry::cancel_all_runs() const {
    std::shared_lock lk(mu_);
    for (const auto& [id, e] : runs_) e.cancel.cancel();
    return runs_.size();
}

bool RunRegistry::has_session_run(const std::string& session_key, std::string_view except_run_id) const {
    std::shared_lock lk(mu_);
    for (const auto& [id, e] : runs_) {
        if (e.session_key == session_key && (except_run_id.empty() || id != except_run_id)) return true;
    }
    return false;
}

std::vector<RunEntry> RunRegistry::expire_stale_runs(std::chrono::seconds max_idle, std::uint64_t now_unix,
                                                     std::chrono::steady_clock::time_point now,
                                                     std::chrono::steady_clock::time_point idle_floor,
                                                     const std::function<bool(const std::string&)>& still_queued) const {
    std::vector<RunEntry> out;
    std::shared_lock lk(mu_);
    for (const auto& [id, e] : runs_) {
        if (e.cancel.is_cancelled()) continue;
        if (still_queued && still_queued(id)) continue;
        auto last = e.cells->last_activity.load();
        std::uint64_t idle;
        if (last != 0) {
            idle = now_unix > last ? now_unix - last : 0;
        } else {
            auto from = std::max(e.started_at, idle_floor);
            idle = now > from ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - from).count()) : 0;
        }
        if (idle > static_cast<std::uint64_t>(max_idle.count())) {
            e.cancel.cancel();
            out.push_back(e);
        }
    }
    return out;
}

std::size_t RunRegistry::size() const {
    std::shared_lock lk(mu_);
    return runs_.size();
}

}  // namespace orvo::server
