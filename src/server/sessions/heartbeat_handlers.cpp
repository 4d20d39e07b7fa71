/*
 * Binds the heartbeat page's read and replace functions to their route names and turns their
 * results into JSON or error responses.
 */
#include "server/sessions/heartbeat_handlers.h"

#include <nlohmann/json.hpp>

#include "server/http/handler_glue.h"
#include "server/sessions/heartbeat_file_service.h"
#include "wire/answers.h"

namespace orvo::server {

void register_heartbeat_handlers(std::shared_ptr<db::Store> store, ApiHandlers& api) {
    // The captured shared pointer keeps the store alive for as long as the handler is registered.
    api.set("get_heartbeat", [store](net::Request&) {
        auto page = read_heartbeat_page(*store);
        if (!page) return core_error_response(page.error());
        return json_response(nlohmann::json(*page));
    });
    api.set("update_heartbeat", [](net::Request& req) {
        auto body = extract_json_body(req);
        // The error side already holds a finished response, so it is returned unchanged.
        if (!body) return std::move(body.error());
        if (auto r = write_heartbeat_file(*body); !r) return core_error_response(r.error());
        return json_response(nlohmann::json(wire::answers::UpdateHeartbeatAnswer{.success = true}));
    });
}

}  // namespace orvo::server
