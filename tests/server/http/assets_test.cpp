// The asset store over a small fixture folder packed at run time with the
// same packer the build uses, the answers, and the table compiled in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/hash.h"
#include "server/http/assets.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

namespace fs = std::filesystem;

// `in` decoded whole: raw DEFLATE, or with `gzip` one gzip member (its
// checksum and length checked), nothing after it.
std::string inflate_all(std::string_view in, std::size_t size, bool gzip = false) {
    // Zeroing the struct leaves the allocator hooks null, which makes zlib use its own defaults.
    z_stream zs{};
    // The sign and offset of the window bits pick the framing: -15 reads raw DEFLATE with no
    // header, and 31 (16 + 15) accepts a gzip member and nothing else.
    EXPECT_EQ(inflateInit2(&zs, gzip ? 16 + MAX_WBITS : -MAX_WBITS), Z_OK);
    // Sixteen spare bytes let a stream that decodes to more than `size` show up as a longer string
    // instead of being cut to the expected length. They also give an empty file a buffer that is
    // not empty.
    std::string out(size + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // One call with Z_FINISH must do the whole job. It returns Z_STREAM_END only once the final
    // block, and in gzip mode the trailer, has been read and accepted.
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    // Input left over here would mean bytes stored after the end of the stream.
    EXPECT_EQ(zs.avail_in, 0u);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

class AssetFolder : public ::testing::Test {
protected:
    // Each test gets its own folder, written and packed afresh. The order is fixed: the files must
    // exist before packing, and the rows are built from the packed data before the store is built
    // from the rows.
    void SetUp() override {
        for (const auto& [path, content] : files_) dir_.write(path, content);
        packed_ = pack_asset_folder(dir_.path());
        rows_ = asset_entries(packed_);
        store_ = std::make_unique<AssetStore>(rows_);
    }
    // Members are destroyed in reverse order, so the store goes before the rows and the rows
    // before the packed data. Keep this order: an entry holds a view of its compressed bytes, not
    // a copy.
    test::TempDir dir_;
    // The list is deliberately not in sorted order. The long run of one letter compresses well,
    // the short text does not, and one file is empty. The PNG sample passes its length, 16,
    // because it contains NUL bytes that would otherwise end the string early.
    std::vector<std::pair<std::string, std::string>> files_ = {
        {"index.html", "<!doctype html><title>Orvo</title>"},
        {"robots.txt", "User-agent: *\nAllow: /\n"},
        {"LICENSES.txt", std::string(5000, 'L')},
        {"_app/version.json", R"({"version":"1700000000000"})"},
        {"_app/immutable/chunks/Cx8WI6Uk.js", "export const a = 1;"},
        {"_app/immutable/assets/app.BS0890oA.css", "body{margin:0}"},
        {"icons/icon-192.png", std::string("\x89PNG\r\n\x1a\n\0\0binary", 16)},
        {"Zeta", "capital"},
        {"empty.bin", ""},
    };
    std::vector<PackedAsset> packed_;
    std::vector<AssetEntry> rows_;
    std::unique_ptr<AssetStore> store_;
};

TEST_F(AssetFolder, TableIsSortedByteWiseAndEachDigestIsTheContents) {
    ASSERT_EQ(packed_.size(), files_.size());
    // A strict comparison of neighbours proves both the order and that no path occurs twice.
    for (std::size_t i = 1; i < packed_.size(); ++i) {
        EXPECT_LT(packed_[i - 1].path, packed_[i].path);
    }
    // Capitals sort before "_", "_" before small letters.
    EXPECT_EQ(packed_.front().path, "LICENSES.txt");
    EXPECT_EQ(packed_[1].path, "Zeta");
    EXPECT_EQ(packed_[2].path, "_app/immutable/assets/app.BS0890oA.css");
    EXPECT_EQ(packed_.back().path, "robots.txt");
    for (const auto& [path, content] : files_) {
        // The packed order differs from that of files_, so rows are matched by path and not by
        // index.
        auto it = std::find_if(packed_.begin(), packed_.end(), [&](const PackedAsset& a) { return a.path == path; });
        ASSERT_NE(it, packed_.end()) << path;
        EXPECT_EQ(it->size, content.size());
        EXPECT_EQ(it->sha256, core::sha256(content)) << path;
        // Raw DEFLATE: no zlib header, decodes with a raw decoder.
        EXPECT_EQ(inflate_all(it->deflated, content.size()), content) << path;
        ASSERT_TRUE(it->modified_at.has_value());
        auto file = store_->find(path);
        ASSERT_TRUE(file) << path;
        EXPECT_EQ(file->content, content);
        // Hashes the bytes the store hands out, so this also catches a digest that was taken over
        // the compressed form.
        EXPECT_EQ(file->sha256, core::sha256(file->content));
        EXPECT_EQ(file->modified_at, it->modified_at);
    }
}

TEST_F(AssetFolder, LookupMatchesOnlyTheExactPath) {
    struct Case {
        std::string path;
        bool found;
    };
    // Lookup treats a backslash as a slash and otherwise changes nothing: a leading slash, a
    // query, "." and ".." segments and "%2F" stay as they are and so match no row. Folders are not
    // entries either, with or without the trailing slash.
    const Case cases[] = {
        {"index.html", true},       {"/index.html", false},  {"Index.html", false},
        {"index.htm", false},       {"index.html/", false},  {"index.html?x=1", false},
        {"", false},                {"icons", false},        {"icons/", false},
        {"_app\\version.json", true}, {"icons\\icon-192.png", true}, {"200.html", false},
        {"_app/./version.json", false}, {"_app/immutable/../version.json", false},
        {"_app%2Fversion.json", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store_->find(c.path).has_value(), c.found) << c.path;
    }
    // Equal pointers show that both spellings reach the same decompressed buffer and not two
    // copies of it.
    EXPECT_EQ(store_->find("_app\\version.json")->content.data(), store_->find("_app/version.json")->content.data());
}

TEST_F(AssetFolder, ConcurrentFirstLookupsShareOneBuffer) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so the elements do not move. Each thread writes its own
    // slot, which needs no lock, and the slots are read after the joins.
    std::vector<const char*> seen(16);
    std::atomic<bool> go{false};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = store_->find("LICENSES.txt")->content.data();
        });
    }
    // Releases the waiting threads together, which makes their first lookups of the still
    // compressed file likely to overlap.
    go = true;
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen.front());
    EXPECT_EQ(store_->find("LICENSES.txt")->content, std::string(5000, 'L'));
}

TEST(AssetStore, CorruptedFileFailsForGoodAndOthersStillServe) {
    std::string good_bytes = "fine";
    // A folder that does not exist packs to an empty table instead of raising an error.
    auto packed = pack_asset_folder("/nonexistent-orvo-folder");
    EXPECT_TRUE(packed.empty());
    test::TempDir dir;
    dir.write("a.txt", good_bytes);
    packed = pack_asset_folder(dir.path());
    auto rows = asset_entries(packed);
    // '0' sorts before 'a', so placing this row in front keeps the table in byte order. Its three
    // bytes are not a valid DEFLATE stream.
    rows.insert(rows.begin(), AssetEntry{.path = "0bad.js", .deflated = std::string_view("\xff\xff\xff", 3), .size = 10});
    AssetStore store(rows);
    // The second round checks that a failed first attempt leaves no empty or partial buffer behind
    // for later lookups to return.
    for (int i = 0; i < 2; ++i) {
        try {
            (void)store.find("0bad.js");
            ADD_FAILURE() << "no failure";
        } catch (const AssetCorrupted& e) {
            EXPECT_TRUE(std::string_view(e.what()).starts_with("Compiled `Deflate` buffer was corrupted: ")) << e.what();
        }
    }
    ASSERT_TRUE(store.find("a.txt"));
    EXPECT_EQ(store.find("a.txt")->content, good_bytes);
    net::Request req;
    req.path = "/0bad.js";
    // While serving, the exception is turned into a 500 answer and does not reach the caller.
    EXPECT_EQ(serve_asset_from(store, req).status, 500);
}

TEST(AssetResponses, ContentTypeAndCachePolicy) {
    struct Case {
        const char* path;
        const char* type;
        const char* cache;
    };
    constexpr const char* kYear = "public, max-age=31536000, immutable";
    constexpr const char* kHour = "public, max-age=3600";
    // The type comes from the text after the last dot, matched with letter case: "APP.JS" is
    // unknown, and "v1.2/file" yields "2/file". Without a dot the whole path is taken, so plain
    // "js" counts as JavaScript. The year applies under "_app/immutable/", whose sample names
    // carry a content tag. "no-cache" is for the two entry pages at the top level, so
    // "sub/index.html" gets the hour.
    const Case cases[] = {
        {"_app/immutable/chunks/Cx8WI6Uk.js", "application/javascript; charset=utf-8", kYear},
        {"_app/immutable/assets/pdf.worker.min.CrMmvqMo.mjs", "application/javascript; charset=utf-8", kYear},
        {"_app/immutable/assets/app.BS0890oA.css", "text/css; charset=utf-8", kYear},
        {"index.html", "text/html; charset=utf-8", "no-cache"},
        {"200.html", "text/html; charset=utf-8", "no-cache"},
        {"sub/index.html", "text/html; charset=utf-8", kHour},
        {"_app/version.json", "application/json", kHour},
        {"_app/env.js", "application/javascript; charset=utf-8", kHour},
        {"manifest.webmanifest", "application/manifest+json", kHour},
        {"favicon.svg", "image/svg+xml", kHour},
        {"icons/icon-512.png", "image/png", kHour},
        {"robots.txt", "text/plain; charset=utf-8", kHour},
        {"a.map", "application/json", kHour},
        {"a.jpeg", "image/jpeg", kHour},
        {"a.ico", "image/x-icon", kHour},
        {"a.woff2", "font/woff2", kHour},
        {"a.wasm", "application/wasm", kHour},
        {"a.ogg", "audio/ogg", kHour},
        {"README", "application/octet-stream", kHour},
        {"APP.JS", "application/octet-stream", kHour},
        {"page.Html", "application/octet-stream", kHour},
        {"v1.2/file", "application/octet-stream", kHour},
        {"trailing.", "application/octet-stream", kHour},
        {"js", "application/javascript; charset=utf-8", kHour},
    };
    for (const auto& c : cases) {
        auto res = asset_response(c.path, AssetFile{.content = "body"});
        EXPECT_EQ(res.status, 200) << c.path;
        EXPECT_EQ(res.headers.value_or("Content-Type"), c.type) << c.path;
        EXPECT_EQ(res.headers.value_or("Cache-Control"), c.cache) << c.path;
        // value_or() gives back a single value, so a second Cache-Control header would go
        // unnoticed without this count.
        EXPECT_EQ(res.headers.get_all("Cache-Control").size(), 1u);
        // With neither validator in the answer, a client has nothing to send back for a
        // conditional request.
        EXPECT_FALSE(res.headers.contains("ETag"));
        EXPECT_FALSE(res.headers.contains("Last-Modified"));
        EXPECT_EQ(res.body, "body");
    }
}

TEST_F(AssetFolder, FallbackServesFilesAndTheEntryPageForClientRoutes) {
    struct Case {
        const char* path;
        const char* body_of;
        const char* cache;
    };
    // The cache policy follows the file that is served and not the path that was asked for. A
    // missing chunk gets the entry page with "no-cache"; with the one-year policy of its folder,
    // browsers would keep that HTML under the script's address.
    const Case cases[] = {
        {"/robots.txt", "robots.txt", "public, max-age=3600"},
        {"/_app/immutable/chunks/Cx8WI6Uk.js", "_app/immutable/chunks/Cx8WI6Uk.js", "public, max-age=31536000, immutable"},
        {"/", "index.html", "no-cache"},
        {"/settings/profile", "index.html", "no-cache"},
        {"/_app/immutable/chunks/missing.js", "index.html", "no-cache"},
    };
    for (const auto& c : cases) {
        net::Request req;
        req.method = "GET";
        req.path = c.path;
        // A conditional header is sent with every case, and the answer must still be a full 200
        // and not a 304.
        req.headers.set("If-None-Match", "\"anything\"");
        auto res = serve_asset_from(*store_, req);
        EXPECT_EQ(res.status, 200) << c.path;
        EXPECT_EQ(res.body, std::find_if(files_.begin(), files_.end(), [&](auto& f) { return f.first == c.body_of; })->second)
            << c.path;
        EXPECT_EQ(res.headers.value_or("Cache-Control"), c.cache) << c.path;
    }
}

// A client that accepts gzip gets the form compressed when the program was
// built, framed as gzip (its checksum and length checked by the reader);
// other clients, other types and short files get the bytes as they are.
TEST_F(AssetFolder, GzipAnswersAreTheStoredCompressedForm) {
    struct Case {
        const char* path;
        const char* accept;  // nullptr: no Accept-Encoding
        bool gzipped;
    };
    // "x-gzip" counts as gzip, and "q=0" is an explicit refusal even though the name is present.
    // robots.txt has 23 bytes and gzip framing alone takes 18, so its compressed form cannot come
    // out shorter.
    const Case cases[] = {
        {"/LICENSES.txt", "gzip, deflate, br", true},
        {"/LICENSES.txt", "x-gzip", true},
        {"/LICENSES.txt", nullptr, false},
        {"/LICENSES.txt", "gzip;q=0", false},
        {"/icons/icon-192.png", "gzip", false},  // not a type worth compressing
        {"/robots.txt", "gzip", false},          // gzip would make it longer
    };
    for (const auto& c : cases) {
        net::Request req;
        req.method = "GET";
        req.path = c.path;
        if (c.accept) req.headers.set("Accept-Encoding", c.accept);
        auto res = serve_asset_from(*store_, req);
        const std::string& content =
            std::find_if(files_.begin(), files_.end(), [&](auto& f) { return "/" + f.first == c.path; })->second;
        ASSERT_EQ(res.status, 200) << c.path;
        EXPECT_EQ(res.headers.value_or("Content-Encoding"), c.gzipped ? "gzip" : "") << c.path;
        if (c.gzipped) {
            // The 5000 equal letters leave ample room, so this holds even with the gzip header and
            // trailer added.
            EXPECT_LT(res.body.size(), content.size()) << c.path;
            EXPECT_EQ(inflate_all(res.body, content.size(), true), content) << c.path;
        } else {
            EXPECT_EQ(res.body, content) << c.path;
        }
    }
}

TEST(AssetFallback, WithoutABuildAnswersFrontendNotBuilt) {
    // An empty table has no index.html to fall back on, so a client route ends in a plain 404
    // instead of the entry page.
    AssetStore empty(std::span<const AssetEntry>{});
    net::Request req;
    req.path = "/settings/profile";
    auto res = serve_asset_from(empty, req);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "frontend not built");
}

TEST(AssetPacker, SameFolderGivesTheSameSourceAndTimesAreClamped) {
    test::TempDir dir;
    dir.write("b/x.js", "x");
    dir.write("a.css", "a");
    ::setenv("SOURCE_DATE_EPOCH", "1000", 1);
    // The variable has to be set before packing, because the times are fixed at that point. Files
    // written just now are far newer than 1000, so they are brought down to it.
    auto first = asset_table_source(pack_asset_folder(dir.path()));
    auto packed = pack_asset_folder(dir.path());
    ::unsetenv("SOURCE_DATE_EPOCH");
    // Two separate packings must produce the same text byte for byte, which makes the generated
    // source reproducible.
    EXPECT_EQ(first, asset_table_source(packed));
    for (const auto& a : packed) {
        EXPECT_EQ(a.modified_at, 1000u);
    }
    EXPECT_NE(first.find("std::span<const AssetEntry> embedded_asset_table()"), std::string::npos);
    // "b/x.js" was written first, so this order comes from sorting and not from creation.
    EXPECT_LT(first.find("\"a.css\""), first.find("\"b/x.js\""));
    // Even an empty table has to produce the function, since callers refer to it whether or not
    // there are assets.
    EXPECT_NE(asset_table_source({}).find("embedded_asset_table"), std::string::npos);
}

TEST(EmbeddedAssets, CompiledTableIsSortedAndEveryDigestMatches) {
    // This test runs against whatever table was linked in. With an empty one both loops are
    // skipped and the last branch below checks the 404.
    auto table = embedded_asset_table();
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
    for (const auto& row : table) {
        auto file = embedded_asset(row.path);
        ASSERT_TRUE(file) << row.path;
        EXPECT_EQ(file->content.size(), row.size);
        EXPECT_EQ(core::sha256(file->content), file->sha256) << row.path;
    }
    net::Request req;
    req.path = "/some/client/route";
    auto res = serve_asset(req);
    // Either outcome passes, depending on whether the table holds an entry page; what is checked
    // is that the answer agrees with the table.
    if (embedded_asset("index.html")) {
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.headers.value_or("Cache-Control"), "no-cache");
        EXPECT_EQ(res.headers.value_or("Content-Type"), "text/html; charset=utf-8");
    } else {
        EXPECT_EQ(res.status, 404);
        EXPECT_EQ(res.body, "frontend not built");
    }
}

}  // namespace
}  // namespace orvo::server
