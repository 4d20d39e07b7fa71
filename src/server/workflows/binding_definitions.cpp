#include "server/workflows/binding_definitions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "core/schedule.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "qapp/agent/agent_config.h"
#include "qapp/agent/binding_workflow.h"
#include "server/workflows/binding_sync.h"
#include "server/workflows/workflow_summaries.h"
#include "workflow/definition.h"
#include "workflow/schedule_triggers.h"

namespace orvo::server {

namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::workflow_manager");
    return l;
}

using Kind = WorkflowError::Kind;

std::unexpected<WorkflowError> fail(Kind kind, std::string message) {
    return std::unexpected(WorkflowError{kind, std::move(message)});
}

constexpr std::string_view k_not_json = "agent definition is not valid JSON";

// One lock per agent: two saves of one agent never interleave their
// read-change-write of its definition and agent.json.
std::shared_ptr<std::mutex> agent_lock(const std::string& agent_id) {
    static std::mutex table_mu;
    static std::map<std::string, std::shared_ptr<std::mutex>> table;
    std::lock_guard lk(table_mu);
    auto& slot = table[agent_id];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

// The stored definition: an empty (or null) text is an empty object; text
// that does not read, or is not an object, is refused rather than replaced.
BindingResult<json> stored_document(const db::AgentRow& agent) {
    if (agent.frontmatter.empty()) return json::object();
    auto doc = json::parse(agent.frontmatter, nullptr, false);
    if (doc.is_null()) return json::object();
    if (doc.is_discarded() || !doc.is_object()) return fail(Kind::Storage, std::string(k_not_json));
    return doc;
}

}  // namespace

// nlohmann's objects keep their members in name order.
std::string canonical_json(const json& value) { return value.dump(); }

std::string pretty_agent_json(const json& document) { return document.dump(2); }

std::string binding_definition_text(const db::Store& store, const std::string& agent_id,
                                    const std::string& binding_name) {
    auto agent = db::get_agent(store, agent_id);
    if (!agent || !*agent) return {};
    auto doc = json::parse((*agent)->frontmatter, nullptr, false);
    if (!doc.is_object()) return {};
    auto workflows = doc.find("workflows");
    if (workflows == doc.end() || !workflows->is_object()) return {};
    auto it = workflows->find(binding_name);
    return it == workflows->end() ? std::string() : canonical_json(*it);
}

BindingResult<void> write_agent_json(const std::optional<std::string>& folder, const json& document) {
    if (!folder) return {};
    const auto path = std::filesystem::path(*folder) / "agent.json";
    if (auto ok = core::write_file_atomic(path, pretty_agent_json(document), 0644); !ok)
        return fail(Kind::Storage, "write agent.json: " + ok.error().message());
    return {};
}

std::shared_ptr<std::mutex> agent_definition_lock(const std::string& agent_id) { return agent_lock(agent_id); }

namespace {

// The agent's definition with the binding replaced, once it reads back as
// an agent definition and the binding as a workflow.
struct Replaced {
    db::AgentRow row;
    json document;
    std::string text;
    qapp::agent::WorkflowBinding binding;
    bool had_binding = false;  // the stored definition already held one of that name
};

BindingResult<Replaced> replaced_definition(const db::Store& store, const std::string& agent_id,
                                            const std::string& binding_name, const json& definition) {
    auto agent = db::get_agent(store, agent_id);
    if (!agent) return fail(Kind::Storage, "get_agent: " + agent.error().to_string());
    if (!*agent) return fail(Kind::NotFound, "agent '" + agent_id + "' not found");
    auto doc = stored_document(**agent);
    if (!doc) return std::unexpected(std::move(doc.error()));
    json& workflows = (*doc)["workflows"];
    if (!workflows.is_object()) workflows = json::object();
    const bool had_binding = workflows.contains(binding_name);
    workflows[binding_name] = definition;

    std::string text = canonical_json(*doc);
    auto config = qapp::agent::parse_agent_config(text);
    if (!config) return fail(Kind::InvalidInput, "parse agent config: " + config.error().display());
    // The reader leaves out a binding it cannot read instead of failing.
    auto found = config->workflows.find(binding_name);
    if (found == config->workflows.end())
        return fail(Kind::InvalidInput,
                    "invalid workflow: binding '" + binding_name + "' is not a valid workflow binding");
    if (auto def =
            workflow::parse_workflow_definition(qapp::agent::binding_to_workflow_json(found->second, binding_name));
        !def)
        return fail(Kind::InvalidInput, "invalid workflow: " + def.error().to_string());
    // A schedule the scheduler could never evaluate is refused here rather
    // than stored and warned about at every tick.
    if (const auto* s = std::get_if<qapp::agent::ScheduleTrigger>(&found->second.trigger)) {
        if (auto cron = core::CronSchedule::parse(core::parse_schedule_phrase(s->cron)); !cron)
            return fail(Kind::InvalidInput, "invalid schedule '" + s->cron + "': " + cron.error().message);
    }
    return Replaced{std::move(**agent), std::move(*doc), std::move(text), std::move(found->second), had_binding};
}

}  // namespace

BindingResult<qapp::agent::WorkflowBinding> check_binding_definition(const db::Store& store,
                                                                     const std::string& agent_id,
                                                                     const std::string& binding_name,
                                                                     const json& definition) {
    auto replaced = replaced_definition(store, agent_id, binding_name, definition);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    return std::move(replaced->binding);
}

namespace {

enum class Existing : std::uint8_t { replace, refuse };

BindingResult<void> save_definition(const db::Store& store, const std::string& agent_id,
                                    const std::string& binding_name, const json& definition, Existing existing) {
    auto lock = agent_lock(agent_id);
    std::lock_guard guard(*lock);
    // Nothing is written unless the whole definition, and the binding as a
    // workflow, read back.
    auto replaced = replaced_definition(store, agent_id, binding_name, definition);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    // Checked against the definition this save replaces, under the same
    // lock, so two creates of one name cannot both pass.
    if (existing == Existing::refuse && replaced->had_binding)
        return fail(Kind::Conflict, binding_exists_message(binding_name));
    const db::AgentRow& row = replaced->row;
    const auto& binding = replaced->binding;
    // The folder's agent.json first: a refused write leaves the database as
    // it was, and the folder never lacks a binding the rows hold.
    const auto& folder = row.qapp_path;
    if (auto written = write_agent_json(folder, replaced->document); !written) {
        log().warn("failed to write agent.json", {{"agent_id", agent_id}, {"error", written.error().message()}});
        return std::unexpected(std::move(written.error()));
    }
    db::AgentUpdate update{.name = row.name,
                           .description = row.description,
                           .agent_md = row.agent_md,
                           .frontmatter = replaced->text,
                           .pricing_model = row.pricing_model,
                           .pricing_cost = row.pricing_cost};
    if (auto ok = db::update_agent(store, agent_id, update); !ok) {
        // Put the file back as the database still has it.
        if (auto old = stored_document(row); old) {
            if (auto back = write_agent_json(folder, *old); !back)
                log().warn("failed to restore agent.json", {{"agent_id", agent_id}, {"error", back.error().message()}});
        }
        return fail(Kind::Storage, "update_agent: " + ok.error().to_string());
    }
    sync_agent_workflow_bindings(store, agent_id, {{binding_name, binding}});
    // A binding that is no longer a schedule loses the row written for it.
    if (!std::holds_alternative<qapp::agent::ScheduleTrigger>(binding.trigger))
        workflow::unregister_agent_trigger(agent_id, binding_name, store);
    if (auto rows = db::list_agent_workflows(store, agent_id); rows)
        workflow::register_agent_schedule_trigger(agent_id, *rows, store);
    return {};
}

}  // namespace

std::string binding_exists_message(std::string_view binding_name) {
    return "binding '" + std::string(binding_name) + "' already exists";
}

BindingResult<void> apply_binding_definition(const db::Store& store, const std::string& agent_id,
                                             const std::string& binding_name, const json& definition) {
    return save_definition(store, agent_id, binding_name, definition, Existing::replace);
}

BindingResult<void> add_binding_definition(const db::Store& store, const std::string& agent_id,
                                           const std::string& binding_name, const json& definition) {
    return save_definition(store, agent_id, binding_name, definition, Existing::refuse);
}

BindingResult<std::string> save_binding(const db::Store& store, const std::string& agent_id,
                                        std::string_view display_name, const json& definition) {
    std::string name = binding_slug(display_name);
    if (name.empty()) return fail(Kind::InvalidInput, "validation error: workflow name must not be empty");
    if (auto ok = apply_binding_definition(store, agent_id, name, definition); !ok)
        return std::unexpected(std::move(ok.error()));
    return name;
}

}  // namespace orvo::server
