#include "server/sessions/handle_handlers.h"

#include <nlohmann/json.hpp>

#include "server/http/cloud_answer.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"
#include "server/sessions/handle_availability.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

void register_handle_handlers(std::shared_ptr<db::Store> store, std::string api_base_url, ApiHandlers& api) {
    api.set("handle_available", [store, api_base_url](net::Request& req) {
        namespace param = wire::handle_available_query;
        auto fields = extract_query_fields(req.query, {param::handle});
        if (!fields) return std::move(fields.error());
        auto handle = fields->find(param::handle);
        if (handle == fields->end()) return query_rejection("missing field `handle`");
        auto client = cloud_client_from_settings(*store, api_base_url);
        if (!client) return result_response(CloudAnswer(std::unexpected(cloud_client_failure(client.error()))));
        auto available = server::handle_available(**client, handle->second);
        if (!available) return core_error_response(types::CoreError::internal(available.error()));
        return json_response(nlohmann::json(wire::answers::HandleAvailableAnswer{.available = *available}));
    });
}

}  // namespace orvo::server
