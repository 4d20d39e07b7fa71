#pragma once
// The shell the process hands its main thread to once the server answers.
// This build has one: the headless shell, which serves and waits; the
// process then ends with the server thread (SIGTERM, SIGINT or a failure).
#include <cstdint>
#include <memory>
#include <string>

#include "types/error.h"

namespace orvo::app {

struct ShellContext {
    std::string host;  // where the local server answers
    std::uint16_t port = 0;
    bool server_ready = false;
};

class Shell {
public:
    virtual ~Shell() = default;
    // Keeps the main thread for good.
    [[noreturn]] virtual void run() = 0;
};

// Whether a graphical display is reachable (DISPLAY or WAYLAND_DISPLAY).
bool display_available();

types::Result<std::unique_ptr<Shell>> build_shell(const ShellContext& ctx);

}  // namespace orvo::app
