// The real program: a file a run's tool writes becomes a versioned work
// document, reported with the run's end, stored on the answer and served
// by the file route; a picture that holds a web page is refused.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/hash.h"
#include "db/statement.h"
#include "db/store.h"
#include "net/http_client.h"
#include "support/orvo_process.h"
#include "support/os_call_model.h"
#include "support/temp_dir.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives the running program through one scripted file write at a time and checks what each write
// leaves behind: in the frames of the run, on the file route, in the program's log and in its
// database. write_file sends a single os call and collects the frames that RunFrames holds; the
// test keeps the artifact entry of the first write and measures the later writes against it. The
// database is opened only after the program has stopped, so the final counts cover the whole
// sequence of four writes.
struct RunFrames {
    json tool_start;
    json tool_result;
    json complete;
};

// Reads frames until chat_complete arrives, keeping the data of the latest tool_start and
// tool_result seen on the way. If no frame comes within 90 seconds it records a failure without
// aborting the test and returns what it has; the missing parts stay null, so a size check on their
// artifacts then fails with 0.
RunFrames write_file(orvo::test::WsTestClient& ws, const std::string& id, const std::string& path,
                     const std::string& content) {
    orvo::test::send_os_call(ws, id, {{"resource", "file"}, {"action", "write"}, {"path", path}, {"content", content}});
    RunFrames out;
    while (true) {
        auto t = ws.next_text(90s);
        if (!t) {
            ADD_FAILURE() << "no chat_complete for " << path;
            return out;
        }
        auto f = json::parse(*t);
        // A frame that asked for approval has been answered here and carries no result of the run,
        // so it is skipped before its type is looked at.
        if (orvo::test::approve_if_asked(ws, f)) continue;
        const std::string type = f.value("type", "");
        if (type == "tool_start") out.tool_start = f["data"];
        if (type == "tool_result") out.tool_result = f["data"];
        if (type == "chat_complete") {
            out.complete = f["data"];
            return out;
        }
    }
}

TEST(RunArtifactsProgram, AWrittenReportBecomesAVersionedDocumentAndAFakePictureNothing) {
    orvo::test::OsCallProgram app;
    ASSERT_EQ(app.error(), "");
    auto& ws = *app.ws;
    orvo::test::TempDir work;
    const std::string report = (work / "files/report.html").string();
    const std::string page = "<!DOCTYPE html><html><body><h1>Q3</h1></body></html>";

    auto first = write_file(ws, "m-a1", report, page);
    EXPECT_EQ(first.tool_start["label"], "writing file") << first.tool_start.dump();
    EXPECT_EQ(first.tool_result["outcome"], "Wrote file");
    ASSERT_EQ(first.complete["artifacts"].size(), 1u) << first.complete.dump() << "\n" << app.orvo.output();
    const json doc = first.complete["artifacts"][0];
    // The blob's address is built from the SHA-256 of the bytes and the extension, not from the
    // file's name or folder, so equal content leads to an equal address.
    const std::string url = "/api/v1/files/work/blobs/" + core::sha256_hex(page) + ".html";
    EXPECT_EQ(doc["filename"], "report.html");
    EXPECT_EQ(doc["kind"], "document");
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["url"], url);
    EXPECT_TRUE(doc["documentId"].is_string());

    net::HttpClient http;
    auto served = http.send(net::HttpRequest::get(app.orvo.base_url() + url));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, page);
    EXPECT_TRUE(served->headers.value_or("content-type").starts_with("text/html")) << served->headers.value_or("content-type");
    // The slashes are percent-encoded, so the dots and the path reach the route as one segment of
    // the address. It points at the kind of path the database has below the home directory, and
    // only an answer of 200 would fail the check.
    auto refused = http.send(net::HttpRequest::get(app.orvo.base_url() + "/api/v1/files/..%2Fdata%2Forvo.db"));
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->status, 200);

    // The same bytes again: the same document and version.
    auto again = write_file(ws, "m-a2", report, page);
    ASSERT_EQ(again.complete["artifacts"].size(), 1u);
    // Comparing the whole entry covers the document id, the version and the address at once.
    EXPECT_EQ(again.complete["artifacts"][0], doc);
    // Changed bytes: version 2 of that document.
    auto changed = write_file(ws, "m-a3", report, page + "<p>more</p>");
    ASSERT_EQ(changed.complete["artifacts"].size(), 1u);
    EXPECT_EQ(changed.complete["artifacts"][0]["version"], 2);
    EXPECT_EQ(changed.complete["artifacts"][0]["documentId"], doc["documentId"]);

    // A picture holding a web page is no artifact.
    auto fake = write_file(ws, "m-a4", (work / "files/report.png").string(), page);
    // The key must be present with an empty list; a missing key would read as null and fail the
    // comparison.
    EXPECT_EQ(fake.complete["artifacts"], json::array());
    ws.close();
    // Stopping first completes the log searched below and ends the program's own use of the
    // database before the test opens the file.
    ASSERT_TRUE(app.orvo.stop());
    EXPECT_NE(app.orvo.output().find(
                  "run-produced media rejected: file bytes don't match its extension (likely a saved error page)"),
              std::string::npos);

    auto store = db::open_store((app.orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store);
    auto conn = db::get_conn(**store);
    ASSERT_TRUE(conn);
    // A failed query gives -1, which matches none of the expected counts, so an error can't pass
    // as an empty table.
    auto count = [&](const char* sql) {
        auto n = (*conn)->query_one(sql, {}, [](const db::Row& r) { return r.get_i64(0); });
        return n ? *n : -1;
    };
    // Four writes leave one document with two versions: the first and the changed page count,
    // while the repeated bytes and the refused picture add no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_documents"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_document_versions"), 2);
    // The join finds a row only when version 2 names the id of version 1 as its parent, so this
    // checks the link and not just the numbers.
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_document_versions v2 JOIN work_document_versions v1 "
                    "ON v2.parent_version_id = v1.id WHERE v2.version_number = 2 AND v1.version_number = 1"),
              1);
    // The third answer carries version 2 in its metadata.
    auto meta = (*conn)->query_all(
        "SELECT metadata FROM chat_messages WHERE role = 'assistant' AND metadata LIKE '%artifacts%' "
        "ORDER BY created_at, rowid",
        {}, [](const db::Row& r) { return r.get_string(0); });
    ASSERT_TRUE(meta);
    // Three of the four answers match, the repeated write among them; the answer of the refused
    // picture has no artifacts in its metadata.
    ASSERT_EQ(meta->size(), 3u);
    EXPECT_EQ(json::parse(meta->at(0))["artifacts"], json::array({doc}));
    EXPECT_EQ(json::parse(meta->at(2))["artifacts"][0]["version"], 2);
}

}  // namespace
}  // namespace orvo::server::test
