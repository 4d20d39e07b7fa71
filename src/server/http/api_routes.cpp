#include "server/http/api_routes.h"

#include "server/http/middleware_layers.h"

#include <stdexcept>
#include <unordered_map>

namespace orvo::server {

namespace {

struct Segment {
    enum class Kind { Fixed, Param, CatchAll } kind;
    std::string text;
};

std::vector<std::string> split_segments(std::string_view path) {
    std::vector<std::string> out;
    if (path.empty() || path.front() != '/') return out;
    path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

std::vector<Segment> parse_pattern(std::string_view path) {
    if (path.empty() || path.front() != '/') throw std::logic_error("route path must begin with '/': " + std::string(path));
    std::vector<Segment> segs;
    auto parts = split_segments(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& p = parts[i];
        if (p.size() >= 2 && p.front() == '{' && p.back() == '}') {
            std::string name = p.substr(1, p.size() - 2);
            bool rest = !name.empty() && name.front() == '*';
            if (rest) name.erase(0, 1);
            if (name.empty() || name.find_first_of("{}*/") != std::string::npos) {
                throw std::logic_error("bad parameter in route path: " + std::string(path));
            }
            if (rest && i + 1 != parts.size()) throw std::logic_error("catch-all must be last: " + std::string(path));
            segs.push_back({rest ? Segment::Kind::CatchAll : Segment::Kind::Param, std::move(name)});
        } else {
            if (p.find_first_of("{}") != std::string::npos) {
                throw std::logic_error("braces must enclose a whole segment: " + std::string(path));
            }
            segs.push_back({Segment::Kind::Fixed, p});
        }
    }
    return segs;
}

}  // namespace

net::Response not_implemented(net::Request&) { return error_json_response(501, "not implemented"); }

ApiHandlers& ApiHandlers::set(std::string_view name, net::Handler handler) {
    handlers_.insert_or_assign(std::string(name), std::move(handler));
    return *this;
}

const net::Handler* ApiHandlers::find(std::string_view name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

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

struct ApiRouter::Node {
    struct Endpoint {
        std::string method;
        std::vector<std::string> names;  // of the captures, in path order
        std::vector<Stage> stages;       // outermost first
        net::Handler handler;
    };
    std::unordered_map<std::string, std::unique_ptr<Node>> fixed;
    std::unique_ptr<Node> param;
    std::unique_ptr<Node> catch_all;
    std::vector<Endpoint> endpoints;  // in registration order
};

namespace {

using Node = ApiRouter::Node;

const Node* match(const Node* n, const std::vector<std::string>& segs, std::size_t i, std::vector<std::string>& vals) {
    if (i == segs.size()) return n->endpoints.empty() ? nullptr : n;
    if (auto it = n->fixed.find(segs[i]); it != n->fixed.end()) {
        if (auto r = match(it->second.get(), segs, i + 1, vals)) return r;
    }
    if (n->param && !segs[i].empty()) {
        vals.push_back(segs[i]);
        if (auto r = match(n->param.get(), segs, i + 1, vals)) return r;
        vals.pop_back();
    }
    if (n->catch_all && !n->catch_all->endpoints.empty()) {
        std::string rest;
        for (std::size_t k = i; k < segs.size(); ++k) {
            if (k > i) rest += '/';
            rest += segs[k];
        }
        if (rest.empty()) return nullptr;  // a catch-all takes at least one character
        vals.push_back(std::move(rest));
        return n->catch_all.get();
    }
    return nullptr;
}

net::Response run_stages(const std::vector<Stage>& stages, std::size_t i, const net::Handler& handler,
                         net::Request& req) {
    if (i == stages.size()) return handler(req);
    NextFn next = [&](net::Request& r) { return run_stages(stages, i + 1, handler, r); };
    return stages[i](req, next);
}

}  // namespace

ApiRouter::ApiRouter() : root_(std::make_unique<Node>()) {}
ApiRouter::~ApiRouter() = default;
ApiRouter::ApiRouter(ApiRouter&&) noexcept = default;
ApiRouter& ApiRouter::operator=(ApiRouter&&) noexcept = default;

void ApiRouter::add(std::string_view method, std::string_view path, std::vector<Stage> stages, net::Handler handler) {
    auto segs = parse_pattern(path);
    Node* n = root_.get();
    Node::Endpoint ep;
    for (const auto& s : segs) {
        std::unique_ptr<Node>* child = nullptr;
        switch (s.kind) {
            case Segment::Kind::Fixed: child = &n->fixed[s.text]; break;
            case Segment::Kind::Param: child = &n->param; break;
            case Segment::Kind::CatchAll: child = &n->catch_all; break;
        }
        if (s.kind != Segment::Kind::Fixed) ep.names.push_back(s.text);
        if (!*child) *child = std::make_unique<Node>();
        n = child->get();
    }
    for (const auto& e : n->endpoints) {
        if (e.method == method || e.method == kAnyMethod || method == kAnyMethod) {
            throw std::logic_error("a second handler for " + std::string(method) + " " + std::string(path));
        }
    }
    ep.method = std::string(method);
    ep.stages = std::move(stages);
    ep.handler = std::move(handler);
    n->endpoints.push_back(std::move(ep));
}

std::optional<net::Response> ApiRouter::dispatch(net::Request& req, std::string_view path) const {
    std::vector<std::string> segs;
    for (const auto& raw : split_segments(path)) segs.push_back(net::percent_decode(raw));
    if (path.empty()) return std::nullopt;
    std::vector<std::string> vals;
    const Node* n = match(root_.get(), segs, 0, vals);
    if (!n) return std::nullopt;

    const Node::Endpoint* ep = nullptr;
    for (const auto& e : n->endpoints) {
        if (e.method == req.method || e.method == kAnyMethod) ep = &e;
    }
    if (!ep && req.method == "HEAD") {
        for (const auto& e : n->endpoints) {
            if (e.method == "GET") ep = &e;
        }
    }
    if (!ep) {
        std::string allow;
        for (const auto& e : n->endpoints) {
            if (!allow.empty()) allow += ',';
            allow += e.method;
            if (e.method == "GET") allow += ",HEAD";
        }
        auto r = net::Response::empty(405);
        r.headers.set("Allow", allow);
        return r;
    }
    req.path_params.clear();
    for (std::size_t i = 0; i < ep->names.size() && i < vals.size(); ++i) {
        req.path_params.insert_or_assign(ep->names[i], std::move(vals[i]));
    }
    return run_stages(ep->stages, 0, ep->handler, req);
}

ApiRouter api_router(std::string_view access_secret, const ApiHandlers& handlers, TokenValidator validate) {
    RateLimiter limiter;  // one table shared by every sign-in route
    limiter.window = std::chrono::seconds(60);
    limiter.max_requests = 10;
    JwtSecret secret{std::string(access_secret)};

    ApiRouter router;
    for (const auto& route : api_route_table()) {
        std::vector<Stage> stages;
        if (route.stages & kSignInLimit) {
            stages.push_back(attach_extension(kRateLimiterExtension, limiter));
            stages.push_back(rate_limit_middleware);
        }
        if (route.stages & kAppCors) stages.push_back(app_cors_stage);
        if (route.stages & kTokenCheck) {
            stages.push_back(attach_extension(kJwtSecretExtension, secret));
            stages.push_back([validate](net::Request& req, const NextFn& next) {
                return auth_middleware(validate, req, next);
            });
        }
        const net::Handler* h = handlers.find(route.handler);
        router.add(route.method, route.path, std::move(stages), h ? *h : net::Handler(not_implemented));
    }
    return router;
}

}  // namespace orvo::server
