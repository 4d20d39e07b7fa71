#pragma once
// The desktop's applications as their .desktop entries list them (in the
// applications folders of XDG_DATA_HOME and XDG_DATA_DIRS), and launching
// one the way the desktop does (its Exec line, no shell of ours).
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace orvo::platform {

struct DesktopEntry {
    std::string id;          // "org.gnome.Calculator.desktop"
    std::string name;        // Name
    std::string comment;     // Comment
    std::string exec;        // Exec, as written
    std::string executable;  // the program Exec runs
    std::string categories;  // Categories, as written
    std::string startup_wm_class;  // StartupWMClass
};

// The entry whose Name equals `name` in any case, else whose id does (with
// or without ".desktop"); hidden entries are skipped. None when there is
// no such entry.
std::optional<DesktopEntry> find_desktop_entry(const std::string& name);

// The Name of every entry the desktop shows in its menus (not hidden, not
// NoDisplay, shown in this desktop), sorted, each once.
std::vector<std::string> shown_desktop_entry_names();

// Starts the entry's application; the launcher's error otherwise.
std::expected<void, Error> launch_desktop_entry(const std::string& id);

}  // namespace orvo::platform
