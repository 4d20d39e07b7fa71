// The vm tool end to end below the registry: its exact texts, the start
// path with and without images, and every action against the in-process
// fake daemon.
#include "vm/vm_tool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "core/encoding.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_guest_link.h"
#include "support/temp_dir.h"
#include "tools/tool_context.h"
#include "vm/vm_manager.h"

namespace orvo::vm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeGuestLink;

// Calls the vm tool's execute with a FakeGuestLink in the daemon's place and compares exact texts
// and requests. ToolRig points HOME and the setup at a temporary folder and builds the tool on a
// shared slot. The first action that needs the guest starts the VM, whereupon the link factory
// stores the new link in latest and the script answers what the tool sends. So a test has to make
// such a call before it uses link(), and it builds the tool again after changing setup.
struct ToolRig {
    explicit ToolRig(FakeGuestLink::Script script = {}, bool with_link = true) {
        env.set("HOME", home.path().string());
        setup.home = home.path();
        setup.cwd = home.path();
        setup.backend = BackendKind::Host;  // no images: the fake link stands for the daemon
        // Without a factory nothing takes the requests from the queue, which is how the start
        // tests get a VM without a daemon.
        if (with_link) setup.link_factory = test::fake_link_factory(std::move(script), latest);
        tool = make_vm_tool(slot, setup);
    }
    // Each call gets a new context. The empty default sets no folder limit, as the copies to ~/out
    // show; a list that is given confines where copy_out may write.
    tools::ToolResult call(const json& input, std::vector<std::string> allowed = {}) {
        auto ctx = tools::new_tool_context();
        ctx.allowed_paths = std::move(allowed);
        return tool->execute(ctx, input);
    }
    // Valid only once a VM has been started: until then latest holds null. After a restart it
    // gives the newer link.
    FakeGuestLink& link() { return *latest->load(); }

    test::EnvGuard env;
    test::TempDir home;
    // Holds the VM between calls and outlives a single tool, so a test can build a second tool on
    // the same slot and find the state again.
    std::shared_ptr<VmSlot> slot = std::make_shared<VmSlot>();
    // Set by the link factory on the thread that starts the VM.
    std::shared_ptr<std::atomic<FakeGuestLink*>> latest = std::make_shared<std::atomic<FakeGuestLink*>>(nullptr);
    VmSetup setup;
    std::shared_ptr<tools::Tool> tool;
};

// A daemon that runs nothing but answers spawn with the process "p1" and
// then the given output and exit, keyed by the session id.
FakeGuestLink::Script exec_script(std::string out, std::string err, std::optional<int> code,
                                  std::optional<std::string> exit_text = std::nullopt) {
    // Copies the texts, because the script runs long after this function has returned.
    return [=](const json& req, FakeGuestLink& link) -> std::optional<std::string> {
        const auto m = req["method"].get<std::string>();
        // Other requests, such as the clean-up after a run, succeed with an empty object.
        if (m != "spawn") return FakeGuestLink::ok(req, json::object());
        // Output and exit are reported under the session id the tool chose, not under the process
        // id "p1" from the reply.
        const auto session = req["params"]["id"].get<std::string>();
        // The reply is sent by hand so that it comes before the output and the exit. The function
        // then returns nothing, as a returned text would be a second reply.
        link.send_line(FakeGuestLink::ok(req, {{"process_id", "p1"}}));
        if (!out.empty()) link.notify("stdout", {{"process_id", session}, {"data", out}});
        if (!err.empty()) link.notify("stderr", {{"process_id", session}, {"data", err}});
        json exit = {{"process_id", session}};
        // Without a code the exit event has none, which the tool shows as -1.
        if (code) exit["code"] = *code;
        if (exit_text) exit["exit_text"] = *exit_text;
        link.notify("exit", exit);
        return std::nullopt;
    };
}

TEST(VmTool, InterfaceValues) {
    ToolRig rig;
    EXPECT_EQ(rig.tool->name(), "vm");
    const auto d = rig.tool->description();
    // Pins the description to the byte, so each change to the text needs a new number here.
    EXPECT_EQ(d.size(), 1086u);
    EXPECT_TRUE(d.starts_with("Isolated Linux VM for builds"));
    EXPECT_TRUE(d.ends_with("timeout: 300)"));
    const auto s = rig.tool->input_schema();
    EXPECT_EQ(s["required"], json::array({"action"}));
    EXPECT_EQ(s["properties"]["action"]["enum"],
              json::array({"exec", "write_file", "read_file", "copy_out", "list", "status", "stop"}));
    EXPECT_EQ(s["properties"].size(), 7u);
    EXPECT_EQ(s["properties"]["timeout"]["type"], "integer");
    EXPECT_EQ(s["properties"]["paths"]["items"]["type"], "string");
    EXPECT_EQ(rig.tool->resource_kind(json::object()), tools::ResourceKind::None);
}

TEST(VmTool, TextsThatNeedNoGuest) {
    ToolRig rig;
    // The example for a missing action also lists the actions; the examples for the other
    // parameters do not.
    const std::string exec_ex = "vm(action: \"exec\", command: \"ls -la\")\nAvailable actions: exec, write_file, "
                                "read_file, copy_out, list, status, stop";
    const std::string copy_ex = "vm(action: \"copy_out\", paths: [\"/tmp/output.txt\"], dest: \"~/Downloads/\")";
    // A parameter of the wrong type reads as a missing one (action 3, content 7, paths as plain
    // text), and action names are case-sensitive. For copy_out a missing dest is reported before
    // an empty paths array. The list {1, 2} holds no text at all and so counts as empty.
    const std::pair<json, std::string> cases[] = {
        {json::object(), "Missing required parameter 'action' for vm action.\nExample: " + exec_ex},
        {json::array(), "Missing required parameter 'action' for vm action.\nExample: " + exec_ex},
        {{{"action", 3}}, "Missing required parameter 'action' for vm action.\nExample: " + exec_ex},
        {{{"action", "Exec"}}, "Unknown vm action: `Exec`. Use: exec, write_file, read_file, copy_out, list, status, stop"},
        {{{"action", ""}}, "Unknown vm action: ``. Use: exec, write_file, read_file, copy_out, list, status, stop"},
        {{{"action", "read_file"}},
         "Missing required parameter 'path' for read_file action.\nExample: vm(action: \"read_file\", path: \"/tmp/hello.txt\")"},
        {{{"action", "write_file"}, {"path", "/a"}, {"content", 7}},
         "Missing required parameter 'content' for write_file action.\nExample: vm(action: \"write_file\", path: "
         "\"/tmp/hello.txt\", content: \"hello world\")"},
        {{{"action", "exec"}},
         "Missing required parameter 'command' for exec action.\nExample: vm(action: \"exec\", command: \"ls -la /tmp\")"},
        {{{"action", "copy_out"}, {"paths", "/a"}, {"dest", "/b"}},
         "Missing required parameter 'paths' for copy_out action.\nExample: " + copy_ex},
        {{{"action", "copy_out"}, {"paths", json::array()}},
         "Missing required parameter 'dest' for copy_out action.\nExample: " + copy_ex},
        {{{"action", "copy_out"}, {"paths", {1, 2}}, {"dest", "/b"}},
         "copy_out `paths` array is empty. Provide at least one VM file path to copy.\nExample: " + copy_ex},
    };
    for (const auto& [input, text] : cases) {
        auto r = rig.call(input);
        EXPECT_EQ(r.content, text) << input.dump();
        EXPECT_TRUE(r.is_error) << input.dump();
    }
    auto status = rig.call({{"action", "status"}});
    EXPECT_EQ(status.content, "VM state: not started");
    EXPECT_FALSE(status.is_error);
    auto stop = rig.call({{"action", "stop"}});
    EXPECT_EQ(stop.content, "VM was not running");
    EXPECT_FALSE(stop.is_error);
    // Bad input, status and stop are all answered before a start is considered; the factory would
    // have set this pointer.
    EXPECT_EQ(rig.latest->load(), nullptr) << "no action above may start the VM";
}

TEST(VmTool, StartNeedsTheImageAndARootfsWithoutAHostBackEnd) {
    ToolRig rig({}, false);
    rig.setup.backend = BackendKind::None;
    // Built again on the same slot so that the tool works with the changed back end.
    rig.tool = make_vm_tool(rig.slot, rig.setup);
    auto r = rig.call({{"action", "exec"}, {"command", "true"}});
    EXPECT_EQ(r.content, "VM sidecar image not found. Run `./dev.sh vm-image` to build.");
    EXPECT_TRUE(r.is_error);
    // The image alone is not enough: its kernel lies beside it.
    rig.home.write(".orvo/vm/bundles/orvo-vm.x64.img", "img");
    EXPECT_EQ(rig.call({{"action", "exec"}, {"command", "true"}}).content,
              "VM sidecar image not found. Run `./dev.sh vm-image` to build.");
    rig.home.write(".orvo/vm/bundles/orvo-vm.x64.kernel", "kernel");
    EXPECT_EQ(rig.call({{"action", "exec"}, {"command", "true"}}).content,
              "No rootfs available. Run `./dev.sh vm-rootfs` for dev, or set ORVO_VM_ROOTFS_SHA for CDN download.");
    // Development images in the working folder count only when asked for.
    rig.home.write("vm/build/rootfs.img", "dev");
    // A list goes through the same start as an exec, so it fails with the same text.
    EXPECT_EQ(rig.call({{"action", "list"}}).content,
              "No rootfs available. Run `./dev.sh vm-rootfs` for dev, or set ORVO_VM_ROOTFS_SHA for CDN download.");
    rig.home.write(".orvo/vm/bundles/rootfs.img", "fs");
    // No back end reads the requests.
    EXPECT_EQ(rig.call({{"action", "exec"}, {"command", "true"}}).content, "VM exec failed: guest daemon not connected");
    EXPECT_EQ(rig.call({{"action", "list"}}).content, "list failed: guest daemon not connected");
    EXPECT_EQ(rig.call({{"action", "read_file"}, {"path", "/a"}}).content, "read_file failed: guest daemon not connected");
    // With the image, the kernel and a root filesystem in place the start succeeds even though
    // nobody reads the queue. The failures above belong to the single requests and leave the state
    // at Running.
    EXPECT_EQ(rig.call({{"action", "status"}}).content, "VM state: Running");
    EXPECT_EQ(rig.call({{"action", "stop"}}).content, "VM stopped");
    // The stop empties the slot, so the status is that of a VM that was never started, not of a
    // stopped one.
    EXPECT_EQ(rig.call({{"action", "status"}}).content, "VM state: not started");
}

TEST(VmTool, ImageSearchOrder) {
    test::TempDir root;
    VmSetup s;
    s.cwd = root.path() / "cwd";
    s.home = root.path() / "home";
    s.exe_dir = root.path() / "bin";
    // The same pair of files lies in all three places, so the path returned shows which place is
    // looked at first.
    for (const char* dir : {"cwd/vm/build", "home/.orvo/vm/bundles", "bin/vm"}) {
        root.write(std::string(dir) + "/orvo-vm.x64.img", "i");
        root.write(std::string(dir) + "/orvo-vm.x64.kernel", "k");
    }
    // With development images off, the working folder is passed over and the home folder comes
    // before the program's own.
    EXPECT_EQ(find_sidecar_image(s), root.path() / "home/.orvo/vm/bundles/orvo-vm.x64.img");
    s.dev_images = true;
    // With them on, the working folder comes before both others.
    EXPECT_EQ(find_sidecar_image(s), root.path() / "cwd/vm/build/orvo-vm.x64.img");
    s.dev_images = false;
    s.home.reset();
    // Without a home folder the search goes on beside the program.
    EXPECT_EQ(find_sidecar_image(s), root.path() / "bin/vm/orvo-vm.x64.img");
}

TEST(VmTool, ExecResultComposition) {
    struct Case {
        std::string out, err;
        std::optional<int> code;
        std::string text;
        bool error;
    };
    // Error output gets its own heading, and an exit code is shown only when it is not 0. For
    // "oops" with code 2 this gives the heading, the text and then "[exit code: 2]". Output on
    // stderr alone does not make a result an error, as "x" and "y" with code 0 show. "(no output)"
    // stands only for a silent success; a silent failure keeps the line break before its code.
    const Case cases[] = {
        {"a", "", 0, "a", false},
        {"", "oops", 2, "[stderr]\noops\n[exit code: 2]", true},
        {"x", "y", 0, "x\n[stderr]\ny", false},
        {"", "", 0, "(no output)", false},
        {"", "", 1, "\n[exit code: 1]", true},
        {"", "only", 0, "[stderr]\nonly", false},
        {"", "", std::nullopt, "\n[exit code: -1]", true},
    };
    for (const auto& c : cases) {
        ToolRig rig(exec_script(c.out, c.err, c.code));
        auto r = rig.call({{"action", "exec"}, {"command", "echo"}});
        EXPECT_EQ(r.content, c.text);
        EXPECT_EQ(r.is_error, c.error);
        // The run's session is gone and its folder deleted in the guest.
        auto reqs = rig.link().requests();
        ASSERT_GE(reqs.size(), 2u);
        // The spawn has to be the first request: a run does not ask the guest for anything before
        // it.
        auto spawn = json::parse(reqs[0]);
        EXPECT_EQ(spawn["method"], "spawn");
        const auto session = spawn["params"]["id"].get<std::string>();
        EXPECT_EQ(spawn["params"]["cwd"], "/sessions/" + session);
        EXPECT_EQ(spawn["params"]["name"], "vm-exec");
        EXPECT_EQ(spawn["params"]["timeout_secs"], 120);
        EXPECT_EQ(spawn["params"]["one_shot"], true);
        // The last request names exactly the session that the spawn used.
        EXPECT_EQ(json::parse(reqs.back())["params"], json({{"names", {session}}}));
    }
}

TEST(VmTool, ExecTimeOutKillsTheProcess) {
    // Spawn succeeds but no exit event ever follows, so only the time-out can end the run.
    ToolRig rig([](const json& req, FakeGuestLink&) -> std::optional<std::string> {
        if (req["method"] == "spawn") return FakeGuestLink::ok(req, {{"process_id", "p1"}});
        return FakeGuestLink::ok(req, json::object());
    });
    // 0 is taken as a real limit and not as "use the default", so the run ends at once.
    auto r = rig.call({{"action", "exec"}, {"command", "sleep 9"}, {"timeout", 0}});
    EXPECT_EQ(r.content, "VM exec failed: RPC request timed out: exec:sleep 9 (0s)");
    EXPECT_TRUE(r.is_error);
    const auto reqs = rig.link().requests();
    // At least the spawn, the kill and a request after it: the clean-up also runs for a command
    // that timed out.
    ASSERT_GE(reqs.size(), 3u);
    // The kill names the process id from the spawn reply, not the session id.
    EXPECT_EQ(reqs[1], R"({"method":"kill","id":2,"params":{"id":"p1","signal":"KILL"}})");
    // Later runs cap a huge time-out instead of holding the slot for ever.
    ToolRig capped(exec_script("ok", "", 0));
    EXPECT_EQ(capped.call({{"action", "exec"}, {"command", "c"}, {"timeout", 1000000000}}).content, "ok");
    // The limit sent to the guest is cut from 1000000000 to 3600 seconds.
    EXPECT_EQ(json::parse(capped.link().requests()[0])["params"]["timeout_secs"], 3600);
    // A text, a negative number and a fraction are not usable limits; they give the default of 120
    // instead of an error.
    for (const json& t : {json("30"), json(-5), json(2.5)}) {
        ToolRig dflt(exec_script("ok", "", 0));
        dflt.call({{"action", "exec"}, {"command", "c"}, {"timeout", t}});
        EXPECT_EQ(json::parse(dflt.link().requests()[0])["params"]["timeout_secs"], 120) << t.dump();
    }
}

TEST(VmTool, SpawnFailuresAndMalformedReplies) {
    ToolRig rig([](const json& req, FakeGuestLink&) -> std::optional<std::string> {
        const auto m = req["method"].get<std::string>();
        if (m == "spawn") return FakeGuestLink::ok(req, {{"process_id", 7}});
        if (m == "readFile") return FakeGuestLink::ok(req, {{"size", 1}});
        if (m == "listDir") {
            const auto p = req["params"]["path"].get<std::string>();
            // The tool asks for /sessions when the call gives no path, and an empty folder gets a
            // text of its own.
            if (p == "/sessions") return FakeGuestLink::ok(req, {{"entries", json::array()}});
            // One entry that is not text makes the whole reply malformed; the good entry "a" is
            // not shown.
            if (p == "/bad") return FakeGuestLink::ok(req, {{"entries", {"a", 1}}});
            return FakeGuestLink::ok(req, {{"entries", {"b", "a"}}});
        }
        if (m == "writeFile") return FakeGuestLink::ok(req, nullptr);
        return FakeGuestLink::fail(req, "nope");
    });
    EXPECT_EQ(rig.call({{"action", "exec"}, {"command", "x"}}).content,
              "VM exec failed: invalid type: number, expected a string");
    EXPECT_EQ(rig.call({{"action", "read_file"}, {"path", "/a"}}).content,
              "read_file failed: RPC error from guest: readFile returned no content");
    EXPECT_EQ(rig.call({{"action", "list"}}).content, "/sessions: (empty)");
    auto bad = rig.call({{"action", "list"}, {"path", "/bad"}});
    EXPECT_EQ(bad.content, "list failed: malformed listDir reply");
    EXPECT_TRUE(bad.is_error);
    // The entries keep the guest's order and are not sorted.
    EXPECT_EQ(rig.call({{"action", "list"}, {"path", "/w"}}).content, "b\na");
    // Bytes are counted, not characters: the five characters take 6 bytes because the accented one
    // has two in UTF-8.
    EXPECT_EQ(rig.call({{"action", "write_file"}, {"path", "/p"}, {"content", "h\xc3\xa9llo"}}).content,
              "wrote 6 bytes to /p");
    auto reqs = rig.link().requests();
    // Ids count from 1 without gaps, so the last request's id equals the number of requests.
    EXPECT_EQ(reqs.back(), R"({"method":"writeFile","id":)" + std::to_string(reqs.size()) +
                               R"(,"params":{"append":false,"content":"héllo","path":"/p"}})");
}

// Breaks the base64 text into lines of 76 characters, each with a line end. 200 bytes give 268
// characters, so lines of 76, 76, 76 and 40; a decoder that does not skip line ends would refuse
// them.
std::string wrapped_base64(const std::string& bytes) {
    const std::string b = core::encode_base64(bytes);
    std::string out;
    for (std::size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\n";
    return out;
}

TEST(VmTool, CopyOutWritesOnlyWhatWasAskedForBelowTheDestination) {
    const std::string big(200, 'z');
    // The first two entries are good and show both accepted shapes, an object and an array of
    // path, content and size. The rest must each be skipped: broken base64, a path that climbs out
    // with "..", a path that was not asked for, a file that already exists, and a path through a
    // symbolic link.
    json files = json::array({
        {{"path", "/sessions/w/out.bin"}, {"content_base64", wrapped_base64(big)}, {"size_bytes", 200}},
        json::array({"/sessions/w/sub/b.txt", "YmI=", 2}),
        {{"path", "/sessions/w/bad"}, {"content_base64", "abc"}, {"size_bytes", 2}},
        {{"path", "/sessions/w/../../.bashrc"}, {"content_base64", "eA=="}, {"size_bytes", 1}},
        {{"path", "/etc/passwd"}, {"content_base64", "eA=="}, {"size_bytes", 1}},
        {{"path", "/sessions/w/exists"}, {"content_base64", "eA=="}, {"size_bytes", 1}},
        {{"path", "/sessions/w/link/x"}, {"content_base64", "eA=="}, {"size_bytes", 1}},
    });
    ToolRig rig([&](const json& req, FakeGuestLink&) { return FakeGuestLink::ok(req, {{"files", files}}); });
    const fs::path dest = rig.home.path() / "out";
    // This also creates the folder sessions/w, which the symbolic link below needs as its parent.
    rig.home.write("out/sessions/w/exists", "keep");
    fs::create_directories(rig.home.path() / "elsewhere");
    // The link leads out of the destination; following it would put the file x into elsewhere.
    fs::create_symlink(rig.home.path() / "elsewhere", dest / "sessions/w/link");
    auto r = rig.call({{"action", "copy_out"}, {"paths", {"/sessions/w"}}, {"dest", "~/out"}});
    EXPECT_TRUE(r.is_error);
    // Two of the seven are written. The call still counts as an error because some were skipped,
    // yet the good files stay.
    EXPECT_TRUE(r.content.starts_with("copied 2 file(s) to ~/out\n")) << r.content;
    for (const char* p : {"/sessions/w/bad", "/sessions/w/../../.bashrc", "/etc/passwd", "/sessions/w/exists",
                          "/sessions/w/link/x"})
        EXPECT_NE(r.content.find(std::string("skipped ") + p + ": "), std::string::npos) << p << "\n" << r.content;
    // The guest's full path is kept below the destination, so files with the same name from
    // different folders do not meet.
    EXPECT_EQ(test::read_file(dest / "sessions/w/out.bin"), big);
    EXPECT_EQ(test::read_file(dest / "sessions/w/sub/b.txt"), "bb");
    EXPECT_EQ(test::read_file(dest / "sessions/w/exists"), "keep");
    EXPECT_FALSE(fs::exists(rig.home.path() / ".bashrc"));
    EXPECT_FALSE(fs::exists(rig.home.path() / "elsewhere/x"));
    EXPECT_FALSE(fs::exists(dest / "etc"));
    auto req = json::parse(rig.link().requests()[0]);
    // The guest gets the destination as the caller wrote it, with the "~"; it is resolved on this
    // side when the files are written.
    EXPECT_EQ(req["params"], json({{"dest_dir", "~/out"}, {"src_paths", {"/sessions/w"}}}));
}

TEST(VmTool, CopyOutRepliesAndRefusedDestinations) {
    json answer;
    // Holds answer by reference, so the test can change the reply between calls while the same VM
    // goes on running.
    ToolRig rig([&](const json& req, FakeGuestLink&) { return FakeGuestLink::ok(req, answer); });
    answer = {{"files", nullptr}};
    auto r = rig.call({{"action", "copy_out"}, {"paths", {"/a"}}, {"dest", "~/d"}});
    EXPECT_EQ(r.content, "copy_out failed: invalid type: null, expected a sequence");
    answer = {{"files", {{{"path", "/a"}, {"size_bytes", 1}}}}};
    EXPECT_EQ(rig.call({{"action", "copy_out"}, {"paths", {"/a"}}, {"dest", "~/d"}}).content,
              "copy_out failed: missing field `content_base64`");
    // A reply without any files member counts as an empty list, whereas the null above is an
    // error.
    answer = json::object();
    r = rig.call({{"action", "copy_out"}, {"paths", {"/a"}}, {"dest", "~/d"}});
    // Each requested path for which nothing came is named, and that alone makes the result an
    // error.
    EXPECT_EQ(r.content, "copied 0 file(s) to ~/d\nnothing copied for /a");
    EXPECT_TRUE(r.is_error);
    // Destinations a file tool could not write are refused before the guest is asked.
    const auto before = rig.link().requests().size();
    r = rig.call({{"action", "copy_out"}, {"paths", {"/a"}}, {"dest", "~/.ssh"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.find("blocked") != std::string::npos || r.content.find("BLOCKED") != std::string::npos)
        << r.content;
    // The destination ~/d was accepted above; here it lies outside the single allowed folder.
    r = rig.call({{"action", "copy_out"}, {"paths", {"/a"}}, {"dest", "~/d"}}, {(rig.home.path() / "only").string()});
    EXPECT_TRUE(r.content.starts_with("BLOCKED: cannot write")) << r.content;
    // The same count as before: neither refused call sent a request.
    EXPECT_EQ(rig.link().requests().size(), before);
}

TEST(VmTool, AStopWaitsForTheActionInFlight) {
    ToolRig rig([](const json&, FakeGuestLink&) -> std::optional<std::string> { return std::nullopt; });
    tools::ToolResult read;
    std::thread reader([&] { read = rig.call({{"action", "read_file"}, {"path", "/a"}}); });
    // Waits until the read has started the VM and its request is at the link. From then on the
    // read is in flight, and a stop sent earlier would only find a VM that was not running.
    ASSERT_TRUE(test::eventually([&] {
        FakeGuestLink* link = rig.latest->load();
        return link && link->requests().size() == 1;
    }));
    tools::ToolResult stop;
    // Atomic because the test looks at it while the other thread may be writing it.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stop = rig.call({{"action", "stop"}});
        stopped = true;
    });
    // The stop queues behind the read's lock; the read ends when its reply comes.
    const auto req = json::parse(rig.link().requests()[0]);
    EXPECT_FALSE(stopped.load());
    // The script answers nothing, so the read ends only through this line, which carries the id of
    // its request.
    rig.link().send_line(FakeGuestLink::ok(req, {{"content", "data"}}));
    reader.join();
    stopper.join();
    // The read got its data and not a connection error, so the stop did not cut it short.
    EXPECT_EQ(read.content, "data");
    EXPECT_EQ(stop.content, "VM stopped");
}

// A guest that went away (the daemon or QEMU ended) shows as failed, and
// the next action starts a new VM instead of failing for ever.
TEST(VmTool, ALostGuestIsReplacedOnTheNextAction) {
    ToolRig rig(exec_script("ok", "", 0));
    // Shared, so that the count is the same one wherever the factory that holds it is copied.
    auto starts = std::make_shared<int>(0);
    // Wraps the rig's own factory. The old one is copied into inner before the assignment replaces
    // it, so latest is still set at each start.
    rig.setup.link_factory = [starts, inner = rig.setup.link_factory](const VmConfig& c, LinkEnds ends) {
        ++*starts;
        return inner(c, std::move(ends));
    };
    rig.tool = make_vm_tool(rig.slot, rig.setup);
    EXPECT_EQ(rig.call({{"action", "exec"}, {"command", "a"}}).content, "ok");
    rig.link().close();
    // A status only reports the loss. It does not start a new VM, which is left to the next action
    // that needs the guest.
    EXPECT_EQ(rig.call({{"action", "status"}}).content, "VM state: Failed(\"guest daemon not connected\")");
    EXPECT_EQ(rig.call({{"action", "exec"}, {"command", "b"}}).content, "ok");
    // One start for the first exec and one for the exec after the loss; the status calls added
    // none.
    EXPECT_EQ(*starts, 2);
    EXPECT_EQ(rig.call({{"action", "status"}}).content, "VM state: Running");
}

}  // namespace
}  // namespace orvo::vm
