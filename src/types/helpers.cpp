/*
 * Small stateless helpers: they cut and read texts, pick members out of JSON payloads and supply a
 * fallback where a value is missing. Many take an optional or expected value and either pass it
 * on, replace it or hand its error through, so calls can be chained without checks in between. The
 * surface, app and sender lookups all end in text_member. The executable path runs from
 * current_exe through native_host_exe_path to host_exe_or_default, each taking the previous
 * result, failures included.
 */
#include "types/helpers.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.h"
#include "core/utf8.h"


namespace orvo::types {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A member of another type, null included, counts as absent, so get never meets a value it would
// throw on.
std::optional<std::string> text_member(const json& v, const char* key) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

void truncate_output(std::string& text) {
    if (text.size() <= kMaxToolOutputBytes) return;
    // The result can be slightly shorter than the limit: a two-byte character at offsets 49999 and
    // 50000 is dropped whole, leaving 49999 bytes.
    text.resize(core::floor_char_boundary(text, kMaxToolOutputBytes));
}

// Digits collect until some other character ends the run, and that character decides the unit.
// "1h30m" adds 1 * 3600 and then 30 * 60, giving 5400.
std::uint64_t parse_duration_secs(std::string_view text) {
    std::string_view s = core::trim_unicode(text);
    std::uint64_t total = 0;
    std::string digits;
    auto number = [&digits]() -> std::uint64_t {
        std::uint64_t n = 0;
        if (digits.empty()) return 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // A run too long for 64 bits counts as 0. So does an empty run, which is why a lone "h"
        // adds nothing.
        if (ec != std::errc{} || ptr != digits.data() + digits.size()) return 0;
        return n;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            continue;
        }
        const std::uint64_t n = number();
        if (c == 's') total += n;
        else if (c == 'm') total += n * 60;
        else if (c == 'h') total += n * 3600;
        // Cleared after an unknown character too, so its number is dropped: "5x10s" gives 10. A
        // space is such a character, so "1 h" gives 0.
        digits.clear();
        // Skip the rest of a multi-byte character: it adds nothing either.
        while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
    }
    // Digits left at the end had no unit and count as minutes, also after other parts: "1h30"
    // gives 3600 + 1800.
    if (!digits.empty()) total += number() * 60;
    return total;
}

// A given text wins even when it is empty; the payload is read only when there is none.
std::optional<std::string> surface_id_of(std::optional<std::string> given, const json& value) {
    if (given) return given;
    return text_member(value, "surface_id");
}

std::optional<std::string> nested_surface_id_of(std::optional<std::string> given, const json& value) {
    if (given) return given;
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("data");
    if (it == value.end()) return std::nullopt;
    return text_member(*it, "surface_id");
}

// The payload is a pointer because there may be none at all; null then gives no result.
std::optional<std::string> app_of(std::optional<std::string> given, const json* value) {
    if (given) return given;
    if (value == nullptr) return std::nullopt;
    return text_member(*value, "app");
}

std::optional<std::string> sender_name_of(const json* value) {
    if (value == nullptr) return std::nullopt;
    return text_member(*value, "senderName");
}

// Each level's type is checked before it is entered, since get_ref throws when the value is not a
// string. Any mismatch simply means false.
bool is_webhook_payload(const json& value) {
    if (!value.is_object()) return false;
    auto pd = value.find("platformData");
    if (pd == value.end() || !pd->is_object()) return false;
    auto ch = pd->find("channel");
    return ch != pd->end() && ch->is_string() && ch->get_ref<const std::string&>() == "webhook";
}

// Keeps "could not be parsed" apart from "parsed, but not a webhook".
core::JsonResult<bool> is_webhook_payload(const core::JsonResult<json>& parsed) {
    if (!parsed) return std::unexpected(parsed.error());
    return is_webhook_payload(*parsed);
}

// Takes the result by value so that the parsed document can be moved out. On failure the object
// carries the original text, not the parser's reason.
json json_or_error_object(core::JsonResult<json> parsed, std::string_view text) {
    if (parsed) return std::move(*parsed);
    json o = json::object();
    o["error"] = std::string(core::trim_unicode(text));
    return o;
}

std::optional<json> parse_json_object_opt(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The false turns exceptions off: bad input, including extra text after the object, comes back
    // as a discarded value.
    json v = json::parse(*text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    return v;
}

// A name that is present but empty is returned as it is; only an empty id leads to "Someone".
std::string sender_display_name(const std::optional<std::string>& name, std::string_view sender_id) {
    if (name) return *name;
    if (sender_id.empty()) return "Someone";
    return std::string(sender_id.substr(0, core::floor_char_boundary(sender_id, 8)));
}

std::string session_key_or_thread(const std::optional<std::string>& key, std::string_view agent_id,
                                  std::string_view thread_id) {
    if (key) return *key;
    return "agent:" + std::string(agent_id) + ":thread:" + std::string(thread_id);
}

std::string text_or_fallback(const Result<std::string>& text, std::string_view fallback) {
    return text ? *text : std::string(fallback);
}

std::string chat_fallback_label(const Result<std::string>& text, std::string_view id) {
    return text ? *text : "(unresolved, fallback=chat-" + std::string(id) + ")";
}

fs::path data_dir_or_current(const Result<fs::path>& dir) { return dir ? *dir : fs::path("."); }

std::expected<fs::path, IoError> current_exe() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    return p;
}

std::expected<std::string, IoError> native_host_exe_path(const std::expected<fs::path, IoError>& exe) {
    if (!exe) return std::unexpected(exe.error());
    if (exe->filename() == "orvo-desktop") {
        const fs::path sibling = exe->parent_path() / "orvo";
        struct stat st {};
        // stat follows links, so a dangling "orvo" link counts as absent and the desktop program's
        // own path is returned.
        if (::stat(sibling.c_str(), &st) == 0) return core::to_utf8_lossy(sibling.string());
    }
    return core::to_utf8_lossy(exe->string());
}

std::string host_exe_or_default(const std::expected<std::string, IoError>& path) { return path ? *path : "orvo"; }

std::optional<std::string> failed_label(const std::optional<std::string>& name, std::uint64_t count) {
    if (!name) return std::nullopt;
    return *name + " (failed " + std::to_string(count) + "x)";
}

std::optional<std::string> lowercase_opt(std::optional<std::string> text) {
    if (text) *text = core::ascii_lowercase(*text);
    return text;
}

// Nothing but digits may follow the sign: "+7" gives 7, while "+", "-1" and "7 " give none.
std::optional<std::uint8_t> parse_small_count(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view s = *text;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value never passes 2559 and cannot overflow however long
        // the text is. "256" fails at its last digit.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::string prompt_time_text(const std::tm& local) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char buf[64];
    // The double modulo keeps the index within 0 to 6 even for a negative tm_wday: -1 becomes 6,
    // "Sat".
    std::snprintf(buf, sizeof buf, "%s %04d-%02d-%02d %02d:%02d ", days[((local.tm_wday % 7) + 7) % 7],
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    std::string out = buf;
    long off = local.tm_gmtoff;
    out += off < 0 ? '-' : '+';
    // The sign is already written, so the division works on the magnitude: -19800 gives "-" and
    // then 05:30.
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%02ld:%02ld", off / 3600, (off / 60) % 60);
    out += buf;
    if (off % 60 != 0) {
        std::snprintf(buf, sizeof buf, ":%02ld", off % 60);
        out += buf;
    }
    return out;
}

// localtime_r also fills tm_gmtoff, which the other overload needs for the offset.
std::string prompt_time_text(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    return prompt_time_text(local);
}

std::optional<std::string> agent_json_write_error(const std::optional<IoError>& err) {
    if (!err) return std::nullopt;
    return "write agent.json: " + err->to_string();
}

void sort_by_total_desc(std::vector<std::tuple<std::string, std::size_t, std::size_t>>& entries) {
    // The comparison must stay strict, as stable_sort requires; equal totals then keep their
    // order. Sizes 1 and 4 sort after 3 and 3, because 5 is less than 6.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::get<1>(a) + std::get<2>(a) > std::get<1>(b) + std::get<2>(b);
    });
}

}  // namespace orvo::types
