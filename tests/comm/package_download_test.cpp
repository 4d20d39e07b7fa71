// Package archive downloads against the fake cloud and its CDN listener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/package_download.h"
#include "support/fake_cloud_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::comm {
namespace {

using test::ScriptedResponse;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "tok-download";
const std::string kPath = "/api/v1/apps/S1/download/linux-amd64.qapp";

// Counts the direct entries of the directory without going into subdirectories. Zero for a fresh
// temp directory means the download left nothing behind.
std::size_t files_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(PackageDownload, AServerErrorIsTriedThreeTimesHalfASecondThenASecondApart) {
    test::FakeHttpServer api;
    // The handler runs on the server's side while the test thread is inside the download, so the
    // list of arrival times is guarded.
    std::mutex mu;
    std::vector<Clock::time_point> times;
    api.set_handler([&](const test::RecordedRequest&) {
        std::lock_guard lk(mu);
        times.push_back(Clock::now());
        return ScriptedResponse::text(503, "busy");
    });
    CloudClient client{api.url(""), kToken, "bot", nullptr};
    test::LogCapture logs;
    test::TempDir tmp;
    auto r = download_package_archive(client, kPath, {.temp_dir = tmp.path()});
    ASSERT_FALSE(r);
    // The error of the last attempt is what the caller gets, built from the status, its reason
    // phrase and the body.
    EXPECT_EQ(r.error(), "OrvoAI returned 503 Service Unavailable: busy");
    ASSERT_EQ(times.size(), 3u);
    // The bounds lie 50 ms under the nominal waits of 500 and 1000 ms, because the times are taken
    // on arrival at the server. There are no upper bounds, so a slow machine does not fail the
    // test.
    EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(450));
    EXPECT_GE(times[2] - times[1], std::chrono::milliseconds(950));
    const auto text = logs.text();
    EXPECT_EQ(test::LogCapture::count(text, "qapp download attempt failed"), 3u) << text;
    for (int n = 1; n <= 3; ++n)
        EXPECT_NE(text.find("attempt=" + std::to_string(n) + " permanent=false"), std::string::npos) << text;
    EXPECT_EQ(files_in(tmp.path()), 0u) << "no temporary file is left";
}

TEST(PackageDownload, AClientErrorIsPermanent) {
    test::FakeCloudServer cloud{kToken};
    cloud.script("GET", kPath, ScriptedResponse::text(404, "gone"));
    CloudClient client{cloud.base_url(), kToken, "bot", nullptr};
    test::LogCapture logs;
    auto r = download_package_archive(client, kPath);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "OrvoAI returned 404 Not Found: gone");
    // One request and permanent=true together show that a 404 ends the download at once, unlike
    // the 503 above, which is tried three times.
    EXPECT_EQ(cloud.requests().size(), 1u);
    EXPECT_NE(logs.text().find("attempt=1 permanent=true"), std::string::npos) << logs.text();
}

TEST(PackageDownload, ADownloadRecordIsFetchedFromTheCdnWithoutTheToken) {
    test::FakeCloudServer cloud{kToken};
    cloud.add_cdn_file("/pkg.qapp", "cdn-archive");
    // The API answers with a small JSON record instead of the archive. The client has to tell the
    // two apart, here by a content type that also carries a charset, and then fetch the address
    // named in the record.
    cloud.script("GET", kPath,
                 ScriptedResponse::text(200, R"({"downloadUrl":")" + cloud.cdn_url("/pkg.qapp?sig=XYZ") + R"("})",
                                        "application/json; charset=utf-8"));
    CloudClient client{cloud.base_url(), kToken, "bot", nullptr};
    test::LogCapture logs;
    test::TempDir tmp;
    auto r = download_package_archive(client, kPath, {.temp_dir = tmp.path()});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->read_all().value_or(""), "cdn-archive");
    struct stat st{};
    ASSERT_EQ(::stat(r->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(cloud.requests().size(), 1u);
    // The token goes to the API and must not go to the CDN, where the signature in the query
    // string is what the request carries. That query has to arrive unchanged but must stay out of
    // the log.
    EXPECT_EQ(cloud.requests()[0].headers.value_or("authorization"), std::string("Bearer ") + kToken);
    ASSERT_EQ(cloud.cdn().requests().size(), 1u);
    EXPECT_EQ(cloud.cdn().requests()[0].target, "/pkg.qapp?sig=XYZ");
    EXPECT_FALSE(cloud.cdn().requests()[0].headers.get("authorization"));
    EXPECT_EQ(logs.text().find("sig=XYZ"), std::string::npos) << logs.text();
    // The path is copied first, because the archive it belongs to is gone once r holds an error.
    const fs::path kept = r->path();
    // Assigning an error destroys the archive held in r, and the temporary file is removed with
    // it. Code that still needs the file has to keep the archive alive.
    r = std::unexpected(std::string("dropped"));
    EXPECT_FALSE(fs::exists(kept)) << "the file goes with the archive";
}

TEST(PackageDownload, ARedirectToAnotherOriginCarriesNoToken) {
    test::FakeCloudServer cloud{kToken};
    cloud.add_cdn_file("/moved.qapp", "moved-archive");
    ScriptedResponse moved;
    moved.status = 302;
    // The CDN listener is another origin than the API, so following this redirect must drop the
    // authorization header that the first request carried.
    moved.headers.set("Location", cloud.cdn_url("/moved.qapp"));
    cloud.script("GET", kPath, moved);
    CloudClient client{cloud.base_url(), kToken, "bot", nullptr};
    auto r = download_package_archive(client, kPath);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->read_all().value_or(""), "moved-archive");
    ASSERT_EQ(cloud.cdn().requests().size(), 1u);
    EXPECT_FALSE(cloud.cdn().requests()[0].headers.get("authorization"));
}

TEST(PackageDownload, AFullAddressOffTheApiGetsNoTokenAndItsQueryStaysOutOfTheLog) {
    test::FakeCloudServer cloud{kToken};
    CloudClient client{cloud.base_url(), kToken, "bot", nullptr};
    test::LogCapture logs;
    // A full address is accepted in place of an API path. It is requested as it stands, and the
    // token is left off because the address is not on the API's origin.
    auto r = download_package_archive(client, cloud.cdn_url("/missing.qapp?sig=XYZ"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), R"(OrvoAI returned 404 Not Found: {"error":"unscripted"})");
    // A single request: a 404 from the CDN is as final as one from the API.
    ASSERT_EQ(cloud.cdn().requests().size(), 1u);
    EXPECT_FALSE(cloud.cdn().requests()[0].headers.get("authorization"));
    const auto text = logs.text();
    // The path stays in the log so that a failure can be traced, while the query, which may hold a
    // signature, is cut off.
    EXPECT_NE(text.find("/missing.qapp"), std::string::npos) << text;
    EXPECT_EQ(text.find("sig=XYZ"), std::string::npos) << text;
}

TEST(PackageDownload, TheSizeCapIsPermanent) {
    test::FakeCloudServer cloud{kToken};
    ScriptedResponse huge;
    huge.headers.set("Content-Type", "application/octet-stream");
    // Announces 629145600 bytes, more than the cap of 536870912, while a mere 4096 are sent. The
    // refusal therefore comes from the announced length, before a large body has to be read.
    huge.headers.set("Content-Length", std::to_string(std::uint64_t{600} << 20));
    huge.framing = ScriptedResponse::Framing::UntilClose;
    huge.ending = ScriptedResponse::Ending::Close;
    huge.chunks.push_back({std::string(4096, 'x'), {}});
    cloud.script("GET", kPath, huge);
    // The body is 11 bytes long, one more than the cap of 10 passed below. The error then states
    // the limit in bytes, where the default cap is given in MiB.
    cloud.script("GET", "/small", ScriptedResponse::text(200, "eleven byte", "application/octet-stream"));
    CloudClient client{cloud.base_url(), kToken, "bot", nullptr};
    auto r = download_package_archive(client, kPath);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read body: archive larger than 512 MiB");
    auto small = download_package_archive(client, "/small", {.max_bytes = 10});
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), "read body: archive larger than 10 bytes");
    // One request for each of the two downloads: trying again would not make an archive smaller,
    // so going over the cap is not retried.
    EXPECT_EQ(cloud.requests().size(), 2u);
}

TEST(PackageDownload, AStalledOrCutBodyIsTriedAgain) {
    test::FakeCloudServer cloud{kToken};
    ScriptedResponse stalled = ScriptedResponse::text(200, "part", "application/octet-stream");
    // The rest of the body comes after three seconds, ten times the stall limit used below, so the
    // first attempt times out in the middle of the body.
    stalled.chunks.push_back({"rest", std::chrono::milliseconds(3000)});
    ScriptedResponse cut = ScriptedResponse::text(200, "part", "application/octet-stream");
    // Promises 100 bytes, sends four and closes. The client must treat this as a failed attempt
    // and not as a short but complete archive.
    cut.headers.set("Content-Length", "100");
    cut.framing = ScriptedResponse::Framing::UntilClose;
    cut.ending = ScriptedResponse::Ending::Close;
    // The scripts for one path are used up in order, one per request: the stalled body, the cut
    // one, then the whole one on the third and last attempt.
    cloud.script("GET", kPath, stalled);
    cloud.script("GET", kPath, cut);
    cloud.script("GET", kPath, ScriptedResponse::text(200, "whole", "application/octet-stream"));
    CloudClient client{cloud.base_url(), kToken, "bot", nullptr};
    test::LogCapture logs;
    auto r = download_package_archive(client, kPath, {.stall_timeout = std::chrono::milliseconds(300)});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->read_all().value_or(""), "whole") << "nothing of the failed attempts is kept";
    const auto text = logs.text();
    EXPECT_NE(text.find("attempt=1 permanent=false"), std::string::npos) << text;
    EXPECT_NE(text.find("fetch failed: timeout"), std::string::npos) << text;
    EXPECT_NE(text.find("attempt=2 permanent=false"), std::string::npos) << text;
}

TEST(PackageDownload, ACdnAddressMustBeHttpsUnlessTheApiIsOnThisMachine) {
    test::FakeCloudServer cloud{kToken};
    // The API itself is local in this test, yet a plain http address on another host is still
    // refused, so the exception for a local API does not cover any address whatever.
    cloud.script("GET", kPath,
                 ScriptedResponse::text(200, R"({"downloadUrl":"http://cdn.example.invalid/p.qapp"})", "application/json"));
    for (int i = 0; i < 3; ++i)  // an unreadable record is tried again
        cloud.script("GET", "/record", ScriptedResponse::text(200, R"({"url":"x"})", "application/json"));
    CloudClient client{cloud.base_url(), kToken, "bot", nullptr};
    auto r = download_package_archive(client, kPath);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cdn fetch failed: refusing an address that is not https");
    // The refusal is final: the record is not requested again, since it would name the same kind
    // of address.
    EXPECT_EQ(cloud.requests().size(), 1u);
    auto bad = download_package_archive(client, "/record");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("parse download url: missing field `downloadUrl`")) << bad.error();
    // One request for the refused address and three for the unreadable record make four.
    EXPECT_EQ(cloud.requests().size(), 4u);
}

}  // namespace
}  // namespace orvo::comm
