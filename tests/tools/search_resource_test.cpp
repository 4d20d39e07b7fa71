// The search resource: its answers over a scripted index, the folder check
// that keeps a text like "-delete" from naming anything, and the walk by
// file name that stands in where the index has nothing.
#include "tools/os/search_resource.h"

#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/file_index.h"
#include "support/eventually.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The whole reply for an empty result, compared word for word. It is shared by an index without
// hits and a folder walk that lists nothing, and it is not an error.
const std::string kNoResults =
    "No files found. Note: the file index does not index hidden folders such as ~/.local/share — for app data pass "
    "dir: \"~/.local/share\" (a find "
    "fallback runs there). For name/extension patterns use glob: os(resource: \"file\", action: \"glob\", pattern: "
    "\"*.ext\", path: \".\")";

// Returns a preset answer and remembers the last limit and folder it was asked for. The callable
// from index() captures this, so the object must outlive it; in return, a test can change the
// answer between searches.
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

// Builds a fresh callable for each search, while the call count and last arguments carry over in
// the index object.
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
    // An option-like text, an absent absolute path and a home path that climbs out again all fail
    // the folder check. The message repeats the text as given, with "~" unexpanded.
    for (const char* dir : {"-delete", "/no/such/folder", "~/../../no-such"}) {
        r = search({{"action", "search"}, {"query", "x"}, {"dir", dir}}, idx);
        EXPECT_EQ(r.content, std::string("Not a directory: ") + dir);
        EXPECT_TRUE(r.is_error);
    }
    test::TempDir tmp;
    // Existing is not enough: a plain file is turned down as well.
    const auto file = tmp.write("plain.txt", "x");
    r = search({{"action", "search"}, {"query", "x"}, {"dir", file.string()}}, idx);
    EXPECT_EQ(r.content, "Not a directory: " + file.string());
    // The unknown action, the empty query and all four bad folders were rejected before the index
    // was asked.
    EXPECT_EQ(idx.calls, 0);

    // The scripted index ignores the limit and returns three paths, so the tool itself must cut
    // the list to 2. The count in the heading is the one after the cut.
    idx.answer = std::vector<std::string>{"/a one", "/b", "/c"};
    r = search({{"action", "search"}, {"query", "budget; rm -rf ~"}, {"limit", 2}}, idx);
    EXPECT_EQ(r.content, "Found 2 results:\n/a one\n/b");
    EXPECT_FALSE(r.is_error);
    // A negative limit becomes 1000, a fraction or a string falls back to 50, and the whole
    // numbers 0 and 7 pass through unchanged.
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
    // With no folder given there is nothing to walk, so the index's failure is reported as an
    // error with its own text.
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
    // Seven nested folders put budget-at-8 on the eighth level and d8/budget-at-9 on the ninth.
    // Only the first may be found, which pins the depth limit of the walk.
    std::string deep = "d1/d2/d3/d4/d5/d6/d7/";
    tmp.write(deep + "budget-at-8", "");
    tmp.write(deep + "d8/budget-at-9", "");
    ScriptedIndex idx;
    idx.answer = std::unexpected(std::string("no miner"));
    // Results carry the resolved folder, so the expected paths need it too in case the temporary
    // directory is reached through a link.
    const std::string root = fs::canonical(tmp.path()).string();
    // The upper-case query matches names in any case. The index error does not surface, because a
    // folder was given and the walk takes over; hits come in path order, with "B" before "d" and
    // "n".
    auto r = search({{"action", "search"}, {"query", "BUDGET"}, {"dir", tmp.path().string()}}, idx);
    EXPECT_EQ(r.content, "Found 3 results (find fallback — the file index does not index this location):\n" + root +
                             "/Budget Report.TXT\n" + root + "/" + deep + "budget-at-8\n" + root +
                             "/notes/old-budget.md");
    EXPECT_FALSE(r.is_error);
    // The index was still asked first, and with the resolved folder.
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

// Tracker's file miner over a private home on a private bus. The miner
// leaves /tmp alone, so the indexed folder is made under /var/tmp.
TEST(FileSearch, OnTrackersFileMiner) {
    if (auto why = test::PrivateBus::missing()) GTEST_SKIP() << *why;
    const fs::path miner = "/usr/libexec/tracker-miner-fs-3";
    if (!fs::exists(miner)) GTEST_SKIP() << "needs tracker-miner-fs";
    char tmpl[] = "/var/tmp/orvo-index-XXXXXX";
    // mkdtemp writes the final name into its argument, so this has to be a writable array and the
    // path is copied from it only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path docs = tmpl;
    // The destructor also cleans up when an ASSERT leaves the test early. As it is declared before
    // the bus, it runs after the bus has been destroyed.
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } cleanup{docs};
    // "budget" occurs in the content of this file and in the name of budget-plan.txt, while
    // Report-2024.txt has it in neither, so a search for it must give exactly two hits.
    std::ofstream(docs / "notes.txt") << "quarterly budget numbers\n";
    std::ofstream(docs / "Report-2024.txt") << "nothing to see\n";
    fs::create_directories(docs / "elsewhere");
    std::ofstream(docs / "elsewhere" / "budget-plan.txt") << "x\n";

    test::PrivateBus bus;
    const fs::path config = bus.home() / "config";
    fs::create_directories(config / "glib-2.0/settings");
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // the miner starts. The empty list needs its "@as" type, since GVariant cannot infer one from
    // no elements.
    std::ofstream(config / "glib-2.0/settings/keyfile")
        << "[org/freedesktop/tracker/miner/files]\nindex-recursive-directories=['" << docs.string()
        << "']\nindex-single-directories=@as []\nindex-applications=false\ninitial-sleep=0\n";
    // The keyfile backend makes GSettings read the file written above from XDG_CONFIG_HOME. The
    // cache moves into the private home too, keeping this index apart from the user's own.
    ASSERT_TRUE(bus.start({miner.string(), "-s", "0"}, "org.freedesktop.Tracker3.Miner.Files", {},
                          {{"GSETTINGS_BACKEND", "keyfile"},
                           {"XDG_CONFIG_HOME", config.string()},
                           {"XDG_CACHE_HOME", (bus.home() / "cache").string()}}));
    // By content and by name, once the miner has crawled the folder.
    std::vector<std::string> hits;
    // Crawling runs in another process, so the query is repeated. An error counts as no hits yet,
    // and waiting for both files avoids stopping when just one has been indexed.
    ASSERT_TRUE(test::eventually(
        [&] {
            auto r = platform::indexed_files("budget", docs, 50);
            hits = r ? *r : std::vector<std::string>{};
            return hits.size() == 2;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(hits, (std::vector<std::string>{(docs / "elsewhere/budget-plan.txt").string(),
                                              (docs / "notes.txt").string()}));
    // This goes through the real index. The heading without the fallback note shows that the index
    // answered, not the walk.
    auto r = run_file_search({{"action", "search"}, {"query", "report"}, {"dir", docs.string()}},
                             platform::indexed_files, core::CancellationToken::none());
    EXPECT_EQ(r.content, "Found 1 results:\n" + (docs / "Report-2024.txt").string());
    // Inside a sub-folder only.
    r = run_file_search({{"action", "search"}, {"query", "budget"}, {"dir", (docs / "elsewhere").string()}},
                        platform::indexed_files, core::CancellationToken::none());
    // notes.txt matches "budget" as well but lies above this folder, so it must not be listed.
    EXPECT_EQ(r.content, "Found 1 results:\n" + (docs / "elsewhere/budget-plan.txt").string());
}

}  // namespace
}  // namespace orvo::tools::os
