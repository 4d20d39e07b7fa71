// The bridge's access table: which window and page may call which command.
#include "app/command_access.h"

#include "app/app_context.h"

#include <gtest/gtest.h>

namespace orvo::app {
namespace {

// The addresses in the tables below spell this port out, so both have to change together.
constexpr std::uint16_t kPort = 28111;

TEST(CommandAccess, PageKinds) {
    struct Case {
        const char* uri;
        PageKind kind;
    };
    const Case cases[] = {
        {"http://localhost:28111", PageKind::interface},
        {"http://localhost:28111/", PageKind::interface},
        {"http://localhost:28111/agent/settings?x=1", PageKind::interface},
        {"http://localhost:28111/api/v1/files/x.html", PageKind::other},
        {"http://localhost:28111/files/x.html", PageKind::other},
        {"http://localhost:28111/apps/a/ui/", PageKind::other},
        {"http://localhost:5173/", PageKind::other},
        {"http://127.0.0.1:28111/", PageKind::other},
        {"https://localhost:28111/", PageKind::other},
        {"http://user@localhost:28111/", PageKind::other},
        {"http://localhost:281110/", PageKind::other},
        {"orvoapp://myapp/", PageKind::app},
        {"orvoapp:///", PageKind::other},
        {"about:blank", PageKind::other},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_page(c.uri, kPort), c.kind) << c.uri;
}

TEST(CommandAccess, Table) {
    const std::string ui = "http://localhost:28111/";
    struct Case {
        const char* command;
        const char* label;
        std::string uri;
        bool allowed;
    };
    const Case cases[] = {
        {"save_artifact", "main", ui, true},
        {"save_artifact", "prompt", ui, true},
        {"get_window_state", "prompt", ui, true},
        {"save_artifact", "app-x", "orvoapp://x/", false},
        {"save_artifact", "main", "orvoapp://x/", false},
        {"save_artifact", "main", "http://localhost:28111/files/a.html", false},
        {"save_artifact", "mainx", ui, false},
        {"plugin:webview|create_webview_window", "main", ui, true},
        {"plugin:webview|create_webview_window", "prompt", ui, false},
        {"plugin:window|get_all_windows", "main", ui, true},
        {"plugin:window|set_focus", "main", ui, true},
        {"plugin:window|close", "main", ui, true},
        {"plugin:window|close", "app-x", "orvoapp://x/", false},
        {"plugin:window|hide", "main", ui, false},
        {"plugin:window|destroy", "main", ui, false},
        {"plugin:shell|open", "main", ui, false},
        {"plugin:notification|notify", "main", ui, true},
        {"plugin:notification|notify", "prompt", ui, true},
        {"plugin:notification|notify", "app-x", "orvoapp://x/", true},
        {"plugin:notification|is_permission_granted", "app-x", "orvoapp://x/index.html", true},
        {"plugin:notification|request_permission", "app-x", "orvoapp://x/", true},
        {"plugin:notification|notify", "app-x", "orvoapp://y/", false},
        {"plugin:notification|notify", "main", "orvoapp://x/", false},
        {"plugin:notification|notify", "app-x", "http://localhost:28111/files/a.html", false},
        {"plugin:notification|notify", "other", "https://example.invalid/", false},
        {"plugin:notification|get_active", "app-x", "orvoapp://x/", false},
        {"notification|notify", "main", ui, false},
    };
    for (const auto& c : cases) {
        // The check returns a refusal text, or nothing when the command is allowed, hence the
        // negation below.
        auto refusal = check_command_access(c.command, {c.label, c.uri}, kPort);
        EXPECT_EQ(!refusal, c.allowed) << c.command << " " << c.label << " " << c.uri;
        if (refusal) {
            EXPECT_EQ(*refusal, "Command " + std::string(c.command) + " not allowed by ACL");
        }
    }
}

TEST(CommandAccess, AppWindows) {
    // The id is whatever follows "app-", with dots and underscores allowed. An empty id or one
    // containing a slash gives no result.
    EXPECT_EQ(app_id_of_label("app-my_app.2"), "my_app.2");
    EXPECT_FALSE(app_id_of_label("app-"));
    EXPECT_FALSE(app_id_of_label("app-a/b"));
    EXPECT_FALSE(app_id_of_label("main"));
    // A valid app window needs a label and address that name the same app, and the address must be
    // the app's root: even another page of the same app is refused.
    EXPECT_TRUE(valid_app_window("app-x", "orvoapp://x/"));
    EXPECT_FALSE(valid_app_window("app-x", "orvoapp://y/"));
    EXPECT_FALSE(valid_app_window("app-x", "orvoapp://x/other"));
    EXPECT_FALSE(valid_app_window("app-x", "http://localhost:28111/"));
    EXPECT_FALSE(valid_app_window("main", "orvoapp://main/"));
}

}  // namespace
}  // namespace orvo::app

namespace orvo::app {
namespace {

TEST(ApplicationContextRecord, IdentityAndAuthority) {
    auto ctx = build_application_context();
    EXPECT_EQ(ctx.product_name, "Orvo");
    // This is the same version text that the readiness test expects from a matching server.
    EXPECT_EQ(ctx.version, "0.12.14");
    EXPECT_EQ(ctx.identifier, "dev.orvoai.orvo");
    EXPECT_EQ(ctx.window_icon, "dev.orvoai.orvo");
    EXPECT_TRUE(ctx.app_commands_restricted);
    // A wrong count ends the test before the rows are walked. Adding or removing a grant means
    // changing this number.
    ASSERT_EQ(ctx.allowed.size(), 9u);
    // Starting at 1 keeps i - 1 in range. The strict comparison requires the rows to be sorted by
    // command and also rules out duplicates.
    for (std::size_t i = 1; i < ctx.allowed.size(); ++i) {
        EXPECT_LT(ctx.allowed[i - 1].command, ctx.allowed[i].command);
    }
    // Every row is admitted from the main window's interface; from an app
    // page only the rows marked for apps.
    for (const auto& grant : ctx.allowed) {
        // False means that no refusal came back, so the command is admitted.
        EXPECT_FALSE(check_command_access(grant.command, {"main", "http://localhost:28111/"}, kPort));
        // The flags stored in each row are compared with what the check really decides, so the
        // table and the check cannot drift apart unnoticed. The app window shows its own page
        // here, which leaves the flag as the only thing that can decide.
        EXPECT_EQ(!check_command_access(grant.command, {"app-a", "orvoapp://a/"}, kPort), grant.from_apps);
        EXPECT_EQ(!check_command_access(grant.command, {"prompt", "http://localhost:28111/"}, kPort),
                  grant.from_prompt);
    }
}

}  // namespace
}  // namespace orvo::app
