// Real wrapped children: bubblewrap, the launcher and a shell, started the
// way a caller starts the wrapped command line.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/process.h"
#include "sandbox/log_tag.h"
#include "sandbox/sandbox_manager.h"
#include "sandbox/wrap.h"
#include "socket_helpers.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace sandbox = orvo::sandbox;
namespace core = orvo::core;
namespace fs = std::filesystem;
using orvo::sandbox_test::EchoUpstream;

namespace {

class SandboxRun : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(dir_.path());
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "proj/locked");
        write("proj/.bashrc", "old\n");
        write("proj/.git/hooks/pre-commit", "old\n");
        write("proj/keep.txt", "old\n");
        write("outside/file", "old\n");
        write("secret/key", "private\n");
        write("cred.txt", "private\n");
        manager_ =
            std::make_unique<sandbox::SandboxManager>(sandbox::ManagerOptions{root_ / "data", ORVO_SANDBOX_LAUNCHER});
        auto r = manager_->initialise(sandbox::SandboxConfig{});
        ASSERT_TRUE(r) << r.error().message();
        manager_->violations()->add_listener([this](const std::vector<sandbox::SandboxViolation>&) {
            std::lock_guard lk(mu_);
            ++recorded_;
            cv_.notify_all();
        });
    }

    // A new manager, under the environment as it is now.
    void restart_manager() {
        manager_.reset();
        manager_ =
            std::make_unique<sandbox::SandboxManager>(sandbox::ManagerOptions{root_ / "data", ORVO_SANDBOX_LAUNCHER});
        auto r = manager_->initialise(sandbox::SandboxConfig{});
        ASSERT_TRUE(r) << r.error().message();
    }

    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << text;
    }

    std::string read(const std::string& rel) {
        std::ifstream in(root_ / rel);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    sandbox::SandboxConfig project_config() {
        sandbox::SandboxConfig c;
        c.allow_write = {(root_ / "proj").string() + "/**"};
        c.deny_write = {(root_ / "proj/locked").string()};
        c.deny_read = {(root_ / "secret").string(), (root_ / "cred.txt").string()};
        return c;
    }

    // Runs `command` wrapped; gives its standard output (standard error
    // appended after "--stderr--").
    std::string run(const std::string& command, const std::optional<sandbox::SandboxConfig>& custom,
                    std::string* encoded = nullptr) {
        auto wrapped = manager_->wrap_command(command, std::nullopt, custom, root_ / "proj");
        EXPECT_TRUE(wrapped) << (wrapped ? "" : wrapped.error().message());
        if (!wrapped) return "";
        if (encoded) *encoded = wrapped->encoded_command;
        last_tmpdir_ = wrapped->tmpdir;
        // The one line, as a caller hands it to a POSIX shell.
        core::ProcessOptions opts;
        opts.program = "/bin/sh";
        opts.args = {"-c", wrapped->command_line};
        opts.timeout = std::chrono::seconds(60);
        auto r = core::run_process(opts);
        EXPECT_TRUE(r);
        if (!r) return "";
        return r->stdout_text + "--stderr--" + r->stderr_text;
    }

    // Runs a wrapped program as callers run it: bubblewrap straight from
    // our process, the wrap's assignments over a plain PATH.
    std::optional<core::ProcessResult> run_wrapped_program(const sandbox::WrappedCommand& w) {
        core::ProcessOptions opts;
        sandbox::launch_wrapped(opts, w, {{"PATH", "/usr/bin:/bin"}});
        opts.timeout = std::chrono::seconds(60);
        auto r = core::run_process(opts);
        if (!r) return std::nullopt;
        return std::move(*r);
    }

    // Runs `command` wrapped, behind a read of the FIFO `fifo`: `changes`
    // are made once the command has opened it (it runs inside its sandbox
    // by then), then it goes on. Gives run()'s text.
    std::string run_after_changes(const std::string& fifo, const std::string& command,
                                  const sandbox::SandboxConfig& config, const std::function<void()>& changes) {
        std::string out;
        std::thread runner([&] { out = run("read line < " + fifo + "; " + command, config); });
        // The FIFO opens for writing once the command has opened it for
        // reading.
        int w = -1;
        const bool reading = orvo::test::eventually([&] {
            w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return w >= 0;
        });
        if (reading) {
            changes();
            EXPECT_EQ(::write(w, "go\n", 3), 3);
            ::close(w);
        }
        runner.join();
        EXPECT_TRUE(reading) << out;
        return out;
    }

    // Waits until at least `n` violations were recorded.
    bool wait_recorded(int n) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return recorded_ >= n; });
    }

    orvo::test::TempDir dir_;
    fs::path root_;
    // Before the manager: its threads call the listener, which uses these,
    // until the manager is gone.
    std::mutex mu_;
    std::condition_variable cv_;
    int recorded_ = 0;
    std::unique_ptr<sandbox::SandboxManager> manager_;
    std::string last_tmpdir_;  // the last run's own TMPDIR
};

std::string out_part(const std::string& s) { return s.substr(0, s.find("--stderr--")); }

bool has_words(const std::vector<std::string>& words, const std::vector<std::string>& seq) {
    return std::search(words.begin(), words.end(), seq.begin(), seq.end()) != words.end();
}

TEST_F(SandboxRun, WritesOnlyUnderTheAllowedPaths) {
    const std::string p = root_.string();
    const std::string script =
        "w() { if (echo new >> \"$1\") 2>/dev/null; then echo \"ok $1\"; else echo \"no $1\"; fi; }; "
        "w \"$TMPDIR/t\"; w " +
        p + "/proj/new.txt; w " + p + "/proj/keep.txt; w " + p +
        "/outside/file; "
        "w " +
        p + "/proj/locked/f; w " + p + "/proj/.bashrc; w " + p +
        "/proj/.git/hooks/pre-commit; "
        "touch /usr/orvo-sandbox-probe; rm -f " +
        p + "/proj/.bashrc";
    const std::string out = run(script, project_config());
    const std::string tmp = last_tmpdir_;
    EXPECT_EQ(fs::path(tmp).parent_path(), manager_->tmpdir());
    EXPECT_EQ(out_part(out), "ok " + tmp + "/t\nok " + p + "/proj/new.txt\nok " + p + "/proj/keep.txt\nno " + p +
                                 "/outside/file\nno " + p + "/proj/locked/f\nno " + p + "/proj/.bashrc\nno " + p +
                                 "/proj/.git/hooks/pre-commit\n")
        << out;
    EXPECT_NE(out.find("/usr/orvo-sandbox-probe': Read-only file system"), std::string::npos) << out;
    EXPECT_EQ(read("proj/new.txt"), "new\n");
    EXPECT_EQ(read("outside/file"), "old\n");
    EXPECT_EQ(read("proj/.bashrc"), "old\n");
    EXPECT_EQ(read("proj/.git/hooks/pre-commit"), "old\n");
    EXPECT_TRUE(fs::exists(root_ / "proj/.bashrc"));
}

TEST_F(SandboxRun, HiddenPathsReadEmpty) {
    const std::string p = root_.string();
    const std::string out =
        run("cat " + p + "/cred.txt; ls -A " + p + "/secret; cat " + p + "/proj/keep.txt", project_config());
    EXPECT_EQ(out_part(out), "old\n") << out;
}

// A denied path that is made only after the wrap, and one replaced by a
// rename while the command runs, stay out of its reach. The command waits
// on a FIFO in its own folder until the changes are made. Both forms: the
// folder holding them overlaid under a layer of ours, and rebuilt (a layer
// there would overlap the folder: the layers' place is inside it).
class SandboxRunForms : public SandboxRun, public testing::WithParamInterface<bool> {};

TEST_P(SandboxRunForms, DeniedPathsMadeOrReplacedDuringTheRunStayHidden) {
    const std::string p = root_.string();
    const bool rebuilt = GetParam();
    orvo::test::EnvGuard env;
    if (rebuilt) {
        env.set("XDG_RUNTIME_DIR", p);
        restart_manager();
    }
    const std::string fifo = p + "/proj/go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto config = project_config();
    config.deny_read.push_back(p + "/later.txt");
    config.deny_read.push_back(p + "/later-dir/key");
    {
        auto wrapped = manager_->wrap_command("true", std::nullopt, config, root_ / "proj");
        ASSERT_TRUE(wrapped);
        const auto& a = wrapped->program_argv;
        const std::vector<std::string> overlay = {"--ro-overlay", p};
        const std::vector<std::string> rebuild = {"--tmpfs", p};
        EXPECT_EQ(std::search(a.begin(), a.end(), overlay.begin(), overlay.end()) != a.end(), !rebuilt);
        EXPECT_EQ(std::search(a.begin(), a.end(), rebuild.begin(), rebuild.end()) != a.end(), rebuilt);
    }
    const std::string out = run_after_changes(fifo,
                                              "cat " + p + "/later.txt " + p + "/later-dir/key " + p + "/cred.txt " +
                                                  p + "/secret/key 2>/dev/null; cat " + p + "/proj/keep.txt",
                                              config, [&] {
                                                  write("later.txt", "made later\n");
                                                  write("later-dir/key", "made later\n");
                                                  write("cred.new", "replaced\n");
                                                  fs::rename(root_ / "cred.new", root_ / "cred.txt");
                                                  write("secret.new/key", "replaced\n");
                                                  fs::rename(root_ / "secret", root_ / "secret.old");
                                                  fs::rename(root_ / "secret.new", root_ / "secret");
                                              });
    EXPECT_EQ(out_part(out), "old\n") << out;
}

INSTANTIATE_TEST_SUITE_P(Forms, SandboxRunForms, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Rebuilt" : "Overlaid"; });

// Denied paths in nested folders: one overlay, of the outer folder, takes
// them all out; the inner folders show their other entries and their own
// modes, and denied names made or replaced during the run stay hidden (the
// command waits on a FIFO until the changes are made).
TEST_F(SandboxRun, NestedFoldersHoldingDeniedPathsShareOneOverlay) {
    const std::string p = root_.string();
    write("outer/keep.txt", "old\n");
    write("outer/inner/keep.txt", "old\n");
    write("outer/inner/key", "private\n");
    write("outer/inner/store/file", "private\n");
    ::chmod((root_ / "outer/inner").c_str(), 0750);
    const std::string fifo = p + "/proj/go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto config = project_config();
    for (const char* rel : {"outer/inner/key", "outer/inner/store", "outer/inner/deeper/later", "outer/later"})
        config.deny_read.push_back(p + "/" + rel);
    {
        auto wrapped = manager_->wrap_command("true", std::nullopt, config, root_ / "proj");
        ASSERT_TRUE(wrapped);
        const auto& a = wrapped->program_argv;
        std::vector<std::string> overlaid;
        for (std::size_t i = 1; i < a.size(); ++i)
            if (a[i - 1] == "--ro-overlay" && (a[i] == p || a[i].starts_with(p + "/"))) overlaid.push_back(a[i]);
        EXPECT_EQ(overlaid, std::vector<std::string>{p});
        for (const char* rel : {"outer", "outer/inner"}) EXPECT_FALSE(has_words(a, {"--tmpfs", p + "/" + rel})) << rel;
    }
    const std::string out =
        run_after_changes(fifo,
                          "cat " + p + "/outer/later " + p + "/outer/inner/deeper/later " + p + "/outer/inner/key " +
                              p + "/outer/inner/store/file 2>/dev/null; cat " + p + "/outer/keep.txt " + p +
                              "/outer/inner/keep.txt; stat -c %a " + p + "/outer/inner; ls " + p + "/outer/inner",
                          config, [&] {
                              write("outer/later", "made later\n");
                              write("outer/inner/deeper/later", "made later\n");
                              write("key.new", "replaced\n");
                              fs::rename(root_ / "key.new", root_ / "outer/inner/key");
                              write("store.new/file", "replaced\n");
                              fs::rename(root_ / "outer/inner/store", root_ / "store.old");
                              fs::rename(root_ / "store.new", root_ / "outer/inner/store");
                          });
    // The denied file and folder are there, empty; the missing name is not.
    EXPECT_EQ(out_part(out), "old\nold\n750\nkeep.txt\nkey\nstore\n") << out;
}

TEST_F(SandboxRun, SeesItsEnvironmentAndOnlyLoopback) {
    EchoUpstream host_service("127.0.0.1");
    const std::string out =
        run("echo \"$SANDBOX_RUNTIME $TMPDIR\"; awk -F: 'NR>2{gsub(/ /,\"\",$1); print $1}' /proc/net/dev; "
            "(exec 3<>/dev/tcp/127.0.0.1/" +
                std::to_string(host_service.port()) +
                ") 2>/dev/null && echo reached || echo unreachable; "
                "getent hosts example.com >/dev/null && echo dns || echo nodns; "
                "(exec 3<>/dev/ptmx) 2>/dev/null && echo pty || echo nopty; "
                "(: > /dev/pts/ptmx) 2>/dev/null && echo pts written || echo pts refused",
            std::nullopt);
    EXPECT_EQ(out_part(out), "1 " + last_tmpdir_ + "\nlo\nunreachable\nnodns\nnopty\npts refused\n") << out;
    // The run's folder goes once its wrapped command is released.
    EXPECT_TRUE(orvo::test::eventually([&] { return !fs::exists(last_tmpdir_); }));
    EXPECT_EQ(host_service.accepted(), 0);
}

TEST_F(SandboxRun, ReachesOnlyWhatTheCommandsListNames) {
    EchoUpstream upstream("127.0.0.2", /*http=*/true);
    const std::string url = "http://127.0.0.2:" + std::to_string(upstream.port()) + "/x";
    const std::string curl =
        "curl -s -o - -w ' %{http_code}' " + url +
        "; echo; curl -sS -o /dev/null -x \"$ALL_PROXY\" " +
        url + "; echo \" socks=$?\"";
    sandbox::SandboxConfig allowed;
    allowed.allowed_domains = {"127.0.0.2"};
    {
        // An internal address is reachable only when the user's own
        // configuration (the manager's) names it.
        sandbox::SandboxManager user_names_it(sandbox::ManagerOptions{root_ / "data2", ORVO_SANDBOX_LAUNCHER});
        ASSERT_TRUE(user_names_it.initialise(allowed));
        auto wrapped = user_names_it.wrap_command(curl, std::nullopt, sandbox::SandboxConfig{}, root_ / "proj");
        ASSERT_TRUE(wrapped);
        auto r = core::run_process({.program = "/bin/sh", .args = {"-c", wrapped->command_line}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->stdout_text, "hello 200\n socks=0\n") << r->stderr_text;
    }
    // The command's own list names it: refused like an unlisted host.
    const std::string by_own_list = run("true; " + curl, allowed);
    EXPECT_EQ(out_part(by_own_list), "Connection blocked by network allowlist 403\n socks=97\n") << by_own_list;
    ASSERT_TRUE(wait_recorded(2));
    {
        std::lock_guard lk(mu_);
        recorded_ = 0;
    }

    std::string encoded;
    const std::string refused = run(curl, sandbox::SandboxConfig{}, &encoded);
    // The 403's body, its status, and curl's code for a SOCKS refusal.
    EXPECT_EQ(out_part(refused), "Connection blocked by network allowlist 403\n socks=97\n") << refused;
    // curl names the SOCKS reply code: 2, connection not allowed by the ruleset.
    EXPECT_NE(refused.find("connection to 127.0.0.2. (2)"), std::string::npos) << refused;
    ASSERT_TRUE(wait_recorded(2));
    const auto found = manager_->violations()->for_encoded_command(encoded);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0].line.find("deny(1) network-outbound 127.0.0.2:" + std::to_string(upstream.port())),
              std::string::npos)
        << found[0].line;
}

// A command's endpoint is made ahead of it, while the command before it
// runs. It decides on the lists of the command that took it and records
// refusals for that command alone; until a command takes it, it lets
// nothing through and asks nobody.
TEST_F(SandboxRun, AnEndpointMadeAheadServesOnlyTheCommandThatTookIt) {
    EchoUpstream upstream("127.0.0.2", /*http=*/true);
    const std::string url = "http://127.0.0.2:" + std::to_string(upstream.port()) + "/x";
    std::atomic<int> asked = 0;
    auto ask = std::make_shared<const sandbox::SandboxAskCallback>([&](const sandbox::NetworkRequest&) {
        ++asked;
        return true;
    });
    sandbox::SandboxConfig user;
    user.allowed_domains = {"127.0.0.2"};
    const fs::path data = root_ / "data2";
    sandbox::SandboxManager manager(sandbox::ManagerOptions{data, ORVO_SANDBOX_LAUNCHER});
    ASSERT_TRUE(manager.initialise(user, ask));
    sandbox::SandboxConfig denies;
    denies.denied_domains = {"127.0.0.2"};
    struct Case {
        std::string command;
        sandbox::SandboxConfig custom;
        std::string code;
    };
    const std::string curl = "curl -s -o /dev/null -w '%{http_code}' " + url;
    const Case cases[] = {
        {"true 1; " + curl, {}, "200"}, {"true 2; " + curl, denies, "403"}, {"true 3; " + curl, {}, "200"}};
    std::vector<fs::path> used;  // the commands' endpoint folders
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto w = manager.wrap_command(c.command, std::nullopt, c.custom, root_ / "proj");
        ASSERT_TRUE(w) << w.error().message();
        used.push_back(fs::path(w->tmpdir).filename());
        auto r = core::run_process({.program = "/bin/sh", .args = {"-c", w->command_line}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->stdout_text, c.code) << r->stderr_text;
    }
    EXPECT_TRUE(orvo::test::eventually([&] {
        return manager.violations()->for_encoded_command(sandbox::encode_command(cases[1].command)).size() == 1;
    }));
    EXPECT_TRUE(manager.violations()->for_encoded_command(sandbox::encode_command(cases[0].command)).empty());
    EXPECT_TRUE(manager.violations()->for_encoded_command(sandbox::encode_command(cases[2].command)).empty());
    EXPECT_EQ(asked, 0);
    const auto recorded = manager.violations()->total_count();

    // The spare made after the last command, asked directly: refused
    // without asking, and recorded for nobody.
    fs::path spare;
    ASSERT_TRUE(orvo::test::eventually([&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data / "sandbox/run", ec))
            if (std::find(used.begin(), used.end(), e.path().filename()) == used.end() &&
                fs::exists(e.path() / "report.sock"))
                spare = e.path();
        return !spare.empty();
    }));
    const int fd = orvo::sandbox_test::connect_unix_socket((spare / "http.sock").string());
    ASSERT_GE(fd, 0);
    orvo::sandbox_test::send_all(fd, "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n");
    const std::string answer = orvo::sandbox_test::read_until_closed(fd);
    ::close(fd);
    EXPECT_NE(answer.find(" 403 "), std::string::npos) << answer;
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(manager.violations()->total_count(), recorded);
    EXPECT_EQ(upstream.accepted(), 2);
}

TEST_F(SandboxRun, RefusedWritesLandInTheViolationStore) {
    const std::string command = "echo x > /etc/orvo-sandbox-probe";
    const std::string out = run(command, project_config());
    EXPECT_NE(out.find("Read-only file system"), std::string::npos) << out;
    ASSERT_TRUE(wait_recorded(1));
    const auto found = manager_->violations()->for_encoded_command(sandbox::encode_command(command));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].command, command);
    EXPECT_NE(found[0].line.find("deny(1) file-write-create /etc/orvo-sandbox-probe CMD64_"), std::string::npos)
        << found[0].line;
    EXPECT_EQ(manager_->annotate_stderr_with_violations(command, "err"),
              "err\n<sandbox_violations>\n" + found[0].line + "\n</sandbox_violations>");
    EXPECT_EQ(manager_->annotate_stderr_with_violations("other", "err"), "err");
}

// A report sent just before the command's endpoint is released is kept:
// the release reads what the report socket holds before it ends.
TEST_F(SandboxRun, AReportSentJustBeforeTheReleaseIsKept) {
    for (int i = 0; i < 20; ++i) {
        const std::string command = "true " + std::to_string(i);
        auto wrapped = manager_->wrap_command(command, std::nullopt, project_config(), root_ / "proj");
        ASSERT_TRUE(wrapped);
        const auto& a = wrapped->program_argv;
        const auto at = std::find(a.begin(), a.end(), "--report");
        ASSERT_NE(at, a.end());
        // Named in the endpoint folder, which the command gets open.
        ASSERT_FALSE(wrapped->inherited_fds.empty());
        const int fd = orvo::sandbox_test::connect_unix_socket(
            "/proc/self/fd/" + std::to_string(wrapped->inherited_fds.front()) + "/" + *(at + 1));
        ASSERT_GE(fd, 0);
        const std::string line = "Sandbox: x(1) deny(1) file-write-create /etc/x " + wrapped->tag + "\n";
        ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
        wrapped->endpoint.reset();
        ::close(fd);
        EXPECT_EQ(manager_->violations()->for_encoded_command(sandbox::encode_command(command)).size(), 1u) << i;
    }
}

// A program wrapped with its words starts with no shell in front: the words
// arrive as given (a blank, quotes and a "$" included), the environment has
// nothing a shell adds, and a program that is missing or cannot be started
// ends as a shell would end it.
TEST_F(SandboxRun, AProgramStartsWithItsWordsAndNoShell) {
    write("proj/show", "#!/bin/sh\nfor w in \"$@\"; do echo \"[$w]\"; done\necho \"shlvl=${SHLVL:-none}\"\n");
    fs::permissions(root_ / "proj/show", fs::perms::owner_all);
    write("proj/plain", "not a program\n");
    const auto run_program = [&](const std::vector<std::string>& argv) {
        auto w = manager_->wrap_program(argv, std::nullopt, root_ / "proj");
        EXPECT_TRUE(w) << (w ? "" : w.error().message());
        if (!w) return core::ProcessResult{};
        auto r = run_wrapped_program(*w);
        EXPECT_TRUE(r);
        return r ? *r : core::ProcessResult{};
    };
    auto r = run_program({(root_ / "proj/show").string(), "a b", "'q'", "$HOME"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "[a b]\n['q']\n[$HOME]\nshlvl=none\n");
    EXPECT_EQ(run_program({(root_ / "proj/missing").string()}).exit_code, 127);
    EXPECT_EQ(run_program({(root_ / "proj/plain").string()}).exit_code, 126);
    EXPECT_FALSE(manager_->wrap_program({}, std::nullopt));
}

// The launcher reaches the command's endpoint through the folder it is
// handed open: no word of the wrap names that folder (the sandbox mounts
// nothing of it), and a caller that hands it nothing gets the launcher's
// error, not a command that runs without its endpoint.
TEST_F(SandboxRun, TheEndpointIsReachedOnlyThroughTheFolderHandedOver) {
    auto w = manager_->wrap_program({"/bin/echo", "hi"}, project_config(), root_ / "proj");
    ASSERT_TRUE(w) << w.error().message();
    ASSERT_EQ(w->inherited_fds.size(), 1u);
    const std::string endpoint = fs::read_symlink("/proc/self/fd/" + std::to_string(w->inherited_fds[0])).string();
    ASSERT_TRUE(endpoint.starts_with((root_ / "data/sandbox/run/").string())) << endpoint;
    for (const auto& word : w->program_argv) EXPECT_EQ(word.find(endpoint), std::string::npos) << word;
    EXPECT_TRUE(w->command_line.ends_with(" 3<" + sandbox::shell_quote(endpoint))) << w->command_line;
    auto ok = run_wrapped_program(*w);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->stdout_text, "hi\n") << ok->stderr_text;
    w->inherited_fds.clear();
    auto bad = run_wrapped_program(*w);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->exit_code, 126);
    EXPECT_EQ(bad->stdout_text, "");
    EXPECT_NE(bad->stderr_text.find("orvo-sandbox-init: endpoint descriptor 3: "), std::string::npos)
        << bad->stderr_text;
}

// A program may be given a folder of the caller's as its TMPDIR: it writes
// there, the sandbox makes no folder of its own, and the folder and what the
// program left in it stay after the release. A folder that is not one of
// ours, or not a folder, is refused before anything starts. Where the user
// named the folder of the commands' TMPDIRs, the program gets its own there.
TEST_F(SandboxRun, AProgramGetsTheCallersFolderAsItsTmpdir) {
    const fs::path own = root_ / "data/run-folder";
    fs::create_directories(own);
    write("proj/tmpwrite", "#!/bin/sh\necho \"$TMPDIR\"; echo x > \"$TMPDIR/left.txt\" && echo written\n");
    fs::permissions(root_ / "proj/tmpwrite", fs::perms::owner_all);
    const std::size_t folders_before =
        std::distance(fs::directory_iterator(manager_->tmpdir()), fs::directory_iterator());
    auto w = manager_->wrap_program({(root_ / "proj/tmpwrite").string()}, std::nullopt, root_ / "proj", own);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->tmpdir, own.string());
    EXPECT_EQ(std::distance(fs::directory_iterator(manager_->tmpdir()), fs::directory_iterator()), folders_before);
    auto r = run_wrapped_program(*w);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0) << r->stderr_text;
    EXPECT_EQ(r->stdout_text, own.string() + "\nwritten\n");
    w->endpoint.reset();
    EXPECT_EQ(read("data/run-folder/left.txt"), "x\n");

    fs::create_directory_symlink(own, root_ / "data/linked-folder");
    write("data/a-file", "");
    for (const fs::path& bad :
         {fs::path("data/run-folder"), root_ / "data/missing", root_ / "data/linked-folder", root_ / "data/a-file"}) {
        auto refused = manager_->wrap_program({(root_ / "proj/tmpwrite").string()}, std::nullopt, root_ / "proj", bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().kind, sandbox::SandboxErrorKind::InvalidConfiguration) << bad;
    }

    orvo::test::EnvGuard env;
    fs::create_directories(root_ / "chosen-tmp");
    fs::permissions(root_ / "chosen-tmp", fs::perms::owner_all);
    env.set("ORVO_TMPDIR", (root_ / "chosen-tmp").string());
    restart_manager();
    auto chosen = manager_->wrap_program({(root_ / "proj/tmpwrite").string()}, std::nullopt, root_ / "proj", own);
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_EQ(fs::path(chosen->tmpdir).parent_path(), root_ / "chosen-tmp");
    auto in_chosen = run_wrapped_program(*chosen);
    ASSERT_TRUE(in_chosen);
    EXPECT_EQ(in_chosen->stdout_text, chosen->tmpdir + "\nwritten\n") << in_chosen->stderr_text;
}

TEST_F(SandboxRun, ShellMustExist) {
    auto r = manager_->wrap_command("true", "no-such-shell", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "shell not found: no-such-shell");
}

// CI runs as root; users do not. The same wrapping as an unprivileged uid,
// where bubblewrap needs a user namespace.
TEST(SandboxRunUnprivileged, ConfinesWritesAsAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to uid 65534";
    auto setpriv = sandbox::find_executable("setpriv");
    auto bwrap = sandbox::find_executable("bwrap");
    ASSERT_TRUE(setpriv && bwrap);
    const fs::path root = fs::path("/tmp") / ("orvo-sandbox-nobody-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "w");
    fs::create_directories(root / "tmp");
    for (const char* p : {"", "/w", "/tmp"}) {
        ASSERT_EQ(::chown((root.string() + p).c_str(), 65534, 65534), 0);
        ::chmod((root.string() + p).c_str(), 0700);
    }
    orvo::test::EnvGuard env;
    env.set("HOME", root.string());
    sandbox::WrapPlan plan;
    plan.restrictions = sandbox::merge_restrictions(std::nullopt, sandbox::SandboxConfig{}, std::nullopt, std::nullopt,
                                                    (root / "tmp").string());
    plan.restrictions.write_allow.push_back((root / "w").string());
    plan.launcher = ORVO_SANDBOX_LAUNCHER;
    plan.shell = "/bin/bash";
    plan.command = "id -u; echo a > " + (root / "w/f").string() +
                   " && echo wrote; echo b > $TMPDIR/t && echo tmp; "
                   "(echo c > /var/tmp/orvo-probe) 2>&1 | grep -o 'Read-only file system'; awk -F: 'NR>2{gsub(/ "
                   "/,\"\",$1); print $1}' /proc/net/dev";
    plan.cwd = (root / "w").string();
    // The launcher's write refusals, read from a socket the other user may use.
    const std::string report = (root / "report.sock").string();
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, report.c_str(), report.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::chown(report.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::string reported;
    std::thread reader([&] {
        int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        reported = orvo::sandbox_test::read_until_closed(c);
        ::close(c);
    });
    plan.report_socket = report;
    plan.tag = "TAG";
    core::ProcessOptions opts;
    opts.program = *setpriv;
    opts.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "env"};
    for (auto& e : sandbox::sandbox_environment((root / "tmp").string(), std::nullopt, std::nullopt))
        opts.args.push_back(e);
    opts.args.push_back(*bwrap);
    for (auto& a : sandbox::build_bwrap_arguments(plan)) opts.args.push_back(a);
    opts.timeout = std::chrono::seconds(60);
    auto r = core::run_process(opts);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, "65534\nwrote\ntmp\nRead-only file system\nlo\n") << r->stderr_text;
    ::shutdown(listener, SHUT_RDWR);
    reader.join();
    ::close(listener);
    const auto at = reported.find(") deny(1)");
    ASSERT_NE(at, std::string::npos) << reported;
    EXPECT_EQ(reported.substr(at), ") deny(1) file-write-create /var/tmp/orvo-probe TAG\n");
    fs::remove_all(root);
}

}  // namespace
