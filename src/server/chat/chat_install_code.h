#pragma once
// A chat message that is an install code: acknowledged, then installed in
// a task of its own (a client that goes away does not cut it short), with
// "code_processing", "code_result" and "chat_complete" for the session.
// No model is asked.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tools/install/code_installer.h"

namespace orvo::qapp {
struct InstallEvent;
}

namespace orvo::server {

class EventHub;

// The install services of the running server at the time of the call.
using InstallServicesSource = std::function<tools::InstallServices()>;

// Whether `prompt` is an install code; when it is, the code is taken up
// (or refused, for a kind its source may not install) and the session
// answered; "chat_ack" goes out on `hub` once the code is recognised, and
// `installs` is asked for the services when the task starts.
bool take_chat_install_code(InstallServicesSource installs, std::shared_ptr<EventHub> hub, std::string_view prompt,
                            const std::string& session_id, tools::CodeSource source);

// A cloud install event ("tool_installed", "tool_updated"): its artifact's
// code installed in a task of its own, answered as a code of the session
// "install-event-{tool id}" (every kind but account connect codes).
void take_install_event(const tools::InstallServices& services, std::shared_ptr<EventHub> hub,
                        qapp::InstallEvent event);

}  // namespace orvo::server
