#pragma once
// The failure of a provider call, and the two classifiers callers use to
// decide about another attempt and about moving to the next provider.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::ai {

class ProviderError {
public:
    enum class Kind : std::uint8_t { Api, ContextOverflow, RateLimit, Auth, Request, Stream };

    static ProviderError api(std::string code, std::string message, bool retryable);
    // `detail`: the vendor's own words, shown after the fixed text.
    static ProviderError context_overflow(std::string detail = {}) {
        return ProviderError(Kind::ContextOverflow, std::move(detail));
    }
    // `retry_after`: how long the service asked the caller to wait.
    static ProviderError rate_limit(std::string detail = {},
                                    std::optional<std::chrono::seconds> retry_after = std::nullopt);
    static ProviderError auth(std::string text) { return ProviderError(Kind::Auth, std::move(text)); }
    static ProviderError request(std::string text) { return ProviderError(Kind::Request, std::move(text)); }
    // A Request failure whose service could not be reached at all: the
    // connection was refused or the host name did not resolve.
    static ProviderError unreachable(std::string text) {
        ProviderError e(Kind::Request, std::move(text));
        e.unreachable_ = true;
        return e;
    }
    static ProviderError stream(std::string text) { return ProviderError(Kind::Stream, std::move(text)); }

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }
    // Api: the service's code; empty otherwise.
    const std::string& code() const { return code_; }
    // Api: the message; Auth, Request, Stream: the payload text;
    // ContextOverflow, RateLimit: the vendor's detail (may be empty).
    const std::string& message() const { return message_; }
    // RateLimit: the wait the service named (its Retry-After header).
    const std::optional<std::chrono::seconds>& retry_after() const { return retry_after_; }
    // Api: the HTTP status was 500 or higher.
    bool retryable() const { return retryable_; }
    // Request: made by `unreachable`.
    bool unreachable() const { return unreachable_; }

    // "context overflow", "rate limit exceeded", "authentication error: {}",
    // "request error: {}", "stream error: {}", or the Api message alone. A
    // vendor's detail follows the first two after ": ", and a rate limit's
    // wait after that as " (try again in {} s)".
    std::string to_string() const;

    bool operator==(const ProviderError&) const = default;

private:
    explicit ProviderError(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string code_;
    std::string message_;
    bool retryable_ = false;
    bool unreachable_ = false;
    std::optional<std::chrono::seconds> retry_after_;
};

// Whether a Request or Stream failure looks transient (a cut connection, a
// time-out, an empty answer). Every other variant answers false.
bool is_retryable_stream_error(const ProviderError& e);

// "context_overflow", "rate_limit", "auth", "billing", "provider",
// "timeout" or "other".
std::string_view classify_provider_error(const ProviderError& e);

// Failures that a quick second attempt does not mend, told apart from the
// transient ones above (each is checked before is_retryable_stream_error).
//
// The service cannot be reached at all: a Request error made by
// `unreachable` (a wrong address or port, or the service is not running).
bool is_unreachable_service(const ProviderError& e);

// The service answered and then sent nothing for the whole read limit
// (read_limit_text below). Waiting another read limit would only double
// the wait.
bool is_silent_service(const ProviderError& e);
// The text of that failure: "no data from the model service within the read
// limit of {}" with duration_text.
std::string read_limit_text(std::chrono::milliseconds read_limit);

// A wait as an error text shows it: "60 s" for whole seconds, "300 ms" below
// 10 s, else whole seconds rounded up ("200 s").
std::string duration_text(std::chrono::milliseconds d);

// The answer's body was not the event stream the vendor's format promises
// (malformed_stream_text below).
bool is_malformed_stream(const ProviderError& e);
// "malformed stream: {} unreadable line(s), the first: {}".
std::string malformed_stream_text(std::size_t unreadable_lines, std::string_view first_line);

// Whether a vendor's error text says the conversation does not fit the
// model's context, in each vendor's own words: OpenAI's
// "context_length_exceeded" and "maximum context length", Anthropic's
// "prompt is too long", Gemini's "input token count ... exceeds", and the
// shared "context" with "exceeded" (all case-sensitive).
bool is_context_overflow_text(std::string_view text);

}  // namespace orvo::ai
