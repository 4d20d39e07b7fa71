#include "ai/provider_error.h"

#include <array>

#include "core/text.h"

namespace orvo::ai {

ProviderError ProviderError::api(std::string code, std::string message, bool retryable) {
    ProviderError e(Kind::Api, std::move(message));
    e.code_ = std::move(code);
    e.retryable_ = retryable;
    return e;
}

std::string ProviderError::to_string() const {
    switch (kind_) {
        case Kind::Api: return message_;
        case Kind::ContextOverflow: return "context overflow";
        case Kind::RateLimit: return "rate limit exceeded";
        case Kind::Auth: return "authentication error: " + message_;
        case Kind::Request: return "request error: " + message_;
        case Kind::Stream: return "stream error: " + message_;
    }
    return message_;
}

namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

bool is_retryable_stream_error(const ProviderError& e) {
    if (!e.is(ProviderError::Kind::Request) && !e.is(ProviderError::Kind::Stream)) return false;
    static constexpr std::array<std::string_view, 11> markers{
        "stream error", "connection reset", "connection refused", "broken pipe",   "eof",           "tls handshake",
        "timeout",      "no such host",     "truncated",          "empty response", "empty completion"};
    const std::string text = core::lowercase_for_match(e.message());
    for (auto m : markers) {
        if (contains(text, m)) return true;
    }
    return false;
}

std::string_view classify_provider_error(const ProviderError& e) {
    using K = ProviderError::Kind;
    switch (e.kind()) {
        case K::ContextOverflow: return "context_overflow";
        case K::RateLimit: return "rate_limit";
        case K::Auth: return "auth";
        case K::Request:
        case K::Stream: {
            const std::string t = core::lowercase_for_match(e.message());
            if (contains(t, "rate limit") || contains(t, "429")) return "rate_limit";
            if (contains(t, "billing") || contains(t, "quota") || contains(t, "payment")) return "billing";
            if (contains(t, "provider error") || contains(t, "upstream")) return "provider";
            if (contains(t, "timeout") || contains(t, "timed out")) return "timeout";
            return "other";
        }
        case K::Api: {
            const std::string code = core::lowercase_for_match(e.code());
            const std::string msg = core::lowercase_for_match(e.message());
            if (contains(code, "rate_limit") || contains(msg, "rate limit") || contains(msg, "429")) return "rate_limit";
            if (contains(code, "auth") || contains(msg, "unauthorized") || contains(msg, "api key")) return "auth";
            if (contains(msg, "billing") || contains(msg, "quota") || contains(msg, "payment")) return "billing";
            if (contains(msg, "timeout") || contains(msg, "timed out")) return "timeout";
            return "other";
        }
    }
    return "other";
}

}  // namespace orvo::ai
