#include "server/skills/skills_handlers.h"

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/json_write.h"
#include "core/utf8.h"
#include "server/http/handler_glue.h"
#include "server/skills/extensions_service.h"
#include "server/skills/skill_secrets_service.h"
#include "server/skills/skills_service.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;
namespace answers = wire::answers;

struct Parts {
    std::shared_ptr<tools::SkillLoader> loader;
    std::shared_ptr<db::Store> store;
    const secrets::CredentialEncryptor* encryptor;

    SkillsService skills() const { return SkillsService(*loader, *store); }
    SkillSecretsService secrets() const { return SkillSecretsService(*loader, *store, *encryptor); }
};

net::Response failure_response(const SkillFailure& failure) {
    if (const auto* conflict = std::get_if<SkillConflict>(&failure)) return error_json_response(409, conflict->message);
    return core_error_response(std::get<types::CoreError>(failure));
}

net::Response create_skill(const Parts& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    BodyMembers in(*body);
    auto name = in.string(wire::create_skill::name);
    if (!name) return core_error_response(types::CoreError::validation("name required"));
    auto made = state.skills().create(*name, in.string(wire::create_skill::content).value_or(""));
    if (!made) return failure_response(made.error());
    return json_response(
        json(answers::CreateSkillAnswer{.name = made->name, .path = core::to_utf8_lossy(made->file.string())}));
}

// GET /skills/{name} and /skills/{name}/content answer alike.
template <class Answer>
net::Response read_skill(const Parts& state, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    auto text = state.skills().read(*name);
    if (!text) return failure_response(text.error());
    return json_response(json(Answer{.content = std::move(*text), .name = *name}));
}

net::Response update_skill(const Parts& state, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto done = state.skills().update(*name, BodyMembers(*body).string(wire::update_skill::content));
    if (!done) return failure_response(done.error());
    return json_response(json(answers::UpdateSkillAnswer{.name = *name, .success = true}));
}

net::Response delete_skill(const Parts& state, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    if (auto done = state.skills().remove(*name); !done) return failure_response(done.error());
    return json_response(json(answers::DeleteSkillAnswer{.success = true}));
}

net::Response toggle_skill(const Parts& state, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    auto enabled = state.skills().toggle(*name);
    if (!enabled) return failure_response(enabled.error());
    return json_response(json(answers::ToggleSkillAnswer{.enabled = *enabled, .name = *name}));
}

net::Response get_skill_secrets(const Parts& state, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    auto declared = state.secrets().declared(*name);
    if (!declared) return core_error_response(declared.error());
    answers::GetSkillSecretsAnswer out;
    for (const auto& s : *declared) {
        out.secrets.push_back({.configured = s.configured,
                               .hint = s.declaration.hint,
                               .key = s.declaration.key,
                               .label = s.declaration.label,
                               .required = s.declaration.required});
    }
    return json_response(json(out));
}

net::Response set_skill_secret(const Parts& state, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    BodyMembers in(*body);
    auto key = in.string(wire::set_skill_secrets::key);
    if (auto done = state.secrets().store(*name, key, in.string(wire::set_skill_secrets::value)); !done)
        return failure_response(done.error());
    return json_response(json(answers::SetSkillSecretsAnswer{.key = *key, .success = true}));
}

net::Response delete_skill_secret(const Parts& state, net::Request& req) {
    auto params = extract_path_params(req, {"name", "key"});
    if (!params) return std::move(params.error());
    if (auto done = state.secrets().remove((*params)[0], (*params)[1]); !done) return core_error_response(done.error());
    return json_response(json(answers::DeleteSkillSecretAnswer{.success = true}));
}

// Written member by member: the listing keeps this order, not name order
// (its record, written through a JSON object, would sort the members).
net::Response list_extensions_answer(const Parts& state) {
    core::JsonWriter w;
    w.begin_object();
    w.key("extensions");
    w.begin_array();
    for (const auto& e : list_extensions(*state.loader, *state.store)) {
        const auto& s = e.summary;
        w.begin_object();
        w.key("name");
        w.value(s.name);
        w.key("description");
        w.value(s.description);
        w.key("version");
        w.value(s.version);
        w.key("enabled");
        w.value(s.enabled);
        w.key("source");
        w.value(tools::skill_source_text(s.source));
        w.key("triggers");
        w.begin_array();
        for (const auto& t : s.triggers) w.value(t);
        w.end_array();
        w.key("capabilities");
        w.begin_array();
        for (const auto& c : s.capabilities) w.value(c);
        w.end_array();
        w.key("path");
        if (s.source_path) w.value(core::to_utf8_lossy(s.source_path->string()));
        else w.null_value();
        w.key("secrets");
        w.begin_array();
        for (const auto& secret : e.secrets) {
            w.begin_object();
            w.key("key");
            w.value(secret.declaration.key);
            w.key("label");
            w.value(secret.declaration.label);
            w.key("hint");
            w.value(secret.declaration.hint);
            w.key("required");
            w.value(secret.declaration.required);
            w.key("configured");
            w.value(secret.configured);
            w.end_object();
        }
        w.end_array();
        w.key("needsConfiguration");
        w.value(e.needs_configuration);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return net::Response::json(200, w.take());
}

}  // namespace

void register_skills_handlers(SkillsRoutes routes, ApiHandlers& api) {
    if (!routes.loader || !routes.store || !routes.encryptor) return;
    const auto shared = std::make_shared<const Parts>(Parts{std::move(routes.loader), std::move(routes.store), routes.encryptor});
    shared->skills().restore_disabled_folders();
    auto bind = [&](const char* name, net::Response (*handler)(const Parts&, net::Request&)) {
        api.set(name, [state = shared, handler](net::Request& req) { return handler(*state, req); });
    };
    bind("create_skill", create_skill);
    bind("get_skill", read_skill<answers::GetSkillAnswer>);
    bind("skill_content", read_skill<answers::SkillContentAnswer>);
    bind("update_skill", update_skill);
    bind("delete_skill", delete_skill);
    bind("toggle_skill", toggle_skill);
    bind("get_skill_secrets", get_skill_secrets);
    bind("set_skill_secrets", set_skill_secret);
    bind("delete_skill_secret", delete_skill_secret);
    api.set("list_extensions", [state = shared](net::Request&) { return list_extensions_answer(*state); });
}

}  // namespace orvo::server
