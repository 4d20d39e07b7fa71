/*
 * Tests the browser actions of the web tool against a fake executor that records calls and answers
 * from a script. A request goes from the tool to the executor, where the test sees which low-level
 * action it became; the scripted answer comes back and is turned into the text checked here.
 * Snapshots, notices and screenshots pass through the same executor, so the order of recorded
 * names matters. Batches are recorded separately. The last test leaves the web tool aside and
 * closes a session through the registry.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "support/frame_schema.h"
#include "support/temp_dir.h"
#include "tools/browser_session.h"
#include "tools/registry.h"
#include "tools/tool_context.h"
#include "tools/web_tool/browser_executor.h"
#include "tools/web_tool/web_tool.h"

namespace orvo::tools::web {
namespace {

using nlohmann::json;

// Records every action and answers from a small script.
struct FakeExecutor : browser::BrowserExecutor {
    // These two flags stand for the two possible backends, the extension and the built-in browser;
    // tests flip them to change what is available.
    bool connected = true;
    bool builtin = false;
    // Mutable, like the records below, because the executor's interface is const while the fake
    // has to write down what it was asked.
    mutable std::mutex mu;
    mutable std::vector<std::pair<std::string, json>> calls;
    // Optional script: when it is empty, execute answers with an empty object.
    std::function<std::expected<browser::ActionValue, browser::BrowserError>(const std::string&, const json&)> answer;
    mutable std::vector<std::vector<browser::BatchStep>> batches;
    // Returned unchanged for each batch, whatever its steps, so its length need not match the
    // number of steps sent.
    std::vector<browser::BatchEntry> batch_answer;

    bool extension_connected() const override { return connected; }
    bool has_builtin_browser() const override { return builtin; }
    // Answers at once from the flags and ignores the time limit, so tests do not wait for a
    // connection.
    bool available_or_reconnecting(std::chrono::milliseconds) const override { return connected || builtin; }
    bool wait_until_connected(std::chrono::milliseconds) const override { return connected || builtin; }
    std::expected<browser::ActionValue, browser::BrowserError> execute(std::string_view action, const json& args,
                                                                       std::string_view) const override {
        // The lock is still held while the script runs, so a script must not call back into the
        // locking methods of this executor.
        std::lock_guard lk(mu);
        calls.emplace_back(std::string(action), args);
        if (answer) return answer(std::string(action), args);
        return browser::ActionValue{json::object()};
    }
    std::expected<std::vector<browser::BatchEntry>, browser::BrowserError> execute_batch(
        const std::vector<browser::BatchStep>& steps, std::string_view, bool) const override {
        // Kept apart from calls, so batch steps do not show up in names().
        batches.push_back(steps);
        return batch_answer;
    }
    void notify_all(std::string_view notice, std::string_view) const override {
        std::lock_guard lk(mu);
        // The prefix puts notices in the same sequence as actions, while letting a test tell them
        // apart.
        calls.emplace_back("notice:" + std::string(notice), json::object());
    }
    void close_session_page(std::string_view id) const override {
        std::lock_guard lk(mu);
        calls.emplace_back("close_page:" + std::string(id), json::object());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [n, a] : calls) out.push_back(n);
        return out;
    }
};

struct WebBrowserTest : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<FakeExecutor> exec = std::make_shared<FakeExecutor>();
    std::vector<std::pair<std::string, json>> events;
    // Must stay the last member: its initialiser uses exec, and the second lambda runs on the spot
    // and reads dir. The first lambda collects emitted events for the tests to inspect.
    std::shared_ptr<WebTool> tool = make_web_tool(
        nullptr, exec, [this](std::string n, json d) { events.emplace_back(std::move(n), std::move(d)); }, [this] {
            WebConfig c;
            c.spill_folder = dir.path();
            return c;
        }());
    // The context is new for each call but carries the same session, so whatever is remembered
    // between calls, such as visit counts, is not kept in the context.
    ToolResult run(json input) {
        ToolContext c;
        c.session_key = "agent:a:main";
        c.session_id = "s1";
        return tool->execute(c, std::move(input));
    }
};

TEST_F(WebBrowserTest, ClickVariantsAndSnapshot) {
    exec->answer = [](const std::string& a, const json&) -> std::expected<browser::ActionValue, browser::BrowserError> {
        // The snapshot after a click is fetched by a second executor call, read_page, whose text
        // is appended to the click's own.
        if (a == "read_page") return browser::ActionValue{json{{"pageContent", "button [ref_1]"}}};
        return browser::ActionValue{json{{"text", "clicked"}}};
    };
    // The right button wins over the click count: this becomes right_click, not double_click.
    EXPECT_EQ(run({{"action", "click"}, {"ref", "ref_1"}, {"click_count", 2}, {"button", "right"}}).content,
              "clicked\n\n## Page Snapshot (interactive elements)\nbutton [ref_1]");
    run({{"action", "click"}, {"ref", "ref_1"}, {"click_count", 2}});
    run({{"action", "click"}, {"ref", "ref_1"}, {"click_count", 3}});
    // A count given as text is not read as a number, so this is a plain click.
    run({{"action", "click"}, {"ref", "ref_1"}, {"click_count", "2"}});
    run({{"action", "scroll"}, {"ref", "ref_1"}});
    auto n = exec->names();
    std::vector<std::string> actions;
    for (const auto& s : n) {
        // Drops the snapshot reads and notices, leaving one action per run.
        if (s != "read_page" && !s.starts_with("notice:")) actions.push_back(s);
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"right_click", "double_click", "triple_click", "click", "scroll_to"}));
    // The page indicators are switched on before the first action.
    EXPECT_EQ(n.front(), "notice:show_indicators");
}

TEST_F(WebBrowserTest, SnapshotsAreCutAtTheLastLineBefore6000Bytes) {
    // 7000 bytes in total: 5990, a line break, then 1009. The limit of 6000 falls inside the
    // second line, so the cut goes back to the break at 5990, and 7000 - 5990 = 1010 characters
    // are reported as left out, the break included.
    const std::string snapshot = std::string(5990, 'a') + "\n" + std::string(1009, 'b');
    exec->answer = [&](const std::string& a, const json&) -> std::expected<browser::ActionValue, browser::BrowserError> {
        if (a == "read_page") return browser::ActionValue{json{{"pageContent", snapshot}}};
        return browser::ActionValue{json{{"text", "typed"}}};
    };
    auto r = run({{"action", "type"}, {"text", "x"}});
    EXPECT_EQ(r.content, "typed\n\n## Page Snapshot (interactive elements)\n" + std::string(5990, 'a') +
                             "\n\n[...1010 chars truncated. Use read_page with refId to zoom into a section, or filter: "
                             "\"interactive\" for only interactive elements.]");
    exec->answer = [](const std::string& a, const json&) -> std::expected<browser::ActionValue, browser::BrowserError> {
        // An empty page adds no snapshot heading at all.
        if (a == "read_page") return browser::ActionValue{json{{"pageContent", ""}}};
        return browser::ActionValue{json{{"result", 42}}};
    };
    // An answer without a text field is shown as indented JSON, whereas evaluate below gives the
    // bare result.
    EXPECT_EQ(run({{"action", "type"}, {"text", "x"}}).content, "{\n  \"result\": 42\n}");
    EXPECT_EQ(run({{"action", "evaluate"}, {"expression", "6*7"}}).content, "42");
}

TEST_F(WebBrowserTest, ReadPageRetriesSmallerOnSizeErrors) {
    int calls = 0;
    exec->answer = [&](const std::string&, const json& args) -> std::expected<browser::ActionValue, browser::BrowserError> {
        // The first two attempts fail for size; the third must arrive with depth 3 and succeeds.
        // The caller sees a normal result with no trace of the failed attempts.
        if (++calls <= 2) return std::unexpected(browser::BrowserError{"Output exceeds the character limit"});
        EXPECT_EQ(args["depth"], 3);
        return browser::ActionValue{json{{"pageContent", "small page"}}};
    };
    auto r = run({{"action", "read_page"}, {"filter", "all"}});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "small page");
}

TEST_F(WebBrowserTest, FailuresGetRecoveryHints) {
    exec->answer = [](const std::string&, const json&) -> std::expected<browser::ActionValue, browser::BrowserError> {
        // The hint is chosen from the error text: a timeout suggests that the page is still
        // loading, a disconnect points to the status action.
        return std::unexpected(browser::BrowserError{"Navigation Timeout exceeded"});
    };
    auto r = run({{"action", "click"}, {"ref", "x"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "click failed: Navigation Timeout exceeded. Recovery: The page may still be loading. Try "
                         "read_page to check current state, or wait and retry.");
    exec->answer = [](const std::string&, const json&) -> std::expected<browser::ActionValue, browser::BrowserError> {
        return std::unexpected(browser::BrowserError{"Extension disconnected while waiting"});
    };
    EXPECT_EQ(run({{"action", "history"}, {"direction", "Forward"}}).content,
              "history failed: Extension disconnected while waiting. Recovery: Browser disconnected. Check web(action: "
              "\"status\") and retry.");
    // The direction is compared with its case, so "Forward" is not taken as forward and goes back.
    // Being the last record, it also shows that no snapshot was read after the failure.
    EXPECT_EQ(exec->calls.back().first, "go_back");
}

TEST_F(WebBrowserTest, FillFormAndBatches) {
    // One success and one failure for the three steps sent below. The message says 2/2 because the
    // total comes from the answers, while the name "type" comes from the second step.
    exec->batch_answer = {core::JsonValue(json{{"text", "a"}}), std::string("no element ref_9")};
    auto r = run({{"action", "browser_batch"},
                  {"actions", json::array({{{"action", "click"}, {"ref", "r1"}, {"click_count", 2}},
                                           {{"action", "type"}, {"text", "x"}},
                                           {{"action", "press"}, {"key", "Enter"}}})}});
    // A failed step is told in the text; the batch as a whole is not flagged as an error.
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "Step 2/2 (type) failed: no element ref_9");
    // Inside a batch the tool stays "click" even with a count of 2, unlike a single click, which
    // turns into double_click.
    EXPECT_EQ(exec->batches.back()[0].tool, "click");
    // A batch takes a limited set of actions, and one outside it is answered with a message naming
    // it.
    EXPECT_EQ(run({{"action", "browser_batch"}, {"actions", json::array({{{"action", "history"}}})}}).content,
              "browser_batch: unsupported action 'history'. Use individual tool calls for tab/console/network actions.");

    // With no answers the count in the message still says 2, so it comes from the fields and not
    // from the results.
    exec->batch_answer = {};
    auto f = run({{"action", "fill_form"}, {"fields", json::array({{{"ref", "r1"}, {"value", "John"}}, {{"ref", "r2"}, {"value", true}}})}});
    EXPECT_EQ(f.content, "Filled 2 field(s).");
    // A reference into the recorded batches, so it must be read before another batch is added.
    const auto& steps = exec->batches.back();
    // Two fields become four steps. The ctrl+a press selects what a text field already holds, so
    // that typing replaces it; the boolean is set with a single form_input.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1].tool, "press");
    EXPECT_EQ((*steps[1].args)["key"], "ctrl+a");
    EXPECT_EQ(steps[3].tool, "form_input");
    // One field without a ref is enough to get this message for the form, although the first field
    // is complete.
    EXPECT_EQ(run({{"action", "fill_form"}, {"fields", json::array({{{"ref", "r1"}, {"value", 1}}, {{"value", 2}}})}}).content,
              "Each field in fill_form must have a 'ref'.");
}

TEST_F(WebBrowserTest, NavigateGuardsAndWarnings) {
    exec->answer = [](const std::string& a, const json&) -> std::expected<browser::ActionValue, browser::BrowserError> {
        // Navigation also takes a screenshot; its format and data are joined into the data URL
        // checked below.
        if (a == "screenshot") return browser::ActionValue{json{{"screenshot", {{"data", "AAA"}, {"format", "png"}}}}};
        if (a == "read_page") return browser::ActionValue{json::object()};
        return browser::ActionValue{json{{"text", "title: \"404 Not Found\""}}};
    };
    // The file type is recognised despite the capitals and the query string. The skip is not an
    // error, and it does not count as a visit, as the total of 3 further down shows.
    auto pdf = run({{"action", "navigate"}, {"url", "https://a.example/paper.PDF?x"}});
    EXPECT_FALSE(pdf.is_error);
    EXPECT_TRUE(pdf.content.starts_with("Skipped: https://a.example/paper.PDF?x is a .pdf file"));
    // Other schemes are refused by the tool itself.
    EXPECT_EQ(run({{"action", "navigate"}, {"url", "file:///etc/passwd"}}).content,
              "navigate takes only http and https URLs.");
    // A blank page counts as no URL for new_tab.
    EXPECT_EQ(run({{"action", "new_tab"}, {"url", "about:blank"}}).content,
              "new_tab requires a URL. Use navigate to change the current tab, or new_tab with a specific URL.");
    auto first = run({{"action", "navigate"}, {"url", "https://a.example/x"}, {"fresh", true}});
    // The status in the page title is enough to mark the result as an error page.
    EXPECT_TRUE(first.content.starts_with("⚠ ERROR PAGE")) << first.content;
    EXPECT_EQ(first.image_url, "data:image/png;base64,AAA");
    run({{"action", "navigate"}, {"url", "https://a.example/y?q=1"}, {"fresh", true}});
    auto third = run({{"action", "navigate"}, {"url", "https://a.example"}});
    // Visits are counted by site: /x, /y?q=1 and the bare address differ in path and query but add
    // up to 3.
    EXPECT_NE(third.content.find("You have navigated to this site 3 times"), std::string::npos);
    // A repeated navigate still moves the tab; the text comes from the cache.
    const auto before = exec->names().size();
    // Without "fresh", unlike the first visit to this address, so the remembered text may be used.
    auto cached = run({{"action", "navigate"}, {"url", "https://a.example/x"}});
    EXPECT_TRUE(cached.content.starts_with("[Already visited this page recently — cached content]\n\n"));
    EXPECT_GT(exec->names().size(), before);
}

TEST_F(WebBrowserTest, UploadsOfSensitivePathsAreRefused) {
    auto r = run({{"action", "file_upload"}, {"ref", "r1"}, {"paths", json::array({"~/.ssh/id_rsa"})}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("blocked:")) << r.content;
    // The refusal has to come before the browser is involved, so no upload may be among the
    // recorded calls.
    for (const auto& n : exec->names()) EXPECT_NE(n, "file_upload");
}

TEST_F(WebBrowserTest, StatusConsoleAndDisconnect) {
    exec->connected = false;
    exec->builtin = true;
    // Each backend is reported separately, and the built-in browser is offered when the extension
    // is away.
    EXPECT_EQ(run({{"action", "status"}}).content,
              "Extension: false, Built-in Chrome: true\nBuilt-in Chrome (CDP) available as a fallback. Use read_page to "
              "see the current page.");
    exec->answer = [](const std::string&, const json& args) -> std::expected<browser::ActionValue, browser::BrowserError> {
        // Echoes the arguments, so the result shows what the executor was actually given.
        return browser::ActionValue{json{{"got", args}}};
    };
    // Both names are supplied; the pattern must arrive as given, not replaced by the filter.
    auto c = run({{"action", "console"}, {"filter", "a"}, {"pattern", "b"}});
    EXPECT_EQ(json::parse(c.content)["got"]["pattern"], "b");
    // Now neither backend is left, so the read is answered with advice and an event is emitted.
    exec->builtin = false;
    auto none = run({{"action", "read_page"}});
    EXPECT_EQ(none.content, "No browser backend available. Connect the Orvo Chrome/Brave extension.");
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().first, "browser_extension_disconnected");
    // The session id is the one from the call's context, which lets a listener tell whose browser
    // is gone.
    EXPECT_EQ(events.back().second, (json{{"reason", "not_connected"}, {"session_id", "s1"}}));
    // Checks the event against its frame schema; an empty string means nothing was found wrong.
    EXPECT_EQ(orvo::test::frame_issues(events.back().first, events.back().second), "");
}

TEST(BrowserSessionCleanup, HidesIndicatorsClosesTabsThenThePage) {
    auto registry = ToolRegistry::create();
    close_browser_session(*registry, "s9");  // no browser control: nothing to close
    auto exec = std::make_shared<FakeExecutor>();
    registry->set_browser_executor(exec);
    close_browser_session(*registry, "s9");
    // The order is part of the contract: indicators are hidden and tabs closed while the session's
    // page still exists, and the page goes last.
    EXPECT_EQ(exec->names(), (std::vector<std::string>{"notice:hide_indicators", "notice:close_session_tabs",
                                                       "close_page:s9"}));
}

}  // namespace
}  // namespace orvo::tools::web
