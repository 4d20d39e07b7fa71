/*
 * Passes an HTTP request for an app's API to the app's sidecar and turns the reply back into an
 * HTTP response. app_sidecar_api refuses what it can from the request alone, then checks the app's
 * database row, finds or starts the app, and only then makes the call. forwarded_headers filters
 * what goes in and answer_of what comes out; both lower-case the names first, because the lists
 * they check against are in lower case. A failed launch is answered with 503, a failed call with
 * 502.
 */
#include "server/apps/app_bridge.h"

#include <cctype>

#include "core/log.h"
#include "core/text.h"
#include "db/agent_queries.h"
#include "server/apps/app_lifecycle.h"
#include "server/apps/sidecar_channel.h"
#include "server/http/api_routes.h"

namespace orvo::server::apps {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::apps");
    return l;
}

// Accepts tab and printable ASCII (0x20 to 0x7e), so CR, LF and bytes from 0x80 up fail; an empty
// value passes.
bool is_field_value(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

// An HTTP token (RFC 9110).
bool is_header_name(std::string_view name) {
    if (name.empty()) return false;
    // The unsigned type matters: std::isalnum has undefined behaviour for negative values other
    // than EOF.
    for (unsigned char c : name) {
        if (std::isalnum(c)) continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    out = core::ascii_lowercase(out);
    return out;
}

// Credentials of the browser's session with this server, never the sidecar's.
bool is_withheld_request_header(std::string_view name) {
    return name == "cookie" || name == "authorization" || name == "proxy-authorization";
}

// Set-Cookie would reach every app on this origin; the rest describe the
// sidecar's connection, not this one, and the server writes its own length.
bool is_dropped_answer_header(std::string_view name) {
    static constexpr std::string_view dropped[] = {"set-cookie", "connection",      "keep-alive",
                                                   "proxy-connection", "transfer-encoding", "upgrade",
                                                   "te",         "trailer",         "content-length"};
    for (auto d : dropped)
        if (name == d) return true;
    return false;
}

// The map holds one value per lower-cased name, so the last usable one wins: "X-A: 1" followed by
// "x-a: 2" is forwarded as "x-a: 2". An unusable value only loses its own header and does not fail
// the request.
std::map<std::string, std::string> forwarded_headers(const net::Headers& headers) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : headers) {
        if (!is_field_value(value)) continue;
        auto key = lower(name);
        if (is_withheld_request_header(key)) continue;
        out[key] = value;
    }
    return out;
}

net::Response answer_of(SidecarHttpResponse reply) {
    // Only the low 16 bits of the status count: 65736 (0x100c8) gives 200. A code of -1 gives
    // 65535, which is out of range and becomes 500.
    const int low = static_cast<int>(static_cast<std::uint32_t>(reply.status_code) & 0xffffu);
    net::Response out;
    out.status = (low >= 100 && low <= 999) ? low : 500;
    for (const auto& [name, value] : reply.headers) {
        if (!is_field_value(value)) continue;
        // A bad value costs only its header, but a bad name replaces the whole reply with a 500.
        // The value is tested first, so a header with both is merely skipped.
        if (!is_header_name(name)) return net::Response::empty(500);
        auto key = lower(name);
        if (is_dropped_answer_header(key)) continue;
        out.headers.add(key, value);
    }
    out.body = std::move(reply.body);
    return out;
}

}  // namespace

net::Response app_sidecar_api(const AppBridge& bridge, const net::Request& req) {
    const std::string agent_id = req.param("agent_id");
    std::string path = req.param("path");
    // Drops leading slashes; if the path is empty or all slashes, everything is erased. This must
    // come before the '_' test, so that "//_x" is refused just as "_x" is.
    path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
    if (!path.empty() && path.front() == '_') return net::Response::empty(403);
    // Preflights are the CORS layer's; none is passed on.
    if (req.method == "OPTIONS") return net::Response::empty(204);

    const auto& lifecycle = *bridge.lifecycle;
    if (!lifecycle.parts().store) return net::Response::empty(404);
    auto row = db::get_agent(*lifecycle.parts().store, agent_id);
    if (!row) {
        log().warn("app lookup failed", {{"agent", agent_id}, {"error", row.error().to_string()}});
        return net::Response::text(503, "app lookup failed");
    }
    // Two layers are told apart here: a failed query was answered with 503 above, while an absent
    // row, or one that is no app, is a 404.
    if (!*row || !is_app_row(**row)) return net::Response::empty(404);
    // A switched-off app stays off: its page is not a way to start it again.
    if ((*row)->is_enabled == 0) return net::Response::text(409, "app is disabled");

    // The is_enabled test comes before this lookup, so a disabled app gets its 409 even if the
    // registry still holds it.
    auto app = lifecycle.registry()->find(agent_id);
    if (!app) {
        auto dir = app_dir_for_agent(**row);
        if (!dir) return net::Response::text(503, "app has no sidecar directory");
        auto started = bridge.lifecycle->start_app(agent_id, *dir);
        if (!started) {
            log().warn("auto-launch sidecar failed", {{"agent", agent_id}, {"error", started.error()}});
            return net::Response::text(503, "sidecar launch failed");
        }
        app = *started;
    }
    // A body of exactly 10485760 bytes still passes; one byte more is answered with 400.
    if (req.body.size() > kMaxBridgeBodyBytes) return net::Response::empty(400);

    SidecarHttpRequest call{.method = req.method,
                            .path = path,
                            .query = req.query,
                            .headers = forwarded_headers(req.headers),
                            .body = req.body};
    auto reply = call_handle_request(app->socket_path(), call);
    if (!reply) {
        // The same description goes to the log and into the 502 body, so the two can be matched.
        const auto status = reply.error().describe();
        log().warn("sidecar gRPC call failed", {{"agent", agent_id}, {"error", status}});
        return net::Response::text(502, "sidecar error: " + status);
    }
    return answer_of(std::move(*reply));
}

void register_app_bridge_handler(std::shared_ptr<AppLifecycle> lifecycle, ApiHandlers& api) {
    if (!lifecycle) return;
    // The handler owns a share of the lifecycle through the captured bridge, which keeps it alive
    // for as long as the handler exists.
    api.set("app_api_proxy", [bridge = AppBridge{std::move(lifecycle)}](net::Request& req) {
        return app_sidecar_api(bridge, req);
    });
}

}  // namespace orvo::server::apps
