#pragma once
// Key names as the model writes them ("return", "f6", "a", "ctrl+shift+t")
// to the X keysym the back end taps and the modifiers it holds.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/desktop_backend.h"

namespace orvo::tools::desktop {

struct KeyChord {
    std::vector<platform::KeyModifier> modifiers;  // in the order written, repeats kept
    std::string keysym;                            // "Return", "F6", "U0061"
};

// A name without "+" is looked up case-insensitively in the key table; a
// single character stands for itself. With "+", every part but the last is
// a modifier (cmd, command, ctrl, control → Ctrl; alt, option → Alt;
// shift; super, meta, win → Super; other words are skipped) and the last is
// the key. Fails with "Unknown key '{}'".
std::expected<KeyChord, std::string> parse_key(std::string_view key);

}  // namespace orvo::tools::desktop
