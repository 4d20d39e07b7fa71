// Installing a package file from this computer through the real program:
// a signed plugin package lands in the installed plugins and is listed, a
// signed app package becomes an app in the agents list, and a package
// whose envelope, executable signature, archive or kind is wrong is
// refused with the reason, leaving nothing behind; a foreign page cannot
// ask for an install.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/hash.h"
#include "net/http_client.h"
#include "qapp/package/package_files.h"
#include "support/api_call.h"
#include "support/eventually.h"
#include "support/fake_cloud_server.h"
#include "support/orvo_process.h"
#include "support/qapp_packages.h"

namespace orvo::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TarEntry;

// Plugin and app packages are built in memory as lists of archive entries, signed with test keys,
// written to a temporary folder and offered to a running program by path. The tests then compare
// the answer with what lies under the program's home and what its lists show. Two keys take part:
// "qapp-envelope" signs the package as a whole and "package-signing" signs the executable inside a
// plugin. The same entry list can also be laid out as a plain folder, which is installed by other
// rules. Each test starts its own Program, so nothing installed carries over.
const std::string kExe = "#!/bin/sh\necho ok\n";

// Chooses what plugin_json writes. The defaults give a correctly signed plugin with neither
// channel nor accounts, which can be installed as "plugin" but is refused as "channel"; the
// "account" kind needs accounts set.
struct PluginSpec {
    bool channel = false;
    bool accounts = false;
    // Signs the executable with a key other than the one Program gives the cloud. Hash and size
    // stay right, so the signature is the only thing wrong.
    bool foreign_binary_signature = false;
};

// Hash, signature and size are all computed from kExe, the same bytes plugin_entries packs, so
// they stay in step when kExe changes. The platform key is that of the machine running the test,
// so the manifest has an entry for it.
std::string plugin_json(const PluginSpec& spec) {
    const auto signer =
        spec.foreign_binary_signature ? test::TestSigner(9) : test::TestSigner::build_key("package-signing");
    json m = {{"id", "p-local"},
              {"slug", "localdemo"},
              {"name", "Local Demo"},
              {"version", "1.4.0"},
              {"author", "Me"},
              {"platforms",
               {{std::string(qapp::current_platform_key()),
                 {{"binaryName", "localdemo"},
                  {"sha256", core::sha256_hex(kExe)},
                  {"signature", core::encode_base64(signer.sign(kExe))},
                  {"size", kExe.size()},
                  {"downloadUrl", ""}}}}}};
    if (spec.channel) m["channel"] = {{"command", "serve"}, {"name", "Local chat"}, {"description", "Talks locally"}};
    if (spec.accounts)
        m["auth"] = {{"type", "oauth"},
                     {"env", json::object()},
                     {"commands", {{"login", "auth login"}}},
                     {"label", "Local account"},
                     {"profileDirEnv", "LOCAL_PROFILE"}};
    return m.dump();
}

// The executable's entry name has to match the "binaryName" in plugin_json.
std::vector<TarEntry> plugin_entries(const PluginSpec& spec = {}) {
    return {
        {"./", "", 0755, TarEntry::Kind::directory}, {"./localdemo", kExe, 0755}, {"./plugin.json", plugin_json(spec)}};
}

// The manifest is what makes this an app: a package holding only an AGENT.md is treated as an
// agent in the refusal cases below.
std::vector<TarEntry> app_entries() {
    return {{"AGENT.md", "---\nname: Notes\ndescription: Keeps notes\n---\nYou keep notes.\n"},
            {"manifest.json",
             R"({"id":"notes-app","name":"Notes","version":"1.0.0","type":"app","description":"Keeps notes"})"},
            {"ui/index.html", "<html><head></head><body>notes</body></html>"}};
}

// Cases that need a foreign envelope key, or no envelope at all, call make_envelope or make_tar_gz
// themselves instead.
std::string signed_package(const std::vector<TarEntry>& entries) {
    return test::make_envelope(test::make_tar_gz(entries), test::TestSigner::build_key("qapp-envelope"));
}

// The member order matters: orvo takes its cloud address from cloud while it is being constructed,
// so cloud must be declared first. Destruction runs the other way, so the program goes before the
// server it talks to.
struct Program {
    test::FakeCloudServer cloud{"token"};
    test::OrvoProcess orvo{test::OrvoProcess::Options{.env = {{"ORVOAI_API_URL", cloud.base_url()}}}};
    test::TempDir picked;  // where the user keeps the package files

    // The body runs after the members are constructed, so the cloud gets its public key once the
    // process object already exists, but before a test can ask for an install.
    Program() { cloud.set_signing_key(test::TestSigner::build_key("package-signing").public_key_base64()); }

    fs::path file(const std::string& name, const std::string& bytes) const {
        test::write_bytes(picked.path() / name, bytes);
        return picked.path() / name;
    }
    // Sends the path and not the bytes; the program opens the package itself. The kind is what the
    // user asks for, which the package's contents must then satisfy.
    test::ApiAnswer install(const fs::path& path, const std::string& kind) const {
        return test::api_call(orvo, "POST", "/api/v1/packages/install",
                              json{{"path", path.string()}, {"kind", kind}}.dump());
    }
    json plugins() const { return test::api_call(orvo, "GET", "/api/v1/plugins").value(); }
    // The folder for the slug; each installed version has its own folder below it, such as 1.4.0.
    fs::path plugin_folder() const { return orvo.home() / "orvo" / "plugins" / "localdemo"; }
};

TEST(LocalInstall, ASignedPluginPackageIsInstalledAndListed) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    // A link in the package becomes an empty file inside the plugin's
    // folder, never a link to the file it names.
    auto entries = plugin_entries({.channel = true});
    entries.push_back({"./docs/passwd", "", 0644, TarEntry::Kind::symlink, "/etc/passwd"});
    auto r = p.install(p.file("localdemo-1.4.0.qapp", signed_package(entries)), "channel");
    ASSERT_EQ(r.status, 200) << r.body;
    // The request said "channel" but the answer says "plugin": a channel is a plugin with a
    // channel block, not a separate kind of package.
    EXPECT_EQ(r.value(), (json{{"id", "localdemo"},
                               {"kind", "plugin"},
                               {"message", "Installed plugin: Local Demo"},
                               {"name", "Local Demo"},
                               {"version", "1.4.0"}}));

    const fs::path installed = p.plugin_folder() / "1.4.0";
    EXPECT_TRUE(fs::is_regular_file(installed / "localdemo"));
    // symlink_status does not follow links. Plain status would look through a link to /etc/passwd
    // and also report a regular file, hiding the very thing this checks.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(installed / "docs" / "passwd")));
    EXPECT_EQ(fs::file_size(installed / "docs" / "passwd"), 0u);

    const json list = p.plugins();
    ASSERT_EQ(list["total"], 1) << list.dump();
    EXPECT_EQ(list["plugins"][0]["slug"], "localdemo");
    EXPECT_EQ(list["plugins"][0]["version"], "1.4.0");
    EXPECT_EQ(list["plugins"][0]["source"], "installed");
    EXPECT_EQ(list["plugins"][0]["signatureStatus"], "verified");
    // The agents' channel page lists it.
    const json channels = test::api_call(p.orvo, "GET", "/api/v1/agents/assistant/channels").value();
    ASSERT_EQ(channels["channels"].size(), 1u) << channels.dump();
    EXPECT_EQ(channels["channels"][0]["name"], "Local chat");
}

TEST(LocalInstall, ASignedAppPackageBecomesAnApp) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    auto r = p.install(p.file("notes.qapp", signed_package(app_entries())), "app");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.value(), (json{{"id", "notes-app"},
                               {"kind", "app"},
                               {"message", "Installed app: Notes"},
                               {"name", "Notes"},
                               {"version", "1.0.0"}}));
    // The folder is "notes" while the app's id is "notes-app", so the id cannot be used to find it
    // on disk.
    EXPECT_TRUE(fs::is_regular_file(p.orvo.home() / "orvo" / "agents" / "notes" / "1.0.0" / "ui" / "index.html"));
    const json agents = test::api_call(p.orvo, "GET", "/api/v1/agents").value();
    // Searched by id, since the list may hold other agents. Either spelling of the app flag is
    // accepted, and a missing one counts as false.
    bool listed = false;
    for (const auto& a : agents.value("agents", json::array()))
        if (a.value("id", "") == "notes-app") listed = a.value("isApp", false) || a.value("is_app", false);
    EXPECT_TRUE(listed) << agents.dump();
}

// The cases share one program, and the folder checks after the loop cover them together: a
// leftover from a single case is enough to fail them.
TEST(LocalInstall, RefusedPackagesSayWhyAndLeaveNothing) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    auto escaping = plugin_entries();
    escaping.push_back({"../escaped.txt", "out"});
    struct Case {
        const char* name;
        std::string bytes;
        std::string kind;
        int status;
        std::string error;
    };
    // What a missing envelope means depends on the kind. A bare plugin archive is still judged by
    // its executable's signature, while a bare app archive is refused for being unsigned.
    const std::vector<Case> cases = {
        {"envelope signed by another key",
         test::make_envelope(test::make_tar_gz(plugin_entries()), test::TestSigner(7)), "plugin", 422,
         "extraction error: signature verification failed: not signed by OrvoAI"},
        {"payload changed after signing",
         [] {
             auto b = signed_package(plugin_entries());
             // The last byte belongs to the payload, so flipping one bit leaves the envelope's
             // header and the length as they were. That is why the expected error is about the
             // payload's hash and not about who signed it.
             b.back() ^= 1;
             return b;
         }(),
         "plugin", 422, "extraction error: payload hash mismatch: file corrupted or tampered"},
        {"unsigned archive whose executable another key signed",
         test::make_tar_gz(plugin_entries({.foreign_binary_signature = true})), "plugin", 422,
         "signing error: plugin 'localdemo' signature verification failed"},
        {"an entry that leaves the folder", signed_package(escaping), "plugin", 422,
         "extraction error: entry escapes the target folder: ../escaped.txt"},
        {"an app offered as a plugin", signed_package(app_entries()), "plugin", 422,
         "this package is an app, not a plugin: install it on the Apps page"},
        {"an agent offered as a plugin", signed_package({{"AGENT.md", "---\nname: Helper\n---\nHelps.\n"}}), "plugin",
         422, "this package is an agent, not a plugin"},
        {"a plugin offered as an app", signed_package(plugin_entries()), "app", 422,
         "this package is a plugin, not an app: install it on the Plugins page"},
        {"a plugin without a channel offered as a channel", signed_package(plugin_entries()), "channel", 422,
         "plugin 'localdemo' is not a channel: install it on the Plugins page"},
        {"a plugin without accounts offered for accounts", signed_package(plugin_entries({.channel = true})), "account",
         422, "plugin 'localdemo' has no accounts: install it on the Plugins page"},
        {"an app changed after signing",
         [] {
             auto b = signed_package(app_entries());
             // The same flip as for the plugin, to show that installing an app checks the payload
             // hash too.
             b.back() ^= 1;
             return b;
         }(),
         "app", 422, "extraction error: payload hash mismatch: file corrupted or tampered"},
        {"an unsigned app", test::make_tar_gz(app_entries()), "app", 422,
         "the package is not signed: an app is installed from a signed .qapp file"},
        {"not a package at all", std::string(200, 'x'), "plugin", 422,
         "extraction error: invalid .qapp magic: [120, 120, 120, 120]"},
    };
    for (const auto& c : cases) {
        auto r = p.install(p.file("package.qapp", c.bytes), c.kind);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        // Compares the whole body, so a refusal may carry nothing besides the error text.
        EXPECT_EQ(r.value(), (json{{"error", c.error}})) << c.name;
    }
    EXPECT_FALSE(fs::exists(p.plugin_folder()));
    // Unpacked inside a version folder, "../escaped.txt" would land in the plugin's folder, which
    // the check above covers; unpacked one level higher, it would land here.
    EXPECT_FALSE(fs::exists(p.orvo.home() / "orvo" / "plugins" / "escaped.txt"));
    EXPECT_FALSE(fs::exists(p.orvo.home() / "orvo" / "agents" / "notes"));
    EXPECT_EQ(p.plugins()["total"], 0);

    // Paths that hold no package file.
    for (auto [path, status, error] :
         {std::tuple{p.picked.path() / "nothing.qapp", 404,
                     "nothing at " + (p.picked.path() / "nothing.qapp").string()},
          {fs::path("relative.qapp"), 400, std::string("the path must be absolute: relative.qapp")},
          {fs::path("/dev/zero"), 400, std::string("/dev/zero is not a regular file")}}) {
        // The kind is valid, so the path alone decides: a missing file gives 404, a relative path
        // or something other than a regular file gives 400. /dev/zero exists but has no end, so it
        // has to be refused by its type and not by reading it.
        auto r = p.install(path, "plugin");
        EXPECT_EQ(r.status, status) << path;
        EXPECT_EQ(r.value(), (json{{"error", error}})) << path;
    }
    EXPECT_EQ(p.install(p.picked.path() / "package.qapp", "skill").status, 422);
}

// A plugin folder as the user made it: the files laid out as in a package.
fs::path plugin_folder(const fs::path& root, const std::vector<TarEntry>& entries) {
    // Entries need not name their folders: "docs/passwd" gets its parent made here, and "./"
    // stands for the root itself.
    for (const auto& e : entries) {
        const fs::path at = root / e.name;
        if (e.kind == TarEntry::Kind::directory) {
            fs::create_directories(at);
        } else if (e.kind == TarEntry::Kind::symlink) {
            fs::create_directories(at.parent_path());
            fs::create_symlink(e.link_target, at);
        } else {
            fs::create_directories(at.parent_path());
            test::write_bytes(at, e.data);
            // Sets exactly the entry's mode whatever the umask, so the executable really has its
            // owner-execute bit, which the folder test looks for in the installed copy.
            fs::permissions(at, static_cast<fs::perms>(e.mode), fs::perm_options::replace);
        }
    }
    return root;
}

TEST(LocalInstall, APluginFolderGoesToTheUsersOwnPlugins) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    // The "account" kind needs the auth block, so the plugin is built with accounts. No envelope
    // is involved, and the copy goes under user/plugins with no version folder.
    const fs::path folder = plugin_folder(p.picked.path() / "localdemo", plugin_entries({.accounts = true}));
    auto r = p.install(folder, "account");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.value()["message"], "Installed plugin: Local Demo");
    const fs::path copy = p.orvo.home() / "user" / "plugins" / "localdemo";
    EXPECT_EQ(fs::status(copy / "localdemo").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    const json list = p.plugins();
    ASSERT_EQ(list["total"], 1) << list.dump();
    EXPECT_EQ(list["plugins"][0]["source"], "user");
    EXPECT_EQ(list["plugins"][0]["multiAccount"], true);

    // Refused folders leave the copy there as it was.
    auto linked = plugin_entries();
    // A link in a folder refuses the whole install, unlike one in a package, which becomes an
    // empty file. This plugin has the same slug as the one already installed, so letting it in
    // would disturb that copy; hence the look for docs after the loop.
    linked.push_back({"docs/passwd", "", 0644, TarEntry::Kind::symlink, "/etc/passwd"});
    const fs::path with_link = plugin_folder(p.picked.path() / "linked", linked);
    const fs::path empty = p.picked.path() / "empty";
    fs::create_directories(empty);
    // The last two cases offer the folder that was just installed without trouble, so only the
    // requested kind can be the reason they are refused.
    for (auto [path, kind, error] : {
             std::tuple{with_link, "plugin", "the folder holds a link: docs/passwd"},
             {empty, "plugin", "the folder holds no plugin.json: it is not a plugin"},
             {folder, "app", "an app is installed from a signed .qapp file, not from a folder"},
             {folder, "channel", "plugin 'localdemo' is not a channel: install it on the Plugins page"},
         }) {
        auto refused = p.install(path, kind);
        EXPECT_EQ(refused.status, 422) << path;
        EXPECT_EQ(refused.value(), (json{{"error", error}})) << path;
    }
    EXPECT_TRUE(fs::is_regular_file(copy / "plugin.json"));
    EXPECT_FALSE(fs::exists(copy / "docs"));
    EXPECT_EQ(p.plugins()["total"], 1);
}

TEST(LocalInstall, AForeignPageCannotAskForAnInstall) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    // The package is correctly signed and the kind fits, which leaves the Origin header as the
    // reason for the 403.
    const fs::path file = p.file("localdemo.qapp", signed_package(plugin_entries()));
    net::HttpClient http;
    // An outside site, a page served from this same computer, and an app's own page: being local
    // is not enough to be let through.
    for (const char* origin : {"http://evil.example", "http://localhost:8000", "orvoapp://notes-app"}) {
        // Built by hand because Program::install has no way to set a header.
        auto req = net::HttpRequest::post_json(p.orvo.base_url() + "/api/v1/packages/install",
                                               json{{"path", file.string()}, {"kind", "plugin"}}.dump());
        req.headers.set("Origin", origin);
        auto r = http.send(req);
        // A refusal is still an answer, so the request itself must succeed; a failed connection
        // would otherwise leave no status to read.
        ASSERT_TRUE(r) << origin;
        EXPECT_EQ(r->status, 403) << origin << ": " << r->body;
    }
    EXPECT_FALSE(fs::exists(p.plugin_folder()));
}

}  // namespace
}  // namespace orvo::server
