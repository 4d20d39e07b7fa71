#pragma once
// Internal: the router compiled into a segment tree, as the server uses it.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "net/path_tree.h"
#include "net/router.h"

namespace orvo::net {

struct DispatchResult {
    Response response;
    std::optional<WsCallbacks> ws;  // an accepted upgrade (response.status is 101)
    WsRouteOptions ws_options;      // of the route that accepted it
};

struct RouteTable {
    // Throws std::logic_error on conflicting routes.
    explicit RouteTable(Router router);
    ~RouteTable();

    // Matches the path, fills path_params and runs middleware and handler
    // (on the calling thread). Never throws: a failing handler answers 500.
    DispatchResult dispatch(Request& req, bool websocket_upgrade) const;

    struct Endpoint;
    struct Leaf;

    // What a request resolved to. `non_blocking`: its whole answer runs
    // without blocking, so the network thread may run it.
    struct Plan {
        std::function<Response(Request&)> terminal;
        // The route's own handler, used in place of `terminal` when set
        // (the table outlives every plan).
        const Handler* handler = nullptr;
        const Endpoint* endpoint = nullptr;
        bool non_blocking = false;
    };
    // The two halves of dispatch: matching (fills path_params) and running.
    Plan plan(Request& req, bool websocket_upgrade) const;
    DispatchResult run(Plan plan, Request& req) const;

private:
    PathTree tree_;
    std::vector<Leaf> leaves_;  // by the tree's leaf number
    std::vector<std::shared_ptr<const Middleware>> middleware_;
    Handler fallback_;
    bool fallback_non_blocking_ = false;
    std::vector<std::function<bool(const Request&)>> non_blocking_when_;
};

}  // namespace orvo::net
