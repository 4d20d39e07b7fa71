// The start-up table's rows of sub-steps and the shutdown table: a failing
// part is reported with its row and the start goes on, or ends by its
// policy; the stops run in order, each once, whether serving ended or a
// step ended the start-up half-way. A row without a run function only
// keeps its place, naming where its work runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/env.h"
#include "core/log.h"
#include "server/startup/run_server.h"
#include "server/startup/startup_steps.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"
#include "tools/os/process_registry.h"

namespace orvo::server {
namespace {

using types::CoreError;

std::vector<std::string> g_ran;

types::Result<void> ok(StartupContext&) {
    g_ran.push_back("ok");
    return {};
}
types::Result<void> disk_full(StartupContext&) {
    g_ran.push_back("disk_full");
    return std::unexpected(CoreError::internal("disk full"));
}

constexpr StartupStep kLoggedParts[] = {
    {1, "first part", OnFailure::Logged, disk_full},
    {2, "second part", OnFailure::Logged, ok},
};
constexpr StartupStep kEndingParts[] = {
    {1, "ending part", OnFailure::EndsRun, disk_full},
    {2, "part after it", OnFailure::Logged, ok},
};

class StartupLog : public ::testing::Test {
protected:
    void SetUp() override {
        core::init_logging({.dir = logs_.path(), .filter = "info", .console = false});
        g_ran.clear();
    }
    void TearDown() override { core::init_logging({.dir = {}, .filter = "info", .console = true}); }
    std::string log_text() {
        core::flush_logs();
        return test::read_file(logs_ / "orvo.log");
    }
    test::TempDir logs_;
};

TEST_F(StartupLog, AFailingPartIsLoggedWithItsRowAndTheRowGoesOn) {
    const StartupStep steps[] = {
        row_of<7, kLoggedParts>("seven", OnFailure::Logged),
        {8, "eight", OnFailure::Logged, ok},
    };
    StartupContext ctx;
    ASSERT_TRUE(run_startup_steps(ctx, steps));
    EXPECT_EQ(g_ran, (std::vector<std::string>{"disk_full", "ok", "ok"}));
    const auto text = log_text();
    const auto line = text.find("startup step failed");
    ASSERT_NE(line, std::string::npos) << text;
    const auto end = text.find('\n', line);
    const auto logged = text.substr(line, end - line);
    EXPECT_NE(logged.find("first part"), std::string::npos) << logged;
    EXPECT_NE(logged.find("7.1"), std::string::npos) << logged;
    EXPECT_NE(logged.find("disk full"), std::string::npos) << logged;
    EXPECT_EQ(text.find("startup step failed", end), std::string::npos) << text;  // once
}

TEST_F(StartupLog, APartThatEndsTheRunEndsIt) {
    const StartupStep steps[] = {
        row_of<3, kEndingParts>("three", OnFailure::EndsRun),
        {4, "four", OnFailure::Logged, ok},
    };
    StartupContext ctx;
    auto r = run_startup_steps(ctx, steps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::internal("disk full"));
    EXPECT_EQ(g_ran, (std::vector<std::string>{"disk_full"}));
    EXPECT_EQ(log_text().find("startup step failed"), std::string::npos);
}

// The rows that start several subsystems list them as parts numbered from 1;
// a part may end the run only in a row that ends it.
TEST(StartupSteps, CompoundRowsAreSubNumbered) {
    std::vector<int> compound;
    for (const auto& row : startup_steps()) {
        if (row.parts.empty()) continue;
        compound.push_back(row.number);
        for (std::size_t i = 0; i < row.parts.size(); ++i) {
            const auto& part = row.parts[i];
            SCOPED_TRACE(std::to_string(row.number) + "." + std::to_string(part.number));
            EXPECT_EQ(part.number, static_cast<int>(i + 1));
            EXPECT_FALSE(part.name.empty());
            EXPECT_TRUE(part.parts.empty());
            if (part.on_failure == OnFailure::EndsRun) {
                EXPECT_EQ(row.on_failure, OnFailure::EndsRun);
            }
        }
    }
    EXPECT_EQ(compound, (std::vector<int>{24, 30, 31, 32, 33, 34, 35, 36, 37, 38}));
}

// The workflow plumbing: the event channel before the manager, both before
// the agents; the dispatcher once the state is complete.
TEST(StartupSteps, WorkflowPartsStandWhereTheirInputsAre) {
    std::vector<std::string> parts;
    for (const auto& row : startup_steps()) {
        for (const auto& part : row.parts) {
            if (part.name.find("workflow") != std::string_view::npos)
                parts.push_back(std::to_string(row.number) + "." + std::to_string(part.number) + " " +
                                std::string(part.name));
        }
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"34.4 workflow event channel, subscriptions and emit tool",
                                               "34.5 workflow manager", "38.3 workflow event dispatcher"}));
}

TEST(ShutdownSteps, StopInTheOrderOfTheTable) {
    std::vector<std::string> names;
    for (const auto& stop : shutdown_steps()) names.emplace_back(stop.name);
    EXPECT_EQ(names, (std::vector<std::string>{"lanes", "stale-run expiry", "scheduler", "heartbeat", "release checker",
                                               "artifact update checks", "install background work", "agent progress", "gateway warm-up", "cloud gateway watcher", "chat runs",
                                               "agent workers", "workflow events",
                                               "workflow runs", "orchestrator slot", "agent task slot", "install services",
                                               "code installer slot", "structured runner slot",
                                               "MCP token refresher", "plugin token refresher", "MCP bridge", "stopping app sidecars", "sidecar tools",
                                               "VM", "built-in browser",
                                               "background shell sessions", "login shell", "agents watcher", "plugin watcher",
                                               "plugin sign-in check", "plugin children",
                                               "reverse tunnel", "listener"}));
}

void stop_a(StartupContext&) { g_ran.push_back("stop a"); }
void stop_b(StartupContext&) { g_ran.push_back("stop b"); }

TEST(ShutdownSteps, RunOnceInOrderAfterTheStartUpEndsHowever) {
    const ShutdownStep stops[] = {{"a", stop_a}, {"b", stop_b}};
    struct Case {
        const char* name;
        std::vector<StartupStep> steps;
        bool succeeds;
        std::vector<std::string> ran;
    };
    const std::vector<Case> cases = {
        {"served", {{1, "one", OnFailure::Logged, ok}, {2, "two", OnFailure::EndsRun, ok}}, true,
         {"ok", "ok", "stop a", "stop b"}},
        {"ended half-way",
         {{1, "one", OnFailure::Logged, ok}, {2, "two", OnFailure::EndsRun, disk_full}, {3, "three", OnFailure::Logged, ok}},
         false,
         {"ok", "disk_full", "stop a", "stop b"}},
        {"logged failure", {{1, "one", OnFailure::Logged, disk_full}}, true, {"disk_full", "stop a", "stop b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_ran.clear();
        StartupContext ctx;
        EXPECT_EQ(run_server_steps(ctx, c.steps, stops).has_value(), c.succeeds);
        EXPECT_EQ(g_ran, c.ran);
    }
}

// A start refused at the host check, after every subsystem has started,
// still runs the stops: a background shell session does not outlive it.
TEST(ShutdownSteps, ARefusedStartStillStopsWhatStarted) {
    test::TempDir home;
    ASSERT_TRUE(core::env::set("ORVO_HOME", home.path().string()));
    ASSERT_TRUE(core::env::unset("ORVO_ALLOW_REMOTE"));
    std::filesystem::create_directories(home / "data");
    tools::os::ProcessRegistry shells;
    auto started = shells.spawn_background("sleep 60", std::nullopt, {});
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_EQ(shells.list_running().size(), 1u);

    auto config = config::Config::default_value();
    config.Host = "0.0.0.0";
    config.Port = test::pick_free_port();
    config.Database.SQLitePath = (home / "data/orvo.db").string();
    auto r = run_server(config, true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::Server)) << r.error().debug_string();
    EXPECT_TRUE(shells.list_running().empty());
}

// The table's row `row` (its part `part` when not 0).
const StartupStep& table_row(int row, int part = 0) {
    for (const auto& s : startup_steps()) {
        if (s.number != row) continue;
        if (part == 0) return s;
        return s.parts[static_cast<std::size_t>(part - 1)];
    }
    throw std::out_of_range("no row " + std::to_string(row));
}

// Its key is sealed, so the seed runs with the comm plugins: its own row
// runs nothing and names that place, which is where the seed is.
TEST(StartupTable, TheCredentialSeedRowNamesWhereItRuns) {
    const auto& row = table_row(10);
    EXPECT_EQ(row.run, nullptr);
    EXPECT_NE(row.name.find("cloud credential seed"), std::string_view::npos);
    EXPECT_NE(row.name.find("runs at 33.1"), std::string_view::npos) << row.name;
    EXPECT_EQ(table_row(33, 1).name, "cloud credential seed");
    for (const auto& s : startup_steps()) {
        if (s.number != 10) {
            EXPECT_TRUE(s.run) << s.number;
        }
        for (const auto& part : s.parts) EXPECT_TRUE(part.run) << s.number << "." << part.number;
    }
}

std::vector<int> g_places;
types::Result<void> note_ran(StartupContext&) {
    g_places.push_back(static_cast<int>(g_places.size()) + 1);
    return {};
}
constexpr StartupStep kPartsAroundAPlace[] = {
    {1, "first", OnFailure::Logged, note_ran},
    {2, "runs at 9.1", OnFailure::EndsRun, nullptr},
    {3, "third", OnFailure::Logged, note_ran},
};

TEST(StartupTable, ARowWithoutARunFunctionIsPassedOver) {
    const StartupStep steps[] = {
        {1, "one", OnFailure::EndsRun, note_ran},
        {2, "runs at 3.2", OnFailure::EndsRun, nullptr},
        row_of<3, kPartsAroundAPlace>("three", OnFailure::EndsRun),
    };
    StartupContext ctx;
    g_places.clear();
    EXPECT_TRUE(run_startup_steps(ctx, steps));
    EXPECT_EQ(g_places, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace orvo::server
