/*
 * Finds the model a loosely typed name means by scoring it against the entries of a name index.
 * prepare derives the query's forms once, score_entry adds up bonuses and penalties for one entry,
 * and fuzzy_match_model keeps the best total. Names are compared both lower-cased and with their
 * separators removed, so "gpt 5.4 mini" and "gpt-5.4-mini" meet as "gpt54mini". format_model_list
 * goes the other way, from references to one short name each.
 */
#include "agent/routing/fuzzy.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent::routing {

namespace {

// A word's position is its bit in variant_mask and its place in the output of model_variant_words.
// The masks have 32 bits, which bounds the table's length.
constexpr std::array<std::string_view, 12> variant_table = {
    "lightning", "preview", "mini", "fast", "turbo", "lite", "beta", "small", "nano", "instant", "pro", "thinking"};

// The characters of a text; bytes that do not decode count one each.
std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = core::decode_utf8_char(s, i, cp);
        if (n == 0) {
            // Maps a broken byte into the surrogate range, which valid UTF-8 does not encode, so
            // it equals the same broken byte and no real character. Advancing by one keeps the
            // loop moving.
            cp = 0xDC00 + static_cast<unsigned char>(s[i]);
            n = 1;
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Full Unicode lower-casing into `out` (its buffer reused), with ASCII
// text (the usual model name) done in place of the general tables.
void lower_into(std::string& out, std::string_view s) {
    if (!is_ascii(s)) {
        out = core::lowercase_unicode(s);
        return;
    }
    out.assign(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// `s` itself when it is ASCII without capitals, else its lower-cased form
// in `buf`.
std::string_view lower_view(std::string& buf, std::string_view s) {
    bool plain = true;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) {
            plain = false;
            break;
        }
    }
    // The usual index key is returned without a copy. The view then points into `s`, otherwise
    // into `buf`, so neither may change while it is in use.
    if (plain) return s;
    lower_into(buf, s);
    return buf;
}

// The ASCII lower-case letters a text holds, one bit each.
std::uint32_t letter_set(std::string_view text) {
    std::uint32_t set = 0;
    for (char c : text) {
        // 'a' is bit 0 and 'z' bit 25; "mini" sets three bits, for i, m and n.
        if (c >= 'a' && c <= 'z') set |= 1u << (c - 'a');
    }
    return set;
}

// The variant words a lower-cased text holds, one bit per table entry. A
// word is searched for only when the text has all of its letters.
std::uint32_t variant_mask(std::string_view lowered) {
    // Computed at the first call and kept for the later ones.
    static const auto word_letters = [] {
        std::array<std::uint32_t, variant_table.size()> out{};
        for (std::size_t i = 0; i < variant_table.size(); ++i) out[i] = letter_set(variant_table[i]);
        return out;
    }();
    const std::uint32_t present = letter_set(lowered);
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < variant_table.size(); ++i) {
        // Having the letters is necessary but not enough, so find still decides. "sonnet" has no
        // 'i', which rules out "mini" without a search.
        if ((word_letters[i] & ~present) != 0) continue;
        if (lowered.find(variant_table[i]) != std::string_view::npos) mask |= 1u << i;
    }
    return mask;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// `lowered` must not view `out`, which is cleared before it is read.
void normalize_into(std::string& out, std::string_view lowered) {
    out.clear();
    for (char c : lowered) {
        if (c != ' ' && c != '-' && c != '.' && c != '_') out += c;
    }
}

std::string normalize_lowered(std::string_view lowered) {
    std::string out;
    normalize_into(out, lowered);
    return out;
}

std::vector<std::string> variant_words_of_lowered(std::string_view lowered) {
    std::vector<std::string> out;
    for (auto word : variant_table) {
        if (contains(lowered, word)) out.emplace_back(word);
    }
    return out;
}

}  // namespace

std::string normalize_model_name(std::string_view name) { return normalize_lowered(core::lowercase_unicode(name)); }

std::vector<std::string> model_variant_words(std::string_view name) {
    return variant_words_of_lowered(core::lowercase_unicode(name));
}

namespace {

// Row-by-row Levenshtein distance, stopping once a whole row exceeds 3.
template <class Text>
std::optional<std::size_t> bounded_distance(const Text& x, const Text& y) {
    constexpr std::size_t limit = 3;
    // Two rows on the stack for names of usual length.
    std::array<std::size_t, 2 * 64> small{};
    std::vector<std::size_t> large;
    std::size_t* rows = small.data();
    // The stack buffer holds two rows of 64 cells, enough for 63 characters of `y` plus the column
    // for its empty prefix.
    if (y.size() + 1 > 64) {
        large.resize(2 * (y.size() + 1));
        rows = large.data();
    }
    std::size_t* prev = rows;
    std::size_t* cur = rows + y.size() + 1;
    // Row 0: building the first j characters of `y` from nothing takes j insertions.
    for (std::size_t j = 0; j <= y.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        cur[0] = i;
        std::size_t row_min = cur[0];
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
            // The cheapest of a deletion, an insertion, and a match or substitution. "sonet"
            // against "sonnet" ends at 1 through a single insertion.
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            row_min = std::min(row_min, cur[j]);
        }
        // The smallest value of a row never drops in a later row, so once it passes 3 the final
        // distance must pass it too.
        if (row_min > limit) return std::nullopt;
        std::swap(prev, cur);
    }
    // The swap after the last row leaves that row in `prev`; with an empty `x` it is still row 0.
    const std::size_t d = prev[y.size()];
    if (d > limit) return std::nullopt;
    return d;
}

}  // namespace

std::optional<std::size_t> bounded_edit_distance(std::string_view a, std::string_view b) {
    // Comes before the test for empty texts, so two empty texts give 0 rather than none.
    if (a == b) return 0;
    if (a.empty() || b.empty()) return std::nullopt;
    const std::size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    // In ASCII text each surplus character costs at least one edit, so this skips the table
    // without changing the result. For other text the gap is counted in bytes.
    if (diff > 3) return std::nullopt;
    // In ASCII text every byte is one character.
    if (is_ascii(a) && is_ascii(b)) return bounded_distance(a, b);
    return bounded_distance(code_points(a), code_points(b));
}

namespace {

// The query's forms, computed once per match.
struct Query {
    std::string q;
    std::string nq;
    std::vector<std::string_view> tokens;
    std::uint32_t qv = 0;
};

// The tokens view `storage` and not `out.q`, because the characters of a short string can move
// along with its object. The caller has to keep `storage` alive and unchanged as long as it uses
// the Query.
Query prepare(std::string_view query, std::string& storage) {
    storage = std::string(core::trim_unicode(core::lowercase_unicode(query)));
    Query out;
    out.q = storage;
    out.nq = normalize_lowered(out.q);
    out.tokens = core::split_unicode_whitespace(storage);
    out.qv = variant_mask(out.q);
    return out;
}

// Buffers of one match, reused for every entry.
struct Scratch {
    std::string k;
    std::string nk;
    std::string provider_part;
    std::string model_part;
};

// The bonuses add up instead of excluding each other. Query "mini" against key "mini" with value
// "openai/gpt-5.4-mini" collects 1790 from the comparisons of both forms, 120 for its word and 60
// for the shared variant, 1970 in all.
std::int32_t score_entry(const Query& query, std::string_view key, std::string_view value, Scratch& b) {
    const std::string& q = query.q;
    const std::string& nq = query.nq;
    const std::string_view k = lower_view(b.k, key);
    normalize_into(b.nk, k);
    const std::string_view nk = b.nk;
    // Split at the first '/', so "a/b/c" has the model part "b/c". A value without one leaves both
    // parts empty, and the query's words can then match the key alone.
    const auto slash = value.find('/');
    std::string_view provider_part;
    std::string_view model_part;
    if (slash != std::string_view::npos) {
        provider_part = lower_view(b.provider_part, value.substr(0, slash));
        model_part = lower_view(b.model_part, value.substr(slash + 1));
    }

    std::int32_t score = 0;
    if (q == k) score += 300;
    if (nq == nk) score += 250;
    if (starts_with(q, k)) score += 150;
    if (starts_with(k, q)) score += 140;
    if (starts_with(nq, nk)) score += 130;
    if (starts_with(nk, nq)) score += 120;
    if (contains(q, k)) score += 100;
    if (contains(k, q)) score += 90;
    // Stripped forms of one or two characters turn up inside longer names by chance, so
    // containment earns them nothing here.
    if (nk.size() >= 3 && contains(nq, nk)) score += 80;
    if (nq.size() >= 3 && contains(nk, nq)) score += 70;
    // Distances 0, 1, 2 and 3 add 200, 150, 100 and 50; on the stripped forms below they add 160,
    // 120, 80 and 40.
    if (auto d = bounded_edit_distance(q, k)) score += 200 - 50 * static_cast<std::int32_t>(*d);
    if (auto d = bounded_edit_distance(nq, nk)) score += 160 - 40 * static_cast<std::int32_t>(*d);

    for (auto token : query.tokens) {
        // Each word of three bytes or more counts once, at the strongest place it is found: the
        // key, then the model part, then the provider.
        if (token.size() < 3) continue;
        if (token == k) {
            score += 120;
        } else if (contains(k, token)) {
            score += 60;
        } else if (contains(model_part, token)) {
            score += 50;
        } else if (contains(provider_part, token)) {
            score += 40;
        }
    }

    // The model part is searched too because a key can hide the variant: "openai" may stand for
    // "openai/gpt-5.4-mini". Equal texts are not searched twice.
    const std::uint32_t ev = variant_mask(k) | (model_part == k ? 0 : variant_mask(model_part));
    if (query.qv != 0) {
        // "gemini pro" holds "mini" and "pro", so "gemini-2.5-pro" gains 120. An entry with only
        // other variants loses 30, and one with none is left as it is.
        const auto m = static_cast<std::int32_t>(std::popcount(query.qv & ev));
        if (m > 0) {
            score += 60 * m;
        } else if (ev != 0) {
            score -= 30;
        }
    } else {
        // For a query that names no variant, each variant word costs 15, which favours the plain
        // model over its "mini" or "pro" relatives.
        score -= 15 * static_cast<std::int32_t>(std::popcount(ev));
    }
    return score;
}

}  // namespace

// Uses the same two steps as fuzzy_match_model, so the scores agree, but prepares the query anew
// at each call.
std::int32_t model_match_score(std::string_view query, std::string_view key, std::string_view value) {
    std::string storage;
    const Query prepared = prepare(query, storage);
    Scratch buffers;
    return score_entry(prepared, key, value, buffers);
}

std::optional<std::string> fuzzy_match_model(const NameIndex& index, std::string_view query) {
    std::string storage;
    const Query prepared = prepare(query, storage);
    // A blank query has to stop here: the empty string is a prefix of each key and would earn
    // points everywhere.
    if (prepared.q.empty() || index.empty()) return std::nullopt;
    std::int32_t best_score = 0;
    // Points into `index`; only the winner is copied, on return.
    const std::string* best = nullptr;
    Scratch buffers;
    for (const auto& [key, value] : index) {
        const std::int32_t score = score_entry(prepared, key, value, buffers);
        if (score > 0 && (score > best_score || (score == best_score && best && value.size() < best->size()))) {
            best_score = score;
            best = &value;
        }
    }
    if (best && best_score >= 50) return *best;
    return std::nullopt;
}

std::string format_model_list(const NameIndex& index) {
    std::map<std::string, std::string> shortest;  // reference -> its name
    for (const auto& [key, value] : index) {
        if (key.size() < 3 || key.find('/') != std::string::npos) continue;
        if (std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        auto [it, added] = shortest.try_emplace(value, key);
        // Only a strictly shorter name replaces the one held, so among equal lengths the first one
        // met stays.
        if (!added && key.size() < it->second.size()) it->second = key;
    }
    std::vector<std::string> lines;
    for (const auto& [value, key] : shortest) lines.push_back("- " + key + ": " + value);
    // The map is ordered by reference, while the lines begin with the name, so they need a sort of
    // their own.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace orvo::agent::routing
