// The texts of the status area that come from other programs: the
// watcher's item addresses and the menus' labels.
#include "platform/desktop/status_area.h"

namespace orvo::platform {

namespace {

bool bus_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// A D-Bus bus name: a unique ":1.42" or a well-known "org.kde.Item-1-2",
// 255 bytes at most.
bool valid_bus_name(std::string_view s) {
    if (s.empty() || s.size() > 255 || s.front() == '.' || s.back() == '.') return false;
    for (char c : s) {
        if (!bus_name_char(c)) return false;
    }
    if (s.front() != ':' && s.find(':') != std::string_view::npos) return false;
    return s.find("..") == std::string_view::npos && (s.front() == ':' || s.find('.') != std::string_view::npos);
}

// A D-Bus object path: "/" or "/a/b_c", no empty element.
bool valid_object_path(std::string_view s) {
    if (s.empty() || s.front() != '/') return false;
    if (s.size() == 1) return true;
    if (s.back() == '/' || s.find("//") != std::string_view::npos) return false;
    for (char c : s) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '/'))
            return false;
    }
    return true;
}

}  // namespace

std::optional<StatusItemAddress> parse_status_item_address(std::string_view entry) {
    const auto slash = entry.find('/');
    StatusItemAddress out{std::string(entry.substr(0, slash)),
                          slash == std::string_view::npos ? std::string("/StatusNotifierItem")
                                                          : std::string(entry.substr(slash))};
    if (!valid_bus_name(out.service) || !valid_object_path(out.path)) return std::nullopt;
    return out;
}

std::string menu_label_text(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        if (c == '_') {
            if (i + 1 < label.size() && label[i + 1] == '_') {
                out += '_';
                ++i;
            }
            continue;
        }
        out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    return out;
}

}  // namespace orvo::platform
