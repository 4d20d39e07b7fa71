// Image descriptions through a local provider that speaks the provider
// interface: attached images replaced by labelled descriptions, screenshots
// in tool results described at once and stripped of their references, and
// the fixed texts when no description comes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/input/image_descriptions.h"
#include "core/channel.h"
#include "core/runtime.h"

namespace orvo::agent {
namespace {

// Describes an image as "seen <data>"; can refuse, stay silent, or hold
// every answer until `expect` requests have arrived (which shows that they
// were in flight together).
class Describer final : public ai::Provider, public std::enable_shared_from_this<Describer> {
public:
    // The two flags are separate abilities: seeing images in a message, and accepting them inside
    // tool results. By default it has only the first, which is the kind that needs descriptions
    // for screenshots.
    explicit Describer(bool images = true, bool tool_images = false) : images_(images), tool_images_(tool_images) {}
    std::string id() const override { return "vision"; }
    std::string name() const override { return "vision"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return tool_images_; }
    bool supports_images() const override { return images_; }

    ai::StreamResult stream(const ai::ChatRequest& request) override {
        // Held until stream returns, so the spawned task, which takes the same mutex first, waits
        // until then.
        std::unique_lock lk(mu_);
        requests_.push_back(request);
        // Wakes both kinds of waiter: tasks holding their answer until enough requests are in, and
        // a test blocked in wait_for_requests. The request is recorded before the refusal check,
        // so refused calls are counted too.
        cv_.notify_all();
        if (refuse) return std::unexpected(ai::ProviderError::request("no vision here"));
        auto [tx, rx] = core::channel<ai::StreamEvent>(8);
        // Throws when a request carries no image, so a caller that forgets to attach one fails
        // loudly.
        std::string data = request.messages.at(0).images.value().at(0).data;
        auto cancel = request.cancel.value_or(core::CancellationToken::none());
        // The task can outlive the caller's handle, so it holds a shared pointer to the describer.
        // That requires the object to be owned by a shared_ptr, which is why the tests create it
        // with make_shared.
        core::spawn([self = shared_from_this(), this, tx = std::move(tx), data, cancel]() mutable {
            {
                std::unique_lock lk(mu_);
                // With the default of 0 the condition holds at once and the answer isn't delayed.
                cv_.wait(lk, [&] { return requests_.size() >= expect || cancel.is_cancelled(); });
                if (silent) {
                    // The mutex is released before blocking, since otherwise requests() and
                    // further calls to stream would hang until the cancellation. The task then
                    // ends without having sent an event.
                    lk.unlock();
                    cancel.wait();
                    return;
                }
            }
            tx.send(ai::StreamEvent::text_delta("seen "));
            tx.send(ai::StreamEvent::text_delta(data));
            tx.send(ai::StreamEvent::done("end_turn"));
        });
        return std::move(rx);
    }
    // Returns a copy made under the lock, so a test can inspect it while tasks are still running.
    std::vector<ai::ChatRequest> requests() const {
        std::lock_guard lk(mu_);
        return requests_;
    }
    void wait_for_requests(std::size_t n) const {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return requests_.size() >= n; });
    }

    // Set these before the describer is handed over; stream reads them from then on.
    bool refuse = false;
    bool silent = false;
    std::size_t expect = 0;

private:
    bool images_, tool_images_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<ai::ChatRequest> requests_;
};

// Starts with a space because it follows the label on the same line, unlike a real description,
// which starts on a new one.
const std::string no_description_tail =
    " The user attached an image, but this model cannot view images and automatic description was unavailable. "
    "Say so plainly and ask the user to describe it \xE2\x80\x94 do NOT claim no image was attached.";
const std::string no_screen_visual =
    "\n\n[Screen Visual] A screenshot was captured (saved and available to the user), but automatic description "
    "was unavailable. Acknowledge the capture \xE2\x80\x94 do NOT say the tool returned no image.";

// Makes one message for each inner list, named m0, m1 and so on. An empty list leaves the images
// unset instead of storing an empty vector.
ai::ChatRequest with_images(std::vector<std::vector<std::string>> per_message) {
    ai::ChatRequest r;
    for (std::size_t i = 0; i < per_message.size(); ++i) {
        ai::Message m;
        m.role = "user";
        m.content = "m" + std::to_string(i);
        if (!per_message[i].empty()) {
            m.images.emplace();
            for (auto& d : per_message[i]) m.images->push_back(ai::ImageContent{"image/png", d});
        }
        r.messages.push_back(std::move(m));
    }
    return r;
}

TEST(ImageDescriptions, Prompts) {
    EXPECT_EQ(attached_image_prompt.size(), 600u);
    EXPECT_EQ(screenshot_prompt.size(), 902u);
    EXPECT_EQ(no_screen_visual.size(), 188u);
    EXPECT_TRUE(screenshot_prompt.ends_with("Do not invent content. No preamble."));
}

TEST(ImageDescriptions, AttachedImagesBecomeLabelledDescriptions) {
    auto d = std::make_shared<Describer>();
    // Covers both labels: a lone image gets no number, while three in one message are numbered
    // within that message, starting again from 1. The middle message has no image and must keep
    // its text.
    auto r = with_images({{"A"}, {}, {"B", "C", "D"}});
    describe_attached_images(r, d, "vision-model");
    EXPECT_EQ(r.messages[0].content, "m0\n\n[Attached image]\nseen A");
    EXPECT_EQ(r.messages[1].content, "m1");
    EXPECT_EQ(r.messages[2].content,
              "m2\n\n[Attached image 1 of 3]\nseen B\n\n[Attached image 2 of 3]\nseen C\n\n[Attached image 3 of 3]\n"
              "seen D");
    for (const auto& m : r.messages) EXPECT_FALSE(m.images.has_value());
    auto sent = d->requests();
    // One call for each image, 1 + 0 + 3, not one for each message. The fields checked on the
    // first request are the same for all four, so it doesn't matter which image it carried.
    ASSERT_EQ(sent.size(), 4u);
    const auto& q = sent[0];
    ASSERT_EQ(q.messages.size(), 1u);
    EXPECT_EQ(q.messages[0].role, "user");
    EXPECT_EQ(q.messages[0].content, "Describe this attached image.");
    ASSERT_TRUE(q.messages[0].images);
    EXPECT_EQ(q.messages[0].images->size(), 1u);
    EXPECT_EQ(q.system, attached_image_prompt);
    EXPECT_TRUE(q.static_system.empty());
    EXPECT_EQ(q.model, "vision-model");
    EXPECT_EQ(q.max_tokens, 600);
    EXPECT_EQ(q.temperature, 0.0);
    EXPECT_TRUE(q.tools.empty());
}

TEST(ImageDescriptions, NoDescriptionGivesTheFixedText) {
    auto refusing = std::make_shared<Describer>();
    refusing->refuse = true;
    auto silent = std::make_shared<Describer>();
    silent->silent = true;
    const std::pair<std::string, ai::ProviderHandle> cases[] = {
        {"no describer", nullptr}, {"the call fails", refusing}, {"no answer in time", silent}};
    for (const auto& [name, describer] : cases) {
        SCOPED_TRACE(name);
        auto r = with_images({{"A", "B"}});
        // The short limit matters for the silent describer, which would otherwise hold the test
        // for the default time. Each image keeps its own numbered label even when none could be
        // described.
        describe_attached_images(r, describer, "", std::chrono::milliseconds(200));
        EXPECT_EQ(r.messages[0].content, "m0\n\n[Attached image 1 of 2]" + no_description_tail +
                                             "\n\n[Attached image 2 of 2]" + no_description_tail);
        EXPECT_FALSE(r.messages[0].images.has_value());
    }
}

TEST(ImageDescriptions, TheDescriberIsTheFirstProviderThatSeesImages) {
    auto blind = std::make_shared<Describer>(false);
    auto seeing = std::make_shared<Describer>(true);
    auto later = std::make_shared<Describer>(true);
    EXPECT_EQ(image_describer({blind, seeing, later}), seeing);
    EXPECT_EQ(image_describer({blind}), nullptr);
    EXPECT_EQ(image_describer({}), nullptr);

    struct Case {
        std::string provider;
        std::optional<std::string_view> route;
        std::optional<std::string> catalogue;
        std::string model;
    };
    // The route's model is used only when the part before the slash equals the provider's id;
    // "open" doesn't match "openai/gpt". Otherwise the catalogue's model is taken, and without one
    // the result is empty. A route with no slash names no model, so it goes to the catalogue as
    // well.
    const Case cases[] = {
        {"openai", "openai/gpt-5.4", std::nullopt, "gpt-5.4"},
        {"anthropic", "openai/gpt-5.4", "claude-x", "claude-x"},
        {"anthropic", "openai/gpt-5.4", std::nullopt, ""},
        {"openai", "openai", "fallback", "fallback"},
        {"openai", std::nullopt, std::nullopt, ""},
        {"open", "openai/gpt", std::nullopt, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(vision_model(c.provider, c.route, c.catalogue), c.model) << c.provider;
}

// Tests append different endings to tell images apart. The describer echoes the data it receives,
// so its answer also shows that the part up to the comma was removed.
const std::string png = "data:image/png;base64,iVBORw0KGgo=";

TEST(ImageDescriptions, ScreenshotsAreDescribedTogetherAndLoseTheirReferences) {
    auto d = std::make_shared<Describer>(true, false);
    d->expect = 2;  // neither answers before both were asked
    // Only the two data addresses lead to a call. The web address gets the fixed text, and the
    // result without an image isn't touched.
    std::vector<ScreenshotResult> results{
        {"screen", "clicked OK", png + "AAAA"},
        {"read_file", "text", std::nullopt},
        {"browser", "opened page", "https://example.com/shot.png"},
        {"screen", "typed", png + "BBBB"},
    };
    ASSERT_TRUE(describe_tool_screenshots(results, d, true, core::CancellationToken::none(), "s1"));
    const std::string note =
        "\n\n\xE2\x9C\x93 Screenshot captured and will be delivered as an attachment in your reply to the user.";
    EXPECT_EQ(results[0].content, "clicked OK\n\n[Screen Visual]\nseen iVBORw0KGgo=AAAA" + note);
    EXPECT_EQ(results[1].content, "text");
    // The delivery note follows the fixed text as well, because the user receives the screenshot
    // whether or not it could be described.
    EXPECT_EQ(results[2].content, "opened page" + no_screen_visual + note);
    EXPECT_EQ(results[3].content, "typed\n\n[Screen Visual]\nseen iVBORw0KGgo=BBBB" + note);
    for (const auto& r : results) EXPECT_FALSE(r.image_url.has_value());
    auto sent = d->requests();
    ASSERT_EQ(sent.size(), 2u);  // the web address made no call
    std::vector<std::string> instructions{sent[0].messages[0].content, sent[1].messages[0].content};
    // The requests are in flight together and may be recorded in either order, so they are sorted
    // before being compared.
    std::sort(instructions.begin(), instructions.end());
    EXPECT_EQ(instructions, (std::vector<std::string>{"Action performed: screen \xE2\x80\x94 clicked OK",
                                                      "Action performed: screen \xE2\x80\x94 typed"}));
    EXPECT_EQ(sent[0].system, screenshot_prompt);
    EXPECT_EQ(sent[0].max_tokens, 200);
}

TEST(ImageDescriptions, ScreenshotsStayForAProviderThatTakesThem) {
    std::vector<ScreenshotResult> results{{"screen", "done", png}};
    ASSERT_TRUE(describe_tool_screenshots(results, std::make_shared<Describer>(true, true), true,
                                          core::CancellationToken::none(), "s1"));
    EXPECT_EQ(results[0].content, "done");
    EXPECT_EQ(results[0].image_url, png);
    // Without a provider the reference stays and the text is unchanged. Attached images behave
    // differently: there, a null describer leads to the fixed text.
    ASSERT_TRUE(describe_tool_screenshots(results, nullptr, true, core::CancellationToken::none(), "s1"));
    EXPECT_EQ(results[0].image_url, png);
}

TEST(ImageDescriptions, CancellingTheRunEndsTheScreenshotPass) {
    auto d = std::make_shared<Describer>(true, false);
    d->silent = true;
    std::vector<ScreenshotResult> results{{"screen", "a", png}, {"screen", "b", png}};
    core::CancellationToken cancel;
    std::thread canceller([&] {
        // Waits for both requests, so the cancellation arrives while the descriptions are pending
        // and not before the pass has begun.
        d->wait_for_requests(2);
        cancel.cancel();
    });
    // A non-fatal check, so that the join below is reached even if it fails; destroying a thread
    // that hasn't been joined ends the process.
    EXPECT_FALSE(describe_tool_screenshots(results, d, false, cancel, "s1"));
    canceller.join();
}

}  // namespace
}  // namespace orvo::agent
