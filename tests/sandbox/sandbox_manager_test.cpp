/*
 * Drives a SandboxManager through start, wrap and release, and checks what it leaves on disk, on
 * stderr and in its results. Each test builds a manager over its own temporary data folder, since
 * endpoints and the default temporary root live below it. Wrapping depends on the start: after a
 * failed one, a wrap returns an error instead of a command. The process environment is shared
 * state that steers debug output and the temporary root, so tests set their variables before the
 * call that should see them. The temporary root is tested both through the manager and through its
 * free functions.
 */
#include "sandbox/sandbox_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include "sandbox/log_tag.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace sandbox = orvo::sandbox;
namespace fs = std::filesystem;

namespace {

// The launcher path is fixed at build time; tests of a failing start pass a path that does not
// exist instead.
sandbox::ManagerOptions options_for(const fs::path& data) { return {data, ORVO_SANDBOX_LAUNCHER}; }

TEST(SandboxManager, InitialisesOnceWithItsDebugLines) {
    orvo::test::TempDir dir;
    orvo::test::EnvGuard env;
    env.set("ORVO_DEBUG", "1");
    // Stands for an endpoint folder of an earlier run; it must be gone by the time initialise
    // returns.
    fs::create_directories(dir.path() / "sandbox/run/left-behind");
    sandbox::SandboxManager manager(options_for(dir.path()));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(manager.initialise(sandbox::SandboxConfig{}));
    EXPECT_FALSE(fs::exists(dir.path() / "sandbox/run/left-behind"));
    const std::string err = testing::internal::GetCapturedStderr();
    // The ports are known only after the start, so the expected text is built from the manager's
    // own answers. One search for the joined lines also checks their order and that nothing comes
    // between them.
    const std::string http = std::to_string(*manager.http_proxy_port());
    const std::string socks = std::to_string(*manager.socks_proxy_port());
    EXPECT_NE(err.find("[SandboxDebug] HTTP proxy listening on localhost:" + http +
                       "\n[SandboxDebug] SOCKS proxy "
                       "listening on localhost:" +
                       socks + "\n[SandboxDebug] Network infrastructure initialized\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(manager.initialised());
    EXPECT_TRUE(manager.config());

    // A second call starts nothing.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(manager.initialise(sandbox::SandboxConfig{}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::to_string(*manager.http_proxy_port()), http);

    // The temporary folder is private.
    struct stat st;
    // lstat does not follow links, so a link to a folder would fail the S_ISDIR check below.
    ASSERT_EQ(::lstat(manager.tmpdir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(manager.tmpdir(), dir.path() / "sandbox/tmp");

    testing::internal::CaptureStderr();
    auto w = manager.wrap_command("ls", std::nullopt, std::nullopt, dir.path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SandboxDebug] [Sandbox macOS] Applied restrictions - network: true, read: none, write: allow-only\n");
    ASSERT_TRUE(w);
    // The argv begins with env and its assignments and ends with the command as one word,
    // unchanged.
    EXPECT_EQ(w->argv.front(), "env");
    EXPECT_EQ(w->argv[1], "SANDBOX_RUNTIME=1");
    EXPECT_EQ(w->argv.back(), "ls");
    EXPECT_EQ(w->tag, sandbox::make_log_tag("ls"));
    // The command's endpoint and TMPDIR live while it is held, and go once
    // it is released (off the releasing thread). Beside them at most one
    // other endpoint is there: the next command's, made ahead.
    const fs::path endpoints = dir.path() / "sandbox/run";
    // The endpoint folder and the TMPDIR carry the same last name, so one leads to the other.
    const fs::path own = fs::path(w->tmpdir).filename();
    EXPECT_TRUE(fs::is_directory(endpoints / own));
    EXPECT_TRUE(fs::is_directory(w->tmpdir));
    EXPECT_LE(std::distance(fs::directory_iterator(endpoints), fs::directory_iterator()), 2);
    // Copied first, because the next line destroys the wrapped command that holds the string.
    const fs::path tmpdir = w->tmpdir;
    // Putting an error in its place drops the held command, and that is the release.
    w = sandbox::SandboxResult<sandbox::WrappedCommand>(sandbox::sandbox_error(sandbox::SandboxErrorKind::Io, "x"));
    EXPECT_TRUE(orvo::test::eventually([&] { return !fs::exists(endpoints / own) && !fs::exists(tmpdir); }));
}

TEST(SandboxManager, UsesExternalProxyPorts) {
    orvo::test::TempDir dir;
    sandbox::SandboxManager manager(options_for(dir.path()));
    sandbox::SandboxConfig config;
    // Only the HTTP port is given, so the manager reports it as configured and still provides a
    // SOCKS port of its own.
    config.http_proxy_port = 8888;
    ASSERT_TRUE(manager.initialise(config));
    EXPECT_EQ(manager.http_proxy_port(), 8888);
    ASSERT_TRUE(manager.socks_proxy_port());
    EXPECT_NE(*manager.socks_proxy_port(), 8888);
}

TEST(SandboxManager, FailsClosed) {
    orvo::test::TempDir dir;
    sandbox::SandboxManager manager({dir.path(), dir.path() / "no-launcher"});
    auto r = manager.initialise(sandbox::SandboxConfig{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "sandbox dependency not available: sandbox launcher (orvo-sandbox-init) not found");
    EXPECT_FALSE(manager.http_proxy_port());
    // The failed start reaches the wrap as its own error kind, so the caller gets no command line
    // it could run unconfined.
    auto w = manager.wrap_command("true", std::nullopt, std::nullopt);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, sandbox::SandboxErrorKind::InitializationFailed);
    // With no violations to add, the text comes back as it was.
    EXPECT_EQ(manager.annotate_stderr_with_violations("true", "e"), "e");
}

// A start in the background: every call waits for it, and the result
// reaches the callback once, success or failure alike.
TEST(SandboxManager, StartsInTheBackgroundAndItsCallsWaitForTheStart) {
    orvo::test::TempDir dir;
    struct Case {
        fs::path launcher;
        bool runs;
    };
    for (const Case& c : {Case{ORVO_SANDBOX_LAUNCHER, true}, Case{dir.path() / "no-launcher", false}}) {
        SCOPED_TRACE(c.launcher.string());
        // These are declared before the manager, so they outlive it: the callback holds references
        // to them and may run on another thread.
        std::atomic<int> calls = 0;
        std::optional<sandbox::SandboxResult<void>> result;
        std::mutex mu;
        sandbox::SandboxManager manager({dir.path() / "data", c.launcher});
        manager.initialise_in_background(sandbox::SandboxConfig{}, [&](const sandbox::SandboxResult<void>& r) {
            std::lock_guard lock(mu);
            result = r;
            // Counted after the result is stored, so a reader that sees 1 finds the result set.
            ++calls;
        });
        // Asked straight after the call, with no pause: true here means the call waited for the
        // start to finish.
        EXPECT_EQ(manager.initialised(), c.runs);
        auto w = manager.wrap_command("true", std::nullopt, std::nullopt, dir.path());
        EXPECT_EQ(w.has_value(), c.runs);
        EXPECT_EQ(manager.http_proxy_port().has_value(), c.runs);
        // The calls above may return before the callback has run, so its count is polled.
        ASSERT_TRUE(orvo::test::eventually([&] { return calls.load() == 1; }));
        std::lock_guard lock(mu);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->has_value(), c.runs);
        if (!c.runs) {
            EXPECT_EQ(result->error().kind, sandbox::SandboxErrorKind::DependencyNotAvailable);
        }
    }
}

TEST(SandboxManager, TemporaryFolderMustBeOurs) {
    orvo::test::TempDir dir;
    orvo::test::EnvGuard env;
    // A link is refused, as is a folder of another user; a private folder of
    // ours is taken.
    fs::create_directories(dir.path() / "real");
    fs::create_symlink(dir.path() / "real", dir.path() / "link");
    EXPECT_FALSE(sandbox::ensure_private_dir(dir.path() / "link"));
    env.set("ORVO_TMPDIR", (dir.path() / "link").string());
    // A refused ORVO_TMPDIR is not an error: the root falls back to the one under the data folder.
    EXPECT_EQ(*sandbox::sandbox_tmpdir(dir.path() / "data"), dir.path() / "data/sandbox/tmp");
    // Only root can give a folder to another user, so other users skip this part.
    if (::geteuid() == 0) {
        fs::create_directories(dir.path() / "theirs");
        ASSERT_EQ(::chown((dir.path() / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(sandbox::ensure_private_dir(dir.path() / "theirs"));
    }
    fs::create_directories(dir.path() / "mine");
    // Opened to everyone on purpose: the folder is accepted because it is ours, and its mode is
    // narrowed from 0777 to 0700.
    fs::permissions(dir.path() / "mine", fs::perms::all);
    env.set("ORVO_TMPDIR", (dir.path() / "mine").string());
    EXPECT_EQ(*sandbox::sandbox_tmpdir(dir.path() / "data"), dir.path() / "mine");
    EXPECT_EQ(fs::status(dir.path() / "mine").permissions() & fs::perms::all, fs::perms::owner_all);
}

// The temporary root the user chose lives where cleaners of temporary
// folders pass: one removed after the start is made again, private, by the
// next wrap, and each command gets a new private folder in it.
TEST(SandboxManager, AWrapMakesTheTemporaryRootAgainPrivateWhenItWasRemoved) {
    orvo::test::TempDir dir;
    orvo::test::EnvGuard env;
    const fs::path root = dir.path() / "tmp-root";
    fs::create_directories(root);
    env.set("ORVO_TMPDIR", root.string());
    sandbox::SandboxManager manager(options_for(dir.path() / "data"));
    ASSERT_TRUE(manager.initialise(sandbox::SandboxConfig{}));
    fs::remove_all(root);
    // The mask keeps the setuid, setgid and sticky bits, so a match with 0700 is exact. If lstat
    // fails, the zeroed struct gives 0, which fails the comparison too.
    const auto mode_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    // The first round meets the missing root, the second wraps again after it was remade.
    for (int i = 0; i < 2; ++i) {
        auto w = manager.wrap_command("true", std::nullopt, std::nullopt, dir.path());
        ASSERT_TRUE(w) << w.error().message();
        // The root is made again in its place; the wrap does not fall back to the data folder.
        EXPECT_EQ(fs::path(w->tmpdir).parent_path(), root);
        EXPECT_EQ(mode_of(root), 0700u);
        EXPECT_EQ(mode_of(w->tmpdir), 0700u);
    }
}

}  // namespace
