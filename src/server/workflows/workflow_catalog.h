#pragma once
// The stored workflows as the interface manages them: the paged list, an
// install from a definition (its row and package folder
// user/workflows/{name}/workflow.json), one workflow, a change (the row and
// the package's workflow.json together), the switch, the uninstall (runs
// cancelled first, schedule rows, runs, tool bindings, row, then the
// package folder when it lies inside a workflows folder), and a
// workflow's runs and tool bindings.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/task_queries.h"
#include "db/workflow_queries.h"
#include "db/workflow_run_queries.h"
#include "tools/install/dep_cascade.h"
#include "types/error.h"

namespace orvo::tools {
class InstallServicesSlot;
}

namespace orvo::server {

class EventHub;
class WorkflowManager;

// An answer that is no shared error: its status and message as they stand
// (a refused definition's display, a name already installed).
struct WorkflowRefusal {
    int status = 400;
    std::string message;
};

using CatalogError = std::variant<types::CoreError, WorkflowRefusal>;
template <class T>
using CatalogResult = std::expected<T, CatalogError>;

// The members of an install or change body; absent when not a JSON string.
struct WorkflowFields {
    std::optional<std::string> name;
    std::optional<std::string> definition;
    std::optional<std::string> code;
    std::optional<std::string> version;
    std::optional<std::string> skill_md;
    std::optional<std::string> manifest;
};

// An installed workflow's row and the cascade of what its definition
// depends on (none when it names nothing).
struct InstalledWorkflow {
    db::WorkflowRow row;
    std::optional<tools::CascadeResult> cascade;
};

struct WorkflowPage {
    std::vector<db::WorkflowRow> workflows;
    std::int64_t total = 0;
};

struct RunPage {
    std::vector<db::WorkflowRun> runs;
    std::int64_t total = 0;
};

struct RunDetail {
    db::WorkflowRun run;
    std::vector<db::ActivityResult> activities;
    // Activity id to its tracking items, for activities that have any.
    std::map<std::string, std::vector<db::PendingTask>> task_items;
};

// Most rows one page holds.
inline constexpr std::int64_t k_workflow_page_cap = 100;

struct WorkflowCatalogParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<WorkflowManager> manager;
    std::filesystem::path data_dir;  // holds user/workflows and orvo/workflows
    // What an installed definition's dependencies are installed with.
    std::shared_ptr<const tools::InstallServicesSlot> installs;
};

class WorkflowCatalog {
public:
    explicit WorkflowCatalog(WorkflowCatalogParts parts) : parts_(std::move(parts)) {}

    types::Result<WorkflowPage> list(std::int64_t limit, std::int64_t offset) const;
    CatalogResult<InstalledWorkflow> install(const WorkflowFields& fields) const;
    CatalogResult<db::WorkflowRow> get(const std::string& id) const;
    CatalogResult<db::WorkflowRow> update(const std::string& id, const WorkflowFields& fields) const;
    CatalogResult<void> remove(const std::string& id) const;
    CatalogResult<db::WorkflowRow> toggle(const std::string& id) const;

    CatalogResult<db::WorkflowRun> start_run(const std::string& id, const nlohmann::json& inputs) const;
    types::Result<RunPage> runs(const std::string& id, std::int64_t limit, std::int64_t offset) const;
    CatalogResult<RunDetail> run_detail(const std::string& id, const std::string& run_id) const;
    CatalogResult<void> cancel_run(const std::string& id, const std::string& run_id) const;

    types::Result<std::vector<db::WorkflowToolBinding>> bindings(const std::string& id) const;
    // Every element is checked before the set is replaced in one go.
    CatalogResult<std::vector<db::WorkflowToolBinding>> replace_bindings(const std::string& id,
                                                                        const nlohmann::json& body) const;

    // The two folders stored packages may be removed from.
    std::vector<std::filesystem::path> workflow_roots() const;

private:
    WorkflowCatalogParts parts_;
};

// Whether a workflow name can be one folder name (not empty, not "." or
// "..", no path separator and no NUL).
bool usable_folder_name(std::string_view name);

}  // namespace orvo::server
