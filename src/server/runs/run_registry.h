#pragma once
// The registry of every active agent run in the process. Each entry holds a
// clone of the run's cancellation token, so that a stop request from any
// client reaches the run, and progress cells that the run writes while it
// works. An entry lives until the run's handle is dropped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancellation.h"
#include "server/runs/active_runs.h"
#include "tools/tool_context.h"

namespace orvo::server {

// The cells a run shares with its registry entry.
struct RunCells {
    std::atomic<std::uint64_t> last_activity{0};  // Unix seconds; 0 until the run reports
    std::atomic<std::uint32_t> iteration_count{0};
    std::atomic<std::uint32_t> tool_call_count{0};
    mutable std::mutex mu;
    std::string current_tool;  // under `mu`

    std::string tool() const {
        std::lock_guard lk(mu);
        return current_tool;
    }
};

struct RunEntry {
    std::string run_id;
    std::string session_key;
    std::string entity_id;
    std::string entity_name;
    std::string origin;
    std::string channel;
    std::optional<std::string> parent_run_id;
    std::chrono::steady_clock::time_point started_at;
    core::CancellationToken cancel;
    std::shared_ptr<RunCells> cells;
};

// The lower-case name of a request origin ("user", "comm", ...).
std::string origin_text(tools::Origin origin);

class RunRegistry;

// What registration gives the run's starter; dropping it removes the entry.
class RunHandle {
public:
    RunHandle() = default;
    RunHandle(std::weak_ptr<RunRegistry> registry, std::string run_id, core::CancellationToken token,
              std::shared_ptr<RunCells> cells)
        : registry_(std::move(registry)), run_id_(std::move(run_id)), token_(std::move(token)), cells_(std::move(cells)) {}
    RunHandle(RunHandle&& o) noexcept = default;
    RunHandle& operator=(RunHandle&& o) noexcept {
        if (this != &o) {
            release();
            registry_ = std::move(o.registry_);
            run_id_ = std::move(o.run_id_);
            token_ = std::move(o.token_);
            cells_ = std::move(o.cells_);
        }
        return *this;
    }
    RunHandle(const RunHandle&) = delete;
    RunHandle& operator=(const RunHandle&) = delete;
    ~RunHandle() { release(); }

    const std::string& run_id() const { return run_id_; }
    const core::CancellationToken& token() const { return token_; }
    const std::shared_ptr<RunCells>& cells() const { return cells_; }
    // Leaves the registry now (also done by the destructor).
    void release();

private:
    std::weak_ptr<RunRegistry> registry_;
    std::string run_id_;
    core::CancellationToken token_;
    std::shared_ptr<RunCells> cells_;
};

class RunRegistry : public std::enable_shared_from_this<RunRegistry> {
public:
    static std::shared_ptr<RunRegistry> create() { return std::shared_ptr<RunRegistry>(new RunRegistry()); }

    RunHandle register_run(std::string session_key, std::string entity_id, std::string entity_name,
                           std::string origin, std::string channel, std::optional<std::string> parent_run_id,
                           core::CancellationToken token);

    // Top-level runs with their child counts.
    std::vector<RunSummary> list_active_runs() const;
    // The direct sub-runs of a run.
    std::vector<RunSummary> list_run_children(const std::string& run_id) const;
    // Every entry, in the registry's order, as the HTTP listing reads them.
    std::vector<ActiveRunEntry> entries() const;

    // Cancels every run of the session; true when there was one.
    bool cancel_session_run(const std::string& session_key) const;
    bool cancel_run(const std::string& run_id) const;
    // Cancels every run of the agent; true when there was one.
    bool cancel_entity_runs(const std::string& entity_id) const;
    std::size_t cancel_all_runs() const;
    // Whether a run of the session is registered, the run `except_run_id`
    // (when given) not counted.
    bool has_session_run(const std::string& session_key, std::string_view except_run_id = {}) const;
    // Whether `run_id`, or one of its registered ancestors, is among
    // `run_ids`: the run itself and at most nine ancestors are compared (the
    // bound also ends a chain that leads back into itself).
    bool has_ancestor_in(const std::string& run_id, const std::vector<std::string>& run_ids) const;

    // Cancels runs idle for more than `max_idle`: idle time counts from the
    // run's last activity, else from `idle_floor` or registration, whichever
    // is later. The entries stay until their runs' handles drop. Gives the
    // cancelled runs.
    // Runs for which `still_queued` holds (waiting in a lane) are left alone.
    std::vector<RunEntry> expire_stale_runs(std::chrono::seconds max_idle, std::uint64_t now_unix,
                                            std::chrono::steady_clock::time_point now,
                                            std::chrono::steady_clock::time_point idle_floor,
                                            const std::function<bool(const std::string&)>& still_queued = {}) const;

    std::size_t size() const;

private:
    friend class RunHandle;
    RunRegistry() = default;
    void remove(const std::string& run_id);
    // Cancels every run whose `field` equals `value`; true when there was one.
    bool cancel_where(std::string RunEntry::*field, const std::string& value) const;
    RunSummary summarize(const RunEntry& e, std::chrono::steady_clock::time_point now, std::uint64_t children) const;

    mutable std::shared_mutex mu_;
    std::map<std::string, RunEntry> runs_;
};

}  // namespace orvo::server
