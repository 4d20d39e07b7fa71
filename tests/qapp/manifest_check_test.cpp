/*
 * Checks the manifest rules by changing one valid manifest a little at a time and comparing the
 * whole message of the first fault. base() supplies the valid start and verdict() turns the result
 * of validate_manifest() into text, with "" for a pass. The order of the checks is part of what is
 * tested: identity, then capabilities, permissions, overrides and last the startup time. The final
 * test loads files from a temporary folder and shows that reading and validating are separate
 * steps, so a caller has to run both.
 */
#include "qapp/apps/manifest_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvo::qapp::test {
namespace {

// This must pass validation as it stands. Otherwise each test that changes one field would report
// a fault of the base instead of its own.
Manifest base() {
    Manifest m;
    m.id = "x";
    m.name = "Writer";
    m.version = "1.0.0";
    return m;
}

// The whole message of the first fault, or "" when the manifest passes.
std::string verdict(const Manifest& m) {
    // Validation stops at the first fault, so one message is the complete result even for a
    // manifest with several faults.
    auto r = validate_manifest(m);
    return r ? "" : r.error().text();
}

TEST(ManifestCheck, IdentityAndQualifiedNames) {
    struct Case {
        std::string id, name, version;
        std::string error;
    };
    // A leading "@" makes a name qualified, and a qualified name may stand in for an empty id. It
    // must split at "/" into exactly three parts, of which only the middle one is checked: "@//"
    // has three empty parts and fails on the type '', while "@acme/skills/" passes with an empty
    // name. Without the "@", "acme/tools/writer" is a plain name and its type is not looked at.
    const std::vector<Case> cases = {
        {"", "@acme/agents/writer", "1.0.0", ""},
        {"", "Writer", "1.0.0", "manifest error: id is required"},
        {"", "", "1.0.0", "manifest error: id is required"},
        {"x", "", "1.0.0", "manifest error: name is required"},
        {"x", "Writer", "", "manifest error: version is required"},
        {"", "@acme/agents/writer", "", "manifest error: version is required"},
        {"x", "@acme/agents", "1.0.0", "manifest error: qualified name must be @org/type/name: @acme/agents"},
        {"x", "@acme/agents/writer/extra", "1.0.0",
         "manifest error: qualified name must be @org/type/name: @acme/agents/writer/extra"},
        {"x", "@", "1.0.0", "manifest error: qualified name must be @org/type/name: @"},
        {"x", "@acme/tools/writer", "1.0.0",
         "manifest error: invalid artifact type 'tools' in qualified name (expected skills/workflows/agents)"},
        {"x", "@//", "1.0.0",
         "manifest error: invalid artifact type '' in qualified name (expected skills/workflows/agents)"},
        {"x", "@acme/Agents/w", "1.0.0",
         "manifest error: invalid artifact type 'Agents' in qualified name (expected skills/workflows/agents)"},
        {"x", "@acme/skills/", "1.0.0", ""},
        {"x", "@/workflows/flow", "1.0.0", ""},
        {"x", "acme/tools/writer", "1.0.0", ""},
    };
    for (const auto& c : cases) {
        Manifest m = base();
        m.id = c.id;
        m.name = c.name;
        m.version = c.version;
        EXPECT_EQ(verdict(m), c.error) << "id '" << c.id << "' name '" << c.name << "' version '" << c.version << "'";
    }
}

TEST(ManifestCheck, CapabilitiesPermissionsAndOverrides) {
    struct Case {
        std::vector<std::string> provides, permissions, overrides;
        std::string error;
    };
    // A capability is judged by the part before its first colon, so "tool", "schedule:" and
    // "browser:a:b" all pass. A permission needs the colon: "network:" passes and "network" does
    // not. An override needs the permission "hook:" plus its exact name, so neither "hook:*" nor
    // the longer "hook:agent.turn.x" covers "agent.turn".
    const std::vector<Case> cases = {
        {{"tool", "tool:search", "ui:main", "schedule:", "hooks", "vision", "channel:x", "gateway", "browser:a:b",
          "comm"},
         {},
         {},
         ""},
        {{"tools"}, {}, {}, "manifest error: unknown capability: tools"},
        {{"UI"}, {}, {}, "manifest error: unknown capability: UI"},
        {{":tool"}, {}, {}, "manifest error: unknown capability: :tool"},
        {{"tool", ""}, {}, {}, "manifest error: unknown capability: "},
        {{}, {"network:", "mcp:", "mcp:github", "filesystem:read", "hook:", "user:x", "oauth:google"}, {}, ""},
        {{}, {"network"}, {}, "manifest error: unknown permission: network"},
        {{}, {"mcp"}, {}, "manifest error: unknown permission: mcp"},
        {{}, {"Network:x"}, {}, "manifest error: unknown permission: Network:x"},
        {{}, {"hooks:x"}, {}, "manifest error: unknown permission: hooks:x"},
        {{}, {"hook:agent.turn"}, {"agent.turn"}, ""},
        {{}, {"hook:agent.turn.x"}, {"agent.turn"},
         "manifest error: override 'agent.turn' requires permission 'hook:agent.turn'"},
        {{}, {"hook:*"}, {"agent.turn"}, "manifest error: override 'agent.turn' requires permission 'hook:agent.turn'"},
        {{}, {}, {"a", "b"}, "manifest error: override 'a' requires permission 'hook:a'"},
        {{}, {"hook:a"}, {"a", "b"}, "manifest error: override 'b' requires permission 'hook:b'"},
        // Only the first fault: a bad capability before a bad permission,
        // a bad permission before a bad override.
        {{"nope"}, {"bad"}, {"a"}, "manifest error: unknown capability: nope"},
        {{}, {"bad"}, {"a"}, "manifest error: unknown permission: bad"},
    };
    for (const auto& c : cases) {
        // A fresh manifest for each row keeps the lists of one case out of the next.
        Manifest m = base();
        m.provides = c.provides;
        m.permissions = c.permissions;
        m.overrides = c.overrides;
        EXPECT_EQ(verdict(m), c.error) << c.error;
    }
}

TEST(ManifestCheck, StartupTimeLimit) {
    Manifest m = base();
    // The limit is inclusive: 120 passes and 121 is the first value refused.
    m.startup_timeout = 120;
    EXPECT_EQ(verdict(m), "");
    m.startup_timeout = 121;
    EXPECT_EQ(verdict(m), "manifest error: startup_timeout must be <= 120 seconds");
    // The earlier faults come first.
    m.overrides = {"a"};
    // The timeout is still 121 at this point, so the manifest has two faults and the override is
    // the one reported.
    EXPECT_EQ(verdict(m), "manifest error: override 'a' requires permission 'hook:a'");
}

TEST(ManifestCheck, LoadsTheFileOrSaysWhyNot) {
    orvo::test::TempDir dir;
    // write() returns the path of the new file, which goes straight to the loader.
    auto good = dir.write("good/manifest.json",
                          R"({"id":"a","name":"@acme/agents/w","version":"1.0.0","provides":["tool:x"]})");
    auto m = load_manifest_file(good);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->name, "@acme/agents/w");
    EXPECT_EQ(m->provides, std::vector<std::string>{"tool:x"});

    auto missing = load_manifest_file(dir / "none.json");
    ASSERT_FALSE(missing);
    // The text after the prefix is the system's own message for a file that does not exist.
    EXPECT_EQ(missing.error().text(), "IO error: No such file or directory");

    // The byte 0xff cannot occur in UTF-8. The result is an IO error and not a JSON error, so the
    // encoding is judged ahead of the JSON content.
    auto not_utf8 = load_manifest_file(dir.write("bad/manifest.json", "{\"id\":\"\xff\"}"));
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().text(), "IO error: stream did not contain valid UTF-8");

    // This is well-formed JSON whose id has the wrong type, and it is still reported as a JSON
    // error. Only the start of the message is compared, so the wording behind it may change.
    auto not_json = load_manifest_file(dir.write("json/manifest.json", "{\"id\": 5}"));
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().kind, ManifestCheckError::Kind::Json);
    EXPECT_TRUE(not_json.error().text().starts_with("JSON error: ")) << not_json.error().text();

    // Loading does not validate.
    auto unchecked = load_manifest_file(dir.write("unchecked/manifest.json", R"({"id":"","name":"w","version":"1.0.0","provides":["nope"]})"));
    ASSERT_TRUE(unchecked) << unchecked.error().text();
    // The file has two faults, an empty id and an unknown capability. It loads all the same, and
    // validation then names the id, which is checked first.
    EXPECT_EQ(verdict(*unchecked), "manifest error: id is required");
}

}  // namespace
}  // namespace orvo::qapp::test
