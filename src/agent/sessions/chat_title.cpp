/*
 * Turns the start of a chat into a small prompt, sends it to a model as one side call and accepts
 * the trimmed answer only if its length fits a title. The caller makes the conversation text first
 * and passes it to generate_chat_title, which builds the request itself. No title is an ordinary
 * result that callers must handle.
 */
#include "agent/sessions/chat_title.h"

#include <algorithm>

#include "agent/side_call.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent {
namespace {

const core::Logger& summarizer_log() {
    static const core::Logger l("orvo_agent::summarizer");
    return l;
}

}  // namespace

// Both cuts matter: a first user message of 200 or more ASCII characters takes 206 bytes with its
// "user: " prefix, so after the newline 93 bytes remain for all later messages. With no messages,
// or a take of 0, the text is empty.
std::string title_conversation_text(const std::vector<ChatMessage>& messages, std::size_t take) {
    std::string text;
    const std::size_t n = std::min(take, messages.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) text += '\n';
        text += messages[i].role;
        text += ": ";
        text += core::truncate_utf8_chars(messages[i].content, 200);
    }
    return std::string(core::truncate_utf8_bytes(text, 300));
}

ai::ChatRequest chat_title_request(std::string_view conversation, std::string model) {
    ai::ChatRequest r;
    ai::Message m;
    m.role = "user";
    m.content = std::string(conversation);
    r.messages.push_back(std::move(m));
    r.system = std::string(chat_title_instruction);
    r.model = std::move(model);
    r.max_tokens = 30;
    r.temperature = 0.3;
    r.enable_thinking = false;
    return r;
}

std::optional<std::string> generate_chat_title(ai::Provider& provider, std::string_view conversation, std::string model,
                                               std::chrono::milliseconds limit) {
    auto answer = run_side_call(provider, chat_title_request(conversation, std::move(model)), limit);
    if (!answer) {
        summarizer_log().debug("session title generation failed", {{"error", answer.error().text}});
        return std::nullopt;
    }
    const std::string_view title = core::trim_unicode(answer->text);
    // The limit counts bytes, not characters: 40 characters of three bytes each make 120 bytes and
    // are refused. A title that is too long is dropped, not cut.
    if (title.empty() || title.size() > max_title_bytes) return std::nullopt;
    summarizer_log().debug("session title generated", {{"title", title}});
    return std::string(title);
}

}  // namespace orvo::agent
