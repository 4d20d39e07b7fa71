#pragma once
// The records of an agent definition (agent.json): the workflow bindings
// with their triggers, activities, connections and budgets, the inputs a
// user fills in, the HTTP tools of the agent's package, its tool scopes,
// requirements, pricing, defaults and memory settings.
//
// Every record reads from a JSON object (exact keys, unknown keys skipped,
// a repeated key refused) or from a JSON array of its fields in declaration
// order, through the core record layer (core/json_record.h), and writes
// itself back as an object with its keys in declaration order. The one
// reader of a whole definition is parse_agent_config (agent_config.h).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_record.h"
#include "core/json_value.h"

namespace orvo::qapp::agent {

// ---- triggers --------------------------------------------------------------

struct ScheduleTrigger {
    std::string cron;                     // not checked here
    std::optional<std::string> schedule;  // kept and written back as read
    bool operator==(const ScheduleTrigger&) const = default;
};

struct HeartbeatTrigger {
    std::string interval;               // "30m", "1h30m"; required
    std::optional<std::string> window;  // "09:00-17:00"; written null when absent
    bool operator==(const HeartbeatTrigger&) const = default;
};

struct EventTrigger {
    std::vector<std::string> sources;  // at least one, checked by parse_agent_config
    bool operator==(const EventTrigger&) const = default;
};

struct WatchTrigger {
    std::string plugin;  // required
    std::string command;
    std::optional<std::string> event;
    std::uint64_t restart_delay_secs = 5;
    bool operator==(const WatchTrigger&) const = default;
};

struct FolderTrigger {
    std::string path;  // required
    std::vector<std::string> extensions;
    bool recursive = true;
    std::uint64_t debounce_secs = 2;
    bool operator==(const FolderTrigger&) const = default;
};

struct ManualTrigger {
    bool operator==(const ManualTrigger&) const = default;
};

// Tagged by its "type": "schedule", "heartbeat", "event", "watch", "folder"
// or "manual", in this order of alternatives.
using AgentTrigger =
    std::variant<ScheduleTrigger, HeartbeatTrigger, EventTrigger, WatchTrigger, FolderTrigger, ManualTrigger>;

// The kind name of a trigger, the value of its "type".
std::string_view trigger_kind(const AgentTrigger& trigger);

// ---- activities ------------------------------------------------------------

// Read as "NotifyOwner"/"notify_owner", "Skip"/"skip" or "Abort"/"abort";
// written in lower case.
enum class FallbackPolicy : std::uint8_t { NotifyOwner, Skip, Abort };

std::string_view fallback_text(FallbackPolicy policy);

struct AgentBranch {
    std::string label;                   // required
    std::optional<std::string> next_id;  // JSON "nextId"
    bool operator==(const AgentBranch&) const = default;
};

struct AgentTokenBudget {
    std::uint32_t max = 4096;
    bool operator==(const AgentTokenBudget&) const = default;
};

struct AgentOnError {
    std::uint32_t retry = 1;
    FallbackPolicy fallback = FallbackPolicy::NotifyOwner;
    bool operator==(const AgentOnError&) const = default;
};

struct AgentActivity {
    std::string id;  // required; may be empty
    std::string type;
    std::string intent;
    std::optional<std::string> label;
    std::vector<AgentBranch> branches;
    std::vector<std::string> skills;
    std::vector<std::string> mcps;
    std::vector<std::string> cmds;
    std::string model;
    std::vector<std::string> steps;
    core::OptionalJson params;  // any value but null
    AgentTokenBudget token_budget;
    AgentOnError on_error;
    bool operator==(const AgentActivity&) const = default;
};

// ---- bindings --------------------------------------------------------------

struct WorkflowConnection {
    std::string from;  // an activity id or "__trigger__"
    std::string to;
    std::optional<std::string> label;
    bool operator==(const WorkflowConnection&) const = default;
};

struct AgentBudget {
    std::uint32_t total_per_run = 0;
    std::string cost_estimate;
    bool operator==(const AgentBudget&) const = default;
};

struct WorkflowBinding {
    AgentTrigger trigger;  // required
    std::string description;
    std::map<std::string, core::JsonValue> inputs;  // input values by name
    std::vector<AgentActivity> activities;
    std::vector<WorkflowConnection> connections;
    AgentBudget budget;
    std::optional<std::string> emit;  // the event source name a run announces under
    bool operator==(const WorkflowBinding&) const = default;
};

// ---- inputs, tools, scopes -------------------------------------------------

// Read from a string s (value s, label s with "_" and then "-" made spaces)
// or an object {"value", "label"?}; written as the object.
struct InputOption {
    std::string value;
    std::string label;
    bool operator==(const InputOption&) const = default;
};

struct AgentInputField {
    std::string key;
    std::string label;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::string type = "text";
    bool required = false;
    core::OptionalJson default_value;  // JSON "default"
    std::optional<std::string> placeholder;
    std::vector<InputOption> options;
    bool operator==(const AgentInputField&) const = default;
};

struct AgentToolDef {
    std::string name;
    std::string description;
    std::string method;
    std::string path;
    core::OptionalJson input_schema;  // written null when absent
    bool operator==(const AgentToolDef&) const = default;
};

struct ToolScope {
    std::vector<std::string> tools;
    std::vector<std::string> skills;
    std::vector<std::string> plugins;
    bool operator==(const ToolScope&) const = default;
};

// ---- requirements, pricing, defaults, memory -------------------------------

struct AgentRequires {
    std::vector<std::string> plugins;
    std::vector<std::string> interfaces;
    bool operator==(const AgentRequires&) const = default;
};

struct AgentPricing {
    std::string model;  // required
    double cost = 0.0;  // a finite number
    bool operator==(const AgentPricing&) const = default;
};

struct AgentDefaults {
    std::string timezone;
    std::vector<std::string> configurable;
    bool operator==(const AgentDefaults&) const = default;
};

struct MemoryTopic {
    std::string slug;         // required
    std::string description;  // required
    bool operator==(const MemoryTopic&) const = default;
};

struct MemoryConfig {
    bool context_isolated = false;
    std::vector<MemoryTopic> topics;
    bool operator==(const MemoryConfig&) const = default;
};

// ---- the definition --------------------------------------------------------

struct AgentConfig {
    std::map<std::string, WorkflowBinding> workflows;  // by binding name, in byte order
    std::vector<std::string> skills;
    AgentRequires requires_;  // JSON "requires"
    std::optional<AgentPricing> pricing;
    std::optional<AgentDefaults> defaults;
    std::vector<AgentInputField> inputs;
    std::vector<AgentToolDef> tools;
    std::map<std::string, ToolScope> scopes;
    MemoryConfig memory;
    bool operator==(const AgentConfig&) const = default;
};

const core::JsonTaggedEnum<AgentTrigger>& json_tagged(core::JsonTag<AgentTrigger>);
const core::JsonRecord<ScheduleTrigger>& json_record(core::JsonTag<ScheduleTrigger>);
const core::JsonRecord<HeartbeatTrigger>& json_record(core::JsonTag<HeartbeatTrigger>);
const core::JsonRecord<EventTrigger>& json_record(core::JsonTag<EventTrigger>);
const core::JsonRecord<WatchTrigger>& json_record(core::JsonTag<WatchTrigger>);
const core::JsonRecord<FolderTrigger>& json_record(core::JsonTag<FolderTrigger>);
const core::JsonRecord<ManualTrigger>& json_record(core::JsonTag<ManualTrigger>);
const core::JsonRecord<AgentBranch>& json_record(core::JsonTag<AgentBranch>);
const core::JsonRecord<AgentTokenBudget>& json_record(core::JsonTag<AgentTokenBudget>);
const core::JsonRecord<AgentOnError>& json_record(core::JsonTag<AgentOnError>);
const core::JsonRecord<AgentActivity>& json_record(core::JsonTag<AgentActivity>);
const core::JsonRecord<WorkflowConnection>& json_record(core::JsonTag<WorkflowConnection>);
const core::JsonRecord<AgentBudget>& json_record(core::JsonTag<AgentBudget>);
const core::JsonRecord<WorkflowBinding>& json_record(core::JsonTag<WorkflowBinding>);
const core::JsonRecord<AgentInputField>& json_record(core::JsonTag<AgentInputField>);
const core::JsonRecord<AgentToolDef>& json_record(core::JsonTag<AgentToolDef>);
const core::JsonRecord<ToolScope>& json_record(core::JsonTag<ToolScope>);
const core::JsonRecord<AgentRequires>& json_record(core::JsonTag<AgentRequires>);
const core::JsonRecord<AgentPricing>& json_record(core::JsonTag<AgentPricing>);
const core::JsonRecord<AgentDefaults>& json_record(core::JsonTag<AgentDefaults>);
const core::JsonRecord<MemoryTopic>& json_record(core::JsonTag<MemoryTopic>);
const core::JsonRecord<MemoryConfig>& json_record(core::JsonTag<MemoryConfig>);
const core::JsonRecord<AgentConfig>& json_record(core::JsonTag<AgentConfig>);

}  // namespace orvo::qapp::agent

namespace orvo::core {

template <>
struct JsonCodec<qapp::agent::FallbackPolicy> {
    static JsonStatus read(JsonReader& r, qapp::agent::FallbackPolicy& v);
    static void write(JsonWriter& w, qapp::agent::FallbackPolicy v);
};

template <>
struct JsonCodec<qapp::agent::InputOption> {
    static JsonStatus read(JsonReader& r, qapp::agent::InputOption& v);
    static void write(JsonWriter& w, const qapp::agent::InputOption& v);
};

}  // namespace orvo::core
