// Path decoding and matching: the server's top-level router (segment tree,
// percent-decoding, the "." / ".." / NUL refusal) with the API mounted below
// /api/v1 over the real API route table, every handler reading its path
// parameters as the handlers do. Input: "METHOD target" (GET when there is
// no space).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "net/http_types.h"
#include "net/route_table.h"
#include "net/router.h"
#include "server/http/api_routes.h"
#include "server/http/handler_glue.h"
#include "server/http/route_table.h"

namespace fuzz = orvo::fuzz;
namespace net = orvo::net;
namespace server = orvo::server;

namespace {

// The `{name}` and `{*name}` captures of a pattern, in order.
std::vector<std::string> capture_names(std::string_view pattern) {
    std::vector<std::string> out;
    for (std::size_t open; (open = pattern.find('{')) != std::string_view::npos;) {
        auto close = pattern.find('}', open);
        auto name = pattern.substr(open + 1, close - open - 1);
        if (!name.empty() && name.front() == '*') name.remove_prefix(1);
        out.emplace_back(name);
        pattern.remove_prefix(close + 1);
    }
    return out;
}

// Reads the parameters as a handler does; a matched route never answers 500.
// A `{name}` value is never empty; so is an API catch-all, while the top
// level's catch-all may take one empty last segment ("/apps/a/ui/").
net::Handler reading(std::vector<std::string> names, std::string_view may_be_empty = {}) {
    return [names = std::move(names), may_be_empty](net::Request& req) {
        ORVO_FUZZ_CHECK(req.path_params.size() == names.size());
        for (const auto& [name, value] : req.path_params) ORVO_FUZZ_CHECK(!value.empty() || name == may_be_empty);
        if (names.empty()) return net::Response::empty(204);
        if (names.size() == 1) {
            auto v = server::extract_path_param(req);
            if (!v) {
                ORVO_FUZZ_CHECK(v.error().status == 400 && !fuzz::valid_utf8(req.path_params.begin()->second));
                return std::move(v.error());
            }
            ORVO_FUZZ_CHECK(*v == req.path_params.begin()->second);
            return net::Response::empty(204);
        }
        std::vector<std::string_view> views(names.begin(), names.end());
        auto got = [&] {
            switch (views.size()) {
                case 2: return server::extract_path_params(req, {views[0], views[1]});
                case 3: return server::extract_path_params(req, {views[0], views[1], views[2]});
                default: return server::extract_path_params(req, {views[0], views[1], views[2], views[3]});
            }
        }();
        if (!got) {
            ORVO_FUZZ_CHECK(got.error().status == 400);
            return std::move(got.error());
        }
        for (std::size_t i = 0; i < got->size(); ++i) ORVO_FUZZ_CHECK((*got)[i] == req.path_params.at(names[i]));
        return net::Response::empty(204);
    };
}

struct Routes {
    std::shared_ptr<server::ApiRouter> api = std::make_shared<server::ApiRouter>();
    std::unique_ptr<net::RouteTable> table;

    Routes() {
        for (const auto& route : server::api_route_table()) {
            auto names = capture_names(route.path);
            ORVO_FUZZ_CHECK(names.size() <= 4);
            api->add(route.method, route.path, {}, reading(std::move(names)));
        }
        net::Router root;
        root.get("/health", reading({}));
        root.get("/apps/{agent_id}/ui/{*path}", reading({"agent_id", "path"}, "path"));
        root.ws("/ws/app/{agent_id}", [](net::Request& req) {
            ORVO_FUZZ_CHECK(req.path_params.size() == 1);
            return net::WsUpgrade::refuse(net::Response::empty(403));
        });
        net::Router api_mount;
        api_mount.fallback([api = api](net::Request& req) {
            std::string_view rest = std::string_view(req.path).substr(std::string_view("/api/v1").size());
            auto answer = api->dispatch(req, rest);
            return answer ? std::move(*answer) : net::Response::empty(404);
        });
        root.mount("/api/v1", std::move(api_mount));
        root.fallback([](net::Request&) { return net::Response::empty(404); });
        table = std::make_unique<net::RouteTable>(std::move(root));
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Routes routes;
    std::string_view input = fuzz::as_text(data, size);
    net::Request req;
    req.method = "GET";
    if (auto sp = input.find(' '); sp != std::string_view::npos) {
        req.method = std::string(input.substr(0, sp));
        input.remove_prefix(sp + 1);
    }
    // As the server splits the target.
    req.target = std::string(input);
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) {
        req.query = req.target.substr(q + 1);
        req.query_params = net::parse_query(req.query);
    }
    for (bool upgrade : {false, true}) {
        net::Request r = req;
        auto result = routes.table->dispatch(r, upgrade);
        ORVO_FUZZ_CHECK(result.response.status != 500);
        if (result.ws) ORVO_FUZZ_CHECK(result.response.status == 101);
    }
    return 0;
}
