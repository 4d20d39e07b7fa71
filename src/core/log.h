#pragma once
// Structured logging: one logger per target (a module path such as
// "orvo_db::migrate"), a short lower-case message, then key=value fields.
//
//   static const core::Logger log("orvo_db::migrate");
//   log.info("applied migration", {{"version", 12}, {"name", name}});
//
// Never pass a secret as a field: redact at the call site.
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::core {

enum class LogLevel { Debug, Info, Warn, Error, Off };

struct LogField {
    LogField(std::string_view k, std::string_view v) : key(k), value(v) {}
    LogField(std::string_view k, const std::string& v) : key(k), value(v) {}
    LogField(std::string_view k, const char* v) : key(k), value(v ? v : "") {}
    LogField(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    LogField(std::string_view k, I v) : key(k), value(std::to_string(v)) {}
    LogField(std::string_view k, double v);
    LogField(std::string_view k, const std::filesystem::path& v) : key(k), value(v.string()) {}

    std::string_view key;
    std::string value;
};

using LogFields = std::initializer_list<LogField>;

// Loggers are static objects that pool tasks still use while the process
// exits, after static destructors ran: a Logger holds only a pointer to its
// target's name, which is kept for the life of the process, so it has
// nothing to destroy.
class Logger {
public:
    explicit Logger(std::string target);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void debug(std::string_view msg, LogFields fields = {}) const { write(LogLevel::Debug, msg, fields); }
    void info(std::string_view msg, LogFields fields = {}) const { write(LogLevel::Info, msg, fields); }
    void warn(std::string_view msg, LogFields fields = {}) const { write(LogLevel::Warn, msg, fields); }
    void error(std::string_view msg, LogFields fields = {}) const { write(LogLevel::Error, msg, fields); }

    bool enabled(LogLevel level) const;
    const std::string& target() const { return *target_; }

    void write(LogLevel level, std::string_view msg, LogFields fields) const;

private:
    const std::string* target_;
};

struct LogOptions {
    // Folder of `orvo.log`; no file sink when empty.
    std::filesystem::path dir;
    // "info", or a default followed by per-target levels:
    // "info,orvo_db=debug,orvo_server::scheduler=warn". A target matches a
    // rule when it equals the rule's name or starts with it and "::".
    std::string filter = "info";
    bool console = true;
    bool color = true;
    // Once `orvo.log` would grow past max_file_bytes it becomes orvo.1.log
    // (orvo.1.log becomes orvo.2.log, and so on) and a new orvo.log is
    // begun; at most max_files such older files are kept.
    std::size_t max_file_bytes = 10u << 20;
    std::size_t max_files = 3;
};

// Replaces the sinks and the filter; may be called again (tests do).
// Without a call, messages of level info and above go to standard error.
void init_logging(const LogOptions& opts);

// Formats one line's message and fields as they appear in the log. A field
// value with spaces, quotes, "=" or control characters is quoted, its
// control characters (C0, DEL, C1 and the Unicode line and paragraph
// separators) escaped, so that no value can end the line or begin another.
std::string format_log_line(std::string_view msg, LogFields fields);

// Text from outside (a peer's error text, a query parameter) as a field
// value: at most `max_bytes` bytes, cut at a character boundary and marked
// with "..." when longer. Pass it as a field, never inside the message.
inline constexpr std::size_t kLogExcerptBytes = 200;
std::string log_excerpt(std::string_view text, std::size_t max_bytes = kLogExcerptBytes);

// Parses a level name ("debug", "info", "warn", "error", "off").
std::optional<LogLevel> parse_log_level(std::string_view name);

// Flushes every sink (at shutdown and before a crash exit).
void flush_logs();

}  // namespace orvo::core
