/*
 * Answers questions about an os tool call from its JSON input alone, without running it: which
 * file it reads or changes, which shell command it carries, how its stored result may be
 * shortened, and whether the user must approve it. The path and command methods lean on input_text
 * and give an empty result when the input does not fit. approval builds a request only for actions
 * listed in its own table that os_requires_approval also picks out. OsCallRules is used here as
 * one shared instance, handed out by os_call_rules.
 */
#include "tools/os/os_call_rules.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "tools/os/convert_output.h"
#include "tools/os/os_classifiers.h"
#include "tools/os/path_checks.h"
#include "tools/permissions.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;

// The resource an input names, else the one its action implies for inputs
// written without a resource.
std::optional<std::string> read_kind(const json& input, std::string_view action) {
    // A resource that is given wins, even one not known here; the action is consulted only without
    // it. A bare "write" therefore means a file, though under the shell resource it means session
    // input.
    if (auto r = input_text(input, "resource")) return r;
    for (std::string_view a : {"read", "edit", "glob", "grep", "write"})
        if (action == a) return "file";
    for (std::string_view a : {"exec", "poll", "log", "shell"})
        if (action == a) return "shell";
    return std::nullopt;
}

}  // namespace

// Finds the file a simple viewer command shows. "head -n 20 src/a.cpp" gives "src/a.cpp", because
// the words are tried from the last one back.
std::optional<std::string> shell_read_target(std::string_view command) {
    auto text = core::trim_unicode(command);
    // With a pipe, a redirection or a chained command, the output can no longer be taken for the
    // content of one file.
    if (text.find('|') != std::string_view::npos || text.find('>') != std::string_view::npos ||
        text.find("&&") != std::string_view::npos)
        return std::nullopt;
    auto words = core::split_unicode_whitespace(text);
    if (words.size() < 2) return std::nullopt;
    auto program = words[0];
    // Drops the directory, so "/usr/bin/cat" is recognized as "cat".
    if (auto slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
    static constexpr std::array<std::string_view, 8> kViewers = {"cat",  "bat",  "head", "tail",
                                                                 "less", "more", "nl",   "jq"};
    bool viewer = false;
    for (auto v : kViewers) viewer = viewer || program == v;
    if (!viewer) return std::nullopt;
    // Stops at 1, which leaves out the program name and keeps the unsigned index from wrapping
    // below zero.
    for (std::size_t i = words.size() - 1; i >= 1; --i) {
        auto w = words[i];
        // Passes over options, a lone "." and words opening with a single quote, such as a jq
        // filter: jq data.json '.name' gives "data.json".
        if (w.starts_with('-') || w.starts_with('\'') || w == ".") continue;
        auto quote = [](char c) { return c == '\'' || c == '"'; };
        while (!w.empty() && quote(w.front())) w.remove_prefix(1);
        while (!w.empty() && quote(w.back())) w.remove_suffix(1);
        // A word made only of quotes ends the search with no answer instead of falling back to an
        // earlier word.
        if (w.empty()) return std::nullopt;
        return std::string(w);
    }
    return std::nullopt;
}

std::optional<std::string> OsCallRules::read_path(const json& input) const {
    if (!input.is_object()) return std::nullopt;
    auto action = input_text(input, "action");
    if (!action) return std::nullopt;
    auto kind = read_kind(input, *action);
    // Comparing an empty optional with text is simply false, so an input of no known kind falls
    // through to the end.
    if (kind == "file") return *action == "read" ? input_text(input, "path") : std::nullopt;
    if (kind == "shell") {
        auto command = input_text(input, "command");
        return command ? shell_read_target(*command) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> OsCallRules::shell_command(const json& input) const {
    if (!input.is_object()) return std::nullopt;
    const bool shell = input_text(input, "resource") == "shell";
    // A session write hands its data to a running shell: asked about as a command.
    if (shell && input_text(input, "action") == "write") return input_text(input, "data");
    // "exec" is enough under any resource, so {"action": "exec", "command": "ls"} yields "ls" with
    // no resource named.
    if (shell || input_text(input, "action") == "exec") return input_text(input, "command");
    return std::nullopt;
}

// Covers the actions that produce content, including the output file of a convert. Deleting,
// moving and copying are not reported here but by changed_paths.
std::vector<std::string> OsCallRules::written_paths(const json& input) const {
    if (os_call_resource(input) != "file") return {};
    const std::string action = input_text(input, "action").value_or("");
    std::string path;
    if (action == "write" || action == "edit") path = effective_file_path(input);
    else if (action == "convert") path = converted_output_path(input);
    if (path.empty()) return {};
    return {path};
}

std::vector<std::string> OsCallRules::changed_paths(const json& input) const {
    if (!input.is_object()) return {};
    const std::string action = input_text(input, "action").value_or("");
    std::string resource = input_text(input, "resource").value_or("");
    // Without a resource, the action alone has to lead to "file", or nothing is reported.
    if (resource.empty()) resource = std::string(os_resource_names(action));
    if (resource != "file") return {};
    if (action != "write" && action != "edit" && action != "delete" && action != "move" && action != "copy") return {};
    const std::string path = input_text(input, "path").value_or("");
    if (path.empty()) return {};
    // Both ends are reported, the source first. "destination" is preferred over "to", and with
    // neither the call reports no path at all, not even its source.
    if (action == "move" || action == "copy") {
        std::string target = input_text(input, "destination").value_or("");
        if (target.empty()) target = input_text(input, "to").value_or("");
        if (target.empty()) return {};
        return {path, target};
    }
    return {path};
}

std::optional<ActivityPhrases> OsCallRules::fixed_phrases() const {
    return ActivityPhrases{"checking the workspace", "Checked the workspace"};
}

bool OsCallRules::reveals_secrets(const nlohmann::json& input) const {
    return input_text(input, "resource") == "keychain";
}

// The history of the tools this one replaced still names them.
std::vector<std::string_view> OsCallRules::former_names() const { return {"system", "shell", "file"}; }

int OsCallRules::compaction_rank(const StoredCall& call) const { return call.name == "file" ? 1 : 2; }

// Calls stored under the former names "shell" and "file" are ruled out first, whatever resource
// they carry. For the rest, the four personal resources count with any action, files only with the
// reading and searching ones.
bool OsCallRules::rereadable(const StoredCall& call) const {
    if (call.name == "shell" || call.name == "file") return false;
    auto in = [](std::string_view v, std::initializer_list<std::string_view> set) {
        return std::find(set.begin(), set.end(), v) != set.end();
    };
    if (in(call.resource, {"mail", "calendar", "contacts", "reminders"})) return true;
    return call.resource == "file" && in(call.action, {"read", "grep", "glob", "search"});
}

std::optional<std::string> OsCallRules::compaction_marker(const StoredCall& call, std::string_view,
                                                          std::size_t line_count) const {
    if (call.name != "system") return std::nullopt;
    const std::string lines = std::to_string(line_count);
    if (call.resource == "file")
        return "[system:file:" + call.action + "] " + call.path.value_or("?") + " (" + lines + " lines)";
    if (call.resource == "shell") return "[system:shell] " + stored_text_head(call.command) + " (" + lines + " lines)";
    return std::nullopt;
}

const CallRules& os_call_rules() {
    static const OsCallRules rules;
    return rules;
}

ApprovalRule OsCallRules::approval(const ToolContext&, const json& input) const {
    // Returned as it stands, without an operation, it means there is nothing to ask the user.
    ApprovalRule rule;
    const std::string resource = classifier_resource(input);
    // The desktop resources this build serves, with the actions they have;
    // another resource or action answers that it is not there before
    // anything happens, so there is nothing to ask about.
    static const std::map<std::string_view, std::set<std::string_view>> kServed = {
        {"app", {"list", "launch", "quit", "quit_all", "activate", "hide", "info", "frontmost"}},
        {"settings",
         {"volume", "brightness", "wifi", "bluetooth", "battery", "darkmode", "sleep", "lock", "info", "mute"}},
        {"music", {"play", "pause", "next", "previous", "status", "volume", "playlists", "shuffle"}},
        {"keychain", {"get", "find", "add", "store", "delete"}},
        {"calendar",
         {"calendars", "today", "upcoming", "list", "events", "create", "delete", "pending", "accept", "decline",
          "auto_accept", "configure"}},
        {"contacts", {"search", "get", "create", "groups"}},
        {"reminders", {"lists", "list", "create", "complete", "delete"}},
    };
    const std::string action = input_text(input, "action").value_or("");
    auto served = kServed.find(resource);
    // All three conditions must hold for a request: a listed resource, a listed action, and
    // os_requires_approval. "music" with "rewind" fails the second and gets the empty rule. A new
    // action has to be added to the table above before approval can be asked for it.
    if (served == kServed.end() || !served->second.contains(action) || !os_requires_approval(input)) return rule;
    const std::string named = "The os action '" + resource + " " + action + "'";
    const std::string stop = " \xE2\x80\x94 do not retry or work around it.";
    OperationApproval a;
    // Resource and action together form the key, for example "os.calendar.create", so each pair is
    // a separate operation.
    a.operation = "os." + resource + "." + action;
    a.gate = "os";
    a.policy_default = false;
    a.full_access_passes = true;
    a.blocked = operation_blocked_text(named);
    a.nobody = named + " acts on this computer and needs the user's approval; no one is available to approve it in "
                       "this run. It was not performed. Report this and stop.";
    a.declined = "The user declined to allow the os action '" + resource + " " + action +
                 "'. Tell the user it needs their approval and stop" + stop;
    rule.operation = std::move(a);
    return rule;
}

}  // namespace orvo::tools::os
