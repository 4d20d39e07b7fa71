#pragma once
// One binding's definition replaced in an agent's definition, with every
// copy kept in step: the agents row (canonical JSON), the binding's
// agent_workflows row, the agent's schedule rows and the package's
// agent.json (pretty, sorted, written whole through a temporary file). One
// agent's saves run one at a time.
//
//   auto name = save_binding(store, "A", "Morning News", definition);  // "morning-news"
//
// Every failure says why: its kind for the caller to branch on, its message
// for the user and the log. A definition that does not read leaves the
// stored one as it was.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "server/workflows/workflow_error.h"

namespace orvo::db {
class Store;
}

namespace orvo::qapp::agent {
struct WorkflowBinding;
}

namespace orvo::server {

// Why a binding was not saved: NotFound (no agent of that id),
// InvalidInput (the definition does not read as an agent definition or a
// workflow), Conflict (a create met a binding of the same name) or Storage
// (the stored definition, the database or agent.json failed).
template <class T>
using BindingResult = WorkflowResult<T>;

// The lock every read-change-write of one agent's stored definition holds
// (the saves below take it themselves).
std::shared_ptr<std::mutex> agent_definition_lock(const std::string& agent_id);

// Compact, members sorted by name at every depth.
std::string canonical_json(const nlohmann::json& value);
// Two-space indentation, members sorted, no line break at the end.
std::string pretty_agent_json(const nlohmann::json& document);

// The binding's definition as the agent's stored definition holds it, in
// canonical JSON; empty when the agent, its definition or the binding is
// not there.
std::string binding_definition_text(const db::Store& store, const std::string& agent_id,
                                    const std::string& binding_name);

// The binding as it reads once `definition` replaced it, checked as a save
// checks it; nothing is written.
BindingResult<qapp::agent::WorkflowBinding> check_binding_definition(const db::Store& store,
                                                                     const std::string& agent_id,
                                                                     const std::string& binding_name,
                                                                     const nlohmann::json& definition);

// Replaces (or adds) the binding named `binding_name` once the would-be
// definition reads as an agent definition and as a workflow.
BindingResult<void> apply_binding_definition(const db::Store& store, const std::string& agent_id,
                                             const std::string& binding_name, const nlohmann::json& definition);

// The same for a binding that must be new: "binding '{name}' already
// exists" (binding_exists_message, kind Conflict) when the stored definition
// holds one of that name, checked under the save's lock.
BindingResult<void> add_binding_definition(const db::Store& store, const std::string& agent_id,
                                           const std::string& binding_name, const nlohmann::json& definition);
std::string binding_exists_message(std::string_view binding_name);

// The same under the slug of a display name ("Morning News" ->
// "morning-news"); the name it was saved under.
BindingResult<std::string> save_binding(const db::Store& store, const std::string& agent_id,
                                        std::string_view display_name, const nlohmann::json& definition);

// Replaces `folder`/agent.json with the pretty form; nothing without a folder.
BindingResult<void> write_agent_json(const std::optional<std::string>& folder, const nlohmann::json& document);

}  // namespace orvo::server
