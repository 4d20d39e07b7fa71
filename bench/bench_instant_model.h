#pragma once
// A model that answers every request at once with one short text, for the
// benchmarks that measure what surrounds the model call.
#include <string>

#include "ai/provider.h"

namespace orvo::bench {

class InstantModel final : public ai::Provider {
public:
    std::string id() const override { return "instant"; }
    std::string name() const override { return "instant"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    ai::StreamResult stream(const ai::ChatRequest&) override {
        auto [tx, rx] = ai::make_stream_channel();
        (void)tx.send(ai::StreamEvent::text_delta("done"));
        (void)tx.send(ai::StreamEvent::done("end_turn"));
        return std::move(rx);
    }
};

}  // namespace orvo::bench
