// Feeds arbitrary bytes to the strict parse, the lenient parse, the skipping
// reader and a typed record read. Whatever reads must write back to text that
// reads to the same result, and the readers must agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "fuzz_support.h"

namespace core = orvo::core;
namespace fuzz = orvo::fuzz;

namespace {

struct Entry {
    std::string name;
    std::int32_t priority = 100;
    std::optional<std::uint64_t> limit;
    bool operator==(const Entry&) const = default;
};

const core::JsonRecord<Entry>& json_record(core::JsonTag<Entry>) {
    using R = Entry;
    static const core::JsonRecord<R> record("Entry", {
        core::json_required("name", &R::name),
        core::json_field("priority", &R::priority),
        core::json_field("limit", &R::limit),
    });
    return record;
}

struct Doc {
    std::string id;
    std::vector<Entry> entries;
    std::unordered_map<std::string, bool> flags;
    double weight = 0;
    nlohmann::json schema;
    // The map compares without regard to order (its written order is not
    // fixed).
    bool operator==(const Doc&) const = default;
};

const core::JsonRecord<Doc>& json_record(core::JsonTag<Doc>) {
    using R = Doc;
    static const core::JsonRecord<R> record("Doc", {
        core::json_required("id", &R::id),
        core::json_field("entries", &R::entries),
        core::json_field("flags", &R::flags),
        core::json_field("weight", &R::weight),
        core::json_field("schema", &R::schema),
    });
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto strict = core::parse_json_strict(text);
    auto lenient = core::parse_json(text);
    if (strict) {
        const std::string dumped = core::dump_json(*strict);
        ORVO_FUZZ_CHECK(fuzz::valid_utf8(dumped));
        auto again = core::parse_json_strict(dumped);
        ORVO_FUZZ_CHECK(again && *again == *strict);
        // Without duplicate keys the lenient parse reads the same value.
        ORVO_FUZZ_CHECK(lenient && *lenient == *strict);
        // Skipping has no nesting limit: what parses, skips.
        core::JsonReader skip(text);
        ORVO_FUZZ_CHECK(skip.skip_value() && skip.finish());
    } else {
        ORVO_FUZZ_CHECK(strict.error().has_position());
    }
    if (lenient) {
        auto again = core::parse_json(core::dump_json(*lenient, core::JsonStyle::indented));
        ORVO_FUZZ_CHECK(again && *again == *lenient);
    }

    if (auto doc = core::read_json<Doc>(text)) {
        const std::string written = core::write_json(*doc, core::JsonStyle::indented);
        auto again = core::read_json<Doc>(written);
        ORVO_FUZZ_CHECK(again && *again == *doc);
    }
    return 0;
}
