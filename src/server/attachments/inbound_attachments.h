#pragma once
// The files a message carries, made usable by the model before its run:
// each attachment's bytes come from the local uploads folder when a copy
// is there, else from the OrvoAI file store; a small image is handed to the
// model as an image, everything else is saved in the uploads folder, audio
// is transcribed, and the prompt gets one bracketed note per attachment that
// tells the model what became of it. Nothing here fails the message: every
// failure becomes that attachment's note.
//
// A file id shorter than 8 characters or holding anything but hex digits
// and "-" is never looked up or saved locally (its first 8 characters name
// the local copy); files above 100 MiB are not saved.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/audio_transcription.h"
#include "ai/provider.h"
#include "comm/comm_plugin.h"

namespace orvo::db {
class Store;
}
namespace orvo::comm {
class CloudClient;
}

namespace orvo::server {

inline constexpr std::uint64_t kMaxSavedAttachmentBytes = 100ull * 1024 * 1024;

struct AttachmentServices {
    std::shared_ptr<db::Store> store;
    std::filesystem::path uploads_dir;  // empty: no local copies, nothing saved
    std::string cloud_api_url;          // where the file store is
    std::string ravik_url;              // the gateway's speech-to-text for OrvoAI accounts
    ai::TranscriptionLimits limits;     // downloads and transcription alike
};

// Over the store, the uploads folder of the data directory and the
// configured cloud and gateway addresses.
AttachmentServices attachment_services(std::shared_ptr<db::Store> store, std::string cloud_api_url,
                                       std::string ravik_url);

// "{} KB" below 1 MiB (whole KiB, rounded down), else "{:.1} MB".
std::string attachment_size_label(std::uint64_t size);

// Its extension (case-insensitive) is an audio one, else its type is "audio/...".
bool is_audio_attachment(std::string_view filename, std::string_view mime_type);

// At least 8 characters, each a hex digit or "-".
bool is_local_file_id(std::string_view file_id);

// The uploads-folder entry "{first 8 of the id}-..." (first found), none for
// an id that may not be looked up locally or when the folder cannot be read.
std::optional<std::filesystem::path> find_local_upload(const std::filesystem::path& uploads_dir,
                                                       std::string_view file_id);

// GET {api}/api/v1/files/{id} with the client's token: the bytes, or
// "fetch failed: {}", "OrvoAI returned {status}: {body}", "read body: {}".
std::expected<std::string, std::string> download_cloud_file(const comm::CloudClient& client,
                                                            std::string_view file_id,
                                                            ai::TranscriptionLimits limits = {});

// The first active "openai" profile with a key (its base URL, else OpenAI's),
// else the first active "orvoai" profile with a key (the gateway's /v1).
std::optional<ai::TranscriptionService> choose_transcription_service(const db::Store* store,
                                                                     std::string_view ravik_url);

// Appends the audio note (transcript, or why there is none) and, with a
// saved path, where the file is.
void transcribe_audio_attachment(const AttachmentServices& s, std::string_view bytes, std::string_view file_name,
                                 std::string_view size_label, const std::optional<std::string>& saved_path,
                                 std::string& prompt);

// The inlined images, in order; `prompt` gets the other attachments' notes.
std::vector<ai::ImageContent> inline_inbound_attachments(const AttachmentServices& s,
                                                         const std::vector<comm::Attachment>& attachments,
                                                         std::string& prompt);

}  // namespace orvo::server
