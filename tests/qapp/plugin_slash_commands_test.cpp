// Plugin slash commands from the chat: which prompt runs which command of
// which plugin (real plugin processes), and the reply of each outcome.
#include "qapp/plugins/plugin_slash_commands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace orvo::qapp {
namespace {

class SlashCommands : public ::testing::Test {
protected:
    // The permissions text is appended after the closing brace of the capabilities object, so it
    // has to start with a comma and becomes a field of its own in the manifest.
    void add(const std::string& slug, const std::string& commands, const std::string& script,
             const std::string& permissions = "") {
        tmp.write("user/" + slug + "/plugin.json",
                  test_plugins::manifest(slug, "1.0.0", R"(,"capabilities":{"commands":)" + commands + "}" + permissions));
        test_plugins::write_exe(tmp, "user/" + slug + "/" + slug, "#!/bin/sh\n" + script);
    }
    test::TempDir tmp;
    PluginStoreHandle store = std::make_shared<PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
};

TEST_F(SlashCommands, ThePromptPicksTheCommandAndItsAnswerIsTheReply) {
    // One script serves all the commands by branching on its first argument. A command it does not
    // know prints "unexpected" and exits with 9, so running one by mistake would give a visible
    // reply.
    add("deployer",
        R"([{"name":"deploy","description":"d","command":"run --target","slash":true},)"
        R"({"name":"/ship","description":"d","command":"ship","slash":true},)"
        R"({"name":"secret","description":"d","command":"secret","slash":false},)"
        R"({"name":"quiet","description":"d","command":"quiet","slash":true},)"
        R"({"name":"broken","description":"d","command":"broken","slash":true},)"
        R"({"name":"stdout-only","description":"d","command":"stdout-only","slash":true}])",
        "case \"$1\" in\n"
        "run) shift; printf '[%s]' \"$@\"; echo ;;\n"
        "ship) echo '  shipped  ' ;;\n"
        "quiet) ;;\n"
        "broken) echo 'out text'; echo '  boom  ' >&2; exit 3 ;;\n"
        "stdout-only) echo ' only out '; exit 1 ;;\n"
        "*) echo unexpected; exit 9 ;;\n"
        "esac\n");
    struct Case {
        std::string prompt;
        // Empty means the prompt was not taken as a plugin command at all, unlike a command that
        // ran and printed nothing, which still gets a reply.
        std::optional<std::string> reply;
    };
    // Text after the name is split like a shell line and added to the manifest's own arguments:
    // "/deploy 'a b' c" runs "run --target 'a b' c". Names match by exact case, so "/Deploy" finds
    // nothing, and a name written as "/ship" is reached by the same prompt as "ship" would be. A
    // command with slash false is not offered. On failure the trimmed error output is the reason,
    // and standard output is used only if there is none.
    const std::vector<Case> cases = {
        {"/deploy prod  ", "[--target][prod]"},
        {"/deploy 'a b' c", "[--target][a b][c]"},
        {"/deploy", "[--target]"},
        {"/Deploy prod", std::nullopt},
        {"/ship", "shipped"},
        {"/secret", std::nullopt},
        {"/quiet", "Command completed."},
        {"/broken", "Command failed: boom"},
        {"/stdout-only", "Command failed: only out"},
        {"/nothing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(run_plugin_slash_command(store, c.prompt, "s1"), c.reply) << c.prompt;
}

// The plugin's own time limit ends the command; the reply names the
// chat's limit.
TEST_F(SlashCommands, ATimeOutIsAReply) {
    // The manifest's limit of one second stops the 30-second sleep early, so the test does not
    // wait it out.
    add("slow", R"([{"name":"wait","description":"d","command":"wait","slash":true}])", "sleep 30\n",
        R"(,"permissions":{"maxTimeoutSeconds":1})");
    EXPECT_EQ(run_plugin_slash_command(store, "/wait", "s1"), "Command timed out after 30s");
}

}  // namespace
}  // namespace orvo::qapp
