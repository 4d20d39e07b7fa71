#pragma once
// The setting of the install-code tests: a data directory in a temp folder,
// a migrated database, the fake cloud and an account linked to it.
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
#include "tools/install/code_installer.h"

namespace orvo::tools::testing {

inline constexpr const char* kLinkedToken = "tok-code-installs";

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline test::ScriptedResponse json_reply(int status, const nlohmann::json& body) {
    return test::ScriptedResponse::text(status, body.dump(), "application/json");
}

// The redeem answer naming one artifact.
inline test::ScriptedResponse redeemed(const std::string& id, const std::string& name, const std::string& type,
                                       const std::string& code) {
    return json_reply(200, {{"status", "ok"},
                            {"artifact", {{"id", id}, {"name", name}, {"type", type}, {"code", code}}}});
}

struct LinkedCloud : ::testing::Test {
    test::TempDir tmp;
    test::EnvGuard env;
    test::FakeCloudServer cloud{kLinkedToken};
    std::shared_ptr<db::Store> store;
    InstallServices services;

    LinkedCloud() {
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("code-install-tests"));
        (void)keyed;
        env.set("ORVO_HOME", tmp.path().string());
        env.unset("ORVO_DATA_DIR");
        test::copy_migrated_db(tmp / "orvo.db");
        auto opened = db::open_store((tmp / "orvo.db").string());
        EXPECT_TRUE(opened);
        if (opened) store = *opened;
        services = {.store = store, .api_base_url = cloud.base_url(), .orvo_root = tmp / "orvo"};
        tmp.write("bot_id", "3b2a1c0d-5e4f-4a6b-9c8d-7e6f5a4b3c2d");
        db::AuthProfileFields f{.id = "orvo", .name = "OrvoAI", .provider = "orvoai", .api_key = kLinkedToken};
        EXPECT_TRUE(db::create_auth_profile(*store, f));
    }
};

}  // namespace orvo::tools::testing
