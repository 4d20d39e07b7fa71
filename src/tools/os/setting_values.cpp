#include "tools/os/setting_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace orvo::tools::os {

int level_value(const nlohmann::json& value) {
    std::int64_t n = 50;
    if (value.is_number_unsigned()) {
        n = value.get<std::uint64_t>() > 100 ? 100 : static_cast<std::int64_t>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        n = value.get<std::int64_t>();
    } else if (value.is_string()) {
        const std::string& t = value.get_ref<const std::string&>();
        std::int64_t parsed = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), parsed);
        if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) n = parsed;
    }
    return static_cast<int>(std::clamp<std::int64_t>(n, 0, 100));
}

bool switch_value(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) {
        std::string t = value.get<std::string>();
        t = core::ascii_lowercase(t);
        return t != "false";
    }
    return true;
}

}  // namespace orvo::tools::os
