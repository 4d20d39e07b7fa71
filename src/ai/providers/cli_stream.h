#pragma once
// Reading a command-line coding agent's output into stream events.
//
// Each preset has its own output mode. The Claude Code tool writes
// "stream-json" records (Anthropic streaming events wrapped in
// "stream_event" records, plus "user", "result" and "error" records); the
// other tools write their answer as plain text. Whatever the mode, an
// answer must hold some text or a tool call: a child that exits with status
// 0 and says nothing has failed, and a "result" record that reports an
// error is an Error, never an answer.
#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ai/provider.h"
#include "core/cancellation.h"
#include "core/process.h"

namespace orvo::ai {

enum class CliOutputMode : std::uint8_t { StreamJson, PlainText };

// One output line at a time (without its line feed and carriage return).
class CliOutputReader {
public:
    using Emit = std::function<bool(StreamEvent)>;
    virtual ~CliOutputReader() = default;
    // False once the answer is complete and nothing more is to be read.
    virtual bool feed_line(std::string_view line) = 0;
    // Some text or a tool call was sent.
    bool answered() const { return answered_; }
    // An Error event was sent.
    bool reported_error() const { return reported_error_; }

protected:
    explicit CliOutputReader(Emit emit) : emit_(std::move(emit)) {}
    void send(StreamEvent e);

    bool answered_ = false;
    bool reported_error_ = false;

private:
    Emit emit_;
};

class CliStreamJsonReader final : public CliOutputReader {
public:
    CliStreamJsonReader(Emit emit, bool enable_thinking);
    bool feed_line(std::string_view line) override;

private:
    struct PendingTool {
        std::string id;
        std::string name;
        std::string input;
    };
    bool on_result(const nlohmann::json& record);

    bool enable_thinking_;
    std::optional<PendingTool> pending_;
    std::map<std::string, std::string> tool_names_;
};

class CliPlainTextReader final : public CliOutputReader {
public:
    explicit CliPlainTextReader(Emit emit) : CliOutputReader(std::move(emit)) {}
    bool feed_line(std::string_view line) override;

private:
    bool first_ = true;
};

std::unique_ptr<CliOutputReader> make_cli_output_reader(CliOutputMode mode, CliOutputReader::Emit emit,
                                                        bool enable_thinking);

// How long a cancelled child has to end after SIGTERM before its process
// group gets SIGKILL.
inline constexpr std::chrono::milliseconds cli_term_grace{2000};

// The reader task of one request: owns the child, reads its output until
// it ends (or the token is cancelled: SIGTERM to the group, SIGKILL after
// the grace), collects its error output, reaps it, reports an unsuccessful
// or empty run as an Error and ends with Done.
void cli_stream_reader(core::ChildProcess child, std::string command, StreamSender sender,
                       std::optional<core::CancellationToken> cancel, bool enable_thinking, CliOutputMode mode);

}  // namespace orvo::ai
