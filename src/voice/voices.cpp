/*
 * Maps the voice names stored for agents to vendor ids through one fixed table, with exact,
 * case-sensitive matches.
 */
#include "voice/voices.h"

#include <array>
#include <utility>

namespace orvo::voice {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kVoices = {{
    {"Aspen", "eve"},
    {"Wren", "ara"},
    {"Ridge", "rex"},
    {"River", "sal"},
    {"Summit", "leo"},
}};

}  // namespace

bool is_vendor_voice(std::string_view id) {
    for (const auto& [name, vendor] : kVoices) {
        if (vendor == id) return true;
    }
    return false;
}

std::string_view vendor_voice_id(std::string_view stored) {
    for (const auto& [name, vendor] : kVoices) {
        // Accepting the vendor id too makes the mapping repeatable: "Wren" gives "ara", and "ara"
        // gives "ara" again.
        if (stored == name || stored == vendor) return vendor;
    }
    return "eve";
}

}  // namespace orvo::voice
