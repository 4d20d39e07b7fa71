#pragma once
// Agents: one `agents` row per agent (the seeded primary agent "assistant",
// agents the user wrote, installed agents and apps), its reads, creation,
// updates and removal with everything that belongs to it.
//
// Time stamps are integer Unix seconds. Setters and updates of a missing id
// succeed and change nothing; none returns the row (read it again with
// `get_agent`).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// The id of the seeded primary agent.
inline constexpr std::string_view k_primary_agent_id = "assistant";

// One row of `agents`, read by position 0 to 24 in field order.
struct AgentRow {
    std::string id;
    std::optional<std::string> kind;
    std::string name;
    std::string description;
    std::string agent_md;
    std::string frontmatter;  // JSON object text
    std::optional<std::string> pricing_model;
    std::optional<double> pricing_cost;  // an INTEGER value reads as the equal real
    std::int64_t is_enabled = 1;
    std::int64_t installed_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::string> qapp_path;
    std::string input_values = "{}";  // JSON object text; NULL reads as "{}"
    std::optional<std::int64_t> is_app;
    std::optional<std::string> app_ui_path;
    std::optional<std::string> app_binary_path;
    std::optional<std::string> app_window_config;  // JSON object text
    std::optional<std::string> soul;
    std::optional<std::string> rules;
    std::optional<std::string> handle;
    std::optional<std::string> color;
    std::int64_t kinn_exposed = 0;
    std::optional<std::string> kinn_agent_id;
    std::optional<std::string> department;
    std::string voice;  // empty: the server's default voice

    bool operator==(const AgentRow&) const = default;
};

// The 25 columns every agent statement selects, in field order.
inline constexpr std::string_view k_agent_columns =
    "id, kind, name, description, agent_md, frontmatter, pricing_model, pricing_cost, is_enabled, installed_at, "
    "updated_at, qapp_path, input_values, is_app, app_ui_path, app_binary_path, app_window_config, soul, rules, "
    "handle, color, kinn_exposed, kinn_agent_id, department, voice";

DbResult<AgentRow> agent_from_row(const Row& row);
// Prepares `sql` on `conn`, binds `params` and maps the first row ("Query
// returned no rows" when there is none).
DbResult<AgentRow> query_one_agent(Connection& conn, std::string_view sql, std::initializer_list<Param> params);

// An active watch binding with its agent's name.
struct WatchBindingRow {
    std::string agent_name;
    std::string binding_name;
    std::string trigger_config;  // JSON text as stored

    bool operator==(const WatchBindingRow&) const = default;
};

// ---- reads and creation ----

// Newest install first, at most `limit` (always from the first row).
// Failures are logged with the labels "list_agents prepare", "... query"
// and "... collect".
types::Result<std::vector<AgentRow>> list_agents(const Store& store, std::int64_t limit);
// Failures are logged with the label "get_agent".
types::Result<std::optional<AgentRow>> get_agent(const Store& store, std::string_view id);
// ASCII case ignored on both sides.
types::Result<std::optional<AgentRow>> get_agent_by_name(const Store& store, std::string_view name);
// The newest row whose name, with ASCII letters lower-cased and "-" and "_"
// read as a blank, is `folded` (given in that form); by index.
types::Result<std::optional<AgentRow>> get_agent_by_folded_name(const Store& store, std::string_view folded);
// Failures are logged with the label "get_agent_by_kinn_agent_id".
types::Result<std::optional<AgentRow>> get_agent_by_kinn_agent_id(const Store& store, std::string_view kinn_agent_id);
// The id of the agent whose cloud conversation this is; failures are
// logged with the label "get_agent_id_by_kinn_conv_id".
types::Result<std::optional<std::string>> get_agent_id_by_kinn_conv_id(const Store& store,
                                                                       std::string_view kinn_conv_id);
// A new agent with the table's defaults for every other column; the
// stored row.
types::Result<AgentRow> create_agent(const Store& store, std::string_view id, std::optional<std::string_view> kind,
                                     std::string_view name, std::string_view description, std::string_view agent_md,
                                     std::string_view frontmatter, std::optional<std::string_view> pricing_model,
                                     std::optional<double> pricing_cost);
types::Result<std::vector<WatchBindingRow>> list_active_watch_bindings(const Store& store);

// ---- updates ----

// The full update of an agent's definition. The first six fields always
// overwrite (absent pricing clears it); the others change only when given.
struct AgentUpdate {
    std::string_view name;
    std::string_view description;
    std::string_view agent_md;
    std::string_view frontmatter;
    std::optional<std::string_view> pricing_model;
    std::optional<double> pricing_cost;
    std::optional<std::string_view> soul;
    std::optional<std::string_view> rules;
    std::optional<std::string_view> handle;
    std::optional<std::string_view> color;
    std::optional<bool> kinn_exposed;
    std::optional<std::string_view> voice;
};

types::Result<void> update_agent(const Store& store, std::string_view id, const AgentUpdate& update);
// Flips `is_enabled` (any value other than 0 becomes 0).
types::Result<void> toggle_agent(const Store& store, std::string_view id);
types::Result<void> set_agent_enabled(const Store& store, std::string_view id, bool enabled);
types::Result<void> set_agent_kinn_exposed(const Store& store, std::string_view id, bool exposed);
types::Result<void> set_agent_md_frontmatter(const Store& store, std::string_view id, std::string_view agent_md,
                                             std::string_view frontmatter);
types::Result<void> set_agent_qapp_path(const Store& store, std::string_view id, std::string_view qapp_path);
// An empty name or description keeps the stored one.
types::Result<void> rename_agent(const Store& store, std::string_view id, std::string_view name,
                                 std::string_view description);
// Marks the agent as an app and stores its three app values (absent clears).
types::Result<void> set_agent_app_info(const Store& store, std::string_view id,
                                       std::optional<std::string_view> app_ui_path,
                                       std::optional<std::string_view> app_binary_path,
                                       std::optional<std::string_view> app_window_config);
types::Result<void> set_agent_department(const Store& store, std::string_view id,
                                         std::optional<std::string_view> department);
// The two cloud ids leave `updated_at` as it was.
types::Result<void> set_agent_kinn_conv_id(const Store& store, std::string_view id, std::string_view kinn_conv_id);
types::Result<void> set_agent_kinn_agent_id(const Store& store, std::string_view id,
                                            std::optional<std::string_view> kinn_agent_id);
types::Result<void> set_agent_input_values(const Store& store, std::string_view id, std::string_view input_values);

// ---- removal ----

// Deletes the agent row (its workflow bindings go with it by the foreign
// key), its `entity_config` rows and its update preference, all in one
// transaction: either all three are gone or nothing changed.
types::Result<void> delete_agent(const Store& store, std::string_view id);

// What an agent leaves in other tables; each returns the number of rows
// deleted. Agent ids are matched exactly ('%' and '_' are plain characters,
// letter case counts); an empty id is refused (Validation).
//
// Chats whose session name begins with "agent:{id}:".
types::Result<std::uint64_t> delete_agent_chats(const Store& store, std::string_view agent_id);
// Sessions of scope 'agent' with the agent's id.
types::Result<std::uint64_t> delete_agent_sessions(const Store& store, std::string_view agent_id);
// Memories of the agent's scopes ("{user}:agent:{id}") and of their
// per-conversation scopes ("{user}:agent:{id}:ctx:{context}").
types::Result<std::uint64_t> delete_agent_memories(const Store& store, std::string_view agent_id);
// Runs of the agent's own bindings (workflow id "agent:{id}").
types::Result<std::uint64_t> delete_agent_workflow_runs(const Store& store, std::string_view agent_id);

// The name prefix of the scheduled jobs of an agent's bindings: "agent-{id}-".
std::string agent_cron_job_prefix(std::string_view agent_id);

// Removes an agent and everything that belongs to it in one transaction:
// its scheduled jobs (those whose agent_id is its id), its row with its bindings, configuration and update
// preference, its chats (with their messages), sessions, memories (context
// scopes included), workflow runs, staged learnings and parked runs. A
// failure changes nothing.
types::Result<void> remove_agent(const Store& store, std::string_view agent_id);

}  // namespace orvo::db
