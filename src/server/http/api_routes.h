#pragma once
// The API router: the route table of route_table.h bound to handlers by
// name, with the stages of each group. Paths are matched by net's segment
// tree (net/path_tree.h: a literal beats `{name}`, which beats `{*rest}`; a
// catch-all here takes at least one character); the path is chosen before
// the method.
//
//   ApiHandlers handlers;
//   handlers.set("list_chats", chat::list_chats(state));   // replaces the 501 stub
//   if (auto ok = check_handler_names(handlers.names(), api_route_table()); !ok) return ok;
//   auto api = api_router(state.config.Auth.AccessSecret, handlers);
//   if (auto answer = api.dispatch(req, "/chats")) return *answer;
//   // no route: the caller's fallback answers
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/path_tree.h"
#include "net/router.h"
#include "server/http/middleware.h"
#include "server/http/route_table.h"
#include "types/error.h"

namespace orvo::server {

// 501 {"error":"not implemented"}: the handler of a subsystem not built yet.
net::Response not_implemented(net::Request& req);

// Handlers by registration name; a route whose name has none answers 501.
class ApiHandlers {
public:
    ApiHandlers& set(std::string_view name, net::Handler handler);
    // Every handler of `other`, each replacing one of the same name.
    ApiHandlers& set_all(const ApiHandlers& other);
    const net::Handler* find(std::string_view name) const;
    // The names bound, in name order.
    std::vector<std::string_view> names() const;

private:
    std::map<std::string, net::Handler, std::less<>> handlers_;
};

class ApiRouter {
public:
    ApiRouter();
    ~ApiRouter();
    ApiRouter(ApiRouter&&) noexcept;
    ApiRouter& operator=(ApiRouter&&) noexcept;

    // Adds one route. Throws std::logic_error for a path that does not begin
    // with "/", a bad pattern, or a method given twice on one path.
    void add(std::string_view method, std::string_view path, std::vector<Stage> stages, net::Handler handler);

    // Answers a request whose path below the API prefix is `path`; nothing
    // when no route matches. Fills req.path_params.
    std::optional<net::Response> dispatch(net::Request& req, std::string_view path) const;

    struct Leaf;

private:
    net::PathTree tree_;        // the paths, matched by net's segment tree
    std::vector<Leaf> leaves_;  // the methods of each, by the tree's leaf number
};

// Fails naming the first of `names` that no route of `table` is bound to
// (a misspelt name would leave its route answering 501).
types::Result<void> check_handler_names(std::span<const std::string_view> names, std::span<const ApiRoute> table);

// The whole API: groups A, B1-B24 and C of the route table, with the shared
// sign-in limiter and the access-token secret, verified by `validate`.
ApiRouter api_router(std::string_view access_secret, const ApiHandlers& handlers, TokenValidator validate);

}  // namespace orvo::server
