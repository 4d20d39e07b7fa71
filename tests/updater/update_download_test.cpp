#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/encoding.h"
#include "core/hash.h"
#include "support/fake_release_server.h"
#include "support/temp_dir.h"
#include "updater/checksums.h"
#include "updater/release_signature.h"
#include "updater/update_download.h"

namespace fs = std::filesystem;
using namespace orvo::updater;
using orvo::test::FakeReleaseServer;
using orvo::test::TestSigner;

namespace {

std::size_t files_in(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

struct Release {
    FakeReleaseServer server;
    orvo::test::TempDir tmp;
    std::string asset = std::string(300'000, 'a');

    Release() { server.publish("99.0.0", plain_asset_name(), asset, orvo::test::release_signer()); }
    DownloadRequest request() const { return {server.base_url(), "v99.0.0", "direct", tmp.path() / "updates"}; }
};

}  // namespace

TEST(Checksums, FindsTheDigestOfAnAsset) {
    const std::string d1(64, 'a'), d2(64, 'B');
    const std::string text = d1 + "  orvo-linux-amd64\n" + d2 + "\tOrvo-1-amd64.tar.gz extra\r\n\nshort x\n";
    EXPECT_EQ(digest_for_asset(text, "orvo-linux-amd64"), d1);
    EXPECT_EQ(digest_for_asset(text, "Orvo-1-amd64.tar.gz"), std::string(64, 'b'));
    EXPECT_FALSE(digest_for_asset(text, "x"));
    EXPECT_FALSE(digest_for_asset(text, "orvo-linux"));
    EXPECT_FALSE(digest_for_asset("", "x"));
}

TEST(AssetNames, FollowTheInstallMethod) {
    EXPECT_EQ(plain_asset_name(), "orvo-linux-" + std::string(build_arch()));
    EXPECT_EQ(asset_name_for("app_bundle", "vv99.0.0"), "Orvo-99.0.0-" + std::string(build_arch()) + ".tar.gz");
    EXPECT_EQ(asset_name_for("homebrew", "v1"), plain_asset_name());
}

TEST(UpdateDownload, KeepsAVerifiedFileInAPrivateFolder) {
    Release r;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    auto got = download_update(r.request(), [&](std::uint64_t d, std::uint64_t t) { seen.emplace_back(d, t); });
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->version, "99.0.0");
    EXPECT_EQ(got->sha256, orvo::core::sha256_hex(r.asset));
    EXPECT_EQ(got->path.parent_path(), r.tmp.path() / "updates");
    EXPECT_TRUE(got->path.filename().string().starts_with("orvo-update-"));
    EXPECT_EQ(orvo::test::read_file(got->path), r.asset);
    struct stat st{};
    ASSERT_EQ(::stat(got->path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((r.tmp.path() / "updates").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // At most once per percent, and the last with the whole size.
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(seen.size(), 101u);
    EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t(r.asset.size()), std::uint64_t(r.asset.size())));
    for (const char* path : {"99.0.0/checksums.txt", "99.0.0/checksums.txt.sig"}) {
        auto reqs = r.server.requests_for(path);
        ASSERT_EQ(reqs.size(), 1u) << path;
        EXPECT_EQ(reqs[0].headers.get("user-agent"), "orvo-updater");
    }
    EXPECT_EQ(r.server.requests_for("99.0.0/" + plain_asset_name()).size(), 1u);
}

TEST(UpdateDownload, AWrongDigestLeavesNoFile) {
    Release r;
    r.server.put("99.0.0/" + plain_asset_name(), std::string(300'000, 'b'));
    auto got = download_update(r.request());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "checksum mismatch: expected " + orvo::core::sha256_hex(r.asset) + ", got " +
                                      orvo::core::sha256_hex(std::string(300'000, 'b')));
    EXPECT_EQ(files_in(r.tmp.path() / "updates"), 0u);
}

TEST(UpdateDownload, AnUnsignedOrForeignChecksumListFetchesNoAsset) {
    const auto sum_line = [](const std::string& body) {
        return orvo::core::sha256_hex(body) + "  " + plain_asset_name() + "\n";
    };
    struct Case {
        const char* name;
        std::function<void(Release&)> spoil;
    };
    const Case cases[] = {
        {"another key", [](Release& r) { r.server.publish("99.0.0", plain_asset_name(), r.asset, TestSigner(7)); }},
        {"one byte changed", [&](Release& r) { r.server.put("99.0.0/checksums.txt", sum_line(r.asset) + " "); }},
        {"no signature", [](Release& r) { r.server.put_response("99.0.0/checksums.txt.sig",
                                                                 orvo::test::ScriptedResponse::text(404, "")); }},
        {"not base64", [](Release& r) { r.server.put("99.0.0/checksums.txt.sig", "%%%\n"); }},
    };
    for (const auto& c : cases) {
        Release r;
        c.spoil(r);
        auto got = download_update(r.request());
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().text(), "release signature verification failed") << c.name;
        EXPECT_EQ(got.error().kind, UpdateError::Kind::Verification) << c.name;
        EXPECT_TRUE(r.server.requests_for("99.0.0/" + plain_asset_name()).empty()) << c.name;
    }
}

TEST(UpdateDownload, ACutTransferIsAnErrorAndLeavesNoFile) {
    Release r;
    orvo::test::ScriptedResponse cut;
    cut.headers.set("Content-Length", "300000");
    cut.chunks = {{std::string(1000, 'a')}};
    cut.framing = orvo::test::ScriptedResponse::Framing::UntilClose;
    cut.ending = orvo::test::ScriptedResponse::Ending::Close;
    r.server.put_response("99.0.0/" + plain_asset_name(), cut);
    auto got = download_update(r.request());
    ASSERT_FALSE(got);
    EXPECT_EQ(files_in(r.tmp.path() / "updates"), 0u);
}

TEST(UpdateDownload, AChunkedBodyIsTakenWhole) {
    Release r;
    r.server.put_response("99.0.0/" + plain_asset_name(),
                          orvo::test::ScriptedResponse::split_at(r.asset, {1, 70'000, 299'999}, "application/octet-stream"));
    std::uint64_t last_total = 0;
    auto got = download_update(r.request(), [&](std::uint64_t, std::uint64_t t) { last_total = t; });
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(orvo::test::read_file(got->path), r.asset);
    EXPECT_EQ(last_total, r.asset.size());
}

TEST(ReleaseSignature, ChecksTheExactBytes) {
    TestSigner s(3);
    const std::string msg = "abc\n";
    const auto sig = orvo::core::encode_base64(s.sign(msg));
    EXPECT_TRUE(release_signature_valid(msg, sig + "\n", s.public_key_base64()));
    EXPECT_TRUE(release_signature_valid(msg, sig, s.public_key_base64()));
    EXPECT_FALSE(release_signature_valid("abc", sig, s.public_key_base64()));
    EXPECT_FALSE(release_signature_valid(msg, sig + "\n\n", s.public_key_base64()));
    EXPECT_FALSE(release_signature_valid(msg, sig, TestSigner(4).public_key_base64()));
    EXPECT_FALSE(release_signature_valid(msg, "", s.public_key_base64()));
}

TEST(UpdateDownload, BinaryBytesArriveUnchanged) {
    Release r;
    std::string body;
    for (int i = 0; i < 70'000; ++i) body += std::string("\r\n\n\0\xff", 5);
    r.server.publish("99.0.0", plain_asset_name(), body, orvo::test::release_signer());
    r.server.put_response("99.0.0/" + plain_asset_name(),
                          orvo::test::ScriptedResponse::split_at(body, {1, 2, 4097, 200'001}, "application/octet-stream"));
    auto got = download_update(r.request());
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(orvo::test::read_file(got->path), body);
}
