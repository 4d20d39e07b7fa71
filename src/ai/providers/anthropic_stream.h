#pragma once
// The reader of a streamed Messages API answer: server-sent events whose
// data lines each hold one event, turned into StreamEvents.
//
// Fed raw body bytes; each event goes to `emit`, which answers false once
// the receiver is gone (the parser then stops and asks for no more bytes).
// A stream ends well only with "message_stop" (or "[DONE]"); a body that
// ends before it is an Error, so a cut connection is never taken for a
// complete answer. Thinking blocks are reported with their signature when
// they close, so the turn can hand them back while a tool turn continues.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/provider.h"
#include "ai/sse.h"

namespace orvo::ai {

class AnthropicStreamParser final : public LineParser {
public:
    using Emit = std::function<bool(StreamEvent)>;
    explicit AnthropicStreamParser(Emit emit);

    // Raw body bytes, cut into lines here.
    bool feed(std::string_view bytes);
    bool feed_line(std::string_view line) override;
    void end_of_body() override;
    void read_failed(std::string_view error) override;
    // Ends with an Error "cancelled" and nothing after it.
    void cancelled() override;

    bool complete() const { return complete_; }
    bool receiver_gone() const { return gone_; }

private:
    bool on_line(std::string_view raw);
    void on_payload(std::string_view payload);
    void end_with(StreamEvent e);
    // Not one event could be read, and some lines could not.
    bool malformed() const { return events_read_ == 0 && unreadable_.count() > 0; }
    void send(StreamEvent e);

    Emit emit_;
    SseLineSplitter lines_;
    bool complete_ = false;
    bool gone_ = false;
    std::string tool_id_;
    std::string tool_name_;
    std::string tool_input_;
    // The thinking block being streamed, when one is open.
    enum class Block : std::uint8_t { None, Thinking, Redacted } block_ = Block::None;
    ThinkingBlock thinking_;
    std::optional<std::string> stop_reason_;
    std::size_t events_read_ = 0;
    UnreadableLines unreadable_;
};

}  // namespace orvo::ai
