/*
 * Decides from plain text whether a plugin lost its sign-in. The text is lowercased once, searched
 * for fixed phrases, and then scanned for a "401" that stands alone.
 */
#include "qapp/auth/auth_failure.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/text.h"

namespace orvo::qapp {
namespace {

// Compared with lowercased text, so an entry containing a capital letter would not match.
constexpr std::string_view kMarkers[] = {"unauthorized",           "token expired",     "login required",
                                         "invalid_grant",          "not authenticated", "credentials expired",
                                         "re-authenticate",        "please login",      "sign in again",
                                         "token has been revoked", "refresh token",     "oauth2: cannot fetch token"};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

bool is_auth_failure(std::string_view text) {
    std::string lower(text);
    lower = core::ascii_lowercase(lower);
    for (auto marker : kMarkers)
        if (lower.find(marker) != std::string::npos) return true;
    // Goes on one character after each rejected hit, so a later "401" still counts: in "1401 ms,
    // 401" the first hit has "1" before it, the second is bounded by a space and the end.
    for (auto at = lower.find("401"); at != std::string::npos; at = lower.find("401", at + 1)) {
        const bool before = at > 0 && word_char(lower[at - 1]);
        const bool after = at + 3 < lower.size() && word_char(lower[at + 3]);
        if (!before && !after) return true;
    }
    return false;
}

}  // namespace orvo::qapp
