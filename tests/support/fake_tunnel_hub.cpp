#include "support/fake_tunnel_hub.h"
#include "support/eventually.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/encoding.h"
#include "net/http_client.h"

extern char** environ;

namespace orvo::test {

namespace {

const char* kPeers = ORVO_TUNNEL_PEERS_DIR;
const char* kScript = ORVO_TUNNEL_HUB_SCRIPT;

}  // namespace

bool FakeTunnelHub::available(std::string* why) {
    namespace fs = std::filesystem;
    if (!fs::exists(fs::path(kPeers) / "node_modules" / "yamux-js") || !fs::exists(fs::path(kPeers) / "node_modules" / "ws")) {
        if (why) *why = "tunnel peers not installed (cd tests/tunnel-peers && npm ci)";
        return false;
    }
    if (std::system("node --version >/dev/null 2>&1") != 0) {
        if (why) *why = "node not found";
        return false;
    }
    return true;
}

FakeTunnelHub::FakeTunnelHub(std::string token) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string modules = std::string(kPeers) + "/node_modules";
    std::vector<std::string> args = {"node", kScript, token, modules};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    if (rc != 0) {
        pid_ = -1;
        ::close(out[0]);
        return;
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    if (line.starts_with("PORT ")) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

FakeTunnelHub::~FakeTunnelHub() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string FakeTunnelHub::url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/tunnel/connect"; }

std::optional<nlohmann::json> FakeTunnelHub::call(const std::string& path, const nlohmann::json& body) const {
    net::HttpClient client;
    auto req = net::HttpRequest::post_json("http://127.0.0.1:" + std::to_string(port_) + path, body.dump());
    req.timeout = std::chrono::seconds(60);
    auto res = client.send(req);
    if (!res || res->status != 200) return std::nullopt;
    auto j = nlohmann::json::parse(res->body, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

FakeTunnelHub::State FakeTunnelHub::state() const {
    State s;
    auto j = call("/control/state", nlohmann::json::object());
    if (!j) return s;
    s.connections = j->value("connections", 0);
    s.refused = j->value("refused", 0);
    s.authorization = j->value("authorization", "");
    s.open = j->value("open", false);
    return s;
}

bool FakeTunnelHub::wait_open(std::chrono::milliseconds limit) const {
    return eventually([&] { return state().open; }, limit, std::chrono::milliseconds(20));
}

std::optional<std::vector<FakeTunnelHub::Answer>> FakeTunnelHub::request(const std::string& raw, int count) const {
    auto j = call("/control/request", {{"raw", core::encode_base64(raw)}, {"count", count}});
    if (!j) return std::nullopt;
    std::vector<Answer> out;
    for (const auto& a : (*j)["answers"]) {
        auto bytes = core::decode_base64(a["response"].get<std::string>());
        out.push_back({bytes ? *bytes : std::string(), a["end"].get<std::string>()});
    }
    return out;
}

std::optional<FakeTunnelHub::SocketResult> FakeTunnelHub::websocket(const std::string& path,
                                                                    const std::vector<std::string>& send,
                                                                    const std::string& until, const std::string& origin,
                                                                    std::chrono::milliseconds wait) const {
    auto j = call("/control/ws",
                  {{"path", path}, {"send", send}, {"until", until}, {"origin", origin}, {"wait", wait.count()}});
    if (!j) return std::nullopt;
    SocketResult r;
    for (const auto& m : (*j)["received"]) r.received.push_back(m.get<std::string>());
    r.close = (*j)["close"].get<int>();
    return r;
}

bool FakeTunnelHub::close_tunnel() const { return call("/control/close", nlohmann::json::object()).has_value(); }

}  // namespace orvo::test
