#include "platform/desktop/desktop_spaces.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <algorithm>

#include "core/env.h"

namespace orvo::platform {

namespace {

struct Session {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c{nullptr, xcb_disconnect};
    xcb_window_t root = 0;
};

std::expected<Session, std::string> connect() {
    const auto display = core::env::get("DISPLAY");
    if (!display || display->empty()) return std::unexpected("DISPLAY is not set");
    int screen_no = 0;
    Session s;
    s.c.reset(xcb_connect(display->c_str(), &screen_no));
    if (!s.c || xcb_connection_has_error(s.c.get())) return std::unexpected("cannot open the X display " + *display);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(s.c.get()));
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::unexpected("the X display has no such screen");
    s.root = it.data->root;
    return s;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1 << 16), nullptr);
    if (!r) return {};
    std::string out(static_cast<const char*>(xcb_get_property_value(r)),
                    static_cast<std::size_t>(xcb_get_property_value_length(r)) * (r->format / 8));
    std::free(r);
    return out;
}

std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_window_t w, const char* name) {
    const std::string bytes = property(c, w, atom(c, name), XCB_ATOM_CARDINAL);
    if (bytes.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data(), 4);
    return v;
}

}  // namespace

std::expected<DesktopSpaces, std::string> read_desktop_spaces() {
    auto s = connect();
    if (!s) return std::unexpected(s.error());
    xcb_connection_t* c = s->c.get();
    const auto count = cardinal(c, s->root, "_NET_NUMBER_OF_DESKTOPS");
    if (!count) return std::unexpected("the window manager publishes no desktops (EWMH _NET_NUMBER_OF_DESKTOPS)");
    DesktopSpaces out;
    out.names.resize(std::min<std::uint32_t>(*count, 64));
    const std::string names = property(c, s->root, atom(c, "_NET_DESKTOP_NAMES"), atom(c, "UTF8_STRING"));
    std::size_t at = 0;
    for (auto& name : out.names) {
        if (at >= names.size()) break;
        const auto nul = names.find('\0', at);
        name = names.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
        at = nul == std::string::npos ? names.size() : nul + 1;
    }
    out.current = cardinal(c, s->root, "_NET_CURRENT_DESKTOP").value_or(0);
    return out;
}

std::expected<void, std::string> show_desktop_space(std::uint32_t index) {
    auto s = connect();
    if (!s) return std::unexpected(s.error());
    xcb_connection_t* c = s->c.get();
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = s->root;
    ev.type = atom(c, "_NET_CURRENT_DESKTOP");
    ev.data.data32[0] = index;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, s->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return {};
}

}  // namespace orvo::platform
