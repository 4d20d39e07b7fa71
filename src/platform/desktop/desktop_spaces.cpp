#include "platform/desktop/desktop_spaces.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/desktop/xcb_session.h"

namespace orvo::platform {

namespace {

std::optional<std::uint32_t> cardinal(const xcb::Session& s, const char* name) {
    const std::string bytes = xcb::property(s.c.get(), s.root, xcb::atom(s.c.get(), name), XCB_ATOM_CARDINAL);
    if (bytes.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data(), 4);
    return v;
}

}  // namespace

std::expected<DesktopSpaces, Error> read_desktop_spaces() {
    auto s = xcb::connect();
    if (!s) return std::unexpected(s.error());
    const auto count = cardinal(*s, "_NET_NUMBER_OF_DESKTOPS");
    if (!count) return std::unexpected("the window manager publishes no desktops (EWMH _NET_NUMBER_OF_DESKTOPS)");
    DesktopSpaces out;
    out.names.resize(std::min<std::uint32_t>(*count, 64));
    xcb_connection_t* c = s->c.get();
    const std::string names = xcb::property(c, s->root, xcb::atom(c, "_NET_DESKTOP_NAMES"), xcb::atom(c, "UTF8_STRING"));
    std::size_t at = 0;
    for (auto& name : out.names) {
        if (at >= names.size()) break;
        const auto nul = names.find('\0', at);
        name = names.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
        at = nul == std::string::npos ? names.size() : nul + 1;
    }
    out.current = cardinal(*s, "_NET_CURRENT_DESKTOP").value_or(0);
    return out;
}

std::expected<void, Error> show_desktop_space(std::uint32_t index) {
    auto s = xcb::connect();
    if (!s) return std::unexpected(s.error());
    xcb::send_to_manager(*s, s->root, xcb::atom(s->c.get(), "_NET_CURRENT_DESKTOP"), {index, XCB_CURRENT_TIME, 0, 0, 0});
    return {};
}

}  // namespace orvo::platform
