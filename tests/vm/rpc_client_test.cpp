// The guest client over the in-process fake daemon: request texts byte for
// byte, replies, time-outs and the closed queue.
#include "vm/rpc_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "support/eventually.h"
#include "support/fake_guest_link.h"

namespace orvo::vm {
namespace {

using test::FakeGuestLink;

// Runs RpcClient against a FakeGuestLink whose script plays the guest. Rig gives the sending end
// of an event channel to RpcClient::create and joins the outbound queue it gets back to the link,
// so a request travels from the client through the queue to the script. Text returned by the
// script is the reply; std::nullopt leaves the request waiting until it times out or the link
// closes. Notifications take a separate way, through the link and the client into the receiver
// kept in events.
struct Rig {
    explicit Rig(FakeGuestLink::Script script) {
        auto [tx, rx] = core::unbounded_channel<VmEvent>();
        events.emplace(std::move(rx));
        auto [c, outbound] = RpcClient::create(std::move(tx));
        client = c;
        link = std::make_unique<FakeGuestLink>(LinkEnds{std::move(outbound), c}, std::move(script));
    }
    std::shared_ptr<RpcClient> client;
    // Optional because the channel is only made in the constructor's body, which then moves the
    // receiver in.
    std::optional<core::Receiver<VmEvent>> events;
    // Declared last and so destroyed first, while the client and the event receiver still exist.
    std::unique_ptr<FakeGuestLink> link;
};

TEST(RpcClient, RequestTextsAreExactAndNumberedFromOne) {
    Rig rig([](const nlohmann::json& req, FakeGuestLink&) { return FakeGuestLink::ok(req, nullptr); });
    ASSERT_TRUE(rig.client->call("ping", nlohmann::json::object()));
    ASSERT_TRUE(rig.client->call("ping", nlohmann::json::object()));
    ASSERT_TRUE(rig.client->kill("p1", "KILL"));
    // The null answer names no process, so the result of this spawn is dropped and only its
    // request text is compared.
    SpawnParams sp{.id = "s", .name = "vm-exec", .command = "ls", .args = {}, .cwd = "/sessions/s",
                   .env = std::nullopt, .timeout_secs = 5, .allowed_domains = {}, .one_shot = true};
    (void)rig.client->spawn(sp);
    const auto reqs = rig.link->requests();
    ASSERT_EQ(reqs.size(), 4u);
    // Compared as text and not as parsed JSON, so the member order (method, id, params) is part of
    // what is checked.
    EXPECT_EQ(reqs[0], R"({"method":"ping","id":1,"params":{}})");
    EXPECT_EQ(reqs[1], R"({"method":"ping","id":2,"params":{}})");
    EXPECT_EQ(reqs[2], R"({"method":"kill","id":3,"params":{"id":"p1","signal":"KILL"}})");
    // Inside params the members are in alphabetical order. The unset env and the empty
    // allowed_domains are left out, while the empty args is still sent.
    EXPECT_EQ(reqs[3],
              R"({"method":"spawn","id":4,"params":{"args":[],"command":"ls","cwd":"/sessions/s","id":"s",)"
              R"("name":"vm-exec","one_shot":true,"timeout_secs":5}})");
}

TEST(RpcClient, RepliesBecomeResultsOrErrors) {
    Rig rig([](const nlohmann::json& req, FakeGuestLink&) -> std::optional<std::string> {
        const auto m = req.at("method").get<std::string>();
        // A reply with neither result nor error counts as success and gives null.
        if (m == "none") return R"({"id":)" + req.at("id").dump() + "}";
        if (m == "value") return FakeGuestLink::ok(req, {{"content", "hi"}});
        if (m == "fails") return FakeGuestLink::fail(req, "no such file");
        // An error that is not an object carries no message to show, so the client falls back to
        // "unknown error".
        if (m == "bare") return R"({"id":)" + req.at("id").dump() + R"(,"error":5})";
        if (m == "spawn_num") return FakeGuestLink::ok(req, {{"process_id", 7}});
        return std::nullopt;
    });
    auto none = rig.client->call("none", nlohmann::json::object());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->get().is_null());
    auto value = rig.client->call("value", nlohmann::json::object());
    ASSERT_TRUE(value);
    EXPECT_EQ(value->get().at("content"), "hi");
    auto fails = rig.client->call("fails", nlohmann::json::object());
    ASSERT_FALSE(fails);
    EXPECT_EQ(fails.error().display(), "RPC error from guest: no such file");
    auto bare = rig.client->call("bare", nlohmann::json::object());
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().display(), "RPC error from guest: unknown error");
    // Each of the four requests must have left the pending table, whether it ended in a result or
    // in an error.
    EXPECT_EQ(rig.client->pending_count(), 0u);
}

TEST(RpcClient, SpawnResultShapes) {
    // Two shapes are accepted: an object with a text process_id, whose other members are ignored,
    // and an array of exactly one text.
    EXPECT_EQ(read_spawn_result(nlohmann::json{{"process_id", "p1"}, {"x", 1}}).value(), "p1");
    EXPECT_EQ(read_spawn_result(nlohmann::json::array({"p2"})).value(), "p2");
    // In turn a process_id of the wrong type, a missing one, an array one element too long, and a
    // value that is neither object nor array.
    for (const auto& bad : {nlohmann::json{{"process_id", 7}}, nlohmann::json::object(),
                            nlohmann::json::array({"a", "b"}), nlohmann::json(3)}) {
        auto r = read_spawn_result(bad);
        ASSERT_FALSE(r) << bad.dump();
        EXPECT_EQ(r.error().kind, VmError::Kind::Json);
    }
}

TEST(RpcClient, TimeOutRemovesThePendingEntry) {
    Rig rig([](const nlohmann::json&, FakeGuestLink&) { return std::nullopt; });
    // A limit of 0 seconds ends the wait without a reply, so the time-out path runs without
    // slowing the test.
    auto r = rig.client->request("slow", nlohmann::json::object(), 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "RPC request timed out: slow (0s)");
    EXPECT_EQ(rig.client->pending_count(), 0u);
    // A late reply finds nobody waiting and is dropped.
    rig.link->send_line(R"({"id":1,"result":{}})");
    EXPECT_EQ(rig.client->pending_count(), 0u);
}

TEST(RpcClient, ClosedQueueFailsAtOnce) {
    auto [tx, rx] = core::unbounded_channel<VmEvent>();
    auto [client, outbound] = RpcClient::create(std::move(tx));
    { auto gone = std::move(outbound); }
    // The receiving end of the queue was destroyed with the block above. The limit of 3600 s makes
    // the point: a client that waited for a reply here would hold the test for an hour.
    auto r = client->request("readFile", nlohmann::json{{"path", "/a"}}, 3600);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "guest daemon not connected");
    EXPECT_EQ(client->pending_count(), 0u);
}

TEST(RpcClient, ALinkThatStopsEndsTheWaitingRequests) {
    Rig rig([](const nlohmann::json&, FakeGuestLink&) { return std::nullopt; });
    std::expected<core::JsonValue, VmError> r;
    std::thread t([&] { r = rig.client->request("readFile", nlohmann::json::object(), 3600); });
    // The request has to reach the link before the close; otherwise the call would meet an already
    // closed queue, which is a different path.
    ASSERT_TRUE(rig.link->wait_requests(1));
    rig.link->close();
    // The thread writes r, so it may be read only after the join.
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "guest daemon not connected");
    auto after = rig.client->call("x", nlohmann::json::object());
    EXPECT_EQ(after.error().display(), "guest daemon not connected");
}

TEST(RpcClient, NotificationsReachTheEventChannel) {
    Rig rig([](const nlohmann::json&, FakeGuestLink&) { return std::nullopt; });
    rig.link->notify("exit", {{"process_id", "p1"}, {"code", 3}, {"oom", 0}});
    // Returns as soon as the event is there; the 30 s only bound the wait on a slow machine.
    auto ev = rig.events->recv_for(std::chrono::seconds(30));
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->method, "exit");
    EXPECT_EQ(ev->process_id, "p1");
    EXPECT_EQ(ev->code, 3);
    EXPECT_EQ(ev->oom, 0u);
}

}  // namespace
}  // namespace orvo::vm
