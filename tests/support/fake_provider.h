#pragma once
// A provider that replays scripted answers, one per call, and records every
// request it was given.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.h"

namespace orvo::agent::test {

struct Script {
    std::optional<ai::ProviderError> error;  // the call fails with it
    std::vector<ai::StreamEvent> events;     // else the stream's events
    bool hold_open = false;                  // keep the stream open until the request is cancelled
    std::function<void()> while_answering;   // runs inside the call first, as another writer would

    static Script fails(ai::ProviderError e) { return Script{std::move(e), {}, false}; }
    static Script answer(std::vector<ai::StreamEvent> events) { return Script{std::nullopt, std::move(events), false}; }
    // Text deltas, usage and Done("end_turn").
    static Script text(std::vector<std::string> deltas, std::optional<std::string> stop = "end_turn");
};

class ScriptedProvider final : public ai::Provider {
public:
    explicit ScriptedProvider(std::string id = "scripted") : id_(std::move(id)) {}

    void push(Script s) {
        std::lock_guard lk(mu_);
        scripts_.push_back(std::move(s));
    }
    std::vector<ai::ChatRequest> requests() const {
        std::lock_guard lk(mu_);
        return requests_;
    }
    std::size_t calls() const {
        std::lock_guard lk(mu_);
        return requests_.size();
    }

    // The model a request naming none goes to, as a profile's provider has.
    void set_own_model(std::string model) { own_model_ = std::move(model); }

    std::string id() const override { return id_; }
    std::string name() const override { return id_; }
    std::string own_model() const override { return own_model_; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return true; }
    ai::StreamResult stream(const ai::ChatRequest& request) override;

private:
    std::string id_;
    std::string own_model_;
    mutable std::mutex mu_;
    std::deque<Script> scripts_;
    std::vector<ai::ChatRequest> requests_;
};

}  // namespace orvo::agent::test
