#pragma once
// The one uninstall of a stored workflow, shared by the route and the
// manager: its runs still going cancelled (and waited for), its schedule
// rows ("workflow-{row id}", and the definition's own id when it differs),
// its runs, tool bindings and row, and last its package folder, which is
// removed only when it lies inside one of the workflow folders.
#include <filesystem>
#include <vector>

#include "types/error.h"

namespace orvo::db {
class Store;
struct WorkflowRow;
}  // namespace orvo::db

namespace orvo::server {

class WorkflowManager;

// A failure to delete the row ends it (what came before stays done, the
// folder stays); the other steps log and go on. `manager` may be null.
types::Result<void> uninstall_workflow(const db::Store& store, WorkflowManager* manager,
                                       const std::vector<std::filesystem::path>& roots, const db::WorkflowRow& row);

// Whether `path` names an entry strictly inside one of `roots`, its parent
// folders resolved (the entry itself may be a link, which is not followed).
bool lies_inside(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// <data>/user/workflows and <data>/orvo/workflows.
std::vector<std::filesystem::path> workflow_roots(const std::filesystem::path& data_dir);

}  // namespace orvo::server
