// The tool offer of one turn: the deferred tools the conversation has found
// join the registry's other tools, the selection rules keep the core tools,
// the tools of selected keyword groups, the tools the run has named or
// called, MCP proxies and the agent's own; the kept tools are sorted by
// name and each keeps the schema it was first offered under in this run,
// so that an unchanged offer is byte-identical from request to request.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "agent/memory/tool_activation.h"
#include "agent/stages/tool_offer.h"
#include "tools/registry.h"

namespace orvo::agent::stages {
namespace {

std::string join_names(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

// One line per offered tool, largest first (description and compact
// schema bytes); ties keep the offer's order.
void log_tool_sizes(const std::vector<ai::ToolDefinition>& offered) {
    // Each schema is written out to be measured: only when the lines are kept.
    if (!log().enabled(core::LogLevel::Debug)) return;
    struct Size {
        std::string_view tool;
        std::size_t desc;
        std::size_t schema;
    };
    std::vector<Size> sizes;
    for (const auto& def : offered)
        sizes.push_back({def.name, def.description.size(), def.input_schema->dump().size()});
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const Size& a, const Size& b) { return a.desc + a.schema > b.desc + b.schema; });
    for (const auto& s : sizes) {
        log().debug(
            "[telemetry] per-tool schema size",
            {{"tool", s.tool}, {"desc_chars", s.desc}, {"schema_chars", s.schema}, {"total_chars", s.desc + s.schema}});
    }
}

}  // namespace

void offer_tools(RunCore& st, ToolOfferState& offer, Iteration& it, const RunInput& in) {
    const auto started = Clock::now();
    it.request.tools.clear();
    it.on_demand_tools.clear();
    const tools::ToolRegistry* registry = in.services.tool_registry.get();
    if (registry) {
        const std::set<std::string> deferred = registry->deferred_names();
        for (auto& name : memory::handle_tool_search(it.messages, deferred)) offer.discovered_deferred.insert(name);
        // A keyword naming a deferred tool ("run script" for execute)
        // activates it for the run like a tool_search match.
        for (auto& name : memory::keyword_tool_names(it.messages, st.tool_call_names)) {
            if (deferred.contains(name)) offer.discovered_deferred.insert(std::move(name));
        }
        std::set<std::string> active = offer.discovered_deferred;
        active.insert(offer.declared_deferred_tools.begin(), offer.declared_deferred_tools.end());
        if (!active.empty()) {
            log().debug("deferred tools active (discovered + agent-declared)", {{"tools", join_names(active)}});
        }
        auto definitions = registry->turn_definitions(active);
        // A tool scope of the run narrows the agent's set here once agent
        // configurations carry scopes.
        const std::set<std::string> scoped = registry->agent_tool_names(in.request.agent_id);
        auto kept =
            memory::keyword_tool_activation(std::move(definitions), it.messages, st.tool_call_names, scoped, active)
                .tools;
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        for (auto& def : kept) {
            if (auto frozen = offer.frozen_schemas.find(def.name); frozen != offer.frozen_schemas.end()) {
                def.input_schema = frozen->second;
            } else {
                offer.frozen_schemas.emplace(def.name, def.input_schema);
            }
        }
        it.request.tools = std::move(kept);
        it.on_demand_tools = registry->deferred_summaries(active);
    }
    log_tool_sizes(it.request.tools);
    // The MCP tools section of the offered names and the on-demand section
    // of `on_demand_tools` join the system text once the prompt's tool
    // sections are connected.
    log().debug("[telemetry] tools filtered + prompt sections built", {{"ms", ms_since(started)},
                                                                       {"iteration", st.iteration},
                                                                       {"session_id", in.session_id},
                                                                       {"tool_count", it.request.tools.size()}});
}

}  // namespace orvo::agent::stages
