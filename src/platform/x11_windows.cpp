#include "platform/x11_windows.h"

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>

namespace orvo::platform {

namespace {

class XcbWindows final : public X11Windows {
public:
    XcbWindows(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {}
    ~XcbWindows() override { xcb_disconnect(c_); }

    std::vector<X11Window> clients() override {
        std::vector<X11Window> out;
        for (auto id : property_u32(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) out.push_back(describe(id));
        return out;
    }

    std::optional<X11Window> active() override {
        auto ids = property_u32(root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        if (ids.empty() || ids[0] == 0) return std::nullopt;
        return describe(ids[0]);
    }

    void activate(std::uint32_t w) override {
        // Source 2: a pager, so the manager does not refuse a focus steal.
        send_root_message(w, atom("_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME, 0, 0, 0});
    }

    void minimize(std::uint32_t w) override {
        constexpr std::uint32_t kIconic = 3;
        send_root_message(w, atom("WM_CHANGE_STATE"), {kIconic, 0, 0, 0, 0});
    }

    void close(std::uint32_t w) override {
        send_root_message(w, atom("_NET_CLOSE_WINDOW"), {XCB_CURRENT_TIME, 2, 0, 0, 0});
    }

private:
    xcb_atom_t atom(const char* name) {
        if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
        auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, cookie, nullptr);
        xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        std::free(r);
        atoms_[name] = a;
        return a;
    }

    // The property's bytes; empty when the window or property is gone.
    std::string property_bytes(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
        auto cookie = xcb_get_property(c_, 0, w, prop, type, 0, 1 << 16);
        xcb_get_property_reply_t* r = xcb_get_property_reply(c_, cookie, nullptr);
        if (!r) return {};
        std::string out(static_cast<const char*>(xcb_get_property_value(r)),
                        static_cast<std::size_t>(xcb_get_property_value_length(r)));  // already bytes
        std::free(r);
        return out;
    }

    std::vector<std::uint32_t> property_u32(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
        const std::string bytes = property_bytes(w, prop, type);
        std::vector<std::uint32_t> out(bytes.size() / 4);
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }

    X11Window describe(xcb_window_t id) {
        X11Window w;
        w.id = id;
        const std::string cls = property_bytes(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        const auto nul = cls.find('\0');
        w.instance = cls.substr(0, nul);
        if (nul != std::string::npos) w.klass = std::string(cls.c_str() + nul + 1);
        w.title = property_bytes(id, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
        if (w.title.empty()) w.title = property_bytes(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        if (auto pid = property_u32(id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL); !pid.empty())
            w.pid = static_cast<int>(pid[0]);
        for (auto t : property_u32(id, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM)) {
            if (t == atom("_NET_WM_WINDOW_TYPE_DESKTOP") || t == atom("_NET_WM_WINDOW_TYPE_DOCK"))
                w.desktop_or_dock = true;
        }
        return w;
    }

    void send_root_message(xcb_window_t w, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = type;
        for (int i = 0; i < 5; ++i) ev.data.data32[i] = data[i];
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        // A round trip, so the message has reached the server when we return.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    std::map<std::string, xcb_atom_t> atoms_;
};

}  // namespace

std::expected<std::unique_ptr<X11Windows>, std::string> X11Windows::open() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return std::unexpected(std::string("no X11 display (DISPLAY is not set)"));
    int screen_no = 0;
    xcb_connection_t* c = xcb_connect(display, &screen_no);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return std::unexpected(std::string("cannot open the X11 display ") + display);
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return std::unexpected(std::string("the X11 display has no screen ") + std::to_string(screen_no));
    }
    return std::unique_ptr<X11Windows>(std::make_unique<XcbWindows>(c, it.data->root));
}

}  // namespace orvo::platform
