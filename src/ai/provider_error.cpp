/*
 * Builds provider errors, words them for display and sorts them into retryable, unreachable,
 * silent, malformed and labelled cases. The sorting looks at the kind first and then mostly
 * searches the message for known phrases, so the wording of a message steers what callers do. It
 * reads message(), not to_string(), so the prefixes added for display do not count. Two text
 * builders share their phrases with the checks that recognise them later.
 */
#include "ai/provider_error.h"

#include <array>

#include "core/text.h"

namespace orvo::ai {

// The retryable flag is stored as the caller gives it. is_retryable_stream_error does not consult
// it and answers false for this kind.
ProviderError ProviderError::api(std::string code, std::string message, bool retryable) {
    ProviderError e(Kind::Api, std::move(message));
    e.code_ = std::move(code);
    e.retryable_ = retryable;
    return e;
}

ProviderError ProviderError::rate_limit(std::string detail, std::optional<std::chrono::seconds> retry_after) {
    ProviderError e(Kind::RateLimit, std::move(detail));
    e.retry_after_ = retry_after;
    return e;
}

namespace {

std::string with_detail(std::string text, const std::string& detail) {
    if (!detail.empty()) text += ": " + detail;
    return text;
}

}  // namespace

std::string ProviderError::to_string() const {
    switch (kind_) {
        case Kind::Api: return message_;
        case Kind::ContextOverflow: return with_detail("context overflow", message_);
        // Detail and wait are both optional: "slow down" with 30 seconds gives "rate limit
        // exceeded: slow down (try again in 30 s)", and with neither the text is just "rate limit
        // exceeded".
        case Kind::RateLimit: {
            std::string text = with_detail("rate limit exceeded", message_);
            if (retry_after_) text += " (try again in " + std::to_string(retry_after_->count()) + " s)";
            return text;
        }
        case Kind::Auth: return "authentication error: " + message_;
        case Kind::Request: return "request error: " + message_;
        case Kind::Stream: return "stream error: " + message_;
    }
    return message_;
}

namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

// Only request and stream errors can qualify, and one marker anywhere in the message is enough.
// The message is lowercased first, so "unexpected EOF" matches and new markers must be written in
// lower case. The phrase used by read_limit_text contains none of them.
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

// The first match wins, so the order of the tests is part of the result. For a request error, "429
// quota exceeded" is "rate_limit" and not "billing", and "upstream timeout" is "provider" and not
// "timeout". For an API error, a message with both "api key" and "quota" is "auth".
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
            // API errors carry a code as well, which is searched only for rate limits and
            // authentication; the other labels depend on the message alone.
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

bool is_unreachable_service(const ProviderError& e) {
    return e.is(ProviderError::Kind::Request) && e.unreachable();
}

namespace {

// These phrases are written by the text builders below and searched for by is_silent_service and
// is_malformed_stream. Sharing the constants keeps both sides in step when the wording changes.
constexpr std::string_view read_limit_words = "no data from the model service within the read limit";
constexpr std::string_view malformed_words = "malformed stream: ";

}  // namespace

// The search is case-sensitive, so the message must carry the phrase exactly as read_limit_text
// writes it; text around it does no harm.
bool is_silent_service(const ProviderError& e) {
    if (!e.is(ProviderError::Kind::Request) && !e.is(ProviderError::Kind::Stream)) return false;
    return contains(e.message(), read_limit_words);
}

std::string read_limit_text(std::chrono::milliseconds read_limit) {
    return std::string(read_limit_words) + " of " + duration_text(read_limit);
}

// Whole seconds are shown as seconds, other values below ten seconds exactly in milliseconds, and
// longer ones rounded up: 3000 gives "3 s", 1500 gives "1500 ms", 12500 gives (12500 + 999) /
// 1000, so "13 s".
std::string duration_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    if (ms < 10'000) return std::to_string(ms) + " ms";
    return std::to_string((ms + 999) / 1000) + " s";
}

bool is_malformed_stream(const ProviderError& e) {
    if (!e.is(ProviderError::Kind::Stream)) return false;
    return contains(e.message(), malformed_words);
}

// The result is recognised by is_malformed_stream only when it is the message of a stream error.
// Two lines give "malformed stream: 2 unreadable lines, the first: " and then the line itself.
std::string malformed_stream_text(std::size_t unreadable_lines, std::string_view first_line) {
    return std::string(malformed_words) + std::to_string(unreadable_lines) + " unreadable line" +
           (unreadable_lines == 1 ? "" : "s") + ", the first: " + std::string(first_line);
}

// The text is compared as it comes, without lowercasing. "context" and "exceeded" may stand in any
// order and far apart.
bool is_context_overflow_text(std::string_view text) {
    if (contains(text, "context_length_exceeded") || contains(text, "maximum context length")) return true;
    if (contains(text, "context") && contains(text, "exceeded")) return true;
    if (contains(text, "prompt is too long")) return true;
    const auto count = text.find("input token count");
    // The search for "exceeds" starts at the token count phrase, so an "exceeds" that occurs only
    // before it does not count.
    return count != std::string_view::npos && text.find("exceeds", count) != std::string_view::npos;
}

}  // namespace orvo::ai
