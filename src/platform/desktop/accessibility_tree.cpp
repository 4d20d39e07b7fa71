/*
 * Turns AT-SPI calls into plain values and owned references, so that callers do not handle GError
 * or g_free themselves. find_application picks a program among the desktop's children, windows_of
 * picks its front window, and the walks go down from there, handing elements to a visitor. Most
 * read failures are softened to an empty string, a count of zero or an empty result, because
 * programs can change or close while they are read. activate and set_text, which change the other
 * program, report a reason instead. The calls need atspi_init to have run, which a11y::run sees to
 * before a job.
 */
#include "platform/desktop/accessibility_tree.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

namespace orvo::platform::a11y {

namespace {

// Takes ownership of a string from the library: copies it and frees the original. Null becomes "",
// and g_free accepts null.
std::string take(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

std::string ascii_lower(std::string s) {
    // Only the bytes A to Z change, so multi-byte UTF-8 characters pass through intact and the
    // locale has no influence.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string comm_of(AtspiAccessible* a) {
    GError* err = nullptr;
    const guint pid = atspi_accessible_get_process_id(a, &err);
    g_clear_error(&err);
    // 0 stands for a process that could not be determined. The empty answer matches no
    // application, because find_application handles an empty name before it compares.
    if (pid == 0) return {};
    // Linux keeps at most 15 characters in comm, so a program with a longer process name has to be
    // asked for by its first 15.
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

// The Ref is empty when the child cannot be read, for instance because it vanished after the count
// was taken. Callers have to test it.
Ref<AtspiAccessible> child(AtspiAccessible* a, int i) {
    GError* err = nullptr;
    Ref<AtspiAccessible> c(atspi_accessible_get_child_at_index(a, i, &err));
    g_clear_error(&err);
    return c;
}

int child_count(AtspiAccessible* a) {
    GError* err = nullptr;
    const int n = atspi_accessible_get_child_count(a, &err);
    g_clear_error(&err);
    // The library answers -1 on failure; as 0 it makes the loops over children end at once.
    return std::max(n, 0);
}

// Visits each child before its own children. The result says whether to go on: a false from visit
// is handed up through all levels, so the whole walk stops and not just the current branch.
bool walk(AtspiAccessible* a, const std::function<bool(AtspiAccessible*)>& visit, bool showing_only, int depth) {
    // Guards against endless descent in a tree that is very deep or loops back on itself. It
    // answers true so that only this branch is cut and the siblings are still visited.
    if (depth > 64) return true;
    const int n = child_count(a);
    for (int i = 0; i < n; ++i) {
        auto c = child(a, i);
        // Skipping a hidden element skips its whole subtree, even if something below claims to be
        // showing.
        if (!c || (showing_only && !has_state(c.get(), ATSPI_STATE_SHOWING))) continue;
        if (!visit(c.get())) return false;
        if (!walk(c.get(), visit, showing_only, depth + 1)) return false;
    }
    return true;
}

}  // namespace

std::string name_of(AtspiAccessible* a) {
    GError* err = nullptr;
    std::string s = take(atspi_accessible_get_name(a, &err));
    g_clear_error(&err);
    return s;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
    Ref<AtspiStateSet> set(atspi_accessible_get_state_set(a));
    // An element whose states cannot be read counts as not having the state, so walk_showing
    // passes over it.
    return set && atspi_state_set_contains(set.get(), state);
}

Windows windows_of(AtspiAccessible* application) {
    Windows w;
    // This is the child count as reported, including children that cannot be read, so count may be
    // above 0 while front is empty.
    w.count = child_count(application);
    Ref<AtspiAccessible> showing, first;
    for (int i = 0; i < w.count; ++i) {
        auto c = child(application, i);
        if (!c) continue;
        if (has_state(c.get(), ATSPI_STATE_ACTIVE)) {
            w.front = std::move(c);
            return w;
        }
        // For a hidden A, a showing B and an active C, A goes to first, B to showing, and C is
        // returned at once; without C the answer is B. A second showing window may land in first,
        // which does no harm as showing is preferred.
        if (!showing && has_state(c.get(), ATSPI_STATE_SHOWING)) showing = std::move(c);
        else if (!first) first = std::move(c);
    }
    w.front = showing ? std::move(showing) : std::move(first);
    return w;
}

std::expected<Ref<AtspiAccessible>, Error> find_application(const std::string& app) {
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return std::unexpected(Error::unavailable("the accessibility bus shows no desktop"));
    // What was cached may be stale: nothing here follows the bus's events.
    atspi_accessible_clear_cache(desktop.get());
    const int n = child_count(desktop.get());
    std::vector<Ref<AtspiAccessible>> apps;
    for (int i = 0; i < n; ++i)
        if (auto c = child(desktop.get(), i)) apps.push_back(std::move(c));
    // Without a name, the first application whose front window is active wins. Otherwise it is the
    // first whose front window is at least showing.
    if (app.empty()) {
        Ref<AtspiAccessible>* fallback = nullptr;
        for (auto& a : apps) {
            auto w = windows_of(a.get());
            if (w.front && has_state(w.front.get(), ATSPI_STATE_ACTIVE)) return std::move(a);
            // Points into apps, which must therefore not grow or be reordered during this loop.
            if (!fallback && w.front && has_state(w.front.get(), ATSPI_STATE_SHOWING)) fallback = &a;
        }
        if (fallback) return std::move(*fallback);
        return std::unexpected(Error::not_found("no application shows a window"));
    }
    // The exact name first, then the process name, then either without case.
    const std::string lower = ascii_lower(app);
    // Even passes compare the AT-SPI name and odd ones the process name; passes 0 and 1 are exact,
    // 2 and 3 ignore case. Each pass covers all applications before the next begins. So for
    // "gedit", a program whose process is "gedit" wins in pass 1 over an earlier one named
    // "Gedit", which would match only in pass 2.
    for (int pass = 0; pass < 4; ++pass) {
        for (auto& a : apps) {
            const std::string got = pass % 2 == 0 ? name_of(a.get()) : comm_of(a.get());
            if (pass < 2 ? got == app : ascii_lower(got) == lower) return std::move(a);
        }
    }
    return std::unexpected(Error::not_found("no accessible application named '" + app + "'"));
}

std::string ax_role(AtspiAccessible* a) {
    const AtspiRole role = role_of(a);
    // Several roles may share one AX name, so the mapping cannot be reversed. The array size is
    // fixed at 24 and has to grow with a new entry.
    static constexpr std::array<std::pair<AtspiRole, std::string_view>, 24> kAx{{
        {ATSPI_ROLE_PUSH_BUTTON, "AXButton"},
        {ATSPI_ROLE_CHECK_BOX, "AXCheckBox"},
        {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox"},
        {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton"},
        {ATSPI_ROLE_COMBO_BOX, "AXComboBox"},
        {ATSPI_ROLE_TEXT, "AXTextField"},
        {ATSPI_ROLE_ENTRY, "AXTextField"},
        {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField"},
        {ATSPI_ROLE_LINK, "AXLink"},
        {ATSPI_ROLE_LABEL, "AXStaticText"},
        {ATSPI_ROLE_STATIC, "AXStaticText"},
        {ATSPI_ROLE_HEADING, "AXHeading"},
        {ATSPI_ROLE_IMAGE, "AXImage"},
        {ATSPI_ROLE_ICON, "AXImage"},
        {ATSPI_ROLE_PANEL, "AXGroup"},
        {ATSPI_ROLE_FILLER, "AXGroup"},
        {ATSPI_ROLE_LIST, "AXList"},
        {ATSPI_ROLE_TABLE, "AXTable"},
        {ATSPI_ROLE_TREE, "AXOutline"},
        {ATSPI_ROLE_TREE_TABLE, "AXOutline"},
        {ATSPI_ROLE_MENU_BAR, "AXMenuBar"},
        {ATSPI_ROLE_MENU, "AXMenu"},
        {ATSPI_ROLE_MENU_ITEM, "AXMenuItem"},
        {ATSPI_ROLE_DIALOG, "AXDialog"},
    }};
    for (auto [r, name] : kAx)
        if (r == role) return std::string(name);
    // Builds a name for a role outside the table: a separator is dropped and the next letter
    // raised, so "page tab" gives "AXPageTab".
    std::string out = "AX";
    bool upper = true;
    for (char c : take(atspi_role_get_name(role))) {
        if (c == ' ' || c == '-' || c == '_') {
            upper = true;
            continue;
        }
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    // Nothing was appended, so the role has no usable name.
    return out == "AX" ? "AXUnknown" : out;
}

// Each source is read only if the one before was empty, which saves calls to the other program.
std::string label_of(AtspiAccessible* a) {
    std::string label = name_of(a);
    if (label.empty()) label = description_of(a);
    if (label.empty()) label = text_of(a).value_or("");
    // Output is one line per element, so a break inside a label would split its record. Each
    // character is replaced singly: "\r\n" becomes two spaces.
    std::replace_if(label.begin(), label.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return label;
}

std::optional<ScreenRect> rect_of(AtspiAccessible* a) {
    // An element without the component interface has no place on the screen, which is reported as
    // no rectangle rather than one of zeros.
    Ref<AtspiComponent> comp{atspi_accessible_get_component_iface(a)};
    if (!comp) return std::nullopt;
    GError* err = nullptr;
    // The coordinates are relative to the screen, not to the window.
    AtspiRect* r = atspi_component_get_extents(comp.get(), ATSPI_COORD_TYPE_SCREEN, &err);
    g_clear_error(&err);
    if (!r) return std::nullopt;
    ScreenRect out{r->x, r->y, r->width, r->height};
    g_free(r);
    return out;
}

void walk_showing(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& visit) {
    walk(root, visit, true, 0);
}

void walk_all(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& visit) { walk(root, visit, false, 0); }

// Direct children in order, hidden ones included. Unreadable ones are left out, so the result can
// be shorter than the count and its positions may differ from the child indexes.
std::vector<Ref<AtspiAccessible>> children_of(AtspiAccessible* a) {
    std::vector<Ref<AtspiAccessible>> out;
    const int n = child_count(a);
    for (int i = 0; i < n; ++i)
        if (auto c = child(a, i)) out.push_back(std::move(c));
    return out;
}

AtspiRole role_of(AtspiAccessible* a) {
    GError* err = nullptr;
    const AtspiRole role = atspi_accessible_get_role(a, &err);
    g_clear_error(&err);
    return role;
}

std::string role_name(AtspiAccessible* a) { return take(atspi_role_get_name(role_of(a))); }

std::string description_of(AtspiAccessible* a) {
    GError* err = nullptr;
    std::string s = take(atspi_accessible_get_description(a, &err));
    g_clear_error(&err);
    return s;
}

// No value means that there is no text interface or that reading failed, while an empty string is
// a text element with nothing in it. get_value relies on this difference.
std::optional<std::string> text_of(AtspiAccessible* a) {
    Ref<AtspiText> text{atspi_accessible_get_text_iface(a)};
    if (!text) return std::nullopt;
    GError* err = nullptr;
    std::string s = take(atspi_text_get_text(text.get(), 0, -1, &err));
    // The error has to be tested, because take has already turned a null answer into an empty
    // string.
    if (err) {
        g_clear_error(&err);
        return std::nullopt;
    }
    return s;
}

std::expected<void, Error> activate(AtspiAccessible* a) {
    Ref<AtspiAction> action{atspi_accessible_get_action_iface(a)};
    if (!action) return std::unexpected("the element '" + name_of(a) + "' offers no action");
    GError* err = nullptr;
    const int n = atspi_action_get_n_actions(action.get(), &err);
    g_clear_error(&err);
    // The first action is the default. With the actions "focus" and "press", index 1 is chosen;
    // with "focus" alone, index 0.
    int chosen = 0;
    for (int i = 0; i < n; ++i) {
        const std::string name = take(atspi_action_get_action_name(action.get(), i, &err));
        // Cleared in each round, because GLib expects the error pointer to be null when it is
        // handed to the next call.
        g_clear_error(&err);
        if (name == "click" || name == "press" || name == "activate") {
            chosen = i;
            break;
        }
    }
    // Covers both an empty action list and the negative count of a failed query; index 0 would not
    // exist in either case.
    if (n <= 0) return std::unexpected("the element '" + name_of(a) + "' offers no action");
    const bool done = atspi_action_do_action(action.get(), chosen, &err);
    // The message is copied before the error is cleared. A refusal may come without an error,
    // hence the fixed text.
    std::string why = err ? err->message : "the action was refused";
    g_clear_error(&err);
    if (!done) return std::unexpected(why);
    return {};
}

// Replaces the whole content; nothing is appended or inserted at the caret. As in activate, a
// missing interface and a refusal are separate errors.
std::expected<void, Error> set_text(AtspiAccessible* a, const std::string& value) {
    Ref<AtspiEditableText> editable{atspi_accessible_get_editable_text_iface(a)};
    if (!editable) return std::unexpected("the element '" + name_of(a) + "' takes no text");
    GError* err = nullptr;
    const bool done = atspi_editable_text_set_text_contents(editable.get(), value.c_str(), &err);
    std::string why = err ? err->message : "the text was refused";
    g_clear_error(&err);
    if (!done) return std::unexpected(why);
    return {};
}

}  // namespace orvo::platform::a11y
