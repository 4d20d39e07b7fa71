// Where the web views may go, and the suppression of repeated hand-overs.
#include "app/navigation_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/desktop_host.h"
#include "support/temp_dir.h"
#include "tools/os/produced_files.h"

namespace orvo::app {
namespace {

// Every address is put to both decisions. In this table a new window never gets stay: whatever may
// stay in the view is opened outside when it asks for a window, and the other two answers are the
// same for both.
TEST(NavigationPolicy, DecisionsByAddress) {
    struct Case {
        const char* url;
        Navigation in_view;
        Navigation new_window;
    };
    using enum Navigation;
    // The host is compared after parsing: letter case does not matter, a part before @ is not the
    // host, and a domain matches itself or names ending in a dot and that domain, so notstripe.com
    // does not match. The IPv6 loopback address is not among the local hosts and goes outside.
    const Case cases[] = {
        {"http://localhost:5173/", stay, open_outside},
        {"https://127.0.0.1:8443/x", stay, open_outside},
        {"http://LOCALHOST/", stay, open_outside},
        {"http://[::1]:27895/", open_outside, open_outside},
        {"https://checkout.stripe.com/pay", stay, open_outside},
        {"https://js.stripe.com", stay, open_outside},
        {"https://hcaptcha.com/x", stay, open_outside},
        {"https://notstripe.com/", open_outside, open_outside},
        {"https://stripe.com.evil.example/", open_outside, open_outside},
        {"https://user@localhost.evil.example/", open_outside, open_outside},
        {"https://localhost@evil.example/", open_outside, open_outside},
        {"https://example.org/page?q=1#f", open_outside, open_outside},
        {"mailto:someone@example.org", open_outside, open_outside},
        {"tel:+123", open_outside, open_outside},
        {"about:blank", drop, drop},
        {"file:///etc/passwd", drop, drop},
        {"smb://server/share", drop, drop},
        {"javascript:alert(1)", drop, drop},
        {"data:text/html,x", drop, drop},
        {"not a url", drop, drop},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(navigation_decision(c.url), c.in_view) << c.url;
        EXPECT_EQ(new_window_decision(c.url), c.new_window) << c.url;
    }
}

// The second argument is the app's own id and has to equal the host. Another app's address is
// dropped, not opened outside, and a localhost address that the main view would keep leaves an app
// window.
TEST(NavigationPolicy, AppWindowsStayOnTheirOwnOrigin) {
    EXPECT_EQ(app_window_navigation("orvoapp://myapp/page", "myapp"), Navigation::stay);
    EXPECT_EQ(app_window_navigation("orvoapp://other/", "myapp"), Navigation::drop);
    EXPECT_EQ(app_window_navigation("http://localhost:27895/", "myapp"), Navigation::open_outside);
}

TEST(NavigationPolicy, ProducedFileAddressesOfOurOwnServerOnly) {
    // Ids are 32 characters long, and letter case matters: the same length of capital A is refused
    // below.
    const std::string id(32, 'a');
    struct Case {
        std::string url;
        bool produced;
    };
    const Case cases[] = {
        {"http://localhost:27895/api/v1/produced-files/" + id, true},
        {"http://127.0.0.1:27895/api/v1/produced-files/" + id + "?x=1#f", true},
        {"orvo://interface/api/v1/produced-files/" + id, true},
        {"http://localhost:27896/api/v1/produced-files/" + id, false},
        {"http://localhost/api/v1/produced-files/" + id, false},
        {"https://localhost:27895/api/v1/produced-files/" + id, false},
        {"http://[::1]:27895/api/v1/produced-files/" + id, false},
        {"http://example.org:27895/api/v1/produced-files/" + id, false},
        {"http://localhost:27895/api/v1/produced-files/" + std::string(32, 'A'), false},
        {"http://localhost:27895/api/v1/produced-files/" + id + "/x", false},
        {"http://localhost:27895/api/v1/produced-files/..%2f..%2fetc", false},
        {"http://localhost:27895/api/v1/files/" + id, false},
        {"file:///api/v1/produced-files/" + id, false},
        {"orvoapp://interface/api/v1/produced-files/" + id, false},
    };
    for (const auto& c : cases) {
        auto found = produced_file_id(c.url, 27895);
        EXPECT_EQ(found.has_value(), c.produced) << c.url;
        // Refused addresses give no value, so the id is compared just where there is one. This
        // also shows that "?x=1#f" did not end up in it.
        if (found) {
            EXPECT_EQ(*found, id) << c.url;
        }
    }
}

// The interface's link to a file a tool call wrote: a PDF or a picture opens
// with the desktop's application, any other file is shown in the file
// manager (a browser downloads it); an app window, an id never given out and
// a file replaced since go nowhere of the kind.
TEST(DesktopNavigation, ProducedFilesOpenByTheRegisteredPath) {
    test::TempDir dir;
    // The registry shared by the whole process. DesktopHost is not handed it below, yet it must
    // find the files added here.
    auto& files = tools::os::ProducedFiles::process();
    // Writes a file and registers it under its path together with its device and inode number.
    // Those two identify the file itself, so another file later put at the same path can be told
    // apart. The id returned is what goes into the address.
    auto add = [&](const std::string& name) {
        auto path = dir.write(name, "content of " + name);
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return files.add({path, name, st.st_dev, st.st_ino});
    };
    // These two differ in what may be done with them: the PDF is opened, the .docx is shown in its
    // folder.
    const auto pdf = add("report.pdf");
    const auto docx = add("notes.docx");
    const auto replaced = add("old.png");
    // Another file put at the same place (made while the first is there, so
    // it cannot take over its inode).
    std::filesystem::rename(dir.write("new.png", "another file"), dir / "old.png");
    // The port has to match the one in base. With another port the addresses would no longer count
    // as this server's.
    DesktopHost host(27895);
    const std::string base = "http://localhost:27895/api/v1/produced-files/";
    // label is the name of the window asking. path is what the desktop is to open or show, and is
    // empty for the other verdicts.
    struct Case {
        std::string label;
        std::string url;
        bool new_window;
        WebNavigation verdict;
        std::string path;
    };
    using enum WebNavigation;
    // Asking for a new window or not makes no difference to the PDF. A replaced file and a
    // well-formed id that was never registered are dropped. The app window and the address with
    // another port are treated as ordinary links and open outside, without a path.
    const Case cases[] = {
        {"main", base + pdf, true, open_file, (dir / "report.pdf").string()},
        {"main", base + pdf, false, open_file, (dir / "report.pdf").string()},
        {"main", "orvo://interface/api/v1/produced-files/" + pdf, true, open_file, (dir / "report.pdf").string()},
        {"main", base + docx, false, show_file, (dir / "notes.docx").string()},
        {"prompt", base + docx, true, show_file, (dir / "notes.docx").string()},
        {"main", base + replaced, true, drop, ""},
        {"main", base + std::string(32, '0'), true, drop, ""},
        {"app-fixture", base + pdf, true, open_outside, ""},
        {"main", "http://localhost:27896/api/v1/produced-files/" + pdf, true, open_outside, ""},
    };
    for (const auto& c : cases) {
        auto answer = host.navigation(c.label, c.url, c.new_window);
        EXPECT_EQ(answer.verdict, c.verdict) << c.label << " " << c.url;
        EXPECT_EQ(answer.path, c.path) << c.label << " " << c.url;
    }
}

// A listed domain matches itself and its subdomains. The match has to begin at a dot, so
// evillink.com fails although it ends in link.com, and it has to reach the end of the host.
TEST(NavigationPolicy, PaymentHosts) {
    EXPECT_TRUE(is_payment_host("stripe.network"));
    EXPECT_TRUE(is_payment_host("m.stripe.network"));
    EXPECT_TRUE(is_payment_host("link.com"));
    EXPECT_FALSE(is_payment_host("evillink.com"));
    EXPECT_FALSE(is_payment_host("link.com.example"));
    EXPECT_FALSE(is_payment_host(""));
}

TEST(ExternalOpenGate, SameAddressWithinTwoSecondsOnce) {
    using namespace std::chrono_literals;
    ExternalOpenGate gate;
    // A fixed point in time an hour past the clock's epoch. Times are passed in, so the test does
    // not sleep, and t0 lies far more than two seconds from a default time point.
    const auto t0 = ExternalOpenGate::Clock::time_point{} + 1h;
    EXPECT_TRUE(gate.admit("https://a.example/", t0));
    // Still inside the two seconds. Had this refused repeat restarted the window, the call at 2500
    // ms would come just 501 ms after it and be refused as well.
    EXPECT_FALSE(gate.admit("https://a.example/", t0 + 1999ms));
    // The suppressed repeat does not extend the window.
    EXPECT_TRUE(gate.admit("https://a.example/", t0 + 2500ms));
    // A, B, A: only the last address is remembered; case and fragment count.
    EXPECT_TRUE(gate.admit("https://b.example/", t0 + 2600ms));
    // Admitted 200 ms after the same address was let through at 2500 ms, because b.example has
    // taken its place as the remembered one.
    EXPECT_TRUE(gate.admit("https://a.example/", t0 + 2700ms));
    // Addresses are compared as plain text, so a capital letter makes a new address even though
    // host names ignore case.
    EXPECT_TRUE(gate.admit("https://A.example/", t0 + 2800ms));
    EXPECT_TRUE(gate.admit("https://A.example/#x", t0 + 2900ms));
}

}  // namespace
}  // namespace orvo::app
