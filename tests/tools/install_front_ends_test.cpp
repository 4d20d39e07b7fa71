// The tools' installer over the running program's install services, the
// code a cloud install event names and a local package path refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "code_install_fixture.h"
#include "qapp/install_event.h"
#include "tools/install/install_event_code.h"
#include "tools/install/install_services_slot.h"
#include "tools/install/local_install.h"

namespace orvo::tools {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

TEST(SlotCodeInstaller, AnswersFromTheServicesOnceTheyAreThere) {
    auto slot = std::make_shared<InstallServicesSlot>();
    // The installer keeps the slot, not its content. The same object therefore changes its answer
    // once services are set, without being made again.
    auto installer = make_code_installer(slot);
    EXPECT_EQ(installer->install("AGNT-ABCD-EF12"), "install requires the running app (no installer configured).");
    slot->set(std::make_shared<const InstallServices>());
    // The blanks around the code are trimmed. Services built by default have no account, so a
    // well-formed code gets as far as the connection check.
    EXPECT_EQ(installer->install(" AGNT-ABCD-EF12 "), "Failed to install agent: not connected to OrvoAI");
    EXPECT_EQ(installer->install("hello"),
              "'hello' is not a valid install code — expected PREFIX-XXXX-XXXX (e.g. SKIL-/PLUG-/AGNT-/APPS-/COLL-).");
    // The shape is right, but this prefix is turned away before the account is looked at: the
    // answer differs from the one for AGNT with the same services.
    EXPECT_EQ(installer->install("ORVO-ABCD-EF12"), "account connect codes are accepted only in the Orvo app");
}

struct InstallEventCode : testing::LinkedCloud {
    // Scripts the cloud's answer to one detail request, so the tests call it again before each
    // event that looks the artifact up.
    void detail(const json& body) {
        cloud.script("GET", "/api/v1/skills/a1", test::ScriptedResponse::text(200, body.dump(), "application/json"));
    }
};

TEST_F(InstallEventCode, AnAnnouncedArtifactGivesItsCodeUnlessItIsThereAlready) {
    // The code is in lower case on purpose: its kind is still recognised and its text is handed on
    // unchanged.
    const json agent = {{"id", "a1"}, {"slug", "helper"}, {"type", "agent"}, {"code", "agnt-abcd-ef12"}};
    detail(agent);
    auto code = install_event_code(services, {.type = "tool_installed", .tool_id = "a1"}, tmp.path());
    ASSERT_TRUE(code);
    EXPECT_EQ(code->kind, qapp::InstallCodeKind::Agent);
    EXPECT_EQ(code->text, "agnt-abcd-ef12");

    fs::create_directories(tmp / "orvo/agents/helper/1.0.0");
    // The artifact counts as present through its slug, helper, and not through the event's id, a1.
    tmp.write("orvo/agents/helper/1.0.0/AGENT.md", "x");
    detail(agent);
    EXPECT_FALSE(install_event_code(services, {.type = "tool_installed", .tool_id = "a1"}, tmp.path()));
    // An update installs over what is there.
    detail(agent);
    EXPECT_TRUE(install_event_code(services, {.type = "tool_updated", .tool_id = "a1"}, tmp.path()));

    // No detail is scripted here: a revoked tool yields no code.
    EXPECT_FALSE(install_event_code(services, {.type = "tool_revoked", .tool_id = "a1"}, tmp.path()));
    // The slug other is not on disk, so the missing code alone explains the empty result. The next
    // case does the same with a text that is no code.
    detail({{"id", "a1"}, {"slug", "other"}, {"type", "agent"}});
    EXPECT_FALSE(install_event_code(services, {.type = "tool_installed", .tool_id = "a1"}, tmp.path()));
    detail({{"id", "a1"}, {"slug", "other"}, {"type", "agent"}, {"code", "not a code"}});
    EXPECT_FALSE(install_event_code(services, {.type = "tool_installed", .tool_id = "a1"}, tmp.path()));
}

// The system would open the path cut at the NUL, another file than the
// one named: it is refused before anything is looked at.
TEST(LocalPackageInstall, RefusesAPathHoldingANulByte) {
    // The length is given because the constructor would otherwise stop at the NUL after 11
    // characters. The 13 are those, the NUL and the b.
    const std::string path("/tmp/a.qapp\0b", 13);
    auto done = install_local_package(InstallServices{}, path, LocalPackageKind::plugin);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, LocalInstallRefusal::Kind::unreadable);
    // The message repeats the path in full, NUL included, and the string comparison covers the
    // bytes after it too.
    EXPECT_EQ(done.error().message, "cannot read " + path + ": Invalid argument");
}

}  // namespace
}  // namespace orvo::tools
