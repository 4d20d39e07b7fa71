/*
 * Words a tool call for the chat by trying sources from the most specific to the most general and
 * taking the first that answers. tool_activity_phrase walks the whole chain with the call's input
 * and ends in generic wording, so it has an answer for any name. tool_past_phrase works from the
 * rules and the name alone and returns nothing where only generic wording would be left. The
 * tables are constant, so the functions share no changing state.
 */
#include "server/chat/tool_phrases.h"

#include <array>
#include <cctype>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace orvo::server {
namespace {

using nlohmann::json;

// Verbs that still need the resource appended. The present form is lower case and the past form
// capitalised, as in the finished phrases.
struct ActionVerbs {
    std::string_view action;
    std::string_view present;
    std::string_view past;
};

// Looked up by the whole action text, first match wins. An action that is not here, such as "List"
// with a capital, is not lost: it gets the "running ... on ..." wording.
constexpr std::array kActions{
    ActionVerbs{"ls", "listing", "Listed"},          ActionVerbs{"list", "listing", "Listed"},
    ActionVerbs{"dm", "sending", "Sent"},            ActionVerbs{"send", "sending", "Sent"},
    ActionVerbs{"post", "sending", "Sent"},          ActionVerbs{"reply", "sending", "Sent"},
    ActionVerbs{"add", "creating", "Created"},       ActionVerbs{"create", "creating", "Created"},
    ActionVerbs{"insert", "creating", "Created"},    ActionVerbs{"get", "reading", "Read"},
    ActionVerbs{"read", "reading", "Read"},          ActionVerbs{"view", "reading", "Read"},
    ActionVerbs{"fetch", "reading", "Read"},         ActionVerbs{"set", "updating", "Updated"},
    ActionVerbs{"edit", "updating", "Updated"},      ActionVerbs{"move", "updating", "Updated"},
    ActionVerbs{"patch", "updating", "Updated"},     ActionVerbs{"update", "updating", "Updated"},
    ActionVerbs{"rename", "updating", "Updated"},    ActionVerbs{"run", "running", "Ran"},
    ActionVerbs{"exec", "running", "Ran"},           ActionVerbs{"shell", "running", "Ran"},
    ActionVerbs{"execute", "running", "Ran"},        ActionVerbs{"find", "searching", "Searched"},
    ActionVerbs{"glob", "searching", "Searched"},    ActionVerbs{"grep", "searching", "Searched"},
    ActionVerbs{"query", "searching", "Searched"},   ActionVerbs{"search", "searching", "Searched"},
    ActionVerbs{"save", "writing", "Wrote"},         ActionVerbs{"write", "writing", "Wrote"},
    ActionVerbs{"open", "opening", "Opened"},        ActionVerbs{"start", "opening", "Opened"},
    ActionVerbs{"launch", "opening", "Opened"},      ActionVerbs{"stop", "stopping", "Stopped"},
    ActionVerbs{"kill", "stopping", "Stopped"},      ActionVerbs{"close", "stopping", "Stopped"},
    ActionVerbs{"clear", "deleting", "Deleted"},     ActionVerbs{"delete", "deleting", "Deleted"},
    ActionVerbs{"remove", "deleting", "Deleted"},    ActionVerbs{"check", "checking", "Checked"},
    ActionVerbs{"status", "checking", "Checked"},    ActionVerbs{"verify", "checking", "Checked"},
    ActionVerbs{"upload", "uploading", "Uploaded"},  ActionVerbs{"download", "downloading", "Downloaded"},
};

// Complete phrases, used as they stand with nothing appended.
struct NamedPhrases {
    std::string_view name;
    std::string_view present;
    std::string_view past;
};

// Names of tools this program no longer registers (a model may still call
// them, and the runs of old chats carry them): each keeps the phrase it had.
constexpr std::array kFormerNames{
    NamedPhrases{"bot", "thinking it through", "Thought it through"},
    NamedPhrases{"bash", "running a command", "Ran a command"},
    NamedPhrases{"grep", "searching files", "Searched files"},
    NamedPhrases{"glob", "finding files", "Found files"},
    NamedPhrases{"read", "reading a file", "Read a file"},
    NamedPhrases{"edit", "editing a file", "Edited a file"},
    NamedPhrases{"write", "writing a file", "Wrote a file"},
    NamedPhrases{"browser", "reading a page", "Read a page"},
    NamedPhrases{"desktop", "using the desktop", "Used the desktop"},
};

// The pointer leads into the constant table and so stays valid; null means the name is not an old
// one.
const NamedPhrases* former(std::string_view name) {
    for (const auto& n : kFormerNames) {
        if (n.name == name) return &n;
    }
    return nullptr;
}

// Input that is not an object, a missing member and a member of another type all count as absent.
// An empty string counts as present.
std::optional<std::string> string_member(const json& input, const char* key) {
    if (!input.is_object()) return std::nullopt;
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

ToolPhrases generic_tool_phrase(std::string_view name) {
    // "file_search" becomes "using file search" and "Used file search".
    auto n = core::underscores_to_spaces(name);
    return {"using " + n, "Used " + n};
}

std::string failed_tool_phrase(std::string_view present) {
    // Returns early because the code below needs a first character to capitalise.
    if (present.empty()) return "Failed";
    std::string out(present);
    // The cast keeps the argument in the range toupper accepts: a byte above 127 would be negative
    // where char is signed.
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out + " failed";
}

std::optional<std::string> tool_past_phrase(const tools::CallRules& rules, std::string_view name) {
    // A null JSON value stands in for the input, so the tool's own phrases are used here only if
    // its rules give them without the call's details.
    if (auto own = rules.activity_phrases(json())) return std::move(own->past);
    if (auto fixed = rules.fixed_phrases()) return std::move(fixed->past);
    if (const auto* n = former(name)) return std::string(n->past);
    return std::nullopt;
}

ToolPhrases tool_activity_phrase(const tools::CallRules& rules, std::string_view name, const json& input) {
    constexpr std::string_view kMcp = "mcp__";
    if (name.starts_with(kMcp)) {
        auto rest = name.substr(kMcp.size());
        // The first "__" after the prefix ends the server name: "mcp__my_disk__read_file" gives
        // "using my_disk (read file)" and "Used my_disk: read file". The server keeps its
        // underscores, the tool does not. Without a second "__" the name goes through the ordinary
        // steps below.
        if (auto cut = rest.find("__"); cut != std::string_view::npos) {
            auto server = std::string(rest.substr(0, cut));
            auto tool = core::underscores_to_spaces(rest.substr(cut + 2));
            return {"using " + server + " (" + tool + ")", "Used " + server + ": " + tool};
        }
    }
    auto resource = string_member(input, "resource");
    auto action = string_member(input, "action");
    // Asked before the resource and action pair, so that a tool with its own wording for this
    // input keeps it.
    if (auto own = rules.activity_phrases(input)) return std::move(*own);
    // Both members are needed; one alone is ignored. Resource "calendar_event" with action "add"
    // gives "creating calendar event" and "Created calendar event", while action "sync" gives
    // "running sync on calendar event".
    if (resource && action) {
        auto res = core::underscores_to_spaces(*resource);
        for (const auto& a : kActions) {
            if (a.action == *action) return {std::string(a.present) + " " + res, std::string(a.past) + " " + res};
        }
        return {"running " + *action + " on " + res, "Ran " + *action + " on " + res};
    }
    if (auto fixed = rules.fixed_phrases()) return std::move(*fixed);
    // Old names come after the rules, so a tool whose rules supply a phrase is never overridden by
    // this table.
    if (const auto* n = former(name)) return {std::string(n->present), std::string(n->past)};
    return generic_tool_phrase(name);
}

}  // namespace orvo::server
