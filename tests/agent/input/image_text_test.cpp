// Images sent to a provider that cannot take them: described in the
// message's text, or a note that tells the model to ask the user.
#include "agent/input/image_text.h"

#include <gtest/gtest.h>

#include "agent/input/image_descriptions.h"
#include "agent/runner.h"
#include "agent_test_support.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using test::Script;
using test::ScriptedProvider;

const std::string note =
    "] The user attached an image, but this model cannot view images and automatic description was unavailable. "
    "Say so plainly and ask the user to describe it \xE2\x80\x94 do NOT claim no image was attached.";

ai::Message with_images(std::string content, std::vector<std::string> data) {
    ai::Message m;
    m.role = "user";
    m.content = std::move(content);
    std::vector<ai::ImageContent> images;
    for (auto& d : data) images.push_back({"image/png", std::move(d)});
    m.images = std::move(images);
    return m;
}

TEST(ImageText, LabelsDescriptionsAndTheNote) {
    // Describes every image but the one whose data is "blurry".
    std::vector<std::string> asked;
    const ImageDescriber describer = [&](const ai::ImageContent& image) -> std::optional<std::string> {
        asked.push_back(image.data);
        if (image.data == "blurry") return std::nullopt;
        return "a picture of " + image.data;
    };
    struct Case {
        const char* name;
        ai::Message message;
        const ImageDescriber* describe;
        std::string content;
        std::vector<std::string> asked;
    };
    ai::Message plain;
    plain.role = "assistant";
    plain.content = "no images here";
    const std::vector<Case> cases = {
        {"one image", with_images("look", {"cat"}), &describer, "look\n\n[Attached image]\na picture of cat", {"cat"}},
        {"two images count i of n",
         with_images("both", {"cat", "dog"}),
         &describer,
         "both\n\n[Attached image 1 of 2]\na picture of cat\n\n[Attached image 2 of 2]\na picture of dog",
         {"cat", "dog"}},
        {"an empty content starts with the two line feeds",
         with_images("", {"cat"}),
         &describer,
         "\n\n[Attached image]\na picture of cat",
         {"cat"}},
        {"a failed description gets the note",
         with_images("see", {"blurry", "dog"}),
         &describer,
         "see\n\n[Attached image 1 of 2" + note + "\n\n[Attached image 2 of 2]\na picture of dog",
         {"blurry", "dog"}},
        {"without a describer every image gets the note",
         with_images("x", {"cat"}),
         nullptr,
         "x\n\n[Attached image" + note,
         {}},
        {"an empty list is taken out too", with_images("x", {}), &describer, "x", {}},
        {"a message without images stays as it is", plain, &describer, "no images here", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        std::vector<ai::Message> messages = {c.message};
        replace_images_with_text(messages, c.describe ? *c.describe : ImageDescriber());
        EXPECT_EQ(messages[0].content, c.content);
        EXPECT_FALSE(messages[0].images);
        EXPECT_EQ(messages[0].role, c.message.role);
        EXPECT_EQ(asked, c.asked);
    }
}

// A provider that cannot take images, answering from a script.
class TextOnlyProvider final : public ai::Provider {
public:
    explicit TextOnlyProvider(std::string id) : inner_(std::make_shared<ScriptedProvider>(std::move(id))) {}
    std::string id() const override { return inner_->id(); }
    std::string name() const override { return inner_->name(); }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    ai::StreamResult stream(const ai::ChatRequest& r) override { return inner_->stream(r); }
    ScriptedProvider& script() { return *inner_; }

private:
    std::shared_ptr<ScriptedProvider> inner_;
};

// The first call goes to a provider without vision and fails; its image was
// described by the first provider that sees images. The retry on that
// provider gets the image unchanged: every attempt starts from the run's
// request, never from the rewritten copy.
TEST(ImageText, OnlyAttemptsOnAProviderWithoutVisionLoseTheirImages) {
    test::StoreFixture f;
    RunnerServices services;
    services.sessions = f.sessions;
    services.data_dir = f.dir.path() / "data";
    services.timings.backoff_base = std::chrono::milliseconds(1);
    auto blind = std::make_shared<TextOnlyProvider>("cli");
    auto seeing = std::make_shared<ScriptedProvider>("anthropic");
    services.providers->replace({blind, seeing});
    blind->script().push(Script::fails(ai::ProviderError::request("HTTP 503 upstream")));
    seeing->push(Script::text({"a cat"}));     // the description
    seeing->push(Script::text({"a cat, yes"}));  // the retry's answer

    RunRequest r;
    r.session_key = "agent:a1:web";
    r.prompt = "what is this?";
    r.user_id = "u1";
    r.images = {{"image/png", "iVBORw0KGgo="}};
    Runner runner(services);
    auto rx = runner.run(r);
    ASSERT_TRUE(rx);
    while (true) {
        auto e = rx->recv_for(std::chrono::seconds(30));
        ASSERT_TRUE(e);
        if (is_done(*e)) break;
    }
    const auto to_blind = blind->script().requests().at(0).messages.at(0);
    EXPECT_EQ(to_blind.content, "what is this?\n\n[Attached image]\na cat");
    EXPECT_FALSE(to_blind.images);
    const auto seen = seeing->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].system, attached_image_prompt);
    EXPECT_EQ(seen[0].max_tokens, attached_image_tokens);
    ASSERT_EQ(seen[0].messages.size(), 1u);
    EXPECT_EQ(seen[0].messages[0].content, attached_image_instruction);
    ASSERT_TRUE(seen[0].messages[0].images);
    EXPECT_EQ(seen[0].messages[0].images->at(0).data, "iVBORw0KGgo=");
    const auto to_seeing = seen[1].messages.at(0);
    EXPECT_EQ(to_seeing.content, "what is this?");
    ASSERT_TRUE(to_seeing.images);
    EXPECT_EQ(to_seeing.images->at(0).data, "iVBORw0KGgo=");
}

// With no provider that sees images the image gets the fixed note and no
// description is asked for.
TEST(ImageText, WithoutAProviderThatSeesImagesTheImageGetsTheNote) {
    test::StoreFixture f;
    RunnerServices services;
    services.sessions = f.sessions;
    services.data_dir = f.dir.path() / "data";
    auto blind = std::make_shared<TextOnlyProvider>("cli");
    services.providers->replace({blind});
    blind->script().push(Script::text({"I cannot see it"}));

    RunRequest r;
    r.session_key = "agent:a1:web";
    r.prompt = "what is this?";
    r.user_id = "u1";
    r.images = {{"image/png", "iVBORw0KGgo="}};
    Runner runner(services);
    auto rx = runner.run(r);
    ASSERT_TRUE(rx);
    while (true) {
        auto e = rx->recv_for(std::chrono::seconds(30));
        ASSERT_TRUE(e);
        if (is_done(*e)) break;
    }
    const auto sent = blind->script().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].messages.at(0).content, "what is this?\n\n[Attached image" + note);
    EXPECT_FALSE(sent[0].messages.at(0).images);
}

}  // namespace
}  // namespace orvo::agent
