#include "server/providers/provider_handlers.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "ai/provider.h"
#include "ai/provider_assembly.h"
#include "secrets/credential.h"
#include "config/data_dir.h"
#include "config/models.h"
#include "core/cancellation.h"
#include "core/runtime.h"
#include "core/uuid.h"
#include "db/provider_queries.h"
#include "server/app_state.h"
#include "server/http/handler_glue.h"
#include "server/providers/provider_reload.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

constexpr std::int64_t kDefaultPriority = 50;

json opt_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json opt_json(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

// A member of the top-level object, by exact name; none when the body is
// not an object or has no such member.
const json* member(const json& body, const char* name) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(name);
    return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json& body, const char* name) {
    const json* v = member(body, name);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> i64_member(const json& body, const char* name) {
    const json* v = member(body, name);
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
}

std::optional<bool> bool_member(const json& body, const char* name) {
    const json* v = member(body, name);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::string_view> view_of(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return std::string_view(*v);
}

// ---- handlers ----

// The stored profile; the answer to give instead when the read fails or
// there is no such profile (404).
Extracted<db::AuthProfile> stored_profile(const AppState& state, const std::string& id) {
    auto row = db::get_auth_profile(*state.store, id);
    if (!row) return std::unexpected(core_error_response(row.error()));
    if (!*row) return std::unexpected(core_error_response(CoreError::not_found()));
    return std::move(**row);
}

net::Response list_provider_profiles(const AppState& state) {
    auto rows = db::list_auth_profiles(*state.store);
    if (!rows) return core_error_response(rows.error());
    json list = json::array();
    for (const auto& p : *rows) list.push_back(auth_profile_json(p));
    return json_response(json{{"profiles", std::move(list)}});
}

net::Response create_provider_profile(const AppState& state, const net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto name = string_member(*body, "name");
    if (!name) return core_error_response(CoreError::validation("name required"));
    auto provider = string_member(*body, "provider");
    if (!provider) return core_error_response(CoreError::validation("provider required"));
    const std::string api_key = string_member(*body, "apiKey").value_or(std::string());
    const auto model = string_member(*body, "model");
    const auto base_url = string_member(*body, "baseUrl");
    const std::int64_t priority = i64_member(*body, "priority").value_or(kDefaultPriority);
    const auto auth_type = string_member(*body, "authType");
    std::optional<std::string> metadata;
    if (const json* m = member(*body, "metadata")) metadata = m->dump();

    const std::string id = core::new_uuid_v4();
    db::AuthProfileFields fields{
        .id = id,
        .name = *name,
        .provider = *provider,
        .api_key = api_key,
        .model = view_of(model),
        .base_url = view_of(base_url),
        .priority = priority,
        .auth_type = view_of(auth_type),
        .metadata = view_of(metadata),
    };
    auto row = db::create_auth_profile(*state.store, fields);
    if (!row) return core_error_response(row.error());
    reload_providers(state);
    return json_response(auth_profile_json(*row));
}

net::Response get_provider_profile(const AppState& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto row = stored_profile(state, *id);
    if (!row) return std::move(row.error());
    return json_response(auth_profile_json(*row));
}

net::Response update_provider_profile(const AppState& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto stored = stored_profile(state, *id);
    if (!stored) return std::move(stored.error());
    const db::AuthProfile& old = *stored;

    const std::string name = string_member(*body, "name").value_or(old.name);
    const auto new_key = string_member(*body, "apiKey");
    const std::string api_key = new_key.value_or(old.api_key);
    std::optional<std::string> model = old.model;
    if (auto m = string_member(*body, "model")) model = std::move(m);
    std::optional<std::string> base_url = old.base_url;
    if (auto b = string_member(*body, "baseUrl")) base_url = std::move(b);
    const std::int64_t priority = i64_member(*body, "priority").value_or(old.priority.value_or(kDefaultPriority));
    std::optional<std::string> auth_type = old.auth_type;
    if (auto a = string_member(*body, "authType")) auth_type = std::move(a);

    // Metadata: the body's object merged, member by member, into the stored one.
    json merged = json::object();
    if (old.metadata) {
        auto parsed = json::parse(*old.metadata, nullptr, false);
        if (parsed.is_object()) merged = std::move(parsed);
    }
    if (const json* m = member(*body, "metadata"); m && m->is_object()) {
        for (auto it = m->begin(); it != m->end(); ++it) merged[it.key()] = it.value();
    }
    std::optional<std::string> metadata;
    if (!merged.empty()) metadata = merged.dump();

    db::AuthProfileFields fields{
        .id = *id,
        .name = name,
        .provider = old.provider,
        .api_key = api_key,
        .model = view_of(model),
        .base_url = view_of(base_url),
        .priority = priority,
        .auth_type = view_of(auth_type),
        .metadata = view_of(metadata),
        // A key that cannot be opened stays stored until a new one is given.
        .keep_api_key = !new_key && old.api_key_unreadable,
    };
    if (auto r = db::update_auth_profile(*state.store, fields); !r) return core_error_response(r.error());
    if (auto active = bool_member(*body, "isActive")) {
        if (auto r = db::set_auth_profile_active(*state.store, *id, *active ? 1 : 0); !r) {
            return core_error_response(r.error());
        }
    }
    reload_providers(state);
    auto row = db::get_auth_profile(*state.store, *id);
    if (!row) return core_error_response(row.error());
    if (!*row) return json_response(json(nullptr));
    return json_response(auth_profile_json(**row));
}

net::Response delete_provider_profile(const AppState& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    if (auto r = db::delete_auth_profile(*state.store, *id); !r) return core_error_response(r.error());
    reload_providers(state);
    return json_response(json{{"success", true}});
}

net::Response test_result(bool success, std::string_view provider, std::string message) {
    return json_response(json{{"message", std::move(message)}, {"provider", provider}, {"success", success}});
}

net::Response test_provider_profile(const AppState& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto row = stored_profile(state, *id);
    if (!row) return std::move(row.error());
    const db::AuthProfile& profile = *row;
    if (profile.api_key_unreadable) return test_result(false, profile.provider, std::string(kUnreadableKey));

    // The key the built provider would send: a cloud profile without one
    // falls back to the bot id, as the running providers do.
    const auto bot_id = config::read_bot_id();
    if (ai::effective_api_key(profile, bot_id).empty() && profile.auth_type != std::optional<std::string>("local")) {
        return test_result(false, profile.provider, "Missing API key");
    }
    const config::ModelsConfig catalog = config::load_models_config();
    const ai::ProviderBuildContext ctx{catalog, state.config.OrvoAI.RavikURL, bot_id};
    auto provider = ai::build_provider_for_profile(profile, ctx);
    if (!provider) return test_result(false, profile.provider, "Unknown provider type: " + profile.provider);
    auto [passed, message] = run_provider_test(*provider);
    return test_result(passed, profile.provider, std::move(message));
}

}  // namespace

nlohmann::json auth_profile_json(const db::AuthProfile& p) {
    json out{
        {"id", p.id},
        {"name", p.name},
        {"provider", p.provider},
        {"model", opt_json(p.model)},
        {"baseUrl", opt_json(p.base_url)},
        {"priority", opt_json(p.priority)},
        {"isActive", p.is_active.has_value() && *p.is_active != 0},
        {"cooldownUntil", opt_json(p.cooldown_until)},
        {"lastUsedAt", opt_json(p.last_used_at)},
        {"usageCount", opt_json(p.usage_count)},
        {"errorCount", opt_json(p.error_count)},
        {"metadata", p.metadata ? json(visible_metadata(*p.metadata)) : json(nullptr)},
        {"createdAt", p.created_at},
        {"updatedAt", p.updated_at},
        {"authType", opt_json(p.auth_type)},
    };
    if (p.unreadable()) out["keyError"] = kUnreadableKey;
    return out;
}

std::string visible_metadata(const std::string& stored) {
    auto parsed = json::parse(stored, nullptr, false);
    if (!parsed.is_object()) return stored;
    bool dropped = false;
    for (auto it = parsed.begin(); it != parsed.end();) {
        if (secrets::is_secret_name(it.key())) {
            it = parsed.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    return dropped ? parsed.dump() : stored;
}

std::pair<bool, std::string> run_provider_test(const std::shared_ptr<ai::Provider>& provider,
                                               const ProviderTestLimits& limits) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limits.whole;
    core::CancellationToken cancel;
    core::CancelOnDrop cancel_on_return(cancel);

    ai::ChatRequest request;
    request.messages.push_back(ai::Message{.role = "user", .content = "Say OK"});
    request.tool_choice = ai::ToolChoice::automatic();
    request.max_tokens = 16;
    request.temperature = 0;
    request.cancel = cancel;

    // The call runs as its own task so that a peer that never answers is
    // left behind (and cancelled) once its time is up.
    auto call = core::spawn([provider, request] { return provider->stream(request); }, "provider connection test");
    if (!call.wait_for(limits.stream_call)) return {false, "Connection timed out after 15 seconds"};
    ai::StreamResult started = call.join();
    if (!started) return {false, "Provider error: " + started.error().to_string()};

    ai::StreamReceiver events = std::move(*started);
    bool responded = false;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds(0)) return {false, "Connection timed out after 30 seconds"};
        auto event = events.recv_for(left);
        if (!event) {
            if (event.error() == core::RecvError::Closed) break;
            return {false, "Connection timed out after 30 seconds"};
        }
        if (event->kind == ai::StreamEventKind::Text) {
            responded = true;
        } else if (event->kind == ai::StreamEventKind::Error) {
            if (!event->error || event->error->empty()) return {false, "Unknown error"};
            return {false, *event->error};
        }
    }
    if (responded) return {true, "Connection successful \xE2\x80\x94 provider responded"};
    return {false, "No response received from provider"};
}

void register_provider_handlers(const AppState& state, ApiHandlers& api) {
    api.set("list_providers", [state](net::Request&) { return list_provider_profiles(state); });
    api.set("create_provider", [state](net::Request& req) { return create_provider_profile(state, req); });
    api.set("get_provider", [state](net::Request& req) { return get_provider_profile(state, req); });
    api.set("update_provider", [state](net::Request& req) { return update_provider_profile(state, req); });
    api.set("delete_provider", [state](net::Request& req) { return delete_provider_profile(state, req); });
    api.set("test_provider", [state](net::Request& req) { return test_provider_profile(state, req); });
}

}  // namespace orvo::server
