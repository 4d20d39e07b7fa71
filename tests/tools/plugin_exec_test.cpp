/*
 * Runs small shell-script plugins as real child processes and judges the exec path by what they
 * print back. The fixture holds a temporary set of plugin folders, a tool context and one ready
 * plugin, acme; a test adds further plugins or changes the context, then sends a JSON call through
 * the dispatcher. Since the script echoes its folder, arguments and environment names, the result
 * text shows how the command was split and what the child was given. Account, channel and
 * typed-operation tests vary the context or manifest first, because the child's arguments and
 * environment are built from them during the call. The last test exercises the parsing helpers
 * without a process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>

#include <nlohmann/json.hpp>

#include "db/artifact_queries.h"
#include "plugin_tool_fixture.h"
#include "support/env_guard.h"
#include "tools/plugin_tool/plugin_exec.h"
#include "tools/plugin_tool/plugin_tool.h"

namespace orvo::tools::plugin {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Echoes its working folder, arguments and environment names; a few first
// words act otherwise.
constexpr const char* kAcme = R"sh(case "$1" in
  fail) echo boom >&2; exit 3;;
  big) head -c 50001 /dev/zero | tr '\0' x; exit 0;;
  exact) head -c 50000 /dev/zero | tr '\0' x; exit 0;;
  bigfail) head -c 60000 /dev/zero | tr '\0' x; exit 1;;
  quiet) exit 0;;
  warn) echo careful >&2; exit 0;;
  hang) echo $$ > hang.pid; sleep 30; exit 0;;
  kill) kill -9 $$;;
  write) echo doc > out.md; exit 0;;
esac
echo "cwd:$(pwd)"
for a in "$@"; do echo "arg:$a"; done
env | sed 's/=.*//' | sed 's/^/env:/'
echo "profile:${ACME_PROFILE:-}"
echo "thread:${ORVO_THREAD_TS:-none}"
)sh";

// A new instance is built for each test, so changes to ctx or to the plugin folders do not carry
// over to the next one.
struct ExecFixture : ::testing::Test {
    test::PluginFolders f;
    ToolContext ctx = test::agent_context();
    // The "Available: acme" text expected further down depends on this being the one plugin
    // installed at that point.
    ExecFixture() { f.add("acme", kAcme); }
    // State is requested anew for each call, after the test body has added or removed plugins.
    ToolResult run(const json& args) { return dispatch_plugin_call(args, f.state(), ctx); }
    // Matches whole lines. Wrapping both texts in newlines lets the first and last lines match
    // too, while "cwd:/a" does not match "cwd:/a/b".
    static bool has_line(const std::string& text, const std::string& line) {
        return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
    }
};

TEST_F(ExecFixture, RunsTheExecutableWithTheSplitWordsInItsDataFolderWithoutOurSecrets) {
    orvo::test::EnvGuard env;
    // Both variables are set before the run, so they are in this process's environment when the
    // child's is put together.
    env.set("ORVO_BOT_TOKEN", "bot-secret");
    env.set("JWT_SECRET", "jwt-secret");
    // The leading plugin name is accepted in any case and dropped, and the quotes keep "last week"
    // together as one argument.
    auto r = run({{"resource", "acme"}, {"command", "ACME reports list --since 'last week'"}});
    ASSERT_FALSE(r.is_error) << r.content;
    // canonical throws for a missing folder, so the folder is made sure of first. Resolving links
    // lets the path equal what pwd prints in the child.
    fs::create_directories(f.workdir("acme"));
    EXPECT_TRUE(has_line(r.content, "cwd:" + fs::canonical(f.workdir("acme")).string())) << r.content;
    // The script prints its environment straight after its arguments, so ending on "env:" proves
    // that nothing follows "last week".
    const std::string args = "arg:reports\narg:list\narg:--since\narg:last week\nenv:";
    EXPECT_NE(r.content.find(args), std::string::npos) << r.content;
    // The script cuts each variable at its first "=", so these checks look for the names.
    EXPECT_EQ(r.content.find("ORVO_BOT_TOKEN"), std::string::npos);
    EXPECT_EQ(r.content.find("JWT_SECRET"), std::string::npos);
    EXPECT_EQ(r.content.find("secret"), std::string::npos);
    // Named flags follow the command's words.
    auto flags = run({{"resource", "acme"}, {"args", {{"query", "x"}}}});
    EXPECT_NE(flags.content.find("arg:--query\narg:x\n"), std::string::npos) << flags.content;
}

TEST_F(ExecFixture, ShapesOutputAndFailuresWithTheirTexts) {
    struct Case {
        const char* command;
        bool error;
        std::string text;
    };
    // The limit is inclusive: 50000 bytes pass untouched and 50001 are cut to 50000 plus a notice.
    // Stderr is shown under its own heading even when the command succeeds, "(no output)" stands
    // for both streams being empty, and death by a signal is reported as code -1. A sign-in
    // command is refused with or without the slug and in any case.
    const Case cases[] = {
        {"fail", true, "Plugin 'acme' exited with code 3\nSTDERR:\nboom\n"},
        {"quiet", false, "(no output)"},
        {"warn", false, "STDERR:\ncareful\n"},
        {"exact", false, std::string(50000, 'x')},
        {"big", false, std::string(50000, 'x') + "\n... (output truncated)"},
        {"kill", true, "Plugin 'acme' exited with code -1\n"},
        {"auth login", true,
         "I can't sign in to or re-authenticate **acme** on my own — that's handled for you. If this account needs "
         "reconnecting, you can do it in this agent's Connected Accounts (Settings)."},
        {"acme auth LOGIN", true,
         "I can't sign in to or re-authenticate **acme** on my own — that's handled for you. If this account needs "
         "reconnecting, you can do it in this agent's Connected Accounts (Settings)."},
        {"say 'open", true, "Failed to parse command arguments. Check quoting."},
    };
    for (const auto& c : cases) {
        auto r = run({{"resource", "acme"}, {"command", c.command}});
        EXPECT_EQ(r.is_error, c.error) << c.command;
        EXPECT_EQ(r.content, c.text) << c.command;
    }
    auto refused = run({{"resource", "acme"}, {"command", "auth login"}});
    // The refusal also sets a flag, so a caller can tell it from a command that ran and failed.
    EXPECT_TRUE(refused.blocked);
    // A failed run's text is cut as a successful one is.
    auto bigfail = run({{"resource", "acme"}, {"command", "bigfail"}});
    EXPECT_TRUE(bigfail.content.ends_with("\n... (output truncated)"));
    // The notice is 23 bytes long, newline included. The "exited with code" heading counts towards
    // the 50000, so the whole text stays within 50023.
    EXPECT_LE(bigfail.content.size(), 50000u + 23u);
    EXPECT_EQ(run({{"resource", "nope"}, {"command", "x"}}).content, "Plugin 'nope' not found. Available: acme");
    EXPECT_TRUE(run({{"resource", "acme"}}).content.starts_with("command is required for exec."));
    // "auth" alone and "auth status" run.
    EXPECT_FALSE(run({{"resource", "acme"}, {"command", "auth status"}}).is_error);
}

TEST_F(ExecFixture, TheTimeOutCapEndsTheChild) {
    // The manifest's cap of one second must win over the 600 seconds the call asks for.
    f.add("slow", kAcme, R"(,"permissions":{"maxTimeoutSeconds":1})");
    const auto start = std::chrono::steady_clock::now();
    auto r = run({{"resource", "slow"}, {"command", "hang"}, {"timeout", 600}});
    // The script sleeps for 30 seconds, so returning within five means it was ended and not waited
    // for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.content, "Plugin 'slow' command timed out after 1s");
    // The script writes its process id by relative name, which puts the file in the plugin's
    // working folder.
    const auto pid = std::stoi(orvo::test::read_file(f.workdir("slow") / "hang.pid"));
    // Signal 0 delivers nothing and just tests whether the process exists. A killed child that
    // nobody has waited for would still answer, so this also requires it to have been reaped.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(ExecFixture, ThePluginCallTimeOutLeavesRoomForOneSignIn) {
    f.add("slow", kAcme, R"(,"permissions":{"maxTimeoutSeconds":60})");
    // The requested 600 is capped at 60, and 150 more seconds give 210. The same 150 leaves 120
    // for acme below, which sets neither a cap nor a timeout.
    EXPECT_EQ(plugin_call_timeout(json{{"resource", "slow"}, {"timeout", 600}}, f.state()), std::chrono::seconds(210));
    EXPECT_EQ(plugin_call_timeout(json{{"resource", "acme"}}, f.state()), std::chrono::seconds(270));
}

TEST_F(ExecFixture, AccountProfilesSupplyTheProfileFolder) {
    // profileDirEnv names the variable that carries the chosen profile's folder, and the script
    // prints that variable on its "profile:" line.
    f.add("acct", kAcme,
          R"(,"auth":{"type":"oauth","label":"Acct","description":"d","commands":{"login":"auth login"},)"
          R"("profileDirEnv":"ACME_PROFILE"})");
    // The order matters: home is added first and is the profile expected when no account is named.
    ASSERT_TRUE(db::add_plugin_account_profile(*f.store, "p-home", "a1", "acct", "home", "/profiles/home"));
    ASSERT_TRUE(db::add_plugin_account_profile(*f.store, "p-work", "a1", "acct", "work", "/profiles/work"));
    auto work = run({{"resource", "acct"}, {"command", "report --account work"}});
    // "env:" right after "report" shows that the account flag and its value were taken out before
    // the child started.
    EXPECT_NE(work.content.find("arg:report\nenv:"), std::string::npos) << work.content;
    EXPECT_TRUE(has_line(work.content, "profile:/profiles/work")) << work.content;
    // A flag with no value after it counts as naming no account, so the first profile is used.
    auto primary = run({{"resource", "acct"}, {"command", "report --account"}});
    EXPECT_TRUE(has_line(primary.content, "profile:/profiles/home")) << primary.content;
    // An account given in args selects the profile in the same way and must not be turned into a
    // command-line flag like other args.
    auto by_args = run({{"resource", "acct"}, {"command", "report"}, {"args", {{"account", "work"}}}});
    EXPECT_TRUE(has_line(by_args.content, "profile:/profiles/work")) << by_args.content;
    EXPECT_EQ(by_args.content.find("arg:--account"), std::string::npos);
    const std::string none = "No acct account is connected for this agent. Connect one in this agent's Settings → "
                             "Connected Accounts before using acct.";
    // An unknown account gives the same refusal as having none; it does not fall back to home.
    EXPECT_EQ(run({{"resource", "acct"}, {"command", "report --account other"}}).content, none);
    // This session key names no agent, so no profiles can be looked up. The plugin that declares
    // sign-in is refused, while acme, which declares none, still runs.
    ctx.session_key = "chat:main";
    EXPECT_EQ(run({{"resource", "acct"}, {"command", "report"}}).content, none);
    EXPECT_FALSE(run({{"resource", "acme"}, {"command", "report"}}).is_error);
}

TEST_F(ExecFixture, AChannelConversationReachesTheEnvironment) {
    ctx.channel_context = ChannelContext{"slack", "C9", "T1"};
    auto r = run({{"resource", "acme"}, {"command", "x"}});
    // The script prints names without values, so kind and id are checked for presence. The thread
    // has its own line with its value, which would read "none" if unset.
    EXPECT_TRUE(has_line(r.content, "env:ORVO_CHANNEL_KIND"));
    EXPECT_TRUE(has_line(r.content, "env:ORVO_CHANNEL_ID"));
    EXPECT_TRUE(has_line(r.content, "thread:T1"));
}

TEST_F(ExecFixture, AProducedFileIsFoundInThePluginsFolder) {
    auto r = run({{"resource", "acme"}, {"command", "write out.md"}});
    // Stops the test here if no data was attached, since the next line dereferences it.
    ASSERT_TRUE(r.data.has_value());
    // The script writes out.md by relative name, and the result must give the full path inside the
    // plugin's working folder.
    EXPECT_EQ((*r.data)["produced_file"], (f.workdir("acme") / "out.md").string());
    // Extensions are compared without regard to case. A bare ".md" is a file name with no
    // extension, so it does not count.
    EXPECT_TRUE(has_produced_file_extension("/tmp/out/report.PDF"));
    EXPECT_FALSE(has_produced_file_extension(".md"));
    EXPECT_FALSE(has_produced_file_extension("notes"));
}

TEST_F(ExecFixture, TypedOperationsResolveToTheBoundProvider) {
    f.add("books", kAcme, R"(,"interfaceBindings":{"ledger.bill.create":"bills create"})");
    // The department and role in front are dropped, leaving ledger.bill.create, the key that books
    // binds. Its value "bills create" is split into two words, and the input members follow as
    // flags, with numbers and booleans written as text.
    auto r = run({{"operation", "accounting.ap-specialist.ledger.bill.create"},
                  {"input", {{"amount", 2500}, {"vendor", "Acme"}, {"paid", true}}}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_NE(r.content.find("arg:bills\narg:create\n"), std::string::npos) << r.content;
    EXPECT_NE(r.content.find("arg:--amount\narg:2500\n"), std::string::npos);
    EXPECT_NE(r.content.find("arg:--vendor\narg:Acme\n"), std::string::npos);
    EXPECT_NE(r.content.find("arg:--paid\narg:true\n"), std::string::npos);
    f.add("p1", kAcme, R"(,"interfaceBindings":{"ledger.bill.create":"x"})");
    f.add("p2", kAcme, R"(,"interfaceBindings":{"ledger.bill.create":"y"})");
    // With books gone, p1 and p2 are the two providers left, which makes the operation ambiguous.
    fs::remove_all(f.tmp / "user" / "books");
    // The hint joins the department, accounting, to the operation's first part, ledger. The
    // unprefixed call below has no department, so a placeholder takes its place.
    EXPECT_EQ(run({{"operation", "accounting.ap-specialist.ledger.bill.create"}}).content,
              "operation 'ledger.bill.create' is implemented by multiple providers (p1, p2); bind one for "
              "accounting.ledger to disambiguate.");
    EXPECT_EQ(run({{"operation", "ledger.bill.create"}}).content,
              "operation 'ledger.bill.create' is implemented by multiple providers (p1, p2); bind one for "
              "<department>.ledger to disambiguate.");
}

TEST(PluginExecHelpersTest, AccountFlagAndSessionKeys) {
    std::vector<std::string> words = {"report", "--account", "work", "--account", "x"};
    // The words are edited in place: the first flag and its value go, and a second occurrence
    // stays for the command itself.
    EXPECT_EQ(take_account_flag(words), "work");
    EXPECT_EQ(words, (std::vector<std::string>{"report", "--account", "x"}));
    std::vector<std::string> last = {"report", "--account"};
    // A trailing flag is removed even though there is no value to return, so it cannot reach the
    // child.
    EXPECT_EQ(take_account_flag(last), std::nullopt);
    EXPECT_EQ(last, std::vector<std::string>{"report"});
    // Repeated subagent prefixes are peeled off before the id is read. "agent:" yields an empty
    // id, whereas a key of another kind yields none, and callers can tell the two apart.
    EXPECT_EQ(agent_id_from_session_key("subagent:subagent:agent:a1:main"), "a1");
    EXPECT_EQ(agent_id_from_session_key("agent:"), "");
    EXPECT_EQ(agent_id_from_session_key("chat:a1"), std::nullopt);
}

}  // namespace
}  // namespace orvo::tools::plugin
