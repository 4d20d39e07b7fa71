#pragma once
// Splits a byte stream into lines at "\n", dropping a "\r" right before it.
// A line longer than the limit is a protocol error: the stream is unusable
// from there on.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvo::mcp {

class LineFramer {
public:
    explicit LineFramer(std::size_t max_line_bytes) : max_(max_line_bytes) {}

    // Feeds bytes; `on_line` gets each complete line. False once a line went
    // past the limit (nothing more is delivered).
    bool feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line);
    // At end of stream: the last line when it had no "\n".
    void finish(const std::function<void(std::string_view)>& on_line);
    bool overflowed() const { return overflowed_; }

private:
    std::size_t max_;
    std::string buf_;
    bool overflowed_ = false;
};

// One MCP stdio line in full: framing done; empty or blank lines give
// nothing, bytes that are not UTF-8 are an error.
enum class LineVerdict { Blank, Message, NotUtf8 };
LineVerdict check_stdio_line(std::string_view line);

}  // namespace orvo::mcp
