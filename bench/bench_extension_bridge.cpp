// The extension bridge's round trip: an action handed to the bridge, its
// frame taken by a fake connection whose own thread reads it back (as the
// extension's socket reads the relay's answer) and answers, and the caller
// woken with the result. Reported: the median round trip over 10,000
// requests (target under 200 µs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/extension_bridge.h"
#include "browser/extension_frames.h"

namespace br = orvo::browser;
using nlohmann::json;

namespace {

// A connection whose extension answers every request on its own thread:
// the frame is queued, read back as JSON and answered by its id.
class FakeConnection {
public:
    explicit FakeConnection(br::ExtensionBridge& bridge) : bridge_(bridge) {
        id_ = bridge_.register_connection("chrome", [this](std::string frame) {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(frame));
            cv_.notify_one();
            return true;
        });
        worker_ = std::thread([this] { answer_loop(); });
    }
    ~FakeConnection() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
            cv_.notify_one();
        }
        worker_.join();
        bridge_.unregister_connection(id_);
    }

private:
    void answer_loop() {
        std::unique_lock lock(mu_);
        while (true) {
            cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            std::string frame = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            auto request = json::parse(frame);
            std::string answer =
                json{{"type", "tool_response"}, {"id", request["id"]}, {"result", {{"text", "Clicked"}}}}.dump();
            auto parsed = br::parse_extension_frame(answer);
            if (parsed && std::holds_alternative<br::AnswerFrame>(*parsed)) {
                auto& a = std::get<br::AnswerFrame>(*parsed);
                bridge_.handle_tool_result(id_, a.id, std::move(a.result));
            }
            lock.lock();
        }
    }

    br::ExtensionBridge& bridge_;
    std::uint64_t id_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool stop_ = false;
    std::thread worker_;
};

void BM_BridgeRoundTrip(benchmark::State& state) {
    br::ExtensionBridge bridge;
    FakeConnection connection(bridge);
    const json args = {{"ref", "ref_1"}};
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto r = bridge.execute_tool("click", args, std::string("session-1"));
        auto took = std::chrono::steady_clock::now() - start;
        if (!r) {
            state.SkipWithError(r.error().message.c_str());
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_BridgeRoundTrip)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
