#include "browser/human_input.h"

#include <array>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/browser_errors.h"
#include "core/random.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::browser {

namespace {

struct NamedKey {
    std::string_view name;
    int code;
    std::string_view text;  // "" for keys that type nothing
};

constexpr std::array<NamedKey, 8> kKeys = {{
    {"Enter", 13, "\r"},
    {"Tab", 9, "\t"},
    {"Escape", 27, ""},
    {"Backspace", 8, ""},
    {"ArrowUp", 38, ""},
    {"ArrowDown", 40, ""},
    {"ArrowLeft", 37, ""},
    {"ArrowRight", 39, ""},
}};

}  // namespace

double unit_random() { return static_cast<double>(core::random_u64() >> 11) * 0x1.0p-53; }

void human_pause(double lower_ms, double upper_ms) {
    auto ms = static_cast<long>(std::floor(lower_ms + (upper_ms - lower_ms) * unit_random()));
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::expected<void, BrowserError> press_key(const InputSender& send, std::string_view key) {
    const NamedKey* found = nullptr;
    for (const auto& k : kKeys) {
        if (key == k.name || key == core::ascii_lowercase(k.name)) found = &k;
    }
    if (!found) {
        return std::unexpected(other_error("press: unknown key '" + std::string(key) +
                                           "' (CDP tier supports Enter/Tab/Escape/Backspace/arrows; use type for text)"));
    }
    nlohmann::json down = {{"type", "keyDown"},
                           {"key", found->name},
                           {"code", found->name},
                           {"windowsVirtualKeyCode", found->code}};
    if (!found->text.empty()) {
        down["text"] = found->text;
        down["unmodifiedText"] = found->text;
    }
    if (auto r = send("Input.dispatchKeyEvent", down); !r) return std::unexpected(other_error("key down: " + r.error()));
    nlohmann::json up = {{"type", "keyUp"},
                         {"key", found->name},
                         {"code", found->name},
                         {"windowsVirtualKeyCode", found->code}};
    if (auto r = send("Input.dispatchKeyEvent", up); !r) return std::unexpected(other_error("key up: " + r.error()));
    return {};
}

std::expected<std::string, BrowserError> decode_page_text(const core::OptionalJson& value) {
    if (!value) return std::unexpected(other_error("cdp read_page decode: No value found"));
    if (!(*value).is_string()) {
        return std::unexpected(other_error(std::string("cdp read_page decode: invalid type: expected a string, found ") +
                                           (*value).type_name()));
    }
    return (*value).get<std::string>();
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += std::max<std::size_t>(1, core::utf8_char_len(text, i))) ++n;
    return n;
}

}  // namespace orvo::browser
