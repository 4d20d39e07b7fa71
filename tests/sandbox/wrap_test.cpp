/*
 * Checks how a command is prepared for bubblewrap: its words are quoted, its proxy environment is
 * made, two configurations are merged into restrictions, and a WrapPlan becomes an argument list.
 * The argument tests lay out real files in a temporary folder, because the builder looks at what
 * exists on disk, then search the list for runs of words. Order counts as much as presence, since
 * bubblewrap carries out its mounts in the order given and a later one covers an earlier one. No
 * test here starts bubblewrap; the launcher paths are only words.
 */
#include "sandbox/wrap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "sandbox/paths.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace sandbox = orvo::sandbox;
namespace fs = std::filesystem;

namespace {

// The words must stand side by side in this order, so an option is checked together with its
// operands. Whole words are compared: a path does not match a longer path that begins with it.
bool has_sequence(const std::vector<std::string>& words, const std::vector<std::string>& seq) {
    return std::search(words.begin(), words.end(), seq.begin(), seq.end()) != words.end();
}

TEST(SandboxWrap, QuotesShellWords) {
    // A single quote closes the quoted text, is written escaped and opens it again, so a'b gives
    // 'a'\''b'. An exclamation mark leaves the quotes in the same way, and at the end of a word
    // this leaves an empty pair behind. The empty word needs its quotes, or the shell would see no
    // word at all.
    const std::pair<const char*, const char*> cases[] = {
        {"a'b", "'a'\\''b'"},
        {"hi!", "'hi'\\!''"},
        {"/usr/bin/env", "/usr/bin/env"},
        {"", "''"},
        {"A=b,c+d-e.f_g", "A=b,c+d-e.f_g"},
        {"two words", "'two words'"},
        {"(doesn't \"x\")", "'(doesn'\\''t \"x\")'"},
    };
    for (const auto& [word, quoted] : cases) EXPECT_EQ(sandbox::shell_quote(word), quoted) << word;
}

TEST(SandboxWrap, EnvironmentForThePortsPresent) {
    using V = std::vector<std::string>;
    // Without a proxy port only the two base variables are set; even NO_PROXY is left out. The
    // lists are compared whole, so their order is checked too.
    EXPECT_EQ(sandbox::sandbox_environment("/t", std::nullopt, std::nullopt), (V{"SANDBOX_RUNTIME=1", "TMPDIR=/t"}));
    const std::string no = std::string(sandbox::kNoProxyHosts);
    EXPECT_EQ(sandbox::sandbox_environment("/t", 1000, std::nullopt),
              (V{"SANDBOX_RUNTIME=1", "TMPDIR=/t", "NO_PROXY=" + no, "no_proxy=" + no,
                 "HTTP_PROXY=http://localhost:1000", "HTTPS_PROXY=http://localhost:1000",
                 "http_proxy=http://localhost:1000", "https_proxy=http://localhost:1000"}));
    // With only a SOCKS port, the Docker variables point at that port under an http scheme. With
    // both ports, as below, they take the HTTP one instead.
    EXPECT_EQ(
        sandbox::sandbox_environment("/t", std::nullopt, 2000),
        (V{"SANDBOX_RUNTIME=1", "TMPDIR=/t", "NO_PROXY=" + no, "no_proxy=" + no, "ALL_PROXY=socks5h://localhost:2000",
           "all_proxy=socks5h://localhost:2000",
           "GIT_SSH_COMMAND=ssh -o ProxyCommand='nc -X 5 -x localhost:2000 %h %p'",
           "FTP_PROXY=socks5h://localhost:2000", "ftp_proxy=socks5h://localhost:2000", "RSYNC_PROXY=localhost:2000",
           "DOCKER_HTTP_PROXY=http://localhost:2000", "DOCKER_HTTPS_PROXY=http://localhost:2000",
           "GRPC_PROXY=socks5h://localhost:2000", "grpc_proxy=socks5h://localhost:2000"}));
    const auto both = sandbox::sandbox_environment("/t", 1000, 2000);
    // 2 base variables, 2 for NO_PROXY, 4 for the HTTP port, and 13 more: the 10 listed above for
    // SOCKS and 3 for CLOUDSDK, which need the HTTP port as well. That makes 21.
    EXPECT_EQ(both.size(), 2u + 2 + 4 + 13);
    EXPECT_TRUE(has_sequence(
        both, {"DOCKER_HTTP_PROXY=http://localhost:1000", "DOCKER_HTTPS_PROXY=http://localhost:1000",
               "CLOUDSDK_PROXY_TYPE=https", "CLOUDSDK_PROXY_ADDRESS=localhost", "CLOUDSDK_PROXY_PORT=1000"}));
}

TEST(SandboxWrap, MergesTheCommandsConfigurationOverTheManagers) {
    sandbox::SandboxConfig manager;
    manager.deny_read = {"~/.ssh/**"};
    manager.allow_write = {"/w/**"};
    manager.deny_write = {"/w/secret"};
    manager.allow_pty = true;
    manager.allow_git_config = true;
    manager.allowed_domains = {"m.test"};

    // No per-command configuration: the manager's lists, the network restricted.
    auto r = sandbox::merge_restrictions(std::nullopt, manager, 1, 2, "/t");
    EXPECT_EQ(r.read_deny, std::vector<std::string>{"~/.ssh"});
    // The built-in entries such as /dev/stdout come first and the configured ones after them, so a
    // plan's own write roots can simply be appended later.
    EXPECT_EQ(r.write_allow.back(), "/w");
    EXPECT_EQ(r.write_allow.front(), "/dev/stdout");
    EXPECT_EQ(r.write_deny, std::vector<std::string>{"/w/secret"});
    EXPECT_TRUE(r.network_restricted);
    EXPECT_EQ(r.http_proxy_port, 1);
    EXPECT_TRUE(r.allow_pty);
    EXPECT_TRUE(r.allow_git_config);

    // A per-command configuration replaces the lists, even empty ones, and
    // its own flags win; git config comes from the manager only.
    sandbox::SandboxConfig custom;
    custom.allow_pty = false;
    custom.allow_git_config = false;
    custom.allowed_domains = {"c.test"};
    custom.denied_domains = {"bad.test"};
    r = sandbox::merge_restrictions(custom, manager, 1, 2, "/t");
    EXPECT_TRUE(r.read_deny.empty());
    EXPECT_TRUE(r.write_deny.empty());
    EXPECT_FALSE(r.allow_pty);
    EXPECT_TRUE(r.allow_git_config);
    // Allowed domains are not replaced like the path lists: the command's come first and the
    // manager's are added after them.
    EXPECT_EQ(r.allowed_domains, (std::vector<std::string>{"c.test", "m.test"}));
    EXPECT_EQ(r.denied_domains, std::vector<std::string>{"bad.test"});

    // Without a manager's configuration and without domains: not restricted.
    r = sandbox::merge_restrictions(sandbox::SandboxConfig{}, std::nullopt, 1, 2, "/t");
    EXPECT_FALSE(r.network_restricted);
    // An unrestricted network needs no proxy, so the HTTP port passed in is dropped. Whoever
    // builds the environment or the arguments can go by the port's presence.
    EXPECT_FALSE(r.http_proxy_port);
}

TEST(SandboxWrap, FindsProtectedNamesInsideWriteRoots) {
    orvo::test::TempDir dir;
    // The root is resolved first, so that a link in the temporary folder's own path cannot make
    // the expected strings differ from the ones found.
    const fs::path root = fs::canonical(dir.path());
    dir.write("proj/.bashrc", "x");
    dir.write("proj/sub/.gitmodules", "x");
    dir.write("proj/.git/hooks/pre-commit", "x");
    dir.write("proj/.git/config", "x");
    dir.write("proj/.vscode/settings.json", "x");
    dir.write("proj/.orvo/agents/a.md", "x");
    dir.write("proj/keys/a.pem", "x");
    dir.write("proj/keys/a.txt", "x");
    dir.write("proj/plain.txt", "x");
    const auto p = [&](const char* rel) { return (root / rel).string(); };
    // The write root is searched at every depth shown here, so proj/sub/.gitmodules is found too.
    // Protected folders such as .vscode and .git/hooks are returned as one path, not file by file.
    // The second list adds denied paths, where a glob stands for the files it matches: a.pem is
    // in, a.txt is not.
    auto found = sandbox::protected_paths_in_roots({p("proj")}, {p("proj/keys/*.pem"), p("proj/plain.txt")}, false);
    // The order in which a directory lists its entries is not fixed, so both sides are sorted
    // before they are compared.
    std::sort(found.begin(), found.end());
    std::vector<std::string> want = {p("proj/.bashrc"),      p("proj/.git/config"),    p("proj/.git/hooks"),
                                     p("proj/.orvo/agents"), p("proj/.vscode"),        p("proj/keys/a.pem"),
                                     p("proj/plain.txt"),    p("proj/sub/.gitmodules")};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);
    // Allowing git config takes out .git/config alone; the hooks stay protected, since a hook is
    // code that git runs.
    found = sandbox::protected_paths_in_roots({p("proj")}, {}, true);
    EXPECT_EQ(std::count(found.begin(), found.end(), p("proj/.git/config")), 0);
    EXPECT_EQ(std::count(found.begin(), found.end(), p("proj/.git/hooks")), 1);
}

TEST(SandboxWrap, BuildsTheBubblewrapArguments) {
    orvo::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    dir.write("w/file", "x");
    dir.write("secret/key", "x");
    dir.write("cred.txt", "x");
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "run/one");
    sandbox::WrapPlan plan;
    plan.restrictions =
        sandbox::merge_restrictions(std::nullopt, sandbox::SandboxConfig{}, 1000, 2000, (root / "tmp").string());
    plan.restrictions.write_allow.push_back((root / "w").string());
    // This folder is never created. The builder leaves such a root out altogether, although
    // --bind-try would put up with it.
    plan.restrictions.write_allow.push_back((root / "missing").string());
    // One folder and one file, because they are hidden in different ways: an empty read-only
    // folder is mounted over the first, /dev/null is bound over the second.
    plan.restrictions.read_deny = {(root / "secret").string(), (root / "cred.txt").string()};
    plan.launcher = "/x/orvo-sandbox-init";
    plan.shell = "/bin/bash";
    plan.command = "echo hi";
    plan.cwd = (root / "w").string();
    plan.endpoint_root = (root / "run").string();
    plan.endpoint_dir = (root / "run/one").string();
    plan.http_socket = plan.endpoint_dir + "/http.sock";
    plan.socks_socket = plan.endpoint_dir + "/socks.sock";
    plan.report_socket = plan.endpoint_dir + "/report.sock";
    plan.tag = "TAG";
    const auto a = sandbox::build_bwrap_arguments(plan);
    const auto r = [&](const char* rel) { return (root / rel).string(); };
    // The whole file system starts out read-only in a network namespace of its own; the write
    // roots are then opened by later binds on top of it.
    EXPECT_TRUE(has_sequence(a, {"--unshare-net", "--ro-bind", "/", "/"}));
    EXPECT_TRUE(has_sequence(a, {"--perms", "0555", "--tmpfs", "/dev/pts"}));
    EXPECT_TRUE(has_sequence(a, {"--bind-try", r("tmp"), r("tmp")}));
    EXPECT_TRUE(has_sequence(a, {"--bind-try", r("w"), r("w")}));
    EXPECT_FALSE(has_sequence(a, {"--bind-try", r("missing"), r("missing")}));
    EXPECT_TRUE(has_sequence(a, {"--tmpfs", r("secret"), "--remount-ro", r("secret")}));
    EXPECT_TRUE(has_sequence(a, {"--ro-bind", "/dev/null", r("cred.txt")}));
    // The empty folder hides the endpoints of other commands, and only this command's own is bound
    // back. The read-only remount has to come last, because bubblewrap must first create the mount
    // point run/one inside the empty folder.
    EXPECT_TRUE(
        has_sequence(a, {"--tmpfs", r("run"), "--ro-bind", r("run/one"), r("run/one"), "--remount-ro", r("run")}));
    EXPECT_TRUE(has_sequence(a, {"--chdir", r("w")}));
    // The first "--" ends bubblewrap's options and the second ends the launcher's. Each --listen
    // pairs a local port from the restrictions with the socket that serves it, so port 1000 leads
    // to http.sock and 2000 to socks.sock.
    EXPECT_TRUE(has_sequence(a, {"--", "/x/orvo-sandbox-init", "--listen", "127.0.0.1:1000=" + plan.http_socket,
                                 "--listen", "127.0.0.1:2000=" + plan.socks_socket, "--report", plan.report_socket,
                                 "--tag", "TAG", "--deny-unix", "--", "/bin/bash", "-c", "echo hi"}));
    EXPECT_EQ(a.back(), "echo hi");

    // A program with its words: the launcher starts it, the shell has no part.
    plan.program = {"/x/run", "a b", "$HOME"};
    // The shell and the command are still set in the plan, so this also shows that the program
    // takes precedence. No shell reads its words: "a b" stays one word and $HOME is passed on
    // unexpanded.
    const auto p = sandbox::build_bwrap_arguments(plan);
    EXPECT_TRUE(has_sequence(p, {"--deny-unix", "--", "/x/run", "a b", "$HOME"}));
    EXPECT_EQ(p.back(), "$HOME");
    EXPECT_EQ(std::count(p.begin(), p.end(), "/bin/bash"), 0);

    // The endpoint handed to the launcher open: its sockets are named in
    // it, and nothing of it is mounted; every endpoint stays hidden under
    // an empty folder that its mode keeps unwritable.
    plan.endpoint_fd = 3;
    plan.http_socket = "http.sock";
    plan.socks_socket = "socks.sock";
    plan.report_socket = "report.sock";
    const auto f = sandbox::build_bwrap_arguments(plan);
    // The endpoint folder is still named in the plan; it is the descriptor that keeps it from
    // being mounted.
    EXPECT_EQ(std::count(f.begin(), f.end(), r("run/one")), 0);
    EXPECT_TRUE(has_sequence(f, {"--perms", "0555", "--tmpfs", r("run")}));
    // With nothing to bind back inside, mode 0555 can be set when the folder is mounted, and no
    // later remount is needed.
    EXPECT_FALSE(has_sequence(f, {"--remount-ro", r("run")}));
    EXPECT_TRUE(
        has_sequence(f, {"--", "/x/orvo-sandbox-init", "--endpoint-fd", "3", "--listen", "127.0.0.1:1000=http.sock",
                         "--listen", "127.0.0.1:2000=socks.sock", "--report", "report.sock", "--tag", "TAG"}));
}

TEST(SandboxWrap, AStandardStreamOfOursThatIsAFileIsNotMadeWritable) {
    // bubblewrap's /dev is the command's own: /dev/stderr there is the
    // command's stream. Here it leads to our log file, which no command may
    // write.
    orvo::test::TempDir dir;
    const fs::path log = fs::canonical(dir.path()) / "orvo.log";
    dir.write("orvo.log", "");
    fs::create_directories(dir.path() / "tmp");
    sandbox::WrapPlan plan;
    plan.restrictions = sandbox::merge_restrictions(std::nullopt, sandbox::SandboxConfig{}, std::nullopt, std::nullopt,
                                                    (fs::canonical(dir.path()) / "tmp").string());
    plan.launcher = "/x/orvo-sandbox-init";
    plan.shell = "/bin/bash";
    plan.command = "true";
    // Stream 2 is swapped for the whole test process, so the old one is kept to be put back. The
    // checks that can end the test come before the swap; one that failed after it would leave
    // stderr pointing at the log.
    const int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    const int file = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    // The list must be built while stream 2 leads to the log, because that is when resolving a
    // stream device among the built-in write paths could turn up the log's path.
    const auto a = sandbox::build_bwrap_arguments(plan);
    ::dup2(saved, 2);
    ::close(saved);
    // A bind would carry the log's path as a word of its own, so a count of zero rules one out.
    // The check after it shows that ordinary write roots were still mounted, so the zero does not
    // come from an empty list.
    EXPECT_EQ(std::count(a.begin(), a.end(), log.string()), 0);
    EXPECT_TRUE(has_sequence(a, {"--bind-try", (fs::canonical(dir.path()) / "tmp").string()}));
}

TEST(SandboxWrap, ADeniedPathCountsAsItsNormalisedForm) {
    // Plain entries, links, folders reached through a link, missing names:
    // the arguments for a denied path are those for the path the
    // normaliser makes of it.
    orvo::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    dir.write("real/key", "x");
    dir.write("real/inner/deep", "x");
    fs::create_directory_symlink(root / "real", root / "via");
    fs::create_symlink(root / "real/key", root / "real/link-to-key");
    fs::create_directories(root / "tmp");
    const auto r = [&](const char* rel) { return (root / rel).string(); };
    // The entries mix files, folders, a link to a file, paths through a linked folder, names that
    // do not exist and untidy spellings. For instance, real/inner/../key and via/key both lead to
    // real/key.
    for (const std::string& denied :
         {r("real/key"), r("real/inner"), r("real/link-to-key"), r("via/key"), r("via/inner/deep"), r("real/missing"),
          r("via/missing/below"), r("real//key"), r("real/inner/../key")}) {
        // Each call builds a new plan that differs only in the denied path, so any difference
        // between the two lists comes from how that path is spelled.
        const auto args_for = [&](const std::string& path) {
            sandbox::WrapPlan plan;
            plan.restrictions = sandbox::merge_restrictions(std::nullopt, sandbox::SandboxConfig{}, std::nullopt,
                                                            std::nullopt, r("tmp"));
            plan.restrictions.read_deny = {path};
            plan.launcher = "/x/orvo-sandbox-init";
            plan.shell = "/bin/bash";
            plan.command = "true";
            return sandbox::build_bwrap_arguments(plan);
        };
        EXPECT_EQ(args_for(denied), args_for(sandbox::normalize_path_for_sandbox(denied))) << denied;
    }
}

TEST(SandboxWrap, HidesFoldersWholeAndBindsTheRunBack) {
    orvo::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    dir.write("data/runs/mine/in.txt", "x");
    dir.write("data/runtimes/uv", "x");
    dir.write("data/logs/orvo.log", "x");
    dir.write("vault/a.key", "x");
    sandbox::WrapPlan plan;
    plan.restrictions =
        sandbox::merge_restrictions(std::nullopt, sandbox::SandboxConfig{}, std::nullopt, std::nullopt, "");
    const auto r = [&](const char* rel) { return (root / rel).string(); };
    // The run's folder lies inside the hidden data folder and the runtimes do too; the first has
    // to come back writable, the second read-only.
    plan.restrictions.write_allow.push_back(r("data/runs/mine"));
    plan.restrictions.read_deny = {r("vault") + "/*.key", r("data/logs/orvo.log")};
    // Giving a list of sockets replaces --deny-unix with --allow-unix for the socket named. The
    // earlier plans leave the list unset and get --deny-unix.
    plan.restrictions.allowed_unix_sockets = std::vector<std::string>{r("a.sock")};
    plan.hidden_dirs = {r("data")};
    plan.visible = {r("data/runtimes")};
    plan.launcher = "/x/orvo-sandbox-init";
    plan.shell = "/bin/bash";
    plan.command = "true";
    const auto a = sandbox::build_bwrap_arguments(plan);
    // Gives the position of the first match, or the list's size if there is none. An absent left
    // side therefore fails a "less than" check, but an absent right side passes it.
    const auto at = [&](const std::vector<std::string>& seq) {
        return std::search(a.begin(), a.end(), seq.begin(), seq.end()) - a.begin();
    };
    // Hidden first, the run's folder and the runtimes bound back, read-only at the end.
    EXPECT_LT(at({"--tmpfs", r("data")}), at({"--bind-try", r("data/runs/mine"), r("data/runs/mine")}));
    EXPECT_LT(at({"--bind-try", r("data/runs/mine"), r("data/runs/mine")}),
              at({"--ro-bind", r("data/runtimes"), r("data/runtimes")}));
    // Sealing the data folder has to wait until everything is bound back: mount points cannot be
    // created in a folder that is already read-only.
    EXPECT_LT(at({"--ro-bind", r("data/runtimes"), r("data/runtimes")}), at({"--remount-ro", r("data")}));
    // Closes the chain of comparisons: if the remount were absent its position would be the list's
    // size, and the check before this one would pass without it.
    EXPECT_LT(at({"--remount-ro", r("data")}), static_cast<std::ptrdiff_t>(a.size()));
    // A glob hides its folder; a file inside a hidden folder needs nothing more.
    EXPECT_TRUE(has_sequence(a, {"--tmpfs", r("vault"), "--remount-ro", r("vault")}));
    // The empty folder over data already hides the log. A mount of its own would need the file's
    // name created again inside that folder.
    EXPECT_FALSE(has_sequence(a, {"--ro-bind", "/dev/null", r("data/logs/orvo.log")}));
    // Only the listed socket.
    EXPECT_TRUE(has_sequence(a, {"--allow-unix", r("a.sock"), "--"}));
    EXPECT_EQ(std::count(a.begin(), a.end(), "--deny-unix"), 0);
}

TEST(SandboxWrap, AFolderInsideAHiddenOneNeedsNoMountOfItsOwn) {
    orvo::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "data/sandbox/tmp/one");
    fs::create_directories(root / "data/sandbox/run/one");
    fs::create_directories(root / "masks/1");
    const auto r = [&](const char* rel) { return (root / rel).string(); };
    sandbox::WrapPlan plan;
    plan.restrictions = sandbox::merge_restrictions(std::nullopt, sandbox::SandboxConfig{}, std::nullopt,
                                                    std::nullopt, r("data/sandbox/tmp/one"));
    // The temporary root listed before the data folder that holds it; a
    // hidden folder with nothing bound back inside.
    plan.hidden_dirs = {r("data/sandbox/tmp"), r("data"), r("masks")};
    // The endpoint root also lies below data, so it is covered by the same empty folder and needs
    // none of its own.
    plan.endpoint_root = r("data/sandbox/run");
    plan.endpoint_dir = r("data/sandbox/run/one");
    plan.launcher = "/x/orvo-sandbox-init";
    plan.shell = "/bin/bash";
    plan.command = "true";
    const auto a = sandbox::build_bwrap_arguments(plan);
    // Counts whole words, so the bound folder data/sandbox/tmp/one does not count as a mention of
    // data/sandbox/tmp.
    const auto count = [&](const std::string& w) { return std::count(a.begin(), a.end(), w); };
    // One empty folder over the data folder hides the temporary root and
    // every command's endpoints with it; the run's own are bound back.
    EXPECT_TRUE(has_sequence(a, {"--tmpfs", r("data")}));
    EXPECT_EQ(count(r("data/sandbox/tmp")), 0);
    EXPECT_EQ(count(r("data/sandbox/run")), 0);
    EXPECT_TRUE(has_sequence(a, {"--bind-try", r("data/sandbox/tmp/one"), r("data/sandbox/tmp/one")}));
    EXPECT_TRUE(has_sequence(a, {"--ro-bind", r("data/sandbox/run/one"), r("data/sandbox/run/one")}));
    const auto at = [&](const std::vector<std::string>& seq) {
        return std::search(a.begin(), a.end(), seq.begin(), seq.end()) - a.begin();
    };
    EXPECT_LT(at({"--ro-bind", r("data/sandbox/run/one"), r("data/sandbox/run/one")}), at({"--remount-ro", r("data")}));
    // Nothing is mounted inside the other hidden folder: its mode alone keeps
    // it unwritable, as /dev/pts.
    EXPECT_TRUE(has_sequence(a, {"--perms", "0555", "--tmpfs", r("masks")}));
    // The data folder cannot start out unwritable by mode like the masks folder, as mount points
    // are still to be made in it. It is sealed by the remount instead, which is the only one in
    // the list.
    EXPECT_FALSE(has_sequence(a, {"--perms", "0555", "--tmpfs", r("data")}));
    EXPECT_EQ(count("--remount-ro"), 1);  // the data folder
}

// A plan that denies reading `read_deny` and may write `write_root`.
sandbox::WrapPlan plan_denying(std::vector<std::string> read_deny, std::string write_root) {
    sandbox::WrapPlan plan;
    plan.restrictions =
        sandbox::merge_restrictions(std::nullopt, sandbox::SandboxConfig{}, std::nullopt, std::nullopt, "");
    plan.restrictions.read_deny = std::move(read_deny);
    // Added after the merge, so the root follows the built-in write paths and is not run through
    // the merge's own treatment of configured paths.
    plan.restrictions.write_allow.push_back(std::move(write_root));
    plan.launcher = "/x/orvo-sandbox-init";
    plan.shell = "/bin/bash";
    plan.command = "true";
    return plan;
}

// A path denied twice, as given or in another form of it (the caller's
// list and ours both name the home folder's secret stores), is mounted
// once.
TEST(SandboxWrap, APathDeniedTwiceIsMountedOnce) {
    orvo::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const auto r = [&](const char* rel) { return (root / rel).string(); };
    dir.write("secret/key", "x");
    dir.write("cred.txt", "x");
    fs::create_directories(root / "w");
    // Six entries for two places, three each: secret/../cred.txt is cred.txt again, and the
    // doubled slash still names secret.
    sandbox::WrapPlan plan = plan_denying(
        {r("cred.txt"), r("secret"), r("cred.txt"), r("secret//"), r("secret/../cred.txt"), r("secret")}, r("w"));
    const auto a = sandbox::build_bwrap_arguments(plan);
    const auto count = [&](const std::vector<std::string>& seq) {
        int n = 0;
        // Each search resumes one word after the start of the last match, so the loop moves on and
        // counts every occurrence. The end is tested before the step, so the iterator never passes
        // it.
        for (auto it = a.begin(); (it = std::search(it, a.end(), seq.begin(), seq.end())) != a.end(); ++it) ++n;
        return n;
    };
    EXPECT_EQ(count({"--ro-bind", "/dev/null", r("cred.txt")}), 1);
    EXPECT_EQ(count({"--tmpfs", r("secret"), "--remount-ro", r("secret")}), 1);
}

// With a layer to hand, a folder holding denied paths is an overlay of
// itself under it, and the names it takes out get no mount of their own; a
// folder where a write root lies under a denied name, or for which no layer
// is given, is rebuilt.
TEST(SandboxWrap, OverlaysTheFoldersHoldingDeniedPathsWhenALayerIsGiven) {
    orvo::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const auto r = [&](const char* rel) { return (root / rel).string(); };
    dir.write("a/cred.txt", "x");
    dir.write("a/keep.txt", "x");
    dir.write("b/store/key", "x");
    dir.write("b/store/w/file", "x");
    dir.write("c/keep.txt", "x");
    sandbox::WrapPlan plan =
        plan_denying({r("a/cred.txt"), r("a/missing/key"), r("b/store"), r("c/secret")}, r("b/store/w"));
    std::vector<std::pair<std::string, std::vector<sandbox::MaskedName>>> asked;
    // Notes each request and hands back a made-up layer path with all the names it was asked for.
    // For c it gives no layer, which forces the fallback. The path need not exist, since the
    // arguments are only compared.
    plan.mask_layer = [&](const std::string& folder,
                          const std::vector<sandbox::MaskedName>& names) -> std::optional<sandbox::MaskLayer> {
        asked.emplace_back(folder, names);
        if (folder == r("c")) return std::nullopt;
        return sandbox::MaskLayer{"/layers/" + fs::path(folder).filename().string(), names};
    };
    const auto a = sandbox::build_bwrap_arguments(plan);
    // Folder c counts as asked even though it is refused: the fallback is chosen only after the
    // answer.
    ASSERT_EQ(asked.size(), 2u);  // b holds the write root under its denied name
    EXPECT_EQ(asked[0].first, r("a"));
    // For a/missing/key the name to mask is "missing", the first part that does not exist, and not
    // the key below it. The kind tells the layer what to put there.
    EXPECT_EQ(asked[0].second, (std::vector<sandbox::MaskedName>{{"cred.txt", sandbox::MaskedKind::File},
                                                                 {"missing", sandbox::MaskedKind::Missing}}));
    EXPECT_EQ(asked[1].first, r("c"));
    // Bubblewrap stacks overlay sources in the order given, the first at the bottom. The real
    // folder must therefore come first, so that the layer's entries cover the denied names.
    EXPECT_TRUE(has_sequence(a, {"--overlay-src", r("a"), "--overlay-src", "/layers/a", "--ro-overlay", r("a")}));
    EXPECT_FALSE(has_sequence(a, {"--ro-bind", "/dev/null", r("a/cred.txt")}));
    // Entries that are not denied show through the overlay, so they are not bound back one by one
    // as in a rebuilt folder.
    EXPECT_FALSE(has_sequence(a, {"--ro-bind-try", r("a/keep.txt"), r("a/keep.txt")}));
    // Rebuilt: an empty folder, the other entries bound back, the masks.
    for (const char* folder : {"b", "c"}) {
        EXPECT_TRUE(has_sequence(a, {"--tmpfs", r(folder)})) << folder;
        EXPECT_TRUE(has_sequence(a, {"--remount-ro", r(folder)})) << folder;
    }
    EXPECT_TRUE(has_sequence(a, {"--ro-bind-try", r("c/keep.txt"), r("c/keep.txt")}));
    EXPECT_TRUE(has_sequence(a, {"--tmpfs", r("b/store"), "--remount-ro", r("b/store")}));
    EXPECT_EQ(std::count(a.begin(), a.end(), "--ro-overlay"), 1);
}

// A folder below one that gets a layer is covered by that layer (its names
// as paths below the outer folder), but never across a folder rebuilt in
// between, which would bind the real entries back over the layer's.
TEST(SandboxWrap, CoversNestedFoldersWithTheOuterLayerButNotAcrossARebuiltOne) {
    orvo::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const auto r = [&](const char* rel) { return (root / rel).string(); };
    dir.write("y/cred.txt", "x");
    dir.write("y/sub/deep/key", "x");
    dir.write("x/cred.txt", "x");
    dir.write("x/mid/store/w/file", "x");
    dir.write("x/mid/in/key", "x");
    sandbox::WrapPlan plan =
        plan_denying({r("y/cred.txt"), r("y/sub/deep/key"), r("x/cred.txt"), r("x/mid/store"), r("x/mid/in/key")},
                     r("x/mid/store/w"));
    std::map<std::string, std::vector<sandbox::MaskedName>> asked;
    plan.mask_layer = [&](const std::string& folder,
                          const std::vector<sandbox::MaskedName>& names) -> std::optional<sandbox::MaskLayer> {
        // The insertion fails if the same folder is asked for twice, so this also checks that each
        // folder gets one request at most.
        EXPECT_TRUE(asked.emplace(folder, names).second) << folder;
        return sandbox::MaskLayer{"/layers/" + fs::path(folder).filename().string(), names};
    };
    const auto a = sandbox::build_bwrap_arguments(plan);
    using Names = std::vector<sandbox::MaskedName>;
    // The layer for y takes in sub/deep/key as a path below y. In x the write root lies under the
    // denied x/mid/store, so x/mid is rebuilt and never asked about. The key below it therefore
    // cannot go into x's layer, and x/mid/in gets a layer of its own.
    const std::map<std::string, Names> expected = {
        {r("x"), Names{{"cred.txt", sandbox::MaskedKind::File}}},
        {r("y"), Names{{"cred.txt", sandbox::MaskedKind::File}, {"sub/deep/key", sandbox::MaskedKind::File}}},
        {r("x/mid/in"), Names{{"key", sandbox::MaskedKind::File}}},
    };
    EXPECT_EQ(asked, expected);
    for (const char* folder : {"x", "y", "x/mid/in"})
        EXPECT_TRUE(has_sequence(a, {"--ro-overlay", r(folder)})) << folder;
    EXPECT_EQ(std::count(a.begin(), a.end(), "--ro-overlay"), 3);
    // The layer over y already hides the deep key, so the folder holding it is not rebuilt.
    EXPECT_FALSE(has_sequence(a, {"--tmpfs", r("y/sub/deep")}));
    EXPECT_TRUE(has_sequence(a, {"--tmpfs", r("x/mid")}));
    // The inner overlay comes after the rebuilt folder that binds it back.
    const auto at = [&](const std::vector<std::string>& seq) {
        return std::search(a.begin(), a.end(), seq.begin(), seq.end()) - a.begin();
    };
    // In the other order, mounting the empty folder on x/mid would cover the overlay below it.
    // Both sequences were found above, so neither position is just the list's end.
    EXPECT_LT(at({"--tmpfs", r("x/mid")}), at({"--ro-overlay", r("x/mid/in")}));
}

}  // namespace
