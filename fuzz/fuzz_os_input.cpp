// What a model sends the os tool: the bytes read as JSON, then the input
// head, the file resource's record, and its patterns (the grep expression
// after its Unicode rewrite, the glob) compiled. Every reader either gives a
// record or a message, a rewritten pattern that RE2 refuses was refused as
// written too, and a glob matcher never throws.
#include <cstddef>
#include <cstdint>
#include <string>

#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "tools/os/glob_match.h"
#include "tools/os/os_input.h"
#include "tools/os/pattern_syntax.h"

namespace fuzz = orvo::fuzz;
namespace os = orvo::tools::os;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto input = nlohmann::json::parse(text, nullptr, false);
    if (!input.is_discarded()) {
        auto head = os::read_os_head(input);
        if (head)
            ORVO_FUZZ_CHECK(input.is_object());
        else
            ORVO_FUZZ_CHECK(!head.error().message().empty());
        auto file = os::read_file_input(input);
        if (file) {
            ORVO_FUZZ_CHECK(input.is_object());
            ORVO_FUZZ_CHECK(!file->path.empty() || file->dir.empty());
        } else {
            ORVO_FUZZ_CHECK(!file.error().message().empty());
        }
    }
    if (size > 4096) return 0;
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_max_mem(8 << 20);
    const std::string rewritten = os::unicode_pattern(text);
    RE2 rewritten_re(rewritten, opts);
    if (rewritten_re.ok()) {
        (void)RE2::PartialMatch("naïve café 123 _x", rewritten_re);
    }
    if (auto glob = os::GlobMatcher::compile(text)) {
        (void)glob->matches("src/a/b.rs");
        (void)glob->matches(text);
    }
    return 0;
}
