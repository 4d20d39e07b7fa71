// The interface socket under load: hub events fanned out to ten connected
// clients over real WebSockets, and the latency a chat run adds between a
// provider's token and the client's "chat_stream" frame (fake provider in
// process, real runner, real migrated database, real server on loopback;
// the clients read with bare sockets, so what is measured is the server).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "ai/provider.h"
#include "core/log.h"
#include "db/store.h"
#include "core/runtime.h"
#include "net/http_server.h"
#include "server/test_app_state.h"
#include "server/runs/event_hub.h"
#include "server/runs/lane_queue.h"
#include "server/router.h"
#include "server/router_parts.h"
#include "server/runs/run_registry.h"
#include "support/raw_ws_client.h"
#include "tools/registry.h"

namespace {

using namespace orvo;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Streams one answer of `count` tokens, `gap` apart, stamping when each
// token leaves the provider.
class PacedProvider final : public ai::Provider {
public:
    PacedProvider(int count, std::chrono::milliseconds gap) : count_(count), gap_(gap) {}
    std::string id() const override { return "paced"; }
    std::string name() const override { return "paced"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    ai::StreamResult stream(const ai::ChatRequest& request) override {
        auto [tx, rx] = ai::make_stream_channel();
        auto cancel = request.cancel.value_or(core::CancellationToken::none());
        core::spawn([this, tx = std::move(tx), cancel]() mutable {
            for (int i = 0; i < count_; ++i) {
                if (cancel.wait_for(gap_)) return;
                auto text = " tok" + std::to_string(i) + ";";
                {
                    std::lock_guard lk(mu_);
                    sent_at_[text] = Clock::now();
                }
                if (tx.send_until(ai::StreamEvent::text_delta(text), cancel) != core::TrySendResult::Ok) return;
            }
            tx.send_until(ai::StreamEvent::done("end_turn"), cancel);
        });
        return std::move(rx);
    }
    std::optional<Clock::time_point> sent_at(const std::string& token) {
        std::lock_guard lk(mu_);
        auto it = sent_at_.find(token);
        if (it == sent_at_.end()) return std::nullopt;
        return it->second;
    }

private:
    int count_;
    std::chrono::milliseconds gap_;
    std::mutex mu_;
    std::map<std::string, Clock::time_point> sent_at_;
};

struct SocketServer {
    explicit SocketServer(std::shared_ptr<ai::Provider> provider = nullptr,
                          std::shared_ptr<tools::ToolRegistry> tools = nullptr) {
        core::init_logging({.dir = {}, .filter = "warn", .console = true});
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        auto opened = db::open_store((dir / "orvo.db").string());
        if (!opened) std::abort();
        auto& s = state;
        s.config().Auth.AccessSecret = "bench-chat-socket-secret-0123456789abcdef";
        s.config().App.Domain = "localhost";
        s.store() = *opened;
        s.hub() = std::make_shared<server::EventHub>();
        s.run_registry() = server::RunRegistry::create();
        s.lanes() = std::make_shared<server::LaneManager>();
        s.main_lane() = s.lanes()->lane("main");
        s.providers() = std::make_shared<agent::ProviderList>();
        if (provider) s.providers()->replace({provider});
        agent::RunnerServices services;
        services.sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(s.store()));
        services.providers = s.providers();
        services.data_dir = dir / "data";
        services.tool_registry = std::move(tools);
        s.runner() = std::make_shared<agent::Runner>(std::move(services));
        net::ServerOptions opts;
        opts.host = "127.0.0.1";
        opts.port = 0;
        http = std::make_unique<net::HttpServer>(state.router(state.default_router_parts()),
                                                 opts);
        if (!http->start()) std::abort();
    }
    ~SocketServer() {
        if (state.run_registry()) state.run_registry()->cancel_all_runs();
        http->stop(2s);
        if (state.lanes()) state.lanes()->shutdown();
        state = server::test::TestAppState();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // A client on a bare socket past its welcome: reading costs the bench
    // next to nothing, so what is measured is the server.
    std::unique_ptr<test::RawWsClient> raw_client() const {
        auto c = std::make_unique<test::RawWsClient>(http->port());
        if (!c->ok() || !c->next_text()) std::abort();
        return c;
    }

    std::filesystem::path dir;
    server::test::TestAppState state;
    std::unique_ptr<net::HttpServer> http;
};

// "seq":N in a frame's text, without a full parse on the client side.
long seq_of(const std::string& text) {
    auto at = text.find("\"seq\":");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + 6, nullptr, 10);
}

// Publishes `events` "chat_stream" events (through `publish`, given each
// event's data) while every client reads them all, keeping at most `window`
// events ahead of the slowest client; `wait` runs before each wait for the
// clients. The seconds it took, or none when a client missed events.
template <class Publish, class Wait>
std::optional<double> fan_out(std::vector<std::unique_ptr<test::RawWsClient>>& clients, long events, long window,
                              Publish publish, Wait wait) {
    std::vector<std::atomic<long>> seen(clients.size());
    for (auto& s : seen) s = -1;
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        readers.emplace_back([&, i] {
            while (seen[i] < events - 1) {
                auto m = clients[i]->next_text();
                if (!m) return;
                seen[i] = seq_of(*m);
            }
        });
    }
    auto slowest = [&] {
        long m = events;
        for (auto& s : seen) m = std::min(m, s.load());
        return m;
    };
    auto start = Clock::now();
    for (long i = 0; i < events; ++i) {
        if (i - slowest() > window) {
            wait();
            while (i - slowest() > window) std::this_thread::yield();
        }
        json data = json::object();
        data["agentId"] = "";
        data["content"] = "word ";
        data["seq"] = i;
        data["session_id"] = "bench";
        data["turn_id"] = "t-1";
        publish(std::move(data));
    }
    wait();
    for (auto& r : readers) r.join();
    if (slowest() != events - 1) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Events per second published on the hub and delivered, every one, to each
// of ten clients. The publisher keeps at most `window` events ahead of the
// slowest client, so nothing is skipped and every event is counted as
// delivered ten times.
void BM_HubFanOutTenClients(benchmark::State& st) {
    constexpr int kClients = 10;
    constexpr long kEvents = 50'000;
    const long window = st.range(0);
    SocketServer srv;
    std::int64_t published = 0;
    for (auto _ : st) {
        std::vector<std::unique_ptr<test::RawWsClient>> clients;
        for (int i = 0; i < kClients; ++i) clients.push_back(srv.raw_client());
        auto secs = fan_out(
            clients, kEvents, window,
            [&](json data) { srv.state.hub()->broadcast_event("chat_stream", std::move(data)); }, [] {});
        if (!secs) st.SkipWithError("a client missed events");
        st.SetIterationTime(secs.value_or(0));
        published += kEvents;
    }
    st.counters["events_per_s"] = benchmark::Counter(static_cast<double>(published), benchmark::Counter::kIsRate);
    st.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(published * kClients), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HubFanOutTenClients)->Arg(128)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// A listening socket on an ephemeral loopback port, closed with the object.
struct LoopbackListener {
    explicit LoopbackListener(int backlog) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::abort();
        }
        port = ntohs(addr.sin_port);
    }
    ~LoopbackListener() { ::close(fd); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    int fd;
    std::uint16_t port = 0;
};

// A connected loopback TCP pair: `sender` (no Nagle delay) and `receiver`.
struct LoopbackPair {
    LoopbackPair() {
        LoopbackListener listener(1);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(listener.port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sender = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(sender, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
        receiver = ::accept(listener.fd, nullptr, nullptr);
        int one = 1;
        ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~LoopbackPair() {
        ::close(sender);
        ::close(receiver);
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
    int sender = -1;
    int receiver = -1;
};

// The reference for the one above: no hub, no server, the same events made
// into the same JSON text and WebSocket frames and sent to ten bare clients
// on loopback by the publishing thread. With Arg 1 frames are queued per
// client and each queue goes out in one send whenever the publisher would
// wait for the clients (one write per burst); with Arg 0 every frame is sent
// at once (one write per frame). The clients read as above.
class BareFanOut {
public:
    BareFanOut(bool batched, int clients) : batched_(batched), listener_(clients) {
        std::thread acceptor([&] {
            for (int i = 0; i < clients; ++i) {
                int fd = ::accept(listener_.fd, nullptr, nullptr);
                if (fd < 0) std::abort();
                std::string req;
                char buf[1024];
                while (req.find("\r\n\r\n") == std::string::npos) {
                    auto n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) std::abort();
                    req.append(buf, static_cast<std::size_t>(n));
                }
                // The bare client checks the status line only.
                const std::string ok =
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
                send_all(fd, ok);
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                peers_.push_back({fd, {}});
            }
        });
        for (int i = 0; i < clients; ++i) {
            clients_.push_back(std::make_unique<test::RawWsClient>(listener_.port));
            if (!clients_.back()->ok()) std::abort();
        }
        acceptor.join();
    }
    ~BareFanOut() {
        for (auto& p : peers_) ::close(p.fd);
    }
    std::vector<std::unique_ptr<test::RawWsClient>>& clients() { return clients_; }

    void publish(const std::string& text) {
        std::string frame;
        frame.push_back(static_cast<char>(0x81));
        if (text.size() < 126) {
            frame.push_back(static_cast<char>(text.size()));
        } else {
            frame.push_back(static_cast<char>(126));
            frame.push_back(static_cast<char>(text.size() >> 8));
            frame.push_back(static_cast<char>(text.size()));
        }
        frame += text;
        for (auto& p : peers_) {
            if (batched_) {
                p.queued += frame;
            } else {
                send_all(p.fd, frame);
            }
        }
    }
    void flush() {
        for (auto& p : peers_) {
            if (p.queued.empty()) continue;
            send_all(p.fd, p.queued);
            p.queued.clear();
        }
    }

private:
    struct Peer {
        int fd;
        std::string queued;
    };
    static void send_all(int fd, const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            auto n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) std::abort();
            at += static_cast<std::size_t>(n);
        }
    }
    bool batched_;
    LoopbackListener listener_;
    std::vector<Peer> peers_;
    std::vector<std::unique_ptr<test::RawWsClient>> clients_;
};

void BM_BareFanOutTenClients(benchmark::State& st) {
    constexpr int kClients = 10;
    constexpr long kEvents = 50'000;
    constexpr long kWindow = 128;
    std::int64_t published = 0;
    for (auto _ : st) {
        BareFanOut bare(st.range(0) != 0, kClients);
        auto secs = fan_out(
            bare.clients(), kEvents, kWindow,
            [&](json data) { bare.publish(json{{"type", "chat_stream"}, {"data", std::move(data)}}.dump()); },
            [&] { bare.flush(); });
        if (!secs) st.SkipWithError("a client missed events");
        st.SetIterationTime(secs.value_or(0));
        published += kEvents;
    }
    st.counters["events_per_s"] = benchmark::Counter(static_cast<double>(published), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareFanOutTenClients)->ArgName("batched")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// The middle of the values (of an even count, the upper of the two middle
// ones); 0 for none.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The two above side by side in one run, alternating (the hub first), five
// rounds: the median events/s of each, their min and max, and the ratio of
// the medians, so that a slower hub shows against the same machine's bare
// batched server (the target: a ratio of 0.5 or more, and 100k events/s).
void BM_HubFanOutAgainstBare(benchmark::State& st) {
    constexpr int kClients = 10;
    constexpr long kEvents = 50'000;
    constexpr long kWindow = 128;
    constexpr int kRounds = 5;
    std::vector<double> hub, bare;
    for (auto _ : st) {
        SocketServer srv;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::unique_ptr<test::RawWsClient>> clients;
            for (int i = 0; i < kClients; ++i) clients.push_back(srv.raw_client());
            auto secs = fan_out(
                clients, kEvents, kWindow,
                [&](json data) { srv.state.hub()->broadcast_event("chat_stream", std::move(data)); }, [] {});
            if (!secs) return st.SkipWithError("a client missed events");
            hub.push_back(kEvents / *secs);

            BareFanOut reference(true, kClients);
            auto ref_secs = fan_out(
                reference.clients(), kEvents, kWindow,
                [&](json data) { reference.publish(json{{"type", "chat_stream"}, {"data", std::move(data)}}.dump()); },
                [&] { reference.flush(); });
            if (!ref_secs) return st.SkipWithError("a bare client missed events");
            bare.push_back(kEvents / *ref_secs);
        }
    }
    st.counters["hub_median"] = median(hub);
    st.counters["hub_min"] = *std::min_element(hub.begin(), hub.end());
    st.counters["hub_max"] = *std::max_element(hub.begin(), hub.end());
    st.counters["bare_median"] = median(bare);
    st.counters["bare_min"] = *std::min_element(bare.begin(), bare.end());
    st.counters["bare_max"] = *std::max_element(bare.begin(), bare.end());
    st.counters["ratio"] = median(hub) / median(bare);
}
BENCHMARK(BM_HubFanOutAgainstBare)->Iterations(1)->Unit(benchmark::kSecond);

// Time from a token leaving the provider to its "chat_stream" frame being
// read by the client, through the runner, the chat run task, the hub and
// the socket. Tokens come 30 ms apart, past the run's 25 ms coalescing, so
// each goes out in its own frame.
void BM_TokenToFrameLatency(benchmark::State& st) {
    constexpr int kTokens = 200;
    auto provider = std::make_shared<PacedProvider>(kTokens, 30ms);
    SocketServer srv(provider);
    std::vector<double> micros;
    int round = 0;
    for (auto _ : st) {
        auto c = srv.raw_client();
        json chat = {{"type", "chat"}, {"data", {{"prompt", "go"}, {"session_id", "bench-" + std::to_string(round++)}}}};
        if (!c->send_text(chat.dump())) std::abort();
        while (true) {
            auto m = c->next_text();
            if (!m) break;
            // The frame is in: what follows is the client's own work.
            auto got = Clock::now();
            auto f = json::parse(*m, nullptr, false);
            auto type = f.is_object() ? f.value("type", "") : "";
            if (type == "chat_complete") break;
            if (type != "chat_stream") continue;
            // One frame may hold several tokens if the machine stalled; the
            // first one in it waited longest.
            auto content = f["data"].value("content", "");
            auto end = content.find(';');
            if (end == std::string::npos) continue;
            if (auto sent = provider->sent_at(content.substr(0, end + 1))) {
                micros.push_back(std::chrono::duration<double, std::micro>(got - *sent).count());
            }
        }
    }
    std::sort(micros.begin(), micros.end());
    auto pick = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    st.counters["median_us"] = pick(0.5);
    st.counters["p99_us"] = pick(0.99);
    st.counters["frames"] = static_cast<double>(micros.size());
}
// Time from a hub event being published to its frame being read by one
// idle client: the socket's own share of the latency above.
void BM_HubEventToFrameLatency(benchmark::State& st) {
    SocketServer srv;
    auto c = srv.raw_client();
    std::vector<double> micros;
    for (auto _ : st) {
        for (int i = 0; i < 300; ++i) {
            std::this_thread::sleep_for(10ms);
            auto start = Clock::now();
            srv.state.hub()->broadcast_event("tick", json{{"seq", i}});
            if (!c->next_text()) std::abort();
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    st.counters["median_us"] = micros[micros.size() / 2];
    st.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_HubEventToFrameLatency)->Iterations(1)->Unit(benchmark::kSecond);
// Reads the small file named by "path": the tool of the tool-call measures
// (read-only, as the file read it stands for, so it takes the path of the
// calls that may run at once).
class ReadSmallFile final : public tools::Tool {
public:
    std::string_view name() const override { return "read_small"; }
    bool is_read_only(const json&) const override { return true; }
    std::string description() const override { return "reads a small file"; }
    json input_schema() const override {
        return {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}};
    }
    tools::ToolResult execute(const tools::ToolContext&, json input) const override {
        std::ifstream in(input.value("path", ""), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return tools::tool_result_ok(text.str());
    }
};

// Answers a prompt with one call of read_small, and the tool's result with
// a short text, stamping when each tool call leaves the provider.
class ToolCallProvider final : public ai::Provider {
public:
    explicit ToolCallProvider(std::filesystem::path file) : file_(std::move(file)) {}
    std::string id() const override { return "tool-calls"; }
    std::string name() const override { return "tool-calls"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    ai::StreamResult stream(const ai::ChatRequest& request) override {
        auto [tx, rx] = ai::make_stream_channel();
        const bool answered = !request.messages.empty() && request.messages.back().role == "tool";
        auto cancel = request.cancel.value_or(core::CancellationToken::none());
        core::spawn([this, answered, tx = std::move(tx), cancel]() mutable {
            if (answered) {
                tx.send_until(ai::StreamEvent::text_delta("read it"), cancel);
                tx.send_until(ai::StreamEvent::done("end_turn"), cancel);
                return;
            }
            ai::ToolCall call;
            call.id = "call-" + std::to_string(next_.fetch_add(1));
            call.name = "read_small";
            call.input = json{{"path", file_.string()}};
            {
                std::lock_guard lk(mu_);
                sent_at_[call.id] = Clock::now();
            }
            tx.send_until(ai::StreamEvent::tool(std::move(call)), cancel);
            tx.send_until(ai::StreamEvent::done("tool_use"), cancel);
        });
        return std::move(rx);
    }
    std::optional<Clock::time_point> take_sent_at(const std::string& id) {
        std::lock_guard lk(mu_);
        auto it = sent_at_.find(id);
        if (it == sent_at_.end()) return std::nullopt;
        auto at = it->second;
        sent_at_.erase(it);
        return at;
    }

private:
    std::filesystem::path file_;
    std::atomic<long> next_{0};
    std::mutex mu_;
    std::map<std::string, Clock::time_point> sent_at_;
};

std::filesystem::path small_file(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    auto path = dir / "notes.txt";
    std::ofstream(path) << std::string(2000, 'x') << "\n";
    return path;
}

SocketServer tool_call_server(std::shared_ptr<ToolCallProvider>& provider, const std::filesystem::path& file) {
    provider = std::make_shared<ToolCallProvider>(file);
    auto registry = tools::ToolRegistry::create();
    registry->register_tool(std::make_shared<ReadSmallFile>());
    return SocketServer(provider, registry);
}

// One chat with one tool call on an open client: the microseconds from the
// provider's tool-call event to the client reading the "tool_result" frame
// (none when no such frame came).
std::optional<double> chat_with_tool_call(test::RawWsClient& c, ToolCallProvider& provider, const std::string& session) {
    json chat = {{"type", "chat"}, {"data", {{"prompt", "read the notes"}, {"session_id", session}}}};
    if (!c.send_text(chat.dump())) std::abort();
    std::optional<double> micros;
    while (auto m = c.next_text()) {
        auto got = Clock::now();
        auto f = json::parse(*m, nullptr, false);
        if (!f.is_object() || !f["data"].is_object() || f["data"].value("session_id", "") != session) continue;
        const auto type = f.value("type", "");
        if (type == "chat_complete" || type == "chat_error") break;
        if (type != "tool_result") continue;
        if (auto sent = provider.take_sent_at(f["data"].value("tool_id", ""))) {
            micros = std::chrono::duration<double, std::micro>(got - *sent).count();
        }
    }
    return micros;
}

// The provider's tool-call event to the client's "tool_result" frame: the
// runner, the tool on its pool, the chat run task, the hub and the socket.
void BM_ToolCallToResultFrame(benchmark::State& st) {
    std::shared_ptr<ToolCallProvider> provider;
    std::filesystem::path files = std::filesystem::temp_directory_path() / ("orvo-bench-tool-" + std::to_string(::getpid()));
    {
        auto srv = tool_call_server(provider, small_file(files));
        std::vector<double> micros;
        int round = 0;
        for (auto _ : st) {
            auto c = srv.raw_client();
            for (int i = 0; i < 200; ++i) {
                auto m = chat_with_tool_call(*c, *provider, "bench-tool-" + std::to_string(round++));
                if (!m) {
                    st.SkipWithError("no tool_result frame");
                    break;
                }
                micros.push_back(*m);
            }
        }
        std::sort(micros.begin(), micros.end());
        auto pick = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
        st.counters["median_us"] = pick(0.5);
        st.counters["p99_us"] = pick(0.99);
        st.counters["calls"] = static_cast<double>(micros.size());
    }
    std::error_code ec;
    std::filesystem::remove_all(files, ec);
}
BENCHMARK(BM_ToolCallToResultFrame)->Iterations(2)->Unit(benchmark::kSecond);

// The reference for the one above: the same event through two bare hops,
// the provider's channel to a relay thread that reads the file and makes
// the frame, and a loopback socket to the reading client. `calls` events
// 5 ms apart; the microseconds of each.
std::vector<double> bare_relay_round(const std::filesystem::path& file, int calls) {
    LoopbackPair pair;
    const int writer = pair.sender;
    const int reader = pair.receiver;
    std::vector<double> micros;
    auto [tx, rx] = ai::make_stream_channel();
    std::thread relay([&, rx = std::move(rx)]() mutable {
        while (auto ev = rx.recv()) {
            if (!ev->tool_call) continue;
            std::ifstream in(ev->tool_call->input->value("path", ""), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            auto frame =
                json{{"type", "tool_result"}, {"data", {{"tool_id", ev->tool_call->id}, {"result", text.str()}}}}
                    .dump();
            std::uint32_t size = static_cast<std::uint32_t>(frame.size());
            frame.insert(0, reinterpret_cast<const char*>(&size), sizeof size);
            if (::send(writer, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
                std::abort();
            }
        }
    });
    for (int i = 0; i < calls; ++i) {
        std::this_thread::sleep_for(5ms);
        ai::ToolCall call;
        call.id = "call-" + std::to_string(i);
        call.name = "read_small";
        call.input = json{{"path", file.string()}};
        auto sent = Clock::now();
        if (!tx.send(ai::StreamEvent::tool(std::move(call)))) std::abort();
        std::uint32_t size = 0;
        if (::recv(reader, &size, sizeof size, MSG_WAITALL) != sizeof size) std::abort();
        std::string body(size, '\0');
        if (::recv(reader, body.data(), size, MSG_WAITALL) != static_cast<ssize_t>(size)) std::abort();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    tx.close();
    relay.join();
    return micros;
}

void BM_BareToolCallRelay(benchmark::State& st) {
    std::filesystem::path files =
        std::filesystem::temp_directory_path() / ("orvo-bench-relay-" + std::to_string(::getpid()));
    const auto file = small_file(files);
    std::vector<double> micros;
    for (auto _ : st) {
        auto round = bare_relay_round(file, 200);
        micros.insert(micros.end(), round.begin(), round.end());
    }
    std::error_code ec;
    std::filesystem::remove_all(files, ec);
    std::sort(micros.begin(), micros.end());
    st.counters["median_us"] = micros[micros.size() / 2];
    st.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_BareToolCallRelay)->Iterations(2)->Unit(benchmark::kSecond);

// The two above side by side in one run, alternating (the server first),
// six rounds of 100 calls each: the min, median and max of the rounds'
// medians for each, the p99 over all calls of each, and the ratio of the
// medians of the rounds' medians (the target: 0.5 ms, p99 2 ms).
void BM_ToolCallAgainstBareRelay(benchmark::State& st) {
    constexpr int kRounds = 6;
    constexpr int kCalls = 100;
    std::shared_ptr<ToolCallProvider> provider;
    std::filesystem::path files =
        std::filesystem::temp_directory_path() / ("orvo-bench-side-" + std::to_string(::getpid()));
    const auto file = small_file(files);
    std::vector<double> server_medians, bare_medians, server_all, bare_all;
    for (auto _ : st) {
        auto srv = tool_call_server(provider, file);
        auto c = srv.raw_client();
        for (int round = 0; round < kRounds; ++round) {
            std::vector<double> server;
            for (int i = 0; i < kCalls; ++i) {
                auto m = chat_with_tool_call(*c, *provider, "side-" + std::to_string(round) + "-" + std::to_string(i));
                if (!m) {
                    std::error_code ec;
                    std::filesystem::remove_all(files, ec);
                    return st.SkipWithError("no tool_result frame");
                }
                server.push_back(*m);
            }
            auto bare = bare_relay_round(file, kCalls);
            server_medians.push_back(median(server));
            bare_medians.push_back(median(bare));
            server_all.insert(server_all.end(), server.begin(), server.end());
            bare_all.insert(bare_all.end(), bare.begin(), bare.end());
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(files, ec);
    auto p99 = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[(v.size() - 1) * 99 / 100];
    };
    st.counters["server_min_us"] = *std::min_element(server_medians.begin(), server_medians.end());
    st.counters["server_median_us"] = median(server_medians);
    st.counters["server_max_us"] = *std::max_element(server_medians.begin(), server_medians.end());
    st.counters["server_p99_us"] = p99(server_all);
    st.counters["bare_min_us"] = *std::min_element(bare_medians.begin(), bare_medians.end());
    st.counters["bare_median_us"] = median(bare_medians);
    st.counters["bare_max_us"] = *std::max_element(bare_medians.begin(), bare_medians.end());
    st.counters["bare_p99_us"] = p99(bare_all);
    st.counters["ratio"] = median(server_medians) / median(bare_medians);
}
BENCHMARK(BM_ToolCallAgainstBareRelay)->Iterations(1)->Unit(benchmark::kSecond);

// Resident memory while chats with a tool call each run for a while, every
// chat in a session of its own, from four clients at once: the growth per
// 1,000 chats after the first 1,000 (the warm-up). The length is
// ORVO_BENCH_SOAK_SECONDS (default 60).
long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

void BM_ChatsWithToolCallsMemory(benchmark::State& st) {
    const char* env = std::getenv("ORVO_BENCH_SOAK_SECONDS");
    const auto length = std::chrono::seconds(env ? std::atol(env) : 60);
    std::shared_ptr<ToolCallProvider> provider;
    std::filesystem::path files = std::filesystem::temp_directory_path() / ("orvo-bench-soak-" + std::to_string(::getpid()));
    {
        auto srv = tool_call_server(provider, small_file(files));
        for (auto _ : st) {
            std::atomic<long> chats{0};
            std::atomic<bool> failed{false};
            long warm_kb = 0;
            long warm_chats = 0;
            const auto start = Clock::now();
            std::vector<std::thread> clients;
            for (int t = 0; t < 4; ++t) {
                clients.emplace_back([&, t] {
                    auto c = srv.raw_client();
                    for (long i = 0; Clock::now() - start < length; ++i) {
                        if (!chat_with_tool_call(*c, *provider, "soak-" + std::to_string(t) + "-" + std::to_string(i))) {
                            failed = true;
                            return;
                        }
                        ++chats;
                    }
                });
            }
            std::vector<std::pair<long, long>> samples;  // chats, kB
            while (Clock::now() - start < length && !failed) {
                std::this_thread::sleep_for(1s);
                samples.emplace_back(chats.load(), resident_kb());
                if (!warm_chats && samples.back().first >= 1000) {
                    warm_chats = samples.back().first;
                    warm_kb = samples.back().second;
                }
            }
            for (auto& c : clients) c.join();
            if (failed) st.SkipWithError("a chat had no tool_result frame");
            const long end_kb = resident_kb();
            const long total = chats.load();
            st.counters["chats"] = static_cast<double>(total);
            st.counters["chats_per_s"] = static_cast<double>(total) / std::chrono::duration<double>(length).count();
            st.counters["rss_warm_MiB"] = static_cast<double>(warm_kb) / 1024.0;
            st.counters["rss_end_MiB"] = static_cast<double>(end_kb) / 1024.0;
            if (warm_chats && total > warm_chats) {
                st.counters["kB_per_1000_chats"] =
                    static_cast<double>(end_kb - warm_kb) * 1000.0 / static_cast<double>(total - warm_chats);
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(files, ec);
}
BENCHMARK(BM_ChatsWithToolCallsMemory)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK(BM_TokenToFrameLatency)->Iterations(2)->Unit(benchmark::kSecond);

// The reference for the two above: no server at all, one thread writing a
// few bytes to a loopback TCP socket at the same pace and another blocked in
// read() taking them. What this shows is the wake-up of a reading thread on
// this machine at this moment, which every frame above pays once.
void BM_LoopbackWakeLatency(benchmark::State& st) {
    constexpr int kMessages = 400;
    LoopbackPair pair;
    const int writer = pair.sender;
    const int reader = pair.receiver;
    std::vector<double> micros;
    for (auto _ : st) {
        std::atomic<std::int64_t> sent_ns{0};
        std::thread read_side([&] {
            char buf[16];
            for (int i = 0; i < kMessages; ++i) {
                if (::recv(reader, buf, sizeof buf, MSG_WAITALL) != static_cast<ssize_t>(sizeof buf)) std::abort();
                auto got = Clock::now().time_since_epoch().count();
                micros.push_back(static_cast<double>(got - sent_ns.load()) / 1000.0);
            }
        });
        char msg[16] = "token";
        for (int i = 0; i < kMessages; ++i) {
            std::this_thread::sleep_for(30ms);
            sent_ns.store(Clock::now().time_since_epoch().count());
            if (::send(writer, msg, sizeof msg, 0) != static_cast<ssize_t>(sizeof msg)) std::abort();
        }
        read_side.join();
    }
    std::sort(micros.begin(), micros.end());
    st.counters["median_us"] = micros[micros.size() / 2];
    st.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_LoopbackWakeLatency)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
