// The ui, menu and dialog resources on a recording element runner: which
// request each input makes, and the texts of bad input and failures.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_desktop.h"
#include "tools/desktop/desktop_tool.h"

namespace orvo::tools::desktop {
namespace {

using nlohmann::json;
using platform::ElementAction;

// One tool with both of its ways out recorded: back end calls go to log, element requests to
// requests. The lambdas capture this, so an object must stay where it was built; a copy's tool
// would still write into the original.
struct Recorded {
    test::FakeDesktopLog log;
    std::vector<std::string> requests;
    // Padded on purpose: the cases expect "done", which shows that the runner's text is trimmed
    // before it is returned.
    std::expected<std::string, platform::Error> answer = std::string("  done \n");
    // Builds a fresh back end whenever the tool asks for one. They write to the same log, so the
    // calls outlive the back end that took them.
    DesktopTool tool{[this]() -> std::expected<std::unique_ptr<platform::DesktopBackend>, std::string> {
                         return std::make_unique<test::FakeDesktop>(log);
                     },
                     [] { return std::optional<std::string>(); }};
    Recorded() {
        // The request is noted before the answer is given, so a runner that fails still leaves its
        // request behind. The answer is read at call time, which lets a test change it between two
        // dispatches.
        tool.act_on_elements = [this](const platform::ElementRequest& q) {
            requests.push_back(fmt::format("{} app={} role={} label={} value={}", static_cast<int>(q.action), q.app,
                                           q.role, q.label, q.value));
            return answer;
        };
    }
};

// Expected form of a request. The format string must stay the same as the one in Recorded, or the
// comparisons fail for reasons that have nothing to do with the tool. The action is written as its
// number.
std::string req(ElementAction a, std::string_view app = "", std::string_view role = "", std::string_view label = "",
                std::string_view value = "") {
    return fmt::format("{} app={} role={} label={} value={}", static_cast<int>(a), app, role, label, value);
}

// The wording shared by the missing parameter errors; param may name two at once, as in
// "label/value".
std::string missing(std::string_view param, std::string_view action, std::string_view example) {
    return fmt::format("Missing required parameter '{}' for {} action.\nExample: {}", param, action, example);
}

TEST(ElementActions, RequestsAndTexts) {
    struct Case {
        // Inputs also cover parameters that are present but unusable: an empty role is treated as
        // absent, and the number 5 as a value counts as missing because it is not a string. Action
        // names are case-sensitive, so "Tree" is unknown.
        json input;
        std::string content;  // "" for the runner's answer "done"
        // Empty when the input is refused before the runner is reached, and also for dialog
        // dismiss, which does not use the runner.
        std::vector<std::string> requests;
    };
    // Some inputs are reduced on the way. With find, a label wins over a role, so "Se" with
    // AXButton is sent with an empty role; list_apps drops both app and label. A menu path with
    // one separator is split and trimmed: " File >  Quit " gives label "File" and value "Quit".
    // With two separators, "A > B > C" is passed whole as the value and the label stays empty.
    const Case cases[] = {
        {{{"resource", "ui"}}, "Unknown ui action ''. Use: tree, find, click, get_value, set_value, list_apps", {}},
        {{{"resource", "ui"}, {"action", "Tree"}}, "Unknown ui action 'Tree'. Use: tree, find, click, get_value, set_value, list_apps", {}},
        {{{"resource", "ui"}, {"action", "tree"}, {"role", "AXButton"}},
         missing("app", "tree", "os(resource: \"ui\", action: \"tree\", app: \"Safari\")"), {}},
        {{{"resource", "ui"}, {"action", "tree"}, {"app", "gedit"}, {"role", ""}}, "", {req(ElementAction::tree, "gedit")}},
        {{{"resource", "ui"}, {"action", "find"}, {"app", "a"}},
         missing("label", "find", "os(resource: \"ui\", action: \"find\", app: \"Safari\", label: \"Search\")"), {}},
        {{{"resource", "ui"}, {"action", "find"}, {"label", "Se"}, {"role", "AXButton"}}, "", {req(ElementAction::find, "", "", "Se")}},
        {{{"resource", "ui"}, {"action", "find"}, {"role", "AXButton"}}, "", {req(ElementAction::find, "", "AXButton")}},
        {{{"resource", "ui"}, {"action", "click"}, {"label", "a\"b\\c"}}, "", {req(ElementAction::click, "", "", "a\"b\\c")}},
        {{{"resource", "ui"}, {"action", "click"}},
         missing("label", "click", "os(resource: \"ui\", action: \"click\", app: \"Safari\", label: \"Submit\")"), {}},
        {{{"resource", "ui"}, {"action", "get_value"}, {"label", "URL"}, {"app", "x"}}, "", {req(ElementAction::get_value, "x", "", "URL")}},
        {{{"resource", "ui"}, {"action", "set_value"}, {"label", "URL"}, {"value", 5}},
         missing("label/value", "set_value",
                 "os(resource: \"ui\", action: \"set_value\", app: \"Safari\", label: \"URL\", value: \"https://example.com\")"),
         {}},
        {{{"resource", "ui"}, {"action", "set_value"}, {"label", "URL"}, {"value", "v"}}, "", {req(ElementAction::set_value, "", "", "URL", "v")}},
        {{{"resource", "ui"}, {"action", "list_apps"}, {"app", "x"}, {"label", "y"}}, "", {req(ElementAction::list_apps)}},
        {{{"resource", "menu"}, {"action", "x"}}, "Unknown menu action 'x'. Use: list, menus, click, status, click_status", {}},
        {{{"resource", "menu"}, {"action", "list"}}, missing("app", "list", "os(resource: \"menu\", action: \"list\", app: \"Safari\")"), {}},
        {{{"resource", "menu"}, {"action", "menus"}, {"app", "g"}}, "", {req(ElementAction::menu_items, "g")}},
        {{{"resource", "menu"}, {"action", "click"}, {"app", "g"}},
         missing("app/name", "click", "os(resource: \"menu\", action: \"click\", app: \"Safari\", name: \"File > New Window\")"), {}},
        {{{"resource", "menu"}, {"action", "click"}, {"app", "g"}, {"name", " File >  Quit "}}, "",
         {req(ElementAction::menu_click, "g", "", "File", "Quit")}},
        {{{"resource", "menu"}, {"action", "click"}, {"app", "g"}, {"name", "A > B > C"}}, "",
         {req(ElementAction::menu_click, "g", "", "", "A > B > C")}},
        {{{"resource", "menu"}, {"action", "click_status"}},
         missing("name", "click_status", "os(resource: \"menu\", action: \"click_status\", name: \"Wi-Fi\")"), {}},
        {{{"resource", "dialog"}}, "Unknown dialog action ''. Use: detect, list, click, fill, dismiss", {}},
        {{{"resource", "dialog"}, {"action", "detect"}}, "", {req(ElementAction::dialog_detect)}},
        {{{"resource", "dialog"}, {"action", "click"}}, missing("name", "click", "os(resource: \"dialog\", action: \"click\", name: \"OK\")"), {}},
        {{{"resource", "dialog"}, {"action", "fill"}, {"name", "File"}},
         missing("value", "fill", "os(resource: \"dialog\", action: \"fill\", value: \"my input\")"), {}},
        {{{"resource", "dialog"}, {"action", "fill"}, {"value", "v"}}, "", {req(ElementAction::dialog_fill, "", "", "", "v")}},
        {{{"resource", "dialog"}, {"action", "dismiss"}, {"name", "x"}}, "OK", {}},
    };
    for (const auto& c : cases) {
        // A new recorder for each case, so requests from an earlier input cannot satisfy or spoil
        // the comparison.
        Recorded r;
        const auto out = dispatch_desktop(c.input, r.tool);
        EXPECT_EQ(out.content, c.content.empty() ? "done" : c.content) << c.input.dump();
        // Success has two texts here, the runner's "done" (written as "") and the plain "OK" of
        // dismiss. Other texts in the table are errors, so a new case with a different success
        // text needs this condition changed.
        EXPECT_EQ(out.is_error, !c.content.empty() && c.content != "OK") << c.input.dump();
        EXPECT_EQ(r.requests, c.requests) << c.input.dump();
    }
}

TEST(ElementActions, RunnerOutcomes) {
    Recorded r;
    // Nothing but white space is left empty by the trimming, and an empty success is reported as
    // "OK".
    r.answer = std::string(" \n");
    EXPECT_EQ(dispatch_desktop({{"resource", "ui"}, {"action", "list_apps"}}, r.tool).content, "OK");
    // An error made from a plain string gets the prefix "Desktop error: ". The timeout below is
    // made by its own constructor function and is shown without the prefix.
    r.answer = std::unexpected(std::string("no element named 'x' in the front window"));
    auto failed = dispatch_desktop({{"resource", "ui"}, {"action", "click"}, {"label", "x"}}, r.tool);
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.content, "Desktop error: no element named 'x' in the front window");
    r.answer = std::unexpected(platform::Error::timed_out("Desktop action timed out after 30s"));
    EXPECT_EQ(dispatch_desktop({{"resource", "menu"}, {"action", "list"}, {"app", "g"}}, r.tool).content,
              "Desktop action timed out after 30s");
    // Dismiss is Escape.
    dispatch_desktop({{"resource", "dialog"}, {"action", "dismiss"}}, r.tool);
    // The key press reaches the back end and not the element runner, which is why it is looked for
    // in log and not in requests.
    EXPECT_EQ(r.log.calls.back(), "press Escape");
}

}  // namespace
}  // namespace orvo::tools::desktop
