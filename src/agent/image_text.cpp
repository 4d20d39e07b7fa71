/*
 * Takes the images out of chat messages and appends a labelled text for each to the same message.
 * The describer is asked once per image, in order.
 */
#include "agent/image_text.h"

#include <utility>

namespace orvo::agent {
namespace {

// The leading "]" closes the bracket that the label opens, so this text has to follow "[" and the
// label directly.
constexpr std::string_view no_description_note =
    "] The user attached an image, but this model cannot view images and automatic description was unavailable. "
    "Say so plainly and ask the user to describe it \xE2\x80\x94 do NOT claim no image was attached.";

}  // namespace

void replace_images_with_text(std::vector<ai::Message>& messages, const ImageDescriber& describe) {
    for (auto& m : messages) {
        if (!m.images) continue;
        const std::vector<ai::ImageContent> images = std::move(*m.images);
        // A moved-from optional still holds a value, so only the reset makes the message count as
        // having no images.
        m.images.reset();
        const std::size_t n = images.size();
        for (std::size_t i = 0; i < n; ++i) {
            std::string label = "Attached image";
            if (n != 1) label += " " + std::to_string(i + 1) + " of " + std::to_string(n);
            std::optional<std::string> description;
            if (describe) description = describe(images[i]);
            if (description) {
                m.content += "\n\n[" + label + "]\n" + *description;
            } else {
                m.content += "\n\n[" + label;
                m.content += no_description_note;
            }
        }
    }
}

}  // namespace orvo::agent
