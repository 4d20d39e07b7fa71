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
#include "server/app_state.h"
#include "server/runs/event_hub.h"
#include "server/runs/lane_queue.h"
#include "server/router.h"
#include "server/router_parts.h"
#include "server/runs/run_registry.h"
#include "support/raw_ws_client.h"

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
    explicit SocketServer(std::shared_ptr<ai::Provider> provider = nullptr) {
        core::init_logging({.dir = {}, .filter = "warn", .console = true});
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        auto opened = db::open_store((dir / "orvo.db").string());
        if (!opened) std::abort();
        server::AppState s;
        s.config.Auth.AccessSecret = "bench-chat-socket-secret-0123456789abcdef";
        s.config.App.Domain = "localhost";
        s.store = *opened;
        s.hub = std::make_shared<server::EventHub>();
        s.run_registry = server::RunRegistry::create();
        s.lanes = std::make_shared<server::LaneManager>();
        s.main_lane = s.lanes->lane("main");
        s.providers = std::make_shared<agent::ProviderList>();
        if (provider) s.providers->replace({provider});
        agent::RunnerServices services;
        services.sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(s.store));
        services.providers = s.providers;
        services.data_dir = dir / "data";
        s.runner = std::make_shared<agent::Runner>(std::move(services));
        state = s;
        net::ServerOptions opts;
        opts.host = "127.0.0.1";
        opts.port = 0;
        http = std::make_unique<net::HttpServer>(server::build_router_with(state, server::default_router_parts(state)),
                                                 opts);
        if (!http->start()) std::abort();
    }
    ~SocketServer() {
        if (state.run_registry) state.run_registry->cancel_all_runs();
        http->stop(2s);
        if (state.lanes) state.lanes->shutdown();
        state = {};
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
    server::AppState state;
    std::unique_ptr<net::HttpServer> http;
};

// "seq":N in a frame's text, without a full parse on the client side.
long seq_of(const std::string& text) {
    auto at = text.find("\"seq\":");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + 6, nullptr, 10);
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
        std::vector<std::atomic<long>> seen(kClients);
        for (auto& s : seen) s = -1;
        std::vector<std::thread> readers;
        for (int i = 0; i < kClients; ++i) {
            readers.emplace_back([&, i] {
                while (seen[i] < kEvents - 1) {
                    auto m = clients[i]->next_text();
                    if (!m) return;
                    seen[i] = seq_of(*m);
                }
            });
        }
        auto slowest = [&] {
            long m = kEvents;
            for (auto& s : seen) m = std::min(m, s.load());
            return m;
        };
        auto start = Clock::now();
        for (long i = 0; i < kEvents; ++i) {
            while (i - slowest() > window) std::this_thread::yield();
            json data = json::object();
            data["agentId"] = "";
            data["content"] = "word ";
            data["seq"] = i;
            data["session_id"] = "bench";
            data["turn_id"] = "t-1";
            srv.state.hub->broadcast_event("chat_stream", std::move(data));
        }
        for (auto& r : readers) r.join();
        auto secs = std::chrono::duration<double>(Clock::now() - start).count();
        st.SetIterationTime(secs);
        if (slowest() != kEvents - 1) st.SkipWithError("a client missed events");
        published += kEvents;
    }
    st.counters["events_per_s"] = benchmark::Counter(static_cast<double>(published), benchmark::Counter::kIsRate);
    st.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(published * kClients), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HubFanOutTenClients)->Arg(128)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// The reference for the one above: no hub, no server, the same events made
// into the same JSON text and WebSocket frames and sent to ten bare clients
// on loopback by the publishing thread. With Arg 1 frames are queued per
// client and each queue goes out in one send whenever the publisher would
// wait for the clients (one write per burst); with Arg 0 every frame is sent
// at once (one write per frame). The clients read as above.
class BareFanOut {
public:
    BareFanOut(bool batched, int clients) : batched_(batched) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, clients) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::abort();
        }
        std::thread acceptor([&] {
            for (int i = 0; i < clients; ++i) {
                int fd = ::accept(listener_, nullptr, nullptr);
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
            clients_.push_back(std::make_unique<test::RawWsClient>(ntohs(addr.sin_port)));
            if (!clients_.back()->ok()) std::abort();
        }
        acceptor.join();
    }
    ~BareFanOut() {
        for (auto& p : peers_) ::close(p.fd);
        ::close(listener_);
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
    int listener_ = -1;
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
        auto& clients = bare.clients();
        std::vector<std::atomic<long>> seen(kClients);
        for (auto& s : seen) s = -1;
        std::vector<std::thread> readers;
        for (int i = 0; i < kClients; ++i) {
            readers.emplace_back([&, i] {
                while (seen[i] < kEvents - 1) {
                    auto m = clients[i]->next_text();
                    if (!m) return;
                    seen[i] = seq_of(*m);
                }
            });
        }
        auto slowest = [&] {
            long m = kEvents;
            for (auto& s : seen) m = std::min(m, s.load());
            return m;
        };
        auto start = Clock::now();
        for (long i = 0; i < kEvents; ++i) {
            if (i - slowest() > kWindow) {
                bare.flush();
                while (i - slowest() > kWindow) std::this_thread::yield();
            }
            json data = json::object();
            data["agentId"] = "";
            data["content"] = "word ";
            data["seq"] = i;
            data["session_id"] = "bench";
            data["turn_id"] = "t-1";
            bare.publish(json{{"type", "chat_stream"}, {"data", std::move(data)}}.dump());
        }
        bare.flush();
        for (auto& r : readers) r.join();
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (slowest() != kEvents - 1) st.SkipWithError("a client missed events");
        published += kEvents;
    }
    st.counters["events_per_s"] = benchmark::Counter(static_cast<double>(published), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareFanOutTenClients)->ArgName("batched")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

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
            srv.state.hub->broadcast_event("tick", json{{"seq", i}});
            if (!c->next_text()) std::abort();
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    st.counters["median_us"] = micros[micros.size() / 2];
    st.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_HubEventToFrameLatency)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TokenToFrameLatency)->Iterations(2)->Unit(benchmark::kSecond);

// The reference for the two above: no server at all, one thread writing a
// few bytes to a loopback TCP socket at the same pace and another blocked in
// read() taking them. What this shows is the wake-up of a reading thread on
// this machine at this moment, which every frame above pays once.
void BM_LoopbackWakeLatency(benchmark::State& st) {
    constexpr int kMessages = 400;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::abort();
    }
    int writer = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(writer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    int reader = ::accept(listener, nullptr, nullptr);
    int one = 1;
    ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
    ::close(reader);
    ::close(writer);
    ::close(listener);
    std::sort(micros.begin(), micros.end());
    st.counters["median_us"] = micros[micros.size() / 2];
    st.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_LoopbackWakeLatency)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
