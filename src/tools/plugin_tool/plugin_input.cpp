/*
 * Reads the JSON arguments of a tool call into a PluginInput and builds the schema that describes
 * them to the caller. Arguments may come as an object by field name or as an array by position;
 * both forms pass each value to read_field, and the first bad value ends the reading with a
 * message. The schema's lists of slugs and actions aren't enforced here: any string is accepted
 * for those fields. raw_plugin_action looks at the action alone, without checking the rest.
 */
#include "tools/plugin_tool/plugin_input.h"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

namespace orvo::tools::plugin {
namespace {

using json = nlohmann::json;

// The order matters: in the array form, position i fills kFields[i], so ["acme", "help"] sets
// resource and action. A new field belongs at the end, and the "at most 9" message has to change
// with the count.
constexpr std::array<std::string_view, 9> kFields = {"resource", "action",    "command", "args",   "timeout",
                                                     "query",    "operation", "input",   "display"};

std::string kind_of(const json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "a boolean";
    // is_number is also true for floats, so the float test must come first.
    if (v.is_number_float()) return "a floating-point number";
    if (v.is_number()) return "an integer";
    if (v.is_string()) return "a string";
    if (v.is_array()) return "an array";
    return "an object";
}

// A timeout given as "5" yields: invalid type: a string, expected an i64 integer for `timeout`.
std::string type_error(std::string_view field, const json& v, std::string_view expected) {
    return "invalid type: " + kind_of(v) + ", expected " + std::string(expected) + " for `" + std::string(field) + "`";
}

// Stores one value in its member, or returns an error and leaves that member as it was. Any name
// not tested by a branch is handled as args at the end, so a new field needs its own branch.
std::expected<void, std::string> read_field(PluginInput& in, std::string_view field, const json& v) {
    auto text = [&](std::string& out) -> std::expected<void, std::string> {
        if (!v.is_string()) return std::unexpected(type_error(field, v, "a string"));
        out = v.get<std::string>();
        return {};
    };
    if (field == "resource") return text(in.resource);
    if (field == "action") return text(in.action);
    if (field == "command") return text(in.command);
    if (field == "query") return text(in.query);
    if (field == "operation") return text(in.operation);
    if (field == "display") return text(in.display);
    // Any JSON value is kept, null included. Whether it is an object is looked at only in
    // run_typed_operation.
    if (field == "input") {
        in.input = v;
        return {};
    }
    if (field == "timeout") {
        // The library also counts unsigned values as integers, so this test must come first. A
        // value above the signed maximum would turn negative in the cast and is refused instead.
        if (v.is_number_unsigned()) {
            if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected("invalid value: integer out of range for `timeout`");
            in.timeout = static_cast<std::int64_t>(v.get<std::uint64_t>());
            return {};
        }
        // Negative numbers arrive here and are accepted; run_plugin_command treats them as the
        // default timeout.
        if (v.is_number_integer()) {
            in.timeout = v.get<std::int64_t>();
            return {};
        }
        // A float is refused even when it is whole, such as 5.0.
        return std::unexpected(type_error(field, v, "an i64 integer"));
    }
    // args
    if (!v.is_object()) return std::unexpected(type_error(field, v, "a map of strings"));
    // Filled apart from the input, so in.args changes only when every value has passed. The number
    // 5 under "max" is refused with an error naming args.max, while the string "5" is accepted.
    std::map<std::string, std::string> args;
    for (const auto& [key, value] : v.items()) {
        if (!value.is_string()) return std::unexpected(type_error("args." + key, value, "a string"));
        args.emplace(key, value.get<std::string>());
    }
    in.args = std::move(args);
    return {};
}

}  // namespace

// A missing field keeps its default, but a null one is an error for every field except input.
std::expected<PluginInput, std::string> read_plugin_input(const json& args) {
    PluginInput in;
    if (args.is_object()) {
        // Going through the known fields rather than the object's keys means unknown keys are
        // ignored and the first error follows the order of kFields.
        for (auto field : kFields) {
            auto it = args.find(std::string(field));
            if (it == args.end()) continue;
            if (auto r = read_field(in, field, *it); !r) return std::unexpected(r.error());
        }
        return in;
    }
    if (args.is_array()) {
        if (args.size() > kFields.size())
            return std::unexpected("invalid length " + std::to_string(args.size()) + ", expected at most 9 elements");
        // A shorter array leaves the remaining fields at their defaults.
        for (std::size_t i = 0; i < args.size(); ++i)
            if (auto r = read_field(in, kFields[i], args[i]); !r) return std::unexpected(r.error());
        return in;
    }
    return std::unexpected("invalid type: " + kind_of(args) + ", expected struct PluginInput");
}

// Arguments of the wrong shape, a missing action and one that isn't a string all give "exec". The
// view points into args, so args must outlive it; get_ref avoids a temporary copy that would leave
// it dangling.
std::string_view raw_plugin_action(const json& args) {
    if (args.is_object()) {
        auto it = args.find("action");
        if (it != args.end() && it->is_string()) return it->get_ref<const std::string&>();
    }
    return "exec";
}

json plugin_input_schema(const std::vector<std::string>& slugs) {
    json properties = json::object();
    // The given slugs become the permitted values, in the order received.
    properties["resource"] = {{"type", "string"}, {"description", "Plugin slug"}, {"enum", json(slugs)}};
    // The default stated here has to match the fallback in raw_plugin_action.
    properties["action"] = {
        {"type", "string"},
        {"description",
         "Action: 'list' (installed plugins), 'discover' (search the marketplace by query), 'exec' (default — run a "
         "plugin command), 'help' (read a plugin's command grammar / a service's usage), or 'events' (the plugin's "
         "declared NDJSON watch events)"},
        {"enum", {"list", "discover", "exec", "help", "events"}},
        {"default", "exec"}};
    properties["query"] = {{"type", "string"}, {"description", "Search query for action: 'discover'."}};
    properties["command"] = {
        {"type", "string"},
        {"description",
         "Subcommand and flags ONLY — the binary path is auto-resolved. Do NOT include the plugin name (e.g. for a "
         "plugin 'acme' with subcommand 'reports generate', pass 'reports generate --period month', NOT 'acme reports "
         "generate'). Use only commands listed in this tool's description or confirmed via a skill/help; do not guess "
         "syntax."}};
    // Values are limited to strings, the same rule that read_field applies.
    properties["args"] = {
        {"type", "object"},
        {"description",
         "Named flags passed directly to the binary. Each key becomes --key with the value as a separate argument. "
         "Use this for content that may contain special characters (quotes, backticks, dollar signs, etc.). Example: "
         "{\"text\": \"Hello world!\", \"max\": \"5\"}"},
        {"additionalProperties", {{"type", "string"}}}};
    // The 120 in this text repeats kDefaultCommandTimeout and must be changed along with it.
    properties["timeout"] = {{"type", "integer"}, {"description", "Command timeout in seconds (default: 120)"}};
    properties["operation"] = {
        {"type", "string"},
        {"description",
         "Typed capability operation to invoke (provider-agnostic), e.g. 'ledger.bill.create' or the fully-qualified "
         "'accounting.ap-specialist.ledger.bill.create'. Resolves on the operation suffix to whichever installed "
         "plugin declares that binding. Use this instead of resource/command to call a port; pass fields via `input`. "
         "See this tool's description for the operations currently bound."}};
    properties["input"] = {
        {"type", "object"},
        {"description",
         "Typed input for a port `operation`. Each field is passed to the bound plugin as a --key value flag."}};
    properties["display"] = {
        {"type", "string"},
        {"description",
         "REQUIRED with any gated `operation` (money movement, outbound send, irreversible write): ONE plain-language "
         "sentence describing the action for the business owner's approval prompt. Use real names a non-technical "
         "person recognizes — company/person names, formatted amounts ('$2,500.00'), dates — never raw ids or cents. "
         "Example: 'Pay Acme Supplies $2,500.00 for bill #1042, due Jul 28'."}};
    // No field is required, since the needed ones differ by action: exec needs a command or args,
    // a typed call needs an operation. The empty array is spelled out because empty braces would
    // become null.
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", json::array()}};
}

}  // namespace orvo::tools::plugin
