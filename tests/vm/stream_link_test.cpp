// The stream link over a socket pair, with the test as the daemon: lines
// both ways, a malformed reply, and the daemon going away.
#include "vm/guest_link.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "vm/rpc_client.h"

namespace orvo::vm {
namespace {

// Tests the link from make_stream_link over a real socket pair, where the test reads and writes
// the far end by hand. LinkRig gives one end to the link and keeps the other in daemon: a client
// request arrives there as one line, and a line written back either ends the waiting call or, as a
// notification, goes to events. Calls block until they are answered, so each test makes its call
// on a second thread, plays the daemon, and joins before it reads the result.
struct LinkRig {
    LinkRig() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        daemon = fds[1];
        auto [tx, rx] = core::unbounded_channel<VmEvent>();
        events.emplace(std::move(rx));
        auto [c, outbound] = RpcClient::create(std::move(tx));
        client = c;
        // The link takes two descriptors and owns both. A socket carries both directions, so the
        // second is a duplicate; passing the same number twice would close it twice.
        link = make_stream_link(core::OwnedFd(fds[0]), core::OwnedFd(::dup(fds[0])), LinkEnds{std::move(outbound), c});
    }
    ~LinkRig() {
        // The link ends while the far end is still open, so an ordinary teardown does not look
        // like a daemon that went away.
        link.reset();
        if (daemon >= 0) ::close(daemon);
    }
    // Reads one byte at a time so that nothing of a following line is taken. At end of stream or
    // on an error it returns what it has so far.
    std::string read_line() {
        std::string line;
        char c;
        while (::read(daemon, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void write_line(const std::string& s) { ASSERT_EQ(::write(daemon, (s + "\n").data(), s.size() + 1), ssize_t(s.size() + 1)); }

    int daemon = -1;
    std::shared_ptr<RpcClient> client;
    std::optional<core::Receiver<VmEvent>> events;
    std::unique_ptr<GuestLink> link;
};

TEST(StreamLink, CarriesRequestsRepliesAndNotifications) {
    LinkRig rig;
    std::expected<core::JsonValue, VmError> r;
    std::thread t([&] { r = rig.client->call("readFile", nlohmann::json{{"path", "/a"}}); });
    EXPECT_EQ(rig.read_line(), R"({"method":"readFile","id":1,"params":{"path":"/a"}})");
    // The notification goes out while the request is still waiting, so the link has to tell the
    // two kinds of line apart and must not take this one for the reply.
    rig.write_line(R"({"method":"stdout","params":{"process_id":"s","data":"x"}})");
    rig.write_line(R"({"id":1,"result":{"content":"hi"}})");
    t.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get()["content"], "hi");
    auto ev = rig.events->recv_for(std::chrono::seconds(30));
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->data, "x");
}

// A reply that names its request but is not well formed (a repeated
// member) ends that request at once instead of leaving it to its time-out.
TEST(StreamLink, AMalformedReplyFailsItsRequest) {
    LinkRig rig;
    std::expected<core::JsonValue, VmError> r;
    // With the limit of 20 s a lost reply would still end the call, but as a time-out; the error
    // kind checked below tells the two apart.
    std::thread t([&] { r = rig.client->request("copyOut", nlohmann::json::object(), 20); });
    rig.read_line();
    // The member path is repeated. A lenient parser would keep one of the two values and report
    // success.
    rig.write_line(R"({"id":1,"result":{"files":[{"path":"a","path":"b","content_base64":"","size_bytes":0}]}})");
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, VmError::Kind::RpcError) << r.error().display();
    EXPECT_TRUE(r.error().display().starts_with("RPC error from guest: wire protocol error: duplicate field `path`"))
        << r.error().display();
}

TEST(StreamLink, TheDaemonGoingAwayEndsEveryRequest) {
    LinkRig rig;
    std::expected<core::JsonValue, VmError> r;
    std::thread t([&] { r = rig.client->request("listDir", nlohmann::json::object(), 3600); });
    rig.read_line();
    ::close(rig.daemon);
    // Keeps the destructor from closing the same number again, which by then might belong to
    // another file.
    rig.daemon = -1;
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "guest daemon not connected");
    // The loss is lasting: a request made afterwards fails too instead of waiting in a queue that
    // nobody reads.
    EXPECT_EQ(rig.client->call("x", nlohmann::json::object()).error().display(), "guest daemon not connected");
    EXPECT_FALSE(rig.link->connected());
}

}  // namespace
}  // namespace orvo::vm
