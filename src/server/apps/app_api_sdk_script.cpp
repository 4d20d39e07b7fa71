/*
 * Builds the JavaScript that defines window.Orvo by writing the port between two fixed pieces of
 * text. In the page, the script first derives the app id from its location, and identity, api and
 * socket then build their addresses from it. The object is frozen, so page code cannot swap out
 * its functions.
 */
#include "server/apps/app_api_sdk_script.h"

#include <string_view>

namespace orvo::server::apps {

namespace {

// Stops right after "var PORT = " because the number follows; kBody opens with the semicolon, so
// port 8080 yields "var PORT = 8080;".
constexpr std::string_view kHead = R"js((function () {
  "use strict";
  var PORT = )js";

constexpr std::string_view kBody = R"js(;
  var loc = window.location;
  function appId() {
    if (loc.protocol === "orvoapp:") return loc.host;
    var m = loc.pathname.match(/^\/(?:api\/v1\/)?apps\/([^\/]+)\/ui\//);
    return m ? decodeURIComponent(m[1]) : "";
  }
  var id = appId();
  function route(rest) { return "/api/v1/apps/" + encodeURIComponent(id) + rest; }
  function identity() {
    return fetch(route("/identity")).then(function (r) {
      if (!r.ok) throw new Error("identity: HTTP " + r.status);
      return r.json();
    });
  }
  function api(path, init) {
    path = String(path === undefined ? "" : path);
    if (path.charAt(0) !== "/") path = "/" + path;
    return fetch(route("/api" + path), init);
  }
  function socket() {
    var host = loc.protocol === "orvoapp:" ? "127.0.0.1:" + PORT : loc.host;
    var scheme = loc.protocol === "https:" ? "wss://" : "ws://";
    return new WebSocket(scheme + host + "/ws/app/" + encodeURIComponent(id));
  }
  window.Orvo = Object.freeze({ identity: identity, api: api, socket: socket });
})();
)js";

}  // namespace

std::string app_sdk_script(std::uint16_t port) {
    std::string out(kHead);
    out += std::to_string(port);
    out += kBody;
    return out;
}

}  // namespace orvo::server::apps
