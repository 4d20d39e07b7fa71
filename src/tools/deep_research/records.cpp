/*
 * Maps the answer records and their enums to JSON and back through tables instead of hand-written
 * parsing. Each json_enum and json_record overload returns one static table, built on first use,
 * which pairs JSON keys or texts with members; some keys, such as "sourceQuality", differ from the
 * member's name. The tables build on one another through the member types: a ReportOut holds
 * ReportFindings, and these hold a Level. Angle also has a codec of its own, which uses its table
 * for everything but the array form. The schema repeats the keys of ReportOut and ReportFinding by
 * hand, so those three places have to change together.
 */
#include "tools/deep_research/records.h"

#include <nlohmann/json.hpp>

#include <type_traits>

namespace orvo::tools::deep_research {

// Gives the same lower-case texts as the json_enum table for Level below. The two lists are kept
// separately, so a new level or a changed text has to go into both.
std::string_view level_text(Level v) {
    switch (v) {
        case Level::high: return "high";
        case Level::medium: return "medium";
        case Level::low: return "low";
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer. The switch
    // has no default case, so a compiler can still warn when a new enumerator is left out.
    return "low";
}

std::string_view importance_text(Importance v) {
    switch (v) {
        case Importance::central: return "central";
        case Importance::supporting: return "supporting";
        case Importance::tangential: return "tangential";
    }
    // An out-of-range value falls back to the last and weakest enumerator, as in the other text
    // functions here, so it never raises the standing of a claim or a source.
    return "tangential";
}

std::string_view quality_text(SourceQuality v) {
    switch (v) {
        case SourceQuality::primary: return "primary";
        case SourceQuality::secondary: return "secondary";
        case SourceQuality::blog: return "blog";
        case SourceQuality::forum: return "forum";
        case SourceQuality::unreliable: return "unreliable";
    }
    return "unreliable";
}

// For display only: the JSON table for SourceQuality holds the lower-case texts of quality_text,
// not these capitalised ones.
std::string_view quality_display(SourceQuality v) {
    switch (v) {
        case SourceQuality::primary: return "Primary";
        case SourceQuality::secondary: return "Secondary";
        case SourceQuality::blog: return "Blog";
        case SourceQuality::forum: return "Forum";
        case SourceQuality::unreliable: return "Unreliable";
    }
    return "Unreliable";
}

// The tag parameter is unused; its type alone picks the overload, which lets generic code ask for
// the table of an enum or record type. A function-local static is initialised once even when
// several threads make the first call, and the returned reference stays valid while the program
// runs.
const core::JsonEnum<Level>& json_enum(core::JsonTag<Level>) {
    static const core::JsonEnum<Level> e{{"high", Level::high}, {"medium", Level::medium}, {"low", Level::low}};
    return e;
}

const core::JsonEnum<Importance>& json_enum(core::JsonTag<Importance>) {
    static const core::JsonEnum<Importance> e{{"central", Importance::central},
                                              {"supporting", Importance::supporting},
                                              {"tangential", Importance::tangential}};
    return e;
}

const core::JsonEnum<SourceQuality>& json_enum(core::JsonTag<SourceQuality>) {
    static const core::JsonEnum<SourceQuality> e{{"primary", SourceQuality::primary},
                                                 {"secondary", SourceQuality::secondary},
                                                 {"blog", SourceQuality::blog},
                                                 {"forum", SourceQuality::forum},
                                                 {"unreliable", SourceQuality::unreliable}};
    return e;
}

// An object may leave out rationale, but not label or query. The array form in
// JsonCodec<Angle>::read lists the members itself, so a member added here has to be added there
// too, at its position and with the new length in the message.
const core::JsonRecord<Angle>& json_record(core::JsonTag<Angle>) {
    using R = Angle;
    static const core::JsonRecord<R> r("Angle", {
                                                    core::json_required("label", &R::label),
                                                    core::json_required("query", &R::query),
                                                    core::json_field("rationale", &R::rationale),
                                                });
    return r;
}

// clarifying_questions is a plain vector and not an optional, so once read, an answer without
// questions looks the same as one with an empty list.
const core::JsonRecord<ScopeOut>& json_record(core::JsonTag<ScopeOut>) {
    using R = ScopeOut;
    static const core::JsonRecord<R> r("ScopeOut", {
                                                       core::json_required("question", &R::question),
                                                       core::json_required("summary", &R::summary),
                                                       core::json_required("angles", &R::angles),
                                                       core::json_field("clarifying_questions", &R::clarifying_questions),
                                                   });
    return r;
}

const core::JsonRecord<ReportFinding>& json_record(core::JsonTag<ReportFinding>) {
    using R = ReportFinding;
    static const core::JsonRecord<R> r("ReportFinding", {
                                                            core::json_required("claim", &R::claim),
                                                            core::json_required("confidence", &R::confidence),
                                                            core::json_required("sources", &R::sources),
                                                            core::json_required("evidence", &R::evidence),
                                                            core::json_field("vote", &R::vote),
                                                        });
    return r;
}

// open_questions is an optional vector, so a missing "openQuestions" key can be told apart from an
// empty list.
const core::JsonRecord<ReportOut>& json_record(core::JsonTag<ReportOut>) {
    using R = ReportOut;
    static const core::JsonRecord<R> r("ReportOut", {
                                                        core::json_required("summary", &R::summary),
                                                        core::json_required("findings", &R::findings),
                                                        core::json_required("caveats", &R::caveats),
                                                        core::json_field("openQuestions", &R::open_questions),
                                                    });
    return r;
}

// relevance is required although the member has a default: Level::high is only the starting value
// of a fresh object and does not stand in for a missing key.
const core::JsonRecord<SearchResult>& json_record(core::JsonTag<SearchResult>) {
    using R = SearchResult;
    static const core::JsonRecord<R> r("SearchResult", {
                                                           core::json_required("url", &R::url),
                                                           core::json_required("title", &R::title),
                                                           core::json_field("snippet", &R::snippet),
                                                           core::json_required("relevance", &R::relevance),
                                                       });
    return r;
}

const core::JsonRecord<SearchOut>& json_record(core::JsonTag<SearchOut>) {
    using R = SearchOut;
    static const core::JsonRecord<R> r("SearchOut", {core::json_required("results", &R::results)});
    return r;
}

const core::JsonRecord<ClaimDraft>& json_record(core::JsonTag<ClaimDraft>) {
    using R = ClaimDraft;
    static const core::JsonRecord<R> r("ClaimDraft", {
                                                         core::json_required("claim", &R::claim),
                                                         core::json_required("quote", &R::quote),
                                                         core::json_required("importance", &R::importance),
                                                     });
    return r;
}

// "sourceQuality" is required, so a source whose tier was left out fails to read instead of
// passing as primary, the member's initial value.
const core::JsonRecord<ExtractOut>& json_record(core::JsonTag<ExtractOut>) {
    using R = ExtractOut;
    static const core::JsonRecord<R> r("ExtractOut", {
                                                         core::json_required("sourceQuality", &R::source_quality),
                                                         core::json_field("publishDate", &R::publish_date),
                                                         core::json_required("claims", &R::claims),
                                                     });
    return r;
}

// "refuted" is required because its member starts as false: if the key were optional, a verdict
// without it would count as upholding the claim.
const core::JsonRecord<Verdict>& json_record(core::JsonTag<Verdict>) {
    using R = Verdict;
    static const core::JsonRecord<R> r("Verdict", {
                                                      core::json_required("refuted", &R::refuted),
                                                      core::json_required("evidence", &R::evidence),
                                                      core::json_required("confidence", &R::confidence),
                                                      core::json_field("counterSource", &R::counter_source),
                                                  });
    return r;
}

// The "required" lists name the json_required keys of the two tables; vote and openQuestions are
// described but may be absent. Both objects are closed by additionalProperties, so a key added to
// a table but not here would be rejected by a validator that follows this schema. The confidence
// texts repeat the Level table.
nlohmann::json report_out_schema() {
    // nlohmann::json turns a braced list into an object only when each element is a pair that
    // starts with a string, and into an array otherwise. The double braces here therefore make an
    // object, while the plain string lists under "required" and "enum" become arrays.
    const nlohmann::json string_type = {{"type", "string"}};
    nlohmann::json finding = {
        {"type", "object"},
        {"required", {"claim", "confidence", "sources", "evidence"}},
        {"additionalProperties", false},
        {"properties",
         {{"claim", string_type},
          {"confidence", {{"type", "string"}, {"enum", {"high", "medium", "low"}}}},
          {"sources", {{"type", "array"}, {"items", string_type}}},
          {"evidence", string_type},
          {"vote", string_type}}},
    };
    return {
        {"type", "object"},
        {"required", {"summary", "findings", "caveats"}},
        {"additionalProperties", false},
        {"properties",
         {{"summary", string_type},
          {"findings", {{"type", "array"}, {"items", std::move(finding)}}},
          {"caveats", string_type},
          {"openQuestions", {{"type", "array"}, {"items", string_type}}}}},
    };
}

}  // namespace orvo::tools::deep_research

namespace orvo::core {

// Takes an angle in two forms. An object is matched by key through the record table; an array is
// matched by position, so ["News", "recent rulings", null] gives a label, a query and no
// rationale. Members are filled as they are read, so after an error v may hold some of the new
// values.
JsonStatus JsonCodec<tools::deep_research::Angle>::read(JsonReader& r, tools::deep_research::Angle& v) {
    const auto& record = json_record(JsonTag<tools::deep_research::Angle>{});
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    // The kind is only peeked at, so the record reader still gets the value from its start. It
    // also gets strings, numbers and other kinds, and its own message then applies to them.
    if (*kind != JsonKind::array) return record.read(r, v);
    if (auto s = r.begin_array(record.expecting()); !s) return s;
    // Elements found so far, for the error text: an array of two fails at the third member with
    // "invalid length 2, expected struct Angle with 3 elements".
    std::size_t count = 0;
    auto element = [&](auto& member) -> JsonStatus {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more)
            return std::unexpected(
                r.error("invalid length " + std::to_string(count) + ", expected struct Angle with 3 elements"));
        ++count;
        // The codec follows from the member's type, so the same lambda reads the plain strings and
        // the optional one. decltype(member) is a reference here and has to be stripped to name
        // the codec.
        return JsonCodec<std::remove_cvref_t<decltype(member)>>::read(r, member);
    };
    if (auto s = element(v.label); !s) return s;
    if (auto s = element(v.query); !s) return s;
    if (auto s = element(v.rationale); !s) return s;
    // The array has to be asked once more after the third member: only this call shows whether it
    // ends there, and a fourth element is an error instead of being dropped.
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return std::unexpected(r.trailing_characters());
    return {};
}

// Writing has one form, that of the record table; the array form exists for reading only.
void JsonCodec<tools::deep_research::Angle>::write(JsonWriter& w, const tools::deep_research::Angle& v) {
    json_record(JsonTag<tools::deep_research::Angle>{}).write(w, v);
}

}  // namespace orvo::core
