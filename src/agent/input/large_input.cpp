/*
 * Handles a user message too long to keep in the conversation. The pieces work in sequence: the
 * text is saved to a file, its kind is guessed from the opening bytes, and the kind picks the
 * instruction for a streamed summary. When no summary can be had, simple statistics with a preview
 * can stand in for it. The placeholder then joins summary, path and kind into the replacing note
 * and its metadata. The functions share no state, so the caller carries the results from one to
 * the next.
 */
#include "agent/input/large_input.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::large_input");
    return logger;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Counts how many different markers occur, not how often: a sample with "from:" five times and no
// other marker gives 1.
std::size_t count_present(std::string_view sample, std::initializer_list<std::string_view> markers) {
    std::size_t n = 0;
    for (auto m : markers) n += sample.find(m) != std::string_view::npos ? 1 : 0;
    return n;
}

}  // namespace

// The id becomes the file name and the file is created new, so each saved input needs an id of its
// own. Every failure comes back as text, and the path is returned only after the write succeeded.
std::expected<std::string, std::string> save_large_input(const std::filesystem::path& data_dir, std::string_view text,
                                                         std::string_view id) {
    const auto files_dir = data_dir / "files";
    const auto folder = files_dir / "large_inputs";
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return std::unexpected("create dir " + folder.string() + ": " + ec.message());
    // The parent comes first because the second folder lies inside it. Only large_inputs asks for
    // narrowed access; files is passed with false.
    for (const auto& [dir, narrow] : {std::pair{files_dir, false}, std::pair{folder, true}}) {
        if (auto err = core::ensure_own_dir(dir, narrow)) {
            return std::unexpected("create dir " + folder.string() + ": " + errno_text(*err));
        }
    }
    const auto file = folder / (std::string(id) + ".txt");
    if (auto err = core::write_new_file(file, text, 0600))
        return std::unexpected("write " + file.string() + ": " + errno_text(*err));
    log().info("large input saved to file", {{"path", file}, {"bytes", text.size()}});
    return file.string();
}

std::string detect_content_kind(std::string_view text) {
    // Lowercased once here, which is why all the markers below are written in lower case.
    const std::string sample = core::lowercase_for_match(core::truncate_utf8_bytes(text, 4000));
    // The first kind that matches wins, in the order email, legal, code. "From:", "To:" and
    // "Subject:" together make three markers and so an email, even if code follows.
    if (count_present(sample, {"from:", "subject:", "sent:", "to:", "re:", "cc:", "date:"}) >= 3) return "email";
    // Markers match inside words too: "hereinafter" also contains "herein" and so counts twice,
    // and one more, such as "party", reaches the three.
    if (count_present(sample, {"whereas", "herein", "hereinafter", "party", "agreement", "shall", "pursuant",
                               "indemnif", "liability", "governing law"}) >= 3) {
        return "legal";
    }
    std::size_t braces = 0;
    std::size_t semicolons = 0;
    for (char c : sample) {
        if (c == '{' || c == '}') ++braces;
        if (c == ';') ++semicolons;
    }
    // One keyword is enough. Without any, it takes at least 11 braces together with 6 semicolons,
    // so a few braces in prose don't make it code.
    if (count_present(sample, {"fn ", "func ", "function ", "class ", "import ", "def ", "#include"}) > 0 ||
        (braces > 10 && semicolons > 5)) {
        return "code";
    }
    return "prose";
}

// An unknown kind gets the general instruction, the same as "prose".
std::string_view summary_instruction(std::string_view kind) {
    if (kind == "code") {
        return "Summarize this code concisely. List: what it does, key functions/classes, dependencies, and any "
               "issues.";
    }
    if (kind == "email") {
        return "Summarize this email chain concisely. List: participants, key requests, decisions made, action "
               "items, and any deadlines.";
    }
    if (kind == "legal") {
        return "Summarize this legal document concisely. List: parties involved, key terms, obligations, dates, and "
               "important clauses.";
    }
    return "Summarize this document concisely. Capture: main topic, key points, any requests or action items, and "
           "important details the reader needs to know.";
}

std::expected<std::string, std::string> summarize_large_input(ai::Provider& provider, const std::string& model,
                                                              std::string_view text, std::string_view kind,
                                                              std::chrono::milliseconds time_limit) {
    ai::ChatRequest request;
    ai::Message message;
    message.role = "user";
    // Cut on a byte budget by the UTF-8 helper, so a very long input is summarised from its
    // beginning only.
    message.content = std::string(core::truncate_utf8_bytes(text, large_input_summary_input));
    request.messages.push_back(std::move(message));
    request.system = std::string(summary_instruction(kind));
    request.model = model;
    request.max_tokens = large_input_summary_tokens;
    core::CancellationToken cancel;
    request.cancel = cancel;
    auto stream = provider.stream(request);
    if (!stream) return std::unexpected("summarize stream: " + stream.error().to_string());
    std::string summary;
    // The whole summary within the time limit: a stalled provider would
    // otherwise hold the run (and the chat) forever.
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto event = stream->recv_for(std::max(left, std::chrono::milliseconds(0)));
        if (!event) {
            // Any receive error but a time-out is taken as the end of the stream, and the text so
            // far is kept.
            if (event.error() != core::RecvError::Timeout) break;
            // Tells the provider's side to stop before giving up. Unlike an ended stream, a
            // time-out drops the partial summary and returns an error.
            cancel.cancel();
            // Whole seconds, rounded down: 120,000 ms reads "120 s".
            return std::unexpected(
                "summarize: no answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) + " s");
        }
        if (event->kind == ai::StreamEventKind::Error || event->kind == ai::StreamEventKind::Done) break;
        if (event->kind == ai::StreamEventKind::Text) summary += event->text;
    }
    // An error event also ends the loop, so text received before it still counts as a summary;
    // only an answer with no text at all fails.
    if (summary.empty()) return std::unexpected("summarize: empty response from provider");
    log().debug("large input summarised", {{"summary_len", summary.size()}});
    return summary;
}

// Needs no provider. A word starts where a non-space follows a space or the beginning, so "a  b"
// gives 2.
std::string fallback_summary(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t n = core::decode_utf8_char(text, i, cp);
        const bool space = n != 0 && core::is_unicode_space(cp);
        if (!space && !in_word) ++words;
        in_word = !space;
        // A byte that doesn't decode counts as part of a word and moves on by one; without that
        // step the loop would never end.
        i += n == 0 ? 1 : n;
    }
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    // A last line without a line feed counts as well: "a\nb" and "a\nb\n" both give 2 lines, and
    // an empty text gives 0.
    if (!text.empty() && text.back() != '\n') ++lines;
    const auto preview = core::truncate_utf8_chars(text, 500);
    std::string out = "Document statistics: " + std::to_string(text.size()) + " characters, ~" +
                      std::to_string(words) + " words, " + std::to_string(lines) + " lines.\n\nPreview:\n";
    out += preview;
    // The dots appear only if the preview left something out.
    if (preview.size() < text.size()) out += "...";
    return out;
}

// Tokens are estimated at four bytes each: a length of 24,000 gives about 6,000. The length is
// that of the original message, not of the summary.
LargeInputReplacement large_input_placeholder(std::size_t length, const std::string& summary, const std::string& path,
                                              const std::string& kind) {
    LargeInputReplacement r;
    r.content = "[This message contained a large " + kind + " document (" + std::to_string(length) +
                " characters, ~" + std::to_string(length / 4) + " tokens). The full content has been saved to " +
                path + " and can be read with os(resource: \"file\", action: \"read\", path: \"" + path +
                "\"). Here is a summary:]\n\n" + summary;
    // The nested name and value pairs become JSON objects, so the library also does the quoting
    // and escaping of the path.
    nlohmann::json meta = {{"large_input",
                            {{"content_type", kind},
                             {"file_path", path},
                             {"original_chars", length},
                             {"original_tokens_est", length / 4},
                             {"summary_tokens_est", summary.size() / 4}}}};
    r.metadata = meta.dump();
    r.file_path = path;
    return r;
}

}  // namespace orvo::agent
