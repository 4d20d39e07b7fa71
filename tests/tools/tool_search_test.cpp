/*
 * Exercises the tool that finds deferred tools by name or keyword, running it through a registry
 * that contains it. A small helper registers the tool, sends a query and keeps both the parsed
 * answer and the raw text, so that error wording and ranking can be checked alike. Tests add fake
 * deferred tools whose names and descriptions are chosen to give known scores. Ties follow the
 * registry's own order, which the tests read back instead of assuming.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_tool.h"
#include "tools/registry.h"
#include "tools/tool_search.h"

using namespace orvo::tools;
using namespace orvo::tools::test;
using nlohmann::json;

namespace {

// The search tool is built over the same registry it is then registered in, so it sees tools that
// a test defers later.
struct Search {
    Search() : registry(ToolRegistry::create()) { registry->register_tool(make_tool_search_tool(registry)); }
    json run(json input) {
        auto r = execute_tool(*registry, "tool_search", std::move(input), new_tool_context());
        last_error = r.is_error;
        last_text = r.content;
        // Error text is not JSON, so a failed run returns a null value and the caller looks at
        // last_error and last_text instead.
        if (r.is_error) return json();
        return json::parse(r.content);
    }
    std::shared_ptr<ToolRegistry> registry;
    bool last_error = false;
    std::string last_text;
};

TEST(ToolSearch, DefinitionTexts) {
    auto tool = make_tool_search_tool(ToolRegistry::create());
    EXPECT_EQ(tool->name(), "tool_search");
    EXPECT_EQ(tool->description(),
              "Search for and activate additional tools that aren't loaded by default. Use this when the user's request "
              "requires a tool not in your active set (e.g., plugins, MCP integrations, workflow engine, script "
              "execution).");
    const auto schema = tool->input_schema();
    EXPECT_EQ(schema["required"], json::array({"query"}));
    EXPECT_EQ(schema["properties"]["max_results"],
              (json{{"type", "integer"}, {"description", "Maximum results to return (default 5)"}, {"default", 5}}));
    EXPECT_EQ(schema["properties"]["query"]["description"],
              "Search query. Modes:\n- select:name — activate a specific tool by exact name (comma-separated for "
              "multiple)\n- keywords — search by capability (e.g., \"gmail\", \"workflow\")\n- +required keyword — "
              "require match in name, rank by remaining keywords");
    // Not read-only, even for empty input, as a search can also activate tools.
    EXPECT_FALSE(tool->is_read_only(json::object()));
    EXPECT_EQ(tool->resource_kind(json::object()), ResourceKind::None);
}

TEST(ToolSearch, MissingQuery) {
    Search s;
    // Blank text, a number in place of text, and input that is not an object are all handled like
    // an absent query.
    for (json input : {json::object(), json{{"query", "   \t"}}, json{{"query", 5}}, json::array()}) {
        s.run(input);
        EXPECT_TRUE(s.last_error) << input.dump();
        EXPECT_EQ(s.last_text,
                  "Missing required parameter 'query' for search action.\nExample: tool_search(query: \"file "
                  "operations\")");
    }
}

TEST(ToolSearch, NoDeferredTools) {
    Search s;
    // Registered directly and not deferred, so it does not count: the total stays 0.
    s.registry->register_tool(fake("plain"));
    s.run({{"query", "anything"}});
    EXPECT_EQ(s.last_text,
              "{\"descriptions\":{},\"matches\":[],\"message\":\"No deferred tools are registered.\",\"total_deferred\":0}");
}

TEST(ToolSearch, Modes) {
    Search s;
    s.registry->register_deferred(fake("gmail_send", "Send an email through Gmail\nmore"));
    s.registry->register_deferred(fake("notifier", "Send email and sms notifications"));
    s.registry->register_deferred(fake("workflow_runner", "Run workflows"));
    s.registry->register_deferred(fake("email_digest", "Summaries"));
    // Candidates come in the registry's set order; compute it for order checks.
    std::vector<std::string> order;
    // Read from the registry once, before the first search, and used below as the reference for
    // ties.
    for (auto& [n, _] : s.registry->deferred_summaries({})) order.push_back(n);
    // Sorts the expected names by their position in that reference order.
    auto ordered = [&](std::vector<std::string> names) {
        std::stable_sort(names.begin(), names.end(), [&](const auto& a, const auto& b) {
            return std::find(order.begin(), order.end(), a) < std::find(order.begin(), order.end(), b);
        });
        return json(names);
    };

    auto out = s.run({{"query", "send email"}});
    // gmail_send: send in name (10) + send in line (2) + email in line (2) = 14;
    // email_digest: 10; notifier: 2 + 2 = 4.
    EXPECT_EQ(out["matches"], json::array({"gmail_send", "email_digest", "notifier"}));
    // The description stops at the first line break, so "more" is left out.
    EXPECT_EQ(out["descriptions"]["gmail_send"], "Send an email through Gmail");
    // Counts the deferred tools, not the matches: workflow_runner scores nothing here but is
    // included.
    EXPECT_EQ(out["total_deferred"], 4);
    EXPECT_FALSE(out.contains("hint"));

    // Selecting ignores the case of names and the space after a comma, and returns both tools
    // although max_results is 1.
    out = s.run({{"query", "select:Gmail_send, notifier"}, {"max_results", 1}});
    EXPECT_EQ(out["matches"], ordered({"gmail_send", "notifier"}));

    out = s.run({{"query", "select:"}});
    EXPECT_EQ(out["matches"], json::array());
    // An empty selection is not an error; the hint points to skills as the next place to look.
    EXPECT_EQ(out["hint"],
              "No matching tools found. Try skill(action: \"discover\", query: \"...\") to check if a skill is "
              "available for this task.");

    out = s.run({{"query", "SELECT:gmail_send"}});  // keyword mode: "select:gmail_send" is no substring
    EXPECT_EQ(out["matches"], json::array());

    out = s.run({{"query", "+e"}, {"max_results", 2}});  // every name with an "e", score 0, registry order
    std::vector<std::string> with_e;
    for (const auto& n : order)
        if (n.find('e') != std::string::npos) with_e.push_back(n);
    // All four names contain an "e", so cutting the reference order to two mirrors max_results.
    with_e.resize(2);
    EXPECT_EQ(out["matches"], json(with_e));

    // "mail" must occur in the name, which leaves gmail_send and email_digest. "digest" then puts
    // email_digest first, while gmail_send stays in the list without matching it.
    out = s.run({{"query", "+mail digest"}});
    EXPECT_EQ(out["matches"], json::array({"email_digest", "gmail_send"}));

    // Zero is a valid limit and is honoured: no matches and a hint, though matching tools exist.
    out = s.run({{"query", "email"}, {"max_results", 0}});
    EXPECT_EQ(out["matches"], json::array());
    EXPECT_TRUE(out.contains("hint"));
    EXPECT_EQ(out["total_deferred"], 4);

    // A string, a negative number and a fraction are ignored, not converted: reading "2" as 2 or
    // 1.5 as 1 would return fewer than the four tools that match "s".
    for (json bad : {json("2"), json(-1), json(1.5)}) {
        out = s.run({{"query", "s"}, {"max_results", bad}});
        EXPECT_EQ(out["matches"].size(), 4u) << bad.dump();  // 5 applies
    }
}

TEST(ToolSearch, UnicodeKeywordsAreLowerCased) {
    Search s;
    // The capital Ü must be folded to match the query's ü, which lower-casing of ASCII letters
    // alone would miss.
    s.registry->register_deferred(fake("kalender", "Termine im ÜBERBLICK"));
    auto out = s.run({{"query", "überblick"}});
    EXPECT_EQ(out["matches"], json::array({"kalender"}));
}

}  // namespace
