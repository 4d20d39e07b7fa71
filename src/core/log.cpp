/*
 * Writes leveled log lines with key=value fields through spdlog, to stderr and optionally to a
 * rotating file. A Logger holds only a pointer to its interned target name; level rules and the
 * output live in one shared state. Each write takes that state's lock shared, checks the level for
 * its target, formats the line and passes it on. init_logging builds a new output and rule set
 * first, then swaps them in under the exclusive lock. Until it is called, lines go to stderr at
 * Info and above.
 */
#include "core/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <type_traits>
#include <vector>

#include "core/utf8.h"

namespace orvo::core {

namespace {

// Applies to the target of that name and to those below it, separated by "::".
struct Rule {
    std::string target;
    LogLevel level;
};

// `mu` guards the other members: shared for checking levels, writing and flushing, exclusive for
// replacing them in init_logging.
struct LogState {
    std::shared_mutex mu;
    std::shared_ptr<spdlog::logger> out;
    LogLevel default_level = LogLevel::Info;
    std::vector<Rule> rules;
};

// The level as five characters, right-aligned: " INFO", " WARN", "ERROR".
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name = "ERROR";
        switch (msg.level) {
            case spdlog::level::trace: name = "TRACE"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = " INFO"; break;
            case spdlog::level::warn: name = " WARN"; break;
            default: break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog clones the formatter when a logger has several sinks, and the custom flag has to be
    // cloned along with it.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// "2025-03-01T09:15:02.123456Z  INFO target: message key=value"
std::unique_ptr<spdlog::formatter> line_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag must be added before set_pattern, which compiles the pattern with the flags known
    // by then. `%^` and `%$` bound the colored part, here just the level.
    f->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
    return f;
}

LogState& state() {
    // The state is never freed, so logging still works from destructors that run at exit. The
    // static's initialization is thread-safe, so the first use may come from any thread.
    static LogState* s = [] {
        auto* st = new LogState();
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        st->out = std::make_shared<spdlog::logger>("orvo", sink);
        st->out->set_formatter(line_formatter());
        // spdlog itself lets everything through; level_for alone decides what is written.
        st->out->set_level(spdlog::level::trace);
        return st;
    }();
    return *s;
}

spdlog::level::level_enum to_spd(LogLevel l) {
    switch (l) {
        case LogLevel::Debug: return spdlog::level::debug;
        case LogLevel::Info: return spdlog::level::info;
        case LogLevel::Warn: return spdlog::level::warn;
        case LogLevel::Error: return spdlog::level::err;
        case LogLevel::Off: return spdlog::level::off;
    }
    return spdlog::level::info;
}

// The length of the UTF-8 control character at `i` that is not ASCII (C1,
// U+0080 to U+009F, and the line and paragraph separators U+2028, U+2029),
// else 0.
std::size_t wide_control_at(std::string_view v, std::size_t i) {
    // Bytes are compared as unsigned, because a plain char may be signed and would then never
    // reach 0x80.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(v[k]); };
    if (b(i) == 0xC2 && i + 1 < v.size() && b(i + 1) >= 0x80 && b(i + 1) <= 0x9F) return 2;
    if (b(i) == 0xE2 && i + 2 < v.size() && b(i + 1) == 0x80 && (b(i + 2) == 0xA8 || b(i + 2) == 0xA9)) return 3;
    return 0;
}

bool needs_quotes(std::string_view v) {
    // An empty value is written as key="", so it stays visible as a value.
    if (v.empty()) return true;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto c = static_cast<unsigned char>(v[i]);
        if (c <= ' ' || c == '"' || c == '=' || c == 0x7f || wide_control_at(v, i) > 0) return true;
    }
    return false;
}

void append_value(std::string& out, std::string_view v) {
    if (!needs_quotes(v)) {
        out += v;
        return;
    }
    out += '"';
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto c = static_cast<unsigned char>(v[i]);
        if (const std::size_t wide = wide_control_at(v, i); wide > 0) {
            const auto last = static_cast<unsigned char>(v[i + wide - 1]);
            // After a 0xC2 lead the second byte equals the code point: C2 85 is U+0085. For E2 80
            // A8 the last byte adds 0x28 to 0x2000, giving U+2028.
            const unsigned cp = wide == 2 ? last : 0x2000u + (last - 0x80u);
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", cp);
            out += buf;
            // The loop's own increment steps over the last byte of the character.
            i += wide - 1;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// The longest matching rule wins whatever its place in the list; between rules of equal length the
// later one wins, because of `>=`. With no match the default level applies.
LogLevel level_for(const LogState& st, std::string_view target) {
    LogLevel best = st.default_level;
    std::size_t best_len = 0;
    for (const auto& r : st.rules) {
        // The "::" test keeps matches on whole name parts: a rule for "net" covers "net" and
        // "net::http" but not "network".
        bool match = target == r.target ||
                     (target.size() > r.target.size() + 1 && target.starts_with(r.target) &&
                      target.substr(r.target.size(), 2) == "::");
        if (match && r.target.size() >= best_len) {
            best = r.level;
            best_len = r.target.size();
        }
    }
    return best;
}

}  // namespace

LogField::LogField(std::string_view k, double v) : key(k) {
    char buf[32];
    // %g keeps six significant digits, so 0.1234567 is logged as 0.123457.
    std::snprintf(buf, sizeof buf, "%g", v);
    value = buf;
}

std::optional<LogLevel> parse_log_level(std::string_view name) {
    // There is no level below Debug, so "trace" is taken as Debug. Names match in lower case only.
    if (name == "debug" || name == "trace") return LogLevel::Debug;
    if (name == "info") return LogLevel::Info;
    if (name == "warn" || name == "warning") return LogLevel::Warn;
    if (name == "error") return LogLevel::Error;
    if (name == "off") return LogLevel::Off;
    return std::nullopt;
}

std::string log_excerpt(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // The dots are added after the cut and do not count toward max_bytes.
    return std::string(truncate_utf8_bytes(text, max_bytes)) + "...";
}

// The message "saved" with a field path of "a b" gives: saved path="a b".
std::string format_log_line(std::string_view msg, LogFields fields) {
    std::string line(msg);
    for (const auto& f : fields) {
        line += ' ';
        line += f.key;
        line += '=';
        append_value(line, f.value);
    }
    return line;
}

namespace {
// The names of every logger made, never freed (see Logger).
const std::string* intern_target(std::string target) {
    static auto* mu = new std::mutex;
    static auto* names = new std::set<std::string, std::less<>>;
    std::lock_guard lk(*mu);
    // Set nodes do not move when others are inserted, so the pointer stays valid, and equal names
    // share one string.
    return &*names->insert(std::move(target)).first;
}
}  // namespace

// With no destructor to run, a static Logger can still be used while other statics are being
// destroyed.
static_assert(std::is_trivially_destructible_v<Logger>);

Logger::Logger(std::string target) : target_(intern_target(std::move(target))) {}

// Makes the same test as write, which repeats it, since init_logging may change the rules between
// the two calls.
bool Logger::enabled(LogLevel level) const {
    auto& st = state();
    std::shared_lock lk(st.mu);
    return level != LogLevel::Off && level >= level_for(st, *target_);
}

void Logger::write(LogLevel level, std::string_view msg, LogFields fields) const {
    auto& st = state();
    // Held until the line is out, so init_logging cannot replace the output during a write.
    std::shared_lock lk(st.mu);
    if (level == LogLevel::Off || level < level_for(st, *target_)) return;
    auto line = format_log_line(msg, fields);
    // Target and line are passed as arguments, so braces inside them are not read as format
    // fields.
    st.out->log(to_spd(level), "{}: {}", *target_, line);
}

void init_logging(const LogOptions& opts) {
    std::vector<spdlog::sink_ptr> sinks;
    if (opts.console) {
        auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
            opts.color ? spdlog::color_mode::automatic : spdlog::color_mode::never);
        sinks.push_back(console);
    }
    if (!opts.dir.empty()) {
        try {
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                (opts.dir / "orvo.log").string(), std::max<std::size_t>(opts.max_file_bytes, 1),
                std::max<std::size_t>(opts.max_files, 1)));
        } catch (const spdlog::spdlog_ex& e) {
            // Goes straight to stderr because the new logger is not in place yet; setup continues
            // with whatever sinks there are.
            std::fprintf(stderr, "orvo: cannot open log file: %s\n", e.what());
        }
    }
    auto logger = std::make_shared<spdlog::logger>("orvo", sinks.begin(), sinks.end());
    logger->set_formatter(line_formatter());
    logger->set_level(spdlog::level::trace);
    // Every event reaches the file whole and at once: several processes may append to it.
    logger->flush_on(spdlog::level::trace);

    // For "warn,net=debug,db" the default becomes Warn, while "net" and "db" both get Debug, the
    // level of a bare name. A later bare level replaces an earlier one, and an item with an
    // unknown level after "=" is dropped.
    LogLevel def = LogLevel::Info;
    std::vector<Rule> rules;
    std::string_view rest = opts.filter;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto l = parse_log_level(item)) def = *l;
            else rules.push_back({std::string(item), LogLevel::Debug});
        } else if (auto l = parse_log_level(item.substr(eq + 1))) {
            rules.push_back({std::string(item.substr(0, eq)), *l});
        }
    }

    auto& st = state();
    // Waits for running writes to finish. Output, default and rules change together, so no write
    // sees a mix of old and new.
    std::unique_lock lk(st.mu);
    st.out->flush();
    st.out = std::move(logger);
    st.default_level = def;
    st.rules = std::move(rules);
}

void flush_logs() {
    auto& st = state();
    // A shared lock is enough, since flushing does not replace the output and the sinks used here
    // lock themselves.
    std::shared_lock lk(st.mu);
    st.out->flush();
}

}  // namespace orvo::core
