#pragma once
// Model providers that plugins add: each provider a plugin's manifest
// declares answers chat requests through the plugin's own executable. One
// process per request: the request goes to its standard input as one JSON
// document, and its standard output comes back as one JSON object per line:
//
//   {"type":"text","content":"Hel"}
//   {"type":"tool_call","id":"c1","name":"search","input":{"q":"x"}}
//   {"type":"error","content":"quota exceeded"}
//   {"type":"done","usage":{"input_tokens":12,"output_tokens":3}}
//
// The stream ends with one final end event when the output ends (or the
// plugin's time runs out); the process is then killed.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "qapp/plugins/plugin_store.h"
#include "server/providers/plugin_provider_lines.h"

namespace orvo::agent {
class ProviderList;
}

namespace orvo::server {

class PluginProvider final : public ai::Provider {
public:
    PluginProvider(std::string id, std::string display_name, std::filesystem::path executable,
                   std::string chat_command, std::string plugin, qapp::PluginStoreHandle store);

    std::string id() const override { return id_; }
    std::string name() const override { return display_name_; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    ai::StreamResult stream(const ai::ChatRequest& request) override;

private:
    std::string id_;
    std::string display_name_;
    std::filesystem::path executable_;
    std::string chat_command_;
    std::string plugin_;
    qapp::PluginStoreHandle store_;
};

// The request document a plugin provider reads: messages, tools (when
// any), tool_choice (when not automatic), max_tokens, temperature, system,
// static_system, model (when not empty), enable_thinking, metadata and
// cache_breakpoints (when given), compact, in that order.
std::string plugin_provider_request(const ai::ChatRequest& request);

// One provider per declaration of each listed plugin (each plugin once)
// whose executable resolves, "registered plugin provider" logged for each.
std::vector<ai::ProviderHandle> start_plugin_providers(const qapp::PluginStoreHandle& store);
// The same, each also added to the end of `list`.
std::vector<ai::ProviderHandle> start_plugin_providers(const qapp::PluginStoreHandle& store, agent::ProviderList& list);

}  // namespace orvo::server
