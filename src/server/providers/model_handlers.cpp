/*
 * Answers the model routes by combining two sources: model rows held by the provider service, and
 * the models configuration with its aliases, routing, defaults and CLI providers. Configuration
 * changes follow one path: the body is checked, a callback edits the configuration inside
 * change_models_config, and the saved result is handed to publish_catalog. That refreshes the
 * model selector and swaps the shared live catalogue under its mutex. Readers take a pointer to an
 * immutable snapshot, so they never see a half-made change. Switching a single model goes through
 * the provider service instead.
 */
#include "server/providers/model_handlers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/cli_tools.h"
#include "config/models.h"
#include "core/env.h"
#include "server/http/handler_glue.h"
#include "server/providers/local_models.h"
#include "server/providers/local_services.h"
#include "server/providers/provider_service.h"
#include "server/routing/model_routing.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

// ---- shared pieces ----

// The string elements of an array, in order; others skipped.
std::vector<std::string> string_elements(const json& array) {
    std::vector<std::string> out;
    for (const auto& v : array) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

// After a successful save: the running system reads the catalogue as saved.
void publish_catalog(const ModelRoutingParts& state, config::ModelsConfig cat) {
    // Routing and default-model changes steer the next turn.
    refresh_model_selector(state, cat);
    // The selector is refreshed even when there is no live catalogue to replace. It has to come
    // before the move below, which empties `cat`.
    if (!state.live_catalog) return;
    // The new snapshot is built before the lock is taken, so readers are held up just for the
    // pointer swap. Those still holding the previous snapshot keep it alive until they let go.
    auto next = std::make_shared<const config::ModelsConfig>(std::move(cat));
    std::lock_guard lk(state.live_catalog->mu);
    state.live_catalog->value = std::move(next);
}

// ---- GET /models ----

wire::answers::ListModelsAnswerModelsValueItem model_record(const db::ProviderModel& row) {
    // A missing context window is written as 0. Pricing stays unset unless at least one price is
    // stored; with an input price of 2 and no output price the record says 2 and 0.
    wire::answers::ListModelsAnswerModelsValueItem m{
        .capabilities = catalogue_texts(row.capabilities),
        .context_window = row.context_window.value_or(0),
        .display_name = row.display_name,
        .id = row.model_id,
        .is_active = row.is_active == 1,
        .kind = json(catalogue_texts(row.kind)),
        .preferred = row.preferred == 1,
    };
    // A price that is not a finite number is written as null (JSON has no such number).
    if (row.input_price || row.output_price)
        m.pricing = {.input = row.input_price.value_or(0), .output = row.output_price.value_or(0)};
    return m;
}

wire::answers::ListModelsAnswerTaskRouting task_routing_record(const config::TaskRouting& t) {
    return {.audio = t.audio,
            .aux = t.aux,
            .code = t.code,
            .fallbacks = t.fallbacks,
            .general = t.general,
            .reasoning = t.reasoning,
            .vision = t.vision};
}

// Lanes without a model are left out, so a routing section whose lanes are all empty gives {}.
// list_models writes null when the section itself is absent, which keeps the two cases apart.
json lane_routing_json(const config::LaneRouting& l) {
    json out = json::object();
    if (!l.heartbeat.empty()) out["heartbeat"] = l.heartbeat;
    if (!l.events.empty()) out["events"] = l.events;
    if (!l.comm.empty()) out["comm"] = l.comm;
    if (!l.subagent.empty()) out["subagent"] = l.subagent;
    return out;
}

net::Response list_models(const ModelRoutes& state) {
    auto rows = provider_service(state.providers).list_models();
    // A failed read of the rows ends the request before the configuration is loaded or the CLI
    // tools are waited for.
    if (!rows) return core_error_response(rows.error());
    wire::answers::ListModelsAnswer out;
    // The map creates a provider's list at its first row; within a provider the order of the rows
    // is kept.
    for (const auto& row : *rows) out.models[row.provider].push_back(model_record(row));

    // Loaded afresh through the config module and not taken from the live catalogue, so this
    // answer does not depend on an earlier publish.
    const config::ModelsConfig cat = config::load_models_config();
    json aliases = json::array();
    for (const auto& a : cat.aliases) aliases.push_back(json{{"alias", a.alias}, {"modelId", a.modelId}});
    out.aliases = std::move(aliases);
    for (const auto& c : cat.cli_providers) {
        out.cli_providers.push_back({.active = c.active.value_or(false),
                                     .command = c.command,
                                     .default_model = c.defaultModel,
                                     .display_name = c.displayName,
                                     .id = c.id,
                                     .install_hint = c.installHint,
                                     .models = c.models});
    }
    // Declared ahead of the reference because `tools` may be bound to it; it must live as long as
    // the answer is being filled. It stands for "nothing detected" when no detection was handed
    // in.
    const config::DetectedCliTools none;
    // Waits while start-up is still looking for them.
    const config::DetectedCliTools& tools = state.cli_tools ? state.cli_tools->get() : none;
    out.available_clis = {
        .claude = tools.claude.installed, .codex = tools.codex.installed, .gemini = tools.gemini.installed};
    // The target's type is left open so that one lambda fills all three status records.
    auto status = [](auto& into, const config::CliToolStatus& s) {
        into = {.authenticated = s.version_ok, .installed = s.installed, .version = s.version};
    };
    status(out.cli_statuses.claude, tools.claude);
    status(out.cli_statuses.codex, tools.codex);
    status(out.cli_statuses.gemini, tools.gemini);
    if (cat.task_routing) out.task_routing = task_routing_record(*cat.task_routing);
    out.lane_routing = cat.lane_routing ? lane_routing_json(*cat.lane_routing) : json(nullptr);
    return json_response(json(out));
}

// ---- PUT /models/{provider}/{modelId} ----

net::Response update_model(const ModelRoutes& state, net::Request& req) {
    auto params = extract_path_params(req, {"provider", "modelId"});
    if (!params) return std::move(params.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    const BodyMembers in(*body);
    // The positions follow the names given to extract_path_params above; changing the order there
    // would swap provider and model here.
    const std::string& provider = (*params)[0];
    const std::string& model_id = (*params)[1];

    auto switched_back_off = provider_service(state.providers).switch_model(
        provider, model_id, in.boolean(wire::update_model::active), in.boolean(wire::update_model::preferred));
    // Three outcomes have to be told apart: an error, true for a model that was left off, and
    // false for a plain success. Testing only the outer result would report the second as done.
    if (!switched_back_off) return core_error_response(switched_back_off.error());
    if (*switched_back_off) {
        // Asked to switch on, left off by the cascade: not a success.
        return error_json_response(409, "Model " + model_id + " stays off: switch on a Ravik chat model first");
    }
    return json_response(json(wire::answers::UpdateModelAnswer{.message = "Model " + model_id + " updated"}));
}

// ---- PUT /models/cli/{cliId} ----

net::Response update_cli_provider(const ModelRoutes& state, net::Request& req) {
    auto cli_id = extract_path_param(req);
    if (!cli_id) return std::move(cli_id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto active = BodyMembers(*body).boolean(wire::toggle_cli_provider::active);
    // Refused before the configuration is opened, so a body without the field changes nothing.
    if (!active) return core_error_response(CoreError::validation("active field is required"));

    auto saved = config::change_models_config([&](config::ModelsConfig& cat) -> std::expected<void, std::string> {
        // The first provider with this id is switched and the search ends there. Running through
        // the list without a match is reported as an error, which comes back in `saved`.
        for (auto& c : cat.cli_providers) {
            if (c.id == *cli_id) {
                c.active = *active;
                return {};
            }
        }
        return std::unexpected("CLI provider not found");
    });
    if (!saved) return core_error_response(CoreError::validation(saved.error()));
    // Published first so that the live catalogue already holds the new switch when reload runs.
    // `saved` is moved from here and must not be read afterwards.
    publish_catalog(state.providers.routing, std::move(*saved));
    provider_service(state.providers).reload();
    return json_response(
        json(wire::answers::ToggleCliProviderAnswer{.message = "CLI provider " + *cli_id + " updated"}));
}

// ---- PUT /models/task-routing ----

void apply_task_routing(config::ModelsConfig& cat, const json& body) {
    // Applies a partial update: members missing from the body keep their stored value. Single
    // texts are set one by one, while the fallbacks and the aliases are each replaced as a whole.
    const BodyMembers in(body);
    if (!cat.task_routing) cat.task_routing.emplace();
    config::TaskRouting& t = *cat.task_routing;
    struct Field {
        const char* name;
        std::string config::TaskRouting::*field;
    };
    // Each row ties a body member to the field it sets. A new task needs a row here and an entry
    // in task_routing_record, or it could be stored without being listed.
    static constexpr Field kTasks[] = {
        {"vision", &config::TaskRouting::vision},   {"audio", &config::TaskRouting::audio},
        {"reasoning", &config::TaskRouting::reasoning}, {"code", &config::TaskRouting::code},
        {"general", &config::TaskRouting::general}, {"aux", &config::TaskRouting::aux},
    };
    for (const auto& f : kTasks) {
        // There is no test for empty text here, unlike for the primary model in
        // update_models_config.
        if (auto v = in.string(f.name)) t.*(f.field) = std::move(*v);
    }
    if (const json* fb = in.find(wire::update_task_routing::fallbacks); fb && fb->is_object()) {
        // Built aside and then swapped in, so tasks the body does not name lose their old
        // fallbacks. {"code": ["a", 1, "b"], "audio": "x"} leaves code with "a" and "b" and no
        // entry for audio, whose value is not an array.
        std::map<std::string, std::vector<std::string>> next;
        for (auto it = fb->begin(); it != fb->end(); ++it) {
            if (it->is_array()) next[it.key()] = string_elements(*it);
        }
        t.fallbacks = std::move(next);
    }
    if (const json* lanes = in.find(wire::update_task_routing::lane_routing); lanes && lanes->is_object()) {
        // The section is created on the first update that carries a lane object, even an empty
        // one; from then on list_models writes an object for it and no longer null.
        if (!cat.lane_routing) cat.lane_routing.emplace();
        config::LaneRouting& l = *cat.lane_routing;
        const BodyMembers lane(*lanes);
        // Lanes are merged one at a time, so sending just "comm" leaves the other three as they
        // were. A lane set to empty text disappears from the listing.
        if (auto v = lane.string("subagent")) l.subagent = std::move(*v);
        if (auto v = lane.string("comm")) l.comm = std::move(*v);
        if (auto v = lane.string("heartbeat")) l.heartbeat = std::move(*v);
        if (auto v = lane.string("events")) l.events = std::move(*v);
    }
    if (const json* aliases = in.find(wire::update_task_routing::aliases); aliases && aliases->is_array()) {
        // An entry needs both texts to be kept; one without a "modelId" is dropped silently. An
        // empty array therefore clears the aliases, while leaving the member out keeps them.
        std::vector<config::ModelAlias> next;
        for (const auto& a : *aliases) {
            const BodyMembers entry(a);
            auto alias = entry.string("alias");
            auto model = entry.string("modelId");
            if (alias && model) next.push_back({std::move(*alias), std::move(*model)});
        }
        cat.aliases = std::move(next);
    }
}

net::Response update_task_routing(const ModelRoutes& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    // The callback accepts every body, so a failure can come only from reading or saving the
    // configuration, and it is answered as a server error.
    auto saved = config::change_models_config([&](config::ModelsConfig& cat) -> std::expected<void, std::string> {
        apply_task_routing(cat, *body);
        return {};
    });
    if (!saved) return core_error_response(CoreError::server(saved.error()));
    publish_catalog(state.providers.routing, std::move(*saved));
    return json_response(json(wire::answers::UpdateTaskRoutingAnswer{.message = "Task routing updated successfully"}));
}

// ---- PUT /models/config ----

net::Response update_models_config(const ModelRoutes& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    const BodyMembers in(*body);
    auto saved = config::change_models_config([&](config::ModelsConfig& cat) -> std::expected<void, std::string> {
        // Created before the members are looked at, because both branches below write through it.
        if (!cat.defaults) cat.defaults.emplace();
        // An empty primary is ignored and the old one stays. The fallbacks differ: an empty array
        // is taken as given and clears them.
        if (auto primary = in.string(wire::update_model_config::primary); primary && !primary->empty()) {
            cat.defaults->primary = std::move(*primary);
        }
        if (const json* fb = in.find(wire::update_model_config::fallbacks); fb && fb->is_array()) {
            cat.defaults->fallbacks = string_elements(*fb);
        }
        return {};
    });
    if (!saved) return core_error_response(CoreError::server(saved.error()));
    // Copied out before the next line moves `saved` away. The answer thus names the primary model
    // as saved, also when the body did not change it.
    std::string primary = saved->defaults ? saved->defaults->primary : std::string();
    publish_catalog(state.providers.routing, std::move(*saved));
    return json_response(json(wire::answers::UpdateModelConfigAnswer{.primary = std::move(primary), .success = true}));
}

}  // namespace

// Gives callers elsewhere the same publishing step the handlers here use. It writes nothing to
// disk, so the configuration passed in should already be saved.
void publish_models_config(const ModelRoutingParts& routing, config::ModelsConfig cat) {
    publish_catalog(routing, std::move(cat));
}

std::shared_ptr<const config::ModelsConfig> live_model_catalog(const ModelRoutingParts& state) {
    // Callers must be ready for null, which is the answer when the parts carry no live catalogue.
    if (!state.live_catalog) return nullptr;
    // The lock covers the copying of the pointer. The caller's copy then stays valid and unchanged
    // even if a later publish replaces the value.
    std::lock_guard lk(state.live_catalog->mu);
    return state.live_catalog->value;
}

void register_model_handlers(const ModelRoutes& parts, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const ModelRoutes>(parts);
    // Each handler holds a share of the copy, so it can be called after the caller's `parts` is
    // gone.
    api.set("list_models", [state = shared](net::Request&) { return list_models(*state); });
    api.set("update_model", [state = shared](net::Request& req) { return update_model(*state, req); });
    api.set("toggle_cli_provider", [state = shared](net::Request& req) { return update_cli_provider(*state, req); });
    api.set("update_task_routing", [state = shared](net::Request& req) { return update_task_routing(*state, req); });
    api.set("update_model_config", [state = shared](net::Request& req) { return update_models_config(*state, req); });
    // The last two handlers do not use the shared copy: this one takes just the store, the next a
    // port list. The environment variable is read here, once, so changing it later has no effect
    // on handlers already registered.
    api.set("local_models_status", local_models_status_handler(parts.providers.store));
    api.set("find_local_model_services",
            local_services_handler(local_service_ports(core::env::get(kLocalModelPortsVar))));
}

}  // namespace orvo::server
