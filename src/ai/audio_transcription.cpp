/*
 * Checks the size, posts the audio as a multipart form in one blocking call and maps the reply to
 * a transcript or a ProviderError; it does not retry.
 */
#include "ai/audio_transcription.h"

#include <cstdio>

#include "core/text.h"
#include "net/http_client.h"

namespace orvo::ai {

std::expected<std::string, ProviderError> transcribe(const TranscriptionService& service, std::string_view bytes,
                                                     std::string_view file_name, TranscriptionLimits limits) {
    // Exactly 26214400 bytes (25 * 1048576) still pass.
    if (bytes.size() > kMaxTranscriptionBytes) {
        char size[32];
        std::snprintf(size, sizeof size, "%.1f", static_cast<double>(bytes.size()) / 1048576.0);
        return std::unexpected(ProviderError::request("audio file is " + std::string(size) +
                                                      " MB; the transcription limit is 25 MB"));
    }
    // Trailing slashes are cut from a copy, so a base ending in "/v1/" or "/v1" gives the same
    // address.
    std::string url = service.base_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/audio/transcriptions";
    auto req = net::HttpRequest::post_multipart(
        url, {{"model", service.model, "", ""},
              {"response_format", "text", "", ""},
              {"file", std::string(bytes), std::string(file_name), ""}});
    req.header("authorization", "Bearer " + service.api_key);
    req.connect_timeout = limits.connect;
    req.timeout = limits.total;
    // One client, built on the first call and shared by all later ones.
    static const net::HttpClient http;
    auto res = http.send(req);
    if (!res) return std::unexpected(ProviderError::request(res.error().message));
    // The reply is taken as plain text because "text" was requested above; another response_format
    // would need parsing here.
    if (res->ok()) return std::string(core::trim_unicode(res->body));
    if (res->status == 401 || res->status == 403) return std::unexpected(ProviderError::auth(res->body));
    if (res->status == 429) return std::unexpected(ProviderError::rate_limit());
    // The last argument is true just for 500 to 599: 503 sets it, 400 does not.
    return std::unexpected(
        ProviderError::api(std::to_string(res->status), res->body, res->status >= 500 && res->status <= 599));
}

}  // namespace orvo::ai
