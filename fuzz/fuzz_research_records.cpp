// The research sub-agents' answers and the run record as a model or a file
// may hold them. Reading never crashes; a record that reads writes back to a
// text that reads again to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json_record.h"
#include "fuzz_support.h"
#include "tools/deep_research/records.h"
#include "tools/deep_research/run_records.h"
#include "tools/deep_research/url_key.h"

namespace fuzz = orvo::fuzz;
namespace core = orvo::core;
namespace dr = orvo::tools::deep_research;

namespace {

template <class T>
void round_trip(std::string_view text) {
    auto first = core::read_json<T>(text);
    if (!first) return;
    const std::string written = core::write_json(*first, core::JsonStyle::indented);
    auto second = core::read_json<T>(written);
    ORVO_FUZZ_CHECK(second.has_value());
    ORVO_FUZZ_CHECK(core::write_json(*second, core::JsonStyle::indented) == written);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    round_trip<dr::ScopeOut>(text);
    round_trip<dr::SearchOut>(text);
    round_trip<dr::ExtractOut>(text);
    round_trip<dr::Verdict>(text);
    round_trip<dr::ReportOut>(text);
    if (auto meta = dr::read_run_meta(text)) {
        auto again = dr::read_run_meta(dr::write_run_meta(*meta));
        ORVO_FUZZ_CHECK(again.has_value());
        ORVO_FUZZ_CHECK(dr::write_run_meta(*again) == dr::write_run_meta(*meta));
    }
    const std::string key = dr::normalize_url(text);
    ORVO_FUZZ_CHECK(key.empty() || key.back() != '/');
    return 0;
}
