#pragma once
// The variables a channel binding's settings add to its plugin's process
// (an agent's own bot identity, say). A name is upper-case letters, digits
// and "_" not starting with a digit, never one of the names no child may
// inherit, nor PATH or HOME; a value is kept sealed ("enc:") in the
// database and opened here, only for the child's environment.
//
//   auto env = channel_binding_env(binding.config);
//   for (auto& [name, value] : env.pairs) runner = qapp::add_runner_env(std::move(runner), name, value);
//   for (auto& r : env.refused) log().warn("channel binding setting refused", {{"detail", r}});
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::agent::worker {

struct ChannelBindingEnv {
    std::vector<std::pair<std::string, std::string>> pairs;  // in name order
    std::vector<std::string> refused;                        // "{name}: {why}", never a value
};

bool is_channel_setting_name(std::string_view name);
ChannelBindingEnv channel_binding_env(const std::map<std::string, std::string>& settings);

}  // namespace orvo::agent::worker
