#include "tools/event_tool/relative_time.h"

#include <charconv>
#include <limits>

#include "core/text.h"

namespace orvo::tools {
namespace {

// Seconds per unit word; 0 for a word that is no unit.
std::int64_t unit_seconds(std::string_view w) {
    if (w == "s" || w == "sec") return 1;
    if (w == "m" || w == "min") return 60;
    if (w == "h" || w == "hr") return 3600;
    if (w.starts_with("hour") && w.size() <= 5) return 3600;
    if (w.size() >= 6) {
        if (w.starts_with("second")) return 1;
        if (w.starts_with("minute")) return 60;
        if (w.starts_with("hour")) return 3600;
    }
    return 0;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {m <= 2 ? y + 1 : y, m, d};
}

constexpr std::int64_t k_last_year = 2100;

}  // namespace

std::optional<std::string> relative_time_to_cron(std::string_view text, std::int64_t now_unix,
                                                 const core::TimeZone& zone) {
    std::string lowered = core::lowercase_unicode(core::trim_unicode(text));
    std::string_view rest = lowered;
    if (rest.size() > 2 && rest.starts_with("in ")) rest.remove_prefix(3);
    auto words = core::split_unicode_whitespace(rest);
    if (words.size() < 2) return std::nullopt;
    std::uint64_t amount = 0;
    auto w = words[0];
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), amount);
    if (ec != std::errc() || end != w.data() + w.size() || amount == 0) return std::nullopt;
    const std::int64_t unit = unit_seconds(words[1]);
    if (unit == 0) return std::nullopt;
    // Past 2100 nothing fires, so a larger offset is refused before it can overflow.
    constexpr std::int64_t k_max_offset = std::int64_t{200} * 366 * 86400;
    if (amount > static_cast<std::uint64_t>(k_max_offset / unit)) return std::nullopt;
    const std::int64_t target = now_unix + static_cast<std::int64_t>(amount) * unit;
    const std::int64_t local = target + zone.offset_at(target);
    std::int64_t days = local / 86400;
    std::int64_t secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    const Civil c = civil_from_days(days);
    if (c.year > k_last_year) return std::nullopt;
    return std::to_string(secs % 60) + " " + std::to_string(secs / 60 % 60) + " " + std::to_string(secs / 3600) +
           " " + std::to_string(c.day) + " " + std::to_string(c.month) + " * " + std::to_string(c.year);
}

}  // namespace orvo::tools
