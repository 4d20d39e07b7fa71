// The search resource: its answers over a scripted index, the folder check
// that keeps a text like "-delete" from naming anything, and the walk by
// file name that stands in where the index has nothing.
#include "tools/os/search_resource.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kNoResults =
    "No files found. Note: the file index does not index ~/Library — for app data pass dir: \"~/Library\" (a find "
    "fallback runs there). For name/extension patterns use glob: os(resource: \"file\", action: \"glob\", pattern: "
    "\"*.ext\", path: \".\")";

struct ScriptedIndex {
    std::expected<std::vector<std::string>, std::string> answer = std::vector<std::string>{};
    int calls = 0;
    std::size_t limit = 0;
    std::optional<fs::path> dir;
    FileIndex index() {
        return [this](const std::string&, const std::optional<fs::path>& d, std::size_t l) {
            ++calls;
            limit = l;
            dir = d;
            return answer;
        };
    }
};

ToolResult search(const json& input, ScriptedIndex& index) {
    return run_file_search(input, index.index(), core::CancellationToken::none());
}

TEST(FileSearch, RequestChecksAndIndexAnswers) {
    ScriptedIndex idx;
    auto r = search({{"action", "find"}, {"query", "x"}}, idx);
    EXPECT_EQ(r.content, "Unknown action 'find'. Use: search");
    r = search({{"action", "search"}, {"query", ""}}, idx);
    EXPECT_EQ(r.content,
              "Missing required parameter 'query' for search action.\nExample: os(resource: \"search\", action: "
              "\"search\", query: \"budget report 2024\")");
    for (const char* dir : {"-delete", "/no/such/folder", "~/../../no-such"}) {
        r = search({{"action", "search"}, {"query", "x"}, {"dir", dir}}, idx);
        EXPECT_EQ(r.content, std::string("Not a directory: ") + dir);
        EXPECT_TRUE(r.is_error);
    }
    test::TempDir tmp;
    const auto file = tmp.write("plain.txt", "x");
    r = search({{"action", "search"}, {"query", "x"}, {"dir", file.string()}}, idx);
    EXPECT_EQ(r.content, "Not a directory: " + file.string());
    EXPECT_EQ(idx.calls, 0);

    idx.answer = std::vector<std::string>{"/a one", "/b", "/c"};
    r = search({{"action", "search"}, {"query", "budget; rm -rf ~"}, {"limit", 2}}, idx);
    EXPECT_EQ(r.content, "Found 2 results:\n/a one\n/b");
    EXPECT_FALSE(r.is_error);
    const std::pair<json, std::size_t> limits[] = {{-1, 1000}, {2.5, 50}, {json("9"), 50}, {0, 0}, {7, 7}};
    for (const auto& [limit, asked] : limits) {
        (void)search({{"action", "search"}, {"query", "q"}, {"limit", limit}}, idx);
        EXPECT_EQ(idx.limit, asked) << limit.dump();
    }
    (void)search({{"action", "search"}, {"query", "q"}}, idx);
    EXPECT_EQ(idx.limit, 50u);

    idx.answer = std::vector<std::string>{};
    r = search({{"action", "search"}, {"query", "q"}}, idx);
    EXPECT_EQ(r.content, kNoResults);
    EXPECT_FALSE(r.is_error);
    idx.answer = std::unexpected(std::string("The name is not activatable"));
    r = search({{"action", "search"}, {"query", "q"}}, idx);
    EXPECT_EQ(r.content, "Failed to run the file index: The name is not activatable");
    EXPECT_TRUE(r.is_error);
}

TEST(FileSearch, TheWalkStandsInWithinAFolder) {
    test::TempDir tmp;
    tmp.write("Budget Report.TXT", "");
    tmp.write("notes/old-budget.md", "");
    tmp.write("notes/unrelated.md", "");
    std::string deep = "d1/d2/d3/d4/d5/d6/d7/";
    tmp.write(deep + "budget-at-8", "");
    tmp.write(deep + "d8/budget-at-9", "");
    ScriptedIndex idx;
    idx.answer = std::unexpected(std::string("no miner"));
    const std::string root = fs::canonical(tmp.path()).string();
    auto r = search({{"action", "search"}, {"query", "BUDGET"}, {"dir", tmp.path().string()}}, idx);
    EXPECT_EQ(r.content, "Found 3 results (find fallback — the file index does not index this location):\n" + root +
                             "/Budget Report.TXT\n" + root + "/" + deep + "budget-at-8\n" + root +
                             "/notes/old-budget.md");
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(idx.dir, fs::path(root));
    // An index without hits there walks as well; a limit of 0 lists nothing.
    idx.answer = std::vector<std::string>{};
    r = search({{"action", "search"}, {"query", "old-"}, {"dir", tmp.path().string()}}, idx);
    EXPECT_EQ(r.content, "Found 1 results (find fallback — the file index does not index this location):\n" + root +
                             "/notes/old-budget.md");
    r = search({{"action", "search"}, {"query", "budget"}, {"dir", tmp.path().string()}, {"limit", 0}}, idx);
    EXPECT_EQ(r.content, kNoResults);
    r = search({{"action", "search"}, {"query", "nothing-like-it"}, {"dir", tmp.path().string()}}, idx);
    EXPECT_EQ(r.content, kNoResults);
}

}  // namespace
}  // namespace orvo::tools::os
