#pragma once
// One relay connection on /ws/extension: its first frame names the browser,
// then it is a connection of the bridge until the socket ends; requests go
// out as text frames and the extension's answers come back to the bridge.
#include <memory>

#include "net/ws_session.h"

namespace orvo::browser {

class ExtensionBridge;

net::WsCallbacks extension_socket(std::shared_ptr<ExtensionBridge> bridge);

}  // namespace orvo::browser
