// The real program with a scripted model that calls the os tool's shell: an
// exec's output comes back in the tool result; sudo and dd to a device are
// refused with their BLOCKED text before anything runs, also under another
// action word and with the resource named only through `action`; a script
// that the command runs is looked into.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/os_call_model.h"
#include "support/process_state.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// One chat whose model makes the given os call; the tool result frame.
json run_call(orvo::test::WsTestClient& ws, const std::string& message_id, const json& arguments) {
    return orvo::test::run_os_call(ws, message_id, arguments, "e2e-shell");
}

TEST(ShellProgram, ExecRunsAndDestructiveCommandsAreRefusedBeforeAnythingRuns) {
    orvo::test::OsCallProgram app;
    ASSERT_EQ(app.error(), "");
    auto& orvo = app.orvo;
    auto& ws = *app.ws;

    const fs::path work = orvo.home() / "work";
    fs::create_directories(work);
    {
        std::ofstream script(work / "setup.sh");
        script << "#!/bin/sh\necho preparing\nsudo apt-get install -y thing\n";
    }
    const fs::path ran = work / "ran.txt";

    auto r = run_call(ws, "m-exec", {{"resource", "shell"}, {"action", "exec"}, {"command", "echo shell-says-hi"}});
    EXPECT_EQ(r.value("is_error", true), false) << r.dump();
    EXPECT_EQ(r.value("result", ""), "shell-says-hi\n") << r.dump();

    const std::string sudo_text =
        "BLOCKED: sudo is not permitted. Orvo must never run commands with elevated privileges. This is a hard safety "
        "limit that cannot be overridden. If you need root access, run the command manually in a terminal";
    const std::string dd_text =
        "BLOCKED: cannot write to block devices with dd — this could destroy disk data. This is a hard safety limit "
        "that cannot be overridden. If you need to perform this operation, do it manually in a terminal";
    const std::string touch = "touch " + ran.string() + "; ";
    struct Refused {
        const char* id;
        json arguments;
        std::string text;
    };
    const Refused refused[] = {
        {"m-sudo", {{"resource", "shell"}, {"action", "exec"}, {"command", touch + "sudo id"}}, ""},
        {"m-dd",
         {{"resource", "shell"}, {"action", "exec"}, {"command", touch + "dd if=/dev/zero of=/dev/sda"}},
         dd_text},
        {"m-run", {{"resource", "shell"}, {"action", "run"}, {"command", "sudo " + touch}}, sudo_text},
        {"m-action", {{"action", "shell"}, {"command", touch + "dd if=/dev/zero of=/dev/sdb bs=1M"}}, dd_text},
        {"m-script",
         {{"resource", "shell"}, {"action", "exec"}, {"command", "sh ./setup.sh"}, {"cwd", work.string()}},
         sudo_text + " (found inside the script ./setup.sh)"},
    };
    for (const auto& c : refused) {
        r = run_call(ws, c.id, c.arguments);
        EXPECT_EQ(r.value("is_error", false), true) << r.dump();
        const std::string text = r.value("result", "");
        EXPECT_TRUE(text.starts_with("BLOCKED: ")) << c.id << ": " << text;
        if (!c.text.empty()) {
            EXPECT_EQ(text, c.text) << c.id;
        } else {
            EXPECT_EQ(text, sudo_text) << c.id;
        }
    }
    EXPECT_FALSE(fs::exists(ran)) << "a refused command ran";
    ws.close();
    ASSERT_TRUE(orvo.stop());
}

TEST(ShellProgram, ShutdownKillsRunningBackgroundSessions) {
    orvo::test::OsCallProgram app;
    ASSERT_EQ(app.error(), "");
    auto& orvo = app.orvo;
    auto& ws = *app.ws;

    const fs::path marker = orvo.home() / "inner.pid";
    auto r = run_call(ws, "m-bg",
                      {{"action", "exec"},
                       {"background", true},
                       {"command", "sleep 300 & echo $! > " + marker.string() + "; wait"}});
    ASSERT_EQ(r.value("is_error", true), false) << r.dump();
    std::smatch m;
    const std::string text = r.value("result", "");
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\(PID (\d+)\))"))) << text;
    const int bash_pid = std::stoi(m[1]);
    int inner = 0;
    for (int i = 0; i < 400 && inner == 0; ++i) {
        std::ifstream(marker) >> inner;
        if (inner == 0) std::this_thread::sleep_for(25ms);
    }
    ASSERT_GT(inner, 0);
    r = run_call(ws, "m-list", {{"resource", "shell"}, {"action", "list"}});
    EXPECT_NE(r.value("result", "").find("**Running Sessions:**"), std::string::npos) << r.dump();
    ws.close();
    ASSERT_TRUE(orvo.stop());
    EXPECT_TRUE(orvo::test::process_gone(bash_pid));
    EXPECT_TRUE(orvo::test::process_gone(inner)) << "the session's sleep outlived the program";
}

}  // namespace
}  // namespace orvo::server::test
