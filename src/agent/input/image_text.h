#pragma once
// Images in a request for a provider that cannot take them: each image
// leaves its message and a text about it is appended to the message's
// content, its description when one can be had, else a note telling the
// model to ask the user.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.h"

namespace orvo::agent {

// A description of one image, or nothing when none could be had.
using ImageDescriber = std::function<std::optional<std::string>(ai::ImageContent)>;

// "Attached image", or "Attached image {i} of {n}" when a message has more.
std::string attached_image_label(std::size_t index, std::size_t count);

// Every message of `messages`, in order, its images one after another;
// without a describer every image gets the note.
void replace_images_with_text(std::vector<ai::Message>& messages, const ImageDescriber& describe);

}  // namespace orvo::agent
