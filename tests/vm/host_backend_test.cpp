// The tool on the host back end: the real daemon as a sandboxed child
// (bubblewrap), its sessions in the data directory.
#include "vm/host_backend.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


#include "sandbox/sandbox_manager.h"
#include "support/env_guard.h"
#include "support/process_state.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tools/tool_context.h"
#include "vm/vm_tool.h"

namespace orvo::vm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;


// Gives each test its own home and data directory under one temporary root, with a tool that has
// not started anything yet; the first action that needs the daemon starts it.
class HostBackEnd : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::canonical(tmp.path());
        env.set("HOME", (root / "home").string());
        env.set("ORVO_HOME", (root / "data").string());
        fs::create_directories(root / "home");
        fs::create_directories(root / "data");
        sandbox = std::make_shared<sandbox::SandboxManager>(sandbox::ManagerOptions{root / "data", ORVO_SANDBOX_LAUNCHER});
        auto r = sandbox->initialise(sandbox::SandboxConfig{});
        ASSERT_TRUE(r) << r.error().message();
        setup.home = root / "home";
        setup.cwd = root;
        setup.backend = BackendKind::Host;
        // The factory is given the sandbox after it has been initialised, and the tool is made
        // last because it takes the finished setup.
        setup.link_factory = host_link_factory(sandbox, root / "data", ORVO_GUESTD);
        tool = make_vm_tool(slot, setup);
    }
    tools::ToolResult call(const json& input) { return tool->execute(tools::new_tool_context(), input); }

    test::EnvGuard env;
    test::TempDir tmp;
    fs::path root;
    std::shared_ptr<sandbox::SandboxManager> sandbox;
    std::shared_ptr<VmSlot> slot = std::make_shared<VmSlot>();
    VmSetup setup;
    std::shared_ptr<tools::Tool> tool;
};

TEST_F(HostBackEnd, RunsTheToolSuite) {
    auto r = call({{"action", "exec"}, {"command", "echo hi; echo err >&2; pwd; exit 4"}});
    EXPECT_TRUE(r.is_error);
    ASSERT_TRUE(r.content.starts_with("hi\n")) << r.content;
    EXPECT_NE(r.content.find("/appdata/vm/sessions/"), std::string::npos) << r.content;
    // The two streams are collected apart: the path from pwd comes before "err" here although the
    // command wrote it later. The non-zero exit code is added last and makes the result an error.
    EXPECT_TRUE(r.content.ends_with("\n[stderr]\nerr\n\n[exit code: 4]")) << r.content;
    EXPECT_EQ(call({{"action", "status"}}).content, "VM state: Running");
    // The run's session folder is gone afterwards.
    EXPECT_TRUE(test::eventually([&] { return fs::is_empty(root / "data/appdata/vm/sessions"); }));

    EXPECT_EQ(call({{"action", "write_file"}, {"path", "/sessions/w/a.txt"}, {"content", "data"}}).content,
              "wrote 4 bytes to /sessions/w/a.txt");
    EXPECT_EQ(call({{"action", "read_file"}, {"path", "/sessions/w/a.txt"}}).content, "data");
    EXPECT_EQ(call({{"action", "list"}, {"path", "/sessions/w"}}).content, "a.txt");
    // The tilde stands for setup.home, and the full guest path is kept below the destination, so
    // /sessions/w/a.txt lands in home/out/sessions/w/a.txt.
    auto copied = call({{"action", "copy_out"}, {"paths", {"/sessions/w"}}, {"dest", "~/out"}});
    EXPECT_EQ(copied.content, "copied 1 file(s) to ~/out");
    EXPECT_EQ(test::read_file(root / "home/out/sessions/w/a.txt"), "data");

    // The sandbox keeps the daemon's commands out of the home folder.
    auto w = call({{"action", "exec"}, {"command", "echo x > " + (root / "home/escape").string()}});
    // The command has to fail visibly as well as leave no file, so a write that was silently
    // dropped would not pass.
    EXPECT_TRUE(w.is_error) << w.content;
    EXPECT_FALSE(fs::exists(root / "home/escape"));

    auto slow = call({{"action", "exec"}, {"command", "sleep 30"}, {"timeout", 1}});
    EXPECT_EQ(slow.content, "VM exec failed: RPC request timed out: exec:sleep 30 (1s)");

    // The temporary data path is part of the search so that a daemon belonging to another run on
    // this machine is not counted.
    const std::string needle = (root / "data").string();
    EXPECT_GE(test::processes_naming({needle, "orvo-guestd"}), 1);
    EXPECT_EQ(call({{"action", "stop"}}).content, "VM stopped");
    EXPECT_TRUE(test::eventually([&] { return test::processes_naming({needle, "orvo-guestd"}) == 0; }));
    // A stopped machine reads the same as one that was never started.
    EXPECT_EQ(call({{"action", "status"}}).content, "VM state: not started");
}

TEST_F(HostBackEnd, WithoutTheDaemonTheStartFails) {
    // Nothing has been started in this test, so the slot is still as it was constructed when the
    // second tool receives it.
    setup.link_factory = host_link_factory(sandbox, root / "data", root / "no-such-guestd");
    tool = make_vm_tool(slot, setup);
    EXPECT_EQ(call({{"action", "list"}}).content,
              "failed to start VM: platform not supported: the guest daemon is missing: " + (root / "no-such-guestd").string());
    // A failed start must not leave a half-made machine in the slot.
    EXPECT_EQ(call({{"action", "status"}}).content, "VM state: not started");
}

}  // namespace
}  // namespace orvo::vm
