// The browser launcher: which addresses it lets through, and xdg-open run
// with the address as its one argument (a stub on PATH records it).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/open_url.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::platform {
namespace {

TEST(OpenUrl, OnlyHttpAndHttpsAddressesWithAHostAreOpenable) {
    struct Case {
        const char* url;
        bool openable;
    };
    const Case cases[] = {
        {"https://app.orvo.example/billing", true},
        {"HTTP://127.0.0.1:8080/x?y=1", true},
        {"https://user@host.example", true},
        {"file:///etc/passwd", false},
        {"orvoapp://settings", false},
        {"javascript:alert(1)", false},
        {"-https://x.example", false},
        {"https://", false},
        {"https:///path", false},
        {"https://:80/", false},
        {"https://host.example/a b", false},
        {"https://host.example/\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_openable_url(c.url), c.openable) << c.url;
}

struct StubLauncher {
    test::TempDir dir;
    test::EnvGuard env;

    explicit StubLauncher(int exit_code) {
        auto script = dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> \"" +
                                                    (dir.path() / "calls").string() + "\"\nexit " +
                                                    std::to_string(exit_code) + "\n");
        // Without the execute bit the search along PATH would pass the script over.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        env.set("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin");
    }
    std::string calls() const {
        // No log file means the stub never ran, which reads as no calls.
        return std::filesystem::exists(dir / "calls") ? test::read_file(dir / "calls") : std::string();
    }
};

TEST(OpenUrl, RunsTheLauncherWithTheAddressAsItsOnlyArgument) {
    StubLauncher stub(0);
    // A shell would act on the "&" and "$(id)"; finding them unchanged in the log shows they were
    // passed on literally.
    const std::string url = "https://app.example/checkout?a=1&b=$(id)";
    ASSERT_TRUE(open_url(url).has_value());
    EXPECT_EQ(stub.calls(), "1:" + url + "\n");
}

TEST(OpenUrl, RefusedAddressesNeverReachTheLauncher) {
    StubLauncher stub(0);
    auto r = open_url("file:///etc/passwd");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not an http(s) URL");
    EXPECT_TRUE(r.error().is(Error::Kind::InvalidInput));
    EXPECT_EQ(stub.calls(), "");
}

TEST(OpenUrl, AFailingLauncherIsReported) {
    StubLauncher stub(3);
    auto r = open_url("https://app.example/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "xdg-open: exit status 3");
    EXPECT_TRUE(r.error().is(Error::Kind::Failed));
    // This PATH names a directory that does not exist, so no launcher is found at all. The guard
    // is declared after the stub and so is destroyed before the stub's own guard.
    test::EnvGuard path;
    path.set("PATH", (stub.dir.path() / "nothing").string());
    EXPECT_FALSE(open_url("https://app.example/"));
}

}  // namespace
}  // namespace orvo::platform
