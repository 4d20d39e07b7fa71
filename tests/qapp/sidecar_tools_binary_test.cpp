// The real program with a local fake of the cloud: at start-up it finds the
// sidecar tools of its data directory, starts the good ones with their own
// environment, quarantines revoked and forged ones (telling its clients),
// and stops them all when it ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/hash.h"
#include "qapp/package/package_files.h"
#include "support/eventually.h"
#include "support/fake_cloud_server.h"
#include "support/orvo_process.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"
#include "support/ws_test_client.h"

namespace orvo::qapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The id doubles as the name, and the timeout is in seconds: it bounds the wait for the tool's
// socket.
std::string manifest_text(const std::string& id, unsigned timeout = 5) {
    return json{{"id", id}, {"name", id}, {"version", "1.0.0"}, {"startup_timeout", timeout}}.dump();
}

// Lays out tool folders under the program's home in two ways: plain, unsigned folders in
// user/tools, and packages unpacked in orvo/tools with their .qapp kept beside them.
struct Tools {
    fs::path home;
    std::string binary = test::read_file(ORVO_FAKE_SIDECAR_TOOL);
    // The same key as the signer in the test body, whose public half the fake cloud is given, so
    // signatures made with it can be verified.
    test::TestSigner signer = test::TestSigner::build_key("package-signing");

    void user_tool(const std::string& id, const std::string& behaviour = "", unsigned timeout = 5) {
        fs::path f = home / "user" / "tools" / id;
        fs::create_directories(f);
        test::write_bytes(f / "manifest.json", manifest_text(id, timeout));
        test::write_bytes(f / "binary", binary);
        // A binary without execute permission would be refused at launch, before it could show
        // anything else.
        fs::permissions(f / "binary", fs::perms(0755));
        if (!behaviour.empty()) test::write_bytes(f / "behaviour", behaviour);
    }
    // The manifest is signed with the good key whatever binary_signer is, so a foreign signer
    // spoils the binary's signature alone. With an envelope the signature list stays an empty
    // object, and the signature around the whole archive has to vouch for the tool.
    fs::path installed_tool(const std::string& id, const test::TestSigner& binary_signer, bool envelope) {
        std::string manifest = manifest_text(id);
        json sigs = json::object();
        if (!envelope)
            sigs = {{"manifestSignature", core::encode_base64(signer.sign(manifest))},
                    {"binarySha256", core::sha256_hex(binary)},
                    {"binarySignature", core::encode_base64(binary_signer.sign(binary))}};
        std::string archive =
            test::make_tar_gz({{"manifest.json", manifest}, {"binary", binary, 0755}, {"signatures.json", sigs.dump()}});
        fs::create_directories(home / "orvo" / "tools");
        fs::path p = home / "orvo" / "tools" / (id + ".qapp");
        test::write_bytes(p, envelope ? test::make_envelope(archive, test::TestSigner::build_key("qapp-envelope"))
                                      : archive);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one
        // to give.
        EXPECT_TRUE(extract_qapp(p));
        return home / "orvo" / "tools" / id;
    }
};

// Splits at the first '=' only, so a value may hold more of them: "A=b=c" gives A the value "b=c".
std::map<std::string, std::string> env_of(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

TEST(SidecarToolsBinary, StartsGoodToolsAndQuarantinesBadOnes) {
    test::FakeCloudServer cloud("token");
    test::TestSigner signer = test::TestSigner::build_key("package-signing");
    cloud.set_signing_key(signer.public_key_base64());
    cloud.set_revocations({"revoked"});
    test::OrvoProcess::Options options;
    options.env["ORVOAI_API_URL"] = cloud.base_url();
    // This variable and the next one must not turn up in a tool's environment; the check of the
    // leftover names below would catch them.
    options.env["HTTPS_PROXY"] = "http://127.0.0.1:9";
    options.env["ORVO_TEST_SECRET_TOKEN"] = "must-not-reach-tools";
    // The first run provides the home folder to fill. Discovery happens at start-up, so the tools
    // written afterwards are met by the restart.
    test::OrvoProcess orvo(options);
    ASSERT_TRUE(orvo.running()) << orvo.error();

    Tools t{orvo.home()};
    t.user_tool("a-slow", "no-socket", 4);  // holds discovery while the client connects
    t.user_tool("mine");
    t.user_tool("revoked");
    t.installed_tool("signed", signer, false);
    // Signed with a key the cloud does not announce. The manifest still verifies, hence the reason
    // expected below speaks of the binary signature.
    fs::path forged = t.installed_tool("forged", test::TestSigner(12), false);
    t.installed_tool("wrapped", signer, true);
    fs::path flipped = t.installed_tool("flipped", signer, true);
    {
        // Changed after unpacking: the folder's own files stay intact and only the package beside
        // them no longer matches its envelope.
        std::string bytes = test::read_file(flipped.string() + ".qapp");
        bytes.back() ^= 1;
        test::write_bytes(flipped.string() + ".qapp", bytes);
    }
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    test::WsTestClient ws(orvo.port(), "/ws");
    ASSERT_TRUE(ws.ok());

    // The forged tool may be announced before or after the revoked one (or
    // before the socket is there): its own frame is not waited for.
    std::map<std::string, json> quarantined;
    // Other frames share the socket, so up to 50 are read and the unrelated ones dropped; a
    // silence of 20 seconds ends the loop early.
    for (int i = 0; i < 50 && !quarantined.contains("revoked"); ++i) {
        auto text = ws.next_text(20s);
        if (!text) break;
        // With exceptions off, bad JSON gives a discarded value, which is not an object and is
        // passed over.
        auto frame = json::parse(*text, nullptr, false);
        if (frame.is_object() && frame.value("type", "") == "tool_quarantined")
            quarantined[frame["data"].value("toolId", "")] = frame["data"];
    }
    ASSERT_TRUE(quarantined.contains("revoked")) << orvo.output();
    EXPECT_EQ(quarantined["revoked"], (json{{"toolId", "revoked"}, {"reason", "tool revoked by OrvoAI"}}));
    if (quarantined.contains("forged")) {
        EXPECT_EQ(quarantined["forged"],
                  (json{{"toolId", "forged"},
                        {"reason", "signature verification failed: signing error: binary signature verification failed"}}));
    }
    ASSERT_TRUE(test::eventually([&] { return orvo.output().find("tool discovery complete") != std::string::npos; }))
        << orvo.output();
    // The three are mine, signed and wrapped. The slow tool never makes its socket, revoked and
    // forged are quarantined, and flipped is left out for its damaged package.
    EXPECT_NE(orvo.output().find("tool discovery complete count=3"), std::string::npos) << orvo.output();

    fs::path user = orvo.home() / "user" / "tools";
    // Quarantine leaves the reason in a marker file, with the same text as the frame, and takes
    // the binary away.
    EXPECT_EQ(test::read_file(user / "revoked" / ".quarantined"), "tool revoked by OrvoAI");
    EXPECT_FALSE(fs::exists(user / "revoked" / "binary"));
    EXPECT_EQ(test::read_file(forged / ".quarantined"),
              "signature verification failed: signing error: binary signature verification failed");
    EXPECT_FALSE(fs::exists(forged / "binary"));
    // A damaged envelope only keeps the tool from starting: it gets no quarantine marker.
    EXPECT_FALSE(fs::exists(flipped / ".quarantined"));
    EXPECT_FALSE(fs::exists(flipped / "flipped.sock"));

    fs::path data = orvo.home() / "appdata" / "tools";
    for (const char* id : {"mine", "signed", "wrapped"})
        EXPECT_TRUE(test::eventually([&] { return fs::exists(data / id / "env.txt"); })) << id;
    auto env = env_of(data / "mine" / "env.txt");
    std::set<std::string> names;
    for (auto& [k, v] : env) names.insert(k);
    // Erasing both proves that the name was there and leaves in the set just the names that need
    // the check after it.
    for (const char* n : {"ORVO_APP_ID", "ORVO_APP_NAME", "ORVO_APP_VERSION", "ORVO_APP_DIR", "ORVO_APP_SOCK",
                          "ORVO_DATA_DIR", "ORVO_API_URL", "ORVO_APP_TOKEN"})
        EXPECT_TRUE(names.erase(n)) << n;
    for (const auto& n : names)
        EXPECT_TRUE(n == "PATH" || n == "HOME" || n == "TMPDIR" || n == "LANG" || n == "LC_ALL" || n == "TZ") << n;
    // Tools get the program's own local address and not the cloud's, which was set under another
    // name.
    EXPECT_EQ(env["ORVO_API_URL"], "http://127.0.0.1:" + std::to_string(orvo.port()));
    EXPECT_EQ(env["ORVO_DATA_DIR"], (data / "mine").string());
    EXPECT_EQ(test::read_file(data / "mine" / "cwd.txt"), (data / "mine").string());
    struct stat st{};
    ASSERT_EQ(::stat((user / "mine" / "mine.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(user / "mine" / "mine.pid"));
    EXPECT_TRUE(fs::exists(data / "mine" / "sidecar.log"));
    // Read while the program runs, as stopping a tool removes its pid file.
    pid_t tool_pid = std::stoi(test::read_file(user / "mine" / "mine.pid"));

    auto status = orvo.stop();
    ASSERT_TRUE(status && WIFEXITED(*status)) << orvo.output();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // Signal 0 only asks whether the process exists. The tool is not our child, so its end is
    // polled for and not waited on.
    EXPECT_TRUE(test::eventually([&] { return ::kill(tool_pid, 0) != 0; }));
    EXPECT_FALSE(fs::exists(user / "mine" / "mine.sock"));
}

}  // namespace
}  // namespace orvo::qapp
