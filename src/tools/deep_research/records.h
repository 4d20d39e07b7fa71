#pragma once
// The records the research sub-agents answer with, and the three enums they
// share. Readers are strict: the first problem fails the whole record with
// the JSON reader's own message (missing or repeated field, wrong type with
// the expected form, an unknown enum text with the accepted ones). Objects
// are read by key, arrays by position; an enum also reads as a one-key
// object whose value is null.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_record.h"
#include "tools/deep_research/research_error.h"

namespace orvo::tools::deep_research {

enum class Level : std::uint8_t { high, medium, low };
enum class Importance : std::uint8_t { central, supporting, tangential };
enum class SourceQuality : std::uint8_t { primary, secondary, blog, forum, unreliable };

std::string_view level_text(Level v);
std::string_view importance_text(Importance v);
std::string_view quality_text(SourceQuality v);
// "Primary", "Secondary", ... as the prompts show a tier.
std::string_view quality_display(SourceQuality v);

struct Angle {
    std::string label;
    std::string query;
    std::optional<std::string> rationale;
};

struct ScopeOut {
    std::string question;
    std::string summary;
    std::vector<Angle> angles;
    std::vector<std::string> clarifying_questions;
};

struct ReportFinding {
    std::string claim;
    Level confidence = Level::high;
    std::vector<std::string> sources;
    std::string evidence;
    std::optional<std::string> vote;
};

struct ReportOut {
    std::string summary;
    std::vector<ReportFinding> findings;
    std::string caveats;
    std::optional<std::vector<std::string>> open_questions;
};

struct SearchResult {
    std::string url;
    std::string title;
    std::optional<std::string> snippet;
    Level relevance = Level::high;
};

struct SearchOut {
    std::vector<SearchResult> results;
};

struct ClaimDraft {
    std::string claim;
    std::string quote;
    Importance importance = Importance::central;
};

struct ExtractOut {
    SourceQuality source_quality = SourceQuality::primary;
    std::optional<std::string> publish_date;
    std::vector<ClaimDraft> claims;
};

struct Verdict {
    bool refuted = false;
    std::string evidence;
    Level confidence = Level::high;
    std::optional<std::string> counter_source;
};

const core::JsonEnum<Level>& json_enum(core::JsonTag<Level>);
const core::JsonEnum<Importance>& json_enum(core::JsonTag<Importance>);
const core::JsonEnum<SourceQuality>& json_enum(core::JsonTag<SourceQuality>);
const core::JsonRecord<Angle>& json_record(core::JsonTag<Angle>);
const core::JsonRecord<ScopeOut>& json_record(core::JsonTag<ScopeOut>);
const core::JsonRecord<ReportFinding>& json_record(core::JsonTag<ReportFinding>);
const core::JsonRecord<ReportOut>& json_record(core::JsonTag<ReportOut>);
const core::JsonRecord<SearchResult>& json_record(core::JsonTag<SearchResult>);
const core::JsonRecord<SearchOut>& json_record(core::JsonTag<SearchOut>);
const core::JsonRecord<ClaimDraft>& json_record(core::JsonTag<ClaimDraft>);
const core::JsonRecord<ExtractOut>& json_record(core::JsonTag<ExtractOut>);
const core::JsonRecord<Verdict>& json_record(core::JsonTag<Verdict>);

// Reads a record from a model's answer; the error is the reader's message
// (Unreadable).
template <class T>
ResearchResult<T> read_answer(const nlohmann::json& value) {
    auto r = core::read_json_value<T>(value);
    if (!r) return std::unexpected(ResearchError::unreadable(r.error().message));
    return std::move(*r);
}

// The output schema of the synthesis answer.
nlohmann::json report_out_schema();

}  // namespace orvo::tools::deep_research

namespace orvo::core {

// An angle reads as its record does, except that its array form must hold
// all three elements (a null rationale included).
template <>
struct JsonCodec<tools::deep_research::Angle> {
    static JsonStatus read(JsonReader& r, tools::deep_research::Angle& v);
    static void write(JsonWriter& w, const tools::deep_research::Angle& v);
};

}  // namespace orvo::core
