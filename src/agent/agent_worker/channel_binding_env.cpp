#include "agent/agent_worker/channel_binding_env.h"

#include "core/process.h"
#include "secrets/credential.h"

namespace orvo::agent::worker {

bool is_channel_setting_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return name != "PATH" && name != "HOME" && !core::is_blocked_env_name(name);
}

ChannelBindingEnv channel_binding_env(const std::map<std::string, std::string>& settings) {
    ChannelBindingEnv env;
    for (const auto& [name, stored] : settings) {
        if (!is_channel_setting_name(name)) {
            env.refused.push_back(name + ": not a name a plugin's environment may take");
            continue;
        }
        auto value = secrets::decrypt_secret(stored);
        if (!value) {
            env.refused.push_back(name + ": the stored value does not open (" + value.error() + ")");
            continue;
        }
        env.pairs.emplace_back(name, std::move(*value));
    }
    return env;
}

}  // namespace orvo::agent::worker
