// The start-up stays a list of calls: the step table drops no step's
// result, no server folder exists only to hold a start-up step (a
// subsystem starts itself from its own folder), and the step's context and
// tables only declare the application state, so that a step written against
// them, and every test of one, does not rebuild with the state.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "layout/include_graph.h"
#include "support/temp_dir.h"

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;

fs::path source_root() { return fs::path(ORVO_SOURCE_DIR) / "src"; }

TEST(StartupLayout, TheStepTableDropsNoResult) {
    for (const std::string file :
         {"server/startup/startup_steps.cpp", "server/startup/state_steps.cpp", "server/startup/task_steps.cpp"}) {
        const auto text = test::read_file(source_root() / file);
        ASSERT_FALSE(text.empty()) << file;
        EXPECT_EQ(text.find("(void)"), std::string::npos)
            << "src/" << file << " discards a result; make the call a row of its own";
    }
}

TEST(StartupLayout, NoServerFolderHoldsOnlyAStartStep) {
    std::vector<std::string> thin;
    for (const auto& dir : fs::directory_iterator(source_root() / "server")) {
        if (!dir.is_directory()) continue;
        bool only_startup = true;
        for (const auto& file : fs::directory_iterator(dir.path())) {
            if (!file.path().stem().string().ends_with("_startup")) only_startup = false;
        }
        if (only_startup) thin.push_back(dir.path().filename().string());
    }
    EXPECT_TRUE(thin.empty()) << "src/server/" << (thin.empty() ? "" : thin.front())
                              << " holds only a start-up step: give it to its subsystem as a start_<name> call";
}

TEST(StartupLayout, TheStepContextAndTablesDoNotIncludeTheState) {
    for (const std::string header :
         {"server/startup_context.h", "server/startup/startup_steps.h", "server/startup/process_steps.h",
          "server/startup/serving_steps.h", "server/startup/state_steps.h", "server/startup/task_steps.h"}) {
        ASSERT_TRUE(fs::is_regular_file(source_root() / header)) << header;
        const auto chain = header_include_chain(source_root(), header, "server/app_state.h");
        std::string path;
        for (const auto& h : chain) path += (path.empty() ? "" : " -> ") + h;
        EXPECT_TRUE(chain.empty()) << "the start-up reaches the application state: " << path
                                   << "; declare `struct AppState;` and include it in the .cpp that reads it";
    }
}

}  // namespace
}  // namespace orvo::layout
