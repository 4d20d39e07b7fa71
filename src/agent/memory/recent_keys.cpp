/*
 * Turns the text of a failed provider answer into a hash key and remembers recent keys with the
 * time each was last seen. The text is parsed, tested for the shape of an error, written out
 * canonically without request ids and hashed; is_duplicate then looks such a key up in a
 * mutex-guarded table. Text without an error object gives an empty key, which the table ignores,
 * so the two steps can be chained without a check between them.
 */
#include "agent/memory/recent_keys.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/hash.h"

namespace orvo::agent::memory {

namespace {

// Callers take `now` before the lock, so another thread may already have stored a later time; such
// an entry counts as age zero.
RecentKeys::Clock::duration elapsed(RecentKeys::Clock::time_point now, RecentKeys::Clock::time_point then) {
    return now > then ? now - then : RecentKeys::Clock::duration::zero();
}

bool is_request_id(const std::string& name) { return name == "request_id" || name == "requestId"; }

void write_canonical(const nlohmann::json& v, bool drop_request_ids, std::string& out) {
    if (v.is_object()) {
        std::vector<std::pair<const std::string*, const nlohmann::json*>> members;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (drop_request_ids && is_request_id(it.key())) continue;
            members.emplace_back(&it.key(), &it.value());
        }
        // Makes the output independent of the member order in the object: {"b":1,"a":2} and
        // {"a":2,"b":1} both give {"a":2,"b":1}.
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i) out += ',';
            out += '"';
            out += *members[i].first;
            out += "\":";
            write_canonical(*members[i].second, drop_request_ids, out);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            write_canonical(v[i], drop_request_ids, out);
        }
        out += ']';
    } else {
        // The replace handler substitutes invalid UTF-8, where the default handler would throw.
        out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

std::string key_of(const nlohmann::json& object) {
    std::string text;
    write_canonical(object, true, text);
    return core::sha256_hex(text);
}

std::string key_if_error(std::string_view text) {
    // The false turns parse exceptions off: bad JSON comes back as a discarded value and ends as
    // an empty key.
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_object() || !looks_like_provider_error(v)) return {};
    return key_of(v);
}

}  // namespace

bool RecentKeys::is_duplicate(std::string_view key, Clock::time_point now) {
    if (key.empty()) return false;
    std::lock_guard lk(mu_);
    auto it = seen_.find(std::string(key));
    if (it != seen_.end() && elapsed(now, it->second) < k_ttl) {
        // A repeat renews the time, so a key that returns every 10 minutes stays a duplicate long
        // past the 20-minute window.
        it->second = now;
        return true;
    }
    seen_.insert_or_assign(std::string(key), now);
    std::erase_if(seen_, [&](const auto& e) { return elapsed(now, e.second) >= k_ttl; });
    if (seen_.size() > k_max_entries) {
        std::vector<std::pair<std::string, Clock::time_point>> all(seen_.begin(), seen_.end());
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        // With 5001 entries left after expiry, extra is 1 and the entry with the oldest time goes.
        const std::size_t extra = all.size() - k_max_entries;
        for (std::size_t i = 0; i < extra; ++i) seen_.erase(all[i].first);
    }
    return false;
}

std::size_t RecentKeys::size() const {
    std::lock_guard lk(mu_);
    return seen_.size();
}

RecentKeys& RecentKeys::global() {
    static RecentKeys table;
    return table;
}

bool is_duplicate_recent(std::string_view key) {
    return RecentKeys::global().is_duplicate(key, RecentKeys::Clock::now());
}

bool looks_like_provider_error(const nlohmann::json& o) {
    if (!o.is_object()) return false;
    if (auto t = o.find("type"); t != o.end() && t->is_string() && t->get_ref<const std::string&>() == "error") {
        return true;
    }
    for (const char* name : {"request_id", "requestId"}) {
        if (auto r = o.find(name); r != o.end() && r->is_string()) return true;
    }
    if (auto e = o.find("error"); e != o.end() && e->is_object()) {
        return e->contains("message") || e->contains("type") || e->contains("code");
    }
    return false;
}

std::string canonical_json(const nlohmann::json& value) {
    std::string out;
    write_canonical(value, false, out);
    return out;
}

std::string provider_error_dedupe_key(std::string_view text) {
    if (text.empty()) return {};
    if (auto whole = key_if_error(text); !whole.empty()) return whole;
    // Text may stand before the object, as in `HTTP 400: {"type":"error"}`. The scan runs from the
    // first brace to the one that brings depth back to zero; later objects are not tried.
    const auto start = text.find('{');
    if (start == std::string_view::npos) return {};
    // A plain brace count: braces inside strings count like any other.
    std::size_t depth = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] == '{') {
            ++depth;
        } else if (text[i] == '}') {
            if (--depth == 0) return key_if_error(text.substr(start, i - start + 1));
        }
    }
    return {};
}

}  // namespace orvo::agent::memory
