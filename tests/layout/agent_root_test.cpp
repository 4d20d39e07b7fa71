// The top of src/agent holds the run itself; everything else sits in the
// sub-folder of its concern (sessions, definitions, approvals, compaction,
// stages, ...), so the root does not grow back into a flat list.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;

fs::path source_root() { return fs::path(ORVO_SOURCE_DIR) / "src"; }

// The runner and its services, the run's request and events, the turn loop,
// side calls, the gate for calls made outside a run and the loop's text
// helpers: what every sub-folder builds on.
const std::set<std::string> kRootFiles = {
    "CMakeLists.txt",    "outside_tool_gate.cpp", "outside_tool_gate.h", "run_events.cpp", "run_events.h",
    "run_request.cpp",   "run_request.h",         "runner.cpp",          "runner.h",       "runner_services.cpp",
    "runner_services.h", "side_call.cpp",         "side_call.h",         "text_util.cpp",  "text_util.h",
    "turn_loop.cpp",     "turn_loop.h",
};

TEST(AgentLayout, TheRootHoldsOnlyTheRun) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(source_root() / "agent")) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !kRootFiles.contains(name)) found.insert(name);
    }
    for (const auto& name : found) {
        ADD_FAILURE() << "src/agent/" << name << " sits at the root: put it in the sub-folder of its concern";
    }
    EXPECT_TRUE(fs::is_regular_file(source_root() / "agent/runner.h"));
}

}  // namespace
}  // namespace orvo::layout
