#pragma once
// The front end of install codes for the tools and channels: the text of
// the user's reply, with "code_processing" before the install and
// "code_result" after a success on the event sink (not interactive: no
// session, and a failure is told only in the reply).
//
//   auto reply = tools::install_code_reply(services, sink, input, tools::CodeSource::tool);
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/install/code_installer.h"

namespace orvo::tools {

struct CodeReply {
    std::string text;
    bool installed = false;
};

// The installer's message, or "Failed to install {label}: {error}".
CodeReply handle_install_code(const InstallServices& services, const CodeEventSink& sink, qapp::InstallCodeKind kind,
                              std::string_view code);

// `text` as a code from `source`: "'{text}' is not a valid install code —
// ..." when it is none (no event), the refusal of a kind the source may not
// install, else handle_install_code.
CodeReply install_code_reply(const InstallServices& services, const CodeEventSink& sink, std::string_view text,
                             CodeSource source);

}  // namespace orvo::tools
