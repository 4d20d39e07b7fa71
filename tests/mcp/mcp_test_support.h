#pragma once
// What the MCP tests share: the scripted stdio server, the pinned peers,
// and a registrar that records what the bridge asked of it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcp/bridge.h"
#include "mcp/tool_def.h"

namespace orvo::mcp::test {

inline StdioServerConfig fake_server(const std::string& mode) {
    return StdioServerConfig{ORVO_FAKE_MCP_STDIO, {mode}, {}};
}

inline std::string fake_server_config_json(const std::string& mode) {
    return std::string(R"({"args":[")") + mode + R"("],"command":")" + ORVO_FAKE_MCP_STDIO + R"(","env":{}})";
}

inline std::filesystem::path peers_dir() { return ORVO_MCP_PEERS_DIR; }
inline std::filesystem::path peer_node() { return peers_dir() / "node_modules/node/bin/node"; }
inline std::filesystem::path everything_server() {
    return peers_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}
inline bool peers_installed() { return std::filesystem::exists(everything_server()); }

// Whether a process of group `pgid` is still running (zombies left to a
// parent that never reaps do not count).
inline bool group_has_live_process(int pgid) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == pgid && state != 'Z' && state != 'X') return true;
    }
    return false;
}

class RecordingRegistrar : public McpToolRegistrar {
public:
    struct Proxy {
        std::string name, server_tool, description, integration;
        bool has_schema = false;
    };
    void register_mcp_proxy(std::string_view name, std::string_view server_tool_name, std::string_view description,
                            core::OptionalJson input_schema, std::string_view integration_id) override {
        std::lock_guard lk(mu);
        proxies.push_back({std::string(name), std::string(server_tool_name), std::string(description),
                           std::string(integration_id), input_schema.has_value()});
    }
    void unregister_mcp_proxy(std::string_view name) override {
        std::lock_guard lk(mu);
        unregistered.emplace_back(name);
    }
    void sync_mcp_tool_permissions(std::string_view integration_id, const std::vector<std::string>& names) override {
        std::lock_guard lk(mu);
        synced.emplace_back(std::string(integration_id), names);
    }
    std::mutex mu;
    std::vector<Proxy> proxies;
    std::vector<std::string> unregistered;
    std::vector<std::pair<std::string, std::vector<std::string>>> synced;
};

}  // namespace orvo::mcp::test
