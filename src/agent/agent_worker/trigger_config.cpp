#include "agent/agent_worker/trigger_config.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/text.h"
#include "tools/os/shell_words.h"
#include "types/helpers.h"

namespace orvo::agent::worker {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// "HH:MM" with two digits each; minutes after midnight.
std::optional<int> read_clock(std::string_view t) {
    if (t.size() != 5 || t[2] != ':') return std::nullopt;
    for (std::size_t i : {0u, 1u, 3u, 4u}) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    }
    const int h = (t[0] - '0') * 10 + (t[1] - '0');
    const int m = (t[3] - '0') * 10 + (t[4] - '0');
    if (h > 23 || m > 59) return std::nullopt;
    return h * 60 + m;
}

std::optional<HeartbeatWindow> read_window(std::string_view text) {
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto start = read_clock(core::trim_unicode(text.substr(0, dash)));
    auto end = read_clock(core::trim_unicode(text.substr(dash + 1)));
    if (!start || !end) return std::nullopt;
    return HeartbeatWindow{*start, *end};
}

std::string input_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Replaces every "{{name}}" of `word` by the input of that name; none when
// one of the word's own placeholders has no value (or is never closed).
std::optional<std::string> fill_word(std::string_view word, const json& inputs) {
    std::string out;
    std::size_t at = 0;
    while (at < word.size()) {
        const auto open = word.find("{{", at);
        if (open == std::string_view::npos) break;
        const auto close = word.find("}}", open + 2);
        if (close == std::string_view::npos) return std::nullopt;
        out.append(word.substr(at, open - at));
        const std::string name(core::trim_unicode(word.substr(open + 2, close - open - 2)));
        const auto it = inputs.is_object() ? inputs.find(name) : inputs.end();
        if (it == inputs.end() || it->is_null()) return std::nullopt;
        out += input_text(*it);
        at = close + 2;
    }
    out.append(word.substr(at));
    return out;
}

}  // namespace

std::expected<HeartbeatSpec, std::string> parse_heartbeat_config(std::string_view text) {
    const auto bar = text.find('|');
    const auto interval_text = core::trim_unicode(text.substr(0, bar));
    HeartbeatSpec spec;
    spec.interval_secs = types::parse_duration_secs(interval_text);
    if (spec.interval_secs == 0) return std::unexpected("invalid heartbeat interval: " + std::string(interval_text));
    if (bar != std::string_view::npos) spec.window = read_window(core::trim_unicode(text.substr(bar + 1)));
    return spec;
}

bool heartbeat_window_open(const HeartbeatSpec& spec, std::int64_t secs_of_day) {
    if (!spec.window) return true;
    const std::int64_t start = std::int64_t{spec.window->start_minute} * 60;
    const std::int64_t end = std::int64_t{spec.window->end_minute} * 60;
    if (start < end) return secs_of_day >= start && secs_of_day < end;
    if (start > end) return secs_of_day >= start || secs_of_day < end;
    return false;
}

std::vector<std::string> event_binding_sources(std::string_view config) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= config.size()) {
        auto comma = config.find(',', at);
        if (comma == std::string_view::npos) comma = config.size();
        const std::string piece(core::trim_unicode(config.substr(at, comma - at)));
        if (!piece.empty() && std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(piece);
        at = comma + 1;
    }
    return out;
}

std::expected<qapp::agent::WatchTrigger, std::string> read_watch_config(std::string_view text) {
    auto r = core::read_json<qapp::agent::WatchTrigger>(text);
    if (!r) return std::unexpected(r.error().text());
    return std::move(*r);
}

std::expected<qapp::agent::FolderTrigger, std::string> read_folder_config(std::string_view text) {
    auto r = core::read_json<qapp::agent::FolderTrigger>(text);
    if (!r) return std::unexpected(r.error().text());
    return std::move(*r);
}

std::expected<std::vector<std::string>, InputFillError> watch_command_words(std::string_view command,
                                                                             const json& inputs) {
    auto words = tools::os::split_shell_words(command);
    if (!words)
        return std::unexpected(InputFillError{InputFillError::Kind::unsplittable, std::string(command)});
    std::vector<std::string> out;
    out.reserve(words->size());
    for (const auto& w : *words) {
        auto filled = fill_word(w, inputs);
        if (!filled) return std::unexpected(InputFillError{InputFillError::Kind::unresolved, w});
        out.push_back(std::move(*filled));
    }
    return out;
}

std::expected<std::string, InputFillError> fill_folder_path(std::string_view path, const json& inputs) {
    auto filled = fill_word(path, inputs);
    if (!filled) return std::unexpected(InputFillError{InputFillError::Kind::unresolved, std::string(path)});
    return std::move(*filled);
}

std::expected<fs::path, std::string> resolve_watch_folder(std::string_view path, const fs::path& home) {
    std::string text(core::trim_unicode(path));
    if (home.empty() || !home.is_absolute()) return std::unexpected(std::string("no home folder to watch in"));
    fs::path p;
    if (text == "~") p = home;
    else if (text.starts_with("~/")) p = home / text.substr(2);
    else p = fs::path(text);
    if (!p.is_absolute()) return std::unexpected("folder path is not absolute: " + text);
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(p, ec);
    const fs::path real_home = fs::weakly_canonical(home, ec);
    if (ec) return std::unexpected("folder path cannot be resolved: " + text);
    const fs::path rel = real.lexically_relative(real_home);
    if (rel.empty() || *rel.begin() == "..") return std::unexpected("folder path is outside the home folder: " + text);
    for (const auto& part : rel) {
        const std::string s = part.string();
        if (s.size() > 1 && s[0] == '.') return std::unexpected("folder path is in a hidden folder: " + text);
    }
    return real;
}

}  // namespace orvo::agent::worker
