// Dependency lists of definition texts: any bytes give a list without an
// empty reference and without two entries of one kind and bare name, each
// entry's JSON form reads back as itself.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "qapp/dep_refs.h"
#include "tools/install/deps_extract.h"

namespace fuzz = orvo::fuzz;
namespace qapp = orvo::qapp;
namespace tools = orvo::tools;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto refs = tools::extract_deps(input);
    std::set<std::string> keys;
    for (const auto& ref : refs) {
        ORVO_FUZZ_CHECK(!ref.reference.empty());
        const auto key = std::string(tools::dep_type_event_name(ref.type)) + ":" +
                         std::string(qapp::dep_bare_name(ref.reference));
        ORVO_FUZZ_CHECK(keys.insert(key).second);
        auto back = tools::dep_ref_from_json(tools::dep_ref_json(ref));
        ORVO_FUZZ_CHECK(back && *back == ref);
    }
    return 0;
}
