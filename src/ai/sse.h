#pragma once
// Server-sent-events plumbing shared by the streaming readers: the byte line
// splitter and the line rule.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orvo::ai {

struct SseLine {
    enum class Kind : std::uint8_t { Data, Done, Event, Other };
    Kind kind = Kind::Other;
    std::string_view value;  // Data: the payload; Event: the event name
};

// Trims the line (Unicode white space, so a trailing CR goes too) and sorts
// it: "data: [DONE]" is the done marker, "data: X" a payload, "event: X" an
// event name, everything else (comments, "id:", "data:" without the space,
// lines under 6 bytes) other.
SseLine classify_sse_line(std::string_view line);

// The lines of a body that a reader could not take: data payloads that did
// not parse, and lines that are no server-sent-events field at all (an HTML
// page, a bare JSON body). A reader that read nothing else names the body
// malformed instead of taking it for an empty answer.
class UnreadableLines {
public:
    // A data payload that did not parse.
    void note(std::string_view line);
    // A line classify_sse_line sorted as other: noted unless it is blank, a
    // comment or a "data:", "id:", "retry:" or "event:" field.
    void note_other(std::string_view line);
    std::size_t count() const { return count_; }
    // "malformed stream: {} unreadable line(s), the first: {}".
    std::string error_text() const;

private:
    std::size_t count_ = 0;
    std::string first_;
};

// Cuts a byte stream into lines at 0x0A. Lines are handed out as raw bytes,
// without the line feed, so a multi-byte character split between two reads
// reaches the caller whole. Text after the last line feed waits for more.
class SseLineSplitter {
public:
    // Calls `on_line(std::string_view)` for each complete line; it returns
    // false to stop, and then feed returns false too (the rest is dropped).
    template <class F>
    bool feed(std::string_view bytes, F&& on_line) {
        if (!pending_.empty()) {
            const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
            if (!nl) {
                pending_.append(bytes);
                return true;
            }
            const auto n = static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data());
            pending_.append(bytes.data(), n);
            bytes.remove_prefix(n + 1);
            std::string line = std::move(pending_);
            pending_.clear();
            if (!on_line(std::string_view(line))) return false;
        }
        while (!bytes.empty()) {
            const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
            if (!nl) {
                pending_.assign(bytes);
                return true;
            }
            const auto n = static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data());
            if (!on_line(bytes.substr(0, n))) return false;
            bytes.remove_prefix(n + 1);
        }
        return true;
    }

    // Bytes received after the last line feed (never read as a line).
    const std::string& pending() const { return pending_; }

private:
    std::string pending_;
};

// A stream reader fed one body line at a time (raw bytes, without the line
// feed).
class LineParser {
public:
    virtual ~LineParser() = default;
    // False once no more lines are wanted (finished, or the receiver is gone).
    virtual bool feed_line(std::string_view line) = 0;
    // The body ended.
    virtual void end_of_body() = 0;
    // Reading the body failed with the HTTP client's error text.
    virtual void read_failed(std::string_view error) = 0;
    // The caller's cancellation token stopped the transfer.
    virtual void cancelled() = 0;
};

}  // namespace orvo::ai
