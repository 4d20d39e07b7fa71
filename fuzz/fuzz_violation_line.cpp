// The violation line reader on any line: a recorded violation's text is a
// suffix of the line after "Sandbox:", its encoded command is found in the
// line, and a decoded command is UTF-8 that encodes back to the same key.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "sandbox/log_tag.h"
#include "sandbox/violations.h"

namespace fuzz = orvo::fuzz;
namespace sandbox = orvo::sandbox;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = fuzz::as_text(data, size);
    static const auto rules = sandbox::prepare_ignore_rules(
        std::map<std::string, std::vector<std::string>>{{"*", {"ignored"}}, {"npm", {"npm-only"}}});
    for (const auto* r : {&rules, static_cast<const sandbox::IgnoreRules*>(nullptr)}) {
        const auto v = sandbox::parse_violation_line(line, r ? *r : sandbox::IgnoreRules{});
        if (!v) continue;
        ORVO_FUZZ_CHECK(line.find("Sandbox:") != std::string_view::npos && line.find("deny") != std::string_view::npos);
        ORVO_FUZZ_CHECK(!v->line.empty());
        ORVO_FUZZ_CHECK(line.size() >= v->line.size() && line.substr(line.size() - v->line.size()) == v->line);
        if (v->encoded_command) {
            ORVO_FUZZ_CHECK(line.find("CMD64_" + *v->encoded_command + "_END") != std::string_view::npos);
        }
        if (v->command) {
            ORVO_FUZZ_CHECK(v->encoded_command.has_value());
            ORVO_FUZZ_CHECK(fuzz::valid_utf8(*v->command));
            if (v->command->size() <= 100) ORVO_FUZZ_CHECK(sandbox::encode_command(*v->command) == *v->encoded_command);
            if (r) ORVO_FUZZ_CHECK(v->line.find("ignored") == std::string::npos);
        }
    }
    return 0;
}
