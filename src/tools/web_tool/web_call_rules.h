#pragma once
// The `web` tool's rules for the chat and for history compaction: how a
// search, a fetch or a page visit reads in the chat, and what an older page
// result becomes when the history is compacted (its page summary, or a
// count of the page's elements).
#include <optional>
#include <string>
#include <string_view>

#include "tools/call_rules.h"

namespace orvo::tools::web {

// The "PAGE:", "STATUS:", "ACTION:", "BLOCKER:", "CONTENT:", "ELEMENTS:" and
// "- " lines after "[Page Visual]\n" in a browser result, joined by " | ".
std::optional<std::string> page_visual_summary(std::string_view text);

class WebCallRules final : public CallRules {
public:
    // "searching the web" (a search, or no action), "reading {host}" for a
    // fetch, "opening {host}" for a navigation (the host without leading
    // "www.", else "a page"), "reading the page", else "{action} (web)".
    std::optional<ActivityPhrases> activity_phrases(const nlohmann::json& input) const override;
    // Web pages go first: 0.
    int compaction_rank(const StoredCall& call) const override;
    // A get, fetch, search, sanitize or read_page.
    bool rereadable(const StoredCall& call) const override;
    // A page interaction: "[web:{action}] {first line} — {page summary}";
    // a navigation "[web:navigate] {url} — {page summary}"; a snapshot
    // "[web:read_page] {page summary}", else the count of its "ref_" elements.
    std::optional<std::string> compaction_marker(const StoredCall& call, std::string_view content,
                                                 std::size_t line_count) const override;
};

const CallRules& web_call_rules();

}  // namespace orvo::tools::web
