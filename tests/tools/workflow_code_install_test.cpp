// Workflow codes installed over a fake cloud: the loose files and row, a
// reinstall that updates the row, a signed package unpacked beside its
// file, an unsigned one dropped for the loose files, and failures that are
// reported as failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/workflow_queries.h"
#include "support/qapp_packages.h"
#include "code_install_fixture.h"

namespace orvo::tools {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::json_reply;

constexpr const char* kCode = "WORK-ABCD-EF12";

std::string read(const fs::path& p) { return testing::read_file(p); }

// Kept as parsed JSON so that the tests compare content and do not depend on spacing or key order
// in the stored text.
const json kDefinition = json::parse(R"({"name":"Digest","activities":[{"id":"a","intent":"sum up"}]})");

struct WorkflowCodeInstall : testing::LinkedCloud {
    // Queues the answers for the first two steps of an install: the redeemed code, then the
    // workflow detail. The tests call it again before each further install.
    void script(const json& detail) {
        cloud.script("POST", "/api/v1/codes/redeem", testing::redeemed("w1", "Digest", "workflow", kCode));
        cloud.script("GET", "/api/v1/skills/w1", json_reply(200, detail));
    }
    void script_package(const std::string& bytes) {
        // The trailing * leaves the last part of the download path open, so these tests do not
        // depend on its value.
        cloud.script("GET", "/api/v1/apps/w1/download/*",
                     test::ScriptedResponse::text(200, bytes, "application/octet-stream"));
    }
    void script_no_package() {
        // Three 404 answers leave room for up to three download requests in one install.
        for (int i = 0; i < 3; ++i) cloud.script("GET", "/api/v1/apps/w1/download/*", json_reply(404, {{"error", "none"}}));
    }
    std::optional<db::WorkflowRow> row() const {
        // The query can fail or succeed without finding a row; both end as nullopt. The row is
        // read from the store on each call, so a check after an install sees the new state.
        auto r = db::get_workflow(*store, "w1");
        return r && *r ? std::optional(**r) : std::nullopt;
    }
};

TEST_F(WorkflowCodeInstall, WithoutAPackageTheLooseFilesAndTheRowAreWrittenAndAReinstallUpdatesThem) {
    script({{"id", "w1"}, {"slug", "digest"}, {"version", "1.0.0"}, {"contentMd", "# Digest\n"},
            {"typeConfig", kDefinition}, {"downloadUrl", ""}});
    script_no_package();
    auto outcome = run_code_installer(services, qapp::InstallCodeKind::Workflow, kCode);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->message, "Installed workflow: Digest");
    // The folder is named after the slug "digest", not the display name "Digest" or the id.
    const fs::path dir = tmp / "orvo/workflows/digest";
    EXPECT_EQ(read(dir / "WORKFLOW.md"), "# Digest\n");
    EXPECT_EQ(json::parse(read(dir / "workflow.json")), kDefinition);
    ASSERT_TRUE(row());
    EXPECT_EQ(row()->code, kCode);
    EXPECT_EQ(row()->version, "1.0.0");
    EXPECT_EQ(json::parse(row()->definition), kDefinition);
    EXPECT_EQ(row()->skill_md, "# Digest\n");
    // With loose files the path in the row is the folder; with a package it is the .qapp file, as
    // the next test shows.
    EXPECT_EQ(row()->qapp_path, dir.string());
    // An empty download address is no address: the apps path is asked.
    bool asked = false;
    for (const auto& r : cloud.requests()) asked = asked || r.target.starts_with("/api/v1/apps/w1/download/");
    EXPECT_TRUE(asked);

    // The second detail has no download address at all, where the first had an empty one. The id
    // is the same, so the new version has to appear in the existing row.
    script({{"id", "w1"}, {"slug", "digest"}, {"version", "1.1.0"}, {"contentMd", "# Digest v2\n"},
            {"typeConfig", kDefinition}});
    script_no_package();
    ASSERT_TRUE(run_code_installer(services, qapp::InstallCodeKind::Workflow, kCode));
    EXPECT_EQ(row()->version, "1.1.0");
    EXPECT_EQ(row()->skill_md, "# Digest v2\n");
    EXPECT_EQ(read(dir / "WORKFLOW.md"), "# Digest v2\n");
}

TEST_F(WorkflowCodeInstall, ASignedPackageIsUnpackedAndAnUnsignedOneFallsBackToTheLooseFiles) {
    // The same archive is used twice: first inside a signed envelope, then bare.
    const std::string archive = test::make_tar_gz({{.name = "workflow.json", .data = kDefinition.dump()}});
    script({{"id", "w1"}, {"slug", "digest"}, {"version", "2.0.0"}, {"typeConfig", kDefinition}});
    script_package(test::make_envelope(archive, test::TestSigner::build_key("qapp-envelope")));
    ASSERT_TRUE(run_code_installer(services, qapp::InstallCodeKind::Workflow, kCode));
    const fs::path dir = tmp / "orvo/workflows/digest";
    // The package is kept under its version number and unpacked into a folder of that name next to
    // it.
    EXPECT_TRUE(fs::exists(dir / "2.0.0.qapp"));
    EXPECT_EQ(json::parse(read(dir / "2.0.0/workflow.json")), kDefinition);
    EXPECT_EQ(row()->qapp_path, (dir / "2.0.0.qapp").string());

    // Removes what the first install left, so the checks below can pass only on files written by
    // the second. The row stays and must change from the package path back to the folder.
    fs::remove_all(dir);
    script({{"id", "w1"}, {"slug", "digest"}, {"version", "3.0.0"}, {"typeConfig", kDefinition}});
    script_package(archive);  // no envelope
    ASSERT_TRUE(run_code_installer(services, qapp::InstallCodeKind::Workflow, kCode));
    // Neither the rejected package nor an unpacked folder may remain, though the install itself
    // succeeds.
    EXPECT_FALSE(fs::exists(dir / "3.0.0.qapp"));
    EXPECT_FALSE(fs::exists(dir / "3.0.0"));
    EXPECT_EQ(json::parse(read(dir / "workflow.json")), kDefinition);
    EXPECT_EQ(row()->qapp_path, dir.string());
}

TEST_F(WorkflowCodeInstall, APersistFailureIsReportedAndWritesNothing) {
    struct Case {
        const char* what;
        json detail;
        std::string error;
    };
    // The slug and the version become parts of a path, so one that climbs upward or contains a
    // slash is refused. Both cases must fail before a row is stored.
    const std::vector<Case> cases{
        {"slug climbs out", {{"id", "w1"}, {"slug", "../evil"}}, "refusing workflow folder name '../evil'"},
        {"version is a path", {{"id", "w1"}, {"slug", "digest"}, {"version", "a/b"}}, "refusing workflow version 'a/b'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script(c.detail);
        auto outcome = run_code_installer(services, qapp::InstallCodeKind::Workflow, kCode);
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().message().starts_with(c.error)) << outcome.error().message();
        EXPECT_FALSE(row());
        // "../evil" joined to orvo/workflows would end up here, one level above the workflows
        // folder.
        EXPECT_FALSE(fs::exists(tmp / "orvo/evil"));
    }
    // Here the code is redeemed but the detail request gets a 404; the error must name the step
    // that failed.
    cloud.script("POST", "/api/v1/codes/redeem", testing::redeemed("w1", "Digest", "workflow", kCode));
    cloud.script("GET", "/api/v1/skills/w1", json_reply(404, {{"error", "gone"}}));
    auto outcome = run_code_installer(services, qapp::InstallCodeKind::Workflow, kCode);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().message().starts_with("fetch workflow detail: ")) << outcome.error().message();
}

}  // namespace
}  // namespace orvo::tools
