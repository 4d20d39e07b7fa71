/*
 * Splits an address into scheme, host, port and path, and decides from these parts whether a web
 * view keeps it, passes it outside or drops it. The decisions and produced_file_id start from
 * split_url, and an address it refuses is dropped or yields no id. Host and scheme comparisons
 * rely on the lower case split_url produces. ExternalOpenGate works apart from this, remembering
 * the last admitted address and its time under a mutex.
 */
#include "app/navigation_policy.h"

#include <array>
#include <charconv>

#include "app/shell_module.h"
#include "tools/os/produced_files.h"

namespace orvo::app {

namespace {

constexpr std::array<std::string_view, 5> kPaymentDomains = {"stripe.com", "stripecdn.com", "stripe.network",
                                                             "hcaptcha.com", "link.com"};

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool scheme_char(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Our local server's host names.
bool is_local_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1"; }

bool leaves_for_outside(const UrlParts& u) {
    return u.scheme == "http" || u.scheme == "https" || u.scheme == "mailto" || u.scheme == "tel";
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!scheme_char(url[i], i == 0)) return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (!rest.starts_with("//")) {
        parts.path = std::string(rest);
        return parts;
    }
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with("[")) {
        // The colons inside an IPv6 address must not be read as the port's, so the port is looked
        // for only after the closing bracket.
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    // A bare trailing colon leaves the port unset. Otherwise the whole text must be a number up to
    // 65535: "80a" stops before the end and "70000" is too large, and either one refuses the
    // address.
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
        parts.port = static_cast<std::uint16_t>(value);
    }
    parts.host = lower(host);
    return parts;
}

bool is_payment_host(std::string_view host) {
    for (auto domain : kPaymentDomains) {
        if (host == domain) return true;
        // The dot keeps out hosts that merely end alike: "js.stripe.com" has 13 characters and the
        // domain 10, so index 2 is tested and holds a dot, while "notstripe.com" has a "t" there.
        if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

bool is_allowed_host(std::string_view host) { return is_local_host(host) || is_payment_host(host); }

bool is_packaged_interface(const UrlParts& parts) {
    return parts.scheme == "orvo" && parts.host == "interface" && !parts.port;
}

bool is_packaged_interface_uri(std::string_view uri) {
    if (!uri.starts_with(kPackagedInterfaceOrigin)) return false;
    // The prefix test alone would also pass a longer host or an added port, so the parts are
    // compared too.
    auto parts = split_url(uri);
    return parts && is_packaged_interface(*parts);
}

Navigation navigation_decision(std::string_view url) {
    auto parts = split_url(url);
    if (parts && is_packaged_interface(*parts)) return Navigation::stay;
    // Tested before leaves_for_outside, which would send the local server's own http pages out of
    // the window.
    if (parts && is_allowed_host(parts->host)) return Navigation::stay;
    return parts && leaves_for_outside(*parts) ? Navigation::open_outside : Navigation::drop;
}

Navigation new_window_decision(std::string_view url) {
    auto parts = split_url(url);
    return parts && leaves_for_outside(*parts) ? Navigation::open_outside : Navigation::drop;
}

std::optional<std::string> produced_file_id(std::string_view url, std::uint16_t port) {
    constexpr std::string_view kRoute = "/api/v1/produced-files/";
    auto parts = split_url(url);
    if (!parts) return std::nullopt;
    const bool ours =
        is_packaged_interface(*parts) || (parts->scheme == "http" && parts->port == port && is_local_host(parts->host));
    if (!ours || !parts->path.starts_with(kRoute)) return std::nullopt;
    std::string id = parts->path.substr(kRoute.size());
    if (!tools::os::is_produced_file_id(id)) return std::nullopt;
    return id;
}

bool ExternalOpenGate::admit(std::string_view url, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // A refused repeat leaves the time alone: after an admission at 0 s, a repeat at 1.5 s is
    // refused and one at 2.1 s admitted. Only the last address is kept, so A, B, A in quick
    // succession all pass.
    if (last_at_ && last_url_ == url && now - *last_at_ < kWindow) return false;
    last_url_ = std::string(url);
    last_at_ = now;
    return true;
}

}  // namespace orvo::app

namespace orvo::app {

Navigation app_window_navigation(std::string_view url, std::string_view app_id) {
    auto parts = split_url(url);
    // split_url has lowered the host, so the id must be lowered to match.
    if (parts && parts->scheme == "orvoapp" && parts->host == lower(app_id)) return Navigation::stay;
    return new_window_decision(url);
}

}  // namespace orvo::app
