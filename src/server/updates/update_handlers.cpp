#include "server/updates/update_handlers.h"

#include <nlohmann/json.hpp>

#include "server/http/handler_glue.h"
#include "server/updates/update_service.h"

namespace orvo::server {

void register_update_handlers(std::shared_ptr<UpdateService> service, ApiHandlers& api) {
    api.set("check_update", [service](net::Request&) {
        auto r = service->check();
        if (!r) return error_json_response(500, r.error().text());
        return json_response(updater::to_json(*r));
    });
    api.set("apply_update", [service](net::Request&) {
        auto r = service->begin_apply();
        if (!r) return error_json_response(r.error().status, r.error().error);
        return json_response(*r);
    });
}

}  // namespace orvo::server
