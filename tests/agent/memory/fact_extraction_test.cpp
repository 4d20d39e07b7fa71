// Fact extraction: the conversation text and the existing-memories block,
// the prompt, the JSON object cut from an answer, the auxiliary model, and
// whole extractions against a scripted provider (the request it is sent,
// fenced answers, answers that do not read, a provider that fails or hangs).
#include "agent/memory/fact_extraction.h"

#include <gtest/gtest.h>

#include "agent/memory/memory_json_answer.h"
#include "agent_test_support.h"
#include "core/log.h"
#include "db/memory_queries.h"
#include "support/fake_provider.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::agent::memory {
namespace {

using orvo::test::LogCapture;

using agent::test::Script;
using agent::test::ScriptedProvider;

ChatMessage msg(std::string role, std::string content) {
    ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

// Tool messages and messages without text leave no line; the rest become "role: content" lines
// joined by newlines, with content cut at 500 bytes and "..." appended. The whole text has a
// budget of 15,000 bytes, filled from the newest message backwards but printed oldest first.
TEST(FactExtraction, ConversationTextKeepsTheNewestWithinTheBudget) {
    EXPECT_EQ(build_conversation_text({msg("tool", "result"), msg("user", "")}), "");
    EXPECT_EQ(build_conversation_text({msg("user", "hi"), msg("tool", "x"), msg("assistant", "hello")}),
              "user: hi\nassistant: hello");
    // 499 bytes and a two-byte character across the 500th byte.
    const std::string cut = std::string(499, 'a') + "\u00e9b";
    // The cut falls back to 499 bytes because the accented letter takes the 500th and 501st, and
    // keeping half of it would leave invalid UTF-8.
    EXPECT_EQ(build_conversation_text({msg("user", cut)}), "user: " + std::string(499, 'a') + "...");
    EXPECT_EQ(build_conversation_text({msg("user", std::string(600, 'x'))}), "user: " + std::string(500, 'x') + "...");
    // Lines of 509 bytes: 29 fit in 15,000 (14,761), the 30th would not.
    std::vector<ChatMessage> many;
    // Each message is one digit and 599 letters, 600 bytes. Cut to 500, with "..." and the "user:
    // " prefix added, that makes the 509 bytes per line. The digit is the index modulo 10 and
    // shows where the kept range begins.
    for (int i = 0; i < 40; ++i) many.push_back(msg("user", std::to_string(i % 10) + std::string(599, 'm')));
    const std::string text = build_conversation_text(many);
    // Counting starts at one because the last line has no newline after it: 28 newlines mean 29
    // lines.
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 29u);
    // Messages 1, 21 and 31 begin with the same digit, so this check needs the line count above:
    // 29 lines ending at message 39 can only start at 11.
    EXPECT_TRUE(text.starts_with("user: 1")) << "the oldest kept is message 11";
    EXPECT_TRUE(text.ends_with(std::string(496, 'm') + "..."));
}

// renderable_tail lets a caller drop old messages before the text is built, so it must keep
// whatever build_conversation_text would still print. If the two disagreed about skipped roles,
// the 500-byte cut or the budget, the texts compared here would differ.
TEST(FactExtraction, TheRenderableTailGivesTheSameText) {
    std::vector<ChatMessage> many;
    for (int i = 0; i < 200; ++i) {
        // Every third message is a tool result, and lengths run from 0 to 899 bytes, so the
        // history mixes skipped, whole and cut messages.
        many.push_back(msg(i % 3 == 0 ? "tool" : "user", std::string(static_cast<std::size_t>(i * 37 % 900), 'q')));
    }
    const auto tail = renderable_tail(many);
    EXPECT_LT(tail.size(), many.size());
    EXPECT_EQ(build_conversation_text(tail), build_conversation_text(many));
    // A history well inside the budget has nothing to drop, so both messages come back.
    const std::vector<ChatMessage> few = {msg("user", "a"), msg("assistant", "b")};
    EXPECT_EQ(renderable_tail(few).size(), 2u);
}

// The block is filtered by owner and by the "tacit/" namespaces: the entity row of u1 and the
// tacit row of u2 both stay out. Values are cut at 80 bytes, so the 100-byte one ends in "...".
// With no rows the result is empty, without even the heading, and otherwise it ends in a blank
// line so that it can stand directly before the conversation in the prompt.
TEST(FactExtraction, ExistingMemoriesListOnlyTheTacitLayer) {
    agent::test::StoreFixture f;
    EXPECT_EQ(load_memories(*f.store, "u1"), "");
    ASSERT_TRUE(db::upsert_memory(*f.store, "tacit/preferences", "tone", std::string(100, 'v'), {}, {}, "u1"));
    ASSERT_TRUE(db::upsert_memory(*f.store, "entity/default", "person/ilse", "a colleague", {}, {}, "u1"));
    ASSERT_TRUE(db::upsert_memory(*f.store, "tacit/artifacts", "other-owner", "x", {}, {}, "u2"));
    EXPECT_EQ(load_memories(*f.store, "u1"),
              "Existing memories (do not duplicate):\n- tone: " + std::string(80, 'v') + "...\n\n");
}

// These checks compare exact wording, line breaks included, so an edit to the prompt template has
// to be made here too. An empty topic list selects the built-in topics, and an empty memory block
// leaves just one blank line before "Conversation:".
TEST(FactExtraction, PromptPlacesTopicsMemoriesAndConversation) {
    const std::string plain = extraction_prompt({}, "", "user: hi");
    EXPECT_TRUE(plain.starts_with(
        "Analyze the conversation and extract durable facts worth remembering in FUTURE conversations.\n\nTHE BAR "
        "\u2014 every fact must pass all three:\n"));
    EXPECT_NE(plain.find("Each fact names its topic:\n- \"project\" \u2014 ongoing work, goals, or constraints the "
                         "user would expect you to know next time\n5. \"artifacts\""),
              std::string::npos);
    EXPECT_TRUE(
        plain.ends_with("false if inferred\n\nConversation:\nuser: hi\n\nReturn ONLY valid JSON, no markdown "
                        "fences."));
    // Topics passed in replace the built-in ones rather than extend them, which is why "project"
    // must be absent below.
    const std::string topics = extraction_prompt({{"q3", "the launch"}, {"hiring", "new people"}},
                                                 "Existing memories (do not duplicate):\n- a: b\n\n", "c");
    // The second topic line is indented and the first is not; the expected text pins that spacing
    // as it is.
    EXPECT_NE(topics.find("topic:\n- \"q3\" \u2014 the launch\n            - \"hiring\" \u2014 new people\n5."),
              std::string::npos);
    EXPECT_EQ(topics.find("\"project\" \u2014"), std::string::npos);
    EXPECT_NE(topics.find("inferred\n\nExisting memories (do not duplicate):\n- a: b\n\nConversation:\nc\n"),
              std::string::npos);
}

// The cut runs from the first opening brace to the one that balances it. Braces inside strings do
// not count, nor does an escaped quote end a string, as the third row shows. An array yields its
// first object. In the row with "open" the depth goes 1, 2, 1, 2, 1 and never returns to zero, so
// there is no result, although a complete object stands later in the text.
TEST(FactExtraction, JsonObjectIsCutFromTheAnswer) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
        {"Here you go: {\"a\":{\"b\":2}} hope it helps", "{\"a\":{\"b\":2}}"},
        {"{\"s\":\"}\",\"t\":\"\\\"}\"}", "{\"s\":\"}\",\"t\":\"\\\"}\"}"},
        {"[{\"a\":1},{\"b\":2}]", "{\"a\":1}"},
        {"no braces at all", std::nullopt},
        {"{\"open\": {\"never\": 1} and {\"b\":2}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [answer, object] : rows) EXPECT_EQ(extract_json_object(answer), object) << answer;
}

TEST(FactExtraction, AuxiliaryModelNamesAConfiguredProvider) {
    auto a = std::make_shared<ScriptedProvider>("openai");
    auto b = std::make_shared<ScriptedProvider>("ravik");
    // The provider wanted first is listed second, so a lookup that took the first entry would
    // fail.
    const std::vector<ai::ProviderHandle> list = {b, a};
    auto with_aux = [](std::string aux) {
        config::ModelsConfig c;
        c.task_routing = config::TaskRouting{};
        c.task_routing->aux = std::move(aux);
        return c;
    };
    // The name splits at its first slash, so the model part may hold more of them: "openai" and
    // "gpt-mini/v2". An empty model part is accepted, while a name without a slash, with other
    // capitals, or no routing at all gives no result.
    auto r = resolve_provider_model(with_aux("openai/gpt-mini/v2"), list);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, a);
    EXPECT_EQ(r->second, "gpt-mini/v2");
    EXPECT_EQ(resolve_provider_model(with_aux("openai/"), list)->second, "");
    EXPECT_FALSE(resolve_provider_model(with_aux("openai"), list));
    EXPECT_FALSE(resolve_provider_model(with_aux("OpenAI/x"), list));
    EXPECT_FALSE(resolve_provider_model(config::ModelsConfig{}, list));
    // Without a usable auxiliary model a side call stays with the run's own provider.
    auto own = choose_side_call_provider(with_aux("nobody/x"), list, b, "m1");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->first, b);
    EXPECT_EQ(own->second, "m1");
}

TEST(FactExtraction, ExtractsThroughTheProvider) {
    agent::test::StoreFixture f;
    auto provider = std::make_shared<ScriptedProvider>("p");
    // The answer comes in two pieces that break inside the object, with prose and a fence around
    // it, so the pieces must be joined before the object is cut out and parsed.
    provider->push(Script::text({"Sure, here are the facts:\n```json\n{\"preferences\":[{\"key\":\"tone\",",
                                 "\"value\":\"Prefers short answers.\",\"explicit\":true}]}\n```"}));
    ExtractionInput in;
    in.owner_id = "u1";
    in.provider = provider;
    in.messages = {msg("user", "keep it short please"), msg("assistant", "ok")};
    in.model = "small";
    in.store = f.store.get();
    auto facts = extract_memory_facts(in);
    ASSERT_TRUE(facts);
    ASSERT_EQ(facts->preferences.size(), 1u);
    EXPECT_EQ(facts->preferences[0].value, "Prefers short answers.");

    ASSERT_EQ(provider->calls(), 1u);
    const ai::ChatRequest sent = provider->requests()[0];
    EXPECT_EQ(sent.system, "You are a precise fact extractor. Return only valid JSON.");
    EXPECT_EQ(sent.max_tokens, 4096);
    EXPECT_EQ(sent.temperature, 0);
    EXPECT_EQ(sent.model, "small");
    EXPECT_TRUE(sent.tools.empty());
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.messages[0].role, "user");
    // The owner has no stored memories, so the prompt sent must equal one built with an empty
    // memory block and no topics of its own.
    EXPECT_EQ(sent.messages[0].content, extraction_prompt({}, "", "user: keep it short please\nassistant: ok"));

    // Nothing to read: no call.
    in.messages = {msg("tool", "x")};
    // A lone tool message renders to empty text, and the extraction ends before it reaches the
    // provider; the count stays at the one call made above.
    EXPECT_FALSE(extract_memory_facts(in));
    EXPECT_EQ(provider->calls(), 1u);
}

// Each of these failures ends in no facts, but they differ in the log. An object that does not
// parse and a provider error leave a warning, while an answer without any object counts as nothing
// found and stays silent. A repeated field is an error too, not a case of the last one winning.
TEST(FactExtraction, FailuresGiveNoFactsAndTheirWarning) {
    struct Row {
        Script script;
        std::string warning;  // empty: none
    };
    Row rows[] = {
        {Script::text({"{\"preferences\":[],\"preferences\":[]}"}),
         "failed to parse extracted facts: duplicate field `preferences`"},
        {Script::text({"{\"styles\":null}"}),
         "failed to parse extracted facts: invalid type: null, expected a sequence"},
        {Script::text({"I found nothing worth keeping."}), ""},
        {Script::fails(ai::ProviderError::api("", "boom", false)), "memory extraction provider error: "},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.warning);
        // Each row captures its own log, so a warning from an earlier row cannot satisfy or spoil
        // the check of a later one.
        LogCapture logs;
        auto provider = std::make_shared<ScriptedProvider>("p");
        provider->push(std::move(row.script));
        ExtractionInput in;
        in.provider = provider;
        in.messages = {msg("user", "hello there")};
        EXPECT_FALSE(extract_memory_facts(in));
        const std::string text = logs.text();
        if (row.warning.empty()) {
            EXPECT_EQ(text.find("WARN"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(row.warning), std::string::npos) << text;
        }
    }
}

// The scripts are used up in order, one per call. Unlike the extraction, the curator call hands
// its caller the raw joined text or the error, so an empty answer can be told apart from a failed
// call.
TEST(FactExtraction, CuratorCallGivesTheWholeAnswer) {
    auto provider = std::make_shared<ScriptedProvider>("p");
    provider->push(Script::text({"{\"verdict\":", "\"keep_both\"}"}));
    provider->push(Script::answer({}));
    provider->push(Script::fails(ai::ProviderError::api("", "down", false)));
    auto answer = ask_memory_curator("compare these", provider, "aux-model");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "{\"verdict\":\"keep_both\"}");
    const auto sent = provider->requests()[0];
    EXPECT_EQ(sent.system, "You are a precise memory curator. Return only valid JSON.");
    EXPECT_EQ(sent.max_tokens, 4096);
    EXPECT_EQ(sent.model, "aux-model");
    EXPECT_EQ(sent.messages.at(0).content, "compare these");
    EXPECT_EQ(ask_memory_curator("x", provider, ""), std::string());  // ended at once: empty, no error
    auto failed = ask_memory_curator("x", provider, "");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("provider error: ")) << failed.error().message();
}

TEST(FactExtraction, AHungStreamEndsAtTheCallLimit) {
    auto provider = std::make_shared<ScriptedProvider>("p");
    Script hung = Script::answer({ai::StreamEvent::text_delta("{\"preferences\":")});
    // The stream sends half an object and then stays open, so only the 200 ms call limit can end
    // the extraction.
    hung.hold_open = true;
    provider->push(std::move(hung));
    ExtractionInput in;
    in.provider = provider;
    in.messages = {msg("user", "hello there")};
    in.call_limit = std::chrono::milliseconds(200);
    EXPECT_FALSE(extract_memory_facts(in));
    // The provider's request was cancelled with it.
    const auto sent = provider->requests();
    ASSERT_EQ(sent.size(), 1u);
    // The token is checked for presence first because the next line dereferences it. Cancelling
    // matters because returning alone would leave the provider working on a request nobody waits
    // for.
    ASSERT_TRUE(sent[0].cancel);
    EXPECT_TRUE(sent[0].cancel->is_cancelled());
}

}  // namespace
}  // namespace orvo::agent::memory
