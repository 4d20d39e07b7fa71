/*
 * Carries out the management calls on stored workflows against the database, the package folders
 * and the workflow manager. A definition lives in two places, the row and the package's
 * workflow.json, and because load_workflow_definition prefers the file, install writes both and
 * update rewrites a file that is there. install, update, toggle and replace_bindings end with a
 * re-read, so the answer shows what was kept. Runs are started and cancelled through the manager,
 * while their rows are read straight from the store. Clients hear of an install or uninstall
 * through the event hub, after the row has changed.
 */
#include "server/workflows/workflow_catalog.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "core/uuid.h"
#include "db/query_calls.h"
#include "server/runs/event_hub.h"
#include "server/workflows/tool_binding_entries.h"
#include "server/workflows/workflow_manager.h"
#include "server/workflows/workflow_summaries.h"
#include "server/workflows/workflow_uninstall.h"
#include "tools/install/install_services_slot.h"
#include "wire/answers.h"
#include "workflow/definition.h"

namespace orvo::server {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using types::CoreError;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::workflows");
    return l;
}

constexpr std::string_view k_definition_file = "workflow.json";

// Builds the refusal side of CatalogError. Without a status it is a 400, as check_definition uses
// it; install passes 409 for a taken name.
CatalogError refused(std::string message, int status = 400) { return WorkflowRefusal{status, std::move(message)}; }

// A refused run answers by its kind: a missing workflow, binding or agent is
// the caller's (404) and a switched-off one a state (409): neither is a
// failed run. A stored definition that does not read is the server's.
CatalogError refused_run(const WorkflowError& e) {
    // The switch lists each kind and has no default, so a compiler that checks enum switches
    // points here when a kind is added.
    switch (e.kind) {
        case WorkflowError::Kind::NotFound:
            return refused(e.message(), 404);
        case WorkflowError::Kind::Disabled:
            return refused(e.message(), 409);
        case WorkflowError::Kind::InvalidInput:
        case WorkflowError::Kind::Conflict:
        case WorkflowError::Kind::NotRunning:
        case WorkflowError::Kind::Storage:
        case WorkflowError::Kind::Provider:
        case WorkflowError::Kind::Failed:
            break;
    }
    return CoreError::internal(e.message());
}

// The page size asked for, within the cap; a negative one is the default.
std::int64_t page_limit(std::int64_t limit) {
    // So -1 gives 50, 0 stays 0, 30 stays 30 and 250 is cut to 100.
    if (limit < 0) return 50;
    return limit > k_workflow_page_cap ? k_workflow_page_cap : limit;
}

// Folds the three outcomes of a look-up into two: a failed query keeps its own error, a query that
// met no row becomes not_found, and a row is moved out. The failed query is tested first because a
// result without a value must not be dereferenced.
CatalogResult<db::WorkflowRow> found(types::Result<std::optional<db::WorkflowRow>> row) {
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(CoreError::not_found());
    return std::move(**row);
}

// Refused definitions answer their reader's display as it is.
std::expected<workflow::WorkflowDef, CatalogError> check_definition(const std::string& text) {
    auto def = workflow::parse_workflow_definition(text);
    if (!def) return std::unexpected(refused(def.error().to_string()));
    return std::move(*def);
}

// The skills and workflows of the definition's dependencies, then the
// skills its activities name, each (kind and name) once.
std::vector<tools::DepRef> workflow_dependency_refs(const workflow::WorkflowDef& def) {
    // First-seen order is kept, and the kind is part of the identity. Skills [a], workflows [a]
    // and an activity naming skills [a, b] give skill a, workflow a, skill b.
    std::vector<tools::DepRef> out;
    auto add = [&](tools::DepType type, const std::string& name) {
        for (const auto& r : out) {
            if (r.type == type && r.reference == name) return;
        }
        out.push_back({.type = type, .reference = name});
    };
    for (const auto& s : def.dependencies.skills) add(tools::DepType::skill, s);
    for (const auto& w : def.dependencies.workflows) add(tools::DepType::workflow, w);
    for (const auto& a : def.activities) {
        for (const auto& s : a.skills) add(tools::DepType::skill, s);
    }
    return out;
}

// install and update both write through here, so the package file keeps one name and one mode. The
// folder is not made here; install creates it beforehand.
std::expected<void, std::error_code> write_definition_file(const fs::path& folder, std::string_view text) {
    return core::write_file_atomic(folder / k_definition_file, text, 0644);
}


}  // namespace

// Dots are refused only as the whole name: "a.b" and "..a" pass, while ".." and "a/b" do not. A
// name that passes is a single path component under user/workflows.
bool usable_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::vector<fs::path> WorkflowCatalog::workflow_roots() const { return server::workflow_roots(parts_.data_dir); }

types::Result<WorkflowPage> WorkflowCatalog::list(std::int64_t limit, std::int64_t offset) const {
    // The limit is brought into range here, but the offset goes to the query as given.
    auto rows = db::list_workflows(*parts_.store, page_limit(limit), offset);
    if (!rows) return std::unexpected(std::move(rows.error()));
    WorkflowPage page{std::move(*rows), 0};
    // The count is no reason to fail the page: 0 when it cannot be had.
    auto n = db::query_one_on(*parts_.store, "SELECT COUNT(*) FROM workflows", {},
                              [](const db::Row& r) { return r.get_i64(0); });
    if (n) page.total = *n;
    return page;
}

CatalogResult<InstalledWorkflow> WorkflowCatalog::install(const WorkflowFields& in) const {
    // These checks, and the name check below, come before the first write, so a refused install
    // leaves neither a row nor a folder.
    if (!in.name) return std::unexpected(CoreError::validation("name required"));
    if (!in.definition) return std::unexpected(CoreError::validation("definition required"));
    auto def = check_definition(*in.definition);
    if (!def) return std::unexpected(std::move(def.error()));
    // One package folder per name: a second install of the name would take
    // over the first one's definition.
    std::optional<fs::path> folder;
    // A name that cannot be a folder is still installed, only without a package; its runs then
    // read the definition from the row.
    if (usable_folder_name(*in.name)) {
        folder = parts_.data_dir / "user" / "workflows" / *in.name;
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as a
        // taken name.
        if (fs::exists(fs::symlink_status(*folder, ec)))
            return std::unexpected(refused("workflow '" + *in.name + "' is already installed", 409));
    }
    const std::string id = core::new_uuid_v4();
    // The row is made before the folder and without a folder path. That path is added below once
    // the file has been written, so it does not point at a package that failed to appear.
    auto row = db::create_workflow(*parts_.store, id, in.code, *in.name, in.version.value_or("1.0"),
                                   *in.definition, in.skill_md, in.manifest);
    if (!row) return std::unexpected(std::move(row.error()));
    if (folder) {
        std::error_code ec;
        fs::create_directories(*folder, ec);
        // A folder or file that cannot be written does not fail the install: the path stays unset,
        // and load_workflow_definition falls back to the row's definition.
        if (!ec && write_definition_file(*folder, *in.definition)) {
            if (auto set = db::set_workflow_qapp_path(*parts_.store, id, folder->string()); !set)
                log().warn("failed to store the workflow folder", {{"workflow_id", id}, {"error", set.error().to_string()}});
        }
    }
    parts_.hub->broadcast_event("workflow_installed", json(wire::answers::WorkflowInstalledFrameData{
                                                          .name = row->name, .workflow_id = row->id}));
    // What the definition depends on is installed before the answer.
    std::optional<tools::CascadeResult> cascade;
    // The cascade runs after the row is stored and the event sent, and its result is handed back
    // beside the row. It does not undo the install.
    if (const auto refs = workflow_dependency_refs(*def); !refs.empty())
        cascade = tools::cascade_with_slot(parts_.installs.get(), refs);
    // The answer shows the row as it is now, its folder included.
    auto stored = db::get_workflow(*parts_.store, id);
    // If the re-read fails or finds nothing, the row returned by the insert is answered instead,
    // which has no folder path yet.
    if (stored && *stored) return InstalledWorkflow{std::move(**stored), std::move(cascade)};
    return InstalledWorkflow{std::move(*row), std::move(cascade)};
}

CatalogResult<db::WorkflowRow> WorkflowCatalog::get(const std::string& id) const {
    return found(db::get_workflow(*parts_.store, id));
}

CatalogResult<db::WorkflowRow> WorkflowCatalog::update(const std::string& id, const WorkflowFields& in) const {
    auto row = found(db::get_workflow(*parts_.store, id));
    if (!row) return row;
    // A field left out keeps its stored value, so sending only a version changes nothing else. An
    // empty string counts as sent and replaces the old value.
    const std::string name = in.name.value_or(row->name);
    const std::string version = in.version.value_or(row->version);
    const std::string definition = in.definition.value_or(row->definition);
    const std::optional<std::string> skill_md = in.skill_md ? in.skill_md : row->skill_md;
    const std::optional<std::string> manifest = in.manifest ? in.manifest : row->manifest;
    // The merged definition is checked even when the caller did not send one, so a stored
    // definition that no longer parses also stops a change of name or version.
    if (auto ok = check_definition(definition); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = db::update_workflow(*parts_.store, id, name, version, definition, skill_md, manifest); !ok)
        return std::unexpected(std::move(ok.error()));
    // Runs read the package's workflow.json first: it changes with the row.
    if (row->qapp_path) {
        // The folder comes from the stored path, not from the name, so renaming a workflow leaves
        // its package where it was.
        const fs::path folder = *row->qapp_path;
        std::error_code ec;
        // Only a file already there is rewritten. Where there is none, runs take the definition
        // from the row, which has just been updated.
        if (fs::is_regular_file(folder / k_definition_file, ec)) {
            if (!lies_inside(folder, workflow_roots())) {
                log().warn("workflow folder outside the workflow folders left unchanged",
                           {{"workflow_id", id}, {"path", folder.string()}});
            } else if (auto w = write_definition_file(folder, definition); !w) {
                // Answered as an error and not just logged, because runs prefer the file and would
                // go on using the old definition.
                return std::unexpected(CoreError::io(w.error()));
            }
        }
    }
    return found(db::get_workflow(*parts_.store, id));
}

CatalogResult<void> WorkflowCatalog::remove(const std::string& id) const {
    // Read before the uninstall because that needs the whole row, and the event below needs the
    // name after the row has gone.
    auto row = found(db::get_workflow(*parts_.store, id));
    if (!row) return std::unexpected(std::move(row.error()));
    // The manager is passed along so that runs can be cancelled, and the roots bound which package
    // folder may be deleted. A failure here returns before the event is sent.
    if (auto ok = uninstall_workflow(*parts_.store, parts_.manager.get(), workflow_roots(), *row); !ok)
        return std::unexpected(std::move(ok.error()));
    parts_.hub->broadcast_event("workflow_uninstalled", json(wire::answers::WorkflowUninstalledFrameData{
                                                            .name = row->name, .workflow_id = id}));
    return {};
}

CatalogResult<db::WorkflowRow> WorkflowCatalog::toggle(const std::string& id) const {
    // The flip happens in the database, not on a row read earlier. The re-read then gives the new
    // state, or not_found when the id has no row.
    if (auto ok = db::toggle_workflow(*parts_.store, id); !ok) return std::unexpected(std::move(ok.error()));
    return found(db::get_workflow(*parts_.store, id));
}

CatalogResult<db::WorkflowRun> WorkflowCatalog::start_run(const std::string& id, const json& inputs) const {
    // run returns once the run's row exists and its task is started, without waiting for the end.
    // The row read next may therefore show a run still going or one already over.
    auto run_id = parts_.manager->run(id, inputs, "manual");
    if (!run_id) return std::unexpected(refused_run(run_id.error()));
    auto run = db::get_workflow_run(*parts_.store, *run_id);
    if (!run) return std::unexpected(std::move(run.error()));
    if (!*run) return std::unexpected(CoreError::not_found());
    return std::move(**run);
}

types::Result<RunPage> WorkflowCatalog::runs(const std::string& id, std::int64_t limit, std::int64_t offset) const {
    // The workflow itself is not looked up, so an unknown id is not answered as not_found here.
    auto runs = db::list_workflow_runs(*parts_.store, id, page_limit(limit), offset);
    if (!runs) return std::unexpected(std::move(runs.error()));
    // As in list, a count that cannot be had becomes 0 and the page is still answered.
    auto total = db::count_workflow_runs(*parts_.store, id);
    return RunPage{std::move(*runs), total ? *total : 0};
}

CatalogResult<RunDetail> WorkflowCatalog::run_detail(const std::string& id, const std::string& run_id) const {
    auto run = db::get_workflow_run(*parts_.store, run_id);
    if (!run) return std::unexpected(std::move(run.error()));
    // A run belonging to another workflow is answered just like a missing one, so a run can only
    // be read under its own workflow's id.
    if (!*run || (*run)->workflow_id != id) return std::unexpected(CoreError::not_found());
    auto activities = db::list_activity_results(*parts_.store, run_id);
    if (!activities) return std::unexpected(std::move(activities.error()));
    // The run and activities are moved into the detail here, so the loop has to walk
    // detail.activities and not the emptied locals.
    RunDetail detail{std::move(**run), std::move(*activities), {}};
    for (const auto& a : detail.activities) {
        // An activity id may occur in more than one result; once its items are stored, later
        // results with that id skip the query.
        if (detail.task_items.contains(a.activity_id)) continue;
        // The list id is built from both ids: run r1 and activity fetch give "run:r1:fetch". A
        // failed or empty look-up leaves the activity out of the map.
        auto items = db::list_tracking_tasks(*parts_.store, "run:" + run_id + ":" + a.activity_id);
        if (items && !items->empty()) detail.task_items[a.activity_id] = std::move(*items);
    }
    return detail;
}

CatalogResult<void> WorkflowCatalog::cancel_run(const std::string& id, const std::string& run_id) const {
    auto run = db::get_workflow_run(*parts_.store, run_id);
    if (!run) return std::unexpected(std::move(run.error()));
    // The manager's cancel_run takes only a run id, so the check that the run belongs to this
    // workflow has to be made here.
    if (!*run || (*run)->workflow_id != id) return std::unexpected(CoreError::not_found());
    // A run that is over answers as a failure (500), as it always has.
    if (auto ok = parts_.manager->cancel_run(run_id); !ok)
        return std::unexpected(CoreError::internal(ok.error().message()));
    return {};
}

types::Result<std::vector<db::WorkflowToolBinding>> WorkflowCatalog::bindings(const std::string& id) const {
    return db::list_workflow_tool_bindings(*parts_.store, id);
}

CatalogResult<std::vector<db::WorkflowToolBinding>> WorkflowCatalog::replace_bindings(const std::string& id,
                                                                                     const json& body) const {
    // The workflow must exist and the whole body must read before the stored set is touched, so a
    // bad entry leaves the old bindings in place.
    if (auto row = found(db::get_workflow(*parts_.store, id)); !row) return std::unexpected(std::move(row.error()));
    auto entries = read_tool_binding_entries(body);
    if (!entries) return std::unexpected(CoreError::validation(entries.error().message()));
    if (auto ok = db::replace_workflow_tool_bindings(*parts_.store, id, *entries); !ok)
        return std::unexpected(std::move(ok.error()));
    auto stored = db::list_workflow_tool_bindings(*parts_.store, id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return std::move(*stored);
}

}  // namespace orvo::server
