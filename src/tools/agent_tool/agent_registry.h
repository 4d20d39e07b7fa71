#pragma once
// What the registry actions of the `agent` tool work on: the agents defined
// on disk, the agents rows and the table of agents loaded for work. The
// agents area implements it (server/agents) and start-up puts it in the
// tool's slot, so the tool stays below the agent layer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qapp/agent/agent_config.h"
#include "tools/agent_tool/handle_slot.h"
#include "types/error.h"

namespace orvo::db {
class Store;
struct AgentRow;
}  // namespace orvo::db

namespace orvo::tools {

// One agent as the registry actions read it: a loader entry, or an agents
// row that no loader entry stands for.
struct RegistryAgent {
    std::string id;  // a loader entry's may be empty
    std::string name;
    std::string description;
    std::string agent_md;
    std::optional<std::string> version;
    std::optional<qapp::agent::AgentConfig> config;
    bool user = false;             // found in the user's own agents folder
    std::filesystem::path folder;  // empty for a built-in agent or a row
};

// An entry of the table of loaded agents.
struct LoadedAgentView {
    std::string id;
    std::string name;
    std::string agent_md;
    std::vector<std::string> skills;   // of its definition
    std::vector<std::string> plugins;  // its definition requires
};

// A user agent to make: its folder's files and its row.
struct NewRegistryAgent {
    std::string name;  // one path component, checked by the caller
    std::string description;
    std::string agent_md;
    std::optional<std::string> definition;  // agent.json's text
    std::optional<qapp::agent::AgentConfig> config;  // the definition read, when it reads
};

// What a delete took out.
struct DeletedRegistryAgent {
    std::string id;
    std::string name;                  // the stored name
    std::optional<std::string> folder_error;  // "<path>: <reason>" when the folder stayed
};

// One change of an existing automation. JSON values travel as compact
// JSON texts.
struct AutomationEdit {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> emit;
    std::optional<std::string> activities;  // an array
    std::optional<std::string> trigger;     // a trigger object
};

// What one update call asks of an existing agent; absent members are left
// as they are. Workflow sections are {name: binding} objects as JSON text.
struct RegistryUpdate {
    std::string name;  // the agent's name (letter case ignored) or its id
    std::optional<std::string> new_name;  // a single folder name, checked by the caller
    std::optional<std::string> description;
    std::optional<std::string> agent_md;
    std::optional<std::string> input_values;
    std::optional<std::string> inputs;  // the new input field schema, an array
    std::optional<std::string> toggle;
    std::optional<AutomationEdit> edit;
    std::vector<std::string> remove;
    std::optional<std::string> replace_all;  // "{}" removes every automation
    std::optional<std::string> add;
};

struct UpdatedRegistryAgent {
    std::string id;
    std::string name;                  // after a rename, the new one
    std::vector<std::string> changes;  // one line per change, in order
};

// Where an agent's files are read from.
struct AgentFolderView {
    std::filesystem::path path;
    bool installed = false;  // inside the installed agents folder (orvo/agents)
};

// Why an agent was not removed: finding it failed (the database's text,
// or "no database"), or deleting its row did ("Failed to delete agent
// from DB: {}").
struct RegistryRemoveError {
    enum class Kind : std::uint8_t { Lookup, Delete };
    Kind kind = Kind::Lookup;
    std::string message;

    bool is(Kind k) const { return kind == k; }
    const std::string& to_string() const { return message; }
};

class AgentRegistry {
public:
    virtual ~AgentRegistry() = default;
    // Every loader entry, in the loader's order.
    virtual std::vector<RegistryAgent> loaded_agents() const = 0;
    // The loader entry under that key (a name in full Unicode lower case).
    virtual std::optional<RegistryAgent> loaded_agent(std::string_view key) const = 0;
    // The table of loaded agents, in no particular order.
    virtual std::vector<LoadedAgentView> active_agents() const = 0;
    // The agent's row found (by its id, else its name) or created, enabled,
    // and its entry loaded from the row under the agent's lifecycle lock,
    // with "agent_activated" announced; its automations' bindings stored.
    // The agent id.
    virtual types::Result<std::string> activate(const RegistryAgent& agent) = 0;
    // Writes <user agents>/<name> (AGENT.md, agent.json, manifest.json with
    // the id), inserts the row, registers the automations of `config` and
    // activates the agent. The new id, or the refusal text ("Agent 'x'
    // already exists at ...", "Failed to create directory: ...").
    virtual std::expected<std::string, std::string> create(const NewRegistryAgent& agent) = 0;
    // The agent of that id, else of that name (ASCII case ignored), taken
    // out entirely under its lifecycle lock: its loaded entry, its
    // agent_workflow tasks and bindings (by agent id), its row, and its own
    // folder (the row's, else the loader's) when that lies inside one of
    // the two agents folders. None when there is no such agent; why not
    // when the lookup or the delete fails.
    virtual std::expected<std::optional<DeletedRegistryAgent>, RegistryRemoveError> remove(std::string_view name) = 0;
    // Changes the agent in its folder, its row, its bindings and tasks, and
    // its loaded entry (whose definition follows every automation change).
    // The refusal text when the agent is missing, the rename target exists
    // or the row cannot be read or written.
    virtual std::expected<UpdatedRegistryAgent, std::string> update(const RegistryUpdate& update) = 0;
    // Brings the stored schedules of the named agent (every agent when none)
    // to the seven-field form and removes the automation tasks of agents
    // that are gone; one line per change. The refusal text when the named
    // agent is not found.
    virtual std::expected<std::vector<std::string>, std::string> repair(const std::optional<std::string>& name) = 0;
    // Takes out the first entry whose id or name, lower-cased, is `lower`;
    // its name. The rows are not touched.
    virtual std::optional<std::string> deactivate(std::string_view lower) = 0;
    // Empties the table; the names taken out.
    virtual std::vector<std::string> deactivate_all() = 0;
    // The agent's own folder: the row's recorded one, else its loader
    // entry's, else <user agents>/<name>.
    virtual AgentFolderView folder_of(const db::AgentRow& row) const = 0;
    // The agent's automation tasks and bindings (by its id) replaced by
    // those of `workflows`.
    virtual void reregister_automations(std::string_view id,
                                     const std::map<std::string, qapp::agent::WorkflowBinding>& workflows) = 0;
    // The loaded entry of the id, when there is one, takes the name, the
    // persona and the definition read from `definition` (none when it does
    // not read), under the agent's lifecycle lock. False without an entry.
    virtual bool refresh_loaded(std::string_view id, const std::string& name, const std::string& agent_md,
                                const std::string& definition) = 0;
};

// Empty until start-up fills it. A class of its own so that it can be
// declared ahead.
class AgentRegistrySlot : public HandleSlot<AgentRegistry> {};

// The lookup of a name a model wrote: the loader under the lower-cased
// name, then under its normalised form, then the agents row of that
// normalised name or of exactly that id. A database error counts as none.
std::optional<RegistryAgent> find_agent(const AgentRegistry& registry, const db::Store* store, std::string_view name);

// The row of the agent a change names: by its exact id, else by its name
// (letter case ignored), through the indexed lookups.
types::Result<std::optional<db::AgentRow>> find_agent_row(const db::Store& store, std::string_view name);

// The agent's texts written to its row (id `row.id`), with the pricing the
// row had; the other columns keep their values.
types::Result<void> write_agent_texts(const db::Store& store, const db::AgentRow& row, const std::string& name,
                                      const std::string& description, const std::string& agent_md,
                                      const std::string& definition);

// The row as the registry reads it; its frontmatter gives the definition
// when it reads (none otherwise).
RegistryAgent registry_agent_from_row(const db::AgentRow& row);

// `lower` with every "-" and "_" turned into a blank.
std::string normalize_agent_name(std::string_view lower);

}  // namespace orvo::tools
