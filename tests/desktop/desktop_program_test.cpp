// The real program on Xvfb with a session bus and an accessibility bus: the
// scripted model calls the os tool's desktop resources over /ws, approvals
// are answered, and what happens is checked on the screen, on the saved
// picture, in what the model is sent next and in a GTK window of the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/desktop/image_codec.h"
#include "support/eventually.h"
#include "support/os_call_model.h"
#include "support/private_bus.h"
#include "support/quiet_child.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

namespace orvo::tools::desktop {
namespace {

using nlohmann::json;
constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DesktopProgram, ScreenshotSeeAndClickThroughTheModel) {
    if (auto why = test::VirtualDisplay::missing()) GTEST_SKIP() << *why;
    if (auto why = test::PrivateBus::missing({"gnome-keyring-daemon"})) GTEST_SKIP() << *why;
    if (!std::filesystem::exists(kBusLauncher)) GTEST_SKIP() << "needs at-spi2-core's at-spi-bus-launcher";
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the program's accessibility scan of the test
    // window outlasts the model call's limit when the machine is busy; the
    // plain build runs this, and the scan itself is checked under the
    // sanitizer by the accessibility tests.
    GTEST_SKIP() << "not run under AddressSanitizer";
#endif
    test::EnvGuard env;
    env.unset("WAYLAND_DISPLAY");
    env.unset("XDG_SESSION_TYPE");
    env.unset("ORVO_SERVER_MODE");
    test::VirtualDisplay display("1920x1080x24");
    ASSERT_TRUE(display.ready());
    test::PrivateBus bus;
    // The program keeps its master key in the Secret Service of the bus.
    ASSERT_TRUE(bus.start_secret_service());
    ASSERT_TRUE(bus.start({kBusLauncher, "--launch-immediately"}, "org.a11y.Bus"));
    test::TempDir dir;
    const auto events = dir.path() / "events.txt";
    const pid_t form = test::start_quiet_child({ORVO_TEST_GTK_FORM, events.string()});
    ASSERT_GT(form, 0);
    ASSERT_TRUE(test::eventually([&] { return read_file(events).find("ready") != std::string::npos; }));

    test::OsCallProgram app({.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"DISPLAY", display.display()}}});
    ASSERT_EQ(app.error(), "");
    auto& ws = *app.ws;

    // A screenshot: the text, the saved copy, and the picture sent on.
    const json shot = test::run_os_call(ws, "m-shot", {{"resource", "capture"}, {"action", "screenshot"}});
    const std::string text = shot.value("result", "");
    EXPECT_NE(text.find("1280x720 65% JPEG)"), std::string::npos) << shot.dump();
    std::smatch saved;
    ASSERT_TRUE(std::regex_search(text, saved, std::regex("Saved to: (\\S+/files/capture-[0-9a-f-]{36}\\.jpg)\\.")))
        << text;
    EXPECT_TRUE(saved[1].str().starts_with(app.orvo.home().string())) << saved[1];
    const auto picture = platform::decode_image(read_file(saved[1].str()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1280);
    EXPECT_EQ(picture->height, 720);
    bool image_sent = false;
    for (const auto& r : app.vendor.requests()) image_sent |= r.body.find("data:image/jpeg;base64,") != std::string::npos;
    EXPECT_TRUE(image_sent);

    // See the form, then click its button by id. Until the form's window
    // is in the accessibility tree a look finds no element; each look is
    // a message of its own (the socket ignores a message id it has seen).
    json summary;
    int looks = 0;
    ASSERT_TRUE(test::eventually(
        [&] {
            const json seen = test::run_os_call(ws, "m-see-" + std::to_string(++looks),
                                                {{"resource", "capture"}, {"action", "see"}, {"app", "orvoform"}});
            summary = json::parse(seen.value("result", "{}"), nullptr, false);
            return summary.is_object() && summary.value("element_count", 0) > 0;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(500)))
        << summary.dump();
    std::string ok_id;
    for (const auto& e : summary["elements"])
        if (e["role"] == "AXButton" && e["label"] == "OK") ok_id = e["id"];
    ASSERT_EQ(ok_id, "B1") << summary.dump(2);
    const json clicked =
        test::run_os_call(ws, "m-click", {{"resource", "input"}, {"action", "click"}, {"ref", ok_id},
                                          {"snapshot_id", summary["snapshot_id"]}});
    EXPECT_TRUE(clicked.value("result", "").starts_with("Clicked 'OK' at (")) << clicked.dump();
    EXPECT_TRUE(test::eventually([&] { return read_file(events).find("clicked OK") != std::string::npos; },
                                 std::chrono::seconds(20)));

    test::stop_quiet_children({form});
}

}  // namespace
}  // namespace orvo::tools::desktop
