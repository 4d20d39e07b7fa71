#pragma once
// Where the shell's web views may go. The interface stays on the local
// server (any port of localhost or 127.0.0.1) and the payment pages it
// embeds; every other address leaves the window. Only http, https, mailto
// and tel addresses are handed to the desktop's default application; any
// other scheme (file:, smb:, a custom handler) is logged and dropped. A link
// to a file a tool call wrote (our own server's produced-file route) is the
// one exception: the shell opens that file itself (produced_file_id).
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::app {

// The scheme (lower case) and host (lower case, IPv6 in brackets) of an
// absolute address; none when it has no scheme. An address without an
// authority ("mailto:x@y", "about:blank") has an empty host.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;  // as written, "" when absent; query and fragment cut off
};
std::optional<UrlParts> split_url(std::string_view url);

bool is_payment_host(std::string_view host);
bool is_allowed_host(std::string_view host);

// The shell's own packaged copy of the interface: orvo://interface, no port.
bool is_packaged_interface(const UrlParts& parts);
// The same for a whole address: it starts with kPackagedInterfaceOrigin as
// written and names that origin (no port, no longer host).
bool is_packaged_interface_uri(std::string_view uri);

enum class Navigation { stay, open_outside, drop };

// A navigation inside the view: stays when its host is allowed, or on the
// packaged interface.
Navigation navigation_decision(std::string_view url);
// A request for a new window (a target=_blank link, window.open): never
// opens inside; http(s), mailto and tel go outside.
Navigation new_window_decision(std::string_view url);

// The id in an address of a file a tool call wrote, as our own server serves
// it: http on localhost or 127.0.0.1 at `port` (or the packaged interface's
// origin), path /api/v1/produced-files/{id} with an id of the form the
// registry gives out. None for any other address, another port or host
// included: the shell opens such a file itself, by the path the registry
// vouches for, never by one the page names.
std::optional<std::string> produced_file_id(std::string_view url, std::uint16_t port);

// Suppresses an immediate repeat: the same address (byte for byte) asked for
// again within 2 s of its last hand-over is not handed over again, and the
// repeat does not extend the window.
class ExternalOpenGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWindow{2000};
    bool admit(std::string_view url, Clock::time_point now = Clock::now());

private:
    std::mutex mutex_;
    std::string last_url_;
    std::optional<Clock::time_point> last_at_;
};

}  // namespace orvo::app

namespace orvo::app {

// An app window ("app-{id}") stays on its own orvoapp://{id}/ pages; other
// addresses are treated as new-window requests.
Navigation app_window_navigation(std::string_view url, std::string_view app_id);

}  // namespace orvo::app
