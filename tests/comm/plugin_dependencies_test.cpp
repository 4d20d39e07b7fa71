// A plugin's dependencies made present from the cloud: the real cloud
// client against a local stand-in of the API that serves plugin records,
// their executables and the package-signing key.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/plugin_records.h"
#include "core/encoding.h"
#include "core/hash.h"
#include "qapp/package/cloud_trust.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_dependency_install.h"
#include "support/fake_cloud_server.h"
#include "support/log_capture.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"

namespace orvo::comm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qapp::PluginDependency;
using qapp::PluginManifest;

const std::string kExe = "#!/bin/sh\necho jq\n";

class PluginDependencies : public ::testing::Test {
protected:
    void SetUp() override { cloud.set_signing_key(signer.public_key_base64()); }

    // The cloud's record of `name` at `version`, its executable at
    // /downloads/<name>.
    void publish(const std::string& name, const std::string& version, const std::string& exe = kExe,
                 std::string digest = "", bool for_this_platform = true, std::uint64_t size = 0) {
        if (digest.empty()) digest = core::sha256_hex(exe);
        const std::string platform(qapp::current_platform_key());
        nlohmann::json record = {{"id", "p-" + name},
                                 {"slug", name},
                                 {"name", name},
                                 {"version", version},
                                 {"platforms",
                                  {{for_this_platform ? platform : "plan9-mips",
                                    {{"binaryName", name},
                                     {"sha256", digest},
                                     {"signature", core::encode_base64(signer.sign(exe))},
                                     {"size", size},
                                     {"downloadUrl", "/downloads/" + name}}}}}};
        cloud.add_plugin_record(name, platform, record);
        cloud.add_download("/downloads/" + name, exe);
    }

    PluginManifest parent(std::vector<PluginDependency> deps) const {
        PluginManifest m;
        m.slug = "parent";
        m.dependencies = std::move(deps);
        return m;
    }

    qapp::QappResult<std::vector<std::string>> install(const PluginManifest& m) {
        return qapp::install_plugin_dependencies(store, m, fetch);
    }

    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests()) out.push_back(r.target);
        return out;
    }

    test::TempDir tmp;
    test::FakeCloudServer cloud{"token"};
    test::TestSigner signer = test::TestSigner::build_key("package-signing");
    CloudClient client{cloud.base_url(), "token", "bot", nullptr};
    qapp::PluginStore store{tmp / "user", tmp / "installed", tmp / "data",
                            std::make_shared<qapp::SigningKeyCache>(cloud.base_url(), 24h)};
    qapp::PluginFetch fetch = [this](std::string_view name, std::string_view platform) {
        return fetch_plugin_from_cloud(client, name, platform);
    };
};

void put_plugin(const fs::path& folder, const std::string& name, const std::string& version) {
    fs::create_directories(folder);
    test::write_bytes(folder / "plugin.json",
                      R"({"id":"p","slug":")" + name + R"(","name":"n","version":")" + version + R"(","platforms":{}})");
    test::write_bytes(folder / name, "#!/bin/sh\n");
    ::chmod((folder / name).c_str(), 0755);
}

TEST_F(PluginDependencies, NothingToFetchAsksTheCloudNothing) {
    put_plugin(tmp / "user" / "jq-tool", "jq-tool", "0.1.0");
    for (const auto& deps : std::vector<std::vector<PluginDependency>>{
             {}, {{"pdf-kit", "*", true}}, {{"jq-tool", "*", false}}}) {
        auto got = install(parent(deps));
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_TRUE(got->empty());
    }
    EXPECT_TRUE(targets().empty());
}

TEST_F(PluginDependencies, AMissingVersionIsDownloadedCheckedAndWritten) {
    put_plugin(tmp / "installed" / "jq-tool" / "1.4.0", "jq-tool", "1.4.0");
    publish("jq-tool", "2.1.0");
    auto got = install(parent({{"jq-tool", ">=2.0.0", false}}));
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, (std::vector<std::string>{"jq-tool"}));

    const fs::path folder = tmp / "installed" / "jq-tool" / "2.1.0";
    EXPECT_EQ(test::read_file(folder / "jq-tool"), kExe);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "jq-tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    auto written = qapp::read_plugin_manifest(test::read_file(folder / "plugin.json"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->version, "2.1.0");
    EXPECT_FALSE(fs::exists(tmp / "installed" / "jq-tool" / "2.1.0.staging"));
    EXPECT_TRUE(store.cached_manifest("jq-tool:2.1.0"));
    EXPECT_EQ(qapp::find_plugin_version(store, "jq-tool", ">=2.0.0"), folder / "jq-tool");

    const std::string record_target =
        "/api/v1/plugins/jq-tool?platform=" + std::string(qapp::current_platform_key());
    const auto all = targets();
    EXPECT_EQ(std::count(all.begin(), all.end(), record_target), 1) << ::testing::PrintToString(all);
    for (const auto& r : cloud.requests()) {
        if (r.target == record_target) {
            EXPECT_EQ(r.headers.get("authorization").value_or(""), "Bearer token");
        }
    }
}

TEST_F(PluginDependencies, FailuresStopAtTheFirstAndWriteNothing) {
    const std::string platform(qapp::current_platform_key());
    publish("no-arch", "1.0.0", kExe, "", false);
    publish("bad-digest", "1.0.0", kExe, std::string(64, '0'));
    publish("too-big", "1.0.0", kExe, "", true, 4);
    publish("later", "1.0.0");
    struct Case {
        std::string dep;
        std::string error;  // display prefix
    };
    const std::vector<Case> cases = {
        {"missing", "plugin download failed: OrvoAI returned 404 Not Found: "},
        {"no-arch", "plugin download failed: dep no-arch has no binary for " + platform},
        {"bad-digest", "plugin download failed: SHA256 mismatch for plugin 'bad-digest': expected 000"},
        {"too-big", "plugin download failed: read body: archive larger than 4 bytes"},
        {"../evil", "plugin manifest validation failed: slug must contain only lowercase letters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dep);
        test::LogCapture logs;
        auto got = install(parent({{c.dep, "*", false}, {"later", "*", false}}));
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().display().starts_with(c.error)) << got.error().display();
        EXPECT_FALSE(fs::exists(tmp / "installed" / "later"));
        EXPECT_FALSE(fs::exists(tmp / "installed" / c.dep));
        const auto text = logs.text();
        const auto line = text.find("failed to install plugin dependency");
        ASSERT_NE(line, std::string::npos) << text;
        EXPECT_NE(text.find("parent=parent dep=" + c.dep, line), std::string::npos) << text;
    }
    for (const auto& t : targets()) EXPECT_EQ(t.find("later"), std::string::npos) << t;
}

// A download of a name waits for an install of it under way; a matching
// version it then finds is the answer, with nothing fetched.
TEST_F(PluginDependencies, ADownloadWaitsForAnInstallOfTheSameName) {
    publish("x-tool", "9.0.0");
    auto lock = store.install_lock("x-tool");
    std::optional<qapp::QappResult<fs::path>> got;
    {
        std::unique_lock held(*lock);
        std::thread waiter([&] { got = qapp::ensure_plugin_installed(store, "x-tool", "^1", fetch); });
        put_plugin(tmp / "installed" / "x-tool" / "1.2.0", "x-tool", "1.2.0");
        held.unlock();
        waiter.join();
    }
    ASSERT_TRUE(*got) << got->error().display();
    EXPECT_EQ(**got, tmp / "installed" / "x-tool" / "1.2.0" / "x-tool");
    EXPECT_TRUE(targets().empty());
}

TEST(PluginDownload, TheTokenGoesOnlyToTheApi) {
    test::FakeCloudServer api{"token"};
    test::FakeCloudServer other{"other"};
    other.add_download("/f", "bytes");
    api.add_download("/f", "api-bytes");
    CloudClient client{api.base_url(), "token", "bot", nullptr};
    EXPECT_EQ(download_package_bytes(client, other.base_url() + "/f"), "bytes");
    EXPECT_EQ(download_package_bytes(client, "/f"), "api-bytes");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].headers.get("authorization"));
    ASSERT_EQ(api.requests().size(), 1u);
    EXPECT_EQ(api.requests()[0].headers.get("authorization").value_or(""), "Bearer token");
}

}  // namespace
}  // namespace orvo::comm
