#include "tools/web_tool/web_call_rules.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "net/url.h"

namespace orvo::tools::web {
namespace {

constexpr std::string_view page_visual_tag = "[Page Visual]\n";
constexpr std::string_view em_sep = " \xE2\x80\x94 ";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The lines of `text` (a carriage return before a line feed dropped), with
// `visit` called on each until it returns false.
template <class Visit>
void each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!visit(line) || nl == std::string_view::npos) return;
        text.remove_prefix(nl + 1);
    }
}

// The page a call names: its host without leading "www." labels, or "a page".
std::string page_host(const nlohmann::json& input) {
    auto url = input_text(input, "url");
    if (!url) return "a page";
    auto parts = net::parse_url(*url);
    if (!parts || parts->host.empty()) return "a page";
    std::string_view host = parts->host;
    while (host.starts_with("www.")) host.remove_prefix(4);
    return std::string(host);
}

}  // namespace

std::optional<std::string> page_visual_summary(std::string_view text) {
    auto at = text.find(page_visual_tag);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view block = trim(text.substr(at + page_visual_tag.size()));
    static constexpr std::string_view prefixes[] = {
        "PAGE:", "STATUS:", "ACTION:", "BLOCKER:", "CONTENT:", "ELEMENTS:", "- "};
    std::string out;
    each_line(block, [&](std::string_view line) {
        auto t = trim(line);
        bool keep = false;
        for (auto p : prefixes) keep = keep || t.starts_with(p);
        if (!keep) return true;
        if (!out.empty()) out += " | ";
        out += line;
        return true;
    });
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<ActivityPhrases> WebCallRules::activity_phrases(const nlohmann::json& input) const {
    auto action = input_text(input, "action");
    if (!action || *action == "search") return ActivityPhrases{"searching the web", "Searched the web"};
    if (*action == "fetch") {
        auto host = page_host(input);
        return ActivityPhrases{"reading " + host, "Read " + host};
    }
    if (*action == "navigate") {
        auto host = page_host(input);
        return ActivityPhrases{"opening " + host, "Opened " + host};
    }
    if (*action == "read_page") return ActivityPhrases{"reading the page", "Read the page"};
    auto a = core::underscores_to_spaces(*action);
    return ActivityPhrases{a + " (web)", "Web: " + a};
}

int WebCallRules::compaction_rank(const StoredCall&) const { return 0; }

bool WebCallRules::rereadable(const StoredCall& call) const {
    static constexpr std::array<std::string_view, 5> kept{"get", "fetch", "search", "sanitize", "read_page"};
    return std::find(kept.begin(), kept.end(), call.action) != kept.end();
}

std::optional<std::string> WebCallRules::compaction_marker(const StoredCall& call, std::string_view content,
                                                           std::size_t) const {
    static constexpr std::array<std::string_view, 6> interactions{"fill", "type", "click", "hover", "press", "scroll"};
    const bool interaction = std::find(interactions.begin(), interactions.end(), call.action) != interactions.end();
    if (!interaction && call.action != "navigate" && call.action != "snapshot") return std::nullopt;
    auto visual = page_visual_summary(content);
    if (interaction) {
        std::string first_line = "ok";
        each_line(content, [&](std::string_view line) {
            first_line = std::string(line);
            return false;
        });
        std::string out = "[web:" + call.action + "] " + first_line;
        if (visual) out += std::string(em_sep) + *visual;
        return out;
    }
    if (call.action == "navigate") {
        std::string out = "[web:navigate] " + stored_text_head(call.url);
        if (visual) out += std::string(em_sep) + *visual;
        return out;
    }
    if (visual) return "[web:read_page] " + *visual;
    std::size_t refs = 0;
    for (auto pos = content.find("ref_"); pos != std::string_view::npos; pos = content.find("ref_", pos + 4)) ++refs;
    return "[web:read_page] " + std::to_string(refs) + " elements";
}

const CallRules& web_call_rules() {
    static const WebCallRules rules;
    return rules;
}

}  // namespace orvo::tools::web
