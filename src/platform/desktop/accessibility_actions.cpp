// The ui, menu and dialog actions over the accessibility bus.
#include <fmt/format.h>

#include "platform/desktop/accessibility.h"
#include "platform/desktop/accessibility_thread.h"
#include "platform/desktop/accessibility_tree.h"

namespace orvo::platform {

namespace {

using a11y::Ref;
using Result = std::expected<std::string, Error>;

// The role alone decides. dialog_detect and dialog_or_window share this test, so a role added here
// changes both what is counted and where the dialog actions look.
bool is_dialog(AtspiAccessible* w) {
    const AtspiRole r = a11y::role_of(w);
    return r == ATSPI_ROLE_DIALOG || r == ATSPI_ROLE_ALERT || r == ATSPI_ROLE_FILE_CHOOSER;
}

bool is_text_field(AtspiAccessible* e) {
    const AtspiRole r = a11y::role_of(e);
    return r == ATSPI_ROLE_TEXT || r == ATSPI_ROLE_ENTRY || r == ATSPI_ROLE_PASSWORD_TEXT;
}

// The AX name ("AXButton") or the AT-SPI one ("push button").
bool has_role(AtspiAccessible* e, const std::string& role) { return a11y::ax_role(e) == role || a11y::role_name(e) == role; }

// The first element below root, depth first, that match accepts, or an empty Ref. The root itself
// is not tested. Unless hidden_too is set, elements that are not showing are passed over along
// with all that lies below them.
Ref<AtspiAccessible> first_where(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& match,
                                 bool hidden_too = false) {
    Ref<AtspiAccessible> found;
    auto visit = [&](AtspiAccessible* e) {
        if (!match(e)) return true;
        // The walk drops its own reference once visit returns, so a second one is taken to keep
        // the element alive for the caller.
        found.reset(static_cast<AtspiAccessible*>(g_object_ref(e)));
        return false;
    };
    if (hidden_too) a11y::walk_all(root, visit);
    else a11y::walk_showing(root, visit);
    return found;
}

// The name must be equal in full, case included. When several elements share it, the first in tree
// order is taken.
Ref<AtspiAccessible> named(AtspiAccessible* root, const std::string& name, bool hidden_too = false) {
    return first_where(root, [&](AtspiAccessible* e) { return a11y::name_of(e) == name; }, hidden_too);
}

// The window holds its own reference, so it stays usable after the application's Ref is released
// on return. An application without a window is an error here, unlike in scan_front_window, which
// then prints its header lines alone.
std::expected<Ref<AtspiAccessible>, Error> front_window(const std::string& app) {
    auto application = a11y::find_application(app);
    if (!application) return std::unexpected(application.error());
    auto w = a11y::windows_of(application->get());
    if (!w.front)
        return std::unexpected(Error::not_found(fmt::format("{} has no window", a11y::name_of(application->get()))));
    return std::move(w.front);
}

// The application's first dialog window, else its front window.
std::expected<Ref<AtspiAccessible>, Error> dialog_or_window(const std::string& app) {
    auto application = a11y::find_application(app);
    if (!application) return std::unexpected(application.error());
    // The application's direct children are searched, so a dialog nested deeper in a window is not
    // found and the front window is used instead.
    for (auto& w : a11y::children_of(application->get()))
        if (is_dialog(w.get())) return std::move(w);
    auto w = a11y::windows_of(application->get());
    if (!w.front)
        return std::unexpected(Error::not_found(fmt::format("{} has no window", a11y::name_of(application->get()))));
    return std::move(w.front);
}

// Actions that print nothing answer with an empty string on success, while the error passes
// through unchanged.
Result done(const std::expected<void, Error>& r) {
    if (!r) return std::unexpected(r.error());
    return std::string();
}

std::string not_found(const std::string& what) { return fmt::format("no element named '{}' in the front window", what); }

// Searched among showing elements, so a hidden menu bar is reported as missing.
Ref<AtspiAccessible> menu_bar(AtspiAccessible* window) {
    return first_where(window, [](AtspiAccessible* e) { return a11y::role_of(e) == ATSPI_ROLE_MENU_BAR; });
}

// The three menu actions share the way to the menu bar and differ in what they do with its
// children, the titles.
Result menu_action(const ElementRequest& q) {
    auto window = front_window(q.app);
    if (!window) return std::unexpected(window.error());
    auto bar = menu_bar(window->get());
    if (!bar) return std::unexpected(Error::not_found("the front window has no menu bar"));
    std::string out;
    if (q.action == ElementAction::menu_titles) {
        for (auto& title : a11y::children_of(bar.get())) out += a11y::name_of(title.get()) + "\n";
        return out;
    }
    if (q.action == ElementAction::menu_items) {
        for (auto& title : a11y::children_of(bar.get())) {
            out += a11y::name_of(title.get()) + ":\n";
            // One level only: the entries of a submenu are not listed, though menu_click can reach
            // them because it searches the whole subtree.
            for (auto& item : a11y::children_of(title.get())) out += "  " + a11y::name_of(item.get()) + "\n";
        }
        return out;
    }
    // menu_click
    for (auto& title : a11y::children_of(bar.get())) {
        // With a title given, other menus are skipped. With an empty title, the menus are tried in
        // order until one holds the item.
        if (!q.label.empty() && a11y::name_of(title.get()) != q.label) continue;
        // The items of a closed menu are not showing, so hidden elements have to be searched as
        // well or the item would be found only while its menu is open.
        if (auto item = named(title.get(), q.value, true)) return done(a11y::activate(item.get()));
        // The named menu has been searched in full, so the search ends here even if a later menu
        // bears the same title.
        if (!q.label.empty())
            return std::unexpected(Error::not_found(fmt::format("the menu '{}' has no item '{}'", q.label, q.value)));
    }
    if (!q.label.empty())
        return std::unexpected(Error::not_found(fmt::format("the menu bar has no menu '{}'", q.label)));
    return std::unexpected(Error::not_found(fmt::format("no menu has an item '{}'", q.value)));
}

// Runs on the accessibility thread. Actions that need no window, or that find it themselves, are
// answered first; the others share one window lookup and then the switch.
Result element_action(const ElementRequest& q) {
    using A = ElementAction;
    if (q.action == A::list_apps) {
        Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop) return std::unexpected(Error::unavailable("the accessibility bus shows no desktop"));
        // find_application clears this cache for the other actions. list_apps does not go through
        // it, so it must do so itself or it could list programs from stale data.
        atspi_accessible_clear_cache(desktop.get());
        std::string out;
        for (auto& app : a11y::children_of(desktop.get()))
            if (a11y::windows_of(app.get()).count > 0) out += a11y::name_of(app.get()) + "\n";
        return out;
    }
    if (q.action == A::menu_titles || q.action == A::menu_items || q.action == A::menu_click) return menu_action(q);
    if (q.action == A::dialog_detect) {
        auto application = a11y::find_application(q.app);
        if (!application) return std::unexpected(application.error());
        int dialogs = 0;
        for (auto& w : a11y::children_of(application->get()))
            if (is_dialog(w.get())) ++dialogs;
        // Finding no dialog is an answer, not an error; an unknown application still fails above.
        if (dialogs == 0) return std::string("No dialog detected");
        return fmt::format("Dialog detected: {} dialog(s), 0 sheet(s)", dialogs);
    }
    // These three look in the first dialog and fall back to the front window, so without a dialog
    // dialog_click acts on the same window as click.
    const bool in_dialog = q.action == A::dialog_list || q.action == A::dialog_click || q.action == A::dialog_fill;
    auto window = in_dialog ? dialog_or_window(q.app) : front_window(q.app);
    if (!window) return std::unexpected(window.error());
    AtspiAccessible* root = window->get();
    std::string out;
    switch (q.action) {
        case A::tree:
            a11y::walk_showing(root, [&](AtspiAccessible* e) {
                if (q.role.empty() || has_role(e, q.role))
                    out += fmt::format("{} | {} | {}\n", a11y::ax_role(e), a11y::description_of(e), a11y::name_of(e));
                return true;
            });
            return out;
        case A::find:
            a11y::walk_showing(root, [&](AtspiAccessible* e) {
                const std::string name = a11y::name_of(e);
                // A label takes precedence and the role is then ignored. The label is matched as a
                // part of the name, with case: "Save" finds "Save As" but not "save". Click and
                // the value actions need the full name instead.
                if (!q.label.empty() ? name.find(q.label) != std::string::npos : has_role(e, q.role)) {
                    // An element without a rectangle is still listed, with the position of a
                    // default ScreenRect.
                    const auto r = a11y::rect_of(e).value_or(ScreenRect{});
                    out += fmt::format("{} | {} | {},{}\n", a11y::ax_role(e), name, r.x, r.y);
                }
                return true;
            });
            return out;
        case A::dialog_list:
            a11y::walk_showing(root, [&](AtspiAccessible* e) {
                out += fmt::format("{} | {}\n", a11y::ax_role(e), a11y::name_of(e));
                return true;
            });
            return out;
        case A::click:
        case A::dialog_click: {
            auto e = named(root, q.label);
            if (!e) return std::unexpected(Error::not_found(not_found(q.label)));
            return done(a11y::activate(e.get()));
        }
        case A::get_value: {
            auto e = named(root, q.label);
            if (!e) return std::unexpected(Error::not_found(not_found(q.label)));
            // An empty text is returned as it is. The name is used only when the element has no
            // text interface or its text could not be read.
            if (auto text = a11y::text_of(e.get())) return *text;
            return a11y::name_of(e.get());
        }
        case A::set_value: {
            auto e = named(root, q.label);
            if (!e) return std::unexpected(Error::not_found(not_found(q.label)));
            return done(a11y::set_text(e.get(), q.value));
        }
        case A::dialog_fill: {
            // Without a label the first showing text field is taken. With one, the name alone
            // decides whatever the role, and set_text then refuses an element that takes no text.
            auto e = q.label.empty() ? first_where(root, is_text_field) : named(root, q.label);
            if (!e)
                return std::unexpected(
                    Error::not_found(q.label.empty() ? "no text field in the dialog" : not_found(q.label)));
            return done(a11y::set_text(e.get(), q.value));
        }
        // The list, menu and detect actions have returned above, so this is met only by a value
        // without a case in the switch, such as a newly added action.
        default:
            return std::unexpected(Error::invalid_input("unsupported element action"));
    }
}

}  // namespace

std::expected<std::string, Error> run_element_request(const ElementRequest& request,
                                                      std::chrono::milliseconds time_limit) {
    // The request is copied into the job, since the caller's object may be gone while a job past
    // its time limit is still running.
    return a11y::run([request] { return element_action(request); }, time_limit);
}

}  // namespace orvo::platform
