#pragma once
// Our own secret variables: keys and tokens that may be given to the program
// in its environment. They are read once at start-up and kept for the code
// that reads them by name (core::env::get), but leave the process
// environment before any child starts, so no child inherits them, and their
// text is wiped from the environment block the process started with, so
// /proc/<pid>/environ does not show them either.
#include <span>
#include <string_view>

namespace orvo::app {

// MCP_ENCRYPTION_KEY and JWT_SECRET (the master key's sources), the MCP
// endpoint's ORVO_MCP_API_KEY, the cloud ORVO_BOT_TOKEN, and the keys of the
// model vendors we speak to (OPENAI_API_KEY, ANTHROPIC_API_KEY,
// GEMINI_API_KEY, GOOGLE_API_KEY, DEEPSEEK_API_KEY).
std::span<const std::string_view> own_secret_variables();

// Withholds them (core::env::withhold) and wipes their strings from the
// initial environment block. Call once, while the process has a single
// thread and before any child starts. Gives how many were set.
std::size_t withhold_own_secret_variables();

}  // namespace orvo::app
