// The guest daemon alone, over a socket pair: every method, its
// notifications, an over-long line and a malformed one.
#include "vm/guestd/daemon.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "vm/line_splitter.h"

namespace orvo::guestd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DaemonRig {
public:
    DaemonRig() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        host_ = fds[0];
        guest_ = fds[1];
        fs::create_directories(sessions());
        daemon_ = std::thread([this] { status_ = serve(guest_, guest_, DaemonOptions{sessions()}); });
    }
    ~DaemonRig() {
        ::shutdown(host_, SHUT_WR);
        daemon_.join();
        ::close(host_);
        ::close(guest_);
    }
    fs::path sessions() const { return dir_ / "sessions"; }

    void send_raw(const std::string& bytes) {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            ssize_t n = ::write(host_, rest.data(), rest.size());
            ASSERT_GT(n, 0);
            rest.remove_prefix(std::size_t(n));
        }
    }
    std::uint64_t send(const std::string& method, json params) {
        const auto id = next_id_++;
        send_raw(json{{"method", method}, {"id", id}, {"params", std::move(params)}}.dump() + "\n");
        return id;
    }
    // The next line that `pred` accepts (others are kept for later).
    json next(const std::function<bool(const json&)>& pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            for (auto it = lines_.begin(); it != lines_.end(); ++it) {
                if (pred(*it)) {
                    json j = *it;
                    lines_.erase(it);
                    return j;
                }
            }
            if (std::chrono::steady_clock::now() > deadline) return nullptr;
            char buf[65536];
            timeval tv{0, 200000};
            ::setsockopt(host_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ssize_t n = ::read(host_, buf, sizeof buf);
            if (n <= 0) continue;
            splitter_.feed(std::string_view(buf, std::size_t(n)),
                           [&](vm::LineSplitter::Line l) { lines_.push_back(json::parse(l.text)); });
        }
    }
    json reply(std::uint64_t id) {
        return next([&](const json& j) { return j.contains("id") && j["id"] == id; });
    }
    json call(const std::string& method, json params) { return reply(send(method, std::move(params))); }
    json notification(const std::string& method, const std::string& pid = "") {
        return next([&](const json& j) {
            return j.value("method", "") == method && (pid.empty() || j["params"].value("process_id", "") == pid);
        });
    }
    // Output of one process up to its exit notification: the daemon sends
    // all of it before the exit, so it is buffered once the exit is in.
    std::pair<std::string, std::string> output_until_exit(const std::string& pid, json* exit) {
        *exit = notification("exit", pid);
        std::string out, err;
        for (const auto& l : lines_) {
            auto m = l.value("method", "");
            if ((m == "stdout" || m == "stderr") && l["params"].value("process_id", "") == pid)
                (m == "stdout" ? out : err) += l["params"]["data"].get<std::string>();
        }
        return {out, err};
    }

private:
    test::TempDir dir_;
    int host_ = -1, guest_ = -1;
    std::thread daemon_;
    int status_ = -1;
    std::uint64_t next_id_ = 1;
    vm::LineSplitter splitter_;
    std::vector<json> lines_;
};

TEST(GuestDaemon, AnnouncesItselfThenServesFiles) {
    DaemonRig d;
    EXPECT_FALSE(d.notification("ready").is_null());
    EXPECT_FALSE(d.notification("networkStatus")["params"]["status"].is_null());

    auto w = d.call("writeFile", {{"path", "/sessions/work/a.txt"}, {"content", "héllo"}, {"append", false}});
    EXPECT_TRUE(w.contains("result")) << w.dump();
    EXPECT_EQ(test::read_file(d.sessions() / "work/a.txt"), "héllo");
    d.call("writeFile", {{"path", "/sessions/work/a.txt"}, {"content", "!"}, {"append", true}});
    EXPECT_EQ(d.call("readFile", {{"path", "/sessions/work/a.txt"}})["result"]["content"], "héllo!");
    EXPECT_EQ(d.call("readFile", {{"path", "/sessions/work/none"}})["error"], "file not found: /sessions/work/none");

    d.call("writeFile", {{"path", "/sessions/work/sub/b.bin"}, {"content", "xyz"}, {"append", false}});
    EXPECT_EQ(d.call("listDir", {{"path", "/sessions/work"}})["result"]["entries"], json::array({"a.txt", "sub"}));

    auto files = d.call("copyOut", {{"src_paths", {"/sessions/work/sub", "/sessions/work/a.txt"}}, {"dest_dir", "~/x"}});
    ASSERT_TRUE(files["result"]["files"].is_array()) << files.dump();
    ASSERT_EQ(files["result"]["files"].size(), 2u);
    EXPECT_EQ(files["result"]["files"][0],
              json({{"path", "/sessions/work/sub/b.bin"}, {"content_base64", "eHl6"}, {"size_bytes", 3}}));
    EXPECT_EQ(files["result"]["files"][1]["path"], "/sessions/work/a.txt");

    EXPECT_TRUE(d.call("deleteSessionDirs", {{"names", {"work"}}}).contains("result"));
    EXPECT_FALSE(fs::exists(d.sessions() / "work"));
    EXPECT_EQ(d.call("deleteSessionDirs", {{"names", {".."}}})["error"], "not a session name: ..");
    EXPECT_TRUE(fs::exists(d.sessions()));
    EXPECT_EQ(d.call("nosuch", json::object())["error"], "unknown method: nosuch");
}

TEST(GuestDaemon, SpawnsCommandsInTheSessionFolder) {
    DaemonRig d;
    auto r = d.call("spawn", {{"id", "s1"}, {"name", "vm-exec"}, {"command", "pwd; echo \"$FOO\"; echo oops >&2; exit 3"},
                              {"args", json::array()}, {"cwd", "/sessions/s1"}, {"env", {{"FOO", "bar"}}},
                              {"timeout_secs", 60}, {"one_shot", true}});
    ASSERT_EQ(r["result"]["process_id"], "s1") << r.dump();
    json exit;
    auto [out, err] = d.output_until_exit("s1", &exit);
    EXPECT_EQ(out, (fs::canonical(d.sessions() / "s1")).string() + "\nbar\n");
    EXPECT_EQ(err, "oops\n");
    EXPECT_EQ(exit["params"]["code"], 3);
    EXPECT_FALSE(exit["params"].contains("exit_text"));
}

TEST(GuestDaemon, KillAndTimeOutEndTheProcessGroup) {
    DaemonRig d;
    auto r = d.call("spawn", {{"id", "s2"}, {"name", "n"}, {"command", "sleep 30 & wait"}, {"args", json::array()}, {"one_shot", true}});
    ASSERT_EQ(r["result"]["process_id"], "s2");
    EXPECT_TRUE(d.call("kill", {{"id", "s2"}, {"signal", "KILL"}}).contains("result"));
    auto exit = d.notification("exit", "s2");
    EXPECT_EQ(exit["params"]["code"], 128 + 9);
    EXPECT_EQ(exit["params"]["exit_text"], "killed by signal 9");
    EXPECT_EQ(d.call("kill", {{"id", "nope"}, {"signal", "KILL"}})["error"], "process nope not found");
    EXPECT_EQ(d.call("kill", {{"id", "s2"}, {"signal", "HUP"}})["error"], "unknown signal: HUP");

    r = d.call("spawn", {{"id", "s3"}, {"name", "n"}, {"command", "sleep 30"}, {"args", json::array()},
                         {"timeout_secs", 0}, {"one_shot", true}});
    ASSERT_EQ(r["result"]["process_id"], "s3");
    exit = d.notification("exit", "s3");
    EXPECT_EQ(exit["params"]["exit_text"], "timed out");
}

TEST(GuestDaemon, BadLinesAreReportedAndTheLinkGoesOn) {
    DaemonRig d;
    d.send_raw("not json\n");
    auto n = d.notification("protocolError");
    EXPECT_EQ(n["params"]["error"], "wire protocol error: not a JSON text");
    d.send_raw(R"({"id":7,"method":5})" "\n");
    EXPECT_EQ(d.reply(7)["error"], "wire protocol error: `method` must be a string");
    d.send_raw(R"({"id":8,"method":"readFile","params":[]})" "\n");
    EXPECT_EQ(d.reply(8)["error"], "wire protocol error: `params` must be an object");
    d.send_raw(R"({"id":9,"method":"readFile","params":{"path":3}})" "\n");
    EXPECT_EQ(d.reply(9)["error"], "wire protocol error: `path` must be a string");

    std::string big = R"({"id":10,"method":"readFile","params":{"path":")" + std::string(vm::kMaxGuestLine, 'a') + "\"}}\n";
    std::thread writer([&] { d.send_raw(big); });
    n = d.notification("protocolError");
    writer.join();
    EXPECT_EQ(n["params"]["error"],
              "message too large: " + std::to_string(big.size() - 1) + " bytes (max " + std::to_string(vm::kMaxGuestLine) + ")");
    EXPECT_TRUE(d.call("listDir", {{"path", "/sessions"}}).contains("result"));
}

TEST(GuestDaemon, RequestReader) {
    auto ok = parse_request(R"({"method":"kill","id":3,"params":{"id":"p1","signal":"KILL"}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, 3u);
    EXPECT_EQ(ok->method, "kill");
    EXPECT_EQ((*ok->params)["id"], "p1");
    auto no_params = parse_request(R"({"method":"listDir","id":1})");
    ASSERT_TRUE(no_params);
    EXPECT_TRUE(no_params->params->is_object());
    for (const char* bad : {"", "[]", R"({"method":"x"})", R"({"id":-1,"method":"x"})", R"({"id":1.5,"method":"x"})"}) {
        auto r = parse_request(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_FALSE(r.error().id) << bad;
    }
}

}  // namespace
}  // namespace orvo::guestd
