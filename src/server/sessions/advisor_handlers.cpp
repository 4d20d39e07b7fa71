#include "server/sessions/advisor_handlers.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "server/http/handler_glue.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;

template <typename Record>
net::Response answer(const types::Result<Record>& r) {
    if (!r) return core_error_response(r.error());
    return json_response(json(*r));
}

}  // namespace

void register_advisor_handlers(AdvisorServiceParts parts, ApiHandlers& api) {
    const auto shared = std::make_shared<const AdvisorServiceParts>(std::move(parts));
    api.set("list_advisors", [p = shared](net::Request&) { return answer(AdvisorService(*p).list()); });
    api.set("get_advisor", [p = shared](net::Request& req) {
        auto name = extract_path_param(req);
        if (!name) return std::move(name.error());
        return answer(AdvisorService(*p).get(*name));
    });
    api.set("create_advisor", [p = shared](net::Request& req) {
        auto body = extract_json_body(req);
        if (!body) return std::move(body.error());
        return answer(AdvisorService(*p).create(*body));
    });
    api.set("update_advisor", [p = shared](net::Request& req) {
        auto name = extract_path_param(req);
        if (!name) return std::move(name.error());
        auto body = extract_json_body(req);
        if (!body) return std::move(body.error());
        auto updated = AdvisorService(*p).update(*name, *body);
        if (!updated) return core_error_response(updated.error());
        return json_response(*updated ? json(**updated) : json(nullptr));
    });
    api.set("delete_advisor", [p = shared](net::Request& req) {
        auto name = extract_path_param(req);
        if (!name) return std::move(name.error());
        if (auto r = AdvisorService(*p).remove(*name); !r) return core_error_response(r.error());
        return json_response(json(wire::answers::DeleteAdvisorAnswer{.success = true}));
    });
}

}  // namespace orvo::server
