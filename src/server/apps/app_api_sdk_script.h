#pragma once
// The script app pages load from /sdk/orvo.global.js: it gives them
// `Orvo.identity()` (the app's identity), `Orvo.api(path, init)` (a fetch
// to the app's own backend, /api/v1/apps/<id>/api/<path>) and
// `Orvo.socket()` (a WebSocket to /ws/app/<id>), and nothing else. The app
// id is the host of an orvoapp://<id> page, else the <id> of the page's
// /apps/<id>/ui/ (or /api/v1/apps/<id>/ui/) path.
#include <cstdint>
#include <string>

namespace orvo::server::apps {

// The script for a server on `port` (the socket of an orvoapp:// page goes there).
std::string app_sdk_script(std::uint16_t port);

}  // namespace orvo::server::apps
