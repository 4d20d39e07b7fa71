#pragma once
// What a new agent brings along: its definition's workflow bindings written
// into rows (with one report entry per binding), and the skills and plugins
// it names collected as dependency references for the install cascade.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "qapp/agent/agent_records.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

struct DepRef {
    std::string type;       // "Skill" or "Plugin"
    std::string reference;  // as the definition names it
};

// A marketplace reference: "@..." or an install code "SKIL-", "WORK-",
// "AGNT-", "PLUG-" (upper case, at least five characters).
bool is_marketplace_ref(std::string_view text);

// The front matter's skills that are references, then the definition's
// required plugins and its skills (own and activities') that are, in that
// order, repeats kept.
std::vector<DepRef> agent_dependency_refs(const std::vector<std::string>& front_skills,
                                          const qapp::agent::AgentConfig* config);

// The bindings stored, one entry per binding in name order:
// {binding, hasActivities, status "ok", triggerType} or
// {binding, error, status "error"}.
nlohmann::json process_agent_bindings(const db::Store& store, const std::string& agent_id,
                                      const qapp::agent::AgentConfig& config);

// The cascade's summary {failed_count, installed_count, pending_count,
// results}. Nothing is installed from here yet: every reference is
// reported pending.
nlohmann::json start_dependency_cascade(const std::vector<DepRef>& refs);

}  // namespace orvo::server
