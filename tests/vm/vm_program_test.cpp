// The real program with HOME and its data folder in temporary folders, a
// /ws chat and a scripted model: tool_search finds the deferred vm tool,
// whose texts reach the chat; on the host back end a command runs and the
// daemon is gone after shutdown; under QEMU the guest's kernel answers and
// stop leaves no machine behind.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <sys/utsname.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/hash.h"
#include "guest_images.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/openai_sse.h"
#include "support/orvo_process.h"
#include "support/process_state.h"
#include "support/program_provider.h"
#include "support/temp_dir.h"
#include "support/ws_session.h"
#include "vm/kvm_probe.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace orvo::vm {
namespace {

namespace fs = std::filesystem;

// The model's turns: a batch of vm calls after the tool search, one batch
// per step; `before` runs before a step's answer is sent.
struct Script {
    // Each inner list goes out as one model answer with several calls. The text in a pair is the
    // call id, under which chat() later returns that call's result, so ids must differ within a
    // script.
    std::vector<std::vector<std::pair<std::string, json>>> steps;
    // May be empty. It gets the step's index from 0 and runs when all results of the earlier steps
    // are in, which lets a test change files or count processes between two batches.
    std::function<void(std::size_t)> before;
};

// Runs one chat and gives the tool results by call id.
std::map<std::string, json> chat(test::OrvoProcess& orvo, const Script& script) {
    test::FakeHttpServer vendor;
    // The handler keeps no state of its own: it works out from the messages in each request how
    // far the chat has come.
    vendor.set_handler([&](const test::RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions")
            return test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
        // Requests beside the chat proper get an empty text at once, so they neither move the
        // script on nor run its hook.
        if (test::is_side_call(req.body)) return test::ScriptedResponse::split_at(test::sse_text_answer(""), {});
        const json body = json::parse(req.body, nullptr, false);
        std::size_t results = 0;
        // Each comparison adds 1 for a message with the role "tool", so this is the number of tool
        // results the model has been sent so far.
        for (const auto& m : body["messages"]) results += m.value("role", "") == "tool";
        if (results == 0)
            return test::ScriptedResponse::split_at(
                test::sse_tool_calls_answer(json::array({test::sse_tool_call(0, "search", "tool_search", {{"query", "select:vm"}})})), {});
        // The count starts at 1 for the search's own result, and a step is passed once all its
        // results are in. With batches of 6 and 1, one result gives step 0, seven give step 1 (7
        // >= 1 + 6), and eight give step 2, which is past the end and brings "Done.".
        std::size_t done = 1, step = 0;
        while (step < script.steps.size() && done < results + 1 && results >= done + script.steps[step].size()) {
            done += script.steps[step].size();
            ++step;
        }
        if (step >= script.steps.size()) return test::ScriptedResponse::split_at(test::sse_text_answer("Done."), {});
        if (script.before) script.before(step);
        json calls = json::array();
        // The size before the push serves as the call's index, so the calls of a batch are
        // numbered from 0.
        for (const auto& [id, args] : script.steps[step]) calls.push_back(test::sse_tool_call(int(calls.size()), id, "vm", args));
        return test::ScriptedResponse::split_at(test::sse_tool_calls_answer(calls), {});
    });
    // The program has to know the scripted server as its model provider before the chat starts, or
    // no request would reach the handler.
    auto created = test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-vm-e2e");
    EXPECT_TRUE(created && created->status == 200);

    std::map<std::string, json> results;
    test::WsSession ws(orvo.port());
    EXPECT_TRUE(ws.ok()) << ws.failure();
    // Without a connection no message would ever come; the failure is already recorded, so the
    // caller gets an empty map.
    if (!ws.ok()) return results;
    ws.send(R"({"type":"chat","message_id":"m-vm","data":{"prompt":"Use the VM","session_id":"e2e-vm"}})");
    for (;;) {
        // The limit holds for each message and not for the whole chat, so a long run is fine as
        // long as something arrives every 90 s.
        auto t = ws.next_text(90s);
        if (!t) {
            ADD_FAILURE() << "no chat_complete\n" << orvo.output();
            break;
        }
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        // Approvals are granted with the request's own id; left unanswered, the tool call would
        // not go on.
        if (type == "approval_request")
            ws.send(json{{"type", "approval_response"}, {"data", {{"approved", true}, {"request_id", f["data"]["request_id"]}}}}
                        .dump());
        if (type == "tool_result") results[f["data"].value("tool_id", "")] = f["data"];
        // An error is recorded but does not end the loop, which still waits for chat_complete or
        // for the time limit.
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") break;
    }
    ws.close();
    return results;
}


TEST(VmProgram, ToolSearchFindsTheVmAndItsTextsReachTheChat) {
    test::TempDir home;
    // HOME points into the temporary folder, so the bundle folder starts out empty and the user's
    // own images are not found.
    test::OrvoProcess orvo({.env = {{"HOME", home.path().string()}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    Script script;
    script.steps = {
        {{"status", {{"action", "status"}}},
         {"stop", {{"action", "stop"}}},
         {"unknown", {{"action", "Exec"}}},
         {"empty", json::object()},
         {"read", {{"action", "read_file"}}},
         {"noimage", {{"action", "exec"}, {"command", "uname -r"}}}},
        {{"norootfs", {{"action", "exec"}, {"command", "uname -r"}}}},
    };
    script.before = [&](std::size_t step) {
        // Only now, after the first batch has been answered, do the image and the kernel appear.
        // The same exec that failed for want of an image in step 0 thus gets one stage further in
        // step 1 and misses the root filesystem.
        if (step == 1) {
            home.write(".orvo/vm/bundles/orvo-vm.x64.img", "image");
            home.write(".orvo/vm/bundles/orvo-vm.x64.kernel", "kernel");
        }
    };
    auto results = chat(orvo, script);
    EXPECT_NE(results["search"]["result"].get<std::string>().find("vm"), std::string::npos) << results["search"].dump();
    // Maps a call id to the expected text and whether the result is marked as an error. A stop or
    // a status without a VM is an ordinary answer, not an error.
    const std::map<std::string, std::pair<std::string, bool>> expected = {
        {"status", {"VM state: not started", false}},
        {"stop", {"VM was not running", false}},
        {"unknown", {"Unknown vm action: `Exec`. Use: exec, write_file, read_file, copy_out, list, status, stop", true}},
        {"empty",
         {"Missing required parameter 'action' for vm action.\nExample: vm(action: \"exec\", command: \"ls -la\")\n"
          "Available actions: exec, write_file, read_file, copy_out, list, status, stop",
          true}},
        {"read",
         {"Missing required parameter 'path' for read_file action.\nExample: vm(action: \"read_file\", path: "
          "\"/tmp/hello.txt\")",
          true}},
        // The build's own images (./dev.sh vm-image) are found beside the program.
        {"noimage",
         {fs::exists(fs::path(std::getenv("ORVO_BINARY")).parent_path() / "vm/orvo-vm.x64.img")
              ? "No rootfs available. Run `./dev.sh vm-rootfs` for dev, or set ORVO_VM_ROOTFS_SHA for CDN download."
              : "VM sidecar image not found. Run `./dev.sh vm-image` to build.",
          true}},
        {"norootfs", {"No rootfs available. Run `./dev.sh vm-rootfs` for dev, or set ORVO_VM_ROOTFS_SHA for CDN download.", true}},
    };
    for (const auto& [id, want] : expected) {
        EXPECT_EQ(results[id].value("result", ""), want.first) << id << " " << results[id].dump();
        // The default is the opposite of the wanted value, so a result that lacks is_error fails
        // the check in either case.
        EXPECT_EQ(results[id].value("is_error", !want.second), want.second) << id;
    }
    ASSERT_TRUE(orvo.stop());
}

TEST(VmProgram, HostBackEndRunsCommandsAndEndsWithTheProgram) {
    test::TempDir home;
    test::OrvoProcess orvo({.env = {{"HOME", home.path().string()}, {"ORVO_VM_BACKEND", "host"}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    Script script;
    // The exec comes first in the batch and starts the VM; the status after it can therefore
    // report Running.
    script.steps = {{{"exec", {{"action", "exec"}, {"command", "echo hello from the sandbox"}}},
                     {"status", {{"action", "status"}}}}};
    auto results = chat(orvo, script);
    EXPECT_EQ(results["exec"].value("result", ""), "hello from the sandbox\n") << results["exec"].dump() << orvo.output();
    EXPECT_EQ(results["status"].value("result", ""), "VM state: Running");
    EXPECT_NE(orvo.output().find("vm: host back end in use: commands run on this machine inside the sandbox, not in a VM"),
              std::string::npos);
    // Processes are matched by this run's home folder together with the daemon's name, so daemons
    // of other runs on the machine are not counted.
    EXPECT_GE(test::processes_naming({orvo.home().string(), "orvo-guestd"}), 1);  // the daemon and its sandbox wrappers
    ASSERT_TRUE(orvo.stop());
    // The VM's stop at shutdown ended the daemon with the program.
    EXPECT_TRUE(test::eventually([&] { return test::processes_naming({orvo.home().string(), "orvo-guestd"}) == 0; },
                                 std::chrono::seconds(5)));
    EXPECT_NE(orvo.output().find("stopping VM"), std::string::npos);
}

// The images are made here, the root filesystem comes from a local server
// at the program's image base, and the chat's exec runs in the guest.
TEST(VmProgram, QemuGuestAnswersAndStopLeavesNoMachine) {
    if (auto why = test_images::qemu_missing()) GTEST_SKIP() << *why;
    test::TempDir work;
    // An ASSERT inside a helper only leaves the helper; this wrapper ends the test as well, before
    // it works with images that were not built.
    ASSERT_NO_FATAL_FAILURE(test_images::build_images(work.path(), "marker-from-the-cdn"));
    const std::string rootfs = test::read_file(work.path() / "rootfs.img");
    const std::string zst = test_images::zstd_compress(rootfs);
    test::FakeHttpServer cdn;
    cdn.set_handler([&](const test::RecordedRequest&) { return test::ScriptedResponse::text(200, zst, "application/zstd"); });
    test::TempDir home;
    // Only the image and the kernel are put in place. The root filesystem is left out on purpose,
    // so the program has to fetch it.
    for (const char* f : {"orvo-vm.x64.img", "orvo-vm.x64.kernel"})
        home.write(std::string(".orvo/vm/bundles/") + f, test::read_file(work.path() / "images" / f));
    // The digest is that of the uncompressed root filesystem, although the server sends it
    // compressed.
    test::OrvoProcess orvo({.env = {{"HOME", home.path().string()},
                                    {"ORVO_VM_IMAGE_BASE", "http://127.0.0.1:" + std::to_string(cdn.port())},
                                    {"ORVO_VM_ROOTFS_SHA", core::sha256_hex(rootfs)}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    // Matches QEMU processes that also name this run's home folder, so other virtual machines on
    // the host do not count.
    const auto machines = [&] { return test::processes_naming({"qemu-system-x86_64", orvo.home().string()}); };
    // -1 cannot be a count, so the comparison with 1 below also fails if the hook never reached
    // step 1.
    int running_machines = -1;
    Script script;
    script.steps = {{{"exec", {{"action", "exec"}, {"command", "uname -r; cat /marker"}}},
                     {"status", {{"action", "status"}}}},
                    {{"stop", {{"action", "stop"}}}}};
    script.before = [&](std::size_t step) {
        // Step 1 is the stop. Its answer has not been sent yet, while the results of exec and
        // status are in, so this is the moment when the machine must be running.
        if (step == 1) running_machines = machines();
    };
    auto results = chat(orvo, script);

    utsname host{};
    ::uname(&host);
    // The release expected from the guest is taken from the name of an entry in /lib/modules,
    // while uname gives the kernel this machine runs. The two have to differ for the checks below
    // to tell guest from host.
    const std::string guest_release = fs::path(*fs::directory_iterator("/lib/modules")).filename();
    const std::string answer = results["exec"].value("result", "");
    EXPECT_EQ(answer, guest_release + "\nmarker-from-the-cdn\n") << results["exec"].dump() << orvo.output();
    EXPECT_EQ(answer.find(host.release), std::string::npos) << "the guest's kernel, not the host's";
    // A single download serves the whole chat.
    EXPECT_EQ(cdn.requests().size(), 1u);
    // The accelerator is probed here in the same way, so the expected texts suit machines with and
    // without hardware support.
    const auto accel = std::string(accelerator_name(probe_accelerator().accel));
    EXPECT_EQ(results["status"].value("result", ""), "VM state: Running (accelerator: " + accel + ")");
    EXPECT_NE(orvo.output().find("booting the VM accelerator=" + accel), std::string::npos) << orvo.output();
    EXPECT_EQ(running_machines, 1);
    EXPECT_EQ(results["stop"].value("result", ""), "VM stopped");
    // The stop's answer may come slightly before the process has left the process table, hence the
    // repeated look.
    EXPECT_TRUE(test::eventually([&] { return machines() == 0; }));
    ASSERT_TRUE(orvo.stop());
}

}  // namespace
}  // namespace orvo::vm
