// The QEMU back end end to end (TCG here): images made at test time by
// vm/build-image.sh, the root filesystem served zstd-compressed by a local
// HTTP server, the tool suite in the guest, and a restart that reuses the
// verified image. Skipped where QEMU or the Debian kernel is missing.
#include "vm/qemu_backend.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/utsname.h>
#include <unistd.h>

#include "core/hash.h"
#include "guest_images.h"
#include "core/env.h"
#include "core/process.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "tools/tool_context.h"
#include "vm/kvm_probe.h"
#include "vm/rpc_client.h"
#include "vm/vm_manager.h"
#include "vm/vm_tool.h"

namespace orvo::vm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_all(const fs::path& p) { return test::read_file(p); }

using test_images::build_images;
using test_images::qemu_missing;

TEST(QemuBackEnd, BootsTheGuestAndRunsTheToolSuite) {
    if (auto why = qemu_missing()) GTEST_SKIP() << *why;
    test::TempDir dir;
    const fs::path images = dir.path() / "images";
    // The wrapper is needed because a fatal failure inside the helper does not end this test by
    // itself; without it the test would go on with images that were not built.
    ASSERT_NO_FATAL_FAILURE(build_images(dir.path(), "marker-7"));
    const std::string rootfs = read_all(dir.path() / "rootfs.img");
    const std::string zst = test_images::zstd_compress(rootfs);
    test::FakeHttpServer cdn;
    // The server gives the same bytes for any path, so a wrong URL would still succeed here; the
    // requested target is checked further down.
    cdn.set_handler([&](const test::RecordedRequest&) { return test::ScriptedResponse::text(200, zst, "application/zstd"); });

    const fs::path home = dir.path() / "home";
    fs::create_directories(home / ".orvo/vm/bundles");
    // The sidecar image and the kernel are put in place beforehand and rootfs.img is left out, so
    // the root filesystem is the one thing the start has to download.
    for (const char* f : {"orvo-vm.x64.img", "orvo-vm.x64.kernel"}) fs::copy_file(images / f, home / ".orvo/vm/bundles" / f);
    VmSetup setup;
    setup.home = home;
    setup.cwd = dir.path();
    // The checksum is that of the uncompressed image, although the server sends it compressed. The
    // same value forms part of the download path.
    setup.rootfs_source = RootfsSource{"http://127.0.0.1:" + std::to_string(cdn.port()), core::sha256_hex(rootfs)};
    setup.link_factory = qemu_link_factory(QemuOptions{dir.path() / "data", "qemu-system-x86_64", ORVO_GUESTD});
    auto slot = std::make_shared<VmSlot>();
    auto tool = make_vm_tool(slot, setup);
    auto call = [&](const json& in) { return tool->execute(tools::new_tool_context(), in); };

    // This first action brings the machine up: it fetches and unpacks the root filesystem, boots,
    // and then runs the command.
    auto r = call({{"action", "exec"}, {"command", "uname -r; cat /marker"}});
    utsname host{};
    ::uname(&host);
    // The guest's console log is added to the message because a boot failure usually shows its
    // cause there and not in the tool's answer.
    ASSERT_FALSE(r.is_error) << r.content << "\n" << read_all(dir.path() / "data/logs/vm-console.log");
    EXPECT_EQ(r.content, std::string(fs::path(*fs::directory_iterator("/lib/modules")).filename()) + "\nmarker-7\n");
    EXPECT_EQ(r.content.find(host.release), std::string::npos) << "the guest's kernel, not the host's";
    ASSERT_EQ(cdn.requests().size(), 1u);
    EXPECT_EQ(cdn.requests()[0].target, "/vm/x64/" + core::sha256_hex(rootfs) + "/rootfs.img.zst");
    const fs::path bundle = home / ".orvo/vm/bundles";
    // The origin file beside the image records which checksum it was made from.
    EXPECT_EQ(read_all(bundle / ".rootfs.img.origin"), core::sha256_hex(rootfs));
    EXPECT_TRUE(fs::exists(bundle / "rootfs.img.zst"));
    // The expected name comes from a probe made by the test itself, so the check holds on machines
    // with and without KVM.
    EXPECT_EQ(call({{"action", "status"}}).content,
              "VM state: Running (accelerator: " + std::string(accelerator_name(probe_accelerator().accel)) + ")");

    EXPECT_EQ(call({{"action", "write_file"}, {"path", "/sessions/w/a.txt"}, {"content", "in the guest"}}).content,
              "wrote 12 bytes to /sessions/w/a.txt");
    EXPECT_EQ(call({{"action", "read_file"}, {"path", "/sessions/w/a.txt"}}).content, "in the guest");
    EXPECT_EQ(call({{"action", "list"}, {"path", "/sessions/w"}}).content, "a.txt");
    EXPECT_EQ(call({{"action", "copy_out"}, {"paths", {"/sessions/w/a.txt"}}, {"dest", (dir.path() / "out").string()}}).content,
              "copied 1 file(s) to " + (dir.path() / "out").string());
    EXPECT_EQ(read_all(dir.path() / "out/sessions/w/a.txt"), "in the guest");
    EXPECT_EQ(call({{"action", "exec"}, {"command", "sleep 30"}, {"timeout", 1}}).content,
              "VM exec failed: RPC request timed out: exec:sleep 30 (1s)");
    // The pattern [s]leep matches "sleep" but not its own text in the process list, so grep does
    // not count itself. A count of 0 shows that the timed-out command was ended inside the guest;
    // grep exits with 1 when nothing matches, hence the exit code.
    EXPECT_EQ(call({{"action", "exec"}, {"command", "ps | grep -c '[s]leep 30'"}}).content, "0\n\n[exit code: 1]");

    // The socket path lies in this test's temporary directory and so tells its QEMU from others on
    // the machine.
    const std::string sock = (dir.path() / "data/vm/run/guest.sock").string();
    EXPECT_GE(test::processes_naming({"qemu-system-x86_64", sock}), 1);
    EXPECT_EQ(call({{"action", "stop"}}).content, "VM stopped");
    EXPECT_TRUE(test::eventually([&] { return test::processes_naming({"qemu-system-x86_64", sock}) == 0; }));
    // The verified image the guest never wrote to is used again.
    EXPECT_EQ(call({{"action", "exec"}, {"command", "cat /marker"}}).content, "marker-7\n");
    // Still one request after the second boot, so the image on disk was used without another
    // download.
    EXPECT_EQ(cdn.requests().size(), 1u);
    // The image still has its first checksum after the guest has run commands and written files,
    // so those writes did not reach it.
    EXPECT_EQ(core::sha256_hex(read_all(bundle / "rootfs.img")), core::sha256_hex(rootfs));
    call({{"action", "stop"}});
}

// The guest's one way out is the filtering proxy: an allowed name is
// fetched through it, another is refused there, and a direct connection to
// the host (10.0.2.2 leads to the host's loopback on an unrestricted user
// network) goes nowhere.
TEST(QemuBackEnd, GuestReachesOnlyAllowedNamesThroughTheProxy) {
    if (auto why = qemu_missing()) GTEST_SKIP() << *why;
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(build_images(dir.path(), "net"));
    test::FakeHttpServer site;
    site.set_handler([](const test::RecordedRequest&) { return test::ScriptedResponse::text(200, "from the site\n"); });
    const std::string port = std::to_string(site.port());
    test::LogCapture logs;

    VmConfig config;
    // The test site listens on the host's loopback, so its names have to be allowed for the proxy
    // to fetch from it.
    config.allowed_domains = {"localhost", "127.0.0.1"};
    config.sidecar_image = (dir.path() / "images/orvo-vm.x64.img").string();
    config.rootfs = (dir.path() / "rootfs.img").string();
    // The manager is driven directly, with both image paths set in the config, so no bundle
    // directory or download takes part.
    VmManager vm(config, qemu_link_factory(QemuOptions{dir.path() / "data", "qemu-system-x86_64", ORVO_GUESTD}));
    auto started = vm.start();
    ASSERT_TRUE(started) << started.error().display() << "\n" << read_all(dir.path() / "data/logs/vm-console.log");
    // One session per command, as the tool's exec does.
    auto run = [&](const std::string& command) {
        // The lambda returns a value, which rules out ASSERT macros. A failed session or command
        // is recorded with EXPECT and gives exit code -1 with empty output, so the callers' own
        // checks can still run.
        auto session = vm.create_session("net");
        EXPECT_TRUE(session);
        if (!session) return ExecOutput{"", "", -1};
        auto out = vm.exec_in_session(*session, command, {}, std::nullopt, 60);
        vm.destroy_session(*session);
        EXPECT_TRUE(out) << command << ": " << (out ? "" : out.error().display());
        return out.value_or(ExecOutput{"", "", -1});
    };

    EXPECT_EQ(run("echo $HTTP_PROXY $https_proxy").stdout_text, "http://10.0.2.100:3128 http://10.0.2.100:3128\n");
    // Inside the guest, localhost would be the guest itself. The fetch reaches the site because
    // wget hands the name to the proxy, which connects from the host.
    auto allowed = run("wget -q -O - http://localhost:" + port + "/page");
    EXPECT_EQ(allowed.exit_code, 0) << allowed.stderr_text;
    EXPECT_EQ(allowed.stdout_text, "from the site\n");
    ASSERT_EQ(site.requests().size(), 1u);
    // A direct request would carry just "/page"; the port in the target shows the full URL form
    // that a client sends to a proxy.
    EXPECT_TRUE(site.requests()[0].target.ends_with(":" + port + "/page")) << site.requests()[0].target;

    auto denied = run("wget -q -O - http://blocked.example:" + port + "/");
    EXPECT_NE(denied.exit_code, 0);
    // The 403 has to come from the proxy: a mere failure to connect or to resolve the name would
    // not carry a status.
    EXPECT_NE(denied.stderr_text.find("403"), std::string::npos) << denied.stderr_text;
    // Straight to the host and to another port of the forwarded address.
    for (const std::string to : {"10.0.2.2", "10.0.2.100"}) {
        // The doubled backslashes leave \r\n for the guest's printf to turn into line ends. The
        // port is the one the site really listens on, so a way around the proxy would show up as
        // an answer.
        auto direct = run("printf 'GET /direct HTTP/1.0\\r\\n\\r\\n' | nc -w 10 " + to + " " + port);
        EXPECT_NE(direct.exit_code, 0) << to;
        EXPECT_EQ(direct.stdout_text, "") << to;
        EXPECT_NE(direct.stderr_text.find("can't connect"), std::string::npos) << to << ": " << direct.stderr_text;
    }
    EXPECT_EQ(site.requests().size(), 1u) << "nothing but the allowed fetch reached the host";

    // The tunnel HTTPS takes: CONNECT to an allowed name, and the bytes
    // after it reach the site.
    auto tunnel = run("printf 'CONNECT localhost:" + port + " HTTP/1.1\\r\\n\\r\\nGET /tunnel HTTP/1.0\\r\\n\\r\\n'"
                      " | nc -w 10 10.0.2.100 3128");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(tunnel.stdout_text.rfind("HTTP/1.1 200", 0), 0u) << tunnel.stdout_text;
    EXPECT_NE(tunnel.stdout_text.find("from the site"), std::string::npos) << tunnel.stdout_text;
    ASSERT_EQ(site.requests().size(), 2u);
    // Tunnelled bytes pass through unchanged, so the site sees the plain path here and not the
    // full URL it saw for the proxied fetch.
    EXPECT_EQ(site.requests()[1].target, "/tunnel");
    // The machine's files: the sockets in a private folder, the console
    // log readable by its owner only.
    const fs::path run_dir = dir.path() / "data/vm/run";
    // The mask drops the set-id and sticky bits and compares the nine access bits alone.
    EXPECT_EQ(fs::status(run_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(run_dir / "proxy.sock").type(), fs::file_type::socket);
    EXPECT_EQ(fs::status(dir.path() / "data/logs/vm-console.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    vm.stop();
    // The stop has to end the relay processes as well as QEMU; both carry the run directory on
    // their command line.
    EXPECT_TRUE(test::eventually([&] {
        return test::processes_naming({"qemu-system-x86_64", run_dir.string()}) == 0 &&
               test::processes_naming({"--relay", run_dir.string()}) == 0;
    }));

    const std::string text = logs.text();
    const auto accel = probe_accelerator();
    if (accel.accel == Accelerator::Tcg) {
        EXPECT_NE(text.find(kTcgWarning), std::string::npos);
    }
    EXPECT_NE(text.find("booting the VM accelerator=" + std::string(accelerator_name(accel.accel))), std::string::npos)
        << text;
    const auto status = text.find("VM network status changed");
    ASSERT_NE(status, std::string::npos) << text;
    // If this is the log's last line and has no newline, find gives npos and the oversized length
    // makes substr run to the end.
    const std::string status_line = text.substr(status, text.find('\n', status) - status);
    EXPECT_NE(status_line.find("proxy"), std::string::npos) << status_line;
    EXPECT_NE(text.find("guest connection refused by the proxy"), std::string::npos);
    EXPECT_NE(text.find("blocked.example"), std::string::npos);
}

// A machine that never reports ready is ended at the boot time-out.
TEST(QemuBackEnd, NoReadyIsABootTimeOut) {
    test::TempDir dir;
    dir.write("bin/qemu-that-hangs", "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/../pid\"\nexec sleep 60\n");
    fs::permissions(dir.path() / "bin/qemu-that-hangs", fs::perms::owner_all);
    test::EnvGuard env;
    // The old PATH stays behind the new entry because the script itself needs dirname and sleep.
    env.set("PATH", (dir.path() / "bin").string() + ":" + core::env::get_or("PATH", "/usr/bin:/bin"));
    VmConfig config;
    config.boot_timeout_secs = 1;
    config.sidecar_image = (dir.path() / "orvo-vm.x64.img").string();
    config.rootfs = (dir.path() / "rootfs.img").string();
    auto factory = qemu_link_factory(QemuOptions{dir.path() / "data", "qemu-that-hangs"});
    auto [tx, rx] = core::unbounded_channel<VmEvent>();
    auto [client, outbound] = RpcClient::create(std::move(tx));
    auto r = factory(config, LinkEnds{std::move(outbound), client});
    ASSERT_FALSE(r);
    const bool kvm = probe_accelerator().accel == Accelerator::Kvm;
    // The configured second applies as it is under KVM, while TCG is given four times as long: 1s
    // becomes 4s.
    EXPECT_EQ(r.error().display(), kvm ? "VM boot timed out after 1s" : "VM boot timed out after 4s");
    // The machine was started and is gone (killed and reaped).
    const std::string pid = test::read_file(dir.path() / "pid");
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(test::process_gone(std::stoi(pid)));
}

TEST(QemuBackEnd, MissingQemuIsNotSupported) {
    // The config names no images, yet the error has to be about the missing program.
    VmConfig config;
    auto factory = qemu_link_factory(QemuOptions{"/nonexistent", "qemu-system-nonexistent"});
    auto [tx, rx] = core::unbounded_channel<VmEvent>();
    auto [client, outbound] = RpcClient::create(std::move(tx));
    auto r = factory(config, LinkEnds{std::move(outbound), client});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "platform not supported: qemu-system-nonexistent is not installed");
}

}  // namespace
}  // namespace orvo::vm
