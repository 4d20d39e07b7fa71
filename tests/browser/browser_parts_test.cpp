// The browser pieces that need no browser: error texts, the extension
// failure test, the DevTools message reader and the text helpers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <string>

#include "browser/browser_errors.h"
#include "browser/cdp_message.h"
#include "browser/human_input.h"
#include "browser/tier2_browser.h"
#include "browser/action_executor.h"
#include "browser/browser_startup.h"
#include "core/env.h"
#include "tools/registry.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::browser {
namespace {

using nlohmann::json;

// Only some kinds use the detail text: ChromeNotFound drops the "x" it is given, Timeout and
// CdpConnection put their own prefix before it, and Other shows it as it is, so an empty detail
// gives an empty message.
TEST(BrowserErrors, DisplayTexts) {
    EXPECT_EQ(make_error(BrowserErrorKind::ChromeNotFound, "x").message, "Chrome not found");
    EXPECT_EQ(make_error(BrowserErrorKind::ExtensionNotConnected).message, "Chrome extension not connected");
    EXPECT_EQ(make_error(BrowserErrorKind::Timeout, "cdp read_page timed out").message, "timeout: cdp read_page timed out");
    EXPECT_EQ(make_error(BrowserErrorKind::CdpConnection, "refused").message, "CDP connection failed: refused");
    EXPECT_EQ(make_error(BrowserErrorKind::Other, "").message, "");
}

// The match looks at phrases inside the text and ignores case, as "DISCONNECTED" shows. "timed out
// after" counts as a lost extension while "timeout: cdp read_page", the built-in browser's own
// wording, does not.
TEST(BrowserErrors, ExtensionUnavailableTexts) {
    const std::pair<const char*, bool> cases[] = {
        {"Extension DISCONNECTED while waiting", true},
        {"No browser connection available", true},
        {"Tool 'navigate' timed out after 60s (pending: 1)", true},
        {"Native Host exited", true},
        {"Chrome extension not connected", true},
        {"timeout: cdp read_page", false},
        {"Failed to send tool request to browser", false},
        {"element not found: #x", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_extension_unavailable_error(text), expected) << text;
}

TEST(CdpMessage, ReadsAnswersErrorsAndEvents) {
    auto answer = parse_cdp_message(R"({"id":3,"result":{"targetId":"T"}})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 3u);
    EXPECT_EQ((*answer->result)["targetId"], "T");
    EXPECT_FALSE(answer->error);

    // Only the message text of the error object ends up in `error`; the numeric code is not part
    // of the compared value.
    auto failed = parse_cdp_message(R"({"id":4,"error":{"code":-32000,"message":"No node"}})");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, "No node");

    auto event = parse_cdp_message(R"({"method":"Page.loadEventFired","params":{},"sessionId":"S"})");
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->id);
    EXPECT_EQ(event->method, "Page.loadEventFired");
    EXPECT_EQ(event->session_id, "S");

    // A message is refused whole if one field has the wrong type: a negative or string id, a
    // method that is empty or no string, or a numeric sessionId beside a valid id. An object with
    // neither id nor method is refused too.
    for (const char* bad : {"", "[1]", "{\"id\":-1}", "{\"id\":\"1\"}", "{\"method\":1}", "{\"method\":\"\"}", "{}", "{\"id\":1,\"sessionId\":2}"})
        EXPECT_FALSE(parse_cdp_message(bad)) << bad;
}

TEST(CdpMessage, FramesEndAtNulAcrossFeeds) {
    CdpFrameSplitter s;
    // The length must be given, because a plain C string would end at the inner NUL: 8 bytes of
    // the first frame, the NUL, and 5 bytes of the second make 14.
    s.feed(std::string("{\"id\":1}\0{\"id\"", 14));
    auto first = s.next();
    // `next()` answers in two layers: the outer one is empty on an error, the inner one when no
    // whole frame has arrived yet. Half a frame is therefore a good outer value with nothing
    // inside.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "{\"id\":1}");
    auto none = s.next();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    s.feed(std::string(":2}\0", 4));
    auto second = s.next();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(**second, "{\"id\":2}");
}

TEST(CdpMessage, AnOversizedFrameIsAnError) {
    CdpFrameSplitter s;
    // There is no NUL in these bytes, so the limit has to apply to an unfinished frame as well;
    // otherwise the buffer would grow while waiting for the end.
    s.feed(std::string(CdpFrameSplitter::kMaxFrameBytes + 1, 'x'));
    EXPECT_FALSE(s.next());
}

TEST(HumanInput, NamedKeysSendTheirEvents) {
    std::vector<json> sent;
    InputSender send = [&](std::string_view, const json& p) -> std::expected<void, std::string> {
        sent.push_back(p);
        return {};
    };
    ASSERT_TRUE(press_key(send, "enter"));
    ASSERT_EQ(sent.size(), 2u);
    // Whole objects are compared, so an extra field would fail the test. The text "\r" belongs to
    // the key-down event alone; the key-up event repeats just the key's identity.
    EXPECT_EQ(sent[0], json({{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13},
                             {"text", "\r"}, {"unmodifiedText", "\r"}}));
    EXPECT_EQ(sent[1], json({{"type", "keyUp"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}}));
    sent.clear();
    ASSERT_TRUE(press_key(send, "Escape"));
    EXPECT_FALSE(sent[0].contains("text"));
    sent.clear();
    // "enter" is accepted but "ENTER" is not, so the lookup does not simply ignore case. The
    // refusal comes before the first event, which is why `sent` stays empty.
    auto refused = press_key(send, "ENTER");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "press: unknown key 'ENTER' (CDP tier supports Enter/Tab/Escape/Backspace/arrows; use type for text)");
    EXPECT_TRUE(sent.empty());

    InputSender failing = [](std::string_view, const json&) -> std::expected<void, std::string> {
        return std::unexpected("connection closed");
    };
    // The "key down: " prefix names the event that failed, here the first of the two.
    EXPECT_EQ(press_key(failing, "Tab").error().message, "key down: connection closed");
}

TEST(HumanInput, PageTextAndCounts) {
    EXPECT_EQ(decode_page_text(core::OptionalJson(json("abc"))).value(), "abc");
    EXPECT_EQ(decode_page_text(core::OptionalJson()).error().message, "cdp read_page decode: No value found");
    EXPECT_TRUE(decode_page_text(core::OptionalJson(json(1))).error().message.starts_with("cdp read_page decode: "));
    // Code points are counted: the text is 1 + 2 + 4 = 7 bytes in UTF-8 and would be 4 units in
    // UTF-16, but the count is 3.
    EXPECT_EQ(char_count("hé😀"), 3u);
    EXPECT_EQ(char_count(""), 0u);
}

// Candidates are added from the lowest rank to the highest while the earlier ones stay in place,
// so each new answer proves precedence: PATH, then bin/velkin in the data folder, then VELKIN_BIN.
TEST(FindBuiltinBrowser, SearchOrder) {
    test::TempDir data, bin;
    test::EnvGuard env;
    env.set("PATH", bin.path().string());
    env.set("VELKIN_BIN", "/no/such/velkin");
    EXPECT_FALSE(find_builtin_browser(data.path()));  // a set variable naming nothing does not stop the search
    auto chromium = bin.write("chromium", "#!/bin/sh\n");
    std::filesystem::permissions(chromium, std::filesystem::perms::owner_all);
    EXPECT_EQ(find_builtin_browser(data.path()), chromium);
    auto own = data.write("bin/velkin", "");
    EXPECT_EQ(find_builtin_browser(data.path()), own);
    env.set("VELKIN_BIN", "/bin/sh");
    EXPECT_EQ(find_builtin_browser(data.path()), std::filesystem::path("/bin/sh"));
}

// The start does not wait for the login shell's PATH: the built-in browser
// is looked for on the whole PATH once it is there, and found on it.
TEST(StartBrowser, ReturnsWhileThePathIsComingAndFindsTheBrowserOnItLater) {
    test::TempDir data, bin;
    test::EnvGuard env;
    env.set("PATH", "/no/such/known/folder");
    env.unset("VELKIN_BIN");
    auto chromium = bin.write("chromium", "#!/bin/sh\n");
    std::filesystem::permissions(chromium, std::filesystem::perms::owner_all);
    std::promise<std::optional<std::string>> whole;
    core::env::set_deferred("PATH", whole.get_future().share(), "/no/such/known/folder");
    auto registry = tools::ToolRegistry::create();
    // The start runs on its own thread so that one which blocks on the PATH shows up as a missed
    // wait instead of hanging the test here.
    auto started = std::async(std::launch::async, [&] { return start_browser(data.path(), *registry, 1); });
    // The outcome is kept and checked only after the PATH is set. Leaving the test before that
    // would destroy `started` first, and its destructor waits for a start that may itself be
    // waiting for the PATH.
    const bool returned = started.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    whole.set_value("/no/such/known/folder:" + bin.path().string());
    EXPECT_TRUE(returned);
    auto control = started.get();
    ASSERT_TRUE(control.executor);
    EXPECT_TRUE(control.executor->has_builtin_browser());
}

}  // namespace
}  // namespace orvo::browser
