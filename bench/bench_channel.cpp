// Throughput of the core channel and broadcast primitives.
#include <benchmark/benchmark.h>

#include <thread>
#include <variant>

#include "core/broadcast.h"
#include "core/channel.h"

namespace core = orvo::core;

// One producer thread, the benchmark thread consumes.
static void BM_ChannelBoundedSpsc(benchmark::State& state) {
    const auto cap = static_cast<std::size_t>(state.range(0));
    std::int64_t items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh channel is needed each iteration because the producer uses up the sending end;
        // building it while paused keeps its setup out of the timing.
        auto [tx, rx] = core::channel<std::int64_t>(cap);
        constexpr std::int64_t kCount = 100'000;
        state.ResumeTiming();
        // The thread owns tx, so the sender goes away when the loop ends, which is what lets the
        // recv loop below finish.
        std::thread producer([tx = std::move(tx)] {
            for (std::int64_t i = 0; i < kCount; ++i) tx.send(i);
        });
        std::int64_t sum = 0;
        while (auto v = rx.recv()) sum += *v;
        producer.join();
        benchmark::DoNotOptimize(sum);
        items += kCount;
    }
    state.SetItemsProcessed(items);
}
// Wall time is used because the producer's work runs outside the benchmark thread.
BENCHMARK(BM_ChannelBoundedSpsc)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

static void BM_ChannelUnboundedSameThread(benchmark::State& state) {
    auto [tx, rx] = core::unbounded_channel<std::int64_t>();
    for (auto _ : state) {
        // Each value is taken out before the next goes in, so the queue never grows and no thread
        // wake-up is measured.
        tx.try_send(1);
        benchmark::DoNotOptimize(rx.try_recv());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelUnboundedSameThread);

// One sender, N receiver threads that each read every value.
static void BM_BroadcastFanOut(benchmark::State& state) {
    const int receivers = static_cast<int>(state.range(0));
    std::int64_t items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        core::Broadcast<std::int64_t> b(1024);
        constexpr std::int64_t kCount = 50'000;
        std::vector<std::thread> threads;
        std::vector<core::BroadcastReceiver<std::int64_t>> rxs;
        // All receivers are in place before any thread starts: the threads hold references into
        // rxs, which a later push_back could invalidate.
        for (int r = 0; r < receivers; ++r) rxs.push_back(b.subscribe());
        state.ResumeTiming();
        for (auto& rx : rxs) {
            threads.emplace_back([&rx] {
                std::int64_t seen = 0;
                for (;;) {
                    auto item = rx.recv();
                    if (std::holds_alternative<std::int64_t>(item)) ++seen;
                    else if (std::holds_alternative<core::BroadcastLagged>(item)) seen += std::get<core::BroadcastLagged>(item).skipped;
                    else break;
                }
                benchmark::DoNotOptimize(seen);
            });
        }
        for (std::int64_t i = 0; i < kCount; ++i) b.send(i);
        // Closing must come before the joins, since the readers leave their loops only on an item
        // that is neither a value nor a lag notice.
        b.close();
        for (auto& t : threads) t.join();
        // Counts deliveries, skipped ones included: 4 receivers make 200,000 per iteration.
        items += kCount * receivers;
    }
    state.SetItemsProcessed(items);
}
BENCHMARK(BM_BroadcastFanOut)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

BENCHMARK_MAIN();
