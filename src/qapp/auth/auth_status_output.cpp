/*
 * Reads the sign-in state out of what a successful status command printed. Explicit booleans are
 * tried first, then signs of a missing credential, and whatever remains undecided counts as signed
 * in.
 */
#include "qapp/auth/auth_status.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/utf8.h"

namespace orvo::qapp {
namespace {

bool equals_none(const nlohmann::json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    // The length is checked first because this form of std::equal reads as many characters of
    // "none" as `s` has.
    return s.size() == 4 && std::equal(s.begin(), s.end(), "none", [](char a, char b) {
               return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
           });
}

}  // namespace

bool parse_auth_status_output(std::string_view output) {
    if (!core::is_valid_utf8(output)) return true;
    auto value = core::parse_json(output);
    if (!value || !value->is_object()) return true;
    // The first boolean wins over all later fields: "authenticated" true with "status" "none"
    // gives true. A value of another type, such as the string "false", is passed over.
    for (const char* name : {"authenticated", "isAuthenticated", "logged_in", "loggedIn", "token_valid"}) {
        auto it = value->find(name);
        if (it != value->end() && it->is_boolean()) return it->get<bool>();
    }
    if (auto it = value->find("token_error");
        it != value->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return false;
    for (const char* name : {"credential_source", "auth_method", "storage", "status"}) {
        auto it = value->find(name);
        if (it != value->end() && equals_none(*it)) return false;
    }
    return true;
}

}  // namespace orvo::qapp
