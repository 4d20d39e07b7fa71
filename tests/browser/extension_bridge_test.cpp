// The extension bridge with fake connections: routing, answers, the wait
// limit, disconnects, the page-read cache and the executor's fallback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser/action_executor.h"
#include "browser/extension_bridge.h"
#include "browser/extension_frames.h"
#include "support/eventually.h"

namespace orvo::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A connection that records its frames; `accept` false refuses them.
struct FakeLink {
    std::mutex mu;
    std::vector<json> frames;
    bool accept = true;
    ExtensionBridge::Sender sender() {
        return [this](std::string f) {
            std::lock_guard lock(mu);
            if (!accept) return false;
            frames.push_back(json::parse(f));
            return true;
        };
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return frames.size();
    }
    json last() {
        std::lock_guard lock(mu);
        return frames.back();
    }
};

// Once `link` has seen `n` frames, answers the last one with `value`.
void answer_request(ExtensionBridge& bridge, FakeLink& link, std::uint64_t conn, std::size_t n, json value) {
    ASSERT_TRUE(test::eventually([&] { return link.count() == n; }));
    bridge.handle_tool_result(conn, link.last()["id"].get<std::uint64_t>(), core::JsonValue(std::move(value)));
}

auto read_page_async(ExtensionBridge& bridge) {
    return std::async(std::launch::async, [&bridge] { return bridge.execute_tool("read_page", json::object(), "k"); });
}

TEST(ExtensionBridge, SendsTheToolFrameAndDeliversTheAnswer) {
    ExtensionBridge bridge;
    FakeLink link;
    auto conn = bridge.register_connection("chrome", link.sender());
    auto call = std::async(std::launch::async, [&] { return bridge.execute_tool("navigate", {{"url", "https://a.test/"}}, "k1"); });
    ASSERT_TRUE(test::eventually([&] { return link.count() == 1; }));
    json frame = link.last();
    auto id = frame["id"].get<std::uint64_t>();
    EXPECT_EQ(frame.dump(), json({{"args", {{"url", "https://a.test/"}}}, {"id", id}, {"session_id", "k1"},
                                  {"tool", "navigate"}, {"type", "execute_tool"}}).dump());
    bridge.handle_tool_result(conn, id, core::JsonValue(json{{"ok", true}}));
    auto r = call.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(**r, json({{"ok", true}}));
}

TEST(ExtensionBridge, FailuresAndTheirTexts) {
    ExtensionBridge bridge(200ms);
    auto none = bridge.execute_tool("navigate", json::object(), std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Chrome extension not connected");
    EXPECT_FALSE(none.error().maybe_delivered);

    FakeLink full;
    full.accept = false;
    auto c1 = bridge.register_connection("chrome", full.sender());
    auto dropped = bridge.execute_tool("click", json::object(), std::nullopt);
    EXPECT_EQ(dropped.error().message, "Failed to send tool request to browser");
    EXPECT_FALSE(dropped.error().maybe_delivered);
    bridge.unregister_connection(c1);

    FakeLink silent;
    bridge.register_connection("chrome", silent.sender());
    auto late = bridge.execute_tool("navigate", json::object(), std::nullopt);
    EXPECT_EQ(late.error().message, "Tool 'navigate' timed out after 60s (pending: 0)");
    EXPECT_TRUE(late.error().maybe_delivered);
    // The late answer finds nobody waiting.
    bridge.handle_tool_result(2, silent.last()["id"].get<std::uint64_t>(), core::JsonValue(json(1)));
}

TEST(ExtensionBridge, LeavingMidRequestEndsItAtOnce) {
    ExtensionBridge bridge;
    FakeLink link;
    auto conn = bridge.register_connection("chrome", link.sender());
    auto call = std::async(std::launch::async, [&] { return bridge.execute_tool("read_page", json::object(), "k"); });
    ASSERT_TRUE(test::eventually([&] { return link.count() == 1; }));
    bridge.unregister_connection(conn);
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Extension disconnected while waiting");
    EXPECT_FALSE(bridge.is_connected());
    EXPECT_TRUE(bridge.was_recently_active(3s));
}

TEST(ExtensionBridge, AnswersFromAnotherLiveConnectionAreIgnored) {
    ExtensionBridge bridge(10s);
    FakeLink a, b;
    bridge.set_preferred_browser("brave");
    auto ca = bridge.register_connection("chrome", a.sender());
    auto cb = bridge.register_connection("brave", b.sender());
    auto call = std::async(std::launch::async, [&] { return bridge.execute_tool("find", json::object(), "k"); });
    ASSERT_TRUE(test::eventually([&] { return b.count() == 1; }));  // the preferred browser
    EXPECT_EQ(a.count(), 0u);
    auto id = b.last()["id"].get<std::uint64_t>();
    bridge.handle_tool_result(ca, id, core::JsonValue(json("wrong")));  // its owner is still there: dropped
    bridge.handle_tool_result(cb, id, core::JsonValue(json("right")));
    auto r = call.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(**r, json("right"));
}

TEST(ExtensionBridge, RepeatedPageReadsComeFromTheCacheUntilThePageChanges) {
    ExtensionBridge bridge;
    FakeLink link;
    auto conn = bridge.register_connection("chrome", link.sender());
    auto answer_next = [&](std::size_t n, json value) { answer_request(bridge, link, conn, n, std::move(value)); };
    auto read = [&] { return read_page_async(bridge); };
    auto first = read();
    answer_next(1, json{{"pageContent", "one"}});
    EXPECT_EQ((**first.get())["pageContent"], "one");
    EXPECT_EQ((**read().get())["pageContent"], "one");  // cached: nothing sent
    EXPECT_EQ(link.count(), 1u);
    auto click = std::async(std::launch::async, [&] { return bridge.execute_tool("click", json::object(), "k"); });
    answer_next(2, json("ok"));
    click.get();
    auto again = read();
    answer_next(3, json{{"pageContent", "two"}});
    EXPECT_EQ((**again.get())["pageContent"], "two");
}

// A batch that changes the page drops the cached read; a batch whose last
// page-changing step is followed by a read_page leaves that read cached.
TEST(ExtensionBridge, ABatchKeepsThePageCacheTrue) {
    struct Case {
        std::vector<std::string> steps;
        json results;
        std::optional<std::string> cached;  // what the next read answers without asking; none: it asks
    };
    const Case cases[] = {
        {{"click", "type"}, json::array({{{"result", "ok"}}, {{"result", "ok"}}}), std::nullopt},
        {{"read_page", "click"}, json::array({{{"result", {{"pageContent", "mid"}}}}, {{"result", "ok"}}}), std::nullopt},
        {{"click", "read_page"}, json::array({{{"result", "ok"}}, {{"result", {{"pageContent", "after"}}}}}), "after"},
        {{"click", "read_page"}, json::array({{{"result", "ok"}}, {{"error", "gone"}}}), std::nullopt},
        {{"scroll"}, json::array({{{"result", "ok"}}}), "before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json(c.steps).dump());
        ExtensionBridge bridge;
        FakeLink link;
        auto conn = bridge.register_connection("chrome", link.sender());
        auto answer_next = [&](std::size_t n, json value) { answer_request(bridge, link, conn, n, std::move(value)); };
        auto read = [&] { return read_page_async(bridge); };
        auto first = read();
        answer_next(1, json{{"pageContent", "before"}});
        ASSERT_TRUE(first.get());
        json actions = json::array();
        for (const auto& t : c.steps) actions.push_back({{"tool", t}, {"args", json::object()}});
        auto batch = std::async(std::launch::async, [&] {
            return bridge.execute_batch({{"actions", actions}, {"stop_on_error", true}}, "k");
        });
        answer_next(2, json{{"results", c.results}});
        ASSERT_TRUE(batch.get());
        auto next = read();
        if (c.cached) {
            auto r = next.get();
            ASSERT_TRUE(r);
            EXPECT_EQ((**r)["pageContent"], *c.cached);
            EXPECT_EQ(link.count(), 2u);  // nothing sent
        } else {
            answer_next(3, json{{"pageContent", "fresh"}});
            auto r = next.get();
            ASSERT_TRUE(r);
            EXPECT_EQ((**r)["pageContent"], "fresh");
        }
    }
}

TEST(ExtensionBridge, CommandsGoToEveryConnectionWithoutAnId) {
    ExtensionBridge bridge;
    FakeLink a, b;
    bridge.register_connection("chrome", a.sender());
    bridge.register_connection("edge", b.sender());
    bridge.send_command("hide_indicators", "k");
    EXPECT_EQ(a.last().dump(), R"({"session_id":"k","type":"hide_indicators"})");
    EXPECT_EQ(b.last().dump(), R"({"session_id":"k","type":"hide_indicators"})");
}

TEST(ExtensionBridge, BatchFrame) {
    ExtensionRequest r;
    r.is_batch = true;
    r.id = 9;
    r.args = json{{"actions", json::array({{{"tool", "read_page"}}})}, {"stop_on_error", true}};
    EXPECT_EQ(request_frame(r), R"({"actions":[{"tool":"read_page"}],"id":9,"stop_on_error":true,"type":"execute_batch"})");
}

TEST(ExtensionFrames, ReadsHelloAnswersAndOthers) {
    auto hello = parse_extension_frame(R"({"type":"hello","browser":"chrome","relay":true})");
    ASSERT_TRUE(hello);
    EXPECT_EQ(std::get<HelloFrame>(*hello).browser, "chrome");
    EXPECT_EQ(std::get<HelloFrame>(*parse_extension_frame(R"({"type":"hello"})")).browser, "unknown");
    auto err = parse_extension_frame(R"({"type":"tool_response","id":4,"error":"no tab","result":1})");
    ASSERT_TRUE(err);
    EXPECT_EQ(std::get<AnswerFrame>(*err).error, "no tab");
    auto ok = parse_extension_frame(R"({"type":"batch_response","id":5})");
    EXPECT_TRUE((*std::get<AnswerFrame>(*ok).result).is_null());
    for (const char* bad : {"nope", R"({"type":"tool_response"})", R"({"type":"tool_response","id":1.5})",
                            R"({"type":"tool_response","id":-3})", R"({"type":"tool_response","id":"4"})"})
        EXPECT_FALSE(parse_extension_frame(bad)) << bad;
    EXPECT_EQ(std::get<OtherFrame>(*parse_extension_frame("[1]")).type, "");
}

TEST(ActionExecutor, FallsBackOnlyWhenTheExtensionNeverGotTheRequest) {
    auto bridge = std::make_shared<ExtensionBridge>(100ms);
    ActionExecutor exec(bridge, nullptr, 1);
    auto none = exec.execute("navigate", {{"url", "https://a.test/"}}, "k");
    EXPECT_EQ(none.error().message, "Chrome extension not connected");
    FakeLink link;
    bridge->register_connection("chrome", link.sender());
    EXPECT_TRUE(exec.extension_connected());
    auto timed_out = exec.execute("navigate", {{"url", "https://a.test/"}}, "");
    EXPECT_EQ(timed_out.error().message, "Tool 'navigate' timed out after 60s (pending: 0)");
    EXPECT_FALSE(link.last().contains("session_id"));  // no session key: none is sent
}

}  // namespace
}  // namespace orvo::browser
