// The marketplace's review-list answer and the lines made from it, on any
// body. Promises: reading never crashes; a failure is "decode response: "
// and a message; a read answer has five distribution counts, writes back to
// JSON that reads as the same answer, and gives one line per review that
// starts with "- ", holds " — " and is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/marketplace/review_records.h"
#include "fuzz_support.h"
#include "tools/skill_tool/review_lines.h"

namespace fuzz = orvo::fuzz;
namespace comm = orvo::comm;
namespace core = orvo::core;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::as_text(data, size);
    auto answer = comm::decode_reviews_response(body);
    if (!answer) {
        ORVO_FUZZ_CHECK(answer.error().starts_with("decode response: "));
        ORVO_FUZZ_CHECK(answer.error().size() > std::string_view("decode response: ").size());
        return 0;
    }
    ORVO_FUZZ_CHECK(answer->distribution.size() == 5);

    auto again = comm::decode_reviews_response(core::write_json(*answer));
    ORVO_FUZZ_CHECK(again.has_value());
    // NaN cannot come from JSON, so the comparison is exact.
    ORVO_FUZZ_CHECK(*again == *answer);

    const auto lines = orvo::tools::format_review_lines(answer->reviews);
    ORVO_FUZZ_CHECK(lines.size() == answer->reviews.size());
    for (const auto& line : lines) {
        ORVO_FUZZ_CHECK(line.starts_with("- "));
        ORVO_FUZZ_CHECK(line.find(" — ") != std::string::npos);
        ORVO_FUZZ_CHECK(fuzz::valid_utf8(line));
    }
    return 0;
}
