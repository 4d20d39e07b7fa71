/*
 * Checks the exact wording of sandbox errors, the switch for debug output and the search for the
 * tools the sandbox needs. The dependency test points PATH at a private folder of stub executables
 * and adds them step by step, so errors and warnings disappear one after another whatever the
 * machine has installed. The probe test runs a stub by its full path and expects its complaint
 * back as an error, then tries the real program if there is one.
 */
#include "sandbox/sandbox_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace sandbox = orvo::sandbox;
namespace fs = std::filesystem;

namespace {

using sandbox::SandboxErrorKind;

TEST(SandboxError, FormatsEachKind) {
    // The third field is a detail that shows up only in the domain pattern text, where "a" and "b"
    // become "a. b".
    const std::pair<sandbox::SandboxError, const char*> cases[] = {
        {{SandboxErrorKind::UnsupportedPlatform, "x", ""}, "unsupported platform: x"},
        {{SandboxErrorKind::DependencyNotAvailable, "x", ""}, "sandbox dependency not available: x"},
        {{SandboxErrorKind::InvalidConfiguration, "x", ""}, "invalid configuration: x"},
        {{SandboxErrorKind::InvalidDomainPattern, "a", "b"}, "invalid domain pattern: a. b"},
        {{SandboxErrorKind::ShellNotFound, "zsh", ""}, "shell not found: zsh"},
        {{SandboxErrorKind::InitializationFailed, "x", ""}, "sandbox initialization failed: x"},
        {{SandboxErrorKind::NetworkBridgeFailed, "x", ""}, "network bridge failed: x"},
        {{SandboxErrorKind::ProxyServerError, "x", ""}, "proxy server error: x"},
        {{SandboxErrorKind::SeccompFilterError, "x", ""}, "seccomp filter error: x"},
        {{SandboxErrorKind::Io, "x", ""}, "io error: x"},
        {{SandboxErrorKind::Json, "x", ""}, "json error: x"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(SandboxDebug, PrintsOnlyWhenSwitchedOn) {
    orvo::test::EnvGuard env;
    env.unset("ORVO_DEBUG");
    // Reading the captured text also ends the capture, so a new one is started for the second
    // half.
    testing::internal::CaptureStderr();
    sandbox::sandbox_debug_log("hidden");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // An empty value still switches the output on: being set is what counts, not the content.
    env.set("ORVO_DEBUG", "");
    testing::internal::CaptureStderr();
    sandbox::sandbox_debug_log("plain");
    sandbox::sandbox_debug_log("bad", "error");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SandboxDebug] plain\n[SandboxDebug] ERROR: bad\n");
}

TEST(SandboxDependencies, ReportsWhatIsMissing) {
    orvo::test::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    auto make_tool = [&](const std::string& name) {
        // The stream is a temporary, closed at the end of the statement; the execute bit has to be
        // added afterwards because a newly written file does not get it.
        std::ofstream(bin / name) << "#!/bin/sh\n";
        fs::permissions(bin / name, fs::perms::owner_all);
    };
    orvo::test::EnvGuard env;
    // PATH holds nothing but the stub folder, so a tool installed on the machine cannot hide a
    // missing one.
    env.set("PATH", bin.string());

    // Nothing there: bwrap and the launcher are errors, the search tool a warning.
    auto r = sandbox::check_sandbox_dependencies(std::nullopt, dir.path() / "orvo-sandbox-init");
    // The lists are compared whole, so the order of the messages matters too.
    EXPECT_EQ(r.errors, (std::vector<std::string>{"bubblewrap (bwrap) not found",
                                                  "sandbox launcher (orvo-sandbox-init) not found"}));
    EXPECT_EQ(r.warnings, std::vector<std::string>{"ripgrep (rg) not found"});

    make_tool("bwrap");
    make_tool("orvo-sandbox-init");
    sandbox::SandboxConfig config;
    // The configured command replaces rg rather than adding to it: rg is still absent here, yet
    // the only warning names my-rg.
    config.ripgrep = sandbox::RipgrepConfig{"my-rg", std::nullopt};
    r = sandbox::check_sandbox_dependencies(config, bin / "orvo-sandbox-init");
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.warnings, std::vector<std::string>{"ripgrep (my-rg) not found"});
    make_tool("my-rg");
    EXPECT_TRUE(sandbox::check_sandbox_dependencies(config, bin / "orvo-sandbox-init").warnings.empty());
}

TEST(SandboxDependencies, ProbeReportsBubblewrapsFirstErrorLine) {
    orvo::test::TempDir dir;
    const fs::path fake = dir.path() / "bwrap";
    // The script must be closed before it is run, since Linux refuses to execute a file that is
    // open for writing. It prints two lines, and only the first may reach the error message.
    std::ofstream(fake)
        << "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\necho more >&2\nexit 1\n";
    fs::permissions(fake, fs::perms::owner_all);
    auto r = sandbox::probe_bubblewrap(fake.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "sandbox initialization failed: bwrap: No permissions to create new namespace");

    // Runs only where bubblewrap is found, and there it expects the probe to succeed, so a machine
    // that forbids new namespaces fails here.
    if (auto real = sandbox::find_executable("bwrap")) {
        EXPECT_TRUE(sandbox::probe_bubblewrap(*real));
    }
}

}  // namespace
