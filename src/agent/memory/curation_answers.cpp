/*
 * Writes the curator's prompts as strings and parses its answers back into MicroVerdict and
 * ConsolidationPlan. Prompt and reader share a vocabulary: the action words and member names
 * spelled out in a prompt are the ones its reader looks up, so they have to change together. For a
 * consolidation, consolidation_facts_shown picks how many facts fit, consolidation_prompt renders
 * that many and read_consolidation_plan reads the reply. The functions keep no state and touch no
 * store.
 */
#include "agent/memory/curation_answers.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"

namespace orvo::agent::memory {

namespace {

using nlohmann::json;

// Syntax errors and top-level values other than an object end in the same unreadable error, so the
// readers can call find on the result without a type check of their own.
MemoryResult<json> parse_object(std::string_view text) {
    auto v = core::parse_json_strict(text);
    if (!v) return std::unexpected(MemoryError::unreadable(v.error().text()));
    if (!v->is_object()) return std::unexpected(MemoryError::unreadable("invalid type: expected a JSON object"));
    return std::move(*v);
}

MemoryResult<std::int64_t> read_id(const json& v, std::string_view where) {
    // The JSON library reports unsigned numbers as integers too, so this branch takes only the
    // signed ones, which in parsed text are the negative ids.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    // The range check comes before the cast: 9223372036854775807 passes, while 9223372036854775808
    // would turn negative and falls through to the error, as do 1.0 and "1".
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(
                                                              std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    return std::unexpected(MemoryError::unreadable("invalid type: " + std::string(where) +
                                                   " expected an i64 integer, got " + std::string(v.type_name())));
}

// One bad entry fails the whole list, so a caller never acts on part of the ids; an empty array is
// a valid empty list.
MemoryResult<std::vector<std::int64_t>> read_ids(const json& v, std::string_view member) {
    if (!v.is_array())
        return std::unexpected(
            MemoryError::unreadable("invalid type: `" + std::string(member) + "` expected a sequence"));
    std::vector<std::int64_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto id = read_id(e, "`" + std::string(member) + "` entry");
        if (!id) return std::unexpected(id.error());
        out.push_back(*id);
    }
    return out;
}

}  // namespace

std::string escape_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out;
}

// The verdict that comes back carries no id, so the caller has to remember which pair it asked
// about.
std::string micro_curation_prompt(const db::MemoryEntry& existing, const db::MemoryEntry& fresh) {
    std::string p = "Two memories in the same scope are semantically close. Decide how to reconcile them.\n\n";
    p += "EXISTING (id " + std::to_string(existing.id) + ", key \"" + existing.key + "\"): \"" +
         escape_quotes(existing.value) + "\"\n";
    p += "NEW (id " + std::to_string(fresh.id) + ", key \"" + fresh.key + "\", just stored): \"" +
         escape_quotes(fresh.value) + "\"\n\n";
    p += "Return ONLY valid JSON, exactly one of:\n";
    p += "{\"action\": \"merge\", \"value\": \"<one concise fact combining both>\"} \xE2\x80\x94 they describe the "
         "same thing and can be one fact\n";
    p += "{\"action\": \"supersede\"} \xE2\x80\x94 the NEW fact contradicts or replaces the EXISTING one (the "
         "existing will be deleted)\n";
    p += "{\"action\": \"keep_both\"} \xE2\x80\x94 genuinely distinct facts\n\n";
    p += "Bias toward keep_both unless they clearly cover the same subject.";
    return p;
}

MemoryResult<MicroVerdict> read_micro_verdict(std::string_view object) {
    auto o = parse_object(object);
    if (!o) return std::unexpected(o.error());
    MicroVerdict v;
    auto action = o->find("action");
    if (action == o->end()) return std::unexpected(MemoryError::unreadable("missing field `action`"));
    if (!action->is_string())
        return std::unexpected(MemoryError::unreadable("invalid type: `action` expected a string"));
    const auto& a = action->get_ref<const std::string&>();
    // The match is exact and case-sensitive: "Merge" or an unknown word ends as KeepBoth, the
    // choice that leaves both memories in place.
    v.action = a == "merge" ? MicroAction::Merge : a == "supersede" ? MicroAction::Supersede : MicroAction::KeepBoth;
    // Nothing ties the value to the action: a merge whose value is missing or null still succeeds
    // with an empty optional, which the caller has to check before using it.
    if (auto value = o->find("value"); value != o->end() && !value->is_null()) {
        if (!value->is_string())
            return std::unexpected(MemoryError::unreadable("invalid type: `value` expected a string"));
        v.value = value->get<std::string>();
    }
    return v;
}

std::string consolidation_fact_line(const db::MemoryEntry& m) {
    return "{\"id\": " + std::to_string(m.id) + ", \"ns\": \"" + m.namespace_ + "\", \"key\": \"" +
           escape_quotes(m.key) + "\", \"value\": \"" + escape_quotes(m.value) + "\"}";
}

std::size_t consolidation_facts_shown(const std::vector<db::MemoryEntry>& loaded) {
    std::size_t bytes = 0;
    std::size_t n = 0;
    for (const auto& m : loaded) {
        // The two extra bytes are the ",\n" that consolidation_prompt puts before every line but
        // the first; the two have to agree.
        const std::size_t line = consolidation_fact_line(m).size() + (n ? 2 : 0);
        // Stops at the first line that does not fit instead of trying shorter ones behind it,
        // because the result is the length of a prefix. Three lines of 30,000 bytes add up to
        // 30,000, then 60,002, then 90,004, which exceeds 61,440, so two are shown.
        if (n > 0 && bytes + line > k_consolidation_prompt_fact_bytes) break;
        bytes += line;
        ++n;
    }
    return n;
}

std::string consolidation_prompt(const std::vector<db::MemoryEntry>& loaded, std::size_t shown) {
    // Keeps loaded[i] in bounds and the number named in the prompt equal to the facts listed.
    shown = std::min(shown, loaded.size());
    std::string facts;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) facts += ",\n";
        facts += consolidation_fact_line(loaded[i]);
    }
    const std::string dash = "\xE2\x80\x94";
    std::string p = "You are a memory curator. Review these " + std::to_string(shown) +
                    " facts stored for a user and:\n";
    p += "1. Identify duplicates " + dash + " keep the most complete version, mark others for deletion\n";
    p += "2. Identify contradictions " + dash + " newer facts (higher id) supersede older ones\n";
    p += "3. Separate the durable from the dated " + dash + " preferences, working style, and key\n";
    p += "relationships (tacit/ and entity/ namespaces) are durable: keep and sharpen them.\n";
    p += "Topic facts (project/ and other namespaces) describe ongoing work: if the work\n";
    p += "is clearly done or its date has passed, delete them " + dash + " folding any lasting\n";
    p += "takeaway into an updated durable fact\n";
    p += "4. Identify stale or irrelevant facts that should be removed\n\n";
    p += "Facts:\n[" + facts + "]\n\n";
    p += "Return ONLY valid JSON with this structure:\n{\n";
    p += "\"keep\": [<ids to keep unchanged>],\n";
    p += "\"update\": [{\"id\": <id>, \"value\": \"<new merged value>\"}],\n";
    p += "\"delete\": [<ids to remove>]\n}\n\n";
    p += "Rules:\n";
    p += "- Every input id must appear in exactly one of: keep, update (by id), or delete\n";
    p += "- Bias toward keeping " + dash + " only delete when clearly redundant, contradicted, done, or dated\n";
    p += "- When merging duplicates, apply the update to the OLDEST id (preserves the original\n";
    p += "created date) and delete the newer copies\n";
    p += "- Updated values should be concise declarative facts";
    return p;
}

// An absent list reads as empty, so {} is a valid plan that changes nothing, but a null list is an
// error. Only the shape is checked: whether an id was among the facts shown is left to the caller.
MemoryResult<ConsolidationPlan> read_consolidation_plan(std::string_view object) {
    auto o = parse_object(object);
    if (!o) return std::unexpected(o.error());
    ConsolidationPlan plan;
    if (auto k = o->find("keep"); k != o->end()) {
        auto ids = read_ids(*k, "keep");
        if (!ids) return std::unexpected(ids.error());
        plan.keep = std::move(*ids);
    }
    if (auto d = o->find("delete"); d != o->end()) {
        auto ids = read_ids(*d, "delete");
        if (!ids) return std::unexpected(ids.error());
        plan.delete_ = std::move(*ids);
    }
    if (auto u = o->find("update"); u != o->end()) {
        if (!u->is_array())
            return std::unexpected(MemoryError::unreadable("invalid type: `update` expected a sequence"));
        for (const auto& e : *u) {
            if (!e.is_object())
                return std::unexpected(MemoryError::unreadable("invalid type: `update` entry expected a map"));
            auto id = e.find("id");
            if (id == e.end()) return std::unexpected(MemoryError::unreadable("missing field `id`"));
            auto n = read_id(*id, "`id`");
            if (!n) return std::unexpected(n.error());
            // Unlike the value of a verdict, this one is required and may not be null, since an
            // update is nothing but its new text.
            auto value = e.find("value");
            if (value == e.end()) return std::unexpected(MemoryError::unreadable("missing field `value`"));
            if (!value->is_string())
                return std::unexpected(MemoryError::unreadable("invalid type: `value` expected a string"));
            plan.update.push_back({*n, value->get<std::string>()});
        }
    }
    return plan;
}

std::size_t consolidation_delete_cap(std::size_t shown) {
    // With one fact shown, a single deletion would already remove all of them.
    if (shown <= 1) return 0;
    // The division rounds down, so the floor of 1 matters for 2 and 3 facts, where it gives 0.
    // From 4 to 7 facts also allow 1 deletion, 8 allow 2 and 200 allow 50.
    return std::max<std::size_t>(1, shown / 4);
}

}  // namespace orvo::agent::memory
