// Sidecar tools started as real child processes: their environment, data
// folder, log, socket and pid file; the checks of the executable; stopping,
// dropping and cleaning up stale processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "qapp/apps/tool_runtime.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/qapp_packages.h"
#include "support/quiet_child.h"
#include "support/temp_dir.h"

namespace orvo::qapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A complete tool folder for the fake sidecar, with a separate data root, so a test can tell what
// lands beside the binary from what lands in the data folder.
struct ToolFolder {
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    test::TempDir dir;
    fs::path folder = dir / "tools" / "echo";
    fs::path data = dir / "data";
    explicit ToolFolder(const std::string& behaviour = "", unsigned timeout = 10) {
        fs::create_directories(folder);
        test::write_bytes(folder / "manifest.json", R"({"id":"echo","name":"Echo","version":"1.2.0","startup_timeout":)" +
                                                        std::to_string(timeout) + "}");
        fs::copy_file(ORVO_FAKE_SIDECAR_TOOL, folder / "binary");
        if (!behaviour.empty()) test::write_bytes(folder / "behaviour", behaviour);
    }
    // Gives a fresh copy on each call, so a test can add its own callback without touching another
    // launch.
    LaunchOptions options() const {
        LaunchOptions o;
        o.port = 4321;
        o.data_dir = data;
        return o;
    }
};

// A process that has ended but was not waited for still counts as alive here. A false result for
// our own child therefore also shows that it was reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Uses lstat, so a link would show its own mode and not its target's. The mask keeps the setuid,
// setgid and sticky bits, so a stray one would fail the comparison.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(ToolRuntime, LaunchGivesExactlyItsEnvironmentAndFolders) {
    test::EnvGuard env;
    // This value and the proxy must stay out of the tool's environment, while TZ is one of the
    // names that are passed on.
    env.set("ORVO_SECRET_TEST_VALUE", "leak");
    env.set("HTTPS_PROXY", "http://127.0.0.1:9");
    env.set("TZ", "UTC");
    ToolFolder t;
    std::vector<pid_t> registered;
    auto o = t.options();
    o.on_spawned = [&](pid_t p) { registered.push_back(p); };
    auto tool = launch_tool(t.folder, o);
    ASSERT_TRUE(tool) << tool.error().display();
    EXPECT_EQ(registered, std::vector<pid_t>{tool->pid()});
    fs::path data = t.data / "appdata" / "tools" / "echo";
    ASSERT_TRUE(test::eventually([&] { return fs::exists(data / "env.txt"); }));
    std::ifstream in(data / "env.txt");
    // A vector keeps the order and any duplicates, so the comparison below covers the exact
    // sequence of names; the map serves for looking up values.
    std::vector<std::string> names;
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        names.push_back(line.substr(0, eq));
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::vector<std::string> expected{"ORVO_APP_ID", "ORVO_APP_NAME", "ORVO_APP_VERSION", "ORVO_APP_DIR",
                                      "ORVO_APP_SOCK", "ORVO_DATA_DIR", "ORVO_API_URL"};
    // These are passed on only if set here, so the expected list depends on the machine running
    // the test. The token comes after them, last of all.
    for (const char* n : {"PATH", "HOME", "TMPDIR", "LANG", "LC_ALL", "TZ"})
        if (std::getenv(n)) expected.push_back(n);
    expected.push_back("ORVO_APP_TOKEN");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(values["ORVO_APP_ID"], "echo");
    EXPECT_EQ(values["ORVO_APP_VERSION"], "1.2.0");
    EXPECT_EQ(values["ORVO_API_URL"], "http://127.0.0.1:4321");
    EXPECT_EQ(values["ORVO_APP_SOCK"], (t.folder / "echo.sock").string());
    EXPECT_EQ(values["ORVO_APP_TOKEN"], tool->token);
    EXPECT_EQ(test::read_file(data / "cwd.txt"), data.string());
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "sidecar.log"), 0600u);
    // The tool writes its log in its own time, so the text is polled for. It is compared whole, so
    // any extra output would fail the test.
    EXPECT_TRUE(test::eventually([&] { return test::read_file(data / "sidecar.log") == "started\nstarted\n"; }));
    EXPECT_EQ(mode_of(t.folder / "echo.sock"), 0600u);
    EXPECT_EQ(test::read_file(t.folder / "echo.pid"), std::to_string(tool->pid()));
    // Copied first, because the handle is moved into stop_tool and must not be read afterwards.
    pid_t pid = tool->pid();
    stop_tool(std::move(*tool));
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(fs::exists(t.folder / "echo.sock"));
    EXPECT_FALSE(fs::exists(t.folder / "echo.pid"));
}

// A mask line ("SigIgn:", "SigCgt:", "SigBlk:") of a process's status.
std::string status_mask(pid_t pid, const std::string& name) {
    std::istringstream lines(test::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        // The name includes its colon; the blanks after it are skipped, so "SigIgn:", a tab and
        // sixteen hex digits give just the digits.
        if (line.starts_with(name)) return line.substr(line.find_first_not_of(" \t", name.size()));
    }
    // A word that no mask can equal, so a line that was not found fails the comparison.
    return "missing";
}

TEST(ToolRuntime, TheSidecarStartsWithDefaultSignalsAndAnEmptyMask) {
    // Ours: SIGPIPE ignored and a handler on SIGUSR2, process-wide; none of
    // it reaches the sidecar, which sets no handler of its own.
    struct sigaction ign = {}, handler = {}, old_pipe = {}, old_usr2 = {};
    // An ignored signal stays ignored across exec, unlike a handler, which exec resets to the
    // default. Without a reset in the launch, SIGPIPE, number 13 on Linux, would show in SigIgn as
    // 0000000000001000.
    ign.sa_handler = SIG_IGN;
    handler.sa_handler = [](int) {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ign, &old_pipe), 0);
    ASSERT_EQ(::sigaction(SIGUSR2, &handler, &old_usr2), 0);
    ToolFolder t;
    auto tool = launch_tool(t.folder, t.options());
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::sigaction(SIGUSR2, &old_usr2, nullptr);
    // Checked only after the old signal settings are back, since a failing ASSERT leaves the test
    // at once and later tests would inherit ours.
    ASSERT_TRUE(tool) << tool.error().display();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sidecar of a sanitizer build catches the fault signals itself.
    const std::vector<const char*> masks = {"SigIgn:", "SigBlk:"};
#else
    const std::vector<const char*> masks = {"SigIgn:", "SigCgt:", "SigBlk:"};
#endif
    for (const char* mask : masks) EXPECT_EQ(status_mask(tool->pid(), mask), "0000000000000000") << mask;
    stop_tool(std::move(*tool));
}

TEST(ToolRuntime, DroppingTheHandleKillsTheGroupAndRemovesItsFiles) {
    // With this behaviour the fake tool has a child process of its own and leaves its pid in the
    // data folder.
    ToolFolder t("child");
    pid_t pid = 0, child = 0;
    {
        auto tool = launch_tool(t.folder, t.options());
        ASSERT_TRUE(tool) << tool.error().display();
        pid = tool->pid();
        fs::path child_file = t.data / "appdata" / "tools" / "echo" / "child.pid";
        // Waits for content and not just for the file, which can exist for a moment before the
        // number is in it.
        ASSERT_TRUE(test::eventually([&] { return !test::read_file(child_file).empty(); }));
        child = std::stoi(test::read_file(child_file));
        ASSERT_TRUE(alive(child));
    }
    // The handle went out of scope at the brace above without stop_tool. The tool must already be
    // reaped here, while its child is not ours to reap and may take a little longer to vanish.
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(test::eventually([&] { return !alive(child); }));
    EXPECT_FALSE(fs::exists(t.folder / "echo.sock"));
    EXPECT_FALSE(fs::exists(t.folder / "echo.pid"));
}

TEST(ToolRuntime, SocketNeverMadeFailsAndLeavesNothingRunning) {
    ToolFolder t("no-socket", 1);
    pid_t seen = 0;
    auto o = t.options();
    o.on_spawned = [&](pid_t p) { seen = p; };
    auto tool = launch_tool(t.folder, o);
    ASSERT_FALSE(tool);
    EXPECT_EQ(tool.error().display(), "runtime error: socket " + (t.folder / "echo.sock").string() + " not created within 1s");
    // If the callback had never run, seen would still be 0. Signal 0 to pid 0 goes to our own
    // process group and succeeds, so the check would fail then too.
    EXPECT_FALSE(alive(seen));
    EXPECT_FALSE(fs::exists(t.folder / "echo.pid"));
}

TEST(ToolRuntime, ExecutableChecks) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::string content;
        unsigned mode;
        std::string error;  // empty: accepted
    };
    // The ELF strings are split after \x7f because E is a hex digit and would otherwise be read as
    // part of the escape. The last case has two bytes only, and is expected to fail as a read
    // error and not as an unknown format.
    const Case cases[] = {
        {"ELF", "\x7f" "ELF....", 0755, ""},
        {"Mach-O", "\xcf\xfa\xed\xfe..", 0755, ""},
        {"PE", "MZ....", 0755, ""},
        {"script", "#!/bin/sh\n", 0755, "sandbox error: scripts not allowed"},
        {"text", "hello", 0755, "sandbox error: not a native binary"},
        {"not executable", "\x7f" "ELF", 0644, "sandbox error: binary is not executable"},
        {"short", "\x7f" "E", 0755, "IO error: "},
    };
    for (const auto& c : cases) {
        fs::path p = dir / "bin";
        // Each case starts from a new file, so neither content nor mode carries over from the one
        // before.
        fs::remove(p);
        test::write_bytes(p, c.content);
        fs::permissions(p, fs::perms(c.mode));
        auto r = validate_tool_binary(p);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.what << ": " << r.error().display();
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_TRUE(r.error().display().starts_with(c.error)) << c.what << ": " << r.error().display();
        }
    }
    // The link leads to the file of the last case, which is too short. The symlink error shows
    // that the link itself is judged before any content is read.
    fs::create_symlink(dir / "bin", dir / "link");
    EXPECT_EQ(validate_tool_binary(dir / "link").error().display(), "sandbox error: binary is a symlink");
    EXPECT_EQ(validate_tool_binary(dir.path()).error().display(), "sandbox error: binary is not a regular file");
    EXPECT_TRUE(validate_tool_binary(dir / "none").error().display().starts_with("sandbox error: stat binary: "));
}

TEST(ToolRuntime, FolderRefusals) {
    ToolFolder t;
    fs::remove(t.folder / "binary");
    auto none = launch_tool(t.folder, t.options());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "not found: no binary found");
    // The binary is still missing here, so an error of the manifest kind also shows that the
    // manifest is checked before the binary is looked for.
    test::write_bytes(t.folder / "manifest.json", R"({"id":"../x","name":"n","version":"1.0.0"})");
    auto bad_id = launch_tool(t.folder, t.options());
    ASSERT_FALSE(bad_id);
    EXPECT_EQ(bad_id.error().kind, QappErrorKind::Manifest);

    test::TempDir deep;
    // A Unix socket address holds 108 bytes on Linux. The 100 letters, a slash and "echo.sock"
    // make 110 before the temporary folder's own path is added, so the limit is passed wherever
    // that folder lies.
    fs::path long_folder = deep.path() / std::string(100, 'a');
    fs::create_directories(long_folder);
    test::write_bytes(long_folder / "manifest.json", R"({"id":"echo","name":"n","version":"1.0.0"})");
    fs::copy_file(ORVO_FAKE_SIDECAR_TOOL, long_folder / "binary");
    auto too_long = launch_tool(long_folder, t.options());
    ASSERT_FALSE(too_long);
    EXPECT_TRUE(too_long.error().display().starts_with("runtime error: socket path too long: ")) << too_long.error().display();
}

// A manifest outside the package rules (unknown artifact type, capability,
// permission; a start-up time past the limit) is refused before anything is
// spawned, with the first fault as its message.
TEST(ToolRuntime, AManifestOutsideThePackageRulesIsNotLaunched) {
    ToolFolder t;
    test::write_bytes(t.folder / "manifest.json",
                      R"({"id":"badtool","name":"@acme/gadgets/badtool","version":"1.0.0",)"
                      R"("provides":["teleport"],"permissions":["root:everything"],"startup_timeout":500})");
    LaunchOptions o = t.options();
    bool spawned = false;
    // Shared by all launches of this test, so the last check covers the single faults as well as
    // the first manifest.
    o.on_spawned = [&](pid_t) { spawned = true; };
    auto refused = launch_tool(t.folder, o);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, QappErrorKind::Manifest);
    EXPECT_EQ(refused.error().display(),
              "manifest error: invalid artifact type 'gadgets' in qualified name (expected skills/workflows/agents)");
    EXPECT_FALSE(spawned);
    EXPECT_FALSE(fs::exists(t.folder / "badtool.pid"));

    // Each rule on its own stops the launch too.
    for (const char* extra : {R"("provides":["teleport"])", R"("permissions":["root:everything"])",
                              R"("startup_timeout":500)"}) {
        // The plain name replaces the faulty qualified one, which leaves the extra field as the
        // sole reason for a refusal.
        test::write_bytes(t.folder / "manifest.json",
                          std::string(R"({"id":"badtool","name":"badtool","version":"1.0.0",)") + extra + "}");
        auto one = launch_tool(t.folder, o);
        ASSERT_FALSE(one) << extra;
        EXPECT_EQ(one.error().kind, QappErrorKind::Manifest) << extra;
    }
    EXPECT_FALSE(spawned);
}

TEST(ToolRuntime, DataFolderByType) {
    Manifest agent;
    agent.type = "agent";
    agent.id = "a";
    // The last part comes from the tool's folder, foo, and not from the manifest's id, a. The type
    // selects agents; a type such as plugin falls under tools.
    EXPECT_EQ(tool_data_folder("/x/tools/foo", agent, "/d"), fs::path("/d/appdata/agents/foo"));
    Manifest other;
    other.type = "plugin";
    EXPECT_EQ(tool_data_folder("/x/tools/foo", other, "/d"), fs::path("/d/appdata/tools/foo"));
    // With no data root the data goes into a folder inside the tool's own.
    EXPECT_EQ(tool_data_folder("/x/tools/foo", other, ""), fs::path("/x/tools/foo/data"));
}

TEST(ToolRuntime, StaleProcessesAreSignalledOnlyWhenTheyRunTheTool) {
    ToolFolder t("no-socket", 1);
    // A process of the tool's own executable, started by hand.
    const std::string binary = (t.folder / "binary").string();
    // Built before the fork, so the child has little to do but change folder and call exec.
    test::ExecEnvironment child_env({{"ORVO_APP_DIR", t.folder.string()}});
    pid_t mine = ::fork();
    if (mine == 0) {
        // Moves into the temporary folder, so files the tool makes by relative path stay there.
        // The child leaves by _exit, which skips the exit handlers and stream buffers copied from
        // the test program.
        if (::chdir(t.dir.path().c_str()) != 0) ::_exit(126);
        ::execle(binary.c_str(), "binary", static_cast<char*>(nullptr), child_env.data());
        ::_exit(127);
    }
    // Another program the pid file must not make us kill.
    pid_t other = ::fork();
    if (other == 0) {
        ::execl("/bin/sleep", "sleep", "30", nullptr);
        ::_exit(127);
    }
    // Until exec has happened, both children still show the test program as their executable, and
    // the clean-up could not tell them apart. The error code keeps a failed lookup from throwing,
    // so it simply counts as not ready yet.
    ASSERT_TRUE(test::eventually([&] {
        std::error_code ec;
        return fs::equivalent("/proc/" + std::to_string(mine) + "/exe", t.folder / "binary", ec) &&
               fs::read_symlink("/proc/" + std::to_string(other) + "/exe", ec).filename() == "sleep";
    }));
    test::write_bytes(t.folder / "a.pid", std::to_string(mine));
    // Blanks around the number are used to try the parsing. The negative number in the next file
    // must not reach kill, where -5 would mean the whole process group 5.
    test::write_bytes(t.folder / "b.pid", " " + std::to_string(other) + "\n");
    test::write_bytes(t.folder / "c.pid", "-5");
    kill_stale_tool_processes(t.folder);
    int status = 0;
    // The process is our child, so it is waited for here, and the status tells that SIGTERM ended
    // it and not an exit of its own.
    EXPECT_EQ(::waitpid(mine, &status, 0), mine);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(alive(other));
    ::kill(other, SIGKILL);
    ::waitpid(other, &status, 0);
    // The pid files go in every case, whether their process was signalled, spared or never valid.
    for (const char* n : {"a.pid", "b.pid", "c.pid"}) EXPECT_FALSE(fs::exists(t.folder / n));
}

}  // namespace
}  // namespace orvo::qapp
