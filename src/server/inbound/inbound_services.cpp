/*
 * Builds the attachment services from the inbound ones, with an empty initialiser for the last
 * member.
 */
#include "server/inbound/inbound_services.h"

#include "server/attachments/inbound_attachments.h"

namespace orvo::server {

AttachmentServices inbound_attachment_services(const InboundServices& s) {
    return AttachmentServices{s.store, s.uploads_dir, s.cloud_api_url, s.ravik_url, {}};
}

}  // namespace orvo::server
