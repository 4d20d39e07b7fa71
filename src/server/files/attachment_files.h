#pragma once
// Attachments the interface uploads and loads again: a copy in the uploads
// folder of the data directory, named "{first 8 of the file id}-{name}", and
// when the account is signed in, the file in the OrvoAI file store.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "server/http/cloud_answer.h"
#include "types/error.h"
#include "wire/answers.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// <data dir>/files/uploads, created with its parents; none when the data
// directory cannot be found or the folder cannot be made.
std::optional<std::filesystem::path> uploads_dir();

// Not empty, each character a hex digit or "-".
bool is_attachment_file_id(std::string_view id);

struct AttachmentFiles {
    std::shared_ptr<db::Store> store;
    std::string cloud_api_url;
    // A cloud file larger than this is refused without being read whole.
    std::size_t max_fetched_bytes = std::size_t{100} << 20;
};

struct UploadedFile {
    std::string filename;      // as the client sent it
    std::string content_type;
    std::string content;
};

// Keeps the copy and, signed in, stores the file in the cloud: the cloud's
// attachment record, else the local-only one (id, name, type, size and
// URL). The cloud never fails the upload.
types::Result<wire::answers::UploadFileAnswer> upload_attachment(const AttachmentFiles& files, UploadedFile file);

// The bytes of file `id`: the local copy when there is one, else fetched
// from the cloud (at most 100 MiB); 409 when it is not here and the data
// folder is not linked to an account.
std::expected<std::string, CloudFailure> attachment_bytes(const AttachmentFiles& files, std::string_view id);

// The type the file is answered with: the asked one for image (not SVG),
// video and audio types that are valid header values, else octet-stream.
std::string attachment_answer_type(std::optional<std::string_view> asked);

}  // namespace orvo::server
