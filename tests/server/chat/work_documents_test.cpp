// Documents a run wrote under the file route, kept as versions in a real
// SQLite file: new, unchanged and changed content, shared blobs, what stays
// a bare URL, and two runs writing one document at once.
#include "server/chat/work_documents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/hash.h"
#include "db/chat_queries.h"
#include "db/integration_queries.h"
#include "db/statement.h"
#include "db/store.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A migrated store holding one chat, "c1", and a separate data directory where a test writes the
// files that its URLs name. version() passes both to the code under test, and count() then reads
// the tables directly to see what was written.
struct Documents {
    Documents() {
        orvo::test::copy_migrated_db(dir / "orvo.db");
        auto opened = db::open_store((dir / "orvo.db").string());
        // A fatal assertion cannot be used in a constructor, so a failed open is recorded as a
        // failure and the remaining setup is skipped, leaving store null.
        if (!opened) {
            ADD_FAILURE() << opened.error().to_string();
            return;
        }
        store = *opened;
        EXPECT_TRUE(db::create_chat_with_title(*store, "c1", "Chat"));
    }
    // The result is an array with one entry per URL, in the order given: an object for a versioned
    // document, or the URL string itself when nothing was versioned.
    json version(const std::vector<std::string>& urls, std::optional<std::string_view> message = std::nullopt) {
        return version_work_documents(*store, data.path(), "c1", message, urls);
    }
    // A table name cannot be bound as an SQL parameter, so it is joined into the text; callers
    // pass literals. A failed query gives -1, which matches no expected count.
    std::int64_t count(const char* table) const {
        auto conn = db::get_conn(*store);
        auto n = (*conn)->query_one(std::string("SELECT COUNT(*) FROM ") + table, {},
                                    [](const db::Row& r) { return r.get_i64(0); });
        return n ? *n : -1;
    }

    // Members are destroyed in reverse order, so the store handle is released before the directory
    // that holds its database file.
    orvo::test::TempDir dir;
    orvo::test::TempDir data;
    std::shared_ptr<db::Store> store;
};

const std::string kPage = "<html><body>report</body></html>";

TEST(WorkDocuments, ANewDocumentThenTheSameBytesThenChangedBytes) {
    Documents d;
    d.data.write("files/report.html", kPage);
    auto first = d.version({"/api/v1/files/report.html"}, "m1");
    ASSERT_TRUE(first.is_array() && first.size() == 1u) << first.dump();
    // A reference into first, which must therefore stay unchanged: it is the baseline for the
    // later versions.
    const auto& v1 = first[0];
    const std::string hash = core::sha256_hex(kPage);
    EXPECT_EQ(v1["filename"], "report.html");
    EXPECT_EQ(v1["kind"], "document");
    EXPECT_EQ(v1["version"], 1);
    // The blob is named by the hash of its content plus the extension, so equal bytes with the
    // same extension lead to the same URL.
    EXPECT_EQ(v1["url"], "/api/v1/files/work/blobs/" + hash + ".html");
    EXPECT_EQ(v1["documentId"].get<std::string>().size(), 36u);
    // Together with the five members checked above, this rules out any extra member.
    EXPECT_EQ(v1.size(), 5u);
    EXPECT_TRUE(fs::exists(d.data / "files/work/blobs" / (hash + ".html")));
    EXPECT_EQ(d.count("work_documents"), 1);
    EXPECT_EQ(d.count("work_document_versions"), 1);
    EXPECT_EQ(d.count("work_content_blobs"), 1);
    auto latest = db::get_latest_work_document_version(*d.store, v1["documentId"].get<std::string>());
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->parent_version_id, std::nullopt);
    EXPECT_EQ((*latest)->message_id, "m1");

    // The same bytes: the same object, nothing written.
    EXPECT_EQ(d.version({"/api/v1/files/report.html"}), first);
    EXPECT_EQ(d.count("work_document_versions"), 1);

    d.data.write("files/report.html", kPage + "<p>more</p>");
    auto second = d.version({"/api/v1/files/report.html"});
    EXPECT_EQ(second[0]["version"], 2);
    EXPECT_EQ(second[0]["documentId"], v1["documentId"]);
    auto v2 = db::get_work_document_version(*d.store, v1["documentId"].get<std::string>(), 2);
    ASSERT_TRUE(v2 && *v2);
    // latest was read before the second write, so its id is still that of version 1, the expected
    // parent.
    EXPECT_EQ((*v2)->parent_version_id, (*latest)->id);
    EXPECT_EQ((*v2)->content_hash, core::sha256_hex(kPage + "<p>more</p>"));

    // Content an earlier version had reuses its blob and its registry row.
    d.data.write("files/copy.html", kPage);
    // The new name copy.html holds version 1's bytes. Three contents were written but only two
    // differ, so the blob count stays at 2.
    auto copy = d.version({"/api/v1/files/copy.html"});
    EXPECT_EQ(copy[0]["url"], v1["url"]);
    EXPECT_EQ(d.count("work_content_blobs"), 2);
}

TEST(WorkDocuments, KindsNamesAndBareUrls) {
    Documents d;
    d.data.write("files/data.CSV", "a,b");
    d.data.write("files/Makefile", "all:");
    d.data.write("files/sub/dir/notes.md", "# one");
    d.data.write("files/shot.png", "\x89PNG");
    // Lies in the data root, outside files/, so the "../orvo.db" URL below names a file that does
    // exist; it stays bare because of its path, not because the file is missing.
    d.data.write("orvo.db", "secret");
    auto out = d.version({"/api/v1/files/data.CSV", "/api/v1/files/Makefile", "/api/v1/files/sub/dir/notes.md",
                          "/api/v1/files/shot.png", "https://example.org/a.html", "/api/v1/files/missing.md",
                          "/api/v1/files/../orvo.db", "/api/v1/files//etc/hostname"});
    ASSERT_EQ(out.size(), 8u) << out.dump();
    EXPECT_EQ(out[0]["kind"], "table");
    // The extension is matched and written in lower case: data.CSV is a table and its blob ends in
    // ".csv".
    EXPECT_EQ(out[0]["url"], "/api/v1/files/work/blobs/" + core::sha256_hex("a,b") + ".csv");
    EXPECT_EQ(out[1]["kind"], "document");
    // Without an extension the blob name is the bare hash, with no trailing dot, and the kind
    // falls back to document.
    EXPECT_EQ(out[1]["url"], "/api/v1/files/work/blobs/" + core::sha256_hex("all:"));
    EXPECT_EQ(out[2]["filename"], "notes.md");
    // An image, an outside address, a missing file and two paths that leave files/ each keep their
    // place as plain strings.
    for (std::size_t i = 3; i < 8; ++i) EXPECT_TRUE(out[i].is_string()) << i << out[i].dump();
    EXPECT_EQ(out[6], "/api/v1/files/../orvo.db");
    EXPECT_EQ(d.count("work_documents"), 3);
    EXPECT_EQ(d.version({}), json::array());
    EXPECT_EQ(work_document_kind("pptx"), "slides");
    EXPECT_EQ(work_document_kind("json"), "code");
}

// Both paths end in plan.md, and within one chat that name makes them one document. Their contents
// differ, so neither run can be skipped as unchanged. The rounds repeat on fresh databases because
// the overlap depends on timing.
TEST(WorkDocuments, TwoRunsVersioningOneDocumentAtOnceGetVersionsOneAndTwo) {
    for (int round = 0; round < 10; ++round) {
        Documents d;
        d.data.write("files/a/plan.md", "first");
        d.data.write("files/b/plan.md", "second");
        json one, two;
        // Each thread assigns only its own result, which is read after the joins, so the test
        // needs no lock of its own.
        std::thread t1([&] { one = d.version({"/api/v1/files/a/plan.md"}); });
        std::thread t2([&] { two = d.version({"/api/v1/files/b/plan.md"}); });
        t1.join();
        t2.join();
        ASSERT_TRUE(one[0].is_object() && two[0].is_object()) << one.dump() << two.dump();
        EXPECT_EQ(one[0]["documentId"], two[0]["documentId"]);
        // Either run may come first, so the numbers are compared as a set; if both got version 1,
        // it would collapse to {1} and fail.
        std::set<int> versions{one[0]["version"].get<int>(), two[0]["version"].get<int>()};
        EXPECT_EQ(versions, (std::set<int>{1, 2}));
    }
}

TEST(WorkDocuments, HashingAndCopyingStreamTheFile) {
    orvo::test::TempDir t;
    // 3145745 bytes, an odd size, so a reader with an even-sized buffer must also handle a partly
    // filled last block.
    std::string big(3 * 1024 * 1024 + 17, 'x');
    // One different byte makes the blocks unequal; with identical bytes throughout, swapped blocks
    // would still give the right hash.
    big[12345] = 'y';
    auto from = t.write("big.bin", big);
    EXPECT_EQ(hash_file(from), core::sha256_hex(big));
    auto copied = copy_hashing(from, t / "copy.bin");
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, core::sha256_hex(big));
    EXPECT_EQ(fs::file_size(t / "copy.bin"), big.size());
    EXPECT_EQ(hash_file(t / "none"), std::nullopt);
    EXPECT_FALSE(copy_hashing(t / "none", t / "x"));
}

}  // namespace
}  // namespace orvo::server::test
