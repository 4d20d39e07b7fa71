// Row 3's scan for the plugin processes a run that died left behind has
// ended, its orphans signalled, when row 24 begins to make the plugin
// folders.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/env.h"
#include "server/startup/process_steps.h"
#include "server/startup/startup_steps.h"
#include "support/detached_process.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

using namespace std::chrono_literals;

TEST(OrphanScanStartup, HasEndedWhenThePluginFoldersAreMade) {
    test::LogCapture logs;
    test::TempDir home;
    ASSERT_TRUE(core::env::set("ORVO_HOME", home.path().string()));
    const auto plugin = test::copy_of_sleep(home / "user" / "plugins" / "sleepy" / "sleep");
    // As the program starts its plugins: with their data folder named.
    test::DetachedProcess orphan(
        plugin, {"61"}, {"PATH=/usr/bin:/bin", "ORVO_DATA_DIR=" + (home / "appdata" / "plugins" / "sleepy").string()});
    ASSERT_TRUE(orphan.wait_running());

    StartupContext ctx;
    ctx.data_dir = home.path();
    ASSERT_TRUE(steps::reap_orphans(ctx));
    ASSERT_TRUE(steps::plugin_dirs(ctx));
    // Logged by the scan before it ended: no waiting here.
    EXPECT_NE(logs.text().find("startup: killing orphan plugin process orphan_pid=" + std::to_string(orphan.pid())),
              std::string::npos)
        << logs.text();
    EXPECT_TRUE(test::eventually([&] { return !orphan.running(); }, 10s));
    ASSERT_TRUE(core::env::unset("ORVO_HOME"));
}

}  // namespace
}  // namespace orvo::server
