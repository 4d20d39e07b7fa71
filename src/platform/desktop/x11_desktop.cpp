/*
 * Drives an X11 desktop: pointer and key events are faked through XTest on one Xlib connection,
 * while pixels and window lookups go through short-lived xcb connections. Actions queue their
 * events and then sync, so the server has handled them when a successful call returns. Text passes
 * from bytes to code point to keysym to key code; a character without a key borrows a spare code
 * from a list shared by the whole process.
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

// Xlib's macros collide with ordinary names further down.
#undef None
#undef Bool
#undef Status

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "core/env.h"
#include "core/utf8.h"
#include "platform/desktop/desktop_backend.h"
#include "platform/desktop/image_codec.h"
#include "platform/desktop/xcb_session.h"

namespace orvo::platform {

// Wayland is tested first because such a session often sets DISPLAY too, for XWayland. Variables
// that are set but empty count as unset, and no value means that X may be tried.
std::optional<std::string> desktop_unavailable_reason() {
    const auto wayland = core::env::get("WAYLAND_DISPLAY");
    const auto session = core::env::get("XDG_SESSION_TYPE");
    if ((wayland && !wayland->empty()) || (session && *session == "wayland"))
        return "Wayland does not let programs read the screen or drive other windows";
    const auto display = core::env::get("DISPLAY");
    if (!display || display->empty()) return "DISPLAY is not set";
    return std::nullopt;
}

namespace {

// The code point at `i` (advancing past it); U+FFFD for a byte that starts
// no well-formed character.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    char32_t cp = 0xFFFD;
    const std::size_t len = core::decode_utf8_char(s, i, cp);
    // Moves on by at least one byte even on malformed input, or the loop in type_text would never
    // end.
    i += len ? len : 1;
    return len ? cp : 0xFFFD;
}

// Printable Latin-1 characters have keysyms equal to their code points; the others get the Unicode
// range, so U+20AC becomes 0x010020AC. Line breaks and tabs turn into the keys that produce them.
KeySym keysym_of(char32_t cp) {
    if (cp == '\n' || cp == '\r') return XK_Return;
    if (cp == '\t') return XK_Tab;
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<KeySym>(cp);
    return static_cast<KeySym>(0x01000000u | cp);
}

// How far a colour mask lies from bit 0: 0x00FF0000 gives 16. A zero mask gives 0, since its count
// of trailing zeros would be too large a shift.
int bit_shift(unsigned long mask) { return mask ? std::countr_zero(mask) : 0; }

// The spare key codes this process bound to characters, oldest first: a
// binding stays until its code is needed for another character, so a
// program that reads the keymap late still finds it.
struct SpareBindings {
    // Held from the choice of a code until its key has been tapped, so another thread cannot
    // rebind the code in between.
    std::mutex mu;
    std::deque<KeyCode> codes;
};
// One list for all desktops in the process, because the keymap belongs to the server and not to a
// connection.
SpareBindings& spare_bindings() {
    static SpareBindings b;
    return b;
}

// xcb allocates replies with malloc and leaves them to the caller; this frees them on early
// returns as well.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// The client window of a top-level (the one with WM_STATE: the top-level
// itself, or inside the manager's frame).
xcb_window_t client_of(xcb_connection_t* c, xcb_window_t w, xcb_atom_t wm_state, int depth = 0) {
    // A window without the property, or one that is already gone, reads as empty.
    if (!xcb::property(c, w, wm_state, wm_state).empty()) return w;
    // Bounds the search, as each window costs round trips: the top-level has depth 0 and windows
    // down to depth 4 are tested.
    if (depth > 3) return 0;
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), std::free);
    if (!tree) return 0;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i)
        if (auto found = client_of(c, kids[i], wm_state, depth + 1)) return found;
    return 0;
}

// Our own client window on top at the point, or 0.
xcb_window_t own_window_at(const xcb::Session& s, std::int64_t x, std::int64_t y) {
    xcb_connection_t* c = s.c.get();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, s.root), nullptr), std::free);
    if (!tree) return 0;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    // Children come bottom first: the last viewable one holding the point is on top.
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
        XcbReply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr), std::free);
        // Hidden windows and input-only ones show nothing, so they are passed over.
        if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE || attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr), std::free);
        if (!g) continue;
        // X reports the size without the border but the position of its outer corner: width 100
        // with border 2 covers 104 pixels.
        const std::int64_t w = g->width + 2 * g->border_width, h = g->height + 2 * g->border_width;
        if (x < g->x || y < g->y || x >= g->x + w || y >= g->y + h) continue;
        const xcb_window_t client = client_of(c, kids[i], xcb::atom(c, "WM_STATE"));
        // The topmost window decides. If it has no client, or belongs to another process, the
        // answer is 0 even when one of ours lies beneath.
        if (!client) return 0;
        const std::string pid = xcb::property(c, client, xcb::atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
        std::uint32_t owner = 0;
        // A 32-bit property arrives as four bytes in this machine's order. A missing one leaves
        // the owner 0, which matches no process id of ours.
        if (pid.size() >= 4) std::memcpy(&owner, pid.data(), 4);
        return owner == static_cast<std::uint32_t>(::getpid()) ? client : 0;
    }
    return 0;
}

// Owns the display connection from construction and closes it at the end. Faked events wait in
// Xlib's buffer, which is why the actions finish with XSync.
class X11Desktop final : public DesktopBackend {
public:
    explicit X11Desktop(Display* d) : d_(d) {}
    ~X11Desktop() override { XCloseDisplay(d_); }

    std::expected<ScreenRect, Error> screen() override {
        const int s = DefaultScreen(d_);
        return ScreenRect{0, 0, DisplayWidth(d_, s), DisplayHeight(d_, s)};
    }

    std::expected<std::string, Error> capture_png(std::optional<ScreenRect> area) override {
        // Can be read unchecked below, since screen() here has no failing path.
        auto whole = screen();
        ScreenRect r = area.value_or(*whole);
        const std::int64_t x1 = std::max<std::int64_t>(r.x, 0), y1 = std::max<std::int64_t>(r.y, 0);
        // The far edge is taken from the unclipped start, so x = -10 with width 50 gives 0 to 40
        // and not 0 to 50. Negative sizes count as zero and end in the error below.
        const std::int64_t x2 = std::min(r.x + std::max<std::int64_t>(r.width, 0), whole->width);
        const std::int64_t y2 = std::min(r.y + std::max<std::int64_t>(r.height, 0), whole->height);
        if (x2 <= x1 || y2 <= y1) return std::unexpected(Error::invalid_input("the region lies outside the screen"));
        return grab(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1),
                    static_cast<int>(y2 - y1));
    }

    std::expected<void, Error> move(std::int64_t x, std::int64_t y) override {
        warp(x, y);
        XSync(d_, False);
        return {};
    }

    std::expected<void, Error> click(std::int64_t x, std::int64_t y, PointerButton button, int count) override {
        warp(x, y);
        const unsigned b = button == PointerButton::left ? 1 : button == PointerButton::middle ? 2 : 3;
        // The taps follow each other without a pause, so that two can pass for a double click. A
        // count of 0 just moves the pointer.
        for (int i = 0; i < count; ++i) tap_button(b);
        XSync(d_, False);
        return {};
    }

    std::expected<void, Error> scroll(int vertical, int horizontal) override {
        // X has no wheel event; a wheel step is a tap of button 4 (up), 5 (down), 6 (left) or 7
        // (right). A vertical value of 3 taps button 5 three times.
        for (int i = 0; i < std::abs(vertical); ++i) tap_button(vertical > 0 ? 5 : 4);
        for (int i = 0; i < std::abs(horizontal); ++i) tap_button(horizontal > 0 ? 7 : 6);
        XSync(d_, False);
        return {};
    }

    std::expected<void, Error> drag(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override {
        warp(x1, y1);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XSync(d_, False);
        // Through the middle, so a program that starts a drag only after
        // some motion sees one.
        warp(x1 + (x2 - x1) / 2, y1 + (y2 - y1) / 2);
        XSync(d_, False);
        // Gives the program under the pointer time to see the motion before the next one; the
        // later pause does the same before the release.
        pause();
        warp(x2, y2);
        XSync(d_, False);
        pause();
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XSync(d_, False);
        return {};
    }

    std::expected<void, Error> press(const std::vector<KeyModifier>& modifiers, const std::string& keysym) override {
        const KeySym sym = XStringToKeysym(keysym.c_str());
        if (sym == NoSymbol) return std::unexpected(Error::invalid_input("no such key: " + keysym));
        // Lists the codes really pressed, so that the release below matches them exactly.
        std::vector<KeyCode> held;
        for (auto m : modifiers) {
            const KeySym ms = m == KeyModifier::ctrl ? XK_Control_L
                              : m == KeyModifier::alt ? XK_Alt_L
                              : m == KeyModifier::shift ? XK_Shift_L
                                                        : XK_Super_L;
            if (KeyCode kc = XKeysymToKeycode(d_, ms)) {
                XTestFakeKeyEvent(d_, kc, True, CurrentTime);
                held.push_back(kc);
            }
        }
        // With a modifier held no Shift is added, as it would change the chord: ctrl with "A"
        // sends Control and the plain A key.
        auto done = tap_keysym(sym, /*shift_allowed=*/held.empty());
        // Runs even if the tap failed, or the modifiers would stay down for the whole desktop. The
        // last one pressed is released first.
        for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(d_, *it, False, CurrentTime);
        XSync(d_, False);
        return done;
    }

    std::expected<void, Error> type_text(const std::string& text) override {
        for (std::size_t i = 0; i < text.size();) {
            // Ends at the first character that cannot be typed; those before it have already been
            // sent.
            if (auto r = tap_keysym(keysym_of(next_code_point(text, i)), true); !r) return r;
        }
        XSync(d_, False);
        return {};
    }

    std::expected<void, Error> uncover(std::int64_t x, std::int64_t y) override {
        auto s = xcb::connect();
        if (!s) return std::unexpected(s.error());
        // The ICCCM value for the iconic state, which asks the manager to minimise the window.
        constexpr std::uint32_t kIconic = 3;
        // A few rounds: one of our windows may lie over another of ours.
        for (int round = 0; round < 4; ++round) {
            const xcb_window_t own = own_window_at(*s, x, y);
            if (!own) return {};
            xcb::send_to_manager(*s, own, xcb::atom(s->c.get(), "WM_CHANGE_STATE"), {kIconic, 0, 0, 0, 0});
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // The manager acts in its own time, so the point is polled, for 2 seconds at most in
            // each round. A different window of ours showing up there also ends the wait, and the
            // next round deals with it.
            while (own_window_at(*s, x, y) == own) {
                if (std::chrono::steady_clock::now() >= until)
                    return std::unexpected("this program's own window lies over the point and the window manager "
                                           "did not minimise it");
                pause();
            }
        }
        return {};
    }

private:
    static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

    void warp(std::int64_t x, std::int64_t y) {
        // The protocol carries pointer positions in 16 bits; unclamped, 70000 would wrap to 4464.
        const auto clampi = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -32768, 32767)); };
        // Screen -1 means the one the pointer is on.
        XTestFakeMotionEvent(d_, -1, clampi(x), clampi(y), CurrentTime);
    }

    void tap_button(unsigned b) {
        XTestFakeButtonEvent(d_, b, True, CurrentTime);
        XTestFakeButtonEvent(d_, b, False, CurrentTime);
    }

    // A key code free of symbols, for characters the keymap lacks.
    KeyCode spare_keycode() {
        int lo = 0, hi = 0, per = 0;
        XDisplayKeycodes(d_, &lo, &hi);
        // The map is one flat array with `per` keysyms for each code, so those of code kc start at
        // (kc - lo) * per.
        KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(lo), hi - lo + 1, &per);
        KeyCode found = 0;
        for (int kc = hi; kc >= lo && map; --kc) {
            bool empty = true;
            for (int j = 0; j < per; ++j) empty = empty && map[(kc - lo) * per + j] == NoSymbol;
            if (empty) {
                found = static_cast<KeyCode>(kc);
                break;
            }
        }
        if (map) XFree(map);
        // 0 stands for no free code, or no map; it cannot be mistaken for a real one, as X key
        // codes start at 8.
        return found;
    }

    // Taps the key that carries the keysym, with Shift if needed and allowed. If the keymap has no
    // such key, it binds the keysym to a spare code first and taps that.
    std::expected<void, Error> tap_keysym(KeySym sym, bool shift_allowed) {
        KeyCode kc = XKeysymToKeycode(d_, sym);
        if (kc != 0) {
            // Level 0 is the plain key and level 1 the shifted one: for "A" they hold a and A, so
            // Shift is needed; for "a" the first already matches.
            const bool shifted = XkbKeycodeToKeysym(d_, kc, 0, 0) != sym && XkbKeycodeToKeysym(d_, kc, 0, 1) == sym;
            const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
            if (shifted && shift_allowed && shift) XTestFakeKeyEvent(d_, shift, True, CurrentTime);
            XTestFakeKeyEvent(d_, kc, True, CurrentTime);
            XTestFakeKeyEvent(d_, kc, False, CurrentTime);
            if (shifted && shift_allowed && shift) XTestFakeKeyEvent(d_, shift, False, CurrentTime);
            return {};
        }
        auto& bound = spare_bindings();
        std::lock_guard lock(bound.mu);
        KeyCode spare = spare_keycode();
        if (spare == 0) {
            // All taken: the code bound longest ago gets this character.
            if (bound.codes.empty()) return std::unexpected("the keyboard map has no free key for a character");
            spare = bound.codes.front();
            bound.codes.pop_front();
        }
        // The same symbol on both levels, so the character comes out alike with or without Shift.
        KeySym pair[2] = {sym, sym};
        XChangeKeyboardMapping(d_, spare, 2, pair, 1);
        // The back is the newest. When 250 is reused from a list of 250, 249 the order becomes
        // 249, 250, and 249 is the next to go.
        bound.codes.push_back(spare);
        // The new mapping must reach the server, and programs need a moment to load it, before the
        // key arrives; otherwise they would read the key by its old meaning.
        XSync(d_, False);
        pause();
        XTestFakeKeyEvent(d_, spare, True, CurrentTime);
        XTestFakeKeyEvent(d_, spare, False, CurrentTime);
        XSync(d_, False);
        return {};
    }

    // The root window's pixels through a connection of its own (xcb reports
    // a refused request as a value, not through Xlib's exiting handler).
    std::expected<std::string, Error> grab(int x, int y, int w, int h) {
        int screen_no = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
        // Set before the error check because xcb returns an object even for a failed connection,
        // and that has to be disconnected too.
        std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> hold(c, xcb_disconnect);
        if (xcb_connection_has_error(c)) return std::unexpected(Error::unavailable("cannot reach the X server"));
        const xcb_setup_t* setup = xcb_get_setup(c);
        auto it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
        const xcb_screen_t* s = it.data;
        const xcb_visualtype_t* visual = nullptr;
        // The root window names its visual only by id; the colour masks needed below are in the
        // matching entry of the depth lists.
        for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem && !visual; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == s->root_visual) {
                    visual = v.data;
                    break;
                }
        int bpp = 0;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == s->root_depth) bpp = f.data->bits_per_pixel;
        // The loop below reads four bytes per pixel, lowest byte first. Other layouts are refused
        // here, since they would give wrong colours or bad offsets.
        if (!visual || bpp != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            return std::unexpected("the screen's pixel format is not 32-bit true colour");

        RgbImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
        // In bands, so no single reply outgrows the server's request limit.
        const int band = std::max(1, static_cast<int>((4u << 20) / (static_cast<unsigned>(w) * 4)));
        for (int top = 0; top < h; top += band) {
            const int rows = std::min(band, h - top);
            xcb_generic_error_t* err = nullptr;
            auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, static_cast<std::int16_t>(x),
                                        static_cast<std::int16_t>(y + top), static_cast<std::uint16_t>(w),
                                        static_cast<std::uint16_t>(rows), ~0u);
            std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(xcb_get_image_reply(c, cookie, &err),
                                                                                 std::free);
            if (!reply) {
                std::free(err);
                return std::unexpected("the X server refused to give the screen's pixels");
            }
            const std::uint8_t* data = xcb_get_image_data(reply.get());
            const int len = xcb_get_image_data_length(reply.get());
            // Checked before any pixel is read, as the copy below trusts this length.
            if (len < w * rows * 4) return std::unexpected("the X server gave a short picture");
            const int rs = bit_shift(visual->red_mask), gs = bit_shift(visual->green_mask),
                      bs = bit_shift(visual->blue_mask);
            for (int row = 0; row < rows; ++row) {
                std::uint8_t* dst = out.pixels.data() + (static_cast<std::size_t>(top + row) * w) * 3;
                const std::uint8_t* src = data + static_cast<std::size_t>(row) * w * 4;
                for (int col = 0; col < w; ++col, src += 4, dst += 3) {
                    // Bytes 30 20 10 00 in hex make 0x00102030; with a red mask of 0x00FF0000 and
                    // shift 16, red is 0x10.
                    const std::uint32_t p = src[0] | (src[1] << 8) | (src[2] << 16) | (std::uint32_t{src[3]} << 24);
                    dst[0] = static_cast<std::uint8_t>((p & visual->red_mask) >> rs);
                    dst[1] = static_cast<std::uint8_t>((p & visual->green_mask) >> gs);
                    dst[2] = static_cast<std::uint8_t>((p & visual->blue_mask) >> bs);
                }
            }
        }
        return encode_png(out);
    }

    Display* d_;
};

}  // namespace

// The environment is checked before connecting, so that the caller gets the precise reason.
std::expected<std::unique_ptr<DesktopBackend>, Error> open_x11_desktop() {
    if (auto why = desktop_unavailable_reason()) return std::unexpected(Error::unavailable(*why));
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return std::unexpected(
            Error::unavailable("cannot open the X display " + core::env::get("DISPLAY").value_or("")));
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        // No X11Desktop owns the connection yet, so it is closed by hand.
        XCloseDisplay(d);
        return std::unexpected(Error::unavailable("the X server lacks the XTest extension"));
    }
    return std::make_unique<X11Desktop>(d);
}

}  // namespace orvo::platform
