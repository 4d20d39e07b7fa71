// The steps of a voice call that stand on their own: client frames, the
// spoken transcript, agent resolution, the persona's instructions, the chat
// check, stored turns and the task tool's answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/agent_queries.h"
#include "db/chat_queries.h"
#include "handler_store_fixture.h"
#include "server/chat/chat_run.h"
#include "server/runs/event_hub.h"
#include "server/voice/voice_client_frame.h"
#include "server/voice/voice_sample.h"
#include "server/voice/voice_setup.h"
#include "server/voice/voice_task_tool.h"
#include "server/voice/voice_turns.h"
#include "support/eventually.h"
#include "support/frame_schema.h"
#include "support/log_capture.h"
#include "tools/tool_context.h"
#include "voice/voices.h"

namespace orvo::server {
namespace {

// Turns a parsed client frame into a short label, so that one table can compare every kind as
// text. Audio adds its byte count and Text its content; an alternative not named here becomes
// "unknown". The return type is spelled out because the branches yield both std::string and plain
// literals.
std::string kind(const VoiceClientFrame& f) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // The choice has to be made at compile time: only Audio has bytes and only Text has
            // text, so a plain if would not compile for the other types.
            if constexpr (std::is_same_v<V, voice_frame::Audio>) return "audio:" + std::to_string(v.bytes.size());
            else if constexpr (std::is_same_v<V, voice_frame::Text>) return "text:" + v.text;
            else if constexpr (std::is_same_v<V, voice_frame::Interrupt>) return "interrupt";
            else if constexpr (std::is_same_v<V, voice_frame::Stop>) return "stop";
            else if constexpr (std::is_same_v<V, voice_frame::Ignore>) return "ignore";
            else return "unknown";
        },
        f);
}

// Shows where "ignore" ends and "unknown" begins. Text that is not JSON is ignored, as is a
// text_input whose text is missing or not a string. Valid JSON without a known type string is
// unknown, be it a number, an empty object or a new name.
TEST(VoiceClientFrames, Table) {
    struct Case {
        bool binary;
        std::string data;
        const char* kind;
    };
    // Empty input is still a frame of its kind: no bytes give "audio:0" and an empty text gives
    // "text:". Extra keys, as on the interrupt, change nothing.
    const std::vector<Case> cases = {
        {true, std::string("\x01\x02\x03", 3), "audio:3"},
        {true, "", "audio:0"},
        {false, R"({"type":"text_input","text":"hello"})", "text:hello"},
        {false, R"({"type":"text_input","text":""})", "text:"},
        {false, R"({"type":"text_input"})", "ignore"},
        {false, R"({"type":"text_input","text":5})", "ignore"},
        {false, R"({"type":"interrupt","extra":1})", "interrupt"},
        {false, R"({"type":"KeepAlive"})", "ignore"},
        {false, R"({"type":"manual_input_end"})", "ignore"},
        {false, R"({"type":"Start","agentId":"a"})", "ignore"},
        {false, R"({"type":"Stop"})", "stop"},
        {false, R"({"type":"ping"})", "unknown"},
        {false, "42", "unknown"},
        {false, "{}", "unknown"},
        {false, R"({"type":1})", "unknown"},
        {false, "hello", "ignore"},
    };
    for (const auto& c : cases) EXPECT_EQ(kind(read_voice_client_frame(c.binary, c.data)), c.kind) << c.data;
}

TEST(VoiceTranscript, SpacesOnlyBetweenSentences) {
    struct Case {
        std::vector<std::string> pieces;
        std::string joined;
    };
    // A space goes in only when the text so far ends a sentence and the next piece looks like the
    // start of one. "3." and "5" stay "3.5", and " how" brings its own space. A closing quote
    // after the full stop still counts as an end, but a quote and bracket with no stop before them
    // do not. Letters and marks outside ASCII, such as the ellipsis, follow the same rule.
    const std::vector<Case> cases = {
        {{"Hello.", "How are you"}, "Hello. How are you"},
        {{"Hello.", " how"}, "Hello. how"},
        {{"He said \"no.\"", "(Then"}, "He said \"no.\" (Then"},
        {{"3.", "5"}, "3.5"},
        {{"Wait\xE2\x80\xA6", "Ok"}, "Wait\xE2\x80\xA6 Ok"},
        {{"\xC3\xA9.", "\xC3\x89lan"}, "\xC3\xA9. \xC3\x89lan"},
        {{"Really?", "\"Yes"}, "Really? \"Yes"},
        {{"ok", "Now"}, "okNow"},
        {{"\")", "A"}, "\")A"},
        {{"", "A"}, "A"},
    };
    for (const auto& c : cases) {
        std::string t;
        // The text grows in place, so each step decides from everything joined so far, and a first
        // piece never gets a space.
        for (const auto& p : c.pieces) append_transcript(t, p);
        EXPECT_EQ(t, c.joined);
    }
}

TEST(VoiceVoices, StoredNamesMapToVendorIds) {
    EXPECT_EQ(voice::vendor_voice_id("Aspen"), "eve");
    EXPECT_EQ(voice::vendor_voice_id("Wren"), "ara");
    EXPECT_EQ(voice::vendor_voice_id("Ridge"), "rex");
    EXPECT_EQ(voice::vendor_voice_id("River"), "sal");
    EXPECT_EQ(voice::vendor_voice_id("Summit"), "leo");
    // An id that is already the service's own passes through unchanged.
    EXPECT_EQ(voice::vendor_voice_id("rex"), "rex");
    // "eve" is both the id for Aspen and the fallback for a name that matches nothing, so
    // lower-case "aspen" and "Bogus" arrive at the same answer.
    EXPECT_EQ(voice::vendor_voice_id("aspen"), "eve");
    EXPECT_EQ(voice::vendor_voice_id("Bogus"), "eve");
    EXPECT_TRUE(voice::is_vendor_voice("leo"));
    // This check minds the case, while the mapping above never refuses a name.
    EXPECT_FALSE(voice::is_vendor_voice("EVE"));
}

TEST(VoiceTaskTool, ArgumentsAndOutputs) {
    EXPECT_EQ(voice_tool_arguments(R"({"task":"x"})"), nlohmann::json({{"task", "x"}}));
    // Building a json value from a string and dumping it wraps the object in a JSON string.
    // Arguments wrapped like this once, or twice as on the next line, have to be unwrapped down to
    // the object.
    EXPECT_EQ(voice_tool_arguments(nlohmann::json(R"({"task":"x"})").dump()), nlohmann::json({{"task", "x"}}));
    EXPECT_EQ(voice_tool_arguments(nlohmann::json(nlohmann::json(R"({"task":"x"})").dump()).dump()),
              nlohmann::json({{"task", "x"}}));
    // Whatever does not end in an object becomes an empty one and not an error. The quoted "x"
    // unwraps to plain x, which is no JSON. The missing task is then reported by the tool call
    // itself.
    for (auto bad : {"not json", "[1]", "\"x\"", "5", ""}) EXPECT_EQ(voice_tool_arguments(bad), nlohmann::json::object()) << bad;
    EXPECT_EQ(voice_tool_output("Done.", true), R"({"content":"Done.","ok":true})");
}

TEST(VoiceTaskTool, RefusalsNeverRunAnything) {
    RunStarter runs;  // no runner, no store: nothing could run
    struct Case {
        const char* name;
        const char* args;
        const char* output;
    };
    // The first four stop at the task check: it is absent, empty, a number, or lost because "nope"
    // does not parse. "os" stops at the name. The last case passes both checks and gets as far as
    // starting a run, which fails for want of a runner.
    const Case cases[] = {
        {"orvo", "{}", R"({"content":"The orvo tool needs a `task` string describing what to do.","ok":false})"},
        {"orvo", R"({"task":""})", R"({"content":"The orvo tool needs a `task` string describing what to do.","ok":false})"},
        {"orvo", R"({"task":3})", R"({"content":"The orvo tool needs a `task` string describing what to do.","ok":false})"},
        {"orvo", "nope", R"({"content":"The orvo tool needs a `task` string describing what to do.","ok":false})"},
        {"os", R"({"command":"rm -rf /"})", R"({"content":"Unknown function 'os'.","ok":false})"},
        {"orvo", R"({"task":"print"})", R"({"content":"The task failed: the agent runner is not running","ok":false})"},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = core::channel<VoiceToolResult>(8);
        auto ctx = std::make_shared<tools::ToolContext>(tools::new_tool_context());
        run_voice_tool_call(c.args, c.name, runs, "call-1", std::nullopt, ctx, tx);
        // try_recv does not wait, so this also shows that a refusal is already in the channel when
        // the call returns.
        auto r = rx.try_recv();
        ASSERT_TRUE(r) << c.args;
        EXPECT_EQ(r->first, "call-1");
        EXPECT_EQ(r->second, c.output) << c.name << " " << c.args;
    }
    // A bridge that is gone drops the result without a word.
    auto [tx, rx] = core::channel<VoiceToolResult>(8);
    { auto gone = std::move(rx); }
    // The receiver was moved into a block and destroyed at its end, so the send has nowhere to go.
    // The call only has to return; there is no result to check.
    run_voice_tool_call("{}", "orvo", runs, "c", std::nullopt, std::make_shared<tools::ToolContext>(), tx);
}

TEST(VoiceSampleWav, HeaderCarriesTheSizes) {
    auto wav = wav_file(std::string(10, '\x07'));
    // 44 bytes of header and 10 of audio.
    ASSERT_EQ(wav.size(), 54u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size counts everything after its own first 8 bytes: 54 - 8 = 46.
    EXPECT_EQ(static_cast<unsigned char>(wav[4]), 46);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    // The sample rate is stored low byte first, so 0xC0 comes before 0x5D. The cast is needed
    // because plain char may be signed, and 0xC0 would then compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(wav[24]), 0xC0);  // 24000 = 0x5DC0
    EXPECT_EQ(static_cast<unsigned char>(wav[25]), 0x5D);
    EXPECT_EQ(wav.substr(36, 4), "data");
    // The data size counts the audio alone, without the header: 10, with the next byte zero.
    EXPECT_EQ(static_cast<unsigned char>(wav[40]), 10);
    EXPECT_EQ(wav[41], 0);
}

class VoiceStoreTest : public test::HandlerStoreTest {
protected:
    // Creates an agent through the normal query, then sets the optional columns with direct SQL.
    // What is left out keeps the value the insert gave it, so an agent without a voice can be told
    // from one with a voice. The values are bound in order: the new value first, then the id.
    void agent(const std::string& id, const std::string& name, std::optional<std::string> handle = std::nullopt,
               std::optional<std::string> kinn = std::nullopt, std::string voice = "") {
        ASSERT_TRUE(db::create_agent(*store_, id, std::nullopt, name, "", "", "", std::nullopt, std::nullopt));
        if (handle) sql("UPDATE agents SET handle = ?1 WHERE id = ?2", {*handle, id});
        if (kinn) sql("UPDATE agents SET kinn_agent_id = ?1 WHERE id = ?2", {*kinn, id});
        if (!voice.empty()) sql("UPDATE agents SET voice = ?1 WHERE id = ?2", {voice, id});
    }
};

TEST_F(VoiceStoreTest, AgentResolution) {
    agent("a-sales", "Sales Team");
    agent("a-ops", "Ops_Desk", "ops-bot", "kinn-ops");
    agent("a-hr", "People", "acme-hr-team");
    orvo::test::LogCapture logs;
    struct Case {
        const char* given;
        const char* resolved;
    };
    // An exact id, handle or kinn id is tried as given. A "bot_" id with no second part means the
    // assistant; with one, the part after the second underscore is looked up. "sales-team" matches
    // the slug of "Sales Team", and "hr-team" matches the end of the handle "acme-hr-team", as the
    // name "People" could not. With no match the id comes back unchanged.
    const Case cases[] = {
        {"assistant", "assistant"},
        {"a-sales", "a-sales"},
        {"ops-bot", "a-ops"},
        {"kinn-ops", "a-ops"},
        {"bot_1a2b", "assistant"},
        {"bot_1a2b_sales-team", "a-sales"},
        {"bot_1a2b_ops-desk", "a-ops"},
        {"bot_x_hr-team", "a-hr"},
        {"bot_1a2b_nobody", "bot_1a2b_nobody"},
        {"someone", "someone"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_voice_agent_id(*store_, c.given), c.resolved) << c.given;
    auto text = logs.text();
    // Six of the ten cases change the id: the handle, the kinn id, the bare bot id and the three
    // with a matching second part. The four that come back unchanged log nothing.
    EXPECT_EQ(orvo::test::LogCapture::count(text, "voice agent id resolved from kinn identity"), 6u);
    // Each space becomes its own dash, and runs are not collapsed, so two spaces give two dashes.
    // Capitals are lowered and underscores turn into dashes too.
    EXPECT_EQ(voice_name_slug("Sales  Team"), "sales--team");
    EXPECT_EQ(voice_name_slug("Sales_Team"), "sales-team");
}

TEST_F(VoiceStoreTest, VoiceOfTheAgent) {
    agent("a1", "One", std::nullopt, std::nullopt, "Wren");
    agent("a2", "Two");
    EXPECT_EQ(voice_for_agent(*store_, "a1"), "ara");
    // With no voice set the default is used, and the same holds for the assistant, which this test
    // does not create.
    EXPECT_EQ(voice_for_agent(*store_, "a2"), "eve");
    EXPECT_EQ(voice_for_agent(*store_, "assistant"), "eve");
}

TEST_F(VoiceStoreTest, InstructionsQuoteTheLastTwelveMessages) {
    const std::string chat = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    EXPECT_EQ(build_voice_instructions(*store_, chat).size(), 517u) << "a new chat: the persona alone";
    ASSERT_TRUE(db::create_chat(*store_, chat, "agent:assistant:thread:" + chat, "New Chat", std::nullopt));
    // Twenty messages whose roles go round user, assistant, system. The last twelve are m8 to m19,
    // and the empty m15 takes one of those places although it is not quoted.
    for (int i = 0; i < 20; ++i) {
        std::string content = i == 15 ? "" : "m" + std::to_string(i);
        // The last message is far over the limit for a quoted one and ends in a two-byte
        // character, so the cut is tested on the line that closes the list.
        if (i == 19) content = std::string(1000, 'x') + "\xC3\xA9";
        const char* role = i % 3 == 0 ? "user" : (i % 3 == 1 ? "assistant" : "system");
        // The zero in front keeps text order equal to number order: m09 sorts before m10, whereas
        // m9 would sort after it.
        const std::string id = (i < 10 ? "m0" : "m") + std::to_string(i);  // same second: stored order is id order
        ASSERT_TRUE(db::create_chat_message(*store_, id, chat, role, content, std::nullopt));
    }
    auto text = build_voice_instructions(*store_, chat);
    ASSERT_TRUE(text.starts_with("You are the user's Orvo AI employee"));
    // The persona takes the first 517 bytes, as the size check at the top shows, so the rest is
    // the part about the chat.
    auto block = text.substr(517);
    // The window opens at m8, a system message (8 % 3 = 2), which is quoted as "You" just like the
    // assistant's. Only the user's messages get "User".
    EXPECT_TRUE(block.starts_with("\n\nThis voice call continues an ongoing chat. Recent messages:\nYou: m8\nUser: m9\nYou: m10\n"))
        << block;
    EXPECT_EQ(block.find("m7"), std::string::npos);
    EXPECT_EQ(block.find("You: \n"), std::string::npos) << "empty messages are skipped";
    // The 1000 letters are cut to 300 with no mark for what is missing, and the closing sentence
    // follows on the next line.
    EXPECT_NE(block.find("You: " + std::string(300, 'x') + "\nContinue naturally \xE2\x80\x94 do not greet from scratch."),
              std::string::npos);
}

TEST_F(VoiceStoreTest, ChatCheck) {
    const std::string mine = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", theirs = "7f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    ASSERT_TRUE(db::create_chat(*store_, mine, "agent:a1:thread:" + mine, "New Chat", std::nullopt));
    ASSERT_TRUE(db::create_chat(*store_, theirs, "agent:a2:thread:" + theirs, "New Chat", std::nullopt));
    EXPECT_TRUE(check_voice_chat(*store_, "a1", mine));
    // An id with no row passes the check, because the chat is made later, on first activity.
    EXPECT_TRUE(check_voice_chat(*store_, "a1", "8f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b")) << "a new chat";
    EXPECT_EQ(check_voice_chat(*store_, "a1", theirs).error(), "That chat belongs to another agent.");
    // The form is strict: the same UUID in capitals is refused, and so is an empty id.
    for (auto bad : {"x:channel:slack", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B", ""})
        EXPECT_EQ(check_voice_chat(*store_, "a1", bad).error(), "Voice needs a chat id in UUID form.") << bad;
}

TEST_F(VoiceStoreTest, TurnsAreStoredTrimmedAndAnnounced) {
    auto hub = std::make_shared<EventHub>();
    auto rx = hub->subscribe();
    const std::string chat = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    // Only white space: nothing is left after trimming, so the call returns false. That nothing
    // was stored or announced shows below, where there is one message and the first event is "Hi
    // there".
    EXPECT_FALSE(persist_voice_turn(*store_, hub, chat, "user", " \n\t "));
    EXPECT_TRUE(persist_voice_turn(*store_, hub, chat, "user", "  Hi there\n"));
    auto chat_row = db::get_chat(*store_, chat);
    ASSERT_TRUE(chat_row && *chat_row);
    EXPECT_EQ((*chat_row)->title, chat) << "a turn without the chat makes it titled with its id";
    EXPECT_FALSE((*chat_row)->session_name);
    auto messages = db::get_chat_messages(*store_, chat);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0].content, "Hi there");
    EXPECT_EQ((*messages)[0].metadata, R"({"voice":true})");
    auto item = rx.recv_for(std::chrono::seconds(5));
    auto* e = std::get_if<HubEventPtr>(&item);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)->type, "voice_message");
    // The event carries the trimmed text and the id of the stored row, so a listener can match the
    // two.
    EXPECT_EQ(*(*e)->data, nlohmann::json({{"chatId", chat}, {"content", "Hi there"}, {"id", (*messages)[0].id},
                                           {"role", "user"}}));
    EXPECT_EQ(orvo::test::frame_issues((*e)->type, *(*e)->data), "");
}

TEST_F(VoiceStoreTest, EnsureChatMakesItOnceAndIsSafeToRace) {
    orvo::test::LogCapture logs;
    const std::string chat = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    std::vector<std::thread> racers;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) {
        // Eight threads ask for the same chat at once. A thread that finds the chat already made
        // must also report success, so the count has to reach eight. The captured references stay
        // valid because the threads are joined before the test ends.
        racers.emplace_back([&] { ok += ensure_voice_chat(*store_, chat, "agent:a:thread:" + chat) ? 1 : 0; });
    }
    for (auto& t : racers) t.join();
    EXPECT_EQ(ok.load(), 8);
    auto row = db::get_chat(*store_, chat);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->title, "New Chat");
    EXPECT_EQ((*row)->session_name, "agent:a:thread:" + chat);
    // Only the thread that really made the row writes this line, so one entry means one creation.
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "voice chat created on first activity"), 1u);
}

TEST(VoiceRelay, WithoutACloudTransportOnlyAWarning) {
    orvo::test::LogCapture logs;
    // With a null transport the relay cannot send anything. The call has to come back without
    // failing and leave its trace in the log.
    relay_voice_turn(nullptr, "conv", "agent_space", "user", "Hi");
    // The warning may be written after the call has returned, so the log is polled and not read
    // once.
    EXPECT_TRUE(orvo::test::eventually([&] {
        return logs.text().find("failed to relay voice turn to kinn") != std::string::npos;
    }, std::chrono::seconds(10)));
    EXPECT_NE(logs.text().find("no cloud transport"), std::string::npos);
}

}  // namespace
}  // namespace orvo::server
