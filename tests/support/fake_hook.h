#pragma once
// An in-process hook handler for tests: answers through a function and
// records the payloads it was given. A blocked hook waits until its test
// calls release(), which is how a test makes a hook outlast the dispatch
// time-out.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qapp/hooks/hook_registry.h"

namespace orvo::test {

class FakeHook final : public qapp::HookHandler {
public:
    using Answer = std::function<std::expected<qapp::FilterOutcome, qapp::QappError>(const std::string& payload)>;

    explicit FakeHook(Answer answer = nullptr) : answer_(std::move(answer)) {}
    // A filter answering `text` as its payload, not handled.
    static std::shared_ptr<FakeHook> answering(std::string text) {
        return std::make_shared<FakeHook>([text](const std::string&) { return qapp::FilterOutcome{text, false}; });
    }
    // A hook failing with `error`.
    static std::shared_ptr<FakeHook> failing(std::string error) {
        return std::make_shared<FakeHook>(
            [error](const std::string&) -> std::expected<qapp::FilterOutcome, qapp::QappError> {
                return std::unexpected(qapp::QappError::runtime(error));
            });
    }
    // A hook that waits for release() before answering like a pass-through.
    static std::shared_ptr<FakeHook> blocking() {
        auto h = std::make_shared<FakeHook>();
        h->blocked_ = true;
        return h;
    }

    std::expected<qapp::FilterOutcome, qapp::QappError> filter(std::string_view, std::string payload) override {
        record(payload);
        wait_if_blocked();
        if (!answer_) return qapp::FilterOutcome{std::move(payload), false};
        return answer_(payload);
    }
    std::expected<void, qapp::QappError> action(std::string_view, std::string payload) override {
        record(payload);
        wait_if_blocked();
        if (!answer_) return {};
        auto r = answer_(payload);
        if (!r) return std::unexpected(r.error());
        return {};
    }

    void release() {
        std::lock_guard lk(mu_);
        blocked_ = false;
        cv_.notify_all();
    }
    std::vector<std::string> payloads() const {
        std::lock_guard lk(mu_);
        return payloads_;
    }
    std::size_t calls() const {
        std::lock_guard lk(mu_);
        return payloads_.size();
    }

private:
    void record(const std::string& payload) {
        std::lock_guard lk(mu_);
        payloads_.push_back(payload);
    }
    void wait_if_blocked() {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return !blocked_; });
    }

    Answer answer_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool blocked_ = false;
    std::vector<std::string> payloads_;
};

}  // namespace orvo::test
