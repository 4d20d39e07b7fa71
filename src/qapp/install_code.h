#pragma once
// Install codes: PREFIX-XXXX-XXXX, a four-letter prefix naming what the code
// installs and two groups of four characters from the Crockford Base32
// alphabet. One recogniser for every place a code may arrive (chat,
// channels, the tools, cloud install events, dependency references).
//
//   if (auto code = qapp::parse_install_code(text)) install(code->kind, code->text);
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo::qapp {

// In this fixed order; the tables below follow it.
enum class InstallCodeKind : std::uint8_t {
    Connect,     // ORVO: link this installation to an OrvoAI account
    Skill,       // SKIL
    Workflow,    // WORK
    Agent,       // AGNT
    KinnJoin,    // KINN
    Plugin,      // PLUG
    App,         // APPS
    Collection,  // COLL
    Connector,   // CONN: add an MCP connection
};

inline constexpr std::size_t install_code_kind_count = 9;
inline constexpr std::size_t install_code_length = 14;
inline constexpr std::string_view install_code_alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

struct InstallCode {
    InstallCodeKind kind;
    std::string_view text;  // the input trimmed, in the case typed; 14 bytes
};

// The code `text` is once surrounding Unicode white space is removed, or
// none. Prefix and groups match without regard to ASCII case.
std::optional<InstallCode> parse_install_code(std::string_view text);

// "SKIL".
std::string_view install_code_prefix(InstallCodeKind kind);
// The noun of the tools' and channels' texts: "OrvoAI connection", "skill",
// ..., "connection".
std::string_view install_code_label(InstallCodeKind kind);
// The code type of the interface's chat frames: "orvo", "skill", ...,
// "connection".
std::string_view install_code_type(InstallCodeKind kind);
// What the chat shows while a code is handled: "Installing skill...".
std::string_view install_code_progress(InstallCodeKind kind);

}  // namespace orvo::qapp
