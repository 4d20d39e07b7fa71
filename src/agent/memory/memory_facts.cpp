/*
 * Turns the JSON a model answers with into memories ready to be stored. The readers parse the text
 * through the field records and report a failure as Unreadable. prepare_memories then takes the
 * facts group by group, gives each a namespace, a normalized key, cleaned and bounded text and a
 * confidence. The last functions write the tags and metadata as JSON text. Nothing here touches
 * the database, and apart from the constant field records no state is kept between calls.
 */
#include "agent/memory/memory_facts.h"

#include <algorithm>
#include <cmath>

#include "core/json_write.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent::memory {

// Only key and value are declared as required. The record is built on the first call and shared by
// later ones; the member is explicit_ because `explicit` is a C++ keyword.
const core::JsonRecord<Fact>& json_record(core::JsonTag<Fact>) {
    using R = Fact;
    static const core::JsonRecord<R> record("Fact", {
                                                        core::json_required("key", &R::key),
                                                        core::json_required("value", &R::value),
                                                        core::json_field("category", &R::category),
                                                        core::json_field("tags", &R::tags),
                                                        core::json_field("confidence", &R::confidence),
                                                        core::json_field("explicit", &R::explicit_),
                                                        core::json_field("topic", &R::topic),
                                                    });
    return record;
}

const core::JsonRecord<ExtractedFacts>& json_record(core::JsonTag<ExtractedFacts>) {
    using R = ExtractedFacts;
    static const core::JsonRecord<R> record("ExtractedFacts", {
                                                                  core::json_field("preferences", &R::preferences),
                                                                  core::json_field("entities", &R::entities),
                                                                  core::json_field("styles", &R::styles),
                                                                  core::json_field("artifacts", &R::artifacts),
                                                                  core::json_field("topics", &R::topics),
                                                              });
    return record;
}

bool ExtractedFacts::empty() const {
    return preferences.empty() && entities.empty() && styles.empty() && artifacts.empty() && topics.empty();
}

MemoryResult<ExtractedFacts> read_extracted_facts(std::string_view json_text) {
    auto r = core::read_json<ExtractedFacts>(json_text);
    if (!r) return std::unexpected(MemoryError::unreadable(r.error().text()));
    // The move is needed: `r` has another error type than the result, so returning *r would copy
    // all the facts.
    return std::move(*r);
}

MemoryResult<std::vector<Fact>> read_fact_list(std::string_view json_text) {
    auto r = core::read_json<std::vector<Fact>>(json_text);
    if (!r) return std::unexpected(MemoryError::unreadable(r.error().text()));
    return std::move(*r);
}

namespace {

// One left-to-right pass replacing non-overlapping `pair` by its first half.
std::string collapse_once(const std::string& s, std::string_view pair) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // What was written is not looked at again, so "a---b" becomes "a--b" and not "a-b".
        // compare shortens the range at the end of the string, so a last single character is
        // simply copied.
        if (s.compare(i, pair.size(), pair) == 0) {
            out += pair[0];
            i += pair.size();
        } else {
            out += s[i++];
        }
    }
    return out;
}

// The result points into the caller's string, which must outlive it.
std::string_view strip_char(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string normalize_memory_key(std::string_view key) {
    std::string s = core::lowercase_unicode(key);
    // Replacing single bytes is fine in UTF-8, as '_' and ' ' never occur inside a longer
    // character. It comes before the collapsing so that mixed separators merge: "Code
    // _Style//Tabs/" becomes "code--style//tabs/", then "code-style/tabs/" and finally
    // "code-style/tabs".
    std::replace(s.begin(), s.end(), '_', '-');
    std::replace(s.begin(), s.end(), ' ', '-');
    s = collapse_once(s, "--");
    s = collapse_once(s, "//");
    // Hyphens go before slashes, so "-/a/-" ends as "a" while "/-a" keeps its hyphen. A key made
    // of separators alone can end up empty.
    std::string_view v = strip_char(s, '-');
    v = strip_char(v, '/');
    return std::string(v);
}

std::string clean_memory_text(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit + 4));
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t len = core::decode_utf8_char(text, i, cp);
        if (len == 0) {
            // Not a character: kept as it is, like the rest of the text layer.
            out += text[i++];
            continue;
        }
        // Newline is the one control character kept; tab, carriage return, DEL and the range up to
        // 0x9F are dropped.
        const bool keep = cp == U'\n' || (cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F));
        if (keep) out.append(text.substr(i, len));
        i += len;
    }
    // The limit is in bytes and applies after the cleaning, so dropped characters do not use it
    // up. The cut is made by the UTF-8 helper so as not to split a character.
    if (out.size() > limit) out.resize(core::truncate_utf8_bytes(out, limit).size());
    return out;
}

double fact_confidence(const Fact& fact) {
    // When the flag is present it overrides the model's own number: true gives 0.9 and false 0.6,
    // whatever `confidence` says.
    if (fact.explicit_) return *fact.explicit_ ? 0.9 : 0.6;
    // NaN has no order for std::clamp to work with, so it is handed back unchanged. Other values
    // are brought into range: 1.4 becomes 1 and -0.2 becomes 0.
    if (std::isnan(fact.confidence)) return fact.confidence;
    return std::clamp(fact.confidence, 0.0, 1.0);
}

std::string topic_namespace(const Fact& fact, const std::vector<MemoryTopic>& topics) {
    if (fact.topic) {
        for (const auto& t : topics) {
            // The slug must match exactly. An unknown one falls back to the default, so a model
            // cannot make up a namespace of its own.
            if (t.slug == *fact.topic) return t.slug;
        }
    }
    return std::string(k_default_topic_namespace);
}

// Gives one memory per fact, in the order of the groups below, without merging duplicates.
std::vector<PreparedMemory> prepare_memories(const ExtractedFacts& facts, const std::vector<MemoryTopic>& topics) {
    std::vector<PreparedMemory> out;
    auto add = [&](const Fact& f, std::string ns, bool style) {
        PreparedMemory m;
        m.namespace_ = std::move(ns);
        m.key = clean_memory_text(normalize_memory_key(f.key), k_memory_key_limit);
        m.value = clean_memory_text(f.value, k_memory_value_limit);
        m.tags = f.tags;
        m.confidence = fact_confidence(f);
        m.style = style;
        // A missing flag and a false one look the same here but differ in confidence: a fact with
        // confidence 0.8 keeps 0.8 without the flag and gets 0.6 with false.
        m.explicit_ = f.explicit_.value_or(false);
        out.push_back(std::move(m));
    };
    for (const auto& f : facts.preferences) add(f, std::string(k_preferences_namespace), false);
    for (const auto& f : facts.entities) add(f, std::string(k_entities_namespace), false);
    for (const auto& f : facts.styles) add(f, std::string(k_styles_namespace), true);
    for (const auto& f : facts.artifacts) add(f, std::string(k_artifacts_namespace), false);
    // The one group whose namespace depends on the fact itself.
    for (const auto& f : facts.topics) add(f, topic_namespace(f, topics), false);
    return out;
}

std::optional<std::string> memory_tags_text(const std::vector<std::string>& tags) {
    // No tags give no value at all, not the text "[]".
    if (tags.empty()) return std::nullopt;
    return core::write_json(tags);
}

std::string confidence_metadata(double confidence) {
    core::JsonWriter w;
    w.begin_object();
    w.key("confidence");
    w.value(confidence);
    w.end_object();
    return w.take();
}

// The metadata of a style seen for the first time: both times are the same moment and the count
// starts at 1, as an integer.
std::string first_style_metadata(double confidence, std::int64_t now_unix) {
    core::JsonWriter w;
    w.begin_object();
    w.key("confidence");
    w.value(confidence);
    w.key("first_observed");
    w.value(now_unix);
    w.key("last_reinforced");
    w.value(now_unix);
    w.key("reinforced_count");
    w.value(std::int64_t{1});
    w.end_object();
    return w.take();
}

}  // namespace orvo::agent::memory
