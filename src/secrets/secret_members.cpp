/*
 * Decides from member names which strings of a JSON document are secret, masks them for display
 * and puts the stored values back when a masked document returns. A name is split into lower-case
 * words, and one matching word makes it secret. Two recursive walks carry that decision down into
 * nested values: one visits the secret strings of a single document, the other goes through an
 * incoming and a stored document in step.
 */
#include "secrets/secret_members.h"

#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "secrets/credential.h"

namespace orvo::secrets {

namespace {

using Json = nlohmann::ordered_json;

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_alnum(char c) { return is_lower_or_digit(c) || is_upper(c); }

// "apiKey" gives "api" and "key", and "oauth2Token" gives "oauth2" and "token". A run of capitals
// is not split, so "APIKey" gives the single word "apikey", which is why kKeyWords lists that
// form.
std::vector<std::string> words_of(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!is_alnum(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has no guaranteed content, so it is cleared before it is used
            // again.
            word.clear();
            continue;
        }
        if (is_upper(c) && i > 0 && is_lower_or_digit(name[i - 1]) && !word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
        word += is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// These match only as whole words; taken as an ending, "key" would also catch "monkey".
constexpr std::array<std::string_view, 4> kKeyWords = {"key", "keys", "apikey", "apikeys"};
constexpr std::array<std::string_view, 7> kSecretEndings = {"token",  "secret",     "secrets",    "password",
                                                             "passwd", "credential", "credentials"};
constexpr std::array<std::string_view, 4> kSecretBeginnings = {"secret", "password", "passwd", "credential"};

bool is_secret_word(std::string_view w) {
    for (auto k : kKeyWords)
        if (w == k) return true;
    for (auto e : kSecretEndings)
        if (w.ends_with(e)) return true;
    for (auto b : kSecretBeginnings)
        if (w.starts_with(b)) return true;
    return false;
}

using NameRule = std::function<bool(std::string_view)>;

// `secret` is inherited: once a name has matched, everything below it counts and no further names
// are tested. Array elements take the state of their array. `visit` gets a reference into the
// document and can rewrite the string in place.
void walk(Json& v, bool secret, const NameRule& is_secret, const std::function<void(std::string&)>& visit) {
    if (v.is_string()) {
        if (secret) visit(v.get_ref<std::string&>());
    } else if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) walk(it.value(), secret || is_secret(it.key()), is_secret, visit);
    } else if (v.is_array()) {
        for (auto& e : v) walk(e, secret, is_secret, visit);
    }
}

// `stored` is the value at the same place in the stored document, or null when there is none.
void restore(Json& in, const Json* stored, bool secret) {
    if (in.is_object()) {
        for (auto it = in.begin(); it != in.end();) {
            const bool member_secret = secret || is_secret_member_name(it.key());
            const Json* before = nullptr;
            if (stored && stored->is_object()) {
                if (auto s = stored->find(it.key()); s != stored->end()) before = &*s;
            }
            if (member_secret && it->is_string() && it->get_ref<const std::string&>() == kMaskedSecret) {
                // With {"apiKey": "k1"} stored, an incoming {"apiKey": "********"} becomes "k1"
                // again. The stored value is taken whole, whatever its kind.
                if (before) {
                    *it = *before;
                } else {
                    // erase returns the iterator to the next member, so the increment at the end
                    // of the loop must be skipped.
                    it = in.erase(it);
                    continue;
                }
            } else {
                restore(it.value(), before, member_secret);
            }
            ++it;
        }
    } else if (in.is_array()) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            // Array elements are paired by index, and the size check has to come before the stored
            // array is indexed.
            const Json* before = stored && stored->is_array() && i < stored->size() ? &(*stored)[i] : nullptr;
            if (secret && in[i].is_string() && in[i].get_ref<const std::string&>() == kMaskedSecret && before) {
                in[i] = *before;
            } else {
                restore(in[i], before, secret);
            }
        }
    }
}

}  // namespace

bool is_secret_member_name(std::string_view name) {
    for (const auto& w : words_of(name))
        if (is_secret_word(w)) return true;
    return false;
}

void for_each_secret_string(Json& doc, const NameRule& is_secret, const std::function<void(std::string&)>& visit) {
    // The root has no name and so starts as not secret; a document that is one bare string is
    // never visited.
    walk(doc, false, is_secret, visit);
}

void mask_secret_strings(Json& doc) {
    for_each_secret_string(doc, is_secret_member_name, [](std::string& s) {
        // An empty string stays empty, so a reader can tell that no value is set.
        if (!s.empty()) s = kMaskedSecret;
    });
    // Whatever its name, a value still sealed is shown masked, not as its
    // sealed text.
    for_each_secret_string(doc, [](std::string_view) { return true; }, [](std::string& s) {
        if (s.starts_with(kEncryptedPrefix)) s = kMaskedSecret;
    });
}

void restore_masked_secrets(Json& incoming, const Json& stored) { restore(incoming, &stored, false); }

}  // namespace orvo::secrets
