/*
 * Checks the on-disk side of a research run: its folder, its `meta.json` record and the workers'
 * findings files. A run is created as planning, moves through status updates, and gets a
 * completion time when it reaches a terminal state. Finding the active run and recovering orphaned
 * ones both scan the run folders and pass over records that cannot be read. Times are plain
 * numbers passed in by the test, so no clock is involved.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "support/temp_dir.h"
#include "tools/deep_research/run_dir.h"
#include "tools/deep_research/run_records.h"

namespace orvo::tools::deep_research {
namespace {

// Builds a record without `completed_at`. The id and status are pasted in unescaped, so pass only
// text that needs no JSON escaping.
std::string meta_text(const std::string& id, const std::string& status, std::int64_t created) {
    return R"({"run_id":")" + id + R"(","query":"q","status":")" + status + R"(","created_at":)" +
           std::to_string(created) + "}";
}

TEST(ResearchRunMeta, WrittenInFieldOrderWithNullCompletion) {
    test::TempDir dir;
    // The query mixes quotes, a control character, a non-ASCII letter and a slash: the first two
    // are escaped, the others are written as they are.
    auto run = create_research_run(dir.path(), "research-1", "what \"is\"\x01 \xC3\xA4/x?", 1700);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(test::read_file(*run / "meta.json"),
              "{\n  \"run_id\": \"research-1\",\n  \"query\": \"what \\\"is\\\"\\u0001 \xC3\xA4/x?\",\n"
              "  \"status\": \"planning\",\n  \"created_at\": 1700,\n  \"completed_at\": null\n}");
    EXPECT_TRUE(std::filesystem::is_directory(*run / "sources"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "research").c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions: the folder is open to its
    // owner only, and the record can be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((*run / "meta.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ResearchRunMeta, StatusUpdatesStampTerminalStatesOnly) {
    test::TempDir dir;
    // Starts from a record with shuffled members, an unknown one, a negative creation time and a
    // completion time that is already set, to show what survives a rewrite.
    auto run = dir.write("r/meta.json", R"({"extra":1,"created_at":-5,"status":"running","query":"q","run_id":"r","completed_at":9})");
    const auto folder = run.parent_path();
    // Running is not terminal, so the time 50 is ignored and the stored 9 stays.
    ASSERT_TRUE(update_run_status(folder, RunStatus::running, 50));
    auto meta = read_run_meta(test::read_file(run));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->completed_at, 9);
    EXPECT_EQ(meta->created_at, -5);
    // The file is written again from the parsed record, so a member the record does not know is
    // lost.
    EXPECT_EQ(test::read_file(run).find("extra"), std::string::npos);
    ASSERT_TRUE(update_run_status(folder, RunStatus::cancelled, 50));
    EXPECT_EQ(read_run_meta(test::read_file(run))->completed_at, 50);
    // A later terminal status replaces the earlier stamp, 50 by 60; the first one is not kept.
    ASSERT_TRUE(update_run_status(folder, RunStatus::completed, 60));
    EXPECT_EQ(read_run_meta(test::read_file(run))->completed_at, 60);
}

TEST(ResearchRunMeta, UnreadableRecordsAreRefusedUntouched) {
    // Wrong case, an unknown status, times written as 1.0 or 1e3, a missing time, a repeated
    // member, and an array with nothing in it. A time must be written as an integer, even where
    // the other form has a whole value.
    const char* bad[] = {
        R"({"run_id":"r","query":"q","status":"Running","created_at":1})",
        R"({"run_id":"r","query":"q","status":"done","created_at":1})",
        R"({"run_id":"r","query":"q","status":"running","created_at":1.0})",
        R"({"run_id":"r","query":"q","status":"running","created_at":1e3})",
        R"({"run_id":"r","query":"q","status":"running"})",
        R"({"run_id":"r","run_id":"r","query":"q","status":"running","created_at":1})",
        R"([])",
    };
    for (const char* text : bad) {
        test::TempDir dir;
        auto path = dir.write("r/meta.json", text);
        auto r = update_run_status(path.parent_path(), RunStatus::failed, 5);
        ASSERT_FALSE(r) << text;
        EXPECT_TRUE(r.error().message().starts_with("Failed to parse meta.json: ")) << r.error().message();
        // The record is parsed before anything is written, so a file that cannot be understood
        // keeps its exact bytes.
        EXPECT_EQ(test::read_file(path), text);
    }
    test::TempDir dir;
    auto missing = update_run_status(dir.path(), RunStatus::failed, 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Failed to read meta.json: No such file or directory");
}

TEST(ResearchRunDir, RecreatingKeepsOtherFiles) {
    test::TempDir dir;
    auto first = create_research_run(dir.path(), "r", "q", 1);
    ASSERT_TRUE(first);
    dir.write("research/r/sources/a.txt", "kept");
    ASSERT_TRUE(update_run_status(*first, RunStatus::completed, 3));
    // Creating a run under an existing id starts its record over, with planning as the status and
    // no completion time, but does not clear the folder.
    ASSERT_TRUE(create_research_run(dir.path(), "r", "q2", 4));
    EXPECT_EQ(test::read_file(*first / "sources/a.txt"), "kept");
    auto meta = read_run_meta(test::read_file(*first / "meta.json"));
    EXPECT_EQ(meta->status, RunStatus::planning);
    EXPECT_FALSE(meta->completed_at);
}

TEST(ResearchRunDir, ActiveRunIsTheNewestPlanningOrRunning) {
    test::TempDir dir;
    const auto root = dir / "research";
    EXPECT_FALSE(find_active_run(root));
    dir.write("research/old/meta.json", meta_text("old", "running", 10));
    dir.write("research/newer/meta.json", meta_text("newer", "completed", 30));
    dir.write("research/bad/meta.json", meta_text("bad", "Planning", 40));
    dir.write("research/none/x.txt", "x");
    // `newer` has a later time but is completed, `bad` has the latest time but a status in the
    // wrong case, and `none` has no record. That leaves `old`, created at 10.
    EXPECT_EQ(find_active_run(root), root / "old");
    dir.write("research/mid/meta.json", meta_text("mid", "planning", 20));
    // Now two runs qualify, and 20 beats 10; a planning run counts as much as a running one.
    EXPECT_EQ(find_active_run(root), root / "mid");
}

TEST(ResearchRunDir, WorkerFindingsAreCheckedThenWritten) {
    test::TempDir dir;
    // A worker with nothing to report still gets a file, with both lists written out as empty.
    WorkerFindings empty{.subtask_id = "s1"};
    ASSERT_TRUE(write_worker_findings(dir.path(), empty));
    EXPECT_EQ(test::read_file(dir / "worker_s1.json"),
              "{\n  \"subtask_id\": \"s1\",\n  \"findings\": [],\n  \"gaps\": []\n}");
    // The first claim is a single space and passes, because only an empty string is refused. The
    // error therefore names finding[1], whose source is empty.
    WorkerFindings two{.subtask_id = "s1",
                       .findings = {{.claim = " ", .source_url = "u", .confidence = 0.9F},
                                    {.claim = "c", .source_url = ""}},
                       .gaps = {"g"}};
    auto refused = write_worker_findings(dir.path(), two);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "finding[1].source_url is empty");
    // The earlier file is intact, so the findings are checked before the file is replaced.
    EXPECT_EQ(test::read_file(dir / "worker_s1.json"),
              "{\n  \"subtask_id\": \"s1\",\n  \"findings\": [],\n  \"gaps\": []\n}");
    two.findings[1].source_url = "v";
    // JSON has no NaN, so this confidence is written as null. The float 0.9F comes out as 0.9 and
    // not with the extra digits it would show when widened to double.
    two.findings[1].confidence = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(write_worker_findings(dir.path(), two));
    EXPECT_EQ(test::read_file(dir / "worker_s1.json"),
              "{\n  \"subtask_id\": \"s1\",\n  \"findings\": [\n    {\n      \"claim\": \" \",\n"
              "      \"source_url\": \"u\",\n      \"source_ref\": \"\",\n      \"confidence\": 0.9,\n"
              "      \"quote\": \"\"\n    },\n    {\n      \"claim\": \"c\",\n      \"source_url\": \"v\",\n"
              "      \"source_ref\": \"\",\n      \"confidence\": null,\n      \"quote\": \"\"\n    }\n  ],\n"
              "  \"gaps\": [\n    \"g\"\n  ]\n}");
    WorkerFindings no_claim{.subtask_id = "s2", .findings = {{.claim = "", .source_url = "u"}}};
    EXPECT_EQ(write_worker_findings(dir.path(), no_claim).error().message(), "finding[0].claim is empty");
    // An id that could leave the folder, hide the file or contain a space is treated as no id at
    // all.
    for (const char* id : {"", "../x", ".hidden", "a/b", "a b"}) {
        WorkerFindings f{.subtask_id = id};
        auto r = write_worker_findings(dir.path(), f);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().message(), "subtask_id is required");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "worker_.json"));
}

TEST(ResearchRunDir, RecoveryFailsUnfinishedRunsOnly) {
    test::TempDir dir;
    dir.write("research/a/meta.json", meta_text("a", "running", 1));
    const std::string done = R"({"run_id":"b","query":"q","status":"completed","created_at":1,"completed_at":2})";
    dir.write("research/b/meta.json", done);
    dir.write("research/c/meta.json", meta_text("c", "synthesizing", 1));
    dir.write("research/d/meta.json", meta_text("d", "Running", 1));
    // Runs `a` and `c` are unfinished and become failed. `b` is completed and `d` has an
    // unreadable status, so neither is counted.
    EXPECT_EQ(recover_orphaned_runs(dir / "research", 77), 2u);
    EXPECT_EQ(read_run_meta(test::read_file(dir / "research/a/meta.json"))->status, RunStatus::failed);
    EXPECT_EQ(read_run_meta(test::read_file(dir / "research/c/meta.json"))->completed_at, 77);
    EXPECT_EQ(test::read_file(dir / "research/b/meta.json"), done);
    // Running recovery again finds nothing, since the first pass left its runs in a terminal
    // state. A missing root folder also counts as zero.
    EXPECT_EQ(recover_orphaned_runs(dir / "research", 78), 0u);
    EXPECT_EQ(recover_orphaned_runs(dir / "missing", 78), 0u);
}

// A run folder that is a link (to a run elsewhere) is not ours to rewrite.
TEST(ResearchRunDir, RecoverySkipsLinkedRunFolders) {
    test::TempDir dir;
    const std::string running = meta_text("elsewhere", "running", 1);
    dir.write("outside/run/meta.json", running);
    dir.write("research/a/meta.json", meta_text("a", "running", 1));
    std::filesystem::create_directories(dir / "research");
    // The link's target holds a record that says running, so only the check for a link keeps it
    // from being recovered.
    std::filesystem::create_directory_symlink(dir / "outside/run", dir / "research/linked");
    EXPECT_EQ(recover_orphaned_runs(dir / "research", 77), 1u);
    EXPECT_EQ(test::read_file(dir / "outside/run/meta.json"), running);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "research/linked"));
    EXPECT_EQ(read_run_meta(test::read_file(dir / "research/a/meta.json"))->status, RunStatus::failed);
    // Nor does it take findings.
    EXPECT_FALSE(run_takes_findings(dir / "research/linked"));
    // `a` has just been failed, and the linked run is still marked running, so finding no active
    // run shows that the search skips links as well.
    EXPECT_FALSE(find_active_run(dir / "research"));
}

}  // namespace
}  // namespace orvo::tools::deep_research
