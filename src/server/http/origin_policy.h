#pragma once
// Which pages may talk to the local server. One rule, asked by the HTTP
// front door, the cross-origin policy and every socket admission alike:
//
//   OriginPolicy policy{.port = config.Port, .app_domain = config.App.Domain};
//   if (!origin_may_reach(policy, req.headers.get("origin"), req.path)) refuse(403);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

// The scheme of installed apps' pages shown by the window shell; the host
// is the app's agent id.
inline constexpr std::string_view kAppPageScheme = "orvoapp";
// The script that app pages load from the server.
inline constexpr std::string_view kAppScriptPath = "/sdk/orvo.global.js";
// Set to exactly "true", this switch also trusts the web interface's
// development server and its preview server on this machine.
inline constexpr const char* kDevOriginsVar = "ORVO_DEV_ORIGINS";
inline constexpr std::uint16_t kDevServerPort = 5173;
inline constexpr std::uint16_t kPreviewServerPort = 4173;

struct OriginPolicy {
    // The configured server port: the interface's own pages live there.
    std::uint16_t port = 27895;
    // Whether the development and preview server origins are trusted.
    bool dev_origins = false;
    // The configured App domain (the Host check accepts it too). A name
    // other than a loopback one makes its pages at `port`, or at the
    // scheme's default port, trusted.
    std::string app_domain;
};

// No Origin header is a program of the user's own (curl, an MCP client, the
// window shell): trusted. A present value is trusted exactly when it is
//   http://localhost:<port> or http://127.0.0.1:<port>,
//   http(s)://<app domain>[:<port>] for a non-loopback App domain, or,
//   with dev_origins, http://localhost or http://127.0.0.1 on 5173 or 4173.
// Everything else is foreign: an installed app's page (see origin_may_reach),
// another port on this machine, another scheme, "null", an empty value,
// letters in another case, bytes outside visible ASCII.
bool is_trusted_origin(const OriginPolicy& policy, std::optional<std::string_view> origin);

// The app an installed app's page belongs to: the host of orvoapp://<id>
// (no path, no empty id); none for any other origin.
std::optional<std::string_view> app_page_id(std::string_view origin);

// Whether a request for `path` (as it arrived, before any decoding) from
// `origin` may be served: a trusted origin reaches everything; an app's
// page reaches only that app's own routes, /api/v1/apps/<id>/...,
// /apps/<id>/ui/... and its socket /ws/app/<id>, its id written exactly as
// in the origin and the path free of dot segments, and the app script
// /sdk/orvo.global.js; no other route and no other socket endpoint. The
// opaque origin "null" (an app page served at /apps/<id>/ui/ runs in a
// sandbox) reaches only the app routes that ask for the app's token,
// /api/v1/apps/<id>/{storage,http/proxy,ravik,agents}..., the apps'
// interface files and the app script.
bool origin_may_reach(const OriginPolicy& policy, std::optional<std::string_view> origin, std::string_view path);

// Whether a request without an Origin header may be served for `path`,
// given its Sec-Fetch-Site header. Browsers send that header with every
// request and an Origin only with some: a page of another site reaches the
// server without one by navigating, or by loading an image or a script.
// Such a request (Sec-Fetch-Site "cross-site" or "same-site": another port
// of this machine is the same site) never reaches a read whose answer does
// something: opening the browser, starting a sign-in, asking a vendor for a
// voice sample or the release server for an update. No header at all is a
// program of the user's own, and "same-origin" and "none" (typed into the
// address bar, opened by the window shell) are the interface's.
bool fetch_site_may_reach(std::optional<std::string_view> fetch_site, std::string_view path);

}  // namespace orvo::server
