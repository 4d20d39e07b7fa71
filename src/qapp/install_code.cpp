/*
 * Recognises an install code by its fixed shape, then its prefix, then the characters of its two
 * groups, and gives the first failing step's answer as none. One constant table supplies both the
 * prefixes to match and the texts the accessors return for a kind.
 */
#include "qapp/install_code.h"

#include "core/text.h"

namespace orvo::qapp {
namespace {

struct KindTexts {
    std::string_view prefix;
    std::string_view label;
    std::string_view code_type;
    std::string_view progress;
};

// Rows are indexed by the enum's value, so a row out of order would give a kind another kind's
// prefix and texts.
constexpr std::array<KindTexts, install_code_kind_count> kinds{{
    {"ORVO", "OrvoAI connection", "orvo", "Connecting to OrvoAI..."},
    {"SKIL", "skill", "skill", "Installing skill..."},
    {"WORK", "workflow", "workflow", "Installing workflow..."},
    {"AGNT", "agent", "agent", "Installing agent..."},
    {"KINN", "kinn", "kinn", "Joining kinn..."},
    {"PLUG", "plugin", "plugin", "Installing plugin..."},
    {"APPS", "app", "app", "Installing app..."},
    {"COLL", "collection", "collection", "Installing collection..."},
    {"CONN", "connection", "connection", "Adding MCP connection..."},
}};

const KindTexts& texts(InstallCodeKind kind) { return kinds[static_cast<std::size_t>(kind)]; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool in_alphabet(char c) { return install_code_alphabet.find(ascii_upper(c)) != std::string_view::npos; }

}  // namespace

std::optional<InstallCode> parse_install_code(std::string_view text) {
    const std::string_view t = core::trim_unicode(text);
    // The length is tested first, which makes the fixed indexes below valid.
    if (t.size() != install_code_length || t[4] != '-' || t[9] != '-') return std::nullopt;
    std::optional<InstallCodeKind> kind;
    for (std::size_t k = 0; k < kinds.size() && !kind; ++k) {
        bool same = true;
        for (std::size_t i = 0; i < 4; ++i) same = same && ascii_upper(t[i]) == kinds[k].prefix[i];
        if (same) kind = static_cast<InstallCodeKind>(k);
    }
    if (!kind) return std::nullopt;
    for (std::size_t i = 5; i < install_code_length; ++i) {
        if (i != 9 && !in_alphabet(t[i])) return std::nullopt;
    }
    // The text is a view, valid only as long as the caller's characters.
    return InstallCode{*kind, t};
}

std::string_view install_code_prefix(InstallCodeKind kind) { return texts(kind).prefix; }
std::string_view install_code_label(InstallCodeKind kind) { return texts(kind).label; }
std::string_view install_code_type(InstallCodeKind kind) { return texts(kind).code_type; }
std::string_view install_code_progress(InstallCodeKind kind) { return texts(kind).progress; }

}  // namespace orvo::qapp
