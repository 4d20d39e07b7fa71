#pragma once
// Internal: the router compiled into a segment tree, as the server uses it.
#include <memory>
#include <optional>
#include <vector>

#include "net/path_tree.h"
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

    struct Endpoint;
    struct Leaf;

private:
    PathTree tree_;
    std::vector<Leaf> leaves_;  // by the tree's leaf number
    std::vector<std::shared_ptr<const Middleware>> middleware_;
    Handler fallback_;
};

}  // namespace orvo::net
