#include "app/shell.h"

#include <unistd.h>

#include "core/env.h"
#include "core/log.h"

namespace orvo::app {

namespace {

const core::Logger& app_log() {
    static const core::Logger log("orvo");
    return log;
}

class HeadlessShell final : public Shell {
public:
    explicit HeadlessShell(ShellContext ctx) : ctx_(std::move(ctx)) {}

    [[noreturn]] void run() override {
        std::string host = ctx_.host.find(':') != std::string::npos ? "[" + ctx_.host + "]" : ctx_.host;
        app_log().info("serving headless", {{"url", "http://" + host + ":" + std::to_string(ctx_.port)}});
        // The termination signals are blocked here and taken by the server's
        // shutdown wait; the server thread ends the process.
        for (;;) ::pause();
    }

private:
    ShellContext ctx_;
};

}  // namespace

bool display_available() {
    auto set = [](const char* name) {
        auto v = core::env::get(name);
        return v && !v->empty();
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

types::Result<std::unique_ptr<Shell>> build_shell(const ShellContext& ctx) {
    if (display_available()) app_log().info("this build has no window shell; running headless");
    return std::unique_ptr<Shell>(std::make_unique<HeadlessShell>(ctx));
}

}  // namespace orvo::app
