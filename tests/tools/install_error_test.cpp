// The installs fail with a kind the caller can branch on and the same text
// as ever: a missing account, a code nobody knows, a part not in this
// build, a refused name, a package signed by someone else, a cloud that
// answers with an error and a body that cannot be read.
#include <functional>
#include <string>

#include "code_install_fixture.h"
#include "support/qapp_packages.h"
#include "tools/install/deps_approval.h"
#include "tools/install/install_paths.h"
#include "tools/install/package_fetch.h"

namespace orvo::tools {
namespace {
using json = nlohmann::json;
using Kind = InstallError::Kind;

// Adds nothing of its own: the services and the scripted cloud used below come from LinkedCloud.
struct InstallErrors : testing::LinkedCloud {};

TEST_F(InstallErrors, EachFailureHasItsKindAndItsText) {
    const std::string archive = test::make_tar_gz({{.name = "SKILL.md", .data = "---\nname: x\n---\n"}});
    struct Case {
        const char* what;
        std::function<std::expected<void, InstallError>()> call;
        Kind kind;
        std::string text;
    };
    // Makes a row's call out of a code install. The services are captured by value, so a row keeps
    // the variant it was given, and the success value is dropped to give all rows one return type.
    auto code = [this](InstallServices s, qapp::InstallCodeKind kind, const char* text) {
        return [s = std::move(s), kind, text]() -> std::expected<void, InstallError> {
            auto done = run_code_installer(s, kind, text);
            if (!done) return std::unexpected(done.error());
            return {};
        };
    };
    auto unlinked = services;
    // Only the copy loses its store. The code in that row is well formed, so the missing account
    // is what stops it.
    unlinked.store = nullptr;
    const Case cases[] = {
        {"no account", code(unlinked, qapp::InstallCodeKind::Skill, "SKIL-ABCD-EF12"), Kind::NotConnected,
         "not connected to OrvoAI"},
        {"unknown code", code(services, qapp::InstallCodeKind::Skill, "SKIL-ABCD-EF12"), Kind::NotFound,
         "install_skill: code not found: SKIL-ABCD-EF12"},
        {"no plugin store", code(services, qapp::InstallCodeKind::Plugin, "PLUG-ABCD-EF12"), Kind::Unavailable,
         "plugins are not available in this build"},
        {"cloud error", code(services, qapp::InstallCodeKind::Connector, "CONN-ABCD-EF12"), Kind::Network,
         "redeem connection code: OrvoAI returned 404 Not Found: {\"error\":\"unknown code\"}"},
        {"refused name",
         [] {
             // The slash and the two dots would lead out of the skills folder, so the name is
             // refused instead of joined.
             auto p = child_path("/data/skills", "../evil", "skill folder name");
             return p ? std::expected<void, InstallError>() : std::unexpected(p.error());
         },
         Kind::InvalidInput, "refusing skill folder name '../evil': not a single path component"},
        {"foreign signature",
         [&] {
             // The envelope is built and signed properly, but with a test key, so the check fails
             // on who signed it.
             auto checked = check_signed_package(test::make_envelope(archive, test::TestSigner(7)));
             return checked ? std::expected<void, InstallError>() : std::unexpected(checked.error());
         },
         Kind::Verification, "extraction error: signature verification failed: not signed by OrvoAI"},
        {"bad body",
         [] {
             // The entry has its type but no reference. The message gives its index, deps[0], so
             // that a caller can find it in a longer list.
             auto deps = parse_approved_deps(json::parse(R"({"deps":[{"depType":"skill"}]})"));
             return deps ? std::expected<void, InstallError>() : std::unexpected(deps.error());
         },
         Kind::InvalidInput, "deps[0]: missing field `reference`"},
    };
    // The same 404 ends in two kinds: NotFound for the skill code, Network with the raw body for
    // the connector code.
    for (int i = 0; i < 2; ++i)  // the skill's redeem, then the connector's
        cloud.script("POST", "/api/v1/codes/redeem", testing::json_reply(404, {{"error", "unknown code"}}));
    cloud.script("GET", "/api/v1/products*", testing::json_reply(200, {{"products", json::array()}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row must have failed before error() is read, since reading it from a success is
        // undefined. ASSERT also ends the test there, so later rows do not run.
        auto done = c.call();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind, c.kind);
        EXPECT_EQ(done.error().message(), c.text);
    }
}

}  // namespace
}  // namespace orvo::tools
