/*
 * Forwards an OAuth callback to a plugin's listener on the loopback interface and turns the
 * listener's status into an answer for the caller. A sign-in first records its nonce and port in
 * the process-wide table; the callback's state is then decoded, its nonce claimed, and the raw
 * query sent on to the recorded port. Each nonce works once: claiming it removes it before the
 * listener is contacted, so a failed delivery needs a new sign-in. The table is guarded by a
 * mutex, which is not held during the network exchange.
 */
#include "server/plugins/oauth_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <expected>
#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "server/http/page_query.h"

namespace orvo::server {

namespace {

// At most this much of the listener's answer is read; its status line is
// all that counts.
constexpr std::size_t kMaxListenerAnswer = 64 * 1024;

const core::Logger& relay_log() {
    static const core::Logger l("orvo_server::plugin_oauth");
    return l;
}

// A UUID has 36 characters, four of them dashes, so 32 hex digits remain and the nonce made of two
// has 64.
std::string simple_uuid() {
    std::string id = core::new_uuid_v4();
    std::erase(id, '-');
    return id;
}

// Closes the descriptor on every way out of exchange, early error returns included. A copy would
// close the same descriptor twice, so it is built in place and stays there.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// The listener's answer up to the end of its status line, or why not.
std::expected<std::string, std::string> exchange(std::uint16_t port, const std::string& request) {
    Socket s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    // send may take only part of the request, so the loop goes on from the bytes already sent.
    // MSG_NOSIGNAL turns a connection closed by the listener into an error here instead of a
    // SIGPIPE, which by default ends the process.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return std::unexpected(n == 0 ? std::string("write accepted no bytes") : std::strerror(errno));
        sent += static_cast<std::size_t>(n);
    }
    // One deadline covers the whole wait for the answer, so a listener sending a byte at a time
    // cannot extend it with each read.
    const auto deadline = std::chrono::steady_clock::now() + kRelayListenerTimeout;
    std::string answer;
    char buf[4096];
    while (answer.size() < kMaxListenerAnswer && answer.find('\n') == std::string::npos) {
        // The cast drops fractions, so less than one millisecond left already counts as a timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::string("listener response timeout"));
        pollfd p{s.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::unexpected(std::string(std::strerror(errno)));
        if (ready == 0) return std::unexpected(std::string("listener response timeout"));
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
        // The listener closed the connection. What came so far is returned, even if empty, and
        // listener_status decides whether it holds a status.
        if (n == 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    return answer;
}

// The query is copied unchanged into the request line, where a space would end the target and a
// line break would start a new header. Percent-encoded forms such as "%20" consist of printable
// characters and pass as they are.
bool printable_query(std::string_view q) {
    for (unsigned char c : q) {
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

}  // namespace

PendingOAuthAttempts& PendingOAuthAttempts::instance() {
    static PendingOAuthAttempts table;
    return table;
}

void PendingOAuthAttempts::add(const std::string& nonce, std::uint16_t port, Clock::time_point now) {
    std::lock_guard lk(mu_);
    std::erase_if(attempts_, [&](const auto& e) { return e.second.deadline <= now; });
    // A nonce already in the table gets the new port and a fresh deadline.
    attempts_[nonce] = Attempt{now + kRelayAttemptLifetime, port};
}

std::optional<std::uint16_t> PendingOAuthAttempts::claim(const std::string& nonce, Clock::time_point now) {
    std::lock_guard lk(mu_);
    auto it = attempts_.find(nonce);
    if (it == attempts_.end()) return std::nullopt;
    const Attempt attempt = it->second;
    // Removed before the deadline is checked, so an expired attempt goes too. Added at 0 s, it
    // yields its port at 599 s and nothing at 600 s.
    attempts_.erase(it);
    if (now >= attempt.deadline) return std::nullopt;
    return attempt.port;
}

std::size_t PendingOAuthAttempts::size() const {
    std::lock_guard lk(mu_);
    return attempts_.size();
}

std::string new_relay_nonce() { return simple_uuid() + simple_uuid(); }

// dump() adds the quotes and escapes, so a quote inside the bot id cannot break the JSON. It
// throws on text that is not valid UTF-8, so both strings must be valid.
std::string encode_relay_state(const RelayState& state) {
    // Written by hand: the members keep this order.
    const std::string text = "{\"bot_id\":" + nlohmann::json(state.bot_id).dump() +
                             ",\"nonce\":" + nlohmann::json(state.nonce).dump() +
                             ",\"port\":" + std::to_string(state.port) + "}";
    return core::encode_base64url_nopad(text);
}

std::optional<RelayState> decode_relay_state(std::string_view text) {
    auto bytes = core::decode_base64url_nopad(text);
    if (!bytes) return std::nullopt;
    // With exceptions turned off, a syntax error gives a discarded value, which the next line
    // tests.
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    auto bot = value.find("bot_id");
    auto nonce = value.find("nonce");
    auto port = value.find("port");
    if (bot == value.end() || !bot->is_string() || nonce == value.end() || !nonce->is_string() ||
        port == value.end()) {
        return std::nullopt;
    }
    std::uint64_t p = 0;
    if (port->is_number_unsigned()) p = port->get<std::uint64_t>();
    else if (port->is_number_integer() && port->get<std::int64_t>() >= 0) p = static_cast<std::uint64_t>(port->get<std::int64_t>());
    else return std::nullopt;
    // Checked while still 64 bits wide: narrowed first, 65616 would pass as port 80. Negative
    // numbers and fractions such as 80.0 were refused above.
    if (p > 65535) return std::nullopt;
    return RelayState{bot->get<std::string>(), nonce->get<std::string>(), static_cast<std::uint16_t>(p)};
}

std::optional<std::string> relay_query_state(std::string_view raw_query) {
    for (auto& [name, value] : decode_form_pairs(raw_query)) {
        if (name == "state") return std::move(value);
    }
    return std::nullopt;
}

// "HTTP/1.1 200 OK" gives 200. An answer that is not valid UTF-8 is treated as empty and so has no
// status, and "200x" or 70000 is refused because the whole word must parse and fit 16 bits.
std::optional<std::uint16_t> listener_status(std::string_view answer) {
    if (!core::is_valid_utf8(answer)) answer = {};
    std::string_view line = answer.substr(0, answer.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto words = core::split_unicode_whitespace(line);
    if (words.size() < 2) return std::nullopt;
    std::string_view code = words[1];
    if (code.starts_with('+')) code.remove_prefix(1);
    std::uint16_t status = 0;
    auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
    if (ec != std::errc() || end != code.data() + code.size() || code.empty()) return std::nullopt;
    return status;
}

RelayAnswer relay_oauth_callback(std::string_view raw_query) {
    auto state_text = relay_query_state(raw_query);
    if (!state_text) return {400, "missing state"};
    if (!printable_query(raw_query)) return {400, "malformed state"};
    auto state = decode_relay_state(*state_text);
    if (!state) return {400, "malformed state"};
    // Claimed only after the state has decoded, so a malformed callback does not use up an
    // attempt. The request goes to the port recorded at sign-in, not to the one written in the
    // state.
    auto port = PendingOAuthAttempts::instance().claim(state->nonce);
    if (!port) return {403, "unknown or expired auth attempt"};
    const std::string request = "GET /?" + std::string(raw_query) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(*port) + "\r\nConnection: close\r\n\r\n";
    auto answer = exchange(*port, request);
    std::optional<std::uint16_t> status;
    if (answer) status = listener_status(*answer);
    if (!status) {
        const std::string error = answer ? "bad status line" : answer.error();
        relay_log().warn("plugin oauth relay: loopback listener unreachable", {{"port", *port}, {"error", error}});
        return {502, "plugin listener unreachable"};
    }
    // Only a 2xx status counts as accepted; a redirect such as 302 is reported as a rejection.
    if (*status >= 200 && *status <= 299) return {200, "ok"};
    return {502, "plugin listener rejected the callback"};
}

}  // namespace orvo::server
