// Tool discovery with real child processes and a local fake of the cloud:
// which tools start, which are quarantined and why, and install events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/hash.h"
#include "qapp/apps/sidecar_tool_registry.h"
#include "qapp/apps/sidecar_tools_startup.h"
#include "qapp/child_guard.h"
#include "qapp/package/package_files.h"
#include "support/eventually.h"
#include "support/fake_cloud_server.h"
#include "support/log_capture.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"

namespace orvo::qapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The id serves as the name too, and the short startup timeout keeps a tool that fails to start
// from holding up the test for long.
std::string manifest_text(const std::string& id) {
    return nlohmann::json{{"id", id}, {"name", id}, {"version", "1.0.0"}, {"startup_timeout", 5}}.dump();
}

// A complete setting for one test: folders, cloud, signer and registry. Members are destroyed in
// reverse order, so the registry goes before the list its notifier appends to, the cloud server
// and the folders.
struct World {
    test::TempDir dir;
    test::FakeCloudServer cloud{"token"};
    test::TestSigner signer = test::TestSigner::build_key("package-signing");
    std::vector<std::pair<std::string, std::string>> quarantined;
    std::shared_ptr<SidecarToolRegistry> registry;
    std::string binary = test::read_file(ORVO_FAKE_SIDECAR_TOOL);

    World() {
        // The cloud hands out this public key, so signatures made by any other signer must fail.
        cloud.set_signing_key(signer.public_key_base64());
        SidecarToolRegistry::Options o;
        o.installed_dir = dir / "orvo" / "tools";
        o.user_dir = dir / "user" / "tools";
        o.signing_keys = std::make_shared<SigningKeyCache>(cloud.base_url(), 24h);
        o.revocations = std::make_shared<RevocationCache>(cloud.base_url(), 1h);
        o.launch.port = 1;
        o.launch.data_dir = dir.path();
        fs::create_directories(o.installed_dir);
        fs::create_directories(o.user_dir);
        // Kept for reopen(). The copy shares the two caches through their pointers, so a reopened
        // registry works with the same cache objects.
        options = o;
        reopen();
    }
    // A new registry over the same folders, as at the next start.
    void reopen() {
        // Lets go of the old registry first; a plain assignment would build the new one while the
        // old one still existed.
        registry.reset();
        registry = std::make_shared<SidecarToolRegistry>(options);
        // The notifier holds a pointer to this object, so a World must not be copied or moved once
        // built.
        registry->set_quarantine_notifier([this](const std::string& k, const std::string& r) {
            quarantined.emplace_back(k, r);
        });
    }
    SidecarToolRegistry::Options options;
    // Makes a tool as a user would place it: an unpacked folder with no package and no signatures.
    fs::path user_tool(const std::string& id) {
        fs::path f = dir / "user" / "tools" / id;
        fs::create_directories(f);
        test::write_bytes(f / "manifest.json", manifest_text(id));
        test::write_bytes(f / "binary", binary);
        fs::permissions(f / "binary", fs::perms(0755));
        return f;
    }
    // An installed package, unpacked beside itself; `sign_with` makes its
    // binary signature, `envelope` wraps it in the build's envelope.
    fs::path installed_tool(const std::string& id, const test::TestSigner& sign_with, bool envelope) {
        std::string manifest = manifest_text(id);
        // The manifest is signed with the right key in either case. Just the binary signature
        // depends on `sign_with`, so a tool signed by another key fails at that step.
        nlohmann::json sigs = {{"manifestSignature", core::encode_base64(signer.sign(manifest))},
                               {"binarySha256", core::sha256_hex(binary)},
                               {"binarySignature", core::encode_base64(sign_with.sign(binary))}};
        // A wrapped package carries no signatures of its own, which shows that the envelope alone
        // is enough for the tool to start. `sign_with` then has no effect on the result.
        if (envelope) sigs = nlohmann::json::object();
        std::string archive = test::make_tar_gz(
            {{"manifest.json", manifest}, {"binary", binary, 0755}, {"signatures.json", sigs.dump()}});
        fs::path p = dir / "orvo" / "tools" / (id + ".qapp");
        test::write_bytes(p, envelope ? test::make_envelope(archive, test::TestSigner::build_key("qapp-envelope"))
                                      : archive);
        auto f = extract_qapp(p);
        // A failure is reported without leaving the function, as the asserting macros can't be
        // used where a value is returned.
        EXPECT_TRUE(f) << f.error().display();
        return dir / "orvo" / "tools" / id;
    }
    // Returned as a set so that the order in which tools were started does not matter to the
    // comparisons.
    std::set<std::string> running() const {
        std::set<std::string> out;
        for (auto& t : registry->running_tools()) out.insert(t.key);
        return out;
    }
};

TEST(SidecarToolRegistry, DiscoveryStartsGoodToolsAndQuarantinesBadOnes) {
    World w;
    w.user_tool("mine");
    fs::path revoked = w.user_tool("bad");
    // Set before discovery, so the tool is already revoked when it is first looked at.
    w.cloud.set_revocations({"bad"});
    w.installed_tool("signed", w.signer, false);
    fs::path other_key = w.installed_tool("forged", test::TestSigner(11), false);
    w.installed_tool("wrapped", w.signer, true);
    fs::path flipped = w.installed_tool("flipped", w.signer, true);
    {
        // Alters the package after it was unpacked. The binary in the folder is still intact, so
        // the tool can be held back only if discovery checks the package file as well.
        std::string bytes = test::read_file(flipped.string() + ".qapp");
        bytes.back() ^= 1;
        test::write_bytes(flipped.string() + ".qapp", bytes);
    }

    w.registry->discover_tools();

    EXPECT_EQ(w.running(), (std::set<std::string>{"mine", "signed", "wrapped"}));
    EXPECT_EQ(test::read_file(revoked / ".quarantined"), "tool revoked by OrvoAI");
    // Quarantine takes the executable away and leaves the folder with the reason, so the tool
    // can't simply be started again.
    EXPECT_FALSE(fs::exists(revoked / "binary"));
    EXPECT_EQ(test::read_file(other_key / ".quarantined"),
              "signature verification failed: signing error: binary signature verification failed");
    EXPECT_FALSE(fs::exists(other_key / "binary"));
    EXPECT_FALSE(fs::exists(flipped / ".quarantined")) << "a damaged package is not started, nor quarantined";
    EXPECT_TRUE(fs::exists(flipped / "binary"));
    std::set<std::pair<std::string, std::string>> told(w.quarantined.begin(), w.quarantined.end());
    EXPECT_EQ(told, (std::set<std::pair<std::string, std::string>>{
                        {"bad", "tool revoked by OrvoAI"},
                        {"forged", "signature verification failed: signing error: binary signature verification failed"}}));

    // A quarantined tool stays off at the next start.
    w.quarantined.clear();
    w.reopen();
    w.registry->discover_tools();
    // The damaged package is also still held back, and the empty list below shows that no notice
    // is repeated for tools already in quarantine.
    EXPECT_EQ(w.running(), (std::set<std::string>{"mine", "signed", "wrapped"}));
    EXPECT_TRUE(w.quarantined.empty());
    // After a stop nothing more is started.
    w.registry->stop_all();
    // Stopping is final for this registry object; running tools again takes a new one, as reopen()
    // makes.
    w.registry->discover_tools();
    EXPECT_TRUE(w.running().empty());
}

// A tool whose manifest breaks the package rules is skipped at discovery,
// installed or user-provided alike: not started, not quarantined, and the
// reason is logged.
TEST(SidecarToolRegistry, DiscoverySkipsAManifestOutsideThePackageRules) {
    // Breaks several rules at once: the type in the name, the capability, the permission and the
    // timeout. The name's error is the one expected in the log.
    const std::string bad = nlohmann::json{{"id", "badtool"},
                                           {"name", "@acme/gadgets/badtool"},
                                           {"version", "1.0.0"},
                                           {"provides", {"teleport"}},
                                           {"permissions", {"root:everything"}},
                                           {"startup_timeout", 500}}
                                .dump();
    World w;
    test::LogCapture logs;
    fs::path user = w.user_tool("badtool");
    test::write_bytes(user / "manifest.json", bad);
    std::string archive = test::make_tar_gz({{"manifest.json", bad}, {"binary", w.binary, 0755}});
    // The file is called "shipped" while the manifest inside says "badtool", so this copy gets a
    // folder of its own and does not collide with the user's.
    test::write_bytes(w.dir / "orvo" / "tools" / "shipped.qapp", archive);
    ASSERT_TRUE(extract_qapp(w.dir / "orvo" / "tools" / "shipped.qapp"));
    w.user_tool("mine");

    w.registry->discover_tools();

    EXPECT_EQ(w.running(), (std::set<std::string>{"mine"}));
    EXPECT_TRUE(w.quarantined.empty());
    EXPECT_FALSE(fs::exists(user / ".quarantined"));
    const std::string text = logs.text();
    // One line for the user's copy and one for the installed copy.
    EXPECT_EQ(test::LogCapture::count(text, "manifest validation failed"), 2u) << text;
    EXPECT_EQ(test::LogCapture::count(
                  text, "manifest error: invalid artifact type 'gadgets' in qualified name (expected skills/workflows/agents)"),
              2u)
        << text;
    // Only "mine" was launched; a bad tool that started and ended at once would show up here
    // though not among the running ones.
    EXPECT_EQ(test::LogCapture::count(text, "tool launched"), 1u) << text;
}

TEST(SidecarToolRegistry, ReplacedExecutableFailsTheIntegrityCheck) {
    World w;
    fs::path f = w.installed_tool("swapped", w.signer, false);
    // One added byte is enough to differ from the package entry. The package itself stays intact,
    // so the fault lies in the unpacked file and the tool is quarantined, unlike one whose package
    // is damaged.
    std::string other = w.binary + "x";
    test::write_bytes(f / "binary", other);
    w.registry->discover_tools();
    EXPECT_TRUE(w.running().empty());
    EXPECT_EQ(test::read_file(f / ".quarantined"),
              "integrity check failed: signing error: binary binary differs from its package entry");
}

TEST(SidecarToolRegistry, InstallEvents) {
    World w;
    fs::path user = w.user_tool("mine");
    fs::path installed = w.installed_tool("signed", w.signer, false);
    w.registry->discover_tools();
    ASSERT_EQ(w.running(), (std::set<std::string>{"mine", "signed"}));
    // Takes the first tool listed, so the check on this process below relies on "mine" coming
    // first.
    pid_t user_pid = w.registry->running_tools().front().pid;

    // An event about an unknown tool is still accepted and changes nothing. The same goes for the
    // next one, as event names are compared with their exact case.
    EXPECT_TRUE(w.registry->handle_install_event({"tool_revoked", "nobody", {}}));
    EXPECT_TRUE(w.registry->handle_install_event({"Tool_Uninstalled", "mine", {}}));
    EXPECT_EQ(w.running().size(), 2u);

    EXPECT_TRUE(w.registry->handle_install_event({"tool_uninstalled", "mine", {}}));
    EXPECT_TRUE(fs::exists(user / "manifest.json")) << "a user's own tool is only stopped";
    // Signal 0 delivers nothing and only tests whether the process exists. A child that has ended
    // but was not waited for still exists in this sense, so the check also needs it to be reaped.
    EXPECT_TRUE(test::eventually([&] { return ::kill(user_pid, 0) != 0; }));

    // An installed tool is removed from disk, the unpacked folder and the package beside it,
    // whereas the user's own tool above kept its files.
    EXPECT_TRUE(w.registry->handle_install_event({"tool_uninstalled", "signed", {}}));
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_FALSE(fs::exists(installed.string() + ".qapp"));
    EXPECT_TRUE(w.running().empty());
}

TEST(SidecarToolRegistry, RevokedEventQuarantinesARunningTool) {
    World w;
    fs::path f = w.installed_tool("signed", w.signer, false);
    w.registry->discover_tools();
    ASSERT_EQ(w.running().size(), 1u);
    // The cloud's revocation list was not set here, so the event alone has to stop the tool and
    // quarantine it. Its reason is worded differently from the one discovery writes.
    EXPECT_TRUE(w.registry->handle_install_event({"tool_revoked", "signed", {}}));
    EXPECT_TRUE(w.running().empty());
    EXPECT_EQ(test::read_file(f / ".quarantined"), "revoked by OrvoAI");
    EXPECT_EQ(w.quarantined, (std::vector<std::pair<std::string, std::string>>{{"signed", "revoked by OrvoAI"}}));
}

// The program's registry hands its tools to the process guard: a copy of the
// executable still running from before is ended first, and the started tool
// is one of the children the guard ends with the program.
TEST(SidecarToolRegistry, TheProgramsRegistryHandsItsToolsToTheProcessGuard) {
    World w;
    fs::path folder = w.user_tool("mine");
    // Gives a sleeping process the tool's path as its first argument. The program really running
    // is sleep, so the guard has to recognise the copy by its command line.
    const std::string script = "exec -a " + (folder / "binary").string() + " sleep 30";
    pid_t earlier = ::fork();
    ASSERT_GE(earlier, 0);
    // The child must not return into the test, so it leaves at once through _exit if the shell
    // can't be started.
    if (earlier == 0) {
        ::execl("/bin/bash", "bash", "-c", script.c_str(), nullptr);
        ::_exit(127);
    }
    // Right after the fork the command line is still that of the test program, then that of the
    // shell. Waiting for the tool's path makes sure the guard has something to find.
    ASSERT_TRUE(test::eventually([&] {
        return test::read_file("/proc/" + std::to_string(earlier) + "/cmdline").starts_with((folder / "binary").string());
    }));

    auto registry = make_sidecar_tool_registry(w.dir.path(), w.cloud.base_url());
    // This registry is built by the program's own function, which is given no port, so it is set
    // before any tool is launched.
    registry->set_port(1);
    registry->discover_tools();
    auto running = registry->running_tools();
    ASSERT_EQ(running.size(), 1u);
    int status = 0;
    EXPECT_EQ(::waitpid(earlier, &status, 0), earlier);
    // Left alone, the sleeper would exit normally after 30 seconds. Ending by a signal shows that
    // it was stopped and did not run out.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the earlier copy was ended";
    const auto children = registered_plugin_children();
    EXPECT_NE(std::find(children.begin(), children.end(), running[0].pid), children.end());
    registry->stop_all();
    // The guard's list is shared by the whole process, so the pid is taken out to keep it from
    // later tests.
    unregister_plugin_child(running[0].pid);
}

}  // namespace
}  // namespace orvo::qapp
