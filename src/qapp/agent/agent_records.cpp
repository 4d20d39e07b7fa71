#include "qapp/agent/agent_records.h"

#include <array>

#include <nlohmann/json.hpp>

namespace orvo::qapp::agent {

namespace {

using core::json_field;
using core::json_required;

const std::array<std::string, 6>& fallback_spellings() {
    static const std::array<std::string, 6> names{"NotifyOwner", "notify_owner", "Skip", "skip", "Abort", "abort"};
    return names;
}

}  // namespace

std::string_view trigger_kind(const AgentTrigger& trigger) {
    static constexpr std::array<std::string_view, 6> kinds{"schedule", "heartbeat", "event",
                                                           "watch",    "folder",    "manual"};
    return kinds[trigger.index()];
}

std::string_view fallback_text(FallbackPolicy policy) {
    switch (policy) {
        case FallbackPolicy::Skip: return "skip";
        case FallbackPolicy::Abort: return "abort";
        case FallbackPolicy::NotifyOwner: break;
    }
    return "notify_owner";
}

const core::JsonRecord<ScheduleTrigger>& json_record(core::JsonTag<ScheduleTrigger>) {
    using R = ScheduleTrigger;
    static const auto record = core::JsonRecord<R>::variant("AgentTrigger::Schedule", {
        json_field("cron", &R::cron),
        json_field("schedule", &R::schedule),
    });
    return record;
}

const core::JsonRecord<HeartbeatTrigger>& json_record(core::JsonTag<HeartbeatTrigger>) {
    using R = HeartbeatTrigger;
    static const auto record = core::JsonRecord<R>::variant("AgentTrigger::Heartbeat", {
        json_required("interval", &R::interval),
        json_field("window", &R::window).null_when_absent(),
    });
    return record;
}

const core::JsonRecord<EventTrigger>& json_record(core::JsonTag<EventTrigger>) {
    using R = EventTrigger;
    static const auto record = core::JsonRecord<R>::variant("AgentTrigger::Event", {
        json_field("sources", &R::sources),
    });
    return record;
}

const core::JsonRecord<WatchTrigger>& json_record(core::JsonTag<WatchTrigger>) {
    using R = WatchTrigger;
    static const auto record = core::JsonRecord<R>::variant("AgentTrigger::Watch", {
        json_required("plugin", &R::plugin),
        json_field("command", &R::command),
        json_field("event", &R::event),
        json_field("restart_delay_secs", &R::restart_delay_secs),
    });
    return record;
}

const core::JsonRecord<FolderTrigger>& json_record(core::JsonTag<FolderTrigger>) {
    using R = FolderTrigger;
    static const auto record = core::JsonRecord<R>::variant("AgentTrigger::Folder", {
        json_required("path", &R::path),
        json_field("extensions", &R::extensions),
        json_field("recursive", &R::recursive),
        json_field("debounce_secs", &R::debounce_secs),
    });
    return record;
}

const core::JsonRecord<ManualTrigger>& json_record(core::JsonTag<ManualTrigger>) {
    static const auto record = core::JsonRecord<ManualTrigger>::variant("AgentTrigger::Manual", {});
    return record;
}

const core::JsonTaggedEnum<AgentTrigger>& json_tagged(core::JsonTag<AgentTrigger>) {
    static const core::JsonTaggedEnum<AgentTrigger> e("AgentTrigger", "type",
                                                      {"schedule", "heartbeat", "event", "watch", "folder", "manual"});
    return e;
}

const core::JsonRecord<AgentBranch>& json_record(core::JsonTag<AgentBranch>) {
    using R = AgentBranch;
    static const core::JsonRecord<R> record("AgentBranch", {
        json_required("label", &R::label),
        json_field("nextId", &R::next_id),
    });
    return record;
}

const core::JsonRecord<AgentTokenBudget>& json_record(core::JsonTag<AgentTokenBudget>) {
    using R = AgentTokenBudget;
    static const core::JsonRecord<R> record("AgentTokenBudget", {json_field("max", &R::max)});
    return record;
}

const core::JsonRecord<AgentOnError>& json_record(core::JsonTag<AgentOnError>) {
    using R = AgentOnError;
    static const core::JsonRecord<R> record("AgentOnError", {
        json_field("retry", &R::retry),
        json_field("fallback", &R::fallback),
    });
    return record;
}

const core::JsonRecord<AgentActivity>& json_record(core::JsonTag<AgentActivity>) {
    using R = AgentActivity;
    static const core::JsonRecord<R> record("AgentActivity", {
        json_required("id", &R::id),
        json_field("type", &R::type),
        json_field("intent", &R::intent),
        json_field("label", &R::label),
        json_field("branches", &R::branches).omit_empty(),
        json_field("skills", &R::skills),
        json_field("mcps", &R::mcps),
        json_field("cmds", &R::cmds),
        json_field("model", &R::model),
        json_field("steps", &R::steps),
        json_field("params", &R::params),
        json_field("token_budget", &R::token_budget),
        json_field("on_error", &R::on_error),
    });
    return record;
}

const core::JsonRecord<WorkflowConnection>& json_record(core::JsonTag<WorkflowConnection>) {
    using R = WorkflowConnection;
    static const core::JsonRecord<R> record("WorkflowConnection", {
        json_required("from", &R::from),
        json_required("to", &R::to),
        json_field("label", &R::label),
    });
    return record;
}

const core::JsonRecord<AgentBudget>& json_record(core::JsonTag<AgentBudget>) {
    using R = AgentBudget;
    static const core::JsonRecord<R> record("AgentBudget", {
        json_field("total_per_run", &R::total_per_run),
        json_field("cost_estimate", &R::cost_estimate),
    });
    return record;
}

const core::JsonRecord<WorkflowBinding>& json_record(core::JsonTag<WorkflowBinding>) {
    using R = WorkflowBinding;
    static const core::JsonRecord<R> record("WorkflowBinding", {
        json_required("trigger", &R::trigger),
        json_field("description", &R::description),
        json_field("inputs", &R::inputs),
        json_field("activities", &R::activities),
        json_field("connections", &R::connections).omit_empty(),
        json_field("budget", &R::budget),
        json_field("emit", &R::emit),
    });
    return record;
}

const core::JsonRecord<AgentInputField>& json_record(core::JsonTag<AgentInputField>) {
    using R = AgentInputField;
    static const core::JsonRecord<R> record("AgentInputField", {
        json_field("key", &R::key),
        json_field("label", &R::label),
        json_field("name", &R::name),
        json_field("description", &R::description),
        json_field("type", &R::type),
        json_field("required", &R::required),
        json_field("default", &R::default_value),
        json_field("placeholder", &R::placeholder),
        json_field("options", &R::options).omit_empty(),
    });
    return record;
}

const core::JsonRecord<AgentToolDef>& json_record(core::JsonTag<AgentToolDef>) {
    using R = AgentToolDef;
    static const core::JsonRecord<R> record("AgentToolDef", {
        json_required("name", &R::name),
        json_required("description", &R::description),
        json_required("method", &R::method),
        json_required("path", &R::path),
        json_field("input_schema", &R::input_schema).null_when_absent(),
    });
    return record;
}

const core::JsonRecord<ToolScope>& json_record(core::JsonTag<ToolScope>) {
    using R = ToolScope;
    static const core::JsonRecord<R> record("ToolScope", {
        json_field("tools", &R::tools),
        json_field("skills", &R::skills),
        json_field("plugins", &R::plugins),
    });
    return record;
}

const core::JsonRecord<AgentRequires>& json_record(core::JsonTag<AgentRequires>) {
    using R = AgentRequires;
    static const core::JsonRecord<R> record("AgentRequires", {
        json_field("plugins", &R::plugins),
        json_field("interfaces", &R::interfaces),
    });
    return record;
}

const core::JsonRecord<AgentPricing>& json_record(core::JsonTag<AgentPricing>) {
    using R = AgentPricing;
    static const core::JsonRecord<R> record("AgentPricing", {
        json_required("model", &R::model),
        json_field("cost", &R::cost).read_with([](core::JsonReader& r, double& v) -> core::JsonStatus {
            // The reader refuses numbers beyond the double range, so a cost is
            // always finite and is never written as null.
            return r.read_double(v, "a floating-point number");
        }),
    });
    return record;
}

const core::JsonRecord<AgentDefaults>& json_record(core::JsonTag<AgentDefaults>) {
    using R = AgentDefaults;
    static const core::JsonRecord<R> record("AgentDefaults", {
        json_field("timezone", &R::timezone),
        json_field("configurable", &R::configurable),
    });
    return record;
}

const core::JsonRecord<MemoryTopic>& json_record(core::JsonTag<MemoryTopic>) {
    using R = MemoryTopic;
    static const core::JsonRecord<R> record("MemoryTopic", {
        json_required("slug", &R::slug),
        json_required("description", &R::description),
    });
    return record;
}

const core::JsonRecord<MemoryConfig>& json_record(core::JsonTag<MemoryConfig>) {
    using R = MemoryConfig;
    static const core::JsonRecord<R> record("MemoryConfig", {
        json_field("context_isolated", &R::context_isolated),
        json_field("topics", &R::topics),
    });
    return record;
}

const core::JsonRecord<AgentConfig>& json_record(core::JsonTag<AgentConfig>) {
    using R = AgentConfig;
    static const core::JsonRecord<R> record("AgentConfig", {
        json_field("workflows", &R::workflows),
        json_field("skills", &R::skills),
        json_field("requires", &R::requires_),
        json_field("pricing", &R::pricing).null_when_absent(),
        json_field("defaults", &R::defaults).null_when_absent(),
        json_field("inputs", &R::inputs),
        json_field("tools", &R::tools),
        json_field("scopes", &R::scopes),
        json_field("memory", &R::memory),
    });
    return record;
}

}  // namespace orvo::qapp::agent

namespace orvo::core {

using qapp::agent::FallbackPolicy;
using qapp::agent::InputOption;

JsonStatus JsonCodec<FallbackPolicy>::read(JsonReader& r, FallbackPolicy& v) {
    const auto& names = qapp::agent::fallback_spellings();
    auto index = detail::read_variant_name(r, names);
    if (!index) return std::unexpected(std::move(index.error()));
    v = static_cast<FallbackPolicy>(*index / 2);
    return {};
}

void JsonCodec<FallbackPolicy>::write(JsonWriter& w, FallbackPolicy v) { w.value(qapp::agent::fallback_text(v)); }

namespace {

struct OptionObject {
    std::string value;
    std::optional<std::string> label;
};

const JsonRecord<OptionObject>& option_record() {
    using R = OptionObject;
    static const JsonRecord<R> record("InputOption", {
        json_required("value", &R::value),
        json_field("label", &R::label),
    });
    return record;
}

std::string spaced(std::string s) {
    for (char& c : s)
        if (c == '_') c = ' ';
    for (char& c : s)
        if (c == '-') c = ' ';
    return s;
}

}  // namespace

JsonStatus JsonCodec<InputOption>::read(JsonReader& r, InputOption& v) {
    static constexpr std::string_view expected = "a string or { value, label } object";
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == JsonKind::string) {
        if (auto s = r.read_string(v.value, expected); !s) return s;
        v.label = spaced(v.value);
        return {};
    }
    if (*kind != JsonKind::object) return std::unexpected(r.invalid_type(expected));
    OptionObject o;
    if (auto s = option_record().read(r, o); !s) return s;
    v.label = o.label ? std::move(*o.label) : o.value;
    v.value = std::move(o.value);
    return {};
}

void JsonCodec<InputOption>::write(JsonWriter& w, const InputOption& v) {
    w.begin_object();
    w.key("value");
    w.value(v.value);
    w.key("label");
    w.value(v.label);
    w.end_object();
}

}  // namespace orvo::core
