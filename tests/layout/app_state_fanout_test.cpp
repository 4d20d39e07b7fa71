// The application state is read in few places: the files that include
// server/app_state.h are the ones listed here (the start-up, the assembly of
// the parts in state_parts.cpp, the router's composition and the one test
// file that keeps a whole state behind its accessors, test_app_state.cpp),
// and no other header reaches it; the benchmarks that serve the routes use
// that holder too. A new entry point takes its area's bundle from
// state_parts.h instead, so a change to the state rebuilds only these.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "layout/include_graph.h"
#include "support/temp_dir.h"

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppState = "server/app_state.h";

fs::path repository_root() { return fs::path(ORVO_SOURCE_DIR); }

// Every file below `root`/`dir` whose own lines include the state, as a path
// relative to `root`.
std::set<std::string> direct_includers(const fs::path& root, const std::vector<std::string>& dirs) {
    std::set<std::string> out;
    for (const auto& dir : dirs) {
        if (!fs::is_directory(root / dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            if (!entry.is_regular_file()) continue;
            const auto ext = entry.path().extension().string();
            if (ext != ".h" && ext != ".cpp" && ext != ".hpp") continue;
            if (test::read_file(entry.path()).find(std::string("#include \"") + kAppState + "\"") != std::string::npos)
                out.insert(fs::relative(entry.path(), root).generic_string());
        }
    }
    return out;
}

// The files allowed to include the state; everything else takes parts.
const std::set<std::string>& allowed_includers() {
    static const std::set<std::string> allowed = {
        "src/server/api_handlers.cpp",
        "src/server/router.cpp",
        "src/server/startup/process_steps.cpp",
        "src/server/startup/serving_steps.cpp",
        "src/server/startup/startup_steps.cpp",
        "src/server/startup/state_steps.cpp",
        "src/server/startup/task_steps.cpp",
        "src/server/state_parts.cpp",
        "tests/server/memory/memory_recall_startup_test.cpp",
        "tests/server/startup/advisors_startup_test.cpp",
        "tests/server/startup/concurrency_startup_test.cpp",
        "tests/server/startup/plugin_startup_rows_test.cpp",
        "tests/server/startup/tool_policy_startup_test.cpp",
        "tests/server/test_app_state.cpp",
    };
    return allowed;
}

// The headers allowed to pass the state on to whoever includes them: the
// start-up's context only declares it, and the tests reach it through
// their own holder.
const std::set<std::string> kCarriers = {};

TEST(AppStateFanOut, OnlyTheListedFilesIncludeTheState) {
    const auto found = direct_includers(repository_root(), {"src", "tests", "fuzz", "bench"});
    ASSERT_FALSE(found.empty()) << "no includer of " << kAppState << " found below " << repository_root();
    for (const auto& file : found) {
        EXPECT_TRUE(allowed_includers().contains(file))
            << file << " includes " << kAppState
            << ": take the area's bundle from server/state_parts.h (built in state_parts.cpp) instead";
    }
    // A file that no longer includes it leaves the list, so the list only shrinks.
    for (const auto& file : allowed_includers()) {
        EXPECT_TRUE(found.contains(file)) << file << " no longer includes the state: drop it from the list";
    }
}

TEST(AppStateFanOut, NoOtherHeaderCarriesTheState) {
    for (const auto& file : allowed_includers()) {
        if (!file.ends_with(".h") || kCarriers.contains(file)) continue;
        ADD_FAILURE() << file << " is a header that includes " << kAppState
                      << ": everything that includes it would rebuild with the state";
    }
    // Headers of src that reach it through other headers.
    const fs::path src = repository_root() / "src";
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
        const std::string header = fs::relative(entry.path(), src).generic_string();
        if (header == kAppState || kCarriers.contains("src/" + header)) continue;
        auto chain = header_include_chain(src, header, kAppState);
        std::string path;
        for (const auto& h : chain) path += (path.empty() ? "" : " -> ") + h;
        EXPECT_TRUE(chain.empty()) << "a header reaches the state: " << path;
    }
}

// The scan sees an include in a source and a header alike, and not a
// mention of the file in a comment or a string of another form.
TEST(AppStateFanOut, TheScanReadsIncludeLines) {
    orvo::test::TempDir dir;
    dir.write("src/a.cpp", "#include \"server/app_state.h\"\n");
    dir.write("src/b.h", "#pragma once\n#include \"server/app_state.h\"\n");
    dir.write("src/c.cpp", "// see server/app_state.h\n#include <server/app_state.h>\n");
    dir.write("tests/d.cpp", "#include \"server/app_state.h\"\n");
    EXPECT_EQ(direct_includers(dir.path(), {"src", "tests", "missing"}),
              (std::set<std::string>{"src/a.cpp", "src/b.h", "tests/d.cpp"}));
}

}  // namespace
}  // namespace orvo::layout
