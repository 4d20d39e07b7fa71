/*
 * Makes a chat frame's uploaded files usable by the model: the list is read from the frame,
 * inline_inbound_attachments writes its notes into the prompt, and the images are added to the
 * caller's.
 */
#include "server/attachments/frame_attachments.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "server/attachments/inbound_attachments.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::ws");
    return l;
}

}  // namespace

void take_frame_attachments(const AttachmentServices& services, const nlohmann::json& data, std::string& prompt,
                            std::vector<ai::ImageContent>& images) {
    const auto attachments = read_frame_attachments(data);
    if (attachments.empty()) return;
    auto inlined = inline_inbound_attachments(services, attachments, prompt);
    // The prompt may have gained notes even when there are no images.
    if (inlined.empty()) return;
    log().info("extracted images from attachments", {{"count", inlined.size()}});
    // Moved because the encoded images can be large; those already in the list stay in front.
    images.insert(images.end(), std::make_move_iterator(inlined.begin()), std::make_move_iterator(inlined.end()));
}

}  // namespace orvo::server
