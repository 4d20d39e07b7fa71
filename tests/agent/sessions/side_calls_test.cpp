// Side calls beside a run: the route they take, the white-space trim, and
// the chat title's text and answer handling against a scripted provider.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/sessions/chat_title.h"
#include "agent/side_call.h"
#include "core/text.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using test::Script;
using test::ScriptedProvider;

ChatMessage msg(std::string role, std::string content) {
    ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

TEST(SideCallRoute, AuxThenTheRunsProviderThenTheFirstThatIsNotTheGateway) {
    auto ravik = std::make_shared<ScriptedProvider>("ravik");
    auto openai = std::make_shared<ScriptedProvider>("openai");
    auto local = std::make_shared<ScriptedProvider>("local");
    // The order matters: with no usable name the route falls to the first provider other than
    // "ravik", which is "openai" here.
    const std::vector<ai::ProviderHandle> all{ravik, openai, local};
    struct Case {
        std::vector<ai::ProviderHandle> providers;
        std::string aux;
        std::string run_model;
        ai::ProviderHandle provider;
        std::string model;
    };
    // An aux route of the form provider/model is tried first, then the run's model, then the
    // fallback provider with an empty model. "missing/tiny" names no provider in the list, so
    // "local/big" decides; "noslash" and "gpt-only" have no provider part, so they select nothing.
    // The gateway is taken when it is the sole provider.
    const std::vector<Case> cases{
        {all, "local/tiny", "openai/gpt", local, "tiny"},
        {all, "missing/tiny", "local/big", local, "big"},
        {all, "noslash", "", openai, ""},
        {all, "", "gpt-only", openai, ""},
        {{ravik}, "", "", ravik, ""},
    };
    for (const auto& c : cases) {
        auto route = choose_side_route(c.providers, c.aux, c.run_model);
        ASSERT_TRUE(route) << c.aux << " " << c.run_model;
        EXPECT_EQ(route->provider, c.provider) << c.aux << " " << c.run_model;
        EXPECT_EQ(route->model, c.model) << c.aux << " " << c.run_model;
    }
    // With no providers there is no route, even though aux names one.
    EXPECT_FALSE(choose_side_route({}, "local/tiny", ""));
}

TEST(SideCallRoute, TheCheapModelReplacesTheModelOnlyOnItsOwnProvider) {
    auto ravik = std::make_shared<ScriptedProvider>("ravik");
    auto openai = std::make_shared<ScriptedProvider>("openai");
    auto local = std::make_shared<ScriptedProvider>("local");
    const std::vector<ai::ProviderHandle> all{ravik, openai, local};
    struct Case {
        std::string aux;
        std::string run_model;
        std::string cheap;
        ai::ProviderHandle provider;
        std::string model;
    };
    // The cheap model does not choose the provider. That is settled first from aux and the run's
    // model, and the cheap name then replaces the model if its provider part matches. So
    // "local/small" does not move the fourth row away from openai, whose model stays empty.
    const std::vector<Case> cases{
        {"", "local/big", "local/small", local, "small"},  // the run's provider has a cheap model
        {"", "local/big", "openai/mini", local, "big"},    // another vendor's cheap model is not taken
        {"", "", "openai/mini", openai, "mini"},           // the first provider that is not the gateway
        {"", "", "local/small", openai, ""},
        {"local/tiny", "openai/gpt", "openai/mini", local, "tiny"},  // the user's route wins
        {"", "local/big", "", local, "big"},
    };
    for (const auto& c : cases) {
        auto route = choose_side_route(all, c.aux, c.run_model, c.cheap);
        ASSERT_TRUE(route) << c.run_model << " " << c.cheap;
        EXPECT_EQ(route->provider, c.provider) << c.run_model << " " << c.cheap;
        EXPECT_EQ(route->model, c.model) << c.run_model << " " << c.cheap;
    }
}

TEST(SideCallRoute, TrimsUnicodeWhiteSpace) {
    // The bytes are UTF-8 for a no-break space (U+00A0) and an ideographic space (U+3000), which a
    // trim limited to ASCII would leave in place.
    EXPECT_EQ(core::trim_unicode("\xC2\xA0 Title\xE3\x80\x80\n"), "Title");
    EXPECT_EQ(core::trim_unicode(" \t\n"), "");
    // The last character takes two bytes. Trimming has to go by whole characters, or its final
    // byte could be cut off.
    EXPECT_EQ(core::trim_unicode("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(ChatTitle, ConversationTextCutsPerMessageAndInTotal) {
    const std::string long_text(250, 'a');
    // The 250 letters are cut to 200, and the role label is not counted in that limit. The last
    // argument is the largest number of messages to take.
    EXPECT_EQ(title_conversation_text({msg("user", long_text), msg("assistant", "ok")}, 4),
              "user: " + std::string(200, 'a') + "\nassistant: ok");
    // A two-byte character across byte 300 is left out whole: 206 + 1 + 11
    // + 81 bytes come before it.
    std::string wide = std::string(81, 'b');
    // The message is 81 + 20 = 101 bytes, below the cut per message, so just the limit on the
    // total applies. The first two-byte character would fill bytes 300 and 301, so the text ends
    // at 299.
    for (int i = 0; i < 10; ++i) wide += "\xC3\xA9";
    const std::string text = title_conversation_text({msg("user", long_text), msg("assistant", wide)}, 4);
    EXPECT_EQ(text.size(), 299u);
    EXPECT_TRUE(text.ends_with("bb"));
    // With more messages than the limit, the earliest ones are used, not the latest.
    EXPECT_EQ(title_conversation_text({msg("user", "1"), msg("user", "2"), msg("user", "3")}, 2), "user: 1\nuser: 2");
}

TEST(ChatTitle, AnswerHandling) {
    // Text that arrived before the stream failed is still used as the title. A call that fails
    // before giving text, as in the last case, yields none.
    Script error_after_text;
    error_after_text.events = {ai::StreamEvent::text_delta("Partial Title"), ai::StreamEvent::failure("cut")};
    struct Case {
        std::string name;
        Script script;
        std::optional<std::string> title;
    };
    // Length is checked against 100: a title of exactly 100 passes, and one of 101 is rejected
    // rather than shortened. An answer that is empty after trimming also gives no title.
    std::vector<Case> cases{
        {"trimmed", Script::text({"  Fixing Login Bug \n"}), "Fixing Login Bug"},
        {"white_space_only", Script::text({" \n "}), std::nullopt},
        {"exactly_100", Script::text({std::string(100, 't')}), std::string(100, 't')},
        {"over_100", Script::text({std::string(101, 't')}), std::nullopt},
        {"error_after_text", error_after_text, "Partial Title"},
        {"call_fails", Script::fails(ai::ProviderError::api("", "down", false)), std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new provider for each case keeps the request count at that case's own single call. The
        // ASSERT on the count also guards the [0] accesses after it.
        ScriptedProvider p;
        p.push(c.script);
        EXPECT_EQ(generate_chat_title(p, "user: hi", "m"), c.title);
        ASSERT_EQ(p.requests().size(), 1u);
        EXPECT_EQ(p.requests()[0].system, chat_title_instruction);
        EXPECT_EQ(p.requests()[0].model, "m");
    }
}

TEST(ChatTitle, AHungProviderEndsAtTheLimit) {
    ScriptedProvider p;
    Script hung;
    hung.events = {ai::StreamEvent::text_delta("Never Stored")};
    // Keeps the stream open after its one piece of text, so that the 100 ms limit is what ends the
    // call. Unlike the error case above, the text received so far is thrown away.
    hung.hold_open = true;
    p.push(hung);
    EXPECT_EQ(generate_chat_title(p, "user: hi", "", std::chrono::milliseconds(100)), std::nullopt);
}

}  // namespace
}  // namespace orvo::agent
