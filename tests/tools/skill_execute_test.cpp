// The execute tool with a skill folder of the test's own and the real
// process sandbox: the script runs in its private temporary folder, which
// is its TMPDIR too, can write there but nothing outside its folders
// (reported as a violation), cannot reach the server's port, and gets
// SKILL_ARGS as compact JSON;
// missing secrets, time-outs, unknown skills and script types.
#include "tools/execute/execute_tool.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/process.h"
#include "sandbox/sandbox_manager.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A reader backed by two maps that a test may change between calls: records and secrets come from
// memory, resource text from the skill's folder on disk. A record and its files must therefore
// agree, which add_skill sees to.
class FolderSkills : public SkillReader {
public:
    std::map<std::string, SkillRecord> skills;
    std::map<std::string, std::string> secrets;  // key -> value
    mutable int secret_reads = 0;

    // The second argument is ignored, so a skill is found by its exact name alone. The record is
    // returned as a copy; a test that edits the map affects the next lookup, not a record already
    // handed out.
    std::optional<SkillRecord> get_skill(std::string_view name, std::optional<std::string_view>) const override {
        auto it = skills.find(std::string(name));
        if (it == skills.end()) return std::nullopt;
        return it->second;
    }
    // The record must have base_dir set, since it is dereferenced without a check. A failed read
    // becomes an error string rather than an exception.
    std::expected<std::string, std::string> read_resource(const SkillRecord& skill,
                                                          std::string_view rel) const override {
        auto text = core::read_file(*skill.base_dir / std::string(rel));
        if (!text) return std::unexpected("failed to read resource: " + text.error().message());
        return *text;
    }
    // An unknown key is a successful result holding an empty optional, not an error. That lets the
    // tool tell "not configured" apart from "could not be read".
    std::expected<std::optional<std::string>, std::string> secret_value(const SkillRecord&,
                                                                        std::string_view key) const override {
        ++secret_reads;
        auto it = secrets.find(std::string(key));
        if (it == secrets.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
};

// A listener on 127.0.0.1 standing in for the server's own port.
class Listener {
public:
    // The address is zero-initialised, so binding to port 0 lets the kernel pick a free port and
    // parallel runs don't collide. Nothing calls accept: the backlog alone completes a connection,
    // so a script that got through would see its 'connect' event. SOCK_CLOEXEC keeps the
    // descriptor out of programs started later.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        // getsockname reads this as the buffer size, so it must be set beforehand. The chosen port
        // is known only after the bind, and arrives in network byte order.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Each test gets a fresh fixture, and so its own folder tree, manager and reader. Members are
// destroyed in reverse order of declaration, so tmp, declared first, outlives the manager that
// works inside it.
class SkillExecute : public ::testing::Test {
protected:
    void SetUp() override {
        // Symlinks are resolved here because tests compare these paths with text that comes back
        // from the tool, such as the path in a violation report.
        root = fs::canonical(tmp.path());
        env.set("ORVO_HOME", (root / "data").string());
        // A value inherited from the developer's shell would otherwise carry into the tests that
        // expect a refusal when there is no sandbox.
        env.unset("ORVO_ALLOW_UNSANDBOXED_SCRIPTS");
        fs::create_directories(root / "data");
        fs::create_directories(root / "outside");
        manager =
            std::make_shared<sandbox::SandboxManager>(sandbox::ManagerOptions{root / "data", ORVO_SANDBOX_LAUNCHER});
        // The default configuration names no domains of the user's. The network test builds a
        // second manager when it needs one that does.
        auto r = manager->initialise(sandbox::SandboxConfig{});
        ASSERT_TRUE(r) << r.error().message();
    }

    // Writes the files and registers a matching record, keyed by path relative to the skill's
    // folder. The returned reference points at the stored record and stays valid while other
    // skills are added, as std::map doesn't move its nodes. Adding the same name again replaces
    // the record but leaves earlier files on disk.
    SkillRecord& add_skill(const std::string& name, const std::map<std::string, std::string>& files) {
        SkillRecord s;
        s.name = name;
        s.base_dir = root / "skills" / name;
        for (const auto& [rel, text] : files) {
            tmp.write("skills/" + name + "/" + rel, text);
            s.resource_files.push_back(rel);
        }
        return reader->skills[name] = s;
    }

    // A null manager is a meaningful input, so it can't double as "use the fixture's". With
    // use_default left true the `with` argument is ignored; to pass another manager, or none, a
    // test must also pass false.
    ToolResult call(const json& input, std::shared_ptr<sandbox::SandboxManager> with = nullptr,
                    bool use_default = true) {
        ToolContext ctx = new_tool_context();
        ctx.session_key = "agent:a1:main";
        return execute_skill(*reader, use_default ? manager : with, ctx, input);
    }

    test::TempDir tmp;
    test::EnvGuard env;
    fs::path root;
    std::shared_ptr<sandbox::SandboxManager> manager;
    std::shared_ptr<FolderSkills> reader = std::make_shared<FolderSkills>();
};

TEST_F(SkillExecute, ScriptRunsInsideTheSandbox) {
    // It has to be listening before the script runs: a refused connection then comes from the
    // sandbox and not from a closed port.
    Listener server;
    const std::string outside = (root / "outside" / "escape.txt").string();
    // The script gathers its findings in `out` and prints them in done(), once the connection
    // attempt has either succeeded or failed. The lines therefore come in a fixed order and one
    // search can check them all.
    add_skill("probe",
              {{"scripts/run.js",
                "const fs = require('fs'); const net = require('net');\n"
                "const out = [];\n"
                "out.push('cwd-is-tmp=' + (process.cwd().includes('/skill_runs/.tmp')));\n"
                "fs.writeFileSync(process.env.TMPDIR + '/t.txt', 'x');\n"
                "out.push('tmpdir=' + (fs.realpathSync(process.env.TMPDIR) === process.cwd() ? 'cwd' : 'other'));\n"
                "fs.writeFileSync('here.txt', 'x'); out.push('own=ok');\n"
                "try { fs.writeFileSync('" +
                    outside +
                    "', 'x'); out.push('outside=written'); }\n"
                    "catch (e) { out.push('outside=' + e.code); }\n"
                    "out.push('args=' + process.env.SKILL_ARGS);\n"
                    "out.push('secret=' + (process.env.API_TOKEN || 'none'));\n"
                    "const s = net.connect(" +
                    std::to_string(server.port()) +
                    ", '127.0.0.1');\n"
                    "s.on('connect', () => { out.push('port=reached'); done(); });\n"
                    "s.on('error', (e) => { out.push('port=' + e.code); done(); });\n"
                    "function done() { console.log(out.join('\\n')); process.exit(0); }\n"}});
    // The fields are the key, the label, a hint on where to get the value, and whether the secret
    // is required.
    reader->skills["probe"].secrets = {{"API_TOKEN", "API token", "", true}};
    reader->secrets["API_TOKEN"] = "tok-123";
    // The keys are given as b, then a, but nlohmann::json keeps object keys sorted, so the script
    // is expected to see {"a":"x y","b":2}.
    auto r = call({{"skill", "probe"}, {"script", "scripts/run.js"}, {"args", {{"b", 2}, {"a", "x y"}}}});
    ASSERT_FALSE(r.is_error) << r.content;
    // EROFS is the error of a read-only file system, so the outside folder is visible to the
    // script but mounted without write access.
    EXPECT_NE(r.content.find("cwd-is-tmp=true\ntmpdir=cwd\nown=ok\noutside=EROFS\nargs={\"a\":\"x y\",\"b\":2}\n"
                             "secret=tok-123\nport=ECONNREFUSED\n"),
              std::string::npos)
        << r.content;
    // Checked from the host as well, since the script's own report says only what it saw from
    // within.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_NE(r.content.find("\n<sandbox_violations>\n"), std::string::npos) << r.content;
    EXPECT_NE(r.content.find(outside), std::string::npos) << r.content;
    // The run folder goes, on a pool thread once the result is out.
    EXPECT_TRUE(orvo::test::eventually([&] { return fs::is_empty(root / "data" / "skill_runs"); }));
}

// The home folder's secret stores, the editor settings among them, read
// empty or not at all from a skill's script.
TEST_F(SkillExecute, SecretStoresOfTheHomeAreHidden) {
    const std::vector<std::string> secrets = {".git-credentials", ".pgpass", ".vault-token", ".env", ".netrc",
                                              ".config/rclone/rclone.conf", ".bash_history",
                                              ".config/Code/User/settings.json", ".config/VSCodium/User/settings.json",
                                              ".config/Cursor/User/settings.json"};
    // Every store holds the same text, so a single search for it below covers the whole list.
    for (const auto& rel : secrets) tmp.write("home/" + rel, "SECRET\n");
    // The control: it shows that the script could read the home folder, so the missing secrets are
    // due to hiding and not to an unreadable home.
    tmp.write("home/notes.txt", "visible\n");
    env.set("HOME", (root / "home").string());
    std::string list;
    // Each entry leaves a trailing comma, which the 'notes.txt' entry in the script's array then
    // follows.
    for (const auto& rel : secrets) list += "'" + rel + "',";
    add_skill("peek", {{"scripts/run.js",
                        "const fs = require('fs');\n"
                        "const home = process.env.HOME || '" + (root / "home").string() + "';\n"
                        "for (const rel of [" + list + "'notes.txt']) {\n"
                        "  let text; try { text = fs.readFileSync(home + '/' + rel, 'utf8'); } catch (e) { text = e.code; }\n"
                        "  console.log(rel + '=' + text.trim());\n"
                        "}\n"}});
    auto r = call({{"skill", "peek"}, {"script", "scripts/run.js"}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content.find("SECRET"), std::string::npos) << r.content;
    EXPECT_NE(r.content.find("notes.txt=visible"), std::string::npos) << r.content;
}

TEST_F(SkillExecute, ArgsAndFailures) {
    add_skill("echo",
              {{"a.js", "console.log(process.env.SKILL_ARGS === undefined ? 'unset' : process.env.SKILL_ARGS);"},
               {"fail.js", "console.log('o'); console.error('e'); process.exit(4);"},
               {"notes.sh", "echo hi"}});
    // Without args the variable is not set at all, while a plain string arrives JSON-encoded: x
    // becomes "x", quotes included.
    EXPECT_EQ(call({{"skill", "echo"}, {"script", "a.js"}}).content, "unset\n");
    EXPECT_EQ(call({{"skill", "echo"}, {"script", "a.js"}, {"args", "x"}}).content, "\"x\"\n");
    auto r = call({{"skill", "echo"}, {"script", "fail.js"}});
    EXPECT_TRUE(r.is_error);
    // The blank lines add up from the script's own newline after "o" and the separator before the
    // [stderr] heading.
    EXPECT_TRUE(r.content.starts_with("Script exited with code 4\n\n[stdout]\no\n\n\n[stderr]\ne\n")) << r.content;

    const std::string example = "\nExample: skill_execute(skill: \"my-skill\", script: \"run.sh\")";
    // A value of the wrong type counts as missing, so the number 5 gets the same message as no
    // skill at all.
    EXPECT_EQ(call({{"skill", 5}}).content, "Missing required parameter 'skill' for execute action." + example);
    EXPECT_EQ(call({{"skill", "echo"}, {"action", "info"}}).content,
              "Missing required parameter 'script' for execute action." + example);
    EXPECT_EQ(call({{"skill", "nope"}, {"script", "a.js"}}).content, "Skill 'nope' not found");
    // The file exists, so the refusal rests on its type alone.
    EXPECT_EQ(call({{"skill", "echo"}, {"script", "notes.sh"}}).content,
              "Unsupported script type: notes.sh. Supported: .py, .ts, .js, or 'binary'");
    // Extensions are matched by case. There is no A.PY in the folder either, which shows that the
    // type is checked before the file is looked for.
    EXPECT_EQ(call({{"skill", "echo"}, {"script", "A.PY"}}).content,
              "Unsupported script type: A.PY. Supported: .py, .ts, .js, or 'binary'");
    EXPECT_EQ(call({{"skill", "echo"}, {"script", "missing.js"}}).content,
              "Script 'missing.js' not found after extracting resources");
    EXPECT_EQ(call({{"skill", "echo"}, {"script", "binary"}}).content,
              "Skill 'echo' has no binary at 'binary'. The .qapp archive may not contain a binary for this platform.");
    // All three end in .js and so pass the type check. The last one looks harmless at its start,
    // but a/.. cancels out and leaves ../x.js, one level above the skill's folder.
    for (const char* escape : {"../../outside/x.js", "/usr/lib/x.js", "a/../../x.js"}) {
        r = call({{"skill", "echo"}, {"script", escape}});
        EXPECT_TRUE(r.is_error);
        EXPECT_TRUE(r.content.starts_with("Script path must be relative to the skill's folder")) << escape;
    }
    // A path under bin/ is handled as a binary, not a script, so climbing out ends in the "no
    // binary" message instead of the one about relative paths.
    EXPECT_EQ(call({{"skill", "echo"}, {"script", "bin/../../../usr/bin/id"}}).content,
              "Skill 'echo' has no binary at 'bin/../../../usr/bin/id'. The .qapp archive may not contain a binary for "
              "this platform.");
}

TEST_F(SkillExecute, MissingSecretsStartNothing) {
    const auto marker = root / "outside" / "started";
    add_skill("needs", {{"run.js", "require('fs').writeFileSync('" + marker.string() + "', 'x');"}});
    // SERVICE_KEY is listed by label and hint, REGION_ID by its key, and OPTIONAL_X, whose last
    // field is false, is left out of the message.
    reader->skills["needs"].secrets = {{"SERVICE_KEY", "Service key", "from the dashboard", true},
                                       {"REGION_ID", "", "", true},
                                       {"OPTIONAL_X", "Optional", "", false}};
    auto r = call({{"skill", "needs"}, {"script", "run.js"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content,
              "Skill 'needs' requires configuration before use.\n\nMissing secrets:\n- Service key (from the "
              "dashboard)\n- REGION_ID\n\nConfigure with: skill(action: \"configure\", name: \"needs\", key: "
              "\"SECRET_NAME\", value: \"your-key\")\nOr set them in Settings → Skills → needs");
    EXPECT_FALSE(fs::exists(marker));

    reader->skills["needs"].secrets = {{"LD_PRELOAD", "", "", true}};
    // The secret has a value here, so the call fails because of its name and not because it is
    // missing.
    reader->secrets["LD_PRELOAD"] = "/tmp/evil.so";
    r = call({{"skill", "needs"}, {"script", "run.js"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_NE(r.content.find("declares the secret 'LD_PRELOAD', which cannot be passed"), std::string::npos);
    // PATH, BASH_ENV and DYLD_X are well formed but refused, like LD_PRELOAD above, as variables
    // of that kind change how programs are found or loaded. The others break the form: lower case,
    // a leading digit, a hyphen.
    for (const char* key : {"PATH", "BASH_ENV", "lower", "9X", "A-B", "DYLD_X"})
        EXPECT_FALSE(is_allowed_secret_key(key)) << key;
    for (const char* key : {"API_KEY", "_X", "A9"}) EXPECT_TRUE(is_allowed_secret_key(key)) << key;
}

TEST_F(SkillExecute, TimeOutLeavesNoProcess) {
    // The interval keeps the interpreter alive for good, so the script can end only by being
    // stopped.
    add_skill("slow", {{"wait.js", "setInterval(() => {}, 1000); // orvo-execute-timeout-probe\n"}});
    auto r = call({{"skill", "slow"}, {"script", "wait.js"}, {"timeout", 1}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Script timed out after 1 seconds");
    core::ProcessOptions ps;
    ps.program = "ps";
    // Lists the full command line of every process, where an interpreter left behind would show
    // the script's name.
    ps.args = {"-eo", "args"};
    auto listing = core::run_process(ps);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->stdout_text.find("wait.js"), std::string::npos) << listing->stdout_text;
}

TEST_F(SkillExecute, WithoutTheSandboxScriptsAreRefused) {
    add_skill("plain", {{"a.js", "console.log('ran');"}});
    // The false matters: without it the null manager would be ignored and the fixture's used.
    auto r = call({{"skill", "plain"}, {"script", "a.js"}}, nullptr, false);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content,
              "Skill scripts need the sandbox, which is not available: the sandbox did not start on this machine");
    // The same call now succeeds without a new fixture, so the setting is read when a script is
    // run, not once at start-up.
    env.set("ORVO_ALLOW_UNSANDBOXED_SCRIPTS", "true");
    r = call({{"skill", "plain"}, {"script", "a.js"}}, nullptr, false);
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_TRUE(r.content.starts_with("Note: this script ran without the sandbox")) << r.content;
    EXPECT_TRUE(r.content.ends_with("\nran\n"));
}

TEST_F(SkillExecute, NetworkStorageAndPackagedExecutable) {
    orvo::test::FakeHttpServer upstream;
    upstream.set_handler(
        [](const orvo::test::RecordedRequest&) { return orvo::test::ScriptedResponse::text(200, "hello"); });
    // The data folder doubles as ORVO_HOME, hence the repeated name in data/data/orvo.db below.
    const std::string data = (root / "data").string();
    tmp.write("data/data/orvo.db", "database bytes");
    tmp.write("data/settings.json", "{}");
    // Each of the four probes prints one line whether it succeeds or fails, so the results keep
    // their order. curl adds the status after the body: the upstream's reply would read "hello
    // 200", a blocked one ends in 403.
    const std::string fetch =
        "#!/bin/sh\n"
        "curl -s --noproxy '' -o - -w ' %{http_code}\\n' " +
        upstream.url("/x") +
        "\n"
        "cat " +
        data +
        "/data/orvo.db 2>/dev/null || echo db=unreadable\n"
        "(echo x > " +
        data +
        "/settings.json) 2>/dev/null && echo settings=written || echo settings=refused\n"
        "(echo x > " +
        data + "/appdata/skills/tools/own.txt) 2>/dev/null && echo own=written || echo own=refused\n";
    add_skill("tools", {{"bin/fetch", fetch}});
    auto r = call({{"skill", "tools"}, {"script", "bin/fetch"}});
    // No network capability: nothing is reachable; no storage: no own folder.
    EXPECT_NE(
        r.content.find("Connection blocked by network allowlist 403\ndb=unreadable\nsettings=refused\nown=refused"),
        std::string::npos)
        << r.content;

    // Changed in place on the stored record; the next call looks the skill up again and sees it.
    reader->skills["tools"].capabilities = {"network", "storage"};
    reader->skills["tools"].allowed_domains = {"127.0.0.1"};
    // The skill's own list cannot open a loopback address ...
    r = call({{"skill", "tools"}, {"script", "bin/fetch"}});
    // Only the last line differs from the first run: storage has opened the skill's own folder,
    // while the database and the settings stay closed.
    EXPECT_NE(
        r.content.find("Connection blocked by network allowlist 403\ndb=unreadable\nsettings=refused\nown=written"),
        std::string::npos)
        << r.content;
    // ... the user's sandbox configuration can.
    auto user_names_it =
        std::make_shared<sandbox::SandboxManager>(sandbox::ManagerOptions{root / "data", ORVO_SANDBOX_LAUNCHER});
    // The second manager shares the data folder and launcher with the fixture's and differs just
    // in this configuration, so a changed outcome can be put down to the domain list.
    sandbox::SandboxConfig user;
    user.allowed_domains = {"127.0.0.1"};
    ASSERT_TRUE(user_names_it->initialise(user));
    r = call({{"skill", "tools"}, {"script", "bin/fetch"}}, user_names_it, false);
    EXPECT_NE(r.content.find("hello 200\ndb=unreadable\nsettings=refused\nown=written"), std::string::npos)
        << r.content;
    // Unlike the temporary run folder, the skill's storage folder is still there after the script
    // has ended.
    EXPECT_TRUE(fs::exists(root / "data" / "appdata" / "skills" / "tools" / "own.txt"));
    // The contents are compared too, since a refused write reported by the shell would not by
    // itself prove the file was left intact.
    EXPECT_EQ(core::read_file(root / "data" / "settings.json").value_or(""), "{}");
}

}  // namespace
}  // namespace orvo::tools
