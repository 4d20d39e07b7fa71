#include "server/skills/skill_secrets_service.h"

#include <unordered_set>

#include "db/plugin_queries.h"
#include "secrets/credential.h"
#include "tools/skills/loader.h"
#include "tools/skills/resources.h"

namespace orvo::server {

using types::CoreError;

std::vector<SecretState> secret_states(const db::Store& store, const tools::Skill& skill) {
    auto declarations = tools::skill_secret_declarations(skill);
    std::vector<SecretState> out;
    if (declarations.empty()) return out;
    std::unordered_set<std::string> stored;
    if (auto rows = db::list_skill_secrets(store, skill.name)) {
        for (auto& [key, value] : *rows) stored.insert(std::move(key));
    }
    out.reserve(declarations.size());
    for (auto& d : declarations) {
        const bool configured = stored.contains(d.key);
        out.push_back({std::move(d), configured});
    }
    return out;
}

types::Result<std::vector<SecretState>> SkillSecretsService::declared(std::string_view name) const {
    auto skills = loader_->snapshot();
    auto it = skills->find(std::string(name));
    if (it == skills->end() || it->second.owner_agent_id) return std::unexpected(CoreError::not_found());
    return secret_states(*store_, it->second);
}

SkillResult<void> SkillSecretsService::store(std::string_view name, const std::optional<std::string>& key,
                                             const std::optional<std::string>& value) const {
    auto refused = [](const char* why) { return std::unexpected(SkillFailure(CoreError::validation(why))); };
    if (!key) return refused("key required");
    if (!value) return refused("value required");
    if (value->empty()) return refused("value must not be empty");
    auto sealed = encryptor_->seal(*value);
    if (!sealed) {
        // The cipher's own failures already read "encryption failed: …".
        const std::string& why = sealed.error().message;
        return std::unexpected(SkillFailure(CoreError::internal(
            sealed.error().is(secrets::SealError::Kind::Cipher) ? why : "encryption failed: " + why)));
    }
    auto stored = db::set_skill_secret_unless_plain(*store_, name, *key, *sealed);
    if (!stored) return std::unexpected(SkillFailure(std::move(stored.error())));
    if (!*stored)
        return std::unexpected(SkillConflict{"'" + *key + "' is a plain setting of skill '" + std::string(name) +
                                             "', not a secret"});
    return {};
}

types::Result<void> SkillSecretsService::remove(std::string_view name, std::string_view key) const {
    auto removed = db::delete_skill_secret(*store_, name, key);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return {};
}

}  // namespace orvo::server
