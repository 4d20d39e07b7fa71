/*
 * Reads a window's place directly from the X server, but asks the window manager for changes by
 * client messages over the same connection. Those requests return no result, so a caller that must
 * know the outcome has to read the frame again.
 */
#include "platform/desktop/window_frames.h"

#include <algorithm>
#include <cstdlib>

#include "platform/desktop/xcb_session.h"

namespace orvo::platform {

namespace {

// Limits to the 16-bit range of X coordinates, then keeps the sign in the 32-bit message field:
// 40000 becomes 32767 and -5 becomes 0xFFFFFFFB.
std::uint32_t coordinate(std::int64_t v) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -32768, 32767)));
}

// _NET_MOVERESIZE_WINDOW flags: static gravity, the source a pager.
constexpr std::uint32_t kStaticGravityFromPager = 10u | (2u << 12);

class XcbFrames final : public WindowFrames {
public:
    explicit XcbFrames(xcb::Session s) : s_(std::move(s)) {}

    // Takes two round trips, and the window may vanish before either; a missing reply to one or
    // the other is reported as not found.
    std::expected<ScreenRect, Error> frame(std::uint32_t w) override {
        xcb_connection_t* c = s_.c.get();
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (!g) return std::unexpected(Error::not_found("the window is gone"));
        ScreenRect r{0, 0, g->width, g->height};
        std::free(g);
        // The geometry's own x and y are relative to the parent, often the manager's frame, so the
        // window's corner (0, 0) is translated to the root instead.
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, s_.root, 0, 0), nullptr);
        if (!t) return std::unexpected(Error::not_found("the window is gone"));
        r.x = t->dst_x;
        r.y = t->dst_y;
        std::free(t);
        return r;
    }

    void move(std::uint32_t w, std::int64_t x, std::int64_t y) override {
        // Bits 8 and 9 say that x and y are present; the zeros sent for width and height are then
        // ignored.
        constexpr std::uint32_t kXY = (1u << 8) | (1u << 9);
        xcb::send_to_manager(s_, w, atom("_NET_MOVERESIZE_WINDOW"),
                             {kStaticGravityFromPager | kXY, coordinate(x), coordinate(y), 0, 0});
    }

    void resize(std::uint32_t w, std::int64_t width, std::int64_t height) override {
        constexpr std::uint32_t kWH = (1u << 10) | (1u << 11);
        // A window cannot be 0 wide or high in X, so 0 and negative sizes become 1.
        const auto size = [](std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, 32767)); };
        xcb::send_to_manager(s_, w, atom("_NET_MOVERESIZE_WINDOW"),
                             {kStaticGravityFromPager | kWH, 0, 0, size(width), size(height)});
    }

    void maximize(std::uint32_t w) override {
        // One message names both properties, so height and width are maximised together. The 2
        // after them again gives a pager as the source.
        constexpr std::uint32_t kAdd = 1;
        xcb::send_to_manager(s_, w, atom("_NET_WM_STATE"),
                             {kAdd, atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 2, 0});
    }

private:
    xcb_atom_t atom(const char* name) { return xcb::atom(s_.c.get(), name); }

    xcb::Session s_;
};

}  // namespace

std::expected<std::unique_ptr<WindowFrames>, Error> WindowFrames::open() {
    auto s = xcb::connect();
    if (!s) return std::unexpected(s.error());
    return std::make_unique<XcbFrames>(std::move(*s));
}

}  // namespace orvo::platform
