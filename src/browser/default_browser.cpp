#include "browser/default_browser.h"

#include <chrono>

#include "browser/browser_names.h"
#include "browser/extension_bridge.h"
#include "core/log.h"
#include "core/process.h"
#include "core/runtime.h"

namespace orvo::browser {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_browser::extension_bridge");
    return l;
}

}  // namespace

std::string detect_default_browser() {
    core::ProcessOptions opts;
    opts.program = "xdg-settings";
    opts.args = {"get", "default-web-browser"};
    opts.capture_stderr = false;
    opts.max_output_bytes = 4096;
    opts.timeout = std::chrono::seconds(2);
    auto result = core::run_process(opts);
    if (!result || result->timed_out) return "unknown";
    return default_browser_from_xdg(result->stdout_text);
}

void start_default_browser_detection(std::weak_ptr<ExtensionBridge> bridge) {
    core::Runtime::global().post(
        [bridge = std::move(bridge)] {
            const std::string name = detect_default_browser();
            const auto label = browser_label(name);
            log().info("detected default browser", {{"browser", name}, {"label", label.value_or(name)}});
            // "unknown" names no browser: preferring it would pick a relay
            // that could not name its own.
            if (name == "unknown") return;
            if (auto b = bridge.lock()) b->set_preferred_browser(name);
        },
        "default browser detection");
}

}  // namespace orvo::browser
