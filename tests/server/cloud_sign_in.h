#pragma once
// A data directory linked to the OrvoAI cloud as the tools see it: the bot
// id file and an "orvoai" account profile holding `token` (sealed with a
// test key).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/provider_queries.h"
#include "db/store.h"
#include "secrets/credential.h"
#include "secrets/credential_cipher.h"

namespace orvo::server {

inline constexpr const char* kCloudBotId = "0f5b2a64-1c4e-4d7e-9a51-7d3c2b8e6f10";

inline void sign_in_to_cloud(const std::filesystem::path& home, const db::Store& store, const char* token) {
    std::ofstream(home / "bot_id") << kCloudBotId << "\n";
    static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("agent-tool-cloud-test-key"));
    (void)keyed;
    db::AuthProfileFields f{.id = "p1", .name = "p1", .provider = "orvoai", .api_key = token};
    ASSERT_TRUE(db::create_auth_profile(store, f));
}

}  // namespace orvo::server
