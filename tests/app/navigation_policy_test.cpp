// Where the web views may go, and the suppression of repeated hand-overs.
#include "app/navigation_policy.h"

#include <gtest/gtest.h>

namespace orvo::app {
namespace {

TEST(NavigationPolicy, DecisionsByAddress) {
    struct Case {
        const char* url;
        Navigation in_view;
        Navigation new_window;
    };
    using enum Navigation;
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

TEST(NavigationPolicy, AppWindowsStayOnTheirOwnOrigin) {
    EXPECT_EQ(app_window_navigation("orvoapp://myapp/page", "myapp"), Navigation::stay);
    EXPECT_EQ(app_window_navigation("orvoapp://other/", "myapp"), Navigation::drop);
    EXPECT_EQ(app_window_navigation("http://localhost:27895/", "myapp"), Navigation::open_outside);
}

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
    const auto t0 = ExternalOpenGate::Clock::time_point{} + 1h;
    EXPECT_TRUE(gate.admit("https://a.example/", t0));
    EXPECT_FALSE(gate.admit("https://a.example/", t0 + 1999ms));
    // The suppressed repeat does not extend the window.
    EXPECT_TRUE(gate.admit("https://a.example/", t0 + 2500ms));
    // A, B, A: only the last address is remembered; case and fragment count.
    EXPECT_TRUE(gate.admit("https://b.example/", t0 + 2600ms));
    EXPECT_TRUE(gate.admit("https://a.example/", t0 + 2700ms));
    EXPECT_TRUE(gate.admit("https://A.example/", t0 + 2800ms));
    EXPECT_TRUE(gate.admit("https://A.example/#x", t0 + 2900ms));
}

}  // namespace
}  // namespace orvo::app
