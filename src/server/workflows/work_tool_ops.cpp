/*
 * Lets an agent's workflow tool work on the manager, translating the manager's types and errors
 * into the tool's own. Each operation locks the weak pointer for the length of one call; once the
 * manager is gone, the list operations return nothing and the others return an error text.
 * Searching and cancelling also compare the calling agent with the agent a binding belongs to.
 */
#include "server/workflows/work_tool_ops.h"

#include <nlohmann/json.hpp>

#include "db/agent_workflow_queries.h"
#include "db/workflow_run_queries.h"
#include "server/workflows/workflow_manager.h"
#include "tools/install/code_installer.h"
#include "tools/install/install_services_slot.h"

namespace orvo::server {
namespace {

using nlohmann::json;

// The fields are filled by position, here and in run_of, so the order must follow the tool's
// struct. Two swapped fields of the same type would still compile.
tools::WorkflowSummary summary_of(const WorkflowInfo& w) {
    return {w.id, w.name, w.version, w.description, w.is_enabled, w.trigger_count, w.activity_count};
}

tools::WorkflowRunSummary run_of(const WorkflowRunInfo& r) {
    return {r.id, r.workflow_id, r.status, r.trigger_type, r.total_tokens_used, r.error, r.started_at, r.completed_at};
}

std::string stopped() { return "workflow manager stopped"; }

// A binding address of another agent, which the caller may not reach.
bool foreign_address(const std::string& agent_id, const std::string& id) {
    // Text that does not parse as a binding address is not foreign, so plain names and stored ids
    // pass.
    auto address = parse_binding_address(id);
    return address && address->agent_id != agent_id;
}

class ManagerWorkOps final : public tools::WorkflowOps {
public:
    ManagerWorkOps(std::weak_ptr<WorkflowManager> m, std::shared_ptr<const tools::InstallServicesSlot> installs)
        : weak_(std::move(m)), installs_(std::move(installs)) {}

    std::vector<tools::WorkflowSummary> list_workflows_for_agent(const std::string& agent_id) const override {
        std::vector<tools::WorkflowSummary> out;
        // The locked pointer keeps the manager alive until this call returns, even if the server
        // lets go of it meanwhile.
        auto m = weak_.lock();
        if (!m) return out;
        for (const auto& w : m->list(agent_id)) out.push_back(summary_of(w));
        return out;
    }

    tools::WorkflowOpResult<tools::WorkflowSummary> create_agent_workflow(const std::string& agent_id,
                                                                          const std::string& name,
                                                                          const std::string& definition) const override {
        auto m = weak_.lock();
        if (!m) return std::unexpected(stopped());
        // Bad JSON and valid JSON of another kind, such as an array, end in the same error, before
        // anything is saved.
        auto def = json::parse(definition, nullptr, false);
        if (def.is_discarded() || !def.is_object())
            return std::unexpected(std::string("definition is not a JSON object"));
        auto saved = m->save_binding(agent_id, name, def);
        if (!saved) return std::unexpected(saved.error().message());
        // The id returned by the save is looked up again, so the summary comes from what the
        // manager now holds and not from the text passed in. If this lookup fails, the caller gets
        // an error although the binding has been saved.
        auto found = m->search(agent_id, *saved);
        if (!found) return std::unexpected(found.error().message());
        return summary_of(*found);
    }

    tools::WorkflowOpResult<void> delete_agent_workflow(const std::string& agent_id,
                                                        const std::string& name) const override {
        auto m = weak_.lock();
        if (!m) return std::unexpected(stopped());
        const db::Store& store = *m->parts().store;
        auto rows = db::list_agent_workflows(store, agent_id);
        if (!rows) return std::unexpected(rows.error().to_string());
        bool present = false;
        // The match is exact, including case. The rows are read first so that an unknown name gets
        // its own error text.
        for (const auto& r : *rows) present = present || r.binding_name == name;
        if (!present) return std::unexpected("no workflow named " + name + " for this agent");
        if (auto r = db::delete_agent_workflow(store, agent_id, name); !r) return std::unexpected(r.error().to_string());
        // The restart has to follow the delete; a worker started before it could still load the
        // removed binding.
        m->restart_agent_worker_if_active(agent_id);
        return {};
    }

    tools::WorkflowOpResult<tools::WorkflowSummary> install_workflow_code(const std::string& text) const override {
        auto fail = [](const std::string& why) { return std::unexpected("install_workflow: " + why); };
        // The checks run from the text of the code to its kind, the refusal rule, the services and
        // the manager. The installer starts only after all of them have passed.
        auto code = qapp::parse_install_code(text);
        if (!code || code->kind != qapp::InstallCodeKind::Workflow)
            return fail("'" + text + "' is not a workflow install code (WORK-XXXX-XXXX)");
        if (auto refusal = tools::install_code_refusal(tools::CodeSource::tool, code->kind)) return fail(*refusal);
        auto services = installs_ ? installs_->get() : nullptr;
        if (!services) return fail("install requires the running app (no installer configured).");
        // Locked before the installer runs, because the manager is needed afterwards to look up
        // the result; without it nothing is installed.
        auto m = weak_.lock();
        if (!m) return std::unexpected(stopped());
        auto installed = tools::run_code_installer(*services, code->kind, code->text);
        if (!installed) return fail(installed.error().message());
        const std::string id = installed->stored_id.value_or("");
        // A hit counts only when its id equals the stored id, so a search that matches some other
        // workflow is not reported as the installed one. An empty id skips the search. Both cases
        // end in the error below, although the installer has succeeded by then.
        if (!id.empty())
            if (auto found = m->search("", id); found && found->id == id) return summary_of(*found);
        return std::unexpected("workflow installed but not found in local DB (id: " + id + ")");
    }

    tools::WorkflowOpResult<void> uninstall_workflow(const std::string& agent_id, const std::string& id) const override {
        // Only a stored (installed) workflow is uninstalled here; bindings
        // are the agent's own and are deleted by name.
        if (parse_binding_address(id)) return std::unexpected("workflow not found: " + id);
        (void)agent_id;
        // Binding addresses have been turned away by now, so the manager is only asked to delete
        // by a stored workflow's id.
        auto m = weak_.lock();
        if (!m) return std::unexpected(stopped());
        return with_text_error(m->delete_workflow(id));
    }

    tools::WorkflowOpResult<void> cancel_workflow_run(const std::string& agent_id,
                                                      const std::string& run_id) const override {
        auto m = weak_.lock();
        if (!m) return std::unexpected(stopped());
        if (auto run = m->run_status(run_id)) {
            // Runs of bindings have a workflow id that starts with "agent:", and such a run can be
            // cancelled only by the agent whose id it was built from. The refusal says "not
            // found", so the caller does not learn that another agent's run exists.
            const bool binding_run = run->workflow_id.starts_with("agent:");
            if (binding_run && run->workflow_id != db::agent_workflow_run_id(agent_id))
                return std::unexpected("workflow not found: " + run_id);
        }
        return with_text_error(m->cancel_run(run_id));
    }

    tools::WorkflowOpResult<tools::WorkflowSummary> find_workflow(const std::string& agent_id,
                                                                  const std::string& query) const override {
        // An address of another agent is refused before the manager is asked at all.
        if (foreign_address(agent_id, query)) return std::unexpected("no workflow found matching " + query);
        auto m = weak_.lock();
        if (!m) return std::unexpected(stopped());
        auto found = m->search(agent_id, query);
        if (!found) return std::unexpected(found.error().message());
        // The check on the query is not enough, since a plain name is no address; the id of the
        // hit is checked as well before its summary goes out.
        if (foreign_address(agent_id, found->id)) return std::unexpected("no workflow found matching " + query);
        return summary_of(*found);
    }

    tools::WorkflowOpResult<std::string> run_workflow(const std::string& id, const json& inputs,
                                                      const std::string& trigger_type) const override {
        auto m = weak_.lock();
        if (!m) return std::unexpected(stopped());
        return with_text_error(m->run(id, inputs, trigger_type));
    }

    // There is no way to return an error here, so a stopped manager looks the same as a workflow
    // without runs.
    std::vector<tools::WorkflowRunSummary> recent_runs(const std::string& id, std::int64_t limit) const override {
        std::vector<tools::WorkflowRunSummary> out;
        auto m = weak_.lock();
        if (!m) return out;
        for (const auto& r : m->list_recent_runs(id, limit)) out.push_back(run_of(r));
        return out;
    }

    tools::WorkflowOpResult<bool> toggle_workflow(const std::string& id) const override {
        auto m = weak_.lock();
        if (!m) return std::unexpected(stopped());
        return with_text_error(m->toggle(id));
    }

private:
    // The registry holds the tool and the manager holds the registry: the
    // tool does not keep the manager alive past the server.
    std::weak_ptr<WorkflowManager> weak_;
    // May be null. The slot is asked anew on each install, so services that are set after this
    // object was made are still found.
    std::shared_ptr<const tools::InstallServicesSlot> installs_;
};

}  // namespace

// Without a manager there is no operations object, so callers must expect null. The object holds
// the manager only weakly: someone else has to keep it alive for the operations to work.
std::shared_ptr<const tools::WorkflowOps> make_work_tool_ops(
    std::shared_ptr<WorkflowManager> manager, std::shared_ptr<const tools::InstallServicesSlot> installs) {
    if (!manager) return nullptr;
    return std::make_shared<ManagerWorkOps>(std::move(manager), std::move(installs));
}

}  // namespace orvo::server
