#pragma once
// Text descriptions of images for providers that cannot take them: a side
// call sends one image with an instruction to a provider that can see it,
// and the text it streams back takes the image's place. Attached images of a
// request become labelled descriptions in their message; screenshots in tool
// results become "[Screen Visual]" notes and lose their reference. Each call
// is bounded by 60 s; a failed or empty call gives the fixed text that says
// no description was available.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/input/image_text.h"
#include "ai/provider.h"
#include "core/cancellation.h"

namespace orvo::agent {

inline constexpr std::string_view attached_image_prompt =
    "You are the eyes of an AI agent whose own model cannot see images. The user attached this image to their message. "
    "Describe it so the agent can answer them as if it had seen it itself.\n"
    "\n"
    "Cover what the image IS (photo, screenshot, diagram, document scan, chart), what it shows, and transcribe any "
    "text that is legible \xE2\x80\x94"
    " verbatim for short text, faithfully summarised for long passages. If it is a document or receipt, give the "
    "figures and fields, not an impression. Be concrete; omit nothing the user is likely asking about.\n"
    "\n"
    "Report only what you can actually see. Do not invent content. No preamble.";

inline constexpr std::string_view screenshot_prompt =
    "You are the eyes of an AI agent whose own model cannot see images. Describe this screenshot \xE2\x80\x94"
    " it may be the user's whole desktop, an app window, or a web page \xE2\x80\x94"
    " so the agent can answer the user and decide what to do next. Be concrete and concise.\n"
    "\n"
    "WHAT: 2-4 sentences on what is actually visible \xE2\x80\x94"
    " the app(s)/window(s) in focus, what the user appears to be looking at, and any prominent text, titles, files, or "
    "UI you can read. If it is a desktop, name the visible apps and any notable windows or files.\n"
    "BLOCKER: <none | auth-required | captcha | paywall | cookie-banner | age-gate | rate-limited> \xE2\x80\x94"
    " only relevant for web pages; use 'none' otherwise.\n"
    "ELEMENTS: up to 5 things the agent might act on, each as '<description> @ (<x>,<y>)' (approximate center points). "
    "Omit this section entirely if nothing is interactive.\n"
    "\n"
    "Report only what you can actually see. Do not invent content. No preamble.";

inline constexpr std::string_view attached_image_instruction = "Describe this attached image.";
inline constexpr std::int32_t attached_image_tokens = 600;
inline constexpr std::int32_t screenshot_tokens = 200;
inline constexpr std::chrono::milliseconds description_timeout{60'000};

// The model a description goes to: the part after "/" of the catalogue's
// vision route when the part before it is the provider's id, else the
// catalogue's model for the provider, else empty (the provider's default).
std::string vision_model(std::string_view provider_id, std::optional<std::string_view> vision_route,
                         std::optional<std::string> catalogue_model);

// One side call: the text streamed back (as received, up to an error or the
// end), or nothing when the call failed, gave no text or passed `timeout`.
std::optional<std::string> describe_image(ai::ImageContent image, std::string instruction,
                                          const ai::ProviderHandle& provider, std::string_view system,
                                          std::int32_t max_tokens, std::string model = {},
                                          std::chrono::milliseconds timeout = description_timeout,
                                          const core::CancellationToken& cancel = core::CancellationToken::none());

// The provider that describes attached images: the first of the list that
// takes images; none when no provider does.
ai::ProviderHandle image_describer(const std::vector<ai::ProviderHandle>& providers);

// Replaces every attached image of the request by a labelled description
// appended to its message's text, one image at a time; without a describer
// each gets the no-description text.
void describe_attached_images(ai::ChatRequest& request, const ai::ProviderHandle& describer,
                              const std::string& model = {}, std::chrono::milliseconds timeout = description_timeout);

// One tool result of an iteration as the screenshot pass sees it.
struct ScreenshotResult {
    std::string tool_name;
    std::string content;
    std::optional<std::string> image_url;
};

// When `next_provider` (the provider the next request goes to) cannot take
// images in tool results: every result with an image reference gets its
// description (all described at once) or the no-description text, loses
// the reference and, with `attach_note`, gets the delivery note. False when
// the run was cancelled first.
bool describe_tool_screenshots(std::vector<ScreenshotResult>& results, const ai::ProviderHandle& next_provider,
                               bool attach_note, const core::CancellationToken& cancel, std::string_view session_id,
                               const std::string& model = {}, std::chrono::milliseconds timeout = description_timeout);

}  // namespace orvo::agent
