#pragma once
// Routes by method and path pattern:
//
//   Router api;
//   api.get("/chats/{id}", get_chat).post("/chats", create_chat);
//   Router root;
//   root.use(check_host).mount("/api/v1", std::move(api))
//       .get("/apps/{agent_id}/ui/{*path}", app_file)
//       .ws("/ws", client_socket)
//       .fallback(web_ui);
//
// A segment is fixed text, `{name}` (one whole non-empty segment) or, last
// only, `{*name}` (the rest of the path, at least one segment). A fixed
// segment wins over a parameter and a parameter over a catch-all; when a
// more specific branch fails further down, the next one is tried. The path
// picks the route first, then the method: a path whose route lacks the
// method answers 405 with an Allow header; no route answers 404 (or the
// fallback). HEAD is served by the GET handler without the body.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_types.h"
#include "net/ws_session.h"

namespace orvo::net {

using Handler = std::function<Response(Request&)>;

// Marks a route whose handler, and every middleware around it, answers
// without blocking: no database, no file, no child process, no outbound
// call. The server answers those on the network thread that read the
// request; every other request goes to the blocking pool.
struct NonBlocking {};
inline constexpr NonBlocking non_blocking{};

// The rest of the middleware chain and the handler.
class Next {
public:
    Response operator()(Request& req) const;

private:
    friend struct RouteTable;
    struct Chain;
    Next(const Chain* chain, std::size_t index) : chain_(chain), index_(index) {}
    const Chain* chain_;
    std::size_t index_;
};

// May answer at once (without calling next) or change the request and the
// response around next(req).
using Middleware = std::function<Response(Request&, const Next&)>;

class Router {
public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Throws std::logic_error for a malformed pattern or a route given twice.
    Router& route(std::string_view method, std::string_view pattern, Handler handler);
    Router& get(std::string_view pattern, Handler h) { return route("GET", pattern, std::move(h)); }
    Router& post(std::string_view pattern, Handler h) { return route("POST", pattern, std::move(h)); }
    Router& put(std::string_view pattern, Handler h) { return route("PUT", pattern, std::move(h)); }
    Router& patch(std::string_view pattern, Handler h) { return route("PATCH", pattern, std::move(h)); }
    Router& del(std::string_view pattern, Handler h) { return route("DELETE", pattern, std::move(h)); }
    Router& route(std::string_view method, std::string_view pattern, Handler handler, NonBlocking);
    Router& get(std::string_view pattern, Handler h, NonBlocking) { return route("GET", pattern, std::move(h), non_blocking); }
    // A WebSocket endpoint (GET with Upgrade: websocket); a plain GET there answers 426.
    Router& ws(std::string_view pattern, WsHandler handler);
    Router& ws(std::string_view pattern, WsHandler handler, WsRouteOptions options);

    // Every route of `child` under `prefix` ("/api/v1"; may hold parameters).
    // The child's middleware wraps its own routes inside this router's; its
    // fallback answers whatever falls under the prefix without a route.
    Router& mount(std::string_view prefix, Router child);

    // Wraps every route of this router, mounted ones included, in the order
    // of the calls (the first is outermost). On the router given to the
    // server it also wraps 404, 405 and the fallback.
    Router& use(Middleware middleware);
    Router& fallback(Handler handler);
    Router& fallback(Handler handler, NonBlocking);

    // Requests the middleware answers by itself, whatever their route (a
    // preflight, a refusal), and without blocking: those are answered on
    // the network thread too. Used on the router given to the server.
    Router& non_blocking_when(std::function<bool(const Request&)> answered_by_middleware);

private:
    friend struct RouteTable;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvo::net
