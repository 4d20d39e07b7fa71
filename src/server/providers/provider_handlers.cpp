/*
 * Translates the provider profile routes between HTTP and the provider service. A handler reads
 * the path parameter or the JSON body, returns at the first thing that is wrong, makes a service
 * for this one call and turns its result into an answer. Stored profiles leave through
 * `profile_record`, which carries no key and shows metadata with its secrets masked. Registration
 * binds the handlers to one shared set of reload parts.
 */
#include "server/providers/provider_handlers.h"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "secrets/secret_members.h"
#include "server/http/handler_glue.h"
#include "server/providers/provider_service.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

namespace answers = wire::answers;

// The profile answer: fifteen members, never the key; a sixteenth,
// "keyError" with kUnreadableKey, when a sealed value of the profile cannot
// be opened. The connection test of such a profile answers that text too.
answers::ProviderProfile profile_record(const db::AuthProfile& p) {
    // The stored active flag is a number that may be absent: absent and 0 both answer false, 1
    // answers true. Absent metadata answers null.
    answers::ProviderProfile out{
        .auth_type = p.auth_type,
        .base_url = p.base_url,
        .cooldown_until = p.cooldown_until,
        .created_at = p.created_at,
        .error_count = p.error_count,
        .id = p.id,
        .is_active = p.is_active.has_value() && *p.is_active != 0,
        .last_used_at = p.last_used_at,
        .metadata = p.metadata ? json(visible_metadata(*p.metadata)) : json(nullptr),
        .model = p.model,
        .name = p.name,
        .priority = p.priority,
        .provider = p.provider,
        .updated_at = p.updated_at,
        .usage_count = p.usage_count,
    };
    if (p.unreadable()) out.key_error = std::string(kUnreadableKey);
    return out;
}

// ---- handlers ----

net::Response list_provider_profiles(const ProviderReloadParts& state) {
    auto rows = provider_service(state).list_profiles();
    // A failed read answers an error, while a store without profiles answers an empty list.
    if (!rows) return core_error_response(rows.error());
    answers::ListProvidersAnswer out;
    for (const auto& p : *rows) out.profiles.push_back(profile_record(p));
    return json_response(json(out));
}

net::Response create_provider_profile(const ProviderReloadParts& state, const net::Request& req) {
    auto body = extract_json_body(req);
    // The error side already is the complete response, so it is passed on unchanged; the path
    // parameter is handled the same way below.
    if (!body) return std::move(body.error());
    const BodyMembers in(*body);
    auto name = in.string(wire::create_provider::name);
    if (!name) return core_error_response(CoreError::validation("name required"));
    auto provider = in.string(wire::create_provider::provider);
    if (!provider) return core_error_response(CoreError::validation("provider required"));
    // Name and provider are the two members a create needs. A missing key is passed on as an empty
    // string and a missing priority as the default, while model, address and auth type stay unset.
    NewProfile profile{
        .name = std::move(*name),
        .provider = std::move(*provider),
        .api_key = in.string(wire::create_provider::api_key).value_or(std::string()),
        .model = in.string(wire::create_provider::model),
        .base_url = in.string(wire::create_provider::base_url),
        .priority = in.i64(wire::create_provider::priority).value_or(kDefaultProfilePriority),
        .auth_type = in.string(wire::create_provider::auth_type),
        .metadata = std::nullopt,
    };
    // Kept as compact JSON text whatever its type, so {"a": 1} is passed on as {"a":1}.
    if (const json* m = in.find(wire::create_provider::metadata)) profile.metadata = m->dump();

    auto row = provider_service(state).create_profile(profile);
    if (!row) return core_error_response(row.error());
    return json_response(json(answers::CreateProviderAnswer(profile_record(*row))));
}

net::Response get_provider_profile(const ProviderReloadParts& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto row = provider_service(state).get_profile(*id);
    if (!row) return core_error_response(row.error());
    return json_response(json(answers::GetProviderAnswer(profile_record(*row))));
}

net::Response update_provider_profile(const ProviderReloadParts& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    const BodyMembers in(*body);
    // A member missing from the body stays unset, which the service reads as "keep the stored
    // value". `metadata` points into `body`, so the body must stay alive until the update has
    // returned.
    const ProfileChange change{
        .name = in.string(wire::update_provider::name),
        .api_key = in.string(wire::update_provider::api_key),
        .model = in.string(wire::update_provider::model),
        .base_url = in.string(wire::update_provider::base_url),
        .priority = in.i64(wire::update_provider::priority),
        .auth_type = in.string(wire::update_provider::auth_type),
        .metadata = in.find(wire::update_provider::metadata),
        .active = in.boolean(wire::update_provider::is_active),
    };
    auto row = provider_service(state).update_profile(*id, change);
    if (!row) return core_error_response(row.error());
    // The update went through, but the row was gone when the service read it again; that is
    // answered with null and not as an error.
    if (!*row) return json_response(json(nullptr));
    return json_response(json(profile_record(**row)));
}

net::Response delete_provider_profile(const ProviderReloadParts& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    if (auto r = provider_service(state).delete_profile(*id); !r) return core_error_response(r.error());
    return json_response(json(answers::DeleteProviderAnswer{.success = true}));
}

net::Response test_provider_profile(const ProviderReloadParts& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto outcome = provider_service(state).test_profile(*id);
    // Just a test that could not be carried out, for instance for an unknown id, is an error
    // response. A connection that failed is an ordinary answer with `success` false and the reason
    // in `message`.
    if (!outcome) return core_error_response(outcome.error());
    return json_response(json(answers::TestProviderAnswer{
        .message = outcome->message, .provider = outcome->provider, .success = outcome->success}));
}

// The models a service lists for the provider form: {"models": [ids]}, or
// {"models": [], "reason": why they could not be read}.
net::Response list_served_models(const ProviderReloadParts& state, const net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    const BodyMembers in(*body);
    auto profile_id = in.string(wire::list_served_models::profile_id);
    auto provider = in.string(wire::list_served_models::provider);
    // Either member is enough, because a stored profile names its provider itself.
    if (!provider && !profile_id) return core_error_response(CoreError::validation("provider required"));
    // An empty string stands for "not given": for the address and the key the service then takes
    // the profile's values, if a profile was named.
    ModelListAsk ask{
        .provider = provider.value_or(std::string()),
        .base_url = in.string(wire::list_served_models::base_url).value_or(std::string()),
        .api_key = in.string(wire::list_served_models::api_key).value_or(std::string()),
    };
    auto ids = provider_service(state).served_models(std::move(ask), profile_id);
    if (!ids) return core_error_response(ids.error());
    // The result has two layers. The outer error, handled above, is a profile that could not be
    // read; the inner one says why there is no list and goes out as `reason`, so the form can show
    // it.
    if (!*ids) return json_response(json(answers::ListServedModelsAnswer{.models = {}, .reason = ids->error()}));
    return json_response(json(answers::ListServedModelsAnswer{.models = **ids}));
}

}  // namespace

std::string visible_metadata(const std::string& stored) {
    auto parsed = nlohmann::ordered_json::parse(stored, nullptr, false);
    // Text that does not parse gives a discarded value, which is no object either, so it takes
    // this way out too.
    if (!parsed.is_object()) return stored;
    // The copy tells whether masking changed anything. Without a secret the stored text is
    // returned byte for byte, so {"a": 1} keeps its space; with one, the object is written anew,
    // compact and with its members in their stored order.
    const auto before = parsed;
    secrets::mask_secret_strings(parsed);
    return parsed == before ? stored : parsed.dump();
}

void register_provider_handlers(const ProviderReloadParts& parts, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const ProviderReloadParts>(parts);
    // The closures own the parts through the shared pointer, so the caller's `parts` may go once
    // registration is done. The handlers take the parts as const and make a new service per
    // request, so they keep no state of their own between calls.
    api.set("list_providers", [state = shared](net::Request&) { return list_provider_profiles(*state); });
    api.set("create_provider", [state = shared](net::Request& req) { return create_provider_profile(*state, req); });
    api.set("get_provider", [state = shared](net::Request& req) { return get_provider_profile(*state, req); });
    api.set("update_provider", [state = shared](net::Request& req) { return update_provider_profile(*state, req); });
    api.set("delete_provider", [state = shared](net::Request& req) { return delete_provider_profile(*state, req); });
    api.set("test_provider", [state = shared](net::Request& req) { return test_provider_profile(*state, req); });
    api.set("list_served_models", [state = shared](net::Request& req) { return list_served_models(*state, req); });
}

}  // namespace orvo::server
