#pragma once
// Fact extraction: a stretch of conversation, the owner's existing tacit
// memories and the agent's memory topics go into one prompt; the model's
// JSON answer is read as ExtractedFacts. Nothing is stored here, and no
// failure reaches the caller: every failure ends in no facts.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/memory/memory_error.h"
#include "agent/memory/memory_facts.h"
#include "agent/sessions/session_store.h"
#include "ai/provider.h"
#include "config/models.h"
#include "db/store.h"

namespace orvo::agent::memory {

inline constexpr std::string_view k_fact_extractor_system = "You are a precise fact extractor. Return only valid JSON.";
inline constexpr std::int32_t k_extraction_max_tokens = 4096;
// A side call that has not finished by then is abandoned (no facts), so a
// hung stream cannot hold its task, and with it the shutdown's drain.
inline constexpr std::chrono::seconds k_extraction_call_limit{120};

// The newest messages first, tool messages and empty ones skipped, each
// "role: content" with the content cut to 500 bytes (then "..."), while the
// lines total at most 15,000 bytes; oldest first, joined by newlines.
std::string build_conversation_text(const std::vector<ChatMessage>& messages);

// The newest messages that build_conversation_text can render: the same
// text from fewer messages, so a job need not copy a whole long session.
std::vector<ChatMessage> renderable_tail(std::vector<ChatMessage> messages);

// "Existing memories (do not duplicate):" and one "- key: value" line per
// tacit memory of the owner (the 100 most read, values cut to 80 bytes and
// "..."), then an empty line; empty when there is none or on any failure.
std::string load_memories(const db::Store& store, const std::string& owner_id);

// The prompt with its three places filled.
std::string extraction_prompt(const std::vector<MemoryTopic>& topics, std::string_view existing_memories,
                              std::string_view conversation);

// One user message with the prompt, the extractor's system text, the model
// name, 4,096 output tokens and no temperature.
ai::ChatRequest extraction_request(std::string prompt, std::string model);

// One request's text answer, at most `limit` long: every text delta in
// order, the rest ignored; "provider error: {}" when the stream does not
// start. A stream still open at the limit is cancelled and what arrived is
// the answer. A failure is of kind Provider.
MemoryResult<std::string> stream_text_within(const ai::ProviderHandle& provider, ai::ChatRequest request,
                                             std::chrono::milliseconds limit);

// The provider the catalog's auxiliary model names ("provider/model"), with
// the model part; none when there is no such setting or provider.
std::optional<std::pair<ai::ProviderHandle, std::string>> resolve_provider_model(
    const config::ModelsConfig& catalog, const std::vector<ai::ProviderHandle>& providers);

// Side calls answer through the auxiliary model when one is configured and
// its provider exists, else through `own` (the run's provider) with
// `own_model`; none when neither is there.
std::optional<std::pair<ai::ProviderHandle, std::string>> choose_side_call_provider(
    const config::ModelsConfig& catalog, const std::vector<ai::ProviderHandle>& providers, ai::ProviderHandle own,
    std::string own_model);

inline constexpr std::string_view k_memory_curator_system = "You are a precise memory curator. Return only valid JSON.";

// Sends the prompt to the model in the curator's role (4,096 output tokens,
// no temperature) and gives the whole text answer, possibly empty or cut
// short; "provider error: {}" when the stream does not start. Holds no
// permit and sets no limit of its own: callers that need either bring it.
MemoryResult<std::string> ask_memory_curator(std::string prompt, const ai::ProviderHandle& provider, std::string model);

struct ExtractionInput {
    std::optional<std::string> owner_id;
    ai::ProviderHandle provider;
    std::vector<ChatMessage> messages;  // oldest first
    std::vector<MemoryTopic> topics;
    std::string model;                 // empty: the provider's default
    const db::Store* store = nullptr;  // for the existing memories only
    std::chrono::milliseconds call_limit = k_extraction_call_limit;
};

// Parses an answer as the extraction reads it; none without a complete JSON
// object, else the facts or the reader's error (Unreadable).
std::optional<MemoryResult<ExtractedFacts>> read_extraction_answer(std::string_view answer);

// Blocks the calling task for the model call (at most `call_limit`).
std::optional<ExtractedFacts> extract_memory_facts(const ExtractionInput& input);

}  // namespace orvo::agent::memory
