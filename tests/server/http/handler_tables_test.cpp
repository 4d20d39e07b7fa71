// The start-up check of the handler tables: every API handler name bound by
// this build is a route of the route table, and the socket frame rows and
// the frame table name the same types; a misspelt entry fails, naming it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "server/http/api_routes.h"
#include "server/router_parts.h"
#include "server/socket/frame_table.h"
#include "test_app_state.h"

namespace orvo::server::test {
namespace {

void ignore(const FrameCall&) {}

TEST(HandlerTables, TheBuildsBindingsMatchTheirTables) {
    TestAppState state;
    EXPECT_TRUE(check_bound_names(state.default_router_parts()));
    auto frames = check_frame_handlers(client_frame_handlers(), client_frame_types());
    EXPECT_TRUE(frames) << frames.error().to_string();
    EXPECT_EQ(client_frame_handlers().size(), client_frame_types().size());
}

TEST(HandlerTables, AMisspeltApiHandlerNameFailsNamingIt) {
    ApiHandlers handlers;
    handlers.set("list_chats", not_implemented).set("list_chatz", not_implemented);
    auto r = check_handler_names(handlers.names(), api_route_table());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("\"list_chatz\""), std::string::npos) << r.error().to_string();

    RouterParts parts;
    parts.api_sockets.emplace("agent_event_ws", nullptr);  // the route's name is agent_events_ws
    auto s = check_bound_names(parts);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().to_string().find("\"agent_event_ws\""), std::string::npos) << s.error().to_string();
}

TEST(HandlerTables, AFrameTableFaultFailsNamingTheType) {
    const std::string_view types[] = {"cancel", "ping"};
    struct Case {
        const char* what;
        std::vector<FrameBinding> rows;
        const char* named;  // nullptr: the rows pass
    };
    const Case cases[] = {
        {"every type bound once", {{"cancel", ignore}, {"ping", ignore}}, nullptr},
        {"a misspelt type", {{"cancle", ignore}, {"ping", ignore}}, "\"cancle\""},
        {"a type bound twice", {{"cancel", ignore}, {"ping", ignore}, {"cancel", ignore}}, "\"cancel\""},
        {"a listed type without a row", {{"ping", ignore}}, "\"cancel\""},
        {"a row without a function", {{"cancel", nullptr}, {"ping", ignore}}, "\"cancel\""},
    };
    for (const auto& c : cases) {
        auto r = check_frame_handlers(c.rows, types);
        if (!c.named) {
            EXPECT_TRUE(r) << c.what;
            continue;
        }
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error().to_string().find(c.named), std::string::npos) << c.what << ": " << r.error().to_string();
    }
}

}  // namespace
}  // namespace orvo::server::test
