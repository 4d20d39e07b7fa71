/*
 * Binds the route table to handlers by name and answers requests through the resulting router.
 * api_router builds a stage list for each route and passes it with the handler to add, which files
 * it under the leaf number the path tree gives out. dispatch matches the path first, then picks
 * the method among that leaf's endpoints, fills the path parameters and runs the stages around the
 * handler. Routes are added before dispatching starts; dispatch itself changes only the request,
 * not the router's own tables.
 */
#include "server/http/api_routes.h"

#include "server/http/middleware_layers.h"

#include <stdexcept>

namespace orvo::server {

net::Response not_implemented(net::Request&) { return error_json_response(501, "not implemented"); }

ApiHandlers& ApiHandlers::set(std::string_view name, net::Handler handler) {
    handlers_.insert_or_assign(std::string(name), std::move(handler));
    return *this;
}

ApiHandlers& ApiHandlers::set_all(const ApiHandlers& other) {
    for (const auto& [name, handler] : other.handlers_) handlers_.insert_or_assign(name, handler);
    return *this;
}

// The pointer refers into the map: it stays valid while the entry exists, and a later set of the
// same name changes the handler it points at.
const net::Handler* ApiHandlers::find(std::string_view name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

// The views point at the map's own keys, so they must not outlive this object.
std::vector<std::string_view> ApiHandlers::names() const {
    std::vector<std::string_view> out;
    for (const auto& [name, handler] : handlers_) out.push_back(name);
    return out;
}

types::Result<void> check_handler_names(std::span<const std::string_view> names, std::span<const ApiRoute> table) {
    for (auto name : names) {
        bool routed = false;
        for (const auto& route : table) routed = routed || route.handler == name;
        if (!routed) {
            return std::unexpected(types::CoreError::server("API handler bound to \"" + std::string(name) +
                                                            "\", a name no route of the route table has"));
        }
    }
    return {};
}

struct ApiRouter::Leaf {
    struct Endpoint {
        std::string method;
        // Kept for each endpoint rather than for the path, since dispatch pairs these names with
        // the matched values by position.
        std::vector<std::string> names;  // of the captures, in path order
        std::vector<Stage> stages;       // outermost first
        net::Handler handler;
    };
    std::vector<Endpoint> endpoints;  // in registration order
};

namespace {

// Runs stage i with a `next` that continues at i + 1, so stage 0 is outermost and the handler runs
// last. A stage that returns without calling `next` ends the request there, and neither later
// stages nor the handler see it.
net::Response run_stages(const std::vector<Stage>& stages, std::size_t i, const net::Handler& handler,
                         net::Request& req) {
    if (i == stages.size()) return handler(req);
    // Captures locals by reference, so a stage may call `next` only before it returns and must not
    // store it.
    NextFn next = [&](net::Request& r) { return run_stages(stages, i + 1, handler, r); };
    return stages[i](req, next);
}

}  // namespace

// These are defined here because the vector of Leaf needs the complete type, which the header only
// declares.
ApiRouter::ApiRouter() = default;
ApiRouter::~ApiRouter() = default;
ApiRouter::ApiRouter(ApiRouter&&) noexcept = default;
ApiRouter& ApiRouter::operator=(ApiRouter&&) noexcept = default;

void ApiRouter::add(std::string_view method, std::string_view path, std::vector<Stage> stages, net::Handler handler) {
    auto segs = net::parse_path_pattern(path);
    Leaf::Endpoint ep;
    for (const auto& s : segs) {
        if (s.kind != net::PathSegment::Kind::Fixed) ep.names.push_back(s.text);
    }
    auto leaf = tree_.insert(segs);
    // A number equal to the size marks a path not seen before; this keeps leaves_ in step with the
    // tree's numbering.
    if (leaf == leaves_.size()) leaves_.emplace_back();
    auto& endpoints = leaves_[leaf].endpoints;
    for (const auto& e : endpoints) {
        // An any-method endpoint must be alone on its path. This is why dispatch finds at most one
        // match for a method and needs no order of preference.
        if (e.method == method || e.method == kAnyMethod || method == kAnyMethod) {
            throw std::logic_error("a second handler for " + std::string(method) + " " + std::string(path));
        }
    }
    ep.method = std::string(method);
    ep.stages = std::move(stages);
    ep.handler = std::move(handler);
    endpoints.push_back(std::move(ep));
}

std::optional<net::Response> ApiRouter::dispatch(net::Request& req, std::string_view path) const {
    if (path.empty()) return std::nullopt;
    std::vector<std::string> segs;
    // The path is split before decoding, so an encoded slash stays inside its segment: "a%2Fb"
    // becomes the single value "a/b".
    for (auto raw : net::split_path(path)) segs.push_back(net::percent_decode(raw));
    // A catch-all takes at least one character.
    auto m = tree_.match(segs, net::PathTree::EmptyRest::Refused);
    // An unknown path returns nothing so that the caller can fall back, whereas a known path with
    // the wrong method is answered here with 405.
    if (!m) return std::nullopt;
    const auto& endpoints = leaves_[m->leaf].endpoints;
    auto& vals = m->values;

    const Leaf::Endpoint* ep = nullptr;
    for (const auto& e : endpoints) {
        if (e.method == req.method || e.method == kAnyMethod) ep = &e;
    }
    // GET stands in for HEAD only when the path has no HEAD or any-method endpoint of its own.
    if (!ep && req.method == "HEAD") {
        for (const auto& e : endpoints) {
            if (e.method == "GET") ep = &e;
        }
    }
    if (!ep) {
        std::string allow;
        for (const auto& e : endpoints) {
            if (!allow.empty()) allow += ',';
            // A path with GET and POST, added in that order, gives "GET,HEAD,POST".
            allow += e.method;
            if (e.method == "GET") allow += ",HEAD";
        }
        auto r = net::Response::empty(405);
        r.headers.set("Allow", allow);
        return r;
    }
    // Old entries are cleared and the new ones set before the stages run, so stages as well as the
    // handler can read them.
    req.path_params.clear();
    for (std::size_t i = 0; i < ep->names.size() && i < vals.size(); ++i) {
        req.path_params.insert_or_assign(ep->names[i], std::move(vals[i]));
    }
    return run_stages(ep->stages, 0, ep->handler, req);
}

namespace {

// Each sign-in route counts on its own: refresh has the larger budget, and
// the routes that name an address count per address.
RateLimiter sign_in_limiter(std::string_view path) {
    RateLimiter limiter;
    limiter.window = std::chrono::seconds(60);
    // Refresh gets 60 requests in the 60-second window, the other limited routes 10.
    limiter.max_requests = path == "/auth/refresh" ? 60 : 10;
    limiter.key_by_email = path == "/auth/login" || path == "/auth/forgot" || path == "/auth/reset";
    return limiter;
}

}  // namespace

ApiRouter api_router(std::string_view access_secret, const ApiHandlers& handlers, TokenValidator validate) {
    JwtSecret secret{std::string(access_secret)};

    ApiRouter router;
    for (const auto& route : api_route_table()) {
        std::vector<Stage> stages;
        // Limiting is pushed first and so runs outside the token stages: a request it turns away
        // costs no token check. Each attach stage precedes the middleware it belongs to, because
        // stages run in list order.
        if (route.stages & kSignInLimit) {
            stages.push_back(attach_extension(kRateLimiterExtension, sign_in_limiter(route.path)));
            stages.push_back(rate_limit_middleware);
        }
        if (route.stages & kTokenCheck) {
            stages.push_back(attach_extension(kJwtSecretExtension, secret));
            stages.push_back([validate](net::Request& req, const NextFn& next) {
                // The lambda holds its own copy of `validate`, so the router does not depend on
                // the argument's lifetime.
                return auth_middleware(validate, req, next);
            });
        } else if (route.stages & kOptionalToken) {
            stages.push_back(attach_extension(kJwtSecretExtension, secret));
            stages.push_back([validate](net::Request& req, const NextFn& next) {
                return optional_auth_middleware(validate, req, next);
            });
        }
        // The handler is copied into the router, so later changes to `handlers` have no effect on
        // it. A route without a handler keeps its stages, which run before the 501 is given.
        const net::Handler* h = handlers.find(route.handler);
        router.add(route.method, route.path, std::move(stages), h ? *h : net::Handler(not_implemented));
    }
    return router;
}

}  // namespace orvo::server
