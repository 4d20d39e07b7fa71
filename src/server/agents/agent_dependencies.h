#pragma once
// What a new agent brings along: its definition's workflow bindings written
// into rows (with one report entry per binding), and the skills and plugins
// it names collected as dependency references for the install cascade.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "qapp/agent/agent_records.h"
#include "tools/install/deps_ref.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools {
class InstallServicesSlot;
}

namespace orvo::server {

// The front matter's skills that are marketplace references, then the
// definition's required plugins and its skills (own and activities') that
// are, in that order, repeats kept.
std::vector<tools::DepRef> agent_dependency_refs(const std::vector<std::string>& front_skills,
                                                 const qapp::agent::AgentConfig* config);

// The bindings stored, one entry per binding in name order:
// {binding, hasActivities, status "ok", triggerType} or
// {binding, error, status "error"}.
nlohmann::json process_agent_bindings(const db::Store& store, const std::string& agent_id,
                                      const qapp::agent::AgentConfig& config);

// The dependency cascade over the running program's install services, to
// its end: "dep_cascade_start" and the "dep_*" events for the clients, each
// reference installed, found present, left pending for the user's approval
// (plugins and agents) or failed; its summary {failed_count,
// installed_count, pending_count, results}. Before the installs are up
// (no services in the slot) every reference is reported unresolvable.
nlohmann::json run_dependency_cascade(const tools::InstallServicesSlot* installs,
                                      const std::vector<tools::DepRef>& refs);

}  // namespace orvo::server
