// The real program killed with SIGKILL while a command of the shell tool
// runs: the next start ends the command it left behind (and nothing else).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/process.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/os_call_model.h"
#include "support/process_state.h"
#include "support/program_provider.h"
#include "support/temp_dir.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(OrphanReapProgram, ACommandLeftRunningByAKilledProgramEndsAtTheNextStart) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(orvo::test::os_call_model);
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-e2e-secret");
    ASSERT_TRUE(created);
    orvo::test::WsTestClient ws(orvo.port(), "/ws");
    ASSERT_TRUE(ws.ok());
    ASSERT_TRUE(ws.next_text(20s));
    ws.send(R"({"type":"connect"})");
    ASSERT_TRUE(ws.next_text(20s));
    auto r = orvo::test::run_os_call(ws, "m-bg", {{"action", "exec"}, {"background", true}, {"command", "sleep 61"}});
    ASSERT_EQ(r.value("is_error", true), false) << r.dump();
    std::smatch m;
    const std::string text = r.value("result", "");
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\(PID (\d+)\))"))) << text;
    const int child = std::stoi(m[1]);
    ws.close();

    // A process the program did not start, in a group of its own, is left alone.
    auto bystander = core::spawn_process({.program = "/bin/sleep", .args = {"61"}, .env = core::allowlisted_environment()});
    ASSERT_TRUE(bystander);

    ASSERT_EQ(::kill(orvo.pid(), SIGKILL), 0);
    const int server = orvo.pid();
    ASSERT_TRUE(orvo::test::eventually([&] { return orvo::test::process_gone(server); }, 10s));
    ASSERT_FALSE(orvo::test::process_gone(child)) << "the command ended with the program";

    ASSERT_TRUE(orvo.restart()) << orvo.error();
    EXPECT_TRUE(orvo::test::eventually([&] { return orvo::test::process_gone(child); }, 10s))
        << "the orphan survived the restart";
    EXPECT_FALSE(orvo::test::process_gone(bystander->pid()));
    const std::string log = orvo::test::read_file(orvo.home() / "logs" / "orvo.log");
    EXPECT_NE(log.find("startup: reaped orphan child processes from previous run orphans_killed=1"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace orvo::server::test
