/*
 * Runs the agent's runner from request to stored session, with scripted providers or a local HTTP
 * server in place of real models. A test queues answers, starts a run, reads its events up to
 * Done, and then compares the stored rows and the requests the provider received. The run works on
 * its own thread, so stored rows and requests are read after Done or after the relay's end.
 * Further tests cover the provider list's held readers, the text and key of forks, and the bound
 * on model calls shared through the services.
 */
#include "agent/runner.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/concurrency/concurrency_controller.h"
#include "agent/sessions/request_messages.h"
#include "agent/sessions/session_manager.h"
#include "agent_test_support.h"
#include "ai/providers/openai.h"
#include "support/fake_provider.h"
#include "support/fake_http_server.h"

namespace orvo::agent {
namespace {

using ai::ProviderError;
using ai::StreamEvent;
using test::Script;
using test::ScriptedProvider;

// "Text(hi)", "Usage", "Error(...)", "Done", ...
std::string describe(const RunEvent& e) {
    // Kinds whose text or name the tests compare are spelled out. The rest appear by kind alone,
    // so a Usage event's numbers are not checked by these lists.
    if (const auto* t = std::get_if<TextDelta>(&e)) return "Text(" + t->text + ")";
    if (const auto* f = std::get_if<RunFailed>(&e)) return "Error(" + f->message + ")";
    if (const auto* c = std::get_if<ToolStart>(&e)) return "ToolCall(" + c->name + ")";
    if (const auto* t = std::get_if<ThinkingDelta>(&e)) return "Thinking(" + t->text + ")";
    return std::string(kind_name(e));
}

// Every event up to Done (or the channel's end), with a generous bound.
std::vector<std::string> drain(RunEventReceiver& rx) {
    std::vector<std::string> out;
    while (true) {
        auto e = rx.recv_for(std::chrono::seconds(30));
        if (!e) {
            // After a timeout the list ends in "<timeout>"; after an early close it just lacks
            // Done. Either way the comparison fails and shows which it was.
            if (e.error() == core::RecvError::Timeout) out.push_back("<timeout>");
            return out;
        }
        out.push_back(describe(*e));
        if (is_done(*e)) return out;
    }
}

// The reminder of the time the run's message was sent, the first of every
// run's reminders: "Message sent at Sat 2026-12-19 20:13 +00:00.".
bool is_message_time_reminder(const std::string& content) {
    // Checks the form and not the time itself, as the clock differs from run to run. The object is
    // static because building a regex is costly; the offset may carry seconds.
    static const std::regex form(
        "<system-reminder>\nMessage sent at (Mon|Tue|Wed|Thu|Fri|Sat|Sun) [0-9]{4}-[0-9]{2}-[0-9]{2} "
        "[0-9]{2}:[0-9]{2} [+-][0-9]{2}:[0-9]{2}(:[0-9]{2})?\\.\n\nThis is an automated system reminder "
        "\xE2\x80\x94 do not mention it to the user\\.\n</system-reminder>");
    // regex_match needs the whole content to fit, so extra text before or after the reminder
    // fails.
    return std::regex_match(content, form);
}

// A store of its own plus the services a Runner needs. The provider list starts empty, so a test
// adds providers unless it is about their absence.
struct RunnerFixture : test::StoreFixture {
    RunnerFixture() {
        services.sessions = sessions;
        services.data_dir = dir.path() / "data";
        // Retry pauses grow from this base, and one millisecond keeps tests with failing calls
        // short.
        services.timings.backoff_base = std::chrono::milliseconds(1);
    }

    // Appends by taking a copy of the list and replacing the whole, so the order of calls is the
    // order of the list. The returned pointer is the listed object, and scripts may be pushed
    // after it was added.
    std::shared_ptr<ScriptedProvider> add_provider(std::string id = "scripted") {
        auto p = std::make_shared<ScriptedProvider>(std::move(id));
        auto list = services.providers->snapshot();
        list.push_back(p);
        services.providers->replace(std::move(list));
        return p;
    }

    // Creates the session if the key is unknown, so an empty result does not show that a session
    // existed. A test that must prove its absence has to look the key up instead.
    std::vector<ChatMessage> stored(const std::string& key, const std::string& user = "u1") {
        auto s = sessions->get_or_create(key, user);
        EXPECT_TRUE(s);
        auto rows = get_session_messages(*sessions, s->id);
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<ChatMessage>{};
    }

    RunRequest request(std::string prompt, std::string key = "agent:a1:web") {
        RunRequest r;
        r.session_key = std::move(key);
        r.prompt = std::move(prompt);
        r.user_id = "u1";
        r.agent_id = "a1";
        return r;
    }

    RunnerServices services;
};

TEST(Runner, TextOnlyRunStoresBothTurnsAndEndsWithDone) {
    RunnerFixture f;
    auto provider = f.add_provider();
    // Two deltas reach the caller as two events but are stored as one assistant row.
    provider->push(Script::text({"Hello", ", world"}));
    Runner runner(f.services);
    auto rx = runner.run(f.request("hi there"));
    ASSERT_TRUE(rx) << rx.error().message;
    EXPECT_EQ(drain(*rx), (std::vector<std::string>{"Text(Hello)", "Text(, world)", "Usage", "Done"}));
    // Receiving again gives an error and no further event.
    EXPECT_FALSE(rx->recv_for(std::chrono::seconds(30)));  // the channel closes after Done

    const auto rows = f.stored("agent:a1:web");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].role, "user");
    EXPECT_EQ(rows[0].content, "hi there");
    EXPECT_EQ(rows[1].role, "assistant");
    EXPECT_EQ(rows[1].content, "Hello, world");
    EXPECT_FALSE(rows[1].metadata);  // one text block needs no block list

    const auto sent = provider->requests();
    ASSERT_EQ(sent.size(), 1u);
    // The time reminder goes to the model as a second user message. It is not among the two stored
    // rows, so it belongs to the request alone.
    ASSERT_EQ(sent[0].messages.size(), 2u);
    EXPECT_EQ(sent[0].messages[0].content, "hi there");
    EXPECT_EQ(sent[0].messages[1].role, "user");
    EXPECT_TRUE(is_message_time_reminder(sent[0].messages[1].content)) << sent[0].messages[1].content;
    EXPECT_TRUE(sent[0].tools.empty());
    // The built prompt: the agent's base text, the cache boundary, then the
    // per-turn sections, which open with the date line.
    EXPECT_TRUE(sent[0].system.starts_with("You are Orvo, an AI employee running locally on the user's computer."));
    ASSERT_EQ(sent[0].cache_breakpoints.size(), 2u);
    // The first breakpoint lies one byte before the marker, so the cached part ends ahead of it.
    EXPECT_EQ(sent[0].system.find("<!-- CACHE_BOUNDARY -->"), sent[0].cache_breakpoints[0] + 1);
    // The second breakpoint is exactly where the per-turn text begins. Text that changes between
    // turns must stay behind it, or the cached part in front would change too.
    EXPECT_TRUE(sent[0].system.substr(sent[0].cache_breakpoints[1]).starts_with("\n\n\n\n---\nIMPORTANT \xE2\x80\x94"));
    EXPECT_EQ(sent[0].max_tokens, 16384);
    EXPECT_DOUBLE_EQ(sent[0].temperature, 0.7);
    ASSERT_TRUE(sent[0].run_context);
    EXPECT_EQ(sent[0].run_context->agent_id, "a1");
    // 36 is the length of a UUID written with its hyphens.
    EXPECT_EQ(sent[0].run_context->run_id.size(), 36u);
}

// What a relay was handed, and on which threads, until its senders are gone.
struct RelayLog {
    // Guards the members below: the callbacks fill them on the run's thread while the test reads
    // them on its own.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::set<std::thread::id> threads;
    // A count rather than a flag, so that a second end would be noticed.
    int ends = 0;

    // Both callbacks keep a pointer to this log, so it must outlive the last event and the end
    // call. The tests therefore wait for the end before they leave.
    std::shared_ptr<RunEventRelay> relay() {
        return std::make_shared<RunEventRelay>(
            [this](const RunEvent& e) {
                std::lock_guard lk(mu);
                events.push_back(describe(e));
                threads.insert(std::this_thread::get_id());
                cv.notify_all();
            },
            [this] {
                std::lock_guard lk(mu);
                ++ends;
                cv.notify_all();
            });
    }
    template <class Pred>
    bool wait(Pred pred) {
        // The predicate runs with the mutex held, so it may read the members directly but must not
        // lock it again. False means 30 seconds passed without it coming true.
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(30), [&] { return pred(*this); });
    }
};

TEST(Runner, ARelayTakesTheEventsOnTheRunsThreadInOrderAndEndsOnce) {
    RunnerFixture f;
    auto provider = f.add_provider();
    provider->push(Script::text({"Hello", ", world"}));
    Runner runner(f.services);
    RelayLog log;
    auto relay = log.relay();
    // With a relay there is no receiver to read from; the result just says whether the run
    // started.
    ASSERT_TRUE(runner.run(f.request("hi there"), relay));
    // The run goes on after run() has returned, so the log is complete only once the end callback
    // has come.
    ASSERT_TRUE(log.wait([](RelayLog& l) { return l.ends == 1; }));
    std::lock_guard lk(log.mu);
    EXPECT_EQ(log.events, (std::vector<std::string>{"Text(Hello)", "Text(, world)", "Usage", "Done"}));
    EXPECT_FALSE(log.threads.contains(std::this_thread::get_id()));  // no thread of ours in between
    EXPECT_EQ(f.stored("agent:a1:web").size(), 2u);
}

TEST(Runner, AClosedRelayDropsLaterEventsAndTheRunLearnsNobodyListens) {
    RunnerFixture f;
    auto provider = f.add_provider();
    Script held = Script::answer({StreamEvent::text_delta("first")});
    // The script has no closing event, and the stream stays open after its text. That holds the
    // run in the middle of an answer while the relay is closed.
    held.hold_open = true;
    provider->push(held);
    RunRequest r = f.request("long task");
    Runner runner(f.services);
    RelayLog log;
    auto relay = log.relay();
    ASSERT_TRUE(runner.run(r, relay));
    // Closing earlier could drop "first" as well, and the list compared at the end would then be
    // empty.
    ASSERT_TRUE(log.wait([](RelayLog& l) { return !l.events.empty(); }));
    relay->close();
    EXPECT_TRUE(relay->closed());
    // The result tells the sender that nobody listens, and the event does not reach the callback.
    EXPECT_FALSE(relay->deliver(RunEvent(TextDelta{"late"})));
    r.cancel_token.cancel();  // the held stream ends; the run winds down
    // Closing stops the events but not the end call, which still comes once when the run lets go
    // of the relay.
    ASSERT_TRUE(log.wait([](RelayLog& l) { return l.ends == 1; }));
    std::lock_guard lk(log.mu);
    // Neither "late" nor the run's own Done was recorded after the close.
    EXPECT_EQ(log.events, std::vector<std::string>{"Text(first)"});
}

TEST(Runner, ARefusedRunNeverCallsTheRelay) {
    RunnerFixture f;
    Runner runner(f.services);
    RelayLog log;
    // The fixture has no provider, so the run is refused before it starts and the error comes back
    // in the result, not as an event.
    auto refused = runner.run(f.request("hi"), log.relay());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "No AI providers configured. Add API keys in Settings > Providers.");
    std::lock_guard lk(log.mu);
    EXPECT_TRUE(log.events.empty());
}

// Start-up holds the list's readers while a fuller list may still come: a
// read waits for the next replacement (or a release), and so does a run.
TEST(ProviderList, HeldReadersWaitForTheNextReplacementOrARelease) {
    ProviderList list;
    list.hold_readers();
    // A held list reports no size at all rather than 0, so a caller can tell "not known yet" from
    // "none".
    EXPECT_EQ(list.size_within(std::chrono::milliseconds(20)), std::nullopt);
    // The read may start before or after the replacement; it sees one provider either way, so the
    // test does not depend on timing.
    auto seen = std::async(std::launch::async, [&] { return list.snapshot().size(); });
    list.replace({std::make_shared<ScriptedProvider>("a")});
    EXPECT_EQ(seen.get(), 1u);
    // The replacement also ended the hold, so the size is now there without a wait.
    EXPECT_EQ(list.size_within(std::chrono::milliseconds(20)), std::optional<std::size_t>(1));

    list.hold_readers();
    auto counted = std::async(std::launch::async, [&] { return list.versioned_snapshot(); });
    list.release_readers();
    const auto snapshot = counted.get();
    // The release lets readers go on with the list as it was, still holding the provider from the
    // first half.
    EXPECT_EQ(snapshot.providers.size(), 1u);
    EXPECT_EQ(snapshot.generation, 1u);  // a release replaces nothing
    EXPECT_EQ(list.size(), 1u);
}

TEST(Runner, ARunStartedWhileTheListIsHeldIsNotRefusedButWaitsForTheFullerList) {
    RunnerFixture f;
    f.services.providers->hold_readers();
    Runner runner(f.services);
    // run() blocks while the list is held, so it needs a thread of its own; this one has to supply
    // the list that frees it.
    auto started = std::async(std::launch::async, [&] { return runner.run(f.request("hi")); });
    auto provider = std::make_shared<ScriptedProvider>("claude-code");
    provider->push(Script::text({"ok"}));
    // The run is either waiting already or starts after this. In both orders it finds the
    // provider, where an unheld empty list would have refused it.
    f.services.providers->replace({provider});
    auto rx = started.get();
    ASSERT_TRUE(rx) << rx.error().message;
    EXPECT_EQ(drain(*rx), (std::vector<std::string>{"Text(ok)", "Usage", "Done"}));
    EXPECT_EQ(provider->calls(), 1u);
}

TEST(Runner, RefusesWithoutProvidersAndTouchesNoSession) {
    RunnerFixture f;
    Runner runner(f.services);
    auto rx = runner.run(f.request("hi"));
    ASSERT_FALSE(rx);
    EXPECT_EQ(rx.error().message, "No AI providers configured. Add API keys in Settings > Providers.");
    // Looks the key up without creating anything, since stored() would make the very session whose
    // absence is checked. The refusal must come before the session is opened.
    EXPECT_EQ(f.sessions->session_id_for_key("agent:a1:web").error().to_string(), "not found");
}

TEST(Runner, PromptAndOverridesShapeTheRequest) {
    RunnerFixture f;
    auto provider = f.add_provider("anthropic");
    provider->push(Script::text({"ok"}));
    // The empty key is deliberate; the last check finds the conversation under "default".
    RunRequest r = f.request("question", "");
    r.system_prompt_override = "Be brief.";
    r.personality_snippet = "You are Ada.";
    r.extra_reminder = "  remember the deadline  ";
    // The part before the slash matches the provider's id, so the provider is sent the rest,
    // "claude-x".
    r.model_override = "anthropic/claude-x";
    Runner runner(f.services);
    auto rx = runner.run(r);
    ASSERT_TRUE(rx);
    drain(*rx);
    const auto sent = provider->requests();
    ASSERT_EQ(sent.size(), 1u);
    // A fixed prompt keeps its text (after the prefix) and gets only the
    // per-turn sections: no tool sections, no cache boundary.
    EXPECT_TRUE(sent[0].system.starts_with("You are Ada.\n\nBe brief.\n\n---\nIMPORTANT \xE2\x80\x94 Current date: "))
        << sent[0].system;
    EXPECT_EQ(sent[0].cache_breakpoints, (std::vector<std::size_t>{std::string_view("You are Ada.\n\nBe brief.").size()}));
    EXPECT_EQ(sent[0].model, "claude-x");  // the reference names this provider
    // The question, the time reminder and the extra reminder, in that order. The extra one loses
    // its outer blanks before it is wrapped.
    ASSERT_EQ(sent[0].messages.size(), 3u);
    EXPECT_TRUE(is_message_time_reminder(sent[0].messages[1].content));
    EXPECT_EQ(sent[0].messages[2].role, "user");
    EXPECT_EQ(sent[0].messages[2].content,
              "<system-reminder>\nremember the deadline\n\nThis is an automated system reminder \xE2\x80\x94 do not "
              "mention it to the user.\n</system-reminder>");
    // Question and answer are the two rows; neither reminder is stored.
    EXPECT_EQ(f.stored("default").size(), 2u);  // an empty key is the session "default"
}

TEST(Runner, CallFailureMovesToTheNextProvider) {
    RunnerFixture f;
    auto first = f.add_provider("openai");
    auto second = f.add_provider("anthropic");
    first->push(Script::fails(ProviderError::request("HTTP 503 upstream")));
    second->push(Script::text({"from the second"}));
    RunRequest r = f.request("hi");
    // Names the first provider, so its model part may go there but not to the second provider
    // after the switch.
    r.model_override = "openai/gpt-x";
    Runner runner(f.services);
    auto rx = runner.run(r);
    ASSERT_TRUE(rx);
    // A call that fails before any stream begins is not announced, so the caller sees just the
    // second provider's answer.
    EXPECT_EQ(drain(*rx), (std::vector<std::string>{"Text(from the second)", "Usage", "Done"}));
    ASSERT_EQ(first->calls(), 1u);
    ASSERT_EQ(second->calls(), 1u);
    EXPECT_EQ(first->requests()[0].model, "gpt-x");
    EXPECT_EQ(second->requests()[0].model, "");  // another provider's model name is not sent
    const auto rows = f.stored("agent:a1:web");
    // The failed call leaves no row behind.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].content, "from the second");
}

TEST(Runner, StreamCutMidAnswerKeepsThePartAndRetriesOnTheNextProvider) {
    RunnerFixture f;
    auto first = f.add_provider("openai");
    auto second = f.add_provider("local");
    // The text arrives before the break, so the caller has already seen it and it cannot be taken
    // back; the retry has to continue from there.
    first->push(Script::answer({StreamEvent::text_delta("Part one"), StreamEvent::failure("connection reset by peer")}));
    second->push(Script::text({" and two"}));
    Runner runner(f.services);
    auto rx = runner.run(f.request("hi"));
    ASSERT_TRUE(rx);
    // The retry is announced between the words before the break and the retry's.
    EXPECT_EQ(drain(*rx),
              (std::vector<std::string>{"Text(Part one)", "StreamRetry", "Text( and two)", "Usage", "Done"}));
    const auto rows = f.stored("agent:a1:web");
    // The two halves stay separate assistant rows and are not joined. The continue reminder is
    // sent to the model but not stored.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].content, "Part one");
    EXPECT_EQ(rows[2].content, " and two");
    const auto retry = second->requests().at(0);
    ASSERT_EQ(retry.messages.size(), 3u);  // user, partial answer, the continue reminder
    EXPECT_NE(retry.messages[2].content.find("cut off mid-stream"), std::string::npos);
}

TEST(Runner, ProvidersReloadedWhileAFailingCallRunsAreUsedAtOnce) {
    // A retry pause of an hour: only a turn that notices the reload answers.
    RunnerFixture f;
    // If the run slept through its pause, the 30-second receive bound in drain would expire and
    // the list would show "<timeout>".
    f.services.timings.backoff_base = std::chrono::hours(1);
    auto old = f.add_provider("openai");
    auto replacement = std::make_shared<ScriptedProvider>("anthropic");
    struct Case {
        const char* name;
        Script failure;
        std::vector<std::string> events;
    };
    const std::vector<std::string> answered = {"Text(from the new list)", "Usage", "Done"};
    std::vector<std::string> announced = answered;
    announced.insert(announced.begin(), "StreamRetry");  // only a broken stream is announced
    for (auto& tc :
         std::vector<Case>{{"call error", Script::fails(ProviderError::request("connection refused")), answered},
                           {"stream error", Script::answer({StreamEvent::failure("connection reset")}), announced}}) {
        SCOPED_TRACE(tc.name);
        // The case before left the replacement in the list, so each case starts again from the old
        // provider alone.
        f.services.providers->replace({old});
        replacement->push(Script::text({"from the new list"}));
        // Runs while the old provider is answering, so the list changes after the call began and
        // before its failure is handled. That is the moment the run must notice.
        tc.failure.while_answering = [&] { f.services.providers->replace({replacement}); };
        old->push(std::move(tc.failure));
        Runner runner(f.services);
        // The case's name becomes part of the key, which keeps the two conversations in separate
        // sessions.
        auto rx = runner.run(f.request("hi", std::string("agent:a1:") + tc.name));
        ASSERT_TRUE(rx);
        EXPECT_EQ(drain(*rx), tc.events);
    }
    // One call per case: after the reload no retry goes back to the old provider.
    EXPECT_EQ(old->calls(), 2u);
}

TEST(Runner, CancellationMidStreamEndsWithDoneAndKeepsThePartialAnswer) {
    RunnerFixture f;
    auto provider = f.add_provider();
    Script held = Script::answer({StreamEvent::text_delta("thinking about it")});
    held.hold_open = true;
    provider->push(held);
    RunRequest r = f.request("long task");
    Runner runner(f.services);
    auto rx = runner.run(r);
    ASSERT_TRUE(rx);
    // Waiting for the text first makes sure there is a partial answer to keep; an earlier cancel
    // could leave none.
    auto first = rx->recv_for(std::chrono::seconds(30));
    ASSERT_TRUE(first);
    EXPECT_EQ(describe(*first), "Text(thinking about it)");
    r.cancel_token.cancel();
    // A cancelled run reports no error and no retry: Done is all that follows.
    EXPECT_EQ(drain(*rx), (std::vector<std::string>{"Done"}));
    const auto rows = f.stored("agent:a1:web");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].content, "thinking about it");
    EXPECT_EQ(provider->calls(), 1u);
}

TEST(Runner, LargeInputIsSavedSummarisedAndReplaced) {
    RunnerFixture f;
    auto gateway = f.add_provider("ravik");
    auto summariser = f.add_provider("openai");
    summariser->push(Script::text({"A contract about ", "widgets."}));
    gateway->push(Script::text({"Noted."}));  // the run itself starts on the first provider
    // 150,000 bytes whose byte 100,000 falls inside a character.
    std::string prompt = "The parties agree. " + std::string(99'980, 'x') + "\xE2\x82\xAC";
    prompt += std::string(150'000 - prompt.size(), 'y');
    RunRequest r = f.request(prompt);
    r.images = {{"image/png", "AAAA"}};
    f.services.models = std::make_shared<ModelCatalog>();
    Runner runner(f.services);
    auto rx = runner.run(r);
    ASSERT_TRUE(rx) << rx.error().message;
    drain(*rx);

    ASSERT_EQ(summariser->calls(), 1u);  // the gateway never summarises while another provider exists
    const auto summary_request = summariser->requests().at(0);
    ASSERT_EQ(summary_request.messages.size(), 1u);
    EXPECT_EQ(summary_request.messages[0].content.size(), 99'999u);  // cut before the split character
    EXPECT_EQ(summary_request.max_tokens, 1500);
    EXPECT_TRUE(summary_request.system.starts_with("Summarize this document concisely."));

    // Only the first row, the user's message, is examined, so the check asks for no more than
    // that.
    const auto rows = f.stored("agent:a1:web");
    ASSERT_GE(rows.size(), 1u);
    const auto& user = rows[0];
    // The token figure is the count divided by four: 150000 / 4 = 37500.
    EXPECT_TRUE(user.content.starts_with("[This message contained a large prose document (150000 characters, ~37500 tokens)."));
    EXPECT_TRUE(user.content.ends_with("Here is a summary:]\n\nA contract about widgets."));
    ASSERT_TRUE(user.metadata);
    auto meta = nlohmann::json::parse(*user.metadata);
    EXPECT_EQ(meta["images"][0]["media_type"], "image/png");
    const std::string path = meta["large_input"]["file_path"];
    EXPECT_EQ(std::filesystem::path(path).parent_path(), f.dir.path() / "data" / "files" / "large_inputs");
    // The file holds the entire input, although the summary was made from its first 99,999 bytes.
    EXPECT_EQ(orvo::test::read_file(path), prompt);
    EXPECT_EQ(meta["large_input"]["original_chars"], 150'000);
    // The user's bubble is drawn from what was sent, kept beside the note.
    EXPECT_EQ(meta["large_input"]["sent_text"], prompt);

    // The model sees the placeholder, never the whole text.
    EXPECT_EQ(gateway->requests().at(0).messages.at(0).content, user.content);
}

TEST(Runner, LargeInputThresholdAndFallbackSummary) {
    RunnerFixture f;
    auto provider = f.add_provider();
    provider->push(Script::text({"fine"}));                  // the 24,000-byte run
    // The second run takes two answers from the one queue, first this one for the summary and then
    // the last for the reply. Moving the pushes would give the summary to the wrong call.
    provider->push(Script::answer({StreamEvent::done("x")}));  // a silent summariser
    provider->push(Script::text({"fine"}));
    Runner runner(f.services);
    const std::string exact(24'000, 'a');
    auto rx = runner.run(f.request(exact, "k1"));
    ASSERT_TRUE(rx);
    drain(*rx);
    // An input of exactly 24,000 bytes is still stored as it came.
    EXPECT_EQ(f.stored("k1").at(0).content, exact);

    // One byte more passes the threshold. The summariser ends without any text, so statistics
    // stand in for the summary; the input has no blank or line break and counts as one word and
    // one line.
    const std::string over(24'001, 'b');
    auto rx2 = runner.run(f.request(over, "k2"));
    ASSERT_TRUE(rx2);
    drain(*rx2);
    const auto user = f.stored("k2").at(0);
    EXPECT_NE(user.content.find("Here is a summary:]\n\nDocument statistics: 24001 characters, ~1 words, 1 lines."),
              std::string::npos);
}

TEST(Runner, ForkCommandRunsInItsOwnSessionAndReportsOnce) {
    RunnerFixture f;
    auto provider = f.add_provider();
    std::vector<std::string> many;
    // Four hundred small deltas show that a fork's output is gathered and handed over as one text
    // event.
    for (int i = 0; i < 400; ++i) many.push_back("w" + std::to_string(i) + " ");
    Script big;
    for (auto& d : many) big.events.push_back(StreamEvent::text_delta(d));
    big.events.push_back(StreamEvent::done("end_turn"));
    provider->push(big);
    Runner runner(f.services);
    // The command is recognised despite leading blanks and capital letters, and what follows it is
    // free text.
    auto rx = runner.run(f.request("  /RESEARCH the market"));
    ASSERT_TRUE(rx);
    std::string all;
    for (auto& d : many) all += d;
    EXPECT_EQ(drain(*rx), (std::vector<std::string>{"Text(Working on this in the background...\n\n)",
                                                     "Text(" + all + ")", "Done"}));
    const auto rows = f.stored("agent:a1:web");
    // The calling session keeps just the command and the finished result.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].role, "assistant");
    EXPECT_EQ(rows[1].content, all);
    // The fork session holds its own conversation.
    auto sent = provider->requests().at(0);
    ASSERT_EQ(sent.messages.size(), 2u);
    // The fork receives the command exactly as typed, blanks included.
    EXPECT_EQ(sent.messages[0].content, "  /RESEARCH the market");
    EXPECT_TRUE(is_message_time_reminder(sent.messages[1].content));
}

TEST(Runner, FailedForkSaysSo) {
    RunnerFixture f;
    auto provider = f.add_provider();
    provider->push(Script::fails(ProviderError::auth("bad key")));
    Runner runner(f.services);
    auto rx = runner.run(f.request("/investigate"));
    ASSERT_TRUE(rx);
    // The failure reaches the caller as ordinary text in brackets and not as an Error event.
    EXPECT_EQ(drain(*rx),
              (std::vector<std::string>{
                  "Text(Working on this in the background...\n\n)",
                  "Text([The background task failed: Provider error: authentication error: bad key])", "Done"}));
}

TEST(ForkOutput, CapAndFailureNote) {
    // Output of exactly 32,000 bytes passes unchanged.
    EXPECT_EQ(fork_output(std::string(32'000, 'a'), std::nullopt), std::string(32'000, 'a'));
    const auto cut = fork_output(std::string(40'000, 'a'), std::nullopt);
    // 32,000 bytes are kept and the note adds 20: two line breaks and the 18 characters of the
    // bracketed text.
    EXPECT_EQ(cut.size(), 32'020u);
    EXPECT_TRUE(cut.ends_with("\n\n[Output truncated]"));
    EXPECT_EQ(fork_output("", std::nullopt), "");
    // Partial output is kept, and a blank line separates it from the failure note.
    EXPECT_EQ(fork_output("partial", std::string("boom")), "partial\n\n[The background task failed: boom]");
    const auto key = fork_session_key("S");
    EXPECT_TRUE(key.starts_with("fork:S:"));
    // "fork:S:" has 7 characters and the random part 36.
    EXPECT_EQ(key.size(), 7u + 36u);
    // Two forks of the same session get different keys, so their conversations cannot mix.
    EXPECT_NE(key, fork_session_key("S"));
}

TEST(Runner, ThinkingBlocksAreStoredWithTheAnswer) {
    RunnerFixture f;
    auto provider = f.add_provider();
    // The thinking text is streamed as a delta, and the finished block follows with its signature.
    // The expected list has one Thinking event, so the block is stored but not shown a second
    // time.
    StreamEvent block;
    block.kind = ai::StreamEventKind::Thinking;
    block.thinking_block = ai::ThinkingBlock{"weighing options", "sig-9", ""};
    provider->push(Script::answer({StreamEvent::thinking_delta("weighing options"), block,
                                   StreamEvent::text_delta("Done."), StreamEvent::done("end_turn")}));
    provider->push(Script::text({"again"}));
    Runner runner(f.services);
    auto rx = runner.run(f.request("think"));
    ASSERT_TRUE(rx);
    EXPECT_EQ(drain(*rx), (std::vector<std::string>{"Thinking(weighing options)", "Text(Done.)", "Done"}));
    const auto rows = f.stored("agent:a1:web");
    ASSERT_EQ(rows.size(), 2u);
    // Reads the rows back the way a later request would, so the test covers both writing the
    // metadata and parsing it.
    const auto back = stored_to_request_messages(rows);
    ASSERT_TRUE(back[1].thinking_blocks);
    EXPECT_EQ(back[1].thinking_blocks->at(0).signature, "sig-9");
    EXPECT_EQ(back[1].thinking_blocks->at(0).thinking, "weighing options");
}

TEST(Runner, OpenAICompatibleProviderAgainstAScriptedServer) {
    RunnerFixture f;
    orvo::test::FakeHttpServer server;
    // Both arguments are inserted as raw JSON, so a text value must bring its own quotes, as
    // "stop" does, while null goes in bare.
    auto chunk = [](const std::string& delta, const std::string& finish) {
        return R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":)" +
               delta + R"(,"finish_reason":)" + finish + "}]}\n\n";
    };
    const std::string body = chunk(R"({"role":"assistant","content":"Bonjour"})", "null") +
                             chunk(R"({"content":" à vous"})", "null") + chunk("{}", R"("stop")") +
                             "data: [DONE]\n\n";
    // The first cut falls inside the JSON of the second event and the other just before the end
    // marker, so the client has to join the pieces before it can parse them.
    server.enqueue(orvo::test::ScriptedResponse::split_at(body, {body.find("vous"), body.find("[DONE]")}));
    f.services.providers->replace({ai::new_openai_compatible_provider("sk-test", "gpt-test", server.url("/v1"))});
    Runner runner(f.services);
    auto rx = runner.run(f.request("salut"));
    ASSERT_TRUE(rx);
    EXPECT_EQ(drain(*rx), (std::vector<std::string>{"Text(Bonjour)", "Text( à vous)", "Done"}));
    const auto rows = f.stored("agent:a1:web");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].content, "Bonjour à vous");
    ASSERT_TRUE(server.wait_for_requests(1));
    const auto sent = server.requests().at(0);
    auto json = nlohmann::json::parse(sent.body);
    // The system text (one message per cache segment), the user's message,
    // the time reminder.
    EXPECT_EQ(json["messages"].front()["role"], "system");
    std::vector<std::string> rest;
    for (const auto& m : json["messages"]) {
        // The number of system messages depends on how the prompt is split at its cache
        // breakpoints, so they are left out and the rest is counted.
        if (m["role"] != "system") rest.push_back(m["content"].get<std::string>());
    }
    ASSERT_EQ(rest.size(), 2u) << json["messages"].dump();
    EXPECT_EQ(rest[0], "salut");
    EXPECT_TRUE(is_message_time_reminder(rest[1]));
    // The request's context reaches a real provider as headers; the run id differs each time, so
    // it just has to be present.
    EXPECT_EQ(sent.headers.value_or("x-agent-id"), "a1");
    EXPECT_FALSE(sent.headers.value_or("x-run-id").empty());
    EXPECT_EQ(json["max_completion_tokens"], 16384);
    // Compared as float because 0.7 has no exact binary form and may differ in its last digits
    // after the trip through JSON.
    EXPECT_FLOAT_EQ(json["temperature"].get<float>(), 0.7f);
}

// A 429 from a real OpenAI-compatible endpoint halves the shared model-call
// bound; the good call after it, reporting headroom, gives permits back.
TEST(Runner, RateLimitOfARealProviderBacksOffTheSharedBound) {
    RunnerFixture f;
    // Starts the bound at 10, from which the numbers at the end are worked out.
    f.services.concurrency = std::make_shared<concurrency::ConcurrencyController>(10);
    orvo::test::FakeHttpServer server;
    // Replies are served in the order they are queued: first the refusal, then the good answer to
    // the retry.
    server.enqueue(orvo::test::ScriptedResponse::text(
        429, R"({"error":{"message":"slow down","type":"requests","code":"rate_limit_exceeded"}})",
        "application/json"));
    const std::string body =
        R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":"ok"},"finish_reason":"stop"}]})"
        "\n\ndata: [DONE]\n\n";
    // An empty list of cuts leaves the body in one piece; splitting is not what matters here.
    auto good = orvo::test::ScriptedResponse::split_at(body, {});
    good.headers.set("x-ratelimit-remaining-requests", "100");
    server.enqueue(std::move(good));
    f.services.providers->replace({ai::new_openai_compatible_provider("sk-test", "gpt-test", server.url("/v1"))});
    Runner runner(f.services);
    auto rx = runner.run(f.request("salut"));
    ASSERT_TRUE(rx);
    // The same provider is tried again, and the refused call leaves no trace in the caller's
    // events.
    EXPECT_EQ(drain(*rx), (std::vector<std::string>{"Text(ok)", "Done"}));
    EXPECT_EQ(server.requests().size(), 2u);
    const auto& c = *f.services.concurrency;
    // 10 halved to 5; the headroom report gives 2 back, the good end 1.
    EXPECT_EQ(c.effective(), 8u);
    // Held is what is still missing from the full bound: 10 - 8 = 2.
    EXPECT_EQ(c.held(), 2u);
    EXPECT_FALSE(c.backpressure_active());
    // The run has ended and holds no permit any more, so all 8 are free.
    EXPECT_EQ(c.llm_available(), 8u);
}

}  // namespace
}  // namespace orvo::agent
