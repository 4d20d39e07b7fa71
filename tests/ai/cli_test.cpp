// Command-line coding agents as providers: the transcript and command
// line, the readers of each output mode, and whole runs of small fake tool
// scripts (written at test time) that print recorded output, fail, hang or
// print plain text.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include "ai/providers/cli.h"
#include "core/env.h"
#include "core/process.h"
#include "provider_test_util.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvo::ai {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orvo::test::TempDir;
using test::describe;
using test::Lines;
using test::msg;

TEST(CliTranscript, Blocks) {
    Message with_results = msg("user", "x");
    with_results.tool_results = json::parse(R"([{"tool_call_id":"1","content":"r1"},{"tool_call_id":"2","content":""}])");
    Message bad_results = msg("tool", "");
    bad_results.tool_results = json::parse(R"([{"tool_call_id":"1"}])");
    Message calls_only = msg("assistant", "");
    calls_only.tool_calls = json::parse(R"([{"id":"1","name":"read","input":{}}])");
    struct Case {
        std::vector<Message> messages;
        std::string expected;
    } cases[] = {
        {{msg("user", "a"), msg("user", "b")}, "[User]\na\n\nb"},
        {{msg("user", "a"), msg("user", "a")}, "[User]\na"},
        {{msg("user", "a"), msg("tool", "t")}, "[User]\na\n\nt"},
        {{msg("user", "a"), msg("assistant", " \n\t"), msg("user", "b")}, "[User]\na\n\nb"},
        {{with_results}, "[User]\nx\n[Tool Result: 1]\nr1"},
        {{msg("user", "q"), calls_only, bad_results, msg("assistant", "  done  ")}, "[User]\nq\n\n[Assistant]\ndone"},
        {{msg("system", "s"), msg("user", "u"), msg("critic", "c")}, "[System]\ns\n\n[User]\nu\n\n[User]\nc"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cli_transcript(c.messages), c.expected);
}

TEST(CliProviderPresets, CommandLinesAndPrompts) {
    TempDir dir;
    auto claude = new_claude_code_provider(0, dir.path());
    EXPECT_EQ(claude->id(), "claude-code");
    EXPECT_TRUE(claude->handles_tools());
    EXPECT_FALSE(claude->supports_images());
    EXPECT_FALSE(claude->accepts_tool_result_images());
    EXPECT_EQ(claude->mcp_config(), new_claude_code_provider(27895, dir.path())->mcp_config());
    EXPECT_EQ(*claude->mcp_config(), R"({"mcpServers":{"orvo-agent":{"type":"http","url":"http://localhost:27895/agent/mcp"}}})");

    ChatRequest r;
    r.model = "m";
    r.enable_thinking = true;
    r.system = "S";
    const std::vector<std::string> expected{"--print", "--verbose", "--output-format", "stream-json",
                                            "--include-partial-messages", "--dangerously-skip-permissions", "--tools", "",
                                            "--mcp-config", "/w/mcp-config.json", "--strict-mcp-config", "--allowedTools",
                                            "mcp__orvo-agent__*", "--model", "m", "--effort", "high"};
    EXPECT_EQ(claude->command_line(r, "/w/mcp-config.json"), expected);
    EXPECT_EQ(claude->prompt(r), "[System]\nS\n\n");

    auto codex = new_codex_cli_provider(dir.path());
    EXPECT_EQ(codex->command_line(r, "/w/x"), (std::vector<std::string>{"--full-auto", "--model", "m"}));
    EXPECT_EQ(codex->prompt(r), "");
    auto gemini = new_gemini_cli_provider(dir.path());
    EXPECT_EQ(gemini->command_line(r, "/w/x"), std::vector<std::string>{});
    r.model.clear();
    r.enable_thinking = false;
    auto line = claude->command_line(r, "/w/x");
    EXPECT_EQ(std::vector<std::string>(line.end() - 2, line.end()), (std::vector<std::string>{"--effort", "medium"}));
    EXPECT_EQ(std::find(line.begin(), line.end(), "--model"), line.end());
}

// --- the stream-json reader ------------------------------------------------

Lines read_json(const std::vector<std::string>& lines, bool thinking = false, bool* more = nullptr) {
    std::vector<StreamEvent> events;
    CliStreamJsonReader r(
        [&](StreamEvent e) {
            events.push_back(std::move(e));
            return true;
        },
        thinking);
    bool going = true;
    for (const auto& l : lines) {
        if (!(going = r.feed_line(l))) break;
    }
    if (more) *more = going;
    Lines out;
    for (const auto& e : events) {
        std::string d = describe(e);
        if (e.kind == StreamEventKind::ToolResult) {
            d += "(" + e.tool_call->id + "," + e.tool_call->name + "," + e.text + "," + e.error.value_or("-") + ")";
        }
        out.push_back(d);
    }
    return out;
}

const std::vector<std::string> recorded{
    R"({"type":"system","subtype":"init","session_id":"s1"})",
    R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m1"}}})",
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}}})",
    R"({"type":"content_block_delta","delta":{"type":"text_delta","text":" there"}})",
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hmm"}}})",
    R"({"type":"stream_event","event":{"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"mcp__orvo-agent__web"}}})",
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}}})",
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"1}"}}})",
    R"({"type":"stream_event","event":{"type":"content_block_stop","index":1}})",
    R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hi there"}]}})",
    R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]},{"type":"tool_result","tool_use_id":"t9","content":"plain","is_error":true}]}})",
    R"({"type":"result","subtype":"success","result":"Hi there","total_cost_usd":0.01})",
    R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"late"}}})",
};

TEST(CliStreamJson, RecordedRun) {
    bool more = true;
    EXPECT_EQ(read_json(recorded, false, &more),
              (Lines{"Text(Hi)", "Text( there)", R"(ToolCall(t1,mcp__orvo-agent__web,{"a":1}))",
                     "ToolResult(t1,mcp__orvo-agent__web,a\nb,-)", "ToolResult(t9,,plain,tool error)"}));
    EXPECT_FALSE(more);  // nothing after the success record is read
    EXPECT_EQ(read_json(recorded, true)[2], "Thinking(hmm)");
}

TEST(CliStreamJson, RecordsOneByOne) {
    const std::string start = R"({"type":"content_block_start","content_block":{"type":"tool_use","id":"t2","name":"n"}})";
    const std::string stop = R"({"type":"content_block_stop"})";
    const std::string bad = R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{bad"}})";
    struct Case {
        std::vector<std::string> lines;
        Lines expected;
    } cases[] = {
        {{start, stop}, {"ToolCall(t2,n,{})"}},
        {{start, bad, stop}, {"ToolCall(t2,n,{})"}},
        {{stop}, {}},
        {{R"({"type":"error","error":{"message":"x"}})"}, {R"(Error({"message":"x"}))"}},
        {{R"({"type":"error","error":"overloaded"})"}, {R"(Error("overloaded"))"}},
        {{R"({"type":"error"})"}, {"Error(CLI error)"}},
        {{R"({"type":"result","subtype":"interrupted","result":"failed"})", R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"on"}})"},
         {"Text(failed)", "Text(on)"}},
        // Failed runs are errors, never answers.
        {{R"({"type":"result","subtype":"success","is_error":true,"result":"Credit balance is too low"})"},
         {"Error(Credit balance is too low)"}},
        {{R"({"type":"result","subtype":"error_max_turns","result":""})"}, {"Error(CLI run failed (error_max_turns))"}},
        {{R"({"type":"result","subtype":"error_during_execution"})"}, {"Error(CLI run failed (error_during_execution))"}},
        // Nothing streamed: the result text is the answer.
        {{R"({"type":"result","subtype":"success","result":"done"})"}, {"Text(done)"}},
        {{"plain text", "", R"({"type":"stream_event"})", R"({"a":1} trailing)", "[1,2]"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_json(c.lines), c.expected) << c.lines.front();
}

// --- whole runs with fake tools ----------------------------------------------

// Puts a folder of fake tools first on PATH for the test's life.
class FakeTools {
public:
    FakeTools() : old_path_(core::env::get_or("PATH", "/usr/bin:/bin")) {
        (void)core::env::set("PATH", bin().string() + ":" + old_path_);
        std::filesystem::create_directories(dir_.path() / "bin");
        std::filesystem::create_directories(log());
    }
    ~FakeTools() { (void)core::env::set("PATH", old_path_); }

    std::filesystem::path bin() const { return dir_.path() / "bin"; }
    std::filesystem::path log() const { return dir_.path() / "log"; }
    std::filesystem::path data() const { return dir_.path() / "data"; }

    // A tool that records how it was started, then runs `body`.
    void install(const std::string& name, const std::string& body) const {
        const std::string script = "#!/bin/sh\n"
                                   "log='" + log().string() + "'\n"
                                   "printf '%s\\n' \"$@\" > \"$log/argv\"\n"
                                   "pwd > \"$log/pwd\"\n"
                                   "env > \"$log/env\"\n"
                                   "echo \"$$ $(cut -d' ' -f5 /proc/$$/stat)\" > \"$log/pgid\"\n"
                                   "cat > \"$log/stdin\"\n" +
                                   body + "\n";
        const auto path = bin() / name;
        std::ofstream(path) << script;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    std::string logged(const std::string& name) const { return orvo::test::read_file(log() / name); }

private:
    TempDir dir_;
    std::string old_path_;
};

std::string heredoc(const std::vector<std::string>& lines) {
    std::string out = "cat <<'OUT'\n";
    for (const auto& l : lines) out += l + "\n";
    return out + "OUT";
}

Lines drain(StreamReceiver& rx) {
    std::vector<StreamEvent> events;
    while (auto e = rx.recv()) events.push_back(std::move(*e));
    return describe(events);
}

ChatRequest ask(std::string text) {
    ChatRequest r;
    r.messages = {msg("user", std::move(text))};
    return r;
}

TEST(CliRun, TheMcpConfigurationFileCarriesTheEndpointKey) {
    EXPECT_EQ(cli_mcp_config(4321, "k\"1"),
              R"({"mcpServers":{"orvo-agent":{"headers":{"Authorization":"Bearer k\"1"},"type":"http","url":"http://localhost:4321/agent/mcp"}}})");
    FakeTools tools;
    tools.install("claude", heredoc(recorded));
    auto provider = new_claude_code_provider(4321, tools.data(), "key-for-the-endpoint");
    auto rx = provider->stream(ask("hello"));
    ASSERT_TRUE(rx.has_value()) << rx.error().to_string();
    (void)drain(*rx);
    const auto config = tools.data() / "cli-workspace" / "mcp-config.json";
    EXPECT_EQ(orvo::test::read_file(config),
              R"({"mcpServers":{"orvo-agent":{"headers":{"Authorization":"Bearer key-for-the-endpoint"},"type":"http","url":"http://localhost:4321/agent/mcp"}}})");
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(tools.logged("argv").find("key-for-the-endpoint"), std::string::npos);
    EXPECT_EQ(tools.logged("env").find("key-for-the-endpoint"), std::string::npos);
}

TEST(CliRun, RecordedOutputBecomesEvents) {
    FakeTools tools;
    tools.install("claude", heredoc(recorded));
    (void)core::env::set("ORVO_TEST_SECRET_KEY", "sk-do-not-leak");
    auto provider = new_claude_code_provider(4321, tools.data());
    ChatRequest req = ask("hello");
    req.system = "Be kind.";
    auto rx = provider->stream(req);
    (void)core::env::unset("ORVO_TEST_SECRET_KEY");
    ASSERT_TRUE(rx.has_value()) << rx.error().to_string();
    EXPECT_EQ(drain(*rx), (Lines{"Text(Hi)", "Text( there)", R"(ToolCall(t1,mcp__orvo-agent__web,{"a":1}))",
                                 "ToolResult", "ToolResult", "Done(-)"}));

    EXPECT_EQ(tools.logged("stdin"), "[System]\nBe kind.\n\n[User]\nhello");
    // Its own process group.
    std::istringstream pg(tools.logged("pgid"));
    long pid = 0, pgid = 0;
    pg >> pid >> pgid;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(pid, pgid);
    // A private work folder under the data directory.
    const auto workspace = tools.data() / "cli-workspace";
    EXPECT_EQ(tools.logged("pwd"), std::filesystem::canonical(workspace).string() + "\n");
    struct stat st {};
    ASSERT_EQ(::lstat(workspace.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The MCP configuration comes in a file of the user's alone.
    const std::string argv = tools.logged("argv");
    EXPECT_EQ(argv.find("mcpServers"), std::string::npos);
    const auto config = workspace / "mcp-config.json";
    EXPECT_NE(argv.find("--mcp-config\n" + config.string() + "\n"), std::string::npos) << argv;
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(orvo::test::read_file(config), R"({"mcpServers":{"orvo-agent":{"type":"http","url":"http://localhost:4321/agent/mcp"}}})");
    // Only allow-listed variables and the tool's own.
    const std::string env = tools.logged("env");
    EXPECT_EQ(env.find("sk-do-not-leak"), std::string::npos);
    EXPECT_NE(env.find("CLAUDE_CODE_DISABLE_AUTO_MEMORY=1"), std::string::npos);
    EXPECT_NE(env.find("CLAUDE_CODE_DISABLE_CLAUDE_MDS=1"), std::string::npos);
    EXPECT_NE(env.find("PATH="), std::string::npos);
}

TEST(CliRun, FailuresAndEmptyAnswers) {
    struct Case {
        const char* tool;
        std::string body;
        Lines expected;
    } cases[] = {
        {"codex", "echo boom >&2; exit 1", {"Error(codex exited with error: boom)", "Done(-)"}},
        {"codex", "exit 3", {"Error(codex exited with error)", "Done(-)"}},
        {"gemini", "printf 'Hello\\n\\nworld'", {"Text(Hello)", "Text(\n)", "Text(\nworld)", "Done(-)"}},
        {"gemini", "true", {"Error(gemini finished without an answer)", "Done(-)"}},
        {"claude", "echo 'I am plain text'", {"Error(claude finished without an answer)", "Done(-)"}},
        {"claude", heredoc({R"({"type":"result","subtype":"success","is_error":true,"result":"Not logged in"})"}),
         {"Error(Not logged in)", "Done(-)"}},
        {"claude", heredoc({R"({"type":"result","subtype":"error_max_turns","result":"stopped"})"}) + "\nexit 1",
         {"Error(stopped (error_max_turns))", "Error(claude exited with error)", "Done(-)"}},
    };
    for (const auto& c : cases) {
        FakeTools tools;
        tools.install(c.tool, c.body);
        std::shared_ptr<CliProvider> p = std::string(c.tool) == "claude" ? new_claude_code_provider(0, tools.data())
                                         : std::string(c.tool) == "codex" ? new_codex_cli_provider(tools.data())
                                                                          : new_gemini_cli_provider(tools.data());
        auto rx = p->stream(ask("q"));
        ASSERT_TRUE(rx.has_value()) << rx.error().to_string();
        EXPECT_EQ(drain(*rx), c.expected) << c.body;
    }
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Whether the process is gone (or only waits to be reaped), within a bound
// far below the 600 s the background sleeps would last on their own.
bool ends_soon(pid_t pid) {
    return orvo::test::eventually(
        [&] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string s;
            std::getline(stat, s);
            return s.empty() || s.find(") Z") != std::string::npos;
        },
        30s, 10ms);
}

// A claude stand-in that starts `background`, writes the background
// child's pid, says "working" and then sleeps: its stream, read up to that
// word, the run's token and the child's pid.
struct WorkingAgent {
    FakeTools tools;
    core::CancellationToken token;
    std::optional<StreamReceiver> rx;
    pid_t bg = 0;

    void start(const std::string& background) {
        tools.install("claude", background + " echo $! > \"$log/bg\"\n"
                                "echo '{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"working\"}}'\n"
                                "sleep 600");
        auto provider = new_claude_code_provider(0, tools.data());
        ChatRequest req = ask("long job");
        req.cancel = token;
        auto stream = provider->stream(req);
        ASSERT_TRUE(stream.has_value());
        rx.emplace(std::move(*stream));
        auto first = rx->recv();
        ASSERT_TRUE(first);
        EXPECT_EQ(describe(*first), "Text(working)");
        // The script wrote the file before the line just read.
        std::istringstream(tools.logged("bg")) >> bg;
        ASSERT_GT(bg, 0);
        ASSERT_TRUE(alive(bg));
    }
};

TEST(CliRun, CancelStopsTheWholeProcessGroup) {
    // Background children of the agent, which itself ends at once on
    // SIGTERM: a plain one; one that ignores SIGTERM and holds the agent's
    // output and error streams; one that ignores SIGTERM with its streams
    // elsewhere; one started with nohup.
    for (const char* background : {"sleep 600 &", "(trap '' TERM; exec sleep 600) &",
                                   "(trap '' TERM; exec sleep 600 >/dev/null 2>&1 </dev/null) &",
                                   "nohup sleep 600 >/dev/null 2>&1 &"}) {
        SCOPED_TRACE(background);
        WorkingAgent agent;
        ASSERT_NO_FATAL_FAILURE(agent.start(background));
        agent.token.cancel();
        // The background child ends with the agent (it is reaped by init),
        // and the stream ends without waiting for it.
        const bool gone = ends_soon(agent.bg);
        EXPECT_TRUE(gone);
        if (!gone) ::kill(agent.bg, SIGKILL);
        EXPECT_EQ(drain(*agent.rx), (Lines{"Error(Cancelled)", "Error(claude exited with error)", "Done(-)"}));
    }
}

// A child that left the agent's process group (setsid) is out of reach of
// the group's signals; while it holds the agent's error stream, the stream
// of the cancelled run still ends.
TEST(CliRun, CancelledStreamEndsWhileAChildOutsideTheGroupHoldsItsOutput) {
    WorkingAgent agent;
    ASSERT_NO_FATAL_FAILURE(agent.start("setsid sleep 600 &\n"));
    agent.token.cancel();
    // Bounded far below the child's 600 s: a stream that waited for the
    // child would not end before it.
    std::vector<StreamEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        auto e = agent.rx->recv_for(1s);
        if (e) events.push_back(std::move(*e));
        else closed = e.error() == core::RecvError::Closed;
    }
    ::kill(agent.bg, SIGKILL);
    ASSERT_TRUE(closed);
    EXPECT_EQ(describe(events), (Lines{"Error(Cancelled)", "Error(claude exited with error)", "Done(-)"}));
}

TEST(CliRun, RefusesToStart) {
    FakeTools tools;
    auto missing = new_codex_cli_provider(tools.data());
    auto r = missing->stream(ask("q"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ProviderError::Kind::Request);
    EXPECT_TRUE(r.error().message().starts_with("failed to start codex: ")) << r.error().message();

    // A work folder that is a link elsewhere is not used.
    tools.install("codex", "echo hi");
    std::filesystem::remove(tools.data() / "cli-workspace");
    TempDir elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), tools.data() / "cli-workspace");
    auto linked = new_codex_cli_provider(tools.data())->stream(ask("q"));
    ASSERT_FALSE(linked.has_value());
    EXPECT_NE(linked.error().message().find("symbolic link"), std::string::npos) << linked.error().message();
}

TEST(CliRun, PrivateDirTightensLooseModes) {
    TempDir dir;
    const auto d = dir.path() / "w";
    ASSERT_EQ(::mkdir(d.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
    ASSERT_TRUE(ensure_private_dir(d).has_value());
    struct stat st {};
    ASSERT_EQ(::lstat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    dir.write("file", "x");
    EXPECT_FALSE(ensure_private_dir(dir.path() / "file").has_value());
}

TEST(SpawnProcess, OwnGroupPipesAndExitStatus) {
    core::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "echo $$ $(cut -d' ' -f5 /proc/$$/stat); cat; echo err >&2; exit 7"};
    o.env = core::allowlisted_environment();
    auto child = core::spawn_process(o);
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(core::write_all_and_close(child->take_stdin(), "echoed\n"));
    auto out = child->take_stdout();
    std::string text;
    while (core::read_some(out.get(), text, 60'000ms) > 0) {  // to the end of the output
    }
    std::istringstream s(text);
    long pid = 0, pgid = 0;
    std::string echoed;
    s >> pid >> pgid >> echoed;
    EXPECT_EQ(pid, child->pid());
    EXPECT_EQ(pgid, pid);
    EXPECT_EQ(echoed, "echoed");
    auto status = child->wait();
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->exit_code, 7);
    EXPECT_FALSE((*status)->success());

    o.program = "definitely-not-a-program-here";
    auto missing = core::spawn_process(o);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace orvo::ai
