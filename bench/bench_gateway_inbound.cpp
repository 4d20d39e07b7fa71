// Inbound deliveries as the gateway read loop handles them, on one thread:
// the frame header, the de-duplication window (full, 1000 ids), the
// delivery payload, the inbound message and the handler call. Plain and
// zstd-compressed payloads. items_per_second is deliveries per second.
#include <benchmark/benchmark.h>

#include <zstd.h>

#include <atomic>
#include <string>
#include <vector>

#include "comm/gateway/gateway_frame.h"
#include "comm/gateway/gateway_link.h"

namespace comm = orvo::comm;

namespace {

const std::string kPayload =
    R"({"senderId":"3f1b2c4d-0000-4000-8000-000000000001","stream":"chat","agentId":"a1","agentSlug":"bot_ab12cd34_scout",)"
    R"("content":{"text":"Could you look at the quarterly numbers and tell me what changed since last week?",)"
    R"("metadata":{"senderName":"Ada","chat_id":"general","client":"web"}}})";

std::string compress(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

void run(benchmark::State& state, bool compressed) {
    auto shared = std::make_shared<comm::GatewayShared>(comm::GatewayTimings{});
    std::atomic<std::uint64_t> delivered{0};
    shared->handler = std::make_shared<const std::function<void(comm::CommMessage)>>(
        [&](comm::CommMessage m) { delivered.fetch_add(m.content.size() > 0, std::memory_order_relaxed); });
    const std::string payload = compressed ? compress(kPayload) : kPayload;
    comm::GatewayFrame header{.frame_type = comm::kFrameDelivery,
                              .flags = static_cast<std::uint8_t>(compressed ? comm::kFlagCompressed : 0)};
    std::string frame = *comm::encode_frame(header, payload);
    const auto cancel = orvo::core::CancellationToken::none();
    std::uint64_t n = 0;
    for (auto _ : state) {
        ++n;  // a new message id every time: the window stays full and every delivery passes
        for (int i = 0; i < 8; ++i) frame[7 + 8 + i] = static_cast<char>((n >> (8 * i)) & 0xff);
        comm::handle_gateway_frame(*shared, frame, nullptr, cancel);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered.load()));
}

void BM_GatewayDelivery(benchmark::State& state) { run(state, false); }
void BM_GatewayDeliveryCompressed(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_GatewayDelivery);
BENCHMARK(BM_GatewayDeliveryCompressed);
BENCHMARK_MAIN();
