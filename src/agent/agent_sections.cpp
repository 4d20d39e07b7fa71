/*
 * Turns an agent's JSON definition into text about its workflows, skills and custom tools, and
 * separately lists the plugins it depends on. agent_sections reads the JSON into an
 * AgentPromptDefinition and then formats that. The reading treats errors in two ways: a wrong
 * skills or tools list refuses the whole definition, while a workflow that does not fit is left
 * out by itself. The small helpers return pointers into the parsed document, which must outlive
 * them.
 */
#include "agent/agent_sections.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace orvo::agent {
namespace {

using nlohmann::json;

// nullptr means absent. A member that is there with a null value gives a pointer to that null, and
// callers treat the two cases differently.
const json* member(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// An empty array passes; a caller that needs at least one entry has to check for that itself.
bool is_text_list(const json& v) {
    if (!v.is_array()) return false;
    for (const auto& item : v) {
        if (!item.is_string()) return false;
    }
    return true;
}

// Call it after is_text_list has passed, because get_ref throws on an item that is not a string.
std::string joined(const json& texts, std::string_view sep) {
    std::string out;
    for (const auto& t : texts) {
        if (!out.empty()) out += sep;
        out += t.get_ref<const std::string&>();
    }
    return out;
}

// A required text field: present and a string.
const std::string* required_text(const json& t, const char* key) {
    // The pointer refers to text inside t and lasts no longer than t does.
    const json* v = member(t, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// An optional text field: absent, null or a string; false for any other kind.
bool optional_text(const json& t, const char* key, std::optional<std::string>& out) {
    // out stays unset both for an absent and for a null field; the return value says whether the
    // field is acceptable, not whether it was there.
    const json* v = member(t, key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

// Unlike optional_text, this refuses an explicit null, since null is not of the kind asked for.
bool optional_kind(const json& t, const char* key, bool (json::*is_kind)() const noexcept) {
    const json* v = member(t, key);
    return !v || (v->*is_kind)();
}

// Gives the one-line form of a trigger, or nullopt if its type is unknown or a field has the wrong
// kind. Fields that do not show in the line are checked too, so a folder trigger with "recursive":
// "yes" is refused.
std::optional<std::string> trigger_text(const json& t) {
    if (!t.is_object()) return std::nullopt;
    const std::string* type = required_text(t, "type");
    if (!type) return std::nullopt;
    if (*type == "manual") return std::string("manual");
    if (*type == "schedule") {
        std::optional<std::string> schedule;
        // A cron of the wrong kind refuses the trigger even when the schedule text is the one to
        // be shown. With neither field the line is "schedule: " and nothing after it.
        if (!optional_kind(t, "cron", &json::is_string) || !optional_text(t, "schedule", schedule)) return std::nullopt;
        // The second schedule text when there is one, else the cron expression.
        if (schedule) return "schedule: " + *schedule;
        const json* cron = member(t, "cron");
        return "schedule: " + (cron ? cron->get<std::string>() : std::string());
    }
    if (*type == "heartbeat") {
        const std::string* interval = required_text(t, "interval");
        std::optional<std::string> window;
        if (!interval || !optional_text(t, "window", window)) return std::nullopt;
        // An interval of 30m and a window of 08:00-18:00 give "heartbeat: every 30m within
        // 08:00-18:00".
        return "heartbeat: every " + *interval + (window ? " within " + *window : std::string());
    }
    if (*type == "event") {
        const json* sources = member(t, "sources");
        // A binding whose event trigger names no source does not read.
        if (!sources || !is_text_list(*sources) || sources->empty()) return std::nullopt;
        return "event: " + joined(*sources, ", ");
    }
    if (*type == "watch") {
        const std::string* plugin = required_text(t, "plugin");
        std::optional<std::string> event;
        // The delay must be a whole number that is not negative: the parser stores 5 as unsigned,
        // while -1 and 5.0 are refused.
        if (!plugin || !optional_text(t, "event", event) || !optional_kind(t, "command", &json::is_string) ||
            !optional_kind(t, "restart_delay_secs", &json::is_number_unsigned)) {
            return std::nullopt;
        }
        // The plugin mail with the event new gives "watch: mail.new", and without an event "watch:
        // mail".
        return "watch: " + *plugin + (event ? "." + *event : std::string());
    }
    if (*type == "folder") {
        const std::string* path = required_text(t, "path");
        const json* extensions = member(t, "extensions");
        if (!path || (extensions && !is_text_list(*extensions)) || !optional_kind(t, "recursive", &json::is_boolean) ||
            !optional_kind(t, "debounce_secs", &json::is_number_unsigned)) {
            return std::nullopt;
        }
        return "folder: " + *path;
    }
    return std::nullopt;
}

// Gives nullopt as soon as one checked field does not fit, and the caller then leaves out this
// workflow alone.
std::optional<AgentWorkflowLine> workflow_line(const std::string& name, const json& b) {
    if (!b.is_object()) return std::nullopt;
    const json* trigger = member(b, "trigger");
    if (!trigger) return std::nullopt;
    auto text = trigger_text(*trigger);
    if (!text) return std::nullopt;
    if (!optional_kind(b, "description", &json::is_string) || !optional_kind(b, "activities", &json::is_array) ||
        !optional_kind(b, "inputs", &json::is_object) || !optional_kind(b, "connections", &json::is_array)) {
        return std::nullopt;
    }
    // emit may be null, which the optional_kind checks above would refuse, so it is tested by
    // hand.
    if (const json* emit = member(b, "emit"); emit && !emit->is_null() && !emit->is_string()) return std::nullopt;
    AgentWorkflowLine line{name, {}, std::move(*text), 0};
    if (const json* d = member(b, "description")) line.description = d->get<std::string>();
    if (const json* a = member(b, "activities")) {
        for (const auto& activity : *a) {
            // A single activity of another kind refuses the workflow; otherwise just the number of
            // activities is kept.
            if (!activity.is_object() && !activity.is_array()) return std::nullopt;
        }
        line.activities = a->size();
    }
    return line;
}

}  // namespace

std::optional<AgentPromptDefinition> read_agent_prompt_definition(std::string_view definition_json) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends as nullopt.
    const json doc = json::parse(definition_json, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    AgentPromptDefinition def;
    // An absent list is fine, but one that is there must be right: "skills": null refuses the
    // definition, as null is not an array.
    if (const json* skills = member(doc, "skills")) {
        if (!is_text_list(*skills)) return std::nullopt;
        for (const auto& s : *skills) def.skills.push_back(s.get<std::string>());
    }
    if (const json* tools = member(doc, "tools")) {
        if (!tools->is_array()) return std::nullopt;
        for (const auto& t : *tools) {
            if (!t.is_object()) return std::nullopt;
            const std::string* name = required_text(t, "name");
            const std::string* description = required_text(t, "description");
            // method has to be there as a string but is not kept, since the text shows the name
            // and the description.
            if (!name || !description || !required_text(t, "method")) return std::nullopt;
            def.tools.push_back({*name, *description});
        }
    }
    // A workflows value of another kind is ignored, while skills and tools of the wrong kind
    // refuse the definition.
    if (const json* workflows = member(doc, "workflows"); workflows && workflows->is_object()) {
        // The object's members come in ascending byte order of their names.
        for (const auto& [name, binding] : workflows->items()) {
            if (auto line = workflow_line(name, binding)) def.workflows.push_back(std::move(*line));
        }
    }
    return def;
}

// Builds up to three sections in a fixed order, workflows, skills and tools, and leaves out those
// with no entries. The result is empty when all three are.
std::string agent_sections_text(const AgentPromptDefinition& def) {
    std::vector<std::string> sections;
    auto section = [&](std::vector<std::string> lines) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) text += '\n';
            text += lines[i];
        }
        sections.push_back(std::move(text));
    };
    if (!def.workflows.empty()) {
        // The newline that ends the heading and the one that section puts between lines together
        // give the blank line under the heading.
        std::vector<std::string> lines{"## Your Workflows (" + std::to_string(def.workflows.size()) + ")\n"};
        for (const auto& w : def.workflows) {
            // A workflow digest described as Daily mail, with the trigger text manual and two
            // activities, gives "- **digest** — Daily mail [manual] (2 activities)". Without a
            // description the dash is left out too. The escaped bytes are that dash in UTF-8.
            lines.push_back("- **" + w.name + "**" + (w.description.empty() ? "" : " \xE2\x80\x94 " + w.description) +
                            " [" + w.trigger + "] (" + std::to_string(w.activities) + " activities)");
        }
        // An empty line sets the hint apart from the list.
        lines.emplace_back();
        lines.emplace_back(
            "Use work(resource: \"<name>\", action: \"run\") to trigger a workflow manually. Use work(resource: "
            "\"<name>\", action: \"status\") to check its last run.");
        section(std::move(lines));
    }
    if (!def.skills.empty()) {
        std::vector<std::string> lines{"## Your Skills (" + std::to_string(def.skills.size()) + ")\n"};
        for (const auto& s : def.skills) lines.push_back("- " + s);
        lines.emplace_back();
        lines.emplace_back(
            "These skills are part of your configuration. Use skill(action: \"discover\", query: \"...\") or "
            "plugin(action: \"skills\") to explore their capabilities.");
        section(std::move(lines));
    }
    if (!def.tools.empty()) {
        std::vector<std::string> lines{"## Your Custom Tools (" + std::to_string(def.tools.size()) + ")\n"};
        for (const auto& t : def.tools) lines.push_back("- **" + t.name + "** \xE2\x80\x94 " + t.description);
        section(std::move(lines));
    }
    // Sections are joined by a blank line, with none before the first or after the last.
    std::string out;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i) out += "\n\n";
        out += sections[i];
    }
    return out;
}

// A definition that cannot be read gives the same empty text as one with nothing to show.
std::string agent_sections(std::string_view definition_json) {
    auto def = read_agent_prompt_definition(definition_json);
    return def ? agent_sections_text(*def) : std::string();
}

// Collects names from requires.plugins and then from the plugins of the given scope, without
// repeats and in the order first met: [a, b] and [b, c] give a, b, c. Parts of the wrong kind are
// skipped here rather than refusing the definition.
std::vector<std::string> agent_plugin_dependencies(std::string_view definition_json,
                                                   const std::optional<std::string>& scope) {
    std::vector<std::string> out;
    const json def = json::parse(definition_json, nullptr, false);
    if (!def.is_object()) return out;
    auto add_from = [&out](const json* holder) {
        // A missing requires or an unknown scope arrives as a null pointer and adds nothing.
        if (!holder || !holder->is_object()) return;
        const json* list = member(*holder, "plugins");
        if (!list || !list->is_array()) return;
        for (const auto& item : *list) {
            if (!item.is_string()) continue;
            const auto& name = item.get_ref<const std::string&>();
            if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        }
    };
    add_from(member(def, "requires"));
    if (scope) {
        if (const json* scopes = member(def, "scopes"); scopes && scopes->is_object()) {
            add_from(member(*scopes, scope->c_str()));
        }
    }
    return out;
}

}  // namespace orvo::agent
