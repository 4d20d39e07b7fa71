/*
 * Opens xcb connections and wraps the requests that the window code shares. A session pairs the
 * connection with the root window of its screen, and the helpers work on that pair. Each one waits
 * for a reply, so a call costs at least one round trip.
 */
#include "platform/desktop/xcb_session.h"

#include <cstdlib>
#include <cstring>

#include "core/env.h"

namespace orvo::platform::xcb {

std::expected<Session, Error> connect() {
    const auto display = core::env::get("DISPLAY");
    if (!display || display->empty()) return std::unexpected("DISPLAY is not set");
    int screen_no = 0;
    Session s;
    s.c.reset(xcb_connect(display->c_str(), &screen_no));
    // A failed xcb connection still comes back as an object, so its error state has to be asked
    // for.
    if (!s.c || xcb_connection_has_error(s.c.get())) return std::unexpected("cannot open the X display " + *display);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(s.c.get()));
    // A display of ":0.1" gives screen number 1, so the iterator moves one step from the first
    // root.
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::unexpected("the X display has no such screen");
    s.root = it.data->root;
    return s;
}

// Creates the name on the server if it is new. A failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    // The length is in units of four bytes, so at most 262144 bytes are read and a longer value is
    // cut.
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1 << 16), nullptr);
    // A failed request gives the same empty string as a property that is missing or of another
    // type.
    if (!r) return {};
    std::string out(static_cast<const char*>(xcb_get_property_value(r)),
                    static_cast<std::size_t>(xcb_get_property_value_length(r)));  // already bytes
    std::free(r);
    return out;
}

void send_to_manager(const Session& s, xcb_window_t w, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = type;
    for (std::size_t i = 0; i < 5; ++i) ev.data.data32[i] = data[i];
    xcb_connection_t* c = s.c.get();
    // Sent to the root with the substructure masks, since that is where a window manager listens;
    // `w` is named only inside the event.
    xcb_send_event(c, 0, s.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    // The reply itself is not used. Waiting for it flushes the event and shows that the server has
    // processed it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace orvo::platform::xcb
