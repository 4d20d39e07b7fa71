/*
 * Removes a stored workflow together with what belongs to it: live runs, schedule triggers, run
 * rows, tool bindings, its own row and its package folder. The order matters, as runs are stopped
 * before their rows are deleted, and the folder goes last, once the row is gone. Before anything
 * on disk is deleted, the stored path is compared with the permitted root folders, with links in
 * its parent folders resolved. Most steps only log a failure; a row that cannot be deleted ends
 * the uninstall with an error.
 */
#include "server/workflows/workflow_uninstall.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/log.h"
#include "db/workflow_queries.h"
#include "db/workflow_run_queries.h"
#include "server/workflows/workflow_manager.h"
#include "workflow/definition.h"
#include "workflow/schedule_triggers.h"

namespace orvo::server {

namespace {

namespace fs = std::filesystem;

const core::Logger& log() {
    static const core::Logger l("orvo_server::workflow_manager");
    return l;
}

// How long an uninstall waits for the runs it cancelled to stop writing.
constexpr std::chrono::seconds k_cancel_wait{10};

// weakly_canonical also accepts paths whose last parts do not exist. If it fails, the path is only
// tidied as text, with no links resolved.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

void remove_package_folder(const db::WorkflowRow& row, const std::vector<fs::path>& roots) {
    if (!row.qapp_path) return;
    const fs::path path = *row.qapp_path;
    std::error_code ec;
    // Looks at the entry itself and not at a link's target, so a link that leads nowhere still
    // exists here and gets removed.
    const auto status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) return;
    // Has to come before the removal, because remove_all deletes a whole tree. A folder outside
    // the roots is kept, though its row is already gone.
    if (!lies_inside(path, roots)) {
        log().warn("workflow folder outside the workflow folders kept", {{"workflow_id", row.id}, {"path", path.string()}});
        return;
    }
    // A link is removed itself; remove_all does not follow links below it.
    if (fs::is_symlink(status)) {
        fs::remove(path, ec);
    } else {
        fs::remove_all(path, ec);
    }
    // Both calls above report through the same error code. By now the row is deleted, so a
    // leftover folder is only logged.
    if (ec)
        log().warn("failed to remove workflow directory",
                   {{"workflow_id", row.id}, {"path", path.string()}, {"error", ec.message()}});
}

}  // namespace

std::vector<fs::path> workflow_roots(const fs::path& data_dir) {
    return {data_dir / "user" / "workflows", data_dir / "orvo" / "workflows"};
}

bool lies_inside(const fs::path& path, const std::vector<fs::path>& roots) {
    // A relative path would depend on the process's working directory, so it is refused.
    if (!path.is_absolute()) return false;
    const fs::path normal = path.lexically_normal();
    const fs::path leaf = normal.filename();
    // A path ending in a slash has an empty last part and is refused as well:
    // "/d/user/workflows/x/" does not pass, "/d/user/workflows/x" does.
    if (leaf.empty() || leaf == "." || leaf == "..") return false;
    // The parent folders resolved, the entry itself as it is.
    const fs::path entry = resolved(normal.parent_path()) / leaf;
    for (const auto& root : roots) {
        const fs::path r = resolved(root);
        // Compares whole path parts, not characters, so "/d/user/workflows2/x" is not inside
        // "/d/user/workflows". The root itself uses up both sides and fails the second half of the
        // test below.
        auto [ri, ei] = std::mismatch(r.begin(), r.end(), entry.begin(), entry.end());
        if (ri == r.end() && ei != entry.end()) return true;  // strictly below the root
    }
    return false;
}

types::Result<void> uninstall_workflow(const db::Store& store, WorkflowManager* manager,
                                       const std::vector<fs::path>& roots, const db::WorkflowRow& row) {
    const std::string& id = row.id;
    // Runs still going stop before their rows go.
    if (manager) {
        // The list is taken once, and the same runs are cancelled and then waited for.
        auto active = manager->active_runs_of(id);
        for (const auto& run_id : active) {
            // A run that ended meanwhile is what is wanted anyway.
            if (auto r = manager->cancel_run(run_id); !r) log().info(r.error().message());
        }
        // The wait is bounded at ten seconds; when it runs out, the uninstall goes on with a
        // warning.
        if (!active.empty() && !manager->wait_runs_ended(active, k_cancel_wait))
            log().warn("workflow runs still stopping at uninstall", {{"workflow_id", id}});
    }
    workflow::unregister_workflow_triggers(id, store);
    // Triggers may be registered under the definition's own id as well; the comparison avoids
    // doing the same id twice.
    if (auto def = load_workflow_definition(row); def && def->id != id) workflow::unregister_workflow_triggers(def->id, store);
    if (auto ok = db::delete_workflow_runs(store, id); !ok)
        log().warn("failed to delete workflow runs", {{"workflow_id", id}, {"error", ok.error().to_string()}});
    if (auto ok = db::delete_workflow_tool_bindings(store, id); !ok)
        log().warn("failed to delete workflow bindings", {{"workflow_id", id}, {"error", ok.error().to_string()}});
    // Returning here keeps the folder for a row that still exists.
    if (auto ok = db::delete_workflow(store, id); !ok) return ok;
    remove_package_folder(row, roots);
    return {};
}

}  // namespace orvo::server
