#pragma once
// The files the interface uploaded for a chat message (the frame's
// "attachments"), made usable by the model the same way as a cloud
// message's attachments (inbound_attachments.h).
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/provider.h"
#include "comm/comm_plugin.h"

namespace orvo::server {

struct AttachmentServices;

// The list when every entry has the record's shape ("fileId", "filename",
// "mimeType", "url" texts and "size" a count required; "thumbnailUrl" a
// text, "width" and "height" counts and "duration" a number when present);
// none otherwise.
std::vector<comm::Attachment> read_frame_attachments(const nlohmann::json& data);

// Appends the attachments' images to `images` and their notes to `prompt`.
void take_frame_attachments(const AttachmentServices& services, const nlohmann::json& data, std::string& prompt,
                            std::vector<ai::ImageContent>& images);

}  // namespace orvo::server
