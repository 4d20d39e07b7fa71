#pragma once
// A "chat" frame from the interface: acknowledge it, take images named in
// the prompt, mask a typed secret, wake a paused agent, work out the session
// key, and either hand a message that mentions other agents to them or
// start the chat run on the "main" lane.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/provider.h"

namespace orvo::server {

struct AppState;

// `frame` is the whole parsed frame; its "data" member holds the message.
void dispatch_chat(const AppState& state, const nlohmann::json& frame);

// The images a prompt names by file path, and the prompt left for the model.
struct PromptImages {
    std::string prompt;
    std::vector<ai::ImageContent> images;
};

// Each white-space separated word of the prompt that names a readable
// png, jpg, jpeg, gif, bmp, webp or tiff file becomes an image; the words
// taken are removed and the text is tidied line by line ("What's in this
// image?" when nothing is left). With no image taken the prompt is kept
// exactly as it is.
PromptImages take_prompt_images(std::string_view prompt);

}  // namespace orvo::server
