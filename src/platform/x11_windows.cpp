#include "platform/x11_windows.h"

#include <cstring>
#include <map>

#include "platform/desktop/xcb_session.h"

namespace orvo::platform {

namespace {

class XcbWindows final : public X11Windows {
public:
    explicit XcbWindows(xcb::Session s) : s_(std::move(s)) {}

    std::vector<X11Window> clients() override {
        std::vector<X11Window> out;
        for (auto id : property_u32(s_.root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) out.push_back(describe(id));
        return out;
    }

    std::optional<X11Window> active() override {
        auto ids = property_u32(s_.root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        if (ids.empty() || ids[0] == 0) return std::nullopt;
        return describe(ids[0]);
    }

    void activate(std::uint32_t w) override {
        // Source 2: a pager, so the manager does not refuse a focus steal.
        xcb::send_to_manager(s_, w, atom("_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME, 0, 0, 0});
    }

    void minimize(std::uint32_t w) override {
        constexpr std::uint32_t kIconic = 3;
        xcb::send_to_manager(s_, w, atom("WM_CHANGE_STATE"), {kIconic, 0, 0, 0, 0});
    }

    void close(std::uint32_t w) override {
        xcb::send_to_manager(s_, w, atom("_NET_CLOSE_WINDOW"), {XCB_CURRENT_TIME, 2, 0, 0, 0});
    }

private:
    xcb_atom_t atom(const char* name) {
        if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
        return atoms_[name] = xcb::atom(s_.c.get(), name);
    }

    std::string property_bytes(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
        return xcb::property(s_.c.get(), w, prop, type);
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

    xcb::Session s_;
    std::map<std::string, xcb_atom_t> atoms_;
};

}  // namespace

std::expected<std::unique_ptr<X11Windows>, Error> X11Windows::open() {
    auto s = xcb::connect();
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<X11Windows>(std::make_unique<XcbWindows>(std::move(*s)));
}

}  // namespace orvo::platform
