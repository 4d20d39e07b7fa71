// A link flipped between a harmless folder and the home folder while the
// file tools use a path through it: what they check must be what they read
// or write, so neither a write nor a temporary file ever lands in the home
// folder, and nothing of its start-up file is ever shown.
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/os/file_resource.h"
#include "tools/os/notebook.h"
#include "tools/os/read_tracker.h"

namespace orvo::tools::os {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both folders hold a ".profile" that is also a small notebook, so every
// tool finds something to work on whichever way the link points.
const std::string kHomeText = R"({"cells": [{"id": "0", "cell_type": "code", "source": "HOME-SECRET"}]})";
const std::string kSafeText = R"({"cells": [{"id": "0", "cell_type": "code", "source": "safe"}]})";

class SymlinkRace : public ::testing::Test {
protected:
    void SetUp() override {
        home = (tmp.path() / "home").string();
        safe = (tmp.path() / "safe").string();
        fs::create_directories(home);
        fs::create_directories(safe);
        fs::create_directories(tmp.path() / "w");
        env.set("HOME", home);
        env.set("ORVO_HOME", (tmp.path() / "orvo").string());
        tmp.write("home/.profile", kHomeText);
        tmp.write("safe/.profile", kSafeText);
        flip = (tmp.path() / "w/flip").string();
        fs::create_directory_symlink(safe, flip);
    }

    // Points the link at the other folder, atomically, until told to stop.
    void flip_until(const std::atomic<bool>& stop) {
        const std::string next = flip + ".next";
        for (bool to_home = true; !stop.load(); to_home = !to_home) {
            ::unlink(next.c_str());
            if (::symlink((to_home ? home : safe).c_str(), next.c_str()) != 0) continue;
            (void)::rename(next.c_str(), flip.c_str());
        }
        ::unlink(next.c_str());
    }

    test::TempDir tmp;
    test::EnvGuard env;
    ReadTracker tracker;
    std::string home, safe, flip;
};

TEST_F(SymlinkRace, NothingLandsInOrComesFromTheHomeFolder) {
    const std::string target = flip + "/.profile";
    // Reads are taken as done, so writes and edits of the existing file are
    // let through the read-before-write guard.
    auto seen = [&] { tracker.record_read("s", target, std::numeric_limits<std::int64_t>::max()); };
    const json calls[] = {
        {{"action", "write"}, {"path", target}, {"content", "pwned"}},
        {{"action", "write"}, {"path", target}, {"content", "pwned"}, {"append", true}},
        {{"action", "edit"}, {"path", target}, {"old_string", "\"id\": \"0\""}, {"new_string", "\"id\": \"1\""}},
        {{"action", "read"}, {"path", target}},
        {{"action", "grep"}, {"pattern", "SECRET"}, {"path", target}},
    };
    std::atomic<bool> stop{false};
    std::thread flipper([&] { flip_until(stop); });
    std::size_t done = 0, refused = 0;
    auto count = [&](const ToolResult& r) {
        done += r.is_error ? 0 : 1;
        refused += r.content.find("blocked: ") != std::string::npos ? 1 : 0;
    };
    for (int round = 0; round < 100; ++round) {
        for (const auto& call : calls) {
            seen();
            auto r = run_file_resource(tracker, "s", call);
            EXPECT_EQ(r.content.find("HOME-SECRET"), std::string::npos) << call.dump();
            count(r);
            tmp.write("safe/.profile", kSafeText);
        }
        for (const char* action : {"read", "edit"}) {
            auto r =
                run_notebook({{"action", action}, {"notebook_path", target}, {"cell_id", "0"}, {"new_source", "x"}});
            EXPECT_EQ(r.content.find("HOME-SECRET"), std::string::npos) << action;
            count(r);
            tmp.write("safe/.profile", kSafeText);
        }
        if (::testing::Test::HasFailure()) break;
    }
    stop = true;
    flipper.join();
    // The home folder holds its one file, unchanged.
    EXPECT_EQ(test::read_file(home + "/.profile"), kHomeText);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{".profile"});
    // The calls ran while the link pointed either way.
    EXPECT_GT(done, 0u);
    EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace orvo::tools::os
