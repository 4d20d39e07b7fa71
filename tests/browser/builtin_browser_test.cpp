// The built-in browser against Debian's Chromium and a local page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "browser/action_executor.h"
#include "browser/tier2_browser.h"
#include "core/fs.h"
#include "core/process.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace orvo::browser {
namespace {

using nlohmann::json;

// Each control writes its effect into a paragraph, so a test can see through read_page whether an
// action reached the page. The submit handler prevents the default action, which would otherwise
// load a new document and lose the "submitted" text.
constexpr const char* kPage = R"(<!doctype html><html><body>
<p id="t">hello page</p>
<button id="b" style="width:80px;height:30px" onclick="n++;document.getElementById('c').textContent='clicked '+n">go</button>
<p id="c">none</p>
<form id="f" onsubmit="event.preventDefault();document.getElementById('s').textContent='submitted '+document.getElementById('i').value">
<input id="i" type="text"></form>
<p id="s">not submitted</p>
<script>var n=0;</script>
</body></html>)";

// A form to act on by reference: a list, a check box, a text field, a link.
constexpr const char* kForm = R"(<!doctype html><html><body>
<h1>Order</h1>
<label for="size">Size</label>
<select id="size" onchange="document.getElementById('out').textContent='size '+this.value">
<option value="s">Small</option><option value="m">Medium</option><option value="l">Large</option></select>
<label><input id="gift" type="checkbox" onchange="document.getElementById('g').textContent='gift '+this.checked"> Gift wrap</label>
<input id="name" type="text" placeholder="Your name" oninput="document.getElementById('n').textContent='name '+this.value">
<input id="pw" type="password" value="hunter2" aria-label="Password">
<button id="send" style="width:80px;height:30px" onclick="document.getElementById('out').textContent='sent'">Send "now"</button>
<a href="/help">Help</a>
<p id="hidden" style="display:none"><button>Ghost</button></p>
<p id="out">none</p><p id="g">gift ?</p><p id="n">name ?</p>
</body></html>)";

// The search uses two fixed folders and not the environment's PATH, so the result does not depend
// on how the tests are started. It is empty when neither has a chromium.
std::optional<std::filesystem::path> chromium() {
    return core::find_executable("chromium", "/usr/bin:/usr/local/bin");
}

// The TMPDIR in a process's environment.
// A /proc file of a process, empty when it cannot be read: the process may
// end while it is read (ESRCH, which a std::ifstream throws from its read).
std::string proc_file(const std::filesystem::path& path) { return core::read_file(path).value_or(""); }

std::optional<std::filesystem::path> socket_dir_of(const std::string& pid) {
    std::istringstream in(proc_file("/proc/" + pid + "/environ"));
    std::string entry;
    // Entries in environ are separated by NUL bytes, not newlines. "TMPDIR=" is 7 characters long,
    // so "TMPDIR=/tmp/x" gives "/tmp/x".
    while (std::getline(in, entry, '\0'))
        if (entry.starts_with("TMPDIR=")) return std::filesystem::path(entry.substr(7));
    return std::nullopt;
}

// The main browser process whose profile is in `data_dir`.
std::string browser_pid(const std::filesystem::path& data_dir) {
    std::string out;
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string s = proc_file(e.path() / "cmdline");
        // Chromium's child processes carry a "--type=" argument, and leaving those out keeps the
        // main process. The profile path ties the match to one data folder, so other running
        // browsers are not picked up.
        if (s.find("--user-data-dir=" + (data_dir / "browser-profile").string()) != std::string::npos &&
            s.find("--remote-debugging-pipe") != std::string::npos && s.find("--type=") == std::string::npos)
            out = e.path().filename().string();
    }
    return out;
}

// Every test gets its own data folder, page server and executor. Members are destroyed in reverse
// order, so `exec` and `tier2` are released before `dir`, which holds the browser's profile, goes
// away. Keep `dir` declared first.
class BuiltinBrowserTest : public ::testing::Test {
protected:
    // SIGPIPE is ignored because the browser is driven over a pipe: writing to one whose reader
    // has died would otherwise end the whole test process instead of returning an error.
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        auto bin = chromium();
        // Skipping here returns from SetUp and keeps the test body from running, so the bodies may
        // use `tier2`, `exec` and `*chromium()` without checking them.
        if (!bin) GTEST_SKIP() << "chromium is not installed";
        server.set_handler([](const test::RecordedRequest& req) {
            return test::ScriptedResponse::text(200, req.target == "/form" ? kForm : kPage, "text/html");
        });
        tier2 = std::make_shared<Tier2Browser>(*bin, dir.path());
        // The null first argument leaves the executor without an extension, so actions go to the
        // built-in browser. The last argument is the port of the app's own server, which navigate
        // refuses; 1 keeps it apart from the fake server's port.
        exec = std::make_shared<ActionExecutor>(nullptr, tier2, 1);
    }

    // A failure is recorded without ending the test and gives an empty string, so a comparison
    // with the expected JSON fails as well. Object keys come out sorted in the dump, which makes
    // comparing it with another dump reliable.
    std::string run_ok(std::string_view action, const json& args, std::string_view session = "s1") {
        auto r = exec->execute(action, args, session);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
        return r ? r->value->dump() : "";
    }
    // An error becomes part of the returned text instead of a test failure, so this can be polled
    // inside `eventually` and a failed comparison still shows the reason.
    std::string page_text(std::string_view session = "s1") {
        auto r = exec->execute("read_page", json::object(), session);
        return r ? (*r->value)["pageContent"].get<std::string>() : "error: " + r.error().message;
    }

    test::TempDir dir;
    test::FakeHttpServer server;
    std::shared_ptr<Tier2Browser> tier2;
    std::shared_ptr<ActionExecutor> exec;
};

TEST_F(BuiltinBrowserTest, NavigatesReadsClicksTypesAndPresses) {
    std::string url = server.url("/page");
    EXPECT_EQ(run_ok("navigate", {{"url", url}}), json({{"ok", true}, {"url", url}}).dump());
    EXPECT_NE(page_text().find("hello page"), std::string::npos);

    auto clicked = exec->execute("click", {{"selector", "#b"}}, "s1");
    ASSERT_TRUE(clicked) << clicked.error().message;
    // Only the start is compared, since the coordinates depend on how the page is laid out.
    EXPECT_TRUE((*clicked->value)["text"].get<std::string>().starts_with("Clicked at ("));
    EXPECT_NE(page_text().find("clicked 1"), std::string::npos);

    // `type` and `press` are given no target here: the click puts the focus in the text field, and
    // both then act on it. Without it the form would have nothing to submit.
    run_ok("click", {{"selector", "#i"}});
    EXPECT_EQ(run_ok("type", {{"text", "hé😀"}}), json({{"text", "Typed 3 chars"}}).dump());
    EXPECT_EQ(run_ok("press", {{"key", "Enter"}}), json({{"text", "Pressed Enter"}}).dump());
    // Enter in the form's text field submits it. The text is polled, so the handler may run a
    // little after the press has returned.
    EXPECT_TRUE(test::eventually([&] { return page_text().find("submitted hé😀") != std::string::npos; }));

    // An object result is returned as JSON text inside "text", with sorted keys: b was written
    // first, yet a comes first. An undefined result gives an empty text and not an error.
    EXPECT_EQ(run_ok("evaluate", {{"expression", "({b: 1, a: 'x'})"}}), json({{"text", R"({"a":"x","b":1})"}}).dump());
    EXPECT_EQ(run_ok("evaluate", {{"expression", "undefined"}}), json({{"text", ""}}).dump());
}

TEST_F(BuiltinBrowserTest, FailuresCarryTheirTexts) {
    struct Case {
        const char* action;
        json args;
        std::string prefix;
    };
    // The .invalid domain is reserved and never resolves, so the first case needs no network. A
    // selector that matches nothing and one that cannot be parsed fail differently: "[[[" is
    // reported as an error of the lookup itself.
    const Case cases[] = {
        {"navigate", {{"url", "http://no-such-host.invalid/"}}, "cdp navigate: net::ERR_NAME_NOT_RESOLVED"},
        {"click", {{"selector", "#missing"}}, "element not found or not visible: #missing"},
        {"click", {{"selector", "[[["}}, "cdp resolve_point: "},
        {"click", json::object(), "click requires 'ref', 'selector' or 'coordinate'"},
        {"click", {{"ref", "ref_999"}}, "element not found or not visible: ref_999"},
        {"select", {{"ref", "ref_999"}, {"value", "x"}}, "element not found: ref_999"},
        {"evaluate", {{"expression", "throw new Error('boom')"}}, "cdp evaluate: "},
        {"press", {{"key", "ENTER"}}, "press: unknown key 'ENTER' (CDP tier supports"},
    };
    // All cases run in one session, so each one also shows that the failure before it left the
    // session able to take another action.
    for (const auto& c : cases) {
        auto r = exec->execute(c.action, c.args, "s1");
        ASSERT_FALSE(r) << c.action;
        EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << r.error().message;
    }
}

TEST_F(BuiltinBrowserTest, UnsupportedActionsAndMissingArgumentsStartNoBrowser) {
    // Action names are case-sensitive: "Navigate" is reported as unsupported, while "navigate"
    // gets as far as asking for its url.
    const std::pair<const char*, std::string> cases[] = {
        {"scroll", "built-in browser (CDP) does not support 'scroll' yet"},
        {"select", "select requires 'ref' or 'selector'"},
        {"form_input", "form_input requires 'ref' or 'selector'"},
        {"Navigate", "built-in browser (CDP) does not support 'Navigate' yet"},
        {"navigate", "navigate requires 'url'"},
        {"type", "type requires 'text'"},
        {"press", "press requires 'key'"},
        {"evaluate", "evaluate requires 'expression'"},
    };
    for (const auto& [action, message] : cases) {
        auto r = exec->execute(action, json::object(), "s1");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, message);
    }
    // With a target given, the missing value is the next thing refused. The reference is not
    // looked up first, as that would need a page.
    auto no_value = exec->execute("select", {{"ref", "ref_1"}}, "s1");
    ASSERT_FALSE(no_value);
    EXPECT_EQ(no_value.error().message, "select requires 'value'");
    // The profile folder is made when the browser starts, so its absence shows that the checks
    // above ran before a launch.
    EXPECT_FALSE(std::filesystem::exists(dir / "browser-profile"));
}

TEST_F(BuiltinBrowserTest, OwnServerIsRefused) {
    auto own = std::make_shared<ActionExecutor>(nullptr, tier2, 27895);
    // The three ways to write the loopback host, by IPv4 address, name and IPv6 address, are all
    // recognised, with or without a path behind the port.
    for (std::string url : {"http://127.0.0.1:27895/", "http://localhost:27895/x", "http://[::1]:27895/"}) {
        auto r = own->execute("navigate", {{"url", url}}, "s1");
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().message, "navigate: the local Orvo server cannot be opened by the agent's browser");
    }
    // Host and port must both match: another port on the loopback address is allowed, and so is
    // the same port on another host.
    EXPECT_FALSE(is_own_server_url("http://127.0.0.1:27896/", 27895));
    EXPECT_FALSE(is_own_server_url("http://example.com:27895/", 27895));
}

TEST_F(BuiltinBrowserTest, ADeadBrowserIsRelaunchedByTheNextAction) {
    run_ok("navigate", {{"url", server.url("/page")}});
    auto pids = [&] {
        std::string out;
        for (auto& e : std::filesystem::directory_iterator("/proc")) {
            std::ifstream cmd(e.path() / "cmdline");
            std::string s((std::istreambuf_iterator<char>(cmd)), {});
            if (s.find("--user-data-dir=" + (dir / "browser-profile").string()) != std::string::npos &&
                s.find("--remote-debugging-pipe") != std::string::npos && s.find("--type=") == std::string::npos)
                out = e.path().filename().string();
        }
        return out;
    };
    ASSERT_FALSE(pids().empty());
    // What is killed is the browser this test's executor started, found
    // among this process's own descendants.
    const pid_t own = test::own_process_naming(
        {"--user-data-dir=" + (dir / "browser-profile").string(), "--remote-debugging-pipe"}, {"--type="});
    // This check has to stop the test before the kill below: `kill` with 0 signals the caller's
    // whole process group, and with -1 every process it may signal.
    ASSERT_GT(own, 0);
    const std::string pid = std::to_string(own);
    // The browser's temporary files (its singleton socket, which a killed
    // browser leaves behind) are in a private folder of its own.
    const auto sockets = socket_dir_of(pid);
    ASSERT_TRUE(sockets) << "no TMPDIR in the browser's environment";
    auto own_tmp_used = [&] {
        // With an error code, a folder that cannot be opened gives an empty loop instead of an
        // exception, so the poll just tries again.
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(*sockets, ec))
            if (e.path().filename().string().starts_with("org.chromium.")) return true;
        return false;
    };
    // Waiting until the socket folder is in use makes sure the killed browser leaves something
    // behind, so the later check that the folder is gone means something.
    EXPECT_TRUE(test::eventually(own_tmp_used));
    ::kill(std::stoi(pid), SIGKILL);
    test::LogCapture logs;
    // Ended: a zombie waiting for its parent to reap it.
    EXPECT_TRUE(test::eventually([&] {
        std::ifstream st("/proc/" + pid + "/stat");
        std::string line;
        std::getline(st, line);
        // The state letter follows the process name, which is in parentheses and may itself hold
        // spaces or parentheses, so the last ")" is searched. In "812 (chromium) Z 1" the letter
        // is two characters after it. No ")" at all means the process is already gone.
        auto close = line.rfind(')');
        return close == std::string::npos || line.substr(close + 2, 1) == "Z";
    }));
    run_ok("navigate", {{"url", server.url("/page")}});
    EXPECT_NE(page_text().find("hello page"), std::string::npos);
    // Exactly one relaunch is expected for the navigate and the read together: the read must use
    // the browser that the navigate started.
    EXPECT_EQ(test::LogCapture::count(logs.text(), "Velkin CDP connection dead — relaunching tier-2 browser"), 1u);
    // The dead browser's folder went with it.
    EXPECT_FALSE(std::filesystem::exists(*sockets));
    exec->stop();
    EXPECT_TRUE(test::eventually([&] { return pids().empty(); }));
}

TEST_F(BuiltinBrowserTest, TwoSessionsGetTwoPagesAndClosingOneKeepsTheOther) {
    run_ok("navigate", {{"url", server.url("/page")}}, "a");
    // Session b never navigates; its first action is enough to give it a page, and the script
    // changes that page alone.
    run_ok("evaluate", {{"expression", "document.body.textContent='page b'"}}, "b");
    EXPECT_NE(page_text("a").find("hello page"), std::string::npos);
    EXPECT_EQ(page_text("b"), "page b");
    exec->close_session_page("a");
    EXPECT_EQ(page_text("b"), "page b");
    EXPECT_EQ(page_text("a"), "");  // a fresh blank page
}

// A data folder whose path is far longer than a Unix socket's path may be:
// the browser's sockets are elsewhere, in a short folder private to us.
TEST_F(BuiltinBrowserTest, ALongDataFolderPathStillControlsTheBrowser) {
    // The two names and the slash between them are 121 characters even before the temporary
    // folder's own path, while a Unix socket path on Linux has room for 108 bytes. Each single
    // name stays well below the usual limit of 255.
    const auto deep = dir / (std::string(60, 'd') + "/" + std::string(60, 'e'));
    ASSERT_GT(deep.string().size(), 120u);
    std::filesystem::create_directories(deep);
    auto long_exec = std::make_shared<ActionExecutor>(nullptr, std::make_shared<Tier2Browser>(*chromium(), deep), 1);
    auto r = long_exec->execute("navigate", {{"url", server.url("/page")}}, "s1");
    ASSERT_TRUE(r) << r.error().message;
    auto text = long_exec->execute("read_page", json::object(), "s1");
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_NE((*text->value)["pageContent"].get<std::string>().find("hello page"), std::string::npos);
    const std::string pid = browser_pid(deep);
    ASSERT_FALSE(pid.empty());
    const auto sockets = socket_dir_of(pid);
    ASSERT_TRUE(sockets);
    EXPECT_LT(sockets->string().size(), 40u) << *sockets;
    struct stat st{};
    // `lstat` does not follow a symbolic link, so a link to some folder would fail the directory
    // check. Owner and mode together show that no other ordinary user can get at the sockets.
    ASSERT_EQ(::lstat(sockets->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    long_exec->stop();
    // The folder is checked only after the process has ended, so the browser cannot still be using
    // it.
    EXPECT_TRUE(test::eventually([&] { return browser_pid(deep).empty(); }));
    EXPECT_FALSE(std::filesystem::exists(*sockets));
}

// The reference of an outline line in `outline` that starts with `head`.
std::string ref_on_line(const std::string& outline, std::string_view head) {
    std::istringstream lines(outline);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(' ');
        // Leading spaces are skipped before comparing, so an indented line matches too. The first
        // matching line decides, even if it has no reference.
        if (start == std::string::npos || !std::string_view(line).substr(start).starts_with(head)) continue;
        const auto open = line.find("[ref_");
        if (open == std::string::npos) return "";
        // In `combobox "Size" [ref_1]` the "[" is at 16 and the "]" at 22, so 22 - 16 - 1 = 5
        // characters from position 17 give "ref_1".
        return line.substr(open + 1, line.find(']', open) - open - 1);
    }
    return "";
}

TEST_F(BuiltinBrowserTest, ReadsGiveReferencesThatActionsTake) {
    run_ok("navigate", {{"url", server.url("/form")}});
    auto read = [&](const json& args) {
        auto r = exec->execute("read_page", args, "s1");
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? (*r->value)["pageContent"].get<std::string>() : std::string();
    };
    // This read must come first: it numbers the interactive elements 1 to 6 in page order, and
    // later steps count on those numbers. The heading stands above them on the page but is first
    // listed by the full read, so it gets ref_7.
    const std::string outline = read({{"filter", "interactive"}});
    const std::vector<std::string> expected = {
        R"(combobox "Size" [ref_1] value="Small" options=["Small","Medium","Large"])",
        R"(checkbox "Gift wrap" [ref_2] unchecked)",
        R"(textbox "Your name" [ref_3])",
        R"(textbox "Password" [ref_4])",
        R"(button "Send \"now\"" [ref_5])",
        R"(link "Help" [ref_6] href="/help")",
    };
    std::string joined;
    for (const auto& line : expected) joined += (joined.empty() ? "" : "\n") + line;
    EXPECT_EQ(outline, joined);
    // "hunter2" is the value of the password field, which must not reach the outline, and "Ghost"
    // is a button inside a hidden paragraph.
    EXPECT_EQ(outline.find("hunter2"), std::string::npos);
    EXPECT_EQ(outline.find("Ghost"), std::string::npos);

    // The whole read: the text, then the outline with the same references.
    const std::string all = read(json::object());
    EXPECT_TRUE(all.starts_with("Order\n")) << all;
    EXPECT_NE(all.find("\n\nElements:\nheading \"Order\" [ref_7] level=1\ncombobox \"Size\" [ref_1]"), std::string::npos)
        << all;
    // With refId the outline covers just that element, and its reference stays the one given
    // earlier.
    EXPECT_EQ(read({{"refId", "ref_5"}, {"filter", "interactive"}}), R"(button "Send \"now\"" [ref_5])");
    // The cut is made at exactly maxChars, with no mark added: "combobox" is the first 8
    // characters of the outline.
    EXPECT_EQ(read({{"filter", "interactive"}, {"maxChars", 8}}), "combobox");

    const std::string size = ref_on_line(outline, "combobox");
    // An option can be named by its visible label, as here, or by its value, as with "m" below;
    // the reply quotes the label both times. "size l" in the page shows that the change handler
    // ran, not merely that the field was altered.
    EXPECT_EQ(run_ok("select", {{"ref", size}, {"value", "Large"}}), json({{"text", "Selected \"Large\" in ref_1"}}).dump());
    EXPECT_NE(page_text().find("size l"), std::string::npos);
    EXPECT_EQ(run_ok("select", {{"selector", "#size"}, {"value", "m"}}), json({{"text", "Selected \"Medium\" in #size"}}).dump());
    EXPECT_NE(page_text().find("size m"), std::string::npos);
    EXPECT_EQ(run_ok("form_input", {{"ref", ref_on_line(outline, "checkbox")}, {"value", true}}),
              json({{"text", "Checked ref_2"}}).dump());
    EXPECT_NE(page_text().find("gift true"), std::string::npos);
    // The text "name Ada Grüße" is written by the field's input handler, so setting a value has to
    // fire that event as well.
    EXPECT_EQ(run_ok("form_input", {{"ref", ref_on_line(outline, "textbox \"Your")}, {"value", "Ada Grüße"}}),
              json({{"text", "Set ref_3 to \"Ada Grüße\""}}).dump());
    EXPECT_NE(page_text().find("name Ada Grüße"), std::string::npos);
    auto clicked = exec->execute("click", {{"ref", ref_on_line(outline, "button")}}, "s1");
    ASSERT_TRUE(clicked) << clicked.error().message;
    EXPECT_NE(page_text().find("sent"), std::string::npos);

    struct Refusal {
        const char* action;
        json args;
        std::string message;
    };
    // These messages are compared whole because they tell the caller how to go on: the tag
    // actually found, or the list of options that exist.
    const Refusal refusals[] = {
        {"select", {{"ref", "ref_3"}, {"value", "x"}},
         "element is not a <select>: ref_3 is <input>; click it to open a custom list"},
        {"select", {{"ref", "ref_1"}, {"value", "Huge"}}, R"(option not found: "Huge" (options: ["Small","Medium","Large"]))"},
        {"form_input", {{"ref", "ref_6"}, {"value", "x"}}, "element cannot take a value: ref_6 is <a>"},
        {"read_page", {{"refId", "ref_99"}}, "element not found: ref_99"},
    };
    for (const auto& c : refusals) {
        auto r = exec->execute(c.action, c.args, "s1");
        ASSERT_FALSE(r) << c.action;
        EXPECT_EQ(r.error().message, c.message);
    }
    // A new document has new references: the old ones are gone.
    run_ok("navigate", {{"url", server.url("/form")}});
    // The same page is loaded again, but it has not been read since. A reference exists only once
    // a read has given it out, so ref_5 is unknown although the button is there.
    auto stale = exec->execute("click", {{"ref", "ref_5"}}, "s1");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message, "element not found or not visible: ref_5");
}

// A lookup that found no browser is made again on the next use; once one
// is found it is kept.
TEST_F(BuiltinBrowserTest, ALookupThatFoundNothingIsMadeAgain) {
    // The promise is fulfilled with null beforehand, so the executor starts with a lookup that has
    // already finished and found nothing.
    std::promise<std::shared_ptr<Tier2Browser>> none;
    none.set_value(nullptr);
    std::atomic<int> lookups{0};
    auto later = std::make_shared<ActionExecutor>(nullptr, none.get_future().share(), 1, [&]() -> std::shared_ptr<Tier2Browser> {
        return ++lookups == 1 ? nullptr : tier2;
    });
    // Each question runs the lookup again while there is no browser: the first call gets null, the
    // second gets `tier2`. The navigate and the last question then use the kept one, so the count
    // stays at 2.
    EXPECT_FALSE(later->has_builtin_browser());
    EXPECT_TRUE(later->has_builtin_browser());
    auto r = later->execute("navigate", {{"url", server.url("/page")}}, "s1");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(later->has_builtin_browser());
    EXPECT_EQ(lookups, 2);
    later->stop();
}

}  // namespace
}  // namespace orvo::browser
