#pragma once
// The reader of a streamed Chat Completions answer: server-sent events
// carrying completion chunks, turned into StreamEvents.
//
// The parser is fed raw body bytes and hands each event to `emit`, which
// answers false once the receiver is gone; the parser then stops and asks
// for no more bytes. It sends text as it arrives, assembles tool calls from
// their fragments and sends them whole at the end, followed by Done. After a
// chunk with a finish reason it keeps reading until the usage chunk that
// `stream_options.include_usage` asks for, "[DONE]" or the end of the body,
// so the usage is never lost.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ai/provider.h"
#include "ai/sse.h"
#include "core/log.h"

namespace orvo::ai {

class OpenAIStreamParser final : public LineParser {
public:
    using Emit = std::function<bool(StreamEvent)>;
    explicit OpenAIStreamParser(Emit emit);

    // False once the parser wants no more bytes: it has finished, or the
    // receiver is gone.
    // Raw body bytes, cut into lines here.
    bool feed(std::string_view bytes);
    bool feed_line(std::string_view line) override;
    // The body ended (text after the last line feed is not read).
    void end_of_body() override;
    void read_failed(std::string_view error) override;
    // Ends with an Error "cancelled" and nothing after it.
    void cancelled() override;

    bool complete() const { return complete_; }
    bool receiver_gone() const { return gone_; }

private:
    struct Pending {
        std::string id;
        std::string name;
        std::string arguments;
        bool named = false;
        bool closed = false;  // a fragment held the whole argument text
    };

    bool on_line(std::string_view raw);
    void on_payload(std::string_view payload);
    void in_stream_error(const nlohmann::json& error);
    void finish();
    void send(StreamEvent e);

    Emit emit_;
    SseLineSplitter lines_;
    std::string scratch_;
    std::uint32_t chunk_count_ = 0;
    std::uint32_t text_chunks_ = 0;
    bool finished_ = false;        // finish reason, "[DONE]" or in-stream error
    bool error_reported_ = false;
    bool usage_after_finish_ = false;
    bool complete_ = false;        // a finishing path ran
    bool gone_ = false;
    std::optional<std::string> stop_reason_;
    std::optional<std::map<std::string, std::string>> provider_metadata_;
    std::map<std::uint32_t, Pending> pending_;  // by fragment index
    UnreadableLines unreadable_;
};

// Parses an assembled argument text; an empty text is an empty object, a
// text that is not JSON keeps its raw form in `invalid_input` and is logged.
ToolCall make_tool_call(std::string id, std::string name, std::string_view arguments, const core::Logger& log);

}  // namespace orvo::ai
