#pragma once
// The secrets a skill declares in its front matter ("secrets" in its
// metadata) and the values stored for them: sealed ("enc:…") in
// plugin_settings under the skill's registry row, marked secret, never read
// back in plain or sealed form by these routes. Only the keys tell whether
// a declared secret is configured.
//
//   SkillSecretsService secrets(*loader, *store, secrets::credential_encryptor());
//   auto listed = secrets.declared("mailer");      // NotFound when no such skill
//   auto put = secrets.store("mailer", key, value);
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/skills/skill_failure.h"
#include "tools/execute/skill_reader.h"

namespace orvo::db {
class Store;
}
namespace orvo::secrets {
class CredentialEncryptor;
}
namespace orvo::tools {
class SkillLoader;
struct Skill;
}

namespace orvo::server {

struct SecretState {
    tools::SkillSecretDeclaration declaration;
    bool configured = false;
};

// The skill's declarations in order, each with whether a value is stored
// under exactly its key; a failed read of the stored keys makes none
// configured.
std::vector<SecretState> secret_states(const db::Store& store, const tools::Skill& skill);

class SkillSecretsService {
public:
    // All three must outlive the service.
    SkillSecretsService(const tools::SkillLoader& loader, const db::Store& store,
                        const secrets::CredentialEncryptor& encryptor)
        : loader_(&loader), store_(&store), encryptor_(&encryptor) {}

    // The declared secrets of the loaded skill of that name that belongs to
    // no agent; NotFound when there is none.
    types::Result<std::vector<SecretState>> declared(std::string_view name) const;
    // Seals and stores a value for any skill name and key. Validation
    // "key required", "value required" or "value must not be empty"; a key
    // that holds a plain setting of the skill is refused (conflict) and
    // keeps its value.
    SkillResult<void> store(std::string_view name, const std::optional<std::string>& key,
                            const std::optional<std::string>& value) const;
    // Removes the stored secret of the key, when there is one.
    types::Result<void> remove(std::string_view name, std::string_view key) const;

private:
    const tools::SkillLoader* loader_;
    const db::Store* store_;
    const secrets::CredentialEncryptor* encryptor_;
};

}  // namespace orvo::server
