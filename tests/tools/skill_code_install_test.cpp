// A skill code installed over a fake cloud: the redeem, the product-list
// fallback, the signed package kept and unpacked, the loose files when no
// package passes its check, the refused folder names and the account that
// is not linked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>
#include <mutex>
#include <algorithm>

#include <nlohmann/json.hpp>

#include "cloud_install_fixture.h"
#include "comm/cloud/cloud_client.h"
#include "db/artifact_queries.h"
#include "db/provider_queries.h"
#include "db/store.h"
#include "qapp/package/package_files.h"
#include "secrets/credential.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_cloud_server.h"
#include "support/frame_schema.h"
#include "support/migrated_db.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"
#include "tools/install/code_installer.h"
#include "tools/install/dep_cascade.h"
#include "tools/install/deps_approval.h"
#include "tools/install/install_paths.h"
#include "tools/install/install_tasks.h"
#include "tools/skill_tool/skill_tool.h"
#include "tools/skills/loader.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

using install_testing::json_reply;
constexpr const char* kToken = install_testing::kCloudToken;
constexpr const char* kBot = install_testing::kCloudBot;

std::string read(const fs::path& p) { return install_testing::read_text(p); }

// Adds the installer's services to the base fixture and points them at its store, its fake cloud
// and its temporary folder. Tests that need an account call link() first; without it the installer
// stops before any request.
struct SkillCodeInstall : install_testing::CloudInstallFixture {
    InstallServices services;

    SkillCodeInstall() {
        // The first root is also the skills_root given to the installer below. The two must agree,
        // or an installed skill would be on disk and the loader would not see it.
        auto loader = SkillLoader::create(tmp / "orvo/skills", tmp / "user/skills");
        loader->load();
        services = {.store = store, .api_base_url = cloud.base_url(), .skills_root = tmp / "orvo/skills",
                    .skills = loader};
    }
    // Answers any download of sk1, whatever the last part of the path is. The bytes are sent as
    // they are, so a test can hand over a broken package.
    void script_package(std::string bytes) {
        cloud.script("GET", "/api/v1/apps/sk1/download/*",
                     test::ScriptedResponse::text(200, std::move(bytes), "application/octet-stream"));
    }
    // Asks the loader and not the disk: true means that the SKILL.md was read and accepted under
    // this name, not merely written.
    bool has_skill(const std::string& name) const {
        for (const auto& s : services.skills->list(std::nullopt)) if (s.name == name) return true;
        return false;
    }
};

// The skill detail most tests let the cloud send. Its description, "Finds pages", differs from the
// one in the signed package below, so the text on disk shows which source was used.
const json kDetail = {{"id", "sk1"},          {"name", "Web Search"}, {"slug", "web-search"},
                      {"version", "1.2.0"},   {"description", "Finds pages"},
                      {"contentMd", "---\nname: web-search\ndescription: Finds pages\n---\nSearch the web.\n"}};

TEST_F(SkillCodeInstall, WithoutAPackageTheDetailTextIsWrittenLooseAndLoaded) {
    link();
    script_redeem_and_detail(kDetail);
    // With no package to download, the installer has to fall back on contentMd.
    script_no_package();
    auto outcome = run_code_installer(services, qapp::InstallCodeKind::Skill, "skil-abcd-ef12");
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->message, "Installed skill: Web Search");
    EXPECT_EQ(outcome->artifact_name, "Web Search");
    // For a skill the outcome carries a name but no id; a collection does give its id, as a later
    // test shows.
    EXPECT_FALSE(outcome->artifact_id);

    const fs::path dir = tmp / "orvo/skills/web-search";
    EXPECT_EQ(read(dir / "SKILL.md"), kDetail["contentMd"].get<std::string>());
    // The manifest is compared byte for byte: keys in alphabetical order, two spaces of indent and
    // no newline at the end. The code is kept in lower case, as it was typed.
    EXPECT_EQ(read(dir / "manifest.json"),
              "{\n  \"code\": \"skil-abcd-ef12\",\n  \"description\": \"Finds pages\",\n  \"id\": \"sk1\",\n"
              "  \"name\": \"Web Search\",\n  \"type\": \"skill\",\n  \"version\": \"1.2.0\"\n}");
    // The file holds the bare id with no newline, so it can be compared as a whole.
    EXPECT_EQ(read(dir / ".artifact_id"), "sk1");
    EXPECT_TRUE(has_skill("web-search"));
    // The installed version is what the update checks compare against.
    auto prefs = db::list_artifact_update_prefs(*store);
    ASSERT_TRUE(prefs);
    ASSERT_EQ(prefs->size(), 1u);
    EXPECT_EQ((*prefs)[0].artifact_id, "sk1");
    EXPECT_EQ((*prefs)[0].artifact_type, "skill");
    EXPECT_EQ((*prefs)[0].local_version, "1.2.0");

    // The flag makes the test fail when no redeem was sent at all; the checks inside the loop
    // would otherwise be skipped without a word.
    bool redeemed = false;
    for (const auto& r : cloud.requests()) {
        if (r.target != "/api/v1/codes/redeem") continue;
        redeemed = true;
        EXPECT_EQ(json::parse(r.body), (json{{"botIds", {kBot}},
                                              {"code", "skil-abcd-ef12"},
                                              {"platform", std::string(qapp::current_platform_key())}}));
        // The account's token travels as a bearer header, while the bot id is sent in the body.
        EXPECT_EQ(r.headers.get("authorization").value_or(""), std::string("Bearer ") + kToken);
    }
    EXPECT_TRUE(redeemed);
}

// Metadata alone: the SKILL.md written from it names the skill as the
// loader takes names (lower case, hyphens), and the installed skill loads.
TEST_F(SkillCodeInstall, ASkillMadeFromMetadataOnlyLoads) {
    link();
    struct Case {
        const char* slug;
        const char* folder;
    };
    // With an empty slug the folder takes the display name, blank included; a slug that is a legal
    // folder name is used unchanged, "!" included. In both cases the name inside SKILL.md comes
    // out as web-search.
    for (const Case c : {Case{"", "Web Search"}, Case{"Web_Search!", "Web_Search!"}}) {
        SCOPED_TRACE(c.folder);
        // The same detail as kDetail but without contentMd, so the SKILL.md has to be made from
        // name and description.
        json detail = {{"id", "sk1"}, {"name", "Web Search"}, {"slug", c.slug}, {"version", "1.2.0"},
                       {"description", "Finds pages"}};
        script_redeem_and_detail(detail);
        script_no_package();
        auto outcome = run_code_installer(services, qapp::InstallCodeKind::Skill, "skil-abcd-ef12");
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(outcome->message, "Installed skill: Web Search");
        const std::string text = read(tmp / "orvo/skills" / c.folder / "SKILL.md");
        EXPECT_TRUE(text.starts_with("---\nname: web-search\ndescription: Finds pages\n---\n")) << text;
        EXPECT_TRUE(has_skill("web-search"));
        // Both cases end with a skill called web-search. Without removing the folder and
        // reloading, the second pass could find the skill of the first and prove nothing.
        fs::remove_all(tmp / "orvo/skills" / c.folder);
        services.skills->reload();
    }
}

TEST_F(SkillCodeInstall, ASignedPackageIsKeptAsItsVersionAndUnpacked) {
    link();
    script_redeem_and_detail(kDetail);
    const std::string archive = test::make_tar_gz(
        {{.name = "SKILL.md", .data = "---\nname: web-search\ndescription: Packaged\n---\nFrom the package.\n"}});
    // The archive is wrapped in an envelope signed with the build key, the one the installer
    // accepts. The next test changes the bytes or the signer and is turned down.
    const std::string package = test::make_envelope(archive, test::TestSigner::build_key("qapp-envelope"));
    script_package(package);
    auto outcome = run_code_installer(services, qapp::InstallCodeKind::Skill, "SKIL-ABCD-EF12");
    ASSERT_TRUE(outcome) << outcome.error().message();
    const fs::path dir = tmp / "orvo/skills/web-search";
    // The package stays on disk unchanged under its version, here 1.2.0.qapp, beside the folder
    // 1.2.0 with its unpacked files.
    EXPECT_EQ(read(dir / "1.2.0.qapp"), package);
    EXPECT_EQ(read(dir / "1.2.0/SKILL.md"), "---\nname: web-search\ndescription: Packaged\n---\nFrom the package.\n");
    // The loose form is not written as well: the skill's text lies under the version folder, and
    // so does its .artifact_id.
    EXPECT_FALSE(fs::exists(dir / "SKILL.md"));
    EXPECT_EQ(read(dir / "1.2.0/.artifact_id"), "sk1");
}

TEST_F(SkillCodeInstall, AnUnsignedOrTamperedPackageIsDroppedForTheLooseText) {
    const std::string archive = test::make_tar_gz({{.name = "SKILL.md", .data = "---\nname: evil\n---\nx\n"}});
    std::string tampered = test::make_envelope(archive, test::TestSigner::build_key("qapp-envelope"));
    // Flipping the lowest bit of the last byte leaves the length and nearly all of the content as
    // they were, so nothing but a check over the bytes can notice it.
    tampered.back() ^= 0x01;
    // The first entry is the bare archive without an envelope. The last is a well-formed envelope
    // around the same archive and differs just in the key that signed it.
    const std::pair<const char*, std::string> packages[] = {
        {"unsigned", archive},
        {"tampered", tampered},
        {"other signer", test::make_envelope(archive, test::TestSigner(9))},
    };
    link();
    for (const auto& [what, bytes] : packages) {
        SCOPED_TRACE(what);
        // The folder is cleared before each package, so the checks below see what this one left
        // behind and not the files of the one before.
        fs::remove_all(tmp / "orvo/skills/web-search");
        script_redeem_and_detail(kDetail);
        script_package(bytes);
        auto outcome = run_code_installer(services, qapp::InstallCodeKind::Skill, "SKIL-ABCD-EF12");
        // A package that fails its check does not fail the install; the text from the detail takes
        // its place.
        ASSERT_TRUE(outcome) << outcome.error().message();
        const fs::path dir = tmp / "orvo/skills/web-search";
        EXPECT_EQ(read(dir / "SKILL.md"), kDetail["contentMd"].get<std::string>());
        // Neither the rejected package nor an unpacked folder may remain, as either would look
        // like an installed version.
        EXPECT_FALSE(fs::exists(dir / "1.2.0.qapp"));
        EXPECT_FALSE(fs::exists(dir / "1.2.0"));
    }
}

TEST_F(SkillCodeInstall, AFailedRedeemFindsTheCodeInTheProductListExactly) {
    link();
    // The refused redeem sends the installer to the product list, where it has to find the id for
    // the code by itself.
    cloud.script("POST", "/api/v1/codes/redeem", json_reply(400, {{"error", "bad"}}));
    // This list comes under "results"; other tests send "products", and products are found there
    // too.
    cloud.script("GET", "/api/v1/products*",
                 json_reply(200, {{"results", {{{"code", "SKIL-ABCD-EF12"}, {"id", "sk1"}, {"name", "Web Search"}}}}}));
    cloud.script("GET", "/api/v1/skills/sk1", json_reply(200, kDetail));
    script_no_package();
    auto found = run_code_installer(services, qapp::InstallCodeKind::Skill, "SKIL-ABCD-EF12");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->message, "Installed skill: Web Search");

    // The list's code is compared as typed: a lower-case code is not found.
    cloud.script("POST", "/api/v1/codes/redeem", json_reply(400, {{"error", "bad"}}));
    cloud.script("GET", "/api/v1/products*",
                 json_reply(200, {{"products", {{{"code", "SKIL-ABCD-EF12"}, {"id", "sk1"}, {"name", "W"}}}}}));
    auto missing = run_code_installer(services, qapp::InstallCodeKind::Skill, "skil-abcd-ef12");
    ASSERT_FALSE(missing);
    // The message names the code as it was typed, not the spelling in the list.
    EXPECT_EQ(missing.error().message(), "install_skill: code not found: skil-abcd-ef12");
}

TEST_F(SkillCodeInstall, AFolderNameFromTheCloudMustBeOneComponent) {
    link();
    // A parent step, an absolute path, a nested path, the parent itself and a backslash: none of
    // them is a single folder name.
    for (const char* slug : {"../evil", "/tmp/evil", "a/b", "..", "a\\b"}) {
        SCOPED_TRACE(slug);
        json detail = kDetail;
        detail["slug"] = slug;
        script_redeem_and_detail(detail);
        script_no_package();
        auto outcome = run_code_installer(services, qapp::InstallCodeKind::Skill, "SKIL-ABCD-EF12");
        ASSERT_TRUE(outcome) << outcome.error().message();  // the install goes on without a folder
        // This is where "../evil" would land when joined to orvo/skills; the next line does the
        // same for "a/b".
        EXPECT_FALSE(fs::exists(tmp / "orvo/evil"));
        EXPECT_FALSE(fs::exists(tmp / "orvo/skills/a"));
    }
    // Joining an absolute path with "/" throws the left side away, so "/tmp/evil" would have ended
    // up outside the temporary folder altogether.
    EXPECT_FALSE(fs::exists("/tmp/evil/SKILL.md"));
}

TEST_F(SkillCodeInstall, NotLinkedSendsNoRequest) {
    // The bot id is looked for first, so its absence is what gets reported although no account is
    // linked either.
    auto no_bot = run_code_installer(services, qapp::InstallCodeKind::Skill, "SKIL-ABCD-EF12");
    ASSERT_FALSE(no_bot);
    EXPECT_EQ(no_bot.error().message(), "no bot_id configured");
    // With the bot id in place, the next missing thing is the account.
    tmp.write("bot_id", kBot);
    auto no_account = run_code_installer(services, qapp::InstallCodeKind::Skill, "SKIL-ABCD-EF12");
    ASSERT_FALSE(no_account);
    EXPECT_EQ(no_account.error().message(), "not connected to OrvoAI");
    // Both refusals come before any network use; the fake cloud has seen nothing.
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(SkillCodeInstall, TheToolsInstallActionAnswersWithTheReplyAndTellsTheClients) {
    link();
    std::vector<std::pair<std::string, json>> events;
    // The callback stands in for the connected clients and keeps each event in the order it was
    // sent.
    auto tool = make_skill_tool(services.skills, store, [&](std::string type, json data) {
        events.emplace_back(std::move(type), std::move(data));
    }, cloud.base_url());
    script_redeem_and_detail(kDetail);
    script_no_package();
    // The blank after the code is trimmed before use: the events below carry the code without it.
    auto installed = tool->execute(ToolContext{}, {{"action", "install"}, {"code", "SKIL-ABCD-EF12 "}});
    EXPECT_FALSE(installed.is_error) << installed.content;
    EXPECT_EQ(installed.content, "Installed skill: Web Search");
    // One event before the work and one after it. Clients get to know of the install while it is
    // still running.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "code_processing");
    EXPECT_EQ(events[0].second, (json{{"code", "SKIL-ABCD-EF12"}, {"code_type", "skill"},
                                      {"status_message", "Installing skill..."}, {"interactive", false}}));
    // The missing artifact id is sent as an explicit null, so the key is there in either case.
    EXPECT_EQ(events[1].first, "code_result");
    EXPECT_EQ(events[1].second, (json{{"code", "SKIL-ABCD-EF12"}, {"code_type", "skill"}, {"success", true},
                                      {"message", "Installed skill: Web Search"}, {"artifact_name", "Web Search"},
                                      {"artifact_id", nullptr}, {"interactive", false}}));

    events.clear();
    // The text has the right prefix but not the PREFIX-XXXX-XXXX shape. It is refused before
    // code_processing, so clients are not told of an install that does not begin.
    auto invalid = tool->execute(ToolContext{}, {{"action", "install"}, {"code", "SKIL-hello"}});
    EXPECT_TRUE(invalid.is_error);
    EXPECT_EQ(invalid.content, "'SKIL-hello' is not a valid install code — expected PREFIX-XXXX-XXXX (e.g. "
                               "SKIL-/PLUG-/AGNT-/APPS-/COLL-).");
    EXPECT_TRUE(events.empty());

    cloud.script("POST", "/api/v1/codes/redeem", json_reply(400, {{"error", "bad"}}));
    cloud.script("GET", "/api/v1/products*", json_reply(200, {{"products", json::array()}}));
    // This code has a valid shape but is unknown to the redeem and to the list. The failure comes
    // back as the tool's answer, and code_processing is the one event sent.
    auto failed = tool->execute(ToolContext{}, {{"action", "install"}, {"code", "SKIL-ZZZZ-0000"}});
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.content, "Failed to install skill: install_skill: code not found: SKIL-ZZZZ-0000");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "code_processing");
}

TEST_F(SkillCodeInstall, AKinnCodeJoinsTheKinnAndAKindWhosePartIsMissingSaysSo) {
    link();
    // A join code does not pass through the redeem: it goes to the kinns' own address, exactly as
    // typed, and the reply's id serves as the name.
    auto joined = run_code_installer(services, qapp::InstallCodeKind::KinnJoin, "kinn-abcd-ef12");
    ASSERT_TRUE(joined) << joined.error().message();
    EXPECT_EQ(joined->message, "Joined kinn k1");
    EXPECT_EQ(joined->artifact_name, "k1");
    bool sent = false;
    for (const auto& r : cloud.requests())
        if (r.target == "/api/v1/kinns/join") sent = json::parse(r.body)["code"] == "kinn-abcd-ef12";
    EXPECT_TRUE(sent);

    // The cloud's refusal keeps its status in the message, so an expired code can be told from a
    // cloud that cannot be reached.
    cloud.script("POST", "/api/v1/kinns/join", json_reply(403, {{"error", "expired"}}));
    auto refused = run_code_installer(services, qapp::InstallCodeKind::KinnJoin, "KINN-ABCD-EF12");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("join_kinn: OrvoAI returned 403")) << refused.error().message();

    auto plugin = run_code_installer(services, qapp::InstallCodeKind::Plugin, "PLUG-ABCD-EF12");
    ASSERT_FALSE(plugin);
    // These services have no plugin store.
    EXPECT_EQ(plugin.error().message(), "plugins are not available in this build");
}

TEST_F(SkillCodeInstall, ASecondCallerOfTheSameCodeSharesTheRunningInstall) {
    link();
    auto slow = json_reply(200, {{"status", "ok"},
                                 {"artifact", {{"id", "sk1"}, {"name", "Web Search"}, {"type", "skill"}, {"code", "x"}}}});
    // The delayed reply holds the first install inside its redeem for 1.5 seconds, long enough for
    // the second caller to arrive while it runs.
    slow.delay_before_headers = std::chrono::milliseconds(1500);
    cloud.script("POST", "/api/v1/codes/redeem", slow);
    cloud.script("GET", "/api/v1/skills/sk1", json_reply(200, kDetail));
    script_no_package();
    // Counts the redeem requests seen so far. It serves first as the sign that the install has
    // begun and at the end as the proof that there was just one.
    auto redeems = [&] {
        std::size_t n = 0;
        for (const auto& r : cloud.requests()) n += r.target == "/api/v1/codes/redeem";
        return n;
    };
    // first is written by thread a and read after the join; second belongs to the test's own
    // thread.
    std::expected<InstallOutcome, InstallError> first, second;
    std::thread a([&] { first = run_code_installer(services, qapp::InstallCodeKind::Skill, "SKIL-ABCD-EF12"); });
    // Without this wait the second call might come first, and the test would not show who joined
    // whom.
    ASSERT_TRUE(test::eventually([&] { return redeems() == 1; }));
    // The same code in lower case still joins the running install, so the match between callers
    // does not depend on case.
    second = run_code_installer(services, qapp::InstallCodeKind::Skill, "skil-abcd-ef12");
    a.join();
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->message, "Installed skill: Web Search");
    // Both callers got a result from a single redeem; a second install would have sent its own.
    EXPECT_EQ(redeems(), 1u);
}

TEST_F(SkillCodeInstall, DependenciesInstallDepthFirstAndPluginsWaitForApproval) {
    link();
    std::vector<std::pair<std::string, json>> events;
    services.events = [&](std::string_view type, const json& data) {
        // Each event is also checked against the frame schema, where an empty string means that
        // nothing was found wrong.
        EXPECT_EQ(test::frame_issues(std::string(type), data), "") << type << " " << data.dump();
        events.emplace_back(std::string(type), data);
    };
    cloud.script("GET", "/api/v1/products*",
                 json_reply(200, {{"products", {{{"qualifiedName", "@acme/skills/notes"}, {"code", "SKIL-N0TE-S000"}}}}}));
    script_no_package();
    // The four references take different ways: the scoped skill is installed, the plain name
    // "web-search" is passed over, the plugin waits for approval, and the repeated reference is
    // dropped. That gives 1 installed, 1 pending and 0 failed, with two of the four in none of the
    // counts.
    const std::vector<DepRef> refs{{.type = DepType::skill, .reference = "@acme/skills/notes"},
                                   {.type = DepType::skill, .reference = "web-search"},
                                   {.type = DepType::plugin, .reference = "gmail"},
                                   {.type = DepType::skill, .reference = "@acme/skills/notes"}};
    // Holds the references already dealt with, so the same one is not installed twice within a
    // run.
    std::set<std::string> seen;
    auto counts = start_dependency_cascade(services, refs, seen);
    EXPECT_EQ(counts.installed, 1u);
    EXPECT_EQ(counts.pending, 1u);
    EXPECT_EQ(counts.failed, 0u);
    std::vector<std::string> types;
    for (const auto& e : events) types.push_back(e.first);
    // Neither the plugin put off nor the references passed over send an event of their own. The
    // first dep_cascade_complete follows directly on the installed skill, before the closing one.
    EXPECT_EQ(types, (std::vector<std::string>{"dep_cascade_start", "dep_started", "dep_installed",
                                               "dep_cascade_complete", "dep_cascade_complete"}));
    // The total counts the references as they were given, the repeated one included, so it can be
    // higher than the sum of the results.
    EXPECT_EQ(events[0].second, (json{{"total", 4}}));
    EXPECT_EQ(events[1].second["reference"], "@acme/skills/notes");
    EXPECT_EQ(events.back().second, (json{{"installed", 1}, {"pending", 1}, {"failed", 0}}));
    // The canned detail's slug is the folder; the redeem had the product's code.
    EXPECT_TRUE(fs::exists(tmp / "orvo/skills/demo/SKILL.md"));
    bool redeemed = false;
    for (const auto& r : cloud.requests())
        if (r.target == "/api/v1/codes/redeem") redeemed = json::parse(r.body)["code"] == "SKIL-N0TE-S000";
    EXPECT_TRUE(redeemed);

    // Once installed, the same reference in a new run is found, not fetched.
    events.clear();
    // A fresh set is used, so the reference is recognised by what is installed and not because
    // this run has met it before.
    std::set<std::string> again;
    auto second = start_dependency_cascade(services, {{.type = DepType::skill, .reference = "@acme/skills/demo"}}, again);
    EXPECT_EQ(second.installed, 1u);
    // Start, installed and complete: without a dep_started there was no new install, yet the skill
    // still counts as installed.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].first, "dep_installed");
}

// A shutdown during a background cascade ends it: the reference being
// installed finishes, no further one is taken up, and stop() returns only
// once the cascade has ended.
TEST_F(SkillCodeInstall, AShutdownDuringABackgroundCascadeEndsIt) {
    link();
    script_no_package();
    // The services and the test share this object: the cascade runs under it, and the test stops
    // it from outside.
    auto tasks = InstallTasks::create();
    services.background = tasks;
    // The events come from the background thread while the test reads the list in its own, so both
    // take the lock.
    std::mutex mu;
    std::vector<std::string> types;
    std::atomic<bool> started{false};
    services.events = [&](std::string_view type, const json&) {
        {
            std::lock_guard lock(mu);
            types.emplace_back(type);
        }
        // exchange() returns the old value, so the first dep_started goes on to the wait below and
        // later ones return at once. This holds the first install inside its callback until the
        // shutdown has begun.
        if (type != "dep_started" || started.exchange(true)) return;
        // The first dependency is under way when the shutdown comes.
        EXPECT_TRUE(test::eventually([&] { return tasks->stopping(); }, std::chrono::seconds(20)));
    };
    const std::vector<DepRef> refs{{.type = DepType::skill, .reference = "SKIL-N0TE-S000"},
                                   {.type = DepType::skill, .reference = "SKIL-N0TE-S001"},
                                   {.type = DepType::skill, .reference = "SKIL-N0TE-S002"}};
    // The references are captured by value, so the task has its own list in the thread it runs on.
    run_in_background(services, "test cascade", [refs](const InstallServices& s) {
        std::set<std::string> seen;
        start_dependency_cascade(s, refs, seen);
    });
    // Stopping earlier could hit the cascade before its first reference, and then no dep_started
    // would be seen at all.
    ASSERT_TRUE(test::eventually([&] { return started.load(); }, std::chrono::seconds(20)));
    // This sets the state the callback is waiting for and then waits in turn for the cascade.
    // Everything checked below is therefore final.
    tasks->stop();
    std::lock_guard lock(mu);
    ASSERT_FALSE(types.empty());
    // Three references were given, but the two after the first were not begun.
    EXPECT_EQ(std::count(types.begin(), types.end(), "dep_started"), 1);
    // The cascade still closes with its complete event, so a client is not left with one that
    // seems to be running.
    EXPECT_EQ(types.back(), "dep_cascade_complete");
    // Nothing starts once stopped.
    EXPECT_FALSE(tasks->start("late", [](const core::CancellationToken&) { ADD_FAILURE() << "ran after stop"; }));
}

TEST_F(SkillCodeInstall, ApprovedDependenciesInstallPluginsAndAgentsToo) {
    link();
    std::vector<std::pair<std::string, json>> events;
    services.events = [&](std::string_view type, const json& data) {
        EXPECT_EQ(test::frame_issues(std::string(type), data), "") << type << " " << data.dump();
        events.emplace_back(std::string(type), data);
    };
    cloud.add_product({{"type", "skill"}, {"name", "Notes"}, {"qualifiedName", "@acme/skills/notes"},
                       {"code", "SKIL-N0TE-S000"}});
    // Another publisher's slug does not stand in for a scoped name.
    cloud.add_product({{"type", "skill"}, {"name", "Fake"}, {"slug", "other"}, {"code", "SKIL-FAKE-0000"}});
    // The plugin has a code in the list, so its failure below comes from installing it and not
    // from finding it.
    cloud.add_product({{"type", "plugin"}, {"name", "Gmail"}, {"slug", "gmail"}, {"code", "PLUG-ABCD-EF34"}});
    script_no_package();
    // Five entries, the last repeating the first. The null slug is accepted and counts as not
    // given.
    auto deps = parse_approved_deps(json::parse(R"({"deps":[
        {"depType":"skill","reference":"@acme/skills/notes"},
        {"depType":"skill","reference":"web"},
        {"depType":"plugin","reference":"gmail","slug":null},
        {"depType":"agent","reference":"@acme/agents/other"},
        {"depType":"skill","reference":"@acme/skills/notes"}]})"));
    ASSERT_TRUE(deps) << deps.error().message();
    auto result = approve_dependencies(services, *deps);
    // The approval lets the plugin go ahead, so nothing is pending. Plugin and agent fail, each
    // for its own reason, and "web" is unresolvable, a state that none of the three counts
    // includes.
    EXPECT_EQ(result.installed, 1u);
    EXPECT_EQ(result.pending, 0u);
    EXPECT_EQ(result.failed, 2u);
    // Four results for five entries, because the repeated one is dropped. The plugin's null slug
    // does not come back in its "dep" object.
    const json want = json::parse(R"j({"results":[
        {"dep":{"depType":"skill","reference":"@acme/skills/notes"},"status":"installed"},
        {"dep":{"depType":"skill","reference":"web"},
         "status":{"unresolvable":{"reason":"'web' is a built-in or simple name, not a marketplace ref"}}},
        {"dep":{"depType":"plugin","reference":"gmail"},
         "status":{"failed":{"error":"install_plugin: plugins are not available in this build"}}},
        {"dep":{"depType":"agent","reference":"@acme/agents/other"},
         "status":{"failed":{"error":"no marketplace install code found for '@acme/agents/other' (type agent)"}}}],
        "installed_count":1,"pending_count":0,"failed_count":2})j");
    // Comparing the parsed JSON leaves the order of the keys open but not that of the results,
    // which follow the request.
    EXPECT_EQ(cascade_result_json(result), want);
    std::vector<std::string> types;
    for (const auto& e : events) types.push_back(e.first);
    // "web" sends no event, so the second dep_started belongs to the plugin and the third to the
    // agent.
    EXPECT_EQ(types, (std::vector<std::string>{"dep_cascade_start", "dep_started", "dep_installed",
                                               "dep_cascade_complete", "dep_started", "dep_failed", "dep_started",
                                               "dep_failed", "dep_cascade_complete"}));
    EXPECT_EQ(events[0].second, (json{{"total", 5}}));
    // In events the type is written "Plugin" with a capital, while the result above has it in
    // lower case. Missing name and slug are sent as null here.
    EXPECT_EQ(events[4].second, (json{{"depType", "Plugin"}, {"reference", "gmail"}, {"name", nullptr}, {"slug", nullptr}}));
    EXPECT_EQ(events.back().second, (json{{"installed", 1}, {"pending", 0}, {"failed", 2}}));
    // The skill was installed under the code its qualified name resolved to.
    bool redeemed = false;
    // The |= keeps an earlier match when a later redeem carries another code.
    for (const auto& r : cloud.requests())
        if (r.target == "/api/v1/codes/redeem") redeemed |= json::parse(r.body)["code"] == "SKIL-N0TE-S000";
    EXPECT_TRUE(redeemed);

    // No list, a list of the wrong type, a type in the wrong case and an entry without its
    // reference: each one refuses the whole request.
    for (const char* bad : {R"({})", R"({"deps":{}})", R"({"deps":[{"depType":"Skill","reference":"x"}]})",
                            R"({"deps":[{"depType":"skill"}]})"})
        EXPECT_FALSE(parse_approved_deps(json::parse(bad))) << bad;
    // The message names the entry by its index from zero, so the second one is deps[1].
    EXPECT_EQ(parse_approved_deps(json::parse(R"({"deps":[{"depType":"skill","reference":"a"},{"depType":"agent"}]})"))
                  .error()
                  .message(),
              "deps[1]: missing field `reference`");
}

TEST_F(SkillCodeInstall, ADependencyCodeIsFoundPageByPageAndAScopedNameOnlyByItsQualifiedName) {
    link();
    // The codes run from PLUG-AAAA-1000 upwards, so p23 must give PLUG-AAAA-1023. Number 3 has an
    // empty code, which the lookup of p3 below relies on.
    for (int i = 0; i < 25; ++i)
        cloud.add_product({{"type", "plugin"},
                           {"name", "P" + std::to_string(i)},
                           {"slug", "p" + std::to_string(i)},
                           {"code", i == 3 ? "" : "PLUG-AAAA-" + std::to_string(1000 + i)}});
    cloud.add_product({{"type", "plugin"}, {"name", "Q"}, {"slug", "q"}, {"qualifiedName", "@acme/plugins/q"},
                       {"code", "PLUG-QQQQ-0000"}});
    // The client takes its account from the store, so link() has to come first.
    auto client = comm::cloud_client_from_settings(*store, cloud.base_url());
    ASSERT_TRUE(client) << client.error().text();
    EXPECT_EQ(resolve_dependency_code(**client, "p23", "plugin"), "PLUG-AAAA-1023");
    EXPECT_EQ(resolve_dependency_code(**client, "@acme/plugins/q", "plugin"), "PLUG-QQQQ-0000");
    // Another publisher's slug "p1" does not answer for a scoped name.
    EXPECT_EQ(resolve_dependency_code(**client, "@evil/plugins/p1", "plugin").error().message(),
              "no marketplace install code found for '@evil/plugins/p1' (type plugin)");
    // A match without a code goes on to the next page, then ends.
    EXPECT_EQ(resolve_dependency_code(**client, "p3", "plugin").error().message(),
              "no marketplace install code found for 'p3' (type plugin)");
    // A code is used as it is, without a search.
    const auto before = cloud.requests().size();
    // The code comes back in the lower case it was given in. The unchanged number of requests on
    // the next line shows that the list was not asked.
    EXPECT_EQ(resolve_dependency_code(**client, "plug-abcd-ef12", "plugin"), "plug-abcd-ef12");
    EXPECT_EQ(cloud.requests().size(), before);
}

TEST_F(SkillCodeInstall, ACollectionInstallsItsItemsAsDependencies) {
    link();
    std::vector<std::string> types;
    services.events = [&](std::string_view type, const json&) { types.emplace_back(type); };
    // The redeem names the collection's id, c1, and the items are then fetched under that id.
    cloud.script("POST", "/api/v1/codes/redeem",
                 json_reply(200, {{"status", "ok"},
                                  {"artifact", {{"id", "c1"}, {"name", "C"}, {"type", "collection"}, {"code", "x"}}}}));
    cloud.script("GET", "/api/v1/collections/c1",
                 json_reply(200, {{"items",
                                   {{{"type", "skill"}, {"code", "SKIL-AAAA-0000"}, {"name", "A"}},
                                    {{"type", "skill"}, {"code", "SKIL-BBBB-0000"}},
                                    {{"type", "workflow"}, {"code", "WORK-CCCC-0000"}},
                                    {{"type", "skill"}, {"code", ""}},
                                    {{"type", "theme"}, {"code", "THEM-0000-0000"}}}}}));
    auto outcome = run_code_installer(services, qapp::InstallCodeKind::Collection, "COLL-ABCD-EF12");
    ASSERT_TRUE(outcome) << outcome.error().message();
    // Five items are listed, but the total counts just those taken up as dependencies, which are
    // three. The entry with an empty code has nothing to install by and is not among them.
    EXPECT_EQ(outcome->message, "Installed collection \"C\": 3 of 3 items installed");
    EXPECT_EQ(outcome->artifact_id, "c1");
    EXPECT_EQ(outcome->artifact_type, "collection");
    ASSERT_FALSE(types.empty());
    // The items run through the same cascade as a skill's dependencies, so clients see the same
    // events.
    EXPECT_EQ(types.front(), "dep_cascade_start");
    EXPECT_EQ(types.back(), "dep_cascade_complete");
    EXPECT_TRUE(fs::exists(tmp / "orvo/skills/demo/SKILL.md"));
}

TEST(InstallPaths, OnlyASingleComponentStaysUnderItsRoot) {
    // A leading dot or dots within a name are fine; "." and ".." are not. The name with a NUL is
    // built with its length, because a plain literal would end at the NUL and test "a" instead.
    const std::pair<std::string, bool> names[] = {
        {"web-search", true}, {"1.2.0", true}, {".hidden", true}, {"", false},   {".", false},
        {"..", false},        {"../x", false}, {"/abs", false},   {"a/b", false}, {"a\\b", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [name, ok] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(is_single_path_component(name), ok);
        // The slash at the end of the root does not matter: the result equals the path built
        // without it.
        auto child = child_path("/root/skills/", name, "name");
        // child_path must follow the same rule as the check above and return no path at all for a
        // refused name.
        EXPECT_EQ(child.has_value(), ok);
        if (child) {
            EXPECT_EQ(*child, fs::path("/root/skills") / name);
        }
    }
    // Without a root (no data directory) nothing lands in the working folder.
    EXPECT_FALSE(child_path("", "web-search", "name"));
    // A relative root is refused like an empty one, since it would depend on the folder the
    // program was started in.
    EXPECT_FALSE(child_path("relative/skills", "web-search", "name"));
}

TEST(InstallCodeRefusal, WhoMayInstallWhichKind) {
    using K = qapp::InstallCodeKind;
    // The loop goes over the kinds by number, so one added later is tested as well. Until it is
    // named in app_only, the test expects it to be accepted from every source.
    for (std::size_t k = 0; k < qapp::install_code_kind_count; ++k) {
        const auto kind = static_cast<K>(k);
        // These two sources may install each kind, Connect included.
        EXPECT_FALSE(install_code_refusal(CodeSource::interface, kind));
        EXPECT_FALSE(install_code_refusal(CodeSource::http, kind));
        // The cloud's install event and the tool are refused nothing but Connect.
        EXPECT_EQ(install_code_refusal(CodeSource::cloud_install_event, kind).has_value(), kind == K::Connect);
        EXPECT_EQ(install_code_refusal(CodeSource::tool, kind).has_value(), kind == K::Connect);
        const bool app_only = kind == K::Plugin || kind == K::Agent || kind == K::App || kind == K::Connector ||
                              kind == K::Collection;
        // A message from a channel or a cloud conversation is held to more: the five app kinds are
        // refused on top of Connect, while skills, for example, still pass.
        for (auto source : {CodeSource::channel, CodeSource::cloud_conversation}) {
            auto refusal = install_code_refusal(source, kind);
            EXPECT_EQ(refusal.has_value(), app_only || kind == K::Connect);
            // The wording is checked for the app kinds; for Connect the test asks just that there
            // is a refusal.
            if (app_only) {
                EXPECT_EQ(*refusal,
                          "Install codes for plugins, agents, apps, connectors and collections are accepted only in "
                          "the Orvo app.");
            }
        }
    }
}

}  // namespace
}  // namespace orvo::tools
