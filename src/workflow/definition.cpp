/*
 * Turns the JSON text of a workflow into a WorkflowDef and refuses one that breaks the rules. The
 * record tables in the first half tie JSON keys to struct members; parse_workflow_definition reads
 * the text through them, then runs check_definition and, if there are connections, the graph
 * validation. The first rule broken ends the work with its message, so later checks may rely on
 * earlier ones. The helpers param_text and parse_duration interpret the free-form params that the
 * tables leave as plain JSON.
 */
#include "workflow/definition.h"

#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/text.h"
#include "workflow/graph_validation.h"

namespace orvo::workflow {

// The tag parameter carries just the type, which lets each record have its own overload of the
// same name. The table is a function-local static: it is built once, on the first call, and the
// returned reference stays valid afterwards.
const core::JsonRecord<InputParam>& json_record(core::JsonTag<InputParam>) {
    using R = InputParam;
    static const core::JsonRecord<R> record("InputParam", {
        core::json_required("type", &R::type),
        core::json_field("required", &R::required),
        core::json_field("default", &R::default_value),
    });
    return record;
}

const core::JsonRecord<Branch>& json_record(core::JsonTag<Branch>) {
    using R = Branch;
    // The JSON key is spelled nextId while the member is next_id; the string is the one that
    // definitions use.
    static const core::JsonRecord<R> record("Branch", {
        core::json_required("label", &R::label),
        core::json_field("nextId", &R::next_id),
    });
    return record;
}

const core::JsonRecord<TokenBudget>& json_record(core::JsonTag<TokenBudget>) {
    using R = TokenBudget;
    static const core::JsonRecord<R> record("TokenBudget", {core::json_field("max", &R::max)});
    return record;
}

const core::JsonEnum<FallbackAction>& json_enum(core::JsonTag<FallbackAction>) {
    // The strings are the JSON spelling, so changing one changes which definitions can be read.
    static const core::JsonEnum<FallbackAction> e{
        {"notify_owner", FallbackAction::notify_owner},
        {"skip", FallbackAction::skip},
        {"abort", FallbackAction::abort},
    };
    return e;
}

const core::JsonRecord<OnError>& json_record(core::JsonTag<OnError>) {
    using R = OnError;
    static const core::JsonRecord<R> record("OnError", {
        core::json_field("retry", &R::retry),
        core::json_field("fallback", &R::fallback),
    });
    return record;
}

const core::JsonRecord<Activity>& json_record(core::JsonTag<Activity>) {
    using R = Activity;
    // Only the id is required at this level, because what else an activity needs depends on its
    // type; kind_check decides that after reading.
    static const core::JsonRecord<R> record("Activity", {
        core::json_required("id", &R::id),
        core::json_field("type", &R::type),
        core::json_field("intent", &R::intent),
        core::json_field("label", &R::label),
        core::json_field("params", &R::params),
        core::json_field("branches", &R::branches),
        core::json_field("skills", &R::skills),
        core::json_field("mcps", &R::mcps),
        core::json_field("cmds", &R::cmds),
        core::json_field("model", &R::model),
        core::json_field("steps", &R::steps),
        core::json_field("token_budget", &R::token_budget),
        core::json_field("on_error", &R::on_error),
        core::json_field("min_iterations", &R::min_iterations),
    });
    return record;
}

const core::JsonRecord<Connection>& json_record(core::JsonTag<Connection>) {
    using R = Connection;
    static const core::JsonRecord<R> record("Connection", {
        core::json_required("from", &R::from),
        core::json_required("to", &R::to),
        core::json_field("label", &R::label),
    });
    return record;
}

const core::JsonRecord<Dependencies>& json_record(core::JsonTag<Dependencies>) {
    using R = Dependencies;
    static const core::JsonRecord<R> record("Dependencies", {
        core::json_field("skills", &R::skills),
        core::json_field("workflows", &R::workflows),
    });
    return record;
}

const core::JsonRecord<Budget>& json_record(core::JsonTag<Budget>) {
    using R = Budget;
    static const core::JsonRecord<R> record("Budget", {
        core::json_field("total_per_run", &R::total_per_run),
        core::json_field("cost_estimate", &R::cost_estimate),
    });
    return record;
}

const core::JsonRecord<WorkflowDef>& json_record(core::JsonTag<WorkflowDef>) {
    using R = WorkflowDef;
    // Required here concerns the key; an empty id, name or activity list is refused later by
    // check_definition.
    static const core::JsonRecord<R> record("WorkflowDef", {
        core::json_required("version", &R::version),
        core::json_required("id", &R::id),
        core::json_required("name", &R::name),
        core::json_field("inputs", &R::inputs),
        core::json_required("activities", &R::activities),
        core::json_field("connections", &R::connections),
        core::json_field("dependencies", &R::dependencies),
        core::json_field("budget", &R::budget),
    });
    return record;
}

// Missing params, params that are not an object, a missing key and a value that is not a string
// all give the empty string, just like blank text. A JSON number such as 5 therefore counts as
// absent.
std::string param_text(const core::OptionalJson& params, std::string_view key) {
    if (!params || !params->is_object()) return {};
    auto it = params->find(key);
    // The type test must come before get_ref, which throws when the value is not a string.
    if (it == params->end() || !it->is_string()) return {};
    return std::string(core::trim_unicode(it->get_ref<const std::string&>()));
}

// Gives the duration in seconds from a whole number with an optional s, m or h in either case;
// without a unit it is seconds. "90" gives 90, " 5 m " gives 300 and "1h" gives 3600. Zero, signs
// other than a leading plus, fractions and combined forms such as "1h30m" give none.
std::optional<std::uint64_t> parse_duration(std::string_view text) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
            s.remove_suffix(1);
        return s;
    };
    std::string_view s = trim(text);
    std::uint64_t unit = 1;
    // Calling back() on an empty view is undefined, so blank text skips the unit and is refused
    // further down.
    if (!s.empty()) {
        char last = s.back();
        if (last == 's' || last == 'S') unit = 1;
        else if (last == 'm' || last == 'M') unit = 60;
        else if (last == 'h' || last == 'H') unit = 3600;
        if (last == 's' || last == 'S' || last == 'm' || last == 'M' || last == 'h' || last == 'H') {
            // Just one unit letter is removed, so "500ms" becomes "500m" and fails at the m in the
            // digit loop. The second trim allows a space between number and unit.
            s.remove_suffix(1);
            s = trim(s);
        }
    }
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Catches blank text as well as a lone unit or plus sign, which would otherwise reach the loop
    // with no digits.
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying whether n * 10 + d still fits, since unsigned overflow would
        // wrap silently. For 1844674407370955161 a next digit of 5 just fits the 64-bit maximum,
        // while 6 is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    // The division checks the product in advance for the same reason; with h the number may be at
    // most the maximum divided by 3600.
    if (n == 0 || n > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
    return n * unit;
}

namespace {

bool is_blank(const core::OptionalJson& params, std::string_view key) { return param_text(params, key).empty(); }

// Returns the message for the first rule the activity breaks, or none. The four types named here
// are judged by their params alone; every other type, an empty one included, needs an intent or
// steps.
std::optional<std::string> kind_check(const Activity& a) {
    const std::string& id = a.id;
    if (a.type == "loop") {
        if (is_blank(a.params, "source")) return "loop activity '" + id + "' requires params.source (data path to iterate)";
    } else if (a.type == "http") {
        if (is_blank(a.params, "url")) return "http activity '" + id + "' requires params.url";
    } else if (a.type == "wait") {
        // Tested before the duration, so a definition that has only waitUntil gets this
        // explanation and not a complaint about a missing duration.
        if (!is_blank(a.params, "waitUntil"))
            return "wait activity '" + id +
                   "': waitUntil is not supported — use params.duration, or trigger a chained workflow on the event";
        // The text is passed on untrimmed because parse_duration trims it. If it is missing or not
        // a string, the duration stays empty and is refused like any malformed one.
        std::string duration;
        if (a.params && a.params->is_object()) {
            auto it = a.params->find("duration");
            if (it != a.params->end() && it->is_string()) duration = it->get<std::string>();
        }
        if (!parse_duration(duration))
            return "wait activity '" + id + "' requires params.duration (e.g. \"30s\", \"5m\", \"1h\")";
    } else if (a.type == "condition") {
        if (is_blank(a.params, "expression"))
            return "condition activity '" + id +
                   "' requires params.expression — routing is deterministic, never AI-decided";
    } else if (core::trim_unicode(a.intent).empty() && a.steps.empty()) {
        return "activity '" + id + "' requires an intent or steps";
    }
    return std::nullopt;
}

// Checks names, ids and budgets first, then each activity's own rules and branch targets. The sets
// hold views into the strings of def, which stays unchanged for the whole call.
WorkflowResult<void> check_definition(const WorkflowDef& def) {
    auto fail = [](std::string m) { return std::unexpected(WorkflowError::validation(std::move(m))); };
    if (def.id.empty()) return fail("workflow id is required");
    if (def.name.empty()) return fail("workflow name is required");
    if (def.activities.empty()) return fail("at least one activity is required");
    {
        std::unordered_set<std::string_view> seen;
        for (const auto& a : def.activities) {
            if (a.id.empty()) return fail("activity id is required");
            // insert reports false in second when the id is already there, which makes it both the
            // test and the recording.
            if (!seen.insert(a.id).second) return fail("duplicate activity id: " + a.id);
        }
    }
    // A total of 0 switches this check off. Otherwise the sum may equal the total but not exceed
    // it: 600 and 400 fit into 1000, 600 and 500 do not.
    if (def.budget.total_per_run > 0) {
        std::uint64_t sum = 0;
        for (const auto& a : def.activities) sum += a.token_budget.max;
        if (sum > def.budget.total_per_run)
            return fail("activity token budgets sum (" + std::to_string(sum) + ") exceeds total_per_run (" +
                        std::to_string(def.budget.total_per_run) + ")");
    }
    // All ids are collected before any branch is looked at, so a branch may point to an activity
    // that comes later in the list.
    std::unordered_set<std::string_view> ids;
    for (const auto& a : def.activities) ids.insert(a.id);
    for (const auto& a : def.activities) {
        if (auto m = kind_check(a)) return fail(std::move(*m));
        for (const auto& b : a.branches) {
            // A branch without a target is accepted.
            if (b.next_id && !ids.contains(*b.next_id))
                return fail("activity '" + a.id + "' branch '" + b.label + "' references unknown activity '" +
                            *b.next_id + "'");
        }
    }
    return {};
}

}  // namespace

// Text that cannot be read gives a parse error, while a readable definition that breaks a rule of
// check_definition gives a validation error.
WorkflowResult<WorkflowDef> parse_workflow_definition(std::string_view text) {
    auto def = core::read_json<WorkflowDef>(text);
    if (!def) return std::unexpected(WorkflowError::parse(def.error().text()));
    if (auto ok = check_definition(*def); !ok) return std::unexpected(std::move(ok.error()));
    // The graph check comes last, so it gets a definition whose activity ids are known to be
    // present and unique.
    if (!def->connections.empty()) {
        if (auto ok = validate_workflow_graph(*def); !ok) return std::unexpected(std::move(ok.error()));
    }
    return std::move(*def);
}

}  // namespace orvo::workflow
