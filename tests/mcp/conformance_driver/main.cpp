// A small MCP client program for the conformance suite's client scenarios:
// it takes the server URL as its last argument, opens the session, lists
// the tools and calls each one ("add_numbers" with two numbers, the rest
// with no arguments), then ends the session. Exit 0 when all of it worked.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "mcp/http_transport.h"
#include "net/http_client.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <server url>\n", argv[0]);
        return 2;
    }
    orvo::net::HttpClient::Options o;
    o.timeout = std::chrono::milliseconds(30'000);
    o.user_agent = "orvo-mcp/1.0";
    o.use_env_proxy = false;
    auto http = std::make_shared<orvo::net::HttpClient>(o);
    orvo::mcp::HttpSession session(http, argv[argc - 1], {}, nullptr);
    if (auto r = session.initialize(); !r) {
        std::fprintf(stderr, "initialize: %s\n", r.error().to_string().c_str());
        return 1;
    }
    auto tools = session.list_tools();
    if (!tools) {
        std::fprintf(stderr, "tools/list: %s\n", tools.error().to_string().c_str());
        return 1;
    }
    int failures = 0;
    for (const auto& tool : *tools) {
        nlohmann::json args = nlohmann::json::object();
        if (tool.name == "add_numbers") args = {{"a", 2}, {"b", 3}};
        auto r = session.call_tool(tool.name, args);
        if (!r) {
            std::fprintf(stderr, "tools/call %s: %s\n", tool.name.c_str(), r.error().to_string().c_str());
            ++failures;
            continue;
        }
        std::printf("%s: %s\n", tool.name.c_str(), r->text.c_str());
    }
    session.close();
    return failures == 0 ? 0 : 1;
}
