/*
 * Answers a model's search for deferred tools with JSON that holds the matching names and their
 * description lines. Each call copies the registry's deferred summaries into candidates, then
 * picks from them by exact name or by scoring the query's words. The `matches` array ties the two
 * classes together: execute writes it, and the call rules parse it back out of the result text to
 * log what was found. The registry is held weakly, so a search made after it is gone answers as if
 * no tools were deferred.
 */
#include "tools/tool_search.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_write.h"
#include "core/log.h"
#include "core/text.h"
#include "tools/error_hints.h"
#include "tools/registry.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// One deferred tool during a single search. The lowercase copies serve the word matching; the
// answer is built from `name` and `line` in their original spelling.
struct Candidate {
    std::string name;
    std::string line;
    std::string name_lower;
    std::string line_lower;
    std::size_t score = 0;
};

// Adds 10 for each keyword found in the name and 2 for each found in the line, as plain
// substrings. For "gmail send", a tool gmail_send with the line "Send mail with Gmail" gets 10+2
// twice, 24 in all. The keywords must already be lowercase.
std::size_t score_of(const Candidate& c, const std::vector<std::string>& keywords) {
    std::size_t score = 0;
    for (const auto& k : keywords) {
        if (c.name_lower.find(k) != std::string::npos) score += 10;
        if (c.line_lower.find(k) != std::string::npos) score += 2;
    }
    return score;
}

std::vector<std::string> lowered(const std::vector<std::string_view>& words) {
    std::vector<std::string> out;
    for (auto w : words) out.push_back(core::lowercase_unicode(w));
    return out;
}

}  // namespace

std::string ToolSearchTool::description() const {
    return "Search for and activate additional tools that aren't loaded by default. Use this when the user's request "
           "requires a tool not in your active set (e.g., plugins, MCP integrations, workflow engine, script "
           "execution).";
}

json ToolSearchTool::input_schema() const {
    return {
        {"type", "object"},
        {"properties",
         {{"query",
           {{"type", "string"},
            {"description",
             "Search query. Modes:\n- select:name — activate a specific tool by exact name (comma-separated for "
             "multiple)\n- keywords — search by capability (e.g., \"gmail\", \"workflow\")\n- +required keyword — "
             "require match in name, rank by remaining keywords"}}},
          {"max_results",
           {{"type", "integer"}, {"description", "Maximum results to return (default 5)"}, {"default", 5}}}}},
        {"required", json::array({"query"})},
    };
}

// Reads the answer back from its text. Parsing without exceptions turns bad JSON into a discarded
// value, which fails the object check, so an unreadable result just logs nothing. The returned
// effects are empty on every path.
CallEffects ToolSearchCallRules::after_result(const json&, std::string_view content, bool is_error) const {
    if (is_error) return {};
    json parsed = json::parse(content, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("matches") || !parsed["matches"].is_array()) return {};
    std::string names;
    for (const auto& m : parsed["matches"]) {
        if (!m.is_string()) continue;
        if (!names.empty()) names += ", ";
        names += m.get<std::string>();
    }
    static const core::Logger log("orvo_tools::tool_search");
    if (!names.empty()) log.debug("tool_search discovered tools (active next turn)", {{"tools", names}});
    return {};
}

ToolResult ToolSearchTool::execute(const ToolContext&, json input) const {
    static const core::Logger log("orvo_tools::tool_search");

    std::string query;
    if (input.is_object()) {
        if (auto it = input.find("query"); it != input.end() && it->is_string()) {
            query = std::string(core::trim_unicode(it->get_ref<const std::string&>()));
        }
    }
    // A missing, non-string or blank query is empty by now, so all three get the same error.
    if (query.empty()) {
        return tool_result_error(missing_param_error("search", "query", "tool_search(query: \"file operations\")"));
    }

    // Negative, fractional and non-numeric values leave the default of 5. Zero is accepted and
    // makes a word search return no matches. The unsigned case is tested first because the parser
    // stores non-negative integers that way, and it is clamped where size_t is narrower than 64
    // bits.
    std::size_t max_results = 5;
    if (input.is_object()) {
        if (auto it = input.find("max_results"); it != input.end()) {
            if (it->is_number_unsigned()) {
                const auto v = it->get<std::uint64_t>();
                max_results = v > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                          : static_cast<std::size_t>(v);
            } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
                max_results = static_cast<std::size_t>(it->get<std::int64_t>());
            }
        }
    }

    std::vector<std::pair<std::string, std::string>> summaries;
    if (auto registry = registry_.lock()) summaries = registry->deferred_summaries({});
    const std::size_t total = summaries.size();

    // Having nothing to search is a normal answer with an empty `matches`, not an error.
    if (summaries.empty()) {
        json out = {{"descriptions", json::object()},
                    {"matches", json::array()},
                    {"message", "No deferred tools are registered."},
                    {"total_deferred", 0}};
        return tool_result_ok(core::dump_json(out));
    }

    std::vector<Candidate> candidates;
    candidates.reserve(summaries.size());
    // The lowercase copies must be made before the moves, which leave the summary's strings
    // unspecified.
    for (auto& [name, line] : summaries) {
        Candidate c;
        c.name_lower = core::lowercase_unicode(name);
        c.line_lower = core::lowercase_unicode(line);
        c.name = std::move(name);
        c.line = std::move(line);
        candidates.push_back(std::move(c));
    }

    // Points into `candidates`, which must not grow or be reordered from here on.
    std::vector<const Candidate*> matches;
    // "select:a, b" yields the wanted names "a" and "b". Hits come in the registry's order rather
    // than the query's, ignore ASCII case, and are not cut to max_results. Unknown names are
    // silently left out.
    if (query.size() >= 7 && query.starts_with("select:")) {
        std::vector<std::string> wanted;
        std::string_view rest = std::string_view(query).substr(7);
        std::size_t start = 0;
        while (true) {
            auto comma = rest.find(',', start);
            wanted.emplace_back(core::trim_unicode(rest.substr(start, comma == std::string_view::npos ? rest.npos : comma - start)));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        for (const auto& c : candidates) {
            bool hit = std::any_of(wanted.begin(), wanted.end(),
                                   [&](const std::string& w) { return core::equals_ignore_ascii_case(c.name, w); });
            if (hit) matches.push_back(&c);
        }
    } else {
        std::vector<Candidate*> kept;
        if (query.starts_with('+')) {
            auto words = core::split_unicode_whitespace(std::string_view(query).substr(1));
            // In "+mail send", "mail" must occur in the name and "send" only ranks, so a tool that
            // scores 0 is still kept. A lone "+" leaves an empty required word, which every name
            // contains.
            std::string required = words.empty() ? std::string() : core::lowercase_unicode(words[0]);
            std::vector<std::string> keywords =
                words.size() > 1 ? lowered({words.begin() + 1, words.end()}) : std::vector<std::string>{};
            for (auto& c : candidates) {
                if (c.name_lower.find(required) == std::string::npos) continue;
                c.score = score_of(c, keywords);
                kept.push_back(&c);
            }
        } else {
            auto keywords = lowered(core::split_unicode_whitespace(query));
            for (auto& c : candidates) {
                c.score = score_of(c, keywords);
                // Without a required word, a candidate must match at least one keyword to stay.
                if (c.score > 0) kept.push_back(&c);
            }
        }
        // The stable sort keeps the registry's order among equal scores, and cutting comes after
        // it so that the best ones survive.
        std::stable_sort(kept.begin(), kept.end(), [](const Candidate* a, const Candidate* b) { return a->score > b->score; });
        if (kept.size() > max_results) kept.resize(max_results);
        matches.assign(kept.begin(), kept.end());
    }

    log.debug("tool_search", {{"query", query}, {"found", matches.size()}, {"total", total}});

    // The ranking lives in this array alone, since the JSON object sorts its keys by name.
    json names = json::array();
    json descriptions = json::object();
    for (const auto* m : matches) {
        names.push_back(m->name);
        descriptions[m->name] = m->line;
    }
    json out = {{"descriptions", std::move(descriptions)}, {"matches", std::move(names)}, {"total_deferred", total}};
    if (matches.empty()) {
        out["hint"] =
            "No matching tools found. Try skill(action: \"discover\", query: \"...\") to check if a skill is available "
            "for this task.";
    }
    return tool_result_ok(core::dump_json(out));
}

std::shared_ptr<Tool> make_tool_search_tool(const std::shared_ptr<const ToolRegistry>& registry) {
    return std::make_shared<ToolSearchTool>(registry);
}

}  // namespace orvo::tools
