#include "platform/desktop/window_frames.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/env.h"

namespace orvo::platform {

namespace {

std::uint32_t coordinate(std::int64_t v) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -32768, 32767)));
}

class XcbFrames final : public WindowFrames {
public:
    XcbFrames(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {}
    ~XcbFrames() override { xcb_disconnect(c_); }

    std::expected<ScreenRect, std::string> frame(std::uint32_t w) override {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        if (!g) return std::unexpected("the window is gone");
        ScreenRect r{0, 0, g->width, g->height};
        std::free(g);
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
        if (!t) return std::unexpected("the window is gone");
        r.x = t->dst_x;
        r.y = t->dst_y;
        std::free(t);
        return r;
    }

    void move(std::uint32_t w, std::int64_t x, std::int64_t y) override {
        // Gravity static, x and y given; source a pager.
        constexpr std::uint32_t kFlags = 10u | (1u << 8) | (1u << 9) | (2u << 12);
        send(w, atom("_NET_MOVERESIZE_WINDOW"), {kFlags, coordinate(x), coordinate(y), 0, 0});
    }

    void resize(std::uint32_t w, std::int64_t width, std::int64_t height) override {
        constexpr std::uint32_t kFlags = 10u | (1u << 10) | (1u << 11) | (2u << 12);
        const auto size = [](std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, 32767)); };
        send(w, atom("_NET_MOVERESIZE_WINDOW"), {kFlags, 0, 0, size(width), size(height)});
    }

    void maximize(std::uint32_t w) override {
        constexpr std::uint32_t kAdd = 1;
        send(w, atom("_NET_WM_STATE"),
             {kAdd, atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 2, 0});
    }

private:
    xcb_atom_t atom(const char* name) {
        auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, cookie, nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    void send(xcb_window_t w, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = type;
        for (int i = 0; i < 5; ++i) ev.data.data32[i] = data[static_cast<std::size_t>(i)];
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
};

}  // namespace

std::expected<std::unique_ptr<WindowFrames>, std::string> WindowFrames::open() {
    const auto display = core::env::get("DISPLAY");
    if (!display || display->empty()) return std::unexpected("DISPLAY is not set");
    int screen_no = 0;
    xcb_connection_t* c = xcb_connect(display->c_str(), &screen_no);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return std::unexpected("cannot open the X display " + *display);
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return std::unexpected("the X display has no such screen");
    }
    return std::make_unique<XcbFrames>(c, it.data->root);
}

}  // namespace orvo::platform
