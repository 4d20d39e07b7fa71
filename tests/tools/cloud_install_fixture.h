#pragma once
// A data directory (ORVO_HOME) with a migrated database and a fake OrvoAI
// cloud, for the tests of installs from the marketplace and their updates:
// the account linked on demand, and the skill "sk1" scripted as the cloud
// answers its redeem, detail and package downloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "db/provider_queries.h"
#include "db/store.h"
#include "secrets/credential.h"
#include "support/env_guard.h"
#include "support/fake_cloud_server.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::tools::install_testing {

inline constexpr const char* kCloudToken = "tok-cloud-installs";
inline constexpr const char* kCloudBot = "4a7d1c2e-9b3f-4e51-8c6a-2f0d9e7b1a35";

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline test::ScriptedResponse json_reply(int status, const nlohmann::json& body) {
    return test::ScriptedResponse::text(status, body.dump(), "application/json");
}

struct CloudInstallFixture : ::testing::Test {
    test::TempDir tmp;
    test::EnvGuard env;
    test::FakeCloudServer cloud{kCloudToken};
    std::shared_ptr<db::Store> store;

    CloudInstallFixture() {
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("cloud-install-test-key"));
        (void)keyed;
        env.set("ORVO_HOME", tmp.path().string());
        env.unset("ORVO_DATA_DIR");
        std::filesystem::create_directories(tmp / "orvo/skills");
        std::filesystem::create_directories(tmp / "user/skills");
        test::copy_migrated_db(tmp / "orvo.db");
        auto opened = db::open_store((tmp / "orvo.db").string());
        EXPECT_TRUE(opened);
        if (opened) store = *opened;
    }
    void link() {
        tmp.write("bot_id", kCloudBot);
        db::AuthProfileFields f{.id = "orvo", .name = "OrvoAI", .provider = "orvoai", .api_key = kCloudToken};
        auto created = db::create_auth_profile(*store, f);
        ASSERT_TRUE(created) << created.error().to_string();
    }
    void script_redeem_and_detail(const nlohmann::json& detail) {
        cloud.script("POST", "/api/v1/codes/redeem",
                     json_reply(200, {{"status", "ok"},
                                      {"artifact", {{"id", "sk1"}, {"name", "Web Search"}, {"type", "skill"},
                                                    {"code", "SKIL-ABCD-EF12"}}}}));
        cloud.script("GET", "/api/v1/skills/sk1", json_reply(200, detail));
    }
    void script_no_package() {
        for (int i = 0; i < 3; ++i)
            cloud.script("GET", "/api/v1/apps/sk1/download/*", json_reply(404, {{"error", "none"}}));
    }
};

}  // namespace orvo::tools::install_testing
