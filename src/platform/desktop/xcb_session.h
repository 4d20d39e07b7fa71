#pragma once
// One xcb connection to the display of DISPLAY with its root window, and the
// few EWMH requests the desktop's window and desktop controls and the
// window list (platform/x11_windows) share. Kept out of the public headers:
// only .cpp files include it.
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/platform_error.h"

namespace orvo::platform::xcb {

struct Session {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c{nullptr, xcb_disconnect};
    xcb_window_t root = 0;
};

std::expected<Session, Error> connect();

xcb_atom_t atom(xcb_connection_t* c, const char* name);

// The property's bytes; empty when the window or the property is gone.
std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type);

// A client message about `w` to the root window (where the window manager
// listens), followed by a round trip so it has arrived when this returns.
void send_to_manager(const Session& s, xcb_window_t w, xcb_atom_t type, std::array<std::uint32_t, 5> data);

}  // namespace orvo::platform::xcb
