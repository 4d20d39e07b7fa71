// Model providers served by a plugin's own process: the request document it
// reads, the answer lines it writes, and one request end to end against a
// real plugin executable (its events in order, its time limit).
#include "server/providers/plugin_provider.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/run_request.h"
#include "qapp/child_guard.h"
#include "qapp/package/package_files.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

namespace fs = std::filesystem;
using ai::StreamEventKind;
using namespace std::chrono_literals;

// The table pins which event kinds each line yields, and the checks after it cover fields the
// table has no column for: the error text, the token counts and the tool call's input.
TEST(PluginProviderLines, EachKnownLineGivesItsEvents) {
    struct Case {
        std::string line;
        bool recognised;
        std::vector<StreamEventKind> kinds;
        std::string text;  // of the first event
    };
    // A line counts as recognised by its type, not by how well its other members read: content 7
    // still gives a Text event, with empty text, and an output count of -1 still gives a Usage
    // event ahead of Done. The type itself is matched exactly, so "Text" with a capital is
    // refused, as are a numeric type, an array, plain words and a blank line. Spaces around the
    // object do no harm.
    const std::vector<Case> cases = {
        {R"({"type":"text","content":"Hel"})", true, {StreamEventKind::Text}, "Hel"},
        {R"(  {"type":"text","content":7}  )", true, {StreamEventKind::Text}, ""},
        {R"({"type":"error","content":"quota"})", true, {StreamEventKind::Error}, ""},
        {R"({"type":"done"})", true, {StreamEventKind::Done}, ""},
        {R"({"type":"done","usage":{"input_tokens":12,"output_tokens":-1}})", true,
         {StreamEventKind::Usage, StreamEventKind::Done}, ""},
        {R"({"type":"tool_call","id":"c1","name":"search"})", true, {StreamEventKind::ToolCall}, ""},
        {R"({"type":"Text","content":"x"})", false, {}, ""},
        {R"({"type":1})", false, {}, ""},
        {R"(["text"])", false, {}, ""},
        {"not json", false, {}, ""},
        {"   ", false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto got = read_plugin_provider_line(c.line);
        EXPECT_EQ(got.recognised, c.recognised);
        std::vector<StreamEventKind> kinds;
        // Reduced to their kinds so that one vector comparison checks number and order together.
        for (const auto& e : got.events) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.kinds);
        if (!got.events.empty() && c.kinds[0] == StreamEventKind::Text) {
            EXPECT_EQ(got.events[0].text, c.text);
        }
    }
    // An error line without content still has to say something, so a fixed text stands in for it.
    auto error = read_plugin_provider_line(R"({"type":"error"})");
    ASSERT_EQ(error.events.size(), 1u);
    EXPECT_EQ(error.events[0].error, "unknown error");
    // Each count is read by itself: 12 is kept, while 3.5 is not a whole number and becomes 0
    // without spoiling its neighbour.
    auto usage = read_plugin_provider_line(R"({"type":"done","usage":{"input_tokens":12,"output_tokens":3.5}})");
    ASSERT_TRUE(usage.events[0].usage);
    EXPECT_EQ(usage.events[0].usage->input_tokens, 12u);
    EXPECT_EQ(usage.events[0].usage->output_tokens, 0u);
    // The input travels as parsed JSON, so it is compared as a value and not as text.
    auto call = read_plugin_provider_line(R"({"type":"tool_call","id":"c1","name":"search","input":{"q":"x"}})");
    ASSERT_TRUE(call.events[0].tool_call);
    EXPECT_EQ(call.events[0].tool_call->id, "c1");
    EXPECT_EQ(call.events[0].tool_call->input.get(), nlohmann::json({{"q", "x"}}));
    // With no input given the call carries an empty object, not null, so a tool can look up
    // members in it straight away.
    auto bare = read_plugin_provider_line(R"({"type":"tool_call"})");
    EXPECT_EQ(bare.events[0].tool_call->input.get(), nlohmann::json::object());
}

// Compared as exact text because the order is part of what is checked. A default nlohmann::json
// sorts its members by name and would put enable_thinking first, so parsing both sides would hide
// a change of order.
TEST(PluginProviderRequest, TheDocumentKeepsItsMemberOrder) {
    // Shows what is written even when nobody set it (max_tokens 0, temperature 0.0,
    // enable_thinking false) and what is left out altogether: images, tools, tool_choice, system,
    // model and cache_breakpoints.
    ai::ChatRequest minimal;
    minimal.messages.push_back({.role = "user", .content = "hi"});
    EXPECT_EQ(plugin_provider_request(minimal),
              R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":0,"temperature":0.0,"enable_thinking":false})");

    // Every optional member the minimal request lacked is filled in, which fixes the place of each
    // in the document.
    ai::ChatRequest full;
    full.messages.push_back({.role = "user", .content = "hi", .images = std::vector<ai::ImageContent>{{"image/png", "AA=="}}});
    full.tools.push_back({"search", "find", nlohmann::json{{"type", "object"}}});
    // A choice of one tool by name is written as an object, {"tool":"search"}.
    full.tool_choice = ai::ToolChoice::named("search");
    full.max_tokens = 100;
    // Must come out as 0.7; a float widened to double on the way would print a longer decimal.
    full.temperature = 0.7;
    full.system = "be brief";
    full.model = "m1";
    full.enable_thinking = true;
    full.cache_breakpoints = {3};
    EXPECT_EQ(plugin_provider_request(full),
              R"({"messages":[{"role":"user","content":"hi","images":[{"media_type":"image/png","data":"AA=="}]}],)"
              R"("tools":[{"name":"search","description":"find","input_schema":{"type":"object"}}],)"
              R"("tool_choice":{"tool":"search"},"max_tokens":100,"temperature":0.7,"system":"be brief",)"
              R"("model":"m1","enable_thinking":true,"cache_breakpoints":[3]})");
}

// Lays out a plugin as a manifest and a shell script under the user directory, then lets the store
// find it there. The scripts leave files in their working directory, and the tests read these back
// to learn how the process was started and what it was given.
class PluginProviderProcess : public ::testing::Test {
protected:
    // Declares two chat providers, slug-a and slug-b, whose chat commands differ by the --fast
    // flag. The extra text is spliced in just before the manifest's last brace, so it has to begin
    // with a comma, as in ,"permissions":{...}.
    void add_plugin(const std::string& slug, const std::string& script, const std::string& extra = "") {
        const fs::path dir = tmp / "user" / slug;
        fs::create_directories(dir);
        // The stream is a temporary, so the manifest is flushed and closed by the end of the
        // statement.
        std::ofstream(dir / "plugin.json")
            << R"({"id":"p","slug":")" << slug << R"(","name":"n","version":"1.0.0","platforms":{},)"
            << R"("capabilities":{"providers":[)"
            << R"({"id":")" << slug << R"(-a","displayName":"A","providerType":"chat","modelsCommand":"models","chatCommand":"chat --fast"},)"
            << R"({"id":")" << slug << R"(-b","displayName":"B","providerType":"chat","modelsCommand":"models","chatCommand":"chat"}]})"
            << extra << "}";
        // Closing the script at once matters too: Linux refuses to execute a file that is still
        // open for writing. The mode is set afterwards because a newly created file has no execute
        // bit.
        std::ofstream(dir / slug) << "#!/bin/sh\n" << script;
        ::chmod((dir / slug).c_str(), 0755);
    }
    // Reads until the channel ends, so it returns once the provider has closed its side. It uses
    // EXPECT and a plain return because gtest's ASSERT macros cannot be used in a function that
    // returns a value; a failed start gives an empty list.
    std::vector<ai::StreamEvent> events_of(ai::Provider& p, const ai::ChatRequest& req) {
        auto rx = p.stream(req);
        EXPECT_TRUE(rx) << (rx ? "" : rx.error().to_string());
        std::vector<ai::StreamEvent> out;
        if (!rx) return out;
        while (auto e = rx->recv()) out.push_back(std::move(*e));
        return out;
    }
    // Declared before the store, whose initialiser uses it; the directory therefore also outlives
    // the store.
    test::TempDir tmp;
    qapp::PluginStoreHandle store = std::make_shared<qapp::PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
};

TEST_F(PluginProviderProcess, OneRequestIsOneProcessAndItsLinesAreTheEvents) {
    // The script records its arguments, each followed by a bar, and its whole standard input
    // before it answers. Among the answers are a line that is not JSON and one that ends in a
    // carriage return and newline.
    add_plugin("echo-model",
               "printf '%s|' \"$@\" > args\ncat > request\n"
               "echo '{\"type\":\"text\",\"content\":\"Hel\"}'\n"
               "echo 'garbage'\n"
               "printf '{\"type\":\"text\",\"content\":\"lo\"}\\r\\n'\n"
               "echo '{\"type\":\"tool_call\",\"id\":\"c1\",\"name\":\"search\",\"input\":{\"q\":\"x\"}}'\n"
               "echo '{\"type\":\"done\",\"usage\":{\"input_tokens\":5,\"output_tokens\":2}}'\n");
    // Both declarations become providers, in the manifest's order, with the declared id and
    // displayName.
    auto providers = start_plugin_providers(store);
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[0]->id(), "echo-model-a");
    EXPECT_EQ(providers[0]->name(), "A");
    EXPECT_EQ(providers[1]->id(), "echo-model-b");
    EXPECT_FALSE(providers[0]->handles_tools());
    EXPECT_FALSE(providers[0]->supports_images());

    ai::ChatRequest req;
    req.messages.push_back({.role = "user", .content = "hi"});
    const auto events = events_of(*providers[0], req);
    std::vector<StreamEventKind> kinds;
    for (const auto& e : events) kinds.push_back(e.kind);
    // The garbage line leaves no trace. The plugin's done line gives Usage and the first Done; the
    // second Done closes the answer once the output has ended, which is why there are six events
    // from four readable lines.
    EXPECT_EQ(kinds, (std::vector<StreamEventKind>{StreamEventKind::Text, StreamEventKind::Text,
                                                   StreamEventKind::ToolCall, StreamEventKind::Usage,
                                                   StreamEventKind::Done, StreamEventKind::Done}));
    // Fatal, because the indexes below would otherwise run past the end.
    ASSERT_EQ(events.size(), 6u);
    // "Hel" and "lo" join without a stray carriage return, so the line ending did not reach the
    // text.
    EXPECT_EQ(events[0].text + events[1].text, "Hello");
    EXPECT_EQ(events[3].usage->input_tokens, 5u);
    // The script writes to relative names, so finding its files here also proves that the process
    // ran in the plugin's own data directory.
    const fs::path data = tmp / "data" / "appdata" / "plugins" / "echo-model";
    // "chat --fast" reaches the script as two arguments, not as one string.
    EXPECT_EQ(test::read_file(data / "args"), "chat|--fast|");
    // Standard input holds the request document and nothing else, not even a final newline.
    EXPECT_EQ(test::read_file(data / "request"), plugin_provider_request(req));
    // Polled, since the child may leave the register a little after its last event has been read.
    EXPECT_TRUE(test::eventually([] { return qapp::registered_plugin_children().empty(); }));
}

// At start-up they join the end of the list built before them; without
// any, the list stays as it was.
TEST_F(PluginProviderProcess, TheStartUpsProvidersJoinTheEndOfTheList) {
    // Serves only to hold the first place in the list; nothing asks it for an answer, so its path
    // need not exist.
    auto first = std::make_shared<PluginProvider>("first", "First", tmp / "none", "chat", "none", store);
    agent::ProviderList list(std::vector<ai::ProviderHandle>{first});
    EXPECT_TRUE(start_plugin_providers(store, list).empty());
    ASSERT_EQ(list.snapshot().size(), 1u);
    // Written after the store was built and already searched once, so the second call must notice
    // a plugin that is new on disk.
    add_plugin("two-models", "exit 0\n");
    auto added = start_plugin_providers(store, list);
    ASSERT_EQ(added.size(), 2u);
    const auto now = list.snapshot();
    ASSERT_EQ(now.size(), 3u);
    // The old entry keeps its place, and the new ones are the very handles the call returned, in
    // the same order.
    EXPECT_EQ(now[0], first);
    EXPECT_EQ(now[1], added[0]);
    EXPECT_EQ(now[2], added[1]);
}

TEST_F(PluginProviderProcess, ThePluginsTimeLimitEndsTheAnswer) {
    // The exec makes sleep take over the shell's process, so the number written by $$ is the
    // sleeper's own. The sleep of 30 seconds is far beyond the limit of 1 second.
    add_plugin("slow-model",
               "echo $$ > pid\necho '{\"type\":\"text\",\"content\":\"thinking\"}'\nexec sleep 30\n",
               R"(,"permissions":{"maxTimeoutSeconds":1})");
    auto providers = start_plugin_providers(store);
    ASSERT_EQ(providers.size(), 2u);
    // Uses the second provider: the limit stands in the plugin's permissions, not in either
    // provider's declaration.
    const auto events = events_of(*providers[1], ai::ChatRequest{});
    // What came before the limit is kept, then the error is told, and a Done still closes the
    // answer although the script wrote none.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].text, "thinking");
    EXPECT_EQ(events[1].kind, StreamEventKind::Error);
    EXPECT_EQ(events[1].error, "plugin provider timed out");
    EXPECT_EQ(events[2].kind, StreamEventKind::Done);
    const pid_t pid = std::stoi(test::read_file(tmp / "data" / "appdata" / "plugins" / "slow-model" / "pid"));
    // Signal 0 delivers nothing and just asks whether the process exists. An ended child that has
    // not been waited for still exists, so this passes when it has been both stopped and reaped.
    EXPECT_TRUE(test::eventually([pid] { return ::kill(pid, 0) != 0; }, 5s));
}

// The models and sign-in commands of a declaration are carried, never run:
// building the providers and answering a request start the chat command
// alone.
TEST_F(PluginProviderProcess, OnlyTheChatCommandEverRuns) {
    // Each run appends its arguments as one line, so an extra start would show as an extra line.
    add_plugin("quiet-model", "printf '%s\\n' \"$*\" >> calls\necho '{\"type\":\"done\"}'\n");
    // Replaces the manifest just written, as opening the stream truncates the file, with one that
    // declares a single provider and a sign-in command.
    std::ofstream(tmp / "user" / "quiet-model" / "plugin.json")
        << R"({"id":"p","slug":"quiet-model","name":"n","version":"1.0.0","platforms":{},"capabilities":{"providers":[)"
        << R"({"id":"q","displayName":"Q","providerType":"chat","modelsCommand":"list models",)"
        << R"("chatCommand":"chat","authCommand":"auth login"}]}})";
    auto providers = start_plugin_providers(store);
    ASSERT_EQ(providers.size(), 1u);
    const auto events = events_of(*providers[0], ai::ChatRequest{});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, StreamEventKind::Done);
    // One line for the whole test: neither "list models" nor "auth login" was started, and the
    // chat command ran once.
    EXPECT_EQ(test::read_file(tmp / "data" / "appdata" / "plugins" / "quiet-model" / "calls"), "chat\n");
}

TEST_F(PluginProviderProcess, APluginWithoutItsExecutableAddsNoProvider) {
    add_plugin("gone", "");
    // The manifest stays valid and in place, so the missing executable alone is what keeps both
    // declared providers out.
    fs::remove(tmp / "user" / "gone" / "gone");
    EXPECT_TRUE(start_plugin_providers(store).empty());
}

}  // namespace
}  // namespace orvo::server
