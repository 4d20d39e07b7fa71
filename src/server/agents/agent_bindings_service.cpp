/*
 * Serves the bindings of an agent, which are held as entries under "workflows" in its JSON
 * definition and as rows of their own. Create and update build a full entry from the request body
 * and hand it to the shared save, while remove edits the definition itself under the agent's
 * definition lock. Toggle works on the row alone and leaves the definition as it is. After a
 * change the agent's worker is restarted if it is active, and create and update then read the
 * stored row back for their answer.
 */
#include "server/agents/agent_bindings_service.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "server/agents/agent_fields.h"
#include "server/agents/binding_json.h"
#include "server/agents/worker_restart.h"
#include "server/http/handler_glue.h"
#include "server/workflows/binding_definitions.h"
#include "workflow/schedule_triggers.h"
#include "wire/requests.h"

namespace orvo::server {

using nlohmann::json;
using types::CoreError;
using types::Result;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::agents");
    return l;
}


// The stored definition; a text that is not a JSON object reads as empty.
json definition_of(const db::AgentRow& row) {
    // Parsing runs with exceptions off, so bad text gives a discarded value that fails the object
    // test. "workflows" is an object in every result, which lets the callers index, search and
    // erase in it without checks; update even does so on a const value, where a missing key would
    // be undefined behaviour.
    json def = json::parse(row.frontmatter, nullptr, false);
    if (!def.is_object()) def = json::object();
    if (!def.contains("workflows") || !def["workflows"].is_object()) def["workflows"] = json::object();
    return def;
}

// A save the manager refused: a definition that does not read is the
// request's fault, a missing agent a 404, anything else the store's.
CoreError save_error(const WorkflowError& e) {
    // The kinds are all spelled out instead of using a default, so the compiler can warn when a
    // new one is added and not placed.
    switch (e.kind) {
        case WorkflowError::Kind::InvalidInput:
            return CoreError::validation(e.message());
        case WorkflowError::Kind::NotFound:
            return CoreError::not_found();
        case WorkflowError::Kind::Disabled:
        case WorkflowError::Kind::Conflict:
        case WorkflowError::Kind::NotRunning:
        case WorkflowError::Kind::Storage:
        case WorkflowError::Kind::Provider:
        case WorkflowError::Kind::Failed:
            break;
    }
    return CoreError::database(e.message());
}

// The binding's row after a save; empty when it is not (yet) stored.
Result<std::optional<wire::answers::AgentBinding>> saved_row(const db::Store& store, const std::string& id,
                                                             const std::string& name) {
    // A binding without a row is an empty optional in a successful result, so a save that worked
    // is still answered as a success.
    auto rows = db::list_agent_workflows(store, id);
    if (!rows) return std::unexpected(rows.error());
    for (const auto& r : *rows) {
        if (r.binding_name == name) return binding_record(r);
    }
    return std::nullopt;
}

// The callers treat a null result as a field that was not sent.
const json* member(const json& body, std::string_view key) { return BodyMembers(body).find(key); }

}  // namespace

void restart_agent_worker_if_active(const AgentsServiceParts& parts, const std::string& agent_id) {
    restart_worker_if_active(parts.agents.active, parts.workers.get(), agent_id);
}

Result<wire::answers::ListAgentBindingsAnswer> AgentBindingsService::list(const std::string& id) const {
    // Run for its check alone: its error ends the call before the bindings are listed, and the row
    // is not used further.
    auto row = require_agent_row(*parts_.store, id);
    if (!row) return std::unexpected(row.error());
    auto rows = db::list_agent_workflows(*parts_.store, id);
    if (!rows) return std::unexpected(rows.error());
    wire::answers::ListAgentBindingsAnswer answer{.count = static_cast<std::int64_t>(rows->size())};
    for (const auto& r : *rows) answer.workflows[r.binding_name] = listed_binding_record(r);
    return answer;
}

EditResult<wire::answers::CreateAgentBindingAnswer> AgentBindingsService::create(const std::string& id,
                                                                                 const json& body) const {
    const auto& store = *parts_.store;
    auto row = require_agent_row(store, id);
    if (!row) return std::unexpected(row.error());
    const json* name = member(body, wire::create_agent_binding::binding_name);
    if (!name || !name->is_string()) return std::unexpected(CoreError::validation("bindingName required"));
    const json* type = member(body, wire::create_agent_binding::trigger_type);
    if (!type || !type->is_string()) return std::unexpected(CoreError::validation("triggerType required"));
    const std::string binding = name->get<std::string>();
    const json* config = member(body, wire::create_agent_binding::trigger_config);
    // A quick refusal; the save checks again under the agent's lock.
    if (definition_of(*row)["workflows"].contains(binding)) {
        return std::unexpected(Conflict{binding_exists_message(binding)});
    }
    // A missing triggerConfig becomes an empty object. The doubled braces make a JSON object with
    // the single key "trigger".
    json entry{{"trigger", binding_trigger_object(type->get<std::string>(), config ? *config : json::object())}};
    namespace in = wire::create_agent_binding;
    // These two are taken only as strings; a value of another type is left out without an error.
    // The four fields below are copied whatever their type.
    for (std::string_view key : {in::description, in::emit}) {
        if (const json* v = member(body, key); v && v->is_string()) entry[key] = *v;
    }
    for (std::string_view key : {in::inputs, in::activities, in::connections, in::budget}) {
        if (const json* v = member(body, key)) entry[key] = *v;
    }
    // Two requests can both pass the quick test above with the same name. The save then refuses
    // the later one, and its Conflict gets the same kind of answer as the early refusal.
    if (auto saved = add_binding_definition(store, id, binding, entry); !saved) {
        if (saved.error().is(WorkflowError::Kind::Conflict)) return std::unexpected(Conflict{saved.error().message()});
        return std::unexpected(save_error(saved.error()));
    }
    restart_agent_worker_if_active(parts_, id);
    auto saved = saved_row(store, id, binding);
    if (!saved) return std::unexpected(saved.error());
    return wire::answers::CreateAgentBindingAnswer{.workflow = std::move(*saved)};
}

Result<wire::answers::UpdateAgentBindingAnswer> AgentBindingsService::update(const std::string& id,
                                                                             const std::string& name,
                                                                             const json& body) const {
    const auto& store = *parts_.store;
    auto row = require_agent_row(store, id);
    if (!row) return std::unexpected(row.error());
    const json def = definition_of(*row);
    auto existing = def["workflows"].find(name);
    // An entry that exists but is not an object is answered as not found too, since there is
    // nothing to merge the change into.
    if (existing == def["workflows"].end() || !existing->is_object()) return std::unexpected(CoreError::not_found());
    json entry = *existing;
    const json* type = member(body, wire::update_agent_binding::trigger_type);
    // The trigger is replaced as a whole and only when its type is sent: a triggerConfig on its
    // own changes nothing, and a type without a config resets the config to an empty object.
    if (type && type->is_string()) {
        const json* config = member(body, wire::update_agent_binding::trigger_config);
        entry["trigger"] = binding_trigger_object(type->get<std::string>(), config ? *config : json::object());
    }
    namespace in = wire::update_agent_binding;
    for (std::string_view key : {in::description, in::inputs, in::activities, in::connections, in::budget}) {
        // A field sent replaces the stored one entirely, with no merging inside it; a field not
        // sent keeps its value.
        if (const json* v = member(body, key)) entry[key] = *v;
    }
    // Three cases: a string sets the emit, any other value such as null removes it, and leaving
    // the field out keeps it.
    if (const json* emit = member(body, wire::update_agent_binding::emit)) {
        if (emit->is_string()) entry["emit"] = *emit;
        else entry.erase("emit");
    }
    if (auto saved = apply_binding_definition(store, id, name, entry); !saved) {
        return std::unexpected(save_error(saved.error()));
    }
    // The old trigger goes before the schedules are registered from the fresh rows. In the other
    // order the removal could take away the registration just made.
    if (type) workflow::unregister_agent_trigger(id, name, store);
    if (auto rows = db::list_agent_workflows(store, id)) workflow::register_agent_schedule_trigger(id, *rows, store);
    restart_agent_worker_if_active(parts_, id);
    auto saved = saved_row(store, id, name);
    if (!saved) return std::unexpected(saved.error());
    return wire::answers::UpdateAgentBindingAnswer{.workflow = std::move(*saved)};
}

Result<wire::answers::DeleteAgentBindingAnswer> AgentBindingsService::remove(const std::string& id,
                                                                             const std::string& name) const {
    const auto& store = *parts_.store;
    {
        // Held from the read of the row to the last write, so another edit under the same lock
        // cannot slip in between and be overwritten by this older copy. The handle is declared
        // before the guard and so outlives it, which keeps the mutex there for the unlock.
        const auto lock = agent_definition_lock(id);
        std::lock_guard guard(*lock);
        auto row = require_agent_row(store, id);
        if (!row) return std::unexpected(row.error());
        json def = definition_of(*row);
        // Erasing a key that is not there does nothing and is no error, so an unknown name runs
        // through the same steps.
        def["workflows"].erase(name);
        const std::string text = canonical_json(def);
        // The folder first, as every binding save does: a refused write
        // leaves the rows as they were.
        if (auto w = write_agent_json(row->qapp_path, def); !w) {
            log().warn("failed to write agent.json", {{"agent", id}, {"error", w.error().message()}});
            return std::unexpected(CoreError::database(w.error().message()));
        }
        db::AgentUpdate update{.name = row->name,
                               .description = row->description,
                               .agent_md = row->agent_md,
                               .frontmatter = text,
                               .pricing_model = row->pricing_model,
                               .pricing_cost = row->pricing_cost};
        // By now the folder has the new definition. When the row cannot be updated, the definition
        // read at the start is written back so that the two agree again; should that fail too, it
        // is logged and the caller still gets the error of the update.
        if (auto r = db::update_agent(store, id, update); !r) {
            if (auto back = write_agent_json(row->qapp_path, definition_of(*row)); !back)
                log().warn("failed to restore agent.json", {{"agent", id}, {"error", back.error().message()}});
            return std::unexpected(r.error());
        }
        if (auto r = db::delete_agent_workflow(store, id, name); !r) return std::unexpected(r.error());
        workflow::unregister_agent_trigger(id, name, store);
    }
    // Runs after the block above has ended, so the definition lock is no longer held during the
    // restart.
    restart_agent_worker_if_active(parts_, id);
    return wire::answers::DeleteAgentBindingAnswer{.message = "Binding '" + name + "' deleted"};
}

Result<wire::answers::ToggleAgentBindingAnswer> AgentBindingsService::toggle(const std::string& id,
                                                                             const std::string& name) const {
    const auto& store = *parts_.store;
    auto row = require_agent_row(store, id);
    if (!row) return std::unexpected(row.error());
    // A binding the agent does not have is the caller's (404), not a
    // failure of the database.
    auto rows = db::list_agent_workflows(store, id);
    if (!rows) return std::unexpected(rows.error());
    if (std::none_of(rows->begin(), rows->end(), [&](const auto& r) { return r.binding_name == name; }))
        return std::unexpected(CoreError::not_found());
    // Gives the state after the switch, which goes into the answer. Only a binding that has just
    // been turned off has its trigger dropped here.
    auto active = db::toggle_agent_workflow(store, id, name);
    if (!active) return std::unexpected(active.error());
    if (!*active) workflow::unregister_agent_trigger(id, name, store);
    restart_agent_worker_if_active(parts_, id);
    return wire::answers::ToggleAgentBindingAnswer{.binding_name = name, .is_active = *active};
}

}  // namespace orvo::server
