// Plugin codes over a fake cloud: a signed package whose executable matches
// the marketplace record is installed, registered and announced; one whose
// executable does not match the record is refused before anything changes,
// the earlier version staying in place.
#include <chrono>
#include <filesystem>

#include "code_install_fixture.h"
#include "comm/cloud/cloud_client.h"
#include "core/encoding.h"
#include "core/hash.h"
#include "db/plugin_queries.h"
#include "qapp/package/cloud_trust.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_store.h"
#include "support/frame_schema.h"
#include "support/qapp_packages.h"
#include "tools/install/install_services_slot.h"
#include "tools/install/updates_apply.h"

namespace orvo::tools {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Redeemed in every test here; what it stands for is decided by the reply scripted for the redeem
// request.
constexpr const char* kCode = "PLUG-ABCD-EF12";

// Completes the services of the linked cloud with a plugin store, an event sink and hooks that
// only take notes. A test first publishes a version, then runs an installer and compares the
// events, the files, the database row and the steps. Executables are signed with the
// "package-signing" key and packages wrapped with the "qapp-envelope" key, so the two checks can
// fail independently.
struct PluginCodeInstall : testing::LinkedCloud {
    test::TestSigner signer = test::TestSigner::build_key("package-signing");
    std::vector<std::pair<std::string, json>> events;

    PluginCodeInstall() {
        // The cloud hands out the public half of the key that `publish` signs with, so signatures
        // made there verify. It is set before the key cache is created, and thus before an install
        // can ask for it.
        cloud.set_signing_key(signer.public_key_base64());
        services.plugins = std::make_shared<qapp::PluginStore>(
            tmp / "user/plugins", tmp / "orvo/plugins", tmp.path(),
            std::make_shared<qapp::SigningKeyCache>(cloud.base_url(), 24h));
        // `type` is only a view; the pair in `events` makes its own string from it, so the entry
        // outlives the call.
        services.events = [this](std::string_view type, const json& data) {
            EXPECT_EQ(test::frame_issues(std::string(type), data), "") << type << " " << data.dump();
            events.emplace_back(type, data);
        };
        // Builds one hook per step: `note("tool")` called with the slug `gh` appends `tool:gh`.
        // The inner lambda copies `step`, because `note` itself ends with the constructor; the
        // pointer stays valid since it refers to a string literal.
        auto note = [this](const char* step) {
            return [this, step](std::string_view slug) { steps.push_back(std::string(step) + ":" + std::string(slug)); };
        };
        services.plugin_hooks = {.refresh_tool = note("tool"),
                                 .reload_hooks = note("hooks"),
                                 .stop_shared_bridge = note("bridge"),
                                 .restart_agents = note("agents")};
    }
    std::vector<std::string> steps;  // the running program's steps, in order
    // The record of gh at `version`, its package holding `exe`; the record
    // vouches for `vouched` (the same executable unless told otherwise).
    void publish(const std::string& version, const std::string& exe, const std::string& vouched) {
        // The record has a single platform entry, that of the machine running the tests, so the
        // installer finds a match on whichever host it runs.
        const std::string platform(qapp::current_platform_key());
        // Hash, signature and size are all taken from `vouched`, never from `exe`. When the two
        // differ, the record stays consistent in itself and only the shipped executable disagrees
        // with it.
        cloud.add_plugin_record("gh", platform,
                                {{"id", "p1"}, {"slug", "gh"}, {"name", "GH"}, {"version", version}, {"author", "acme"},
                                 {"platforms",
                                  {{platform,
                                    {{"binaryName", "gh"},
                                     {"sha256", core::sha256_hex(vouched)},
                                     {"signature", core::encode_base64(signer.sign(vouched))},
                                     {"size", vouched.size()},
                                     {"downloadUrl", "/downloads/gh-" + version + ".qapp"}}}}}});
        // The entry name has to equal the record's `binaryName`, and mode 0755 is octal: it makes
        // the file executable.
        const std::string archive = test::make_tar_gz({{.name = "gh", .data = exe, .mode = 0755}});
        // The envelope is built around the archive really shipped, so it is intact even for a
        // tampered executable. That leaves the comparison with the record as the check that must
        // catch it.
        cloud.add_download("/downloads/gh-" + version + ".qapp",
                           test::make_envelope(archive, test::TestSigner::build_key("qapp-envelope")));
        cloud.script("POST", "/api/v1/codes/redeem",
                     testing::json_reply(200, {{"status", "ok"},
                                               {"artifact", {{"id", "p1"}, {"name", "GH"}, {"slug", "gh"},
                                                             {"type", "plugin"}, {"code", kCode}}}}));
    }
    std::vector<std::string> event_types() const {
        std::vector<std::string> out;
        for (const auto& [type, data] : events) out.push_back(type);
        return out;
    }
};

TEST_F(PluginCodeInstall, AVouchedPackageIsInstalledAndAMismatchLeavesTheEarlierVersion) {
    publish("1.0.0", "#!/bin/sh\necho one\n", "#!/bin/sh\necho one\n");
    auto outcome = run_code_installer(services, qapp::InstallCodeKind::Plugin, kCode);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->message, "Installed plugin: GH");
    EXPECT_EQ(event_types(), (std::vector<std::string>{"plugin_installing", "plugin_installed"}));
    // The first event uses the display name `GH`, while folders, hooks and the database lookup go
    // by the slug `gh`.
    EXPECT_EQ(events[0].second, (json{{"platform", std::string(qapp::current_platform_key())}, {"plugin", "GH"}}));
    EXPECT_EQ(events[1].second, (json{{"plugin", "GH"}}));
    EXPECT_EQ(testing::read_file(tmp / "orvo/plugins/gh/1.0.0/gh"), "#!/bin/sh\necho one\n");
    auto row = db::get_plugin_by_slug(*store, "gh");
    ASSERT_TRUE(row && *row);
    // The row's id is built from the slug, not taken from the marketplace id `p1`.
    EXPECT_EQ((*row)->id, "qapp-gh");
    EXPECT_EQ((*row)->version, "1.0.0");
    EXPECT_EQ((*row)->signature_status, "verified");
    // The running program is brought up to date in a fixed order, with the restart of the agents
    // last.
    EXPECT_EQ(steps, (std::vector<std::string>{"tool:gh", "hooks:gh", "bridge:gh", "agents:gh"}));

    // Without clearing, the events and steps of the first install would mix with those of the
    // refused one.
    events.clear();
    steps.clear();
    // The package carries "echo tampered" while the record vouches for "echo two", so the hashes
    // differ.
    publish("1.1.0", "#!/bin/sh\necho tampered\n", "#!/bin/sh\necho two\n");
    auto refused = run_code_installer(services, qapp::InstallCodeKind::Plugin, kCode);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("SHA256 mismatch"), std::string::npos) << refused.error().message();
    // The install is announced before the package is checked, so a refusal ends with an error
    // event and not in silence.
    EXPECT_EQ(event_types(), (std::vector<std::string>{"plugin_installing", "plugin_error"}));
    // Neither disk nor database may move to 1.1.0: the new folder is absent, the old executable
    // keeps its content and the row still says 1.0.0.
    EXPECT_FALSE(fs::exists(tmp / "orvo/plugins/gh/1.1.0"));
    EXPECT_EQ(testing::read_file(tmp / "orvo/plugins/gh/1.0.0/gh"), "#!/bin/sh\necho one\n");
    EXPECT_EQ((*db::get_plugin_by_slug(*store, "gh"))->version, "1.0.0");
    EXPECT_TRUE(steps.empty());  // the running version is left alone
}

TEST_F(PluginCodeInstall, AnUpdateTakesEffectInTheRunningProgram) {
    publish("1.0.0", "#!/bin/sh\necho one\n", "#!/bin/sh\necho one\n");
    ASSERT_TRUE(run_code_installer(services, qapp::InstallCodeKind::Plugin, kCode));
    // Drops the steps of the first install, so the list below proves that the hooks ran again for
    // the update.
    steps.clear();
    publish("1.1.0", "#!/bin/sh\necho two\n", "#!/bin/sh\necho two\n");
    auto updated = run_code_installer(services, qapp::InstallCodeKind::Plugin, kCode);
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ(testing::read_file(tmp / "orvo/plugins/gh/1.1.0/gh"), "#!/bin/sh\necho two\n");
    EXPECT_EQ(steps, (std::vector<std::string>{"tool:gh", "hooks:gh", "bridge:gh", "agents:gh"}));
}

// An update applied to the installed plugin goes through the same checked
// install: the vouched new version takes effect, a tampered one is refused
// and the running version stays.
TEST_F(PluginCodeInstall, AnAppliedUpdateInstallsTheVouchedVersionOnly) {
    publish("1.0.0", "#!/bin/sh\necho one\n", "#!/bin/sh\necho one\n");
    ASSERT_TRUE(run_code_installer(services, qapp::InstallCodeKind::Plugin, kCode));
    // The update takes a cloud client of its own, built from the settings in the store and pointed
    // at the fake cloud.
    auto client = comm::cloud_client_from_settings(*store, cloud.base_url());
    ASSERT_TRUE(client) << client.error().text();
    const ArtifactUpdateServices updates{.install = services};
    // The plugin is named by its slug, not by the marketplace id, and `remote_version` matches the
    // version published below.
    const db::ArtifactUpdatePref row{.artifact_id = "gh", .artifact_type = "plugin", .local_version = "1.0.0",
                                     .remote_version = "1.1.0"};

    events.clear();
    steps.clear();
    publish("1.1.0", "#!/bin/sh\necho tampered\n", "#!/bin/sh\necho two\n");
    apply_artifact_update(updates, **client, row);
    // An update reports a failure with its own single event; the `plugin_installing` and
    // `plugin_error` pair of a code install does not appear.
    ASSERT_EQ(event_types(), (std::vector<std::string>{"artifact_update_failed"}));
    EXPECT_NE(events[0].second["error"].get<std::string>().find("SHA256 mismatch"), std::string::npos)
        << events[0].second.dump();
    EXPECT_FALSE(fs::exists(tmp / "orvo/plugins/gh/1.1.0"));
    EXPECT_EQ((*db::get_plugin_by_slug(*store, "gh"))->version, "1.0.0");
    EXPECT_TRUE(steps.empty());

    events.clear();
    // Publishes the same version at the same address, now with matching bytes. The refused attempt
    // must have left nothing behind that stops this one. `steps` needs no clearing, as it was just
    // shown to be empty.
    publish("1.1.0", "#!/bin/sh\necho two\n", "#!/bin/sh\necho two\n");
    apply_artifact_update(updates, **client, row);
    ASSERT_EQ(event_types(), (std::vector<std::string>{"artifact_update_applied"}));
    EXPECT_EQ(testing::read_file(tmp / "orvo/plugins/gh/1.1.0/gh"), "#!/bin/sh\necho two\n");
    EXPECT_EQ((*db::get_plugin_by_slug(*store, "gh"))->version, "1.1.0");
    EXPECT_EQ(steps, (std::vector<std::string>{"tool:gh", "hooks:gh", "bridge:gh", "agents:gh"}));
}

// A package changed after it was signed is refused through the tools'
// installer as through the installer itself, and nothing of it is kept.
TEST_F(PluginCodeInstall, AnAlteredPackageIsRefusedAtEveryEntry) {
    const std::string exe = "#!/bin/sh\necho one\n";
    publish("1.0.0", exe, exe);
    std::string altered = test::make_envelope(test::make_tar_gz({{.name = "gh", .data = exe, .mode = 0755}}),
                                              test::TestSigner::build_key("qapp-envelope"));
    // Flips the lowest bit of the last byte: the length stays the same but the content is sure to
    // differ, so the payload no longer fits the hash in its envelope.
    altered.back() ^= 1;
    // Replaces the download and leaves the record as it was. The refusal comes from opening the
    // package, before the executable can be compared with the record.
    cloud.add_download("/downloads/gh-1.0.0.qapp", altered);
    const std::string refusal =
        "install plugin gh: extraction error: payload hash mismatch: file corrupted or tampered";

    // The tools' installer gets its services through a slot, which must be filled before `install`
    // is called. It answers with text, so the error appears behind a prefix.
    auto slot = std::make_shared<InstallServicesSlot>();
    slot->set(std::make_shared<const InstallServices>(services));
    EXPECT_EQ(make_code_installer(slot)->install(kCode), "Failed to install plugin: " + refusal);

    // Scripts a reply for the second redemption, this time made by calling the installer directly.
    cloud.script(
        "POST", "/api/v1/codes/redeem",
        testing::json_reply(
            200, {{"status", "ok"},
                  {"artifact", {{"id", "p1"}, {"name", "GH"}, {"slug", "gh"}, {"type", "plugin"}, {"code", kCode}}}}));
    auto outcome = run_code_installer(services, qapp::InstallCodeKind::Plugin, kCode);
    ASSERT_FALSE(outcome);
    // The kind lets a caller tell a package that failed its check from other failures without
    // reading the message.
    EXPECT_TRUE(outcome.error().is(InstallError::Kind::Verification));
    EXPECT_EQ(outcome.error().message(), refusal);
    // Checks the folder of the whole plugin, not just the version, since nothing was installed
    // earlier.
    EXPECT_FALSE(fs::exists(tmp / "orvo/plugins/gh"));
    auto row = db::get_plugin_by_slug(*store, "gh");
    // The outer value tells that the query worked, the inner one whether a row was found. Both are
    // needed: a failed query would prove nothing about the missing plugin.
    ASSERT_TRUE(row);
    EXPECT_FALSE(*row);
}

TEST_F(PluginCodeInstall, AMarketplaceItemWithoutASlugIsRefused) {
    cloud.script("POST", "/api/v1/codes/redeem",
                 testing::redeemed("p1", "GH", "plugin", kCode));  // no slug
    auto outcome = run_code_installer(services, qapp::InstallCodeKind::Plugin, kCode);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
              "plugin 'GH' has no slug in the marketplace record; refusing to guess from the display name");
    // The slug is examined after the announcement, so that one event is sent although the install
    // goes no further.
    EXPECT_EQ(event_types(), (std::vector<std::string>{"plugin_installing"}));
}

}  // namespace
}  // namespace orvo::tools
