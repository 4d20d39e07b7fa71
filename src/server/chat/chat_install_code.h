#pragma once
// A chat message that is an install code: acknowledged, then installed in
// a task of its own (a client that goes away does not cut it short), with
// "code_processing", "code_result" and "chat_complete" for the session.
// No model is asked.
#include <string>
#include <string_view>

#include "tools/install/code_installer.h"

namespace orvo::server {

struct AppState;

// The install services of the running server.
tools::InstallServices install_services(const AppState& state);

// Whether `prompt` is an install code; when it is, the code is taken up
// (or refused, for a kind its source may not install) and the session
// answered. `ack` sends "chat_ack" once the code is recognised.
bool take_chat_install_code(const AppState& state, std::string_view prompt, const std::string& session_id,
                            tools::CodeSource source);

}  // namespace orvo::server
