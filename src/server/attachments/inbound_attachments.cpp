/*
 * Makes a message's attachments usable by the model. inline_inbound_attachments takes them one by
 * one: the bytes come from a local upload or else from the cloud, an image within the size limit
 * is returned for inlining, audio is transcribed into the prompt, and other files are saved and
 * their path noted. A file that cannot be fetched leaves a note in the prompt for the model to
 * pass on, and the loop goes on to the next one. The uploads folder is shared by lookup and
 * saving, which must agree on how files are named.
 */
#include "server/attachments/inbound_attachments.h"

#include <array>
#include <cstdio>
#include <sys/stat.h>

#include "ai/image_data.h"
#include "comm/cloud/cloud_client.h"
#include "config/data_dir.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/provider_queries.h"
#include "net/http_client.h"
#include "net/http_types.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

constexpr std::array<std::string_view, 9> kAudioExtensions = {"m4a", "mp3",  "mp4",  "ogg", "wav",
                                                              "flac", "mpeg", "mpga", "webm"};

// Keeps what follows the last slash, so "../../plan.pdf" becomes "plan.pdf" and a folder in the
// sent name has no say in where the file is written. A name that ends in a slash gives an empty
// text.
std::string final_component(std::string_view name) {
    const auto cut = name.find_last_of('/');
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// Begins with a newline, so each note stands on its own line after the user's text. The three
// escaped bytes are a long dash in UTF-8.
std::string note(std::string_view name, std::string_view size, std::string_view rest) {
    return "\n[Attached: " + std::string(name) + " (" + std::string(size) + ") \xE2\x80\x94 " + std::string(rest) +
           "]";
}

std::string audio_note(std::string_view name, std::string_view size, std::string_view rest) {
    return "\n[Audio: " + std::string(name) + " (" + std::string(size) + ") \xE2\x80\x94 " + std::string(rest) + "]";
}

// The path the bytes were written to in the uploads folder, none when they
// could not be (or may not be) saved.
std::optional<std::string> save_upload(const AttachmentServices& s, const comm::Attachment& a,
                                       std::string_view bytes) {
    // The id is checked first because its first eight characters become part of the file name
    // below.
    if (s.uploads_dir.empty() || !is_local_file_id(a.file_id) || bytes.size() > kMaxSavedAttachmentBytes)
        return std::nullopt;
    const std::string name = final_component(a.filename);
    // A NUL would end the path early when it is handed to the system.
    if (name.find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(s.uploads_dir, ec);
    if (ec) return std::nullopt;
    // The same prefix that find_local_upload looks for, so an attachment met again is read from
    // disk, not downloaded. Id "1a2b3c4d-55" with "docs/plan.pdf" gives "1a2b3c4d-plan.pdf"; the
    // prefix also makes an ordinary file name of an empty name or "..".
    const auto path = s.uploads_dir / (a.file_id.substr(0, 8) + "-" + name);
    // Mode 0600 lets the owner alone read and write the file.
    if (!core::write_file_atomic(path, bytes, 0600)) return std::nullopt;
    return core::to_utf8_lossy(path.string());
}

}  // namespace

AttachmentServices attachment_services(std::shared_ptr<db::Store> store, std::string cloud_api_url,
                                       std::string ravik_url) {
    AttachmentServices s;
    s.store = std::move(store);
    // Without a data directory the folder stays empty, which turns off both the local lookup and
    // the saving.
    if (auto dir = config::resolve_data_dir()) s.uploads_dir = *dir / "files" / "uploads";
    s.cloud_api_url = std::move(cloud_api_url);
    s.ravik_url = std::move(ravik_url);
    return s;
}

std::string attachment_size_label(std::uint64_t size) {
    // Rounds down to whole kilobytes: 1023 bytes read "0 KB" and 1048575 read "1023 KB". From
    // 1048576 on it shows megabytes, so 1572864 bytes give k = 1536 and "1.5 MB".
    const std::uint64_t k = size / 1024;
    if (size < 1048576) return std::to_string(k) + " KB";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(k) / 1024.0);
    return buf;
}

// The extension is tried first and the declared type second, so "talk.mp4" counts as audio even
// when sent as video/mp4.
bool is_audio_attachment(std::string_view filename, std::string_view mime_type) {
    const std::string name = final_component(filename);
    const auto dot = name.find_last_of('.');
    // A leading dot starts no extension, so ".mp3" is judged by its type. The last dot of ".." is
    // at position 1, hence the separate test.
    if (dot != std::string::npos && dot != 0 && name != "..") {
        const std::string ext = core::lowercase_unicode(std::string_view(name).substr(dot + 1));
        for (auto e : kAudioExtensions) {
            if (ext == e) return true;
        }
    }
    return mime_type.starts_with("audio/");
}

// At least eight characters, all hex digits or dashes, since callers cut an eight-character prefix
// from the id and use it in a file name. "deadbeef" passes; "file_123" does not.
bool is_local_file_id(std::string_view file_id) {
    if (file_id.size() < 8) return false;
    for (char c : file_id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
    }
    return true;
}

std::optional<std::filesystem::path> find_local_upload(const std::filesystem::path& uploads_dir,
                                                       std::string_view file_id) {
    if (uploads_dir.empty() || !is_local_file_id(file_id)) return std::nullopt;
    // The rest of the id plays no part in the match.
    const std::string prefix = std::string(file_id.substr(0, 8)) + "-";
    std::error_code ec;
    std::filesystem::directory_iterator it(uploads_dir, ec);
    if (ec) return std::nullopt;
    // is_regular_file follows links, so the separate is_symlink test is what rules out a link to a
    // plain file.
    for (const auto& entry : it) {
        // Only a plain file is a copy: a folder or a link there is passed over.
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        if (core::to_utf8_lossy(entry.path().filename().string()).starts_with(prefix)) return entry.path();
    }
    return std::nullopt;
}

std::expected<std::string, std::string> download_cloud_file(const comm::CloudClient& client,
                                                            std::string_view file_id,
                                                            ai::TranscriptionLimits limits) {
    // Encoded so that a slash or question mark in the id stays part of the last path segment.
    const std::string url = client.api_base_url() + "/api/v1/files/" + net::percent_encode(file_id);
    // Asked before the token is attached, so a refused address is never sent it.
    if (auto refusal = comm::cloud_token_refusal(url)) return std::unexpected("fetch failed: " + *refusal);
    auto req = net::HttpRequest::get(url);
    req.header("authorization", "Bearer " + comm::cloud_client_token(client));
    req.connect_timeout = limits.connect;
    req.timeout = limits.total;
    auto res = client.http().send(req);
    if (!res) return std::unexpected("fetch failed: " + res.error().message);
    if (!res->ok()) {
        // The answer's body becomes part of the error, which the caller writes to the log and into
        // the prompt.
        return std::unexpected("OrvoAI returned " + std::to_string(res->status) + " " +
                               std::string(net::status_reason(res->status)) + ": " + res->body);
    }
    return std::move(res->body);
}

std::optional<ai::TranscriptionService> choose_transcription_service(const db::Store* store,
                                                                     std::string_view ravik_url) {
    if (!store) return std::nullopt;
    auto profiles = db::list_auth_profiles(*store);
    if (!profiles) return std::nullopt;
    // A profile whose active flag is unset counts as inactive, and one without a key is passed
    // over.
    auto active = [](const db::AuthProfile& p) { return p.is_active.value_or(0) == 1 && !p.api_key.empty(); };
    // A full pass for OpenAI comes first, so an active OpenAI profile wins even when an OrvoAI one
    // stands before it in the list. Its own base URL, when set, replaces the default.
    for (const auto& p : *profiles) {
        if (p.provider == "openai" && active(p)) {
            return ai::TranscriptionService{p.api_key, p.base_url.value_or(std::string(ai::kOpenAiBaseUrl))};
        }
    }
    // An OrvoAI account speaks through the gateway, with its own key: the
    // public bot id is never sent as a credential.
    for (const auto& p : *profiles) {
        if (p.provider == "orvoai" && active(p)) return ai::TranscriptionService{p.api_key, std::string(ravik_url) + "/v1"};
    }
    return std::nullopt;
}

// Adds one note for the outcome: no service, no speech, a transcript, or an error. Where there is
// no transcript, the note tells the model to say so and not invent the contents.
void transcribe_audio_attachment(const AttachmentServices& s, std::string_view bytes, std::string_view file_name,
                                 std::string_view size_label, const std::optional<std::string>& saved_path,
                                 std::string& prompt) {
    const auto service = choose_transcription_service(s.store.get(), s.ravik_url);
    if (!service) {
        prompt += audio_note(file_name, size_label,
                             "no transcription provider is configured, so its contents are unknown. Tell the user "
                             "to add an OpenAI key or sign in to OrvoAI.");
    } else if (auto text = ai::transcribe(*service, bytes, file_name, s.limits)) {
        // An empty transcript is a success of its own kind; without this branch the prompt would
        // announce a transcript and show nothing.
        if (text->empty()) {
            prompt += audio_note(file_name, size_label,
                                 "transcribed, but no speech was found in it. Say so rather than guessing at its "
                                 "contents.");
        } else {
            // The bracket closes before the transcript, so the spoken text stands apart from the
            // note.
            prompt += "\n[Audio: " + std::string(file_name) + " (" + std::string(size_label) +
                      ") \xE2\x80\x94 transcript follows]\n" + *text;
        }
    } else {
        // The result declared in the condition above is still in scope here, and now holds the
        // error.
        const std::string error = text.error().to_string();
        log().warn("transcription failed", {{"file", std::string(file_name)}, {"error", error}});
        prompt += audio_note(file_name, size_label,
                             "transcription failed: " + error +
                                 ". Tell the user you could not listen to it; do NOT guess at what it says.");
    }
    // Added after each of the outcomes, so the model can reach the file even when it was not
    // transcribed.
    if (saved_path) prompt += "\n[The audio file is saved at " + *saved_path + ".]";
}

std::vector<ai::ImageContent> inline_inbound_attachments(const AttachmentServices& s,
                                                         const std::vector<comm::Attachment>& attachments,
                                                         std::string& prompt) {
    std::vector<ai::ImageContent> images;
    if (attachments.empty()) return images;
    // Made once for the whole list. It stays null without a store or when no client can be had,
    // and then only local copies can be read.
    std::shared_ptr<comm::CloudClient> client;
    if (s.store) {
        if (auto c = comm::cloud_client_for_tools(*s.store, s.cloud_api_url)) client = *c;
    }
    for (const auto& a : attachments) {
        // The label shows the size the message claims, not the length of the bytes read.
        const std::string size = attachment_size_label(a.size);
        std::string bytes;
        std::optional<std::string> saved;
        // A local copy spares the download and works without a cloud account.
        if (auto local = find_local_upload(s.uploads_dir, a.file_id)) {
            auto read = core::read_file(*local);
            if (!read) {
                log().warn("local attachment unreadable", {{"path", *local}, {"error", read.error().message()}});
                prompt += note(a.filename, size,
                               "the saved copy could not be read: " + read.error().message() +
                                   ". Tell the user the attachment is unavailable.");
                // An unreadable local copy is not looked for in the cloud; the note stands in for
                // it.
                continue;
            }
            bytes = std::move(*read);
            // Set so that the saving step below does not write a second copy.
            saved = core::to_utf8_lossy(local->string());
        } else if (client) {
            auto got = download_cloud_file(*client, a.file_id, s.limits);
            if (!got) {
                log().warn("failed to download attachment", {{"file_id", a.file_id}, {"error", got.error()}});
                prompt += note(a.filename, size,
                               "download failed: " + got.error() +
                                   ". Tell the user the attachment did not arrive; do NOT answer as if nothing was "
                                   "attached.");
                continue;
            }
            bytes = std::move(*got);
        } else {
            log().warn("no local copy and no API client", {{"file_id", a.file_id}});
            prompt += note(a.filename, size,
                           "could not be retrieved (not signed in to OrvoAI, and no local copy). Tell the user the "
                           "attachment did not arrive.");
            continue;
        }
        bool too_large_image = false;
        // Decided from the bytes themselves, whatever the file name or declared type says.
        if (auto media = ai::image_media_type(bytes)) {
            std::string data = ai::base64_encode(bytes);
            // The limit is on the encoded text, which has 4 characters for each 3 bytes: an image
            // of 3,000,000 bytes is measured as 4,000,000.
            if (data.size() <= ai::max_image_base64_bytes) {
                images.push_back(ai::ImageContent{std::move(*media), std::move(data)});
                // An inlined image gets no note, and a downloaded one is not written to disk.
                continue;
            }
            log().warn("image too large to inline; saving to disk instead", {{"file_id", a.file_id}, {"size", a.size}});
            too_large_image = true;
        }
        // Comes before the audio branch because the transcription note names the saved path.
        if (!saved) saved = save_upload(s, a, bytes);
        if (is_audio_attachment(a.filename, a.mime_type)) {
            transcribe_audio_attachment(s, bytes, a.filename, size, saved, prompt);
            continue;
        }
        if (saved) {
            // Gives the path in place of the contents, so the model knows it must open the file to
            // learn what is inside.
            prompt += note(a.filename, size,
                           "saved at " + *saved +
                               (too_large_image ? " (too large to view inline \xE2\x80\x94 read the file to inspect it)"
                                                : "") +
                               ". Its contents are not included above; open the file if the user's request depends "
                               "on what is inside it.");
        } else {
            prompt += note(a.filename, size,
                           "could not be saved to disk. Tell the user it is unavailable rather than guessing at its "
                           "contents.");
        }
    }
    return images;
}

}  // namespace orvo::server
