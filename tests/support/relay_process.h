#pragma once
// The real program started as the browser relay, as a browser starts a
// native-messaging host: an extension origin as its argument, the data
// directory and port of a running program, and the browser's framing (a
// 4-byte length in this machine's byte order, then the message) on its
// standard input and output, spoken here by the test.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.h"
#include "support/orvo_process.h"

namespace orvo::test {

// One frame of the browser's native-messaging framing.
std::string native_message_frame(std::string_view message);
// The 4-byte length alone.
std::string native_length(std::uint32_t length);

class RelayProcess {
public:
    RelayProcess(const OrvoProcess& server, std::string argument);

    bool started() const { return child_.has_value(); }
    // Writes raw bytes to its standard input.
    bool write(std::string_view bytes);
    bool send(std::string_view message) { return write(native_message_frame(message)); }
    void close_input() { in_.reset(); }
    // True once its standard error holds `text` (a whole line with saw_line).
    bool saw(const std::string& text);
    bool saw_line(const std::string& line) { return saw(line + "\n"); }
    const std::string& diagnostics() const { return err_text_; }
    // The next frame's message on its standard output; none when the output
    // ended or nothing came within the time-out.
    std::optional<std::string> next_message(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The exit code once it ended (within a minute).
    std::optional<int> exit_code();

private:
    std::optional<core::ChildProcess> child_;
    core::OwnedFd in_, out_, err_;
    std::string err_text_, out_text_;
};

}  // namespace orvo::test
