#pragma once
// The reader of a streamed Gemini answer: server-sent events whose data
// lines each carry one chunk with candidates and usage, turned into text,
// tool-call, usage, error and end events.
#include <functional>
#include <string>
#include <string_view>

#include "ai/call_ids.h"
#include "ai/provider.h"
#include "ai/sse.h"

namespace orvo::ai {

class GeminiStreamParser final : public LineParser {
public:
    using Emit = std::function<bool(StreamEvent)>;
    explicit GeminiStreamParser(Emit emit);

    // Raw body bytes, cut into lines here. False once no more are wanted.
    bool feed(std::string_view bytes);
    bool feed_line(std::string_view line) override;
    void end_of_body() override;
    void read_failed(std::string_view error) override;
    // Ends with an Error "cancelled" and nothing after it.
    void cancelled() override;

    bool finished() const { return finished_; }

private:
    void on_payload(std::string_view payload);
    void send(StreamEvent e);
    void stop() { finished_ = true; }
    // The end of the body or "[DONE]": Done, or the malformed-stream error
    // when not one chunk could be read and some lines could not.
    void end_well();

    Emit emit_;
    SseLineSplitter lines_;
    CallIdSequence ids_{"gemini-call-"};
    bool finished_ = false;
    bool gone_ = false;
    std::size_t chunks_read_ = 0;
    UnreadableLines unreadable_;
};

}  // namespace orvo::ai
