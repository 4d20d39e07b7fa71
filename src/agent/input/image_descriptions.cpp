/*
 * Turns images into text through a side call to a model that can see them. Both entry points, for
 * attached images and for tool screenshots, end in describe_image, which sends one image and
 * gathers the streamed text until the end, an error, the time limit or a cancellation. Attached
 * images are described one after another on the calling thread. Screenshots are described in
 * parallel tasks that report over a channel, and the calling thread alone edits the results.
 */
#include "agent/input/image_descriptions.h"

#include <memory>
#include <mutex>
#include <utility>

#include "ai/image_data.h"
#include "core/channel.h"
#include "core/log.h"
#include "core/runtime.h"

namespace orvo::agent {
namespace {

const core::Logger& sidecar_log() {
    static const core::Logger logger("orvo_agent::sidecar");
    return logger;
}
const core::Logger& runner_log() {
    static const core::Logger logger("orvo_agent::runner");
    return logger;
}

constexpr std::string_view no_description_screenshot =
    "\n"
    "\n"
    "[Screen Visual] A screenshot was captured (saved and available to the user), but automatic description was "
    "unavailable. Acknowledge the capture \xE2\x80\x94"
    " do NOT say the tool returned no image.";
constexpr std::string_view delivery_note =
    "\n"
    "\n"
    "\xE2\x9C\x93"
    " Screenshot captured and will be delivered as an attachment in your reply to the user.";

}  // namespace

// Only the first slash splits the route, so the model part may hold more of them: for provider
// "a", the route "a/b/c" gives "b/c". A route without a slash, or for another provider, falls
// through to the catalogue's model.
std::string vision_model(std::string_view provider_id, std::optional<std::string_view> vision_route,
                         std::optional<std::string> catalogue_model) {
    if (vision_route) {
        if (auto slash = vision_route->find('/');
            slash != std::string_view::npos && vision_route->substr(0, slash) == provider_id) {
            return std::string(vision_route->substr(slash + 1));
        }
    }
    return catalogue_model.value_or(std::string());
}

std::optional<std::string> describe_image(ai::ImageContent image, std::string instruction,
                                          const ai::ProviderHandle& provider, std::string_view system,
                                          std::int32_t max_tokens, std::string model, std::chrono::milliseconds timeout,
                                          const core::CancellationToken& cancel) {
    if (!provider) return std::nullopt;
    ai::ChatRequest r;
    ai::Message m;
    m.role = "user";
    m.content = std::move(instruction);
    m.images = std::vector<ai::ImageContent>{std::move(image)};
    r.messages.push_back(std::move(m));
    r.system = std::string(system);
    r.model = std::move(model);
    r.max_tokens = max_tokens;
    r.temperature = 0;
    r.enable_thinking = false;
    // Our own token, so that a call given up at its time-out closes its
    // stream; the caller's cancellation reaches it too.
    const core::CancellationToken call = cancel.child();
    r.cancel = call;
    // Covers each way out of the function, the early return on a failed stream included, so no
    // exit needs its own cancel.
    core::CancelOnDrop stop(call);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto stream = provider->stream(r);
    if (!stream) {
        sidecar_log().debug("sidecar description failed: " + stream.error().to_string());
        return std::nullopt;
    }
    std::string text;
    while (true) {
        // Worked out afresh for each event, so the limit covers the whole answer and not each gap:
        // with 60 s, an event at 45 s leaves 15 s for the rest.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Past the deadline the difference is negative; the clamp turns it into a wait of zero.
        auto e = stream->recv_until(call, std::max(left, std::chrono::milliseconds(0)));
        if (!e) break;
        if (e->kind == ai::StreamEventKind::Error || e->kind == ai::StreamEventKind::Done) break;
        if (e->kind == ai::StreamEventKind::Text) text += e->text;
    }
    // Text that arrived before the loop ended is kept, however it ended; only an empty answer
    // counts as no description.
    if (text.empty()) return std::nullopt;
    return text;
}

// The order of the list is the order of preference, and null handles are skipped.
ai::ProviderHandle image_describer(const std::vector<ai::ProviderHandle>& providers) {
    for (const auto& p : providers) {
        if (p && p->supports_images()) return p;
    }
    return nullptr;
}

void describe_attached_images(ai::ChatRequest& request, const ai::ProviderHandle& describer, const std::string& model,
                              std::chrono::milliseconds timeout) {
    ImageDescriber describe;
    if (describer) {
        // Capturing by reference holds because the describer is called only inside
        // replace_images_with_text, before this function returns. No cancellation token is passed
        // on, so the time limit alone bounds each call, and three images may take three times that
        // limit.
        describe = [&](ai::ImageContent image) {
            return describe_image(std::move(image), std::string(attached_image_instruction), describer,
                                  attached_image_prompt, attached_image_tokens, model, timeout);
        };
    }
    replace_images_with_text(request.messages, describe);
}

bool describe_tool_screenshots(std::vector<ScreenshotResult>& results, const ai::ProviderHandle& next_provider,
                               bool attach_note, const core::CancellationToken& cancel, std::string_view session_id,
                               const std::string& model, std::chrono::milliseconds timeout) {
    // True means the run may go on, also when there was nothing to do; in this case the results
    // keep their image references.
    if (!next_provider || next_provider->accepts_tool_result_images()) return true;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].image_url) positions.push_back(i);
    }
    if (positions.empty()) return true;
    // Every description at once; each sends its position and text back, and
    // the results are changed here only, one answer at a time.
    const core::CancellationToken pass = cancel.child();
    // When the function returns early, this cancels the descriptions still under way.
    core::CancelOnDrop stop(pass);
    auto [tx, rx] = core::unbounded_channel<std::pair<std::size_t, std::optional<std::string>>>();
    for (std::size_t pos : positions) {
        std::string instruction =
            "Action performed: " + results[pos].tool_name + " \xE2\x80\x94 " + results[pos].content;
        // The task owns copies of all it uses, because after a cancelled run it can outlive this
        // function and its arguments. It never touches the results themselves.
        core::Runtime::global().post(
            [tx, pos, reference = *results[pos].image_url, instruction = std::move(instruction), next_provider, model,
             timeout, pass]() mutable {
                std::optional<std::string> description;
                // A reference that can't be decoded still sends an empty answer. The loop below
                // counts one answer per position and would otherwise wait for one that never
                // comes.
                if (auto image = ai::decode_data_url(reference)) {
                    description = describe_image(ai::ImageContent{image->media_type, image->data},
                                                 std::move(instruction), next_provider, screenshot_prompt,
                                                 screenshot_tokens, std::move(model), timeout, pass);
                }
                (void)tx.send(std::make_pair(pos, std::move(description)));
            },
            "screenshot description");
    }
    for (std::size_t done = 0; done < positions.size(); ++done) {
        // Answers arrive in the order the calls finish, so the position sent along, not the loop
        // counter, picks the result. On cancellation the results already handled keep their
        // changes.
        auto answer = rx.recv_until(cancel, std::nullopt);
        // A cancelled run wins over answers that its cancellation cut short.
        if (!answer || cancel.is_cancelled()) {
            runner_log().info("run cancelled during sidecar verification", {{"session_id", session_id}});
            return false;
        }
        auto& result = results[answer->first];
        if (answer->second) {
            result.content += "\n\n[Screen Visual]\n" + *answer->second;
        } else {
            result.content += no_description_screenshot;
        }
        result.image_url.reset();
    }
    // Added in a pass of its own after the descriptions, so the note comes last in the content,
    // and also follows a screenshot whose description failed.
    if (attach_note) {
        for (std::size_t pos : positions) results[pos].content += delivery_note;
    }
    return true;
}

}  // namespace orvo::agent
