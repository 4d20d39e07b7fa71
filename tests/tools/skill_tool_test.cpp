/*
 * Drives the skill tool through its public execute call against a real loader on a temporary
 * folder tree. A fixture writes one complete user skill, one disabled skill and one skill learned
 * by agent a1, loads them, and builds the tool over that loader. The tests then send JSON inputs
 * and compare the result text, so the wording of messages is part of what is pinned down. Calls on
 * one fixture share a context, which is how a loaded skill or a changed agent id carries over from
 * one step to the next.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "tools/skill_tool/skill_tool.h"
#include "tools/skills/loader.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

namespace fs = std::filesystem;

// The folder is declared first and so destroyed last: loader and tool are gone before the files
// they were built over.
struct Fixture {
    test::TempDir tmp;
    std::shared_ptr<SkillLoader> loader;
    std::shared_ptr<Tool> tool;
    ToolContext ctx;

    Fixture() {
        fs::create_directories(tmp / "orvo/skills");
        // The body mixes placeholders the tool fills in with two it must leave alone, and the
        // front matter declares a required secret, so one skill serves the load, help, browse and
        // secrets checks.
        tmp.write("user/skills/mail-helper/SKILL.md",
                  "---\nname: mail-helper\ndescription: Sorts email\ntriggers: [inbox]\nmetadata:\n  secrets:\n"
                  "    - key: API_KEY\n      label: Mail key\n      required: true\n---\n"
                  "Run ${ORVO_SKILL_DIR}/scripts/go.sh on ${ORVO_OS}; key ${secret.API_KEY}; ${UNKNOWN}\n");
        tmp.write("user/skills/mail-helper/scripts/go.sh", "echo hi");
        // The explicit length 3 keeps the trailing zero byte, which a plain C string would drop;
        // read_resource later reports "binary file, 3 bytes".
        tmp.write("user/skills/mail-helper/img.bin", std::string("\xff\xfe\x00", 3));
        // The .disabled suffix is what keeps this skill out of the list.
        tmp.write("user/skills/off/SKILL.md.disabled", "---\nname: off\ndescription: Off\n---\nx\n");
        tmp.write("learned/skills/a1/own/SKILL.md", "---\nname: own\ndescription: Mine\n---\nOwn body\n");
        loader = SkillLoader::create(tmp / "orvo/skills", tmp / "user/skills");
        // Set before load(), because the fixture loads once and the learned skill has to be found
        // in that pass.
        loader->set_learned_dir(tmp / "learned/skills");
        loader->load();
        // Nothing but the loader is supplied, which is why install and configure are expected to
        // answer that they are not available.
        tool = make_skill_tool(loader, nullptr);
    }

    ToolResult call(const nlohmann::json& input) const { return tool->execute(ctx, input); }
};

TEST(SkillTool, ArgumentErrorsAreResults) {
    Fixture f;
    struct Case {
        nlohmann::json input;
        std::string text;
    };
    // The inputs sit on the edges of the checks. Action names are case-sensitive ("List" is
    // unknown), and a name that is a number, null or empty counts as missing. "skil-ABCD" fails
    // the prefix check, while the bare "SKIL-" passes it and gets as far as the absent installer.
    // A rating of 4.5 is treated as missing, not rounded.
    const Case cases[] = {
        {{{"name", "x"}}, "Failed to parse input: missing field `action`. Do not retry — this is a schema error."},
        {{{"action", "List"}},
         "Unknown action: List. Available: list, discover, help, browse, read_resource, load, unload, create, update, "
         "delete, install, configure, secrets, reviews, rate"},
        {{{"action", "help"}, {"name", 5}},
         "Missing required parameter 'name' for help action.\nExample: skill(action: \"help\", name: \"calendar\")"},
        {{{"action", "install"}, {"code", "skil-ABCD"}}, "'code' is required and must start with SKIL- (e.g. SKIL-XXXX-XXXX)"},
        {{{"action", "install"}, {"code", "SKIL-"}}, "install requires the running app (no installer configured)."},
        {{{"action", "configure"}, {"name", "mail-helper"}, {"key", "API_KEY"}, {"value", "v"}},
         "configure not available — store not configured. The user needs to restart Orvo so the database "
         "initializes."},
        {{{"action", "rate"}, {"name", "x"}, {"rating", 4.5}},
         "Missing required parameter 'rating' for rate action.\nExample: skill(action: \"rate\", name: \"calendar\", "
         "rating: 5, review: \"Great skill\") — rating must be 1-5"},
        {{{"action", "read_resource"}, {"name", "mail-helper"}, {"path", "../x"}}, "path traversal not allowed"},
        {{{"action", "browse"}, {"name", "nope"}}, "Skill 'nope' not found"},
        {{{"action", "create"}, {"name", "x"}},
         "Missing required parameter 'name and content' for create action.\nExample: skill(action: \"create\", name: "
         "\"my-skill\", content: \"---\\nname: my-skill\\n---\\nInstructions here\")"},
        {{{"action", "update"}, {"content", "x"}, {"name", ""}},
         "Missing required parameter 'name and content' for update action.\nExample: skill(action: \"update\", name: "
         "\"my-skill\", content: \"---\\nname: my-skill\\n---\\nUpdated instructions\")"},
        {{{"action", "delete"}},
         "Missing required parameter 'name' for delete action.\nExample: skill(action: \"delete\", name: \"my-skill\")"},
        {{{"action", "unload"}, {"name", nullptr}},
         "Missing required parameter 'name' for unload action.\nExample: skill(action: \"unload\", name: "
         "\"coding-assistant\")"},
        {{{"action", "help"}, {"name", "a\\b"}},
         "Invalid skill name 'a\\b': names cannot contain path separators, '.', or '..'"},
    };
    for (const auto& c : cases) {
        auto r = f.call(c.input);
        // Bad arguments come back as an ordinary result with the error flag set, not as an
        // exception; the dumped input names the failing case.
        EXPECT_TRUE(r.is_error) << c.input.dump();
        EXPECT_EQ(r.content, c.text) << c.input.dump();
    }
    // Whether the tool is read-only depends on the action in the input: discover only looks, load
    // changes the session's set of loaded skills.
    EXPECT_TRUE(f.tool->is_read_only({{"action", "discover"}}));
    EXPECT_FALSE(f.tool->is_read_only({{"action", "load"}}));
}

TEST(SkillTool, LoadExpandsWithoutRevealingSecrets) {
    Fixture f;
    auto r = f.call({{"action", "load"}, {"name", "mail-helper"}, {"resource", "ignored"}});
    ASSERT_FALSE(r.is_error) << r.content;
    const std::string dir = (f.tmp / "user/skills/mail-helper").string();
    // The folder and system placeholders are expanded, but the secret stays as its placeholder, so
    // its value does not enter the text, and an unknown name is left as written. The body's final
    // newline is gone.
    EXPECT_EQ(r.content, "Loaded skill 'mail-helper'. Follow these instructions:\n\nRun " + dir +
                             "/scripts/go.sh on linux; key ${secret.API_KEY}; ${UNKNOWN}");
    // The set is guarded by its own mutex. The lock is declared after the fixture, so it is
    // released before the context goes away.
    std::lock_guard lock(f.ctx.loaded_skills->mu);
    EXPECT_TRUE(f.ctx.loaded_skills->names.contains("mail-helper"));
}

TEST(SkillTool, ListDiscoverHelpBrowseRead) {
    Fixture f;
    auto list = f.call({{"action", "list"}});
    EXPECT_NE(list.content.find("skills ("), std::string::npos);
    EXPECT_NE(list.content.find("- **mail-helper** — Sorts email"), std::string::npos);
    // A learned skill belongs to the agent whose folder holds it, so it is missing here without an
    // agent id and appears below once the id is a1.
    EXPECT_EQ(list.content.find("**own**"), std::string::npos);
    EXPECT_EQ(list.content.find("**off**"), std::string::npos);
    f.ctx.agent_id = "a1";
    EXPECT_NE(f.call({{"action", "list"}}).content.find("**own**"), std::string::npos);
    f.ctx.agent_id.reset();

    // A whole sentence works as a query, and "e-mail" with its hyphen still leads to mail-helper.
    auto found = f.call({{"action", "discover"}, {"query", "Please help me with my e-mail"}});
    ASSERT_FALSE(found.is_error) << found.content;
    EXPECT_TRUE(found.content.starts_with("Skills matching \"Please help me with my e-mail\":\n- **mail-helper**"));
    // Finding nothing is reported as an error, not as an empty list.
    EXPECT_TRUE(f.call({{"action", "discover"}, {"query", "zzzz"}}).is_error);

    auto help = f.call({{"action", "help"}, {"name", "mail-helper"}});
    EXPECT_NE(help.content.find("**Triggers:** inbox\n"), std::string::npos);
    EXPECT_NE(help.content.find("**Directories:** scripts\n"), std::string::npos);

    auto browse = f.call({{"action", "browse"}, {"name", "mail-helper"}, {"path", "scripts"}});
    // Paths are given relative to the skill folder even when browsing a subfolder; "echo hi" is 7
    // bytes.
    EXPECT_EQ(browse.content, "Resources in 'mail-helper':\n  scripts/go.sh (7 bytes)");
    EXPECT_EQ(f.call({{"action", "browse"}, {"name", "mail-helper"}, {"path", "none"}}).content,
              "No resources found in 'mail-helper/none'.");
    EXPECT_EQ(f.call({{"action", "read_resource"}, {"name", "mail-helper"}, {"path", "scripts/go.sh"}}).content,
              "echo hi");
    EXPECT_EQ(f.call({{"action", "read_resource"}, {"name", "mail-helper"}, {"path", "img.bin"}}).content,
              "binary file, 3 bytes");
    // Like configure, this action fails in a fixture that was given no store.
    auto secrets = f.call({{"action", "secrets"}, {"name", "mail-helper"}});
    EXPECT_TRUE(secrets.is_error);
}

TEST(SkillTool, ConfigureValueIsRedactedForStorage) {
    // Redaction works on a copy and replaces just the value, so the stored call still shows which
    // key was set.
    const nlohmann::json call = {{"action", "configure"}, {"name", "s"}, {"key", "K"}, {"value", "hunter2"}};
    auto red = redact_skill_tool_input(call);
    EXPECT_EQ(red["value"], "[redacted]");
    EXPECT_EQ(red["key"], "K");
    // A "value" field under another action is not a secret and passes through unchanged.
    const nlohmann::json other = {{"action", "load"}, {"value", "x"}};
    EXPECT_EQ(redact_skill_tool_input(other), other);
}

}  // namespace
}  // namespace orvo::tools
