#pragma once
// The relay of a plugin's OAuth callback that arrives through the cloud:
// the sign-in registers a one-time nonce with the loopback port of the
// plugin's own listener and hands the plugin a state naming both; the
// callback's state is checked against that one table and its query is
// forwarded once to the listener.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

inline constexpr std::chrono::seconds kRelayAttemptLifetime{600};
inline constexpr std::chrono::seconds kRelayListenerTimeout{10};

// The sign-ins waiting for their callback, one table for the process.
class PendingOAuthAttempts {
public:
    using Clock = std::chrono::steady_clock;
    static PendingOAuthAttempts& instance();

    // Removes the expired attempts, then records this one until now + 600 s.
    void add(const std::string& nonce, std::uint16_t port, Clock::time_point now = Clock::now());
    // Takes the attempt out: its port when it was there and not expired.
    std::optional<std::uint16_t> claim(const std::string& nonce, Clock::time_point now = Clock::now());
    std::size_t size() const;

private:
    struct Attempt {
        Clock::time_point deadline;
        std::uint16_t port = 0;
    };
    mutable std::mutex mu_;
    std::map<std::string, Attempt> attempts_;
};

// 64 lower-case hex digits.
std::string new_relay_nonce();

struct RelayState {
    std::string bot_id;
    std::string nonce;
    std::uint16_t port = 0;
};
// {"bot_id","nonce","port"} compact, base64url without padding.
std::string encode_relay_state(const RelayState& state);
// None unless it is base64url without padding of one JSON object with
// "bot_id" and "nonce" strings and "port" an integer 0 to 65535.
std::optional<RelayState> decode_relay_state(std::string_view text);

// The value of the first "state" pair of a raw query (form-decoded).
std::optional<std::string> relay_query_state(std::string_view raw_query);

// The status code of a listener's answer: the second word of its first
// line, a decimal number up to 65535 ("+" allowed).
std::optional<std::uint16_t> listener_status(std::string_view answer);

struct RelayAnswer {
    int status = 200;
    std::string message;  // "ok" or why not
};
// 400 "missing state" / "malformed state" (also for a query with bytes
// outside 0x21-0x7E), 403 "unknown or expired auth attempt", 502 "plugin
// listener unreachable" / "plugin listener rejected the callback", 200 "ok".
RelayAnswer relay_oauth_callback(std::string_view raw_query);

}  // namespace orvo::server
