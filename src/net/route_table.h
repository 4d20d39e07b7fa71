#pragma once
// Internal: the router compiled into a segment tree, as the server uses it.
#include <memory>
#include <optional>

#include "net/router.h"

namespace orvo::net {

struct DispatchResult {
    Response response;
    std::optional<WsCallbacks> ws;  // an accepted upgrade (response.status is 101)
};

struct RouteTable {
    // Throws std::logic_error on conflicting routes.
    explicit RouteTable(Router router);
    ~RouteTable();

    // Matches the path, fills path_params and runs middleware and handler
    // (on the calling thread). Never throws: a failing handler answers 500.
    DispatchResult dispatch(Request& req, bool websocket_upgrade) const;

    struct Node;
    struct Endpoint;

private:
    std::unique_ptr<Node> root_;
    std::vector<std::shared_ptr<const Middleware>> middleware_;
    Handler fallback_;
};

}  // namespace orvo::net
