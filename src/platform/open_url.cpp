#include "platform/open_url.h"

#include <array>
#include <chrono>
#include "core/env.h"
#include "core/process.h"

namespace orvo::platform {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// What a launcher needs besides the usual child variables to reach the
// desktop session.
constexpr std::array<std::string_view, 6> kDesktopVariables = {
    "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "BROWSER"};

}  // namespace

bool is_openable_url(std::string_view url) {
    std::size_t rest = 0;
    if (starts_with_nocase(url, "https://")) rest = 8;
    else if (starts_with_nocase(url, "http://")) rest = 7;
    else return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    const auto host_end = url.find_first_of("/?#", rest);
    auto authority = url.substr(rest, host_end == std::string_view::npos ? std::string_view::npos : host_end - rest);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    return !authority.empty() && authority.front() != ':';
}

std::expected<void, Error> open_url(std::string_view url) {
    if (!is_openable_url(url)) return std::unexpected(Error::invalid_input("not an http(s) URL"));
    core::ProcessOptions opts;
    opts.program = "xdg-open";
    opts.args = {std::string(url)};
    auto env = core::allowlisted_environment();
    for (auto name : kDesktopVariables)
        if (auto v = core::env::get(std::string(name))) env.insert_or_assign(std::string(name), *v);
    opts.env = std::move(env);
    opts.capture_stdout = false;
    opts.timeout = std::chrono::seconds(10);
    auto r = core::run_process(opts);
    if (!r) return std::unexpected("xdg-open: " + r.error().message());
    if (r->timed_out) return std::unexpected(Error::timed_out("xdg-open: timed out"));
    if (!r->exited_ok()) {
        std::string why = r->exit_code ? "exit status " + std::to_string(*r->exit_code)
                                       : "signal " + std::to_string(r->term_signal);
        return std::unexpected("xdg-open: " + why);
    }
    return {};
}

}  // namespace orvo::platform
