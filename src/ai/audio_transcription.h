#pragma once
// Speech to text over an OpenAI-compatible transcription endpoint:
// POST {base}/audio/transcriptions with the bearer key and the form parts
// "model", "response_format" = "text" and "file", in that order.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "ai/provider_error.h"

namespace orvo::ai {

struct TranscriptionService {
    std::string api_key;
    std::string base_url;
    std::string model = "whisper-1";
};

inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com/v1";
inline constexpr std::size_t kMaxTranscriptionBytes = 26'214'400;

struct TranscriptionLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{120'000};
};

// The transcript, trimmed; a body above the limit is refused unsent. 401
// and 403 are authentication errors, 429 a rate limit, another failing
// status an API error carrying the body.
std::expected<std::string, ProviderError> transcribe(const TranscriptionService& service, std::string_view bytes,
                                                     std::string_view file_name, TranscriptionLimits limits = {});

}  // namespace orvo::ai
