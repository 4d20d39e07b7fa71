// The tools' installer over the running program's install services, and
// the code a cloud install event names.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "db/provider_queries.h"
#include "db/store.h"
#include "qapp/install_event.h"
#include "secrets/credential.h"
#include "support/env_guard.h"
#include "support/fake_cloud_server.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/install/install_event_code.h"
#include "tools/install/install_services_slot.h"

namespace orvo::tools {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kToken = "tok-install-front-ends";

TEST(SlotCodeInstaller, AnswersFromTheServicesOnceTheyAreThere) {
    auto slot = std::make_shared<InstallServicesSlot>();
    auto installer = make_code_installer(slot);
    EXPECT_EQ(installer->install("AGNT-ABCD-EF12"), "install requires the running app (no installer configured).");
    slot->set(std::make_shared<const InstallServices>());
    EXPECT_EQ(installer->install(" AGNT-ABCD-EF12 "), "Failed to install agent: not connected to OrvoAI");
    EXPECT_EQ(installer->install("hello"),
              "'hello' is not a valid install code — expected PREFIX-XXXX-XXXX (e.g. SKIL-/PLUG-/AGNT-/APPS-/COLL-).");
    EXPECT_EQ(installer->install("ORVO-ABCD-EF12"), "account connect codes are accepted only in the Orvo app");
}

struct InstallEventCode : ::testing::Test {
    test::TempDir tmp;
    test::EnvGuard env;
    test::FakeCloudServer cloud{kToken};
    std::shared_ptr<db::Store> store;
    InstallServices services;

    InstallEventCode() {
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("install-event-code-test"));
        (void)keyed;
        env.set("ORVO_HOME", tmp.path().string());
        env.unset("ORVO_DATA_DIR");
        test::copy_migrated_db(tmp / "orvo.db");
        auto opened = db::open_store((tmp / "orvo.db").string());
        EXPECT_TRUE(opened);
        if (opened) store = *opened;
        services = {.store = store, .api_base_url = cloud.base_url()};
        tmp.write("bot_id", "3b2a1c0d-5e4f-4a6b-9c8d-7e6f5a4b3c2d");
        db::AuthProfileFields f{.id = "orvo", .name = "OrvoAI", .provider = "orvoai", .api_key = kToken};
        EXPECT_TRUE(db::create_auth_profile(*store, f));
    }
    void detail(const json& body) {
        cloud.script("GET", "/api/v1/skills/a1", test::ScriptedResponse::text(200, body.dump(), "application/json"));
    }
};

TEST_F(InstallEventCode, AnAnnouncedArtifactGivesItsCodeUnlessItIsThereAlready) {
    const json agent = {{"id", "a1"}, {"slug", "helper"}, {"type", "agent"}, {"code", "agnt-abcd-ef12"}};
    detail(agent);
    auto code = install_event_code(services, {.type = "tool_installed", .tool_id = "a1"}, tmp.path());
    ASSERT_TRUE(code);
    EXPECT_EQ(code->kind, qapp::InstallCodeKind::Agent);
    EXPECT_EQ(code->text, "agnt-abcd-ef12");

    fs::create_directories(tmp / "orvo/agents/helper/1.0.0");
    tmp.write("orvo/agents/helper/1.0.0/AGENT.md", "x");
    detail(agent);
    EXPECT_FALSE(install_event_code(services, {.type = "tool_installed", .tool_id = "a1"}, tmp.path()));
    // An update installs over what is there.
    detail(agent);
    EXPECT_TRUE(install_event_code(services, {.type = "tool_updated", .tool_id = "a1"}, tmp.path()));

    EXPECT_FALSE(install_event_code(services, {.type = "tool_revoked", .tool_id = "a1"}, tmp.path()));
    detail({{"id", "a1"}, {"slug", "other"}, {"type", "agent"}});
    EXPECT_FALSE(install_event_code(services, {.type = "tool_installed", .tool_id = "a1"}, tmp.path()));
    detail({{"id", "a1"}, {"slug", "other"}, {"type", "agent"}, {"code", "not a code"}});
    EXPECT_FALSE(install_event_code(services, {.type = "tool_installed", .tool_id = "a1"}, tmp.path()));
}

}  // namespace
}  // namespace orvo::tools
