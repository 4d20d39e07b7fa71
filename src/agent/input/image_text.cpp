/*
 * Replaces the images of each message by labelled texts at the end of its content, using the
 * describer's answer or else a fixed note.
 */
#include "agent/input/image_text.h"

#include <utility>

namespace orvo::agent {
namespace {

constexpr std::string_view no_description_note =
    "] The user attached an image, but this model cannot view images and automatic description was unavailable. "
    "Say so plainly and ask the user to describe it \xE2\x80\x94 do NOT claim no image was attached.";

}  // namespace

// The index counts from 1: index 2 of 3 gives "Attached image 2 of 3".
std::string attached_image_label(std::size_t index, std::size_t count) {
    if (count == 1) return "Attached image";
    return "Attached image " + std::to_string(index) + " of " + std::to_string(count);
}

void replace_images_with_text(std::vector<ai::Message>& messages, const ImageDescriber& describe) {
    for (auto& m : messages) {
        if (!m.images) continue;
        std::vector<ai::ImageContent> images = std::move(*m.images);
        m.images.reset();
        // Taken once, so that every label of a message names the same total.
        const std::size_t n = images.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::string label = attached_image_label(i + 1, n);
            std::optional<std::string> description;
            // Each image is handed over for good, which spares a copy of its data; the slot isn't
            // read again.
            if (describe) description = describe(std::move(images[i]));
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
