#pragma once
// Reads a text/event-stream body line by line as it arrives: "data" lines
// of one event are joined with "\n", "event" names it, "id" and "retry" are
// kept, lines starting with ':' are comments; a blank line dispatches the
// event. One space after the colon is dropped; a line without a colon is a
// field with an empty value.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvo::mcp {

struct SseEvent {
    std::string type;  // "message" when no "event" line named it
    std::string data;
    std::string id;
};

class SseEventReader {
public:
    // The handler returns false to stop reading.
    using Handler = std::function<bool(const SseEvent&)>;
    explicit SseEventReader(std::size_t max_event_bytes = std::size_t{64} << 20) : max_(max_event_bytes) {}

    // One line without its line ending ("\r" before it is dropped here).
    // False when the handler asked to stop, or an event went past the limit.
    bool line(std::string_view line, const Handler& on_event);
    // At the end of the body: an event left without its blank line is
    // dispatched too.
    bool finish(const Handler& on_event);
    bool overflowed() const { return overflowed_; }

private:
    bool dispatch(const Handler& on_event);

    std::size_t max_;
    std::string type_;
    std::string data_;
    std::string last_id_;
    bool has_data_ = false;
    bool overflowed_ = false;
};

}  // namespace orvo::mcp
