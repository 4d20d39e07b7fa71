#pragma once
// What a cloud install event asks to install: the code of the artifact it
// names, read from the artifact's marketplace detail.
//
//   if (auto code = tools::install_event_code(services, event, data_dir)) install(code->kind, code->text);
#include <filesystem>
#include <optional>
#include <string>

#include "qapp/install_code.h"
#include "tools/install/code_installer.h"

namespace orvo::qapp {
struct InstallEvent;
}

namespace orvo::tools {

struct EventCode {
    qapp::InstallCodeKind kind;
    std::string text;
};

// For "tool_installed" and "tool_updated" events: the artifact's install
// code. None for other events, an artifact already installed (installed
// events only), a detail that cannot be had, or one without a valid code;
// each logged.
std::optional<EventCode> install_event_code(const InstallServices& services, const qapp::InstallEvent& event,
                                            const std::filesystem::path& data_dir);

}  // namespace orvo::tools
