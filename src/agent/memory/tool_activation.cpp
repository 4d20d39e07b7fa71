/*
 * Works out, from the chat messages and a few name sets, which tool definitions stay in a turn's
 * offer. handle_tool_search reads the stored tool calls and results as JSON and collects deferred
 * names; a caller can hand that set on as `activated`. selected_keyword_groups matches recent text
 * against a fixed table, keyword_tool_names narrows its result to groups that are tools, and
 * keyword_tool_activation combines both with the other name sets to filter the definitions.
 * Nothing is kept between calls except the constant table.
 */
#include "agent/memory/tool_activation.h"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace orvo::agent::memory {
namespace {

using nlohmann::json;

// One row of the keyword table. names_tool tells whether selecting the group also keeps the tool
// called `name`; groups with false are reported as selected but keep no tool through the
// selection.
struct KeywordGroup {
    std::string_view name;
    bool names_tool;
    std::vector<std::string_view> keywords;
};

// Built once on first use and constant afterwards, so pointers to its rows stay valid. Row order
// is the order of the selected groups. A keyword may stand in several rows: "schedule" selects
// both event and organizer. Keywords must be lower case, since they are compared with lower-cased
// text.
const std::vector<KeywordGroup>& keyword_groups() {
    static const std::vector<KeywordGroup> groups = {
        {"web",
         true,
         {"browse", "website", "url", "http", "fetch", "search", "google", "look up", "find out", "internet", "link",
          "page", "navigate", "yelp", "reddit", "youtube", "wiki"}},
        {"event",
         true,
         {"event", "schedule", "remind", "alarm", "timer", "in 10 minutes", "every day", "cron", "recurring", "later",
          "tomorrow", "next week", "at 5pm", "in an hour", "daily", "weekly", "monthly"}},
        {"kinn", true, {"orvoai", "channel", "dm", "direct message", "group chat", "topic", "broadcast", "send to"}},
        {"work", true, {"workflow", "automate", "automation", "procedure", "run workflow"}},
        {"desktop",
         false,
         {"click",    "mouse", "keyboard", "window",    "screenshot",    "screen",         "capture", "visible",
          "see what", "gui",   "menu",     "dialog",    "accessibility", "drag",           "scroll",  "type in",
          "hotkey",   "tts",   "speak",    "say aloud", "dock",          "virtual desktop"}},
        {"app",
         false,
         {"launch", "open app", "close app", "running app", "activate", "frontmost", "switch to", "quit app",
          "start app", "which app"}},
        {"organizer",
         false,
         {"calendar", "reminder", "contact", "email", "schedule", "appointment", "mail", "inbox", "unread", "invite",
          "invitation", "rsvp"}},
        {"music",
         false,
         {"music", "play", "pause", "song", "playlist", "track", "album", "shuffle", "next song", "spotify",
          "now playing", "what's playing"}},
        {"settings",
         false,
         {"volume", "brightness", "wifi", "bluetooth", "dark mode", "mute", "unmute", "sleep", "lock screen", "battery",
          "system info"}},
        {"keychain",
         false,
         {"password", "credential", "keychain", "secret", "api key", "token", "login", "stored password"}},
        {"spotlight",
         false,
         {"find file", "search file", "locate", "spotlight", "search for file", "where is the file", "mdfind"}},
        {"execute", true, {"run script", "execute script", "python", "node", "javascript", "run code", "execute code"}},
        {"emit", true, {"emit event", "fire event", "trigger event"}},
    };
    return groups;
}

// The member `key` of an object when it is a string.
const std::string* string_member(const json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return nullptr;
    // Points into v, so it is valid only as long as the JSON value it came from.
    return it->get_ptr<const std::string*>();
}

// A missing, broken or non-array text becomes a null value, over which a range-for runs zero
// times, so the callers need no check of their own.
json parse_array(const std::optional<std::string>& text) {
    if (!text) return json();
    json v = json::parse(*text, nullptr, false);
    return v.is_array() ? v : json();
}

void add_matches(std::string_view content, const std::set<std::string>& deferred, std::set<std::string>& out) {
    json v = json::parse(content, nullptr, false);
    if (!v.is_object()) return;
    auto matches = v.find("matches");
    if (matches == v.end() || !matches->is_array()) return;
    for (const auto& m : *matches) {
        // Names outside `deferred` are dropped, so a search answer can't activate a tool the
        // caller did not list.
        if (m.is_string() && deferred.contains(m.get_ref<const std::string&>())) out.insert(m.get<std::string>());
    }
}

}  // namespace

std::set<std::string> handle_tool_search(const std::vector<ChatMessage>& messages,
                                         const std::set<std::string>& deferred) {
    std::set<std::string> out;
    std::set<std::string> search_ids;
    // Messages are read in list order: a search call must have put its id into search_ids before
    // its answer is reached.
    for (const auto& m : messages) {
        if (m.role == "assistant" && m.tool_calls) {
            const json calls = parse_array(m.tool_calls);
            for (const auto& call : calls) {
                const std::string* name = string_member(call, "name");
                const std::string n = name ? *name : std::string();
                if (n == "tool_search") {
                    if (const std::string* id = string_member(call, "id")) search_ids.insert(*id);
                }
                if (deferred.contains(n)) out.insert(n);
            }
        } else if (m.role == "tool" && m.tool_results) {
            const json results = parse_array(m.tool_results);
            for (const auto& r : results) {
                if (!r.is_object()) continue;
                const std::string* id = string_member(r, "tool_call_id");
                const bool by_id = id && search_ids.contains(*id);
                const std::string* content = string_member(r, "content");
                if (!content) continue;
                // The two substrings are a cheap test before parsing; add_matches still requires a
                // JSON object with a "matches" array.
                if (!by_id && (content->find("total_deferred") == std::string::npos ||
                               content->find("matches") == std::string::npos)) {
                    continue;
                }
                add_matches(*content, deferred, out);
            }
        }
    }
    return out;
}

namespace {

const KeywordGroup* group_named(std::string_view name) {
    for (const auto& g : keyword_groups()) {
        if (g.name == name) return &g;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> selected_keyword_groups(const std::vector<ChatMessage>& messages,
                                                 const std::vector<std::string>& used_names) {
    std::string text;
    std::size_t taken = 0;
    // Only user and assistant messages count towards the five, so a long run of tool results
    // doesn't push the chat text out. An empty message still takes a place.
    for (auto it = messages.rbegin(); it != messages.rend() && taken < 5; ++it) {
        if (it->role != "user" && it->role != "assistant") continue;
        // The space keeps words of two messages from fusing: "web" and "site" don't become
        // "website".
        if (taken++ != 0) text += ' ';
        text += core::lowercase_unicode(it->content);
    }
    std::vector<std::string> out;
    for (const auto& g : keyword_groups()) {
        // A plain substring test without word borders: "research" contains "search" and selects
        // web.
        const bool by_keyword = std::any_of(g.keywords.begin(), g.keywords.end(),
                                            [&](std::string_view k) { return text.find(k) != std::string::npos; });
        const bool by_use = std::find(used_names.begin(), used_names.end(), g.name) != used_names.end();
        if (by_keyword || by_use) out.emplace_back(g.name);
    }
    return out;
}

std::set<std::string> keyword_tool_names(const std::vector<ChatMessage>& messages,
                                         const std::vector<std::string>& used_names) {
    std::set<std::string> out;
    for (auto& name : selected_keyword_groups(messages, used_names)) {
        // The row pointer leads into the static table, not into `name`, so it stays valid when
        // `name` is moved from.
        if (const KeywordGroup* g = group_named(name); g && g->names_tool) out.insert(std::move(name));
    }
    return out;
}

KeywordActivation keyword_tool_activation(std::vector<tools::ToolDefinition> tools,
                                          const std::vector<ChatMessage>& messages,
                                          const std::vector<std::string>& used_names,
                                          const std::set<std::string>& scoped,
                                          const std::set<std::string>& activated) {
    KeywordActivation out;
    if (tools.empty()) return out;
    out.groups = selected_keyword_groups(messages, used_names);
    const std::set<std::string> tool_groups = keyword_tool_names(messages, used_names);
    const auto used = [&](std::string_view name) {
        return std::find(used_names.begin(), used_names.end(), name) != used_names.end();
    };
    // One passed test is enough to keep a tool. The text "play a song" selects music, which is
    // reported in groups but adds nothing to tool_groups; "run python" selects execute and keeps a
    // tool of that name.
    for (auto& def : tools) {
        const std::string& n = def.name;
        const bool core =
            std::find(std::begin(core_tool_names), std::end(core_tool_names), n) != std::end(core_tool_names);
        if (core || tool_groups.contains(n) || used(n) || n.starts_with("mcp__") || scoped.contains(n) ||
            activated.contains(n)) {
            // n refers into def, so it must not be read after this move.
            out.tools.push_back(std::move(def));
        }
    }
    return out;
}

}  // namespace orvo::agent::memory
