// The registry's reload: an agent's row, automations and loaded entry
// brought back in line with its folder; the marketplace comparison for a
// package of the installed agents folder, against the fake cloud.
#include <gtest/gtest.h>

#include <fstream>

#include "cloud_sign_in.h"
#include "comm/cloud/cloud_client.h"
#include "db/agent_queries.h"
#include "db/cron_queries.h"
#include "registry_fixture.h"
#include "support/env_guard.h"
#include "support/fake_cloud_server.h"

namespace orvo::server {
namespace {

namespace fs = std::filesystem;

// Drives the agent tool's registry reload against folders written under a temporary home,
// comparing the reply text with the row, the cron jobs and the live entry it leaves. Each test
// builds its own tool over the fixture's store and slot, then edits files and reloads again, so a
// step relies on what the earlier ones left behind. The update check also needs a fake cloud made
// with kToken, its address passed through set_links, and a sign-in with that same token.
constexpr const char* kBot = kCloudBotId;
constexpr const char* kToken = "reload-test-token";

struct Reload : RegistryFixture {
    Reload() { env.set("ORVO_HOME", dir.path().string()); }
    tools::ToolResult reload(const std::string& name, const std::string& flags = "") {
        return call(R"({"resource":"registry","action":"reload","name":")" + name + "\"" + flags + "}");
    }
    // Counts the agent's jobs among the first 100 listed. A failed listing gives -1, so it can't
    // be taken for an agent without jobs.
    std::int64_t jobs(const std::string& id) {
        std::int64_t n = 0;
        const auto all = db::list_cron_jobs(*store, 100, 0);
        if (!all) return -1;
        for (const auto& job : *all) n += job.agent_id == id;
        return n;
    }
    void sign_in() { sign_in_to_cloud(dir.path(), *store, kToken); }
    orvo::test::EnvGuard env;
};

// One scheduled workflow and no inputs, which is where the reply's "1 workflows, 0 inputs" and the
// single cron job come from. The row is compared with this text character by character.
constexpr const char* kDaily = R"({"workflows":{"daily":{"trigger":{"type":"schedule","cron":"0 0 9 * * * *"}}}})";

TEST_F(Reload, FolderChangesReachTheRowTheTasksAndTheLiveEntry) {
    tools::AgentTool with_store(store, nullptr, slot);
    auto run = [&](const std::string& in) { return with_store.execute(ctx, json::parse(in)); };
    auto made = run(R"({"resource":"registry","action":"create","name":"digest-bot","description":"Sends a digest"})");
    ASSERT_FALSE(made.is_error) << made.content;
    auto row = db::get_agent_by_name(*store, "digest-bot");
    ASSERT_TRUE(row && *row);
    const std::string id = (*row)->id;
    const fs::path folder = dir / "user" / "agents" / "digest-bot";
    // The flags are pasted in right after the name, so they must begin with a comma. The
    // upper-case name still finds the agent, and the replies show the stored spelling.
    auto again = [&](const std::string& flags = "") {
        return run(R"({"resource":"registry","action":"reload","name":"DIGEST-BOT")" + flags + "}");
    };
    EXPECT_EQ(again().content, "Agent 'digest-bot' is already in sync.");

    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the reload reads it.
    std::ofstream(folder / "AGENT.md") << "You send digests.";
    std::ofstream(folder / "agent.json") << kDaily;
    auto r = again();
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content,
              "Agent 'digest-bot':\n- AGENT.md reloaded\n- agent.json reloaded (1 workflows, 0 inputs)\n"
              "- live agent updated");
    auto after = *db::get_agent(*store, id);
    EXPECT_EQ(after->agent_md, "You send digests.");
    // This column holds the text of agent.json, not the front matter of AGENT.md.
    EXPECT_EQ(after->frontmatter, kDaily);
    EXPECT_EQ(jobs(id), 1);
    {
        // The block ends the life of the read handle before later reloads update the live entry.
        auto agents = bundle.active->agents.read();
        ASSERT_TRUE(agents->contains(id));
        EXPECT_EQ(agents->at(id).agent_md, "You send digests.");
        ASSERT_TRUE(agents->at(id).config);
        EXPECT_EQ(agents->at(id).config->workflows.size(), 1u);
    }

    // White space around the same text is no change; a flag given as a
    // text is no flag; an agent of the user's folder has no update check.
    std::ofstream(folder / "agent.json") << "\n  " << kDaily << "\n";
    EXPECT_EQ(again(R"(,"check_update":"true")").content, "Agent 'digest-bot' is already in sync.");
    EXPECT_EQ(again(R"(,"check_update":true)").content, "Agent 'digest-bot' is already in sync.");

    // A definition that does not read is skipped; the row is written all the same.
    std::ofstream(folder / "agent.json") << "{broken";
    r = again();
    EXPECT_FALSE(r.is_error);
    // The reason after "skipped: " is left open; only the fixed start and the last line are
    // checked.
    EXPECT_TRUE(r.content.starts_with("Agent 'digest-bot':\n- agent.json invalid, skipped: ")) << r.content;
    EXPECT_TRUE(r.content.ends_with("\n- live agent updated")) << r.content;
    // The broken file erases nothing: the row keeps the last definition that was read, and its job
    // stays at one.
    EXPECT_EQ((*db::get_agent(*store, id))->frontmatter, kDaily);
    EXPECT_EQ(jobs(id), 1);

    // With the folder gone, reload is an error that names the full path, not a change to an empty
    // agent.
    fs::remove_all(folder);
    r = again();
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Filesystem directory not found: " + folder.string() + ". Cannot reload.");
}

TEST_F(Reload, RefusalsOfTheInput) {
    tools::AgentTool with_store(store, nullptr, slot);
    // A missing name and an empty one get the same usage text; an unknown name gets its own
    // message.
    for (const auto& [input, text] : std::vector<std::pair<std::string, std::string>>{
             {R"({"resource":"registry","action":"reload"})",
              "Missing required parameter 'name' for reload action.\nExample: agent(resource: \"registry\", action: "
              "\"reload\", name: \"my-agent\")"},
             {R"({"resource":"registry","action":"reload","name":""})",
              "Missing required parameter 'name' for reload action.\nExample: agent(resource: \"registry\", action: "
              "\"reload\", name: \"my-agent\")"},
             {R"({"resource":"registry","action":"reload","name":"ghost"})", "Agent 'ghost' not found."}}) {
        auto r = with_store.execute(ctx, json::parse(input));
        EXPECT_TRUE(r.is_error) << input;
        EXPECT_EQ(r.content, text) << input;
    }
}

// A package in the installed agents folder compared with the marketplace's
// item of its id (the fake offers version 1.0.0).
TEST_F(Reload, UpdateCheckOfAnInstalledPackage) {
    tools::AgentTool with_store(store, nullptr, slot);
    orvo::test::FakeCloudServer cloud(kToken);
    // These links carry no upgrade_agent, which is what the later apply_update without an
    // installer relies on.
    with_store.set_links({cloud.base_url(), nullptr, nullptr});
    const fs::path folder = dir / "orvo" / "agents" / "demo" / "0.9.0";
    orvo::test::AgentFolder(folder)
        .front_matter("name: Demo\ndescription: d")
        .manifest(R"({"id":"demo-id","name":"Demo","version":"0.9.0"})")
        .write();
    // The package was written after the fixture made its loader, so the loader has to read the
    // folders again before activate can find it.
    bundle.loader->reload();
    auto run = [&](const std::string& in) { return with_store.execute(ctx, json::parse(in)); };
    ASSERT_FALSE(run(R"({"resource":"registry","action":"activate","name":"demo"})").is_error);
    // The row brought in line with the folder first.
    ASSERT_FALSE(run(R"({"resource":"registry","action":"reload","name":"demo"})").is_error);
    // In sync without the flag, so the lines that follow come from the update check alone.
    EXPECT_EQ(run(R"({"resource":"registry","action":"reload","name":"demo"})").content,
              "Agent 'Demo' is already in sync.");

    EXPECT_EQ(run(R"({"resource":"registry","action":"reload","name":"demo","check_update":true})").content,
              "Agent 'Demo':\n- OrvoAI not connected \xE2\x80\x94 cannot check for updates");
    // Signed in only now, because the reply above needs a home that is not connected.
    sign_in();
    auto r = run(R"({"resource":"registry","action":"reload","name":"demo","check_update":true})");
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content,
              "Agent 'Demo':\n- update available: 0.9.0 \xE2\x86\x92 1.0.0 (use apply_update: true to upgrade)");
    // Proof that the version came from the cloud, asked for by the manifest's id and not by the
    // agent's name.
    bool asked = false;
    for (const auto& req : cloud.requests())
        if (req.method == "GET" && req.target == "/api/v1/skills/demo-id") asked = true;
    EXPECT_TRUE(asked);

    // Asked to upgrade with no marketplace install at hand: said so, and
    // the reload goes on.
    r = run(R"({"resource":"registry","action":"reload","name":"demo","check_update":true,"apply_update":true})");
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content,
              "Agent 'Demo':\n- upgrade failed: agent upgrade requires the running app (no installer configured)\n"
              "- live agent updated");

    // With the marketplace install at hand it runs for the row (its id,
    // name and kind), and its failure is told while the reload goes on.
    std::vector<std::string> upgrades;
    // Captured by reference: while it holds text the stub fails with that text, and once cleared
    // the stub succeeds, with no need to set the links again.
    std::string refusal = "fetch agent detail: busy";
    tools::AgentToolLinks links{cloud.base_url(), nullptr, nullptr};
    links.upgrade_agent = [&](const comm::CloudClient&, const std::string& id, const std::string& name,
                              const std::string& kind) -> std::expected<void, std::string> {
        upgrades.push_back(id + "|" + name + "|" + kind);
        if (!refusal.empty()) return std::unexpected(refusal);
        return {};
    };
    with_store.set_links(std::move(links));
    r = run(R"({"resource":"registry","action":"reload","name":"demo","check_update":true,"apply_update":true})");
    EXPECT_EQ(r.content, "Agent 'Demo':\n- upgrade failed: fetch agent detail: busy\n- live agent updated");
    refusal.clear();
    // The stub installs nothing, so the manifest still says 0.9.0 and the step to 1.0.0 is offered
    // a second time.
    r = run(R"({"resource":"registry","action":"reload","name":"demo","check_update":true,"apply_update":true})");
    EXPECT_FALSE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("Agent 'Demo':\n- upgraded from 0.9.0 \xE2\x86\x92 1.0.0")) << r.content;
    // One call for the refused try and one for the successful one; the try without an installer
    // never reached the stub.
    ASSERT_EQ(upgrades.size(), 2u);
    EXPECT_TRUE(upgrades[0].starts_with("demo-id|Demo|")) << upgrades[0];

    // The folder is still called 0.9.0, so "up to date" shows that the version is read from the
    // manifest and not from the path.
    std::ofstream(folder / "manifest.json") << R"({"id":"demo-id","name":"Demo","version":"1.0.0"})";
    EXPECT_EQ(run(R"({"resource":"registry","action":"reload","name":"demo","check_update":true})").content,
              "Agent 'Demo':\n- up to date (version 1.0.0)");
}

}  // namespace
}  // namespace orvo::server
