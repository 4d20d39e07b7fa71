// The record of started children and the reaping of what an earlier run
// left behind, with real child processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/child_record.h"
#include "core/process.h"
#include "support/temp_dir.h"

namespace orvo::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ChildProcess sleeper() {
    SpawnOptions o;
    o.program = "/bin/sleep";
    o.args = {"60"};
    o.env = allowlisted_environment();
    auto c = spawn_process(o);
    EXPECT_TRUE(c) << (c ? "" : c.error().message());
    return std::move(*c);
}

// The one record file under `dir` (this process's own).
fs::path record_file(const fs::path& dir) {
    fs::path found;
    for (const auto& e : fs::directory_iterator(dir)) found = e.path();
    return found;
}

// A process of ours that has not ended (a zombie has).
bool alive(pid_t pid) {
    auto stat = orvo::test::read_file("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && stat.find(") Z") == std::string::npos;
}

TEST(ChildRecord, EveryStartIsRecordedUntilItsChildIsReaped) {
    orvo::test::TempDir dir;
    record_children_in(dir.path() / "children");
    const fs::path file = record_file(dir.path() / "children");
    EXPECT_EQ(file.filename().string(),
              std::to_string(::getpid()) + "-" + std::to_string(process_start_time(::getpid()).value_or(0)));
    EXPECT_EQ(fs::status(dir.path() / "children").permissions() & fs::perms::all, fs::perms::owner_all);
    {
        auto a = sleeper();
        auto b = sleeper();
        auto recorded = read_child_record(file);
        ASSERT_EQ(recorded.size(), 2u);
        EXPECT_EQ(recorded[0], (RecordedChild{a.pid(), a.pid(), *process_start_time(a.pid())}));
        EXPECT_EQ(recorded[1].pid, b.pid());
        a.signal_group(SIGKILL);
        ASSERT_TRUE(a.wait());
        recorded = read_child_record(file);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].pid, b.pid());
    }  // b is killed and reaped here
    EXPECT_TRUE(read_child_record(file).empty());
    EXPECT_EQ(fs::file_size(file), 0u);
    // run_process notes its child's end as well.
    ProcessOptions quick;
    quick.program = "/bin/true";
    ASSERT_TRUE(run_process(quick));
    EXPECT_EQ(fs::file_size(file), 0u);
    record_children_in({});
}

TEST(ChildRecord, ReapingEndsOnlyTheSameProcessesOfRecordsWhoseProgramIsGone) {
    record_children_in({});
    orvo::test::TempDir dir;
    const fs::path children = dir.path() / "children";
    fs::create_directories(children);
    auto orphan = sleeper();
    auto reused = sleeper();  // stands for a pid that a new process took over
    auto of_live_program = sleeper();
    const auto start = [](const ChildProcess& c) { return std::to_string(*process_start_time(c.pid())); };
    // A program that is gone: an exited child's pid, with a start time no process has.
    const std::string gone = "999999999-1";
    dir.write("children/" + gone,
              "+ " + std::to_string(orphan.pid()) + " " + std::to_string(orphan.pid()) + " " + start(orphan) + "\n" +
                  "+ " + std::to_string(reused.pid()) + " " + std::to_string(reused.pid()) + " 1\n" +
                  "+ 424242 0 5\n- 424242\n");
    // A program that still runs (this test): its record is left alone.
    const std::string live = std::to_string(::getpid()) + "-" + std::to_string(*process_start_time(::getpid()));
    dir.write("children/" + live, "+ " + std::to_string(of_live_program.pid()) + " 0 " + start(of_live_program) + "\n");

    EXPECT_EQ(reap_recorded_children(children, 2s), 1u);
    EXPECT_FALSE(alive(orphan.pid()));
    EXPECT_TRUE(alive(reused.pid()));
    EXPECT_TRUE(alive(of_live_program.pid()));
    EXPECT_FALSE(fs::exists(children / gone));
    EXPECT_TRUE(fs::exists(children / live));
    EXPECT_EQ(reap_recorded_children(children, 2s), 0u);
}

TEST(ChildRecord, AChildThatIgnoresSigtermGetsSigkillAfterTheGrace) {
    record_children_in({});
    orvo::test::TempDir dir;
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "trap '' TERM; echo ready; while :; do sleep 1; done"};
    o.env = allowlisted_environment();
    auto stubborn = spawn_process(o);
    ASSERT_TRUE(stubborn);
    std::string out;
    auto stdout_fd = stubborn->take_stdout();
    while (out.find("ready") == std::string::npos) ASSERT_GT(read_some(stdout_fd.get(), out, 10s), 0);
    const pid_t pid = stubborn->pid();
    dir.write("children/999999998-1", "+ " + std::to_string(pid) + " " + std::to_string(pid) + " " +
                                  std::to_string(*process_start_time(pid)) + "\n");
    EXPECT_EQ(reap_recorded_children(dir.path() / "children", 300ms), 1u);
    auto status = stubborn->wait(10s);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->term_signal, SIGKILL);
}

}  // namespace
}  // namespace orvo::core
