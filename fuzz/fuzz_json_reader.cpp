// Feeds arbitrary bytes to the strict parse and to a typed record read.
// Whatever reads must write back to text that reads to the same result.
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

namespace core = orvo::core;

namespace {

struct Entry {
    std::string name;
    std::int32_t priority = 100;
    std::optional<std::uint64_t> limit;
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

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto v = core::parse_json_strict(text)) {
        auto again = core::parse_json_strict(core::dump_json(*v));
        check(again && *again == *v);
    } else {
        check(v.error().has_position());
    }

    if (auto doc = core::read_json<Doc>(text)) {
        const std::string written = core::write_json(*doc, core::JsonStyle::indented);
        auto again = core::read_json<Doc>(written);
        check(again && core::write_json(*again) == core::write_json(*doc));
    }
    return 0;
}
