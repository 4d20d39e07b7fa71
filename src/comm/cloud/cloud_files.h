#pragma once
// Files held by the OrvoAI cloud: uploading one for a message, fetching one
// by id.
//
//   auto attachment = comm::upload_file(*client, bytes, "report.pdf", "application/pdf");
//   auto bytes = comm::fetch_file(*client, attachment->file_id);
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "comm/cloud/kinn_records.h"

namespace orvo::comm {

class CloudClient;

// POST /api/v1/files/upload, multipart with one part "file" (the filename
// and content type given), on a client of its own (10 s to connect, 120 s
// in all). Texts: "invalid mime type: {}" (nothing sent), "upload failed:
// {}", "upload returned {status}: {body}", "decode upload response: {}".
std::expected<Attachment, std::string> upload_file(const CloudClient& client, std::string data,
                                                   std::string_view filename, std::string_view mime_type);

inline constexpr std::size_t kMaxFetchedFileBytes = std::size_t{512} << 20;

// Why a fetch gave no bytes.
struct FileFetchError {
    enum class Kind : std::uint8_t {
        Request,   // refused before sending, or the request failed
        Status,    // OrvoAI answered with a status that is not 2xx
        TooLarge,  // the file is larger than the fetch allows
    };
    Kind kind = Kind::Request;
    std::string message;

    bool is(Kind k) const { return kind == k; }
    const std::string& to_string() const { return message; }
};

// GET /api/v1/files/{id}: the bytes, reading no more of the answer than
// `max_bytes` allows. Texts: "fetch failed: {}" (Request), "OrvoAI returned
// {status}: {body}" (Status), and fetch_too_large_text(max_bytes) ("read
// body: file larger than 512 MiB" for the default; TooLarge).
std::expected<std::string, FileFetchError> fetch_file(const CloudClient& client, std::string_view file_id,
                                                      std::size_t max_bytes = kMaxFetchedFileBytes);
std::string fetch_too_large_text(std::size_t max_bytes);

}  // namespace orvo::comm
