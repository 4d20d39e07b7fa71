// The real program over its interface socket with a scripted model whose
// answer promises more work while the judge says it is not finished: the
// chat goes on by itself five times, then stops; switched off, it does not.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A fake model server plays both the assistant and the judge for a real program process, telling
// the requests apart by their text. PromisingProgram starts the process, registers the fake server
// as its provider and opens the interface socket; the tests then send chats and count completed
// runs, turns, judge requests and log lines. Three courses are covered: the continuation budget
// running out, the feature switched off, and a new message arriving during judging. Final counts
// are taken after the program has stopped, when no further request can come.
constexpr std::string_view kJudge = "You judge whether an AI assistant finished its turn";
// The words "list not finished" are the reason in the scripted verdict; change one and the other
// must follow.
constexpr std::string_view kContinuation =
    "Continue \xE2\x80\x94 your previous response committed to more work that isn't done yet: list not finished. "
    "Keep going and finish it.";

// One server-sent event: a data line closed by a blank line.
std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

// Streams an answer the way a chat completions endpoint does: a content chunk, a chunk with
// finish_reason "stop", then [DONE]. Empty text leaves out the content chunk, but the stream still
// ends properly.
orvo::test::ScriptedResponse says(std::string_view text) {
    std::string out;
    if (!text.empty())
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", std::string(text)}}}}})}});
    out += sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}});
    return orvo::test::ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
}

// The judge's request is looked for first, so it gets its verdict even if it would also pass as a
// side call. Side calls get an empty answer; everything else is a turn and gets the promise of
// more work.
orvo::test::ScriptedResponse promising_model(const orvo::test::RecordedRequest& req) {
    if (req.body.find(kJudge) != std::string::npos)
        return says(R"({"verdict":"continue","reason":"list not finished"})");
    if (orvo::test::is_side_call(req.body)) return says("");
    return says("I'll now do the rest.");
}

// The newest text the person (or the continuation) gave the model.
std::string last_user_text(const orvo::test::RecordedRequest& r) {
    // With exceptions off, a broken body parses to a discarded value, which is not an object, so
    // the result is empty text.
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("messages")) return {};
    const auto& messages = body["messages"];
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->value("role", "") != "user") continue;
        const json& content = (*it)["content"];
        // Content is either a plain string or an array of parts; the parts' texts are joined, and
        // a part without text adds nothing.
        std::string text = content.is_string() ? content.get<std::string>() : std::string();
        if (content.is_array())
            for (const auto& part : content) text += part.value("text", "");
        // Reminders also carry the user role, so the walk goes on to the next older message.
        if (!text.starts_with("<system-reminder>")) return text;
    }
    return {};
}

// The constructor stops at the first failed step and describes it in error. A test must check
// error before anything else, because ws stays empty when an early step fails.
struct PromisingProgram {
    explicit PromisingProgram(orvo::test::OrvoProcess::Options options = {},
                              orvo::test::FakeHttpServer::Handler model = promising_model)
        : orvo(std::move(options)) {
        if (!orvo.running()) {
            error = "the program did not start: " + orvo.error();
            return;
        }
        // The model must be ready before the provider is added, as the program may call it from
        // then on.
        vendor.set_handler(std::move(model));
        auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-e2e-secret");
        if (!created || created->status != 200) {
            error = "the provider was not added";
            return;
        }
        ws.emplace(orvo.port());
        if (!ws->ok()) error = "the interface socket did not open: " + ws->failure();
    }
    std::vector<orvo::test::RecordedRequest> turns() const { return orvo::test::turn_requests(vendor.requests()); }
    // Judge requests are told by their prompt text. They are not part of turns(), which is why the
    // first test can expect six turns beside five judgements.
    std::size_t judged() const {
        std::size_t n = 0;
        for (const auto& r : vendor.requests()) n += r.body.find(kJudge) != std::string::npos;
        return n;
    }
    // The session id is fixed, so a second message joins the same conversation; it needs its own
    // message id.
    void chat(const std::string& text, const std::string& id = "m-1") {
        ws->send(json{{"type", "chat"}, {"message_id", id}, {"data", {{"prompt", text}, {"session_id", "ac-e2e"}}}}
                     .dump());
    }
    // Sees only the output so far, so a line still to come has to be polled for.
    bool logged(std::string_view line) const { return orvo.output().find(line) != std::string::npos; }
    // Frames until `count` "chat_complete" frames came (each run ends with one).
    std::size_t completes_within(std::chrono::seconds bound, std::size_t count) {
        // The bound is checked between reads, and one read may wait five seconds, so a quiet
        // socket holds a 3s call for about five. Fewer than count is returned when time runs out.
        std::size_t seen = 0;
        const auto end = std::chrono::steady_clock::now() + bound;
        while (seen < count && std::chrono::steady_clock::now() < end) {
            auto t = ws->next_text(5s);
            if (!t) continue;
            seen += json::parse(*t).value("type", "") == "chat_complete";
        }
        return seen;
    }

    orvo::test::OrvoProcess orvo;
    orvo::test::FakeHttpServer vendor;
    std::optional<orvo::test::WsSession> ws;
    std::string error;
};

// The arithmetic: one answer to the person and five continuations make six turns. The first five
// answers are judged; the sixth meets the spent budget and is not.
TEST(AutoContinueProgram, APromiseGoesOnFiveTimesThenTheBudgetIsExhausted) {
    PromisingProgram app({.env = {{"ORVO_LOG", "debug"}}});  // the budget's end is a debug line
    ASSERT_EQ(app.error, "");
    app.chat("List ten things.");
    ASSERT_EQ(app.completes_within(120s, 6), 6u) << app.orvo.output();
    ASSERT_TRUE(orvo::test::eventually([&] { return app.judged() == 5; }, 30s)) << app.judged();
    ASSERT_TRUE(orvo::test::eventually(
        [&] { return app.orvo.output().find("auto-continue: budget exhausted") != std::string::npos; }, 30s));
    const auto turns = app.turns();
    ASSERT_EQ(turns.size(), 6u);
    EXPECT_EQ(last_user_text(turns[0]), "List ten things.");
    // Starts at 1, since turn 0 is the person's own message; each later one must be the
    // continuation with the judge's reason in it.
    for (std::size_t i = 1; i < turns.size(); ++i) EXPECT_EQ(last_user_text(turns[i]), kContinuation) << i;
    // The program is stopped before the counts are repeated, so a late seventh turn or sixth
    // judgement would show.
    app.ws->close();
    ASSERT_TRUE(app.orvo.stop());
    EXPECT_EQ(app.turns().size(), 6u);
    EXPECT_EQ(app.judged(), 5u);
    const auto out = app.orvo.output();
    std::size_t exhausted = 0;
    // Searching on from p + 1 counts every occurrence; the budget's end must be logged once, not
    // for each later event.
    for (auto p = out.find("auto-continue: budget exhausted"); p != std::string::npos;
         p = out.find("auto-continue: budget exhausted", p + 1))
        ++exhausted;
    EXPECT_EQ(exhausted, 1u);
}

TEST(AutoContinueProgram, SwitchedOffTheAnswerIsTheEnd) {
    // Upper case and surrounding blanks are deliberate: the switch must still be read as off.
    PromisingProgram app({.env = {{"ORVO_AUTO_CONTINUE", " OFF "}}});
    ASSERT_EQ(app.error, "");
    app.chat("List ten things.");
    ASSERT_EQ(app.completes_within(60s, 1), 1u) << app.orvo.output();
    // Nothing more comes: the socket stays quiet and no judge is asked.
    EXPECT_EQ(app.completes_within(3s, 1), 0u);
    app.ws->close();
    ASSERT_TRUE(app.orvo.stop());
    EXPECT_EQ(app.turns().size(), 1u);
    EXPECT_EQ(app.judged(), 0u);
}

// Opened once by the test; a model answer waits for it (at most `bound`).
class Gate {
public:
    void open() {
        std::lock_guard lk(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // The flag makes a wait after open() return at once and guards against spurious wakeups. When
    // the bound passes, the model simply answers, so a failed test does not leave a request
    // hanging.
    void wait(std::chrono::seconds bound) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, bound, [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Two gates fix the order: the first verdict is held until the second message's turn has begun,
// and the second answer is held until the verdict has been dealt with.
TEST(AutoContinueProgram, AMessageWhileTheJudgeThinksPreemptsTheContinuation) {
    // Shared ownership, because the server keeps a copy of the handler that uses the gates.
    auto judge_gate = std::make_shared<Gate>();
    auto second_gate = std::make_shared<Gate>();
    const auto model = [judge_gate, second_gate](const orvo::test::RecordedRequest& req) {
        if (req.body.find(kJudge) != std::string::npos) {
            // The second answer is finished; the first is judged once the test says so.
            if (req.body.find("Sure.") != std::string::npos) return says(R"({"verdict":"done"})");
            judge_gate->wait(15s);
            return says(R"({"verdict":"continue","reason":"list not finished"})");
        }
        if (orvo::test::is_side_call(req.body)) return says("");
        if (last_user_text(req) == "Something else.") {
            second_gate->wait(30s);
            return says("Sure.");
        }
        return says("I'll now do the rest.");
    };
    PromisingProgram app({.env = {{"ORVO_LOG", "debug"}}}, model);
    ASSERT_EQ(app.error, "");
    app.chat("List ten things.");
    ASSERT_TRUE(orvo::test::eventually([&] { return app.judged() == 1; }, 60s)) << app.orvo.output();
    // The person writes again while the first answer is judged; their run
    // is under way when the verdict comes.
    app.chat("Something else.", "m-2");
    // Two turns mean that the second message has reached the model; releasing the verdict earlier
    // could let a continuation start first.
    ASSERT_TRUE(orvo::test::eventually([&] { return app.turns().size() == 2; }, 60s));
    judge_gate->open();
    // The result is kept and checked only after the second gate is opened, so a failure here does
    // not leave that answer waiting.
    const bool preempted =
        orvo::test::eventually([&] { return app.logged("auto-continue: preempted during judging"); }, 30s);
    second_gate->open();
    EXPECT_TRUE(preempted);
    // The second answer is judged as well, and its "done" verdict ends the chat without a
    // continuation.
    ASSERT_TRUE(orvo::test::eventually([&] { return app.judged() == 2; }, 60s));
    app.ws->close();
    ASSERT_TRUE(app.orvo.stop());
    // No continuation ran: the first answer and the second message only.
    const auto turns = app.turns();
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(last_user_text(turns[1]), "Something else.");
    EXPECT_FALSE(app.logged("dispatching continuation"));
}

}  // namespace
}  // namespace orvo::server::test
