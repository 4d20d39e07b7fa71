#pragma once
// Other programs' interface elements as the accessibility bus (AT-SPI)
// shows them. Every call runs on one accessibility thread of its own (the
// AT-SPI library keeps process-wide state) and is given up after its time
// limit; a call still running then finishes there unseen.
//
//   auto text = platform::scan_front_window("gedit", 500, std::chrono::seconds(20));
//   // "APP||gedit\nWINDOWS||1\nAXButton||OK||100,200,80,24\n..."
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "platform/platform_error.h"

namespace orvo::platform {

// The elements of the front window of `app` (the application's AT-SPI name
// or its process name, exactly, else ignoring ASCII case; "" for the
// application whose window is active): a line "APP||<name>", a line
// "WINDOWS||<count>", then one line "role||label||x,y,w,h" per showing
// element in tree order, depth first, stopping after `limit` + 1 of them.
// Roles carry the AX names (AXButton, AXTextField, AXMenuItem, ...); the
// label is the name, else the description, else the text; line breaks in it
// become spaces and "||" becomes "|". Fails when the bus cannot be reached, no application
// matches, or the limit passes.
std::expected<std::string, Error> scan_front_window(const std::string& app, std::size_t limit,
                                                    std::chrono::milliseconds time_limit);

// One action on the elements of an application's front window, its menu
// bar or its dialog. `app` as for scan_front_window; elements are searched
// in the whole window, depth first. Answers the text the action prints
// (possibly empty); fails with the reason when the application, window or
// element is not there or the action is refused.
enum class ElementAction {
    tree,          // "role | description | name" per element, of `role` only when set
    find,          // "role | name | x,y" per element whose name holds `label`, else of `role`
    click,         // the action of the first element named `label`
    get_value,     // its text (or value)
    set_value,     // replaces its text with `value`
    list_apps,     // applications with a window, one name a line
    menu_titles,   // the menu bar's titles, one a line
    menu_items,    // "Title:" then "  item" lines, per menu
    menu_click,    // `label` is the title and `value` the item; an empty title searches every menu for `value`
    dialog_detect, // "Dialog detected: N dialog(s), 0 sheet(s)" or "No dialog detected"
    dialog_list,   // "role | name" per element of the dialog (else the front window)
    dialog_click,  // the button named `label` there
    dialog_fill,   // the text field named `label` (else the first) there gets `value`
};
struct ElementRequest {
    ElementAction action = ElementAction::tree;
    std::string app;
    std::string role;
    std::string label;
    std::string value;
};
std::expected<std::string, Error> run_element_request(const ElementRequest& request,
                                                      std::chrono::milliseconds time_limit);

}  // namespace orvo::platform
