#pragma once
// What the MCP tests share: the scripted stdio server, the pinned peers
// (the reference server started in one of its HTTP modes), and a registrar
// that records what the bridge asked of it.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/process.h"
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

// A loopback port nothing listens on just now.
inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The reference server in one of its HTTP modes ("streamableHttp", "sse")
// on `port`, up once it names the port. Its standard error stays open.
struct RunningPeer {
    core::ChildProcess child;
    core::OwnedFd err;
    core::ChildProcess* operator->() { return &child; }
};

inline std::optional<RunningPeer> start_everything(const char* mode, int port) {
    core::SpawnOptions so;
    so.program = peer_node();
    so.args = {everything_server().string(), mode};
    so.env = core::allowlisted_environment();
    so.env["PORT"] = std::to_string(port);
    auto child = core::spawn_process(so);
    EXPECT_TRUE(child);
    if (!child) return std::nullopt;
    auto out = child->take_stderr();  // where the server tells its port
    std::string seen;
    const std::string ready = std::to_string(port);  // both modes name the port once they listen
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find(ready) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        if (core::read_some(out.get(), seen, std::chrono::milliseconds(500)) == 0) break;
    EXPECT_NE(seen.find(ready), std::string::npos) << seen;
    if (seen.find(ready) == std::string::npos) {
        child->signal_group(SIGKILL);
        return std::nullopt;
    }
    return RunningPeer{std::move(*child), std::move(out)};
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
