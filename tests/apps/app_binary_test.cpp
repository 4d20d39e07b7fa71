// The real program with an app folder in user/agents: its sidecar comes up
// with exactly its own environment, the bridge reaches it, a killed sidecar
// is restarted with a new token, and deactivation stops it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/agent_folder.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/frame_schema.h"
#include "support/model_requests.h"
#include "support/openai_sse.h"
#include "support/orvo_process.h"
#include "support/process_state.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the built program, writes an app folder into its user/agents and restarts it, so that the
// start-up finds a real app with a real sidecar. The tests then watch from outside: bridge_get
// asks the sidecar through HTTP, frame_of reads hub frames from a WebSocket, and the pid file and
// process list show which process runs. The sidecar comes up in its own time, so a test waits with
// eventually or for a first bridge answer before it looks closer.
struct AppProgram : ::testing::Test {
    orvo::test::OrvoProcess orvo;
    net::HttpClient http;
    fs::path dir;

    void SetUp() override {
        ASSERT_TRUE(orvo.running()) << orvo.error();
        dir = orvo.home() / "user" / "agents" / "echoapp";
        orvo::test::AgentFolder(dir)
            .front_matter("name: Echo App")
            .manifest(R"({"id":"echoapp","name":"Echo App","version":"1.0.0","artifact_type":"app"})")
            .agent_json(R"({"tools":[{"name":"echo_tool","description":"echo","method":"get","path":"/echo/{id}"}]})")
            .write();
        fs::create_directories(dir / "ui");
        std::ofstream(dir / "ui" / "index.html") << "<html></html>";
        // The copy gives this app's sidecar a path of its own, by which a later test counts its
        // processes.
        fs::copy_file(ORVO_TEST_SIDECAR, dir / "binary");
        // The first start came before the folder existed; the app is picked up by this second one.
        ASSERT_TRUE(orvo.restart()) << orvo.error();
    }
    std::string url(const std::string& path) const { return orvo.base_url() + "/api/v1" + path; }
    // A failed connection and a status other than 200 both become nullopt, so callers can poll
    // this while the sidecar is down.
    std::optional<std::string> bridge_get(const std::string& path) {
        auto r = http.get(url("/apps/echoapp/api/" + path));
        if (!r || r->status != 200) return std::nullopt;
        return r->body;
    }
    fs::path socket() const { return dir / "echoapp.sock"; }
    // The data of the next hub frame of `type` (at most 40 s), skipping others.
    static std::optional<nlohmann::json> frame_of(orvo::test::WsTestClient& ws, std::string_view type) {
        // The deadline is checked between reads, and a read may wait 5 s, so the whole wait can
        // run somewhat past 40 s.
        const auto until = std::chrono::steady_clock::now() + 40s;
        while (std::chrono::steady_clock::now() < until) {
            // Frames of other types are consumed and lost, so a test must ask for frames in the
            // order they arrive: app_crashed before app_restarted.
            auto text = ws.next_text(5s);
            if (!text) continue;
            // With exceptions off, bad JSON becomes a discarded value, which is not an object and
            // is skipped below.
            auto frame = nlohmann::json::parse(*text, nullptr, false);
            if (!frame.is_object() || frame.value("type", "") != type) continue;
            // An EXPECT, since ASSERT cannot be used in a function that returns a value; a frame
            // that breaks the schema fails the test but its data is still returned.
            EXPECT_EQ(orvo::test::frame_issues(frame), "") << *text;
            return frame["data"];
        }
        return std::nullopt;
    }
};

TEST_F(AppProgram, SidecarRunsWithItsOwnEnvironmentAndAnswersTheBridge) {
    // The launch narrows the socket to 0600 once it answers.
    ASSERT_TRUE(orvo::test::eventually(
        [&] {
            struct stat st{};
            // Waiting for the mode, not just for the path, matters: the socket exists before it is
            // narrowed. The mask drops the file type bits.
            return ::lstat(socket().c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
        },
        10s))
        << orvo.output();

    auto names = bridge_get("env");
    ASSERT_TRUE(names);
    std::vector<std::string> expected{"ORVO_API_URL", "ORVO_APP_DIR",   "ORVO_APP_ID",   "ORVO_APP_NAME",
                                      "ORVO_APP_SOCK", "ORVO_APP_TOKEN", "ORVO_APP_VERSION", "ORVO_DATA_DIR"};
    // These six are expected just where the test's own environment has them, so the test does not
    // depend on the machine it runs on.
    for (const char* n : {"PATH", "HOME", "TMPDIR", "LANG", "LC_ALL", "TZ"})
        if (std::getenv(n)) expected.push_back(n);
    // JSON arrays compare element by element, so the expected names must be in the sorted order
    // the sidecar reports.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(nlohmann::json::parse(*names), nlohmann::json(expected));
    // A failed bridge call gives nullopt, which is unequal to the text, so it fails here without a
    // check of its own.
    EXPECT_EQ(bridge_get("env/ORVO_API_URL"), "http://127.0.0.1:" + std::to_string(orvo.port()));
    auto token = bridge_get("env/ORVO_APP_TOKEN");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 64u);

    net::HttpRequest post;
    post.method = "POST";
    // The query has an escape and a name without "=" because it must arrive as written, neither
    // decoded nor rebuilt.
    post.url = url("/apps/echoapp/api/echo/x?a=%20&b");
    post.headers.add("X-Test", "1");
    post.headers.add("X-Test", "2");
    post.headers.set("Content-Type", "text/plain");
    post.body = "hello";
    auto echoed = http.send(post);
    ASSERT_TRUE(echoed);
    ASSERT_EQ(echoed->status, 200) << echoed->body;
    auto seen = nlohmann::json::parse(echoed->body);
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["path"], "echo/x");
    EXPECT_EQ(seen["query"], "a=%20&b");
    // Of two headers with the same name the last value arrives, under the lower-case name.
    EXPECT_EQ(seen["headers"]["x-test"], "2");
    EXPECT_EQ(seen["body"], "hello");
    EXPECT_EQ(seen["authority"], "[::]:50051");
    auto hidden = http.get(url("/apps/echoapp/api/_x"));
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->status, 403);
    EXPECT_TRUE(hidden->body.empty());
    auto unknown = http.get(url("/apps/nobody/api/echo"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    // Killed, it comes back (within a check interval) with a new token.
    orvo::test::WsSession ws(orvo.port());
    // The session is open before the kill, so the crash frame cannot go out unseen.
    ASSERT_TRUE(ws.ok()) << ws.failure();
    std::ifstream pid_in(dir / "echoapp.pid");
    pid_t pid = 0;
    pid_in >> pid;
    // A failed read leaves 0, and kill with pid 0 would signal the test's own process group; the
    // test must stop here first.
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    auto crashed = frame_of(ws, "app_crashed");
    ASSERT_TRUE(crashed);
    EXPECT_EQ((*crashed)["agentId"], "echoapp");
    auto restarted = frame_of(ws, "app_restarted");
    ASSERT_TRUE(restarted);
    EXPECT_EQ(*restarted, (nlohmann::json{{"agentId", "echoapp"}, {"restartCount", 1}}));
    ASSERT_TRUE(orvo::test::eventually(
        [&] {
            // While the sidecar is down the bridge gives nullopt, which must not count as a
            // changed token.
            auto now = bridge_get("env/ORVO_APP_TOKEN");
            return now && *now != *token;
        },
        40s));

    // Deactivated, it is gone with its files.
    auto off = http.send(net::HttpRequest::post_json(url("/agents/echoapp/deactivate"), "{}"));
    ASSERT_TRUE(off);
    EXPECT_EQ(off->status, 200) << off->body;
    // The file checks below do not poll, so the socket and pid file must be gone by the time this
    // frame has arrived.
    auto stopped = frame_of(ws, "app_stopped");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, (nlohmann::json{{"agentId", "echoapp"}}));
    EXPECT_FALSE(fs::exists(socket()));
    EXPECT_FALSE(fs::exists(dir / "echoapp.pid"));
}

// The program killed with SIGKILL takes its sidecar with it, and the next
// start runs exactly one sidecar of the app.
TEST_F(AppProgram, AKilledProgramLeavesNoSidecarBehind) {
    ASSERT_TRUE(bridge_get("env")) << orvo.output();
    pid_t sidecar = 0;
    std::ifstream(dir / "echoapp.pid") >> sidecar;
    ASSERT_GT(sidecar, 0);
    const std::string binary = (dir / "binary").string();
    // The count before the kill is the baseline: it proves that the process list can find the
    // sidecar by its path.
    ASSERT_EQ(orvo::test::processes_naming({binary}), 1);

    const pid_t server = orvo.pid();
    // SIGKILL cannot be caught, so no shutdown code of the program runs and the sidecar's end
    // cannot depend on it.
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_TRUE(orvo::test::eventually([&] { return orvo::test::process_gone(server); }, 10s));
    // The result is kept so that a surviving sidecar is killed before the failure is reported;
    // otherwise it would also spoil the count after the restart.
    const bool ended_with_the_program =
        orvo::test::eventually([&] { return orvo::test::process_gone(sidecar); }, 10s);
    if (!ended_with_the_program) ::kill(sidecar, SIGKILL);  // ours: it must not outlive the test
    EXPECT_TRUE(ended_with_the_program) << "the sidecar outlived the program";

    ASSERT_TRUE(orvo.restart()) << orvo.error();
    ASSERT_TRUE(orvo::test::eventually([&] { return bridge_get("env").has_value(); }, 30s)) << orvo.output();
    // The bridge answering shows at least one sidecar; the count rules out a second one beside it.
    EXPECT_TRUE(orvo::test::eventually([&] { return orvo::test::processes_naming({binary}) == 1; }, 10s))
        << orvo::test::processes_naming({binary}) << " sidecars run";
    pid_t next = 0;
    std::ifstream(dir / "echoapp.pid") >> next;
    EXPECT_NE(next, sidecar);
}

// A chat whose model calls the app's tool: the sidecar gets the call and
// its answer is the tool's result the model reads next.
TEST_F(AppProgram, AChatCallsTheAppsSidecarTool) {
    // Declared before vendor, so it outlives the server whose handler holds a reference to it. It
    // is atomic because the handler may run on another thread than the test.
    std::atomic<int> turn{0};
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler([&turn](const orvo::test::RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions")
            return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})",
                                                      "application/json");
        std::string answer;
        // Side calls are answered before turn is touched. If they counted, one of them could use
        // up turn 0 and the chat would never be told to call the tool.
        if (orvo::test::is_side_call(req.body)) {
            answer = orvo::test::sse_text_answer("Title");
        } else if (turn++ == 0) {
            // The id has a space and non-ASCII letters to test the escaping in the path; q has no
            // place in /echo/{id} and must go elsewhere.
            answer = orvo::test::sse_tool_calls_answer(
                nlohmann::json::array({orvo::test::sse_tool_call(0, "c1", "echo_tool", {{"id", "Grüße 42"}, {"q", "x"}})}));
        } else {
            answer = orvo::test::sse_text_answer("Done.");
        }
        return orvo::test::ScriptedResponse::split_at(answer, {});
    });
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-apps");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;
    // A bridge answer comes once the start-up's launch of the app is over,
    // its tools registered.
    ASSERT_TRUE(bridge_get("echo"));

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m1","data":{"prompt":"Echo","agent_id":"echoapp"}})");
    // Once the chat is complete both model turns have been made, so the recorded requests can be
    // read.
    ASSERT_TRUE(frame_of(ws, "chat_complete"));
    auto turns = orvo::test::turn_requests(vendor.requests());
    ASSERT_GE(turns.size(), 2u);
    // The tool's result is the sidecar's echo of the call.
    std::string result;
    const auto second = nlohmann::json::parse(turns[1].body);
    // The second request repeats the conversation so far, including the tool message with the
    // sidecar's answer; the loop keeps the last such message.
    for (const auto& m : second["messages"])
        if (m.value("role", "") == "tool" && m["content"].is_string()) result = m["content"].get<std::string>();
    ASSERT_FALSE(result.empty()) << "no tool result in the second turn";
    auto seen = nlohmann::json::parse(result, nullptr, false);
    ASSERT_TRUE(seen.is_object()) << result;
    EXPECT_EQ(seen["method"], "GET");
    // The path in the form a page's path has: decoded, no leading "/".
    EXPECT_EQ(seen["path"], "echo/Grüße 42");
    // The id was used up by the path, so q alone is left for the query, and a get call sends no
    // body.
    EXPECT_EQ(seen["query"], "q=x");
    EXPECT_EQ(seen["body"], "");
}

}  // namespace
}  // namespace orvo::server::apps
