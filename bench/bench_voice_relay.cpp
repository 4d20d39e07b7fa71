// Audio through realtime sessions: ten sessions at once, each sending 100 ms
// PCM chunks (4800 bytes at 24 kHz, 16-bit) to a loopback service that sends
// every chunk straight back; the time from the command to the audio event
// is one chunk's trip through the session task both ways. Reports the
// median and the 99th percentile per chunk. The reference row sends the
// same chunks from ten bare WebSocket clients to the same service: the
// service's own hop, which the session's figures include.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "net/http_server.h"
#include "net/ws_client.h"
#include "voice/realtime_session.h"

namespace net = orvo::net;
namespace voice = orvo::voice;
using Clock = std::chrono::steady_clock;

namespace {

// The loopback service: answers nothing but echoes binary frames.
std::unique_ptr<net::HttpServer> echo_service() {
    net::Router r;
    r.ws("/v1/realtime", [](net::Request&) {
        net::WsCallbacks cb;
        cb.on_message = [](const net::WsSessionPtr& s, net::WsMessage m) {
            if (m.binary) s->send_binary(std::move(m.data));
        };
        return net::WsUpgrade::accept(std::move(cb));
    });
    auto server = std::make_unique<net::HttpServer>(std::move(r));
    if (!server->start()) return nullptr;
    return server;
}

void report(benchmark::State& state, std::vector<double>& trips) {
    if (trips.empty()) {
        state.SkipWithError("no chunk came back");
        return;
    }
    std::sort(trips.begin(), trips.end());
    state.counters["median_us"] = trips[trips.size() / 2];
    state.counters["p99_us"] = trips[std::min(trips.size() - 1, trips.size() * 99 / 100)];
    state.counters["chunks"] = static_cast<double>(trips.size());
}

}  // namespace

constexpr int kCalls = 10, kChunks = 50;

// Ten calls at once, each one `call(url, chunk, trips)` that records the
// time of each chunk's round trip in `trips` (and returns early on a failure).
template <typename Call>
void ten_calls(benchmark::State& state, Call call) {
    auto service = echo_service();
    if (!service) {
        state.SkipWithError("service did not start");
        return;
    }
    const std::string url = "ws://127.0.0.1:" + std::to_string(service->port()) + "/v1/realtime";
    const std::string chunk(4800, '\x11');
    std::vector<double> trips;
    std::mutex mu;
    for (auto _ : state) {
        std::vector<std::thread> calls;
        for (int c = 0; c < kCalls; ++c) {
            calls.emplace_back([&] {
                std::vector<double> mine;
                call(url, chunk, mine);
                std::lock_guard lk(mu);
                trips.insert(trips.end(), mine.begin(), mine.end());
            });
        }
        for (auto& t : calls) t.join();
    }
    report(state, trips);
}

double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

static void BM_BareEchoTenClients(benchmark::State& state) {
    ten_calls(state, [](const std::string& url, const std::string& chunk, std::vector<double>& trips) {
        auto ws = net::WsClient::connect(url);
        if (!ws) return;
        for (int i = 0; i < kChunks; ++i) {
            const auto start = Clock::now();
            if (!(*ws)->send_binary(chunk) || !(*ws)->read(std::chrono::seconds(10))) return;
            trips.push_back(micros_since(start));
        }
        (void)(*ws)->close();
    });
}

static void BM_VoiceRelayTenCalls(benchmark::State& state) {
    ten_calls(state, [](const std::string& url, const std::string& chunk, std::vector<double>& trips) {
        voice::RealtimeConfig cfg;
        cfg.url = url;
        cfg.api_key = "bench";
        auto s = voice::connect_realtime(cfg);
        if (!s) return;
        for (int i = 0; i < kChunks; ++i) {
            const auto start = Clock::now();
            s->commands.send(voice::cmd::Audio{chunk});
            for (;;) {
                auto e = s->events.recv_for(std::chrono::seconds(10));
                if (!e) return;
                if (std::holds_alternative<voice::ev::AudioDelta>(*e)) break;
            }
            trips.push_back(micros_since(start));
        }
        s->commands.send(voice::cmd::Close{});
    });
}

BENCHMARK(BM_BareEchoTenClients)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceRelayTenCalls)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
