#include "server/updates/update_handlers.h"

#include <nlohmann/json.hpp>

#include "server/http/handler_glue.h"
#include "server/updates/cloud_update.h"
#include "server/updates/update_service.h"
#include "tools/permissions.h"

namespace orvo::server {

namespace {

// States, not faults: 503 and 409 with these texts.
constexpr const char* kNoReleaseServer = "no release server configured";
constexpr const char* kNotConnected = "not connected to OrvoAI";

}  // namespace

void register_update_handlers(UpdateRoutes routes, ApiHandlers& api) {
    auto shared = std::make_shared<const UpdateRoutes>(std::move(routes));
    api.set("check_update", [shared](net::Request&) {
        if (tools::is_server_mode()) {
            if (!shared->store) return error_json_response(409, kNotConnected);
            return result_response(cloud_update_check(*shared->store, shared->cloud_api_url));
        }
        if (!shared->service) return error_json_response(503, kNoReleaseServer);
        auto r = shared->service->check();
        if (!r) return error_json_response(status_of(r.error()), r.error().text());
        return json_response(updater::to_json(*r));
    });
    api.set("apply_update", [shared](net::Request&) {
        if (tools::is_server_mode()) {
            if (!shared->store) return error_json_response(409, kNotConnected);
            return result_response(cloud_update_apply(*shared->store, shared->cloud_api_url));
        }
        if (!shared->service) return error_json_response(503, kNoReleaseServer);
        auto r = shared->service->begin_apply();
        if (!r) return error_json_response(r.error().status, r.error().error);
        return json_response(nlohmann::json(*r));
    });
}

}  // namespace orvo::server
