// A scripted MCP server over stdio for the tests: one behaviour per run,
// named by the first argument, for what real servers seldom or never send.
// Every line it receives is appended to the file named by FAKE_MCP_LOG
// when that variable is set.
//
//   fake-mcp-stdio-server normal|crlf|noise|ping|stderr|exit_mid|not_utf8|paged|error_init|silent|long_line|
//                         many_tools|exit_once|slow_pages|big_list|gated_list
//
// gated_list, on each tools/list, creates the file named by FAKE_MCP_MARK
// and answers once the file named by FAKE_MCP_GATE exists.
// big_list lists one tool whose description is 17 MiB long.
// slow_pages answers each tools/list after 200 ms, always with a next page.
// many_tools lists 100,000 tools on one page. exit_once, when the file
// named by FAKE_MCP_MARK does not exist yet, creates it and exits with
// status 7 shortly after answering tools/list; later runs exit at once with
// status 8 while the file named by FAKE_MCP_GATE exists, else stay up.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

std::string g_mode;
std::string g_eol = "\n";

void out(const std::string& text) {
    std::string line = text + g_eol;
    (void)!::write(1, line.data(), line.size());
}

void answer(const json& id, const json& result) { out(json{{"id", id}, {"jsonrpc", "2.0"}, {"result", result}}.dump()); }

json tools_page(int page) {
    json echo = {{"name", "echo"},
                 {"description", "Echoes back the input"},
                 {"inputSchema", {{"type", "object"}, {"properties", {{"message", {{"type", "string"}}}}}}}};
    if (g_mode == "many_tools") {
        json tools = json::array();
        for (int i = 0; i < 100'000; ++i)
            tools.push_back({{"description", "Tool number " + std::to_string(i)},
                             {"inputSchema", {{"type", "object"}}},
                             {"name", "tool_" + std::to_string(i)}});
        return {{"tools", std::move(tools)}};
    }
    if (g_mode == "big_list") return {{"tools", json::array({{{"description", std::string(17 << 20, 'd')}, {"name", "big"}}})}};
    if (g_mode == "slow_pages") {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return {{"nextCursor", "page-" + std::to_string(page + 1)}, {"tools", json::array({{{"name", "tool_" + std::to_string(page)}}})}};
    }
    if (g_mode == "paged") {
        json tools = json::array({{{"name", "tool_" + std::to_string(page)}}});
        json r = {{"tools", tools}};
        if (page < 3) r["nextCursor"] = "page-" + std::to_string(page + 1);
        return r;
    }
    return {{"tools", json::array({echo, {{"description", "entry without a name"}}, {{"name", "env"}},
                                   {{"name", "slow"}}})}};
}

std::string read_line() {
    std::string line;
    if (!std::getline(std::cin, line)) std::exit(0);
    if (const char* log = std::getenv("FAKE_MCP_LOG")) std::ofstream(log, std::ios::app) << line << "\n";
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    g_mode = argc > 1 ? argv[1] : "normal";
    if (g_mode == "crlf") g_eol = "\r\n";
    std::ios::sync_with_stdio(false);
    const char* mark = std::getenv("FAKE_MCP_MARK");
    const char* gate = std::getenv("FAKE_MCP_GATE");
    if (g_mode == "exit_once" && mark && gate && std::ifstream(mark) && std::ifstream(gate)) return 8;
    while (true) {
        json msg = json::parse(read_line(), nullptr, false);
        if (!msg.is_object() || !msg.contains("method") || !msg.contains("id")) continue;
        json id = msg["id"];
        std::string method = msg["method"];
        if (method == "initialize") {
            if (g_mode == "error_init") {
                out(json{{"error", {{"code", -32603}, {"message", "not today"}}}, {"id", id}, {"jsonrpc", "2.0"}}.dump());
                continue;
            }
            answer(id, {{"capabilities", {{"tools", json::object()}}},
                        {"protocolVersion", "2025-06-18"},
                        {"serverInfo", {{"name", "fake"}, {"version", "1"}}}});
        } else if (method == "tools/list") {
            int page = 1;
            if (msg["params"].contains("cursor")) page = std::stoi(msg["params"]["cursor"].get<std::string>().substr(5));
            if (g_mode == "gated_list" && mark && gate) {
                std::ofstream(mark) << "listing\n";
                while (!std::ifstream(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            answer(id, tools_page(page));
            if (g_mode == "exit_once" && mark && !std::ifstream(mark)) {
                std::ofstream(mark) << "exited\n";
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::_Exit(7);
            }
        } else if (method == "tools/call") {
            std::string name = msg["params"]["name"];
            json args = msg["params"]["arguments"];
            if (g_mode == "exit_mid") std::_Exit(3);
            if (g_mode == "not_utf8") {
                out("{\"id\":1,\"text\":\"\xff\xfe\"}");
                continue;
            }
            if (g_mode == "silent") continue;
            if (g_mode == "stderr") {
                // More than a pipe holds: a client that does not read it stalls us.
                std::string noise(256 * 1024, 'e');
                for (std::size_t off = 0; off < noise.size();) {
                    ssize_t n = ::write(2, noise.data() + off, noise.size() - off);
                    if (n <= 0) std::_Exit(4);
                    off += static_cast<std::size_t>(n);
                }
            }
            if (g_mode == "long_line") {
                out(std::string(2 << 20, 'x'));
                continue;
            }
            if (g_mode == "noise") {
                out("this is not json");
                out("   ");
                out(json{{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"level", "info"}}}}.dump());
                out(json{{"id", std::to_string(id.get<long long>())}, {"jsonrpc", "2.0"}, {"result", {}}}.dump());
                out(json{{"id", id.get<long long>() + 0.5}, {"jsonrpc", "2.0"}, {"result", {}}}.dump());
            }
            std::string extra;
            if (g_mode == "ping") {
                out(json{{"id", "srv-1"}, {"jsonrpc", "2.0"}, {"method", "ping"}}.dump());
                json pong = json::parse(read_line(), nullptr, false);
                out(json{{"id", id}, {"jsonrpc", "2.0"}, {"method", "sampling/createMessage"}, {"params", json::object()}}.dump());
                json refused = json::parse(read_line(), nullptr, false);
                extra = " pong=" + pong.dump() + " refused=" + refused.dump();
            }
            if (name == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 200)));
            if (name == "env") {
                const char* v = std::getenv(args.value("name", "").c_str());
                answer(id, {{"content", json::array({{{"type", "text"}, {"text", v ? v : "(unset)"}}})}});
                continue;
            }
            answer(id, {{"content", json::array({{{"type", "text"}, {"text", "Echo: " + args.value("message", "") + extra}}})}});
        } else if (method == "ping") {
            answer(id, json::object());
        } else {
            out(json{{"error", {{"code", -32601}, {"message", "Method not found"}}}, {"id", id}, {"jsonrpc", "2.0"}}.dump());
        }
    }
}
