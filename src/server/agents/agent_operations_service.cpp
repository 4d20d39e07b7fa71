/*
 * Builds two read-only answers from stored rows. The event list is gathered in two passes through
 * one shared filter: emitted events first, then active watches, so an emitted event wins over a
 * watch with the same value. The operations answer joins three things: the interfaces in the
 * agent's loaded config, its stored policy text, and the fixed list of side-effect operations.
 * Only the first query of the event list can fail a call; other missing data just makes an answer
 * smaller or leaves the policy at its defaults.
 */
#include "server/agents/agent_operations_service.h"

#include <set>

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "core/text.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/entity_config_queries.h"
#include "tools/operation_policy_json.h"
#include "tools/operations.h"

namespace orvo::server {

using nlohmann::json;

namespace {

// "Sales Bot" -> "sales-bot": lower case, each blank a hyphen, nothing else.
std::string agent_slug(std::string_view name) {
    std::string slug = core::lowercase_unicode(name);
    for (auto& c : slug) {
        // Only the blank character is replaced, so two blanks in a row give two hyphens and tabs
        // or punctuation stay as they are.
        if (c == ' ') c = '-';
    }
    return slug;
}

}  // namespace

types::Result<wire::answers::EventSourcesAnswer> event_sources(const db::Store& store) {
    auto emitters = db::list_agent_workflow_emitters(store);
    if (!emitters) return std::unexpected(emitters.error());
    wire::answers::EventSourcesAnswer out;
    std::set<std::string> seen;
    // The set takes its own copy of the value before the entry is moved into the answer; a later
    // duplicate is dropped, whatever agent it came from.
    auto add = [&](wire::answers::EventSourcesAnswerSourcesItem entry) {
        if (seen.insert(entry.value).second) out.sources.push_back(std::move(entry));
    };
    for (const auto& e : *emitters) {
        // A binding without an emit name would give a value ending in a bare dot. Agent "Sales
        // Bot" with emit "lead.new" gives "sales-bot.lead.new".
        if (e.emit.empty()) continue;
        add({.agent_name = e.agent_name,
             .binding_name = e.binding_name,
             .description = e.description,
             .kind = "emit",
             .label = e.agent_name + " > " + e.emit,
             .value = agent_slug(e.agent_name) + "." + e.emit});
    }
    // A failed watch query only leaves the watched events out.
    if (auto watches = db::list_active_watch_bindings(store)) {
        for (const auto& w : *watches) {
            // With exceptions switched off, malformed text parses to a discarded value, which is
            // no object, so the next line skips that row instead of failing the whole list.
            const json config = json::parse(w.trigger_config, nullptr, false);
            if (!config.is_object()) continue;
            auto text = [&](const char* key) {
                // The type is checked first because get<std::string> throws on a number or null;
                // such a field counts as empty and its row is skipped below.
                auto it = config.find(key);
                return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            const std::string plugin = text("plugin");
            const std::string event = text("event");
            if (plugin.empty() || event.empty()) continue;
            add({.agent_name = w.agent_name,
                 .binding_name = w.binding_name,
                 .description = std::nullopt,
                 .kind = "watch",
                 .label = plugin + " watcher (" + w.agent_name + ")",
                 .value = plugin + "." + event});
        }
    }
    return out;
}

wire::answers::AgentOperationsAnswer agent_operations(const db::Store& store, const agent::ActiveAgents* active,
                                                      const std::string& id) {
    std::vector<std::string> interfaces;
    if (active) {
        // The interfaces are copied out while the read guard is held, so nothing below depends on
        // the entry staying loaded.
        auto agents = active->agents.read();
        if (auto it = agents->find(id); it != agents->end() && it->second.config) {
            interfaces = it->second.config->requires_.interfaces;
        }
    }
    std::optional<std::string> policy_text;
    if (auto cfg = db::get_entity_config(store, "agent", id); cfg && *cfg) policy_text = (**cfg).operation_policy;
    // The view points into policy_text, which must therefore outlive this call.
    const tools::OperationPolicy policy =
        tools::read_operation_policies(policy_text ? std::optional<std::string_view>(*policy_text) : std::nullopt);
    wire::answers::AgentOperationsAnswer out;
    for (std::string_view op : tools::side_effect_operations()) {
        // The capability is the part before the first dot: "mail.send" gives "mail". A name
        // without a dot is its own capability, as find then returns npos.
        const std::string_view capability = op.substr(0, op.find('.'));
        if (std::find(interfaces.begin(), interfaces.end(), capability) == interfaces.end()) continue;
        // Policy entries are looked up by normalised name. An absent entry leaves the override
        // null, while the effective level is still worked out from the whole policy.
        auto found = policy.operations.find(tools::normalize_operation_name(op));
        out.operations.push_back(
            {.capability = std::string(capability),
             .critical = tools::is_critical_operation(op),
             .effective = std::string(tools::operation_level_text(tools::is_side_effect_operation(policy, op))),
             .operation = std::string(op),
             .override = found == policy.operations.end()
                             ? std::nullopt
                             : std::optional<std::string>(tools::operation_level_text(found->second))});
    }
    out.configured = policy_text.has_value();
    out.default_ = std::string(tools::operation_level_text(policy.default_policy));
    // Moved only now, because the loop above searches this list for every operation.
    out.interfaces = std::move(interfaces);
    out.total = static_cast<std::int64_t>(out.operations.size());
    return out;
}

}  // namespace orvo::server
