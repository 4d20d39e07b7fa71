#include "server/chat/tool_phrases.h"

#include <array>
#include <cctype>
#include <utility>

#include <nlohmann/json.hpp>

#include "net/url.h"

namespace orvo::server {
namespace {

using nlohmann::json;

std::string spaced(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c == '_') c = ' ';
    }
    return out;
}

struct ActionVerbs {
    std::string_view action;
    std::string_view present;
    std::string_view past;
};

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

struct NamedPhrases {
    std::string_view name;
    std::string_view present;
    std::string_view past;
};

constexpr std::array kNamed{
    NamedPhrases{"os", "checking the workspace", "Checked the workspace"},
    NamedPhrases{"bot", "thinking it through", "Thought it through"},
    NamedPhrases{"bash", "running a command", "Ran a command"},
    NamedPhrases{"grep", "searching files", "Searched files"},
    NamedPhrases{"glob", "finding files", "Found files"},
    NamedPhrases{"read", "reading a file", "Read a file"},
    NamedPhrases{"edit", "editing a file", "Edited a file"},
    NamedPhrases{"write", "writing a file", "Wrote a file"},
    NamedPhrases{"kinn", "sending a message", "Sent a message"},
    NamedPhrases{"event", "checking the schedule", "Checked the schedule"},
    NamedPhrases{"browser", "reading a page", "Read a page"},
    NamedPhrases{"desktop", "using the desktop", "Used the desktop"},
};

const NamedPhrases* named(std::string_view name) {
    for (const auto& n : kNamed) {
        if (n.name == name) return &n;
    }
    return nullptr;
}

std::optional<std::string> string_member(const json& input, const char* key) {
    if (!input.is_object()) return std::nullopt;
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The page a web call names: its host without leading "www." labels, or "a page".
std::string web_host(const json& input) {
    auto url = string_member(input, "url");
    if (!url) return "a page";
    auto parts = net::parse_url(*url);
    if (!parts || parts->host.empty()) return "a page";
    std::string_view host = parts->host;
    while (host.starts_with("www.")) host.remove_prefix(4);
    return std::string(host);
}

ToolPhrases web_phrase(const std::optional<std::string>& action, const json& input) {
    if (!action || *action == "search") return {"searching the web", "Searched the web"};
    if (*action == "fetch") {
        auto host = web_host(input);
        return {"reading " + host, "Read " + host};
    }
    if (*action == "navigate") {
        auto host = web_host(input);
        return {"opening " + host, "Opened " + host};
    }
    if (*action == "read_page") return {"reading the page", "Read the page"};
    auto a = spaced(*action);
    return {a + " (web)", "Web: " + a};
}

}  // namespace

ToolPhrases generic_tool_phrase(std::string_view name) {
    auto n = spaced(name);
    return {"using " + n, "Used " + n};
}

std::string failed_tool_phrase(std::string_view present) {
    if (present.empty()) return "Failed";
    std::string out(present);
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out + " failed";
}

std::optional<std::string> tool_past_phrase(std::string_view name) {
    if (name == "web") return "Searched the web";
    if (const auto* n = named(name)) return std::string(n->past);
    return std::nullopt;
}

ToolPhrases tool_activity_phrase(std::string_view name, const json& input) {
    constexpr std::string_view kMcp = "mcp__";
    if (name.starts_with(kMcp)) {
        auto rest = name.substr(kMcp.size());
        if (auto cut = rest.find("__"); cut != std::string_view::npos) {
            auto server = std::string(rest.substr(0, cut));
            auto tool = spaced(rest.substr(cut + 2));
            return {"using " + server + " (" + tool + ")", "Used " + server + ": " + tool};
        }
    }
    auto resource = string_member(input, "resource");
    auto action = string_member(input, "action");
    if (name == "web") return web_phrase(action, input);
    if (resource && action) {
        auto res = spaced(*resource);
        for (const auto& a : kActions) {
            if (a.action == *action) return {std::string(a.present) + " " + res, std::string(a.past) + " " + res};
        }
        return {"running " + *action + " on " + res, "Ran " + *action + " on " + res};
    }
    if (const auto* n = named(name)) return {std::string(n->present), std::string(n->past)};
    return generic_tool_phrase(name);
}

}  // namespace orvo::server
