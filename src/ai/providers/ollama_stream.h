#pragma once
// The reader of a streamed Ollama chat answer: one JSON record per line,
// turned into text and tool-call events, ended by the record whose "done"
// is true (or by the end of the body).
#include <functional>
#include <string_view>

#include "ai/call_ids.h"
#include "ai/provider.h"
#include "ai/sse.h"

namespace orvo::ai {

class OllamaStreamParser final : public LineParser {
public:
    using Emit = std::function<bool(StreamEvent)>;
    explicit OllamaStreamParser(Emit emit);

    // Raw body bytes, cut into whole lines here before they are decoded, so
    // a character split between two reads arrives whole.
    bool feed(std::string_view bytes);
    bool feed_line(std::string_view line) override;
    void end_of_body() override;
    void read_failed(std::string_view error) override;
    void cancelled() override;

    bool finished() const { return finished_; }

private:
    void send(StreamEvent e);
    void finish_with(StreamEvent e);

    Emit emit_;
    SseLineSplitter lines_;
    CallIdSequence ids_{"ollama-call-"};
    bool finished_ = false;
    bool gone_ = false;
};

}  // namespace orvo::ai
