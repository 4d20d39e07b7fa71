// The real program killed with SIGKILL while commands of the shell tool run
// (one in the background, one it waits for): the next start ends the
// commands it left behind, and nothing else.
#include <gtest/gtest.h>

#include <cstdlib>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/process.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/os_call_model.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The child of `parent` that runs "sleep <seconds>", or 0.
int child_running(int parent, const std::string& seconds) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = orvo::test::read_file(e.path() / "cmdline");
        const std::string stat = orvo::test::read_file(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (cmdline != std::string("sleep\0", 6) + seconds + std::string(1, '\0') || close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        int ppid = 0;
        if (fields >> state >> ppid && ppid == parent) return std::stoi(name);
    }
    return 0;
}

TEST(OrphanReapProgram, ACommandLeftRunningByAKilledProgramEndsAtTheNextStart) {
    orvo::test::OsCallProgram app;
    ASSERT_EQ(app.error(), "");
    auto& orvo = app.orvo;
    auto& ws = *app.ws;
    auto r = orvo::test::run_os_call(ws, "m-bg", {{"action", "exec"}, {"background", true}, {"command", "sleep 61"}});
    ASSERT_EQ(r.value("is_error", true), false) << r.dump();
    std::smatch m;
    const std::string text = r.value("result", "");
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\(PID (\d+)\))"))) << text;
    const int child = std::stoi(m[1]);
    // A command in the foreground too: the program is killed while it waits.
    orvo::test::send_os_call(ws, "m-fg", {{"resource", "shell"}, {"action", "exec"}, {"command", "sleep 62"}});
    int foreground = 0;
    ASSERT_TRUE(orvo::test::eventually(
        [&] {
            if (auto t = ws.next_text(20ms)) orvo::test::approve_if_asked(ws, json::parse(*t));
            foreground = child_running(orvo.pid(), "62");
            return foreground > 0;
        },
        30s));

    // A process the program did not start, in a group of its own, is left alone.
    auto bystander = core::spawn_process({.program = "/bin/sleep", .args = {"61"}, .env = core::allowlisted_environment()});
    ASSERT_TRUE(bystander);

    ASSERT_EQ(::kill(orvo.pid(), SIGKILL), 0);
    const int server = orvo.pid();
    ASSERT_TRUE(orvo::test::eventually([&] { return orvo::test::process_gone(server); }, 10s));
    ASSERT_FALSE(orvo::test::process_gone(child)) << "the command ended with the program";
    ASSERT_FALSE(orvo::test::process_gone(foreground));

    ASSERT_TRUE(orvo.restart()) << orvo.error();
    EXPECT_TRUE(orvo::test::eventually([&] { return orvo::test::process_gone(child); }, 10s))
        << "the background command survived the restart";
    EXPECT_TRUE(orvo::test::eventually([&] { return orvo::test::process_gone(foreground); }, 10s))
        << "the foreground command survived the restart";
    EXPECT_FALSE(orvo::test::process_gone(bystander->pid()));
    const std::string log = orvo::test::read_file(orvo.home() / "logs" / "orvo.log");
    // Both commands are among those reaped; a child the killed program
    // started during its own start-up and that still ran at the kill (seen
    // under load) counts too.
    const std::string_view line = "startup: reaped orphan child processes from previous run orphans_killed=";
    const auto at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_GE(std::atoi(log.c_str() + at + line.size()), 2) << log;
}

}  // namespace
}  // namespace orvo::server::test
