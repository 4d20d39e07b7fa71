#include "agent/routing/fuzzy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent::routing {

namespace {

constexpr std::array<std::string_view, 12> variant_table = {
    "lightning", "preview", "mini", "fast", "turbo", "lite", "beta", "small", "nano", "instant", "pro", "thinking"};

// The characters of a text; bytes that do not decode count one each.
std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = core::decode_utf8_char(s, i, cp);
        if (n == 0) {
            cp = 0xDC00 + static_cast<unsigned char>(s[i]);
            n = 1;
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string normalize_lowered(std::string_view lowered) {
    std::string out;
    for (char c : lowered) {
        if (c != ' ' && c != '-' && c != '.' && c != '_') out += c;
    }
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

std::optional<std::size_t> bounded_edit_distance(std::string_view a, std::string_view b) {
    constexpr std::size_t limit = 3;
    if (a == b) return 0;
    if (a.empty() || b.empty()) return std::nullopt;
    const std::size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (diff > limit) return std::nullopt;
    const std::u32string x = code_points(a);
    const std::u32string y = code_points(b);
    std::vector<std::size_t> prev(y.size() + 1);
    std::vector<std::size_t> cur(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        cur[0] = i;
        std::size_t row_min = cur[0];
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            row_min = std::min(row_min, cur[j]);
        }
        if (row_min > limit) return std::nullopt;
        std::swap(prev, cur);
    }
    const std::size_t d = prev[y.size()];
    if (d > limit) return std::nullopt;
    return d;
}

namespace {

// The query's forms, computed once per match.
struct Query {
    std::string q;
    std::string nq;
    std::vector<std::string_view> tokens;
    std::vector<std::string> qv;
};

Query prepare(std::string_view query, std::string& storage) {
    storage = std::string(core::trim_unicode(core::lowercase_unicode(query)));
    Query out;
    out.q = storage;
    out.nq = normalize_lowered(out.q);
    out.tokens = core::split_unicode_whitespace(storage);
    out.qv = variant_words_of_lowered(out.q);
    return out;
}

std::int32_t score_entry(const Query& query, std::string_view key, std::string_view value) {
    const std::string& q = query.q;
    const std::string& nq = query.nq;
    const std::string k = core::lowercase_unicode(key);
    const std::string nk = normalize_lowered(k);
    const auto slash = value.find('/');
    const std::string provider_part =
        slash == std::string_view::npos ? std::string() : core::lowercase_unicode(value.substr(0, slash));
    const std::string model_part =
        slash == std::string_view::npos ? std::string() : core::lowercase_unicode(value.substr(slash + 1));

    std::int32_t score = 0;
    if (q == k) score += 300;
    if (nq == nk) score += 250;
    if (starts_with(q, k)) score += 150;
    if (starts_with(k, q)) score += 140;
    if (starts_with(nq, nk)) score += 130;
    if (starts_with(nk, nq)) score += 120;
    if (contains(q, k)) score += 100;
    if (contains(k, q)) score += 90;
    if (nk.size() >= 3 && contains(nq, nk)) score += 80;
    if (nq.size() >= 3 && contains(nk, nq)) score += 70;
    if (auto d = bounded_edit_distance(q, k)) score += 200 - 50 * static_cast<std::int32_t>(*d);
    if (auto d = bounded_edit_distance(nq, nk)) score += 160 - 40 * static_cast<std::int32_t>(*d);

    for (auto token : query.tokens) {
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

    std::set<std::string> ev;
    for (auto& w : variant_words_of_lowered(k)) ev.insert(std::move(w));
    for (auto& w : variant_words_of_lowered(model_part)) ev.insert(std::move(w));
    if (!query.qv.empty()) {
        std::int32_t m = 0;
        for (const auto& w : query.qv) m += ev.contains(w) ? 1 : 0;
        if (m > 0) {
            score += 60 * m;
        } else if (!ev.empty()) {
            score -= 30;
        }
    } else {
        score -= 15 * static_cast<std::int32_t>(ev.size());
    }
    return score;
}

}  // namespace

std::int32_t model_match_score(std::string_view query, std::string_view key, std::string_view value) {
    std::string storage;
    const Query prepared = prepare(query, storage);
    return score_entry(prepared, key, value);
}

std::optional<std::string> fuzzy_match_model(const NameIndex& index, std::string_view query) {
    std::string storage;
    const Query prepared = prepare(query, storage);
    if (prepared.q.empty() || index.empty()) return std::nullopt;
    std::int32_t best_score = 0;
    const std::string* best = nullptr;
    for (const auto& [key, value] : index) {
        const std::int32_t score = score_entry(prepared, key, value);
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
        if (!added && key.size() < it->second.size()) it->second = key;
    }
    std::vector<std::string> lines;
    for (const auto& [value, key] : shortest) lines.push_back("- " + key + ": " + value);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace orvo::agent::routing
