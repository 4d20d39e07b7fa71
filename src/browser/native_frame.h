#pragma once
// The browser's native-messaging framing on the relay's standard streams: a
// 4-byte length (unsigned, this machine's byte order) and that many bytes
// of one JSON value. What the relay does with each message from the
// extension and from the server is decided here too, without any I/O, so
// the relay itself only moves bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::browser {

// The largest message the extension may announce; a larger length means
// the stream is corrupted.
inline constexpr std::uint32_t kMaxNativeMessageBytes = 64u << 20;
// The largest message the browser takes from a native host: a larger frame
// would make it drop the port, so the relay drops the message instead.
inline constexpr std::size_t kMaxMessageToBrowserBytes = std::size_t{1} << 20;

// Why no frame was read.
struct NativeReadEnd {
    enum class Kind { header_cut, body_cut, too_long } kind;
    std::uint32_t length = 0;  // the announced length, for too_long
};

// Reads like read(2): the bytes read into the buffer, 0 at the end, below 0
// on failure.
using ReadSome = std::function<long(char* buffer, std::size_t size)>;

// One frame's message. The body is read as it arrives, so a length announced
// by a cut stream costs no more memory than the bytes that came.
std::expected<std::string, NativeReadEnd> read_native_frame(const ReadSome& read);

// The frame of one message.
std::string native_frame(std::string_view message);

// What the relay does with one message from the extension.
struct ExtensionStep {
    // For standard error, without the "[orvo-relay] " prefix.
    std::optional<std::string> diagnostic;
    // Answered by the relay itself, back to the extension.
    std::optional<std::string> answer;
    // Sent on to the server: the message's compact JSON.
    std::optional<std::string> to_server;
    // A failure to send it ends the extension's direction.
    bool send_failure_ends = false;
};
ExtensionStep extension_message_step(std::string_view message);

// What the relay does with one text message from the server: nothing for
// one that is not JSON; else the diagnostic and, unless it is too large for
// the browser, the compact JSON to write to the extension.
struct ServerStep {
    std::optional<std::string> diagnostic;
    std::optional<std::string> to_extension;
};
ServerStep server_message_step(std::string_view message);

}  // namespace orvo::browser
