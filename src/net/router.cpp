#include "net/router.h"

#include <algorithm>
#include <set>
#include <span>
#include <stdexcept>
#include <unordered_map>

#include "core/log.h"
#include "net/route_table.h"

namespace orvo::net {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_net::router");
    return l;
}

struct Segment {
    enum class Kind { Fixed, Param, CatchAll };
    Kind kind;
    std::string text;  // the literal, or the parameter's name
};

// "/" -> {}, "/a/b" -> {a, b}, "/a/" -> {a, ""}
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.empty() || path.front() != '/') return out;
    path.remove_prefix(1);
    if (path.empty()) return out;
    for (;;) {
        auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

std::vector<Segment> parse_pattern(std::string_view pattern) {
    if (pattern.empty() || pattern.front() != '/') {
        throw std::logic_error("route pattern must start with '/': " + std::string(pattern));
    }
    std::vector<Segment> segs;
    auto parts = split_path(pattern);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto p = parts[i];
        if (p.size() >= 2 && p.front() == '{' && p.back() == '}') {
            auto name = p.substr(1, p.size() - 2);
            bool rest = !name.empty() && name.front() == '*';
            if (rest) name.remove_prefix(1);
            if (name.empty() || name.find_first_of("{}*/") != std::string_view::npos) {
                throw std::logic_error("bad parameter in route pattern: " + std::string(pattern));
            }
            if (rest && i + 1 != parts.size()) {
                throw std::logic_error("catch-all must be the last segment: " + std::string(pattern));
            }
            segs.push_back({rest ? Segment::Kind::CatchAll : Segment::Kind::Param, std::string(name)});
        } else {
            if (p.find_first_of("{}") != std::string_view::npos) {
                throw std::logic_error("braces must enclose a whole segment: " + std::string(pattern));
            }
            segs.push_back({Segment::Kind::Fixed, std::string(p)});
        }
    }
    return segs;
}

std::string shape_key(std::string_view method, const std::vector<Segment>& segs) {
    std::string key(method);
    key += ' ';
    for (const auto& s : segs) {
        key += '/';
        switch (s.kind) {
            case Segment::Kind::Fixed: key += s.text; break;
            case Segment::Kind::Param: key += "{}"; break;
            case Segment::Kind::CatchAll: key += "{*}"; break;
        }
    }
    return key;
}

using MiddlewareList = std::vector<std::shared_ptr<const Middleware>>;

}  // namespace

struct RouteDef {
    std::string method;  // "" for a mounted router's fallback (any method)
    std::vector<Segment> segs;
    Handler handler;
    WsHandler ws;
    MiddlewareList chain;  // of mounted routers, outermost first
};

struct Router::Impl {
    std::vector<RouteDef> routes;
    std::set<std::string> keys;
    MiddlewareList middleware;
    Handler fallback;

    void add(RouteDef def) {
        auto key = shape_key(def.ws ? "WS" : (def.method.empty() ? "*" : def.method), def.segs);
        if (!keys.insert(key).second) throw std::logic_error("route given twice: " + key);
        routes.push_back(std::move(def));
    }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::route(std::string_view method, std::string_view pattern, Handler handler) {
    if (method.empty()) throw std::logic_error("route without a method");
    std::string m(method);
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    impl_->add({std::move(m), parse_pattern(pattern), std::move(handler), {}, {}});
    return *this;
}

Router& Router::ws(std::string_view pattern, WsHandler handler) {
    impl_->add({"GET", parse_pattern(pattern), {}, std::move(handler), {}});
    return *this;
}

Router& Router::mount(std::string_view prefix, Router child) {
    auto pre = parse_pattern(prefix.empty() ? "/" : prefix);
    for (const auto& s : pre) {
        if (s.kind == Segment::Kind::CatchAll) throw std::logic_error("catch-all in a mount prefix");
    }
    auto& c = *child.impl_;
    for (auto& r : c.routes) {
        RouteDef def = std::move(r);
        std::vector<Segment> segs = pre;
        segs.insert(segs.end(), def.segs.begin(), def.segs.end());
        def.segs = std::move(segs);
        MiddlewareList chain = c.middleware;
        chain.insert(chain.end(), def.chain.begin(), def.chain.end());
        def.chain = std::move(chain);
        impl_->add(std::move(def));
    }
    if (c.fallback) {
        auto fb = std::make_shared<Handler>(std::move(c.fallback));
        Handler h = [fb](Request& req) { return (*fb)(req); };
        impl_->add({"", pre, h, {}, c.middleware});
        auto under = pre;
        under.push_back({Segment::Kind::CatchAll, std::string()});
        impl_->add({"", std::move(under), h, {}, c.middleware});
    }
    return *this;
}

Router& Router::use(Middleware middleware) {
    impl_->middleware.push_back(std::make_shared<const Middleware>(std::move(middleware)));
    return *this;
}

Router& Router::fallback(Handler handler) {
    impl_->fallback = std::move(handler);
    return *this;
}

// ---- the compiled table ----

struct Next::Chain {
    std::span<const std::shared_ptr<const Middleware>> outer;
    std::span<const std::shared_ptr<const Middleware>> inner;
    const std::function<Response(Request&)>* terminal;
};

Response Next::operator()(Request& req) const {
    const auto& c = *chain_;
    if (index_ < c.outer.size()) return (*c.outer[index_])(req, Next(chain_, index_ + 1));
    auto j = index_ - c.outer.size();
    if (j < c.inner.size()) return (*c.inner[j])(req, Next(chain_, index_ + 1));
    return (*c.terminal)(req);
}

struct RouteTable::Endpoint {
    std::string method;
    std::vector<std::string> names;  // of the parameters, in path order ("" = not kept)
    Handler handler;
    WsHandler ws;
    MiddlewareList chain;
};

struct RouteTable::Node {
    std::unordered_map<std::string, std::unique_ptr<Node>> fixed;
    std::unique_ptr<Node> param;
    std::unique_ptr<Node> catch_all;
    std::vector<Endpoint> endpoints;
    std::optional<Endpoint> ws;

    bool terminal() const { return !endpoints.empty() || ws.has_value(); }
};

namespace {

using Node = RouteTable::Node;

const Node* match(const Node* n, const std::vector<std::string>& segs, std::size_t i, std::vector<std::string>& vals) {
    if (i == segs.size()) return n->terminal() ? n : nullptr;
    if (auto it = n->fixed.find(segs[i]); it != n->fixed.end()) {
        if (auto r = match(it->second.get(), segs, i + 1, vals)) return r;
    }
    if (n->param && !segs[i].empty()) {
        vals.push_back(segs[i]);
        if (auto r = match(n->param.get(), segs, i + 1, vals)) return r;
        vals.pop_back();
    }
    if (n->catch_all && n->catch_all->terminal()) {
        std::string rest;
        for (std::size_t k = i; k < segs.size(); ++k) {
            if (k > i) rest += '/';
            rest += segs[k];
        }
        vals.push_back(std::move(rest));
        return n->catch_all.get();
    }
    return nullptr;
}

Response plain(int status) { return Response::text(status, std::string(status_reason(status))); }

}  // namespace

RouteTable::RouteTable(Router router) : root_(std::make_unique<Node>()) {
    auto& impl = *router.impl_;
    for (auto& def : impl.routes) {
        Node* n = root_.get();
        Endpoint ep;
        for (const auto& s : def.segs) {
            switch (s.kind) {
                case Segment::Kind::Fixed: {
                    auto& child = n->fixed[s.text];
                    if (!child) child = std::make_unique<Node>();
                    n = child.get();
                    break;
                }
                case Segment::Kind::Param:
                    if (!n->param) n->param = std::make_unique<Node>();
                    n = n->param.get();
                    ep.names.push_back(s.text);
                    break;
                case Segment::Kind::CatchAll:
                    if (!n->catch_all) n->catch_all = std::make_unique<Node>();
                    n = n->catch_all.get();
                    ep.names.push_back(s.text);
                    break;
            }
        }
        ep.method = def.method;
        ep.handler = std::move(def.handler);
        ep.ws = std::move(def.ws);
        ep.chain = std::move(def.chain);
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
    middleware_ = impl.middleware;
    fallback_ = impl.fallback;
}

RouteTable::~RouteTable() = default;

DispatchResult RouteTable::dispatch(Request& req, bool websocket_upgrade) const {
    DispatchResult result;
    std::function<Response(Request&)> terminal;
    const Endpoint* ep = nullptr;

    std::vector<std::string> segs;
    bool bad_path = req.path.empty() || req.path.front() != '/';
    if (!bad_path) {
        for (auto raw : split_path(req.path)) {
            auto seg = percent_decode(raw);
            if (seg == "." || seg == ".." || seg.find('\0') != std::string::npos) bad_path = true;
            segs.push_back(std::move(seg));
        }
    }

    std::vector<std::string> vals;
    const Node* node = bad_path ? nullptr : match(root_.get(), segs, 0, vals);
    if (bad_path) {
        terminal = [](Request&) { return plain(400); };
    } else if (!node) {
        if (fallback_) {
            terminal = fallback_;
        } else {
            terminal = [](Request&) { return plain(404); };
        }
    } else {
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
            for (std::size_t i = 0; i < ep->names.size() && i < vals.size(); ++i) {
                if (!ep->names[i].empty()) req.path_params.insert_or_assign(ep->names[i], std::move(vals[i]));
            }
            if (ep->ws) {
                terminal = [ep, &result](Request& r) {
                    WsUpgrade up = ep->ws(r);
                    if (!up.accepted()) return std::move(up.refusal());
                    result.ws = std::move(up.callbacks());
                    return Response::empty(101);
                };
            } else {
                terminal = ep->handler;
            }
        }
    }

    Next::Chain chain{middleware_, ep ? std::span(ep->chain) : std::span<const std::shared_ptr<const Middleware>>{},
                      &terminal};
    try {
        result.response = Next(&chain, 0)(req);
    } catch (const std::exception& e) {
        log().error("handler failed", {{"method", req.method}, {"path", req.path}, {"error", e.what()}});
        result.response = plain(500);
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
