/*
 * Runs a real shell script through PluginRunner and reads back what the child process saw. A
 * runner made for a slug, an executable and a store is adjusted through its fields,
 * build_plugin_command or build_plugin_command_line turns it into process options, and
 * core::run_process starts the child. The script echoes its arguments, folder, environment and
 * input, so the tests search that text for what must be there and what must not. Time limits,
 * refused executables and the wording of exit results are checked separately.
 */
#include "qapp/plugins/plugin_runner.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "core/env.h"

#include "plugin_fixture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::qapp {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A plugin whose executable reports its arguments, working folder,
// environment and standard input.
class PluginRunnerTest : public ::testing::Test {
protected:
    // The first four variables stand for things a plugin must not inherit; LANG and TZ are
    // harmless ones whose passage depends on the permissions under test.
    void SetUp() override {
        fs::create_directories(tmp / "installed");
        env.set("LD_PRELOAD", "/evil.so");
        env.set("NODE_OPTIONS", "--require x");
        env.set("ORVO_SERVER_SECRET", "s3cret");
        env.set("BASH_FUNC_x%%", "() { :; }");
        env.set("LANG", "C.UTF-8");
        env.set("TZ", "UTC");
    }
    // The script puts each argument in brackets, so "[a b]" can be told apart from "[a][b]". The
    // environment is sorted and sits between the folder line and the input, which lets tests match
    // a name at the start of a line with a leading newline.
    void add_plugin(const std::string& extra) {
        tmp.write("user/echo-tool/plugin.json", test_plugins::manifest("echo-tool", "1.0.0", extra));
        test_plugins::write_exe(tmp, "user/echo-tool/echo-tool",
                             "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\necho\npwd\nenv | sort\n"
                             "echo stdin:; cat\n");
    }
    PluginRunner runner() { return plugin_runner_new("echo-tool", tmp / "user" / "echo-tool" / "echo-tool", store); }
    // Sends fixed JSON as input and allows ten seconds. If the child fails, the expectation is
    // recorded and an empty string returned; searches for unwanted names would then succeed on the
    // empty text, but the test has already failed.
    std::string run(core::ProcessOptions opts) {
        opts.stdin_data = R"({"system_prompt":"x"})";
        opts.timeout = 10s;
        auto r = core::run_process(opts);
        EXPECT_TRUE(r && r->exited_ok());
        return r ? r->stdout_text : "";
    }

    test::EnvGuard env;
    test::TempDir tmp;
    // Declared after tmp because its paths are taken from tmp, and members are initialised in the
    // order they are declared.
    PluginStoreHandle store = std::make_shared<PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
};

TEST_F(PluginRunnerTest, TheChildSeesOnlyItsComposedEnvironment) {
    add_plugin(R"(,"auth":{"type":"env","env":{"AUTH_URL":"http://127.0.0.1:1"}})");
    // A saved variable with an empty value is left out of the child's environment altogether,
    // which the "EMPTY=" search below confirms.
    store->set_env_overrides("echo-tool", {{"API_TOKEN", "t"}, {"EMPTY", ""}});
    auto r = runner();
    r.enforce_permissions = true;
    r = add_runner_env(std::move(r), "ORVO_CHANNEL_KIND", "chat");
    // The line is split the way a shell would split it: the quotes hold "a b" together as one
    // argument and are themselves removed.
    const std::string out = run(build_plugin_command_line(r, "pre-send --mode 'a b'"));
    const fs::path data = tmp / "data" / "appdata" / "plugins" / "echo-tool";
    // The arguments are followed directly by the working folder, so this one search proves both:
    // the child runs inside the plugin's own data folder.
    EXPECT_NE(out.find("[pre-send][--mode][a b]\n" + data.string() + "\n"), std::string::npos) << out;
    for (const std::string& want :
         {"ORVO_DATA_DIR=" + data.string(), "ECHO_TOOL_BIN=" + (tmp / "user/echo-tool/echo-tool").string(),
          std::string("AUTH_URL=http://127.0.0.1:1"), std::string("API_TOKEN=t"), std::string("LANG=C.UTF-8"),
          std::string("ORVO_CHANNEL_KIND=chat"), std::string("stdin:\n{\"system_prompt\":\"x\"}")})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    // Names without an equals sign are matched anywhere in the output, so a value that mentions
    // them would fail too. "BASH_FUNC" is a prefix, which covers any exported shell function.
    for (const std::string gone : {"LD_PRELOAD", "NODE_OPTIONS", "ORVO_SERVER_SECRET", "BASH_FUNC", "EMPTY="})
        EXPECT_EQ(out.find(gone), std::string::npos) << gone;
    const std::string path_line = out.substr(out.find("\nPATH=") + 6, out.find('\n', out.find("\nPATH=") + 1));
    EXPECT_TRUE(path_line.starts_with(std::getenv("PATH"))) << path_line;
    EXPECT_NE(path_line.find((tmp / "user" / "echo-tool").string()), std::string::npos);
    struct stat st{};
    // Nothing in the test creates the data folder; it comes into being while the command is made
    // and run, open to its owner only.
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The manifest's sign-in variables pass the filter its settings pass: no
// loader, shell-function or interpreter start-up names.
TEST_F(PluginRunnerTest, SignInVariablesOfTheManifestSkipBlockedNames) {
    // The lower-case "ld_audit" shows that a blocked name is caught whatever its case. AUTH_URL is
    // the one variable here that should get through.
    add_plugin(R"(,"auth":{"type":"env","env":{"LD_PRELOAD":"/m.so","ld_audit":"/m.so","BASH_FUNC_ls%%":"() { id; }",)"
               R"("PYTHONPATH":"/m","NODE_OPTIONS":"--require /m","AUTH_URL":"http://127.0.0.1:1"}})");
    // The same holds for saved settings: the loader path is dropped and the token next to it is
    // kept.
    store->set_env_overrides("echo-tool", {{"LD_LIBRARY_PATH", "/m"}, {"API_TOKEN", "t"}});
    // Clears the inherited copies set by SetUp, so a blocked name found in the output could only
    // have come from the manifest or the saved settings.
    env.unset("LD_PRELOAD");
    env.unset("NODE_OPTIONS");
    env.unset("BASH_FUNC_x%%");
    const std::string out = run(build_plugin_command(runner(), {}));
    EXPECT_NE(out.find("AUTH_URL=http://127.0.0.1:1"), std::string::npos) << out;
    EXPECT_NE(out.find("API_TOKEN=t"), std::string::npos) << out;
    for (const std::string gone : {"LD_PRELOAD", "ld_audit", "BASH_FUNC", "PYTHONPATH", "NODE_OPTIONS", "LD_LIBRARY_PATH"})
        EXPECT_EQ(out.find(gone), std::string::npos) << gone << "\n" << out;
    // The filter already applies where the sources are gathered, not just when the command is
    // built.
    EXPECT_EQ(plugin_env_sources(*store, "echo-tool").auth_env, (EnvMap{{"AUTH_URL", "http://127.0.0.1:1"}}));
}

TEST_F(PluginRunnerTest, PermissionsNarrowOnlyTheInheritedPart) {
    // TZ is on both lists to show that a denial beats an allowance. HOME is on neither, so it is
    // not inherited either.
    add_plugin(R"(,"permissions":{"envAllow":["LANG","TZ","PATH"],"envDeny":["TZ"]})");
    auto r = runner();
    r.enforce_permissions = true;
    // A variable given explicitly by the caller is not subject to the lists: the child gets TZ as
    // "given" although the inherited "UTC" is denied.
    r.env_map = EnvMap{{"TZ", "given"}};
    const std::string out = run(build_plugin_command(r, {}));
    EXPECT_NE(out.find("LANG=C.UTF-8"), std::string::npos);
    EXPECT_NE(out.find("TZ=given"), std::string::npos);
    EXPECT_EQ(out.find("TZ=UTC"), std::string::npos);
    // The newline in front keeps names that merely end in HOME from matching.
    EXPECT_EQ(out.find("\nHOME="), std::string::npos);
    // This switch brings HOME back on its own, without any change to the manifest's list.
    r.inherit_home = true;
    EXPECT_NE(run(build_plugin_command(r, {})).find("\nHOME="), std::string::npos);
}

// A plugin's command is made without waiting for the login shell's PATH
// (a hook has a dispatch limit to keep): the plugin's PATH comes from the
// process environment, and the rest of what it inherits is known at once.
TEST_F(PluginRunnerTest, TheCommandIsMadeWhileTheLoginShellsPathIsStillComing) {
    add_plugin(R"(,"permissions":{"envAllow":["LANG","PATH"]})");
    const std::string process_path = std::getenv("PATH");
    env.set("PATH", process_path);
    std::promise<std::optional<std::string>> shell;
    // PATH is now a value still to come: readers that wait would block on the promise, while the
    // text ending in "/known" is what is available in the meantime.
    core::env::set_deferred("PATH", shell.get_future().share(), process_path + ":/known");
    for (const bool enforce : {false, true}) {
        auto r = runner();
        r.enforce_permissions = enforce;
        // Built on another thread so that a build which blocks shows up as a missed five-second
        // wait instead of hanging the test.
        auto made = std::async(std::launch::async, [&r] { return build_plugin_command(r, {}); });
        const bool at_once = made.wait_for(5s) == std::future_status::ready;
        // Must come before the assertion. A future from std::async waits for its thread when
        // destroyed, so leaving the test with the promise unset would block for good.
        if (!at_once) shell.set_value(process_path + ":/known:/from-shell");
        ASSERT_TRUE(at_once) << enforce;
        const std::string out = run(made.get());
        EXPECT_NE(out.find("LANG=C.UTF-8"), std::string::npos) << out;
        const std::string path_line = out.substr(out.find("\nPATH=") + 6, out.find('\n', out.find("\nPATH=") + 1));
        EXPECT_TRUE(path_line.starts_with(process_path)) << path_line;
    }
    // Reached only if both rounds finished in time. In the other case the assertion has already
    // left the test, so the promise is not set twice, which would throw.
    shell.set_value(process_path + ":/known:/from-shell");
}

TEST_F(PluginRunnerTest, WithoutAManifestEnforcementInheritsAlmostNothing) {
    add_plugin("");
    auto r = plugin_runner_new("echo-tool", tmp / "user" / "echo-tool" / "echo-tool", store);
    // The manifest disappears after the runner is made, so enforcement has no permissions to read
    // when the command is built. LANG still passes in that case, TZ does not.
    fs::remove(tmp / "user" / "echo-tool" / "plugin.json");
    r.enforce_permissions = true;
    const std::string out = run(build_plugin_command(r, {}));
    EXPECT_NE(out.find("LANG=C.UTF-8"), std::string::npos);
    EXPECT_EQ(out.find("TZ="), std::string::npos);
}

TEST_F(PluginRunnerTest, DependencyExecutablesComeWhenAskedFor) {
    // "^1" admits 1.4.0 but not 2.0.0, so the older version is the one whose path is expected. The
    // dependency "gone" is not installed, and the command still has to run without it.
    add_plugin(R"(,"dependencies":[{"name":"jq-tool","version":"^1"},{"name":"gone"}])");
    for (const char* v : {"1.4.0", "2.0.0"}) {
        test_plugins::write_exe(tmp, std::string("installed/jq-tool/") + v + "/jq-tool", "#!/bin/sh\n");
    }
    auto r = runner();
    EXPECT_EQ(run(build_plugin_command(r, {})).find("JQ_TOOL_BIN"), std::string::npos);
    // Until this is set the child gets no variable for its dependencies. The name comes from the
    // slug: "jq-tool" turns into JQ_TOOL_BIN.
    r.dependency_bins = true;
    EXPECT_NE(run(build_plugin_command(r, {})).find("JQ_TOOL_BIN=" + (tmp / "installed/jq-tool/1.4.0/jq-tool").string()),
              std::string::npos);
}

TEST_F(PluginRunnerTest, TimeOutsAreCappedOnlyWhenPermissionsAreEnforced) {
    add_plugin(R"(,"permissions":{"maxTimeoutSeconds":10})");
    auto r = runner();
    // Without enforcement the manifest's limit of ten seconds is ignored and the full hour comes
    // back.
    EXPECT_EQ(effective_plugin_timeout(r, 3600s), 3600s);
    r.enforce_permissions = true;
    // The limit only shortens: 500ms stays as it is, 60s becomes 10s, and 10500ms, half a second
    // over, becomes 10s too.
    EXPECT_EQ(effective_plugin_timeout(r, 500ms), 500ms);
    EXPECT_EQ(effective_plugin_timeout(r, 60s), 10s);
    EXPECT_EQ(effective_plugin_timeout(r, 10500ms), 10s);
    // With no manifest to name a limit, enforcement falls back to 300 seconds, so a request for
    // 600s is cut in half.
    auto missing = plugin_runner_new("missing", "/bin/true", store);
    missing.enforce_permissions = true;
    EXPECT_EQ(effective_plugin_timeout(missing, 600s), 300s);
}

TEST_F(PluginRunnerTest, OnlyAnAbsoluteExecutableOfAPlainSlugRuns) {
    // Both commands would succeed if started, since the shell exists and "true" exits with zero.
    // The relative path "sh" is refused in the first and the slug ".." in the second, and the
    // refusal surfaces as a failed run, not when the command is built.
    EXPECT_FALSE(core::run_process(build_plugin_command(plugin_runner_new("x", "sh", store), {"-c", "true"})));
    EXPECT_FALSE(core::run_process(build_plugin_command(plugin_runner_new("..", "/bin/sh", store), {"-c", "true"})));
}

// A result that carries a signal is described by its number and name, one without by its exit
// code.
TEST(PluginExitText, NamesTheCodeOrTheSignal) {
    core::ProcessResult exited;
    exited.exit_code = 1;
    EXPECT_EQ(exit_text(exited), "exit status: 1");
    core::ProcessResult killed;
    killed.term_signal = 9;
    EXPECT_EQ(exit_text(killed), "signal: 9 (SIGKILL)");
}

}  // namespace
}  // namespace orvo::qapp
