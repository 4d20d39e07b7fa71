#pragma once
// The failure of a provider call, and the two classifiers callers use to
// decide about another attempt and about moving to the next provider.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::ai {

class ProviderError {
public:
    enum class Kind : std::uint8_t { Api, ContextOverflow, RateLimit, Auth, Request, Stream };

    static ProviderError api(std::string code, std::string message, bool retryable);
    static ProviderError context_overflow() { return ProviderError(Kind::ContextOverflow); }
    static ProviderError rate_limit() { return ProviderError(Kind::RateLimit); }
    static ProviderError auth(std::string text) { return ProviderError(Kind::Auth, std::move(text)); }
    static ProviderError request(std::string text) { return ProviderError(Kind::Request, std::move(text)); }
    static ProviderError stream(std::string text) { return ProviderError(Kind::Stream, std::move(text)); }

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }
    // Api: the service's code; empty otherwise.
    const std::string& code() const { return code_; }
    // Api: the message; Auth, Request, Stream: the payload text.
    const std::string& message() const { return message_; }
    // Api: the HTTP status was 500 or higher.
    bool retryable() const { return retryable_; }

    // "context overflow", "rate limit exceeded", "authentication error: {}",
    // "request error: {}", "stream error: {}", or the Api message alone.
    std::string to_string() const;

    bool operator==(const ProviderError&) const = default;

private:
    explicit ProviderError(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string code_;
    std::string message_;
    bool retryable_ = false;
};

// Whether a Request or Stream failure looks transient (a cut connection, a
// time-out, an empty answer). Every other variant answers false.
bool is_retryable_stream_error(const ProviderError& e);

// "context_overflow", "rate_limit", "auth", "billing", "provider",
// "timeout" or "other".
std::string_view classify_provider_error(const ProviderError& e);

}  // namespace orvo::ai
