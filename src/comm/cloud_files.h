#pragma once
// Files held by the OrvoAI cloud: uploading one for a message, fetching one
// by id.
//
//   auto attachment = comm::upload_file(*client, bytes, "report.pdf", "application/pdf");
//   auto bytes = comm::fetch_file(*client, attachment->file_id);
#include <expected>
#include <string>
#include <string_view>

#include "comm/kinn_records.h"

namespace orvo::comm {

class CloudClient;

// POST /api/v1/files/upload, multipart with one part "file" (the filename
// and content type given), on a client of its own (10 s to connect, 120 s
// in all). Texts: "invalid mime type: {}" (nothing sent), "upload failed:
// {}", "upload returned {status}: {body}", "decode upload response: {}".
std::expected<Attachment, std::string> upload_file(const CloudClient& client, std::string data,
                                                   std::string_view filename, std::string_view mime_type);

// GET /api/v1/files/{id}: the bytes. Texts: "fetch failed: {}", "OrvoAI
// returned {status}: {body}", "read body: file larger than 512 MiB".
std::expected<std::string, std::string> fetch_file(const CloudClient& client, std::string_view file_id);

}  // namespace orvo::comm
