#pragma once
// Reading the AT-SPI tree on the accessibility thread: applications by
// name, their front window, and each element's AX role name, label and
// screen rectangle. Kept out of the public headers: only the .cpp files of
// this folder use it.
#include <atspi/atspi.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/desktop_backend.h"
#include "platform/platform_error.h"

namespace orvo::platform::a11y {

struct Unref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// The application `app` (see scan_front_window), or the one whose window
// is active when `app` is empty.
std::expected<Ref<AtspiAccessible>, Error> find_application(const std::string& app);

std::string name_of(AtspiAccessible* a);

// The number of top-level windows and the front one (active, else the
// first showing, else the first); no window when there are none.
struct Windows {
    int count = 0;
    Ref<AtspiAccessible> front;
};
Windows windows_of(AtspiAccessible* application);

// AXButton for a push button, AXTextField for an entry, ...; AX and the
// AT-SPI name in capitals for a role without an AX counterpart
// ("scroll pane" → AXScrollPane).
std::string ax_role(AtspiAccessible* a);
// Name, else description, else text; line breaks become spaces.
std::string label_of(AtspiAccessible* a);
std::optional<ScreenRect> rect_of(AtspiAccessible* a);
bool has_state(AtspiAccessible* a, AtspiStateType state);

AtspiRole role_of(AtspiAccessible* a);
std::string role_name(AtspiAccessible* a);  // the AT-SPI name: "push button"
std::string description_of(AtspiAccessible* a);
// The text of a text element; none for others.
std::optional<std::string> text_of(AtspiAccessible* a);
std::vector<Ref<AtspiAccessible>> children_of(AtspiAccessible* a);

// Runs the element's click (or press, activate, else first) action.
std::expected<void, Error> activate(AtspiAccessible* a);
// Replaces the text of an editable element.
std::expected<void, Error> set_text(AtspiAccessible* a, const std::string& value);

// Calls `visit` for the showing elements below `root`, depth first, until it
// answers false; walk_all also visits hidden ones (closed menus).
void walk_showing(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& visit);
void walk_all(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& visit);

}  // namespace orvo::platform::a11y
