#pragma once
// The routes of the local HTTP API (served below /api/v1) and of the top
// level beside it, as data: one row per method and path, with its route
// group, the stages of that group, the subsystem that supplies the handler
// and the handler's name, under which the handler is registered. The API
// rows are generated from contract/routes.json.
#include <cstdint>
#include <span>
#include <string_view>

namespace orvo::server {

enum class RouteGroup : std::uint8_t {
    A, B1, B2, B3, B4, B5, B6, B7, B8, B9, B10, B11, B12, B13, B14, B15, B16, B17, B18, B19, B20, B21, B22, B23, B24, C,
};

// Stages a route passes before its handler (a bit set).
enum RouteStage : unsigned {
    kNoStage = 0,
    kSignInLimit = 1,    // a RateLimiter of the route attached, then rate_limit_middleware
    kTokenCheck = 2,     // JwtSecret attached, then auth_middleware
    kOptionalToken = 8,  // JwtSecret attached, then optional_auth_middleware
};

// "*" as the method: every method reaches the handler (never 405).
inline constexpr std::string_view kAnyMethod = "*";

struct ApiRoute {
    std::string_view method;
    std::string_view path;  // below /api/v1
    RouteGroup group;
    unsigned stages;
    std::string_view owner;    // the subsystem that supplies the handler
    std::string_view handler;  // the registration name
};

// All API routes, groups in assembly order (A, the open groups B1-B24, C),
// routes of a group in registration order: the order of "groups" in
// contract/routes.json, from which the table is generated.
std::span<const ApiRoute> api_route_table();

std::string_view group_name(RouteGroup group);

struct TopLevelRoute {
    std::string_view method;
    std::string_view path;
    std::string_view handler;
    bool websocket = false;
};

// The top-level routes beside /api/v1 (the API mount and the fallback
// `spa_fallback` are not rows).
std::span<const TopLevelRoute> top_level_route_table();

}  // namespace orvo::server
