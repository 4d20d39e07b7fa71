// The desktop resources against a real X server (Xvfb with openbox): the
// screen's picture, and the pointer and keys as a test window of our own
// receives them.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "platform/desktop/image_codec.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "tools/desktop/desktop_tool.h"

namespace orvo::tools::desktop {
namespace {

using nlohmann::json;

// A plain top-level window that records the pointer and key events it gets.
class EventWindow {
public:
    // `own` marks it as this process's window (_NET_WM_PID); `placed` (and
    // `own`) asks for 200,200 whatever the manager would choose.
    explicit EventWindow(std::string klass = "OrvoTest", bool own = false, bool placed = false)
        : d_(XOpenDisplay(nullptr)) {
        const int s = DefaultScreen(d_);
        w_ = XCreateSimpleWindow(d_, RootWindow(d_, s), 200, 200, 400, 300, 0, 0, WhitePixel(d_, s));
        XStoreName(d_, w_, "Event window");
        // The default window gets a lower-case instance name beside its class, so the tests can
        // tell which of the two a listing shows.
        std::string instance = klass == "OrvoTest" ? "orvotest" : klass;
        // The hint holds plain pointers into both strings, so they have to live until
        // XSetClassHint has returned.
        XClassHint hint{instance.data(), klass.data()};
        XSetClassHint(d_, w_, &hint);
        if (own) {
            // Xlib reads 32-bit property data as an array of C longs, even where a long has 64
            // bits, so the variable must be a long and not a 32-bit integer.
            const unsigned long pid = static_cast<unsigned long>(::getpid());
            XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        if (own || placed) {
            // Where it is asked to be, not where the manager would fit it.
            XSizeHints hints{};
            // These flags mark position and size as the user's own choice, which a window manager
            // normally respects over its own placement.
            hints.flags = USPosition | USSize;
            hints.x = 200;
            hints.y = 200;
            hints.width = 400;
            hints.height = 300;
            XSetWMNormalHints(d_, w_, &hints);
        }
        // Closing asks us, instead of ending our connection.
        Atom del = XInternAtom(d_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(d_, w_, &del, 1);
        // Button and key events feed the records below. The close request and the keymap notice
        // need no mask, since X sends those to a client regardless.
        XSelectInput(d_, w_, ButtonPressMask | KeyPressMask | StructureNotifyMask | ExposureMask);
        XMapRaised(d_, w_);
        XFlush(d_);
    }
    ~EventWindow() {
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }
    // Mapped, and where its inside lies on the screen.
    bool shown() {
        // Keeps the event queue read while a test is polling for the window.
        drain();
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w_, &a);
        if (a.map_state != IsViewable) {
            // A window manager that was still starting may have missed the
            // first request.
            XMapRaised(d_, w_);
            XFlush(d_);
            return false;
        }
        Window child = 0;
        // The manager may put the window inside a frame, and its attributes would then give a
        // position relative to that frame. Translating its corner to the root gives screen
        // coordinates.
        XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), 0, 0, &x_, &y_, &child);
        return true;
    }
    void focus() {
        // X refuses the focus to a window that is not viewable, so shown() has to have returned
        // true first. XSync waits until the server has handled the request, so keys sent
        // afterwards find the focus in place.
        XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
        XSync(d_, False);
    }
    int x() const { return x_; }
    int y() const { return y_; }
    // Reads what has arrived into `buttons` and `keys`.
    void drain() {
        // XPending sends what is still buffered and counts the waiting events, so XNextEvent does
        // not block here.
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
            // WM_DELETE_WINDOW is the one protocol this window signed up for, so a client message
            // is taken as the request to close.
            if (e.type == ClientMessage) close_asked = true;
            // A client reads a new key binding as X clients do: after the notice.
            if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
            if (e.type == ButtonPress) buttons.push_back(static_cast<int>(e.xbutton.button));
            if (e.type == KeyPress) {
                char buf[16] = {};
                KeySym sym = 0;
                const int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
                std::string mods;
                // The state is the one just before the press, so a modifier's own press does not
                // carry its own prefix. For ctrl+shift+t the records are Control_L, C-Shift_L and
                // C-S-T.
                if (e.xkey.state & ControlMask) mods += "C-";
                if (e.xkey.state & ShiftMask) mods += "S-";
                const char* name = XKeysymToString(sym);
                keys.push_back(mods + (name ? name : "?"));
                // Capitals need Shift, and leaving it out gives one entry per typed character.
                if (sym != XK_Shift_L) syms.push_back(sym);
                // XLookupString does not end the buffer with a null, so the returned length
                // decides how much is taken.
                text.append(buf, static_cast<std::size_t>(std::max(0, n)));
            }
        }
    }
    // Looks without side effects. shown() would map the window again, which would undo the
    // minimizing that some tests check for.
    bool viewable() {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w_, &a);
        return a.map_state == IsViewable;
    }
    // On top at the point: the top-level frame there holds this window.
    // Asks the manager to raise it when it is not.
    bool on_top_at(int x, int y) {
        // Meant for polling: a raise asked for in this call is seen by a later one.
        if (holds_point(x, y)) return true;
        XRaiseWindow(d_, w_);
        XFlush(d_);
        return false;
    }
    bool holds_point(int x, int y) {
        Window root = DefaultRootWindow(d_), child = 0;
        int wx = 0, wy = 0;
        // Translating a point from the root to the root itself reports the root's child at that
        // point, which is the uppermost top-level window or its frame.
        XTranslateCoordinates(d_, root, root, x, y, &wx, &wy, &child);
        if (!child) return false;
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        // Climbs from this window to the root. When the manager has framed it, the child found
        // above is one of its ancestors and not the window itself.
        for (Window w = w_; w && w != root; w = parent) {
            if (w == child) return true;
            if (!XQueryTree(d_, w, &r, &parent, &kids, &n)) return false;
            // Xlib allocates the list of children at each step, and it must be given back even
            // though just the parent is wanted.
            if (kids) XFree(kids);
        }
        return false;
    }
    // Wheel steps land here too, since X reports them as presses of buttons of their own.
    std::vector<int> buttons;
    std::vector<KeySym> syms;  // of each key but Shift
    bool close_asked = false;
    std::vector<std::string> keys;
    std::string text;

private:
    Display* d_;
    Window w_ = 0;
    // Filled by shown(), and zero until the window has been seen on the screen. A later move does
    // not change them unless shown() is called again.
    int x_ = 0, y_ = 0;
};

// The key symbol of each character of UTF-8 `text`.
std::vector<KeySym> key_symbols(const std::string& text) {
    std::vector<KeySym> out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = core::decode_utf8_char(text, i, cp);
        // A byte that can't be decoded still moves the index on by one, so the loop ends on broken
        // input.
        i += len ? len : 1;
        // For example é, U+00E9, gives 0xE9, while €, U+20AC, gives 0x010020AC.
        out.push_back(cp <= 0xFF ? static_cast<KeySym>(cp) : static_cast<KeySym>(0x01000000u | cp));
    }
    return out;
}

// Gives each test an X server of its own and a tool with its default back end, so the calls act on
// real windows.
class OnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = test::VirtualDisplay::missing()) GTEST_SKIP() << *why;
        // A desktop session that runs the tests may have set these two; without them, the virtual
        // X server is the session left to find.
        env_.unset("WAYLAND_DISPLAY");
        env_.unset("XDG_SESSION_TYPE");
        env_.set("ORVO_HOME", home_.path().string());
        display_.emplace("1920x1080x24");
        ASSERT_TRUE(display_->ready());
    }
    ToolResult run(json input) { return dispatch_desktop(input, tool_); }

    test::EnvGuard env_;
    test::TempDir home_;
    std::optional<test::VirtualDisplay> display_;
    DesktopTool tool_;
};

// Reads the picture back from the path named in the answer. A missing path, an unreadable file or
// a failed decode all yield a default image, so the size checks of the caller fail and nothing is
// thrown.
platform::RgbImage saved_picture(const std::string& content) {
    std::smatch m;
    // The path is followed by a full stop and a line break. Matching both keeps the full stop out
    // of the captured name.
    if (!std::regex_search(content, m, std::regex("Saved to: (\\S+)\\.\n"))) return {};
    std::ifstream in(m[1].str(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return platform::decode_image(bytes).value_or(platform::RgbImage{});
}

TEST_F(OnX11, Screenshots) {
    struct Case {
        json input;
        std::string head;
        int width, height;
    };
    // The screen is 1920x1080. The default picture is two thirds of that and the low one 800x450;
    // high quality keeps full size, and a region of 800x600 is not scaled.
    const Case cases[] = {
        {json::object(), "1280x720 65% JPEG)", 1280, 720},
        {{{"quality", "low"}}, "800x450 50% JPEG)", 800, 450},
        {{{"quality", "high"}}, "Screenshot captured (high quality, ", 1920, 1080},
        {{{"region", "0,0,800,600"}}, "800x600 65% JPEG)", 800, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        json in = c.input;
        in["resource"] = "capture";
        in["action"] = "screenshot";
        auto r = run(in);
        ASSERT_FALSE(r.is_error) << r.content;
        EXPECT_NE(r.content.find(c.head), std::string::npos) << r.content;
        // Even a reduced picture is followed by the real screen size, because clicks are given in
        // screen pixels and not in those of the picture.
        EXPECT_TRUE(r.content.ends_with("\nScreen 1920x1080; input coordinates are screen pixels."));
        auto pic = saved_picture(r.content);
        EXPECT_EQ(pic.width, c.width);
        EXPECT_EQ(pic.height, c.height);
    }
    EXPECT_EQ(run({{"resource", "capture"}, {"action", "screenshot"}, {"region", "10,20,300"}}).content,
              "Region format: 'x,y,w,h'");
}

TEST_F(OnX11, PointerAndKeys) {
    EXPECT_EQ(run({{"resource", "input"}, {"action", "click"}, {"coordinate", {100, 200}}}).content, "Clicked (100,200)");
    {
        // Asks the server over a separate connection, so the pointer's place is confirmed apart
        // from what the tool says.
        Display* d = XOpenDisplay(nullptr);
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
        XCloseDisplay(d);
        EXPECT_EQ(rx, 100);
        EXPECT_EQ(ry, 200);
    }
    EventWindow win;
    ASSERT_TRUE(test::eventually([&] { return win.shown(); }, std::chrono::seconds(20)));
    // The window is 400x300, so this is the middle of its inside.
    const int cx = win.x() + 200, cy = win.y() + 150;
    ASSERT_EQ(run({{"resource", "input"}, {"action", "click"}, {"coordinate", {cx, cy}}}).content,
              fmt::format("Clicked ({},{})", cx, cy));
    // The click must have arrived before the scroll is sent, so that the order compared below is
    // certain.
    ASSERT_TRUE(test::eventually([&] { win.drain(); return win.buttons.size() == 1; }, std::chrono::seconds(20)));
    win.focus();
    ASSERT_EQ(run({{"resource", "input"}, {"action", "scroll"}}).content, "OK");
    ASSERT_TRUE(test::eventually([&] { win.drain(); return win.buttons.size() == 4; }, std::chrono::seconds(20)));
    // Button 1 is the click. The three presses of button 5 are a scroll without parameters: three
    // steps down.
    EXPECT_EQ(win.buttons, (std::vector<int>{1, 5, 5, 5}));

    for (const char* key : {"escape", "a", "ctrl+shift+t", "Return"})
        ASSERT_EQ(run({{"resource", "input"}, {"action", "press"}, {"key", key}}).content, "OK") << key;
    // Six presses are due from four calls, because ctrl+shift+t brings two modifiers with it.
    ASSERT_TRUE(test::eventually([&] { win.drain(); return win.keys.size() >= 6; }, std::chrono::seconds(20)));
    std::vector<std::string> pressed;
    // Only the ends of the names are compared, since a modifier pressed second carries the prefix
    // of the first.
    for (const auto& k : win.keys)
        if (!k.ends_with("Control_L") && !k.ends_with("Shift_L")) pressed.push_back(k);
    // Shift turns the symbol of t into a capital T.
    EXPECT_EQ(pressed, (std::vector<std::string>{"Escape", "a", "C-S-T", "Return"}));

    win.keys.clear();
    win.text.clear();
    win.syms.clear();
    // Holds a capital, a quote, a backslash and two characters outside ASCII, so shifted keys and
    // missing ones are both needed.
    const std::string typed = "Hi, a\"b\\c é€";
    ASSERT_EQ(run({{"resource", "input"}, {"action", "type"}, {"text", typed}}).content, "OK");
    // One tap per character; the two the keymap lacks come through a spare
    // key code, still bound when this window reads the keymap after the tap.
    // Each character arrives as its own key symbol (a Latin-1 one as its
    // code, any other as 0x01000000 + its code point).
    EXPECT_TRUE(test::eventually([&] { win.drain(); return win.syms == key_symbols(typed); }, std::chrono::seconds(20)))
        << ::testing::PrintToString(win.syms);
    win.syms.clear();
    // A second text after the first shows that typing still works once keys have been rebound. ✓
    // comes twice with other special characters in between, so each has to keep its own symbol.
    const std::string again = "Grüße ✓ €é, Ada ✓";
    ASSERT_EQ(run({{"resource", "input"}, {"action", "type"}, {"text", again}}).content, "OK");
    EXPECT_TRUE(test::eventually([&] { win.drain(); return win.syms == key_symbols(again); }, std::chrono::seconds(20)))
        << ::testing::PrintToString(win.syms);
}

// A window of this program lying over the point is moved aside before a
// click there, which then reaches the window below.
TEST_F(OnX11, OurOwnWindowOverTheTargetIsMovedAside) {
    // Asking for a fixed place puts this window where the next one will go, so that the two
    // overlap.
    EventWindow target("OrvoTest", false, true);
    ASSERT_TRUE(test::eventually([&] { return target.shown(); }, std::chrono::seconds(20)));
    const int cx = target.x() + 200, cy = target.y() + 150;
    // Carries the process id of this test, which is also the process the tool runs in; that is
    // what makes it the program's own window.
    EventWindow own("OrvoSelf", true);
    // The raise is not asked for until the window is mapped. The click must wait for both, or it
    // could reach the target with nothing in the way.
    ASSERT_TRUE(test::eventually([&] { return own.shown() && own.on_top_at(cx, cy); }, std::chrono::seconds(20)))
        << "own at " << own.x() << "," << own.y() << "; target at " << target.x() << "," << target.y();
    ASSERT_EQ(run({{"resource", "input"}, {"action", "click"}, {"coordinate", {cx, cy}}}).content,
              fmt::format("Clicked ({},{})", cx, cy));
    EXPECT_TRUE(test::eventually([&] { target.drain(); return target.buttons.size() == 1; }, std::chrono::seconds(20)));
    // Without reading its events first, the empty list would prove nothing.
    own.drain();
    EXPECT_TRUE(own.buttons.empty());
    // Moved aside means that the window is no longer mapped on the screen, not that it has been
    // shifted.
    EXPECT_FALSE(own.viewable());
}

// Focus answers once the window has it: keys typed right after reach it.
TEST_F(OnX11, KeysTypedRightAfterAFocusReachTheFocusedWindow) {
    EventWindow first("OrvoFirst");
    ASSERT_TRUE(test::eventually([&] { return first.shown(); }, std::chrono::seconds(20)));
    EventWindow second("OrvoSecond");
    ASSERT_TRUE(test::eventually([&] { return second.shown(); }, std::chrono::seconds(20)));
    // The window opened last comes first and the other one second, so the second round needs a
    // real change of focus.
    for (const char* app : {"OrvoSecond", "OrvoFirst"}) {
        SCOPED_TRACE(app);
        first.text.clear();
        second.text.clear();
        // A window just mapped is listed by the window manager a moment
        // later: the focus is asked again until it finds it.
        std::string focused_answer;
        ASSERT_TRUE(test::eventually(
            [&] {
                focused_answer = run({{"resource", "window"}, {"action", "focus"}, {"app", app}}).content;
                return focused_answer == "OK";
            },
            std::chrono::seconds(20)))
            << focused_answer;
        // There is deliberately no wait between the answer "OK" and the typing: a focus still on
        // its way would send the first letters elsewhere.
        ASSERT_EQ(run({{"resource", "input"}, {"action", "type"}, {"text", "Ada Zenity 42"}}).content, "OK");
        EventWindow& focused = std::string_view(app) == "OrvoFirst" ? first : second;
        EventWindow& other = &focused == &first ? second : first;
        EXPECT_TRUE(test::eventually([&] { focused.drain(); return focused.text == "Ada Zenity 42"; },
                                     std::chrono::seconds(20)))
            << focused.text;
        // Keys that went astray would be waiting here unread.
        other.drain();
        EXPECT_EQ(other.text, "");
    }
}

TEST_F(OnX11, Windows) {
    EventWindow win;
    ASSERT_TRUE(test::eventually([&] { return win.shown(); }, std::chrono::seconds(20)));
    // A line holds the instance name, the title, the inside's corner and the size. The whole
    // listing is compared with it, so no other window may be listed.
    const std::string line = fmt::format("orvotest | Event window | {},{} | 400x300", win.x(), win.y());
    EXPECT_TRUE(test::eventually([&] { return run({{"resource", "window"}, {"action", "list"}}).content == line; },
                                 std::chrono::seconds(20)))
        << run({{"resource", "window"}, {"action", "list"}}).content;
    // The manager carries out a request some time after the tool has answered, so the listing is
    // polled until the expected part turns up.
    const auto listed = [&](const std::string& part) {
        return test::eventually(
            [&] { return run({{"resource", "window"}, {"action", "list"}}).content.find(part) != std::string::npos; },
            std::chrono::seconds(20));
    };
    // The name is written as OrvoTest, orvotest and ORVOTEST in the calls below, which shows that
    // its case does not matter.
    EXPECT_EQ(run({{"resource", "window"}, {"action", "move"}, {"app", "OrvoTest"}, {"x", 50}, {"y", 60}}).content, "OK");
    EXPECT_TRUE(listed(" | 50,60 | 400x300"));
    EXPECT_EQ(run({{"resource", "window"}, {"action", "resize"}, {"app", "orvotest"}, {"width", 640}, {"height", 480}}).content,
              "OK");
    EXPECT_TRUE(listed(" | 640x480"));
    EXPECT_EQ(run({{"resource", "window"}, {"action", "maximize"}, {"app", "ORVOTEST"}}).content, "OK");
    // Just the width is checked, because the height left for the inside depends on the manager's
    // frame.
    EXPECT_TRUE(listed(" | 1920x"));
    EXPECT_EQ(run({{"resource", "window"}, {"action", "minimize"}, {"app", "orvotest"}}).content, "OK");
    // viewable() is used here because shown() would map the window again and hide a failure.
    EXPECT_TRUE(test::eventually([&] { return !win.viewable(); }, std::chrono::seconds(20)));
    EXPECT_EQ(run({{"resource", "window"}, {"action", "focus"}, {"app", "orvotest"}}).content, "OK");
    EXPECT_TRUE(test::eventually([&] { return win.viewable(); }, std::chrono::seconds(20)));
    EXPECT_EQ(run({{"resource", "window"}, {"action", "close"}, {"app", "orvotest"}}).content, "OK");
    // The window merely notes the request and stays open, so closing is seen as a message and not
    // as a lost connection.
    EXPECT_TRUE(test::eventually([&] { win.drain(); return win.close_asked; }, std::chrono::seconds(20)));

    struct Case {
        json input;
        std::string content;
    };
    const Case cases[] = {
        {{{"action", "shrink"}}, "Unknown window action 'shrink'. Use: list, focus, minimize, maximize, resize, close, move"},
        {{{"action", "resize"}},
         "Missing required parameter 'app' for resize action.\nExample: os(resource: \"window\", action: \"resize\", app: "
         "\"Safari\", width: 1024, height: 768)"},
        {{{"action", "focus"}, {"app", "nothing-here"}}, "Desktop error: no window of 'nothing-here'"},
    };
    for (const auto& c : cases) {
        json in = c.input;
        in["resource"] = "window";
        auto r = run(in);
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content, c.content);
    }
}

TEST_F(OnX11, Spaces) {
    // Asks again at each use, so every check sees the current state.
    const auto list = [&] { return run({{"resource", "space"}, {"action", "list"}}).content; };
    // openbox's own four desktops.
    ASSERT_TRUE(test::eventually([&] { return list().ends_with("\n4: desktop 4"); }, std::chrono::seconds(20))) << list();
    EXPECT_TRUE(list().starts_with("1: desktop 1 (current)\n"));
    // A switch sent in the moments after openbox has started is sometimes
    // not acted on, so the request is repeated until it shows.
    EXPECT_TRUE(test::eventually(
        [&] {
            // The answer must be "OK" on each attempt, even one that the manager does not act on.
            // The inner wait of one second gives the switch time to show before it is sent again.
            EXPECT_EQ(run({{"resource", "space"}, {"action", "switch"}, {"index", 3}}).content, "OK");
            return test::eventually([&] { return list().find("3: desktop 3 (current)") != std::string::npos; },
                                    std::chrono::seconds(1));
        },
        std::chrono::seconds(20)))
        << list();
    struct Case {
        json input;
        std::string content;
    };
    // Index 5 is within 1-9 but beyond the four desktops, while 10 fails the range check. The
    // number 2.0 is not an integer and counts as missing. move_window is refused before its index
    // is looked at, so -1 brings no complaint about the range.
    const Case cases[] = {
        {{{"action", "switch"}, {"index", 5}}, "Space 5 does not exist (4 spaces)"},
        {{{"action", "switch"}, {"index", 10}}, "Space index must be 1-9"},
        {{{"action", "switch"}, {"index", 2.0}},
         "Missing required parameter 'index' for switch action.\nExample: os(resource: \"space\", action: \"switch\", "
         "index: 2)"},
        {{{"action", "move_window"}, {"index", -1}},
         "os(resource: \"space\", action: \"move_window\") is not available on this platform: moving windows between "
         "spaces is not offered"},
        {{{"action", "jump"}}, "Unknown space action 'jump'. Use: list, switch, move_window"},
    };
    for (const auto& c : cases) {
        json in = c.input;
        in["resource"] = "space";
        auto r = run(in);
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content, c.content);
    }
}

}  // namespace
}  // namespace orvo::tools::desktop
