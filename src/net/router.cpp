/*
 * Collects routes in a Router and compiles them into a RouteTable that answers requests. Mounting
 * flattens a child router into its parent, so the table sees one flat list in which each route
 * carries the middleware of the routers it came through. A request then passes two steps: plan()
 * matches the path and picks an endpoint or a ready-made error answer, and run() sends the request
 * through the middleware to it. Plans hold pointers into the table, so the table must outlive them
 * and is not changed once built.
 */
#include "net/router.h"

#include <algorithm>
#include <set>
#include <span>
#include <stdexcept>
#include <unordered_map>

#include "core/log.h"
#include "net/path_tree.h"
#include "net/route_table.h"

namespace orvo::net {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_net::router");
    return l;
}

// Parameter names are left out, so routes that match the same paths get the same key:
// "/chats/{id}" and "/chats/{name}" under GET both give "GET /chats/{}".
std::string shape_key(std::string_view method, const std::vector<PathSegment>& segs) {
    std::string key(method);
    key += ' ';
    for (const auto& s : segs) {
        key += '/';
        switch (s.kind) {
            case PathSegment::Kind::Fixed: key += s.text; break;
            case PathSegment::Kind::Param: key += "{}"; break;
            case PathSegment::Kind::CatchAll: key += "{*}"; break;
        }
    }
    return key;
}

using MiddlewareList = std::vector<std::shared_ptr<const Middleware>>;

}  // namespace

struct RouteDef {
    std::string method;  // "" for a mounted router's fallback (any method)
    std::vector<PathSegment> segs;
    Handler handler;
    WsHandler ws;
    MiddlewareList chain;  // of mounted routers, outermost first
    bool non_blocking = false;
    WsRouteOptions ws_options;
};

struct Router::Impl {
    std::vector<RouteDef> routes;
    std::set<std::string> keys;
    MiddlewareList middleware;
    Handler fallback;
    bool fallback_non_blocking = false;
    std::vector<std::function<bool(const Request&)>> non_blocking_when;

    // WebSocket routes are keyed under "WS" and not their method "GET", so one path may hold both
    // a GET handler and a WebSocket endpoint. A mounted fallback, which has no method, is keyed
    // under "*" and can share its path with ordinary routes. The key is taken before def is moved
    // from.
    void add(RouteDef def) {
        auto key = shape_key(def.ws ? "WS" : (def.method.empty() ? "*" : def.method), def.segs);
        if (!keys.insert(key).second) throw std::logic_error("route given twice: " + key);
        routes.push_back(std::move(def));
    }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type. The same holds for the moves below.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::route(std::string_view method, std::string_view pattern, Handler handler) {
    if (method.empty()) throw std::logic_error("route without a method");
    std::string m(method);
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char may hold.
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    impl_->add({std::move(m), parse_path_pattern(pattern), std::move(handler), {}, {}});
    return *this;
}

Router& Router::route(std::string_view method, std::string_view pattern, Handler handler, NonBlocking) {
    route(method, pattern, std::move(handler));
    // route() either throws or appends exactly one entry, so back() is the route just added.
    impl_->routes.back().non_blocking = true;
    return *this;
}

Router& Router::ws(std::string_view pattern, WsHandler handler) { return ws(pattern, std::move(handler), {}); }

Router& Router::ws(std::string_view pattern, WsHandler handler, WsRouteOptions options) {
    impl_->add({"GET", parse_path_pattern(pattern), {}, std::move(handler), {}, false, options});
    return *this;
}

// Moves the child's routes into this router with the prefix put in front of their segments. Each
// one goes through add() again, so a clash with a route already here throws std::logic_error.
Router& Router::mount(std::string_view prefix, Router child) {
    auto pre = parse_path_pattern(prefix.empty() ? "/" : prefix);
    for (const auto& s : pre) {
        // A catch-all takes the rest of the path, so the child's own segments could never follow
        // it.
        if (s.kind == PathSegment::Kind::CatchAll) throw std::logic_error("catch-all in a mount prefix");
    }
    auto& c = *child.impl_;
    for (auto& r : c.routes) {
        RouteDef def = std::move(r);
        std::vector<PathSegment> segs = pre;
        segs.insert(segs.end(), def.segs.begin(), def.segs.end());
        def.segs = std::move(segs);
        // The child's middleware goes in front of what the route already collected from deeper
        // mounts, which keeps the chain outermost first. If A mounts B and B mounts C, a route of
        // C ends up in A with B's middleware, then C's. A's own is not added here; it joins when A
        // is mounted or compiled.
        MiddlewareList chain = c.middleware;
        chain.insert(chain.end(), def.chain.begin(), def.chain.end());
        def.chain = std::move(chain);
        impl_->add(std::move(def));
    }
    if (c.fallback) {
        // Both routes below call one shared handler object, so state kept inside it is not split
        // between two copies.
        auto fb = std::make_shared<Handler>(std::move(c.fallback));
        Handler h = [fb](Request& req) { return (*fb)(req); };
        // Two entries are needed because a catch-all matches at least one segment: with prefix
        // "/api", this one answers "/api" itself and the next one "/api/x" and deeper.
        impl_->add({"", pre, h, {}, c.middleware, c.fallback_non_blocking});
        auto under = pre;
        // The empty name tells plan() not to store the matched rest in path_params.
        under.push_back({PathSegment::Kind::CatchAll, std::string()});
        impl_->add({"", std::move(under), h, {}, c.middleware, c.fallback_non_blocking});
    }
    return *this;
}

Router& Router::use(Middleware middleware) {
    impl_->middleware.push_back(std::make_shared<const Middleware>(std::move(middleware)));
    return *this;
}

Router& Router::fallback(Handler handler) {
    impl_->fallback = std::move(handler);
    impl_->fallback_non_blocking = false;
    return *this;
}

Router& Router::fallback(Handler handler, NonBlocking) {
    impl_->fallback = std::move(handler);
    impl_->fallback_non_blocking = true;
    return *this;
}

Router& Router::non_blocking_when(std::function<bool(const Request&)> answered_by_middleware) {
    impl_->non_blocking_when.push_back(std::move(answered_by_middleware));
    return *this;
}

// ---- the compiled table ----

struct Next::Chain {
    // The spans and the pointer own nothing; they must stay valid while the chain is being called.
    // The outer list comes from the table and the inner one from the matched endpoint.
    std::span<const std::shared_ptr<const Middleware>> outer;
    std::span<const std::shared_ptr<const Middleware>> inner;
    const std::function<Response(Request&)>* terminal;
};

// A single index runs over both lists and then the terminal. With two outer and one inner
// middleware, 0 and 1 are outer, 2 is inner and 3 calls the terminal. Each middleware receives a
// Next one step further on, and the chain stops there if it does not call it.
Response Next::operator()(Request& req) const {
    const auto& c = *chain_;
    if (index_ < c.outer.size()) return (*c.outer[index_])(req, Next(chain_, index_ + 1));
    auto j = index_ - c.outer.size();
    if (j < c.inner.size()) return (*c.inner[j])(req, Next(chain_, index_ + 1));
    return (*c.terminal)(req);
}

struct RouteTable::Endpoint {
    std::string method;
    // Kept per endpoint and not per leaf, because routes of different methods may name the same
    // parameter differently.
    std::vector<std::string> names;  // of the parameters, in path order ("" = not kept)
    Handler handler;
    WsHandler ws;
    MiddlewareList chain;
    bool non_blocking = false;
    WsRouteOptions ws_options;
};

struct RouteTable::Leaf {
    std::vector<Endpoint> endpoints;
    std::optional<Endpoint> ws;
};

namespace {

Response plain(int status) { return Response::text(status, std::string(status_reason(status))); }

}  // namespace

// Compiles the router's flat list. Routes whose patterns lead to the same leaf are gathered there,
// with the WebSocket endpoint apart from the ones chosen by method.
RouteTable::RouteTable(Router router) {
    auto& impl = *router.impl_;
    for (auto& def : impl.routes) {
        Endpoint ep;
        for (const auto& s : def.segs) {
            if (s.kind != PathSegment::Kind::Fixed) ep.names.push_back(s.text);
        }
        auto leaf = tree_.insert(def.segs);
        // A leaf number equal to the current size means a new leaf; a smaller one belongs to an
        // earlier route. leaves_ therefore grows in step with the tree's numbering. Growing may
        // move the elements, so the pointer below is taken afterwards and used for this route
        // only.
        if (leaf == leaves_.size()) leaves_.emplace_back();
        Leaf* n = &leaves_[leaf];
        ep.method = def.method;
        ep.handler = std::move(def.handler);
        ep.ws = std::move(def.ws);
        ep.chain = std::move(def.chain);
        // A WebSocket route is always left to the blocking pool, whatever its definition says.
        ep.non_blocking = def.non_blocking && !ep.ws;
        ep.ws_options = def.ws_options;
        if (ep.ws) {
            if (n->ws) throw std::logic_error("websocket route given twice");
            n->ws = std::move(ep);
        } else {
            for (const auto& e : n->endpoints) {
                if (e.method == ep.method) throw std::logic_error("route given twice: " + ep.method);
            }
            n->endpoints.push_back(std::move(ep));
        }
    }
    // The root router's own middleware stays out of the endpoint chains and is run for every plan,
    // which is how it also wraps 404, 405 and the fallback.
    middleware_ = impl.middleware;
    fallback_ = impl.fallback;
    fallback_non_blocking_ = impl.fallback_non_blocking;
    non_blocking_when_ = std::move(impl.non_blocking_when);
}

RouteTable::~RouteTable() = default;

RouteTable::Plan RouteTable::plan(Request& req, bool websocket_upgrade) const {
    Plan plan;
    auto& terminal = plan.terminal;
    const Endpoint*& ep = plan.endpoint;
    // Stays true for the 400, 404, 405 and 426 answers built below, which do no outside work; a
    // handler or fallback replaces it with its own mark.
    bool non_blocking = true;  // the answers of the table itself

    std::vector<std::string> segs;
    bool bad_path = req.path.empty() || req.path.front() != '/';
    if (!bad_path) {
        for (auto raw : split_path(req.path)) {
            // Decoding comes after splitting, so an encoded slash stays inside its segment and
            // does not add one. The checks look at the decoded text, so "%2e%2e" is refused just
            // like "..".
            auto seg = percent_decode(raw);
            if (seg == "." || seg == ".." || seg.find('\0') != std::string::npos) bad_path = true;
            segs.push_back(std::move(seg));
        }
    }

    std::vector<std::string> vals;
    const Leaf* node = nullptr;
    if (!bad_path) {
        if (auto m = tree_.match(segs)) {
            node = &leaves_[m->leaf];
            vals = std::move(m->values);
        }
    }
    if (bad_path) {
        terminal = [](Request&) { return plain(400); };
    } else if (!node) {
        if (fallback_) {
            plan.handler = &fallback_;
            non_blocking = fallback_non_blocking_;
        } else {
            terminal = [](Request&) { return plain(404); };
        }
    } else {
        // An upgrade request takes the WebSocket endpoint when there is one; otherwise it is
        // treated as an ordinary request. The order then is exact method, GET for a HEAD request,
        // and last the mounted fallback that accepts any method.
        if (websocket_upgrade && node->ws) {
            ep = &*node->ws;
        } else {
            const Endpoint* any = nullptr;
            for (const auto& e : node->endpoints) {
                if (e.method == req.method) ep = &e;
                if (e.method.empty()) any = &e;
            }
            if (!ep && req.method == "HEAD") {
                for (const auto& e : node->endpoints) {
                    if (e.method == "GET") ep = &e;
                }
            }
            if (!ep) ep = any;
        }
        if (!ep) {
            if (node->ws && req.method == "GET") {
                terminal = [](Request&) {
                    auto r = plain(426);
                    r.headers.set("Upgrade", "websocket");
                    r.headers.set("Connection", "Upgrade");
                    return r;
                };
            } else {
                // The set removes duplicates and sorts the list: a leaf with POST and GET gives
                // "GET, HEAD, POST". HEAD is added because GET endpoints serve it.
                std::set<std::string> allowed;
                for (const auto& e : node->endpoints) allowed.insert(e.method);
                if (node->ws || allowed.contains("GET")) {
                    allowed.insert("GET");
                    allowed.insert("HEAD");
                }
                std::string allow;
                for (const auto& m : allowed) {
                    if (!allow.empty()) allow += ", ";
                    allow += m;
                }
                terminal = [allow](Request&) {
                    auto r = plain(405);
                    r.headers.set("Allow", allow);
                    return r;
                };
            }
        } else {
            // Names and values are both in path order, so they pair up by index. A name used twice
            // in a pattern keeps the last value.
            for (std::size_t i = 0; i < ep->names.size() && i < vals.size(); ++i) {
                if (!ep->names[i].empty()) req.path_params.insert_or_assign(ep->names[i], std::move(vals[i]));
            }
            non_blocking = ep->non_blocking;
            // A WebSocket endpoint gets neither handler nor terminal here, because run() must
            // build one that can reach its result.
            if (!ep->ws) plan.handler = &ep->handler;
        }
    }
    // The predicates are asked only when the route itself may block, and after path_params is
    // filled, so they can read the parameters.
    if (!non_blocking) {
        for (const auto& answered : non_blocking_when_) {
            if (answered(req)) {
                non_blocking = true;
                break;
            }
        }
    }
    plan.non_blocking = non_blocking;
    return plan;
}

DispatchResult RouteTable::dispatch(Request& req, bool websocket_upgrade) const {
    return run(plan(req, websocket_upgrade), req);
}

DispatchResult RouteTable::run(Plan plan, Request& req) const {
    DispatchResult result;
    const Endpoint* ep = plan.endpoint;
    std::function<Response(Request&)> terminal = std::move(plan.terminal);
    if (ep && ep->ws) {
        // The lambda writes the accepted callbacks into the local result. Capturing it by
        // reference holds because the chain runs to its end inside this function.
        terminal = [ep, &result](Request& r) {
            WsUpgrade up = ep->ws(r);
            if (!up.accepted()) return std::move(up.refusal());
            result.ws = std::move(up.callbacks());
            result.ws_options = ep->ws_options;
            return Response::empty(101);
        };
    }

    Next::Chain chain{middleware_, ep ? std::span(ep->chain) : std::span<const std::shared_ptr<const Middleware>>{},
                      plan.handler && !(ep && ep->ws) ? plan.handler : &terminal};
    try {
        result.response = Next(&chain, 0)(req);
    } catch (const std::exception& e) {
        log().error("handler failed", {{"method", req.method}, {"path", req.path}, {"error", e.what()}});
        result.response = plain(500);
        // A middleware may throw after the upgrade was accepted, so the callbacks are dropped and
        // the 500 cannot be taken for an open socket.
        result.ws.reset();
    } catch (...) {
        log().error("handler failed", {{"method", req.method}, {"path", req.path}, {"error", "unknown exception"}});
        result.response = plain(500);
        result.ws.reset();
    }
    if (result.ws && result.response.status != 101) result.ws.reset();  // a middleware answered instead
    return result;
}

}  // namespace orvo::net
